// The CRM call attempt loop and the table of how the operations' calls
// differ.
#include "runner/call.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "common/log.h"
#include "runner/request_rules.h"
#include "runner/runner.h"

namespace {

// A connection idle for longer is closed instead of reused: a link that went
// quiet for long may have been dropped on the way without either end being
// told (NAT, firewalls), and a request sent into it would only fail when the
// receive time-out runs out. A CRM that closes an idle connection itself is
// noticed before the request is sent (gSOAP then connects anew).
constexpr std::chrono::seconds kIdleLimit(30);

// Frees what the last attempt left on the call context; `closeConnection`
// also closes its connection, so that the next attempt opens a new one.
void clearContext(struct soap* ctx, bool closeConnection) {
    soap_destroy(ctx);
    soap_end(ctx);
    ctx->header = nullptr;
    if (closeConnection && soap_valid_socket(ctx->socket)) soap_force_closesock(ctx);
}

// The outcome counted for monitoring: the kind of the result, a failure
// that is neither a fault nor "no connection" told apart further.
metrics::CrmOutcome outcomeOf(int rc) {
    using metrics::CrmOutcome;
    switch (crm::classify(rc)) {
        case crm::CallKind::Answered:
            return CrmOutcome::Answered;
        case crm::CallKind::Unreachable:
            return CrmOutcome::ConnectFailed;
        case crm::CallKind::TimedOut:
            return CrmOutcome::ClosedOrTimeout;
        case crm::CallKind::SoapFault:
            return CrmOutcome::SoapFault;
        case crm::CallKind::BadMessage:
            break;
    }
    if (rc == SOAP_SSL_ERROR) return CrmOutcome::TlsFailed;
    if (soap_http_error_check(rc)) return CrmOutcome::HttpError;
    return CrmOutcome::BadReply;
}

using metrics::CrmOp;
const char* const kZvnFault = "zvnErrMsg";
const char* const kZvnDetail = "zvnErrInfo";

// How the operations' calls differ. Columns: operation, waiting line, the
// line names the endpoint, timing, token sent, token taken from failed
// attempts too, network down on, offline-command flag cleared before each
// call, fault member, detail member, fault string as the detail too.
const CallPolicy kCallPolicies[] = {
    // The check never sends the token and takes one only from an answer;
    // any failure marks the network down.
    {CrmOp::ConnectionCheck, "Проверка соединения с сервером : ( ", true, Timing::Interactive,
     TokenUse::Never, false, NetDownOn::AnyFailure, false, kZvnFault, kZvnDetail, false},
    // Card information sends the token on its first attempt only; only "no
    // connection" marks the network down.
    {CrmOp::GetInfo, "Ожидание ответа от сервера по карте", false, Timing::Interactive,
     TokenUse::FirstAttempt, true, NetDownOn::NoConnection, false, kZvnFault, kZvnDetail, false},
    {CrmOp::ProcOrder, "Ожидание ответа от сервера на списание/начисление бонусов", false,
     Timing::Interactive, TokenUse::EveryAttempt, true, NetDownOn::AnyFailure, true, kZvnFault,
     kZvnDetail, false},
    // A reversal shows the fault string as its detail too.
    {CrmOp::OrderStorno, "Ожидание ответа от сервера на сторнирование покупки", false,
     Timing::Interactive, TokenUse::EveryAttempt, true, NetDownOn::AnyFailure, true, kZvnFault,
     kZvnDetail, true},
    {CrmOp::HoldPoints, "Ожидание ответа от сервера на резервирование бонусов", false,
     Timing::Interactive, TokenUse::EveryAttempt, true, NetDownOn::AnyFailure, true, kZvnFault,
     kZvnDetail, false},
    // A release logs the hold's line.
    {CrmOp::UnholdPoints, "Ожидание ответа от сервера на резервирование бонусов", false,
     Timing::Interactive, TokenUse::EveryAttempt, true, NetDownOn::AnyFailure, true, kZvnFault,
     kZvnDetail, false},
    // A batch has its own retries and time-out, sends the token on its first
    // attempt only, and shows the fault in "errMsg" and "errInfo".
    {CrmOp::BatchOrderSync, "Запуск синхронизации offline транзакций", false, Timing::Batch,
     TokenUse::FirstAttempt, true, NetDownOn::NoConnection, false, "errMsg", "errInfo", false},
};

}  // namespace

const char kNoEndpointText[] = "Не задан адрес сервера ZelvanCRM (ConnectionString)";

const char* failureText(crm::CallKind kind) {
    return crm::noConnection(kind) ? "Нет связи" : "Обслуживание временно ограничено";
}

const CallPolicy& callPolicy(metrics::CrmOp op) {
    for (const CallPolicy& p : kCallPolicies)
        if (p.op == op) return p;
    abort();  // every operation has its row
}

CrmCall::CrmCall(zelvanRunner& runner, metrics::CrmOp op, CallChannel& channel, CallVariant variant)
    : runner_(runner), policy_(callPolicy(op)), channel_(channel) {
    const RunnerConfig& conf = runner.conf_;
    attempts_ = conf.retryCount;
    connectTimeout_ = conf.connectTimeout;
    sendRecvTimeout_ = conf.sendRecvTimeout;
    if (policy_.timing == Timing::Batch) {
        attempts_ = variant.taskBatch ? conf.retryTaskCount : conf.retryOffSyncCount;
        sendRecvTimeout_ =
            std::max(conf.sendRecvTimeout,
                     variant.taskBatch ? conf.sendRecvTaskTimeout : conf.sendRecvOffSyncTimeout);
    }
    if (variant.singleAttempt) attempts_ = 1;
    endpoint_ = conf.connectionString;
    sessionType_ = runner.sessionType_;
    user_ = conf.userId;
    pass_ = conf.userPass;
    MutexLock lock(runner.tokenMutex_);
    if (policy_.token != TokenUse::Never && !runner.token_.empty() &&
        static_cast<int64_t>(time(nullptr)) - runner.tokenTime_ < runner.conf_.sessionTokenTTL) {
        token_ = runner.token_;
        haveToken_ = true;
    }
}

