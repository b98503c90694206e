// "HoldBonus" and "HoldReturn" through the real server and the CRM simulator:
// the Hold_Points and Unhold_Points requests (a release built from the hold
// the runner still holds), the CRM's codes of both, the CRM unreachable,
// offline mode, the execution state a following purchase sees, and requests
// refused before anything is sent. Neither command is journalled.
#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <regex>

#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

// Short time-outs and one attempt, so that failures are answered quickly.
const char* const kQuick = R"("RetryCount": 1, "ConnectTimeout": 1, "SendRecvTimeout": 2)";

// Info text expected when the CRM cannot be reached. It is used for a dropped hold of no points, a
// faulted release and a hold accepted in offline mode.
const std::string kNoLinkInfo =
    "Извините за временные неудобства: у нас не работает связь. Бонусы за покупку будут "
    "начислены Вам в ближайшее время";
// Info text expected when a hold is accepted for sending later. The cases that use it are code 7
// with no points spent and code 12.
const std::string kLaterInfo =
    "Извините за временные неудобства: Бонусы за покупку будут начислены Вам в ближайшее время";
// Ending of every successful hold's InfoMsg that has no InfoMessage from the CRM. A balance prefix
// goes before it only when PointsBefore starts with a plain decimal number.
const std::string kCabinet = "Бонусы за покупку можно узнать в личном кабинете";

// Builds a simulator scenario, e.g. reply("Hold_Points", "{\"drop\": true}") gives {"Hold_Points":
// {"reply": {"drop": true}}}. `answer` is spliced in as JSON text, so it must already be valid
// JSON.
Json::Value reply(const std::string& operation, const std::string& answer) {
    return json("{\"" + operation + "\": {\"reply\": " + answer + "}}");
}

// Sends one command as the member `"name": request` of the AZS root and waits for one reply line.
// It returns the reply's member of the same name, which is null when no reply came in time.
Json::Value command(Gateway& gw, const std::string& name, const std::string& request) {
    return gw.send("\"" + name + "\": " + request)[name];
}
// Hold_Points is the simulator operation this command calls.
Json::Value holdBonus(Gateway& gw, const std::string& request) {
    return command(gw, "HoldBonus", request);
}
// Unhold_Points is the simulator operation this command calls.
Json::Value holdReturn(Gateway& gw, const std::string& request) {
    return command(gw, "HoldReturn", request);
}

// The element lines of the last message the simulator received for an
// operation.
std::vector<std::string> lastBody(Gateway& gw, const std::string& operation) {
    // records() keeps the messages in arrival order, so back() is the latest one.
    auto sent = gw.records(operation);
    // An empty result makes the test's vector comparison fail instead of reading past the end.
    if (sent.empty()) return {};
    // messageOf parses the recorded SOAP text into indented element lines, as the expected vectors
    // spell them.
    return soaptest::messageOf(sent.back()["xml"].asString()).body;
}

// The Unhold_Points request of a card, order, source system and station.
std::vector<std::string> release(const std::string& card, const std::string& order,
                                 const std::string& station) {
    // Element lines in the order the server writes them; SourceSystem is fixed. An empty argument
    // still gives its line, e.g. "  ui:GasStationId=" when no station is known.
    return {"ui:Unhold_Points_Input", "  ui:LOYCardNumber=" + card, "  ui:OrderNumber=" + order,
            "  ui:SourceSystem=VURIV", "  ui:GasStationId=" + station};
}

// Whether `text` is the UTC time "%m/%d/%Y %H:%M:%S" of a second in [from, to].
bool utcWithin(const std::string& text, time_t from, time_t to) {
    // Tries each second of the inclusive range, because the server stamps the request at some
    // moment between the test's two clock reads. When `from` is later than `to`, nothing matches.
    for (time_t t = from; t <= to; t++) {
        char buf[32];
        // Zero-initialised so that no field is left undefined before gmtime_r fills it.
        struct tm tmv {};
        gmtime_r(&t, &tmv);
        // Formats like "01/31/2024 23:59:59", the same shape as the GasOperationDate the server
        // sends.
        strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tmv);
        if (text == buf) return true;
    }
    return false;
}

// rfind(prefix, 0) can only match at position 0, so this is a starts-with test over every log
// message so far.
bool loggedStartingWith(Gateway& gw, const std::string& prefix) {
    auto log = gw.log();
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

void expectNothingJournalled(Gateway& gw) {
    // Neither hold command writes an operation row.
    EXPECT_TRUE(gw.journal("SELECT ID FROM ALL_OPERATIONS").empty());
    // Neither hold command queues anything for sending later.
    EXPECT_TRUE(gw.journal("SELECT ID FROM OFFLINE").empty());
}

}  // namespace

