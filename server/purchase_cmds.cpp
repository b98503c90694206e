// The journalled commands: the request is journalled before the CRM is
// called and the reply after it, so that a purchase answered as accepted
// (online or offline) is on disk before the cash register reads the reply.
#include <functional>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "runner/journal_outcome.h"
#include "runner/transact_rules.h"
#include "server/envelope.h"
#include "server/handlers.h"
#include "server/server.h"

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

}  // namespace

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
