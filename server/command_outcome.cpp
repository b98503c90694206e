// What a POS command's reply counts as for monitoring, read from the reply's
// "err" and "Offline" members without copying them.
#include <cstring>

#include "server/metrics.h"

namespace {

const Json::Value* member(const Json::Value& object, const char* name) {
    return object.find(name, name + strlen(name));
}

}  // namespace

metrics::CommandOutcome commandOutcome(const Json::Value* answer) {
    using metrics::CommandOutcome;
    if (answer == nullptr) return CommandOutcome::AcceptedOnline;
    if (!answer->isObject()) return CommandOutcome::RefusedByGateway;
    const Json::Value* err = member(*answer, "err");
    const Json::Value* offline = member(*answer, "Offline");
    // The gateway's own results are texts; the CRM's error codes are passed
    // on as numbers.
    const bool zero = err != nullptr && ((err->isString() && strcmp(err->asCString(), "0") == 0) ||
                                         (err->isIntegral() && err->asLargestInt() == 0));
    const bool markedOffline =
        offline != nullptr && offline->isString() && strcmp(offline->asCString(), "1") == 0;
    if (zero)
        return markedOffline ? CommandOutcome::AcceptedOffline : CommandOutcome::AcceptedOnline;
    if (err != nullptr && err->isIntegral()) return CommandOutcome::RefusedByCrm;
    return CommandOutcome::RefusedByGateway;
}
