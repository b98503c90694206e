// Every CRM operation the gateway uses against every way the CRM can fail,
// through the real server and the simulator: the CRM refusing connections,
// not answering, resetting the connection in the middle of its answer,
// answering with a SOAP fault, with garbage, with cut XML, with the reply of
// another operation, with a reply of several megabytes, failing the TLS
// handshake or showing a certificate that does not verify. Each command gets
// the reply the cash register is owed for a failure of its call (or, for the
// large reply, its normal answer), journalled purchases and reversals keep
// that reply, and another POS session is answered meanwhile and afterwards.
//
// One gateway per kind of failure; between two commands the simulator is
// healed and the second session's "Connect" finds the CRM again, which also
// clears the runner's "CRM unreachable" state, so that every command meets
// the failure itself and not the answer kept from the previous one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "tests/runner/gateway.h"

using namespace gatewaytest;
using testsupport::TcpClient;

namespace {

// One attempt per call and a one-second receive time-out; the background
// worker is off, so only the commands call the CRM.
const char kQuick[] =
    R"("RetryCount": 1, "ConnectTimeout": 1, "SendRecvTimeout": 1, "RetryOffSyncCount": 1,
       "SendRecvOffSyncTimeout": 1, "BackgndFlushPeriod": 0, "OfflineCheckPeriod": 0,
       "AutosyncDailyEnable": false)";

// A command of the POS and the CRM operation it calls.
struct Command : CrmCommand {
    bool spendsPoints;  // for the purchase and the hold
    bool journalled;    // a row in ALL_OPERATIONS holds the reply
};

// Every command that calls the CRM, and a purchase that spends points.
const std::vector<Command>& commands() {
    static const std::vector<Command> all = [] {
        std::vector<Command> v;
        for (const CrmCommand& c : crmCommands()) {
            const bool journalled = c.name == "PayBonus" || c.name == "PayReturn";
            v.push_back({c, c.name == "HoldBonus", journalled});
            if (c.name == "PayBonus")
                v.push_back({{c.name, c.operation, purchaseCommand("2002", "100")}, true, true});
        }
        return v;
    }();
    return all;
}

// The SOAP fault of the fault case; the apostrophe comes back as a blank.
const char kFaultString[] = "CRM's queue is full";
const char kFaultSeen[] = "CRM s queue is full";

// What the SOAP layer reports for an answer it could not read after its
// status line: the HTTP status.
const int kUnreadable = 200;

const char kNoLink[] = "Нет связи";
const char kRestricted[] = "Обслуживание временно ограничено";
const char kNoLinkInfo[] =
    "Извините за временные неудобства: у нас не работает связь. Бонусы за покупку будут "
    "начислены Вам в ближайшее время";

// The reply a command owes the cash register when its call failed with the
// SOAP layer's result rc (null members must be absent).
Json::Value failureReply(const Command& c, int rc) {
    const bool noLink = rc == -1 || rc == 28;
    const std::string why = noLink ? kNoLink : kRestricted;
    const std::string code = std::to_string(rc);
    const std::string name = c.name;
    Json::Value r(Json::objectValue);
    r["Offline"] = "1";
    if (name == "Connect" || name == "CardInfo") {
        r["err"] = code;
        r["errMsg"] = why;
        if (name == "CardInfo") {
            r["Status"] = "A";
            r["MemberStatus"] = "00";
        }
    } else if (name == "PayBonus" || name == "HoldBonus") {
        r["Status"] = "A";
        if (c.spendsPoints) {
            // Points are never spent without the CRM: the cashier repeats
            // the payment or cancels the redemption.
            r["err"] = code;
            r["errMsg"] = why +
                          ". Списание бонусов недоступно. Повторите попытку оплаты или "
                          "отмените списание бонусов.";
            r["InfoMsg"] = Json::Value();
        } else {
            r["err"] = "0";
            r["errMsg"] = "Сохранение операции (offline), " + why;
            r["InfoMsg"] = kNoLinkInfo;
        }
    } else if (name == "PayReturn") {
        r["err"] = noLink ? "0" : code;
        r["errMsg"] = why;
        r["InfoMsg"] = kNoLinkInfo;
    } else if (name == "HoldReturn") {
        // A release is always answered as done.
        r["err"] = "0";
        r["Status"] = "A";
        r["errMsg"] = "Выполнение операции (offline), " + why;
        r["InfoMsg"] = noLink ? "Извините за временные неудобства: у нас не работает связь. "
                                "Заблокированные бонусы будут доступны Вам в ближайшее время"
                              : kNoLinkInfo;
    } else if (name == "Flush") {
        r["err"] = code;
        if (noLink) r["errMsg"] = kNoLink;
    }
    return r;
}

