// "PayBonus" through the real server, the CRM simulator and the journal file:
// the Proc_Order request, the reply mapping with the CRM's code table and the
// card statuses, transport failures, offline mode, the journal rows of each
// path, and requests that are refused before anything is sent.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "common/json_util.h"
#include "storage/sqlite_handle.h"
#include "storage/transactdb.h"
#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

// Short time-outs and one attempt, so that failures are answered quickly.
const char* const kQuick =
    R"("RetryCount": 1, "ConnectTimeout": 1, "SendRecvTimeout": 2, "Terminal": "T-CFG")";

// Info text carried in "InfoMsg" when a free purchase is accepted without the CRM. Both the
// dropped-request case and the asked-for offline purchase expect exactly this string.
const char* const kNoLinkInfo =
    "Извините за временные неудобства: у нас не работает связь. Бонусы за покупку будут "
    "начислены Вам в ближайшее время";

// Scripts only the simulator's Proc_Order answer. `answer` is spliced in as raw JSON text, so it
// must already be a JSON value such as {"drop": true} or {"body": {...}}.
Json::Value orderReply(const std::string& answer) {
    return json(R"({"Proc_Order": {"reply": )" + answer + "}}");
}

// A purchase of one line; `points` are the points it spends.
std::string purchase(const std::string& cheque, const std::string& points = "0",
                     const std::string& more = "") {
    // `points` goes in unquoted and must be a JSON literal ("0", "0.5", "false"). `more` is pasted
    // inside the outer object, so it must start with a comma. The cheque serves as both CheckNum
    // and Transact ID, so the journal's ChequeID and the CRM's OrderNumber carry the same value.
    return R"({"CardNum": "7001", "CheckNum": ")" + cheque + R"(", "Check": [{"art": "95",
             "cnt": "10", "price": "52.10", "points": )" +
           points + R"(}], "Transact": {"ID": ")" + cheque +
           R"(", "Location": "AZS-7", "Terminal": "T1", "shift": 3})" + more + "}";
}

// Returns only the "PayBonus" member of the answer object, which is the part every check below
// compares.
Json::Value pay(Gateway& gw, const std::string& request) {
    return gw.send("\"PayBonus\": " + request)["PayBonus"];
}

// The journal row of a cheque (empty when there is none).
storage::Row operation(Gateway& gw, const std::string& cheque) {
    // The cheque is pasted between quotes into the SQL text, so the cheques used here contain no
    // quote character.
    auto rows = gw.journal("SELECT * FROM ALL_OPERATIONS WHERE ChequeID = '" + cheque + "'");
    // Zero rows and more than one row both give an empty row, so a cheque journalled twice fails
    // the later column checks instead of passing on its first row.
    return rows.size() == 1 ? rows[0] : storage::Row();
}

// The OFFLINE copy of a cheque's journal row: exactly one, with the row's
// key and columns.
void expectQueuedCopy(Gateway& gw, const std::string& cheque) {
    storage::Row row = operation(gw, cheque);
    ASSERT_FALSE(row.empty());
    auto queued = gw.journal("SELECT * FROM OFFLINE WHERE ChequeID = '" + cheque + "'");
    ASSERT_EQ(1u, queued.size());
    // Only the request-side columns are compared; errorcode, offline and response are left out,
    // because the copy is written with the request and the reply is stored afterwards.
    for (const char* column : {"id", "datetime", "opertype", "chequeid", "parentid", "terminal",
                               "locationid", "shift", "request", "timeval"})
        EXPECT_EQ(col(row, column), col(queued[0], column)) << column;
}

// A count of 0 proves nothing was queued for the cheque; 1 proves exactly one copy exists.
int offlineRows(Gateway& gw, const std::string& cheque) {
    return static_cast<int>(
        gw.journal("SELECT ID FROM OFFLINE WHERE ChequeID = '" + cheque + "'").size());
}

std::string localNow(int offsetSeconds = 0) {
    // offsetSeconds shifts the clock, so localNow(1) gives an upper bound that tolerates a second
    // ticking over during the request.
    time_t t = time(nullptr) + offsetSeconds;
    char buf[16];
    // Fixed-width digits such as "20240131235959" sort correctly under plain string comparison,
    // which the date bounds below rely on. Fourteen characters plus the terminator fit the 16-byte
    // buffer.
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", localtime(&t));
    return buf;
}

}  // namespace

