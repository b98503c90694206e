// The runner's configuration keys: defaults, value forms and corrections.
#include "runner/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace {

// The JSON is parsed and read into a copy of start, and the copy is returned. A parse failure
// fails the test but the reading still runs.
RunnerConfig read(const std::string& json, RunnerConfig start = RunnerConfig()) {
    Json::Value doc;
    EXPECT_TRUE(parseJsonRequest(json, doc)) << json;
    readRunnerConfig(start, doc);
    return start;
}

}  // namespace

// Reading an empty object leaves every default in place, such as 5 and 10 seconds for the timeouts
// and 2 for the retries.
TEST(RunnerConfig, WithoutAnyKeyKeepsTheDefaults) {
    RunnerConfig c = read("{}");
    EXPECT_FALSE(c.daemonNeedConnect);
    EXPECT_TRUE(c.checkPmtJsonRoot);
    EXPECT_EQ("", c.pmtJsonRootName);
    EXPECT_EQ("VURIV", c.sourceSystem);
    EXPECT_TRUE(c.useTLS);
    EXPECT_EQ(5, c.connectTimeout);
    EXPECT_EQ(10, c.sendRecvTimeout);
    EXPECT_EQ(2, c.retryCount);
    EXPECT_EQ(900, c.backgndFlushPeriod);
    EXPECT_EQ(900, c.offlineCheckPeriod);
    EXPECT_EQ(300, c.sessionTokenTTL);
    EXPECT_EQ("soap_SENT.log", c.debugSentFile);
    EXPECT_EQ("soap_RECV.log", c.debugRecvFile);
    EXPECT_EQ("soap_TEST.log", c.debugTestFile);
    EXPECT_EQ(0, c.productIdLength);
    EXPECT_EQ(1, c.productTrimLength);
    EXPECT_TRUE(c.autosyncDailyEnable);
    EXPECT_EQ(0, c.autosyncDailyDelay);
    EXPECT_EQ(40, c.sendRecvTaskTimeout);
    EXPECT_EQ(2, c.retryTaskCount);
    EXPECT_EQ(0, c.sendRecvOffSyncTimeout);
    EXPECT_EQ(2, c.retryOffSyncCount);
}

