// The background synchronisation worker: its schedule, the daily
// synchronisation tasks, the task pass and the thread that runs them at
// start and then once per interval, restoring a lost CRM connection between
// intervals. The daily tasks hold the server lock; the batch cycles and the
// connection checks hold the runner's batch cycle lock and make their CRM
// calls on a call context of their own, so that the tills never wait for
// them. The worker checks for a stop before each step and between the calls
// of a cycle; it sleeps on a condition variable the stop handler wakes.
#include "server/background.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "server/handlers.h"
#include "server/server.h"
#include "storage/schema.h"
#include "storage/status.h"

namespace {

const int kDaySeconds = 86400;

std::mutex wakeMutex;
std::condition_variable wakeUp;

// The worker's own lines carry its thread prefix.
void logSync(const std::string& msg) {
    log(threadPrefix() + msg, LOG_STREAM, logConsole());
}

void logLine(const std::string& msg) {
    log(msg, LOG_STREAM, logConsole());
}

// Sleeps `seconds` (a wake that is not the stop's does not shorten it);
// false when the server is stopping.
bool sleepUnlessStopped(int seconds) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    return !wakeUp.wait_for(lock, std::chrono::seconds(seconds), [] { return force_exit != 0; });
}

// Runs `step` unless the server is stopping; false when it is. With
// `serverLock` the step holds the server lock (the stop then ends the
// process while it holds the lock); the batch cycles and the connection
// check take the runner's batch cycle lock instead, so that no POS command
// waits for the CRM's answer to the worker. A step that throws is logged and
// `failed` ends what it left half done; the worker goes on with its next
// step.
template <class Step, class Failed>
bool runStep(bool serverLock, Step step, Failed failed) {
    std::optional<ServerLock> lock;
    if (serverLock) lock.emplace();
    if (force_exit != 0) return false;
    try {
        step();
    } catch (const std::exception& e) {
        logBoth(std::string("Ошибка в процессе проверки offline данных в Background : ") +
                e.what());
        try {
            failed();
        } catch (const std::exception& again) {
            logBoth(again.what());
        }
    }
    return true;
}

template <class Step>
bool locked(Step step) {
    return runStep(true, step, [] {});
}

template <class Step>
bool unlocked(Step step) {
    return runStep(false, step, [] {});
}

bool network() {
    return pRun->NetStatus();
}

// A stored day that names a real date, as YYYYMMDD.
bool isDay(const std::string& day) {
    if (day.size() != 8) return false;
    const time_t start = str2daysecs(day.c_str());
    return start != -1 && time2DayStr(&start) == day;
}

// The automatic daily tasks: every day that is over, with the delay after
// it, is queued once as a task of its own, from the day after the last one
// queued (STATES lastdatesync) up to yesterday.
class DailyTasks {
  public:
    void run() {
        if (!pRun->isAutosyncDailyEnabled()) return;
        if (!ready_ && !start()) return;
        const time_t now = time(nullptr) - pRun->AutosyncDelay();
        logSync("[SYNC TASK] Проверка на наличие автоматических заданий сверки за день");
        while (lastDay_ < now - kDaySeconds) {
            logLine("Автоматическое добавление задания синхронизации данных за день");
            Json::Value request(Json::objectValue);
            request["SyncTask"]["Date"] = day_;
            logLine("Добавление задания автосверки : " + JsonLine(request));
            logSync(syncTaskText(pRun->mkSyncTask(request["SyncTask"])));
            // The day advances whether or not its task was queued.
            lastDay_ += kDaySeconds;
            store(time2DayStr(&lastDay_));
        }
    }

