// The batch cycle: collection, chunks, calls, releases and the end.
#include "runner/batch_cycle.h"

#include <string>

#include "common/json_util.h"
#include "common/log.h"
#include "runner/runner.h"
#include "runner/slots.h"

namespace {

void logLine(const std::string& msg) {
    // Runner lines follow the console flag the server set, not a fixed form.
    log(msg, LOG_STREAM, logConsole());
}

// Whether a batch reply carries a CRM error code other than 0.
bool crmRefused(const Json::Value& reply) {
    const Json::Value& err = reply["err"];
    // Only an integer err counts as refused; the string "-1" that batchCycle puts in a fresh
    // answer does not.
    return err.isInt() && err.asInt() != 0;
}

}  // namespace

BatchCycleResult zelvanRunner::runBatchCycle(const storage::TaskSync* task, Json::Value& reply,
                                             bool workerLog, bool (*yield)()) {
    // batchMutex_ lets only one batch cycle run at a time, and the cleanup in endBatchCycle runs
    // while the mutex is still held.
    MutexLock lock(batchMutex_);
    const bool taskBatch = task != nullptr && task->Id() != nullptr;
    BatchCycleResult result;
    try {
        result = batchCycle(task, reply, workerLog, yield);
    } catch (...) {
        // Even when an exception escapes, the slot and the temporary sync data are cleared before
        // it is rethrown.
        endBatchCycle(taskBatch);
        throw;
    }
    endBatchCycle(taskBatch);
    return result;
}

void zelvanRunner::endBatchCycle(bool taskBatch) {
    batchSlot_->clear();
    if (taskBatch)
        db_.clearDaySyncTemp();
    else
        db_.clearOfflineSyncTemp();
}

BatchCycleResult zelvanRunner::batchCycle(const storage::TaskSync* task, Json::Value& reply,
                                          bool workerLog, bool (*yield)()) {
    storage::zelvanDb& db = db_;
    const bool taskBatch = task != nullptr && task->Id() != nullptr;
    // batchMaxOrders of 0 turns chunking off.
    const size_t maxOrders = static_cast<size_t>(conf_.batchMaxOrders);
    const bool chunked = maxOrders > 0;
    const char* delivered =
        taskBatch ? "Синхронизация данных за день успешна" : "Синхронизация offlinе данных успешна";
    BatchCycleResult result;
    // Yielding before collection leaves result.rc at its default and touches no data.
    if (yield != nullptr && yield()) {
        result.step = BatchCycleResult::Yielded;
        return result;
    }

    // Without chunks the whole set is read at once, as one batch.
    storage::SetChunk chunk;
    // In chunked mode the set is only collected here and then read piece by piece by readChunk;
    // otherwise every order goes straight into chunk.orders.
    if (chunked)
        result.rc = taskBatch ? db.collectDaySet(task) : db.collectOfflineSet();
    else
        result.rc = taskBatch ? db.getDaySyncOrders(&chunk.orders, task)
                              : db.getOfflineOrders(&chunk.orders);
    if (result.rc != 0) {
        if (workerLog) logBoth("Ошибка получения данных синхронизации");
        return result;
    }

    bool sent = false;
    for (int n = 1;; n++) {
        if (chunked) {
            // A yield is checked between chunks but never before the first one, so at least one
            // chunk is tried once the set is collected.
            if (n > 1 && yield != nullptr && yield()) {
                result.step = BatchCycleResult::Yielded;
                return result;
            }
            result.rc = db.readChunk(taskBatch, maxOrders, chunk);
            if (result.rc != 0) {
                if (workerLog) logBoth("Ошибка получения данных синхронизации");
                return result;
            }
            if (chunk.empty()) break;
            size_t orders = 0;
            for (const auto& order : chunk.orders) orders += order->sendable() ? 1 : 0;
            if (orders == 0) {
                // Rows that make no order: released without a call.
                if (!taskBatch) db.releaseOfflineChunk(chunk);
                continue;
            }
            logLine("Передача части " + std::to_string(n) + " данных синхронизации [ BatchID : " +
                    chunk.batchId + ", заказов : " + std::to_string(orders) + "]");
        } else if (n > 1 || chunk.orders.empty()) {
            break;
        }
        sent = true;
        result.rc = buildBatch(&chunk.orders, taskBatch);
        if (result.rc != 0) {
            result.step = BatchCycleResult::Build;
            if (workerLog)
                logBoth("Ошибка формирования данных синхронизации [ err: " +
                        std::to_string(result.rc) + "]");
            return result;
        }
        Json::Value answer(Json::objectValue);
        // The answer starts as a failure marker, so a send that fills nothing leaves err "-1"
        // behind.
        answer["err"] = "-1";
        result.rc = sendBatch(answer, taskBatch);
        batchSlot_->clear();
        // The first CRM refusal among delivered chunks is kept: for chunks answering err 0, 5 and
        // 0, reply holds chunk 2's answer, while a failed send always overwrites it.
        if (result.rc != 0 || result.delivered == 0 || !crmRefused(reply)) reply = answer;
        if (result.rc != 0) {
            result.step = BatchCycleResult::Send;
            if (workerLog)
                logBoth("Ошибка синхронизации данных [ err : " + std::to_string(result.rc) +
                        "] : " + Jval2Str(answer["errMsg"]));
            return result;
        }
        if (workerLog) logLine(delivered);
        if (!taskBatch) {
            // Offline orders are released after every call the CRM took, even one with its own
            // error code; a day task is released only once, at the end.
            if (chunked)
                db.releaseOfflineChunk(chunk);
            else
                db.releaseOfflineSyncTask();
        }
        result.delivered++;
    }

    if (!sent) {
        if (workerLog) logLine("Данные для синхронизации отсутствуют");
        result.step = BatchCycleResult::Empty;
        result.rc = kNothingToSend;
        // An unchunked offline cycle with nothing to send still releases the offline sync task.
        if (!chunked && !taskBatch) db.releaseOfflineSyncTask();
    } else {
        result.step = BatchCycleResult::Delivered;
        result.rc = 0;
    }
    // The day task is released on both Empty and Delivered, but not on the early returns for
    // errors or yields.
    if (taskBatch) db.releaseDaySyncTask(task);
    return result;
}
