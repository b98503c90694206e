// The metrics endpoint through the real server, the CRM simulator and the
// journal: the values after each kind of command (online, offline, refused by
// the CRM or by the gateway, a CRM failure, a Flush), the exposition as
// promtool reads it, a real Prometheus scraping the gateway, and the
// endpoint switched off, refused its port, asked for anything but
// GET /metrics.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "common/json_util.h"
#include "storage/sqlite_handle.h"
#include "tests/runner/gateway.h"

using namespace gatewaytest;
using testsupport::freeLoopbackPort;
using testsupport::HttpReply;
using testsupport::httpRequest;

namespace {

// The worker off, so that every value comes from the test's own commands.
std::string metricsConfig(unsigned short port, const std::string& more = "") {
    return "\"MetricsListen\": \"127.0.0.1:" + std::to_string(port) +
           "\", \"BackgndFlushPeriod\": 0, \"OfflineCheckPeriod\": 0, "
           "\"AutosyncDailyEnable\": false, \"ConnectTimeout\": 1, \"SendRecvTimeout\": 2" +
           (more.empty() ? "" : ", " + more);
}

// One scrape: every sample by its series as printed ("name{labels}").
class Scrape {
  public:
    explicit Scrape(unsigned short port) {
        const HttpReply r = httpRequest(port, "GET", "/metrics");
        EXPECT_EQ(200, r.status) << r.head;
        text_ = r.body;
        std::istringstream in(text_);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            const size_t space = line.rfind(' ');
            values_[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
    // The sample's value; -1 (and a failure) when the series is missing.
    double operator[](const std::string& series) const {
        auto it = values_.find(series);
        EXPECT_NE(values_.end(), it) << series << " missing";
        return it == values_.end() ? -1 : it->second;
    }
    bool has(const std::string& series) const { return values_.count(series) != 0; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::map<std::string, double> values_;
};

std::string commands(const std::string& command, const std::string& outcome) {
    return "zelvan_pos_commands_total{command=\"" + command + "\",outcome=\"" + outcome + "\"}";
}
std::string crmCalls(const std::string& operation, const std::string& outcome) {
    return "zelvan_crm_calls_total{operation=\"" + operation + "\",outcome=\"" + outcome + "\"}";
}

// A purchase of one line that spends no points.
std::string purchase(const std::string& cheque, const std::string& card = "7001") {
    return R"("PayBonus": {"CardNum": ")" + card + R"(", "CheckNum": ")" + cheque +
           R"(", "Check": [{"art": "95", "cnt": "10", "price": "52.10", "points": 0}],
           "Transact": {"ID": ")" +
           cheque + R"(", "Location": "AZS-7", "Terminal": "T1", "shift": 3}})";
}

Json::Value orderAnswer(const std::string& answer) {
    return json(R"({"Proc_Order": {"reply": )" + answer +
                R"(}, "Batch_Order_Sync": {"reply": {"body": {"ErrorCode": "0"}}},
                "Get_Info": {"reply": {"fault": {"string": "Internal error"}}}})");
}

// The changes between two scrapes of the series named.
struct Delta {
    const Scrape* before;
    const Scrape* after;
    double operator()(const std::string& series) const {
        return (*after)[series] - (*before)[series];
    }
};