// One hold serves every later release of the session until a release's own fields replace its
// values.
TEST(HoldBonus, HoldThenReleaseOfTheSameChequeSendsTheHoldsValues) {
    Gateway gw(json(R"({
        "Hold_Points": {"reply": {"body": {"ErrorCode": "0", "LOYCardNumber": "7001",
                                           "PointsBefore": "1200.50", "PointsAfter": "1050.50"}}},
        "Unhold_Points": {"reply": {"body": {"ErrorCode": "0", "InfoMessage": "Бонусы возвращены",
                                             "PointsBefore": "1050.50", "PointsAfter": "1200.50"}}}})"),
               kQuick);
    // The times taken before and after the call bound the UTC stamp the server builds.
    const time_t before = time(nullptr);
    // The points of the Check lines are summed and the null line is skipped, so 100 + "50.5" gives
    // PointsAmount 150.50. DateTime "20240131235959" becomes 01/31/2024 23:59:59. The client's
    // DateTimeUTC is ignored.
    Json::Value r = holdBonus(gw, R"({"CardNum": "7001", "Card": "H-1", "CheckId": "C1",
        "CheckNum": "1001", "Email": "a@b.ru",
        "Check": [{"points": 100, "art": "95"}, null, {"points": "50.5"}],
        "Transact": {"ID": "T-77", "DateTime": "20240131235959",
                     "DateTimeUTC": "01/01/2020 00:00:00", "TimeValue": "1.5",
                     "Location": "AZS-7"}})");
    const time_t after = time(nullptr);
    // err is the string "0". InfoMsg shows PointsBefore "1200.50" as 1200.5 followed by kCabinet.
    // EReceiptFlag "Y" accompanies the Email, and the card and points come from the CRM's body.
    EXPECT_EQ(json(R"({"err": "0", "errMsg": "Успешное выполнение операции", "Status": "A",
        "Offline": "0", "InfoMsg": "Бонусов на счету 1200.5: )" +
                   kCabinet + R"(", "Email": "a@b.ru", "EReceiptFlag": "Y", "CardNum": "7001",
        "PointsBefore": "1200.50", "PointsAfter": "1050.50"})"),
              r);
    std::vector<std::string> body = lastBody(gw, "Hold_Points");
    // The input element line plus eight fields.
    ASSERT_EQ(9u, body.size());
    // The UTC time is the server's at the moment of building, not the client's.
    const std::string utc = "  ui:GasOperationDateUTC=";
    // Starts-with check, so that substr below strips exactly the element name.
    ASSERT_EQ(0u, body[8].rfind(utc, 0)) << body[8];
    EXPECT_TRUE(utcWithin(body[8].substr(utc.size()), before, after)) << body[8];
    // The time is replaced by a placeholder so that the whole body can be compared in one
    // expectation.
    body[8] = utc + "<server>";
    const std::vector<std::string> expected = {
        "ui:Hold_Points_Input",
        "  ui:LOYCardType=Lumora",
        "  ui:LOYCardNumber=7001",
        "  ui:GasOperationDate=01/31/2024 23:59:59",
        "  ui:OrderNumber=T-77",
        "  ui:SourceSystem=VURIV",
        "  ui:PointsAmount=150.50",
        "  ui:GasStationId=AZS-7",
        "  ui:GasOperationDateUTC=<server>",
    };
    EXPECT_EQ(expected, body);
    // The log message carries a bracketed number before the text, which the regex accepts as any
    // digits.
    auto log = gw.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& m) {
        return std::regex_match(
            m, std::regex(R"(\[\d+\] : Сохранение данных запроса холдирования бонусов)"));
    }));

    // A release without fields of its own names the hold.
    r = holdReturn(gw, "{}");
    // A release answers err as the number 0, unlike a hold's string. InfoMessage fills both
    // InfoMsg and zvnInfoMsg, and the Email and EReceiptFlag come from the hold because the
    // release named no email.
    EXPECT_EQ(json(R"({"err": 0, "errMsg": "Успешное выполнение операции", "Status": "A",
        "Offline": "0", "InfoMsg": "Бонусы возвращены", "zvnInfoMsg": "Бонусы возвращены",
        "Email": "a@b.ru", "EReceiptFlag": "Y", "PointsBefore": "1050.50",
        "PointsAfter": "1200.50"})"),
              r);
    // The order number is the hold's Transact ID "T-77", not its CheckNum "1001"; the card and
    // station are also the hold's.
    EXPECT_EQ(release("7001", "T-77", "AZS-7"), lastBody(gw, "Unhold_Points"));

    // The release's own fields win; the hold stays for the next release.
    const struct {
        // Each case gives the request and the Unhold_Points lines it must produce.
        const char* request;
        std::vector<std::string> sent;
    } releases[] = {
        {R"({"CheckNum": "2002"})", release("7001", "2002", "AZS-7")},
        {R"({"CardNum": "7002", "CheckNum": "2002", "Transact": {"ID": "T-88", "Location": "AZS-9"}})",
         release("7002", "T-88", "AZS-9")},
        // The card's number is now 7002; an empty station keeps the hold's.
        {R"({"Transact": {"Location": ""}})", release("7002", "T-77", "AZS-7")},
    };
    // A CheckNum alone replaces the order. A Transact ID beats the CheckNum. Once a request gives
    // the card 7002, later releases keep it, and an empty Location falls back to the hold's.
    for (const auto& c : releases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(0, holdReturn(gw, c.request)["err"].asInt());
        EXPECT_EQ(c.sent, lastBody(gw, "Unhold_Points"));
    }
    // A card looked up since without a number: the card number is never
    // the hold's, so the release names none.
    EXPECT_EQ(0, command(gw, "CardInfo", "{}")["err"].asInt());
    // The release still takes the order and station from the hold, but its card number is empty.
    holdReturn(gw, "{}");
    EXPECT_EQ(release("", "T-77", "AZS-7"), lastBody(gw, "Unhold_Points"));
    // Five releases were sent, yet the CRM received exactly one hold.
    EXPECT_EQ(1u, gw.records("Hold_Points").size());
    expectNothingJournalled(gw);
}

