// Benchmark: the round trip of "PayBonus" through the gateway (POS TCP line
// -> zelvan-server -> journal insert -> Proc_Order to the CRM simulator ->
// journal update -> reply line) against the same Proc_Order sent straight to
// the simulator by a gSOAP proxy on one keep-alive context, in one run.
// The two paths are taken in turn, so that they meet the same load of the
// machine. Prints p50 and p99 of both, the journal commits per purchase
// (counted in the journal's write-ahead log), what one small durable commit
// costs on this machine with the write-ahead log and with the rollback
// journal, and what the purchase's own two journal writes cost.
//   paybonus_bench [calls] [--metrics]   (default 2000)
//   --metrics: the gateway's metrics endpoint on and scraped every 100 ms
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/json_util.h"
#include "runner/soap/crm_soap.h"
#include "storage/status.h"
#include "tests/storage/journal_ops.h"

using namespace bench;

namespace {

const char* const kScenario = R"({"Proc_Order": {"reply": {"body": {
    "CardStatusCode": "ACTIVE", "ErrorCode": "0", "LOYCardNumber": "7001000000000001",
    "OrderPointQty": "15", "PointsAfter": "1115.50", "PointsBefore": "1200.50",
    "ListOfOrder": {"OrderEntry-Orders": {"OrderDate": "01/31/2024 23:59:59",
        "OrderNumber": "1001"}}}}}})";

// A reply as the gateway stores it.
const char* const kReply =
    R"({"AZS": {"PayBonus": {"CardNum": "7001000000000001", "CardStatus": "ACTIVE", "CheckNum": "1001", "Offline": "0", "PointsAdd": "15", "PointsAfter": "1115.50", "PointsBefore": "1200.50", "Status": "A", "Transact": {"DateTime": "20240131235959", "ID": "1001"}, "err": 0, "errMsg": "Успешное выполнение операции"}}})";

const char* const kRequest =
    R"({"AZS": {"PayBonus": {"CardNum": "7001000000000001", "CheckNum": "1001", "Check": [{"art": "95", "cnt": "20", "price": "52.10", "points": "100"}], "Transact": {"ID": "1001", "Location": "AZS-7", "Terminal": "T1", "shift": 3}}}})"
    "\n";

// The commits in the journal's write-ahead log: frames whose salts are the
// log's own (older frames of an earlier pass are not) and that end a
// transaction (their "database size after commit" is not 0).
long walCommits(const std::string& journal) {
    std::ifstream in(journal + "-wal", std::ios::binary);
    auto be32 = [](const unsigned char* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    unsigned char header[32];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    const uint32_t pageSize = be32(header + 8), salt1 = be32(header + 16),
                   salt2 = be32(header + 20);
    std::vector<char> page(pageSize);
    long commits = 0;
    unsigned char frame[24];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame) &&
           in.read(page.data(), pageSize)) {
        if (be32(frame + 8) != salt1 || be32(frame + 12) != salt2) break;
        if (be32(frame + 4) != 0) commits++;
    }
    return commits;
}