// Booleans take false, 0 or "off" as false, while 1.5 keeps the current true. Integers take "7", "
// 7 " and 7.0. They refuse "7s", "", 2.5, true and a value beyond int, and they keep the current
// value. A zero timeout is refused too. UserId takes only strings, "" included. SourceSystem is
// read only together with AzsIdentOverride. DebugFile sets the receive file, but the sent file is
// overridden by DebugSentFile. AutosyncDailyDelay is clamped to ±3600, while the string "-5" is
// refused.
TEST(RunnerConfig, ReadsEachValueFormAsItsTypeAllows) {
    using Check = std::function<void(const RunnerConfig&)>;
    struct Case {
        const char* json;
        Check check;
    } cases[] = {
        {R"({"UseTLS": false})", [](auto& c) { EXPECT_FALSE(c.useTLS); }},
        {R"({"UseTLS": 0})", [](auto& c) { EXPECT_FALSE(c.useTLS); }},
        {R"({"UseTLS": "off"})", [](auto& c) { EXPECT_FALSE(c.useTLS); }},
        {R"({"UseTLS": 1.5})", [](auto& c) { EXPECT_TRUE(c.useTLS); }},  // other form: kept
        {R"({"DebugEnable": "Enabled"})", [](auto& c) { EXPECT_TRUE(c.debugEnable); }},
        {R"({"DebugEnable": 7})", [](auto& c) { EXPECT_TRUE(c.debugEnable); }},
        {R"({"DaemonNeedConnect": []})", [](auto& c) { EXPECT_TRUE(c.daemonNeedConnect); }},
        {R"({"DaemonNeedConnect": "no"})", [](auto& c) { EXPECT_FALSE(c.daemonNeedConnect); }},
        {R"({"DaemonNeedConnect": null})", [](auto& c) { EXPECT_FALSE(c.daemonNeedConnect); }},
        {R"({"CheckPmtJsonRoot": {}})", [](auto& c) { EXPECT_TRUE(c.checkPmtJsonRoot); }},
        {R"({"CheckPmtJsonRoot": false})", [](auto& c) { EXPECT_FALSE(c.checkPmtJsonRoot); }},
        {R"({"ConnectTimeout": "7"})", [](auto& c) { EXPECT_EQ(7, c.connectTimeout); }},
        {R"({"ConnectTimeout": " 7 "})", [](auto& c) { EXPECT_EQ(7, c.connectTimeout); }},
        {R"({"ConnectTimeout": 7.0})", [](auto& c) { EXPECT_EQ(7, c.connectTimeout); }},
        {R"({"ConnectTimeout": "7s"})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"ConnectTimeout": "x"})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"ConnectTimeout": 0})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"SendRecvTimeout": "0"})", [](auto& c) { EXPECT_EQ(10, c.sendRecvTimeout); }},
        {R"({"SendRecvTaskTimeout": 0})", [](auto& c) { EXPECT_EQ(40, c.sendRecvTaskTimeout); }},
        {R"({"RetryCount": "3x"})", [](auto& c) { EXPECT_EQ(2, c.retryCount); }},
        {R"({"ConnectTimeout": ""})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"ConnectTimeout": 2.5})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"ConnectTimeout": true})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"ConnectTimeout": 99999999999})", [](auto& c) { EXPECT_EQ(5, c.connectTimeout); }},
        {R"({"UserId": ""})", [](auto& c) { EXPECT_EQ("", c.userId); }},
        {R"({"UserId": 5})", [](auto& c) { EXPECT_EQ("", c.userId); }},
        {R"({"UserId": "pos"})", [](auto& c) { EXPECT_EQ("pos", c.userId); }},
        {R"({"SourceSystem": "VOSK"})", [](auto& c) { EXPECT_EQ("VURIV", c.sourceSystem); }},
        {R"({"SourceSystem": "VOSK", "AzsIdentOverride": true})",
         [](auto& c) { EXPECT_EQ("VOSK", c.sourceSystem); }},
        {R"({"DBPath": ""})", [](auto& c) { EXPECT_EQ("/srv/default.db3", c.dbPath); }},
        {R"({"DBPath": "/tmp/j.db3"})", [](auto& c) { EXPECT_EQ("/tmp/j.db3", c.dbPath); }},
        {R"({"DebugFile": "A", "DebugSentFile": "B"})",
         [](auto& c) {
             EXPECT_EQ("B", c.debugSentFile);
             EXPECT_EQ("A", c.debugRecvFile);
             EXPECT_EQ("soap_TEST.log", c.debugTestFile);
         }},
        {R"({"AutosyncDailyDelay": "90000"})",
         [](auto& c) { EXPECT_EQ(3600, c.autosyncDailyDelay); }},
        {R"({"AutosyncDailyDelay": 90000})",
         [](auto& c) { EXPECT_EQ(3600, c.autosyncDailyDelay); }},
        {R"({"AutosyncDailyDelay": -90000})",
         [](auto& c) { EXPECT_EQ(-3600, c.autosyncDailyDelay); }},
        {R"({"AutosyncDailyDelay": "abc"})", [](auto& c) { EXPECT_EQ(120, c.autosyncDailyDelay); }},
        {R"({"AutosyncDailyDelay": "-5"})", [](auto& c) { EXPECT_EQ(120, c.autosyncDailyDelay); }},
    };
    // The non-default starting values tell a kept value (120, the start path) apart from a reset
    // to the default 0.
    RunnerConfig start;
    start.dbPath = "/srv/default.db3";
    start.autosyncDailyDelay = 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // start is passed by value, so each case reads into a fresh copy.
        c.check(read(c.json, start));
    }
}