// A hold made in one POS session is used by releases in another until its own session ends.
TEST(HoldBonus, TheHoldServesReleasesOfOtherSessionsUntilEnd) {
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    // A second POS connection to the same server, besides the Gateway's own.
    testsupport::TcpClient other;
    ASSERT_TRUE(other.connect(gw.server().port()));
    // No scenario is set, so the simulator answers Hold_Points with its default.
    other.send(R"({"AZS": {"HoldBonus": {"CardNum": "7001", "CheckNum": "1001",
        "Check": [{"points": 10}], "Transact": {"ID": "T-77", "Location": "AZS-7"}}}})"
               "\n");
    // Waiting for the reply ensures the hold is stored before the other session releases.
    ASSERT_TRUE(other.readLine(20000ms).has_value());
    holdReturn(gw, "{}");
    // The release in the Gateway's own session names the other session's card, order and station.
    EXPECT_EQ(release("7001", "T-77", "AZS-7"), lastBody(gw, "Unhold_Points"));

    // "End" in the session that held the points clears the hold.
    other.send("{\"AZS\": {\"End\": {}}}\n");
    ASSERT_TRUE(other.waitClosed());
    holdReturn(gw, "{}");
    // With the hold cleared, the order and station are empty while the card number stays 7001.
    EXPECT_EQ(release("7001", "", ""), lastBody(gw, "Unhold_Points"));
}

TEST(HoldBonus, BuildsTheRequestFromWhatTheCommandGives) {
    // The cases run in order in one session, after the CardInfo below.
    const struct {
        const char* request;
        std::string sent;  // the request's elements; "<server>": the server's UTC time
    } cases[] = {
        {R"({"CardNum": "7001", "CheckNum": "500"})",
         R"({"LOYCardType": "Lumora", "LOYCardNumber": "7001", "GasOperationDate": "",
             "OrderNumber": "500", "SourceSystem": "VURIV", "PointsAmount": "0.00",
             "GasStationId": "", "GasOperationDateUTC": ""})"},
        // The card's number; a date of 8 digits; the configured station.
        {R"({"CheckNum": "501", "Check": [{"points": 0.5}, {"points": "1.25"}, {"art": "95"}],
             "Transact": {"DateTime": "20240131", "ID": 77}})",
         R"({"LOYCardType": "Lumora", "LOYCardNumber": "7001",
             "GasOperationDate": "01/31/2024 00:00:00", "OrderNumber": "77",
             "SourceSystem": "VURIV", "PointsAmount": "1.75", "GasStationId": "AZS-CFG",
             "GasOperationDateUTC": "<server>"})"},
        // A date of 7 characters is not sent; the request's station wins.
        {R"({"CheckNum": "502", "Transact": {"DateTime": "2024013", "Location": 12}})",
         R"({"GasOperationDate": "", "OrderNumber": "502", "GasStationId": "12",
             "PointsAmount": "0.00", "GasOperationDateUTC": "<server>"})"},
        {R"({"CardType": "QR", "CardNum": "12345678901234567/ABC", "CheckNum": "503"})",
         R"({"LOYCardType": "QRCode", "LOYCardNumber": "12345678901234567/ABC"})"},
    };
    // Get_Info answers CardInfo, and the configured Location gives the station used when a request
    // names none.
    Gateway gw(json(R"({"Get_Info": {"reply": {"body": {"ErrorCode": "0"}}}})"),
               std::string(kQuick) + R"(, "Location": "AZS-CFG")");
    // Looks up card 7001 so that requests without a CardNum send the session's card number.
    ASSERT_EQ(0, command(gw, "CardInfo", R"({"CardNum": "7001"})")["err"].asInt());
    // Shape of a server-built UTC time. When a case has no Transact the element is empty and is
    // left unmatched.
    const std::regex utc(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
    // Case 1 has no Transact, so the date, station and UTC are empty. In case 2, 0.5 + 1.25 gives
    // 1.75, the art-only line adds nothing, and the numeric ID 77 beats CheckNum 501. In case 3,
    // the numeric Location 12 becomes "12".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ("0", holdBonus(gw, c.request)["err"].asString());
        auto sent = gw.records("Hold_Points");
        ASSERT_FALSE(sent.empty());
        // The record's parsed body maps element names to their text.
        Json::Value body = sent.back()["body"];
        if (std::regex_match(body["GasOperationDateUTC"].asString(), utc))
            body["GasOperationDateUTC"] = "<server>";
        // Only the listed members are checked, so cases 3 and 4 check part of the request.
        expectMembers(json(c.sent), body);
    }
    // A QR card is answered with its QR text and the card number in it.
    Json::Value r = holdBonus(gw, R"({"CardNum": "12345678901234567/ABC", "CheckNum": "504"})");
    // The reply keeps the whole QR text in CardNumQR and puts the part before "/" in CardNum.
    EXPECT_EQ("12345678901234567/ABC", r["CardNumQR"].asString());
    EXPECT_EQ("12345678901234567", r["CardNum"].asString());
}