// Empties the journal's write-ahead log into the file (the server is idle).
bool checkpoint(const std::string& journal) {
    sqlite3* db = nullptr;
    bool ok =
        sqlite3_open(journal.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The p50 of one small durable commit (synchronous FULL) in `dir`, with the
// rollback journal ("DELETE") or the write-ahead log ("WAL").
double commitMicros(const std::string& dir, const std::string& mode, int commits) {
    sqlite3* db = nullptr;
    const std::string path = dir + "/commit-cost-" + mode + ".db3";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
    const std::string setUp =
        "PRAGMA journal_mode=" + mode + "; PRAGMA synchronous=FULL; CREATE TABLE t (v)";
    sqlite3_exec(db, setUp.c_str(), nullptr, nullptr, nullptr);
    std::vector<double> us;
    for (int i = 0; i < commits; i++) {
        const auto t = Clock::now();
        sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
        us.push_back(microsSince(t));
    }
    sqlite3_close(db);
    return stats(us).p50;
}

// The p50 of the journal's two writes of a purchase (its request before the
// CRM call, its reply after it), each one durable commit, on a journal of
// its own in `dir` with the gateway's schema and settings.
struct JournalWrites {
    double insert, update;
};
JournalWrites journalWrites(const std::string& dir, int purchases) {
    storage::zelvanDb db;
    if (db.reopen((dir + "/writes.db3").c_str()) != 0) return {-1, -1};
    Json::Value reply;
    if (!parseJsonRequest(kReply, reply)) return {-1, -1};
    std::vector<double> inserts, updates;
    for (int i = 0; i < purchases; i++) {
        journaltest::PurchaseSpec spec;
        spec.cheque = std::to_string(1000 + i);
        journaltest::Operation op = journaltest::payBonus(spec);
        auto t = Clock::now();
        if (db.InsRequest(&op.record, op.request) != storage::DB_DONE) return {-1, -1};
        inserts.push_back(microsSince(t));
        t = Clock::now();
        if (db.UpdRespond(&op.record, reply, 0) != storage::DB_DONE) return {-1, -1};
        updates.push_back(microsSince(t));
    }
    return {stats(inserts).p50, stats(updates).p50};
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = callsArgument(argc, argv, 2000);
    MetricsLoad metrics(argc, argv);
    const int warmUp = std::min(200, calls / 10);

    Gateway gw(kScenario, "\"Terminal\": \"T1\", " + metrics.members());
    if (!gw.ok()) return 1;
    metrics.start();
    const std::string journal = gw.server().dir().file("zelvan.db3");

    // The same request straight to the simulator, on one keep-alive context.
    crm::SoapPtr ctx = crm::newContext();
    order::ProcOrderInput in;
    order::Member& m = in.ListOfLOYMember.LoyMember;
    std::string cardType = "Lumora", gsCount = "1", source = "VURIV", intId = "1",
                payInfo = "OTHER";
    std::string utc = "01/31/2024 12:00:00", date = "01/31/2024 15:00:00", shift = "3";
    m.LOYCardType = &cardType;
    m.LOYCardNumber = "7001000000000001";
    m.LOYCardGSCount = &gsCount;
    m.LOYCardHash = "HASH7001000000000001";
    order::Order& o = m.ListOfOrder.OrderEntryOrders;
    o.OrderNumber = "1001";
    o.SourceSystem = &source;
    order::LineItemList lines;
    order::LineItem line;
    line.IntegrationId = &intId;
    line.QuantityRequested = "20";
    line.VEKProductIntegrationId = "95";
    line.PaymentType = "MIX";
    line.BaseItemPoints = "100";
    line.BaseItemCost = "52.10";
    line.PaymentTypeDetail = &payInfo;
    lines.OrderEntryLineItems.push_back(line);
    o.ListOfOrderEntryLineItems = &lines;
    order::GasRequestList gas;
    gas.Requests.GasOperationDateUTC = &utc;
    gas.Requests.GasStationShiftNum = &shift;
    gas.Requests.GasStationId = "AZS-7";
    gas.Requests.GasTerminalId = "T1";
    gas.Requests.GasOperationDate = &date;
    o.ListOfGasRequests = &gas;
    std::vector<double> gateway, direct;
    for (int i = 0; i < warmUp + calls; i++) {
        const std::vector<double> g = roundTrips(gw.pos(), kRequest, 0, 1);
        if (g.empty()) return 1;
        const auto t = Clock::now();
        order::OrderProxy proxy(ctx.get());
        order::ProcOrderOutput out;
        if (proxy.ProcOrder(gw.endpoint().c_str(), nullptr, &in, out) != SOAP_OK) {
            fprintf(stderr, "direct Proc_Order failed: %s\n", crm::faultString(ctx.get()).c_str());
            return 1;
        }
        soap_destroy(ctx.get());
        soap_end(ctx.get());
        if (i < warmUp) continue;
        direct.push_back(microsSince(t));
        gateway.push_back(g[0]);
    }

    // The commits of a few purchases, counted in an emptied log.
    const int counted = 50;
    if (!checkpoint(journal) || roundTrips(gw.pos(), kRequest, 0, counted).empty()) return 1;
    const long commits = walCommits(journal);
    const JournalWrites writes = journalWrites(gw.server().dir().path(), 300);

    const Stats g = stats(gateway), d = stats(direct);
    metrics.report();
    printf("calls per path: %d (after %d warm-up calls), the two paths taken in turn\n", calls,
           warmUp);
    printf("PayBonus through the gateway:  p50 %8.1f us  p99 %8.1f us\n", g.p50, g.p99);
    printf("Proc_Order straight to the CRM: p50 %8.1f us  p99 %8.1f us\n", d.p50, d.p99);
    printf("ratio of the p50s (gateway / direct): %.2f\n", g.p50 / d.p50);
    printf("journal commits per purchase: %.2f\n", double(commits) / counted);
    const double wal = commitMicros(gw.server().dir().path(), "WAL", 200);
    const double rollback = commitMicros(gw.server().dir().path(), "DELETE", 200);
    printf(
        "one small durable commit on this machine (synchronous FULL): p50 %8.1f us with the "
        "write-ahead log (the journal's mode), %8.1f us with the rollback journal\n",
        wal, rollback);
    printf(
        "the purchase's own journal writes (durable commits of its rows): InsRequest p50 %8.1f "
        "us, UpdRespond p50 %8.1f us\n",
        writes.insert, writes.update);
    const double floor = d.p50 + writes.insert + writes.update;
    printf(
        "PayBonus p50 against the direct Proc_Order p50 plus the purchase's journal writes: "
        "%.1f us against %.1f us (the gateway's own work: %.1f us)\n",
        g.p50, floor, g.p50 - floor);
    return 0;
}
