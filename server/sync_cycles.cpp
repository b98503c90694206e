// The batch cycles of the background worker: the offline batch and one task
// batch, each run as the one batch cycle (runner/batch_cycle.h) that "Flush"
// runs too, between the worker's own log lines. They run without the server
// lock: the POS commands go on while the worker waits for the CRM.
#include "common/log.h"
#include "runner/batch_cycle.h"
#include "runner/soap/crm_soap.h"
#include "server/background.h"
#include "server/server.h"

namespace {

// Set by each worker cycle (the worker's thread only).
bool refusedLast = false;

// A chunk that reached the CRM and was refused: a fault or an HTTP status,
// not a lost connection.
bool refusedBy(const BatchCycleResult& result) {
    return result.step == BatchCycleResult::Send && !crm::noConnection(result.rc);
}

void logLine(const std::string& msg) {
    log(msg, LOG_STREAM, logConsole());
}

// The cycle's result as the worker reports it: kNothingToSend, 0 every
// chunk delivered (or stopped for a waiting "Flush"), else the failing code.
int cycleCode(const BatchCycleResult& result) {
    return result.step == BatchCycleResult::Yielded ? 0 : result.rc;
}

// Where a worker's cycle stops between its calls: at a stop, and (the
// offline batch) for a client's "Flush", which then sends the rest.
bool offlineYield() {
    return force_exit != 0 || flushWaiting();
}
bool taskYield() {
    return force_exit != 0;
}

// One worker cycle for `task` (null: the offline batch), then its end line;
// returns the cycle's code.
int workerCycle(const storage::TaskSync* task, bool (*yield)(), const char* endLine) {
    Json::Value reply(Json::objectValue);
    const BatchCycleResult result = pRun->runBatchCycle(task, reply, true, yield);
    refusedLast = refusedBy(result);
    logLine(endLine);
    return cycleCode(result);
}

}  // namespace

bool crmRefusedLastBatch() {
    return refusedLast;
}

int backgoundOfflineSync(storage::FlushOrderList* set) {
    if (set == nullptr) return 7;
    logLine("Проверка offline данных синхронизации ");
    return workerCycle(nullptr, offlineYield, "Завершение проверки offline данных синхронизации");
}

int backgoundDaySync(storage::FlushOrderList* set, storage::TaskSync* task) {
    if (set == nullptr || task == nullptr) return 7;
    if (task->Id() == nullptr) {
        logLine("Отсутствует задание синхронизации за день");
        return 12;
    }
    const char* batch = task->getBatchId();
    logLine(
        std::string("Проверка данных синхронизации за день [") +
        (batch != nullptr ? std::string("BatchID : ") + batch : std::string("ID : ") + task->Id()) +
        "]");
    if (task->getDate() == nullptr && task->getShift() == nullptr) {
        // Nothing can ever be collected for a task without day and shift:
        // it leaves the queue instead of stopping every later pass.
        logBoth("Ошибка получения данных синхронизации");
        pRun->Storage().releaseDaySyncTask(task);
        logLine("Завершение проверки данных синхронизации за день");
        return 7;
    }
    return workerCycle(task, taskYield, "Завершение проверки данных синхронизации за день");
}
