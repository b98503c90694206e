// "Flush" and "SyncTask" through the real server and the CRM simulator, on
// purchases and reversals put into the server's journal as the commands
// journal them: the Batch_Order_Sync message element by element, the Flush
// replies of every outcome, what the journal keeps after each, day and
// shift tasks, refused parameters, and the batch call's own settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/runner/gateway.h"
#include "tests/storage/journal_fixture.h"
#include "tests/storage/journal_ops.h"

using namespace gatewaytest;
using journaltest::countRaw;
using journaltest::journal;
using journaltest::Operation;
using journaltest::Outcome;
using journaltest::payBonus;
using journaltest::payReturn;
using journaltest::PurchaseSpec;
using journaltest::ReversalSpec;
using journaltest::valueRaw;

namespace {

// The lines of the body that name an element, e.g. "que:OrderNum".
std::vector<std::string> linesOf(const std::vector<std::string>& body, const std::string& name) {
    // Each value is paired with the element's name, without the indentation the body carries, so a
    // comparison checks which values came and in what order, whatever the nesting depth.
    std::vector<std::string> out;
    for (const std::string& value : valuesOf(body, name)) out.push_back(name + "=" + value);
    return out;
}

// The expectations in goods() show how these lines are sent: the first, with no intid, becomes
// IntegrationId 1 and its price 52.10 becomes 52.1; the second, with no pay or payinfo, goes out
// as PaymentType MIX and PaymentTypeDetail OTHER.
PurchaseSpec withTwoLines() {
    PurchaseSpec p;
    p.lines = R"([{"art": "95", "cnt": "30.5", "price": "52.10", "pay": "CASH", "payinfo": "NAL"},
                  {"intid": "B", "art": "12", "cnt": 2, "price": 100, "DiscountId": "D1",
                   "SubscriptionId": "S1", "DiscountCnt": "1"}])";
    return p;
}

// Concatenates the parts in the order given, so an expected body can be assembled from fixed
// pieces and the shared helpers below.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The station elements of the purchase of withTwoLines(), as sent in its
// GasRequest and as the ParentGasRequest of its reversal.
std::vector<std::string> purchaseStation() {
    // The eight-space indent nests these lines one level under que:GasRequest or
    // que:ParentGasRequest. The local time 12:00:05 appears in the first case as the UTC time
    // 09:00:05.
    return {"        que:GasTerminalId=T1",
            "        que:GasOperationDate=01/31/2024 12:00:05",
            "        que:GasStationId=AZS-7",
            "        que:GasStationOperId=17",
            "        que:GasStationOperatorName=Иванова",
            "        que:GasStationShiftNum=7"};
}

// Its goods: the first line's quantity and the two product codes as sent;
// the second line's discount and subscription only with a source system.
std::vector<std::string> goods(const std::string& quantity, const std::string& art1,
                               const std::string& art2, bool withSource = true) {
    // The indents place the items under que:OrderEntry. The whole body is compared as one vector,
    // so both the indents and the order of the elements must match.
    std::vector<std::string> lines = {"      que:ListOfOrderEntryItems",
                                      "        que:OrderEntryItem",
                                      "          que:IntegrationId=1",
                                      "          que:QuantityRequested=" + quantity,
                                      "          que:VEKBaseItemCost=52.1",
                                      "          que:VEKProductIntegrationId=" + art1,
                                      "          que:PaymentTypeDetail=NAL",
                                      "          que:PaymentType=CASH",
                                      "        que:OrderEntryItem",
                                      "          que:IntegrationId=B",
                                      "          que:QuantityRequested=2",
                                      "          que:VEKBaseItemCost=100",
                                      "          que:VEKProductIntegrationId=" + art2,
                                      "          que:PaymentTypeDetail=OTHER",
                                      "          que:PaymentType=MIX"};
    // The discount and subscription lines come after the second item's PaymentType, so they are
    // appended at the very end.
    if (withSource)
        lines.insert(lines.end(), {"          que:DiscountId=D1", "          que:ItemDiscount=1",
                                   "          que:SubscriptionId=S1"});
    return lines;
}

