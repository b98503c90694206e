// The configuration key table and its value rules.
#include "runner/config.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <variant>

#include "common/convert.h"
#include "common/json_util.h"

namespace {

// How a key's value is taken from the document.
enum class Form {
    Bool,           // boolean, integer (non-zero true) or a yes/no text
    BoolIfPresent,  // as Bool, but first true whenever the member is present
    Int,            // integer, or a text that is a decimal integer
    Timeout,        // as Int, but 0 (no time-out at all) is refused
    String,         // a JSON string, the empty one included
    NonEmpty,       // a JSON string that is not empty
    SourceSystem,   // a string, read only when AzsIdentOverride is on
    BothLogNames,   // a string naming the sent and the received message logs
    DayDelay,       // seconds after midnight, kept modulo one day
};

using Target = std::variant<bool RunnerConfig::*, int RunnerConfig::*, std::string RunnerConfig::*>;

struct ConfigKey {
    const char* name;
    Form form;
    Target target;
};

// Every key, in the order the runner reads them.
const ConfigKey configKeys[] = {
    {"DaemonNeedConnect", Form::BoolIfPresent, &RunnerConfig::daemonNeedConnect},
    {"CheckPmtJsonRoot", Form::BoolIfPresent, &RunnerConfig::checkPmtJsonRoot},
    {"PmtJsonRootName", Form::String, &RunnerConfig::pmtJsonRootName},
    {"AzsIdentOverride", Form::Bool, &RunnerConfig::azsIdentOverride},
    {"SourceSystem", Form::SourceSystem, &RunnerConfig::sourceSystem},
    {"Terminal", Form::String, &RunnerConfig::terminal},
    {"Location", Form::String, &RunnerConfig::location},
    {"ConnectionString", Form::String, &RunnerConfig::connectionString},
    {"UseTLS", Form::Bool, &RunnerConfig::useTLS},
    {"CertFilePath", Form::String, &RunnerConfig::certFilePath},
    {"CertsCAPath", Form::String, &RunnerConfig::certsCAPath},
    {"CertKeyFile", Form::String, &RunnerConfig::certKeyFile},
    {"CertKeyPassword", Form::String, &RunnerConfig::certKeyPassword},
    {"RandomDataPath", Form::String, &RunnerConfig::randomDataPath},
    {"UserId", Form::String, &RunnerConfig::userId},
    {"UserPass", Form::String, &RunnerConfig::userPass},
    {"ConnectTimeout", Form::Timeout, &RunnerConfig::connectTimeout},
    {"SendRecvTimeout", Form::Timeout, &RunnerConfig::sendRecvTimeout},
    {"RetryCount", Form::Int, &RunnerConfig::retryCount},
    {"BackgndFlushPeriod", Form::Int, &RunnerConfig::backgndFlushPeriod},
    {"OfflineCheckPeriod", Form::Int, &RunnerConfig::offlineCheckPeriod},
    {"SessionTokenTTL", Form::Int, &RunnerConfig::sessionTokenTTL},
    {"DebugErrInfoEnable", Form::Bool, &RunnerConfig::debugErrInfoEnable},
    {"DebugEnable", Form::Bool, &RunnerConfig::debugEnable},
    {"DebugFile", Form::BothLogNames, &RunnerConfig::debugSentFile},
    {"DebugSentFile", Form::String, &RunnerConfig::debugSentFile},
    {"DebugRecvFile", Form::String, &RunnerConfig::debugRecvFile},
    {"DebugTestFile", Form::String, &RunnerConfig::debugTestFile},
    {"ProductIdLength", Form::Int, &RunnerConfig::productIdLength},
    {"ProductTrimLength", Form::Int, &RunnerConfig::productTrimLength},
    {"ProductIdZeros", Form::Bool, &RunnerConfig::productIdZeros},
    {"ProductTrimZeros", Form::Bool, &RunnerConfig::productTrimZeros},
    {"DBPath", Form::NonEmpty, &RunnerConfig::dbPath},
    {"AutosyncDailyEnable", Form::Bool, &RunnerConfig::autosyncDailyEnable},
    {"AutosyncShiftEnable", Form::Bool, &RunnerConfig::autosyncShiftEnable},
    {"AutosyncDailyDelay", Form::DayDelay, &RunnerConfig::autosyncDailyDelay},
    {"SendRecvTaskTimeout", Form::Timeout, &RunnerConfig::sendRecvTaskTimeout},
    {"RetryTaskCount", Form::Int, &RunnerConfig::retryTaskCount},
    {"SendRecvOffSyncTimeout", Form::Int, &RunnerConfig::sendRecvOffSyncTimeout},
    {"RetryOffSyncCount", Form::Int, &RunnerConfig::retryOffSyncCount},
    {"BatchMaxOrders", Form::Int, &RunnerConfig::batchMaxOrders},
    {"MetricsListen", Form::String, &RunnerConfig::metricsListen},
};

bool isJsonInteger(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

// Each reader returns false for a value it cannot take; the current value
// then stays.
bool readBool(const Json::Value& v, bool& out) {
    if (v.isBool())
        out = v.asBool();
    else if (isJsonInteger(v))
        out = v.type() == Json::intValue ? v.asLargestInt() != 0 : v.asLargestUInt() != 0;
    else if (v.isString())
        out = str2bool(v.asString());
    else
        return false;
    return true;
}

// A JSON integer in the int range (a real of whole value too), or a text
// that is a decimal integer and nothing else ("10s" is not: it is refused
// rather than read as 10).
bool readInt(const Json::Value& v, int& out) {
    if (isJsonInteger(v) || v.isDouble()) {
        if (!v.isInt()) return false;
        out = v.asInt();
        return true;
    }
    if (!v.isString()) return false;
    const std::string& text = v.asString();
    size_t end = 0;
    int parsed = 0;
    if (_stoi(text, parsed, &end) != 0) return false;
    if (text.find_first_not_of(" \t", end) != std::string::npos) return false;
    out = parsed;
    return true;
}

bool readDayDelay(const Json::Value& v, int& out) {
    int value = out;
    if (isJsonInteger(v)) {
        if (!v.isInt()) return false;
        value = v.asInt();
    } else if (v.isString() && !v.asString().empty()) {
        int parsed = 0;
        if (_stoi(v.asString(), parsed) != 0 || parsed < 0) return false;
        value = parsed;
    } else {
        return false;
    }
    out = value % 86400;
    return true;
}

bool readString(const Json::Value& v, std::string& out) {
    if (!v.isString()) return false;
    out = v.asString();
    return true;
}

// The current value of a key, as the log shows it.
std::string shown(const RunnerConfig& conf, const ConfigKey& key) {
    std::string text;
    std::visit(
        [&](auto member) {
            using T = std::decay_t<decltype(conf.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                text = conf.*member ? "true" : "false";
            else if constexpr (std::is_same_v<T, int>)
                text = std::to_string(conf.*member);
            else
                text = "\"" + conf.*member + "\"";
        },
        key.target);
    return text;
}

// Reads one key; false when its value was refused.
bool readKey(RunnerConfig& conf, const ConfigKey& key, const Json::Value& v) {
    switch (key.form) {
        case Form::BoolIfPresent:
            // Present counts as true, whatever the value's type.
            conf.*std::get<bool RunnerConfig::*>(key.target) = true;
            readBool(v, conf.*std::get<bool RunnerConfig::*>(key.target));
            return true;
        case Form::Bool:
            return readBool(v, conf.*std::get<bool RunnerConfig::*>(key.target));
        case Form::Int:
            return readInt(v, conf.*std::get<int RunnerConfig::*>(key.target));
        case Form::Timeout: {
            int value = 0;
            if (!readInt(v, value) || value == 0) return false;
            conf.*std::get<int RunnerConfig::*>(key.target) = value;
            return true;
        }
        case Form::DayDelay:
            return readDayDelay(v, conf.*std::get<int RunnerConfig::*>(key.target));
        case Form::SourceSystem:
            if (!conf.azsIdentOverride) return true;
            [[fallthrough]];
        case Form::String:
            return readString(v, conf.*std::get<std::string RunnerConfig::*>(key.target));
        case Form::NonEmpty:
            if (!v.isString()) return false;
            if (!v.asString().empty())
                conf.*std::get<std::string RunnerConfig::*>(key.target) = v.asString();
            return true;
        case Form::BothLogNames:
            if (!v.isString()) return false;
            conf.debugSentFile = conf.debugRecvFile = v.asString();
            return true;
    }
    return true;
}

void applyCorrections(RunnerConfig& c) {
    if (c.sendRecvTimeout < 0) c.sendRecvTimeout = c.connectTimeout;
    const int batchFloor = static_cast<int>(
        std::clamp<long long>(3LL * c.sendRecvTimeout, 40, INT_MAX));  // max(3 x, 40)
    if (c.sendRecvTaskTimeout < 0) c.sendRecvTaskTimeout = batchFloor;
    if (c.sendRecvOffSyncTimeout < 0) c.sendRecvOffSyncTimeout = batchFloor;
    if (c.retryCount < 1) c.retryCount = 2;
    if (c.retryTaskCount < 1) c.retryTaskCount = 2;
    if (c.retryOffSyncCount < 1) c.retryOffSyncCount = 2;
    if (c.batchMaxOrders < 0) c.batchMaxOrders = 500;
}

}  // namespace

void readRunnerConfig(RunnerConfig& conf, const Json::Value& doc,
                      std::vector<std::string>* refused) {
    conf.azsIdentOverride = false;  // reset before every reading
    if (doc.isObject()) {
        for (const ConfigKey& key : configKeys) {
            const Json::Value& v = doc[key.name];
            if (v.isNull() || readKey(conf, key, v) || refused == nullptr) continue;
            const std::string value = JsonLine(v);
            int number = -1;
            const bool noTimeout = key.form == Form::Timeout && readInt(v, number) && number == 0;
            refused->push_back("Неверное значение параметра конфигурации \"" +
                               std::string(key.name) + "\": " + value +
                               (noTimeout ? " (0 - ожидание без ограничения времени)" : "") +
                               " - используется значение " + shown(conf, key));
        }
    }
    applyCorrections(conf);
}

Json::Value runnerConfigDefaults() {
    const RunnerConfig defaults;
    Json::Value doc(Json::objectValue);
    for (const ConfigKey& key : configKeys) {
        Json::Value& value = doc[key.name];
        if (key.form != Form::BothLogNames)
            std::visit([&](auto member) { value = defaults.*member; }, key.target);
    }
    return doc;
}
