// Purchase, request side: the "PayBonus" command rewritten with the server's
// clock, the Proc_Order request built from it on the runner, and the journal
// record of the purchase on the current card.
#include <iterator>

#include "common/convert.h"
#include "common/json_util.h"
#include "runner/cardinfo.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "runner/slots.h"
#include "runner/transact_rules.h"

namespace {

using K = MemberKind;
// The rules checked against each non-null element of "Check". "points" and "DiscountCnt" are
// Number and the rest Text, but both kinds accept a string, number, boolean or null. So a line
// with "points": "abc" passes the type check.
const MemberRule kLineMembers[] = {
    {"intid", K::Text},         {"art", K::Text},        {"cnt", K::Text},
    {"price", K::Text},         {"points", K::Number},   {"pay", K::Text},
    {"payinfo", K::Text},       {"DiscountId", K::Text}, {"SubscriptionId", K::Text},
    {"DiscountCnt", K::Number},
};
// The rules for "Transact". An array or object held in any of these members makes the whole
// "PayBonus" refused.
const MemberRule kTransactMembers[] = {
    {"ID", K::Text},        {"DateTime", K::Text}, {"DateTimeUTC", K::Text},
    {"TimeValue", K::Text}, {"Location", K::Text}, {"shift", K::Text},
    {"operID", K::Text},    {"operFIO", K::Text},  {"Terminal", K::Text},
};
// The members of a "PayBonus" request and their types besides those all
// transactions share; a request with a member of another type is refused
// before anything is sent.
const MemberRule kOrderMembers[] = {
    {"GScount", K::Text},
    linesRule("Check", kLineMembers),
    objectRule("Transact", kTransactMembers),
};

}  // namespace

// mkOrderRequest calls this first. A build that stops early therefore leaves an empty order slot,
// not the input of an earlier purchase.
void zelvanRunner::clearOrderInfo() {
    slots_->order.clear();
}

// Rewrites "PayBonus" in place before mkOrderRequest reads it. This matches correlateTransaction
// with localTime on, except that the clock is read even when there is no "Transact". Returns
// kRequestNotBuilt with nothing touched when the member is missing, not an object or wrongly
// typed.
int zelvanRunner::jsonOrderRequestCorrelate(Json::Value& request) {
    // A request with members of wrong types is left as it came, so that the
    // request builder refuses it.
    if (!memberOf(request, "PayBonus").isObject()) return kRequestNotBuilt;
    Json::Value& pay = request["PayBonus"];
    // The types are checked before any member is written. A refused request therefore reaches the
    // builder exactly as the client sent it.
    if (!transactWellTyped(pay, kOrderMembers, std::size(kOrderMembers))) return kRequestNotBuilt;
    const ClockReading now = readClock();
    if (memberOf(pay, "Transact").isObject()) {
        Json::Value& t = pay["Transact"];
        // The client's "TimeValue" is overwritten without being kept under another name.
        t["TimeValue"] = now.timeValue;
        // keepAs must run before the overwrite that follows it. In the other order the server's
        // time would be saved as "incomeDateTime".
        keepAs(t, "DateTime", "incomeDateTime");
        t["DateTime"] = now.local;
        keepAs(t, "DateTimeUTC", "incomeDateTimeUTC");
        t["DateTimeUTC"] = now.utc;
    }
    // correlateCardFields copies "CardNum"/"CardType" to "RequestCardNum"/"RequestCardType" even
    // when cardInfo() gives null. It only stops before the contact and QR fields.
    correlateCardFields(pay, cardInfo());
    return kRequestBuilt;
}

