// A journal that refuses a write in the middle of a purchase or a reversal,
// through the real server and the simulator: a trigger on the journal file
// refuses the request's row, the reply's update or the OFFLINE copy. Nothing
// answered as accepted without the CRM is missing from OFFLINE, nothing
// refused is left to be sent, and every failure names its operation's key
// in the error log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runner/gateway.h"
#include "tests/storage/journal_fixture.h"

using namespace gatewaytest;

namespace {

const char kRefuseRequest[] =
    "CREATE TRIGGER refuse BEFORE INSERT ON ALL_OPERATIONS "
    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
const char kRefuseReply[] =
    "CREATE TRIGGER refuse BEFORE UPDATE ON ALL_OPERATIONS "
    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
const char kRefuseCopy[] =
    "CREATE TRIGGER refuse BEFORE INSERT ON OFFLINE "
    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";

const char kFault[] = R"({"reply": {"fault": {"string": "busy", "code": "Server"}}})";

}  // namespace

TEST(JournalFailure, NothingIsAcceptedThatTheJournalDoesNotHold) {
    struct Case {
        const char* what;
        const char* trigger;
        const char* crm;      // Proc_Order / Order_Storno reply ("" = answered)
        std::string command;  // with its cheque
        const char* member;
        const char* reply;     // members the reply must have (null: absent)
        bool queued;           // the cheque's OFFLINE row
        bool sent;             // the CRM received the operation
        const char* errorLog;  // how the error log ends the operation's line
    };
    const std::string refused =
        R"({"err": "-1", "errMsg": "Ошибка создания запроса", "Status": "R",
            "zvnErrMsg": "database or disk is full"})";
    const std::vector<Case> cases = {
        {"the request cannot be journalled", kRefuseRequest, "", purchaseWithoutPoints("1"),
         "PayBonus",
         R"({"err": "-1", "errMsg": "Ошибка создания запроса",
             "zvnErrMsg": "database or disk is full"})",
         false, false, "запрос не отправлен"},
        {"the CRM confirmed, the reply cannot be stored", kRefuseReply, "",
         purchaseWithoutPoints("2"), "PayBonus",
         R"({"err": 0, "Status": "A", "Offline": "0", "zvnErrMsg": null})", false, true,
         "операция проведена в ZelvanCRM, требуется сверка"},
        {"the CRM failed, the OFFLINE copy cannot be made", kRefuseCopy, kFault,
         purchaseWithoutPoints("3"), "PayBonus", refused.c_str(), false, true,
         "операция не сохранена, кассе отправлен отказ"},
        {"the CRM failed, the copy is made but the reply cannot be stored", kRefuseReply, kFault,
         purchaseWithoutPoints("4"), "PayBonus",
         R"({"err": "0", "Status": "A", "Offline": "1",
             "errMsg": "Сохранение операции (offline), Обслуживание временно ограничено"})",
         true, true, "операция сохранена в OFFLINE и будет отправлена"},
        {"offline mode, the reply cannot be stored", kRefuseReply, "",
         purchaseWithoutPoints("5", R"(, "Offline": "1")"), "PayBonus",
         R"({"err": "0", "Status": "A", "Offline": "1"})", true, false,
         "операция сохранена в OFFLINE и будет отправлена"},
        {"a reversal: the CRM failed, the copy cannot be made", kRefuseCopy, kFault,
         reversalCommand("R-6", "1001"), "PayReturn", refused.c_str(), false, true,
         "операция не сохранена, кассе отправлен отказ"},
    };

    Gateway gw(Json::Value(Json::objectValue), kQuietGateway);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The CRM reachable again, then the case's answer and journal.
        gw.sim().setScenario(Json::Value(Json::objectValue));
        ASSERT_EQ("0", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
        Json::Value scenario(Json::objectValue);
        if (*c.crm != '\0') {
            scenario["Proc_Order"] = json(c.crm);
            scenario["Order_Storno"] = json(c.crm);
        }
        gw.sim().setScenario(scenario);
        const size_t sentBefore =
            gw.records("Proc_Order").size() + gw.records("Order_Storno").size();
        journaltest::execRaw(gw.journalPath(), c.trigger);

        const Json::Value r = gw.send(c.command)[c.member];
        journaltest::execRaw(gw.journalPath(), "DROP TRIGGER refuse");
        expectMembers(json(c.reply), r);

        const size_t sent =
            gw.records("Proc_Order").size() + gw.records("Order_Storno").size() - sentBefore;
        EXPECT_EQ(c.sent ? 1u : 0u, sent);
        const std::string cheque = json("{" + c.command + "}")[c.member]["CheckNum"].asString();
        const auto rows = gw.journal("SELECT ID, ErrorCode FROM ALL_OPERATIONS WHERE ChequeID = '" +
                                     cheque + "'");
        const auto queued = gw.journal("SELECT ID FROM OFFLINE WHERE ChequeID = '" + cheque + "'");
        EXPECT_EQ(c.queued ? 1u : 0u, queued.size());
        if (rows.empty()) {
            EXPECT_EQ(kRefuseRequest, std::string(c.trigger));
        } else {
            // Without its outcome the row is in no synchronisation set.
            EXPECT_EQ("<null>", col(rows[0], "errorcode"));
        }
        // The error log names the operation by its journal key (which ends
        // with its cheque).
        const std::string key = rows.empty() ? "#" + cheque + "'" : "'" + col(rows[0], "id") + "'";
        EXPECT_TRUE(errorLogNames(gw.server().err(), key,
                                  "database or disk is full - " + std::string(c.errorLog)))
            << gw.server().err();
    }
    EXPECT_TRUE(gw.server().process().running());
}
