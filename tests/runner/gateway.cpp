// The gateway fixture of the runner's end-to-end tests.
#include "tests/runner/gateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>

#include "common/json_util.h"
#include "storage/sqlite_handle.h"

namespace gatewaytest {

namespace {

// The log line of every session that has started.
const std::string kSessionStarted = "Online State  : [";

}  // namespace

// Only the keys of `expected` are checked, so extra members in `actual` pass. A null expected
// value means the key must be absent. For example, expected {"Offline": "1", "InfoMsg": null}
// accepts {"Offline": "1", "err": "0"} but rejects any reply that has "InfoMsg".
void expectMembers(const Json::Value& expected, const Json::Value& actual) {
    for (const std::string& key : expected.getMemberNames()) {
        if (expected[key].isNull())
            EXPECT_FALSE(actual.isMember(key)) << key << " in " << actual;
        else
            EXPECT_EQ(expected[key], actual[key]) << key << " in " << actual;
    }
}

// The simulator is built first because its endpoint becomes the server's ConnectionString. Then
// the server starts and the POS client connects. The constructor returns only after that session
// has logged its start and the background worker has settled; otherwise it throws.
Gateway::Gateway(const Json::Value& scenario, const std::string& members,
                 const soaptest::Simulator::Tls* tls,
                 const std::function<void(const std::string&)>& prepareJournal)
    : sim_(std::make_unique<soaptest::Simulator>(scenario, tls)) {
    testsupport::ServerSpec spec;
    // `members` is appended after a comma only when it is non-empty. For example, "RetryCount": 1
    // yields ..."ConnectionString": "<endpoint>", "RetryCount": 1.
    spec.members = "\"PmtJsonRootName\": \"AZS\", \"ConnectionString\": \"" + sim_->endpoint() +
                   "\"" + (members.empty() ? "" : ", " + members);
    // The caller's preparation receives the path the journal will have inside the server's
    // temporary directory.
    if (prepareJournal)
        spec.prepare = [&](const testsupport::TempDir& dir) {
            prepareJournal(dir.file("zelvan.db3"));
        };
    server_ = std::make_unique<testsupport::ServerProcess>(spec);
    const unsigned short port = server_->port();
    // A port of 0 means the server reported none; the exception carries both of the server's
    // outputs.
    if (port == 0 || !pos_.connect(port))
        throw std::runtime_error("zelvan-server did not start: " + server_->out() + server_->err());
    // The POS connection's session has started (openSessions counts on it).
    testsupport::waitUntil([&] { return server_->countInOut(kSessionStarted) >= 1; });
    // The worker's start-up run could otherwise call the simulator or change the journal while a
    // test's first command is running.
    waitForWorkerStartUp();
}

// The start-up run sends the offline batch and the queued tasks only while
// the network flag is set, which the session's first line shows; it then
// always ends its offline cycle with the same line.
void Gateway::waitForWorkerStartUp() {
    // The static patterns are built once and shared by every fixture.
    static const std::string started =
        "[SYNC PROC] Процесс проверки offline данных в Background : ";
    static const std::regex session(R"(Online State  : \[(ONLINE|OFFLINE)\]\[([01])\])");
    static const std::string off = started + "Отключен";
    static const std::string offlineEnd = "Завершение проверки offline данных синхронизации";
    // `done` lives outside the lambda so the outcome can still be read once waitUntil has given
    // up.
    bool done = false;
    testsupport::waitUntil(
        [&] {
            // Each poll rescans the whole log from the start, so these flags are rebuilt on every
            // attempt.
            std::optional<bool> network;  // from the session's first line
            bool disabled = false, ended = false;
            for (const std::string& m : log()) {
                std::smatch match;
                // A worker line that ends with "Отключен" means the worker is off and no start-up
                // run will follow.
                if (testsupport::isWorkerLine(m) && m.size() >= off.size() &&
                    m.compare(m.size() - off.size(), off.size(), off) == 0) {
                    disabled = true;
                } else if (!network && std::regex_match(m, match, session)) {
                    network = match[2] == "1";
                } else if (m == offlineEnd) {
                    ended = true;
                }
            }
            // Start-up is over if the worker is off, or if the first session's flag is 0 (nothing
            // is sent offline), or if the flag is 1 and the offline cycle has ended. For example,
            // "[ONLINE][1]" with no end line keeps waiting.
            done = disabled || (network && (!*network || ended));
            return done;
        },
        10000ms);
    if (!done) throw std::runtime_error("the background worker did not start: " + server_->out());
}

// Returns the raw line, or an empty string when nothing arrives within `timeout`.
std::string Gateway::sendRaw(const std::string& commands, Millis timeout) {
    pos_.send("{\"AZS\": {" + commands + "}}\n");
    return pos_.readLine(timeout).value_or("");
}

// Reads `replies` lines and keeps only the last one, so with 2 the first reply is discarded. A
// timeout or unparsable line gives null; otherwise the "AZS" member is returned.
Json::Value Gateway::send(const std::string& commands, int replies, Millis timeout) {
    pos_.send("{\"AZS\": {" + commands + "}}\n");
    std::string line;
    for (int i = 0; i < replies; i++) line = pos_.readLine(timeout).value_or("");
    Json::Value reply;
    if (line.empty() || !parseJsonRequest(line, reply)) return Json::Value();
    return reply["AZS"];
}

std::vector<std::unique_ptr<testsupport::TcpClient>> Gateway::openSessions(size_t count,
                                                                           Millis timeout) {
    // Counting the sessions that already started means only this call's connections are awaited.
    const size_t before = server_->countInOut(kSessionStarted);
    std::vector<std::unique_ptr<testsupport::TcpClient>> clients;
    for (size_t i = 0; i < count; i++) {
        clients.push_back(std::make_unique<testsupport::TcpClient>());
        // Looking the port up for each connection (a scan of the server's
        // sockets) also paces them: the server listens with a queue of 3,
        // and a burst of connections overflows it, so that the refused ones
        // wait seconds for their handshake to be retried.
        if (!clients.back()->connect(server_->port(), 10000ms))
            throw std::runtime_error("connection " + std::to_string(i) + " was not accepted");
    }
    // Waits for `count` new session-start lines beyond `before`, not for a total.
    if (!testsupport::waitUntil(
            [&] { return server_->countInOut(kSessionStarted) >= before + count; }, timeout))
        throw std::runtime_error("the server did not start every session");
    return clients;
}

// Keeps the simulator's records of one operation, in the simulator's order.
std::vector<Json::Value> Gateway::records(const std::string& operation) const {
    std::vector<Json::Value> out;
    for (const Json::Value& r : sim_->records())
        if (r["operation"].asString() == operation) out.push_back(r);
    return out;
}

// Re-reads and splits the server's whole stdout on each call.
std::vector<std::string> Gateway::log() const {
    return testsupport::logMessages(server_->out());
}

}  // namespace gatewaytest

