// The Prometheus endpoint: prometheus-cpp's exposer (an embedded civetweb
// server) serving GET /metrics from the gateway's collector. It runs on
// threads of its own and never takes the server lock.
#include <CivetServer.h>
#include <prometheus/exposer.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "server/metrics.h"

namespace {

// Threads serving scrapes; a central Prometheus sends one at a time.
const char kThreads[] = "2";
// A client that sends its request this slowly is dropped.
const char kRequestTimeoutMillis[] = "10000";

// What the web server says about a failure while it starts (the start runs
// on the caller's thread). Messages about single requests later on are not
// logged: a scraper that goes away is none of the log's business.
thread_local std::string* startErrors = nullptr;

int keepStartError(const struct mg_connection*, const char* message) {
    if (startErrors != nullptr && message != nullptr) {
        if (!startErrors->empty()) *startErrors += "; ";
        *startErrors += message;
    }
    return 1;  // handled: civetweb prints nothing itself
}

// Only GET /metrics reaches the exposer (its handler would also take any
// path below /metrics and answer HEAD and POST with the metrics too).
int onlyGetMetrics(struct mg_connection* conn) {
    const struct mg_request_info* request = mg_get_request_info(conn);
    if (request->local_uri != nullptr && strcmp(request->local_uri, "/metrics") == 0) {
        if (strcmp(request->request_method, "GET") == 0) return 0;
        mg_send_http_error(conn, 405, "%s", "Only GET is served here");
        return 405;
    }
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
}

// Lives until the process ends; the collector outlives the exposer.
std::shared_ptr<prometheus::Collectable> collector;
std::unique_ptr<prometheus::Exposer> exposer;

// The URL shown in the log: the configured host and the port bound.
std::string urlOf(const std::string& listen, int port) {
    const size_t colon = listen.rfind(':');
    const std::string host = colon == std::string::npos ? "0.0.0.0" : listen.substr(0, colon);
    return "http://" + host + ":" + std::to_string(port) + "/metrics";
}

}  // namespace

bool startMetricsEndpoint(const std::string& listen, const std::string& dbPath,
                          const std::string& version) {
    if (listen.empty()) return false;
    std::string errors;
    CivetCallbacks callbacks;
    callbacks.log_message = keepStartError;
    callbacks.begin_request = onlyGetMetrics;
    startErrors = &errors;
    try {
        collector = makeMetricsCollector(dbPath, version);
        exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", listen, "num_threads", kThreads,
                                     "request_timeout_ms", kRequestTimeoutMillis},
            &callbacks);
        exposer->RegisterCollectable(collector);
    } catch (const std::exception& e) {
        startErrors = nullptr;
        exposer.reset();
        logBoth("Ошибка запуска метрик Prometheus на " + listen + " : " +
                (errors.empty() ? e.what() : errors));
        return false;
    }
    startErrors = nullptr;
    const std::vector<int> ports = exposer->GetListeningPorts();
    log("Метрики Prometheus доступны по адресу " + urlOf(listen, ports.empty() ? 0 : ports[0]),
        LOG_STREAM, logConsole());
    return true;
}