TEST(Metrics, CountEveryKindOfCommandWhereItHappens) {
    const unsigned short mport = freeLoopbackPort();
    Gateway gw(orderAnswer(R"({"body": {"ErrorCode": "0"}})"), metricsConfig(mport));
    ASSERT_EQ(mport, gw.server().metricsPort());
    ASSERT_TRUE(gw.server().waitForLog("Метрики Prometheus доступны по адресу http://127.0.0.1:" +
                                       std::to_string(mport) + "/metrics"));
    const Scrape start(mport);
    EXPECT_EQ(1, start["zelvan_build_info{version=\"" ZELVAN_VERSION "\"}"]);
    EXPECT_EQ(1, start["zelvan_pos_sessions_open"]);
    EXPECT_EQ(1, start["zelvan_crm_reachable"]);
    EXPECT_EQ(1, start["zelvan_crm_online"]);
    EXPECT_EQ(1, start[crmCalls("Connection_Check", "answered")]);
    EXPECT_EQ(0, start["zelvan_offline_operations"]);

    // Online: the CRM confirms it; two journal commits (request, reply).
    EXPECT_EQ("0", gw.send(purchase("M-1"))["PayBonus"]["Offline"].asString());
    const Scrape online(mport);
    Delta d{&start, &online};
    EXPECT_EQ(1, d(commands("PayBonus", "accepted_online")));
    EXPECT_EQ(1, d(crmCalls("Proc_Order", "answered")));
    EXPECT_EQ(1, d("zelvan_crm_call_duration_seconds_count{operation=\"Proc_Order\"}"));
    EXPECT_EQ(1, d("zelvan_pos_command_duration_seconds_count{command=\"PayBonus\"}"));
    EXPECT_EQ(1, d("zelvan_server_lock_wait_seconds_count"));
    EXPECT_EQ(2, d("zelvan_journal_commit_duration_seconds_count"));
    EXPECT_GT(d("zelvan_journal_commit_duration_seconds_sum"), 0);
    EXPECT_LE(online["zelvan_crm_last_success_age_seconds"], 5);

    // Refused by the CRM (card unknown), then by the gateway (a card number
    // it cannot read: nothing sent), then a CRM fault on CardInfo (two
    // attempts), then a request that is no JSON.
    gw.sim().setScenario(orderAnswer(R"({"body": {"ErrorCode": "3"}})"));
    EXPECT_EQ(3, gw.send(purchase("M-2"))["PayBonus"]["err"].asInt());
    EXPECT_EQ("-1", gw.send(purchase("M-3", "7001 02"))["PayBonus"]["err"].asString());
    gw.send(R"("CardInfo": {"CardNum": "7001"})");
    EXPECT_NE("", gw.sendRaw(R"("PayBonus": )"));
    const Scrape refused(mport);
    d = {&online, &refused};
    EXPECT_EQ(1, d(commands("PayBonus", "refused_crm")));
    EXPECT_EQ(1, d(commands("PayBonus", "refused_gateway")));
    EXPECT_EQ(1, d(crmCalls("Proc_Order", "answered")));
    EXPECT_EQ(2, d(crmCalls("Get_Info", "soap_fault")));
    EXPECT_EQ(1, d("zelvan_crm_retries_total{operation=\"Get_Info\"}"));
    EXPECT_EQ(1, d(commands("invalid", "refused_gateway")));

    // The CRM drops the connection: accepted offline after two attempts, and
    // waiting in OFFLINE.
    gw.sim().setScenario(orderAnswer(R"({"drop": true})"));
    const Json::Value offline = gw.send(purchase("M-4"))["PayBonus"];
    EXPECT_EQ("1", offline["Offline"].asString());
    EXPECT_EQ("0", offline["err"].asString());
    const Scrape dropped(mport);
    d = {&refused, &dropped};
    EXPECT_EQ(1, d(commands("PayBonus", "accepted_offline")));
    EXPECT_EQ(2, d(crmCalls("Proc_Order", "closed_or_timeout")));
    EXPECT_EQ(1, d("zelvan_crm_retries_total{operation=\"Proc_Order\"}"));
    EXPECT_EQ(0, dropped["zelvan_crm_reachable"]);
    EXPECT_EQ(0, dropped["zelvan_crm_online"]);
    EXPECT_EQ(1, dropped["zelvan_offline_operations"]);
    EXPECT_GE(dropped["zelvan_offline_oldest_age_seconds"], 0);
    EXPECT_LT(dropped["zelvan_offline_oldest_age_seconds"], 600);

    // Flush delivers it.
    gw.sim().setScenario(orderAnswer(R"({"body": {"ErrorCode": "0"}})"));
    EXPECT_EQ("0", gw.send(R"("Flush": {})")["Flush"]["err"].asString());
    const Scrape flushed(mport);
    d = {&dropped, &flushed};
    EXPECT_EQ(1, d(commands("Flush", "accepted_online")));
    EXPECT_EQ(1, d("zelvan_batch_calls_total{kind=\"offline\",outcome=\"delivered\"}"));
    EXPECT_EQ(1, d("zelvan_batch_orders_delivered_total{kind=\"offline\"}"));
    EXPECT_EQ(1, d(crmCalls("Batch_Order_Sync", "answered")));
    EXPECT_EQ(0, flushed["zelvan_offline_operations"]);
    EXPECT_EQ(0, flushed["zelvan_offline_oldest_age_seconds"]);
    EXPECT_EQ(1, flushed["zelvan_crm_reachable"]);
    EXPECT_NEAR(static_cast<double>(time(nullptr)),
                flushed["zelvan_batch_last_success_timestamp_seconds"], 60);
    EXPECT_EQ(0, flushed["zelvan_journal_write_errors_total"]);

    // A second POS connection is one more open session.
    testsupport::TcpClient second;
    ASSERT_TRUE(second.connect(gw.server().port()));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return Scrape(mport)["zelvan_pos_sessions_open"] == 2; }));

    // promtool reads the exposition without a complaint.
    testsupport::RunResult lint =
        testsupport::run({ZELVAN_PROMTOOL, "check", "metrics"}, flushed.text());
    EXPECT_EQ(0, lint.status) << lint.out << lint.err;
}

