// zelvanRunner: the one object through which the server talks to the loyalty
// CRM. It owns the configuration values, the SOAP master context, the CRM
// session (credentials and token), the per-operation request/reply objects,
// the current card and the journal. The POS commands' operations run under
// the server lock, one at a time, on the sessions' call context. The batch
// cycles ("Flush" and the background worker) hold the runner's batch cycle
// lock and make their calls on a call context of their own, so that the
// worker's calls never hold up a POS command. What both sides share is
// guarded: the session token by its own lock, the state flags as atomics,
// the journal by the journal's lock.
#pragma once

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "common/thread_safety.h"
#include "runner/batch_cycle.h"
#include "runner/cardinfo.h"
#include "runner/config.h"
#include "runner/results.h"
#include "storage/zelvandb.h"

struct soap;
struct RunnerSlots;
template <class Request>
class RequestSlot;
struct FailureAnswer;
struct MemberRule;
class CrmCall;
namespace crm {
enum class CallKind;
}  // namespace crm
namespace card {
class GetInfoInput;
class GetInfoOutput;
}  // namespace card
namespace order {
class ProcOrderOutput;
}  // namespace order
namespace hold {
class PointsOutput;
}  // namespace hold
namespace batch {
class BatchOrderSyncInput;
}  // namespace batch

// A call context: a copy of the master context, made once and cleared after
// every attempt, that keeps the connection of an answered call open for the
// next call (HTTP keep-alive; call.cpp). Used by one thread at a time.
struct CallChannel {
    struct Deleter {
        void operator()(struct soap* ctx) const;
    };
    std::unique_ptr<struct soap, Deleter> ctx;
    std::chrono::steady_clock::time_point answeredAt;  // when its connection last answered
};

// Fatal start-up error of the runner; the text is the message, optionally
// followed by ": " and the system's text for the current errno.
class zelvanException : public std::exception {
  public:
    zelvanException(const std::string& message, bool incSysMsg = false);
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

class zelvanRunner {
  public:
    // Who may call what. The server has one runner (`pRun`), used from many
    // threads:
    //  - The POS commands' operations (mk*Request, run*Info, runUndo, the
    //    correlate and clear steps, cardInfo/setCard/clearInfo) share the
    //    request slots, the current card and the execution state: the caller
    //    holds the server lock from the request builder to the end of its
    //    run, one command at a time.
    //  - The batch cycles (runBatchCycle, genServiceBatchRequest,
    //    runBatchInfo, clearBatchInfo) and runConnInfoOnce take the runner's
    //    batch cycle lock themselves; the caller must not hold it. They do
    //    not need the server lock: the background worker runs them without.
    //  - The configuration getters, the state flags, getToken/setToken and
    //    Storage() may be called from any thread at any time once InitZvnCRM
    //    has returned (the configuration does not change after it; the flags
    //    are atomics; the token has its own lock; the journal its own).
    //  - The start-up and teardown steps (_set_runner_version to InitZvnCRM,
    //    endZvnCRM) and the setters run on the main thread while no other
    //    thread uses the runner.
    // A run returns kCallNotStarted without a master context or without the
    // request its builder made; otherwise the SOAP layer's result of its last
    // attempt (0: the CRM answered; crm::classify tells the kind of a
    // failure) or, answered without the CRM, its offline result.
    zelvanRunner();
    ~zelvanRunner();
    zelvanRunner(const zelvanRunner&) = delete;
    zelvanRunner& operator=(const zelvanRunner&) = delete;

    // Start-up values handed over by the server before configuration: the
    // version (kept from the first call with a non-null text), the directory
    // of the SOAP message logs and the default journal path (a null pointer
    // clears these two). Texts are copied.
    void _set_runner_version(const char* text);
    void set_soaplog_path(const char* path);
    void set_dbfile(const char* path);

    // Creates the SOAP master context when there is none and returns it
    // (owned by the runner until endZvnCRM). Throws zelvanException when it
    // cannot be made.
    struct soap* initFramework();
    // Reads the configuration document and starts: journal, message logs,
    // TLS, the first connection check. Requires initFramework. Returns the
    // check's result (0: the CRM answered), 0 at once when already started.
    // Throws zelvanException on a fatal start-up error (the journal cannot
    // be opened, the TLS set-up fails).
    int InitZvnCRM(const Json::Value& conf);
    // Releases the request slots, the card, the call contexts and the master
    // context and closes the journal; waits for a batch cycle in progress.
    // Returns 0. No other thread may use the runner meanwhile.
    int endZvnCRM();

