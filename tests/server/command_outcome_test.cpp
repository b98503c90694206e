// What a command's reply counts as for monitoring: the gateway's results
// are texts, the CRM's codes numbers, and "Offline" "1" with "err" 0 is an
// acceptance without the CRM.
#include <gtest/gtest.h>

#include "common/json_util.h"
#include "server/metrics.h"

namespace {

using metrics::CommandOutcome;

TEST(CommandOutcome, ReadsErrAndOfflineOfTheReply) {
    const struct {
        const char* reply;
        CommandOutcome outcome;
    } cases[] = {
        {R"({"err": "0", "Offline": "0", "Status": "A"})", CommandOutcome::AcceptedOnline},
        {R"({"err": "0"})", CommandOutcome::AcceptedOnline},
        {R"({"err": 0})", CommandOutcome::AcceptedOnline},
        {R"({"err": "0", "Offline": "1", "Status": "A"})", CommandOutcome::AcceptedOffline},
        {R"({"err": 0, "Offline": "1"})", CommandOutcome::AcceptedOffline},
        {R"({"err": 3, "Status": "R"})", CommandOutcome::RefusedByCrm},
        {R"({"err": 4, "Offline": "0"})", CommandOutcome::RefusedByCrm},
        {R"({"err": "-1", "errMsg": "x"})", CommandOutcome::RefusedByGateway},
        {R"({"err": "-2"})", CommandOutcome::RefusedByGateway},
        {R"({"err": "28", "Offline": "1", "Status": "A"})", CommandOutcome::RefusedByGateway},
        {R"({"err": "00"})", CommandOutcome::RefusedByGateway},
        {R"({"Offline": "1"})", CommandOutcome::RefusedByGateway},
        {R"({})", CommandOutcome::RefusedByGateway},
        {R"("0")", CommandOutcome::RefusedByGateway},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Json::Value reply;
        ASSERT_TRUE(parseJsonRequest(c.reply, reply));
        EXPECT_EQ(c.outcome, commandOutcome(&reply));
    }
    // A command without a reply ("End").
    EXPECT_EQ(CommandOutcome::AcceptedOnline, commandOutcome(nullptr));
}

}  // namespace