// The request carries awkward client values: a null line, a line with only "art", a numeric
// DiscountCnt and client dates from 2020 that must not be sent.
TEST(PayBonus, SendsTheProcOrderRequestWithTheServersClock) {
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    // Taken before sending, so the server's date in the request can be bounded from below.
    const std::string before = localNow();
    pay(gw, R"({"CardNum": "7001", "Card": "H-1", "CheckId": "C1", "CheckNum": "1001",
                "GScount": "2", "Email": "a@b.ru",
                "Check": [{"intid": "1", "art": "95", "cnt": "30.5", "price": "52.10",
                           "points": "100", "pay": "BONUS", "payinfo": "LOY", "DiscountId": "D1",
                           "DiscountCnt": 2, "SubscriptionId": "S1"},
                          null, {"art": "92"}],
                "Transact": {"ID": "T-77", "DateTime": "20200101000000",
                             "DateTimeUTC": "01/01/2020 00:00:00", "TimeValue": "1.5",
                             "Location": "AZS-7", "shift": "3", "operID": "17",
                             "operFIO": "Иванова", "Terminal": "T1"}})");
    auto sent = gw.records("Proc_Order");
    ASSERT_EQ(1u, sent.size());
    // messageOf flattens the XML body into lines indented two spaces per level, with "name=value"
    // for leaves, matching the expected vector below.
    std::vector<std::string> body = soaptest::messageOf(sent[0]["xml"].asString()).body;
    // The dates are the server's, not the client's: checked, then set aside.
    const std::regex local(
        R"(( *bns:GasOperationDate=)(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d))");
    const std::regex utc(R"(( *bns:GasOperationDateUTC=)\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
    for (std::string& line : body) {
        std::smatch m;
        if (std::regex_match(line, m, local)) {
            // Rebuilds the captured month/day/year and time in localNow's order, so "01/31/2024
            // 23:59:59" becomes "20240131235959" and can be compared with the bounds.
            const std::string dt = m.str(4) + m.str(2) + m.str(3) + m.str(5) + m.str(6) + m.str(7);
            EXPECT_GE(dt, before);
            EXPECT_LE(dt, localNow(1));
            // Clock-dependent values are replaced by placeholders so the whole body fits one
            // EXPECT_EQ; the UTC date is checked for its shape only.
            line = m.str(1) + "<local>";
        } else if (std::regex_match(line, m, utc)) {
            line = m.str(1) + "<utc>";
        }
    }
    // OrderNumber is the Transact ID "T-77", not CheckNum, and Email and CheckId are not sent. The
    // null element sends no line. The element with only "art" gets IntegrationId=3 (its 1-based
    // place in "Check"), empty quantity, points and cost, and the defaults MIX and OTHER.
    // DiscountCnt 2 arrives as "2.000000".
    const std::vector<std::string> expected = {
        "ui:Proc_Order_Input",
        "  bns:ListOfLOYMember",
        "    bns:LoyMember",
        "      bns:LOYCardType=Lumora",
        "      bns:LOYCardNumber=7001",
        "      bns:LOYCardGSCount=2",
        "      bns:LOYCardHash=H-1",
        "      bns:ListOfOrder",
        "        bns:OrderEntry-Orders",
        "          bns:OrderNumber=T-77",
        "          bns:SourceSystem=VURIV",
        "          bns:ListOfOrderEntry-LineItems",
        "            bns:OrderEntry-LineItems",
        "              bns:IntegrationId=1",
        "              bns:QuantityRequested=30.5",
        "              bns:VEKProductIntegrationId=95",
        "              bns:PaymentType=BONUS",
        "              bns:BaseItemPoints=100",
        "              bns:BaseItemCost=52.10",
        "              bns:PaymentTypeDetail=LOY",
        "              bns:DiscountId=D1",
        "              bns:SubscriptionId=S1",
        "              bns:ItemDiscount=2.000000",
        "            bns:OrderEntry-LineItems",
        "              bns:IntegrationId=3",
        "              bns:QuantityRequested=",
        "              bns:VEKProductIntegrationId=92",
        "              bns:PaymentType=MIX",
        "              bns:BaseItemPoints=",
        "              bns:BaseItemCost=",
        "              bns:PaymentTypeDetail=OTHER",
        "          bns:ListOfGasRequests",
        "            bns:GasRequests",
        "              bns:GasOperationDateUTC=<utc>",
        "              bns:GasStationOperatorName=Иванова",
        "              bns:GasStationOperId=17",
        "              bns:GasStationShiftNum=3",
        "              bns:GasStationId=AZS-7",
        "              bns:GasTerminalId=T1",
        "              bns:GasOperationDate=<local>",
    };
    EXPECT_EQ(expected, body);
}

TEST(PayBonus, WithoutTransactionSendsNoStationDataAndIsStillJournalledUnderAKey) {
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    Json::Value r = pay(gw, R"({"CardNum": "7001", "CheckNum": "500"})");
    // A plain simulator answer yields err as the number 0 plus the success text, with nothing
    // about points.
    EXPECT_EQ(json(R"({"err": 0, "errMsg": "Успешное выполнение операции", "Status": "A",
                       "Offline": "0"})"),
              r);
    auto sent = gw.records("Proc_Order");
    ASSERT_EQ(1u, sent.size());
    const Json::Value& order =
        sent[0]["body"]["ListOfLOYMember"]["LoyMember"]["ListOfOrder"]["OrderEntry-Orders"];
    // Only the order number, taken from CheckNum, and the source system are sent: no line items
    // and no station data.
    EXPECT_EQ(json(R"({"OrderNumber": "500", "SourceSystem": "VURIV"})"), order);
    // The journal dates the purchase by the server's clock, so that its reply
    // is stored under its key.
    storage::Row row = operation(gw, "500");
    // The key is rebuilt from the row's own datetime and timeval columns. It matches only if the
    // server filled both, even though the client sent no times.
    EXPECT_EQ(storage::journalKey(col(row, "datetime"), col(row, "timeval"), "500"),
              col(row, "id"));
    EXPECT_EQ("0", col(row, "errorcode"));
    // An errorcode of "0" and a non-null response show the reply was written back under that same
    // key.
    EXPECT_NE("<null>", col(row, "response"));
}

