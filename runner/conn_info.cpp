// The connection check: Connection_Check with retries (start-up and the
// "Connect" command) or with one attempt (the background worker).
#include "common/convert.h"
#include "common/log.h"
#include "runner/call.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "runner/slots.h"

void zelvanRunner::clearConnInfo() {
    slots_->conn.clear();
}

int zelvanRunner::runConnInfo(Json::Value& out) {
    return connCheck(out, conf_.retryCount, sessionChannel_, false);
}

int zelvanRunner::runConnInfoOnce(Json::Value& out) {
    MutexLock lock(batchMutex_);
    return connCheck(out, 1, batchChannel_, true);
}

int zelvanRunner::connCheck(Json::Value& out, int attempts, CallChannel& channel, bool worker) {
    if (!master_) return -1;
    if (!worker) cmdOffline_ = false;
    CallSettings settings;
    settings.attempts = attempts;
    settings.connectTimeout = conf_.connectTimeout;
    settings.sendRecvTimeout = conf_.sendRecvTimeout;
    settings.tokenAllowed = false;  // the check always sends user and password
    CrmCall call(*this, settings, channel, metrics::CrmOp::ConnectionCheck);
    // The worker's check has a request object of its own: the POS commands'
    // belongs to them.
    RequestSlot<conn::ConnectionCheckInput> ownSlot;
    RequestSlot<conn::ConnectionCheckInput>& slot = worker ? ownSlot : slots_->conn;

    online_ = false;
    Json::Value reply(Json::objectValue);
    reply["err"] = "-1";
    reply["errMsg"] = "Отсутствует соединение";
    log("Проверка соединения с сервером : ( " + conf_.connectionString + " )", LOG_STREAM,
        logConsole());

    int rc = -1;
    for (int i = 0; i < call.attempts(); i++) {
        slot.clear();
        struct soap* ctx = call.begin(i);
        if (ctx == nullptr) break;
        conn::ConnectionCheckInput* request = slot.create();
        conn::ConnectionCheckProxy proxy(ctx);
        conn::ConnectionCheckOutput response;
        rc = call.invoke(proxy, &conn::ConnectionCheckProxy::ConnectionCheck, request, response);
        if (rc == SOAP_OK) {
            call.refreshToken();
            connected_ = online_ = netStatus_ = true;
            reply["err"] = "0";
            reply["errMsg"] = "";
            const std::string& code = crm::text(response.ErrorCode);
            if (!code.empty()) {
                const int value = atoiClamp(code);
                reply["err"] = value;
                if (value == 0) {
                    reply["errMsg"] = "Успешное выполнение операции";
                    break;
                }
                online_ = false;
                reply["Offline"] = "1";
            }
            const std::string& message = crm::text(response.ErrorMessage);
            if (!message.empty()) reply["errMsg"] = cleanText(message);
            break;
        }
        online_ = false;
        reply["Offline"] = "1";
        reply["err"] = std::to_string(rc);
        reply["errMsg"] = crm::noConnection(rc) ? "Нет связи" : "Обслуживание временно ограничено";
        call.putFault(reply, conf_.debugErrInfoEnable);
        netStatus_ = false;
    }
    out = reply;
    slot.clear();
    call.finish();
    return rc;
}
