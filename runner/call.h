// The attempt loop every CRM call follows: per attempt the call context (a
// copy of the master context, made once and cleared for every attempt) with
// the session header and the call's time-outs, a one-second pause and a log
// line before a retry, and the session token taken over from the reply. The
// operations drive the loop and map the outcome themselves.
#pragma once

#include <json/json.h>

#include <string>

#include "common/metrics.h"
#include "runner/soap/crm_soap.h"

class zelvanRunner;
struct RunnerConfig;
struct CallChannel;

// How a call's attempts are made.
struct CallSettings {
    int attempts = 1;
    int connectTimeout = 5;
    int sendRecvTimeout = 10;
    // Whether the session token may be sent (never by the connection check)
    // and whether retries send it too (card information and batches: not).
    bool tokenAllowed = true;
    bool tokenOnRetries = true;
};

// Why every CRM call fails when ConnectionString is empty.
extern const char kNoEndpointText[];

// The settings of the calls made for a POS command: RetryCount attempts with
// the configured ConnectTimeout and SendRecvTimeout.
CallSettings interactiveSettings(const RunnerConfig& conf);

class CrmCall {
  public:
    // Takes private copies of the session type, user, password and, when one
    // is held and younger than SessionTokenTTL, the session token. The
    // attempts are made on `channel`'s call context (made on first use), and
    // each is counted for monitoring under the CRM operation `op`.
    CrmCall(zelvanRunner& runner, const CallSettings& settings, CallChannel& channel,
            metrics::CrmOp op);
    CrmCall(const CrmCall&) = delete;
    CrmCall& operator=(const CrmCall&) = delete;
    ~CrmCall() { finish(); }

    int attempts() const { return settings_.attempts; }
    // Prepares attempt i (from 0): what the previous attempt left on the call
    // context is freed (before a retry with its connection), the context gets
    // the header; before a retry, a one-second pause and "Повторная попытка
    // :[i+1]"; then the time-outs and their log line. Returns the context for
    // the attempt's proxy (owned by the channel).
    struct soap* begin(int i);
    struct soap* context() const {
        return ctx_;
    }

    // Right after the service call of an attempt, with its result: the
    // attempt's outcome and time are counted. An attempt not ended this way
    // is counted by the next begin() or by finish().
    void attemptEnded(int rc);

    // After an attempt: a session token in the reply header becomes the
    // runner's token (token time now); when the attempt sent the token and
    // failed before a reply header was read, the token counts as received.
    void refreshToken();

    // The failed attempt's fault in the reply: `stringKey` the fault string
    // and, when `withDetail` (DebugErrInfoEnable), `detailKey` the detail;
    // apostrophes cleaned, each only when there is one.
    void putFault(Json::Value& reply, bool withDetail, const char* stringKey = "zvnErrMsg",
                  const char* detailKey = "zvnErrInfo") const;
    // The failed attempt's fault string and detail, apostrophes cleaned
    // ("" when there is none).
    std::string faultString() const;
    std::string faultDetail() const;

    // Frees what the last attempt left on the call context; an answered
    // call's connection stays open for the next call (HTTP keep-alive).
    void finish();

    // The attempts of one call of the operation `method` of `Proxy` with the
    // request `in`: `beforeCall()` right before the service is called; the
    // first reply that arrives goes to `answered(reply)` once the session
    // token was taken over, and ends the attempts; each failed attempt goes
    // to `failed(rc)`. Returns the result of the last attempt (-1 when none
    // could start); the call context is cleared.
    template <class Proxy, class In, class Out, class Before, class Answered, class Failed>
    int run(int (Proxy::*method)(const char*, const char*, In*, Out&), In* in, Before beforeCall,
            Answered answered, Failed failed) {
        int rc = -1;
        for (int i = 0; i < attempts(); i++) {
            struct soap* ctx = begin(i);
            if (ctx == nullptr) break;
            Proxy proxy(ctx);
            Out reply;
            beforeCall();
            rc = invoke(proxy, method, in, reply);
            if (rc == SOAP_OK) {
                refreshToken();
                answered(static_cast<const Out&>(reply));
                break;
            }
            failed(rc);
        }
        finish();
        return rc;
    }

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

  private:
    // The failure of a call that has no endpoint (on the call context).
    int unreachable();

    zelvanRunner& runner_;
    CallSettings settings_;
    CallChannel& channel_;
    std::string endpoint_, sessionType_, user_, pass_, token_;
    bool haveToken_ = false;
    bool sentToken_ = false;
    struct soap* ctx_ = nullptr;  // the channel's call context during an attempt
    SOAP_ENV__Header* sentHeader_ = nullptr;
    metrics::CrmOp op_;
    metrics::Clock::time_point attemptStart_;
    bool attemptOpen_ = false;  // begun, not yet counted
};
