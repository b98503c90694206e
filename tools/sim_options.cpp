// Command-line parsing and the usage text of zelvan-crm-sim.
#include "tools/sim_options.h"

#include <getopt.h>

#include <cstdlib>

namespace sim {

namespace {

// The whole text must be a base-10 number within [low, high]: "" and "12x" fail the end check, and
// "70000" fails for a port; a value strtol clamps on overflow falls outside the range and is
// rejected too.
bool toInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::string usage(const char* program) {
    // The raw string literal keeps the help text's line breaks and quotes without escapes.
    return std::string("Usage: ") + program + R"( [options]

A stand-in for the loyalty CRM: answers the SOAP operations Connection_Check,
Get_Info, Proc_Order, Order_Storno, Hold_Points, Unhold_Points and
Batch_Order_Sync over HTTP, or HTTPS with --cert, as the scenario file says,
and records every request it receives.

Options:
  --host ADDR          address to listen on (default 127.0.0.1)
  --port N             port to listen on; 0 picks a free one (default 0)
  --port-file FILE     write the port actually bound to FILE
  --scenario FILE      JSON scenario: the replies per operation; read again
                       whenever the file changes and on SIGHUP (default: every
                       operation answers ErrorCode "0")
  --record FILE        append one JSON line per request received to FILE
  --cert FILE          serve HTTPS with this PEM certificate (chain)
  --key FILE           PEM private key of the certificate (default: in --cert)
  --password P         password of the private key
  --max-connections N  connections served at once, one thread each (default 16)
  --idle-timeout S     close a keep-alive connection idle for S seconds (default 60)
  --help               print this text and exit

Scenario file (one JSON object; see docs/design.md for one example per operation):
  {"down": false,
   "<Operation>": {"reply": <reply>, "sequence": [<reply>, ...]}}
  The sequence answers the first requests of the operation one each, in
  order; then "reply" answers (or ErrorCode "0" without one). A <reply> is
  {"body": {element: text or object or array},
   "header": {"SessionToken": "..."},
   "fault": {"string": "...", "detail": "...", "code": "Server"|"Client"},
   "delayMs": N, "delayPerOrderMs": N, "drop": true, "resetAfter": N,
   "status": N, "xml": "<whole envelope sent as is>"}
  "delayPerOrderMs": N waits N ms more per order of a Batch_Order_Sync
  request (a CRM whose time grows with the batch).
  "status": N answers with that HTTP status (e.g. 503) and an empty body.
  "resetAfter": N sends the first N bytes of the answer, then resets the
  connection.
  "down": true closes every connection at once without answering.

Record line: {"time", "connection", "operation", "soapAction", "path",
"header", "body", "xml"}; "body" holds the request element's children, "xml"
the HTTP body as received, "connection" numbers the connections from 1.

Stops on SIGTERM or SIGINT.
)";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Values start at 1 and stay below any printable character, so none collides with the 0 that
    // getopt_long returns for flag options or with the '?' it returns for an unknown or
    // argument-less option.
    enum {
        kHost = 1,
        kPort,
        kPortFile,
        kScenario,
        kRecord,
        kCert,
        kKey,
        kPassword,
        kMax,
        kIdle,
        kHelp
    };
    static const option longOptions[] = {
        {"host", required_argument, nullptr, kHost},
        {"port", required_argument, nullptr, kPort},
        {"port-file", required_argument, nullptr, kPortFile},
        {"scenario", required_argument, nullptr, kScenario},
        {"record", required_argument, nullptr, kRecord},
        {"cert", required_argument, nullptr, kCert},
        {"key", required_argument, nullptr, kKey},
        {"password", required_argument, nullptr, kPassword},
        {"max-connections", required_argument, nullptr, kMax},
        {"idle-timeout", required_argument, nullptr, kIdle},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // Resetting optind makes each call start scanning at argv[1], and opterr = 0 silences getopt's
    // own messages so the only text is the error built here.
    optind = 1;
    opterr = 0;
    ServerOptions& s = options.server;
    int c;
    // The empty short-option string means only the long forms are accepted; any short option lands
    // in the default case.
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case kHost:
                s.host = optarg;
                break;
            case kPort:
                // Port 0 is allowed and asks the system for a free port, as the usage text says.
                if (!toInt(optarg, 0, 65535, s.port)) {
                    error = std::string("bad --port: ") + optarg;
                    return false;
                }
                break;
            case kPortFile:
                s.portFile = optarg;
                break;
            case kScenario:
                options.scenarioFile = optarg;
                break;
            case kRecord:
                options.recordFile = optarg;
                break;
            case kCert:
                s.certFile = optarg;
                break;
            case kKey:
                s.keyFile = optarg;
                break;
            case kPassword:
                s.keyPassword = optarg;
                break;
            case kMax:
                if (!toInt(optarg, 1, 1024, s.maxConnections)) {
                    error = std::string("bad --max-connections: ") + optarg;
                    return false;
                }
                break;
            case kIdle:
                if (!toInt(optarg, 1, 86400, s.idleSeconds)) {
                    error = std::string("bad --idle-timeout: ") + optarg;
                    return false;
                }
                break;
            case kHelp:
                options.help = true;
                break;
            default:
                error = std::string("unknown or incomplete option: ") +
                        (optind > 0 && optind <= argc ? argv[optind - 1] : "?");
                return false;
        }
    }
    // getopt_long moves non-option words to the end of argv, so anything left from optind on is a
    // stray argument.
    if (optind < argc) {
        error = std::string("unexpected argument: ") + argv[optind];
        return false;
    }
    // This is checked after the loop, so --key and --cert may come in either order.
    if (!s.keyFile.empty() && s.certFile.empty()) {
        error = "--key needs --cert";
        return false;
    }
    return true;
}

}  // namespace sim
