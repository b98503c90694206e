// Card information: the Get_Info request built from the "CardInfo" command,
// the call, and the reply: the card's status, balance, member status,
// blocked products and discounts, or the offline answer.
#include <ctime>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "common/qr.h"
#include "runner/call.h"
#include "runner/cardinfo.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "runner/slots.h"

namespace {

// The CRM's error codes of card information; any other code gets
// "Выявлена ошибка при выполнении операции".
const struct {
    // Compared with the reply's ErrorCode after atoiClamp; the row with the same number sets
    // errMsg, and possibly Status and Offline.
    int code;
    const char* errMsg;
    const char* status;  // null: "Status" untouched
    // When set, the reply also gets Offline "1"; only code 3 sets it, and that row also keeps
    // Status "A".
    bool offline;
} kCardCodes[] = {
    {0, "Успешное выполнение операции", nullptr, false},
    {1, "Не указан номер карты", "R", false},
    {2, "Карта в системе не найдена", "R", false},
    {3,
     "Ошибка при получении информации о продукте: Некорректный продукт.\n Проверьте наличие "
     "продукта в системе.",
     "A", true},
    {4, "QR-код некорректен или просрочен", "R", false},
    {5, "АЗС не существует в системе", "R", false},
};
// Set as errMsg before the table is scanned, so it stays only when no row's code matches, e.g.
// code 99.
const char* const kCardGenericError = "Выявлена ошибка при выполнении операции";

// A loyalty card's status decides the reply's "Status": usable, blocked
// (left as it is) or refused.
void applyCardStatus(Json::Value& reply, std::string status) {
    // An empty status leaves Status as the error code row, or an earlier card, set it.
    if (status.empty()) return;
    // The comparison runs on the text after toUpper, so the CRM's letter case should not matter,
    // e.g. "active" still gives "A".
    toUpper(status);
    // "BLOCKED" keeps whatever Status already holds; any other text, e.g. "CLOSED", gives "R".
    if (status == "NEW" || status == "ISSUED" || status == "ACTIVE")
        reply["Status"] = "A";
    else if (status != "BLOCKED")
        reply["Status"] = "R";
}

// A balance parsed as a decimal number; -0.1 (unknown) when it is not one.
double balanceOf(const std::string& text) {
    double value = 0;
    // `value` is returned only when leadingDecimal succeeds, so the -0.1 marker can be told apart
    // from a real balance of 0.
    return leadingDecimal(text, value) ? value : -0.1;
}

void putIfSet(Json::Value& obj, const char* key, const std::string* value) {
    // An absent pointer and an empty text both leave `key` unset, so the reply never carries empty
    // members from the CRM.
    if (value != nullptr && !value->empty()) obj[key] = *value;
}

// The reply members of one loyalty card and of one line discount, each taken
// from its element when that is present and not empty.
template <class Element>
struct Member {
    const char* key;
    // Points at a std::string* field of Element; membersOf dereferences it on each element and
    // passes the resulting pointer to putIfSet.
    std::string* Element::*element;
};

// "Status" here is the card's own status code. The reply's top-level "Status" is worked out
// separately by applyCardStatus.
const Member<card::MembershipCard> kCardMembers[] = {
    {"Id", &card::MembershipCard::Id},
    {"CardNum", &card::MembershipCard::LOYCardNumber},
    {"Status", &card::MembershipCard::CardStatusCode},
    {"Type", &card::MembershipCard::CardType},
    {"Discount", &card::MembershipCard::LOYCardDiscount},
    {"ReasonBlock", &card::MembershipCard::ReasonBlock},
    {"TierName", &card::MembershipCard::TierName},
    {"Points", &card::MembershipCard::Point1Value},
    {"ClientCurrency", &card::MembershipCard::ClientCurrency},
    {"ClientCurrencyPoints", &card::MembershipCard::ClientCurrencyPoint1Value},
};

const Member<card::LineItemDiscount> kDiscountMembers[] = {
    {"intid", &card::LineItemDiscount::IntegrationId},
    {"DiscountId", &card::LineItemDiscount::DiscountId},
    {"DiscountName", &card::LineItemDiscount::DiscountName},
    {"DiscountPcnt", &card::LineItemDiscount::DiscountPercent},
    {"DiscountCnt", &card::LineItemDiscount::QuantityDiscounted},
    {"DiscountNeed", &card::LineItemDiscount::QuantityRemain},
    {"SubscriptionId", &card::LineItemDiscount::SubscriptionId},
    {"SubscriptionName", &card::LineItemDiscount::SubscriptionName},
    {"SubscriptionCnt", &card::LineItemDiscount::SubscriptionQuantity},
    {"PromocodeQuantity", &card::LineItemDiscount::PromocodeQuantityRemain},
};

// N is deduced from the array, so each table is walked in full without a separate count.
template <class Element, size_t N>
Json::Value membersOf(const Element& e, const Member<Element> (&members)[N]) {
    Json::Value obj(Json::objectValue);
    for (const auto& m : members) putIfSet(obj, m.key, e.*m.element);
    return obj;
}

}  // namespace