TEST(PayBonus, MapsTheCrmsAnswerAndJournalsRequestAndReply) {
    // A full CRM answer with two line items; the second item has only an article and a quantity.
    Gateway gw(orderReply(R"({"body": {
        "CardStatusCode": "ACTIVE", "ErrorCode": "0", "InfoMessage": "Спасибо за покупку",
        "LOYCardNumber": "7001", "OrderPointQty": "15", "PeriodQualPoints": "135",
        "PointsAfter": "1115.50", "PointsBefore": "1200.50", "TierName": "Gold",
        "ListOfOrder": {"OrderEntry-Orders": {
            "Id": "1-ORD", "OrderDate": "01/31/2024 23:59:59", "OrderNumber": "1001",
            "ListOfOrderEntry-LineItems": {"OrderEntry-LineItems": [
                {"Id": "1-L1", "IntegrationId": "1", "VEKProductIntegrationId": "95",
                 "BaseItemPointsAccrual": "15", "BaseItemPointsRedemption": "100",
                 "QuantityRequested": "30.5", "BaseItemCost": "52.10",
                 "PaymentTypeDetail": "OTHER"},
                {"VEKProductIntegrationId": "92", "QuantityRequested": "1"}]}}}}})"),
               kQuick);
    // The Email in the request is echoed back and brings "EReceiptFlag": "Y" into the reply.
    const std::string request = purchase("1001", "100", R"(, "Email": "a@b.ru")");
    Json::Value r = pay(gw, request);
    // CRM fields are renamed for the POS: OrderPointQty to PointsAdd, PeriodQualPoints to
    // PointsPeriod, InfoMessage to both InfoMsg and zvnInfoMsg. The order date "01/31/2024
    // 23:59:59" becomes "20240131235959". Each line item's accrual becomes its PointsAdd and its
    // redemption becomes its points.
    EXPECT_EQ(json(R"({
        "err": 0, "errMsg": "Успешное выполнение операции", "Status": "A", "Offline": "0",
        "InfoMsg": "Спасибо за покупку", "zvnInfoMsg": "Спасибо за покупку",
        "Email": "a@b.ru", "EReceiptFlag": "Y", "CardNum": "7001", "CardStatus": "ACTIVE",
        "TierName": "Gold", "PointsAdd": "15", "PointsBefore": "1200.50",
        "PointsAfter": "1115.50", "PointsPeriod": "135", "CheckNum": "1001",
        "Transact": {"ID": "1001", "DateTime": "20240131235959"},
        "Check": [{"art": "95", "intid": "1", "cnt": "30.5", "price": "52.10", "points": "100",
                   "payinfo": "OTHER", "PointsAdd": "15"},
                  {"art": "92", "cnt": "1"}]})"),
              r);

    storage::Row row = operation(gw, "1001");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(storage::journalKey(col(row, "datetime"), col(row, "timeval"), "1001"),
              col(row, "id"));
    EXPECT_TRUE(std::regex_match(col(row, "datetime"), std::regex(R"(\d{14})")));
    // PayBonus rows are stored with operation type "3", as online, and with no parent row.
    EXPECT_EQ("3", col(row, "opertype"));
    EXPECT_EQ("T1", col(row, "terminal"));
    EXPECT_EQ("AZS-7", col(row, "locationid"));
    EXPECT_EQ("3", col(row, "shift"));
    EXPECT_EQ("0", col(row, "errorcode"));
    EXPECT_EQ("0", col(row, "offline"));
    EXPECT_EQ("<null>", col(row, "parentid"));
    // The stored request is the rewritten command object: the server's clock
    // in "Transact", the client's card fields kept.
    Json::Value stored = json(col(row, "request"));
    // The stored request's Transact carries the server's times, equal to the row's datetime and
    // timeval columns.
    const Json::Value& t = stored["PayBonus"]["Transact"];
    EXPECT_EQ(col(row, "datetime"), t["DateTime"].asString());
    EXPECT_EQ(col(row, "timeval"), t["TimeValue"].asString());
    EXPECT_TRUE(std::regex_match(t["DateTimeUTC"].asString(),
                                 std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")));
    // RequestCardNum is added to the stored request and holds the card number the client sent.
    EXPECT_EQ("7001", stored["PayBonus"]["RequestCardNum"].asString());
    // Compared as parsed JSON, so spacing and member order in the stored text do not matter.
    EXPECT_EQ(json("{\"PayBonus\": " + JsonOut(r, false) + "}"), json(col(row, "response")));
    EXPECT_EQ(0, offlineRows(gw, "1001"));

    auto log = gw.log();
    // Matches a log message that starts with "[" and ends with the suffix; the bracketed part
    // between them varies and is not checked.
    auto has = [&](const std::string& suffix) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& m) {
            return m.size() >= suffix.size() &&
                   m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                   m.rfind("[", 0) == 0;
        });
    };
    EXPECT_TRUE(has("] : Сохранение запроса в БД"));
    EXPECT_TRUE(has("] : Сохранение ответа на запрос в БД"));
    // The same status line reads 5 while another writer holds the journal, as the locked-journal
    // case below checks.
    EXPECT_TRUE(has("] : Статус сохранения : 101"));
    // One whole log line must equal the CRM's order date in its reformatted shape.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "20240131235959"));

    // The client's own times never reach the CRM; they are kept as "income".
    pay(gw, purchase("1002", "0",
                     R"(, "Transact": {"ID": "1002", "DateTime": "20200101000000",
                         "DateTimeUTC": "01/01/2020 00:00:00", "Terminal": "T1"})"));
    stored = json(col(operation(gw, "1002"), "request"));
    // The client's times, replaced by the server's, are kept under the "income" names.
    EXPECT_EQ("20200101000000", stored["PayBonus"]["Transact"]["incomeDateTime"].asString());
    EXPECT_EQ("01/01/2020 00:00:00",
              stored["PayBonus"]["Transact"]["incomeDateTimeUTC"].asString());
    const std::string xml = gw.records("Proc_Order").back()["xml"].asString();
    // The whole XML text is searched, so any field still holding the client's 2020 dates fails.
    // This relies on the server's clock not being in 2020.
    EXPECT_EQ(std::string::npos, xml.find("2020")) << xml;
}

