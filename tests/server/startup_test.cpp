// zelvan-server start-up and stop, run as a program: help and version, the
// option errors, the port it listens on, its start-up log lines, a busy
// port, a restart on the same port, and the stop signals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/server.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// The program's help output, compared byte for byte, so every character and space here must match
// what the program prints.
const char kHelp[] =
    "zelvan-server [OPTIONS]\n"
    "Опции программы : \n"
    " -p,--port   <portnum>   Использовать номер порта для сервера (по умолчанию 54121)\n"
    "\n"
    " -c,--config <filename>  Использовать файл конфигурации filename\n"
    "\n"
    " -u,--url    <URL>       Указать ur)l (параметр \"ConnectionString\" конфигурации)\n"
    "                         для поключенияк серверу процессингового центра. Данный\n"
    "                         параметр переопределяет значение заданное в файле конфигурации\n"
    "\n"
    " -U,--usename <USERID>   Имя пользователя для авторзации в процессинговой системе "
    "ZelvanCRM\n"
    "\n"
    " -s,--passwd <PASSWD>    Указать пароль для авторзации в процессинговой системе ZelvanCRM\n"
    "\n"
    " -t,--tls | -n, --notls  Включить/отключить шифрование TLS\n"
    "                         Можно указывать только один из параметров, который "
    "переопределяет\n"
    "                         параметр кофигурации \"UseTLS\"\n"
    "\n"
    " -A,--cert <filepath>    Указать путь к файлу центра сертификации (СA)\n"
    "\n"
    " -C,--capath <path>      Указать путь к каталогу содержащему сертификаты СА\n"
    "\n"
    " -K,--key  <filepath>    Указать путь к файлу клиентского сертификата\n"
    "\n"
    " -d,--debug              Запустить  без отключения от управляющего терминала\n"
    " -v,--version            Вывести информацию о версии программы и версии\n"
    "                         библиотеки KVL и завершить работу\n"
    "\n"
    " -h,--help               Показать эту справочную информацию и выйти\n"
    "\n";
// ZELVAN_VERSION is joined to the literal at compile time, so it must itself be a string literal;
// the version output ends with a blank line.
const char kVersion[] = "zelvan : Версия - " ZELVAN_VERSION "\n\n";
// The first plain line of the server's output, and the second of its log messages after the
// configuration file line.
const char kBanner[] = "Инициализация кассового сервера \"ZelvanCRM\"";

// args is taken by value and gets the binary's path put in front, so the tests list only options.
RunResult runServer(std::vector<std::string> args) {
    args.insert(args.begin(), binaryPath("zelvan-server"));
    return run(args);
}

// The cases show that once -h or -v comes first, later options, even an unknown one, change
// neither the text nor the status 0, and -v before -h prints the version.
TEST(ServerProgram, PrintsHelpAndVersionTextsExactly) {
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"-h"}, kHelp},          {{"--help"}, kHelp}, {{"-h", "-p", "1"}, kHelp},
        {{"-h", "-x"}, kHelp},    {{"-v"}, kVersion},  {{"--version"}, kVersion},
        {{"-v", "-h"}, kVersion},
    };
    for (const auto& c : cases) {
        // Only the first argument labels a case, so the three -h cases share one label.
        SCOPED_TRACE(c.args[0]);
        RunResult r = runServer(c.args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ("", r.err);
    }
}

// Any second TLS switch is refused, the same one repeated or bundled as -tt included, wherever it
// stands among other options; nothing goes to the output.
TEST(ServerProgram, RefusesConflictingTlsSwitchesWithStatus22) {
    const std::vector<std::vector<std::string>> cases = {
        {"-t", "-n"}, {"-n", "-n"}, {"-tt"}, {"--tls", "--notls"}, {"-d", "-t", "-p", "1", "-t"}};
    for (const auto& args : cases) {
        RunResult r = runServer(args);
        EXPECT_EQ(22, r.status);
        EXPECT_EQ(
            "Неправильно заданы аргументы : используйте либо -t(--tls) либо -n (--notls)\n"
            "Для справки вызовите <zelvan-server -h|--help >\n",
            r.err);
        EXPECT_EQ("", r.out);
    }
}

// Unknown options, and -p or -c given last without their argument, all end with status 1 before
// anything reaches the output.
TEST(ServerProgram, EndsWithStatus1OnUnknownOptionsAndMissingArguments) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-x"}, {"--bogus"}, {"-d", "-p"}, {"-c"}}) {
        RunResult r = runServer(args);
        EXPECT_EQ(1, r.status) << args.back();
        EXPECT_EQ("", r.out);
        EXPECT_NE("", r.err);  // the option parser's own diagnostic
    }
}