// What a command answers when the CRM answered ErrorCode "0".
Json::Value answeredReply(const Command& c) {
    const std::string name = c.name;
    Json::Value r(Json::objectValue);
    r["errMsg"] = "Успешное выполнение операции";
    r["Offline"] = name == "Connect" ? Json::Value() : Json::Value("0");
    // "err" is the CRM's code as a number, or "0" where the command
    // answers with text.
    if (name == "Connect" || name == "HoldBonus" || name == "PayReturn")
        r["err"] = "0";
    else
        r["err"] = 0;
    return r;
}

// A SOAP envelope whose body holds `element` (a reply element with its
// namespace prefix) with ErrorCode "0" and `more` children.
std::string envelope(const std::string& element, const std::string& more = "") {
    const bool batch = element.rfind("tns:", 0) == 0;
    const std::string pfx = batch ? "tns" : "ui";
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
           R"( xmlns:ui="urn:zelvan:crm:ui" xmlns:tns="urn:zelvan:crm:batch">)"
           "<SOAP-ENV:Body><" +
           element + "><" + pfx + ":ErrorCode>0</" + pfx + ":ErrorCode>" + more + "</" + element +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The reply element of an operation.
std::string replyElement(const std::string& operation) {
    return (operation == "Batch_Order_Sync" ? "tns:" : "ui:") + operation + "_Output";
}

Json::Value answerWith(const std::string& operation, const Json::Value& answer) {
    Json::Value s(Json::objectValue);
    s[operation]["reply"] = answer;
    return s;
}

Json::Value rawAnswer(const std::string& operation, const std::string& xml) {
    Json::Value a(Json::objectValue);
    a["xml"] = xml;
    return answerWith(operation, a);
}

// How the CRM fails, and how it is healed again.
struct Failure {
    int rc;         // the SOAP layer's result of the failed call; 0: a valid answer
    bool tls;       // the gateway calls the CRM over HTTPS
    bool received;  // the simulator reads (and records) the request
    std::function<void(Gateway&, const std::string& operation)> apply;
};

class CrmFaultMatrix : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { certs_ = std::make_unique<soaptest::TestCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }

    // Runs every command against `failure`.
    void runAll(const Failure& failure);

    static std::unique_ptr<soaptest::TestCertificates> certs_;
};
std::unique_ptr<soaptest::TestCertificates> CrmFaultMatrix::certs_;

Json::Value parsed(const std::optional<std::string>& line) {
    Json::Value v;
    if (!line || !parseJsonRequest(*line, v)) return Json::Value();
    return v["AZS"];
}

void CrmFaultMatrix::runAll(const Failure& failure) {
    const std::string tlsMembers =
        R"(, "UseTLS": true, "CertFilePath": ")" + certs_->ca("test-ca") + "\"";
    Gateway gw(Json::Value(Json::objectValue),
               std::string(kQuick) + (failure.tls ? tlsMembers : ""),
               failure.tls ? &certs_->tls() : nullptr);
    auto heal = [&] {
        if (gw.sim().pid() < 0 || failure.tls)
            gw.sim().restart(failure.tls ? &certs_->tls() : nullptr);
        gw.sim().setScenario(Json::Value(Json::objectValue));
    };
    std::vector<std::unique_ptr<TcpClient>> others = gw.openSessions(1);
    TcpClient& other = *others.front();
    auto otherSends = [&](const std::string& command) {
        other.send("{\"AZS\": {" + command + "}}\n");
        return parsed(other.readLine(20000ms));
    };
    // The purchase the reversal names, sent while the CRM answers.
    ASSERT_EQ(Json::Value(0), gw.send(purchaseCommand("1001", "0"))["PayBonus"]["err"])
        << "the purchase";

    // Afterwards (and before the next command): the other session is served
    // and the CRM is found again.
    auto otherConnects = [&] {
        expectMembers(answeredReply(commands().front()), otherSends(R"("Connect": {})")["Connect"]);
    };

    for (const Command& c : commands()) {
        SCOPED_TRACE(c.name + (c.spendsPoints ? " spending points" : ""));
        heal();
        otherConnects();
        if (c.name == "Flush") {
            // Something to send: a purchase the cashier saved offline.
            ASSERT_EQ(
                Json::Value("0"),
                gw.send(purchaseCommand("4001", "0", R"(, "Offline": "1")"))["PayBonus"]["err"]);
        }
        const size_t queued = gw.journal("SELECT ID FROM OFFLINE").size();
        const size_t received = gw.records(c.operation).size();
        failure.apply(gw, c.operation);

        // The command and, meanwhile, another session's request.
        const std::string line = gw.sendRaw(c.request, 30000ms);
        const Json::Value meanwhile = otherSends(R"("Ping": {})");
        EXPECT_EQ(json(R"({"Ping": {"err": "-2", "errMsg": "Тип запроса неизвестен"}})"),
                  meanwhile);
        Json::Value doc;
        ASSERT_TRUE(parseJsonRequest(line, doc)) << "no reply: " << line;
        const Json::Value reply = doc["AZS"][c.name];
        SCOPED_TRACE(JsonOut(reply, true));
        if (failure.rc == 0) {
            expectMembers(answeredReply(c), reply);
        } else {
            expectMembers(failureReply(c, failure.rc), reply);
            const bool fault = failure.rc == SOAP_SVR_FAULT;
            if (c.name == "Flush") {
                if (fault) {
                    EXPECT_EQ(kFaultSeen, reply["errMsg"].asString());
                }
                EXPECT_FALSE(reply["errMsg"].asString().empty());
            } else if (fault) {
                EXPECT_EQ(kFaultSeen, reply["zvnErrMsg"].asString());
            }
        }
        // The command met the failure itself: its call reached the CRM.
        if (failure.received) {
            EXPECT_EQ(received + 1, gw.records(c.operation).size());
        }
        if (c.journalled) {
            const std::string cheque = json("{" + c.request + "}")[c.name]["CheckNum"].asString();
            auto rows =
                gw.journal("SELECT * FROM ALL_OPERATIONS WHERE ChequeID = '" + cheque + "'");
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(reply, json(col(rows[0], "response"))[c.name]) << "the journalled reply";
        }
        // What was accepted offline waits in OFFLINE; what was sent stays
        // there until a batch got through.
        const size_t nowQueued = gw.journal("SELECT ID FROM OFFLINE").size();
        if (c.name == "Flush") {
            EXPECT_EQ(failure.rc == 0 ? 0u : queued, nowQueued);
        } else if (c.journalled && !c.spendsPoints) {
            EXPECT_EQ(queued + (failure.rc != 0 ? 1 : 0), nowQueued);
        }
    }
    heal();
    otherConnects();
    EXPECT_TRUE(gw.server().process().running());
}

}  // namespace

