// Log lines and console output.
#include "common/log.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Shared by all threads and read only through logConsole and logBoth.
bool consoleFlag = true;

FILE* streamFor(int where) {
    // Any stream number other than ERR_STREAM goes to stdout.
    return where == ERR_STREAM ? stderr : stdout;
}

void writeOut(int where, const std::string& text) {
    FILE* f = streamFor(where);
    fwrite(text.data(), 1, text.size(), f);
    // Flushing after each write keeps the output in order when both streams share a console.
    fflush(f);
}

// The lines a thread gathers while a LogBatch lives on it, per stream.
struct Gathered {
    // The number of LogBatch objects alive on this thread. While it is above zero, text is held
    // instead of written.
    int depth = 0;
    std::string text[2];
};

Gathered& gathered() {
    thread_local Gathered g;
    return g;
}

}  // namespace

void consoleWrite(int where, const std::string& text) {
    if (where != LOG_STREAM && where != ERR_STREAM) return;
    Gathered& g = gathered();
    if (g.depth > 0) {
        // Held text is indexed by stream number, and the guard above admits only the two stream
        // ids.
        g.text[where] += text;
        return;
    }
    writeOut(where, text);
}

void flushLog() {
    Gathered& g = gathered();
    for (int where : {LOG_STREAM, ERR_STREAM}) {
        if (g.text[where].empty()) continue;
        writeOut(where, g.text[where]);
        g.text[where].clear();
    }
}

LogBatch::LogBatch() {
    gathered().depth++;
}

LogBatch::~LogBatch() {
    // flushLog ignores depth, so the end of a nested batch also writes out everything gathered so
    // far.
    gathered().depth--;
    flushLog();
}

void consoleLine(int where, const std::string& text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    consoleWrite(where, line);
}

namespace {

// The line prefix of the current second, formatted once per second and
// thread (a session writes several lines within one).
struct LinePrefix {
    time_t second = -1;
    char text[64] = {0};
    size_t size = 0;
};

const LinePrefix& prefixOf(time_t now) {
    thread_local LinePrefix cached;
    // The prefix is formatted again only when the second changes; later lines within that second
    // reuse the cached text.
    if (cached.second != now) {
        struct tm tmv {};
        localtime_r(&now, &tmv);
        const int n = snprintf(cached.text, sizeof cached.text,
                               "(%04d-%02d-%02d %02d:%02d:%02d): ", tmv.tm_year + 1900,
                               tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
        // A negative snprintf result leaves an empty prefix.
        cached.size = n > 0 ? static_cast<size_t>(n) : 0;
        cached.second = now;
    }
    return cached;
}

}  // namespace

void log(const char* msg, int whereLog, bool console) {
    (void)console;  // both forms write the same bytes (see the header)
    if (msg == nullptr || (whereLog != LOG_STREAM && whereLog != ERR_STREAM)) return;
    const LinePrefix& prefix = prefixOf(time(nullptr));
    const size_t size = strlen(msg);
    std::string line;
    line.reserve(prefix.size + size + 1);
    line.append(prefix.text, prefix.size);
    line.append(msg, size);
    line += '\n';
    consoleWrite(whereLog, line);
}

void setLogConsole(bool console) {
    consoleFlag = console;
}

bool logConsole() {
    return consoleFlag;
}

void logBoth(const std::string& msg) {
    // Writes the line to both the log and the error stream. Both copies use the same cached prefix
    // when written within one second.
    log(msg, LOG_STREAM, consoleFlag);
    log(msg, ERR_STREAM, consoleFlag);
}

std::string threadPrefix() {
    // The thread handle is printed as an unsigned long number.
    return "[" + std::to_string(static_cast<unsigned long>(pthread_self())) + "] : ";
}
