// JSON helpers and the compact reply writer.
#include "common/json_util.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/convert.h"

// One global with no lock. It is overwritten on each failure and never cleared on success.
std::string jsonRuntimeError;

bool readJsonConfFile(const char* path, Json::Value& value) {
    if (path == nullptr) return false;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    Json::CharReaderBuilder builder;
    std::string errs;
    if (!Json::parseFromStream(builder, in, &value, &errs)) {
        jsonRuntimeError = errs;
        return false;
    }
    return true;
}

namespace {

const char kHex[] = "0123456789ABCDEF";

void appendHexEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

bool needsEscape(unsigned char c) {
    // Bytes of 0x80 and above are not escaped, so UTF-8 text passes through byte for byte.
    return c < 0x20 || c == '"' || c == '\\';
}

void appendQuoted(std::string& out, const char* s, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; i++) {
        // Runs of bytes written as they are go in at once.
        size_t run = i;
        while (run < n && !needsEscape(static_cast<unsigned char>(s[run]))) run++;
        if (run > i) {
            out.append(s + i, run - i);
            i = run;
            // When the run reaches the end, nothing is left to escape. Otherwise s[i] is now a
            // byte that needs an escape.
            if (i == n) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    appendHexEscape(out, c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

void writeCompact(const Json::Value& v, std::string& out) {
    switch (v.type()) {
        case Json::nullValue:
            out += "null";
            break;
        case Json::intValue:
            // Integers are written through jsoncpp's valueToString, so their text matches the
            // library's own writers.
            out += Json::valueToString(v.asLargestInt());
            break;
        case Json::uintValue:
            out += Json::valueToString(v.asLargestUInt());
            break;
        case Json::realValue:
            out += Json::valueToString(v.asDouble());
            break;
        case Json::booleanValue:
            out += v.asBool() ? "true" : "false";
            break;
        case Json::stringValue: {
            const char* b = nullptr;
            const char* e = nullptr;
            v.getString(&b, &e);
            // A null begin pointer is written as an empty string.
            appendQuoted(out, b, b == nullptr ? 0 : static_cast<size_t>(e - b));
            break;
        }
        case Json::arrayValue: {
            out += '[';
            for (Json::ArrayIndex i = 0; i < v.size(); i++) {
                if (i > 0) out += ',';
                writeCompact(v[i], out);
            }
            out += ']';
            break;
        }
        case Json::objectValue: {
            // The members are held in ascending byte order of their names.
            out += '{';
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it != v.begin()) out += ',';
                const char* end = nullptr;
                const char* name = it.memberName(&end);
                // Passing the end pointer keeps member names that contain NUL bytes intact.
                appendQuoted(out, name, static_cast<size_t>(end - name));
                out += ':';
                writeCompact(*it, out);
            }
            out += '}';
            break;
        }
    }
}

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Standard UTF-8 encoding. For example, 0x416 becomes 0xC0|0x10 followed by 0x80|0x16,
        // giving the bytes D0 96.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool readHex4(const std::string& s, size_t pos, unsigned& cp) {
    // Needs four characters left in the text. The value comes from strtoul reading them as base
    // 16.
    if (pos + 4 > s.size()) return false;
    cp = static_cast<unsigned>(strtoul(s.substr(pos, 4).c_str(), nullptr, 16));
    return true;
}

// The styled writer escapes every non-ASCII character as \uxxxx; turn those
// back into UTF-8 bytes and keep the control-character escapes upper-case.
std::string unescapeNonAscii(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        unsigned cp = 0;
        // A lone backslash at the very end is copied as it is.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
        } else if (s[i + 1] != 'u' || !readHex4(s, i + 2, cp)) {
            out += s[i];
            // Other escapes, such as \" or \\, are copied as a pair. This keeps their second
            // character from being read as the start of a new escape, so an escaped backslash
            // followed by "u" stays literal.
            out += s[++i];
        } else {
            // Moves to the last hex digit; the loop's i++ then steps past it.
            i += 5;
            unsigned low = 0;
            if (cp >= 0xD800 && cp < 0xDC00 && i + 2 < s.size() && s[i + 1] == '\\' &&
                s[i + 2] == 'u' && readHex4(s, i + 3, low) && low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            // Control characters stay escaped and are rewritten with upper-case hex, matching the
            // compact form.
            if (cp < 0x20)
                appendHexEscape(out, cp);
            else
                appendUtf8(out, cp);
        }
    }
    return out;
}

}  // namespace

std::string JsonOut(const Json::Value& value, bool pretty) {
    if (pretty) {
        Json::StyledWriter writer;
        return unescapeNonAscii(writer.write(value));
    }
    std::string out;
    out.reserve(512);
    writeCompact(value, out);
    // Only the compact form gets its newline appended here.
    out += '\n';
    return out;
}

std::string JsonLine(const Json::Value& value) {
    std::string out;
    writeCompact(value, out);
    return out;
}

std::string JsonOutMember(const std::string& name, const Json::Value& value) {
    std::string out;
    out.reserve(512);
    out += '{';
    appendQuoted(out, name.data(), name.size());
    out += ':';
    writeCompact(value, out);
    // Produces the same bytes JsonOut would write for a one-member object: brace, quoted name,
    // colon, value, and "}\n".
    out += "}\n";
    return out;
}

namespace {

bool isWholeInt32(double d) {
    // NaN fails the equality with trunc, so it is not counted as whole.
    return std::trunc(d) == d && d >= static_cast<double>(INT_MIN) &&
           d <= static_cast<double>(INT_MAX);
}

int clampToInt(double d) {
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);  // truncates toward zero
}

}  // namespace

std::string Jval2Str(const Json::Value& value) {
    if (value.isString()) return value.asString();
    // Booleans, null, arrays and objects all give "".
    if (!value.isNumeric() || value.isBool()) return "";
    if (value.isInt()) return std::to_string(value.asInt());
    double d = value.asDouble();
    // Whole doubles in int range print without a fraction, so 5.0 gives "5". Others use six fixed
    // digits: 3.5 gives "3.500000", and 3e9 gives "3000000000.000000".
    if (isWholeInt32(d)) return std::to_string(static_cast<int>(d));
    return dbl2str(d, 6);
}

int Jval2Int(const Json::Value& value) {
    // Strings follow the atoi rule: "12abc" gives 12, and text without a leading number gives 0.
    if (value.isString()) return atoiClamp(value.asString());
    if (!value.isNumeric() || value.isBool()) return 0;
    if (value.isInt()) return value.asInt();
    // Fractions truncate toward zero, so 2.9 gives 2, and out-of-range values such as 1e12 clamp
    // to INT_MAX.
    return clampToInt(value.asDouble());
}

double JvalAsDouble(const Json::Value& value) {
    // A string without a leading number gives 0.
    if (value.isString()) return strtod(value.asString().c_str(), nullptr);
    if (!value.isNumeric() || value.isBool()) return 0;
    return value.asDouble();
}

bool FileExists(const char* path) {
    if (path == nullptr) return false;
    // The test is whether the file can be opened for reading, so an existing file without read
    // permission reports false.
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

bool parseJsonRequest(const char* begin, const char* end, Json::Value& value) {
    Json::Reader reader;  // default features: comments allowed, lenient root
    // The false argument means comments in the request are accepted but not kept in `value`.
    return reader.parse(begin, end, value, false);
}
