// "CardInfo" through the real server and the CRM simulator: the Get_Info
// request, the reply mapping with its code table and card-status rules, QR
// codes, refused card numbers, the offline answers, the token's lifetime and
// a kept connection that the CRM closed. (How its calls retry and use tokens
// and connections: call_pattern_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/runner/gateway.h"

using namespace gatewaytest;

namespace {

// Wraps a reply in the simulator scenario for the Get_Info request. For example,
// cardReply(R"({"body": {}})") gives {"Get_Info": {"reply": {"body": {}}}}. The result goes to the
// Gateway constructor or to setScenario.
Json::Value cardReply(const std::string& reply) {
    return json(R"({"Get_Info": {"reply": )" + reply + "}}");
}

// The card request's reply member.
Json::Value cardInfo(Gateway& gw, const std::string& request) {
    // Every other member of the answer is dropped, so the tests compare only what the card command
    // returned.
    return gw.send("\"CardInfo\": " + request)["CardInfo"];
}

}  // namespace

// The empty Location in the command falls back to the configured "77". ProductIdZeros with length
// 6 pads "95" to "000095". The null in Check is skipped but still counted, so the next item, which
// has no intid, gets its one-based position "2".
TEST(CardInfo, SendsTheGetInfoRequestBuiltFromTheCommand) {
    Gateway gw(Json::Value(Json::objectValue),
               R"("Location": "77", "ProductIdZeros": true, "ProductIdLength": 6)");
    cardInfo(gw, R"({"CardNum": "7001", "Terminal": "T9", "Location": "", "shift": 3,
                     "operID": "17", "operFIO": "Иванова",
                     "Check": [null, {"art": "95"},
                               {"intid": "A1", "art": "0012", "cnt": "2", "price": 50.5}]})");
    // records() gives the requests the simulator received under that name, each with its body and
    // header.
    auto sent = gw.records("Get_Info");
    ASSERT_EQ(1u, sent.size());
    Json::Value body = sent[0]["body"];
    // The date depends on the clock, so it is checked only by its pattern and then removed.
    const std::string date = body["ListOfGasRequests"]["GasRequest"]["GasOperationDate"].asString();
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << date;
    // After the date is removed, the rest of the body can be compared as a whole.
    body["ListOfGasRequests"]["GasRequest"].removeMember("GasOperationDate");
    // A missing cnt or price becomes "", and the price 50.5 becomes "50.500000". The shift number
    // 3 is sent as the string "3", and SourceSystem has the default "VURIV".
    EXPECT_EQ(json(R"({
        "LOYCardType": "Lumora", "LOYCardNumber": "7001", "LOYCardHash": "HASH7001",
        "SourceSystem": "VURIV",
        "ListOfOrderEntry-LineItems": {"OrderEntry-LineItems": [
            {"IntegrationId": "2", "QuantityRequested": "", "VEKProductIntegrationId": "000095",
             "BaseItemCost": ""},
            {"IntegrationId": "A1", "QuantityRequested": "2", "VEKProductIntegrationId": "000012",
             "BaseItemCost": "50.500000"}]},
        "ListOfGasRequests": {"GasRequest": {
            "GasStationOperatorName": "Иванова", "GasStationOperId": "17",
            "GasStationShiftNum": "3", "GasTerminalId": "T9", "GasStationId": "77"}}})"),
              body);
}

