// zelvan-server entry: start-up in its fixed order (locale, options, daemon,
// runner, listening socket, background worker) and the accept loop that
// gives every connection its own session thread.
#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "common/json_util.h"
#include "common/log.h"
#include "common/project.h"
#include "common/socket.h"
#include "server/access.h"
#include "server/background.h"
#include "server/metrics.h"
#include "server/server.h"

namespace {

const char* const kRunDir = "/var/opt/zelvan/run";
const char* const kLogDir = "/var/opt/zelvan/log";

void logLine(const std::string& msg) {
    log(msg, LOG_STREAM, !detach);
}

// Error stream first, then the log stream.
void logFailure(const std::string& msg) {
    log(msg, ERR_STREAM, !detach);
    logLine(msg);
}

// The reader's error text (several lines: "* Line 3, Column 5", then the
// error) as one line.
std::string oneLine(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The runner starts under the server lock, so that a stop signal that
// arrives meanwhile waits for it; a failure ends the process with status 1.
void startRunner(const Json::Value& conf) {
    server_lock();
    try {
        pRun->initFramework();
        pRun->InitZvnCRM(conf);
    } catch (const std::exception& e) {
        logLine(e.what());
        log(e.what(), ERR_STREAM, !detach);
        logLine("Завершение работы сервера");
        finishProcess(1);
    }
    server_unlock();
}

// The background synchronisation worker, before the accept loop; it is
// never joined. A failure to start it is treated as a socket failure.
void startBackground() {
    const char* const failed = "Ошибка создания Background задания сервера";
    pthread_t background;
    if (pthread_create(&background, nullptr, ServerBackground, nullptr) != 0) {
        logLine(failed);
        throw SocketException(failed);
    }
}

// The listening address and the clients let in, from the configuration; a
// value that cannot be taken ends the start (status 1) with its reason.
void readAccess(const Json::Value& conf, std::string& listenAddress, ClientFilter& clients) {
    std::string why = checkListenAddress(conf["ListenAddress"], listenAddress);
    if (why.empty()) why = clients.configure(conf["AllowedClients"]);
    if (why.empty()) return;
    logFailure("Ошибка конфигурации: " + why);
    logLine("Завершение работы сервера");
    finishProcess(1);
}

[[noreturn]] void acceptLoop(TCPServerSocket& servSock, const ClientFilter& clients) {
    RefusalLog refusals;
    while (true) {
        std::unique_ptr<TCPSocket> client;
        try {
            client = servSock.accept();
        } catch (const SocketException& e) {
            logFailure(e.what());
            usleep(100000);  // a failing accept (no descriptors left) must not spin
            continue;
        }
        // A client the list does not let in is closed before anything is
        // read from it.
        if (!clients.empty()) {
            std::string address;
            try {
                address = client->getForeignAddress();
            } catch (const SocketException&) {
            }
            if (!clients.allows(address)) {
                if (refusals.due(address, time(nullptr)))
                    logLine("Отклонено подключение с адреса " + address +
                            " : адрес не входит в AllowedClients");
                continue;  // the socket closes here
            }
        }
        pthread_t session;
        if (pthread_create(&session, nullptr, HandleTCPClient, client.get()) != 0) {
            logFailure("Ошибка создание потока клиента");
            continue;  // the socket closes here
        }
        client.release();  // owned by the session now
    }
}

}  // namespace

int main(int argc, char** argv) {
    setupLocale();
    execfile = argv[0];
    progname = baseName(argv[0]);
    checkWorkingDir(progname);
    pthread_mutex_init(&lock_conns, nullptr);
    execState = 0;

    if (!parseOptions(argc, argv)) return 1;
    setLogConsole(!detach);
    if (execState == 1) {
        usage(progname);
        return 0;
    }
    if (execState == 2) {
        version();
        return 0;
    }
    if (p_opt_tls > 1) {
        consoleLine(ERR_STREAM,
                    "Неправильно заданы аргументы : используйте либо -t(--tls) либо -n (--notls)");
        consoleLine(ERR_STREAM, std::string("Для справки вызовите <") + progname + " -h|--help >");
        return 22;
    }

    const std::string pidFile = std::string(kRunDir) + "/" + progname + ".pid";
    const std::string logFile = std::string(kLogDir) + "/" + progname + ".log";
    const std::string errFile = std::string(kLogDir) + "/" + progname + ".err";

    consoleLine(LOG_STREAM, "Инициализация кассового сервера \"ZelvanCRM\"");
    if (detach) daemonize(pidFile.c_str(), logFile.c_str(), errFile.c_str());

    pRun = &objRun;
    pRun->_set_runner_version(szVersion);
    pRun->set_soaplog_path(kLogDir);
    pRun->set_dbfile(szDefaultDbFile);

    config_file = findConfFile(p_opt_config);
    Json::Value conf(Json::objectValue);
    if (!config_file.empty()) {
        logLine("Используется файл конфигурации " + config_file);
        // A bad file still lets start-up go on, with what was read before
        // the error; the reader's text says where the error is.
        if (!readJsonConfFile(config_file.c_str(), conf))
            logFailure("Ошибка чтения файла конфигурации " + config_file + " : " +
                       oneLine(jsonRuntimeError));
        else if (!conf.isObject())
            logFailure("Файл конфигурации " + config_file + " не содержит объект JSON");
        if (!conf.isObject()) conf = Json::Value(Json::objectValue);
    }
    applyConfigOverrides(conf);
    if (crmServPort == 0) crmServPort = portFromConfig(conf);

    std::string listenAddress;
    ClientFilter clients;
    readAccess(conf, listenAddress, clients);

    startStopHandling();
    logLine("Инициализация кассового сервера \"ZelvanCRM\"");
    startRunner(conf);

    try {
        TCPServerSocket servSock(listenAddress, crmServPort, 3);
        if (!listenAddress.empty()) logLine("Адрес приёма соединений : " + listenAddress);
        if (!clients.empty())
            logLine("Подключения принимаются только с адресов AllowedClients : " +
                    oneLine(JsonOut(conf["AllowedClients"], false)));
        logLine("Сервер инициализирован и готов к принятию соединений на порту " +
                std::to_string(crmServPort));
        startMetricsEndpoint(pRun->config().metricsListen, pRun->config().dbPath, szVersion);
        startBackground();
        acceptLoop(servSock, clients);
    } catch (const SocketException& e) {
        logFailure(e.what());
        server_lock();
        finishProcess(1);
    }
}
