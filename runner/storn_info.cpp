// Purchase reversal: the Order_Storno request built from the "PayReturn"
// command (the purchase found in the journal wins over the request's
// values), its journal record, the call with the CRM's codes mapped into the
// reply, the transport failures and the offline answers.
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
// Each entry of the "Check" array; every member must be text.
const MemberRule kLineMembers[] = {{"intid", K::Text}, {"art", K::Text}, {"cnt", K::Text}};
// Shared by both "OrigTransact" (the purchase) and "Transact" (the reversal itself).
const MemberRule kTransactMembers[] = {
    {"ID", K::Text},          {"TimeValue", K::Text}, {"DateTime", K::Text},
    {"DateTimeUTC", K::Text}, {"Location", K::Text},  {"shift", K::Text},
    {"operID", K::Text},      {"operFIO", K::Text},   {"Terminal", K::Text},
};
// The members of a "PayReturn" request and their types.
const MemberRule kStornoMembers[] = {
    {"Offline", K::Text},
    {"CheckNum", K::Text},
    {"StornoNum", K::Text},
    linesRule("Check", kLineMembers),
    objectRule("OrigTransact", kTransactMembers),
    objectRule("Transact", kTransactMembers),
};

// What a CRM code of a reversal does besides setting "errMsg".
enum class StornoEffect {
    Done,             // success
    None,             // the text only
    AcceptedOffline,  // "err" "0": the reversal counts as accepted, told "Offline"
    Failed            // "err" the code, told "Offline"
};

// codeRow matches a row by `code` alone, so the first row with an equal code is the one used.
const struct StornoCode {
    int code;
    const char* errMsg;
    StornoEffect effect;
} kStornoCodes[] = {
    {0, kSuccessText, StornoEffect::Done},
    {1, "Номер чека не заполнен", StornoEffect::None},
    {2, "Чек в системе не найден", StornoEffect::AcceptedOffline},
    {3, "Заказ с указанным номером уже существует", StornoEffect::AcceptedOffline},
    {4, "Сторнирование чека в данном статусе запрещено", StornoEffect::AcceptedOffline},
    {5, "Участник заблокирован, выполняется другая транзакция.", StornoEffect::AcceptedOffline},
};
// Row for any code the table lacks. Its own code field is never read, since "err" carries the
// CRM's code. Example: code 7 gives "err" "7", "Offline" "1" and "Выявлена ошибка".
const StornoCode kOtherStornoCode = {-1, "Выявлена ошибка", StornoEffect::Failed};

// Reply members copied from the CRM's answer when not empty.
const struct {
    const char* key;
    // A pointer to a member of the output that is itself a string pointer, read as
    // response.*element.
    std::string* storn::OrderStornoOutput::*element;
} kReplyMembers[] = {
    {"CardNum", &storn::OrderStornoOutput::LOYCardNumber},
    {"CheckNum", &storn::OrderStornoOutput::OrderNumber},
    {"PointsAdd", &storn::OrderStornoOutput::OrderPointQty},
    {"PointsBefore", &storn::OrderStornoOutput::PointsBefore},
    {"PointsAfter", &storn::OrderStornoOutput::PointsAfter},
    {"PointsPeriod", &storn::OrderStornoOutput::PeriodQualPoints},
    {"PointsBlock", &storn::OrderStornoOutput::PointsBlockChange},
};

// True only for non-empty text for which _stod reports 0; the parsed value is discarded.
bool isNumber(const std::string& text) {
    double value = 0;
    return !text.empty() && _stod(text, value) == 0;
}

void logLine(const std::string& msg) {
    log(msg, LOG_STREAM, logConsole());
}

// The station data of a gas request (purchase or reversal) from its
// transaction object, with the identity override.
template <class Gas>
void fillGas(Gas& gas, RequestSlot<storn::OrderStornoInput>& slot, const Json::Value& t,
             const RunnerConfig& conf) {
    // An empty operator name, id or shift leaves that field untouched. The station and terminal
    // ids are always set from stationIdent, which is given the configured location and terminal.
    const std::string fio = memberText(t, "operFIO"), oper = memberText(t, "operID");
    const std::string shift = memberText(t, "shift");
    if (!fio.empty()) gas.GasStationOperatorName = slot.text(fio);
    if (!oper.empty()) gas.GasStationOperId = slot.text(oper);
    if (!shift.empty()) gas.GasStationShiftNum = slot.text(shift);
    gas.GasStationId = stationIdent(conf, t["Location"], conf.location);
    gas.GasTerminalId = stationIdent(conf, t["Terminal"], conf.terminal);
}

}  // namespace