    // Configuration, as read by InitZvnCRM (the defaults before it). The
    // string getters return a null pointer for an empty value; the pointers
    // stay valid until the value is set again.
    const RunnerConfig& config() const { return conf_; }
    const char* getUserID() const { return cstr(conf_.userId); }
    const char* getUserPass() const { return cstr(conf_.userPass); }
    const char* getSessionType() const { return cstr(sessionType_); }
    // The session token last received ("" when none); a copy, as the calls
    // of both sides renew it.
    std::string getToken() const EXCLUDES(tokenMutex_) {
        MutexLock lock(tokenMutex_);
        return token_;
    }
    const char* getEndPoint() const { return cstr(conf_.connectionString); }
    // Each setter clears its value and copies the text when it is not null.
    // Start-up only (the calls read the values without a lock), except
    // setToken.
    void setUserID(const char* v) { assign(conf_.userId, v); }
    void setUserPass(const char* v) { assign(conf_.userPass, v); }
    void setSessionType(const char* v) { assign(sessionType_, v); }
    void setToken(const char* v) EXCLUDES(tokenMutex_) {
        MutexLock lock(tokenMutex_);
        assign(token_, v);
    }
    void setEndPoint(const char* v) { assign(conf_.connectionString, v); }
    void setTerminal(const char* v) { assign(conf_.terminal, v); }
    void setLocation(const char* v) { assign(conf_.location, v); }
    void setSourceSystem(const char* v) { assign(conf_.sourceSystem, v); }
    const char* getTerminal() const { return cstr(conf_.terminal); }
    const char* getLocation() const { return cstr(conf_.location); }
    const char* getSourceSystem() const { return cstr(conf_.sourceSystem); }
    const char* certfile() const { return cstr(conf_.certFilePath); }
    const char* keyfile() const { return cstr(conf_.certKeyFile); }
    const char* keypass() const { return cstr(conf_.certKeyPassword); }
    const char* capath() const { return cstr(conf_.certsCAPath); }
    const char* randfile() const { return cstr(conf_.randomDataPath); }
    const char* version() const { return cstr(version_); }

    const std::string& JsonRoot() const { return conf_.pmtJsonRootName; }
    bool useJsonRoot() const { return conf_.checkPmtJsonRoot; }
    // True when the root check is off; false when the root name is empty;
    // otherwise whether the request object has a member of that name.
    bool isJsonRoot(const Json::Value& request) const;

    bool azsIdentOverride() const { return conf_.azsIdentOverride; }
    bool debugErrInfoEnabled() const { return conf_.debugErrInfoEnable; }
    int getProductIdLenght() const { return conf_.productIdLength; }
    int getProductTrimLenght() const { return conf_.productTrimLength; }
    bool isProductZeroFilled() const { return conf_.productIdZeros && conf_.productIdLength > 0; }
    bool isProductZeroTrim() const { return conf_.productTrimZeros; }
    int getFlushTimeout() const { return conf_.backgndFlushPeriod; }
    int getOfflineCheckTimeout() const { return conf_.offlineCheckPeriod; }
    bool isAutosyncDailyEnabled() const { return conf_.autosyncDailyEnable; }
    int AutosyncDelay() const { return conf_.autosyncDailyDelay % 86400; }
    // The last day queued by the automatic daily tasks (the background
    // worker's thread only); a null text is ignored.
    const std::string& AutosyncLastDayStr() const { return autosyncLastDay_; }
    void AutosyncLastDayStr(const char* day) {
        if (day != nullptr) autosyncLastDay_ = day;
    }

    // Connection check (Connection_Check, "Connect"): RetryCount attempts;
    // `out` receives the check's reply members. Returns the result of the
    // last attempt, kCallNotStarted without a master context. A success
    // marks the CRM reachable and online. Server lock held.
    int runConnInfo(Json::Value& out);
    // The background worker's check: exactly one attempt, on the batch
    // cycles' call context under the batch cycle lock, without the server
    // lock; the POS command's offline flag and request slots are left alone.
    int runConnInfoOnce(Json::Value& out) EXCLUDES(batchMutex_);

