// The client filter, the listening address check and the refusal log.
#include "server/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_util.h"
#include "tests/support/support.h"

namespace {

using testsupport::json;

}  // namespace

TEST(ClientFilter, LetsInTheAddressesAndRangesOfItsList) {
    ClientFilter filter;
    // configure answers empty text on success and an error text otherwise.
    ASSERT_EQ("",
              filter.configure(json(
                  R"(["192.168.10.0/24", "10.0.0.7", "172.16.0.0/12", "fd00:10::/64", "::1"])")));
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"192.168.10.0", true},
        {"192.168.10.255", true},
        {"192.168.11.1", false},
        {"10.0.0.7", true},
        {"10.0.0.8", false},
        {"172.31.255.1", true},
        {"172.32.0.1", false},
        {"fd00:10::5", true},
        {"fd00:11::5", false},
        {"::1", true},
        {"::2", false},
        {"127.0.0.1", false},
        {"", false},
        {"not an address", false},
        // An IPv4 client written as IPv6 is not in an IPv6 range by accident.
        {"::ffff:192.168.10.9", true},
        {"::ffff:127.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.allowed, filter.allows(c.address)) << c.address;
}

TEST(ClientFilter, AnEmptyListLetsEveryoneIn) {
    for (const char* list : {"null", "[]"}) {
        ClientFilter filter;
        ASSERT_EQ("", filter.configure(json(list)));
        EXPECT_TRUE(filter.empty());
        EXPECT_TRUE(filter.allows("203.0.113.5"));
    }
    ClientFilter all;
    // A zero-length prefix matches every address of its family.
    ASSERT_EQ("", all.configure(json(R"(["0.0.0.0/0", "::/0"])")));
    EXPECT_TRUE(all.allows("203.0.113.5"));
    EXPECT_TRUE(all.allows("2001:db8::1"));
}

TEST(ClientFilter, RefusesAListWithAnEntryThatIsNoAddressOrRange) {
    const struct {
        const char* list;
        const char* why;
    } cases[] = {
        {R"(["192.168.10.0/33"])", R"("192.168.10.0/33")"},
        {R"(["10.0.0.0/8", "abc"])", R"("abc")"},
        {R"(["10.0.0.0/"])", R"("10.0.0.0/")"},
        {R"(["10.0.0.0/-1"])", R"("10.0.0.0/-1")"},
        {R"(["fd00::/129"])", R"("fd00::/129")"},
        {R"(["10.0.0.256"])", R"("10.0.0.256")"},
        {R"([" 10.0.0.1"])", R"(" 10.0.0.1")"},
        {R"([5])", "5"},
        {R"([["10.0.0.1"]])", R"(["10.0.0.1"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        ClientFilter filter;
        // The message quotes the bad entry in JSON form: strings with quotes, numbers and arrays
        // as written; prefixes past 32 or 128, empty or negative ones, an octet of 256 and a
        // leading space are all refused.
        EXPECT_EQ(std::string("неверный элемент \"AllowedClients\": ") + c.why +
                      " (нужен адрес или диапазон CIDR, например 192.168.10.0/24)",
                  filter.configure(json(c.list)));
        EXPECT_TRUE(filter.empty());
    }
    ClientFilter filter;
    EXPECT_EQ("\"AllowedClients\" должен быть списком адресов",
              filter.configure(json(R"("192.168.10.0/24")")));
}

TEST(ListenAddress, TakesNothingOrAnIpv4OrIpv6Address) {
    const struct {
        const char* value;
        bool ok;
        const char* address;
    } cases[] = {
        {"null", true, ""},
        {R"("")", true, ""},
        {R"("127.0.0.1")", true, "127.0.0.1"},
        {R"("::")", true, "::"},
        {R"("192.168.10.2")", true, "192.168.10.2"},
        {R"("localhost")", false, ""},
        {R"("10.0.0.0/8")", false, ""},
        {"5", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Seeded so each case shows the output is overwritten, with "" for null, for empty text
        // and for every refusal.
        std::string address = "before";
        const std::string why = checkListenAddress(json(c.value), address);
        EXPECT_EQ(c.ok, why.empty()) << why;
        EXPECT_EQ(c.address, address);
    }
}

TEST(RefusalLog, OneLinePerAddressAndMinute) {
    RefusalLog log;
    // due answers whether to log a refusal: true for an address's first, then false until 60
    // seconds after its last logged one, each address on its own clock; so 1000, then 1060, while
    // 1100 is only 40 later.
    EXPECT_TRUE(log.due("10.0.0.1", 1000));
    EXPECT_FALSE(log.due("10.0.0.1", 1000));
    EXPECT_FALSE(log.due("10.0.0.1", 1059));
    EXPECT_TRUE(log.due("10.0.0.2", 1059));
    EXPECT_TRUE(log.due("10.0.0.1", 1060));
    EXPECT_FALSE(log.due("10.0.0.1", 1100));
    // A clock set back does not silence an address for long.
    EXPECT_TRUE(log.due("10.0.0.1", 500));
}
