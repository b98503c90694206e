// Sets larger than BatchMaxOrders through the real server and the CRM
// simulator: cut into calls of at most that many orders (a purchase and the
// reversal merged into it always in the same call), each call with a batch
// number of its own and released on its own; a failing call keeps its rows
// and the later ones for the next cycle; a task leaves the queue once all
// its calls were delivered; BatchMaxOrders 0 sends one call as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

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
using journaltest::valueRaw;

namespace {

const Json::Value kDelivered =
    json(R"({"err": 0, "errMsg": "Успешное выполнение операции", "Offline": "0"})");

// One Batch_Order_Sync the simulator received: its orders by their order
// number ("2002<1001" for a reversal merged into purchase 1001) and the
// batch numbers it carried.
struct Call {
    std::vector<std::string> orders;
    std::set<std::string> batches;
};

std::vector<Call> calls(Gateway& gw) {
    std::vector<Call> out;
    for (const std::vector<std::string>& body : batchBodies(gw)) {
        Call call;
        for (const std::string& line : body) {
            if (line == "    que:OrderEntry") call.orders.emplace_back();
            const std::string batch = valueOf(line, "que:BatchId");
            if (!batch.empty()) call.batches.insert(batch);
            const std::string order = valueOf(line, "que:OrderNum");
            if (!order.empty()) call.orders.back() = order;
            const std::string parent = valueOf(line, "que:ParentOrderNum");
            if (!parent.empty()) call.orders.back() += "<" + parent;
        }
        out.push_back(call);
    }
    return out;
}

std::vector<std::vector<std::string>> ordersOf(const std::vector<Call>& sent) {
    std::vector<std::vector<std::string>> out;
    for (const Call& c : sent) out.push_back(c.orders);
    return out;
}

// Offline purchases 1001.. (`count` of them, with their journal keys in that
// order) and, when `returned` is given, the offline reversal 2002 of that one.
std::vector<Operation> offlineBacklog(const std::string& db, int count, int returned = 0) {
    std::vector<Operation> bought;
    for (int i = 1; i <= count; i++) {
        PurchaseSpec p;
        p.cheque = std::to_string(1000 + i);
        bought.push_back(payBonus(p));
        journal(db, bought.back(), Outcome::Offline);
    }
    if (returned > 0) journal(db, payReturn(bought[returned - 1]), Outcome::Offline);
    return bought;
}

}  // namespace

TEST(BatchChunks, CutTheSetWithoutSeparatingAReversalFromItsPurchase) {
    const struct {
        const char* name;
        int maxOrders;
        std::vector<std::vector<std::string>> calls;
    } cases[] = {
        // The reversal's key comes after every purchase; it still travels
        // with 1001, in the first call; the last call is the smaller one.
        {"two per call", 2, {{"2002<1001", "1002"}, {"1003", "1004"}, {"1005"}}},
        {"exactly the set", 5, {{"2002<1001", "1002", "1003", "1004", "1005"}}},
        // 0: one call, the merged order at the end as it always was.
        {"0: one call as before", 0, {{"1002", "1003", "1004", "1005", "2002<1001"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gateway gw(
            Json::Value(Json::objectValue),
            std::string(kQuickBatches) + ", \"BatchMaxOrders\": " + std::to_string(c.maxOrders));
        const std::string db = gw.journalPath();
        offlineBacklog(db, 5, 1);
        EXPECT_EQ(kDelivered, flush(gw));
        const std::vector<Call> sent = calls(gw);
        EXPECT_EQ(c.calls, ordersOf(sent));
        EXPECT_EQ(0, countRaw(db, "OFFLINE"));

        // Each call its own batch number, growing; each row carries its call's.
        std::vector<std::string> numbers;
        for (const Call& call : sent) {
            ASSERT_EQ(1u, call.batches.size());
            numbers.push_back(*call.batches.begin());
        }
        for (size_t i = 1; i < numbers.size(); i++)
            EXPECT_LT(std::stoll(numbers[i - 1]), std::stoll(numbers[i]));
        std::map<std::string, std::string> batchOfCheque;
        for (const storage::Row& row : gw.journal("SELECT ChequeID, BatchID FROM ALL_OPERATIONS"))
            batchOfCheque[col(row, "chequeid")] = col(row, "batchid");
        for (size_t i = 0; i < sent.size(); i++) {
            for (const std::string& order : sent[i].orders) {
                const std::string cheque = order.substr(0, 4);
                EXPECT_EQ(numbers[i], batchOfCheque[cheque]) << cheque;
                if (order.size() > 4) {
                    EXPECT_EQ(numbers[i], batchOfCheque[order.substr(5)]);
                }
            }
        }
    }
}

TEST(BatchChunks, AFailedCallKeepsItsRowsAndTheLaterOnesForTheNextCycle) {
    Gateway gw(Json::Value(Json::objectValue),
               std::string(kQuickBatches) + R"(, "BatchMaxOrders": 2)");
    const std::string db = gw.journalPath();
    offlineBacklog(db, 5);
    gw.sim().setScenario(json(R"({"Batch_Order_Sync": {"sequence": [{},
        {"fault": {"string": "Queue's full"}}]}})"));
    EXPECT_EQ(json(R"({"err": "2", "errMsg": "Queue s full", "Offline": "1"})"), flush(gw));
    // The first call released its two rows; the failed one and the last wait.
    EXPECT_EQ(3, countRaw(db, "OFFLINE"));
    EXPECT_EQ("2", valueRaw(db, "SELECT COUNT(BatchID) FROM ALL_OPERATIONS"));

    EXPECT_EQ(kDelivered, flush(gw));
    EXPECT_EQ(0, countRaw(db, "OFFLINE"));
    // Nothing delivered twice: only the failed call's orders went out again.
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1001", "1002"}, {"1003", "1004"}, {"1003", "1004"}, {"1005"}}),
              ordersOf(calls(gw)));
}

TEST(BatchChunks, ATaskLeavesTheQueueOnlyWhenAllItsCallsWereDelivered) {
    Gateway gw(Json::Value(Json::objectValue),
               std::string(kQuickBatches) + R"(, "BatchMaxOrders": 2)");
    const std::string db = gw.journalPath();
    for (int i = 1; i <= 3; i++) {
        PurchaseSpec p;
        p.cheque = std::to_string(1000 + i);
        journal(db, payBonus(p), Outcome::Online);
    }
    gw.sim().setScenario(json(R"({"Batch_Order_Sync": {"sequence": [{}, {"drop": true}]}})"));
    EXPECT_EQ("-1", flush(gw, R"({"Date": "20240131"})")["err"].asString());
    const std::string task = valueRaw(db, "SELECT BatchID FROM SyncTask");
    EXPECT_EQ("1", valueRaw(db, "SELECT COUNT(*) FROM SyncTask"));

    // The task does not remember its delivered calls: the same day asked
    // again is the same task, and it is sent whole; the first call keeps the
    // task's number, a later one gets a new number each time.
    EXPECT_EQ(kDelivered, flush(gw, R"({"Date": "20240131"})"));
    EXPECT_EQ(0, countRaw(db, "SyncTask"));
    const std::vector<Call> sent = calls(gw);
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1001", "1002"}, {"1003"}, {"1001", "1002"}, {"1003"}}),
              ordersOf(sent));
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(std::set<std::string>{task}, sent[0].batches);
    EXPECT_EQ(std::set<std::string>{task}, sent[2].batches);
    EXPECT_NE(sent[1].batches, sent[3].batches);
    EXPECT_EQ("0", valueRaw(db, "SELECT COUNT(BatchID) FROM ALL_OPERATIONS"));
}
