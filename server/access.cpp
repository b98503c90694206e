// The client filter and the listening address (see access.h).
#include "server/access.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/json_util.h"

namespace {

const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// An address text as 16 bytes (IPv4 mapped into IPv6); `bits` receives the
// address's length in bits (32 or 128).
bool parseAddress(const std::string& text, std::array<unsigned char, 16>& out, int& bits) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        memcpy(out.data(), kMappedPrefix, 12);
        memcpy(out.data() + 12, &v4, 4);
        bits = 32;
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        memcpy(out.data(), &v6, 16);
        bits = 128;
        return true;
    }
    return false;
}

bool samePrefix(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                int prefix) {
    // Whole bytes are compared, then the top `rest` bits of the next byte. Example: prefix 118
    // compares 14 bytes, then byte 14 under mask 0xfc. A prefix of 128 gives rest 0, so a[16] is
    // never read.
    const int whole = prefix / 8;
    if (memcmp(a.data(), b.data(), whole) != 0) return false;
    const int rest = prefix % 8;
    if (rest == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// Parses an address or CIDR range; false when it is neither.
bool parseAddressRange(const std::string& text, std::array<unsigned char, 16>& address,
                       int& prefix) {
    // Without a slash, substr(0, npos) is the whole text and the prefix stays the address's full
    // length.
    const size_t slash = text.find('/');
    int bits = 0;
    if (!parseAddress(text.substr(0, slash), address, bits)) return false;
    prefix = bits;
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        // At most three digits, so stoi cannot overflow; signs and blanks are refused.
        if (length.empty() || length.size() > 3 ||
            length.find_first_not_of("0123456789") != std::string::npos)
            return false;
        prefix = std::stoi(length);
        if (prefix > bits) return false;
    }
    if (bits == 32) prefix += 96;  // within the mapped form
    return true;
}

}  // namespace

// ranges_ is emptied first, so a refused list leaves no ranges. The new ranges are kept only when
// every entry parses.
std::string ClientFilter::configure(const Json::Value& list) {
    ranges_.clear();
    if (list.isNull()) return "";
    if (!list.isArray()) return "\"AllowedClients\" должен быть списком адресов";
    std::vector<Range> ranges;
    for (const Json::Value& entry : list) {
        Range r{};
        if (!entry.isString() || !parseAddressRange(entry.asString(), r.address, r.prefix)) {
            return "неверный элемент \"AllowedClients\": " + JsonLine(entry) +
                   " (нужен адрес или диапазон CIDR, например 192.168.10.0/24)";
        }
        ranges.push_back(r);
    }
    ranges_ = ranges;
    return "";
}

bool ClientFilter::allows(const std::string& address) const {
    if (ranges_.empty()) return true;
    std::array<unsigned char, 16> a{};
    int bits = 0;
    // With ranges configured, an address that does not parse is refused.
    if (!parseAddress(address, a, bits)) return false;
    for (const Range& r : ranges_)
        if (samePrefix(a, r.address, r.prefix)) return true;
    return false;
}

std::string checkListenAddress(const Json::Value& value, std::string& address) {
    address.clear();
    if (value.isNull()) return "";
    std::array<unsigned char, 16> parsed{};
    int bits = 0;
    if (value.isString() &&
        (value.asString().empty() || parseAddress(value.asString(), parsed, bits))) {
        address = value.asString();
        return "";
    }
    return "неверное значение \"ListenAddress\": " + JsonLine(value) +
           " (нужен адрес IPv4 или IPv6)";
}

bool RefusalLog::due(const std::string& address, time_t now) {
    // Once more than kPruneAbove addresses are held, each call scans them all and drops those
    // whose period is over.
    if (last_.size() > kPruneAbove) {
        for (auto it = last_.begin(); it != last_.end();)
            it = now - it->second >= kPeriod ? last_.erase(it) : std::next(it);
    }
    auto found = last_.find(address);
    // Example: stamped at 1000, a refusal at 1030 is not logged, but one at 1060 is and restamps.
    // A clock set back before the stamp also logs and restamps.
    if (found != last_.end() && now - found->second < kPeriod && now >= found->second) return false;
    last_[address] = now;
    return true;
}
