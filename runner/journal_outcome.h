// What a journalled operation (purchase, reversal, the reversal of an undo)
// may answer when the journal fails it: nothing is accepted that the journal
// does not hold, and nothing refused is ever delivered later.
#pragma once

#include <json/json.h>

#include <string>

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
                 const Json::Value& request, std::string& error,
                 const std::string* text = nullptr);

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

}  // namespace journalWrites
