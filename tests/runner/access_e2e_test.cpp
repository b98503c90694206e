// Who may talk to the gateway, through the real server: clients outside
// "AllowedClients" are closed before anything is read (nothing journalled,
// nothing sent to the CRM, one log line per address and minute), the
// listening address, and lists the server refuses to start with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

const char kPurchase[] =
    R"({"AZS": {"PayBonus": {"CardNum": "7001", "CheckNum": "1",
                             "Check": [{"art": "95", "cnt": "1", "price": "50"}],
                             "Transact": {"ID": "1", "Terminal": "T1"}}}})"
    "\n";

// Connects from the loopback address `source` to the server, sends a
// purchase and returns what came back before the server closed the
// connection ("" when it closed at once), or "<open>" and the reply line
// when the connection stayed open.
std::string purchaseFrom(const char* source, unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    std::string got;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return "<no connection>";
    }
    send(fd, kPurchase, sizeof(kPurchase) - 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            close(fd);
            return got;
        }
        got.append(buf, static_cast<size_t>(n));
        if (got.back() == '\n') break;  // a whole reply line: served
    }
    close(fd);
    return "<open>" + got;
}

}  // namespace

TEST(AllowedClients, ClosesOtherClientsBeforeReadingAnything) {
    Gateway gw(Json::Value(Json::objectValue),
               std::string(kQuietGateway) + R"(, "AllowedClients": ["127.0.0.1/32", "fd00::/8"])");
    const unsigned short port = gw.server().port();
    for (int i = 0; i < 3; i++) EXPECT_EQ("", purchaseFrom("127.0.0.2", port)) << i;
    EXPECT_TRUE(gw.records("Proc_Order").empty());
    EXPECT_TRUE(gw.journal("SELECT ID FROM ALL_OPERATIONS").empty());
    // One line for the address within the minute, none of its request.
    const auto log = gw.log();
    EXPECT_EQ(1, std::count(log.begin(), log.end(),
                            "Отклонено подключение с адреса 127.0.0.2 : адрес не входит в "
                            "AllowedClients"));
    EXPECT_EQ(std::string::npos, gw.server().out().find("127.0.0.2:"));
    EXPECT_EQ(0, std::count(log.begin(), log.end(), "Запрос на cписание/начисление бонусов"));

    // A client of the list is served.
    const std::string reply = purchaseFrom("127.0.0.1", port);
    EXPECT_EQ(0u, reply.rfind("<open>{\"AZS\":{\"PayBonus\":{", 0)) << reply;
    EXPECT_EQ(1u, gw.records("Proc_Order").size());
}

TEST(AllowedClients, AppliesToIpv4ClientsOfAnIpv6Listener) {
    const struct {
        const char* members;
        bool served;
    } cases[] = {
        {R"("ListenAddress": "127.0.0.1", "AllowedClients": ["127.0.0.0/8"])", true},
        {R"("ListenAddress": "::", "AllowedClients": ["127.0.0.1"])", true},
        {R"("ListenAddress": "::", "AllowedClients": ["::1"])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        testsupport::ServerSpec spec;
        spec.members =
            std::string(R"("PmtJsonRootName": "AZS", )") + kQuietGateway + ", " + c.members;
        testsupport::ServerProcess server(spec);
        const unsigned short port = server.port();
        ASSERT_NE(0, port) << server.out() << server.err();
        const std::string reply = purchaseFrom("127.0.0.1", port);
        EXPECT_EQ(c.served, reply.rfind("<open>{\"AZS\":{\"PayBonus\":{", 0) == 0) << reply;
    }
}

TEST(AllowedClients, AnEntryThatIsNoAddressStopsTheStart) {
    const struct {
        const char* members;
        const char* why;
    } cases[] = {
        {R"("AllowedClients": ["192.168.10.0/24", "192.168.10.0/33"])",
         R"(неверный элемент "AllowedClients": "192.168.10.0/33" (нужен адрес или диапазон CIDR, например 192.168.10.0/24))"},
        {R"("AllowedClients": "192.168.10.0/24")",
         R"("AllowedClients" должен быть списком адресов)"},
        {R"("ListenAddress": "localhost")",
         R"(неверное значение "ListenAddress": "localhost" (нужен адрес IPv4 или IPv6))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        testsupport::ServerSpec spec;
        spec.members = c.members;
        testsupport::ServerProcess server(spec);
        EXPECT_EQ(1, server.process().wait());
        const std::string line = std::string("Ошибка конфигурации: ") + c.why;
        const auto err = testsupport::logMessages(server.err());
        EXPECT_EQ(std::vector<std::string>{line}, err);
        const auto out = testsupport::logMessages(server.out());
        EXPECT_EQ(1, std::count(out.begin(), out.end(), line));
        EXPECT_EQ("Завершение работы сервера", out.back());
    }
}
