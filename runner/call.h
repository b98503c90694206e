// The one attempt loop of every CRM call: per attempt the call context (a
// copy of the master context, made once and cleared for every attempt) with
// the session header and the call's time-outs, a one-second pause and a log
// line before a retry, the session token taken over from the reply, and the
// flags and reply members every operation sets alike. What differs between
// the operations is a row of one table (CallPolicy); the operations map the
// CRM's reply, and the kind of a failure, into their own answers.
#pragma once

#include <json/json.h>

#include <string>

#include "common/metrics.h"
#include "runner/soap/crm_soap.h"

class zelvanRunner;
struct RunnerConfig;
struct CallChannel;

// When an operation's attempts send the session token (a valid one held);
// otherwise they send user and password.
enum class TokenUse { Never, FirstAttempt, EveryAttempt };
// Which failed attempts mark the network down (`netStatus` false).
enum class NetDownOn { NoConnection, AnyFailure };
// Attempts and time-outs: RetryCount, ConnectTimeout and SendRecvTimeout, or
// the batch's own (RetryTaskCount / RetryOffSyncCount, and the larger of
// SendRecvTimeout and SendRecvTaskTimeout / SendRecvOffSyncTimeout).
enum class Timing { Interactive, Batch };

// How the calls of one CRM operation differ; everything else the attempt
// loop does alike for all. One row per operation (call.cpp).
struct CallPolicy {
    metrics::CrmOp op;
    const char* waitingLine;  // logged when the call starts
    bool lineNamesEndpoint;   // the line goes on with the endpoint and " )"
    Timing timing;
    TokenUse token;
    bool tokenFromFailures;  // a failed attempt renews the token too, not only an answer
    NetDownOn netDown;
    bool clearsCmdOffline;  // the offline-command flag is cleared before each service call
    // Where a failed attempt's fault string and (with DebugErrInfoEnable)
    // detail go; `faultAsDetail`: the string goes to the detail's member as
    // well (the detail then replaces it).
    const char* faultKey;
    const char* detailKey;
    bool faultAsDetail;
};
const CallPolicy& callPolicy(metrics::CrmOp op);

// What a call chooses beyond its operation's row.
struct CallVariant {
    bool taskBatch = false;      // a batch: a task's (else the offline batch)
    bool singleAttempt = false;  // exactly one attempt (the worker's check)
};

// The "errMsg" of a failed call: "Нет связи" when there was no connection,
// "Обслуживание временно ограничено" for any other failure.
const char* failureText(crm::CallKind kind);

// Why every CRM call fails when ConnectionString is empty.
extern const char kNoEndpointText[];

class CrmCall {
  public:
    // Takes private copies of the session type, user, password and, when the
    // operation sends one and one is held younger than SessionTokenTTL, the
    // session token. The attempts are made on `channel`'s call context (made
    // on first use), each counted for monitoring under the operation.
    CrmCall(zelvanRunner& runner, metrics::CrmOp op, CallChannel& channel,
            CallVariant variant = CallVariant());
    CrmCall(const CrmCall&) = delete;
    CrmCall& operator=(const CrmCall&) = delete;
    ~CrmCall() { finish(); }

    int attempts() const { return attempts_; }

    // The start of a call: `online` false, the reply "err" "-1" and "errMsg"
    // "Отсутствует соединение", the operation's waiting line in the log.
    void start(Json::Value& reply);
    // The failed attempt's fault string and detail, apostrophes cleaned
    // ("" when there is none).
    std::string faultString() const;
    std::string faultDetail() const;

    // The attempts of one call of the operation `method` of `Proxy` with the
    // request `in`, the one loop of every CRM call. The first reply that
    // arrives ends the attempts: the session token is taken over, `online`
    // and `netStatus` become true, and `answered(reply)` maps it into
    // `reply`. A failed attempt sets `online` false, "Offline" "1", "err" the
    // result as text and the fault members, takes over the token and marks
    // the network down as the operation's row says; then `failed(kind,
    // last)` adds the operation's answer (`last`: no attempt follows).
    // Returns the result of the last attempt (-1 when none could start); the
    // call context is cleared.
    template <class Proxy, class In, class Out, class Answered, class Failed>
    int run(Json::Value& reply, int (Proxy::*method)(const char*, const char*, In*, Out&), In* in,
            Answered answered, Failed failed) {
        int rc = -1;
        for (int i = 0; i < attempts(); i++) {
            struct soap* ctx = begin(i);
            if (ctx == nullptr) break;
            Proxy proxy(ctx);
            Out response;
            beforeCall();
            rc = invoke(proxy, method, in, response);
            const crm::CallKind kind = crm::classify(rc);
            if (kind == crm::CallKind::Answered) {
                attemptAnswered();
                answered(static_cast<const Out&>(response));
                break;
            }
            attemptFailed(reply, rc);
            failed(kind, i + 1 == attempts());
        }
        finish();
        return rc;
    }

  private:
    // Prepares attempt i (from 0): what the previous attempt left on the call
    // context is freed (before a retry with its connection), the context gets
    // the header; before a retry, a one-second pause and "Повторная попытка
    // :[i+1]"; then the time-outs and their log line. Returns the context for
    // the attempt's proxy (owned by the channel).
    struct soap* begin(int i);
    // Right after the service call of an attempt, with its result: the
    // attempt's outcome and time are counted.
    void attemptEnded(int rc);

    // Frees what the last attempt left on the call context; an answered
    // call's connection stays open for the next call (HTTP keep-alive).
    void finish();

    // Calls `method` of `proxy` at the configured endpoint. Without one (an
    // empty ConnectionString) the call fails as for an unreachable CRM,
    // without falling back on the service's built-in address.
    template <class Proxy, class In, class Out>
    int invoke(Proxy& proxy, int (Proxy::*method)(const char*, const char*, In*, Out&), In* in,
               Out& reply) {
        const int rc = endpoint_.empty() ? unreachable()
                                         : (proxy.*method)(endpoint_.c_str(), nullptr, in, reply);
        attemptEnded(rc);
        return rc;
    }

    // The failure of a call that has no endpoint (on the call context).
    int unreachable();
    // Right before an attempt's service call.
    void beforeCall();
    // After an attempt: a session token in the reply header becomes the
    // runner's token (token time now); when the attempt sent the token and
    // failed before a reply header was read, the token counts as received.
    void refreshToken();
    // The common steps of an answered and of a failed attempt (run()).
    void attemptAnswered();
    void attemptFailed(Json::Value& reply, int rc);

    zelvanRunner& runner_;
    const CallPolicy& policy_;
    CallChannel& channel_;
    int attempts_ = 1;
    int connectTimeout_ = 5;
    int sendRecvTimeout_ = 10;
    std::string endpoint_, sessionType_, user_, pass_, token_;
    bool haveToken_ = false;
    bool sentToken_ = false;
    struct soap* ctx_ = nullptr;  // the channel's call context during an attempt
    SOAP_ENV__Header* sentHeader_ = nullptr;
    metrics::Clock::time_point attemptStart_;
};
