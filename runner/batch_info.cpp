// Batch synchronisation: the Batch_Order_Sync request built from a set of
// orders, the "Flush" and "SyncTask" requests that queue a task, and the
// batch call with its own retries and time-outs (the cycle that drives them:
// batch_cycle.cpp).
#include <algorithm>
#include <cctype>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "runner/call.h"
#include "runner/request_rules.h"
#include "runner/runner.h"
#include "runner/slots.h"

namespace {

// True only for 1 to `maxLength` ASCII digits, so an empty value fails; the cap of 9 for a shift
// keeps any accepted number within an int, e.g. "999999999".
bool decimalDigits(const std::string& s, size_t maxLength) {
    return !s.empty() && s.size() <= maxLength &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return isdigit(c) != 0; });
}

// The day and shift of a "Flush" or "SyncTask" request. A "Date" of 7
// characters or fewer is ignored, a longer one cut to its first 8, which
// must then be digits; a "Shift" must be a decimal number (of an int).
struct TaskValues {
    std::string date, shift;
    bool valid = true;
    // True when neither a day nor a shift was given. `mkSyncTask` rejects such a request, while
    // `mkBatchRequest` runs the offline batch for it.
    bool empty() const { return date.empty() && shift.empty(); }
};

// A request that is not an object yields empty values with `valid` true. A "Date" of "1234567" is
// dropped, and "123456789" becomes "12345678".
TaskValues taskValues(const Json::Value& request) {
    TaskValues v;
    if (!request.isObject()) return v;
    v.shift = Jval2Str(request["Shift"]);
    v.date = Jval2Str(request["Date"]);
    if (v.date.size() <= 7)
        v.date.clear();
    else
        v.date.resize(8);
    // Each value is checked only when present; for example, a "Shift" of "2a" makes the whole
    // request invalid.
    v.valid = (v.date.empty() || decimalDigits(v.date, 8)) &&
              (v.shift.empty() || decimalDigits(v.shift, 9));
    if (!v.valid) {
        logBoth(
            "Параметры задания синхронизации отклонены (Date: день ГГГГММДД, Shift: номер "
            "смены) : " +
            JsonLine(request));
    }
    return v;
}

// Turns the orders of a set into the que elements of the request; every
// value is copied into the slot.
class BatchBuilder {
  public:
    // The builder writes into `slot`, and `taskBatch` chooses "Reconciliation" over "Offline" for
    // every order it builds.
    BatchBuilder(RequestSlot<batch::BatchOrderSyncInput>& slot, const RunnerConfig& conf,
                 bool taskBatch)
        : slot_(slot), conf_(conf), taskBatch_(taskBatch) {}

    // Builds one que element from a stored order. When the order has a parent request, its own
    // OrderNum is sent as ParentOrderNum next to its ChequeNum as OrderNum.
    batch::QueueOrder order(const storage::FlushOrder& o) {
        batch::QueueOrder q;
        q.LoyCardType = always(zelvanCardInfo::_get_cardIdentTypeSoapStrValue(
            static_cast<LoyCardNumberIdent>(o.CardIdent)));
        q.BatchId = opt(o.BatchID);
        q.LOYCardGSCount = always(n2str(o.GSCount));
        q.LoyCardNumber = opt(o.CardNum);
        q.OrderNum = opt(o.ChequeNum);
        if (o.ParentRequest) q.ParentOrderNum = opt(o.OrderNum);
        q.ReconciliationType = always(taskBatch_ ? "Reconciliation" : "Offline");
        q.SourceSystem = opt(conf_.sourceSystem);
        if (o.Request) {
            auto* gas = slot_.element<batch::QueueGasRequest>();
            station(*gas, *o.Request);
            // Without its own UTC time, a request with a parent takes the parent's UTC time.
            const std::string& utc = o.Request->DateTimeUTC.empty() && o.ParentRequest
                                         ? o.ParentRequest->DateTimeUTC
                                         : o.Request->DateTimeUTC;
            gas->GasOperationDateUTC = opt(utc);
            q.GasRequest = gas;
        }
        if (o.ParentRequest) {
            auto* parent = slot_.element<batch::QueueParentGasRequest>();
            station(*parent, *o.ParentRequest);
            q.ParentGasRequest = parent;
        }
        // The item list element is created even for an order without items.
        q.ListOfOrderEntryItems = slot_.element<batch::QueueItemList>();
        for (const storage::FlushOrderElem& e : o.Items)
            q.ListOfOrderEntryItems->OrderEntryItem.push_back(item(e));
        return q;
    }

