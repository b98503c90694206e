// "Flush" and "SyncTask". The session holds the server lock for the whole
// command; a Flush's batch cycle (collect, send, release, drop the temporary
// tables) holds the batch cycle lock too, so that it never overlaps one of
// the background worker's.
#include <atomic>

#include "common/log.h"
#include "runner/batch_cycle.h"
#include "server/background.h"
#include "server/envelope.h"
#include "server/handlers.h"
#include "server/server.h"
#include "storage/status.h"

namespace {

// The "SyncTask" reply text of each result; any other result gets
// "Ошибка добавления задания синхронизации".
const struct {
    int rc;
    const char* text;
} kSyncTaskTexts[] = {
    {kTaskQueued, "Успешное добавление задания"},
    {storage::DB_NOMEM, "Ошибка выделения памяти"},
    {kTaskNoDayOrShift, "Не заданы параметры задания"},
    {kTaskNotQueued, "Отсутствует управляющий процесс"},
};

// "Flush" commands waiting for the batch cycle lock (or holding it).
std::atomic<int> flushesWaiting{0};

// Counts a Flush command for its whole life.
struct WaitingFlush {
    WaitingFlush() { flushesWaiting++; }
    ~WaitingFlush() { flushesWaiting--; }
    WaitingFlush(const WaitingFlush&) = delete;
    WaitingFlush& operator=(const WaitingFlush&) = delete;
};

}  // namespace

bool flushWaiting() {
    return flushesWaiting.load() > 0;
}

const char* syncTaskText(int rc) {
    for (const auto& t : kSyncTaskTexts)
        if (t.rc == rc) return t.text;
    return "Ошибка добавления задания синхронизации";
}

void cmdFlush(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    // From here on the Flush may wait for the batch cycle lock: a worker's
    // cycle in progress stops after its current call and lets it in.
    const WaitingFlush waiting;
    storage::TaskSync task;
    task.Prior(5);
    pRun->clearBatchInfo();
    Json::Value& r = reply[name];
    r["err"] = "-1";
    const Json::Value notBuilt = errorMember("-1", requestErrorText(kRequestNotBuilt));
    if (pRun->mkBatchRequest(commandObject[name], &task) != kRequestBuilt) {
        r = notBuilt;
        return;
    }
    // The batch is a task's when the request queued one.
    const BatchCycleResult result = pRun->runBatchCycle(&task, r, false);
    switch (result.step) {
        case BatchCycleResult::Collect:
            logBoth("Ошибка подготовки данных синхронизации");
            [[fallthrough]];
        case BatchCycleResult::Build:
            r = notBuilt;
            break;
        case BatchCycleResult::Empty:
            r["err"] = "0";
            r["errMsg"] = "Нет данных для синхронизации";
            break;
        default:  // the reply of the batch calls
            break;
    }
}

void cmdSyncTask(Json::Value& commandObject, const std::string& name, Json::Value& reply) {
    Json::Value& r = reply[name];
    r["err"] = "-1";
    const int rc = pRun->mkSyncTask(commandObject[name]);
    r["err"] = std::to_string(rc);
    r["errMsg"] = syncTaskText(rc);
}
