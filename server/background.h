// The background synchronisation worker (background.cpp) and the batch
// cycles it runs (sync_cycles.cpp).
#pragma once

#include "storage/flushorder.h"
#include "storage/tasksync.h"

// The worker thread: started once after the listening socket, it queues the
// daily synchronisation tasks, sends the offline batch and then the queued
// tasks, at start and once per interval, and between intervals restores a
// lost CRM connection. The argument is not used. It takes the server lock
// for each of its steps (a whole batch cycle, the daily tasks, a connection
// check) and never while it sleeps.
void* ServerBackground(void* arg);
// Wakes the worker from its sleep; the stop handler calls it after setting
// force_exit, so that the worker ends instead of starting another step.
void stopBackground();

// When the worker wakes: a full run every `interval` seconds of sleep and a
// wake (with a connection check while the CRM is unreachable) at most
// `tick` seconds apart, so that every interval ends exactly on a wake.
class BackgroundSchedule {
  public:
    // Interval: the flush period when above 0, else the check period when
    // above 0, else 300 with daily synchronisation on, else 0 (disabled).
    // Tick: the check period when above 0 and below the interval, else the
    // interval.
    // `offset` (seconds, below the interval): the first full run comes that
    // long after the start instead of a whole interval, and so every later
    // one; stations started together then spread their full runs.
    BackgroundSchedule(int flushPeriod, int checkPeriod, bool autosyncDaily, int offset = 0);

    bool enabled() const { return interval_ > 0; }
    int interval() const { return interval_; }
    int tick() const { return tick_; }
    // Seconds of the next sleep.
    int nextSleep() const { return sleep_; }
    // Counts the next sleep as slept; true when it completes an interval,
    // that is, when this wake is a full run.
    bool slept();

  private:
    int interval_ = 0;
    int tick_ = 0;
    int elapsed_ = 0;
    int sleep_ = 0;
};

// One offline batch cycle (the caller holds the server lock): collect
// OFFLINE, build, send, on delivery release the rows, drop the temporary
// table. 7 without a set, -2 nothing to send (the empty batch is released),
// else the code of the last step (0: delivered).
int backgoundOfflineSync(storage::FlushOrderList* set);
// One task batch cycle for `task` (the caller holds the server lock): on
// delivery, or with nothing to send, the task leaves the queue. 7 without a
// set or task, 12 for a task without Id, -2 nothing to send, else the code
// of the last step (0: delivered).
int backgoundDaySync(storage::FlushOrderList* set, storage::TaskSync* task);

// Whether a client's "Flush" waits for the batch cycle in progress: the
// worker's offline cycle then stops after its current chunk.
bool flushWaiting();

// Whether the last batch cycle of the worker ended with a chunk the CRM
// refused (a SOAP fault or an HTTP error status) while the connection held.
bool crmRefusedLastBatch();

// The worker's back-off after the CRM refused a chunk: the next attempt
// waits a tick, then twice as long after each further refusal, at most the
// interval; a cycle that is not refused ends the back-off.
class RefusalBackoff {
  public:
    RefusalBackoff(int tick, int interval) : tick_(tick), interval_(interval) {}
    // After a batch pass at `now` (seconds): `refused` or not. Returns the
    // seconds until the next attempt (0: no back-off).
    int after(bool refused, long long now);
    bool active() const { return wait_ > 0; }
    // Whether a pass may start at `now`.
    bool due(long long now) const { return wait_ == 0 || now >= nextTry_; }

  private:
    int tick_, interval_;
    int wait_ = 0;
    long long nextTry_ = 0;
};
