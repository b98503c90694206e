// The dispatch table: the row of unknown names, and the answer of a row
// whose operation is not built yet. (That every command has its row and
// title, that "End" closes the session and that the commands calling the CRM
// run one at a time is shown through the real server: session_test.cpp,
// many_sessions_e2e_test.cpp.)
#include "server/commands.h"

#include <gtest/gtest.h>

#include "common/commands.h"
#include "common/json_util.h"

namespace {

TEST(CommandRows, AnswerThatTheRequestCouldNotBeBuiltUntilTheirHandlerExists) {
    const CommandRow row{CMD_FLUSH, "title", nullptr, true, false};
    Json::Value commands;
    commands["Flush"] = Json::objectValue;
    Json::Value reply(Json::objectValue);
    runCommand(row, commands, "Flush", reply);
    EXPECT_EQ("{\"Flush\":{\"err\":\"-1\",\"errMsg\":\"Ошибка создания запроса\"}}\n",
              JsonOut(reply, false));
}

TEST(CommandRows, GiveUnknownNamesTheirOwnRowAndAnswer) {
    const CommandRow& row = commandRow(getCmdCode("connect"));
    EXPECT_STREQ("Получен неизвестный запрос", row.title);
    EXPECT_FALSE(row.locked);
    Json::Value commands;
    Json::Value reply(Json::objectValue);
    runCommand(row, commands, "connect", reply);
    EXPECT_EQ("{\"connect\":{\"err\":\"-2\",\"errMsg\":\"Тип запроса неизвестен\"}}\n",
              JsonOut(reply, false));
}

}  // namespace