// Json::Value equality also compares types, so the integer err here and the string "0" below fix
// the exact form of each reply.
const Json::Value kDelivered =
    json(R"({"err": 0, "errMsg": "Успешное выполнение операции", "Offline": "0"})");
const Json::Value kNothingToSend =
    json(R"({"err": "0", "errMsg": "Нет данных для синхронизации"})");

}  // namespace

// Each case journals its own operations in a new gateway and checks the whole Batch_Order_Sync
// body one line at a time.
TEST(Flush, SendsOfflinePurchasesAndReversalsAsOrdersOfTheOfflineBatch) {
    const struct {
        const char* name;
        bool reversal;                   // the purchase sent before, its reversal offline
        const char* reversalUtc;         // the reversal's own DateTimeUTC
        const char* members;             // more configuration
        std::vector<std::string> order;  // que:OrderEntry's lines after que:LoyCardNumber
    } cases[] = {
        {"a purchase, product codes zero-filled", false, "",
         R"("ProductIdZeros": true, "ProductIdLength": 6)",
         joined({{"      que:OrderNum=1001", "      que:ReconciliationType=Offline",
                  "      que:SourceSystem=VURIV", "      que:GasRequest"},
                 purchaseStation(),
                 {"        que:GasOperationDateUTC=01/31/2024 09:00:05"},
                 goods("30.5", "000095", "000012")})},
        {"a reversal: the purchase as parent, the quantities that remain", true,
         "02/01/2024 05:00:00", "",
         joined(
             {{"      que:OrderNum=2002", "      que:ParentOrderNum=1001",
               "      que:ReconciliationType=Offline", "      que:SourceSystem=VURIV",
               "      que:GasRequest", "        que:GasTerminalId=T2",
               "        que:GasOperationDate=02/01/2024 08:00:00", "        que:GasStationId=AZS-7",
               "        que:GasStationOperId=18", "        que:GasStationOperatorName=Петров",
               "        que:GasStationShiftNum=8",
               "        que:GasOperationDateUTC=02/01/2024 05:00:00", "      que:ParentGasRequest"},
              purchaseStation(),
              goods("20", "95", "12")})},
        {"no source system: no discount or subscription; a reversal without its own UTC time "
         "takes its purchase's",
         true, "", R"("AzsIdentOverride": true, "SourceSystem": "")",
         joined(
             {{"      que:OrderNum=2002", "      que:ParentOrderNum=1001",
               "      que:ReconciliationType=Offline", "      que:GasRequest",
               "        que:GasTerminalId=T2", "        que:GasOperationDate=02/01/2024 08:00:00",
               "        que:GasStationId=AZS-7", "        que:GasStationOperId=18",
               "        que:GasStationOperatorName=Петров", "        que:GasStationShiftNum=8",
               "        que:GasOperationDateUTC=01/31/2024 09:00:05", "      que:ParentGasRequest"},
              purchaseStation(),
              goods("20", "95", "12", false)})},
    };
    // A new Gateway for each case keeps the journals and the simulator records of the cases apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's members go after kQuickBatches, with the comma only when there are members.
        Gateway gw(Json::Value(Json::objectValue),
                   std::string(kQuickBatches) + (*c.members ? ", " : "") + c.members);
        const Operation bought = payBonus(withTwoLines());
        // In the reversal cases the purchase is journalled Online, so only the reversal is waiting
        // in OFFLINE and the batch holds one order.
        journal(gw.journalPath(), bought, c.reversal ? Outcome::Online : Outcome::Offline);
        if (c.reversal) {
            ReversalSpec r;
            r.dateTimeUTC = c.reversalUtc;
            // An empty reversalUtc (third case) journals a reversal without its own UTC time, and
            // the body then carries the purchase's 09:00:05.
            journal(gw.journalPath(), payReturn(bought, r), Outcome::Offline);
        }
        EXPECT_EQ(kDelivered, flush(gw));
        // The stamped batch id is read back from the journal and used to build the expected
        // que:BatchId line.
        const std::string batch =
            valueRaw(gw.journalPath(), "SELECT MAX(BatchID) FROM ALL_OPERATIONS");
        // The test only requires the batch id to be above this bound; it checks no exact value.
        EXPECT_GT(std::stoll(batch), 1700000000LL);
        // COUNT(BatchID) skips NULLs, so this checks that only the sent operation was stamped; in
        // the reversal cases the online purchase stays unstamped.
        EXPECT_EQ(
            1, std::stoi(valueRaw(gw.journalPath(), "SELECT COUNT(BatchID) FROM ALL_OPERATIONS")));
        EXPECT_EQ(joined({{"tns:Batch_Order_Sync_Input", "  que:ListOfOrders", "    que:OrderEntry",
                           "      que:LoyCardType=Lumora", "      que:BatchId=" + batch,
                           "      que:LOYCardGSCount=1", "      que:LoyCardNumber=7001"},
                          c.order}),
                  batchBody(gw));
        // Delivery removes the sent rows from OFFLINE.
        EXPECT_EQ(0, countRaw(gw.journalPath(), "OFFLINE"));
        // Exactly one call reaches the CRM, whatever is in the batch.
        EXPECT_EQ(1u, gw.records("Batch_Order_Sync").size());
    }
}