  private:
    // The last day from the journal; a missing value, or one that is no
    // date, is today. When the journal cannot be read (locked past the busy
    // time-out, an I/O error) nothing is stored: the stored day would be
    // lost, and with it the tasks of the days missed. False then, and the
    // next run tries again.
    bool start() {
        storage::PairValue pair;
        const int rc = pRun->Storage().getStatesVal(storage::schema::kStateLastDateSync, &pair);
        if (rc != storage::DB_OK) {
            logBoth("Ошибка чтения даты последней синхронизации за день (lastdatesync) [ err: " +
                    std::to_string(rc) +
                    "] : задания сверки за день отложены до следующей проверки");
            return false;
        }
        const std::string stored = pair.value() != nullptr ? pair.value() : "";
        if (isDay(stored)) {
            day_ = stored;
            pRun->AutosyncLastDayStr(day_.c_str());
        } else {
            store(now2DayStr());
        }
        lastDay_ = str2daysecs(day_.c_str());
        ready_ = true;
        return true;
    }

    void store(const std::string& day) {
        day_ = day;
        storage::PairValue pair;
        pair.set_name(storage::schema::kStateLastDateSync);
        pair.set_value(day_);
        const int rc = pRun->Storage().setStatesVal(pair);
        if (rc != storage::DB_DONE)
            logBoth("Ошибка сохранения даты последней синхронизации за день (lastdatesync) " +
                    day_ + " [ err: " + std::to_string(rc) + "]");
        pRun->AutosyncLastDayStr(day_.c_str());
    }

    bool ready_ = false;
    std::string day_;     // lastdatesync
    time_t lastDay_ = 0;  // its start, in seconds
};

class Worker {
  public:
    void run() {
        if (pRun == nullptr) throw zelvanException("Не проинициализирован объект ZelvanCRM");
        const BackgroundSchedule schedule(pRun->getFlushTimeout(), pRun->getOfflineCheckTimeout(),
                                          pRun->isAutosyncDailyEnabled());
        const std::string start = "[SYNC PROC] Процесс проверки offline данных в Background : ";
        if (!schedule.enabled()) {
            logSync(start + "Отключен");
            return;
        }
        logSync(start + "Запущен (Интервал проверки: " + std::to_string(schedule.interval()) +
                " сек.)");
        // Stations that come back together spread their full runs over the
        // interval: each process starts them at an offset of its own.
        std::random_device seed;
        const int offset = std::uniform_int_distribution<int>(0, schedule.interval() - 1)(seed);
        logSync("[SYNC PROC] Смещение полных проверок в Background : " + std::to_string(offset) +
                " сек.");
        const BackgroundSchedule shifted(pRun->getFlushTimeout(), pRun->getOfflineCheckTimeout(),
                                         pRun->isAutosyncDailyEnabled(), offset);
        backoff_ = RefusalBackoff(shifted.tick(), shifted.interval());
        if (startUpRun()) loop(shifted);
    }

  private:
    // False from each step when the server is stopping.
    bool daily() {
        return locked([this] { daily_.run(); });
    }

    bool offline() {
        set_.release();
        const bool running = unlocked([this] { backgoundOfflineSync(&set_); });
        set_.release();
        return running;
    }

    bool checkConnection() {
        return unlocked([] {
            Json::Value discarded;
            pRun->runConnInfoOnce(discarded);
        });
    }

    // The queued tasks, lowest priority first, then oldest, each in a cycle
    // of its own; a task whose cycle failed stays queued and ends the pass,
    // and so does a lost network (logged in a full run).
    bool taskPass(bool fullRun) {
        bool running = true;
        std::string previous;
        while (running) {
            int rc = 0;
            bool sent = false;
            // A client's "Flush" waiting for the batch cycle lock goes first.
            if (flushWaiting()) break;
            running = runStep(
                false,
                [&] {
                    task_.release();
                    set_.release();
                    if (pRun->Storage().getNextSyncTask(&task_) != 0 || task_.Id() == nullptr)
                        return;
                    // A task whose deletion failed is not sent again in the same pass.
                    if (previous == task_.Id()) return;
                    previous = task_.Id();
                    rc = backgoundDaySync(&set_, &task_);
                    sent = true;
                },
                [&] {
                    // The task stays queued, and the pass ends.
                    rc = -1;
                    sent = true;
                });
            if (!running || !sent) break;
            if (!network()) {
                if (fullRun) logSync("[SYNC PROC] Нет связи");
                break;
            }
            if (rc != 0 && rc != -2) break;
        }
        task_.release();
        set_.release();
        return running;
    }

