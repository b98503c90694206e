// What the gateway counts about itself for monitoring: the hooks called
// where things happen (POS commands, CRM calls, batches, journal commits)
// and the counters and histograms they update, read by the metrics endpoint
// (server/metrics_endpoint.cpp). Every hook is a few relaxed atomic
// additions on storage laid out at compile time: no lock, no allocation,
// nothing formatted, so that the purchase path pays nothing measurable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace metrics {

using Clock = std::chrono::steady_clock;

// The CRM's operations.
enum class CrmOp : uint8_t {
    ConnectionCheck,
    GetInfo,
    ProcOrder,
    OrderStorno,
    HoldPoints,
    UnholdPoints,
    BatchOrderSync,
    Count
};
// How one attempt of a CRM call ended.
enum class CrmOutcome : uint8_t {
    Answered,         // a reply was read (whatever error code it carries)
    SoapFault,        // a SOAP fault
    ConnectFailed,    // no TCP connection (refused, unreachable, connect time-out)
    ClosedOrTimeout,  // closed without an answer, or none within the time-out
    TlsFailed,        // handshake or certificate
    HttpError,        // an HTTP status, or an answer that could not be read as HTTP
    BadReply,         // an answer that is no reply of the operation (XML, envelope)
    Count
};
// What a POS command was answered.
enum class CommandOutcome : uint8_t {
    AcceptedOnline,    // done, the CRM confirmed it (or it needs no CRM)
    AcceptedOffline,   // done without the CRM: answered "Offline" "1" and "err" 0
    RefusedByCrm,      // the CRM answered with an error code of its own
    RefusedByGateway,  // not done: bad request, CRM unreachable, journal failure
    Count
};
enum class BatchKind : uint8_t { Offline, Task, Count };
enum class BatchOutcome : uint8_t {
    Delivered,  // the CRM took the batch
    CrmError,   // the CRM took it with an error code of its own (released all the same)
    Failed,     // it did not get through; everything stays queued
    Count
};

// Label values, as exposed.
const char* name(CrmOp op);
const char* name(CrmOutcome outcome);
const char* name(CommandOutcome outcome);
const char* name(BatchKind kind);
const char* name(BatchOutcome outcome);

// Commands are counted by index: the ten commands in code order, then
// unknown command names, then requests whose envelope was refused.
constexpr size_t kCommands = 12;
constexpr size_t kUnknownCommand = 10;
constexpr size_t kInvalidRequest = 11;
const char* commandName(size_t index);

// A histogram with fixed upper bounds (in nanoseconds, ascending; one more
// bucket for what lies above them). Counts are kept per bucket and summed up
// when read.
class Histogram {
  public:
    static constexpr size_t kMaxBounds = 16;
    // Sets the upper bounds (`count` ascending values in seconds, at most
    // kMaxBounds) before any observation.
    void setBounds(const double* boundsSeconds, size_t count);
    void observe(Clock::duration d);

    size_t bounds() const { return count_; }
    double boundSeconds(size_t i) const { return static_cast<double>(boundsNs_[i]) / 1e9; }
    // Observations in bucket i alone (i == bounds(): above every bound).
    uint64_t inBucket(size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
    double sumSeconds() const {
        return static_cast<double>(sumNs_.load(std::memory_order_relaxed)) / 1e9;
    }

  private:
    int64_t boundsNs_[kMaxBounds] = {};
    size_t count_ = 0;
    std::atomic<uint64_t> buckets_[kMaxBounds + 1] = {};
    std::atomic<uint64_t> sumNs_{0};
};

using Counter = std::atomic<uint64_t>;

// Everything the hooks update, in one place for the endpoint to read.
struct Store {
    Store();
    Counter commands[kCommands][size_t(CommandOutcome::Count)] = {};
    Histogram commandSeconds[kCommands];
    Histogram lockWaitSeconds;
    std::atomic<int64_t> sessions{0};
    Counter crmCalls[size_t(CrmOp::Count)][size_t(CrmOutcome::Count)] = {};
    Histogram crmSeconds[size_t(CrmOp::Count)];
    Counter crmRetries[size_t(CrmOp::Count)] = {};
    // Seconds since the epoch of the last answered CRM call, 0 for none.
    std::atomic<int64_t> crmLastAnswer{0};
    Counter batches[size_t(BatchKind::Count)][size_t(BatchOutcome::Count)] = {};
    Counter ordersDelivered[size_t(BatchKind::Count)] = {};
    std::atomic<int64_t> batchLastSuccess{0};  // seconds since the epoch, 0 for none
    Histogram journalCommitSeconds;
    Counter journalWriteErrors{0};
};
const Store& store();

// The hooks.
void command(int cmdCode, CommandOutcome outcome, Clock::duration took);
void invalidRequest();
void lockWait(Clock::duration waited);
void sessionOpened();
void sessionClosed();
void crmAttempt(CrmOp op, CrmOutcome outcome, Clock::duration took);
void crmRetry(CrmOp op);
// A batch call of `orders` orders has ended.
void batchCall(BatchKind kind, BatchOutcome outcome, size_t orders);
void journalCommit(Clock::duration took);
void journalWriteError();

}  // namespace metrics
