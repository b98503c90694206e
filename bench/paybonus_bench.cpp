// Benchmark: the round trip of a transaction command through the gateway
// (POS TCP line -> zelvan-server -> [journal insert] -> the CRM call to the
// simulator -> [journal update] -> reply line) against the same CRM call sent
// straight to the simulator by a gSOAP proxy on one keep-alive context, and
// against one small durable commit of the journal's kind, in one run: the
// three are taken in turn, so that they meet the same load of the machine.
// Commands: "PayBonus" (Proc_Order; the default), "PayReturn" (Order_Storno),
// both journalled, and "HoldBonus" (Hold_Points, not journalled).
// Prints p50 and p99 of each and the target line: for a journalled command
// the gateway's p50 at most the direct call's p50 plus one durable commit's
// p50 plus 100 us and its p99 at most twice that; for a hold, at most 1.25
// (p50) and 1.5 (p99) times the direct call. For "PayBonus" also the
// journal commits per purchase (counted in the write-ahead log), what one
// commit costs with the rollback journal, and the purchase's own two journal
// writes.
//   paybonus_bench [calls] [command] [--metrics]   (default 2000 PayBonus)
//   --metrics: the gateway's metrics endpoint on and scraped every 100 ms
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/json_util.h"
#include "runner/soap/crm_soap.h"
#include "storage/status.h"
#include "tests/storage/journal_ops.h"

using namespace bench;
using namespace std::chrono_literals;

namespace {

const char* const kScenario = R"({"Proc_Order": {"reply": {"body": {
    "CardStatusCode": "ACTIVE", "ErrorCode": "0", "LOYCardNumber": "7001000000000001",
    "OrderPointQty": "15", "PointsAfter": "1115.50", "PointsBefore": "1200.50",
    "ListOfOrder": {"OrderEntry-Orders": {"OrderDate": "01/31/2024 23:59:59",
        "OrderNumber": "1001"}}}}},
  "Order_Storno": {"reply": {"body": {"ErrorCode": "0", "LOYCardNumber": "7001000000000001",
    "OrderNumber": "2001", "OrderPointQty": "-15", "PointsAfter": "1200.50",
    "PointsBefore": "1115.50"}}},
  "Hold_Points": {"reply": {"body": {"ErrorCode": "0", "LOYCardNumber": "7001000000000001",
    "PointsBefore": "1200.50", "PointsAfter": "1100.50"}}}})";

// A reply as the gateway stores it.
const char* const kReply =
    R"({"AZS": {"PayBonus": {"CardNum": "7001000000000001", "CardStatus": "ACTIVE", "CheckNum": "1001", "Offline": "0", "PointsAdd": "15", "PointsAfter": "1115.50", "PointsBefore": "1200.50", "Status": "A", "Transact": {"DateTime": "20240131235959", "ID": "1001"}, "err": 0, "errMsg": "Успешное выполнение операции"}}})";

const char* const kRequest =
    R"({"AZS": {"PayBonus": {"CardNum": "7001000000000001", "CheckNum": "1001", "Check": [{"art": "95", "cnt": "20", "price": "52.10", "points": "100"}], "Transact": {"ID": "1001", "Location": "AZS-7", "Terminal": "T1", "shift": 3}}}})"
    "\n";

const char* const kReturnRequest =
    R"({"AZS": {"PayReturn": {"CardNum": "7001000000000001", "CheckNum": "2001", "StornoNum": "1001", "Check": [{"intid": "1", "art": "95", "cnt": "20"}], "OrigTransact": {"ID": "1001", "DateTime": "20240131120000", "Location": "AZS-7", "Terminal": "T1", "shift": 3}, "Transact": {"ID": "2001", "Location": "AZS-7", "Terminal": "T1", "shift": 3}}}})"
    "\n";

const char* const kHoldRequest =
    R"({"AZS": {"HoldBonus": {"CardNum": "7001000000000001", "CheckNum": "3001", "Check": [{"art": "95", "points": "100"}], "Transact": {"ID": "3001", "Location": "AZS-7"}}}})"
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

