// The runner's life cycle: paths, configuration, journal, SOAP message logs,
// TLS, the first connection check, and teardown.
#include "runner/runner.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/log.h"
#include "plugin/logging.h"
#include "runner/call.h"
#include "runner/slots.h"
#include "runner/soap/crm_soap.h"
#include "storage/pairvalue.h"

namespace {

void logLine(const std::string& msg) {
    // Each message goes to LOG_STREAM and, as logConsole() decides, to the console.
    log(msg, LOG_STREAM, logConsole());
}

}  // namespace

zelvanException::zelvanException(const std::string& message, bool incSysMsg) : message_(message) {
    // strerror(errno) is read while the exception is being built. It therefore describes the errno
    // left by the last failing call before construction.
    if (incSysMsg) {
        message_.append(": ");
        message_.append(strerror(errno));
    }
}

void zelvanRunner::MasterDeleter::operator()(struct soap* ctx) const {
    crm::SoapDeleter()(ctx);
}

void zelvanRunner::CardDeleter::operator()(zelvanCardInfo* card) const {
    if (!card->self_owned()) delete card;  // a self-owned card belongs to its creator
}

void zelvanRunner::FileCloser::operator()(FILE* f) const {
    fclose(f);
}

void CallChannel::Deleter::operator()(struct soap* ctx) const {
    crm::SoapDeleter()(ctx);
}

// Both the batch slot and the operation slots exist from construction, so the request builders can
// use them before InitZvnCRM.
zelvanRunner::zelvanRunner()
    : batchSlot_(std::make_unique<RequestSlot<batch::BatchOrderSyncInput>>()),
      slots_(std::make_unique<RunnerSlots>()) {}

zelvanRunner::~zelvanRunner() {
    // Takes batchMutex_ like endZvnCRM before releasing the contexts. The journal is closed after
    // everything that may still write to it is gone.
    MutexLock lock(batchMutex_);
    releaseAll();
    db_.close();
}

void zelvanRunner::_set_runner_version(const char* text) {
    // Only the first non-null text is kept, and later calls change nothing. openJournal writes it
    // to the journal's states as "version".
    if (version_.empty() && text != nullptr) version_ = text;
}

void zelvanRunner::set_soaplog_path(const char* path) {
    assign(soaplogPath_, path);
}

void zelvanRunner::set_dbfile(const char* path) {
    assign(conf_.dbPath, path);
}

bool zelvanRunner::isJsonRoot(const Json::Value& request) const {
    // With the check off every request passes. With it on and no root name configured, none does.
    if (!conf_.checkPmtJsonRoot) return true;
    if (conf_.pmtJsonRootName.empty()) return false;
    return request.isObject() && request.isMember(conf_.pmtJsonRootName);
}

void zelvanRunner::setCard(zelvanCardInfo* card) {
    // Resetting card_ to the pointer it already holds would hand that card to CardDeleter while it
    // is still in use. That case and null are therefore ignored.
    if (card == nullptr || card == card_.get()) return;
    card_.reset(card);
}

zelvanCardInfo& zelvanRunner::currentCard() {
    if (!card_) {
        auto card = std::make_unique<zelvanCardInfo>();
        // The new card is marked not self-owned before card_ takes it, so CardDeleter frees it
        // when card_ is reset.
        card->_change_own_state(false);
        card_.reset(card.release());  // runner-owned from here on
    }
    return *card_;
}

void zelvanRunner::clearInfo() {
    // The next currentCard() call creates a fresh card, with no number, hash or contact fields.
    card_.reset();
}

struct soap* zelvanRunner::initFramework() {
    if (!master_) {
        // Created only once per runner. A failed creation throws and leaves master_ empty.
        master_.reset(soap_new1(crm::kClientMode));
        if (!master_) throw zelvanException("Ошибка инициализации модуля ZelvanCRM");
    }
    return master_.get();
}

// Returns 0 at once after a successful start, and otherwise runs the whole sequence. The timeouts,
// message logs and TLS settings go on the master before the connection check. A failed check
// throws only with DaemonNeedConnect; initialized_ then stays false, so a later call retries
// everything. Results -1 and 28 are also logged as "no answer".
int zelvanRunner::InitZvnCRM(const Json::Value& conf) {
    if (initialized_) return 0;
    if (!master_) initFramework();
    std::vector<std::string> refused;
    readRunnerConfig(conf_, conf, &refused);
    for (const std::string& line : refused) logBoth(line);
    if (conf_.connectionString.empty())
        logLine(std::string(kNoEndpointText) +
                ": все запросы к ZelvanCRM завершаются как при отсутствии связи");
    master_->connect_timeout = conf_.connectTimeout;
    master_->send_timeout = master_->recv_timeout = conf_.sendRecvTimeout;
    setUpMessageLogs();
    openJournal();
    setUpTls();

    Json::Value check(Json::objectValue);
    const int rc = runConnInfo(check);
    if (rc != 0 && conf_.daemonNeedConnect) {
        std::string msg = "ERROR: Ошибка инициализации модуля работы ZelvanCRM : [" +
                          Jval2Str(check["err"]) + "]";
        if (check["errMsg"].isString()) msg += " : " + check["errMsg"].asString();
        throw zelvanException(msg);
    }
    initialized_ = true;
    if (rc == -1 || rc == 28) logLine("Не удалось получить ответ от сервера ZelvanCRM");
    logLine(std::string("Статус соединения : ( Connected = ") +
            (connected_ ? " TRUE )" : " FALSE )"));
    logLine(std::string("Демон инициализирован в режиме ") + (online_ ? "ONLINE" : "OFFLINE"));
    return rc;
}

