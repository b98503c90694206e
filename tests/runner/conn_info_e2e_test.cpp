// "Connect" through the real server and the CRM simulator: the answers for
// the CRM's codes, faults and absence, and the numbering of its retries.
// (How its calls use tokens and connections: call_pattern_e2e_test.cpp.)
#include <gtest/gtest.h>

#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

// Wraps a reply in the simulator scenario for the Connection_Check request.
Json::Value connectReply(const std::string& reply) {
    return json(R"({"Connection_Check": {"reply": )" + reply + "}}");
}

}  // namespace

// ErrorCode 0, or one that is not a number such as "abc", gives the standard success text. Code 5
// still answers err "0" but marks Offline and passes the message on with the apostrophe turned
// into a space. A fault answers err "2", with its string and detail altered the same way.
TEST(Connect, AnswersTheCrmsCodeAndMessage) {
    const struct {
        const char* reply;
        const char* expected;
        const char* onlineState;
    } cases[] = {
        {R"({"body": {"ErrorCode": "0", "ErrorMessage": "ignored"}})",
         R"({"err": "0", "errMsg": "Успешное выполнение операции"})", "[ONLINE][1]"},
        {R"({"body": {"ErrorCode": "5", "ErrorMessage": "It's closed"}})",
         R"({"err": "0", "errMsg": "It s closed", "Offline": "1"})", "[OFFLINE][1]"},
        {R"({"body": {}})", R"({"err": "0", "errMsg": ""})", "[ONLINE][1]"},
        {R"({"body": {"ErrorCode": "abc"}})",
         R"({"err": "0", "errMsg": "Успешное выполнение операции"})", "[ONLINE][1]"},
        {R"({"fault": {"string": "Can't serve", "detail": "queue's full"}})",
         R"({"err": "2", "errMsg": "Обслуживание временно ограничено", "Offline": "1",
             "zvnErrMsg": "Can t serve", "zvnErrInfo": "queue s full"})",
         "[OFFLINE][0]"},
    };
    // DebugErrInfoEnable is what lets zvnErrInfo appear. RetryCount 1 means each check makes one
    // attempt.
    Gateway gw(Json::Value(Json::objectValue), "\"DebugErrInfoEnable\": true, \"RetryCount\": 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        gw.sim().setScenario(connectReply(c.reply));
        EXPECT_EQ(json(c.expected), gw.send("\"Connect\": {}")["Connect"]);
        // A new session shows the state the check left.
        testsupport::TcpClient other;
        ASSERT_TRUE(other.connect(gw.server().port()));
        EXPECT_TRUE(gw.server().waitForLog(std::string("Online State  : ") + c.onlineState));
        other.close();
        // Emptying the file keeps the previous case's "Online State" line from matching this case.
        testsupport::writeFile(gw.server().dir().file("out"), "");  // look at new lines only
    }
}

TEST(Connect, FaultDetailIsShownOnlyWithDebugErrInfo) {
    Gateway gw(connectReply(R"({"fault": {"string": "down", "detail": "why"}})"),
               "\"RetryCount\": 1");
    // Without DebugErrInfoEnable, the fault string is still given but its detail is not.
    Json::Value r = gw.send("\"Connect\": {}")["Connect"];
    EXPECT_EQ("down", r["zvnErrMsg"].asString());
    EXPECT_FALSE(r.isMember("zvnErrInfo"));
}

TEST(Connect, RetriesAnUnreachableCrmOnceASecondAndAnswersNoConnection) {
    // RetryCount 3 with the simulator stopped gives three failed attempts, which answer err "28".
    Gateway gw(Json::Value(Json::objectValue), "\"RetryCount\": 3, \"ConnectTimeout\": 2");
    gw.sim().stop();
    auto start = std::chrono::steady_clock::now();
    Json::Value r = gw.send("\"Connect\": {}")["Connect"];
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ("28", r["err"].asString());
    EXPECT_EQ("Нет связи", r["errMsg"].asString());
    EXPECT_EQ("1", r["Offline"].asString());
    EXPECT_GE(took, 2s);  // two pauses of one second
    std::vector<std::string> retries;
    for (const std::string& m : gw.log())
        if (m.rfind("Повторная попытка", 0) == 0) retries.push_back(m);
    // The retries are numbered from 2, so "[2]" and "[3]" mark the second and third attempts.
    EXPECT_EQ((std::vector<std::string>{"Повторная попытка :[2]", "Повторная попытка :[3]"}),
              retries);
}