namespace gatewaytest {

// Each query opens its own read-only connection, so it sees only what the server has committed. A
// failure to open or prepare throws instead of returning no rows.
std::vector<storage::Row> Gateway::journal(const std::string& sql) const {
    storage::Connection conn;
    if (conn.open(journalPath(), SQLITE_OPEN_READONLY) != SQLITE_OK)
        throw std::runtime_error("cannot open the journal " + journalPath());
    storage::Statement stmt(conn, sql);
    if (!stmt.ok()) throw std::runtime_error(sql + ": " + conn.errmsg());
    std::vector<storage::Row> rows;
    stmt.forEachRow([&rows](const storage::Row& r) { rows.push_back(r); });
    return rows;
}

}  // namespace gatewaytest

namespace gatewaytest {

// Gives "<null>" when storage::column returns no value, so a missing column compares as text.
std::string col(const storage::Row& row, const std::string& name) {
    const std::string* v = storage::column(row, name);
    return v != nullptr ? *v : "<null>";
}

}  // namespace gatewaytest

namespace gatewaytest {

// `points` is inserted unquoted, as a JSON number. `cheque` serves as both CheckNum and the
// transaction ID. `more` lands inside the PayBonus object, so it must start with a comma.
std::string purchaseCommand(const std::string& cheque, const std::string& points,
                            const std::string& more) {
    return R"("PayBonus": {"CardNum": "7001000000000001", "CheckNum": ")" + cheque +
           R"(", "Check": [{"intid": "1", "art": "95", "cnt": "10", "price": "52.10",
                            "points": )" +
           points + R"(}], "Transact": {"ID": ")" + cheque +
           R"(", "Location": "AZS-7", "Terminal": "T1", "shift": 3})" + more + "}";
}

// One attempt, short time-outs, the background flush and offline check disabled by zero periods,
// and no daily autosync.
const char kQuietGateway[] =
    R"("RetryCount": 1, "ConnectTimeout": 1, "SendRecvTimeout": 2, "BackgndFlushPeriod": 0,
       "OfflineCheckPeriod": 0, "AutosyncDailyEnable": false)";