// Builds the Proc_Order input in slots_->order and writes a purchase record to the current card's
// journal. A non-zero startTransactRequest result is returned as it is, with the slot already
// cleared. Passing true there sets the card's points to 0, and the loop below then adds each
// line's points.
int zelvanRunner::mkOrderRequest(const Json::Value& request) {
    clearOrderInfo();
    const int started =
        startTransactRequest(request, kOrderMembers, std::size(kOrderMembers), true);
    if (started != kRequestBuilt) return started;
    zelvanCardInfo& c = *cardInfo();

    RequestSlot<order::ProcOrderInput>& slot = slots_->order;
    order::ProcOrderInput* in = slot.create();

    order::Member& member = in->ListOfLOYMember.LoyMember;
    order::Order& ord = member.ListOfOrder.OrderEntryOrders;
    member.LOYCardNumber = takeCardNumber(c, request);
    // The card type goes with the number only. An order with no card number has no LOYCardType.
    if (!member.LOYCardNumber.empty()) member.LOYCardType = slot.text(c.getCardNumberIdent());
    member.LOYCardHash = takeCardHash(c, request);

    ord.OrderNumber = takeOrderNumber(c, request);
    const std::string gsCount = memberText(request, "GScount");
    // A missing or empty "GScount" is sent as "1".
    member.LOYCardGSCount = slot.text(gsCount.empty() ? "1" : gsCount);

    const Json::Value& lines = memberOf(request, "Check");
    if (lines.isArray()) {
        // The line list is created only when "Check" is an array. An empty array gives an empty
        // list, not a missing one.
        ord.ListOfOrderEntryLineItems = slot.element<order::LineItemList>();
        for (Json::ArrayIndex i = 0; i < lines.size(); i++) {
            const Json::Value& line = lines[i];
            // The index still advances past a null element, so a default IntegrationId is the
            // 1-based array position. For example, with Check [null, {…}] the only item sent gets
            // "2".
            if (line.isNull()) continue;  // skipped, but still counted
            order::LineItem item;
            const std::string intId = memberText(line, "intid");
            item.IntegrationId = slot.text(intId.empty() ? std::to_string(i + 1) : intId);
            item.QuantityRequested = memberText(line, "cnt");
            item.VEKProductIntegrationId = productCode(conf_, memberText(line, "art"));
            const std::string pay = memberText(line, "pay");
            item.PaymentType = pay.empty() ? "MIX" : pay;
            item.BaseItemPoints = memberText(line, "points");
            // Each line's "points" go to the card's addPoints, so the card's points follow the
            // lines of this purchase alone.
            c.addPoints(JvalAsDouble(memberOf(line, "points")));
            item.BaseItemCost = memberText(line, "price");
            const std::string payInfo = memberText(line, "payinfo");
            item.PaymentTypeDetail = slot.text(payInfo.empty() ? "OTHER" : payInfo);
            const std::string discountId = memberText(line, "DiscountId");
            const std::string subscriptionId = memberText(line, "SubscriptionId");
            if (!discountId.empty()) item.DiscountId = slot.text(discountId);
            if (!subscriptionId.empty()) item.SubscriptionId = slot.text(subscriptionId);
            // ItemDiscount is sent only for a line with a discount or subscription id. It is
            // DiscountCnt as dbl2str writes it with six decimals.
            if (!discountId.empty() || !subscriptionId.empty())
                item.ItemDiscount =
                    slot.text(dbl2str(JvalAsDouble(memberOf(line, "DiscountCnt")), 6));
            ord.ListOfOrderEntryLineItems->OrderEntryLineItems.push_back(item);
        }
    }

    // OPER_PURCHASE is the record's type. Offline comes from startTransactRequest, which sets it
    // from the "Offline" member or a lost connection.
    storage::TransactDB record;
    record.OperType(storage::OPER_PURCHASE);
    record.Offline(cmdOffline_);
    const Json::Value& t = memberOf(request, "Transact");
    if (t.isObject()) {
        order::GasRequest& gas =
            (ord.ListOfGasRequests = slot.element<order::GasRequestList>())->Requests;
        record.ChequeID(ord.OrderNumber);
        // paddedDateTime drops a text of seven characters or fewer. Such a purchase has no
        // operation date and no journal date, so no journal ID is made below. A longer text is
        // padded: for example "12345678" becomes "12345678000000", which crmDateTime sends as
        // "56/78/1234 00:00:00".
        const std::string dateTime = paddedDateTime(memberText(t, "DateTime"));
        if (!dateTime.empty()) {
            gas.GasOperationDate = slot.text(crmDateTime(dateTime));
            record.DateTime(dateTime);
        }
        const std::string utc = memberText(t, "DateTimeUTC");
        if (!utc.empty()) {
            gas.GasOperationDateUTC = slot.text(utc);
            record.DateTimeUTC(utc);
        }
        const std::string timeValue = memberText(t, "TimeValue");
        // The journal always gets a time value, taken from the clock now when the client sent
        // none.
        record.TimeValue(timeValue.empty() ? dbl2str(timePoint(), 6) : timeValue);
        gas.GasStationId = stationIdent(conf_, t["Location"], conf_.location);
        if (!gas.GasStationId.empty()) record.LocationID(gas.GasStationId);
        const std::string shift = memberText(t, "shift");
        const std::string operId = memberText(t, "operID");
        const std::string operFio = memberText(t, "operFIO");
        if (!shift.empty()) {
            gas.GasStationShiftNum = slot.text(shift);
            record.Shift(shift);
        }
        if (!operId.empty()) gas.GasStationOperId = slot.text(operId);
        if (!operFio.empty()) gas.GasStationOperatorName = slot.text(operFio);
        // The terminal id is recorded even when it comes out empty, unlike the location, which is
        // recorded only when non-empty.
        gas.GasTerminalId = stationIdent(conf_, t["Terminal"], conf_.terminal);
        record.TerminalID(gas.GasTerminalId);
    } else {
        // Without a transaction block the purchase is dated by the server's
        // clock in the journal only, so that it has a key under which its
        // reply is stored and, offline, under which it is sent later.
        const ClockReading now = readClock();
        record.ChequeID(ord.OrderNumber);
        record.DateTime(now.local);
        record.TimeValue(now.timeValue);
    }
    // The journal key needs DateTime. A missing TimeValue enters the key as "".
    if (record.DateTime() != nullptr)
        record.ID(storage::journalKey(
            record.DateTime(), record.TimeValue() ? record.TimeValue() : "", ord.OrderNumber));
    c.TransactDB_new(&record);
    ord.SourceSystem = slot.text(conf_.sourceSystem);
    // 0 is kRequestBuilt.
    return 0;
}
