// The runner's configuration values: one member per configuration key, with
// the defaults the runner starts with, and the reader that takes them from
// the configuration document.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

struct RunnerConfig {
    bool daemonNeedConnect = false;
    bool checkPmtJsonRoot = true;
    std::string pmtJsonRootName;
    bool azsIdentOverride = false;
    std::string sourceSystem = "VURIV";
    std::string terminal;
    std::string location;
    std::string connectionString;
    bool useTLS = true;
    std::string certFilePath;
    std::string certsCAPath;
    std::string certKeyFile;
    std::string certKeyPassword;
    std::string randomDataPath;
    std::string userId;
    std::string userPass;
    int connectTimeout = 5;
    int sendRecvTimeout = 10;
    int retryCount = 2;
    int backgndFlushPeriod = 900;
    int offlineCheckPeriod = 900;
    int sessionTokenTTL = 300;
    bool debugErrInfoEnable = false;
    bool debugEnable = false;
    std::string debugSentFile = "soap_SENT.log";
    std::string debugRecvFile = "soap_RECV.log";
    std::string debugTestFile = "soap_TEST.log";
    int productIdLength = 0;
    int productTrimLength = 1;
    bool productIdZeros = false;
    bool productTrimZeros = false;
    std::string dbPath;  // the server's default journal path until configured
    bool autosyncDailyEnable = true;
    bool autosyncShiftEnable = false;
    int autosyncDailyDelay = 0;
    int sendRecvTaskTimeout = 40;
    int retryTaskCount = 2;
    int sendRecvOffSyncTimeout = 0;
    int retryOffSyncCount = 2;
    // Orders per Batch_Order_Sync call; 0: the whole set in one call.
    int batchMaxOrders = 500;
    // The Prometheus endpoint's address and port; "" serves none.
    std::string metricsListen = "127.0.0.1:54122";
};

// Reads every key of the configuration document in the runner's order; a
// missing or null member keeps the current value, and so does a value of the
// wrong type, an integer text that does not parse and a time-out of 0 (no
// time-out at all): each of those adds one line naming the key, the value
// and the value kept to `refused` (when given). Then applies the corrections
// of out-of-range time-outs and retry counts.
void readRunnerConfig(RunnerConfig& conf, const Json::Value& doc,
                      std::vector<std::string>* refused = nullptr);

// Every key the runner reads, with the value it starts with (DebugFile, which
// only names two other keys' files, has none: null). The sample configuration
// file of the package is checked against it.
Json::Value runnerConfigDefaults();
