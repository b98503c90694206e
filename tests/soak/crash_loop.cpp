// The crash loop: zelvan-server is killed with SIGKILL at random moments and
// started again on the same journal while POS clients send purchases (with
// and without points), reversals of earlier purchases, "Connect" and "Flush",
// and the CRM simulator keeps changing between answering, refusing
// connections (stopped, or down), not answering in time, dropping
// connections and resetting them in the middle of an answer. A Flush sends
// OFFLINE in calls of at most three orders (BatchMaxOrders), each released
// on its own, so that kills also fall between the calls of one Flush and
// during them.
//
// After every restart the journal must pass "PRAGMA integrity_check" and
// every reply a client received that accepted an operation must be the reply
// its ALL_OPERATIONS row holds. At the end the CRM answers, "Flush" is sent
// until OFFLINE is empty, and every operation accepted offline must have
// reached the simulator in a Batch_Order_Sync, none twice: the background
// worker is off, so every batch comes from a "Flush" the loop sent, and an
// operation found in two batches is a duplicate when the first batch's Flush
// was answered as delivered (the release is committed before that answer),
// and re-sent otherwise (the server killed with the batch in flight, or the
// CRM's answer lost: at-least-once delivery).
//
//   crash_loop [--cycles N] [--clients N] [--seed N] [--keep DIR]
//
// --keep copies the journal into DIR at the end.
//
// Exit status 0 when nothing was lost or delivered twice and every check
// passed; 1 otherwise; 2 for a usage error.
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json_util.h"
#include "storage/row_readers.h"
#include "storage/sqlite_handle.h"
#include "tests/runner/soap/soap_support.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Millis;
using Clock = std::chrono::steady_clock;

struct Options {
    int cycles = 10;
    int clients = 3;
    unsigned seed = 0;
    std::string keep;  // a directory for the journal at the end
};

void usage() {
    std::fprintf(stderr, "usage: crash_loop [--cycles N] [--clients N] [--seed N] [--keep DIR]\n");
}

bool parseOptions(int argc, char** argv, Options& o) {
    o.seed = static_cast<unsigned>(std::random_device{}());
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        if (arg == "--keep") {
            o.keep = argv[++i];
            continue;
        }
        char* end = nullptr;
        const unsigned long long v = std::strtoull(argv[++i], &end, 10);
        if (*end != '\0' || argv[i][0] == '-' || v > 0xffffffffULL) return false;
        if (arg == "--cycles" && v > 0 && v <= 1000000)
            o.cycles = static_cast<int>(v);
        else if (arg == "--clients" && v > 0 && v <= 16)
            o.clients = static_cast<int>(v);
        else if (arg == "--seed")
            o.seed = static_cast<unsigned>(v);
        else
            return false;
    }
    return true;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class Kind { Purchase, PointsPurchase, Reversal, Flush, Connect };

const char* commandOf(Kind k) {
    switch (k) {
        case Kind::Purchase:
        case Kind::PointsPurchase:
            return "PayBonus";
        case Kind::Reversal:
            return "PayReturn";
        case Kind::Flush:
            return "Flush";
        case Kind::Connect:
            return "Connect";
    }
    return "";
}

// One request a client sent and what came of it.
struct Request {
    Kind kind;
    std::string cheque;                // purchases and reversals
    std::string parent;                // a reversal: the purchase's cheque
    double sentAt = 0;                 // wall clock, seconds
    std::optional<Json::Value> reply;  // the command's reply member; none: no reply
};

bool errIsZero(const Json::Value& err) {
    return (err.isString() && err.asString() == "0") || (err.isIntegral() && err.asInt() == 0);
}

