// Conversion and time helpers.
#include "common/convert.h"

#include <sys/time.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>
#include <stdexcept>

void toUpper(std::string& s) {
    // Each char is cast to unsigned char first, because passing a negative value for a byte of
    // 0x80 or more to toupper/tolower is undefined.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

void toLower(std::string& s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

void ltrim(std::string& s, size_t keep, char c) {
    // At least one character always survives, so trimming '0' from "000" leaves "0". An empty
    // string never enters the loop.
    if (keep == 0) keep = 1;
    size_t start = 0;
    while (start < s.size() && s.size() - start > keep && s[start] == c) start++;
    s.erase(0, start);
}

std::string str_left_fill(const std::string& s, size_t width, char c) {
    if (width > 4096) width = 4096;
    if (s.size() >= width) return s;
    return std::string(width - s.size(), c) + s;
}

std::string n2str(int n) {
    return std::to_string(n);
}

std::string n2str(double d) {
    std::ostringstream out;
    out << d;
    return out.str();
}

std::string dbl2str(double d, int precision) {
    std::ostringstream out;
    out.setf(std::ios::fixed, std::ios::floatfield);
    // A negative precision is treated as 0 digits after the point.
    out.precision(precision < 0 ? 0 : precision);
    out << d;
    return out.str();
}

std::string strDoubleSplit(const std::string& s, bool fraction) {
    size_t pos = s.find('.');
    if (pos == std::string::npos) pos = s.find(',');
    if (pos == std::string::npos) return "";
    // The fraction keeps its separator: "12.50" gives ".50" and the whole part gives "12". A "."
    // anywhere takes precedence over an earlier ",".
    return fraction ? s.substr(pos) : s.substr(0, pos);
}

bool str2bool(const std::string& s) {
    if (s.empty()) return false;
    std::string v = s;
    toLower(v);
    // This is a prefix match, so "onion", "10" and "Truely" all give true, while "0" and "no" give
    // false.
    for (const char* prefix : {"yes", "true", "on", "enable", "1"})
        if (v.compare(0, strlen(prefix), prefix) == 0) return true;
    return false;
}

int atoiClamp(const std::string& s) {
    // strtoll saturates at the long long limits on overflow, and the result is then clamped. For
    // example, "3000000000" gives INT_MAX.
    long long n = strtoll(s.c_str(), nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

unsigned short leadingPort(const char* text) {
    // The cast keeps the low 16 bits: "8080abc" gives 8080, and "70000" gives 4464 (70000 -
    // 65536).
    return static_cast<unsigned short>(strtol(text, nullptr, 10));
}

namespace {

template <typename T, typename F>
int convertWithStatus(F convert, T& result) {
    try {
        // `result` is assigned only when convert returns, so every failure path leaves the
        // caller's value as it was.
        result = convert();
        return 0;
    } catch (const std::invalid_argument&) {
        return -1;
    } catch (const std::out_of_range&) {
        return -2;
    } catch (...) {
        return -3;
    }
}

}  // namespace

int _stoi(const std::string& s, int& result, size_t* pos, int base) {
    return convertWithStatus<int>([&] { return std::stoi(s, pos, base); }, result);
}

int _stol(const std::string& s, long& result, size_t* pos, int base) {
    return convertWithStatus<long>([&] { return std::stol(s, pos, base); }, result);
}

int _stod(const std::string& s, double& result, size_t* pos) {
    return convertWithStatus<double>([&] { return std::stod(s, pos); }, result);
}

bool leadingDecimal(const std::string& s, double& result) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) i++;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t digits = 0;
    bool point = false;
    for (; i < s.size(); i++) {
        if (s[i] >= '0' && s[i] <= '9') {
            digits++;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A bare sign or point, such as "-" or ".", has no digits and is rejected.
    if (digits == 0) return false;
    // Only the characters checked above reach strtod (LC_NUMERIC stays "C").
    const double value = strtod(s.substr(start, i - start).c_str(), nullptr);
    // An overlong digit run makes strtod return infinity, which is rejected here instead of being
    // stored.
    if (!std::isfinite(value)) return false;
    result = value;
    return true;
}

namespace {

std::string formatTime(time_t t, const char* format, bool utc) {
    struct tm tmv {};
    if (utc)
        gmtime_r(&t, &tmv);
    else
        localtime_r(&t, &tmv);
    char buf[64];
    // strftime returns 0 when the text would not fit in 64 bytes, which yields an empty string.
    size_t n = strftime(buf, sizeof(buf), format, &tmv);
    return std::string(buf, n);
}

time_t nowOr(const time_t* t) {
    // A null pointer, zero or a negative time all mean the current time.
    return (t != nullptr && *t > 0) ? *t : time(nullptr);
}

}  // namespace

std::string time2DateTimeStr(const time_t* t) {
    // Only null and exactly -1 give an empty text. Other negative times are formatted as dates
    // before the epoch.
    if (t == nullptr || *t == -1) return "";
    return formatTime(*t, "%Y%m%d%H%M%S", false);
}

std::string nowDateTime2Str(const time_t* t) {
    time_t v = nowOr(t);
    return time2DateTimeStr(&v);
}

std::string time2DayStr(const time_t* t) {
    if (t == nullptr || *t == -1) return "";
    return formatTime(*t, "%Y%m%d", false);
}

std::string now2DayStr() {
    time_t now = time(nullptr);
    return time2DayStr(&now);
}

std::string DayTime_string(const time_t* t) {
    // Goes through nowOr, so unlike time2DateTimeStr a null or non-positive time prints the
    // current moment rather than "".
    return formatTime(nowOr(t), "%m/%d/%Y %H:%M:%S", false);
}

std::string DayTimeUTC_string(const time_t* t) {
    return formatTime(nowOr(t), "%m/%d/%Y %H:%M:%S", true);
}

time_t str2daysecs(const char* day) {
    if (day == nullptr) return -1;
    struct tm tmv {};
    // Characters after the eight date digits are not checked by strptime here.
    if (strptime(day, "%Y%m%d", &tmv) == nullptr) return -1;
    tmv.tm_hour = tmv.tm_min = tmv.tm_sec = 0;
    // Forcing tm_isdst to 0 makes mktime read the day start as standard time, even on days when
    // daylight saving time is in effect.
    tmv.tm_isdst = 0;
    return mktime(&tmv);
}

time_t dateTimeStr2time(const std::string& dateTime) {
    if (dateTime.size() != 14 || dateTime.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    struct tm tmv {};
    auto part = [&](size_t at, size_t len) { return atoi(dateTime.substr(at, len).c_str()); };
    // Fields are not range-checked: mktime normalizes them, so a month field of 13 rolls into
    // January of the next year.
    tmv.tm_year = part(0, 4) - 1900;
    tmv.tm_mon = part(4, 2) - 1;
    tmv.tm_mday = part(6, 2);
    tmv.tm_hour = part(8, 2);
    tmv.tm_min = part(10, 2);
    tmv.tm_sec = part(12, 2);
    // -1 lets mktime decide from the time zone rules whether daylight saving time applies.
    tmv.tm_isdst = -1;
    return mktime(&tmv);
}

double timePoint() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // Adds the microseconds as a fraction, so 250000 microseconds adds 0.25.
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

wchar_t* str2wc(const char* s) {
    if (s == nullptr) return nullptr;
    size_t len = strlen(s);
    // A multibyte string never yields more wide characters than it has bytes, so len + 1 slots
    // always hold the result and its terminator.
    wchar_t* w = static_cast<wchar_t*>(calloc(len + 1, sizeof(wchar_t)));
    if (w == nullptr) return nullptr;
    // An invalid multibyte sequence yields an empty wide string rather than null. The caller
    // releases the buffer with wfree.
    if (mbstowcs(w, s, len + 1) == static_cast<size_t>(-1)) w[0] = L'\0';
    return w;
}

void wfree(wchar_t* w) {
    free(w);
}

char* str2cbuf(const std::string& s) {
    // The copy is allocated with malloc (via strdup) and must be released with cfree.
    return strdup(s.c_str());
}

void cfree(char* c) {
    free(c);
}
