// A journalled operation (purchase, reversal, the reversal of an undo): its
// request stored before the CRM is called and its reply after, and what it
// may answer when the journal fails it: nothing is accepted that the journal
// does not hold, and nothing refused is ever delivered later.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>

class zelvanCardInfo;
namespace storage {
class zelvanDb;
class TransactDB;
}  // namespace storage

namespace journalWrites {

// The text the cash register reads when the journal refuses an operation.
extern const char kJournalRefusedText[];

// Journals the request of a new operation (InsRequest; `text` is the
// request already written as compact JSON, when the caller has it). Returns
// the journal's status; on failure the journal's text goes to `error` and
// the error stream names the operation's key.
int storeRequest(storage::zelvanDb& db, const storage::TransactDB* record,
                 const Json::Value& request, std::string& error, const std::string* text = nullptr);

// How a reply stands once its outcome was (or could not be) stored.
struct Outcome {
    int status = 0;     // UpdRespond's status (101 = stored)
    bool keep = true;   // false: the reply must become a refusal
    std::string error;  // the journal's text when the update failed
};

// Stores the reply `reply` and the run result `rc` (UpdRespond); `member` is
// the operation's own member of the reply. When that fails:
//  - the operation's OFFLINE row is in the journal: the reply stands (the
//    operation will be sent);
//  - the reply was given without the CRM ("Offline" "1" or an offline
//    record) and no OFFLINE row holds it: the reply must become a refusal
//    (nothing will ever send it);
//  - otherwise the CRM has the operation: the reply stands.
// Each failure is written to the error stream with the operation's key.
Outcome storeOutcome(storage::zelvanDb& db, const storage::TransactDB* record,
                     const Json::Value& reply, const Json::Value& member, int rc);

// The reply member of an operation the journal refused: "err" "-1", "errMsg"
// kJournalRefusedText, "Status" "R", "zvnErrMsg" the journal's text.
Json::Value refusal(const std::string& error);

// The log lines of a journalled operation's steps.
struct StepLines {
    const char* request;  // before its request is stored
    const char* reply;    // before its reply is stored
    bool status;  // "Статус сохранения : " and the journal's status after each store
};

// How a journalled operation went.
struct Journalled {
    bool ran = false;   // its request was stored and the operation run
    bool keep = true;   // false: the journal failed it, the reply member must become a refusal
    int rc = -1;        // the run's result (-1 when it did not run)
    std::string error;  // the journal's text when it failed
};

// One journalled operation whose request and journal record were built on
// `card`: the command object is kept on the card and journalled
// (storeRequest); when that succeeded, `run` fills the member `name` of
// `reply` and returns its result, and reply and result are journalled
// (storeOutcome). A request the journal does not hold is not run. The steps'
// lines go to `logStep`.
Journalled runJournalled(storage::zelvanDb& db, zelvanCardInfo& card,
                         const Json::Value& commandObject, Json::Value& reply,
                         const std::string& name, const std::function<int(Json::Value&)>& run,
                         const StepLines& lines,
                         const std::function<void(const std::string&)>& logStep);

}  // namespace journalWrites
