// Test support implementation.
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/json_util.h"

namespace testsupport {

// Wraps parseJsonRequest so a malformed literal in a test aborts it with a std::runtime_error
// carrying the text, instead of yielding an empty or partial value.
Json::Value json(const std::string& text) {
    Json::Value v;
    if (!parseJsonRequest(text, v)) throw std::runtime_error("bad test JSON: " + text);
    return v;
}

namespace {

// Removes depth-first, because rmdir only succeeds on an empty directory; lstat is used so that a
// symbolic link is unlinked itself and its target is never followed or removed.
void removeTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp then replaces the six X characters with
    // a unique suffix.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zelvan-test-XXXXXX";
    // mkdtemp rewrites its argument in place, so the template is copied into a writable,
    // NUL-terminated buffer rather than passed as the string's const data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    removeTree(path_);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    writeFile(file(name), content);
    return file(name);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool waitUntil(const std::function<bool()>& done, Millis timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The pipe is made before fork so both processes hold it; the parent keeps only the write end and
// the child only the read end.
Process::Process(const Options& o) {
    int pipeFds[2] = {-1, -1};
    if (o.stdinPipe && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // In the child an empty path means /dev/null; a failed open leaves the inherited
        // descriptor in place.
        auto redirect = [](const std::string& path, int fd, int flags) {
            int f = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
            if (f >= 0) {
                dup2(f, fd);
                ::close(f);
            }
        };
        if (o.stdinPipe) {
            dup2(pipeFds[0], 0);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        } else {
            redirect("", 0, O_RDONLY);
        }
        // O_APPEND without O_TRUNC keeps what earlier runs wrote to the same file.
        redirect(o.stdoutPath, 1, O_WRONLY | O_CREAT | O_APPEND);
        redirect(o.stderrPath, 2, O_WRONLY | O_CREAT | O_APPEND);
        // setenv runs after fork, so the variables reach only the child and the exec'd program,
        // never the test process.
        for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
        // Exit codes 126 (cannot change directory) and 127 (exec failed) follow the shell's
        // conventions, so a test can tell start-up failures from the program's own status.
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so args[0] must be a path to the program (as binaryPath
        // returns).
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Closing the read end in the parent lets the child's reads end with EOF after closeStdin.
    if (o.stdinPipe) {
        ::close(pipeFds[0]);
        stdinFd_ = pipeFds[1];
    }
}

Process::~Process() {
    // Input is closed first so a child blocked reading stdin is not left waiting; a child already
    // reaped (status_ set) is not killed, since its pid may belong to another process by now.
    closeStdin();
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
}

void Process::writeStdin(const std::string& text) {
    size_t off = 0;
    while (stdinFd_ >= 0 && off < text.size()) {
        ssize_t n = ::write(stdinFd_, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

void Process::closeStdin() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
}

std::optional<int> Process::wait(Millis timeout) {
    // A child can be reaped by waitpid only once, so the first status found is cached and returned
    // on every later call.
    if (status_) return status_;
    waitUntil(
        [&] {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            // Example: a child killed by SIGKILL (9) gives 128 + 9 = 137; one that calls exit(3)
            // gives 3.
            if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_.has_value();
        },
        timeout);
    return status_;
}

bool Process::running() {
    // waitUntil evaluates its predicate before looking at the clock, so a zero time-out still
    // makes exactly one non-blocking waitpid check.
    return !wait(0ms).has_value();
}

void Process::signal(int sig) {
    // Once the status is known the pid has been reaped and may be reused, so no signal is sent.
    if (!status_) ::kill(pid_, sig);
}

RunResult run(const std::vector<std::string>& args, const std::string& input,
              const std::map<std::string, std::string>& env, Millis timeout) {
    TempDir dir;
    Process::Options o;
    o.args = args;
    o.env = env;
    o.stdoutPath = dir.file("out");
    o.stderrPath = dir.file("err");
    o.stdinPipe = true;
    // All input is written and the pipe closed before waiting, so the program sees end of input;
    // on time-out the Process destructor kills and reaps it, and the output read so far is still
    // returned.
    Process p(o);
    p.writeStdin(input);
    p.closeStdin();
    RunResult r;
    auto st = p.wait(timeout);
    r.status = st ? *st : -1;
    r.out = readFile(dir.file("out"));
    r.err = readFile(dir.file("err"));
    return r;
}

int listenOnLoopback(unsigned short& port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The zeroed sin_port (0) lets the system pick a free port; getsockname then reads back which
    // one it chose.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

PortHolder::PortHolder(unsigned short port, bool everyAddress)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int on = 1;
    // SO_REUSEADDR lets the bind succeed even when the port still has connections in TIME_WAIT
    // from an earlier test.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd_, 1) == 0;
}

PortHolder::~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
}

unsigned short freeLoopbackPort() {
    unsigned short port = 0;
    const int fd = listenOnLoopback(port, 1);
    // Closing releases the port again, so another process may take it before the caller uses it.
    if (fd >= 0) ::close(fd);
    return port;
}

long residentKiB(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        // Example: "VmRSS:      1234 kB" gives 1234; strtol skips the leading spaces and stops at
        // " kB".
        if (line.rfind("VmRSS:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

bool allowOpenFiles(size_t count) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    // An already sufficient finite soft limit is left alone; otherwise the soft limit is set to
    // count, which requires the hard limit to be unlimited or at least count.
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur >= count) return true;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < count) return false;
    lim.rlim_cur = count;
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

unsigned short listeningPortOf(pid_t pid) {
    const std::vector<unsigned short> ports = listeningPortsOf(pid);
    // The first entry is an IPv4 listener when there is one, since the IPv4 table is read first.
    return ports.empty() ? 0 : ports.front();
}

std::vector<unsigned short> listeningPortsOf(pid_t pid) {
    std::vector<unsigned short> ports;
    // Socket inodes of the process, then the listening entries of /proc/net/tcp.
    std::vector<std::string> inodes;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256] = {0};
            std::string link = fdDir + "/" + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
            // A socket descriptor links to "socket:[N]"; the inode is the text after the
            // eight-character prefix minus the closing bracket, e.g. "socket:[12345]" gives
            // "12345".
            if (n > 0 && strncmp(target, "socket:[", 8) == 0)
                inodes.emplace_back(target + 8, strlen(target + 8) - 1);
        }
        closedir(d);
    }
    // IPv4 listeners, then IPv6 ones (a server listening on an IPv6 address).
    std::istringstream tcp(readFile("/proc/" + std::to_string(pid) + "/net/tcp") +
                           readFile("/proc/" + std::to_string(pid) + "/net/tcp6"));
    std::string line;
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        // Each row's columns are read by position; the header row of each table has state "st",
        // which the LISTEN test then skips.
        f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (state != "0A") continue;  // LISTEN
        for (const auto& i : inodes) {
            if (i == inode)
                ports.push_back(static_cast<unsigned short>(
                    strtoul(local.substr(local.find(':') + 1).c_str(), nullptr, 16)));
        }
    }
    return ports;
}

HttpReply httpRequest(unsigned short port, const std::string& method, const std::string& target,
                      Millis timeout) {
    HttpReply reply;
    TcpClient client;
    if (!client.connect(port, timeout)) return reply;
    // HTTP/1.0: the server closes the connection after its answer, which
    // ends the body.
    client.send(method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    if (!client.waitClosed(timeout)) return reply;
    const std::string& all = client.pending();
    const size_t space = all.find(' ');
    const size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.", 0) != 0 || space == std::string::npos || end == std::string::npos)
        return reply;
    // Example: "HTTP/1.1 200 OK" puts space at index 8, and atoi reads "200 OK" as 200.
    reply.status = atoi(all.c_str() + space + 1);
    reply.head = all.substr(0, end);
    // The head ends before the blank line; the body starts after its four bytes "\r\n\r\n".
    reply.body = all.substr(end + 4);
    return reply;
}

TcpClient::~TcpClient() {
    close();
}

bool TcpClient::connect(unsigned short port, Millis timeout) {
    close();
    // Retries every 20 ms until the server listens; each attempt uses a new socket because one
    // whose connect failed cannot be reused for another attempt.
    return waitUntil(
        [&] {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
            ::close(fd_);
            fd_ = -1;
            return false;
        },
        timeout);
}

void TcpClient::send(const std::string& bytes) {
    size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process; sending stops silently at the first error.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

bool TcpClient::fill(Millis timeout) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    // One poll and at most one recv of up to 64 KiB per call; false means time-out, end of stream
    // or no socket, and recv returning 0 or an error marks end of stream for good.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> TcpClient::readLine(Millis timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        size_t nl = buffer_.find('\n');
        // Lines already buffered are returned even after end of stream; only when none is complete
        // do eof_ and the remaining time decide.
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // The remaining time is recomputed on each pass, so several short reads together never
        // exceed the caller's time-out.
        auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || eof_) return std::nullopt;
        fill(left);
    }
}

bool TcpClient::waitClosed(Millis timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!eof_) {
        auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Bytes read while waiting stay in buffer_, where pending() exposes them (httpRequest
        // parses the reply from there).
        fill(left);
    }
    return true;
}

size_t TcpClient::sendWithin(const std::string& bytes, Millis timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        ssize_t n =
            ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return off;
}

void TcpClient::abort() {
    if (fd_ >= 0) {
        linger l{1, 0};
        // SO_LINGER on with zero time makes the close discard unsent data and send a reset instead
        // of a FIN.
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }
    close();
}

void TcpClient::shutdownWrite() {
    // Only the sending side is closed: the peer reads end of stream while replies can still be
    // received here.
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void TcpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Clearing eof_ and the buffer lets a later connect start with no stale data.
    eof_ = false;
    buffer_.clear();
}

std::string binaryPath(const std::string& name) {
    const char* dir = getenv("ZELVAN_BIN_DIR");
    // ZELVAN_BIN_DIR, when set and non-empty, overrides the directory compiled in as
    // ZELVAN_DEFAULT_BIN_DIR.
    return std::string(dir && *dir ? dir : ZELVAN_DEFAULT_BIN_DIR) + "/" + name;
}

bool allTestsRequired() {
    const char* value = getenv("ZELVAN_REQUIRE_ALL_TESTS");
    // Only the exact value "1" counts; "true" or "yes" leave skipping allowed.
    return value != nullptr && std::string(value) == "1";
}

}  // namespace testsupport
