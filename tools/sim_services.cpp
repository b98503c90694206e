// The service implementations of the simulator and the request handler.
#include "tools/sim_services.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "common/convert.h"

// The generated namespace tables (conn_namespaces, ...), one per service.
#include "batch.nsmap"
#include "card.nsmap"
#include "conn.nsmap"
#include "hold.nsmap"
#include "order.nsmap"
#include "storn.nsmap"

namespace sim {

const struct Namespace* allNamespaces() {
    // Built once, on first use. For a prefix that several tables define, the first one seen wins,
    // in the order conn, card, order, storn, batch, hold.
    static const std::vector<Namespace> table = [] {
        std::vector<Namespace> all;
        std::set<std::string> seen;
        for (const Namespace* t : {conn_namespaces, card_namespaces, order_namespaces,
                                   storn_namespaces, batch_namespaces, hold_namespaces}) {
            for (; t->id != nullptr; t++) {
                if (seen.insert(t->id).second) all.push_back(*t);
            }
        }
        // The all-null entry ends the table, as the loop above expects of each generated table.
        all.push_back(Namespace{nullptr, nullptr, nullptr, nullptr});
        return all;
    }();
    return table.data();
}

namespace {

// The orders of a request: those of a batch, none for the other operations.
template <class In>
size_t ordersOf(const In*) {
    return 0;
}
// For a batch input this non-template overload is chosen over the template. Example: 10 order
// entries give 10, and a null list gives 0.
size_t ordersOf(const batch::BatchOrderSyncInput* in) {
    return in != nullptr && in->ListOfOrders != nullptr ? in->ListOfOrders->OrderEntry.size() : 0;
}

std::string xmlEscape(const std::string& s) {
    std::string out;
    // Only &, < and > are escaped, which is enough for element text but not for attribute values.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The HTTP body of the request bytes.
std::string bodyOf(const std::string& raw) {
    size_t at = raw.find("\r\n\r\n");
    // Without a blank line ending the HTTP head, the whole capture is returned.
    return at == std::string::npos ? raw : raw.substr(at + 4);
}

// The session fields of the SOAP header as the simulator's JSON names them.
const std::pair<const char*, std::optional<std::string> crm::Header::*> kHeaderFields[] = {
    {"UsernameToken", &crm::Header::usernameToken},
    {"PasswordText", &crm::Header::passwordText},
    {"SessionToken", &crm::Header::sessionToken},
    {"SessionType", &crm::Header::sessionType},
};

// The header of the request (read last on the context).
Json::Value headerJson(const struct soap* ctx) {
    Json::Value out(Json::objectValue);
    const std::optional<crm::Header> h = crm::replyHeader(ctx);
    // A request without a header is recorded as an empty object.
    if (!h) return out;
    for (const auto& f : kHeaderFields) {
        const std::optional<std::string>& value = (*h).*f.second;
        // Only fields that are set appear in the record.
        if (value) out[f.first] = *value;
    }
    return out;
}

// Sends `xml` as the whole reply envelope.
int sendRaw(struct soap* ctx, const std::string& xml) {
    // The length counts bytes of xml. The bytes go through ctx->fsend, so a resetAfter cut applies
    // here too.
    const std::string http =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
        std::to_string(xml.size()) + "\r\nConnection: keep-alive\r\n\r\n" + xml;
    return ctx->fsend(ctx, http.data(), http.size());
}

}  // namespace

void Handler::pause(int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeping in 20 ms slices lets a stop end the wait early; the wait can run up to one slice
    // over.
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Handler::record(struct soap* ctx, const Exchange& ex, const char* operation,
                     Json::Value body) {
    Json::Value line(Json::objectValue);
    line["time"] = dbl2str(timePoint(), 6);
    line["connection"] = ex.connection;
    line["operation"] = operation;
    line["soapAction"] = ctx->action != nullptr ? ctx->action : "";
    line["path"] = ctx->path;
    line["header"] = headerJson(ctx);
    line["body"] = std::move(body);
    // The raw capture keeps the request as it arrived, next to the parsed body.
    line["xml"] = bodyOf(ex.raw);
    recorder_.write(line);
}

void Handler::recordUnknown(struct soap* ctx, Exchange& ex) {
    // A request that no service took is recorded with an empty operation and an empty body.
    record(ctx, ex, "", Json::Value(Json::objectValue));
}

int Handler::finish(struct soap* ctx, Exchange& ex, const Reply& reply, size_t orders) {
    // Computed in long long so that large delays cannot overflow. Example: delayMs 500,
    // delayPerOrderMs 20 and 10 orders give a wait of 700 ms.
    const long long wait = reply.delayMs + static_cast<long long>(reply.delayPerOrderMs) *
                                               static_cast<long long>(orders);
    // The wait is capped at 3600000 ms, one hour.
    if (wait > 0) pause(static_cast<int>(std::min<long long>(wait, 3600000)));
    // A drop wins over every other setting, and it still comes after the wait.
    if (reply.drop) {
        ex.drop = true;
        return SOAP_STOP;
    }
    if (reply.httpStatus > 0) {
        // The status line always says "Refused", whatever the code. Connection: close and ex.drop
        // make serve() close the connection.
        const std::string http = "HTTP/1.1 " + std::to_string(reply.httpStatus) +
                                 " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ctx->fsend(ctx, http.data(), http.size());
        ex.drop = true;
        return SOAP_STOP;
    }
    // Set before any reply bytes go out, so the cut applies to raw XML, faults and normal answers
    // alike.
    ex.resetAfter = reply.resetAfter;
    // The request's header is still on the context: never echo it.
    ctx->header = nullptr;
    if (reply.header.isObject()) {
        crm::Header h;
        for (const auto& f : kHeaderFields) {
            // Only the four known header names are taken from the scenario; other keys are
            // ignored.
            if (reply.header.isMember(f.first)) h.*f.second = Jval2Str(reply.header[f.first]);
        }
        crm::setHeader(ctx, h);
    }
    if (!reply.xml.empty()) {
        sendRaw(ctx, reply.xml);
        // SOAP_STOP keeps the generated service from writing a second answer after the raw one.
        return SOAP_STOP;
    }
    if (reply.fault) {
        const std::string detail = xmlEscape(reply.faultDetail);
        // An empty detail gives no detail element at all.
        const char* d = reply.faultDetail.empty() ? nullptr : detail.c_str();
        // Only the exact string "Client" makes a sender fault; any other code gives a receiver
        // fault.
        return reply.faultCode == "Client" ? soap_sender_fault(ctx, reply.faultString.c_str(), d)
                                           : soap_receiver_fault(ctx, reply.faultString.c_str(), d);
    }
    return SOAP_OK;
}

template <class In, class Out>
int Handler::answer(struct soap* ctx, Exchange& ex, const char* operation, const In* in, Out& out) {
    // The scenario entry is taken and the request recorded before the wait in finish(), so the
    // record time is the arrival time.
    const Reply reply = scenario_.next(operation);
    record(ctx, ex, operation, in != nullptr ? ToJson::of(*in) : Json::Value(Json::objectValue));
    const int rc = finish(ctx, ex, reply, ordersOf(in));
    // The body is filled only for a normal answer; its objects live in ex.arena until serve()
    // clears it.
    if (rc == SOAP_OK) FromJson::fill(reply.body, out, ex.arena);
    return rc;
}

namespace {

// Each service hands its operations to the handler under the operation's
// name; one context serves them all, so none is ever copied.
template <class Base>
class Bound : public Base {
  public:
    Bound(struct soap* s, Handler& h, Exchange& e) : Base(s), h_(h), e_(e) {}
    // Returning nullptr makes each service refuse to be copied, so every service stays on the one
    // shared context.
    Base* copy() override { return nullptr; }

  protected:
    template <class In, class Out>
    int answer(const char* operation, In* in, Out& out) {
        // this->soap is needed because soap is a member of the dependent base class.
        return h_.answer(this->soap, e_, operation, in, out);
    }

  private:
    Handler& h_;
    Exchange& e_;
};

struct ConnService : Bound<conn::ConnectionCheckService> {
    using Bound::Bound;
    int ConnectionCheck(conn::ConnectionCheckInput* in, conn::ConnectionCheckOutput& out) override {
        return answer("Connection_Check", in, out);
    }
};

struct CardService : Bound<card::CardInfoService> {
    using Bound::Bound;
    int GetInfo(card::GetInfoInput* in, card::GetInfoOutput& out) override {
        return answer("Get_Info", in, out);
    }
};

struct OrderService : Bound<order::OrderService> {
    using Bound::Bound;
    int ProcOrder(order::ProcOrderInput* in, order::ProcOrderOutput& out) override {
        return answer("Proc_Order", in, out);
    }
};

struct StornService : Bound<storn::OrderStornoService> {
    using Bound::Bound;
    int OrderStorno(storn::OrderStornoInput* in, storn::OrderStornoOutput& out) override {
        return answer("Order_Storno", in, out);
    }
};

struct BatchService : Bound<batch::BatchOrderSyncService> {
    using Bound::Bound;
    int BatchOrderSync(batch::BatchOrderSyncInput* in, batch::BatchOrderSyncOutput& out) override {
        return answer("Batch_Order_Sync", in, out);
    }
};

struct HoldService : Bound<hold::HoldPointsService> {
    using Bound::Bound;
    int HoldPoints(hold::HoldPointsInput* in, hold::PointsOutput& out) override {
        return answer("Hold_Points", in, out);
    }
    int UnholdPoints(hold::UnholdPointsInput* in, hold::PointsOutput& out) override {
        // One service class answers two operations, and each keeps its own scenario entry and
        // sequence counter.
        return answer("Unhold_Points", in, out);
    }
};

}  // namespace

struct Services::Impl {
    // All six services are built on the same context, Handler and Exchange.
    Impl(struct soap* ctx, Handler& h, Exchange& e)
        : conn(ctx, h, e),
          card(ctx, h, e),
          order(ctx, h, e),
          storn(ctx, h, e),
          batch(ctx, h, e),
          hold(ctx, h, e) {}
    ConnService conn;
    CardService card;
    OrderService order;
    StornService storn;
    BatchService batch;
    HoldService hold;
};

Services::Services(struct soap* ctx, Handler& handler, Exchange& ex)
    : impl_(std::make_unique<Impl>(ctx, handler, ex)) {}

Services::~Services() = default;

int Services::dispatch() {
    // Each service's dispatch switches the context to its own namespace
    // table and answers SOAP_NO_METHOD for a request that is not its own.
    int rc = impl_->conn.dispatch();
    if (rc == SOAP_NO_METHOD) rc = impl_->card.dispatch();
    if (rc == SOAP_NO_METHOD) rc = impl_->order.dispatch();
    if (rc == SOAP_NO_METHOD) rc = impl_->storn.dispatch();
    if (rc == SOAP_NO_METHOD) rc = impl_->batch.dispatch();
    if (rc == SOAP_NO_METHOD) rc = impl_->hold.dispatch();
    return rc;
}

}  // namespace sim