TEST(PayBonus, AnswersEveryKindOfCrmCode) {
    const std::string kWide =
        "Извините за временные неудобства:  Бонусы за покупку будут начислены Вам в ближайшее "
        "время";
    // kWide keeps two spaces where kNoLinkInfo has its sentence about the lost link; kOne has a
    // single space. A free purchase with code 6 gets kWide; codes 8, 10 and 99 get kOne.
    const std::string kOne =
        "Извините за временные неудобства: Бонусы за покупку будут начислены Вам в ближайшее время";
    // Each case pairs a CRM body with the points the purchase spends. Codes 6, 8 and 10 become an
    // offline acceptance with the string err "0" only when no points are spent; otherwise they
    // keep their own code. Codes 1, 2, 3, 5, 7 and 11 give "R" even for an ACTIVE card. For codes
    // 9, 13, 16 and 17, and for 0, the card status picks "A" or "R".
    const struct {
        const char* body;
        const char* points;
        std::string expected;  // members of the reply; null: absent
    } cases[] = {
        {R"({"ErrorCode": "1", "CardStatusCode": "ACTIVE"})", "0",
         R"({"err": 1, "errMsg": "Не указан номер карты", "Status": "R", "Offline": "0",
             "CardStatus": "ACTIVE"})"},
        // Refused: the card status does not change "Status".
        {R"({"ErrorCode": "2", "CardStatusCode": "ACTIVE"})", "5",
         R"({"err": 2, "errMsg": "Не указан хэш карты", "Status": "R", "Offline": "0"})"},
        {R"({"ErrorCode": "3", "CardStatusCode": "NEW"})", "0",
         R"({"err": 3, "errMsg": "Карта в системе не найдена", "Status": "R", "Offline": "0"})"},
        {R"({"ErrorCode": "4"})", "0",
         R"({"err": 4, "errMsg": "Нельзя сохранить чек. Проверьте статус карты", "Status": "R"})"},
        {R"({"ErrorCode": "5", "CardStatusCode": "Активна"})", "5",
         R"({"err": 5, "errMsg": "Не совпал хэш номера карты", "Status": "R", "Offline": "0"})"},
        {R"({"ErrorCode": "7", "CardStatusCode": "ACTIVE"})", "0",
         R"({"err": 7, "errMsg": "АЗС с данным номером не существует", "Status": "R",
             "Offline": "0"})"},
        {R"({"ErrorCode": "11", "CardStatusCode": "ACTIVE"})", "5",
         R"({"err": 11, "errMsg": "QR-код некорректен или просрочен", "Status": "R",
             "Offline": "0"})"},
        {R"({"ErrorCode": "18"})", "5",
         R"({"err": 18, "errMsg": "Списание бонусов по статичному QR запрещено", "Status": "R"})"},
        {R"({"ErrorCode": "6"})", "0",
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)", "Status": "A",
             "Offline": "1", "InfoMsg": ")~" +
             kWide + "\"}"},
        {R"({"ErrorCode": "6"})", "5",
         R"({"err": 6, "errMsg": "Чек с данным номером уже существует", "Status": "A",
             "Offline": "1", "InfoMsg": null})"},
        {R"({"ErrorCode": "8"})", "0",
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)", "Offline": "1",
             "InfoMsg": ")~" +
             kOne + "\"}"},
        // Code 8 for a purchase that spends points: not accepted.
        {R"({"ErrorCode": "8"})", "5",
         R"({"err": 8, "errMsg": "Участник заблокирован, выполняется другая транзакция",
             "Status": "A", "Offline": "1", "InfoMsg": null})"},
        {R"({"ErrorCode": "9", "CardStatusCode": "ACTIVE"})", "5",
         R"({"err": 9, "errMsg": "Недостаточно балов для списания", "Status": "A",
             "Offline": "0"})"},
        {R"({"ErrorCode": "9", "CardStatusCode": "Заблокирована"})", "5",
         R"({"err": 9, "Status": "R"})"},
        {R"({"ErrorCode": "10"})", "0",
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)", "Offline": "1",
             "InfoMsg": ")~" +
             kOne + "\"}"},
        {R"({"ErrorCode": "10"})", "5",
         R"({"err": 10, "errMsg": "Некорректный продукт", "Offline": "1", "InfoMsg": null})"},
        // The text only: the card status decides "Status".
        {R"({"ErrorCode": "12", "CardStatusCode": "ACTIVE"})", "5",
         R"({"err": 12, "errMsg": "Скидка не применима к товару", "Status": "A",
             "Offline": "0", "InfoMsg": null})"},
        {R"({"ErrorCode": "13", "CardStatusCode": "BLOCKED"})", "5",
         R"({"err": 13, "errMsg": "Превышено количество по скидке", "Status": "R",
             "Offline": "0"})"},
        {R"({"ErrorCode": "14"})", "5",
         R"({"err": 14, "errMsg": "Абонемент не применим к товару"})"},
        {R"({"ErrorCode": "15"})", "0",
         R"({"err": 15, "errMsg": "Превышено количество по абонементу", "Status": "A",
             "Offline": "0", "InfoMsg": null})"},
        {R"({"ErrorCode": "16", "CardStatusCode": "Заблокирована"})", "5",
         R"~({"err": 16, "errMsg": "Некорректный абонемент (просрочен или неактивен)",
             "Status": "R", "Offline": "0"})~"},
        {R"({"ErrorCode": "17", "CardStatusCode": "ISSUED"})", "5",
         R"({"err": 17, "errMsg": "Количество бонусов к списанию больше захолдированных",
             "Status": "A", "Offline": "0", "InfoMsg": null})"},
        {R"({"ErrorCode": "99"})", "5",
         R"({"err": 99, "errMsg": "Выявлена ошибка", "Offline": "1", "InfoMsg": ")" + kOne + "\"}"},
        {R"({"ErrorCode": "-3"})", "0",
         R"~({"err": "0", "errMsg": "Сохранение операции (offline)", "Offline": "1"})~"},
        {R"({"ErrorCode": "0", "CardStatusCode": "BLOCKED", "InfoMessage": "ok"})", "5",
         R"({"err": 0, "Status": "R", "InfoMsg": "ok", "zvnInfoMsg": "ok"})"},
        {R"({"ErrorCode": "abc", "CardStatusCode": "Активна"})", "5",
         R"({"err": 0, "Status": "A", "InfoMsg": null})"},
        {R"({"CardStatusCode": "new"})", "5",
         R"({"err": "0", "errMsg": "Успешное выполнение операции", "Status": "A"})"},
        {R"({"ErrorCode": "0", "ListOfOrder": {"OrderEntry-Orders": {"OrderDate": "01/31/2024"}}})",
         "0", R"({"err": 0, "Transact": {"DateTime": "20240131000000"}, "Check": null})"},
        {R"({"ErrorCode": "0", "ListOfOrder": {"OrderEntry-Orders": {"OrderDate": "1/31/2024"}}})",
         "0", R"({"err": 0, "Transact": {}})"},
    };
    // One gateway serves every case; each case only swaps the simulator's scripted answer.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + std::string(" points ") + c.points);
        gw.sim().setScenario(orderReply(std::string(R"({"body": )") + c.body + "}"));
        // A fresh cheque per case (C1, C2 and so on), so each case's journal row is found on its
        // own.
        const std::string cheque = "C" + std::to_string(++n);
        // expectMembers checks only the listed members; a null member must be absent from the
        // reply.
        expectMembers(json(c.expected), pay(gw, purchase(cheque, c.points)));
        // The CRM answered: journalled as an online operation with result 0.
        storage::Row row = operation(gw, cheque);
        // Whatever the reply says, even an "Offline": "1" answer, a CRM that answered leaves the
        // row online with errorcode "0" and no OFFLINE copy.
        EXPECT_EQ("0", col(row, "errorcode"));
        EXPECT_EQ("0", col(row, "offline"));
        EXPECT_EQ(0, offlineRows(gw, cheque));
    }
    // Exactly one Proc_Order per case: kQuick allows a single attempt, and an answered request is
    // not sent again.
    EXPECT_EQ(static_cast<size_t>(n), gw.records("Proc_Order").size());
}