// Whether a reply accepted its purchase or reversal, and whether offline.
bool accepted(const Request& r) {
    if (!r.reply) return false;
    const Json::Value& v = *r.reply;
    if (r.kind == Kind::Purchase || r.kind == Kind::PointsPurchase)
        return errIsZero(v["err"]) && v["Status"].asString() == "A";
    // A reversal the CRM did not confirm is kept for later, whatever the
    // failure ("Offline" "1").
    if (r.kind == Kind::Reversal) return errIsZero(v["err"]) || v["Offline"].asString() == "1";
    return false;
}

bool offline(const Request& r) {
    return r.reply && (*r.reply)["Offline"].asString() == "1";
}

// What the CRM simulator does; every operation alike.
enum class Weather { Answering, Stopped, Down, Slow, Dropping, Resetting };

// The weathers' names, in the order of the enumeration.
const char* const kWeatherNames[] = {"answering", "stopped",  "down",
                                     "slow",      "dropping", "resetting"};

const char* const kOperations[] = {"Connection_Check", "Get_Info",    "Proc_Order",
                                   "Order_Storno",     "Hold_Points", "Unhold_Points",
                                   "Batch_Order_Sync"};

Json::Value scenarioOf(Weather w) {
    Json::Value s(Json::objectValue);
    Json::Value answer(Json::objectValue);
    switch (w) {
        case Weather::Down:
            s["down"] = true;
            return s;
        case Weather::Slow:
            answer["delayMs"] = 1500;  // past the one-second receive time-out
            break;
        case Weather::Dropping:
            answer["drop"] = true;
            break;
        case Weather::Resetting:
            answer["resetAfter"] = 300;
            break;
        default:
            // A batch call takes a while, so that kills fall during calls.
            s["Batch_Order_Sync"]["reply"]["delayPerOrderMs"] = 40;
            return s;
    }
    for (const char* op : kOperations) s[op]["reply"] = answer;
    return s;
}

// The simulator and the weather it shows; only one thread at a time uses it.
class Crm {
  public:
    Crm() : sim_() {}
    std::string endpoint() const { return sim_.endpoint(); }
    void set(Weather w) {
        if (w == Weather::Stopped) {
            sim_.stop();
            stopped_ = true;
            return;
        }
        sim_.setScenario(scenarioOf(w));
        if (stopped_) sim_.restart();
        stopped_ = false;
    }
    std::vector<Json::Value> records() const { return sim_.records(); }

  private:
    soaptest::Simulator sim_;
    bool stopped_ = false;
};

// The journal, read beside the server (or after it).
class Journal {
  public:
    explicit Journal(std::string path) : path_(std::move(path)) {}

    // The rows of a query; nothing when the journal cannot be read.
    std::optional<std::vector<storage::Row>> rows(const std::string& sql) const {
        storage::Connection conn;
        if (conn.open(path_, SQLITE_OPEN_READONLY) != SQLITE_OK) return std::nullopt;
        storage::Statement stmt(conn, sql);
        if (!stmt.ok()) return std::nullopt;
        std::vector<storage::Row> out;
        if (stmt.forEachRow([&](const storage::Row& r) { out.push_back(r); }) != SQLITE_OK)
            return std::nullopt;
        return out;
    }

    std::string integrity() const {
        auto r = rows("PRAGMA integrity_check");
        if (!r || r->empty()) return "(cannot be read)";
        std::string all;
        for (const storage::Row& row : *r)
            for (const auto& col : row) all += (all.empty() ? "" : "; ") + col.second;
        return all;
    }

    size_t offlineCount() const {
        auto r = rows("SELECT ID FROM OFFLINE");
        return r ? r->size() : static_cast<size_t>(-1);
    }

  private:
    std::string path_;
};

// Everything the threads share.
struct Shared {
    std::mutex m;
    std::condition_variable cv;
    int generation = 0;  // server start counter
    unsigned short port = 0;
    bool serverUp = false;  // clients may send
    bool stopping = false;  // clients end
    std::vector<Request> requests;
    std::vector<std::string> reversible;  // accepted purchases not yet reversed
    std::vector<std::string> problems;
    std::mutex flush;  // one Flush in flight at a time, so batches map to Flushes
};