  private:
    // `always` copies a value into the slot even when it is empty, so the element is always sent.
    std::string* always(const std::string& v) { return slot_.text(v); }
    // `opt` gives null for an empty value, which leaves the element out of the request.
    std::string* opt(const std::string& v) { return v.empty() ? nullptr : slot_.text(v); }

    // The station elements GasRequest and ParentGasRequest share.
    template <class Gas>
    void station(Gas& gas, const storage::RequestInfo& info) {
        gas.GasTerminalId = opt(stationIdent(conf_, Json::Value(info.Terminal), conf_.terminal));
        const std::string dateTime = paddedDateTime(info.DateTime);
        // The local operation date is set only when `paddedDateTime` yields a value.
        if (!dateTime.empty()) gas.GasOperationDate = always(crmDateTime(dateTime));
        gas.GasStationId = opt(stationIdent(conf_, Json::Value(info.Location), conf_.location));
        gas.GasStationOperId = always(info.OperID);
        gas.GasStationOperatorName = always(info.OperFIO);
        gas.GasStationShiftNum = always(n2str(info.Shift));
    }

    batch::QueueItem item(const storage::FlushOrderElem& e) {
        batch::QueueItem it;
        it.IntegrationId = opt(e.IntId);
        it.QuantityRequested = always(n2str(e.Cnt));
        it.VEKBaseItemCost = always(n2str(e.Price));
        it.VEKProductIntegrationId = opt(productCode(conf_, e.Art));
        it.PaymentTypeDetail = opt(e.PayInfo);
        it.PaymentType = opt(e.Pay);
        // Discounts and subscriptions belong to a source system.
        const bool withSource = !conf_.sourceSystem.empty();
        // Discount and subscription ids are dropped without a configured SourceSystem.
        if (withSource && e.DiscountId) it.DiscountId = always(*e.DiscountId);
        if (withSource && e.SubscriptionId) it.SubscriptionId = always(*e.SubscriptionId);
        // The discount amount is sent only next to a discount or subscription id actually set,
        // never on its own.
        if ((it.DiscountId != nullptr || it.SubscriptionId != nullptr) && e.DiscountCnt)
            it.ItemDiscount = always(n2str(*e.DiscountCnt));
        return it;
    }

    RequestSlot<batch::BatchOrderSyncInput>& slot_;
    const RunnerConfig& conf_;
    bool taskBatch_;
};

}  // namespace

// Empties the slot under `batchMutex_`, the same lock that building and sending take.
void zelvanRunner::clearBatchInfo() {
    MutexLock lock(batchMutex_);
    batchSlot_->clear();
}

BatchBuildResult zelvanRunner::genServiceBatchRequest(const storage::FlushOrderList* orders,
                                                      bool taskBatch) {
    MutexLock lock(batchMutex_);
    // `buildBatch` and `sendBatch` expect `batchMutex_` to be held; these wrappers take it.
    return buildBatch(orders, taskBatch);
}

int zelvanRunner::runBatchInfo(Json::Value& out, bool taskBatch) {
    MutexLock lock(batchMutex_);
    return sendBatch(out, taskBatch);
}

BatchBuildResult zelvanRunner::buildBatch(const storage::FlushOrderList* orders, bool taskBatch) {
    // The slot is cleared before the empty check, so a null or empty set leaves no earlier request
    // behind to be sent.
    batchSlot_->clear();
    if (orders == nullptr || orders->empty()) return kBatchSetEmpty;
    RequestSlot<batch::BatchOrderSyncInput>& slot = *batchSlot_;
    batch::BatchOrderSyncInput* in = slot.create();
    in->ListOfOrders = slot.element<batch::QueueOrderList>();
    BatchBuilder builder(slot, conf_, taskBatch);
    // Null or unsendable orders are skipped. A set without any sendable order still returns
    // `kBatchBuilt`, with an empty ListOfOrders.
    for (const auto& order : *orders)
        if (order && order->sendable())
            in->ListOfOrders->OrderEntry.push_back(builder.order(*order));
    return kBatchBuilt;
}