TEST(PayBonus, SubscriptionTextOnlyForTheSourceSystemsThatKnowIt) {
    // With AzsIdentOverride and another SourceSystem, code 14 keeps the success text instead of
    // the subscription message, and the configured SourceSystem replaces the default in the order.
    Gateway gw(orderReply(R"({"body": {"ErrorCode": "14"}})"),
               std::string(kQuick) + R"(, "AzsIdentOverride": true, "SourceSystem": "OTHER")");
    EXPECT_EQ("Успешное выполнение операции", pay(gw, purchase("1", "5"))["errMsg"].asString());
    EXPECT_EQ("OTHER", gw.records("Proc_Order")[0]["body"]["ListOfLOYMember"]["LoyMember"]
                                               ["ListOfOrder"]["OrderEntry-Orders"]["SourceSystem"]
                                                   .asString());
}

TEST(PayBonus, AcceptsOfflineOnlyWhatSpendsNoPointsWhenTheCrmCannotBeReached) {
    // The kind of failure decides the stored errorcode: "-1" for a dropped request, "2" for a SOAP
    // fault, "28" for a stopped simulator. Spending even 0.5 points keeps the error code in err
    // instead of "0". The fault text "It's down" comes back as "It s down".
    const struct {
        const char* name;
        Json::Value scenario;  // null: the simulator is stopped
        const char* points;
        std::string expected;
        const char* errorCode;  // stored outcome
    } cases[] = {
        {"dropped, free", orderReply(R"({"drop": true})"), "0",
         R"({"err": "0", "errMsg": "Сохранение операции (offline), Нет связи", "Status": "A",
             "Offline": "1", "InfoMsg": ")" +
             std::string(kNoLinkInfo) + "\"}",
         "-1"},
        {"dropped, spends 0.5", orderReply(R"({"drop": true})"), "0.5",
         R"({"err": "-1", "Status": "A", "Offline": "1", "InfoMsg": null,
             "errMsg": "Нет связи. Списание бонусов недоступно. Повторите попытку оплаты или отмените списание бонусов."})",
         "-1"},
        {"fault, free", orderReply(R"({"fault": {"string": "It's down", "code": "Server"}})"), "0",
         R"({"err": "0", "Status": "A", "Offline": "1", "zvnErrMsg": "It s down",
             "errMsg": "Сохранение операции (offline), Обслуживание временно ограничено"})",
         "2"},
        {"fault, spends 5", orderReply(R"({"fault": {"string": "busy", "code": "Server"}})"), "5",
         R"({"err": "2", "Status": "A", "Offline": "1", "zvnErrMsg": "busy",
             "errMsg": "Обслуживание временно ограничено. Списание бонусов недоступно. Повторите попытку оплаты или отмените списание бонусов."})",
         "2"},
        {"refused, free", Json::Value(), "0",
         R"({"err": "0", "errMsg": "Сохранение операции (offline), Нет связи", "Offline": "1"})",
         "28"},
    };
    // With RetryCount 2, each failure costs two attempts before the offline path is taken.
    Gateway gw(Json::Value(Json::objectValue),
               R"("RetryCount": 2, "ConnectTimeout": 1, "SendRecvTimeout": 2)");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scenario.isNull())
            gw.sim().stop();
        else
            gw.sim().setScenario(c.scenario);
        // Cheques F1 to F5. The request has no CheckNum, so the row is found by the Transact ID
        // that the cheque fills.
        const std::string cheque = "F" + std::to_string(++n);
        // No terminal anywhere: the reply is stored all the same.
        const std::string request =
            R"({"CardNum": "7001", "Email": "a@b.ru", "Check": [{"points": )" +
            std::string(c.points) + R"(}], "Transact": {"ID": ")" + cheque + "\"}}";
        Json::Value r = pay(gw, request);
        expectMembers(json(c.expected), r);
        EXPECT_EQ("a@b.ru", r["Email"].asString());
        storage::Row row = operation(gw, cheque);
        EXPECT_EQ(c.errorCode, col(row, "errorcode"));
        EXPECT_EQ("1", col(row, "offline"));
        // Two failed attempts, one copy in OFFLINE, with the stored request.
        expectQueuedCopy(gw, cheque);
        // The network is marked down until a check succeeds again.
        if (c.scenario.isNull()) gw.sim().restart();
        // After a stop the simulator is restarted, then a successful Connect clears the down mark.
        // Without it, the next case would be answered in offline mode without reaching the
        // simulator.
        gw.sim().setScenario(Json::Value(Json::objectValue));
        ASSERT_EQ("0", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
    }
}