std::string purchaseRequest(const std::string& cheque, int client, int points) {
    return R"({"AZS": {"PayBonus": {"CardNum": "7001000000000001", "CheckNum": ")" + cheque +
           R"(", "Check": [{"intid": "1", "art": "95", "cnt": "10", "price": "52.10", "points": )" +
           std::to_string(points) + R"(}], "Transact": {"ID": ")" + cheque +
           R"(", "Location": "AZS-1", "Terminal": "T)" + std::to_string(client) +
           R"(", "shift": 1}}}})";
}

std::string reversalRequest(const std::string& cheque, const std::string& purchase, int client) {
    return R"({"AZS": {"PayReturn": {"CheckNum": ")" + cheque + R"(", "StornoNum": ")" + purchase +
           R"(", "Check": [{"intid": "1", "art": "95", "cnt": "4"}], "OrigTransact": {"ID": ")" +
           purchase + R"("}, "Transact": {"ID": ")" + cheque +
           R"(", "Location": "AZS-1", "Terminal": "T)" + std::to_string(client) +
           R"(", "shift": 1}}}})";
}

Request exchange(testsupport::TcpClient& conn, Request r, const std::string& line) {
    r.sentAt = wallSeconds();
    conn.send(line + "\n");
    const std::optional<std::string> answer = conn.readLine(20000ms);
    Json::Value doc;
    if (answer && parseJsonRequest(*answer, doc)) r.reply = doc["AZS"][commandOf(r.kind)];
    return r;
}

// One POS client: requests until the loop ends; after a request without a
// reply it waits for the next server.
void client(Shared& s, int id, unsigned seed) {
    std::mt19937 rng(seed);
    std::unique_ptr<testsupport::TcpClient> conn;
    int connectedTo = 0, failedOn = 0, seq = 0;
    while (true) {
        int generation;
        unsigned short port;
        {
            std::unique_lock<std::mutex> lock(s.m);
            s.cv.wait(lock, [&] { return s.stopping || (s.serverUp && s.generation != failedOn); });
            if (s.stopping) return;
            generation = s.generation;
            port = s.port;
        }
        if (connectedTo != generation) {
            conn = std::make_unique<testsupport::TcpClient>();
            if (!conn->connect(port, 3000ms)) {
                failedOn = generation;
                continue;
            }
            connectedTo = generation;
        }
        Request r;
        std::string line;
        const int pick = std::uniform_int_distribution<int>(0, 99)(rng);
        std::string parent;
        if (pick >= 45 && pick < 65) {
            std::lock_guard<std::mutex> lock(s.m);
            if (!s.reversible.empty()) {
                const size_t at =
                    std::uniform_int_distribution<size_t>(0, s.reversible.size() - 1)(rng);
                parent = s.reversible[at];
                s.reversible.erase(s.reversible.begin() + static_cast<long>(at));
            }
        }
        const std::string number = std::to_string(id) + "-" + std::to_string(++seq);
        if (pick < 45 || (pick < 65 && parent.empty())) {
            const bool points = pick >= 30 && pick < 45;
            r.kind = points ? Kind::PointsPurchase : Kind::Purchase;
            r.cheque = "P" + number;
            line = purchaseRequest(r.cheque, id, points ? 100 : 0);
        } else if (pick < 65) {
            r.kind = Kind::Reversal;
            r.cheque = "R" + number;
            r.parent = parent;
            line = reversalRequest(r.cheque, parent, id);
        } else if (pick < 85) {
            r.kind = Kind::Flush;
            line = R"({"AZS": {"Flush": {}}})";
        } else {
            r.kind = Kind::Connect;
            line = R"({"AZS": {"Connect": {}}})";
        }
        std::unique_lock<std::mutex> flushLock(s.flush, std::defer_lock);
        if (r.kind == Kind::Flush) flushLock.lock();
        r = exchange(*conn, r, line);
        if (flushLock.owns_lock()) flushLock.unlock();
        std::lock_guard<std::mutex> lock(s.m);
        if (!r.reply) {
            // The server was killed, or it did not answer in time.
            if (s.serverUp && s.generation == generation)
                s.problems.push_back("no reply from a running server to " +
                                     std::string(commandOf(r.kind)) + " " + r.cheque);
            failedOn = generation;
            connectedTo = 0;
        } else if (r.kind == Kind::Purchase || r.kind == Kind::PointsPurchase) {
            if (accepted(r)) s.reversible.push_back(r.cheque);
        } else if (r.kind == Kind::Reversal && !accepted(r)) {
            s.reversible.push_back(r.parent);  // not reversed: it may be tried again
        }
        s.requests.push_back(std::move(r));
    }
}

