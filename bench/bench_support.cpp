// The benchmarks' shared gateway and timing loop.
#include "bench/bench_support.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "storage/zelvandb.h"

using namespace testsupport;

namespace bench {

// Fills a fresh journal at a scratch path, then copies the finished file byte for byte to `path`;
// the scratch file is removed whether or not the copy succeeds.
bool fillJournal(const std::string& path, const std::function<void(storage::zelvanDb&)>& fill) {
    // The process id keeps scratch files of benchmarks running at the same time apart.
    std::string scratch = "/dev/shm/zelvan-bench-" + std::to_string(getpid()) + ".db3";
    if (access("/dev/shm", W_OK) != 0) scratch = path + ".fill";
    {
        storage::zelvanDb db;
        // Removing any leftover first means `fill` starts from an empty journal.
        unlink(scratch.c_str());
        if (db.reopen(scratch.c_str()) != 0) return false;
        fill(db);
        // The database is closed, and the inner block ends, before the copy reads the file.
        db.close();
    }
    std::ifstream in(scratch, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    // Success needs both the read and the flushed write to have gone through.
    const bool ok = bool(in) && bool(out.flush());
    unlink(scratch.c_str());
    return ok;
}

Gateway::Gateway(const std::string& scenario, const std::string& members) {
    writeFile(dir_.file("scenario.json"), scenario);
    Process::Options o;
    o.args = {
        binaryPath("zelvan-crm-sim"), "--port", "0", "--port-file", dir_.file("port"), "--scenario",
        dir_.file("scenario.json")};
    sim_ = std::make_unique<Process>(o);
    // The simulator writes its port to this file once it listens; a failed start leaves `ok_`
    // false.
    if (!waitUntil([&] { return !readFile(dir_.file("port")).empty(); }, 10000ms)) {
        fprintf(stderr, "the simulator did not start\n");
        return;
    }
    endpoint_ = "http://127.0.0.1:" + readFile(dir_.file("port")) + "/crm";
    ServerSpec spec;
    // Extra members follow a comma only when some are given.
    spec.members = "\"PmtJsonRootName\": \"AZS\", \"RetryCount\": 1, \"ConnectionString\": \"" +
                   endpoint_ + "\"" + (members.empty() ? "" : ", " + members);
    // ZELVAN_BENCH_LAUNCHER runs the server under a tool, e.g. "valgrind
    // --tool=callgrind --toggle-collect=*handleFrames*" (words split at blanks).
    if (const char* launcher = getenv("ZELVAN_BENCH_LAUNCHER")) {
        std::istringstream words(launcher);
        for (std::string w; words >> w;) spec.launcher.push_back(w);
        // An all-blank variable yields no words and so counts as not launched.
        launched_ = !spec.launcher.empty();
    }
    server_ = std::make_unique<ServerProcess>(spec);
    // Port 0 means the server never reported a listening port.
    if (server_->port() == 0 || !pos_.connect(server_->port())) {
        fprintf(stderr, "zelvan-server did not start\n%s", server_->err().c_str());
        return;
    }
    ok_ = true;
}

Gateway::~Gateway() {
    if (launched_ && server_) server_->stop(SIGTERM, 120000ms);
}

int callsArgument(int argc, char** argv, int byDefault) {
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-') return std::max(10, atoi(argv[i]));
    return byDefault;
}

MetricsLoad::MetricsLoad(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "--metrics") on_ = true;
    if (on_) port_ = freeLoopbackPort();
}

MetricsLoad::~MetricsLoad() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string MetricsLoad::members() const {
    // An empty listen address turns the endpoint off.
    return "\"MetricsListen\": \"" + (on_ ? "127.0.0.1:" + std::to_string(port_) : "") + "\"";
}

void MetricsLoad::start() {
    if (!on_) return;
    thread_ = std::thread([this] {
        while (!stop_) {
            const auto t = Clock::now();
            // Only successful scrapes are timed and counted.
            const HttpReply r = httpRequest(port_, "GET", "/metrics", 5000ms);
            if (r.status == 200) {
                scrapes_.push_back(microsSince(t));
                bytes_ = r.body.size();
            }
            // Five 20 ms naps, about 100 ms in all, let `stop_` end the thread within 20 ms.
            for (int i = 0; i < 5 && !stop_; i++) std::this_thread::sleep_for(20ms);
        }
    });
}

void MetricsLoad::report() {
    // The thread is joined before `scrapes_` is read, since it writes that vector until then.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (!on_) {
        printf("metrics endpoint: off\n");
        return;
    }
    const Stats s = stats(scrapes_);
    printf("metrics endpoint: on, scraped every 100 ms: %zu scrapes of %zu bytes, p50 %.0f us\n",
           scrapes_.size(), bytes_, s.p50);
}

std::vector<double> roundTrips(TcpClient& pos, const std::string& request, int warmUp, int calls) {
    std::vector<double> us;
    // With warmUp 200 and calls 3000, 3200 requests go out and only the last 3000 are timed.
    for (int i = 0; i < warmUp + calls; i++) {
        const auto t = Clock::now();
        pos.send(request);
        if (!pos.readLine(10000ms)) {
            fprintf(stderr, "no reply from the gateway\n");
            // A missing reply discards every time collected so far.
            return {};
        }
        if (i >= warmUp) us.push_back(microsSince(t));
    }
    return us;
}

}  // namespace bench