TEST(PayBonus, AndAReversalTheCrmAnswersOnARetryAreJournalledAsOnline) {
    const struct {
        const char* command;
        std::string request;
        const char* operation;
        const char* cheque;  // of its journal row
        // err is the number 0 for PayBonus but the string "0" for PayReturn, and Json::Value
        // equality compares the types too.
        Json::Value err;
    } cases[] = {
        {"PayBonus", purchase("1001", "5"), "Proc_Order", "1001", Json::Value(0)},
        {"PayReturn",
         R"({"CheckNum": "R-1", "StornoNum": "1001", "Transact": {"ID": "R-1", "Terminal": "T1"}})",
         "Order_Storno", "R-1", Json::Value("0")},
    };
    Gateway gw(Json::Value(Json::objectValue),
               R"("RetryCount": 2, "ConnectTimeout": 1, "SendRecvTimeout": 2)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The first attempt is lost on the way, the second one is answered.
        gw.sim().setScenario(
            json(std::string("{\"") + c.operation + R"(": {"sequence": [{"drop": true}, {}]}})"));
        // The reversal names its purchase by StornoNum and is journalled under its own cheque
        // "R-1".
        Json::Value r = gw.send("\"" + std::string(c.command) + "\": " + c.request)[c.command];
        EXPECT_EQ(c.err, r["err"]) << r;
        EXPECT_EQ("0", r["Offline"].asString());
        // Two records, because the dropped first attempt reaches the simulator as well.
        EXPECT_EQ(2u, gw.records(c.operation).size());
        storage::Row row = operation(gw, c.cheque);
        EXPECT_EQ("0", col(row, "offline"));
        EXPECT_EQ("0", col(row, "errorcode"));
        EXPECT_NE("<null>", col(row, "response"));
        // Not a single OFFLINE row: a success on a retry queues nothing.
        EXPECT_TRUE(gw.journal("SELECT ID FROM OFFLINE").empty());
    }
}

