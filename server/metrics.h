// The server's side of monitoring: the Prometheus endpoint (GET /metrics,
// configuration key MetricsListen) and what a POS command's reply counts as.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "common/metrics.h"

namespace prometheus {
class Collectable;
}

// The outcome of a command from its reply member (null for a command
// without a reply, such as "End", which counts as accepted online).
metrics::CommandOutcome commandOutcome(const Json::Value* answer);

// Every metric as a scrape sees it: the counters and histograms, the
// runner's state flags and the backlog read from the journal `dbPath`
// (once per call, on a read-only connection of its own; never under the
// server lock).
std::shared_ptr<prometheus::Collectable> makeMetricsCollector(const std::string& dbPath,
                                                              const std::string& version);

// Serves GET /metrics on `listen` (an address and port as "127.0.0.1:54122";
// "" serves nothing). A listener that cannot be opened is logged to both
// logs and the server goes on without it. Returns whether it serves.
bool startMetricsEndpoint(const std::string& listen, const std::string& dbPath,
                          const std::string& version);