void zelvanRunner::clearCardInfo() {
    // Drops the card slot's contents. mkCardRequest calls it before building a new request input.
    slots_->card.clear();
}

RequestResult zelvanRunner::mkCardRequest(const Json::Value& request) {
    // Without master_, nothing is reset and no input is created.
    if (!master_) return kRequestNotBuilt;
    zelvanCardInfo& c = currentCard();
    c._change_own_state(false);
    c.setCardId(nullptr);
    c.setCardNum(nullptr);
    c.setClntEmail(nullptr);
    c.setClntTelNo(nullptr);
    c.setClntEReceipt(nullptr);
    // The identification is reset to a card here, and the request's CardType replaces it just
    // below.
    c.setCardNumberIdent(LOY_IDENT_CARD);
    clearCardInfo();

    auto member = [&](const char* name) { return memberText(request, name); };
    std::string cardType = member("CardType");
    // A request with no CardType is treated as "CARD".
    if (cardType.empty()) cardType = "CARD";
    c.setCardNumberIdent(cardType.c_str());
    c.setInitCardNumberIdent(c.cardNumberIdent());
    const bool qr = c.cardNumberIdent() == LOY_IDENT_QR;

    std::string cardNum = member("CardNum");
    // A refused number returns before any input is created, so the slot stays cleared and
    // runCardInfo cannot start.
    const RequestResult usable = cardNumberUsable(c, cardNum);
    if (usable != kRequestBuilt) return usable;

    card::GetInfoInput* in = slots_->card.create();
    cmdOffline_ = false;

    // A QR request without CardNum reuses the QR text the card already holds from an earlier
    // request.
    if (cardNum.empty() && qr && c.getCardNumQR() != nullptr) cardNum = c.getCardNumQR();
    if (!cardNum.empty()) {
        c.setCardNum(cardNum.c_str());
        if (qr) {
            c.setCardNumQR(cardNum.c_str());
            const std::string extracted = extractQRCardNum(cardNum);
            // The card keeps the number extracted from the QR text. The CRM input below still gets
            // the full QR text as LOYCardNumber.
            if (!extracted.empty()) c.setCardNum(extracted.c_str());
        }
    }
    in->LOYCardNumber = cardNum;
    in->LOYCardType = c.getCardNumberIdent();
    in->SourceSystem = conf_.sourceSystem;

    std::string hash = member("Card");
    // Without a "Card" member, the hash is built from the card's current number, e.g. card 1234
    // gives "HASH1234". For QR this is the extracted number; with no number it is just "HASH".
    if (hash.empty()) hash = std::string("HASH") + (c.getCardNum() ? c.getCardNum() : "");
    c.setCardId(hash.c_str());
    in->LOYCardHash = hash;

    takeContactFields(c, request);
    const std::string checkId = member("CheckId"), checkNum = member("CheckNum");
    // An absent CheckId or CheckNum leaves the card's earlier cheque values in place.
    if (!checkId.empty()) c.setChequeId(checkId.c_str());
    if (!checkNum.empty()) c.setChequeNum(checkNum.c_str());

    const Json::Value& lines = memberOf(request, "Check");
    if (lines.isArray()) {
        for (Json::ArrayIndex i = 0; i < lines.size(); i++) {
            const Json::Value& line = lines[i];
            // `i` still advances, so default ids keep positions: in [null, {…}] the second line
            // gets intid "2".
            if (line.isNull()) continue;  // skipped, but still counted
            auto field = [&](const char* name) { return memberText(line, name); };
            card::LineItem item;
            item.IntegrationId = field("intid");
            // A 1-based position when the line names none. mapCardReply matches discounts back to
            // lines by this id.
            if (item.IntegrationId.empty()) item.IntegrationId = std::to_string(i + 1);
            item.VEKProductIntegrationId = productCode(conf_, field("art"));
            item.QuantityRequested = field("cnt");
            item.BaseItemCost = field("price");
            in->ListOfOrderEntryLineItems.OrderEntryLineItems.push_back(item);
        }
    }

    card::GasRequest& gas = in->ListOfGasRequests.Request;
    gas.GasOperationDate = DayTime_string(nullptr);
    gas.GasStationId = stationIdent(conf_, memberOf(request, "Location"), conf_.location);
    const std::string shift = member("shift"), operId = member("operID");
    const std::string operFio = member("operFIO");
    // Shift and operator fields are set only when the request has them; otherwise they stay as
    // create() left them.
    if (!shift.empty()) gas.GasStationShiftNum = slots_->card.text(shift);
    if (!operId.empty()) gas.GasStationOperId = slots_->card.text(operId);
    if (!operFio.empty()) gas.GasStationOperatorName = slots_->card.text(operFio);
    gas.GasTerminalId = stationIdent(conf_, memberOf(request, "Terminal"), conf_.terminal);
    return kRequestBuilt;
}

