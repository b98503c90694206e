// Benchmark: the round trip of "CardInfo" through the gateway (POS TCP line
// -> zelvan-server -> Get_Info to the CRM simulator -> reply line) against
// the same Get_Info sent straight to the simulator by a gSOAP proxy on one
// keep-alive context, and against a bare loopback echo of the POS request
// and reply (the floor of the extra hop from the cash register), in one run
// with the three paths taken in turn, so that they meet the same load of the
// machine. Prints p50 and p99 of each, the ratios of the gateway to the
// direct call and whether they meet the target (at most 1.25 at p50, 1.5 at
// p99).
//   cardinfo_bench [calls] [--metrics]   (default 3000)
//   --metrics: the gateway's metrics endpoint on and scraped every 100 ms
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "runner/soap/crm_soap.h"

using namespace bench;
using namespace std::chrono_literals;

namespace {

// A process that answers every line received with `reply` on one
// connection: the cash register's hop without the gateway's work.
class EchoProcess {
  public:
    explicit EchoProcess(const std::string& reply) {
        const int listener = testsupport::listenOnLoopback(port_, 1);
        if (listener < 0) {
            perror("echo");
            exit(1);
        }
        pid_ = fork();
        if (pid_ == 0) {
            serve(listener, reply);
            _exit(0);
        }
        close(listener);
    }
    ~EchoProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    unsigned short port() const { return port_; }

  private:
    static void serve(int listener, const std::string& reply) {
        const int fd = accept(listener, nullptr, nullptr);
        std::string in;
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
                in.erase(0, nl + 1);
                if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
            }
        }
    }

    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    const int calls = callsArgument(argc, argv, 3000);
    MetricsLoad metrics(argc, argv);
    const int warmUp = std::min(200, calls / 10);

    Gateway gw(kCardScenario, metrics.members());
    if (!gw.ok()) return 1;
    metrics.start();
    gw.pos().send(kCardRequest);
    const std::optional<std::string> sample = gw.pos().readLine(10000ms);
    if (!sample) return 1;
    EchoProcess echo(*sample);
    testsupport::TcpClient echoClient;
    if (!echoClient.connect(echo.port())) return 1;
    const std::string& endpoint = gw.endpoint();

    // The same request straight to the simulator, on one keep-alive context.
    crm::SoapPtr ctx = crm::newContext();
    card::GetInfoInput in;
    in.LOYCardType = "Lumora";
    in.LOYCardNumber = "7001000000000001";
    in.LOYCardHash = "HASH7001000000000001";
    in.SourceSystem = "VURIV";
    card::LineItem line;
    line.IntegrationId = "1";
    line.VEKProductIntegrationId = "95";
    line.QuantityRequested = "20";
    line.BaseItemCost = "52.10";
    in.ListOfOrderEntryLineItems.OrderEntryLineItems.push_back(line);
    std::vector<double> gateway, direct, floor;
    for (int i = 0; i < warmUp + calls; i++) {
        const std::vector<double> g = roundTrips(gw.pos(), kCardRequest, 0, 1);
        const std::vector<double> e = roundTrips(echoClient, kCardRequest, 0, 1);
        if (g.empty() || e.empty()) return 1;
        const auto t = Clock::now();
        card::CardInfoProxy proxy(ctx.get());
        card::GetInfoOutput out;
        if (proxy.GetInfo(endpoint.c_str(), nullptr, &in, out) != SOAP_OK) {
            fprintf(stderr, "direct Get_Info failed: %s\n", crm::faultString(ctx.get()).c_str());
            return 1;
        }
        soap_destroy(ctx.get());
        soap_end(ctx.get());
        if (i < warmUp) continue;
        direct.push_back(microsSince(t));
        gateway.push_back(g[0]);
        floor.push_back(e[0]);
    }

    const Stats g = stats(gateway), d = stats(direct), f = stats(floor);
    metrics.report();
    printf("calls per path: %d (after %d warm-up calls), the paths taken in turn\n", calls, warmUp);
    printf("CardInfo through the gateway: p50 %8.1f us  p99 %8.1f us\n", g.p50, g.p99);
    printf("Get_Info straight to the CRM: p50 %8.1f us  p99 %8.1f us\n", d.p50, d.p99);
    printf("loopback echo of the POS line: p50 %7.1f us  p99 %8.1f us\n", f.p50, f.p99);
    printf("ratio gateway / direct: p50 %.2f  p99 %.2f\n", g.p50 / d.p50, g.p99 / d.p99);
    printf("target: p50 ratio <= 1.25: %.2f %s; p99 ratio <= 1.5: %.2f %s\n", g.p50 / d.p50,
           g.p50 <= 1.25 * d.p50 ? "holds" : "MISSED", g.p99 / d.p99,
           g.p99 <= 1.5 * d.p99 ? "holds" : "MISSED");
    printf("floor of the gateway (direct + echo): p50 %.1f us, ratio to direct %.2f\n",
           d.p50 + f.p50, (d.p50 + f.p50) / d.p50);
    return 0;
}