TEST(PayBonus, OfflineModeAnswersFromTheStoredRequestWithoutCallingTheCrm) {
    // "Offline" values "Да", "yes" and "1" ask for offline handling; the CRM is not called for
    // them.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    // Asked for: a free purchase is accepted, one that spends points is not.
    Json::Value r = pay(gw, purchase("O1", "0", R"(, "Offline": "Да")"));
    expectMembers(json(R"~({"err": "0", "errMsg": "Успешное выполнение операции (offline)",
                           "Status": "A", "Offline": "1", "CheckNum": "O1",
                           "RequestCardNum": "7001"
})~"),
                  r);
    EXPECT_EQ(kNoLinkInfo, r["InfoMsg"].asString());
    // The echoed Check is the request's own, its points still the number 0.
    EXPECT_EQ(json(R"([{"art": "95", "cnt": "10", "price": "52.10", "points": 0}])"), r["Check"]);
    // Kept for comparison with the stored response below, because r is reused.
    const Json::Value accepted = r;
    r = pay(gw, purchase("O2", "10", R"(, "Offline": "yes")"));
    // Spending points offline is answered with err "9", yet still with Status "A" and Offline "1".
    expectMembers(json(R"({"err": "9", "errMsg": "Не работает связь.", "Status": "A",
                           "Offline": "1"})"),
                  r);
    EXPECT_TRUE(gw.records("Proc_Order").empty());
    // Both journalled offline at once: the OFFLINE copy written with the
    // request, the reply stored afterwards.
    const struct {
        const char* cheque;
        Json::Value reply;
        const char* errorCode;
    } journalled[] = {{"O1", accepted, "0"}, {"O2", r, "9"}};
    for (const auto& j : journalled) {
        SCOPED_TRACE(j.cheque);
        storage::Row row = operation(gw, j.cheque);
        // Both rows are offline, and their errorcode follows the reply's err: "0" and "9".
        EXPECT_EQ("1", col(row, "offline"));
        EXPECT_EQ(j.errorCode, col(row, "errorcode"));
        EXPECT_EQ(json("{\"PayBonus\": " + JsonOut(j.reply, false) + "}"),
                  json(col(row, "response")));
        expectQueuedCopy(gw, j.cheque);
    }
    auto log = gw.log();
    // The log holds the stored request as quoted JSON text of the whole command object.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& m) {
        return m.rfind("Сохранение offline запроса : \"{\"PayBonus\":{", 0) == 0 && m.back() == '"';
    }));

    // A lower-case "да" is not an offline request.
    EXPECT_EQ(0, pay(gw, purchase("O3", "0", R"(, "Offline": "да")"))["err"].asInt());
    // Lower-case "да" was sent to the CRM, so the single Proc_Order is O3's.
    EXPECT_EQ(1u, gw.records("Proc_Order").size());

    // A stored command object whose first command is another one.
    r = gw.send(R"("CardInfo": {"CardNum": "7001"}, "PayBonus": )" +
                    purchase("O4", "0", R"(, "Offline": "1")"),
                2)["PayBonus"];
    // The command object is sent with a second argument of 2. The stored PayBonus follows another
    // command and, in offline form, is refused with err "4" and Status "R".
    expectMembers(json(R"({"err": "4", "errMsg": "Нельзя сохранить чек. Проверьте статус карты",
                           "Status": "R", "Offline": "1"})"),
                  r);

    // A network marked down makes every purchase an offline one.
    gw.sim().setScenario(json(R"({"Connection_Check": {"reply": {"drop": true}}})"));
    // With Connection_Check dropped, Connect fails with "-1" and the network is marked down.
    EXPECT_EQ("-1", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
    EXPECT_EQ("0", pay(gw, purchase("O5"))["err"].asString());
    // Still one Proc_Order: O5 was journalled and queued without calling the CRM.
    EXPECT_EQ(1u, gw.records("Proc_Order").size());
    EXPECT_EQ(1, offlineRows(gw, "O5"));
    expectQueuedCopy(gw, "O5");
}