int zelvanRunner::mkSyncTask(const Json::Value& request) {
    // Without a master context, nothing is checked or queued.
    if (!master_) return kTaskNotQueued;
    const TaskValues v = taskValues(request);
    if (!v.valid || v.empty()) return kTaskNoDayOrShift;
    storage::TaskSync task;
    if (!v.shift.empty()) task.setShift(v.shift);
    if (!v.date.empty()) task.setDate(v.date);
    // The result is the journal's code for storing the task.
    return db_.setSyncTask(&task);
}

RequestResult zelvanRunner::mkBatchRequest(const Json::Value& request, storage::TaskSync* task) {
    // The offline-command flag is cleared on every path, even when the request is refused.
    cmdOffline_ = false;
    if (!master_ || task == nullptr) return kRequestNotBuilt;
    const TaskValues v = taskValues(request);
    if (!v.valid) return kRequestNotBuilt;  // nothing is queued or sent
    // Empty values leave `task` untouched and store nothing, and the cycle takes this as the
    // offline batch.
    if (v.empty()) return kRequestBuilt;    // the offline batch
    if (!v.shift.empty()) task->setShift(v.shift);
    if (!v.date.empty()) task->setDate(v.date);
    // On success the stored task carries the day and/or shift just set.
    if (db_.setSyncTask(task) != 0) {
        logBoth("Ошибка подготовки данных синхронизации");
        return kRequestNotBuilt;
    }
    return kRequestBuilt;
}

int zelvanRunner::sendBatch(Json::Value& out, bool taskBatch) {
    batch::BatchOrderSyncInput* in = batchSlot_->get();
    // A request must have been built beforehand. Without one, or without a master context, no
    // attempt starts.
    if (!master_ || in == nullptr) return kCallNotStarted;
    CallVariant variant;
    variant.taskBatch = taskBatch;
    // The batch row gives its own retries and send/receive time-out, and `taskBatch` chooses the
    // task's values over the offline batch's.
    CrmCall call(*this, metrics::CrmOp::BatchOrderSync, batchChannel_, variant);

    Json::Value reply(Json::objectValue);
    call.start(reply);
    int crmCode = 0;
    const int rc = call.run(
        reply, &batch::BatchOrderSyncProxy::BatchOrderSync, in,
        [&](const batch::BatchOrderSyncOutput& response) {
            // Delivered; a CRM error code is shown but changes nothing.
            reply.removeMember("errInfo");
            reply["err"] = "0";
            reply["errMsg"] = "Успешное выполнение операции";
            reply["Offline"] = "0";
            const std::string& message = crm::text(response.ErrorMessage);
            if (!message.empty()) {
                reply["errMsg"] = cleanText(message);
                reply["errInfo"] = message;
            }
            const std::string& code = crm::text(response.ErrorCode);
            if (!code.empty()) {
                // The code is stored as a number, and any non-zero value counts as a CRM error in
                // monitoring. For example, "5" gives "err" 5 and "Выявлена ошибка", while "0"
                // keeps the success text.
                const int value = crmCode = atoiClamp(code);
                reply["err"] = value;
                reply["errMsg"] = value != 0 ? "Выявлена ошибка" : "Успешное выполнение операции";
            }
        },
        [&](crm::CallKind kind, bool) {
            // "errMsg" is the fault string, or stays as it was.
            if (crm::noConnection(kind)) reply["errMsg"] = "Нет связи";
        });
    out = reply;
    // The outcome is Failed for any transport result other than SOAP_OK, else CrmError for a
    // non-zero CRM code, else Delivered, together with the number of orders in the request.
    metrics::batchCall(taskBatch ? metrics::BatchKind::Task : metrics::BatchKind::Offline,
                       rc != SOAP_OK  ? metrics::BatchOutcome::Failed
                       : crmCode != 0 ? metrics::BatchOutcome::CrmError
                                      : metrics::BatchOutcome::Delivered,
                       in->ListOfOrders != nullptr ? in->ListOfOrders->OrderEntry.size() : 0);
    // Only the transport result is returned; a CRM error code does not change it.
    return rc;
}