// Sent and received messages go to files of the SOAP log directory. The
// library's own trace log needs a debug build of gSOAP and is not written.
void zelvanRunner::setUpMessageLogs() {
    // Both logs are closed first, so a rerun with debugging off closes the files of an earlier
    // run.
    sentLog_.reset();
    recvLog_.reset();
    if (!conf_.debugEnable || soaplogPath_.empty()) return;
    auto open = [&](const std::string& name) -> FILE* {
        if (name.empty()) return nullptr;
        const std::string path = soaplogPath_ + "/" + name;
        FILE* f = fopen(path.c_str(), "a");
        // Line buffering writes each logged line out without waiting for the file to be closed.
        if (f != nullptr) setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    };
    recvLog_.reset(open(conf_.debugRecvFile));
    sentLog_.reset(open(conf_.debugSentFile));
    // The logging plugin is registered once per context. A second registration is skipped by the
    // lookup.
    if (soap_lookup_plugin(master_.get(), logging_id) == nullptr)
        soap_register_plugin(master_.get(), logging);
    soap_set_logging_inbound(master_.get(), recvLog_.get());
    soap_set_logging_outbound(master_.get(), sentLog_.get());
}

void zelvanRunner::openJournal() {
    logLine("Инициализация локальной БД для ZelvanCRM");
    db_.setDBPath(conf_.dbPath.c_str());
    db_.setAzsIdentOverride(conf_.azsIdentOverride);
    db_.setConfigLocationId(conf_.location);
    db_.setConfigTerminalId(conf_.terminal);
    const char* path = db_.getDBPath();
    const std::string shown = std::string("[ ") + (path != nullptr ? path : " - ") + " ]";
    const bool exists = storage::zelvanDb::dbExists(path);
    // An existing file is opened and then upgraded. A missing one is created, with no upgrade. An
    // error from either path throws before the version is stored.
    if (exists) {
        logLine("Открытие БД : " + shown);
        db_.open();
    } else {
        logLine("Создание новой БД : " + shown);
        db_.initDb();
    }
    if (db_.err() != 0)
        throw zelvanException(std::string("ERROR: Ошибка инициализации БД : ") + db_.errMsg());
    if (exists && db_.UpgradeDb() != 0)
        throw zelvanException(std::string("ERROR: Ошибка обновления БД : ") + db_.errMsg());
    storage::PairValue versionPair;
    versionPair.set_name("version");
    versionPair.set_value(version_.c_str());
    db_.setStatesVal(versionPair);
    logLine("Успешно");
}

void zelvanRunner::setUpTls() {
    if (!conf_.useTLS) return;
    logLine("Инициализация SSL/TLS");
    // An empty setting is passed as null, not as an empty path or password.
    auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    struct soap* m = master_.get();
    // SOAP_OK returns at once. Any other result builds the message from the context's error code,
    // fault string and detail, those that are set.
    if (soap_ssl_client_context(m, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION,
                                orNull(conf_.certKeyFile), orNull(conf_.certKeyPassword),
                                orNull(conf_.certFilePath), orNull(conf_.certsCAPath),
                                orNull(conf_.randomDataPath)) == SOAP_OK)
        return;
    std::string msg = "ERROR: Ошибка инициализации SSL/TLS";
    if (m->error != 0) msg += " : [" + std::to_string(m->error) + "]";
    const char* fault = soap_fault_string(m);
    if (fault != nullptr && *fault != '\0') msg += std::string(" : ") + fault;
    const char* detail = soap_fault_detail(m);
    if (detail != nullptr && *detail != '\0') msg += std::string(" : Detail :") + detail;
    throw zelvanException(msg);
}

// The call contexts and the master are released before the log files are closed, because the
// master was set to write to those files.
void zelvanRunner::releaseAll() {
    card_.reset();
    // The operation slots are replaced by a fresh set rather than cleared one by one.
    slots_ = std::make_unique<RunnerSlots>();
    batchSlot_->clear();
    sessionChannel_.ctx.reset();
    batchChannel_.ctx.reset();
    master_.reset();
    sentLog_.reset();
    recvLog_.reset();
}

int zelvanRunner::endZvnCRM() {
    // A batch cycle or connection check in progress ends first: its call
    // context is a copy of the master.
    MutexLock lock(batchMutex_);
    releaseAll();
    // All three flags go back to false, so a later InitZvnCRM runs its full sequence again.
    initialized_ = online_ = connected_ = false;
    db_.close();
    return 0;
}
