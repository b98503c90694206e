// The journal on a small file system that fills up: POS load of online and
// offline purchases and reversals until the file system is full and beyond,
// through the real server and the simulator. The test moves itself into a
// private mount namespace (each test runs in its own process) and mounts a
// small tmpfs there, which the server it starts sees too; the machine's own
// mounts are never touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

// Room left on the file system before the load starts.
const long kRoomBytes = 3 * 1024 * 1024;
// The load ends this many journal refusals after the first, or after
// kMaxRounds rounds of four operations.
const int kRefusalsBeyondFull = 16;
const int kMaxRounds = 150;

struct Sent {
    std::string cheque, member;
    Json::Value reply;
};

long freeBytes(const std::string& dir) {
    struct statvfs st {};
    if (statvfs(dir.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.f_bavail * st.f_frsize);
}

bool fill(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (long left = bytes; left > 0 && out; left -= static_cast<long>(block.size()))
        out.write(block.data(), std::min<long>(left, static_cast<long>(block.size())));
    return static_cast<bool>(out.flush());
}

}  // namespace

TEST(DiskFull, NothingAcceptedIsMissingAndTheServerGoesOnOnceThereIsRoom) {
    const std::string unavailable = testsupport::privateMountsUnavailable();
    if (!unavailable.empty()) ZELVAN_SKIP_WITHOUT(unavailable);
    testsupport::TempDir top;
    const std::string fs = top.file("fs");
    ASSERT_EQ(0, mkdir(fs.c_str(), 0700));
    ASSERT_EQ(0, unshare(CLONE_NEWNS)) << strerror(errno);
    ASSERT_EQ(0, mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) << strerror(errno);
    ASSERT_EQ(0, mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=6m,mode=0700")) << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{fs};

    Gateway gw(Json::Value(Json::objectValue),
               std::string(kQuietGateway) + R"(, "DBPath": ")" + fs + R"(/zelvan.db3")");
    gw.useJournal(fs + "/zelvan.db3");
    ASSERT_TRUE(testsupport::fileExists(gw.journalPath()));
    ASSERT_TRUE(fill(fs + "/ballast", freeBytes(fs) - kRoomBytes));

    const Json::Value fault =
        json(R"({"Proc_Order": {"reply": {"fault": {"string": "busy", "code": "Server"}}}})");
    std::vector<Sent> sent;
    int journalRefusals = 0;
    auto send = [&](const std::string& cheque, const std::string& member,
                    const std::string& command) {
        Json::Value r = gw.send(command)[member];
        if (Jval2Str(r["errMsg"]) == "Ошибка создания запроса") journalRefusals++;
        sent.push_back({cheque, member, r});
    };
    for (int round = 0; round < kMaxRounds && journalRefusals < 1 + kRefusalsBeyondFull; round++) {
        const std::string n = std::to_string(round);
        gw.sim().setScenario(Json::Value(Json::objectValue));
        ASSERT_EQ("0", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
        send(n + "-a", "PayBonus", purchaseWithoutPoints(n + "-a"));       // answered by the CRM
        send(n + "-r", "PayReturn", reversalCommand(n + "-r", n + "-a"));  // reversed with the CRM
        gw.sim().setScenario(fault);
        send(n + "-f", "PayBonus", purchaseWithoutPoints(n + "-f"));  // the CRM fails
        send(n + "-o", "PayBonus",
             purchaseWithoutPoints(n + "-o", R"(, "Offline": "1")"));  // offline
    }
    ASSERT_GT(journalRefusals, 0) << "the file system never filled up";
    ASSERT_TRUE(gw.server().process().running());

    std::map<std::string, storage::Row> rows, queued;
    for (const storage::Row& r :
         gw.journal("SELECT ID, ChequeID, Response, ErrorCode FROM ALL_OPERATIONS"))
        rows[col(r, "chequeid")] = r;
    for (const storage::Row& r : gw.journal("SELECT ID, ChequeID FROM OFFLINE"))
        queued[col(r, "chequeid")] = r;
    const std::string errLog = gw.server().err();
    std::map<std::string, int> figures;
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.cheque + " " + JsonOut(s.reply, false));
        const bool accepted = Jval2Str(s.reply["err"]) == "0";
        const bool withoutCrm = Jval2Str(s.reply["Offline"]) == "1";
        const auto row = rows.find(s.cheque);
        if (accepted) {
            figures[withoutCrm ? "accepted offline" : "accepted by the CRM"]++;
            // Accepted without the CRM: in OFFLINE, to be sent.
            if (withoutCrm) {
                EXPECT_EQ(1u, queued.count(s.cheque));
            }
            // Journalled, with its reply, or named in the error log.
            ASSERT_NE(rows.end(), row);
            const std::string key = col(row->second, "id");
            if (col(row->second, "response") == "<null>") {
                figures[withoutCrm ? "accepted offline, reply not stored"
                                   : "accepted by the CRM, reply not stored"]++;
                EXPECT_TRUE(errorLogNames(errLog, "'" + key + "'",
                                          withoutCrm ? "будет отправлена" : "требуется сверка"))
                    << key;
            }
        } else {
            figures["refused"]++;
            EXPECT_FALSE(Jval2Str(s.reply["errMsg"]).empty());
            if (Jval2Str(s.reply["errMsg"]) == "Ошибка создания запроса") {
                figures[s.reply.isMember("Status") ? "refused, reply not journalled"
                                                   : "refused, request not journalled"]++;
                EXPECT_EQ("database or disk is full", Jval2Str(s.reply["zvnErrMsg"]));
                // Never sent later: not in OFFLINE, no outcome.
                EXPECT_EQ(0u, queued.count(s.cheque));
                if (row != rows.end()) {
                    EXPECT_EQ("<null>", col(row->second, "errorcode"));
                }
            }
        }
    }

    // The journal itself is sound.
    const auto check = gw.journal("PRAGMA integrity_check");
    ASSERT_EQ(1u, check.size());
    EXPECT_EQ("ok", col(check[0], "integrity_check"));

    // Room again: the next purchase is accepted and journalled with its
    // reply, without a restart.
    ASSERT_EQ(0, unlink((fs + "/ballast").c_str()));
    gw.sim().setScenario(Json::Value(Json::objectValue));
    ASSERT_EQ("0", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
    const Json::Value after = gw.send(purchaseWithoutPoints("after"))["PayBonus"];
    EXPECT_EQ("0", Jval2Str(after["err"])) << after;
    const auto stored = gw.journal("SELECT Response FROM ALL_OPERATIONS WHERE ChequeID = 'after'");
    ASSERT_EQ(1u, stored.size());
    EXPECT_NE("<null>", col(stored[0], "response"));

    std::string summary = "operations: " + std::to_string(sent.size());
    for (const auto& [what, count] : figures) summary += ", " + what + ": " + std::to_string(count);
    summary += ", journal refusals: " + std::to_string(journalRefusals);
    std::printf("%s\n", summary.c_str());
    RecordProperty("figures", summary);
}