// One small durable commit (synchronous FULL) at a time, on a file of its
// own in `dir`, with the rollback journal ("DELETE") or the write-ahead log
// ("WAL", the journal's mode).
class CommitProbe {
  public:
    CommitProbe(const std::string& dir, const std::string& mode) {
        const std::string path = dir + "/commit-cost-" + mode + ".db3";
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
        const std::string setUp =
            "PRAGMA journal_mode=" + mode + "; PRAGMA synchronous=FULL; CREATE TABLE t (v)";
        ok_ = sqlite3_exec(db_, setUp.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~CommitProbe() { sqlite3_close(db_); }
    CommitProbe(const CommitProbe&) = delete;
    CommitProbe& operator=(const CommitProbe&) = delete;
    bool ok() const { return ok_; }
    // Microseconds of one commit (-1 when it failed).
    double once() {
        const auto t = Clock::now();
        if (sqlite3_exec(db_, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr) != SQLITE_OK)
            return -1;
        return microsSince(t);
    }

  private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

double commitMicros(const std::string& dir, const std::string& mode, int commits) {
    CommitProbe probe(dir, mode);
    if (!probe.ok()) return -1;
    std::vector<double> us;
    for (int i = 0; i < commits; i++) us.push_back(probe.once());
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

// The same CRM calls straight to the simulator: each builds its request
// once, as the gateway builds it from the POS request above, and calls the
// operation through its proxy on the caller's context.
class DirectOrder {
  public:
    DirectOrder() {
        order::Member& m = in_.ListOfLOYMember.LoyMember;
        m.LOYCardType = &cardType_;
        m.LOYCardNumber = "7001000000000001";
        m.LOYCardGSCount = &gsCount_;
        m.LOYCardHash = "HASH7001000000000001";
        order::Order& o = m.ListOfOrder.OrderEntryOrders;
        o.OrderNumber = "1001";
        o.SourceSystem = &source_;
        order::LineItem line;
        line.IntegrationId = &intId_;
        line.QuantityRequested = "20";
        line.VEKProductIntegrationId = "95";
        line.PaymentType = "MIX";
        line.BaseItemPoints = "100";
        line.BaseItemCost = "52.10";
        line.PaymentTypeDetail = &payInfo_;
        lines_.OrderEntryLineItems.push_back(line);
        o.ListOfOrderEntryLineItems = &lines_;
        gas_.Requests.GasOperationDateUTC = &utc_;
        gas_.Requests.GasStationShiftNum = &shift_;
        gas_.Requests.GasStationId = "AZS-7";
        gas_.Requests.GasTerminalId = "T1";
        gas_.Requests.GasOperationDate = &date_;
        o.ListOfGasRequests = &gas_;
    }
    int call(struct soap* ctx, const char* endpoint) {
        order::OrderProxy proxy(ctx);
        order::ProcOrderOutput out;
        return proxy.ProcOrder(endpoint, nullptr, &in_, out);
    }

  private:
    std::string cardType_ = "Lumora", gsCount_ = "1", source_ = "VURIV", intId_ = "1",
                payInfo_ = "OTHER", utc_ = "01/31/2024 12:00:00", date_ = "01/31/2024 15:00:00",
                shift_ = "3";
    order::ProcOrderInput in_;
    order::LineItemList lines_;
    order::GasRequestList gas_;
};

class DirectStorno {
  public:
    DirectStorno() {
        storn::Order& o = in_.ListOfOrder.OrderEntryOrders;
        o.NewOrderNumber = "2001";
        o.StornoOrderNumber = "1001";
        storn::LineItem line;
        line.IntegrationId = &intId_;
        line.QuantityRequested = "20";
        line.VEKProductIntegrationId = "95";
        lines_.OrderEntryLineItems.push_back(line);
        o.ListOfOrderEntryLineItems = &lines_;
        storn::StornoGasInfo old;
        old.GasStationShiftNum = &shift_;
        old.GasStationId = "AZS-7";
        old.GasTerminalId = "T1";
        old.GasOperationDate = &oldDate_;
        o.StornoGasRequest.push_back(old);
        storn::NewGasInfo now;
        now.GasStationShiftNum = &shift_;
        now.GasStationId = "AZS-7";
        now.GasTerminalId = "T1";
        now.GasOperationDate = &date_;
        now.GasOperationDateUTC = &utc_;
        o.NewGasRequest.push_back(now);
    }
    int call(struct soap* ctx, const char* endpoint) {
        storn::OrderStornoProxy proxy(ctx);
        storn::OrderStornoOutput out;
        return proxy.OrderStorno(endpoint, nullptr, &in_, out);
    }

  private:
    std::string intId_ = "1", shift_ = "3", oldDate_ = "01/31/2024 12:00:00",
                date_ = "01/31/2024 15:00:00", utc_ = "01/31/2024 12:00:00";
    storn::OrderStornoInput in_;
    storn::LineItemList lines_;
};

class DirectHold {
  public:
    DirectHold() {
        in_.LOYCardType = "Lumora";
        in_.LOYCardNumber = "7001000000000001";
        in_.GasOperationDate = "01/31/2024 15:00:00";
        in_.OrderNumber = "3001";
        in_.SourceSystem = "VURIV";
        in_.PointsAmount = "100";
        in_.GasStationId = "AZS-7";
        in_.GasOperationDateUTC = "01/31/2024 12:00:00";
    }
    int call(struct soap* ctx, const char* endpoint) {
        hold::HoldPointsProxy proxy(ctx);
        hold::PointsOutput out;
        return proxy.HoldPoints(endpoint, nullptr, &in_, out);
    }

  private:
    hold::HoldPointsInput in_;
};

const char* verdict(bool holds) {
    return holds ? "holds" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = callsArgument(argc, argv, 2000);
    std::string command = "PayBonus";
    for (int i = 1, positional = 0; i < argc; i++)
        if (argv[i][0] != '-' && ++positional == 2) command = argv[i];
    MetricsLoad metrics(argc, argv);
    const int warmUp = std::min(200, calls / 10);

    DirectOrder order;
    DirectStorno storno;
    DirectHold hold;
    const char* request = nullptr;
    const char* operation = nullptr;
    std::function<int(struct soap*, const char*)> direct;
    bool journalled = true;
    if (command == "PayBonus") {
        request = kRequest;
        operation = "Proc_Order";
        direct = [&](struct soap* c, const char* e) { return order.call(c, e); };
    } else if (command == "PayReturn") {
        request = kReturnRequest;
        operation = "Order_Storno";
        direct = [&](struct soap* c, const char* e) { return storno.call(c, e); };
    } else if (command == "HoldBonus") {
        request = kHoldRequest;
        operation = "Hold_Points";
        direct = [&](struct soap* c, const char* e) { return hold.call(c, e); };
        journalled = false;
    } else {
        fprintf(stderr, "usage: paybonus_bench [calls] [PayBonus|PayReturn|HoldBonus]\n");
        return 2;
    }

    Gateway gw(kScenario, "\"Terminal\": \"T1\", " + metrics.members());
    if (!gw.ok()) return 1;
    metrics.start();
    const std::string journal = gw.server().dir().file("zelvan.db3");
    // The command must take its path of success, not a refusal.
    gw.pos().send(request);
    const std::optional<std::string> sample = gw.pos().readLine(10000ms);
    const bool accepted = sample && (sample->find("\"err\":\"0\"") != std::string::npos ||
                                     sample->find("\"err\":0") != std::string::npos);
    if (!accepted || sample->find("\"Offline\":\"0\"") == std::string::npos) {
        fprintf(stderr, "the gateway did not accept the command online: %s\n",
                sample ? sample->c_str() : "no reply");
        return 1;
    }

    crm::SoapPtr ctx = crm::newContext();
    CommitProbe probe(gw.server().dir().path(), "WAL");
    if (!probe.ok()) return 1;
    std::vector<double> gateway, straight, commit;
    for (int i = 0; i < warmUp + calls; i++) {
        const std::vector<double> g = roundTrips(gw.pos(), request, 0, 1);
        if (g.empty()) return 1;
        const auto t = Clock::now();
        if (direct(ctx.get(), gw.endpoint().c_str()) != SOAP_OK) {
            fprintf(stderr, "direct %s failed: %s\n", operation,
                    crm::faultString(ctx.get()).c_str());
            return 1;
        }
        soap_destroy(ctx.get());
        soap_end(ctx.get());
        const double d = microsSince(t);
        const double c = journalled ? probe.once() : 0;
        if (c < 0) return 1;
        if (i < warmUp) continue;
        straight.push_back(d);
        gateway.push_back(g[0]);
        commit.push_back(c);
    }

    const Stats g = stats(gateway), d = stats(straight), c = stats(commit);
    metrics.report();
    printf("calls per path: %d (after %d warm-up calls), the paths taken in turn\n", calls, warmUp);
    printf("%s through the gateway: p50 %8.1f us  p99 %8.1f us\n", command.c_str(), g.p50, g.p99);
    printf("%s straight to the CRM: p50 %8.1f us  p99 %8.1f us\n", operation, d.p50, d.p99);
    printf("ratio gateway / direct: p50 %.2f  p99 %.2f\n", g.p50 / d.p50, g.p99 / d.p99);
    if (journalled) {
        printf(
            "one small durable commit (write-ahead log, synchronous FULL): p50 %8.1f us  p99 "
            "%8.1f us\n",
            c.p50, c.p99);
        const double target = d.p50 + c.p50 + 100;
        printf(
            "target: p50 <= direct p50 + commit p50 + 100 us = %.1f us: %.1f us %s; p99 <= "
            "twice that = %.1f us: %.1f us %s\n",
            target, g.p50, verdict(g.p50 <= target), 2 * target, g.p99,
            verdict(g.p99 <= 2 * target));
    } else {
        printf("target: p50 ratio <= 1.25: %.2f %s; p99 ratio <= 1.5: %.2f %s\n", g.p50 / d.p50,
               verdict(g.p50 <= 1.25 * d.p50), g.p99 / d.p99, verdict(g.p99 <= 1.5 * d.p99));
    }
    if (command != "PayBonus") return 0;

    // The commits of a few purchases, counted in an emptied log.
    const int counted = 50;
    if (!checkpoint(journal) || roundTrips(gw.pos(), kRequest, 0, counted).empty()) return 1;
    const long commits = walCommits(journal);
    const JournalWrites writes = journalWrites(gw.server().dir().path(), 300);
    printf("journal commits per purchase: %.2f\n", double(commits) / counted);
    printf("one small durable commit with the rollback journal: p50 %8.1f us\n",
           commitMicros(gw.server().dir().path(), "DELETE", 200));
    printf(
        "the purchase's own journal writes: InsRequest p50 %8.1f us (its commit not synced), "
        "UpdRespond p50 %8.1f us (synced)\n",
        writes.insert, writes.update);
    return 0;
}
