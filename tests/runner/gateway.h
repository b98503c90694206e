// A gateway under test: zelvan-crm-sim answering in the CRM's place and a
// zelvan-server configured to call it, with the root member "AZS", and a POS
// connection to the server.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/row.h"
#include "tests/runner/soap/soap_support.h"
#include "tests/support/server.h"

namespace gatewaytest {

using testsupport::Millis;
using namespace std::chrono_literals;

class Gateway {
  public:
    // `members`: more configuration members (JSON text), e.g.
    // "\"RetryCount\": 1". The server starts once the simulator runs, after
    // `prepareJournal` (when given) was called with the journal's path. The
    // constructor returns when the background worker's start-up run is over,
    // so that what a test puts into the journal afterwards waits for the
    // worker's next run or a command.
    explicit Gateway(const Json::Value& scenario = Json::Value(Json::objectValue),
                     const std::string& members = "", const soaptest::Simulator::Tls* tls = nullptr,
                     const std::function<void(const std::string&)>& prepareJournal = {});

    soaptest::Simulator& sim() { return *sim_; }
    testsupport::ServerProcess& server() { return *server_; }

    // Sends {"AZS": {<commands>}} on the POS connection and returns the
    // root member of the last of `replies` reply lines (null on time-out).
    Json::Value send(const std::string& commands, int replies = 1, Millis timeout = 20000ms);
    // The raw reply line of a request with one command.
    std::string sendRaw(const std::string& commands, Millis timeout = 20000ms);
    // Opens `count` more POS connections and waits until the server has
    // started a session for each (its online-state log line); throws
    // std::runtime_error when it does not in time.
    std::vector<std::unique_ptr<testsupport::TcpClient>> openSessions(size_t count,
                                                                      Millis timeout = 60000ms);
    // The records the simulator holds for one operation.
    std::vector<Json::Value> records(const std::string& operation) const;
    // The server's log messages so far.
    std::vector<std::string> log() const;
    // The journal file, and the rows of a query on it (read-only connection;
    // column names lower-cased, NULL columns absent).
    // (A journal configured elsewhere with "DBPath": set its path as the
    // test sees it with useJournal.)
    std::string journalPath() const {
        return journal_.empty() ? server_->dir().file("zelvan.db3") : journal_;
    }
    void useJournal(const std::string& path) { journal_ = path; }
    std::vector<storage::Row> journal(const std::string& sql) const;

  private:
    void waitForWorkerStartUp();

    std::unique_ptr<soaptest::Simulator> sim_;
    std::unique_ptr<testsupport::ServerProcess> server_;
    testsupport::TcpClient pos_;
    std::string journal_;
};

using testsupport::json;

// Every member of `expected` is in `actual` with that value; a null member
// of `expected` must be absent (gtest expectations).
void expectMembers(const Json::Value& expected, const Json::Value& actual);

// A journal row's column; "<null>" when the row has none.
std::string col(const storage::Row& row, const std::string& name);

// The "PayBonus" command member of a purchase of one line for the card
// 7001000000000001, cheque and transaction `cheque`, spending `points` (a
// JSON number); `more`: further members of the command, e.g.
// ", \"Offline\": \"1\"".
std::string purchaseCommand(const std::string& cheque, const std::string& points,
                            const std::string& more = "");

// Short time-outs, one attempt per call, the background worker off: only the
// test's commands call the CRM (configuration members, JSON text).
extern const char kQuietGateway[];

// The "PayBonus" command member of a purchase of one line for the card
// "7001", cheque and transaction `cheque`, that names no points; `more`:
// further members of the command, e.g. ", \"Offline\": \"1\"".
std::string purchaseWithoutPoints(const std::string& cheque, const std::string& more = "");

// The "PayReturn" command member of a reversal of one line, cheque and
// transaction `cheque`, of the transaction `of`.
std::string reversalCommand(const std::string& cheque, const std::string& of);

// Whether a message of the error log `errLog` holds both `key` (an
// operation's journal key as the log quotes it) and `text`.
bool errorLogNames(const std::string& errLog, const std::string& key, const std::string& text);

// Short time-outs, one attempt per batch (configuration members, JSON text).
extern const char kQuickBatches[];

// Sends "Flush" with `request` as its member; the reply's "Flush" member.
Json::Value flush(Gateway& gw, const std::string& request = "{}");

// The bodies of the Batch_Order_Sync calls the simulator received, in
// order, as lines; the body of the n-th one (none when fewer came).
std::vector<std::vector<std::string>> batchBodies(const Gateway& gw);
std::vector<std::string> batchBody(const Gateway& gw, size_t n = 0);
// What follows "<name>=" in a body line, e.g. name "que:OrderNum" ("" when
// the line has none); the values of every line of `body` that has one.
std::string valueOf(const std::string& line, const std::string& name);
std::vector<std::string> valuesOf(const std::vector<std::string>& body, const std::string& name);

// A POS command that calls the CRM, as the tests send it.
struct CrmCommand {
    std::string name;       // the command and its reply member
    std::string operation;  // the simulator's name of the CRM operation it calls
    std::string request;    // the command member, {"AZS": {<request>}}
};
// One of each command that calls the CRM, in this order: "Connect",
// "CardInfo", "PayBonus" (cheque 2001, no points spent), "PayReturn"
// (cheque R-1 reversing transaction 1001), "HoldBonus" (50 points, cheque
// 3001), "HoldReturn" (cheque 3001), "Flush" (the offline batch).
const std::vector<CrmCommand>& crmCommands();

}  // namespace gatewaytest