// The lowercase "y" flag is answered as "Y". The InfoMessage fills both InfoMsg and zvnInfoMsg.
// The card's Point1Value and currency also become the top-level Bonus, Currency and
// CurrencyPoints. ReasonBlock and PeriodQualPoints do not appear in the answer.
TEST(CardInfo, MapsEveryElementOfTheCrmsReply) {
    Gateway gw(cardReply(R"({"body": {
        "BlockedProducts": "95;92", "EReceiptFlag": "y", "Email": "crm@example.ru",
        "ErrorCode": "0", "InfoMessage": "Добрый день", "MemberStatus": "02",
        "ListOfLOYMembershipCard": {"LoyMembershipCard": [
            {"Id": "1-A", "LOYCardNumber": "7001", "CardStatusCode": "Active", "CardType": "Gold",
             "LOYCardDiscount": "5", "ReasonBlock": "", "TierName": "Gold",
             "PeriodQualPoints": "10", "Point1Value": "150.5", "ClientCurrency": "RUB",
             "ClientCurrencyPoint1Value": "15.05"}]},
        "ListOfLineItemDiscount": {"LineItemDiscount": [
            {"IntegrationId": "2", "DiscountId": "D1", "DiscountName": "Скидка",
             "DiscountPercent": "10", "QuantityDiscounted": "1", "QuantityRemain": "4",
             "SubscriptionId": "S1", "SubscriptionName": "Абонемент", "SubscriptionQuantity": "3",
             "PromocodeQuantityRemain": "0"},
            {"IntegrationId": "9", "DiscountId": "D2"}]}}})"));
    // The TelNo is not in the CRM reply, so it can only come from this command. The second Check
    // item, "95", is the one that discount IntegrationId "2" refers to.
    Json::Value r = cardInfo(gw, R"({"CardNum": "7001", "TelNo": "+79990001122",
                                     "Check": [{"art": "92"}, {"art": "95"}]})");
    EXPECT_EQ(json(R"({
        "err": 0, "errMsg": "Успешное выполнение операции", "Offline": "0", "Status": "A",
        "InfoMsg": "Добрый день", "zvnInfoMsg": "Добрый день",
        "BlockedProducts": "95;92", "MemberStatus": "02",
        "TelNo": "+79990001122", "Email": "crm@example.ru", "EReceiptFlag": "Y",
        "Bonus": "150.5", "Currency": "RUB", "CurrencyPoints": "15.05",
        "Cards": [{"Id": "1-A", "CardNum": "7001", "Status": "Active", "Type": "Gold",
                   "Discount": "5", "TierName": "Gold", "Points": "150.5",
                   "ClientCurrency": "RUB", "ClientCurrencyPoints": "15.05"}],
        "Discounts": [
            {"intid": "2", "art": "95", "DiscountId": "D1", "DiscountName": "Скидка",
             "DiscountPcnt": "10", "DiscountCnt": "1", "DiscountNeed": "4",
             "SubscriptionId": "S1", "SubscriptionName": "Абонемент", "SubscriptionCnt": "3",
             "PromocodeQuantity": "0"},
            {"intid": "9", "DiscountId": "D2"}]})"),
              r);
}

// The answer depends on the CRM's ErrorCode and on the status codes of the cards in the reply.
TEST(CardInfo, AnswersTheCrmsCodesAndCardStatuses) {
    // A present ErrorCode comes back as a number, while an empty body gives the string "0" with an
    // empty errMsg. Code 3 still answers "A" and "Offline": "1". Codes 7 and -3 share one generic
    // message and have no Status. Status is matched without regard to case: a "Lost" card gives
    // "R", "active" beside "BLOCKED" gives "A", and a lone "Blocked" gives no Status. Bonus skips
    // the New card's "abc" in favour of "12". A single card's "abc" is passed on as it is.
    const struct {
        const char* body;
        const char* expected;  // members the reply must have (and "Status" only if listed)
    } cases[] = {
        {R"({"ErrorCode": "1"})",
         R"({"err": 1, "errMsg": "Не указан номер карты", "Status": "R"})"},
        {R"({"ErrorCode": "2"})",
         R"({"err": 2, "errMsg": "Карта в системе не найдена", "Status": "R", "Cards": []})"},
        {R"({"ErrorCode": "3"})",
         R"({"err": 3, "Status": "A", "Offline": "1",
             "errMsg": "Ошибка при получении информации о продукте: Некорректный продукт.\n Проверьте наличие продукта в системе."})"},
        {R"({"ErrorCode": "4"})",
         R"({"err": 4, "errMsg": "QR-код некорректен или просрочен", "Status": "R"})"},
        {R"({"ErrorCode": "5"})",
         R"({"err": 5, "errMsg": "АЗС не существует в системе", "Status": "R"})"},
        {R"({"ErrorCode": "7"})",
         R"({"err": 7, "errMsg": "Выявлена ошибка при выполнении операции"})"},
        {R"({"ErrorCode": "-3"})",
         R"({"err": -3, "errMsg": "Выявлена ошибка при выполнении операции"})"},
        {R"({})", R"({"err": "0", "errMsg": "", "Offline": "0"})"},
        {R"({"ErrorCode": "0", "ListOfLOYMembershipCard": {"LoyMembershipCard": [
             {"CardStatusCode": "ACTIVE"}, {"CardStatusCode": "Lost"}]}})",
         R"({"err": 0, "Status": "R"})"},
        {R"({"ErrorCode": "0", "ListOfLOYMembershipCard": {"LoyMembershipCard": [
             {"CardStatusCode": "active"}, {"CardStatusCode": "BLOCKED"}]}})",
         R"({"err": 0, "Status": "A"})"},
        {R"({"ErrorCode": "0", "ListOfLOYMembershipCard": {"LoyMembershipCard": [
             {"CardStatusCode": "Blocked"}]}})",
         R"({"err": 0})"},
        {R"({"ErrorCode": "0", "ListOfLOYMembershipCard": {"LoyMembershipCard": [
             {"CardStatusCode": "New", "Point1Value": "abc"},
             {"CardStatusCode": "Issued", "Point1Value": "12"}]}})",
         R"({"err": 0, "Status": "A", "Bonus": "12"})"},
        {R"({"ErrorCode": "0", "ListOfLOYMembershipCard": {"LoyMembershipCard": [
             {"Point1Value": "abc"}]}})",
         R"({"err": 0, "Bonus": "abc", "Cards": [{"Points": "abc"}]})"},
    };
    // One gateway serves all cases, and each case replaces the simulator's scenario before it
    // sends.
    Gateway gw;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        gw.sim().setScenario(cardReply(std::string(R"({"body": )") + c.body + "}"));
        Json::Value r = cardInfo(gw, R"({"CardNum": "7001"})");
        Json::Value expected = json(c.expected);
        // Only the listed members are compared, so the answer may carry more members.
        for (const std::string& key : expected.getMemberNames())
            EXPECT_EQ(expected[key], r[key]) << key;
        // Because Status is compared only when it is listed, its absence is checked separately.
        if (!expected.isMember("Status")) {
            EXPECT_FALSE(r.isMember("Status")) << r;
        }
    }
}