// A value the reader cannot take keeps the current one and is named in one
// line with the value kept; values it takes are not named.
TEST(RunnerConfig, NamesEveryValueItCannotTake) {
    // Each line quotes the refused value as compact JSON, adds a note when the value is 0 (no time
    // limit), and ends with the value kept.
    const struct {
        const char* json;
        std::vector<std::string> lines;
    } cases[] = {
        {R"({"SendRecvTimeout": "10s"})",
         {"Неверное значение параметра конфигурации \"SendRecvTimeout\": \"10s\" - используется "
          "значение 10"}},
        {R"({"ConnectTimeout": 0})",
         {"Неверное значение параметра конфигурации \"ConnectTimeout\": 0 (0 - ожидание без "
          "ограничения времени) - используется значение 5"}},
        {R"({"SendRecvTaskTimeout": "0"})",
         {"Неверное значение параметра конфигурации \"SendRecvTaskTimeout\": \"0\" (0 - ожидание "
          "без ограничения времени) - используется значение 40"}},
        {R"({"UseTLS": [1], "Terminal": 12})",
         {"Неверное значение параметра конфигурации \"Terminal\": 12 - используется значение "
          "\"\"",
          "Неверное значение параметра конфигурации \"UseTLS\": [1] - используется значение true"}},
        {R"({"ConnectionString": {"host": "crm"}})",
         {"Неверное значение параметра конфигурации \"ConnectionString\": {\"host\":\"crm\"} - "
          "используется значение \"\""}},
        {R"({"AutosyncDailyDelay": "abc"})",
         {"Неверное значение параметра конфигурации \"AutosyncDailyDelay\": \"abc\" - "
          "используется значение 0"}},
        // Taken: no line (presence alone sets these two; SourceSystem is
        // not read without the override; DBPath "" keeps the default path).
        {R"({"DaemonNeedConnect": [], "SourceSystem": 5, "DBPath": "", "ConnectTimeout": "7",
             "SendRecvOffSyncTimeout": 0, "UseTLS": "no"})",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Json::Value doc;
        ASSERT_TRUE(parseJsonRequest(c.json, doc));
        RunnerConfig conf;
        std::vector<std::string> refused;
        // Passing the vector is what collects the refusal lines. Reading without it reports
        // nothing.
        readRunnerConfig(conf, doc, &refused);
        // Terminal's line comes before UseTLS's, although UseTLS is first in the document, so the
        // lines follow the reader's own order.
        EXPECT_EQ(c.lines, refused);
    }
}

// An override read earlier does not carry over: reading "{}" into a config that had it set clears
// it.
TEST(RunnerConfig, AzsIdentOverrideIsResetBeforeEveryReading) {
    RunnerConfig c = read(R"({"AzsIdentOverride": true})");
    ASSERT_TRUE(c.azsIdentOverride);
    EXPECT_FALSE(read("{}", c).azsIdentOverride);
}

// A negative SendRecvTimeout takes the ConnectTimeout, 7. A negative task timeout becomes 40 with
// a send timeout of 7, and 60 with a send timeout of 20. A negative off-sync timeout then equals
// the corrected task timeout. RetryTaskCount 0 and RetryCount -4 fall back to 2.
TEST(RunnerConfig, CorrectsTimeoutsAndRetryCountsInOrder) {
    struct Case {
        const char* json;
        int sendRecv, task, offSync, retry, retryTask, retryOff;
    } cases[] = {
        {R"({"SendRecvTimeout": -1, "ConnectTimeout": 7, "SendRecvTaskTimeout": -1,
             "SendRecvOffSyncTimeout": -1})",
         7, 40, 40, 2, 2, 2},
        {R"({"SendRecvTimeout": 20, "SendRecvTaskTimeout": -1, "SendRecvOffSyncTimeout": -3})", 20,
         60, 60, 2, 2, 2},
        {R"({"SendRecvTimeout": 20})", 20, 40, 0, 2, 2, 2},
        {R"({"RetryTaskCount": 0, "RetryCount": 5})", 10, 40, 0, 5, 2, 2},
        {R"({"RetryCount": -4, "RetryOffSyncCount": 3})", 10, 40, 0, 2, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        RunnerConfig r = read(c.json);
        EXPECT_EQ(c.sendRecv, r.sendRecvTimeout);
        EXPECT_EQ(c.task, r.sendRecvTaskTimeout);
        EXPECT_EQ(c.offSync, r.sendRecvOffSyncTimeout);
        EXPECT_EQ(c.retry, r.retryCount);
        EXPECT_EQ(c.retryTask, r.retryTaskCount);
        EXPECT_EQ(c.retryOff, r.retryOffSyncCount);
    }
}

// A document that is not an object, here an array, leaves every value as it was.
TEST(RunnerConfig, ADocumentThatIsNotAnObjectChangesNothing) {
    RunnerConfig c = read("[1, 2]");
    EXPECT_EQ(5, c.connectTimeout);
    EXPECT_TRUE(c.checkPmtJsonRoot);
}
