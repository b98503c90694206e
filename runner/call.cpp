// The CRM call attempt loop.
#include "runner/call.h"

#include <unistd.h>

#include <ctime>

#include "common/log.h"
#include "runner/request_rules.h"
#include "runner/runner.h"

namespace {

// A kept connection idle for longer is closed instead of reused: a link that
// went quiet for long may have been dropped on the way without either end
// being told (NAT, firewalls), and a request sent into it would only fail
// when the receive time-out runs out. A CRM that closes an idle connection
// itself is noticed before the request is sent, and a new one is opened.
constexpr std::chrono::seconds kKeptIdleLimit(30);

// Moves an open CRM connection from one context to another: the socket, its
// TLS state and the host and port it was opened for (gSOAP reuses a socket
// for the next request only when the endpoint's host and port are the same
// and the connection is still alive; otherwise it closes it and connects
// anew). `from` is left without a connection, so that freeing it closes
// nothing.
void moveConnection(struct soap* to, struct soap* from) {
    to->socket = from->socket;
    from->socket = SOAP_INVALID_SOCKET;
    to->keep_alive = from->keep_alive;
    from->keep_alive = 0;
    to->port = from->port;
    soap_strcpy(to->host, sizeof to->host, from->host);
    to->ssl = from->ssl;
    from->ssl = nullptr;
    to->bio = from->bio;
    from->bio = nullptr;
    // The TLS session of a connection closed in between, for a quick
    // handshake when connecting again.
    if (to->session != nullptr) SSL_SESSION_free(to->session);
    to->session = from->session;
    from->session = nullptr;
    soap_strcpy(to->session_host, sizeof to->session_host, from->session_host);
    to->session_port = from->session_port;
}

}  // namespace

CallSettings interactiveSettings(const RunnerConfig& conf) {
    CallSettings settings;
    settings.attempts = conf.retryCount;
    settings.connectTimeout = conf.connectTimeout;
    settings.sendRecvTimeout = conf.sendRecvTimeout;
    return settings;
}

CrmCall::CrmCall(zelvanRunner& runner, const CallSettings& settings)
    : runner_(runner), settings_(settings) {
    endpoint_ = runner.conf_.connectionString;
    sessionType_ = runner.sessionType_;
    user_ = runner.conf_.userId;
    pass_ = runner.conf_.userPass;
    if (settings.tokenAllowed && !runner.token_.empty() &&
        static_cast<int64_t>(time(nullptr)) - runner.tokenTime_ < runner.conf_.sessionTokenTTL) {
        token_ = runner.token_;
        haveToken_ = true;
    }
}

struct soap* CrmCall::begin(int i) {
    ctx_.reset();
    ctx_ = crm::copyContext(runner_.master_.get());
    if (!ctx_) return nullptr;
    if (runner_.kept_ && std::chrono::steady_clock::now() - runner_.keptAt_ > kKeptIdleLimit)
        runner_.kept_.reset();
    if (runner_.kept_) moveConnection(ctx_.get(), runner_.kept_.get());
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
        sleep(1);
        log("Повторная попытка :[" + std::to_string(i + 1) + "]", LOG_STREAM, logConsole());
    }
    crm::setHeader(ctx_.get(), h);
    sentHeader_ = ctx_->header;
    ctx_->connect_timeout = settings_.connectTimeout;
    ctx_->send_timeout = ctx_->recv_timeout = settings_.sendRecvTimeout;
    const std::string connect = std::to_string(settings_.connectTimeout);
    const std::string sendRecv = std::to_string(settings_.sendRecvTimeout);
    log("Используются таймауты для соединения/отправки/приема данных : (" + connect + "/" +
            sendRecv + "/" + sendRecv + ") cек.",
        LOG_STREAM, logConsole());
    return ctx_.get();
}

void CrmCall::finish() {
    struct soap* ctx = ctx_.get();
    // An answered call leaves the connection open unless the CRM asked to
    // close it: it is kept for the next call. After a failure it is closed
    // with the copy, so that the next call starts on a fresh connection.
    if (ctx != nullptr && ctx->error == SOAP_OK && soap_valid_socket(ctx->socket) &&
        ctx->keep_alive != 0) {
        if (!runner_.kept_) runner_.kept_.reset(soap_new1(crm::kClientMode));
        if (runner_.kept_) {
            moveConnection(runner_.kept_.get(), ctx);
            runner_.keptAt_ = std::chrono::steady_clock::now();
        }
    }
    ctx_.reset();
}

void CrmCall::refreshToken() {
    if (!ctx_) return;
    if (ctx_->header == sentHeader_) {
        // No reply header was read: a token sent counts as received.
        if (sentToken_) runner_.tokenTime_ = static_cast<int64_t>(time(nullptr));
        return;
    }
    std::optional<std::string> token = crm::replyToken(ctx_.get());
    if (token) {
        runner_.token_ = *token;
        runner_.tokenTime_ = static_cast<int64_t>(time(nullptr));
    }
}

std::string CrmCall::faultString() const {
    if (!ctx_) return std::string();
    // A transport error has no fault of the CRM's: the SOAP layer then
    // describes the error itself (a fault received is kept as it came).
    if (ctx_->error != SOAP_OK) soap_set_fault(ctx_.get());
    return cleanText(crm::faultString(ctx_.get()));
}

std::string CrmCall::faultDetail() const {
    if (!ctx_) return std::string();
    if (ctx_->error != SOAP_OK) soap_set_fault(ctx_.get());
    return cleanText(crm::faultDetail(ctx_.get()));
}

void CrmCall::putFault(Json::Value& reply, bool withDetail, const char* stringKey,
                       const char* detailKey) const {
    const std::string fault = faultString();
    if (!fault.empty()) reply[stringKey] = fault;
    const std::string detail = faultDetail();
    if (withDetail && !detail.empty()) reply[detailKey] = detail;
}