TEST(PayBonus, AndItsReversalAndUndoSendNothingTheJournalCannotHold) {
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    // Journals 1001 first, so that the later Undo has a purchase to find.
    ASSERT_EQ(0, pay(gw, purchase("1001"))["err"].asInt());
    // The journal's own text for the operator.
    const char* const kNotCreated = R"({"err": "-1", "errMsg": "Ошибка создания запроса",
                                        "zvnErrMsg": "database is locked"})";
    // Each command must fail at its journal write. Undo reads the purchase first, which still
    // works, and fails only when registering the reversal. zvnErrMsg carries SQLite's own message.
    const struct {
        const char* command;
        std::string request;
        const char* expected;
    } cases[] = {
        {"PayBonus", purchase("1002"), kNotCreated},
        {"PayReturn",
         R"({"CheckNum": "R-1", "OrigTransact": {"ID": "1001"},
             "Transact": {"ID": "R-1", "Terminal": "T1"}})",
         kNotCreated},
        // The purchase is found, but its reversal cannot be journalled.
        {"Undo", R"({"CheckNum": "1001"})",
         R"({"err": "3", "errMsg": "Ошибка регистрации отмены в локальной базе",
             "zvnErrMsg": "database is locked"})"},
    };
    {
        // Another writer holds the journal for longer than the server waits
        // for it: readers go on, every insert fails.
        storage::Connection writer;
        // BEGIN IMMEDIATE takes SQLite's reserved lock and holds it until the writer goes at the
        // end of the block. Reads still succeed, but every server write is refused.
        ASSERT_EQ(SQLITE_OK, writer.open(gw.journalPath(), SQLITE_OPEN_READWRITE));
        ASSERT_EQ(SQLITE_OK, writer.exec("BEGIN IMMEDIATE"));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            EXPECT_EQ(json(c.expected),
                      gw.send("\"" + std::string(c.command) + "\": " + c.request)[c.command]);
        }
        const auto log = gw.log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& m) {
            return m.find("Статус сохранения : 5") != std::string::npos;
        }));
    }
    // Only 1001 was sent: nothing refused for the journal reached the CRM.
    EXPECT_EQ(1u, gw.records("Proc_Order").size());
    EXPECT_TRUE(gw.records("Order_Storno").empty());
    // Only 1001's row exists, and nothing was queued.
    EXPECT_EQ(1u, gw.journal("SELECT ID FROM ALL_OPERATIONS").size());
    EXPECT_TRUE(gw.journal("SELECT ID FROM OFFLINE").empty());
    // The writer gone, the next purchase is committed: other readers see it.
    EXPECT_EQ(0, pay(gw, purchase("1003"))["err"].asInt());
    // The new row is committed and visible to the reading connection used here.
    EXPECT_EQ(2u, gw.journal("SELECT ID FROM ALL_OPERATIONS").size());
}

TEST(PayBonus, RefusesBadRequestsBeforeAnythingIsSentOrJournalled) {
    // A card number of 21 digits is refused as unreadable, like one with a space inside.
    const std::string digits21(21, '7');
    const struct {
        std::string request;
        const char* errMsg;
    } cases[] = {
        {R"({"CardNum": "7001", "Check": {"art": "95"}})", "Ошибка создания запроса"},
        {R"({"CardNum": "7001", "Check": [{"points": [1]}]})", "Ошибка создания запроса"},
        {R"({"CardNum": "7001", "Transact": "T-1"})", "Ошибка создания запроса"},
        {R"({"CardNum": ["7001"]})", "Ошибка создания запроса"},
        {R"({"CardNum": "7001", "Transact": {"ID": {"n": 1}}})", "Ошибка создания запроса"},
        {R"({"CardNum": "7001", "Transact": {"DateTimeUTC": {}}})", "Ошибка создания запроса"},
        {R"("7001")", "Ошибка создания запроса"},
        {R"({"CardNum": ")" + digits21 + "\"}", "Ошибка чтения номера карты"},
        {R"({"CardNum": "7001 02"})", "Ошибка чтения номера карты"},
        {R"({"CardType": "QR", "CardNum": "1234/ABC"})", "Некорректный QR-код"},
    };
    // The whole object is compared, so each bad request gets exactly err "-1" and its message,
    // with no other members.
    Gateway gw(Json::Value(Json::objectValue), kQuick);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(json(std::string(R"({"err": "-1", "errMsg": ")") + c.errMsg + "\"}"),
                  pay(gw, c.request));
    }
    // None of the bad requests was sent or journalled.
    EXPECT_TRUE(gw.records("Proc_Order").empty());
    EXPECT_TRUE(gw.journal("SELECT ID FROM ALL_OPERATIONS").empty());

    // Booleans are read as empty text, not refused: not an offline
    // purchase, no receipt asked for.
    const Json::Value r = pay(gw, purchase("B-1", "false",
                                           R"(, "Offline": false, "EReceiptFlag": true,
                                               "Email": false, "CardType": false)"));
    // Booleans in points, Offline, EReceiptFlag, Email and CardType are read as empty text.
    // Offline false gives "0", and EReceiptFlag true with Email false puts no EReceiptFlag in the
    // reply.
    expectMembers(json(R"({"err": 0, "Offline": "0", "EReceiptFlag": null})"), r);
    // The purchase with boolean fields still reaches the CRM exactly once.
    EXPECT_EQ(1u, gw.records("Proc_Order").size());
}
