// Benchmark: the gateway's own time and memory for draining an offline
// backlog. N purchases accepted offline wait in the journal; one batch cycle
// (runBatchCycle, as the background worker and "Flush" run it) collects
// them, cuts them into calls of at most BatchMaxOrders orders, sends each,
// releases each delivered call's rows and drops the temporary tables. The
// CRM is a stand-in in this process that reads each request and answers at
// once, so the time measured is the gateway's; its reading time is printed
// beside it. Each N runs in a child process of its own, so that its peak
// resident size is its own.
//   backlog_bench [--max-orders M] [N ...]   (default M 500; N 10000 20000 100000)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "runner/runner.h"
#include "runner/soap/crm_soap.h"
#include "tests/storage/journal_ops.h"

using namespace bench;

namespace {

// Answers every HTTP request on one listening socket with a successful
// Batch_Order_Sync reply once the whole request has been read.
class CrmStandIn {
  public:
    CrmStandIn() {
        listener_ = testsupport::listenOnLoopback(port_);
        if (listener_ < 0) {
            perror("stand-in CRM");
            exit(1);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~CrmStandIn() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/crm"; }
    // Microseconds spent reading the requests, the largest one's size, and
    // how many there were.
    double readMicros() const { return readMicros_; }
    size_t requestBytes() const { return requestBytes_; }
    int requests() const { return requests_; }

  private:
    void serve() {
        while (!stop_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            while (answer(fd)) {
            }
            close(fd);
        }
    }

    // Reads one request (headers, then Content-Length bytes) and answers it.
    bool answer(int fd) {
        std::string in;
        std::vector<char> buf(1 << 16);
        size_t headerEnd = std::string::npos;
        size_t length = 0;
        auto started = Clock::now();
        while (true) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) return false;
            if (in.empty()) started = Clock::now();
            in.append(buf.data(), static_cast<size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = in.find("\r\n\r\n");
                if (headerEnd == std::string::npos) continue;
                const size_t at = in.find("Content-Length: ");
                if (at == std::string::npos || at > headerEnd) {
                    fprintf(stderr, "stand-in CRM: a request without Content-Length\n");
                    exit(1);
                }
                length = strtoul(in.c_str() + at + 16, nullptr, 10);
            }
            if (in.size() >= headerEnd + 4 + length) break;
        }
        readMicros_ = readMicros_.load() + microsSince(started);
        requestBytes_ = std::max(requestBytes_.load(), in.size());
        requests_++;
        const std::string body =
            std::string(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
                "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "xmlns:tns=\"") +
            crm::ns::tns +
            "\"><SOAP-ENV:Body><tns:Batch_Order_Sync_Output><tns:ErrorCode>0</tns:ErrorCode>"
            "</tns:Batch_Order_Sync_Output></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        return send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(reply.size());
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<double> readMicros_{0};
    std::atomic<size_t> requestBytes_{0};
    std::atomic<int> requests_{0};
};

double peakResidentMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

bool fail(const char* what) {
    fprintf(stderr, "failed: %s\n", what);
    return false;
}

struct Figures {
    double drain, standInRead;
    int calls;
    size_t bytes;
    double peakMiB;
};

// The journal is filled where commits are cheap (memory, when the machine
// has /dev/shm) and then copied to `diskDir`, where the cycle runs with the
// journal's durable commits.
bool runOne(int n, int maxOrders, const std::string& diskDir, Figures& f) {
    const std::string path = diskDir + "/zelvan.db3";
    const bool filled = fillJournal(path, [n](storage::zelvanDb& db) {
        for (int i = 0; i < n; i++)
            journaltest::journal(db, journaltest::payBonus(journaltest::numberedPurchase(i)),
                                 journaltest::Outcome::Offline);
    });
    if (!filled) return fail("filling the journal");

    CrmStandIn crm;
    zelvanRunner runner;
    Json::Value conf(Json::objectValue);
    conf["UseTLS"] = false;
    conf["ConnectionString"] = crm.endpoint();
    conf["DBPath"] = path;
    // The stand-in answers the start-up connection check with a batch reply:
    // the check fails and the runner starts offline, which batches ignore.
    conf["RetryCount"] = 1;
    conf["RetryOffSyncCount"] = 1;
    conf["SendRecvOffSyncTimeout"] = 120;
    conf["BatchMaxOrders"] = maxOrders;
    runner.InitZvnCRM(conf);

    Json::Value reply;
    const auto t = Clock::now();
    const BatchCycleResult result = runner.runBatchCycle(nullptr, reply, false);
    f.drain = microsSince(t);
    if (result.step != BatchCycleResult::Delivered) {
        fprintf(stderr, "the backlog was not delivered: %s\n", reply.toStyledString().c_str());
        return false;
    }
    f.calls = crm.requests() - 1;  // without the start-up check
    f.standInRead = crm.readMicros();
    f.bytes = crm.requestBytes();
    f.peakMiB = peakResidentMiB();
    runner.endZvnCRM();
    return true;
}

// Runs one N in a child process and reads its figures back.
bool measure(int n, int maxOrders, Figures& f) {
    int fds[2];
    fflush(stdout);  // nothing buffered is printed twice
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        // The runner's log lines are not figures.
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
        testsupport::TempDir dir;
        Figures mine{};
        const bool ok = runOne(n, maxOrders, dir.path(), mine);
        if (ok) (void)!write(fds[1], &mine, sizeof mine);
        close(fds[1]);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int maxOrders = 500;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--max-orders" && i + 1 < argc)
            maxOrders = std::max(0, atoi(argv[++i]));
        else
            sizes.push_back(std::max(1, atoi(argv[i])));
    }
    if (sizes.empty()) sizes = {10000, 20000, 100000};

    printf("BatchMaxOrders %d\n", maxOrders);
    printf("%8s %8s %10s %10s %12s %10s\n", "offline", "calls", "drain", "CRM read", "largest call",
           "peak RSS");
    for (int n : sizes) {
        Figures f{};
        if (!measure(n, maxOrders, f)) {
            fprintf(stderr, "the run with %d purchases failed\n", n);
            return 1;
        }
        printf("%8d %8d %8.1fms %8.1fms %10.2fMB %8.1fMiB\n", n, f.calls, f.drain / 1000,
               f.standInRead / 1000, f.bytes / 1e6, f.peakMiB);
    }
    printf(
        "drain: the whole cycle (collect, then per call read, build, send, release; drop); the "
        "stand-in CRM reads each request and answers at once. Peak RSS: the whole process, "
        "journal filling included\n");
    return 0;
}
