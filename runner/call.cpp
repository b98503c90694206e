// The CRM call attempt loop.
#include "runner/call.h"

#include <unistd.h>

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

metrics::CrmOutcome outcomeOf(int rc) {
    using metrics::CrmOutcome;
    if (rc == SOAP_OK) return CrmOutcome::Answered;
    if (rc == SOAP_CLI_FAULT || rc == SOAP_SVR_FAULT || rc == SOAP_FAULT)
        return CrmOutcome::SoapFault;
    if (rc == SOAP_TCP_ERROR) return CrmOutcome::ConnectFailed;
    if (rc == SOAP_EOF) return CrmOutcome::ClosedOrTimeout;
    if (rc == SOAP_SSL_ERROR) return CrmOutcome::TlsFailed;
    if (soap_http_error_check(rc)) return CrmOutcome::HttpError;
    return CrmOutcome::BadReply;
}

}  // namespace

const char kNoEndpointText[] = "Не задан адрес сервера ZelvanCRM (ConnectionString)";

CallSettings interactiveSettings(const RunnerConfig& conf) {
    CallSettings settings;
    settings.attempts = conf.retryCount;
    settings.connectTimeout = conf.connectTimeout;
    settings.sendRecvTimeout = conf.sendRecvTimeout;
    return settings;
}

CrmCall::CrmCall(zelvanRunner& runner, const CallSettings& settings, CallChannel& channel,
                 metrics::CrmOp op)
    : runner_(runner), settings_(settings), channel_(channel), op_(op) {
    endpoint_ = runner.conf_.connectionString;
    sessionType_ = runner.sessionType_;
    user_ = runner.conf_.userId;
    pass_ = runner.conf_.userPass;
    MutexLock lock(runner.tokenMutex_);
    if (settings.tokenAllowed && !runner.token_.empty() &&
        static_cast<int64_t>(time(nullptr)) - runner.tokenTime_ < runner.conf_.sessionTokenTTL) {
        token_ = runner.token_;
        haveToken_ = true;
    }
}

int CrmCall::unreachable() {
    return soap_set_sender_error(ctx_, kNoEndpointText, nullptr, SOAP_TCP_ERROR);
}

struct soap* CrmCall::begin(int i) {
    if (!runner_.master_) return nullptr;
    if (!channel_.ctx) channel_.ctx.reset(soap_copy(runner_.master_.get()));
    struct soap* ctx = channel_.ctx.get();
    if (ctx == nullptr) return nullptr;
    if (attemptOpen_) attemptEnded(ctx->error);
    if (i > 0) metrics::crmRetry(op_);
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
    sentToken_ = haveToken_ && (i == 0 || settings_.tokenOnRetries);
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
    ctx->connect_timeout = settings_.connectTimeout;
    ctx->send_timeout = ctx->recv_timeout = settings_.sendRecvTimeout;
    const std::string connect = std::to_string(settings_.connectTimeout);
    const std::string sendRecv = std::to_string(settings_.sendRecvTimeout);
    log("Используются таймауты для соединения/отправки/приема данных : (" + connect + "/" +
            sendRecv + "/" + sendRecv + ") cек.",
        LOG_STREAM, logConsole());
    flushLog();  // before the call waits on the network
    attemptStart_ = metrics::Clock::now();
    attemptOpen_ = true;
    return ctx;
}

void CrmCall::attemptEnded(int rc) {
    if (!attemptOpen_) return;
    attemptOpen_ = false;
    metrics::crmAttempt(op_, outcomeOf(rc), metrics::Clock::now() - attemptStart_);
}

void CrmCall::finish() {
    if (ctx_ == nullptr) return;
    if (attemptOpen_) attemptEnded(ctx_->error);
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

void CrmCall::putFault(Json::Value& reply, bool withDetail, const char* stringKey,
                       const char* detailKey) const {
    const std::string fault = faultString();
    if (!fault.empty()) reply[stringKey] = fault;
    const std::string detail = faultDetail();
    if (withDetail && !detail.empty()) reply[detailKey] = detail;
}