// Called by mkStornRequest before every build, so a rejected request leaves no earlier reversal in
// the slot.
void zelvanRunner::clearStornInfo() {
    slots_->storn.clear();
}

RequestResult zelvanRunner::mkStornRequest(const Json::Value& request) {
    const ClockReading now = readClock();
    // The previous command's offline flag, read before the reset; it is used at the end to follow
    // that cheque offline.
    const bool wasOffline = cmdOffline_;
    cmdOffline_ = false;
    // Builds the reversal request in the storn slot and registers its journal record on the
    // current card. The journal's purchase is preferred over the request's cheque and times. Only
    // a missing master stops it before the slot is cleared. Only a badly typed request stops it
    // after that.
    if (!master_) return kRequestNotBuilt;
    zelvanCardInfo& c = currentCard();
    // Copied before "CheckNum" or "Transact.ID" overwrite the card's cheque number.
    const std::string previousCheque = c.getChequeNum() ? c.getChequeNum() : "";
    clearStornInfo();
    if (!wellTyped(request, kStornoMembers)) return kBadRequest;
    RequestSlot<storn::OrderStornoInput>& slot = slots_->storn;
    storn::Order& ord = slot.create()->ListOfOrder.OrderEntryOrders;

    // Offline when the request says so or the network status is down.
    if (isOfflineYes(memberText(request, "Offline")) || !netStatus_) cmdOffline_ = true;
    const std::string checkNum = memberText(request, "CheckNum");
    // An empty "CheckNum" keeps the card's current cheque number.
    if (!checkNum.empty()) {
        c.setChequeNum(checkNum.c_str());
        ord.NewOrderNumber = checkNum;
    }
    // A default only; a non-empty cheque from "OrigTransact" or from the journal replaces it
    // below.
    ord.StornoOrderNumber = memberText(request, "StornoNum");

    const Json::Value& lines = memberOf(request, "Check");
    if (!lines.isNull()) {
        // The line list is created only when "Check" is present. Null entries are skipped, "intid"
        // is set only when non-empty, and "cnt" is copied as given.
        ord.ListOfOrderEntryLineItems = slot.element<storn::LineItemList>();
        for (const Json::Value& line : lines) {
            if (line.isNull()) continue;
            storn::LineItem item;
            const std::string intId = memberText(line, "intid");
            if (!intId.empty()) item.IntegrationId = slot.text(intId);
            item.QuantityRequested = memberText(line, "cnt");
            item.VEKProductIntegrationId = productCode(conf_, memberText(line, "art"));
            ord.ListOfOrderEntryLineItems->OrderEntryLineItems.push_back(item);
        }
    }

    // The purchase being reversed, as the request names it...
    const Json::Value& orig = memberOf(request, "OrigTransact");
    const Json::Value& t = memberOf(request, "Transact");
    std::string cheque, purchaseTime, purchaseDateTime;
    if (orig.isObject()) {
        cheque = memberText(orig, "ID");
        // A non-numeric "TimeValue" leaves purchaseTime empty.
        if (isNumber(memberText(orig, "TimeValue"))) purchaseTime = memberText(orig, "TimeValue");
        purchaseDateTime = paddedDateTime(memberText(orig, "DateTime"));
    }
    // Defaults from the server clock. upTo bounds the journal search.
    std::string reversalTime = now.timeValue, upTo = now.local;
    if (t.isObject()) {
        if (isNumber(memberText(t, "TimeValue"))) reversalTime = memberText(t, "TimeValue");
        const std::string dt = paddedDateTime(memberText(t, "DateTime"));
        if (!dt.empty()) upTo = dt;
    }
    // ... and as the journal holds it, which wins.
    storage::TransactDBList found;
    // The search runs even with an empty cheque or purchase date.
    db_.getLastPaymentRecord(&found, cheque, purchaseDateTime, upTo);
    // Only the first record, and only when it is a purchase, replaces the request's values. Null
    // fields become empty strings.
    if (!found.empty() && found[0]->OperType() == storage::OPER_PURCHASE) {
        const storage::TransactDB& p = *found[0];
        cheque = p.ChequeID() ? p.ChequeID() : "";
        purchaseDateTime = p.DateTime() ? p.DateTime() : "";
        purchaseTime = p.TimeValue() ? p.TimeValue() : "";
    }
    storage::zelvanDb::clear_TransactDB_List(&found);

    storage::TransactDB record;
    record.OperType(storage::OPER_REVERSAL);
    record.ChequeID(c.getChequeNum());
    record.Offline(cmdOffline_);
    // Without "OrigTransact" no StornoGasRequest is sent and the journal's findings go unused.
    if (orig.isObject()) {
        storn::StornoGasInfo gas;
        if (!cheque.empty()) ord.StornoOrderNumber = cheque;
        // ParentID is set only when a purchase date is known. It is built from date, time and the
        // order number, which is the purchase cheque or, failing that, "StornoNum".
        if (!purchaseDateTime.empty()) {
            gas.GasOperationDate = slot.text(crmDateTime(purchaseDateTime));
            record.ParentID(
                storage::journalKey(purchaseDateTime, purchaseTime, ord.StornoOrderNumber));
        }
        fillGas(gas, slot, orig, conf_);
        ord.StornoGasRequest.push_back(gas);
    }
    // The reversal is dated by its time value; without a transaction block by
    // the server's clock, so that its journal record has a key.
    const ClockReading at = t.isObject() ? clockAt(reversalTime) : now;
    if (t.isObject()) {
        storn::NewGasInfo gas;
        // A non-empty "Transact.ID" overrides "CheckNum" both on the card and as the new order
        // number.
        const std::string id = memberText(t, "ID");
        if (!id.empty()) {
            c.setChequeNum(id.c_str());
            ord.NewOrderNumber = id;
        }
        // Re-read because the ID above may have changed the card's cheque number.
        record.ChequeID(c.getChequeNum());
        gas.GasOperationDate = slot.text(crmDateTime(at.local));
        gas.GasOperationDateUTC = slot.text(at.utc);
        fillGas(gas, slot, t, conf_);
        // LocationID is set only when non-empty; TerminalID is always set.
        if (!gas.GasStationId.empty()) record.LocationID(gas.GasStationId);
        if (gas.GasStationShiftNum != nullptr) record.Shift(*gas.GasStationShiftNum);
        record.TerminalID(gas.GasTerminalId);
        ord.NewGasRequest.push_back(gas);
    }
    record.TimeValue(at.timeValue);
    record.DateTime(at.local);
    record.DateTimeUTC(at.utc);

    // A reversal of the cheque whose operation has just gone offline follows
    // it offline.
    if (wasOffline && record.ChequeID() != nullptr && previousCheque == record.ChequeID()) {
        cmdOffline_ = true;
        record.Offline(true);
    }
    // The reversal's journal key is its local time, its time value and its cheque (empty when the
    // card has none).
    record.ID(
        storage::journalKey(at.local, at.timeValue, record.ChequeID() ? record.ChequeID() : ""));
    c.TransactDB_new(&record);
    return kRequestBuilt;
}