void CrmCall::start(Json::Value& reply) {
    runner_.online_ = false;
    reply["err"] = "-1";
    reply["errMsg"] = "Отсутствует соединение";
    std::string line = policy_.waitingLine;
    if (policy_.lineNamesEndpoint) line += endpoint_ + " )";
    log(line, LOG_STREAM, logConsole());
}

int CrmCall::unreachable() {
    return soap_set_sender_error(ctx_, kNoEndpointText, nullptr, SOAP_TCP_ERROR);
}

struct soap* CrmCall::begin(int i) {
    if (!runner_.master_) return nullptr;
    if (!channel_.ctx) channel_.ctx.reset(soap_copy(runner_.master_.get()));
    struct soap* ctx = channel_.ctx.get();
    if (ctx == nullptr) return nullptr;
    if (i > 0) metrics::crmRetry(policy_.op);
    // Each attempt starts as a fresh copy of the master would: the call
    // before left nothing (finish()), a failed attempt leaves its data and
    // its connection, which a retry never reuses, and a connection idle for
    // too long is not reused either.
    const bool stale = std::chrono::steady_clock::now() - channel_.answeredAt > kIdleLimit;
    if (i > 0 || stale) clearContext(ctx, true);
    ctx_ = ctx;
    // An empty value is an unset one: its element is left out.
    auto set = [](std::optional<std::string>& field, const std::string& v) {
        if (!v.empty()) field = v;
    };
    crm::Header h;
    set(h.sessionType, sessionType_);
    sentToken_ = haveToken_ && (i == 0 || policy_.token == TokenUse::EveryAttempt);
    if (sentToken_) {
        set(h.sessionToken, token_);
    } else {
        set(h.usernameToken, user_);
        set(h.passwordText, pass_);
    }
    if (i > 0) {
        flushLog();  // what the failed attempt logged, before the pause
        sleep(1);
        log("Повторная попытка :[" + std::to_string(i + 1) + "]", LOG_STREAM, logConsole());
    }
    crm::setHeader(ctx, h);
    sentHeader_ = ctx->header;
    ctx->connect_timeout = connectTimeout_;
    ctx->send_timeout = ctx->recv_timeout = sendRecvTimeout_;
    const std::string connect = std::to_string(connectTimeout_);
    const std::string sendRecv = std::to_string(sendRecvTimeout_);
    log("Используются таймауты для соединения/отправки/приема данных : (" + connect + "/" +
            sendRecv + "/" + sendRecv + ") cек.",
        LOG_STREAM, logConsole());
    flushLog();  // before the call waits on the network
    attemptStart_ = metrics::Clock::now();
    return ctx;
}

void CrmCall::attemptEnded(int rc) {
    metrics::crmAttempt(policy_.op, outcomeOf(rc), metrics::Clock::now() - attemptStart_);
}

void CrmCall::finish() {
    if (ctx_ == nullptr) return;
    // An answered call leaves its connection open unless the CRM asked to
    // close it: the next call reuses it. After a failure it is closed, so
    // that the next call starts on a new connection.
    const bool answered = ctx_->error == SOAP_OK;
    clearContext(ctx_, !answered);
    if (answered) channel_.answeredAt = std::chrono::steady_clock::now();
    ctx_ = nullptr;
}

void CrmCall::refreshToken() {
    if (!ctx_) return;
    MutexLock lock(runner_.tokenMutex_);
    if (ctx_->header == sentHeader_) {
        // No reply header was read: a token sent counts as received.
        if (sentToken_) runner_.tokenTime_ = static_cast<int64_t>(time(nullptr));
        return;
    }
    std::optional<std::string> token = crm::replyToken(ctx_);
    if (token) {
        runner_.token_ = *token;
        runner_.tokenTime_ = static_cast<int64_t>(time(nullptr));
    }
}

std::string CrmCall::faultString() const {
    if (!ctx_) return std::string();
    // A transport error has no fault of the CRM's: the SOAP layer then
    // describes the error itself (a fault received is kept as it came).
    if (ctx_->error != SOAP_OK) soap_set_fault(ctx_);
    return cleanText(crm::faultString(ctx_));
}

std::string CrmCall::faultDetail() const {
    if (!ctx_) return std::string();
    if (ctx_->error != SOAP_OK) soap_set_fault(ctx_);
    return cleanText(crm::faultDetail(ctx_));
}

void CrmCall::beforeCall() {
    if (policy_.clearsCmdOffline) runner_.cmdOffline_ = false;
}

void CrmCall::attemptAnswered() {
    refreshToken();
    runner_.online_ = runner_.netStatus_ = true;
}

void CrmCall::attemptFailed(Json::Value& reply, int rc) {
    runner_.online_ = false;
    reply["Offline"] = "1";
    reply["err"] = std::to_string(rc);
    const std::string fault = faultString();
    if (!fault.empty()) {
        reply[policy_.faultKey] = fault;
        if (policy_.faultAsDetail) reply[policy_.detailKey] = fault;
    }
    const std::string detail = faultDetail();
    if (runner_.conf_.debugErrInfoEnable && !detail.empty()) reply[policy_.detailKey] = detail;
    if (policy_.tokenFromFailures) refreshToken();
    if (policy_.netDown == NetDownOn::AnyFailure || crm::noConnection(rc))
        runner_.netStatus_ = false;
}