// An InfoMessage fills InfoMsg and zvnInfoMsg. Otherwise a leading decimal number of PointsBefore
// is shown, e.g. "0x10" gives 0 and "75.5 баллов" gives 75.5, while "inf" and "n/a" show kCabinet
// alone. A missing or non-numeric ErrorCode counts as 0. Code 7 is accepted offline only when no
// points are spent.
TEST(HoldBonus, AnswersEveryCrmCodeWithTheCodeAsText) {
    const struct {
        const char* body;
        const char* points;
        std::string expected;  // members of the reply; null: absent
    } cases[] = {
        {R"({"ErrorCode": "0", "InfoMessage": "Держим"})", "10",
         R"({"err": "0", "errMsg": "Успешное выполнение операции", "Status": "A", "Offline": "0",
             "InfoMsg": "Держим", "zvnInfoMsg": "Держим"})"},
        {R"({"ErrorCode": "0", "PointsBefore": "1200"})", "10",
         R"({"err": "0", "InfoMsg": "Бонусов на счету 1200: )" + kCabinet + "\"}"},
        {R"({"ErrorCode": "0", "PointsBefore": "0"})", "10",
         R"({"InfoMsg": "Бонусов на счету 0: )" + kCabinet + "\"}"},
        // The balance is not known: the card was never looked up.
        {R"({"ErrorCode": "0", "PointsBefore": "n/a"})", "10",
         R"({"err": "0", "InfoMsg": ")" + kCabinet + R"(", "PointsBefore": "n/a"})"},
        // Only a plain decimal number counts, not infinity or hexadecimal.
        {R"({"ErrorCode": "0", "PointsBefore": "inf"})", "10",
         R"({"InfoMsg": ")" + kCabinet + "\"}"},
        {R"({"ErrorCode": "0", "PointsBefore": "0x10"})", "10",
         R"({"InfoMsg": "Бонусов на счету 0: )" + kCabinet + "\"}"},
        {R"({"ErrorCode": "0", "PointsBefore": "75.5 баллов"})", "10",
         R"({"InfoMsg": "Бонусов на счету 75.5: )" + kCabinet + "\"}"},
        {R"({})", "10",
         R"({"err": "0", "errMsg": "Успешное выполнение операции",
                            "InfoMsg": ")" +
             kCabinet + "\"}"},
        {R"({"ErrorCode": "abc"})", "10", R"({"err": "0", "Status": "A"})"},
        {R"({"ErrorCode": "1"})", "10",
         R"({"err": "1", "errMsg": "Не верно указаны обязательные параметры", "Status": "R",
             "Offline": "0", "InfoMsg": null})"},
        {R"({"ErrorCode": "2"})", "10",
         R"({"err": "2", "errMsg": "Карта в системе не найдена", "Status": "R"})"},
        {R"({"ErrorCode": "3"})", "10",
         R"({"err": "3", "errMsg": "Карта Заблокирована", "Status": "R"})"},
        {R"({"ErrorCode": "4"})", "10",
         R"({"err": "4", "errMsg": "Недостаточно бонусов на счету", "Status": "R"})"},
        {R"({"ErrorCode": "5"})", "10",
         R"({"err": "5", "Status": "R", "errMsg": "Разница между временем операции и текущим временем превышает допустимый лимит"})"},
        {R"({"ErrorCode": "6"})", "10",
         R"({"err": "6", "errMsg": "QR-код некорректен или просрочен", "Status": "R"})"},
        {R"({"ErrorCode": "7"})", "0",
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)", "Status": "A",
             "Offline": "1", "InfoMsg": ")~" +
             kLaterInfo + "\"}"},
        {R"({"ErrorCode": "7"})", "10",
         R"({"err": "7", "errMsg": "Участник заблокирован, выполняется другая транзакция",
             "Status": "A", "Offline": "1", "InfoMsg": null})"},
        {R"({"ErrorCode": "8"})", "10",
         R"({"err": "8", "errMsg": "Некорректные входные данные", "Status": "R"})"},
        {R"({"ErrorCode": "9"})", "10",
         R"({"err": "9", "errMsg": "АЗС с данным номером не существует", "Status": "R"})"},
        {R"({"ErrorCode": "18"})", "10",
         R"({"err": "18", "errMsg": "Списание бонусов по статичному QR запрещено",
             "Status": "R"})"},
        {R"({"ErrorCode": "12", "LOYCardNumber": "7001", "PointsAfter": "5"})", "10",
         R"({"err": "12", "errMsg": "Выявлена ошибка", "Status": "A", "Offline": "1",
             "InfoMsg": ")" +
             kLaterInfo + R"(", "CardNum": "7001", "PointsAfter": "5"})"},
        // Unknown codes are not saved, whatever the points.
        {R"({"ErrorCode": "-3"})", "0",
         R"({"err": "-3", "errMsg": "Выявлена ошибка", "Offline": "1"})"},
    };
    // One session serves every case; each case replaces the scenario first.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + std::string(" points ") + c.points);
        // The scenario is replaced before every hold, so each case sees only its own body.
        gw.sim().setScenario(reply("Hold_Points", std::string(R"({"body": )") + c.body + "}"));
        // The points are spliced in as a JSON number, so "0" spends nothing.
        Json::Value r = holdBonus(gw, std::string(R"({"CardNum": "7001", "CheckNum": "1",
                                                      "Check": [{"points": )") +
                                          c.points + "}]}");
        expectMembers(json(c.expected), r);
        // Every HoldBonus reply carries err as a string, whatever the code.
        EXPECT_TRUE(r["err"].isString()) << r;
    }
    // One CRM call per case, so no code makes the server retry or call again.
    EXPECT_EQ(std::size(cases), gw.records("Hold_Points").size());
    // No code, not even an offline one, journals the hold.
    expectNothingJournalled(gw);
}