namespace {

// The card the request named, as the offline answer shows it.
Json::Value requestCard(const zelvanCardInfo* c) {
    Json::Value obj(Json::objectValue);
    // A missing card yields an empty object, and offlineCardAnswer then adds no "Cards".
    if (c == nullptr) return obj;
    if (c->getCardNum() != nullptr) obj["CardNum"] = c->getCardNum();
    if (c->cardNumberIdent() == LOY_IDENT_QR && c->getCardNumQR() != nullptr)
        obj["CardNumQR"] = c->getCardNumQR();
    return obj;
}

// Writes the fixed offline members; the caller adds err and errMsg.
void offlineCardAnswer(Json::Value& reply, const zelvanCardInfo* c, const Json::Value& cardObj) {
    reply["Offline"] = "1";
    reply["MemberStatus"] = "00";
    reply["Status"] = "A";
    putContactFields(reply, c);
    if (!cardObj.empty()) {
        Json::Value cards(Json::arrayValue);
        cards.append(cardObj);
        reply["Cards"] = cards;
    }
}

}  // namespace

int zelvanRunner::runCardInfo(Json::Value& out) {
    card::GetInfoInput* in = slots_->card.get();
    // Needs the input that mkCardRequest built; without it `out` is left untouched.
    if (!master_ || in == nullptr) return kCallNotStarted;
    CrmCall call(*this, metrics::CrmOp::GetInfo, sessionChannel_);
    zelvanCardInfo* c = cardInfo();
    // Built once before the call, so the failure handler, which may run once per attempt, writes
    // the same card each time.
    const Json::Value cardObj = requestCard(c);

    Json::Value reply(Json::objectValue);
    call.start(reply);
    // No call is made: the reply is the offline answer with err "28", and the result is
    // kCallNotStarted even though `out` is filled.
    if (!netStatus_) {  // the CRM was unreachable at the last contact
        offlineCardAnswer(reply, c, cardObj);
        reply["err"] = "28";
        reply["errMsg"] = "Нет связи";
        out = reply;
        return kCallNotStarted;
    }

    // On a response mapCardReply fills `reply`; on failure the offline answer is written with the
    // text for the failure kind. rc is returned as is.
    const int rc = call.run(
        reply, &card::CardInfoProxy::GetInfo, in,
        [&](const card::GetInfoOutput& response) { mapCardReply(reply, response, *in); },
        [&](crm::CallKind kind, bool) {
            // The offline answer (its members do not change between attempts).
            offlineCardAnswer(reply, c, cardObj);
            reply["errMsg"] = failureText(kind);
        });
    out = reply;
    return rc;
}