    // Card information (Get_Info, "CardInfo"). mkCardRequest builds the
    // request from the command's member and fills the current card (made
    // when there is none): kRequestBuilt, kBadCardNumber, kBadQrCode, or
    // kRequestNotBuilt without a master context. runCardInfo sends it and
    // fills `out` with the reply, or with the offline answer when every
    // attempt failed; while the CRM is marked unreachable it answers at once
    // without a call ("err" "28") and returns kCallNotStarted, as it does
    // (out untouched) without a built request. Server lock held.
    RequestResult mkCardRequest(const Json::Value& request);
    int runCardInfo(Json::Value& out);

    // Purchase (Proc_Order, "PayBonus"). jsonOrderRequestCorrelate rewrites
    // the member "PayBonus" of the whole command object in place (the
    // server's clock, the client's card fields and times kept under other
    // names, contact fields from the current card); kRequestNotBuilt,
    // nothing changed, when it is missing, not an object or of wrong types.
    // mkOrderRequest builds the order request and the journal record (owned
    // by the current card) from the member: kRequestBuilt, kBadRequest,
    // kBadCardNumber, kBadQrCode or kRequestNotBuilt. runOrderInfo sends it
    // or, with `offline`, answers from the request stored on the card
    // (OfflineResult), and fills `out`; it moves the execution state and the
    // record's offline mark but does not journal: the caller stores the
    // request before and the reply after (journalWrites::runJournalled).
    // Server lock held from the correlation to the end of the run.
    RequestResult jsonOrderRequestCorrelate(Json::Value& request);
    RequestResult mkOrderRequest(const Json::Value& request);
    int runOrderInfo(Json::Value& out, bool offline);

    // Holds (Hold_Points, "HoldBonus") and their release (Unhold_Points,
    // "HoldReturn"), not journalled. jsonHoldRequestCorrelate rewrites the
    // member "HoldBonus" of the command object in place (the server's UTC
    // time and time value, the client's card fields kept, contact fields
    // from the current card): kRequestNotBuilt, nothing changed, when it is
    // missing, not an object or of wrong types. mkHoldRequest builds the
    // hold; mkUnHoldRequest the release, from the hold still held (its slot
    // is kept until the next hold) overridden by its own request. Both
    // return kRequestBuilt, kBadRequest, kBadCardNumber, kBadQrCode or
    // kRequestNotBuilt. runHoldInfo and runUnHoldInfo send them or, with
    // `offline`, answer from the request stored on the card (OfflineResult),
    // and fill `out`. Server lock held.
    RequestResult jsonHoldRequestCorrelate(Json::Value& request);
    RequestResult mkHoldRequest(const Json::Value& request);
    int runHoldInfo(Json::Value& out, bool offline);
    RequestResult mkUnHoldRequest(const Json::Value& request);
    int runUnHoldInfo(Json::Value& out, bool offline);

    // Purchase reversal (Order_Storno, "PayReturn"). mkStornRequest builds
    // the request and the reversal's journal record on the current card:
    // kRequestBuilt, kBadRequest or kRequestNotBuilt. runStornInfo sends it
    // or, with `offline`, answers from the request stored on the card
    // (OfflineResult), and fills `out`; journalled by the caller as a
    // purchase is. Server lock held.
    RequestResult mkStornRequest(const Json::Value& request);
    int runStornInfo(Json::Value& out, bool offline);

    // "Undo": cancels the last operation of a cheque. mkUndoRequest prepares
    // the current card (cheque number, contact fields, the journal's newest
    // record when it is a purchase, the execution state): kRequestBuilt,
    // kRequestNotBuilt without a master context. runUndo sends the reversal
    // of that purchase (journalled here, through
    // journalWrites::runJournalled) or the release of held points, fills
    // `out` and returns an UndoResult; kCallNotStarted without a master
    // context or a card. Server lock held.
    RequestResult mkUndoRequest(const Json::Value& request);
    int runUndo(Json::Value& out, bool offline);

    // How far the transaction in progress has got; the operations mirror it
    // into the current card. Server lock held.
    __ProcExecState getRunState() const { return runState_; }

