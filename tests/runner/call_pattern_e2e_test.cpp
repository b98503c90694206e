// How every CRM operation calls the CRM, against every kind of outcome,
// through the real server and the simulator: a table of the operations (the
// POS command that calls each, and the rules of its calls) crossed with the
// outcomes (CRM unreachable, no answer before the time-out, a SOAP fault, a
// reply the gateway cannot use, an answer). Each cell checks what the CRM and
// the log show: the attempts made with their time-outs and the header each
// carried, the retry's log line and its one-second pause, the connection
// each attempt used, which session token the gateway holds afterwards, and
// whether the network is marked down (a card request is then answered at
// once, without a call).
//
// One gateway per outcome. Before each command a "Connect" that the CRM
// answers with a session token marks the network up and hands out the token
// the command's attempts may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

// Two attempts per call (the offline batch too) of at most a second each;
// the background worker is off, so only the commands call the CRM.
const char kConfig[] =
    R"("UserId": "pos", "UserPass": "pw", "RetryCount": 2, "RetryOffSyncCount": 2,
       "ConnectTimeout": 1, "SendRecvTimeout": 1, "SendRecvOffSyncTimeout": 0,
       "BackgndFlushPeriod": 0, "OfflineCheckPeriod": 0, "AutosyncDailyEnable": false)";
const int kAttempts = 2;

// When a call's attempts send a valid session token held by the gateway;
// the others send user and password.
enum class Token { Never, FirstAttempt, EveryAttempt };
// Which failed calls mark the network down.
enum class Down { WithoutConnection, OnAnyFailure };

// An operation and the rules of its calls.
struct Operation {
    const char* command;      // the POS command that calls it
    const char* waitingLine;  // logged when a call starts ("@": the endpoint)
    Token token;
    bool tokenFromFailures;  // a failed attempt's reply header renews the token
    Down down;
    bool posConnection;  // uses the connection the POS commands' calls keep open
};

const Operation kOperations[] = {
    {"Connect", "Проверка соединения с сервером : ( @ )", Token::Never, false, Down::OnAnyFailure,
     true},
    {"CardInfo", "Ожидание ответа от сервера по карте", Token::FirstAttempt, true,
     Down::WithoutConnection, true},
    {"PayBonus", "Ожидание ответа от сервера на списание/начисление бонусов", Token::EveryAttempt,
     true, Down::OnAnyFailure, true},
    {"PayReturn", "Ожидание ответа от сервера на сторнирование покупки", Token::EveryAttempt, true,
     Down::OnAnyFailure, true},
    {"HoldBonus", "Ожидание ответа от сервера на резервирование бонусов", Token::EveryAttempt, true,
     Down::OnAnyFailure, true},
    {"HoldReturn", "Ожидание ответа от сервера на резервирование бонусов", Token::EveryAttempt,
     true, Down::OnAnyFailure, true},
    {"Flush", "Запуск синхронизации offline транзакций", Token::FirstAttempt, true,
     Down::WithoutConnection, false},
};

const CrmCommand& commandOf(const Operation& op) {
    for (const CrmCommand& c : crmCommands())
        if (c.name == op.command) return c;
    throw std::logic_error(std::string("no sample of ") + op.command);
}

enum class Outcome { Unreachable, TimedOut, SoapFault, BadMessage, Answered };

bool failed(Outcome o) {
    return o != Outcome::Answered;
}
bool withoutConnection(Outcome o) {
    return o == Outcome::Unreachable || o == Outcome::TimedOut;
}
// The simulator reads (and records) the requests.
bool received(Outcome o) {
    return o != Outcome::Unreachable;
}
// The CRM's reply carries a SOAP header with a session token.
bool replyHeader(Outcome o) {
    return o == Outcome::SoapFault || o == Outcome::BadMessage || !failed(o);
}

Json::Value header(const std::string& token) {
    Json::Value h(Json::objectValue);
    h["SessionToken"] = token;
    return h;
}