// The command's type "QR" is sent to the CRM as "QRCode", with the full text as the number. The
// hash is built from the digits before the "/" only: "HASH12345678901234567".
TEST(CardInfo, SendsTheWholeQrTextAndAnswersWithIt) {
    const std::string qr = "12345678901234567/ABC-def";
    Gateway gw(cardReply(R"({"body": {"ErrorCode": "0", "ListOfLOYMembershipCard":
        {"LoyMembershipCard": [{"LOYCardNumber": "12345678901234567"}]}}})"));
    Json::Value r = cardInfo(gw, R"({"CardType": "QR", "CardNum": ")" + qr + "\"}");
    auto sent = gw.records("Get_Info");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("QRCode", sent[0]["body"]["LOYCardType"].asString());
    EXPECT_EQ(qr, sent[0]["body"]["LOYCardNumber"].asString());
    EXPECT_EQ("HASH12345678901234567", sent[0]["body"]["LOYCardHash"].asString());
    // The card keeps the CRM's number in CardNum and gets the original QR text added as CardNumQR.
    EXPECT_EQ(json(R"([{"CardNum": "12345678901234567", "CardNumQR": ")" + qr + "\"}]"),
              r["Cards"]);
}

// Each of these is answered with the string err "-1" and a reading or QR message.
TEST(CardInfo, RefusesUnusableCardNumbersWithoutCallingTheCrm) {
    // A 22-digit plain number is too long and is refused. As the end of the test shows, the same
    // digits pass under type LumoraMobile.
    const std::string digits22(22, '7');
    const struct {
        std::string request;
        const char* errMsg;
    } cases[] = {
        {R"({"CardNum": ")" + digits22 + "\"}", "Ошибка чтения номера карты"},
        {R"({"CardType": "Lumora", "CardNum": "7001+1"})", "Ошибка чтения номера карты"},
        {R"({"CardType": "QR", "CardNum": "1234/ABC"})", "Некорректный QR-код"},
        {R"({"CardType": "QRCode", "CardNum": "ABC DEF"})", "Некорректный QR-код"},
    };
    Gateway gw;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(json(std::string(R"({"err": "-1", "errMsg": ")") + c.errMsg + "\"}"),
                  cardInfo(gw, c.request));
    }
    // The simulator received no Get_Info request, so every refusal happened before the CRM was
    // called.
    EXPECT_TRUE(gw.records("Get_Info").empty());
    // The length limit holds for plain card numbers only.
    Json::Value r = cardInfo(gw, R"({"CardType": "LumoraMobile", "CardNum": ")" + digits22 + "\"}");
    EXPECT_EQ(0, r["err"].asInt());
    auto sent = gw.records("Get_Info");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("LumoraMobile", sent[0]["body"]["LOYCardType"].asString());
}

