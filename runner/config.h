// The runner's configuration values: one member per configuration key, with
// the defaults the runner starts with, and the reader that takes them from
// the configuration document.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

// Each member holds one configuration key, named at the start of its
// comment; the initialiser is the value the runner starts with. Times are in
// seconds.
struct RunnerConfig {
    // DaemonNeedConnect: the server does not start while the first connection
    // check fails.
    bool daemonNeedConnect = false;
    // CheckPmtJsonRoot: every request must carry its commands under the
    // member named by PmtJsonRootName (an empty name then accepts none).
    bool checkPmtJsonRoot = true;
    std::string pmtJsonRootName;  // PmtJsonRootName: that member's name
    // AzsIdentOverride: the configured Location and Terminal win over the
    // request's; SourceSystem is read only with it.
    bool azsIdentOverride = false;
    std::string sourceSystem = "VURIV";  // SourceSystem: sent to the CRM in transactions
    std::string terminal;                // Terminal: sent when a request names none
    std::string location;                // Location: the station, sent when a request names none
    // ConnectionString: the CRM's SOAP endpoint (http:// or https://); empty:
    // every call fails at once as unreachable.
    std::string connectionString;
    bool useTLS = true;            // UseTLS: set up TLS that verifies the CRM's certificate
    std::string certFilePath;      // CertFilePath: CA certificate file for that check
    std::string certsCAPath;       // CertsCAPath: directory of CA certificates
    std::string certKeyFile;       // CertKeyFile: the client key file (PEM)
    std::string certKeyPassword;   // CertKeyPassword: its password
    std::string randomDataPath;    // RandomDataPath: TLS random seed file
    std::string userId;            // UserId: CRM user, sent in the SOAP header
    std::string userPass;          // UserPass: its password
    int connectTimeout = 5;        // ConnectTimeout: to connect to the CRM
    int sendRecvTimeout = 10;      // SendRecvTimeout: per send and receive of interactive calls
    int retryCount = 2;            // RetryCount: attempts of an interactive call, 1 s apart
    int backgndFlushPeriod = 900;  // BackgndFlushPeriod: between the background worker's runs
    int offlineCheckPeriod = 900;  // OfflineCheckPeriod: between its checks while offline
    int sessionTokenTTL = 300;     // SessionTokenTTL: how long a session token is reused
    // DebugErrInfoEnable: SOAP fault details in replies ("zvnErrInfo").
    bool debugErrInfoEnable = false;
    bool debugEnable = false;  // DebugEnable: log the SOAP messages sent and received
    std::string debugSentFile = "soap_SENT.log";  // DebugSentFile: log of the messages sent
    std::string debugRecvFile = "soap_RECV.log";  // DebugRecvFile: log of those received
    std::string debugTestFile = "soap_TEST.log";  // DebugTestFile: the SOAP library's trace
    int productIdLength = 0;        // ProductIdLength: zero-fill product codes to this length
    int productTrimLength = 1;      // ProductTrimLength: trim leading zeros down to this length
    bool productIdZeros = false;    // ProductIdZeros: enables the zero-filling
    bool productTrimZeros = false;  // ProductTrimZeros: enables the trimming
    std::string dbPath;  // DBPath: the journal file (the server's default until configured)
    bool autosyncDailyEnable = true;   // AutosyncDailyEnable: queue a task for every day
    bool autosyncShiftEnable = false;  // AutosyncShiftEnable: read, nothing depends on it
    int autosyncDailyDelay = 0;  // AutosyncDailyDelay: after midnight, when a day's task is queued
    int sendRecvTaskTimeout = 40;  // SendRecvTaskTimeout: per send and receive of task batches
    int retryTaskCount = 2;        // RetryTaskCount: attempts of a task batch
    // SendRecvOffSyncTimeout: per send and receive of offline batches (0:
    // SendRecvTimeout; never less than it).
    int sendRecvOffSyncTimeout = 0;
    int retryOffSyncCount = 2;  // RetryOffSyncCount: attempts of an offline batch
    // BatchMaxOrders: orders per Batch_Order_Sync call; 0: the whole set in
    // one call.
    int batchMaxOrders = 500;
    // MetricsListen: the Prometheus endpoint's address and port; "" serves
    // none.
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