// The Port member may be a number or a string; -p or --port overrides it, but -p 0 and -p abc
// leave the configured port in use, and an empty string lets the system choose.
TEST(ServerProgram, LogsItsStartUpAndListensOnTheConfiguredPort) {
    unsigned short p = freeLoopbackPort();
    const std::string ps = std::to_string(p);
    const struct {
        std::string port;  // the "Port" member's value
        std::vector<std::string> args;
        bool systemChosen;  // "Port": "" binds a port chosen by the system
    } cases[] = {
        {ps, {}, false},
        {"\"" + ps + "\"", {}, false},
        {"\"\"", {}, true},
        {"\"\"", {"-p", ps}, false},
        {ps, {"-p", "0"}, false},
        {ps, {"-p", "abc"}, false},
        {"1", {"--port", ps}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port + (c.args.empty() ? "" : " " + c.args.back()));
        ServerSpec spec;
        spec.configText =
            "{\"DBPath\": \"@DIR@/zelvan.db3\", \"UseTLS\": false, \"MetricsListen\": \"\", "
            "\"Port\": " +
            c.port + "}";
        spec.args = c.args;
        ServerProcess server(spec);
        unsigned short listening = server.port();
        if (c.systemChosen)
            EXPECT_NE(0, listening);
        else
            EXPECT_EQ(p, listening);
        // For a port chosen by the system the log reports 0 rather than the port actually bound,
        // so that is the number looked for.
        const std::string shown = c.systemChosen ? "0" : ps;
        ASSERT_TRUE(server.waitForLog(
            "Сервер инициализирован и готов к принятию соединений на порту " + shown));
        // rfind from position 0 only tests for a prefix: the raw output must begin with the banner
        // line.
        EXPECT_EQ(0, server.out().rfind(std::string(kBanner) + "\n", 0));
        // withoutRunnerStartup drops the runner's start-up lines, leaving exactly these three
        // messages in this order.
        EXPECT_EQ((std::vector<std::string>{
                      "Используется файл конфигурации " + server.configPath(), kBanner,
                      "Сервер инициализирован и готов к принятию соединений на порту " + shown}),
                  withoutRunnerStartup(logMessages(server.out())));
        EXPECT_EQ(0, server.stop());
    }
}

// The file ends right after "PmtJsonRootName": so the parse fails, yet the Port member read before
// that point still decides where the server listens.
TEST(ServerProgram, StartsWithTheConfigurationReadBeforeASyntaxError) {
    unsigned short p = freeLoopbackPort();
    ServerSpec spec;
    spec.configText =
        "{\"DBPath\": \"@DIR@/zelvan.db3\", \"UseTLS\": false, \"Port\": " + std::to_string(p) +
        ", \"PmtJsonRootName\": ";
    ServerProcess server(spec);
    EXPECT_EQ(p, server.port());
    EXPECT_EQ(0, server.stop());
}

TEST(ServerProgram, FailsWithTheBindTextWhenAnotherServerHoldsThePort) {
    unsigned short p = freeLoopbackPort();
    testsupport::PortHolder other(p, true);
    ASSERT_TRUE(other.ok());
    ServerSpec spec;
    spec.args = {"-p", std::to_string(p)};
    ServerProcess server(spec);
    // Exit status 1 and a single message on the error stream: the bind prefix followed by a
    // non-empty reason.
    ASSERT_EQ(1, server.process().wait());
    const std::string bindPrefix = "Ошибка привязки к номеру порта: ";
    auto errors = logMessages(server.err());
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0, errors[0].rfind(bindPrefix, 0)) << errors[0];
    EXPECT_GT(errors[0].size(), bindPrefix.size());
    // After the banner; the error stream first, then the log stream.
    EXPECT_EQ((std::vector<std::string>{"Используется файл конфигурации " + server.configPath(),
                                        kBanner, errors[0]}),
              withoutRunnerStartup(logMessages(server.out())));
}

// A client that has had its answer keeps a connection open when the server is killed; the second
// server must still bind the same port at once.
TEST(ServerProgram, RestartsAtOnceOnThePortOfAKilledServer) {
    unsigned short p = freeLoopbackPort();
    ServerSpec spec;
    spec.members = "\"CheckPmtJsonRoot\": false";
    spec.args = {"-p", std::to_string(p)};
    auto first = std::make_unique<ServerProcess>(spec);
    ASSERT_EQ(p, first->port());
    TcpClient lingering;
    ASSERT_TRUE(lingering.connect(p));
    lingering.send("{\"Zed\":{}}");
    // Waiting for the reply makes sure the connection was served before the kill.
    ASSERT_TRUE(lingering.readLine());
    first->process().signal(SIGKILL);
    // A process ended by a signal is reported as 128 plus the signal's number.
    EXPECT_EQ(128 + SIGKILL, first->process().wait());

    ServerProcess second(spec);
    ASSERT_EQ(p, second.port());
    TcpClient client;
    ASSERT_TRUE(client.connect(p));
    client.send("{\"Zed\":{}}");
    // Zed is no known request type, so the reply is err -2, which shows the second server
    // answering on the port.
    EXPECT_EQ("{\"Zed\":{\"err\":\"-2\",\"errMsg\":\"Тип запроса неизвестен\"}}\n",
              client.readLine().value_or(""));
    EXPECT_EQ(0, second.stop());
}