    // Batch synchronisation (Batch_Order_Sync, "Flush", the background
    // worker). runBatchCycle runs one whole cycle under the batch cycle lock
    // (batch_cycle.h): collect the set, cut it into chunks, send, release,
    // drop; `task` null or without Id: the offline batch. `yield` (may be
    // null) is asked between chunks whether to stop there. Waits while
    // another cycle holds the lock.
    BatchCycleResult runBatchCycle(const storage::TaskSync* task, Json::Value& reply,
                                   bool workerLog, bool (*yield)() = nullptr) EXCLUDES(batchMutex_);
    //
    // The steps of a cycle, each taking the batch cycle lock:
    // Builds the request from the set (`taskBatch`: a task's batch, else the
    // offline batch); orders without goods are left out, the others copied
    // (the set may be released afterwards): kBatchBuilt, or kBatchSetEmpty
    // for a missing or empty set.
    BatchBuildResult genServiceBatchRequest(const storage::FlushOrderList* orders, bool taskBatch)
        EXCLUDES(batchMutex_);
    // Sends the built batch and fills `out` with the reply; returns the
    // result of the last attempt (0: delivered, also when the CRM answered
    // an error code), kCallNotStarted without a built batch (out untouched).
    int runBatchInfo(Json::Value& out, bool taskBatch) EXCLUDES(batchMutex_);
    // "Flush": with a "Date" and/or "Shift", queues `task` for them (or
    // takes the task already queued for them); with neither, the offline
    // batch is to be sent. kRequestBuilt, or kRequestNotBuilt (no master
    // context, no task, a refused value or a task that could not be queued:
    // nothing is queued). Server lock held.
    RequestResult mkBatchRequest(const Json::Value& request, storage::TaskSync* task);
    // "SyncTask" and the worker's daily tasks: queues a task for the
    // request's "Date" and/or "Shift". kTaskQueued, kTaskNotQueued,
    // kTaskNoDayOrShift, else the journal's code. Server lock held (the
    // worker takes it for its daily tasks).
    int mkSyncTask(const Json::Value& request);

    // The card of the request in progress (owned by the runner unless it
    // reports itself self-owned); null when there is none. Valid until the
    // next setCard, clearInfo or endZvnCRM. Server lock held.
    zelvanCardInfo* cardInfo() const { return card_.get(); }
    // Replaces the current card and takes it over; a null argument or the
    // same card does nothing. A replaced card is deleted unless it reports
    // itself self-owned at that moment (then its owner keeps it).
    void setCard(zelvanCardInfo* card);

    // Each clear step frees its operation's request and reply (the slot);
    // the next request builder makes a new one. Server lock held, except
    // clearBatchInfo (takes the batch cycle lock).
    void clearConnInfo();
    void clearCardInfo();
    void clearOrderInfo();
    void clearHoldInfo();
    void clearUnHoldInfo();
    void clearStornInfo();
    void clearBatchInfo() EXCLUDES(batchMutex_);
    // Deletes the current card (unless it is self-owned).
    void clearInfo();

    // The journal; thread-safe (its own lock), valid for the runner's life
    // (open between InitZvnCRM and endZvnCRM).
    storage::zelvanDb& Storage() { return db_; }

    // State flags, readable from any thread. `online`: the last CRM call was
    // answered. `cmdOffline`: the command in progress is to be, or was,
    // answered offline. `netStatus`: the CRM was reachable at the last
    // contact (false makes the transactions answer offline without a call).
    bool isOnline() const { return online_; }
    bool isCmdOffline() const { return cmdOffline_; }
    bool NetStatus() const { return netStatus_; }

  private:
    friend class CrmCall;

    struct MasterDeleter {
        void operator()(struct soap* ctx) const;
    };
    struct CardDeleter {
        void operator()(zelvanCardInfo* card) const;
    };
    struct FileCloser {
        void operator()(FILE* f) const;
    };

