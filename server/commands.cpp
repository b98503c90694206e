// The dispatch table, and the handlers of the commands that call the CRM
// ("Connect", "CardInfo", the purchases, reversals, undo and holds; "Flush"
// and "SyncTask" are in sync_cmds.cpp). A handler builds the runner's
// request, runs the operation (journalled where it must be) and writes the
// reply member.
#include "server/commands.h"

#include <exception>
#include <functional>

#include "common/commands.h"
#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/metrics.h"
#include "runner/journal_outcome.h"
#include "runner/request_rules.h"
#include "server/envelope.h"
#include "server/handlers.h"
#include "server/server.h"

namespace {

// A request that could not be built, whatever the reason (and a command
// whose handler failed).
const char kNotBuiltText[] = "Ошибка создания запроса";

const struct {
    RequestResult rc;
    const char* text;
} kRequestErrors[] = {
    {kBadCardNumber, "Ошибка чтения номера карты"},
    {kBadQrCode, "Некорректный QR-код"},
};

// "End": the session closes without a reply; the runner's per-operation
// objects are released.
void cmdEnd(Json::Value&, const std::string&, Json::Value&) {
    pRun->clearConnInfo();
    pRun->clearCardInfo();
    pRun->clearHoldInfo();
    pRun->clearUnHoldInfo();
    pRun->clearOrderInfo();
    pRun->clearStornInfo();
}

// "Connect": the connection check; "err" is the check's result code as text
// (also when the CRM reported an error code of its own).
void cmdConnect(Json::Value&, const std::string& name, Json::Value& reply) {
    pRun->clearConnInfo();
    Json::Value& r = reply[name];
    r["err"] = "0";
    const int rc = pRun->runConnInfo(r);
    r["err"] = std::to_string(rc);
}

// "CardInfo": the card's state for the cheque being rung up.
void cmdCardInfo(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    Json::Value& r = reply[name];
    r["err"] = "-1";
    pRun->clearCardInfo();
    const int rc = pRun->mkCardRequest(commandObject[name]);
    if (rc == kRequestBuilt)
        pRun->runCardInfo(r);
    else
        r["errMsg"] = requestErrorText(rc);
}

}  // namespace

const char* requestErrorText(int rc) {
    for (const auto& e : kRequestErrors)
        if (e.rc == rc) return e.text;
    return kNotBuiltText;
}