// Answers offline from the stored "PayReturn" request, or sends the slot's request to the CRM and
// maps the answer or the failure into `out`.
int zelvanRunner::runStornInfo(Json::Value& out, bool offline) {
    storn::OrderStornoInput* in = slots_->storn.get();
    if (!master_ || in == nullptr) return kCallNotStarted;
    zelvanCardInfo* c = cardInfo();
    storage::TransactDB* record = c != nullptr ? c->TransactDB() : nullptr;
    Json::Value reply(Json::objectValue);
    // The offline error texts equal those of CRM codes 1 and 4. Every offline outcome leaves the
    // run state cancelled.
    if (offline) {
        online_ = false;
        int result = c == nullptr ? kOfflineNoCard : kOfflineUnusable;
        if (storedCommand(c, "PayReturn", reply)) result = kOfflineAccepted;
        reply["Offline"] = "1";
        reply["err"] = std::to_string(result);
        setRunState(PROC_STATE_CANCELLED, true);
        if (result == kOfflineAccepted) {
            reply["errMsg"] = "Успешное выполнение операции (offline)";
            reply["InfoMsg"] = kNoLinkInfo;
            // Reached only when storedCommand succeeded, which needs a non-null card.
            logStoredRequest("Сохранение offline запроса : ", *c);
        } else {
            reply["errMsg"] = result == kOfflineNoCard
                                  ? "Номер чека не заполнен"
                                  : "Сторнирование чека в данном статусе запрещено";
        }
        // Marks the journal record offline so that the reversal is kept for later sending.
        if (record != nullptr) record->Offline(true);
        out = reply;
        return result;
    }

    // Restored when the CRM answers with an error code.
    const __ProcExecState entry = runState_;
    CrmCall call(*this, metrics::CrmOp::OrderStorno, sessionChannel_);
    // Captures the record's offline flag before any attempt, for answered() to restore.
    JournalOfflineMark mark(c);
    call.start(reply);
    // Starts as a plain success; a non-empty ErrorCode then overrides it.
    auto answered = [&](const storn::OrderStornoOutput& response) {
        mark.answered();
        setRunState(PROC_STATE_CANCELLED, true);
        reply["err"] = "0";
        reply["errMsg"] = kSuccessText;
        reply["Offline"] = "0";
        const std::string& info = crm::text(response.InfoMessage);
        if (!info.empty()) reply["zvnInfoMsg"] = info;
        // Example: code 3 gives "err" "0", "Offline" "1", "errZvn" "3" and a cancelled state. Code
        // 1 gives "err" "1" with the entry state kept.
        if (!crm::text(response.ErrorCode).empty()) {
            const int code = atoiClamp(*response.ErrorCode);
            const StornoCode& row = codeRow(kStornoCodes, code, kOtherStornoCode);
            reply["err"] = std::to_string(code);
            reply["errMsg"] = row.errMsg;
            // The state returns to the entry state first. Done and the offline effects set it
            // cancelled again; None leaves it.
            setRunState(entry, true);
            if (row.effect == StornoEffect::Done) {
                if (!info.empty()) reply["InfoMsg"] = info;
                setRunState(PROC_STATE_CANCELLED, true);
            } else if (row.effect != StornoEffect::None) {
                reply["Offline"] = "1";
                if (row.effect == StornoEffect::AcceptedOffline) reply["err"] = "0";
                reply["errZvn"] = std::to_string(code);
                logLine("Сохранение запроса как offline : \"" + info + "\"");
                setRunState(PROC_STATE_CANCELLED, true);
                online_ = false;
                cmdOffline_ = true;
            }
        }
        // Copied whatever the code was.
        for (const auto& m : kReplyMembers) {
            const std::string& value = crm::text(response.*m.element);
            if (!value.empty()) reply[m.key] = value;
        }
    };
    // A failed attempt: the reversal is kept for later sending.
    auto failed = [&](crm::CallKind kind, bool last) {
        cmdOffline_ = true;
        reply["errMsg"] = failureText(kind);
        reply["InfoMsg"] = kNoLinkInfo;
        // For other failure kinds "err" keeps whatever it already held.
        if (crm::noConnection(kind)) reply["err"] = "0";  // accepted offline
        // Only the last attempt logs the fault and cancels the run state.
        if (last) {
            logLine("Сохранение запроса как offline : \"" + call.faultString() + "\"");
            setRunState(PROC_STATE_CANCELLED, true);
        }
        // cmdOffline_ is always true here, so each failed attempt marks the record offline. A
        // later answered() puts the earlier flag back.
        mark.attemptFailed(cmdOffline_);
    };
    const int rc = call.run(reply, &storn::OrderStornoProxy::OrderStorno, in, answered, failed);
    out = reply;
    return rc;
}