TEST(CardInfo, AnswersOfflineAfterEveryAttemptFailedAndThenAtOnce) {
    // The "drop" scenario makes every attempt fail. The short timeouts keep the waits brief.
    Gateway gw(cardReply(R"({"drop": true})"), R"("ConnectTimeout": 2, "SendRecvTimeout": 2)");
    Json::Value r = cardInfo(gw, R"({"CardNum": "7001", "Email": "a@b.ru"})");
    Json::Value fault;
    // The SOAP layer's text is not fixed, so the test only checks that it is there and not empty.
    EXPECT_TRUE(r.removeMember("zvnErrMsg", &fault));  // the SOAP layer's own text
    EXPECT_FALSE(fault.asString().empty());
    // The offline answer echoes the card number and the Email. EReceiptFlag "Y" appears here,
    // where an Email was given, and is missing from the later answer, which has none.
    EXPECT_EQ(json(R"({"err": "-1", "errMsg": "Нет связи", "Offline": "1", "MemberStatus": "00",
                       "Status": "A", "Email": "a@b.ru", "EReceiptFlag": "Y",
                       "Cards": [{"CardNum": "7001"}]})"),
              r);
    auto sent = gw.records("Get_Info");
    // Two requests were sent, which is the default RetryCount.
    ASSERT_EQ(2u, sent.size());  // RetryCount 2
    // The "time" fields are seconds, so the gap of at least 1.0 shows a pause of a second or more
    // between the attempts.
    EXPECT_GE(std::stod(sent[1]["time"].asString()) - std::stod(sent[0]["time"].asString()), 1.0);

    // The network is now marked down: answered at once, the CRM not asked.
    r = cardInfo(gw, R"({"CardNum": "7002"})");
    // While the network is marked down, err is "28" rather than "-1", and no request reaches the
    // simulator.
    EXPECT_EQ(json(R"({"err": "28", "errMsg": "Нет связи", "Offline": "1", "MemberStatus": "00",
                       "Status": "A", "Cards": [{"CardNum": "7002"}]})"),
              r);
    EXPECT_EQ(2u, gw.records("Get_Info").size());

    // A successful check marks it up again.
    gw.sim().setScenario(Json::Value(Json::objectValue));
    // Connect with an empty scenario succeeds, which marks the network up again, so the next card
    // request reaches the CRM as the third record.
    EXPECT_EQ("0", gw.send("\"Connect\": {}")["Connect"]["err"].asString());
    EXPECT_EQ(0, cardInfo(gw, R"({"CardNum": "7002"})")["err"].asInt());
    EXPECT_EQ(3u, gw.records("Get_Info").size());
}

TEST(CardInfo, DoesNotSendATokenOlderThanItsLifetime) {
    // A TTL of 0 makes the token "T1" from the first reply already too old for the second request.
    Gateway gw(cardReply(R"({"header": {"SessionToken": "T1"}})"),
               R"("UserId": "pos", "SessionTokenTTL": 0)");
    cardInfo(gw, R"({"CardNum": "7001"})");
    cardInfo(gw, R"({"CardNum": "7001"})");
    auto sent = gw.records("Get_Info");
    ASSERT_EQ(2u, sent.size());
    EXPECT_FALSE(sent[1]["header"].isMember("SessionToken"));
    // Without a token, the second request identifies itself with the configured UserId.
    EXPECT_EQ("pos", sent[1]["header"]["UsernameToken"].asString());
}

TEST(CardInfo, ConnectsAgainWhenTheCrmClosedTheConnectionItKept) {
    // RetryCount 1 allows one attempt only.
    Gateway gw(Json::Value(Json::objectValue), R"("RetryCount": 1)");
    EXPECT_EQ(0, cardInfo(gw, R"({"CardNum": "7001"})")["err"].asInt());
    // The CRM went away and came back: the connection kept open since the
    // last answer is closed, which is noticed, and a new one opened within
    // the one attempt allowed.
    gw.sim().restart();
    EXPECT_EQ(0, cardInfo(gw, R"({"CardNum": "7001"})")["err"].asInt());
    const auto log = gw.log();
    // A "[2]" line would mean a second attempt. Its absence shows that the reconnect fitted in the
    // one attempt allowed.
    EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), "Повторная попытка :[2]"));
}
