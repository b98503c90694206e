// The connection check: Connection_Check with retries (start-up and the
// "Connect" command) or with one attempt (the background worker).
#include "common/convert.h"
#include "common/log.h"
#include "runner/call.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "runner/slots.h"

// Empties the request slot that the POS commands' connection check uses. The worker's check builds
// its own request and never touches this slot.
void zelvanRunner::clearConnInfo() {
    slots_->conn.clear();
}

// This is the command path. It uses the session channel and the shared slot, with worker false, so
// the call retries and cmdOffline_ is reset first.
int zelvanRunner::runConnInfo(Json::Value& out) {
    return connCheck(out, sessionChannel_, false);
}

// batchMutex_ is held for the whole check, so checks on batchChannel_ never overlap. The worker
// flag also limits the call to a single attempt.
int zelvanRunner::runConnInfoOnce(Json::Value& out) {
    MutexLock lock(batchMutex_);
    return connCheck(out, batchChannel_, true);
}

int zelvanRunner::connCheck(Json::Value& out, CallChannel& channel, bool worker) {
    // Without master_ nothing is sent and `out` is left untouched.
    if (!master_) return kCallNotStarted;
    // Only a command-driven check clears cmdOffline_. The worker's check leaves the value set by
    // earlier commands.
    if (!worker) cmdOffline_ = false;
    CallVariant variant;
    variant.singleAttempt = worker;
    CrmCall call(*this, metrics::CrmOp::ConnectionCheck, channel, variant);
    // The worker's check has a request object of its own: the POS commands'
    // belongs to them.
    RequestSlot<conn::ConnectionCheckInput> ownSlot;
    RequestSlot<conn::ConnectionCheckInput>& slot = worker ? ownSlot : slots_->conn;
    // Clearing before create means no request left over from an earlier call is reused.
    slot.clear();
    conn::ConnectionCheckInput* request = slot.create();

    Json::Value reply(Json::objectValue);
    call.start(reply);
    const int rc = call.run(
        reply, &conn::ConnectionCheckProxy::ConnectionCheck, request,
        [&](const conn::ConnectionCheckOutput& response) {
            // Any response marks the runner connected, even one that carries an error code.
            connected_ = true;
            reply["err"] = "0";
            reply["errMsg"] = "";
            const std::string& code = crm::text(response.ErrorCode);
            // With code "0", err becomes 0 and the success text is set, and the lambda returns
            // before ErrorMessage is read. With code "5", err becomes 5, online_ turns false and
            // "Offline" becomes "1", then a non-empty ErrorMessage replaces errMsg. With an empty
            // code, err stays "0" unless a message arrives.
            if (!code.empty()) {
                const int value = atoiClamp(code);
                reply["err"] = value;
                if (value == 0) {
                    reply["errMsg"] = "Успешное выполнение операции";
                    return;
                }
                online_ = false;  // the CRM refuses to serve
                reply["Offline"] = "1";
            }
            const std::string& message = crm::text(response.ErrorMessage);
            if (!message.empty()) reply["errMsg"] = cleanText(message);
        },
        [&](crm::CallKind kind, bool) { reply["errMsg"] = failureText(kind); });
    // The reply is copied out before the slot is cleared, so the result does not depend on the
    // request object.
    out = reply;
    slot.clear();
    return rc;
}