TEST(HoldReturn, AnswersEveryCrmCodeWithTheCodeAsANumber) {
    // Info text expected for release code 5, the case answered as offline.
    const std::string kReturnLater =
        "Извините за временные неудобства: Зарезераированные бонусы будут возвращены Вам в "
        "ближайшее время";
    // Code 2 keeps InfoMessage only in zvnInfoMsg. Code 5 answers offline with kReturnLater, and
    // an unknown code answers Offline "1" with the generic message.
    const struct {
        const char* body;
        std::string expected;
    } cases[] = {
        {R"({"ErrorCode": "0", "InfoMessage": "Бонусы возвращены", "LOYCardNumber": "7001",
             "PointsBefore": "1050.50", "PointsAfter": "1200.50"})",
         R"({"err": 0, "errMsg": "Успешное выполнение операции", "Status": "A", "Offline": "0",
             "InfoMsg": "Бонусы возвращены", "zvnInfoMsg": "Бонусы возвращены",
             "CardNum": "7001", "PointsBefore": "1050.50", "PointsAfter": "1200.50"})"},
        {R"({})", R"({"err": 0, "errMsg": "Успешное выполнение операции", "InfoMsg": null})"},
        {R"({"ErrorCode": "1"})",
         R"({"err": 1, "errMsg": "Не найдена запись холдирования", "Status": "R", "Offline": "0"})"},
        {R"({"ErrorCode": "2", "InfoMessage": "сбой"})",
         R"({"err": 2, "errMsg": "Внутренняя ошибка", "Status": "R", "InfoMsg": null,
             "zvnInfoMsg": "сбой"})"},
        {R"({"ErrorCode": "5"})", R"({"err": 5, "errMsg": "Выявлена ошибка", "Status": "A",
                                      "Offline": "1", "InfoMsg": ")" +
                                      kReturnLater + "\"}"},
        {R"({"ErrorCode": "-1"})", R"({"err": -1, "errMsg": "Выявлена ошибка", "Offline": "1"})"},
    };
    // No hold is made in this Gateway, so releases use only their own request.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        gw.sim().setScenario(reply("Unhold_Points", std::string(R"({"body": )") + c.body + "}"));
        // The same request for every case, so only the CRM's body differs.
        Json::Value r = holdReturn(gw, R"({"CardNum": "7001", "CheckNum": "R1"})");
        expectMembers(json(c.expected), r);
        // Every HoldReturn reply carries err as an integer.
        EXPECT_TRUE(r["err"].isInt()) << r;
    }
    // Without a hold held, the release has no station and the configured
    // source system.
    EXPECT_EQ(release("7001", "R1", ""), lastBody(gw, "Unhold_Points"));
    // No case journals the release.
    expectNothingJournalled(gw);
}

