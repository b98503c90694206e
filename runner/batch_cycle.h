// One batch cycle, the same for "Flush", "SyncTask"'s tasks and the
// background worker: collect the set (the offline batch, or a task's day
// and/or shift), cut it into chunks of at most BatchMaxOrders orders (a
// reversal always stays with the purchase it is merged into; 0: the whole
// set in one call), and for each chunk build the request, send it, and on
// delivery release exactly the rows it carried; a chunk that fails ends the
// cycle and leaves its rows and every later one for the next cycle. A task
// leaves the queue only once all its chunks were delivered. In every case
// the temporary tables are dropped at the end.
#pragma once

struct BatchCycleResult {
    // The step that ended the cycle.
    enum Step {
        Collect,    // the set could not be collected or read: rc the journal's code
        Empty,      // nothing to send (the empty set released): rc kNothingToSend
        Build,      // a request could not be built: rc its code
        Send,       // a chunk did not reach the CRM: rc the call's result
        Delivered,  // every chunk reached the CRM: rc 0
        Yielded,    // stopped between chunks for a waiting "Flush": rc 0
    };
    Step step = Collect;
    int rc = 0;
    int delivered = 0;  // chunks the CRM received
};

// zelvanRunner::runBatchCycle(task, reply, workerLog, yield) runs one
// cycle for `task` (null, or a task without Id: the offline batch) under the
// batch cycle lock. `reply` receives the batch reply to show: the first
// delivered chunk's whose CRM error code was not 0, else the last call's.
// With `workerLog` the background worker's lines are logged (empty set,
// failures, each delivery). `yield`, when given, is asked before the cycle
// and between its chunks whether to stop there (what is not sent stays for
// the next cycle; a task stays queued).