void zelvanRunner::mapCardReply(Json::Value& reply, const card::GetInfoOutput& r,
                                const card::GetInfoInput& in) {
    // Defaults for a reply without ErrorCode. Note that a matched code replaces err with an
    // integer, not a string.
    reply["err"] = "0";
    reply["errMsg"] = "";
    reply["Offline"] = "0";
    const std::string& info = crm::text(r.InfoMessage);
    if (!info.empty()) reply["zvnInfoMsg"] = info;
    const std::string& code = crm::text(r.ErrorCode);
    if (!code.empty()) {
        // For example "2" gives err 2, "Карта в системе не найдена" and Status "R"; "3" gives
        // Status "A" and Offline "1".
        const int value = atoiClamp(code);
        reply["err"] = value;
        reply["errMsg"] = kCardGenericError;
        for (const auto& row : kCardCodes) {
            if (row.code != value) continue;
            reply["errMsg"] = row.errMsg;
            if (row.status != nullptr) reply["Status"] = row.status;
            if (row.offline) reply["Offline"] = "1";
            // InfoMsg is added only on success; zvnInfoMsg above is set for any code.
            if (value == 0 && !info.empty()) reply["InfoMsg"] = info;
        }
    }
    putIfSet(reply, "BlockedProducts", r.BlockedProducts);
    putIfSet(reply, "MemberStatus", r.MemberStatus);

    zelvanCardInfo* c = cardInfo();
    if (c != nullptr) {
        // The request's contact values come first; the CRM's Email and EReceiptFlag below
        // overwrite them when present.
        if (c->getClntTelNo() != nullptr) reply["TelNo"] = c->getClntTelNo();
        if (c->getClntEmail() != nullptr) reply["Email"] = c->getClntEmail();
        if (c->getClntEReceipt() != nullptr) reply["EReceiptFlag"] = yesNo(c->getClntEReceipt());
    }
    putIfSet(reply, "Email", r.Email);
    if (!crm::text(r.EReceiptFlag).empty()) reply["EReceiptFlag"] = yesNo(*r.EReceiptFlag);

    Json::Value cards(Json::arrayValue);
    if (r.ListOfLOYMembershipCard != nullptr) {
        // Status, Bonus and the currency values are applied per card, so with several cards the
        // last non-empty value wins.
        for (const card::MembershipCard& m : r.ListOfLOYMembershipCard->LoyMembershipCard) {
            Json::Value obj = membersOf(m, kCardMembers);
            if (c != nullptr && c->cardNumberIdent() == LOY_IDENT_QR && c->getCardNumQR())
                obj["CardNumQR"] = c->getCardNumQR();
            applyCardStatus(reply, crm::text(m.CardStatusCode));
            if (!crm::text(m.Point1Value).empty()) {
                reply["Bonus"] = *m.Point1Value;
                // For example "150.5" stores 150.5; a text that does not parse stores -0.1.
                if (c != nullptr) c->setScorePoints(balanceOf(*m.Point1Value));
            }
            if (!crm::text(m.ClientCurrency).empty()) {
                reply["Currency"] = *m.ClientCurrency;
                if (c != nullptr) c->setClntCurrency(m.ClientCurrency->c_str());
            }
            if (!crm::text(m.ClientCurrencyPoint1Value).empty()) {
                reply["CurrencyPoints"] = *m.ClientCurrencyPoint1Value;
                if (c != nullptr)
                    c->setScorePoints_ClntCurrency(balanceOf(*m.ClientCurrencyPoint1Value));
            }
            cards.append(obj);
        }
    }
    // "Cards" is always present, and is an empty array when the CRM sent no card list.
    reply["Cards"] = cards;

    // "Discounts" appears only when the CRM sent a discount list.
    if (r.ListOfLineItemDiscount != nullptr) {
        Json::Value discounts(Json::arrayValue);
        for (const card::LineItemDiscount& d : r.ListOfLineItemDiscount->Discounts) {
            Json::Value obj = membersOf(d, kDiscountMembers);
            const std::string& lineId = crm::text(d.IntegrationId);
            for (const card::LineItem& line : in.ListOfOrderEntryLineItems.OrderEntryLineItems) {
                if (line.IntegrationId != lineId) continue;
                if (!line.VEKProductIntegrationId.empty())
                    obj["art"] = line.VEKProductIntegrationId;
                break;
            }
            discounts.append(obj);
        }
        reply["Discounts"] = discounts;
    }
}