TEST(HoldBonus, TheCrmUnreachableSavesOnlyHoldsOfNoPointsAndReleasesAlways) {
    // Info text expected when a release's CRM call is dropped.
    const std::string kNoLinkRelease =
        "Извините за временные неудобства: у нас не работает связь. Заблокированные бонусы будут "
        "доступны Вам в ближайшее время";
    // Appended to errMsg when a hold that spends points fails to reach the CRM.
    const std::string kRepeat =
        "Списание бонусов недоступно. Повторите попытку оплаты или отмените списание бонусов.";
    // kDrop is an answer the simulator gives by dropping the call; kFault is a SOAP fault whose
    // faultstring is "It's down". The expected zvnErrMsg shows the apostrophe replaced by a space.
    const char* const kDrop = R"({"drop": true})";
    const char* const kFault = R"({"fault": {"string": "It's down", "code": "Server"}})";
    // A hold of no points is accepted offline with err "0". One that spends points is refused with
    // err "-1" for a drop, "2" for a fault or "28" for a stopped simulator. A release is always
    // answered err "0" offline.
    const struct {
        const char* name;
        const char* command;
        const char* answer;  // null: the simulator is stopped
        const char* points;
        std::string expected;
    } cases[] = {
        {"hold dropped, no points", "HoldBonus", kDrop, "0",
         R"({"err": "0", "errMsg": "Сохранение операции (offline), Нет связи", "Status": "A",
             "Offline": "1", "InfoMsg": ")" +
             kNoLinkInfo + "\"}"},
        {"hold dropped, 0.5 points", "HoldBonus", kDrop, "0.5",
         R"({"err": "-1", "errMsg": "Нет связи. )" + kRepeat + R"(", "Status": "A",
             "Offline": "1", "InfoMsg": null})"},
        {"hold fault, no points", "HoldBonus", kFault, "0",
         R"({"err": "0", "Status": "A", "Offline": "1", "zvnErrMsg": "It s down",
             "errMsg": "Сохранение операции (offline), Обслуживание временно ограничено"})"},
        {"hold fault, 5 points", "HoldBonus", kFault, "5",
         R"({"err": "2", "errMsg": "Обслуживание временно ограничено. )" + kRepeat +
             R"(", "Status": "A", "Offline": "1", "zvnErrMsg": "It s down"})"},
        {"hold refused, 5 points", "HoldBonus", nullptr, "5",
         R"({"err": "28", "errMsg": "Нет связи. )" + kRepeat + "\"}"},
        {"release dropped", "HoldReturn", kDrop, "",
         R"({"err": "0", "errMsg": "Выполнение операции (offline), Нет связи", "Status": "A",
             "Offline": "1", "InfoMsg": ")" +
             kNoLinkRelease + "\"}"},
        {"release fault", "HoldReturn", kFault, "",
         R"({"err": "0", "Status": "A", "Offline": "1", "zvnErrMsg": "It s down",
             "errMsg": "Выполнение операции (offline), Обслуживание временно ограничено",
             "InfoMsg": ")" +
             kNoLinkInfo + "\"}"},
        {"release refused", "HoldReturn", nullptr, "",
         R"({"err": "0", "errMsg": "Выполнение операции (offline), Нет связи"})"},
    };
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Maps the command to the simulator operation it calls.
        const std::string operation =
            std::string(c.command) == "HoldBonus" ? "Hold_Points" : "Unhold_Points";
        // A null answer stops the simulator, so connections are refused.
        if (c.answer == nullptr)
            gw.sim().stop();
        else
            gw.sim().setScenario(reply(operation, c.answer));
        // An empty `points` leaves out the Check member altogether.
        const std::string request =
            std::string(R"({"CardNum": "7001", "CheckNum": "F1", "Email": "a@b.ru")") +
            (*c.points ? std::string(R"(, "Check": [{"points": )") + c.points + "}]" : "") + "}";
        Json::Value r = command(gw, c.command, request);
        expectMembers(json(c.expected), r);
        // Every case echoes the request's Email.
        EXPECT_EQ("a@b.ru", r["Email"].asString());
        // The network is marked down until a check succeeds again.
        if (c.answer == nullptr) gw.sim().restart();
        // Back to default answers, so that Connect's Connection_Check succeeds.
        gw.sim().setScenario(Json::Value(Json::objectValue));
        // A successful check clears the network-down mark; without it the next case would go
        // offline without calling the CRM.
        ASSERT_EQ("0", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
    }
    // Nothing is journalled or kept for sending later.
    expectNothingJournalled(gw);
}