TEST(ServerProgram, StopsOnSigtermAndSigintWithStatus0) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ServerProcess server;
        unsigned short port = server.port();
        ASSERT_NE(0, port);
        TcpClient idle;  // a session waiting for its request does not hold the stop
        ASSERT_TRUE(idle.connect(port));
        // The stop comes only after this line is logged, so the server has got that far in its
        // start.
        ASSERT_NE("", server.waitForLogStartingWith("Online State  : ["));
        EXPECT_EQ(0, server.stop(sig));
        // The entry's own lines: a step the background worker had begun when
        // the stop came may still log after the stop line.
        auto messages = withoutRunnerStartup(logMessages(server.out()));
        ASSERT_FALSE(messages.empty());
        // The stop line names the signal by its number and, with the runner's lines dropped, is
        // the last message; nothing reaches the error stream.
        EXPECT_EQ("Остановка сервера по сигналу : " + std::to_string(sig), messages.back());
        EXPECT_EQ("", server.err());
    }
}

}  // namespace

// Configuration mistakes: the server starts anyway and says what it did
// instead, in the log and in the error log, one line each (an empty
// endpoint, which the tests' own configuration has too: in the log only).
TEST(ServerProgram, ReportsConfigurationMistakesAndStartsAnyway) {
    // Logged for a missing or empty ConnectionString; it goes to the log only, never to the error
    // log, as the checks below expect.
    const std::string noEndpoint =
        "Не задан адрес сервера ZelvanCRM (ConnectionString): все запросы к ZelvanCRM "
        "завершаются как при отсутствии связи";
    // Prefix of the line logged for each rejected member, which goes on to give the member as
    // written and the value used instead.
    const std::string refused = "Неверное значение параметра конфигурации ";
    const struct {
        const char* what;
        std::string configText;  // the whole file, or
        std::string members;     // members added to the test configuration
        std::vector<std::string> lines;
    } cases[] = {
        {"not JSON",
         "{\"DBPath\": \"@DIR@/zelvan.db3\", \"UseTLS\": false, \"Port\": \"\",\n"
         "  \"PmtJsonRootName\": }\n",
         "",
         {"Ошибка чтения файла конфигурации @CONF@ : * Line 2, Column 22 Syntax error: value, "
          "object or array expected.",
          noEndpoint}},
        {"a number that does not parse",
         "",
         "\"SendRecvTimeout\": \"10s\"",
         {refused + "\"SendRecvTimeout\": \"10s\" - используется значение 10"}},
        {"no connect time-out",
         "",
         "\"ConnectTimeout\": 0",
         {refused + "\"ConnectTimeout\": 0 (0 - ожидание без ограничения времени) - используется "
                    "значение 5"}},
        {"no send/receive time-out",
         "",
         "\"SendRecvTimeout\": \"0\"",
         {refused + "\"SendRecvTimeout\": \"0\" (0 - ожидание без ограничения времени) - "
                    "используется значение 10"}},
        {"wrong types",
         "",
         "\"RetryCount\": true, \"PmtJsonRootName\": 7",
         {refused + "\"PmtJsonRootName\": 7 - используется значение \"\"",
          refused + "\"RetryCount\": true - используется значение 2"}},
        {"empty endpoint", "", "\"ConnectionString\": \"\"", {noEndpoint}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerSpec spec;
        spec.configText = c.configText;
        spec.members = c.members;
        ServerProcess server(spec);
        // In every case, the unparsable file included, the server must still listen on a port.
        ASSERT_NE(0, server.port()) << server.out() << server.err();
        const auto out = logMessages(server.out());
        const auto err = logMessages(server.err());
        // Each line is a copy, so @CONF@ (six characters) is replaced by this server's
        // configuration path without changing the table.
        for (std::string line : c.lines) {
            const size_t at = line.find("@CONF@");
            if (at != std::string::npos) line.replace(at, 6, server.configPath());
            // Each expected line appears exactly once in the log; since only counts are compared,
            // the order of the two wrong-type lines does not matter.
            EXPECT_EQ(1, std::count(out.begin(), out.end(), line)) << line << "\n" << server.out();
            // The error log holds each line once too, except the missing endpoint line, which must
            // not appear there.
            EXPECT_EQ(line == noEndpoint ? 0 : 1, std::count(err.begin(), err.end(), line))
                << line << "\n"
                << server.err();
        }
        EXPECT_EQ(0, server.stop());
    }
}

// Without an endpoint every CRM call fails as for an unreachable CRM, and
// says why; the service's built-in address is never tried.
TEST(ServerProgram, WithoutAnEndpointTheCrmIsUnreachable) {
    // The test configuration has no ConnectionString, so Connect gets err 28 and the reason in
    // zvnErrMsg.
    ServerSpec spec;
    spec.members = "\"CheckPmtJsonRoot\": false, \"RetryCount\": 1";
    ServerProcess server(spec);
    TcpClient client;
    ASSERT_TRUE(client.connect(server.port()));
    client.send("{\"Connect\": {}}\n");
    const std::string reply = client.readLine().value_or("");
    EXPECT_NE(std::string::npos, reply.find("\"err\":\"28\"")) << reply;
    EXPECT_NE(std::string::npos,
              reply.find("\"zvnErrMsg\":\"Не задан адрес сервера ZelvanCRM (ConnectionString)\""))
        << reply;
}