// The weather changes every few hundred milliseconds until `stop`.
void weather(Crm& crm, std::atomic<bool>& stop, unsigned seed, std::map<Weather, int>& seen) {
    std::mt19937 rng(seed);
    const Weather all[] = {Weather::Answering, Weather::Answering, Weather::Answering,
                           Weather::Stopped,   Weather::Down,      Weather::Slow,
                           Weather::Dropping,  Weather::Resetting};
    while (!stop) {
        const Weather w = all[std::uniform_int_distribution<size_t>(0, std::size(all) - 1)(rng)];
        crm.set(w);
        seen[w]++;
        const auto until = Clock::now() + Millis(std::uniform_int_distribution<int>(150, 800)(rng));
        while (!stop && Clock::now() < until) std::this_thread::sleep_for(20ms);
    }
}

// The server's configuration: the journal "zelvan.db3" inside `dir`, the
// CRM at `endpoint`.
std::string loopConfig(const std::string& dir, const std::string& endpoint) {
    return testsupport::serverConfig(
        dir,
        R"("PmtJsonRootName": "AZS", "ConnectionString": ")" + endpoint +
            R"(", "RetryCount": 1, "ConnectTimeout": 1, "SendRecvTimeout": 1,)" +
            R"( "RetryOffSyncCount": 1, "SendRecvOffSyncTimeout": 1, "BatchMaxOrders": 3,)" +
            R"( "BackgndFlushPeriod": 0, "OfflineCheckPeriod": 0, "AutosyncDailyEnable": false)");
}

// Starts the server on the journal; null (with a problem noted) when it
// does not listen.
std::unique_ptr<testsupport::ServerProcess> startServer(const std::string& config,
                                                        unsigned short& port,
                                                        std::vector<std::string>& problems) {
    testsupport::ServerSpec spec;
    spec.configText = config;
    auto server = std::make_unique<testsupport::ServerProcess>(spec);
    port = server->port(20000ms);
    if (port == 0) {
        problems.push_back("the server did not start: " + server->err());
        return nullptr;
    }
    return server;
}

// The journal checks of one restart: integrity, and every accepted reply
// in its row. Returns the number of replies compared.
size_t checkJournal(const Journal& journal, const std::vector<Request>& requests, int cycle,
                    std::vector<std::string>& problems) {
    const std::string integrity = journal.integrity();
    if (integrity != "ok")
        problems.push_back("cycle " + std::to_string(cycle) + ": integrity_check: " + integrity);
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> responses;
    auto rows = journal.rows("SELECT ChequeID, OperType, Response FROM ALL_OPERATIONS");
    if (!rows)
        problems.push_back("cycle " + std::to_string(cycle) + ": the journal cannot be read");
    for (const storage::Row& row : rows.value_or(std::vector<storage::Row>()))
        responses[{storage::columnText(row, "chequeid"), storage::columnText(row, "opertype")}]
            .push_back(storage::columnText(row, "response"));
    size_t compared = 0;
    for (const Request& r : requests) {
        if (!accepted(r)) continue;
        const auto found = responses.find({r.cheque, r.kind == Kind::Reversal ? "4" : "3"});
        Json::Value stored;
        if (found == responses.end() || found->second.size() != 1 ||
            !parseJsonRequest(found->second.front(), stored) ||
            stored[commandOf(r.kind)] != *r.reply) {
            problems.push_back("cycle " + std::to_string(cycle) + ": " + r.cheque +
                               " accepted, but its journal row does not hold the reply " +
                               JsonOut(*r.reply, false));
        }
        compared++;
    }
    return compared;
}