// A purchase answered code 10 is accepted offline only when its cheque has a confirmed hold that
// was not released. A refused hold, a hold answered code 12 or a released hold leave err 10, a
// number.
TEST(HoldBonus, APurchaseAfterAConfirmedHoldIsAcceptedOfflineOnCode10) {
    const struct {
        const char* name;
        const char* holdAnswer;
        // Sent as the hold's Offline member; "1" makes the server accept the hold without calling
        // the CRM.
        const char* holdOffline;
        // When true, a HoldReturn is sent between the hold and the purchase.
        bool released;
        std::string expected;  // the "PayBonus" reply
    } cases[] = {
        {"points held", R"({"ErrorCode": "0"})", "0", false,
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)", "Status": "A",
             "Offline": "1"})~"},
        {"held in offline mode", R"({"ErrorCode": "0"})", "1", false,
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)"})~"},
        {"hold refused", R"({"ErrorCode": "2"})", "0", false,
         R"({"err": 10, "errMsg": "Некорректный продукт", "Offline": "1"})"},
        {"hold answered offline", R"({"ErrorCode": "12"})", "0", false,
         R"({"err": 10, "errMsg": "Некорректный продукт"})"},
        {"hold released", R"({"ErrorCode": "0"})", "0", true,
         R"({"err": 10, "errMsg": "Некорректный продукт"})"},
    };
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    // Gives each case its own cheque S1, S2 and so on, so each purchase pairs with its own hold.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value scenario =
            reply("Hold_Points", std::string(R"({"body": )") + c.holdAnswer + "}");
        // Every purchase is answered code 10.
        scenario["Proc_Order"] = json(R"({"reply": {"body": {"ErrorCode": "10"}}})");
        gw.sim().setScenario(scenario);
        const std::string cheque = "S" + std::to_string(++n);
        // The hold and the purchase carry the same Check lines.
        const std::string lines = R"("Check": [{"art": "95", "cnt": "10", "points": 50}])";
        holdBonus(gw, R"({"CardNum": "7001", "CheckNum": ")" + cheque + R"(", "Offline": ")" +
                          c.holdOffline + "\", " + lines + "}");
        // A release with no fields of its own names the hold just made.
        if (c.released) holdReturn(gw, "{}");
        expectMembers(json(c.expected), command(gw, "PayBonus",
                                                R"({"CardNum": "7001", "CheckNum": ")" + cheque +
                                                    "\", " + lines + "}"));
    }
}

TEST(HoldBonus, OfflineModeAnswersFromTheStoredRequestWithoutCallingTheCrm) {
    // Text expected for a release answered in offline mode.
    const std::string kReleasedOffline =
        "Извините за временные неудобства: у нас не работает связь.Ранее заблокированные бонусы "
        "будут доступны Вам в ближайшее время";
    // Offline values "Да", "yes" and "1" all make the command offline.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    // A hold is accepted whatever its points.
    Json::Value r = holdBonus(gw, R"({"CardNum": "7001", "CheckNum": "O1", "Offline": "Да",
                                      "Check": [{"points": 50}], "Transact": {"ID": "O1"}})");
    // The reply echoes CheckNum and the request's card as RequestCardNum, with kNoLinkInfo. The
    // hold's 50 points do not lead to a refusal.
    expectMembers(json(R"~({"err": "0", "errMsg": "Успешное выполнение операции (offline)",
                           "Status": "A", "Offline": "1", "CheckNum": "O1",
                           "RequestCardNum": "7001", "InfoMsg": ")~" +
                       kNoLinkInfo + "\"}"),
                  r);
    // The stored request is the rewritten one.
    EXPECT_TRUE(r["Transact"]["TimeValue"].isString()) << r;
    // The log quotes the stored request as JSON, starting with the command name.
    EXPECT_TRUE(loggedStartingWith(gw, "Сохранение offline запроса : \"{\"HoldBonus\":{"));

    // The release needs no card; its reply echoes the request's CheckNum.
    r = holdReturn(gw, R"({"CheckNum": "O1", "Offline": "yes"})");
    EXPECT_EQ(json(R"~({"err": "0", "errMsg": "Операция выполнена (offline)", "Status": "A",
                       "Offline": "1", "CheckNum": "O1", "InfoMsg": ")~" +
                   kReleasedOffline + "\"}"),
              r);
    // The release is logged as executed offline, with its own request.
    EXPECT_TRUE(loggedStartingWith(
        gw, "Выполнение offline запроса : \"{\"HoldReturn\":{\"CheckNum\":\"O1\""));

    // A release answers from its own request even when another command of the
    // request comes first; a hold's stored document is the whole request.
    r = gw.send(
        R"("CardInfo": {"CardNum": "7001"}, "HoldReturn": {"CheckNum": "O2", "Offline": "1"})",
        2)["HoldReturn"];
    // Two commands give two reply lines; the HoldReturn answer is on the last one and echoes its
    // own CheckNum O2.
    expectMembers(json(R"({"err": "0", "CheckNum": "O2"})"), r);
    r = gw.send(
        R"("CardInfo": {"CardNum": "7001"}, "HoldBonus": {"CardNum": "7001", "Offline": "1"})",
        2)["HoldBonus"];
    // With CardInfo before it in the same request, the offline hold is refused with err "4"
    // instead of being accepted.
    EXPECT_EQ(json(R"({"err": "4", "errMsg": "Нельзя сохранить чек. Проверьте статус карты",
                       "Status": "R", "Offline": "1"})"),
              r);
    // In offline mode the CRM received no hold.
    EXPECT_TRUE(gw.records("Hold_Points").empty());
    // In offline mode the CRM received no release.
    EXPECT_TRUE(gw.records("Unhold_Points").empty());

    // A network marked down makes both offline.
    gw.sim().setScenario(reply("Connection_Check", R"({"drop": true})"));
    EXPECT_EQ("-1", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
    // No Offline member is given, yet the down network makes the hold offline.
    EXPECT_EQ("Успешное выполнение операции (offline)",
              holdBonus(gw, R"({"CardNum": "7001", "CheckNum": "O3"})")["errMsg"].asString());
    // The same holds for a release.
    EXPECT_EQ("Операция выполнена (offline)",
              holdReturn(gw, R"({"CheckNum": "O3"})")["errMsg"].asString());
    // Neither operation reached the CRM after the network was marked down.
    EXPECT_TRUE(gw.records("Hold_Points").empty());
    // No release reached the CRM either.
    EXPECT_TRUE(gw.records("Unhold_Points").empty());
    // Offline holds and releases are not journalled.
    expectNothingJournalled(gw);
}

