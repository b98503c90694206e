// Who may talk to the gateway: the configured "ListenAddress" (the address
// the server listens on) and "AllowedClients" (addresses and CIDR ranges,
// IPv4 and IPv6, of the POS terminals). Both are off by default: all local
// addresses, every client.
#pragma once

#include <json/json.h>

#include <array>
#include <ctime>
#include <map>
#include <string>
#include <vector>

class ClientFilter {
  public:
    // Takes the list: a JSON array of texts such as "192.168.10.0/24",
    // "192.168.10.7", "fd00:10::/64"; null or an empty array lets everyone
    // in. Returns "" or why the list is refused (naming the entry).
    std::string configure(const Json::Value& list);
    bool empty() const { return ranges_.empty(); }
    // Whether a client of this address (IPv4 dotted or IPv6 text; an IPv4
    // address seen through an IPv6 socket, ::ffff:a.b.c.d, counts as IPv4)
    // is let in. An empty list lets everyone in.
    bool allows(const std::string& address) const;

  private:
    struct Range {
        std::array<unsigned char, 16> address;  // IPv4 as ::ffff:a.b.c.d
        int prefix;                             // bits of `address` that count
    };
    std::vector<Range> ranges_;
};

// The listening address: "" (all local IPv4 addresses, as without it), or an
// IPv4 or IPv6 address. Returns "" or why the value is refused.
std::string checkListenAddress(const Json::Value& value, std::string& address);

// Refused connections are logged once per address and minute at most, so
// that a scan cannot flood the log. Used by the accept loop alone.
class RefusalLog {
  public:
    // Whether the refusal of `address` at `now` is to be logged.
    bool due(const std::string& address, time_t now);

  private:
    static constexpr time_t kPeriod = 60;
    static constexpr size_t kPruneAbove = 4096;  // addresses remembered
    std::map<std::string, time_t> last_;
};