// A well-formed reply envelope whose SOAP header hands out `token` and whose
// body holds the reply element of another operation than `operation`.
std::string otherReply(const std::string& operation, const std::string& token) {
    const std::string other =
        operation == "Connection_Check" ? "Unhold_Points" : "Connection_Check";
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
           R"( xmlns:h="urn:zelvan:crm:header" xmlns:ui="urn:zelvan:crm:ui">)"
           "<SOAP-ENV:Header><h:SessionToken>" +
           token + "</h:SessionToken></SOAP-ENV:Header><SOAP-ENV:Body><ui:" + other +
           "_Output><ui:ErrorCode>0</ui:ErrorCode></ui:" + other +
           "_Output></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// What the CRM does with every request of `operation`; `token`: the
// session token a reply hands out.
Json::Value scenario(Outcome o, const std::string& operation, const std::string& token) {
    Json::Value reply(Json::objectValue);
    switch (o) {
        case Outcome::Unreachable:
            break;
        case Outcome::TimedOut:
            reply["delayMs"] = 8000;  // far longer than SendRecvTimeout
            break;
        case Outcome::SoapFault:
            reply["header"] = header(token);
            reply["fault"]["string"] = "CRM's queue is full";
            break;
        case Outcome::BadMessage:
            reply["xml"] = otherReply(operation, token);
            break;
        case Outcome::Answered:
            reply["header"] = header(token);
            break;
    }
    Json::Value s(Json::objectValue);
    s[operation]["reply"] = reply;
    return s;
}

// The header of a request: the session token, or user and password.
Json::Value sentHeader(const std::string& token) {
    Json::Value h(Json::objectValue);
    if (token.empty()) {
        h["UsernameToken"] = "pos";
        h["PasswordText"] = "pw";
    } else {
        h["SessionToken"] = token;
    }
    h["SessionType"] = "Stateless";
    return h;
}

double seconds(const Json::Value& record) {
    return std::stod(record["time"].asString());
}

const char kTimeouts[] =
    "Используются таймауты для соединения/отправки/приема данных : (1/1/1) cек.";
const char kRetry[] = "Повторная попытка :[";

// The log lines of one call: from its waiting line on.
std::vector<std::string> callLog(const std::vector<std::string>& log, size_t from,
                                 const std::string& waitingLine) {
    std::vector<std::string> out;
    for (size_t i = from; i < log.size(); i++)
        if (!out.empty() || log[i] == waitingLine) out.push_back(log[i]);
    return out;
}

Json::Value connect(Gateway& gw) {
    return gw.send(R"("Connect": {})")["Connect"];
}
Json::Value cardInfo(Gateway& gw) {
    return gw.send(R"("CardInfo": {"CardNum": "7001000000000001"})")["CardInfo"];
}

// A check that the CRM answers, handing out `token` (none when empty).
Json::Value handOut(const std::string& token) {
    Json::Value s(Json::objectValue);
    if (!token.empty()) s["Connection_Check"]["reply"]["header"] = header(token);
    return s;
}

// One cell of the table: one command meeting one outcome.
class Cell {
  public:
    Cell(Gateway& gw, const Operation& op, Outcome outcome, int n)
        : gw_(gw),
          op_(op),
          command_(commandOf(op)),
          outcome_(outcome),
          attempts_(failed(outcome) ? kAttempts : 1),
          handed_("T" + std::to_string(n)),
          replied_("R" + std::to_string(n)) {}

    void run() {
        for (auto step : {&Cell::prepare, &Cell::call, &Cell::expectLoggedAttempts,
                          &Cell::expectReceivedAttempts, &Cell::expectNetworkState,
                          &Cell::expectTokenHeld, &Cell::expectNextConnection}) {
            (this->*step)();
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

  private:
    // The network up and a token handed out by an answered check.
    void prepare() {
        if (gw_.sim().pid() < 0) gw_.sim().restart();
        gw_.sim().setScenario(handOut(handed_));
        ASSERT_EQ("0", connect(gw_)["err"].asString());
        handedBy_ = gw_.records("Connection_Check").back();
        if (command_.name == "Flush") {
            // Something to send: a purchase the cashier saved offline.
            ASSERT_EQ(
                Json::Value("0"),
                gw_.send(purchaseCommand("4001", "0", R"(, "Offline": "1")"))["PayBonus"]["err"]);
        }
    }

    void call() {
        before_ = gw_.records(command_.operation).size();
        logBefore_ = gw_.log().size();
        if (outcome_ == Outcome::Unreachable)
            gw_.sim().stop();
        else
            gw_.sim().setScenario(scenario(outcome_, command_.operation, replied_));
        const auto start = std::chrono::steady_clock::now();
        const Json::Value reply = gw_.send(command_.request, 1, 30000ms)[command_.name];
        took_ = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(reply.isObject()) << "no reply";
        EXPECT_EQ(failed(outcome_), reply["Offline"] == "1") << reply;
        if (attempts_ > 1) {
            EXPECT_GE(took_, 1s) << "the pause before the retry";
        }
        if (outcome_ == Outcome::TimedOut) {
            // Two attempts of a second and the pause: long before the CRM
            // would have answered.
            EXPECT_LT(took_, 6s);
        }
        sent_ = gw_.records(command_.operation);
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(before_));
    }

    // The waiting line, then per attempt the time-outs, and before the
    // retry its line.
    void expectLoggedAttempts() {
        std::string waitingLine = op_.waitingLine;
        if (waitingLine.find('@') != std::string::npos)
            waitingLine.replace(waitingLine.find('@'), 1, gw_.sim().endpoint());
        std::vector<std::string> lines, seen;
        testsupport::waitUntil(
            [&] {
                lines = callLog(gw_.log(), logBefore_, waitingLine);
                return std::count(lines.begin(), lines.end(), kTimeouts) >= attempts_;
            },
            3000ms);
        ASSERT_FALSE(lines.empty()) << "no \"" << waitingLine << "\"";
        for (const std::string& l : lines)
            if (l.rfind("Используются таймауты", 0) == 0 || l.rfind(kRetry, 0) == 0)
                seen.push_back(l);
        std::vector<std::string> expected = {kTimeouts};
        if (attempts_ > 1) expected.insert(expected.end(), {"Повторная попытка :[2]", kTimeouts});
        EXPECT_EQ(expected, seen);
    }

    // The header of each attempt, the pause, and the connections used: the
    // first attempt goes on the connection the answered check kept open, a
    // retry on a new one.
    void expectReceivedAttempts() {
        if (!received(outcome_)) {
            EXPECT_TRUE(sent_.empty());
            return;
        }
        ASSERT_EQ(static_cast<size_t>(attempts_), sent_.size());
        for (int i = 0; i < attempts_; i++) {
            const bool withToken =
                op_.token == Token::EveryAttempt || (op_.token == Token::FirstAttempt && i == 0);
            EXPECT_EQ(sentHeader(withToken ? handed_ : ""), sent_[i]["header"])
                << "attempt " << i + 1;
        }
        if (op_.posConnection) {
            EXPECT_EQ(handedBy_["connection"], sent_[0]["connection"]);
        }
        if (attempts_ > 1) {
            EXPECT_GE(seconds(sent_[1]) - seconds(sent_[0]), 1.0);
            EXPECT_NE(sent_[0]["connection"], sent_[1]["connection"]);
        }
    }

    // A network marked down answers a card request at once without calling
    // the CRM.
    void expectNetworkState() {
        if (gw_.sim().pid() < 0) gw_.sim().restart();
        gw_.sim().setScenario(Json::Value(Json::objectValue));
        recordsAfter_ = gw_.sim().records().size();
        const size_t cards = gw_.records("Get_Info").size();
        const bool down =
            failed(outcome_) && (withoutConnection(outcome_) || op_.down == Down::OnAnyFailure);
        const Json::Value probe = cardInfo(gw_);
        if (down) {
            EXPECT_EQ(Json::Value("28"), probe["err"]) << "network down: " << probe;
            EXPECT_EQ(cards, gw_.records("Get_Info").size());
        } else {
            EXPECT_EQ(Json::Value(0), probe["err"]) << "network up: " << probe;
            EXPECT_EQ(cards + 1, gw_.records("Get_Info").size());
        }
    }

    // The token held now: a check that hands out none marks the network up,
    // and a card request's first attempt shows the token.
    void expectTokenHeld() {
        ASSERT_EQ("0", connect(gw_)["err"].asString());
        const bool renewed = replyHeader(outcome_) && (!failed(outcome_) || op_.tokenFromFailures);
        cardInfo(gw_);
        EXPECT_EQ(sentHeader(renewed ? replied_ : handed_),
                  gw_.records("Get_Info").back()["header"])
            << "the token held after the call";
    }

    // The next call keeps the connection of an answered call and opens a
    // new one after a failed call.
    void expectNextConnection() {
        const std::vector<Json::Value> all = gw_.sim().records();
        if (!received(outcome_) || sent_.empty() || all.size() <= recordsAfter_) return;
        if (failed(outcome_)) {
            EXPECT_NE(sent_.back()["connection"], all[recordsAfter_]["connection"]);
        } else if (op_.posConnection) {
            EXPECT_EQ(sent_.back()["connection"], all[recordsAfter_]["connection"]);
        }
    }

    Gateway& gw_;
    const Operation& op_;
    const CrmCommand& command_;
    const Outcome outcome_;
    const int attempts_;
    const std::string handed_, replied_;  // the tokens of the check and of the CRM's reply
    Json::Value handedBy_;                // the record of the check that handed out the token
    size_t before_ = 0, logBefore_ = 0, recordsAfter_ = 0;
    std::chrono::steady_clock::duration took_{};
    std::vector<Json::Value> sent_;  // the call's requests as the CRM received them
};

void runOperations(Outcome outcome) {
    // The start-up check hands out a token; the first call that sends one
    // sends it.
    Gateway gw(handOut("T0"), kConfig);
    cardInfo(gw);
    EXPECT_EQ(sentHeader("T0"), gw.records("Get_Info").back()["header"]);
    int n = 0;
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.command);
        Cell(gw, op, outcome, ++n).run();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

TEST(CallPattern, CrmUnreachable) {
    runOperations(Outcome::Unreachable);
}
TEST(CallPattern, NoAnswerBeforeTheTimeOut) {
    runOperations(Outcome::TimedOut);
}
TEST(CallPattern, SoapFault) {
    runOperations(Outcome::SoapFault);
}
TEST(CallPattern, TheReplyOfAnotherOperation) {
    runOperations(Outcome::BadMessage);
}
TEST(CallPattern, Answered) {
    runOperations(Outcome::Answered);
}