// Like purchaseCommand but with a short card number and no "points" in the line.
std::string purchaseWithoutPoints(const std::string& cheque, const std::string& more) {
    return R"("PayBonus": {"CardNum": "7001", "CheckNum": ")" + cheque +
           R"(", "Check": [{"intid": "1", "art": "95", "cnt": "10", "price": "52.10"}],
               "Transact": {"ID": ")" +
           cheque + R"(", "Location": "AZS-7", "Terminal": "T1", "shift": 3})" + more + "}";
}

// `of` is the original transaction's ID; four of the purchase's ten units are returned.
std::string reversalCommand(const std::string& cheque, const std::string& of) {
    return R"("PayReturn": {"CheckNum": ")" + cheque +
           R"(", "Check": [{"intid": "1", "art": "95", "cnt": "4"}],
               "OrigTransact": {"ID": ")" +
           of + R"("}, "Transact": {"ID": ")" + cheque +
           R"(", "Location": "AZS-7", "Terminal": "T1", "shift": 3}})";
}

// The key and the text must appear in the same log message.
bool errorLogNames(const std::string& errLog, const std::string& key, const std::string& text) {
    for (const std::string& line : testsupport::logMessages(errLog))
        if (line.find(key) != std::string::npos && line.find(text) != std::string::npos)
            return true;
    return false;
}

// One attempt for batches and tasks, with short time-outs.
const char kQuickBatches[] =
    R"("ConnectTimeout": 1, "SendRecvTimeout": 2, "RetryOffSyncCount": 1, "RetryTaskCount": 1)";

// `request` is the Flush command's JSON object as text.
Json::Value flush(Gateway& gw, const std::string& request) {
    return gw.send("\"Flush\": " + request)["Flush"];
}

// One body per recorded Batch_Order_Sync, in sending order.
std::vector<std::vector<std::string>> batchBodies(const Gateway& gw) {
    std::vector<std::vector<std::string>> out;
    for (const Json::Value& record : gw.records("Batch_Order_Sync"))
        out.push_back(soaptest::messageOf(record["xml"].asString()).body);
    return out;
}

// Empty when fewer than n + 1 batches were sent; n counts from 0.
std::vector<std::string> batchBody(const Gateway& gw, size_t n) {
    const auto sent = gw.records("Batch_Order_Sync");
    if (sent.size() <= n) return {};
    return soaptest::messageOf(sent[n]["xml"].asString()).body;
}

// Takes everything after the first "name=" up to the end of the line. For example, "ID=42" with
// name "ID" gives "42"; no match gives "".
std::string valueOf(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + "=");
    return at == std::string::npos ? "" : line.substr(at + name.size() + 1);
}

// Collects one value per body line that contains "name=".
std::vector<std::string> valuesOf(const std::vector<std::string>& body, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : body)
        if (line.find(name + "=") != std::string::npos) out.push_back(valueOf(line, name));
    return out;
}

// One command per CRM operation. The purchase uses cheque 2001 with 0 points, and HoldReturn
// releases the hold on cheque 3001.
const std::vector<CrmCommand>& crmCommands() {
    static const std::vector<CrmCommand> all = {
        {"Connect", "Connection_Check", R"("Connect": {})"},
        {"CardInfo", "Get_Info", R"("CardInfo": {"CardNum": "7001000000000001"})"},
        {"PayBonus", "Proc_Order", purchaseCommand("2001", "0")},
        {"PayReturn", "Order_Storno",
         R"("PayReturn": {"CheckNum": "R-1", "StornoNum": "S-1001",
                          "Check": [{"intid": "1", "art": "95", "cnt": "4"}],
                          "OrigTransact": {"ID": "1001"},
                          "Transact": {"ID": "R-1", "Location": "AZS-7", "Terminal": "T1",
                                       "shift": 3}})"},
        {"HoldBonus", "Hold_Points",
         R"("HoldBonus": {"CardNum": "7001000000000001", "CheckNum": "3001",
                          "Check": [{"points": 50}]})"},
        {"HoldReturn", "Unhold_Points",
         R"("HoldReturn": {"CardNum": "7001000000000001", "CheckNum": "3001"})"},
        {"Flush", "Batch_Order_Sync", R"("Flush": {})"},
    };
    return all;
}

}  // namespace gatewaytest