// The gateway and journal are shared by all rows, so each row starts from the state the earlier
// rows left.
TEST(Flush, AnswersEveryOutcomeAndReleasesOnlyWhatTheCrmReceived) {
    Gateway gw(Json::Value(Json::objectValue), kQuickBatches);
    const std::string db = gw.journalPath();
    // With an empty journal, Flush answers "nothing to synchronise" before anything has been
    // queued.
    EXPECT_EQ(kNothingToSend, flush(gw));
    // This single offline purchase must survive every failing row and is released only by the
    // first delivered one.
    journal(db, payBonus(), Outcome::Offline);

    const struct {
        const char* name;
        const char* cheque;  // an offline purchase journalled before the row
        const char* sql;     // run on the journal before the row
        const char* scenario;
        const char* request;
        const char* reply;
        int offlineAfter;  // rows left in OFFLINE
    } cases[] = {
        {"the CRM closes every connection", nullptr, nullptr, R"({"down": true})", "{}",
         R"({"err": "-1", "errMsg": "Нет связи", "Offline": "1"})", 1},
        {"a SOAP fault", nullptr, nullptr, R"({"Batch_Order_Sync": {"reply": {"fault": {
             "string": "Queue's full", "detail": "retry later"}}}})",
         "{}", R"({"err": "2", "errMsg": "Queue s full", "Offline": "1"})", 1},
        {"SQL in the date", nullptr, nullptr, "{}", R"({"Date": "2024'; DROP TABLE OFFLINE; --"})",
         R"({"err": "-1", "errMsg": "Ошибка создания запроса"})", 1},
        {"quotes in the shift", nullptr, nullptr, "{}", R"({"Shift": "7' OR '1'='1"})",
         R"({"err": "-1", "errMsg": "Ошибка создания запроса"})", 1},
        {"a date that is no day", nullptr, nullptr, "{}", R"({"Date": "2024-01-31"})",
         R"({"err": "-1", "errMsg": "Ошибка создания запроса"})", 1},
        {"the offline batch cannot be collected", nullptr,
         "CREATE VIEW temp_batch AS SELECT 1 AS ID", "{}", "{}",
         R"({"err": "-1", "errMsg": "Ошибка создания запроса"})", 1},
        {"the CRM's error code: delivered", nullptr, "DROP VIEW temp_batch",
         R"({"Batch_Order_Sync": {"reply": {"body": {
             "ErrorCode": "7", "ErrorMessage": "Очередь 'A' занята"}}}})",
         "{}",
         R"({"err": 7, "errMsg": "Выявлена ошибка", "errInfo": "Очередь 'A' занята",
             "Offline": "0"})",
         0},
        {"then nothing is left", nullptr, nullptr, "{}", "{}",
         R"({"err": "0", "errMsg": "Нет данных для синхронизации"})", 0},
        {"code 0 with a message: success, the message as it came", "1002", nullptr,
         R"({"Batch_Order_Sync": {"reply": {"body": {
             "ErrorCode": "0", "ErrorMessage": "Заказ 'B' принят"}}}})",
         "{}",
         R"({"err": 0, "errMsg": "Успешное выполнение операции", "errInfo": "Заказ 'B' принят",
             "Offline": "0"})",
         0},
        {"no code, a message: shown without its apostrophes", "1003", nullptr,
         R"({"Batch_Order_Sync": {"reply": {"body": {
             "ErrorCode": "", "ErrorMessage": "Принято 'C'"}}}})",
         "{}", R"({"err": "0", "errMsg": "Принято  C ", "errInfo": "Принято 'C'", "Offline": "0"})",
         0},
    };
    // The order of the rows matters: row six adds a temp_batch view that makes collection fail,
    // row seven drops it and delivers the purchase, and row eight then finds nothing to send.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cheques 1002 and 1003 give each later success row a fresh purchase to deliver.
        if (c.cheque != nullptr) {
            PurchaseSpec p;
            p.cheque = c.cheque;
            journal(db, payBonus(p), Outcome::Offline);
        }
        // The SQL runs before the scenario is set and before the flush, so its effect is in place
        // for this row's call.
        if (c.sql != nullptr) journaltest::execRaw(db, c.sql);
        gw.sim().setScenario(json(c.scenario));
        // A flush that sends nothing leaves the scenario unused. The apostrophe rows show the
        // cleaning: "Принято 'C'" becomes "Принято  C " in errMsg, while errInfo keeps the text as
        // it came.
        EXPECT_EQ(json(c.reply), flush(gw, c.request));
        // A refused parameter, a fault or an unreachable CRM keeps the row. A reply carrying any
        // ErrorCode, including 7, counts as delivered and empties OFFLINE.
        EXPECT_EQ(c.offlineAfter, countRaw(db, "OFFLINE"));
    }
    // Refused values queued nothing and sent nothing; the fault and each
    // delivered batch reached the CRM once.
    EXPECT_EQ(0, countRaw(db, "SyncTask"));
    // The four calls are the fault and the three delivered batches (error code 7, code 0, no
    // code). The unreachable CRM records nothing.
    EXPECT_EQ(4u, gw.records("Batch_Order_Sync").size());
    // The three operations are the purchase journalled before the loop and the cheques 1002 and
    // 1003.
    EXPECT_EQ(3, countRaw(db, "ALL_OPERATIONS"));
    const auto log = gw.log();
    // One refusal line for each of the three refused parameter rows: the date with SQL, the shift
    // with quotes, and the date that is no day.
    EXPECT_EQ(3, std::count_if(log.begin(), log.end(), [](const std::string& line) {
                  return line.rfind("Параметры задания синхронизации отклонены", 0) == 0;
              }));
    // Only the temp_batch row logs a preparation error.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "Ошибка подготовки данных синхронизации"));

    // With DebugErrInfoEnable a fault's detail shows too, cleaned the same way.
    Gateway debug(json(R"({"Batch_Order_Sync": {"reply": {"fault": {
                      "string": "Queue's full", "detail": "retry 'later'"}}}})"),
                  std::string(kQuickBatches) + R"(, "DebugErrInfoEnable": true)");
    // This separate gateway starts with the fault scenario, so its first flush meets the fault.
    journal(debug.journalPath(), payBonus(), Outcome::Offline);
    // The detail "retry 'later'" has its apostrophes turned into spaces, just as "Queue's full"
    // does in errMsg.
    EXPECT_EQ(json(R"({"err": "2", "errMsg": "Queue s full", "errInfo": "retry  later ",
                       "Offline": "1"})"),
              flush(debug));
    // A fault leaves the purchase queued here as well.
    EXPECT_EQ(1, countRaw(debug.journalPath(), "OFFLINE"));
}