    // The offline batch, then the task pass; false when stopping.
    bool batches() {
        if (!offline()) return false;
        bool refused = crmRefusedLastBatch();
        if (!network()) {
            logSync("[SYNC PROC] Нет связи");
        } else if (!refused) {
            if (!taskPass(true)) return false;
            refused = crmRefusedLastBatch();
        }
        const int wait = backoff_.after(refused, static_cast<long long>(time(nullptr)));
        if (wait > 0)
            logSync("[SYNC PROC] ZelvanCRM отклонил пакет : повтор через " + std::to_string(wait) +
                    " сек.");
        return true;
    }

    bool startUpRun() {
        if (!daily()) return false;
        if (!network()) return true;
        logSync("[SYNC PROC] Проверка на наличие не переданых данных");
        if (!offline()) return false;
        return !network() || taskPass(false);
    }

    void loop(BackgroundSchedule schedule) {
        while (force_exit == 0 && sleepUnlessStopped(schedule.nextSleep())) {
            const bool fullRun = schedule.slept();
            if (fullRun) {
                logSync("[SYNC PROC] Сервер инициализировал проверку в Background");
                if (!daily()) return;
            }
            if (!network()) {
                logSync("[SYNC PROC] Восстановление сетевого соединения");
                if (!checkConnection()) return;
                if (network()) logSync("[SYNC PROC] Cоединение восстановлено");
            }
            if (!network()) {
                logSync("[SYNC PROC] Нет связи");
                if (fullRun) logSync("[SYNC PROC] Сервер завершил проверку в Background");
                continue;
            }
            // A refused chunk is tried again once its back-off is over, at a
            // tick; a full run during the back-off sends nothing.
            const long long now = static_cast<long long>(time(nullptr));
            const bool retry = backoff_.active() && backoff_.due(now);
            if (!fullRun && !retry) continue;
            if (backoff_.due(now)) {
                if (!batches()) return;
            } else {
                logSync("[SYNC PROC] Передача отложена после отказа ZelvanCRM");
            }
            if (fullRun) logSync("[SYNC PROC] Сервер завершил проверку в Background");
        }
    }

    DailyTasks daily_;
    RefusalBackoff backoff_{0, 0};
    storage::TaskSync task_;
    storage::FlushOrderList set_;
};

}  // namespace

BackgroundSchedule::BackgroundSchedule(int flushPeriod, int checkPeriod, bool autosyncDaily,
                                       int offset) {
    if (flushPeriod > 0)
        interval_ = flushPeriod;
    else if (checkPeriod > 0)
        interval_ = checkPeriod;
    else
        interval_ = autosyncDaily ? 300 : 0;
    tick_ = checkPeriod > 0 && checkPeriod < interval_ ? checkPeriod : interval_;
    sleep_ = tick_;
    if (offset > 0 && offset < interval_) {
        elapsed_ = interval_ - offset;
        sleep_ = std::min(tick_, offset);
    }
}

int RefusalBackoff::after(bool refused, long long now) {
    if (!refused) {
        wait_ = 0;
        return 0;
    }
    wait_ = wait_ == 0 ? tick_ : std::min(interval_, 2 * wait_);
    nextTry_ = now + wait_;
    return wait_;
}

bool BackgroundSchedule::slept() {
    elapsed_ += sleep_;
    if (elapsed_ >= interval_) {
        elapsed_ = 0;
        sleep_ = tick_;
        return true;
    }
    sleep_ = std::min(tick_, interval_ - elapsed_);
    return false;
}

void stopBackground() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    wakeUp.notify_all();
}

void* ServerBackground(void*) {
    pthread_detach(pthread_self());
    try {
        Worker().run();
    } catch (const std::exception& e) {
        // The worker ends; the server goes on serving its clients.
        log(e.what(), LOG_STREAM, logConsole());
        log(e.what(), ERR_STREAM, logConsole());
    }
    return nullptr;
}