// One Batch_Order_Sync the simulator received: its time, batch number and
// the cheques of its orders (the order's own, and its purchase's).
struct Batch {
    double time = 0;
    long long number = 0;
    struct Order {
        std::string cheque, parent;
    };
    std::vector<Order> orders;
};

std::vector<Batch> batchesOf(const std::vector<Json::Value>& records) {
    std::vector<Batch> out;
    for (const Json::Value& rec : records) {
        if (rec["operation"].asString() != "Batch_Order_Sync") continue;
        Batch b;
        b.time = std::strtod(rec["time"].asString().c_str(), nullptr);
        for (const std::string& line : soaptest::messageOf(rec["xml"].asString()).body) {
            const size_t at = line.find_first_not_of(' ');
            const std::string element = line.substr(at);
            const size_t depth = at / 2;
            if (element == "que:OrderEntry" && depth == 2) b.orders.emplace_back();
            if (b.orders.empty() || depth != 3) continue;
            auto value = [&](const char* name) {
                const std::string prefix = std::string(name) + "=";
                return element.rfind(prefix, 0) == 0 ? element.substr(prefix.size())
                                                     : std::string();
            };
            if (!value("que:OrderNum").empty()) b.orders.back().cheque = value("que:OrderNum");
            if (!value("que:ParentOrderNum").empty())
                b.orders.back().parent = value("que:ParentOrderNum");
            if (!value("que:BatchId").empty()) b.number = std::atoll(value("que:BatchId").c_str());
        }
        out.push_back(b);
    }
    std::sort(out.begin(), out.end(),
              [](const Batch& a, const Batch& b) { return a.time < b.time; });
    return out;
}

// The figures of the loop.
struct Figures {
    int cycles = 0;
    size_t acceptedOnline = 0, acceptedOffline = 0, delivered = 0, lost = 0, duplicates = 0,
           resentAfterKill = 0, resentAfterFailure = 0, repliesChecked = 0, unanswered = 0,
           requests = 0, batches = 0, flushesInSeveralCalls = 0, flushesKilledAfterACall = 0;
};

