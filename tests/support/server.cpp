// Test support for the programs' end-to-end tests.
#include "tests/support/server.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

// Only quotes and backslashes are escaped, so a directory path containing either still parses
// inside the config's JSON string.
std::string jsonQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Each single quote becomes '\'' (close, escaped quote, reopen); e.g. it's becomes 'it'\''s', so
// any path passes through sh as one word.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Strips trailing components until a directory exists; e.g. /var/opt/x/dir with only /var/opt
// present gives /var/opt, and a single leading component falls back to "/".
std::string nearestExistingParent(std::string path) {
    while (!isDirectory(path)) {
        size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return path;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // cannot be matched again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// TLS, ConnectionString, Port and MetricsListen are emptied so the server starts without outside
// links; members are appended as raw JSON text and must already be valid members.
std::string serverConfig(const std::string& dir, const std::string& members) {
    std::string text = "{\"DBPath\": " + jsonQuoted(dir + "/zelvan.db3") +
                       ", \"UseTLS\": false, \"ConnectionString\": \"\", \"Port\": \"\", "
                       "\"MetricsListen\": \"\"";
    if (!members.empty()) text += ", " + members;
    return text + "}\n";
}

// @DIR@ in the config text is replaced with the temp directory, and prepare runs after the config
// is written but before the process starts. The argument order is launcher, binary, -d, -c with
// the config, then the extra args.
ServerProcess::ServerProcess(const ServerSpec& spec) {
    std::string config =
        spec.configText.empty() ? serverConfig(dir_.path(), spec.members) : spec.configText;
    replaceAll(config, "@DIR@", dir_.path());
    writeFile(configPath(), config);
    if (spec.prepare) spec.prepare(dir_);
    Process::Options o;
    o.args = spec.launcher;
    o.args.push_back(binaryPath("zelvan-server"));
    if (spec.foreground) o.args.push_back("-d");
    if (spec.configOption) {
        o.args.push_back("-c");
        o.args.push_back(configPath());
    }
    o.args.insert(o.args.end(), spec.args.begin(), spec.args.end());
    o.stdoutPath = dir_.file("out");
    o.stderrPath = dir_.file("err");
    process_ = std::make_unique<Process>(o);
}

// Returns the last listening port of the process other than the metrics one, or 0 if the process
// ends first or the timeout passes.
unsigned short ServerProcess::port(Millis timeout) {
    const unsigned short metrics = metricsPort();
    unsigned short found = 0;
    waitUntil(
        [&] {
            for (unsigned short p : listeningPortsOf(process_->pid()))
                if (p != metrics) found = p;
            return found != 0 || !process_->running();
        },
        timeout);
    return found;
}

unsigned short ServerProcess::metricsPort() const {
    // The last "MetricsListen" of the file is the one read; a file without
    // one (or one the server cannot read whole) leaves the default on.
    static const std::regex listen(R"re("MetricsListen"\s*:\s*"[^"]*:(\d+)")re");
    const std::string config = readFile(configPath());
    unsigned short port = 54122;
    // Only values that contain a colon followed by digits match, and the digits after the last
    // colon are taken as the port.
    for (auto it = std::sregex_iterator(config.begin(), config.end(), listen);
         it != std::sregex_iterator(); ++it)
        port = static_cast<unsigned short>(std::stoi((*it)[1]));
    return port;
}

// A message must equal the whole log text after its timestamp, not merely contain it.
bool ServerProcess::waitForLog(const std::string& message, Millis timeout, bool errStream) {
    return waitUntil(
        [&] {
            auto messages = logMessages(errStream ? err() : out());
            return std::find(messages.begin(), messages.end(), message) != messages.end();
        },
        timeout);
}

size_t ServerProcess::countInOut(const std::string& text) const {
    const std::string all = out();
    size_t n = 0;
    // Counts occurrences that do not overlap, since each search resumes after the previous match.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        n++;
    return n;
}

std::string ServerProcess::waitForLogStartingWith(const std::string& prefix, Millis timeout) {
    std::string found;
    waitUntil(
        [&] {
            for (const std::string& m : logMessages(out())) {
                // When several messages share the prefix, the last one seen wins.
                if (m.rfind(prefix, 0) == 0) found = m;
            }
            return !found.empty();
        },
        timeout);
    return found;
}

std::optional<int> ServerProcess::stop(int sig, Millis timeout) {
    process_->signal(sig);
    return process_->wait(timeout);
}

// Keeps only lines of the form "(YYYY-MM-DD HH:MM:SS): text" and returns their text; continuation
// lines without a timestamp are dropped.
std::vector<std::string> logMessages(const std::string& text) {
    static const std::regex line(R"(^\(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\): (.*)$)");
    std::vector<std::string> messages;
    std::istringstream in(text);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
        if (std::regex_match(l, m, line)) messages.push_back(m[1]);
    }
    return messages;
}

std::vector<std::string> privateMountsLauncher(const TempDir& scratch,
                                               const std::vector<Mount>& mounts) {
    // For targets that do not yet exist, their nearest existing parent is covered with an overlay,
    // so the mkdir -p below writes into the overlay's upper layer and not into the real directory.
    std::vector<std::string> parents;
    for (const Mount& m : mounts) {
        if (!isDirectory(m.target)) parents.push_back(nearestExistingParent(m.target));
    }
    // Sorting by slash count mounts shallower parents before deeper ones.
    std::sort(parents.begin(), parents.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    std::string script;
    for (size_t i = 0; i < parents.size(); i++) {
        // A fresh layer each time: a layer is never shared by two mounts.
        std::string layer;
        // Tries overlay0, overlay1, … until a mkdir succeeds, so every parent gets a directory of
        // its own.
        for (int n = 0; layer.empty() || mkdir(layer.c_str(), 0755) != 0; n++)
            layer = scratch.file("overlay" + std::to_string(n));
        mkdir((layer + "/upper").c_str(), 0755);
        mkdir((layer + "/work").c_str(), 0755);
        // Any failed mount or mkdir exits with 97, keeping the command from running with half the
        // mounts in place.
        script += "mount -t overlay overlay -o " +
                  shellQuoted("lowerdir=" + parents[i] + ",upperdir=" + layer +
                              "/upper,workdir=" + layer + "/work") +
                  " " + shellQuoted(parents[i]) + " || exit 97\n";
    }
    for (const Mount& m : mounts) {
        script += "mkdir -p " + shellQuoted(m.target) + " || exit 97\n";
        script +=
            "mount --bind " + shellQuoted(m.source) + " " + shellQuoted(m.target) + " || exit 97\n";
    }
    // With "sh" as $0, the arguments the caller appends after the launcher become "$@", and the
    // command runs in the unshared mount namespace.
    script += "exec \"$@\"\n";
    return {"/usr/bin/unshare", "--mount", "--propagation", "private",
            "/bin/sh",          "-c",      script,          "sh"};
}

// Checked once per test run: probes a bind mount onto a path that does not exist, with /bin/true
// as the command; an empty result means private mounts work here.
std::string privateMountsUnavailable() {
    static const std::string reason = [] {
        if (geteuid() != 0) return std::string("private mount namespaces need root");
        TempDir scratch;
        mkdir(scratch.file("src").c_str(), 0755);
        auto args = privateMountsLauncher(
            scratch, {{"/var/opt/zelvan-test-probe/dir", scratch.file("src")}});
        args.push_back("/bin/true");
        RunResult r = run(args);
        if (r.status != 0)
            return "private mount namespaces do not work here (status " + std::to_string(r.status) +
                   "): " + r.err;
        return std::string();
    }();
    return reason;
}

// Makes orphaned descendants, such as a server that detaches from its parent, children of the test
// process, so they can be waited for.
void becomeChildSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Polls without blocking; the result is the exit code, or 128 plus the signal number, so SIGKILL
// (9) gives 137.
std::optional<int> waitForChild(pid_t pid, Millis timeout) {
    std::optional<int> status;
    waitUntil(
        [&] {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid)
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status.has_value();
        },
        timeout);
    return status;
}

ReapOnExit::~ReapOnExit() {
    if (pid_ <= 0) return;
    int st;
    // A return of 0 means the child still runs, so it is killed and then waited for with a
    // blocking call.
    if (waitpid(pid_, &st, WNOHANG) != 0) return;  // ended and reaped, or not ours
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
}

}  // namespace testsupport

namespace testsupport {

// Drops every message from the first line of a startup block through the line that begins with the
// last marker, both boundary lines included, and drops worker lines anywhere.
std::vector<std::string> withoutRunnerStartup(const std::vector<std::string>& messages) {
    // The block begins with the runner's configuration lines, when there
    // are any, or with the journal's first line.
    static const std::string firsts[] = {"Неверное значение параметра конфигурации ",
                                         "Не задан адрес сервера ZelvanCRM (ConnectionString)",
                                         "Инициализация локальной БД для ZelvanCRM"};
    static const std::string last = "Демон инициализирован в режиме ";
    std::vector<std::string> out;
    bool inBlock = false;
    for (const std::string& m : messages) {
        for (const std::string& first : firsts)
            if (m.rfind(first, 0) == 0) inBlock = true;
        if (!inBlock && !isWorkerLine(m)) out.push_back(m);
        if (inBlock && m.rfind(last, 0) == 0) inBlock = false;
    }
    return out;
}

bool isWorkerLine(const std::string& message) {
    // Matches a bracketed number, " : ", and a [SYNC PROC] or [SYNC TASK] tag at the start of the
    // message.
    static const std::regex worker(R"(^\[\d+\] : \[SYNC (PROC|TASK)\] .*)");
    return std::regex_match(message, worker);
}

}  // namespace testsupport