// The operations are made by real PayBonus and PayReturn commands while the CRM is stopped, not
// written straight into the journal.
TEST(Flush, OfflineWorkReachesTheCrmOnceWhenItIsBackUp) {
    // RetryCount 1 limits the interactive commands to one attempt.
    Gateway gw(Json::Value(Json::objectValue), std::string(kQuickBatches) + R"(, "RetryCount": 1)");
    const std::string db = gw.journalPath();
    gw.sim().stop();
    // A purchase that spends no points and then the return of a third of
    // its fuel, both accepted offline by the server.
    const Json::Value paid = gw.send(R"("PayBonus": {"CardNum": "7001", "CheckNum": "1001",
        "Check": [{"art": "95", "cnt": "30.5", "price": "52.10"}],
        "Transact": {"ID": "1001", "Location": "AZS-7", "Terminal": "T1", "shift": 7}})")
                                 ["PayBonus"];
    // ASSERT stops the test here, because an online answer would leave nothing offline to flush.
    ASSERT_EQ("1", paid["Offline"].asString()) << paid;
    // Returns 10.5 of the 30.5 bought, which leaves the 20 that the batch must report.
    const Json::Value returned = gw.send(R"("PayReturn": {"CheckNum": "2002",
        "Check": [{"intid": "1", "art": "95", "cnt": "10.5"}],
        "OrigTransact": {"ID": "1001", "DateTime": "20000101"},
        "Transact": {"ID": "2002", "Location": "AZS-7", "Terminal": "T2", "shift": 8}})")
                                     ["PayReturn"];
    ASSERT_EQ("1", returned["Offline"].asString()) << returned;
    // Ordering by ID puts the purchase first, so rows[1] is the reversal.
    const auto rows = gw.journal("SELECT ID, ParentID, OperType FROM OFFLINE ORDER BY ID");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(col(rows[0], "id"), col(rows[1], "parentid"));  // the reversal names its purchase
    // The reversal's time as the server journalled it.
    const std::string reversalUtc =
        json(col(gw.journal("SELECT Request FROM ALL_OPERATIONS WHERE OperType = 4").at(0),
                 "request"))["PayReturn"]["Transact"]["DateTimeUTC"]
            .asString();
    // Nineteen characters is the MM/DD/YYYY HH:MM:SS length that the body's date lines use.
    ASSERT_EQ(19u, reversalUtc.size()) << reversalUtc;

    // While the CRM is still stopped, Flush answers err 28 and stamps nothing, so MAX(BatchID)
    // stays NULL, which valueRaw renders as "<null>".
    EXPECT_EQ(json(R"({"err": "28", "errMsg": "Нет связи", "Offline": "1"})"), flush(gw));
    EXPECT_EQ(2, countRaw(db, "OFFLINE"));
    EXPECT_EQ("<null>", valueRaw(db, "SELECT MAX(BatchID) FROM ALL_OPERATIONS"));

    // Back: one order, the reversal's with its purchase as parent and the
    // quantity that remains, sent once.
    gw.sim().restart();
    // The first flush after the restart delivers; the second finds nothing, which shows the work
    // is sent once.
    EXPECT_EQ(kDelivered, flush(gw));
    EXPECT_EQ(kNothingToSend, flush(gw));
    ASSERT_EQ(1u, gw.records("Batch_Order_Sync").size());
    // Offline work reaches the CRM only through the batch and never through the per-operation
    // calls.
    EXPECT_TRUE(gw.records("Proc_Order").empty());
    EXPECT_TRUE(gw.records("Order_Storno").empty());
    const auto body = batchBody(gw);
    // One OrderEntry, the reversal's; the purchase appears only as its ParentGasRequest.
    EXPECT_EQ(1, std::count(body.begin(), body.end(), "    que:OrderEntry"));
    EXPECT_EQ(std::vector<std::string>({"que:OrderNum=2002"}), linesOf(body, "que:OrderNum"));
    EXPECT_EQ(std::vector<std::string>({"que:ParentOrderNum=1001"}),
              linesOf(body, "que:ParentOrderNum"));
    // T2 comes from the reversal's GasRequest and T1 from the parent's, in that order.
    EXPECT_EQ(std::vector<std::string>({"que:GasTerminalId=T2", "que:GasTerminalId=T1"}),
              linesOf(body, "que:GasTerminalId"));
    // The single quantity is 30.5 - 10.5 = 20.
    EXPECT_EQ(std::vector<std::string>({"que:QuantityRequested=20"}),
              linesOf(body, "que:QuantityRequested"));
    // Only the reversal's own UTC time is sent; the parent block carries none.
    EXPECT_EQ(std::vector<std::string>({"que:GasOperationDateUTC=" + reversalUtc}),
              linesOf(body, "que:GasOperationDateUTC"));
    EXPECT_EQ(0, countRaw(db, "OFFLINE"));
    // Both the purchase and the reversal are stamped with the batch.
    EXPECT_EQ("2", valueRaw(db, "SELECT COUNT(*) FROM ALL_OPERATIONS WHERE BatchID IS NOT NULL"));
}

