// When the journal reaches the disk around a purchase or a reversal, seen
// from outside the real server with strace: the request's row is committed
// without a sync of its own, the answer's commit syncs the journal's log
// once, after the CRM call and before the reply goes to the cash register.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/runner/gateway.h"

using namespace gatewaytest;
using testsupport::Process;

namespace {

const char* const kStrace = "/usr/bin/strace";

// strace following every thread of a running process: its syncs and sends.
class Trace {
  public:
    Trace(pid_t pid, const testsupport::TempDir& dir) : out_(dir.file("trace")) {
        Process::Options o;
        o.args = {kStrace,
                  "-f",
                  "-y",
                  "-s",
                  "24",
                  "-e",
                  "trace=fsync,fdatasync,sendto",
                  "-o",
                  out_,
                  "-p",
                  std::to_string(pid)};
        o.stderrPath = dir.file("strace.err");
        process_ = std::make_unique<Process>(o);
        attached_ = testsupport::waitUntil(
            [&] {
                return testsupport::readFile(dir.file("strace.err")).find("attached") !=
                       std::string::npos;
            },
            10000ms);
    }
    bool attached() const { return attached_; }

    // Stops tracing; the events in order: "C" a request sent to the CRM,
    // "S" a sync of the journal's log, "R" a reply sent to the POS ("?" a
    // sync of another file).
    std::string events() {
        process_->signal(SIGINT);
        process_->wait();
        std::ifstream in(out_);
        std::string events;
        for (std::string line; std::getline(in, line);) {
            if (line.find("sync(") != std::string::npos)
                events += line.find("zelvan.db3-wal>") != std::string::npos ? "S" : "?";
            else if (line.find("sendto(") != std::string::npos &&
                     line.find("\"POST ") != std::string::npos)
                events += "C";
            else if (line.find("sendto(") != std::string::npos &&
                     line.find("{\\\"AZS\\\"") != std::string::npos)
                events += "R";
        }
        return events;
    }

  private:
    std::string out_;
    std::unique_ptr<Process> process_;
    bool attached_ = false;
};

}  // namespace

TEST(JournalSync, OneSyncPerJournalledCommandAfterTheCrmAndBeforeTheReply) {
    if (access(kStrace, X_OK) != 0) ZELVAN_SKIP_WITHOUT("strace is not installed");
    // The worker is off, so that every sync the trace shows is a command's.
    Gateway gw(json(R"({"Proc_Order": {"reply": {"body": {"ErrorCode": "0"}}},
                        "Order_Storno": {"reply": {"body": {"ErrorCode": "0"}}}})"),
               kQuietGateway);
    testsupport::TempDir dir;
    Trace trace(gw.server().process().pid(), dir);
    ASSERT_TRUE(trace.attached());

    const struct {
        std::string command;
        std::string events;  // what the command adds to the trace
    } cases[] = {
        {purchaseWithoutPoints("1001"), "CSR"},
        // Accepted offline without calling the CRM: inserted into ALL_OPERATIONS
        // and OFFLINE, then answered, with one sync.
        {purchaseWithoutPoints("1002", R"(, "Offline": "1")"), "SR"},
        {R"("PayReturn": {"CheckNum": "2001", "StornoNum": "1001",
            "Check": [{"intid": "1", "art": "95", "cnt": "10"}],
            "OrigTransact": {"ID": "1001"},
            "Transact": {"ID": "2001", "Location": "AZS-7", "Terminal": "T1", "shift": 3}})",
         "CSR"},
        // Refused before anything is journalled or sent: no sync.
        {R"("PayBonus": {"CardNum": "70010000000000000000001", "CheckNum": "1003"})", "R"},
        // Not journalled.
        {R"("Connect": {})", "CR"},
    };
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_FALSE(gw.send(c.command).isNull()) << c.command;
        expected += c.events;
    }
    EXPECT_EQ(expected, trace.events());
    // The replies the trace saw are the journal's: each row holds its reply.
    for (const char* cheque : {"1001", "1002", "2001"})
        EXPECT_EQ(1u, gw.journal(std::string("SELECT ID FROM ALL_OPERATIONS WHERE ChequeID = '") +
                                 cheque + "' AND Response IS NOT NULL")
                          .size())
            << cheque;
}

// A command's log lines are gathered and written together, but never held
// across a wait on the CRM or the reply: a killed server loses none of them.
TEST(CommandLog, LinesAreWrittenBeforeTheCrmIsAwaitedAndBeforeTheReply) {
    Gateway gw(json(R"({"Proc_Order": {"reply": {"body": {"ErrorCode": "0"}, "delayMs": 4000}}})"),
               kQuietGateway);
    auto sessions = gw.openSessions(1);
    testsupport::TcpClient& pos = *sessions[0];
    pos.send("{\"AZS\": {" + purchaseWithoutPoints("1001") + "}}\n");
    // While the CRM has not answered yet.
    EXPECT_TRUE(gw.server().waitForLog("Ожидание ответа от сервера на списание/начисление бонусов",
                                       3000ms));
    EXPECT_EQ(0u, gw.server().countInOut("Статус сохранения"));
    const std::optional<std::string> reply = pos.readLine(10000ms);
    ASSERT_TRUE(reply);
    // Read at once: what the command logged before the reply is there.
    EXPECT_EQ(1u, gw.server().countInOut("Статус сохранения : 101"));
    // The reply's own line follows it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return gw.server().countInOut(" <= " + *reply) == 1; },
                                       5000ms));
}