// Purchases, reversals and undo: the request is journalled before the CRM
// is called and the reply after it, so that a purchase answered as accepted
// (online or offline) is on disk before the cash register reads the reply.
namespace {

void logStep(const std::string& msg) {
    log(threadPrefix() + msg, LOG_STREAM, !detach);
}

const journalWrites::StepLines kSteps = {"Сохранение запроса в БД",
                                         "Сохранение ответа на запрос в БД", true};

// A purchase or a reversal whose request was built on the current card, run
// between its journal steps. A request that cannot be journalled is not
// sent, and a reply given without the CRM that the journal cannot hold
// becomes a refusal. Returns the run operation's result.
int journalledCommand(Json::Value& commandObject, const std::string& name, Json::Value& reply,
                      const std::function<int(Json::Value&)>& run, bool purchase) {
    zelvanCardInfo* card = pRun->cardInfo();
    if (card == nullptr) return run(reply[name]);  // nothing to journal
    const journalWrites::Journalled done = journalWrites::runJournalled(
        pRun->Storage(), *card, commandObject, reply, name, run, kSteps, logStep);
    if (!done.ran) {
        reply[name] = errorMember("-1", requestErrorText(kRequestNotBuilt));
        reply[name]["zvnErrMsg"] = done.error;
        return -1;
    }
    if (!done.keep) {
        reply[name] = journalWrites::refusal(done.error);
        return -1;
    }
    if (purchase) card->setRunState(PROC_STATE_PURCHASE_COMPLETED);
    return done.rc;
}

void cmdPayBonus(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    pRun->clearOrderInfo();
    reply[name]["err"] = "-1";
    pRun->jsonOrderRequestCorrelate(commandObject);
    const int built = pRun->mkOrderRequest(commandObject[name]);
    if (built != kRequestBuilt) {
        reply[name]["errMsg"] = requestErrorText(built);
        return;
    }
    journalledCommand(
        commandObject, name, reply,
        [](Json::Value& r) { return pRun->runOrderInfo(r, pRun->isCmdOffline()); }, true);
}

void cmdPayReturn(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    pRun->clearStornInfo();
    reply[name]["err"] = "-1";
    // A reversal without its UTC time gets the current one, also in the
    // stored request.
    Json::Value& request = commandObject[name];
    if (memberOf(request, "Transact").isObject() &&
        Jval2Str(request["Transact"]["DateTimeUTC"]).empty())
        request["Transact"]["DateTimeUTC"] = DayTimeUTC_string(nullptr);
    if (pRun->mkStornRequest(request) != kRequestBuilt) {
        reply[name]["errMsg"] = requestErrorText(kRequestNotBuilt);
        return;
    }
    journalledCommand(
        commandObject, name, reply,
        [](Json::Value& r) { return pRun->runStornInfo(r, pRun->isCmdOffline()); }, false);
}

void cmdUndo(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    reply[name]["err"] = "-1";
    if (pRun->mkUndoRequest(commandObject[name]) != kRequestBuilt) {
        reply[name]["errMsg"] = requestErrorText(kRequestNotBuilt);
        return;
    }
    pRun->runUndo(reply[name], pRun->isCmdOffline());
}

// Holds and their release: not journalled; the hold's request stays on the
// runner for the release.
void cmdHoldBonus(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    pRun->clearHoldInfo();
    pRun->clearUnHoldInfo();
    reply[name]["err"] = "-1";
    pRun->jsonHoldRequestCorrelate(commandObject);
    const int built = pRun->mkHoldRequest(commandObject[name]);
    if (built != kRequestBuilt) {
        reply[name]["errMsg"] = requestErrorText(built);
        return;
    }
    if (zelvanCardInfo* card = pRun->cardInfo()) {
        card->saveQueryBuf(commandObject);
        log(threadPrefix() + "Сохранение данных запроса холдирования бонусов", LOG_STREAM, !detach);
    }
    pRun->runHoldInfo(reply[name], pRun->isCmdOffline());
}

void cmdHoldReturn(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    pRun->clearUnHoldInfo();
    reply[name]["err"] = "-1";
    const int built = pRun->mkUnHoldRequest(commandObject[name]);
    if (built != kRequestBuilt) {
        reply[name]["errMsg"] = kNotBuiltText;
        return;
    }
    // Offline mode answers from the stored request: it is this command's own,
    // not the document of an earlier command.
    if (zelvanCardInfo* card = pRun->cardInfo())
        card->saveQueryBuf(commandObject[name], name.c_str());
    pRun->runUnHoldInfo(reply[name], pRun->isCmdOffline());
}

void cmdUnknown(Json::Value&, const std::string& name, Json::Value& reply) {
    reply[name] = errorMember("-2", "Тип запроса неизвестен");
}

const CommandRow commandTable[] = {
    {CMD_CONNECT, "Запрос проверки соединения с сервером ZelvanCRM", cmdConnect, true, false},
    {CMD_CARDINFO, "Запрос на получение информации по карте", cmdCardInfo, true, false},
    // The third word begins with a Latin "c": the title is kept as written.
    {CMD_PAYBONUS, "Запрос на cписание/начисление бонусов", cmdPayBonus, true, false},
    {CMD_PAYRETURN, "Запрос на сторнирование покупки", cmdPayReturn, true, false},
    {CMD_HOLDBONUS, "Запрос холдирования бонусов", cmdHoldBonus, true, false},
    {CMD_HOLDRETURN, "Запрос на отмену холдирования бонусов", cmdHoldReturn, true, false},
    {CMD_UNDO, "Запрос на отмену операции", cmdUndo, true, false},
    {CMD_FLUSH, "Запрос на синхронизацию offline транзакций", cmdFlush, true, false},
    {CMD_END, "Инициализирована команда на закрытие сессии", cmdEnd, true, true},
    {CMD_SYNCTASK, "Запрос на добавление задания синхронизации данных", cmdSyncTask, true, false},
};

const CommandRow unknownCommand = {CMD_UNKNOWN, "Получен неизвестный запрос", cmdUnknown, false,
                                   false};

}  // namespace

const CommandRow& commandRow(int code) {
    for (const CommandRow& row : commandTable) {
        if (row.code == code) return row;
    }
    return unknownCommand;
}

void runCommand(const CommandRow& row, Json::Value& commandObject, const std::string& name,
                Json::Value& reply) {
    if (row.handler == nullptr) {
        reply[name] = errorMember("-1", kNotBuiltText);
        return;
    }
    row.handler(commandObject, name, reply);
}

bool dispatchCommand(const CommandRow& row, Json::Value& commandObject, const std::string& name,
                     Json::Value& reply, std::string& failure) {
    try {
        if (row.locked) {
            const auto asked = metrics::Clock::now();
            ServerLock lock;
            LogBatch lines;  // written before the lock is released
            metrics::lockWait(metrics::Clock::now() - asked);
            runCommand(row, commandObject, name, reply);
        } else {
            runCommand(row, commandObject, name, reply);
        }
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        reply[name] = errorMember("-1", kNotBuiltText);
        return false;
    }
}