TEST(Metrics, CountAJournalWriteThatFails) {
    const unsigned short mport = freeLoopbackPort();
    Gateway gw(orderAnswer(R"({"body": {"ErrorCode": "0"}})"), metricsConfig(mport));
    // Another program holds the journal's write lock past the server's wait.
    storage::Connection other;
    ASSERT_EQ(SQLITE_OK, other.open(gw.journalPath(), SQLITE_OPEN_READWRITE));
    ASSERT_EQ(SQLITE_OK, other.exec("BEGIN IMMEDIATE"));
    const Json::Value refused = gw.send(purchase("W-1"))["PayBonus"];
    other.exec("ROLLBACK");
    EXPECT_EQ("-1", refused["err"].asString());
    const Scrape s(mport);
    EXPECT_EQ(1, s["zelvan_journal_write_errors_total"]);
    EXPECT_EQ(1, s[commands("PayBonus", "refused_gateway")]);
    EXPECT_EQ(0, s[crmCalls("Proc_Order", "answered")]);
}

// A Prometheus server of the test's own (loopback, data in a temporary
// directory) that finds the gateway through file-based service discovery,
// as a fleet's central server does, scrapes it every second and loads the
// shipped alert rules.
class PrometheusServer {
  public:
    explicit PrometheusServer(unsigned short target) : port_(freeLoopbackPort()) {
        dir_.write("targets.json", "[{\"targets\": [\"127.0.0.1:" + std::to_string(target) +
                                       "\"], \"labels\": {\"station\": \"AZS-7\"}}]\n");
        dir_.write("prometheus.yml",
                   "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                   "rule_files:\n  - " ZELVAN_ALERT_RULES
                   "\n"
                   "scrape_configs:\n  - job_name: zelvan\n    file_sd_configs:\n"
                   "      - files: ['" +
                       dir_.file("targets.json") + "']\n");
        testsupport::Process::Options o;
        o.args = {ZELVAN_PROMETHEUS, "--config.file=" + dir_.file("prometheus.yml"),
                  "--storage.tsdb.path=" + dir_.file("data"),
                  "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
        o.stdoutPath = dir_.file("out");
        o.stderrPath = dir_.file("err");
        process_ = std::make_unique<testsupport::Process>(o);
    }
    ~PrometheusServer() {
        process_->signal(SIGTERM);
        process_->wait(10000ms);
    }

    // The value of the query's first sample once it equals `expected`, or
    // the last one seen ("" when none) after `timeout`.
    std::string waitFor(const std::string& query, const std::string& expected,
                        testsupport::Millis timeout) {
        std::string value;
        testsupport::waitUntil(
            [&] {
                const HttpReply r = httpRequest(port_, "GET", "/api/v1/query?query=" + query);
                Json::Value doc;
                if (r.status == 200 && parseJsonRequest(r.body, doc) &&
                    doc["data"]["result"].size() > 0)
                    value = doc["data"]["result"][0]["value"][1].asString();
                return value == expected;
            },
            timeout);
        return value;
    }
    Json::Value get(const std::string& target) {
        Json::Value doc;
        const HttpReply r = httpRequest(port_, "GET", target);
        if (r.status != 200 || !parseJsonRequest(r.body, doc)) return Json::Value();
        return doc;
    }
    std::string log() const { return testsupport::readFile(dir_.file("err")); }

  private:
    testsupport::TempDir dir_;
    unsigned short port_;
    std::unique_ptr<testsupport::Process> process_;
};

// The rules of packaging/prometheus/zelvan-alerts.yml.
const size_t kAlertRules = 7;

TEST(Metrics, PrometheusScrapesTheBacklogFromTheGateway) {
    const unsigned short mport = freeLoopbackPort();
    Gateway gw(orderAnswer(R"({"drop": true})"), metricsConfig(mport, "\"RetryCount\": 1"));
    for (const char* cheque : {"P-1", "P-2"})
        EXPECT_EQ("1", gw.send(purchase(cheque))["PayBonus"]["Offline"].asString());
    PrometheusServer prometheus(mport);
    EXPECT_EQ("2", prometheus.waitFor("zelvan_offline_operations%7Bstation%3D%22AZS-7%22%7D", "2",
                                      60000ms))
        << prometheus.log();
    // Every shipped rule evaluated without an error, and the station that
    // cannot reach the CRM is on its way to ZelvanStationOffline.
    Json::Value rules;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            rules = prometheus.get("/api/v1/rules");
            size_t healthy = 0;
            for (const Json::Value& g : rules["data"]["groups"])
                for (const Json::Value& rule : g["rules"])
                    if (rule["health"].asString() == "ok") healthy++;
            return healthy == kAlertRules;
        },
        10000ms))
        << JsonOut(rules, false) << prometheus.log();
    Json::Value alerts;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            alerts = prometheus.get("/api/v1/alerts");
            for (const Json::Value& a : alerts["data"]["alerts"])
                if (a["labels"]["alertname"].asString() == "ZelvanStationOffline" &&
                    a["labels"]["station"].asString() == "AZS-7" &&
                    a["state"].asString() == "pending")
                    return true;
            return false;
        },
        10000ms))
        << JsonOut(alerts, false);
}