// Both purchases are journalled Online, so OFFLINE stays empty and only a day or shift task
// selects them: dayOne with the defaults, dayTwo with cheque 1005 on 2024-02-01 in shift 8.
TEST(Flush, SendsTheOperationsOfADayOrAShiftThroughATask) {
    Gateway gw(Json::Value(Json::objectValue), kQuickBatches);
    const std::string db = gw.journalPath();
    PurchaseSpec dayOne;
    journal(db, payBonus(dayOne), Outcome::Online);
    PurchaseSpec dayTwo;
    dayTwo.cheque = "1005";
    dayTwo.dateTime = "20240201100000";
    dayTwo.shift = 8;
    journal(db, payBonus(dayTwo), Outcome::Online);

    // Ten characters: the day is the first eight.
    EXPECT_EQ(kDelivered, flush(gw, R"({"Date": "2024013115"})"));
    // batchBody(gw, 0) and (gw, 1) pick the first and second recorded batch calls.
    auto body = batchBody(gw, 0);
    EXPECT_EQ(std::vector<std::string>({"que:OrderNum=1001"}), linesOf(body, "que:OrderNum"));
    // Task batches are sent as Reconciliation, where the offline batch uses Offline.
    EXPECT_EQ(std::vector<std::string>({"que:ReconciliationType=Reconciliation"}),
              linesOf(body, "que:ReconciliationType"));
    // substr(12) drops the 12 characters of "que:BatchId=".
    const std::string batch = linesOf(body, "que:BatchId").at(0).substr(12);
    EXPECT_GT(std::stoll(batch), 1700000000LL);
    EXPECT_EQ(0, countRaw(db, "SyncTask"));  // sent: the task is gone

    // Shift 8 selects only dayTwo.
    EXPECT_EQ(kDelivered, flush(gw, R"({"Shift": 8})"));
    body = batchBody(gw, 1);
    EXPECT_EQ(std::vector<std::string>({"que:OrderNum=1005"}), linesOf(body, "que:OrderNum"));
    // The later batch gets a larger id than the first.
    EXPECT_GT(std::stoll(linesOf(body, "que:BatchId").at(0).substr(12)), std::stoll(batch));

    // Seven characters are no day: the offline batch, empty here.
    EXPECT_EQ(kNothingToSend, flush(gw, R"({"Date": "2024013"})"));
    // A day without operations: its task is released at once.
    EXPECT_EQ(kNothingToSend, flush(gw, R"({"Date": "20240315"})"));
    EXPECT_EQ(0, countRaw(db, "SyncTask"));

    // A task whose batch did not reach the CRM stays queued for the worker.
    gw.sim().setScenario(json(R"({"down": true})"));
    // With the CRM closing connections the flush fails with -1, and the task is kept.
    EXPECT_EQ("-1", flush(gw, R"({"Date": "20240201"})")["err"].asString());
    // The kept task has priority 5, while tasks queued through SyncTask have 20.
    EXPECT_EQ("20240201|5", valueRaw(db, "SELECT Datetime || '|' || Priority FROM SyncTask"));
    // The two calls are the two delivered batches; the failed one never reached the simulator.
    EXPECT_EQ(2u, gw.records("Batch_Order_Sync").size());
}