TEST(HoldBonus, BadRequestsAreRefusedBeforeAnythingIsSent) {
    // A 21-digit card number is refused by HoldBonus as a card-number error and by HoldReturn as a
    // request error.
    const std::string digits21(21, '7');
    // Wrong JSON kinds are refused: Check not an array, points an array, a line not an object,
    // Transact not an object, a non-object request. A card number with a space is refused too, and
    // so is QR text "1234/ABC", unlike the 17-digit QR text accepted earlier.
    const struct {
        const char* command;
        std::string request;
        const char* errMsg;
    } cases[] = {
        {"HoldBonus", R"({"CardNum": "7001", "Check": {"points": 1}})", "Ошибка создания запроса"},
        {"HoldBonus", R"({"CardNum": "7001", "Check": [{"points": [1]}]})",
         "Ошибка создания запроса"},
        {"HoldBonus", R"({"CardNum": "7001", "Check": [5]})", "Ошибка создания запроса"},
        {"HoldBonus", R"({"CardNum": "7001", "Transact": "T-1"})", "Ошибка создания запроса"},
        // Not replaced by the server's clock first.
        {"HoldBonus", R"({"CardNum": "7001", "Transact": {"DateTimeUTC": {"d": 1}}})",
         "Ошибка создания запроса"},
        {"HoldBonus", R"("7001")", "Ошибка создания запроса"},
        {"HoldBonus", R"({"CardNum": ")" + digits21 + "\"}", "Ошибка чтения номера карты"},
        {"HoldBonus", R"({"CardNum": "7001 02"})", "Ошибка чтения номера карты"},
        {"HoldReturn", R"({"Transact": {"Location": ["A"]}})", "Ошибка создания запроса"},
        {"HoldReturn", R"({"CheckNum": {"n": 1}})", "Ошибка создания запроса"},
        {"HoldReturn", R"([])", "Ошибка создания запроса"},
        {"HoldReturn", R"({"CardNum": ")" + digits21 + "\"}", "Ошибка создания запроса"},
        {"HoldBonus", R"({"CardType": "QR", "CardNum": "1234/ABC"})", "Некорректный QR-код"},
        {"HoldReturn", R"({"CardType": "QR", "CardNum": "1234/ABC"})", "Ошибка создания запроса"},
    };
    // No scenario is needed, since no case may reach the CRM.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The whole reply is compared: err "-1" as a string, errMsg and no other member.
        EXPECT_EQ(json(std::string(R"({"err": "-1", "errMsg": ")") + c.errMsg + "\"}"),
                  command(gw, c.command, c.request));
    }
    // No refused request produced a hold call.
    EXPECT_TRUE(gw.records("Hold_Points").empty());
    // No refused request produced a release call.
    EXPECT_TRUE(gw.records("Unhold_Points").empty());
}
