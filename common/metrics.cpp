// The monitoring counters: their label values, bucket bounds and hooks.
#include "common/metrics.h"

#include <ctime>
#include <iterator>

namespace metrics {

namespace {

// Bucket bounds in seconds: a POS command or a CRM call takes from a
// fraction of a millisecond (loopback) to its time-outs; the server lock is
// mostly free; a journal commit is one sync of the disk.
const double kCallBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                              0.25,   0.5,   1,      2.5,   5,    10,    30,   60};
// Each bound table may hold at most Histogram::kMaxBounds (16) values, since setBounds keeps only
// the first 16; kCallBounds uses all 16 and this table uses 14.
const double kLockBounds[] = {0.00001, 0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05,
                              0.1,     0.5,    1,      5,     10,    30,   60};
const double kCommitBounds[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                0.05,   0.1,     0.25,   0.5,   1,      2.5,   5};

// The label tables are indexed by enum value, so their order must follow the enum declarations;
// the static_asserts below check only the lengths, not the order.
const char* const kCrmOps[] = {"Connection_Check", "Get_Info",    "Proc_Order",
                               "Order_Storno",     "Hold_Points", "Unhold_Points",
                               "Batch_Order_Sync"};
const char* const kCrmOutcomes[] = {"answered",          "soap_fault", "connect_failed",
                                    "closed_or_timeout", "tls_failed", "http_error",
                                    "bad_reply"};
const char* const kCommandOutcomes[] = {"accepted_online", "accepted_offline", "refused_crm",
                                        "refused_gateway"};
const char* const kBatchKinds[] = {"offline", "task"};
const char* const kBatchOutcomes[] = {"delivered", "crm_error", "failed"};
// In command code order (1 to 10), then the two that are no command.
const char* const kCommandNames[] = {"Connect",   "CardInfo",   "PayBonus", "PayReturn",
                                     "HoldBonus", "HoldReturn", "Undo",     "Flush",
                                     "End",       "SyncTask",   "unknown",  "invalid"};

// A table one entry short or long fails the build here, rather than making name() read past the
// table's end.
static_assert(std::size(kCrmOps) == size_t(CrmOp::Count));
static_assert(std::size(kCrmOutcomes) == size_t(CrmOutcome::Count));
static_assert(std::size(kCommandOutcomes) == size_t(CommandOutcome::Count));
static_assert(std::size(kBatchKinds) == size_t(BatchKind::Count));
static_assert(std::size(kBatchOutcomes) == size_t(BatchOutcome::Count));
static_assert(std::size(kCommandNames) == kCommands);

// The single Store that every hook updates and store() exposes; its constructor sets all histogram
// bounds.
Store gStore;

Store& theStore() {
    return gStore;
}

// Relaxed order is enough because each counter is an independent tally: a reader may see one
// counter already raised and a related one not yet.
template <class T>
void add(T& counter, uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
}

int64_t now() {
    return static_cast<int64_t>(time(nullptr));
}

// A command's index in the counters: the ten commands in code order, else
// the unknown command's.
size_t commandIndex(int cmdCode) {
    // For example, code 3 gives index 2 (PayBonus), while 0, 11 or a negative code all give index
    // 10; index 11 is reached only through invalidRequest().
    return cmdCode >= 1 && cmdCode <= 10 ? size_t(cmdCode - 1) : kUnknownCommand;
}

}  // namespace

// The argument must be below Count, because each value is used directly as the table index.
const char* name(CrmOp op) {
    return kCrmOps[size_t(op)];
}
const char* name(CrmOutcome outcome) {
    return kCrmOutcomes[size_t(outcome)];
}
const char* name(CommandOutcome outcome) {
    return kCommandOutcomes[size_t(outcome)];
}
const char* name(BatchKind kind) {
    return kBatchKinds[size_t(kind)];
}
const char* name(BatchOutcome outcome) {
    return kBatchOutcomes[size_t(outcome)];
}

const char* commandName(size_t index) {
    return kCommandNames[index];
}

void Histogram::setBounds(const double* boundsSeconds, size_t count) {
    // Clamping keeps boundsNs_ and buckets_ in range whatever count the caller passes.
    count_ = count < kMaxBounds ? count : kMaxBounds;
    // Bounds are kept as whole nanoseconds, so 0.0005 s becomes 500000.
    for (size_t i = 0; i < count_; i++) boundsNs_[i] = static_cast<int64_t>(boundsSeconds[i] * 1e9);
}

void Histogram::observe(Clock::duration d) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    size_t i = 0;
    while (i < count_ && ns > boundsNs_[i]) i++;
    add(buckets_[i]);
    // A negative duration still counts in bucket 0 but adds nothing to the sum.
    add(sumNs_, static_cast<uint64_t>(ns > 0 ? ns : 0));
}

Store::Store() {
    // Every command and every CRM operation shares the kCallBounds buckets.
    for (Histogram& h : commandSeconds) h.setBounds(kCallBounds, std::size(kCallBounds));
    for (Histogram& h : crmSeconds) h.setBounds(kCallBounds, std::size(kCallBounds));
    lockWaitSeconds.setBounds(kLockBounds, std::size(kLockBounds));
    journalCommitSeconds.setBounds(kCommitBounds, std::size(kCommitBounds));
}

const Store& store() {
    return theStore();
}

void command(int cmdCode, CommandOutcome outcome, Clock::duration took) {
    Store& s = theStore();
    const size_t i = commandIndex(cmdCode);
    // The count is split by outcome, while the duration goes to one histogram per command whatever
    // the outcome.
    add(s.commands[i][size_t(outcome)]);
    s.commandSeconds[i].observe(took);
}

void invalidRequest() {
    // An invalid request is always counted as refused by the gateway and records no duration.
    add(theStore().commands[kInvalidRequest][size_t(CommandOutcome::RefusedByGateway)]);
}

void lockWait(Clock::duration waited) {
    theStore().lockWaitSeconds.observe(waited);
}

void sessionOpened() {
    theStore().sessions.fetch_add(1, std::memory_order_relaxed);
}

void sessionClosed() {
    // The gauge stays right only if each sessionOpened() is matched by exactly one
    // sessionClosed().
    theStore().sessions.fetch_sub(1, std::memory_order_relaxed);
}

void crmAttempt(CrmOp op, CrmOutcome outcome, Clock::duration took) {
    Store& s = theStore();
    add(s.crmCalls[size_t(op)][size_t(outcome)]);
    s.crmSeconds[size_t(op)].observe(took);
    // Only an answered attempt stamps crmLastAnswer, even if its reply carries an error code; the
    // stamp is wall-clock seconds and not steady-clock time.
    if (outcome == CrmOutcome::Answered) s.crmLastAnswer.store(now(), std::memory_order_relaxed);
}

void crmRetry(CrmOp op) {
    add(theStore().crmRetries[size_t(op)]);
}

void batchCall(BatchKind kind, BatchOutcome outcome, size_t orders) {
    Store& s = theStore();
    add(s.batches[size_t(kind)][size_t(outcome)]);
    // A failed batch counts only in batches; a CrmError batch still adds its orders and stamps
    // batchLastSuccess, because it was released.
    if (outcome == BatchOutcome::Failed) return;
    add(s.ordersDelivered[size_t(kind)], orders);
    s.batchLastSuccess.store(now(), std::memory_order_relaxed);
}

void journalCommit(Clock::duration took) {
    theStore().journalCommitSeconds.observe(took);
}

void journalWriteError() {
    add(theStore().journalWriteErrors);
}

}  // namespace metrics