// Refused requests answer err 16 and queue nothing. Accepted ones answer err 0, both as strings.
TEST(SyncTask, QueuesEveryTaskAndRefusesWhatIsNoDayOrShift) {
    Gateway gw(Json::Value(Json::objectValue), kQuickBatches);
    const std::string db = gw.journalPath();
    const struct {
        const char* request;
        const char* err;
        const char* errMsg;
    } cases[] = {
        {"{}", "16", "Не заданы параметры задания"},
        {R"({"Date": "2024013"})", "16", "Не заданы параметры задания"},
        {R"({"Date": "2024'); DELETE FROM SyncTask; --"})", "16", "Не заданы параметры задания"},
        {R"({"Shift": "1; DROP TABLE OFFLINE"})", "16", "Не заданы параметры задания"},
        {R"({"Date": "20240131", "Shift": "x'"})", "16", "Не заданы параметры задания"},
        {R"({"Date": "20240131"})", "0", "Успешное добавление задания"},
        {R"({"Shift": "7"})", "0", "Успешное добавление задания"},
        {R"({"Date": "2024013123", "Shift": 7})", "0", "Успешное добавление задания"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The request object is wrapped as the SyncTask command.
        const Json::Value r = gw.send("\"SyncTask\": " + std::string(c.request))["SyncTask"];
        EXPECT_EQ(
            json(std::string(R"({"err": ")") + c.err + R"(", "errMsg": ")" + c.errMsg + "\"}"), r);
    }
    // Only the three accepted requests queued a task.
    EXPECT_EQ(3, countRaw(db, "SyncTask"));
    std::vector<std::string> queued;
    for (const storage::Row& row :
         journaltest::queryRaw(db, "SELECT Datetime, Shift, Priority FROM SyncTask ORDER BY ID")) {
        // A column that storage::column gives no value for is shown as "-", which keeps the NULL
        // Datetime or Shift visible in the expectation.
        auto value = [&row](const char* name) {
            const std::string* v = storage::column(row, name);
            return v != nullptr ? *v : "-";
        };
        queued.push_back(value("datetime") + " " + value("shift") + " " + value("priority"));
    }
    // "2024013123" is stored as its first eight characters, the numeric shift 7 as 7, and every
    // queued task has priority 20.
    EXPECT_EQ(std::vector<std::string>({"20240131 - 20", "- 7 20", "20240131 7 20"}), queued);

    // Several within one second: each its own task.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ("0", gw.send("\"SyncTask\": {\"Shift\": \"" + std::to_string(9 + i) +
                               "\"}")["SyncTask"]["err"]
                           .asString());
    // 3 + 4 = 7: the four quick shifts 9 to 12 each added a task.
    EXPECT_EQ(7, countRaw(db, "SyncTask"));
    EXPECT_EQ("7", valueRaw(db, "SELECT COUNT(DISTINCT ID) FROM SyncTask"));
    // Distinct IDs and BatchIDs show that tasks made within one second do not collide.
    EXPECT_EQ("7", valueRaw(db, "SELECT COUNT(DISTINCT BatchID) FROM SyncTask"));
    // Queuing a task calls nothing on the CRM.
    EXPECT_TRUE(gw.records("Batch_Order_Sync").empty());
    // countRaw can only answer 0 if OFFLINE still exists after the injected "DROP TABLE OFFLINE"
    // strings.
    EXPECT_EQ(0, countRaw(db, "OFFLINE"));  // the table is still there

    // A day and shift still queued are not queued again: the same answer,
    // the one task; a "Flush" of them sends and releases that task.
    const std::string before = valueRaw(db, "SELECT ID FROM SyncTask WHERE Shift = 9");
    // Shift 9 as a string and as a number both match the task already queued.
    for (const char* again : {R"("SyncTask": {"Shift": "9"})", R"("SyncTask": {"Shift": 9})"})
        EXPECT_EQ(json(R"({"err": "0", "errMsg": "Успешное добавление задания"})"),
                  gw.send(again)["SyncTask"]);
    // Still one shift 9 task with no date, with the same ID as before.
    EXPECT_EQ("1|" + before, valueRaw(db,
                                      "SELECT COUNT(*) || '|' || MIN(ID) FROM SyncTask "
                                      "WHERE Shift = 9 AND Datetime IS NULL"));
    // The journal is empty, so the Flush sends nothing, yet it still removes the shift 9 task.
    EXPECT_EQ(json(R"({"err": "0", "errMsg": "Нет данных для синхронизации"})"),
              gw.send(R"("Flush": {"Shift": "9"})")["Flush"]);
    // Seven minus the released shift 9 task leaves six.
    EXPECT_EQ(6, countRaw(db, "SyncTask"));
    EXPECT_EQ("0", valueRaw(db, "SELECT COUNT(*) FROM SyncTask WHERE Shift = 9"));
}

TEST(Flush, BatchesUseTheirOwnRetriesTimeOutsAndTokenRule) {
    // Connection_Check hands out the token T1, and every Batch_Order_Sync reply is dropped, so
    // each attempt fails.
    Gateway gw(json(R"({"Connection_Check": {"reply": {"header": {"SessionToken": "T1"}}},
                        "Batch_Order_Sync": {"reply": {"drop": true}}})"),
               R"("UserId": "pos", "UserPass": "pw", "ConnectTimeout": 1, "SendRecvTimeout": 2,
                  "RetryOffSyncCount": 1, "SendRecvOffSyncTimeout": 0,
                  "RetryTaskCount": 2, "SendRecvTaskTimeout": 3)");
    journal(gw.journalPath(), payBonus(), Outcome::Offline);

    // The offline batch: one attempt, the interactive time-out (0 is below it).
    EXPECT_EQ("-1", flush(gw)["err"].asString());
    // The task batch: two attempts; the token on the first one only.
    EXPECT_EQ("-1", flush(gw, R"({"Date": "20240131"})")["err"].asString());
    auto sent = gw.records("Batch_Order_Sync");
    // Three records: the offline attempt and the two task attempts.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(json(R"({"SessionToken": "T1", "SessionType": "Stateless"})"), sent[0]["header"]);
    EXPECT_EQ(json(R"({"SessionToken": "T1", "SessionType": "Stateless"})"), sent[1]["header"]);
    // The task's retry sends user and password instead of the token.
    EXPECT_EQ(json(R"({"UsernameToken": "pos", "PasswordText": "pw", "SessionType": "Stateless"})"),
              sent[2]["header"]);

    // The time-outs each batch logged after its start line.
    std::vector<std::string> timeouts;
    // Once the first batch has started, the flag stays set, so the time-out lines of both batches
    // are collected in log order.
    bool inBatch = false;
    for (const std::string& line : gw.log()) {
        if (line == "Запуск синхронизации offline транзакций") inBatch = true;
        if (inBatch && line.rfind("Используются таймауты", 0) == 0) timeouts.push_back(line);
    }
    const std::string prefix = "Используются таймауты для соединения/отправки/приема данных : ";
    EXPECT_EQ(std::vector<std::string>(
                  {prefix + "(1/2/2) cек.", prefix + "(1/3/3) cек.", prefix + "(1/3/3) cек."}),
              timeouts);
}
