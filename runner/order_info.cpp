// Purchase ("PayBonus", Proc_Order): the command rewritten with the server's
// clock, the Proc_Order request and the purchase's journal record built on
// the current card; then the call, the CRM's codes and card statuses mapped
// into the reply, the transport failures and the offline answers, and the
// offline mark of the journal record.
#include <iterator>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "runner/call.h"
#include "runner/cardinfo.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "runner/slots.h"
#include "runner/transact_answers.h"
#include "storage/transactdb.h"

namespace {

using K = MemberKind;
// Each "Check" line's members. "points" and "DiscountCnt" must be numbers and the others text.
const MemberRule kLineMembers[] = {
    {"intid", K::Text},         {"art", K::Text},        {"cnt", K::Text},
    {"price", K::Text},         {"points", K::Number},   {"pay", K::Text},
    {"payinfo", K::Text},       {"DiscountId", K::Text}, {"SubscriptionId", K::Text},
    {"DiscountCnt", K::Number},
};
// The "Transact" block of a purchase carries the shift, operator and terminal, which the hold's
// block lacks.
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

// mkOrderRequest calls this first, so a build that fails early leaves no older request for
// runOrderInfo to send.
void zelvanRunner::clearOrderInfo() {
    slots_->order.clear();
}

// Checks the "PayBonus" command against kOrderMembers through correlateTransaction, with its flag
// set to true where the hold passes false.
RequestResult zelvanRunner::jsonOrderRequestCorrelate(Json::Value& request) {
    return correlateTransaction(request, "PayBonus", kOrderMembers, std::size(kOrderMembers), true,
                                cardInfo());
}

RequestResult zelvanRunner::mkOrderRequest(const Json::Value& request) {
    clearOrderInfo();
    const RequestResult started =
        startTransactRequest(request, kOrderMembers, std::size(kOrderMembers), true);
    // On any result other than kRequestBuilt, the slot stays empty and the card's points and
    // journal record are not touched.
    if (started != kRequestBuilt) return started;
    zelvanCardInfo& c = *cardInfo();

    RequestSlot<order::ProcOrderInput>& slot = slots_->order;
    order::ProcOrderInput* in = slot.create();

    order::Member& member = in->ListOfLOYMember.LoyMember;
    order::Order& ord = member.ListOfOrder.OrderEntryOrders;
    member.LOYCardNumber = takeCardNumber(c, request);
    // The card type is set only when a card number was taken.
    if (!member.LOYCardNumber.empty()) member.LOYCardType = slot.text(c.getCardNumberIdent());
    member.LOYCardHash = takeCardHash(c, request);

    ord.OrderNumber = takeOrderNumber(c, request);
    const std::string gsCount = memberText(request, "GScount");
    // GScount defaults to "1" when it is absent or empty.
    member.LOYCardGSCount = slot.text(gsCount.empty() ? "1" : gsCount);

    const Json::Value& lines = memberOf(request, "Check");
    if (lines.isArray()) {
        // The line list exists only when "Check" is an array; otherwise the order is sent without
        // one.
        ord.ListOfOrderEntryLineItems = slot.element<order::LineItemList>();
        for (Json::ArrayIndex i = 0; i < lines.size(); i++) {
            const Json::Value& line = lines[i];
            if (line.isNull()) continue;  // skipped, but still counted
            order::LineItem item;
            const std::string intId = memberText(line, "intid");
            // The default integration id is the line's 1-based position. Because null lines still
            // advance i, a null first line makes the next line's default "2".
            item.IntegrationId = slot.text(intId.empty() ? std::to_string(i + 1) : intId);
            item.QuantityRequested = memberText(line, "cnt");
            item.VEKProductIntegrationId = productCode(conf_, memberText(line, "art"));
            const std::string pay = memberText(line, "pay");
            // Defaults: PaymentType "MIX" and PaymentTypeDetail "OTHER" when the client gives
            // none.
            item.PaymentType = pay.empty() ? "MIX" : pay;
            item.BaseItemPoints = memberText(line, "points");
            // The line's points are also added to the card. cardPoints() later reads that total to
            // decide whether the purchase spends points.
            c.addPoints(JvalAsDouble(memberOf(line, "points")));
            item.BaseItemCost = memberText(line, "price");
            const std::string payInfo = memberText(line, "payinfo");
            item.PaymentTypeDetail = slot.text(payInfo.empty() ? "OTHER" : payInfo);
            const std::string discountId = memberText(line, "DiscountId");
            const std::string subscriptionId = memberText(line, "SubscriptionId");
            if (!discountId.empty()) item.DiscountId = slot.text(discountId);
            if (!subscriptionId.empty()) item.SubscriptionId = slot.text(subscriptionId);
            // ItemDiscount is sent only with a discount or subscription id, as DiscountCnt
            // formatted with 6 decimals.
            if (!discountId.empty() || !subscriptionId.empty())
                item.ItemDiscount =
                    slot.text(dbl2str(JvalAsDouble(memberOf(line, "DiscountCnt")), 6));
            ord.ListOfOrderEntryLineItems->OrderEntryLineItems.push_back(item);
        }
    }

    storage::TransactDB record;
    record.OperType(storage::OPER_PURCHASE);
    // The record takes cmdOffline_, so a purchase that follows an offline answer is journalled as
    // offline from the start.
    record.Offline(cmdOffline_);
    const Json::Value& t = memberOf(request, "Transact");
    if (t.isObject()) {
        // The gas request list is allocated only when "Transact" is an object.
        order::GasRequest& gas =
            (ord.ListOfGasRequests = slot.element<order::GasRequestList>())->Requests;
        record.ChequeID(ord.OrderNumber);
        // The padded local time goes to the CRM in its own format and to the journal as it is.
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
        // Without a client TimeValue, the journal uses timePoint() with 6 decimals.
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
        gas.GasTerminalId = stationIdent(conf_, t["Terminal"], conf_.terminal);
        // The terminal id is recorded even when it is empty.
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
    // The journal key needs DateTime. In the Transact branch an empty "DateTime" leaves it unset,
    // so the record gets no ID and the journal's log lines show an empty key.
    if (record.DateTime() != nullptr)
        record.ID(storage::journalKey(
            record.DateTime(), record.TimeValue() ? record.TimeValue() : "", ord.OrderNumber));
    // The record is handed to the card. The journal steps and JournalOfflineMark reach it through
    // cardInfo().
    c.TransactDB_new(&record);
    ord.SourceSystem = slot.text(conf_.sourceSystem);
    return kRequestBuilt;
}

namespace {

// The apology of an accepted offline purchase: with two blanks after the
// colon for code 6, with one (kLaterInfo) for the others.
const char kLaterInfoWide[] =
    "Извините за временные неудобства:  Бонусы за покупку будут начислены Вам в ближайшее время";

// What a CRM code does besides setting "errMsg".
enum class OrderEffect {
    Accepted,         // success: "InfoMsg" from the CRM, purchase completed
    Refused,          // "Status" "R"; the card status is not looked at
    RefusedOffline,   // refused, and the runner no longer counts as online
    None,             // the text only
    HeldOrFree,       // accepted offline when it spends no points (held points become spent)
    ProductOffline,   // accepted offline when its points were held or it spends none
    SourceSystemText  // the text only for the source systems that know it
};

// codeRow picks the row whose code matches, or kOtherOrderCode. `info` is read only when a
// purchase is accepted offline, and by unknown codes.
const struct OrderCode {
    int code;
    const char* errMsg;
    OrderEffect effect;
    const char* info;  // apology of an offline acceptance
} kOrderCodes[] = {
    {0, kSuccessText, OrderEffect::Accepted, nullptr},
    {1, "Не указан номер карты", OrderEffect::Refused, nullptr},
    {2, "Не указан хэш карты", OrderEffect::Refused, nullptr},
    {3, "Карта в системе не найдена", OrderEffect::Refused, nullptr},
    {4, "Нельзя сохранить чек. Проверьте статус карты", OrderEffect::RefusedOffline, nullptr},
    {5, "Не совпал хэш номера карты", OrderEffect::Refused, nullptr},
    {6, "Чек с данным номером уже существует", OrderEffect::HeldOrFree, kLaterInfoWide},
    {7, "АЗС с данным номером не существует", OrderEffect::Refused, nullptr},
    {8, "Участник заблокирован, выполняется другая транзакция", OrderEffect::HeldOrFree,
     kLaterInfo},
    {9, "Недостаточно балов для списания", OrderEffect::None, nullptr},
    {10, "Некорректный продукт", OrderEffect::ProductOffline, kLaterInfo},
    {11, "QR-код некорректен или просрочен", OrderEffect::Refused, nullptr},
    {12, "Скидка не применима к товару", OrderEffect::None, nullptr},
    {13, "Превышено количество по скидке", OrderEffect::None, nullptr},
    {14, "Абонемент не применим к товару", OrderEffect::SourceSystemText, nullptr},
    {15, "Превышено количество по абонементу", OrderEffect::None, nullptr},
    {16, "Некорректный абонемент (просрочен или неактивен)", OrderEffect::None, nullptr},
    {17, "Количество бонусов к списанию больше захолдированных", OrderEffect::None, nullptr},
    {18, "Списание бонусов по статичному QR запрещено", OrderEffect::Refused, nullptr},
};
// Any other code, negative ones included: treated as code 10, and the
// apology is given even when the purchase is not accepted.
const OrderCode kOtherOrderCode = {-1, "Выявлена ошибка", OrderEffect::ProductOffline, kLaterInfo};

// Offline purchases are answered from the stored "PayBonus" request.
const OfflineTexts kOrderOffline = savedOfflineTexts("PayBonus");

// Source systems whose subscriptions the CRM checks (code 14).
const char* const kSubscriptionSystems[] = {"VOSK", "VURIV"};

// Card statuses (ASCII letters upper-cased) and the "Status" they give.
const struct {
    const char* status;
    const char* reply;
} kCardStatuses[] = {
    {"NEW", "A"},     {"ISSUED", "A"},  {"ACTIVE", "A"},        {"ВЫДАНА", "A"},
    {"Выдана", "A"},  {"НОВАЯ", "A"},   {"Новая", "A"},         {"АКТИВНА", "A"},
    {"Активна", "A"}, {"BLOCKED", "R"}, {"ЗАБЛОКИРОВАНА", "R"}, {"Заблокирована", "R"},
};

// The status is upper-cased and then compared exactly. Since only ASCII letters change case, the
// Cyrillic rows are listed in both cases. An unmatched status leaves "Status" as it was.
void applyCardStatus(Json::Value& reply, std::string status) {
    toUpper(status);
    for (const auto& row : kCardStatuses)
        if (status == row.status) reply["Status"] = row.reply;
}

// A null or empty element adds no member, so the reply never carries empty CRM fields.
void putIfSet(Json::Value& obj, const char* key, const std::string* value) {
    if (value != nullptr && !value->empty()) obj[key] = *value;
}

// The CRM's order date MM/DD/YYYY HH:MM:SS as 14 digits, year first.
std::string orderDateTime(const std::string& d) {
    // The caller passes only dates longer than 9 characters, so the year at 6-9, month at 0-1 and
    // day at 3-4 are in range. Hour, minute and seconds are appended only when present. A
    // 10-character date gives 8 digits, which are padded with six zeros.
    const size_t n = d.size();
    std::string out = d.substr(6, 4) + d.substr(0, 2) + d.substr(3, 2);
    if (n > 12) out += d.substr(11, 2);
    if (n > 15) out += d.substr(14, 2);
    if (n > 17) out += d.substr(17);
    if (out.size() < 14) out.resize(14, '0');
    return out;
}

// The members of a reply line, each from its element when present and not
// empty.
const struct {
    const char* key;
    // A pointer to the reply line's string-pointer member. `line.*m.element` yields the pointer
    // that putIfSet checks for null.
    std::string* order::ReplyLineItem::*element;
} kReplyLineMembers[] = {
    {"art", &order::ReplyLineItem::VEKProductIntegrationId},
    {"intid", &order::ReplyLineItem::IntegrationId},
    {"cnt", &order::ReplyLineItem::QuantityRequested},
    {"price", &order::ReplyLineItem::BaseItemCost},
    {"points", &order::ReplyLineItem::BaseItemPointsRedemption},
    {"payinfo", &order::ReplyLineItem::PaymentTypeDetail},
    {"PointsAdd", &order::ReplyLineItem::BaseItemPointsAccrual},
};

void logLine(const std::string& msg) {
    log(msg, LOG_STREAM, logConsole());
}

}  // namespace

// The runner's state always changes. The card's state changes only when toCard is set and a card
// exists.
void zelvanRunner::setRunState(__ProcExecState state, bool toCard) {
    runState_ = state;
    if (toCard && card_) card_->setRunState(state);
}

// Without a card this returns 0, so a purchase without a card counts as spending no points.
double zelvanRunner::cardPoints() const {
    return card_ ? card_->Points() : 0.0;
}

int zelvanRunner::runOrderInfo(Json::Value& out, bool offline) {
    order::ProcOrderInput* in = slots_->order.get();
    if (!master_ || in == nullptr) return kCallNotStarted;
    // The state on entry, for example PROC_STATE_POINTS_HELD after a hold. It is restored when the
    // CRM returns a code or the attempt fails, so held points can still be recognized.
    const __ProcExecState entry = runState_;
    Json::Value reply(Json::objectValue);
    online_ = false;
    if (offline) {
        const int result = orderOfflineAnswer(reply);
        out = reply;
        return result;
    }

    CrmCall call(*this, metrics::CrmOp::ProcOrder, sessionChannel_);
    // The mark is told either that the CRM answered or, after orderAttemptFailed has run, the
    // updated cmdOffline_. That is why attemptFailed comes second.
    JournalOfflineMark mark(cardInfo());
    call.start(reply);
    const int rc = call.run(
        reply, &order::OrderProxy::ProcOrder, in,
        [&](const order::ProcOrderOutput& r) {
            mark.answered();
            mapOrderReply(reply, r, entry);
        },
        [&](crm::CallKind kind, bool) {
            orderAttemptFailed(reply, kind, entry);
            mark.attemptFailed(cmdOffline_);
        });
    out = reply;
    return rc;
}

void zelvanRunner::mapOrderReply(Json::Value& reply, const order::ProcOrderOutput& r,
                                 __ProcExecState entry) {
    const std::string& info = crm::text(r.InfoMessage);
    transactAnswered(reply, info);
    setRunState(PROC_STATE_PURCHASE_COMPLETED, true);
    bool refused = false;
    if (!crm::text(r.ErrorCode).empty()) {
        // ErrorCode is dereferenced only after crm::text showed it non-empty.
        const int code = atoiClamp(*r.ErrorCode);
        reply["err"] = code;
        setRunState(entry, true);
        const OrderCode& row = codeRow(kOrderCodes, code, kOtherOrderCode);
        // For SourceSystemText the text is withheld here and set in the switch, only for the
        // listed source systems.
        if (row.effect != OrderEffect::SourceSystemText) reply["errMsg"] = row.errMsg;
        // Turns the refusal into an accepted offline purchase: err "0", the saved-offline text,
        // the row's apology, "Status" "A", and the purchase completed.
        auto acceptOffline = [&] {
            reply["err"] = "0";
            reply["errMsg"] = kSavedOfflineText;
            reply["InfoMsg"] = row.info;
            reply["Status"] = "A";
            setRunState(PROC_STATE_PURCHASE_COMPLETED, true);
        };
        // Read after the entry state was restored but before any effect runs.
        const bool free = cardPoints() == 0.0;
        switch (row.effect) {
            case OrderEffect::Accepted:
                if (!info.empty()) reply["InfoMsg"] = info;
                setRunState(PROC_STATE_PURCHASE_COMPLETED, true);
                break;
            case OrderEffect::RefusedOffline:
                online_ = false;
                [[fallthrough]];
            case OrderEffect::Refused:
                reply["Status"] = "R";
                refused = true;
                break;
            case OrderEffect::None:
                break;
            case OrderEffect::SourceSystemText:
                for (const char* system : kSubscriptionSystems)
                    if (conf_.sourceSystem == system) reply["errMsg"] = row.errMsg;
                break;
            // Held points become completed even when the purchase spends points. The reply is
            // accepted only when it spends none; otherwise the row's code and text stand with
            // "Offline" "1".
            case OrderEffect::HeldOrFree:
                reply["Offline"] = "1";
                if (runState_ == PROC_STATE_POINTS_HELD)
                    setRunState(PROC_STATE_PURCHASE_COMPLETED, true);
                if (free) acceptOffline();
                online_ = false;
                cmdOffline_ = true;
                break;
            // Comparing addresses tells unknown codes apart from code 10, which shares this
            // effect. Only unknown codes get the apology without being accepted.
            case OrderEffect::ProductOffline:
                reply["Offline"] = "1";
                if (&row == &kOtherOrderCode) reply["InfoMsg"] = row.info;
                if (runState_ == PROC_STATE_POINTS_HELD || free) acceptOffline();
                online_ = false;
                cmdOffline_ = true;
                break;
        }
    }

    putIfSet(reply, "CardNum", r.LOYCardNumber);
    putIfSet(reply, "CardStatus", r.CardStatusCode);
    // A refusal's "R" is never overwritten by a card status such as "ACTIVE", which would set "A".
    if (!refused) applyCardStatus(reply, crm::text(r.CardStatusCode));
    putIfSet(reply, "TierName", r.TierName);
    putIfSet(reply, "PointsAdd", r.OrderPointQty);
    putIfSet(reply, "PointsBefore", r.PointsBefore);
    putIfSet(reply, "PointsAfter", r.PointsAfter);
    putIfSet(reply, "PointsPeriod", r.PeriodQualPoints);

    // Without an order block, the reply has no "Transact", "CheckNum" or "Check".
    if (r.ListOfOrder == nullptr || r.ListOfOrder->OrderEntryOrders == nullptr) return;
    const order::ReplyOrder& o = *r.ListOfOrder->OrderEntryOrders;
    Json::Value t(Json::objectValue);
    const std::string& number = crm::text(o.OrderNumber);
    if (!number.empty()) {
        reply["CheckNum"] = number;
        t["ID"] = number;
    }
    const std::string& date = crm::text(o.OrderDate);
    // Dates of 9 characters or fewer are skipped, which keeps orderDateTime's substr calls in
    // range.
    if (date.size() > 9) {
        t["DateTime"] = orderDateTime(date);
        logLine(t["DateTime"].asString());
    }
    if (o.ListOfOrderEntryLineItems != nullptr) {
        Json::Value lines(Json::arrayValue);
        for (const order::ReplyLineItem& line : o.ListOfOrderEntryLineItems->OrderEntryLineItems) {
            Json::Value obj(Json::objectValue);
            // Each reply line carries only the members the CRM filled.
            for (const auto& m : kReplyLineMembers) putIfSet(obj, m.key, line.*m.element);
            lines.append(obj);
        }
        reply["Check"] = lines;
    }
    // "Transact" is set whenever the order block exists, even as an empty object.
    reply["Transact"] = t;
}

void zelvanRunner::orderAttemptFailed(Json::Value& reply, crm::CallKind kind,
                                      __ProcExecState entry) {
    // The entry state goes back to the card first, so the check below sees whether points were
    // held.
    setRunState(entry, true);
    transactAttemptFailed(reply, kind, kSpendingFailure, [this] {
        // Points held for the purchase count as spent; a purchase that
        // spends none is accepted offline.
        const bool free = cardPoints() == 0.0;
        if (free || runState_ == PROC_STATE_POINTS_HELD)
            setRunState(PROC_STATE_PURCHASE_COMPLETED, false);
        setRunState(runState_, true);
        // Only `free` is returned: held points change the state but not this result.
        return free;
    });
}

int zelvanRunner::orderOfflineAnswer(Json::Value& reply) {
    zelvanCardInfo* c = cardInfo();
    int result = offlineAnswer(reply, c, kOrderOffline);
    // An accepted offline purchase that spends points becomes kOfflineSpendsPoints, with the
    // service's refusal text.
    if (result == kOfflineAccepted && cardPoints() != 0.0) {
        // Points cannot be spent without the CRM.
        result = kOfflineSpendsPoints;
        reply["err"] = std::to_string(result);
        reply["errMsg"] = "Не работает связь.";
        reply["InfoMsg"] = kSpendingFailure.service.refused;
    }
    // Both outcomes complete the purchase; the second leaves its points for the CRM to settle.
    if (result == kOfflineAccepted || result == kOfflineSpendsPoints)
        setRunState(PROC_STATE_PURCHASE_COMPLETED, true);
    // The journal record is marked offline whatever the result, as long as the card and its record
    // exist.
    if (c != nullptr && c->TransactDB() != nullptr) c->TransactDB()->Offline(true);
    return result;
}
