// Benchmark: the end of a long outage. 14,000 purchases and 700 reversals of
// some of them wait in OFFLINE when zelvan-server starts (default
// configuration); the CRM simulator needs 1 ms per order of a batch. The
// background worker drains the backlog while a second POS connection asks
// "CardInfo" every 100 ms. Printed: the drain time (from the worker's first
// batch call, as the simulator recorded it, to OFFLINE found empty) beside
// the CRM's own processing time, the calls and their largest size, how often
// each purchase reached the CRM (from the simulator's record file), and the
// second till's round trips and offline answers during the drain beside the
// same till's with the gateway idle.
//   outage_bench [purchases [reversals]]   (default 14000 700)
#include <json/json.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/convert.h"
#include "storage/sqlite_handle.h"
#include "tests/storage/journal_ops.h"

using namespace bench;
using namespace testsupport;

namespace {

const int kPerOrderMs = 1;

// The backlog: `purchases` purchases and, spread among them, `reversals`
// reversals, all waiting in OFFLINE.
bool fillBacklog(const std::string& path, int purchases, int reversals) {
    return fillJournal(path, [&](storage::zelvanDb& db) {
        const int every = reversals > 0 ? std::max(1, purchases / reversals) : 0;
        for (int i = 0; i < purchases; i++) {
            const journaltest::Operation bought =
                journaltest::payBonus(journaltest::numberedPurchase(i));
            journaltest::journal(db, bought, journaltest::Outcome::Offline);
            if (every > 0 && i % every == 0 && i / every < reversals) {
                journaltest::ReversalSpec r;
                r.cheque = std::to_string(500000 + i);
                journaltest::journal(db, journaltest::payReturn(bought, r),
                                     journaltest::Outcome::Offline);
            }
        }
    });
}

long long offlineRows(const std::string& path) {
    storage::Connection conn;
    if (conn.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK) return -1;
    long long n = -1;
    storage::Statement count(conn, "SELECT COUNT(*) AS n FROM OFFLINE");
    count.forEachRow([&](const storage::Row& row) { n = std::stoll(row.at("n")); });
    return n;
}

struct Till {
    std::vector<double> us;
    int offline = 0, lost = 0;
};

// One CardInfo on the till's connection every 100 ms while `more()` says so.
template <class More>
Till askEvery100ms(TcpClient& pos, More more) {
    Till t;
    while (more()) {
        const auto started = Clock::now();
        pos.send(kCardRequest);
        const std::optional<std::string> line = pos.readLine(10000ms);
        const double us = microsSince(started);
        if (!line) {
            t.lost++;
            break;
        }
        t.us.push_back(us);
        Json::Value reply;
        if (Json::Reader().parse(*line, reply) &&
            reply["AZS"]["CardInfo"]["Offline"].asString() == "1")
            t.offline++;
        const double left = 100000 - us;
        if (left > 0) usleep(static_cast<useconds_t>(left));
    }
    return t;
}

double maxOf(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    const int purchases = argc > 1 ? std::max(1, atoi(argv[1])) : 14000;
    const int reversals = argc > 2 ? std::max(0, atoi(argv[2])) : 700;

    TempDir dir;
    std::string scenario = kCardScenario;
    scenario.insert(1, R"("Batch_Order_Sync": {"reply": {"delayPerOrderMs": )" +
                           std::to_string(kPerOrderMs) + "}}, ");
    writeFile(dir.file("scenario.json"), scenario);
    Process::Options o;
    o.args = {binaryPath("zelvan-crm-sim"),
              "--port",
              "0",
              "--port-file",
              dir.file("port"),
              "--scenario",
              dir.file("scenario.json"),
              "--record",
              dir.file("record")};
    Process sim(o);
    if (!waitUntil([&] { return !readFile(dir.file("port")).empty(); }, 10000ms)) {
        fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const std::string endpoint = "http://127.0.0.1:" + readFile(dir.file("port")) + "/crm";

    printf("filling the journal: %d offline purchases, %d offline reversals...\n", purchases,
           reversals);
    fflush(stdout);
    ServerSpec spec;
    spec.members = "\"PmtJsonRootName\": \"AZS\", \"ConnectionString\": \"" + endpoint + "\"";
    bool filled = false;
    spec.prepare = [&](const TempDir& d) {
        filled = fillBacklog(d.file("zelvan.db3"), purchases, reversals);
    };
    ServerProcess server(spec);
    const std::string journalPath = server.dir().file("zelvan.db3");
    TcpClient pos;
    if (!filled || server.port(60000ms) == 0 || !pos.connect(server.port())) {
        fprintf(stderr, "zelvan-server did not start\n%s", server.err().c_str());
        return 1;
    }

    // The drain, with the second till asking all along.
    double drainEnd = 0;
    const auto started = Clock::now();
    Till during = askEvery100ms(pos, [&] {
        if (offlineRows(journalPath) != 0) return microsSince(started) < 600e6;
        drainEnd = timePoint();
        return false;
    });
    if (drainEnd == 0) {
        fprintf(stderr, "the backlog was not drained in 10 minutes\n");
        return 1;
    }
    // The same till with the gateway idle, as many requests.
    const size_t idleCount = std::max<size_t>(100, during.us.size());
    size_t idleCalls = 0;
    Till idle = askEvery100ms(pos, [&] { return idleCalls++ < idleCount; });

    // What the CRM received.
    std::ifstream record(dir.file("record"));
    std::string line;
    std::map<std::string, int> deliveries;
    int calls = 0;
    size_t largestOrders = 0, largestBytes = 0, orders = 0;
    double firstCall = 0;
    std::vector<std::pair<double, size_t>> callTimes;  // receipt, orders
    const std::regex orderNum(R"(<(?:\w+:)?(Parent)?OrderNum>([^<]*)<)");
    while (std::getline(record, line)) {
        Json::Value r;
        if (!Json::Reader().parse(line, r) || r["operation"].asString() != "Batch_Order_Sync")
            continue;
        calls++;
        if (firstCall == 0) firstCall = std::stod(r["time"].asString());
        const std::string xml = r["xml"].asString();
        largestBytes = std::max(largestBytes, xml.size());
        // Each order names its cheque, then (a reversal merged in) its purchase.
        std::vector<std::string> names;
        for (std::sregex_iterator m(xml.begin(), xml.end(), orderNum), end; m != end; ++m) {
            if ((*m)[1].matched && !names.empty())
                names.back() = (*m)[2];
            else
                names.push_back((*m)[2]);
        }
        largestOrders = std::max(largestOrders, names.size());
        callTimes.emplace_back(std::stod(r["time"].asString()), names.size());
        orders += names.size();
        for (const std::string& n : names) deliveries[n]++;
    }
    std::map<int, int> histogram;  // deliveries -> purchases
    int never = 0;
    for (int i = 0; i < purchases; i++) {
        auto it = deliveries.find(std::to_string(100000 + i));
        if (it == deliveries.end())
            never++;
        else
            histogram[it->second]++;
    }

    const double drainMs = (drainEnd - firstCall) * 1000;
    const double crmMs = double(orders) * kPerOrderMs;
    const Stats d = stats(during.us), i = stats(idle.us);
    printf("backlog: %d purchases, %d reversals; the CRM needs %d ms per order\n", purchases,
           reversals, kPerOrderMs);
    printf(
        "drain (first batch call to OFFLINE empty): %.0f ms; the CRM's own time %.0f ms "
        "(target at most %.0f ms: %s)\n",
        drainMs, crmMs, crmMs * 1.2, drainMs <= crmMs * 1.2 ? "met" : "missed");
    printf("calls: %d, orders sent: %zu, largest call: %zu orders, %.1f KB\n", calls, orders,
           largestOrders, largestBytes / 1e3);
    // Between two calls: the CRM's time for the first, then the gateway's
    // (answer read, release, next chunk read and built, request sent).
    std::vector<double> between;
    for (size_t k = 1; k < callTimes.size(); k++)
        between.push_back((callTimes[k].first - callTimes[k - 1].first) * 1000 -
                          double(callTimes[k - 1].second) * kPerOrderMs);
    const Stats g = stats(between);
    printf("gateway time between calls: p50 %.0f ms, max %.0f ms (%zu gaps)\n", g.p50 / 1,
           maxOf(between), between.size());
    printf("deliveries per purchase:");
    for (const auto& h : histogram) printf(" %d time(s): %d;", h.first, h.second);
    printf(" never: %d\n", never);
    printf("%-22s %8s %10s %10s %10s %8s %6s\n", "second till", "requests", "p50", "p99", "max",
           "offline", "lost");
    printf("%-22s %8zu %8.1fms %8.1fms %8.1fms %8d %6d\n", "during the drain", during.us.size(),
           d.p50 / 1000, d.p99 / 1000, maxOf(during.us) / 1000, during.offline, during.lost);
    printf("%-22s %8zu %8.1fms %8.1fms %8.1fms %8d %6d\n", "gateway idle", idle.us.size(),
           i.p50 / 1000, i.p99 / 1000, maxOf(idle.us) / 1000, idle.offline, idle.lost);
    const bool tillOk = d.p99 <= 2 * i.p99 && d.p99 <= 250000 && during.offline == 0;
    printf("second till target (p99 at most twice idle and 250 ms, never offline): %s\n",
           tillOk ? "met" : "missed");
    return 0;
}
