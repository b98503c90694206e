// The answers the loyalty transactions share, and the steps of a call that
// the CRM answered and of a failed attempt.
#include "runner/transact_answers.h"

#include "common/json_util.h"
#include "common/log.h"
#include "runner/call.h"
#include "runner/cardinfo.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "storage/transactdb.h"

// Also the errMsg of row 0 in the reversal code table.
const char kSuccessText[] = "Успешное выполнение операции";
const char kSavedOfflineText[] = "Сохранение операции (offline)";
const char kLaterInfo[] =
    "Извините за временные неудобства: Бонусы за покупку будут начислены Вам в ближайшее время";
const char kNoLinkInfo[] =
    "Извините за временные неудобства: у нас не работает связь. Бонусы за покупку будут "
    "начислены Вам в ближайшее время";
// Both kinds carry kNoLinkInfo. The `refused` text is set before the caller's accepted() check and
// is overwritten when it passes.
const FailureAnswer kSpendingFailure = {
    {"Обслуживание временно ограничено. Списание бонусов недоступно. Повторите попытку оплаты "
     "или отмените списание бонусов.",
     "Сохранение операции (offline), Обслуживание временно ограничено", kNoLinkInfo},
    {"Нет связи. Списание бонусов недоступно. Повторите попытку оплаты или отмените списание "
     "бонусов.",
     "Сохранение операции (offline), Нет связи", kNoLinkInfo},
};

// Failure kinds that crm::noConnection reports pick `noLink`; all other kinds pick `service`.
const FailureTexts& FailureAnswer::of(crm::CallKind kind) const {
    return crm::noConnection(kind) ? noLink : service;
}

// The QR and contact fields are written first, then the success members; "zvnInfoMsg" is written
// only for non-empty info.
void zelvanRunner::transactAnswered(Json::Value& reply, const std::string& info) {
    putQrCardFields(reply, cardInfo());
    putContactFields(reply, cardInfo());
    reply["err"] = "0";
    reply["errMsg"] = kSuccessText;
    reply["Status"] = "A";
    reply["Offline"] = "0";
    if (!info.empty()) reply["zvnInfoMsg"] = info;
}

// The first member name follows jsoncpp's sorted order. Example: {"Extra":…, "PayBonus":…} starts
// with "Extra", so asking for "PayBonus" returns false.
bool storedCommand(const zelvanCardInfo* card, const char* name, Json::Value& params) {
    if (card == nullptr) return false;
    Json::Value stored;
    const std::string& text = card->getQueryBuf();
    if (text.empty() || !parseJsonRequest(text, stored) || !stored.isObject() || stored.empty() ||
        stored.getMemberNames().front() != name)
        return false;
    // A stored command that is not an object cannot carry the reply.
    if (stored[name].isObject()) params = stored[name];
    // True even when the command's value is not an object, leaving `params` untouched.
    return true;
}

OfflineTexts savedOfflineTexts(const char* command) {
    return {command,
            "Успешное выполнение операции (offline)",
            kNoLinkInfo,
            "Сохранение offline запроса : ",
            "Не указан номер карты",
            "Нельзя сохранить чек. Проверьте статус карты"};
}

// Strips a single trailing '\n' only, so "x\n\n" is logged as "x\n".
void logStoredRequest(const char* title, const zelvanCardInfo& card) {
    std::string text = card.getQueryBuf();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    log(title + ("\"" + text + "\""), LOG_STREAM, logConsole());
}

// "Status" starts as "R" and becomes "A" only for an accepted stored request. logStoredRequest is
// reached only then, which needs a non-null card.
int offlineAnswer(Json::Value& reply, const zelvanCardInfo* card, const OfflineTexts& texts) {
    int result = card != nullptr ? kOfflineUnusable : kOfflineNoCard;
    if (storedCommand(card, texts.command, reply)) result = kOfflineAccepted;
    reply["Offline"] = "1";
    reply["err"] = std::to_string(result);
    reply["Status"] = "R";
    if (result == kOfflineAccepted) {
        reply["errMsg"] = texts.accepted;
        reply["InfoMsg"] = texts.info;
        reply["Status"] = "A";
        logStoredRequest(texts.logTitle, *card);
    } else {
        reply["errMsg"] = result == kOfflineNoCard ? texts.noCard : texts.unusable;
    }
    putQrCardFields(reply, card);
    putContactFields(reply, card);
    return result;
}

// Each pointer is dereferenced only after crm::text reports it non-empty.
void putPointsReply(Json::Value& reply, const hold::PointsOutput& r) {
    const struct {
        const char* key;
        const std::string* value;
    } members[] = {
        {"CardNum", r.LOYCardNumber},
        {"PointsBefore", r.PointsBefore},
        {"PointsAfter", r.PointsAfter},
    };
    for (const auto& m : members)
        if (!crm::text(m.value).empty()) reply[m.key] = *m.value;
}

// Always sets cmdOffline_ and "Status" "A". "err" becomes "0", with the accepted texts, only when
// the caller's accepted() returns true.
void zelvanRunner::transactAttemptFailed(Json::Value& reply, crm::CallKind kind,
                                         const FailureAnswer& answer,
                                         const std::function<bool()>& accepted) {
    const FailureTexts& texts = answer.of(kind);
    cmdOffline_ = true;
    reply["Status"] = "A";
    if (texts.refused != nullptr) reply["errMsg"] = texts.refused;
    if (accepted()) {
        reply["err"] = "0";
        reply["errMsg"] = texts.accepted;
        reply["InfoMsg"] = texts.info;
    }
    putContactFields(reply, cardInfo());
}

// before_ is false when there is no card or no record.
JournalOfflineMark::JournalOfflineMark(const zelvanCardInfo* card)
    : record_(card != nullptr ? card->TransactDB() : nullptr),
      before_(record_ != nullptr && record_->Offline()) {}

// Does nothing without a record.
void JournalOfflineMark::attemptFailed(bool offline) {
    if (record_ != nullptr) record_->Offline(offline);
}

void JournalOfflineMark::answered() {
    if (record_ != nullptr) record_->Offline(before_);
}