    // `channel`: the call context; `worker`: the background worker's check,
    // which leaves the POS command's offline flag and request objects alone.
    int connCheck(Json::Value& out, CallChannel& channel, bool worker);
    // The batch steps, the lock held.
    BatchBuildResult buildBatch(const storage::FlushOrderList* orders, bool taskBatch)
        REQUIRES(batchMutex_);
    int sendBatch(Json::Value& out, bool taskBatch) REQUIRES(batchMutex_);
    BatchCycleResult batchCycle(const storage::TaskSync* task, Json::Value& reply, bool workerLog,
                                bool (*yield)()) REQUIRES(batchMutex_);
    void endBatchCycle(bool taskBatch) REQUIRES(batchMutex_);
    void mapCardReply(Json::Value& reply, const card::GetInfoOutput& response,
                      const card::GetInfoInput& request);
    void mapOrderReply(Json::Value& reply, const order::ProcOrderOutput& response,
                       __ProcExecState entry);
    void orderAttemptFailed(Json::Value& reply, crm::CallKind kind, __ProcExecState entry);
    int orderOfflineAnswer(Json::Value& reply);
    // The request builders' common start: the offline flag cleared, the
    // current card (made when there is none; with `resetPoints` its points
    // total 0), the request's member types, its card number and contact
    // fields, then the offline flag set by the request or a network marked
    // down. 0, -1 without a master context, kBadRequest, -98 / -99.
    RequestResult startTransactRequest(const Json::Value& request, const MemberRule* rules,
                                       size_t count, bool resetPoints);
    // A transaction's call the CRM answered: the card's QR and contact
    // fields, "err" "0" with the success text, "Status" "A", "Offline" "0",
    // and a non-empty informational message as "zvnInfoMsg".
    void transactAnswered(Json::Value& reply, const std::string& info);
    void mapHoldReply(Json::Value& reply, const hold::PointsOutput& response);
    void mapUnHoldReply(Json::Value& reply, const hold::PointsOutput& response);
    // A transaction's failed attempt of the kind `kind` (after the call
    // loop's common steps): the offline-command flag and the texts of
    // `answer`; `accepted` moves the execution state and says whether the
    // transaction is accepted offline.
    void transactAttemptFailed(Json::Value& reply, crm::CallKind kind, const FailureAnswer& answer,
                               const std::function<bool()>& accepted);
    // Sets the execution state; with `toCard` the current card's too.
    void setRunState(__ProcExecState state, bool toCard);
    // Points the current transaction spends (0 without a card).
    double cardPoints() const;
    // The current card, created (runner-owned) when there is none.
    zelvanCardInfo& currentCard();
    void setUpMessageLogs();
    void setUpTls();
    void releaseAll() REQUIRES(batchMutex_);

    static const char* cstr(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
    static void assign(std::string& member, const char* v) {
        member.clear();
        if (v != nullptr) member = v;
    }

    // Opens, creates or upgrades the journal; throws zelvanException.
    void openJournal();

    RunnerConfig conf_;
    storage::zelvanDb db_;
    std::unique_ptr<FILE, FileCloser> sentLog_, recvLog_;  // outlive the master
    std::unique_ptr<struct soap, MasterDeleter> master_;
    // The call contexts, declared after the master: freed before it. The
    // POS commands' (under the server lock) and the batch cycles'.
    CallChannel sessionChannel_;
    // The one lock for batch cycles: a client's "Flush" and the worker's
    // cycles and connection checks never overlap; it guards what they use.
    mutable Mutex batchMutex_;
    CallChannel batchChannel_ GUARDED_BY(batchMutex_);
    std::unique_ptr<RequestSlot<batch::BatchOrderSyncInput>> batchSlot_ GUARDED_BY(batchMutex_);
    std::unique_ptr<RunnerSlots> slots_;
    std::unique_ptr<zelvanCardInfo, CardDeleter> card_;
    std::string soaplogPath_;
    std::string version_;
    // The CRM session: read and renewed by the calls of both sides.
    mutable Mutex tokenMutex_;
    std::string token_ GUARDED_BY(tokenMutex_);
    int64_t tokenTime_ GUARDED_BY(tokenMutex_) = 0;
    std::string sessionType_ = "Stateless";
    std::string autosyncLastDay_;
    __ProcExecState runState_ = PROC_STATE_INITIAL;

    // Written by the POS commands and by the batch cycles, read without a
    // lock for the sessions' log lines, the offline decisions and the
    // worker's scheduling: atomics.
    std::atomic<bool> initialized_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> online_{false};
    std::atomic<bool> cmdOffline_{false};
    std::atomic<bool> netStatus_{false};
};