// Delivery of every operation, from the batches and the Flush replies.
void classify(const std::vector<Request>& requests, const std::vector<Batch>& batches,
              const Journal& journal, Figures& f, std::vector<std::string>& problems) {
    std::map<std::string, const Request*> ops;
    std::vector<const Request*> flushes;
    for (const Request& r : requests) {
        if (r.kind == Kind::Flush) flushes.push_back(&r);
        if (!r.cheque.empty()) ops[r.cheque] = &r;
    }
    std::sort(flushes.begin(), flushes.end(),
              [](const Request* a, const Request* b) { return a->sentAt < b->sentAt; });
    // The purchases that went through OFFLINE and the batch that released
    // each (none: not yet released). An order of a reversal carries its
    // purchase as well when both were in the same batch.
    std::map<std::string, std::optional<long long>> offlinePurchases;
    if (auto rows = journal.rows(
            "SELECT ChequeID, BatchID FROM ALL_OPERATIONS WHERE OperType = 3 AND Offline = 1")) {
        for (const storage::Row& row : *rows) {
            const std::string batch = storage::columnText(row, "batchid");
            offlinePurchases[storage::columnText(row, "chequeid")] =
                batch.empty() ? std::nullopt : std::optional<long long>(std::atoll(batch.c_str()));
        }
    } else {
        problems.push_back("the journal cannot be read at the end");
    }
    // Deliveries of each operation: the Flush that sent each batch.
    std::map<std::string, std::vector<const Request*>> deliveries;
    std::map<const Request*, int> callsOf;
    for (const Batch& b : batches) {
        const Request* flush = nullptr;
        for (const Request* fl : flushes)
            if (fl->sentAt <= b.time) flush = fl;
        if (flush == nullptr) {
            problems.push_back("a batch that no Flush sent");
            continue;
        }
        callsOf[flush]++;
        std::set<std::string> in;
        for (const Batch::Order& o : b.orders) {
            in.insert(o.cheque);
            auto p = offlinePurchases.find(o.parent);
            if (!o.parent.empty() && p != offlinePurchases.end() &&
                (!p->second || b.number <= *p->second))
                in.insert(o.parent);
        }
        for (const std::string& cheque : in) deliveries[cheque].push_back(flush);
    }
    // A Flush is sent in chunks of BatchMaxOrders orders: the kills fall
    // between its calls and during them.
    for (const auto& [flush, calls] : callsOf) {
        if (calls > 1) f.flushesInSeveralCalls++;
        if (!flush->reply) f.flushesKilledAfterACall++;
    }
    for (const auto& [cheque, flushesOf] : deliveries) {
        if (ops.find(cheque) == ops.end()) {
            problems.push_back("a batch with an order the loop never sent: " + cheque);
            continue;
        }
        f.delivered++;
        const Request& op = *ops[cheque];
        if (accepted(op) && !offline(op)) {
            f.duplicates++;  // confirmed by the CRM online, and sent again
            problems.push_back(cheque + " was accepted online and sent again in a batch");
        }
        for (size_t i = 0; i + 1 < flushesOf.size(); i++) {
            const Request& first = *flushesOf[i];
            if (!first.reply) {
                f.resentAfterKill++;
            } else if ((*first.reply)["Offline"].asString() == "1") {
                f.resentAfterFailure++;
            } else {
                f.duplicates++;
                problems.push_back(cheque + " was sent again after a batch answered as delivered");
            }
        }
    }
    for (const Request& r : requests) {
        if (!accepted(r)) continue;
        if (offline(r)) {
            f.acceptedOffline++;
            if (deliveries.find(r.cheque) == deliveries.end()) {
                f.lost++;
                problems.push_back(r.cheque + " was accepted offline and never reached the CRM");
            }
        } else {
            f.acceptedOnline++;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        usage();
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const auto started = Clock::now();
    std::printf("crash_loop: %d cycles, %d clients, seed %u\n", o.cycles, o.clients, o.seed);
    std::fflush(stdout);

    testsupport::TempDir work;
    const std::string journalPath = work.file("zelvan.db3");
    Journal journal(journalPath);
    Crm crm;
    const std::string config = loopConfig(work.path(), crm.endpoint());
    Shared s;
    Figures f;
    std::mt19937 rng(o.seed);

    std::atomic<bool> calm{false};
    std::map<Weather, int> seen;
    std::thread sky(weather, std::ref(crm), std::ref(calm), o.seed + 1000, std::ref(seen));
    std::vector<std::thread> clients;
    for (int i = 1; i <= o.clients; i++)
        clients.emplace_back(client, std::ref(s), i, o.seed + static_cast<unsigned>(i));

    std::unique_ptr<testsupport::ServerProcess> server;
    auto restart = [&](int cycle) {
        unsigned short port = 0;
        std::vector<std::string> problems;
        server = startServer(config, port, problems);
        std::lock_guard<std::mutex> lock(s.m);
        s.problems.insert(s.problems.end(), problems.begin(), problems.end());
        f.repliesChecked += checkJournal(journal, s.requests, cycle, s.problems);
        if (!server) return false;
        s.port = port;
        s.generation++;
        s.serverUp = true;
        s.cv.notify_all();
        return true;
    };

    for (int cycle = 1; cycle <= o.cycles; cycle++) {
        if (!restart(cycle)) break;
        std::this_thread::sleep_for(Millis(std::uniform_int_distribution<int>(200, 1500)(rng)));
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.serverUp = false;
        }
        server->process().signal(SIGKILL);
        server->process().wait(10000ms);
        f.cycles++;
    }
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.stopping = true;
        s.cv.notify_all();
    }
    for (std::thread& t : clients) t.join();
    calm = true;
    sky.join();

    // The CRM answers again: Flush until OFFLINE is empty.
    crm.set(Weather::Answering);
    size_t left = journal.offlineCount();
    if (restart(o.cycles + 1)) {
        testsupport::TcpClient pos;
        pos.connect(s.port);
        for (int i = 0; i < 20 && left != 0; i++) {
            Request r;
            r.kind = Kind::Flush;
            r = exchange(pos, r, R"({"AZS": {"Flush": {}}})");
            std::lock_guard<std::mutex> lock(s.m);
            s.requests.push_back(r);
            left = journal.offlineCount();
        }
        server->stop(SIGTERM);
    }
    if (left != 0) {
        std::string ids;
        if (auto rows = journal.rows("SELECT ID FROM OFFLINE"))
            for (const storage::Row& row : *rows) ids += " " + storage::columnText(row, "id");
        s.problems.push_back("OFFLINE still holds " + std::to_string(left) +
                             " operations after the last Flush:" + ids);
    }
    const std::vector<Batch> batches = batchesOf(crm.records());
    f.batches = batches.size();
    classify(s.requests, batches, journal, f, s.problems);
    f.requests = s.requests.size();
    for (const Request& r : s.requests)
        if (!r.reply) f.unanswered++;

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string weathers;
    for (const auto& [w, n] : seen)
        weathers += std::string(weathers.empty() ? "" : ", ") + kWeatherNames[static_cast<int>(w)] +
                    " " + std::to_string(n);
    std::printf("cycles run:                      %d (each ended by SIGKILL)\n", f.cycles);
    std::printf("requests:                        %zu (%zu without a reply)\n", f.requests,
                f.unanswered);
    std::printf("CRM weather changes:             %s\n", weathers.c_str());
    std::printf("operations accepted:             %zu (online %zu, offline %zu)\n",
                f.acceptedOnline + f.acceptedOffline, f.acceptedOnline, f.acceptedOffline);
    std::printf("batches received by the CRM:     %zu\n", f.batches);
    std::printf("Flushes sent in several calls:   %zu\n", f.flushesInSeveralCalls);
    std::printf("Flushes killed after a call:     %zu\n", f.flushesKilledAfterACall);
    std::printf("operations delivered:            %zu\n", f.delivered);
    std::printf("operations lost:                 %zu\n", f.lost);
    std::printf("duplicates:                      %zu\n", f.duplicates);
    std::printf("re-sent after a kill in flight:  %zu\n", f.resentAfterKill);
    std::printf("re-sent after a lost CRM answer: %zu\n", f.resentAfterFailure);
    std::printf("journal replies compared:        %zu (integrity checks %d)\n", f.repliesChecked,
                f.cycles + 1);
    std::printf("time:                            %.1f s\n", seconds);
    for (const std::string& p : s.problems) std::printf("PROBLEM: %s\n", p.c_str());
    if (!o.keep.empty()) {
        std::error_code error;
        std::filesystem::copy_file(journalPath, o.keep + "/zelvan.db3",
                                   std::filesystem::copy_options::overwrite_existing, error);
        std::printf("journal kept:                    %s/zelvan.db3%s\n", o.keep.c_str(),
                    error ? (" (" + error.message() + ")").c_str() : "");
    }
    return s.problems.empty() ? 0 : 1;
}
