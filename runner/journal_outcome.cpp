// The journal steps' answers to a failing journal (see journal_outcome.h).
#include "runner/journal_outcome.h"

#include "common/json_util.h"
#include "common/log.h"
#include "runner/cardinfo.h"
#include "storage/status.h"
#include "storage/zelvandb.h"

namespace journalWrites {

const char kJournalRefusedText[] = "Ошибка создания запроса";

namespace {

// Returns an empty key when there is no record or the record has no ID, so the log lines can still
// be built.
std::string keyOf(const storage::TransactDB* record) {
    return record != nullptr && record->ID() != nullptr ? record->ID() : "";
}

void logError(const std::string& msg) {
    log(msg, ERR_STREAM, logConsole());
}

// True only when the key is non-empty, the lookup returns DB_OK and at least one offline-saved row
// is found. A failed lookup counts as not held.
bool heldOffline(storage::zelvanDb& db, const std::string& key) {
    if (key.empty()) return false;
    storage::TransactDBList found;
    return db.get_offlineSaved_record(&found, key) == storage::DB_OK && !found.empty();
}

}  // namespace

int storeRequest(storage::zelvanDb& db, const storage::TransactDB* record,
                 const Json::Value& request, std::string& error, const std::string* text) {
    // Any status other than DB_DONE is logged with the operation's key and returned unchanged, so
    // the caller decides what to do.
    const int status = db.InsRequest(record, request, &error, text);
    if (status != storage::DB_DONE)
        logError("Ошибка сохранения запроса в БД (операция '" + keyOf(record) + "'): " + error +
                 " - запрос не отправлен");
    return status;
}

Outcome storeOutcome(storage::zelvanDb& db, const storage::TransactDB* record,
                     const Json::Value& reply, const Json::Value& member, int rc) {
    Outcome out;
    out.status = db.UpdRespond(record, reply, rc, &out.error);
    // When the update succeeds, keep stays true and error stays empty.
    if (out.status == storage::DB_DONE) return out;
    const std::string key = keyOf(record);
    const std::string failed =
        "Ошибка сохранения ответа в БД (операция '" + key + "'): " + out.error + " - ";
    // The reply counts as given without the CRM when the record is flagged offline or the
    // operation's member carries "Offline" "1".
    const bool withoutCrm = (record != nullptr && record->Offline()) ||
                            (member.isObject() && Jval2Str(member["Offline"]) == "1");
    // The order of these checks matters. An offline-saved row keeps the reply even when withoutCrm
    // is true, and only a CRM-less reply that no such row holds sets keep to false.
    if (heldOffline(db, key)) {
        logError(failed + "операция сохранена в OFFLINE и будет отправлена");
    } else if (withoutCrm) {
        out.keep = false;
        logError(failed + "операция не сохранена, кассе отправлен отказ");
    } else {
        logError(failed + "операция проведена в ZelvanCRM, требуется сверка");
    }
    return out;
}

Json::Value refusal(const std::string& error) {
    Json::Value member(Json::objectValue);
    member["err"] = "-1";
    member["errMsg"] = kJournalRefusedText;
    member["Status"] = "R";
    member["zvnErrMsg"] = error;
    return member;
}

Journalled runJournalled(storage::zelvanDb& db, zelvanCardInfo& card,
                         const Json::Value& commandObject, Json::Value& reply,
                         const std::string& name, const std::function<int(Json::Value&)>& run,
                         const StepLines& lines,
                         const std::function<void(const std::string&)>& logStep) {
    Journalled out;
    // The command object is saved on the card first, so getQueryBuf can hand its stored text to
    // storeRequest.
    card.saveQueryBuf(commandObject);
    logStep(lines.request);
    const int status =
        storeRequest(db, card.TransactDB(), commandObject, out.error, &card.getQueryBuf());
    // A request the journal did not store is never run. The result then has ran false, rc -1, keep
    // true and the journal's error.
    if (status != storage::DB_DONE) {
        if (lines.status) logStep("Статус сохранения : " + std::to_string(status));
        return out;
    }
    out.ran = true;
    // run writes into reply[name], and the subscript creates that member when it is absent.
    out.rc = run(reply[name]);
    logStep(lines.reply);
    // The whole reply is stored, and the operation's own member is passed separately for the
    // "Offline" check.
    const Outcome stored = storeOutcome(db, card.TransactDB(), reply, reply[name], out.rc);
    if (lines.status) logStep("Статус сохранения : " + std::to_string(stored.status));
    out.keep = stored.keep;
    out.error = stored.error;
    return out;
}

}  // namespace journalWrites