TEST_F(CrmFaultMatrix, ConnectionRefused) {
    runAll(
        {SOAP_TCP_ERROR, false, false, [](Gateway& gw, const std::string&) { gw.sim().stop(); }});
}

TEST_F(CrmFaultMatrix, NoAnswerUntilTheTimeOut) {
    runAll({SOAP_EOF, false, true, [](Gateway& gw, const std::string& op) {
                gw.sim().setScenario(answerWith(op, json(R"({"delayMs": 2500})")));
            }});
}

TEST_F(CrmFaultMatrix, ConnectionResetInTheMiddleOfTheReply) {
    runAll({kUnreadable, false, true, [](Gateway& gw, const std::string& op) {
                gw.sim().setScenario(answerWith(op, json(R"({"resetAfter": 300})")));
            }});
}

TEST_F(CrmFaultMatrix, Http500WithASoapFault) {
    runAll({SOAP_SVR_FAULT, false, true, [](Gateway& gw, const std::string& op) {
                Json::Value a(Json::objectValue);
                a["fault"]["string"] = kFaultString;
                a["fault"]["detail"] = "queue 7 of 7";
                gw.sim().setScenario(answerWith(op, a));
            }});
}

TEST_F(CrmFaultMatrix, Http200WithGarbage) {
    runAll({kUnreadable, false, true, [](Gateway& gw, const std::string& op) {
                gw.sim().setScenario(rawAnswer(op, "Service Unavailable\r\n\x01\x02 try later"));
            }});
}

TEST_F(CrmFaultMatrix, Http200WithTruncatedXml) {
    runAll({kUnreadable, false, true, [](Gateway& gw, const std::string& op) {
                const std::string whole = envelope(replyElement(op));
                gw.sim().setScenario(rawAnswer(op, whole.substr(0, whole.size() / 2)));
            }});
}

TEST_F(CrmFaultMatrix, TheReplyOfAnotherOperation) {
    runAll({kUnreadable, false, true, [](Gateway& gw, const std::string& op) {
                const std::string other =
                    op == "Connection_Check" ? "Unhold_Points" : "Connection_Check";
                gw.sim().setScenario(rawAnswer(op, envelope(replyElement(other))));
            }});
}

TEST_F(CrmFaultMatrix, AReplyOfSeveralMegabytes) {
    runAll({0, false, true, [](Gateway& gw, const std::string& op) {
                const std::string pfx = op == "Batch_Order_Sync" ? "tns" : "ui";
                const std::string padding =
                    "<" + pfx + ":Padding>" + std::string(4 << 20, 'x') + "</" + pfx + ":Padding>";
                gw.sim().setScenario(rawAnswer(op, envelope(replyElement(op), padding)));
            }});
}

TEST_F(CrmFaultMatrix, TlsHandshakeFailure) {
    runAll({SOAP_SSL_ERROR, true, false, [](Gateway& gw, const std::string&) {
                gw.sim().restart(nullptr);  // the CRM speaks plain HTTP
            }});
}

TEST_F(CrmFaultMatrix, ACertificateThatDoesNotVerify) {
    static soaptest::Simulator::Tls other;
    other = certs_->selfSigned("other-ca");
    runAll({SOAP_SSL_ERROR, true, false, [](Gateway& gw, const std::string&) {
                gw.sim().restart(&other);  // self-signed by a CA the gateway does not trust
            }});
}