TEST(Metrics, EndpointOffTakenOrAskedAnythingElse) {
    {
        SCOPED_TRACE("MetricsListen \"\": the POS port alone");
        Gateway gw;
        EXPECT_EQ(std::vector<unsigned short>{gw.server().port()},
                  testsupport::listeningPortsOf(gw.server().process().pid()));
    }
    {
        SCOPED_TRACE("the port taken: logged to both logs, the server serves on");
        const unsigned short mport = freeLoopbackPort();
        testsupport::PortHolder other(mport, false);
        ASSERT_TRUE(other.ok());
        Gateway gw(Json::Value(Json::objectValue), metricsConfig(mport));
        const std::string prefix =
            "Ошибка запуска метрик Prometheus на 127.0.0.1:" + std::to_string(mport) + " : ";
        const std::string logged = gw.server().waitForLogStartingWith(prefix);
        EXPECT_NE(std::string::npos, logged.find("cannot bind")) << logged;
        EXPECT_TRUE(gw.server().waitForLog(logged, 1000ms, true)) << gw.server().err();
        EXPECT_EQ("0", gw.send(R"("SyncTask": {"Shift": "7"})")["SyncTask"]["err"].asString());
        EXPECT_EQ(std::vector<unsigned short>{gw.server().port()},
                  testsupport::listeningPortsOf(gw.server().process().pid()));
    }
    {
        SCOPED_TRACE("only GET /metrics");
        const unsigned short mport = freeLoopbackPort();
        Gateway gw(Json::Value(Json::objectValue), metricsConfig(mport));
        EXPECT_EQ(200, httpRequest(mport, "GET", "/metrics").status);
        const struct {
            const char* method;
            const char* target;
            int status;
        } cases[] = {
            {"POST", "/metrics", 405},      {"HEAD", "/metrics", 405},
            {"PUT", "/metrics", 405},       {"GET", "/", 404},
            {"GET", "/metrics/x", 404},     {"GET", "/metricsx", 404},
            {"GET", "/../etc/passwd", 404},
        };
        for (const auto& c : cases) {
            const HttpReply r = httpRequest(mport, c.method, c.target);
            EXPECT_EQ(c.status, r.status) << c.method << " " << c.target << "\n" << r.head;
            EXPECT_EQ(std::string::npos, r.body.find("zelvan_")) << c.method << " " << c.target;
        }
        EXPECT_EQ(200, httpRequest(mport, "GET", "/metrics").status);
    }
}

}  // namespace
