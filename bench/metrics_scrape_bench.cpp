// Benchmark: what a metrics scrape costs the gateway on a large journal. A
// journal of N operations (default 2,000,000) is generated (or reused with
// --keep DIR); then, for growing offline backlogs, the backlog read that
// every scrape makes (storage::BacklogReader: operations in OFFLINE, the
// oldest of them, queued tasks) and the whole collection of a scrape (every
// family built, the backlog read included, and the text exposition) are
// timed. Prints the query plan of the backlog read, p50 and p99 of each.
//   metrics_scrape_bench [operations] [--keep DIR]
#include <prometheus/collectable.h>
#include <prometheus/text_serializer.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/convert.h"
#include "server/metrics.h"
#include "storage/backlog.h"
#include "storage/sqlite_handle.h"
#include "storage/zelvandb.h"

using namespace bench;

namespace {

const int kReads = 200;

bool exec(storage::Connection& conn, const std::string& sql) {
    std::string err;
    if (conn.exec(sql, &err) == SQLITE_OK) return true;
    fprintf(stderr, "%s: %s\n", sql.c_str(), err.c_str());
    return false;
}

// Operations 1..n, one a second up to now.
bool generate(const std::string& path, long n) {
    {
        storage::zelvanDb schema;  // the journal's own schema and indexes
        if (schema.reopen(path.c_str()) != 0) return false;
    }
    storage::Connection conn;
    if (conn.open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK) return false;
    bool ok = exec(conn, "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN");
    const time_t start = time(nullptr) - n;
    const std::string request =
        R"({"PayBonus":{"CardNum":"7001000000000001","Check":[{"art":"95","cnt":"20","price":"52.10"}]}})";
    for (long i = 0; ok && i < n; i++) {
        // Kept prepared: every row reuses the one statement.
        storage::Statement insert(conn,
                                  "INSERT INTO ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, "
                                  "Terminal, LocationID, Shift, ErrorCode, Request, Response, "
                                  "Offline, TimeVal) VALUES (:id, :dt, 3, :id, 'T1', 'AZS-7', 3, "
                                  "0, :request, '{\"PayBonus\":{\"err\":\"0\"}}', 0, :tv)",
                                  storage::Statement::Kept);
        const time_t t = start + i;
        insert.bindText(":id", std::to_string(1000000000L + i));
        insert.bindText(":dt", time2DateTimeStr(&t));
        insert.bindText(":request", request);
        insert.bindText(":tv", std::to_string(t) + ".000000");
        ok = insert.step() == SQLITE_DONE;
    }
    return ok && exec(conn, "COMMIT");
}

// Copies the operations of rank [from, to) counted from the newest into
// OFFLINE, as offline purchases are.
bool addOffline(const std::string& path, long from, long to) {
    storage::Connection conn;
    if (conn.open(path, SQLITE_OPEN_READWRITE) != SQLITE_OK) return false;
    return exec(conn,
                "PRAGMA synchronous=OFF; BEGIN; INSERT INTO OFFLINE (ID, DateTime, OperType, "
                "ChequeID, ParentID, Terminal, LocationID, Shift, Request, TimeVal) SELECT ID, "
                "DateTime, OperType, ChequeID, ParentID, Terminal, LocationID, Shift, Request, "
                "TimeVal FROM ALL_OPERATIONS ORDER BY ID DESC LIMIT " +
                    std::to_string(to - from) + " OFFSET " + std::to_string(from) + "; COMMIT");
}

void clearOffline(const std::string& path) {
    storage::Connection conn;
    if (conn.open(path, SQLITE_OPEN_READWRITE) == SQLITE_OK) exec(conn, "DELETE FROM OFFLINE");
}

void printPlan(const std::string& path) {
    storage::Connection conn;
    if (conn.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK) return;
    storage::Statement plan(conn,
                            std::string("EXPLAIN QUERY PLAN ") + storage::BacklogReader::kQuery);
    printf("query plan of the backlog read:\n");
    plan.forEachRow([](const storage::Row& row) {
        const std::string* detail = storage::column(row, "detail");
        if (detail != nullptr) printf("  %s\n", detail->c_str());
    });
}

void measure(const std::string& path, long backlog) {
    storage::BacklogReader reader(path);
    std::vector<double> reads;
    storage::Backlog b;
    std::string error;
    for (int i = 0; i < kReads; i++) {
        const auto t = Clock::now();
        if (reader.read(b, error) != SQLITE_OK) {
            fprintf(stderr, "backlog read failed: %s\n", error.c_str());
            return;
        }
        reads.push_back(microsSince(t));
    }
    const auto collector = makeMetricsCollector(path, "bench");
    prometheus::TextSerializer text;
    std::vector<double> scrapes;
    size_t bytes = 0;
    for (int i = 0; i < kReads; i++) {
        const auto t = Clock::now();
        bytes = text.Serialize(collector->Collect()).size();
        scrapes.push_back(microsSince(t));
    }
    const Stats r = stats(reads), s = stats(scrapes);
    printf(
        "backlog %8ld (read: %lld, oldest %s): backlog read p50 %8.1f us p99 %8.1f us; "
        "whole scrape p50 %8.1f us p99 %8.1f us, %zu bytes\n",
        backlog, b.offline, b.oldest.c_str(), r.p50, r.p99, s.p50, s.p99, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    long operations = 2000000;
    std::string keep;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else
            operations = std::max(1000L, atol(argv[i]));
    }
    testsupport::TempDir temp;
    const std::string dir = keep.empty() ? temp.path() : keep;
    const std::string path = dir + "/journal.db3";
    const bool reuse = !keep.empty() && testsupport::fileExists(path);
    if (!reuse) {
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
        unlink(path.c_str());
        const auto t = Clock::now();
        if (!generate(path, operations)) return 1;
        printf("generated %ld operations in %.1f s\n", operations, microsSince(t) / 1e6);
    } else {
        printf("reusing %s\n", path.c_str());
        clearOffline(path);
    }
    printPlan(path);
    // OFFLINE grows from none to a quarter of the journal.
    long done = 0;
    for (long backlog : {0L, 1000L, 10000L, 100000L, operations / 4}) {
        if (backlog > done && !addOffline(path, done, backlog)) return 1;
        done = std::max(done, backlog);
        measure(path, backlog);
    }
    return 0;
}
