// The metrics a scrape returns, built from the monitoring counters, the
// runner's state flags (atomics: read without the server lock) and one read
// of the journal's backlog.
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <ctime>
#include <limits>
#include <mutex>

#include "common/convert.h"
#include "common/log.h"
#include "server/metrics.h"
#include "server/server.h"
#include "storage/backlog.h"

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

namespace {

// Builds every metric family anew on each scrape. The counters are read from the process-wide
// metrics store and the flags from pRun. One backlog read is guarded by the collector's own mutex.
// Nothing is cached between scrapes, so each family reflects the values at the moment of its read.
class MetricsCollector : public prometheus::Collectable {
  public:
    // started_ is fixed here, once. It becomes the base of the CRM age gauge until the CRM first
    // answers, so it counts from when the collector was made, not from each scrape.
    MetricsCollector(const std::string& dbPath, const std::string& version)
        : backlog_(dbPath), version_(version), started_(time(nullptr)) {}
    std::vector<MetricFamily> Collect() const override;

  private:
    // Appends the three backlog gauges, or none of them when the journal read fails.
    void addBacklog(std::vector<MetricFamily>& out, time_t now) const;

    // One backlog read at a time (the endpoint serves two scrapes at once
    // at most); this is the collector's own lock, never the server's.
    mutable std::mutex journalMutex_;
    // Mutable because Collect is const; it is only read while journalMutex_ is held.
    mutable storage::BacklogReader backlog_;
    // Only touched under journalMutex_. It suppresses repeated log lines during a run of failed
    // reads.
    mutable bool reportedFailure_ = false;
    std::string version_;
    time_t started_;
};

using Labels = std::vector<ClientMetric::Label>;

// Makes an empty family; the caller adds its metrics and then moves it into the output.
MetricFamily family(const char* name, const char* help, MetricType type) {
    MetricFamily f;
    f.name = name;
    f.help = help;
    f.type = type;
    return f;
}

// A Counter family gets the value in the counter field; every other type gets it in the gauge
// field. An empty label list gives an unlabelled series.
void addValue(MetricFamily& f, double value, Labels labels = {}) {
    ClientMetric m;
    m.label = std::move(labels);
    if (f.type == MetricType::Counter)
        m.counter.value = value;
    else
        m.gauge.value = value;
    f.metric.push_back(std::move(m));
}

// Turns per-bucket counts into the cumulative buckets Prometheus expects, with one extra bucket at
// +Inf for values above the last bound. Example: bounds() 2 with inBucket 3, 1, 2 gives cumulative
// 3, 4, 6, so sample_count is 6.
void addHistogram(MetricFamily& f, const metrics::Histogram& h, Labels labels = {}) {
    ClientMetric m;
    m.label = std::move(labels);
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= h.bounds(); i++) {
        cumulative += h.inBucket(i);
        ClientMetric::Bucket b;
        b.cumulative_count = cumulative;
        b.upper_bound =
            i < h.bounds() ? h.boundSeconds(i) : std::numeric_limits<double>::infinity();
        m.histogram.bucket.push_back(b);
    }
    m.histogram.sample_count = cumulative;
    m.histogram.sample_sum = h.sumSeconds();
    f.metric.push_back(std::move(m));
}

// Relaxed loads. Counters read one after another in a scrape are not a single consistent snapshot,
// only each value on its own.
double load(const std::atomic<uint64_t>& c) {
    return static_cast<double>(c.load(std::memory_order_relaxed));
}

// The build, reachability, online and CRM-age gauges. The flags are read through pRun without the
// server lock.
void addState(std::vector<MetricFamily>& out, const std::string& version, time_t started,
              time_t now) {
    const metrics::Store& s = metrics::store();
    MetricFamily info =
        family("zelvan_build_info", "The gateway's version (always 1).", MetricType::Gauge);
    addValue(info, 1, {{"version", version}});
    out.push_back(std::move(info));
    MetricFamily reachable =
        family("zelvan_crm_reachable",
               "1 while the CRM could be reached at the last contact (the network flag), else 0.",
               MetricType::Gauge);
    // Before pRun exists, both flags report 0 rather than reading through a null pointer.
    addValue(reachable, pRun != nullptr && pRun->NetStatus() ? 1 : 0);
    out.push_back(std::move(reachable));
    MetricFamily online =
        family("zelvan_crm_online", "1 while the gateway works online with the CRM, else 0.",
               MetricType::Gauge);
    addValue(online, pRun != nullptr && pRun->isOnline() ? 1 : 0);
    out.push_back(std::move(online));
    const int64_t last = s.crmLastAnswer.load(std::memory_order_relaxed);
    MetricFamily age = family("zelvan_crm_last_success_age_seconds",
                              "Seconds since the CRM last answered a call (since the start of "
                              "the server when it has not answered one yet).",
                              MetricType::Gauge);
    // A stored 0 means no answer yet, so the age counts from started_. Example: now 1000, started_
    // 400, last 0 gives 600; with last 950 it gives 50.
    addValue(age, static_cast<double>(now - (last != 0 ? last : started)));
    out.push_back(std::move(age));
}

// Session count, per-command counters and latency histograms, and the server lock wait histogram.
void addPos(std::vector<MetricFamily>& out) {
    const metrics::Store& s = metrics::store();
    MetricFamily sessions =
        family("zelvan_pos_sessions_open", "POS connections open now.", MetricType::Gauge);
    addValue(sessions, static_cast<double>(s.sessions.load(std::memory_order_relaxed)));
    out.push_back(std::move(sessions));
    MetricFamily commands = family(
        "zelvan_pos_commands_total",
        "POS commands handled, by command and outcome (accepted_online, accepted_offline, "
        "refused_crm, refused_gateway); command \"invalid\" counts requests refused before any "
        "command was read.",
        MetricType::Counter);
    MetricFamily seconds = family("zelvan_pos_command_duration_seconds",
                                  "Time from taking a POS command to its reply being ready, "
                                  "the wait for the server lock included.",
                                  MetricType::Histogram);
    for (size_t c = 0; c < metrics::kCommands; c++) {
        const char* command = metrics::commandName(c);
        for (size_t o = 0; o < size_t(metrics::CommandOutcome::Count); o++) {
            // The invalid-request row only ever gets the RefusedByGateway outcome series. Every
            // other command gets one series per outcome, zeros included.
            if (c == metrics::kInvalidRequest &&
                o != size_t(metrics::CommandOutcome::RefusedByGateway))
                continue;
            addValue(
                commands, load(s.commands[c][o]),
                {{"command", command}, {"outcome", metrics::name(metrics::CommandOutcome(o))}});
        }
        // No latency histogram for invalid requests, since no command ran for them.
        if (c != metrics::kInvalidRequest)
            addHistogram(seconds, s.commandSeconds[c], {{"command", command}});
    }
    out.push_back(std::move(commands));
    out.push_back(std::move(seconds));
    MetricFamily lock = family("zelvan_server_lock_wait_seconds",
                               "Time POS commands waited for the server lock (held by another "
                               "command or the background synchronisation).",
                               MetricType::Histogram);
    addHistogram(lock, s.lockWaitSeconds);
    out.push_back(std::move(lock));
}

// One series per operation and outcome, one histogram and one retry counter per operation. They
// are emitted even at zero, so the series exist from the first scrape.
void addCrm(std::vector<MetricFamily>& out) {
    const metrics::Store& s = metrics::store();
    MetricFamily calls =
        family("zelvan_crm_calls_total",
               "CRM call attempts, by operation and outcome (answered, soap_fault, connect_failed, "
               "closed_or_timeout, tls_failed, http_error, bad_reply).",
               MetricType::Counter);
    MetricFamily seconds =
        family("zelvan_crm_call_duration_seconds", "Time of one CRM call attempt, by operation.",
               MetricType::Histogram);
    MetricFamily retries = family("zelvan_crm_retries_total",
                                  "CRM call attempts after the first one of a call, by operation.",
                                  MetricType::Counter);
    for (size_t op = 0; op < size_t(metrics::CrmOp::Count); op++) {
        const char* operation = metrics::name(metrics::CrmOp(op));
        for (size_t o = 0; o < size_t(metrics::CrmOutcome::Count); o++)
            addValue(
                calls, load(s.crmCalls[op][o]),
                {{"operation", operation}, {"outcome", metrics::name(metrics::CrmOutcome(o))}});
        addHistogram(seconds, s.crmSeconds[op], {{"operation", operation}});
        addValue(retries, load(s.crmRetries[op]), {{"operation", operation}});
    }
    out.push_back(std::move(calls));
    out.push_back(std::move(seconds));
    out.push_back(std::move(retries));
}

// The batch counters by kind and outcome, delivered orders, last batch success, and the journal
// commit histogram and write-error counter.
void addSync(std::vector<MetricFamily>& out) {
    const metrics::Store& s = metrics::store();
    MetricFamily batches =
        family("zelvan_batch_calls_total",
               "Batch_Order_Sync calls, by kind (offline, task) and outcome (delivered, crm_error: "
               "taken with an error code of the CRM, failed: not delivered).",
               MetricType::Counter);
    MetricFamily orders = family("zelvan_batch_orders_delivered_total",
                                 "Orders in batches the CRM took, by kind.", MetricType::Counter);
    for (size_t k = 0; k < size_t(metrics::BatchKind::Count); k++) {
        const char* kind = metrics::name(metrics::BatchKind(k));
        for (size_t o = 0; o < size_t(metrics::BatchOutcome::Count); o++)
            addValue(batches, load(s.batches[k][o]),
                     {{"kind", kind}, {"outcome", metrics::name(metrics::BatchOutcome(o))}});
        addValue(orders, load(s.ordersDelivered[k]), {{"kind", kind}});
    }
    out.push_back(std::move(batches));
    out.push_back(std::move(orders));
    MetricFamily last = family("zelvan_batch_last_success_timestamp_seconds",
                               "When the CRM last took a batch (seconds since the epoch; 0: not "
                               "since the server started).",
                               MetricType::Gauge);
    // A raw epoch timestamp, not an age. 0 stays 0 until a batch is taken.
    addValue(last, static_cast<double>(s.batchLastSuccess.load(std::memory_order_relaxed)));
    out.push_back(std::move(last));

    MetricFamily commit =
        family("zelvan_journal_commit_duration_seconds",
               "Time of one journal commit (the write reaching the disk).", MetricType::Histogram);
    addHistogram(commit, s.journalCommitSeconds);
    out.push_back(std::move(commit));
    MetricFamily errors = family(
        "zelvan_journal_write_errors_total",
        "Journal changes that could not be written (each rolled back whole).", MetricType::Counter);
    addValue(errors, load(s.journalWriteErrors));
    out.push_back(std::move(errors));
}

// Reads the backlog under journalMutex_. The families are built after the lock is released, from
// the local copy b.
void MetricsCollector::addBacklog(std::vector<MetricFamily>& out, time_t now) const {
    storage::Backlog b;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(journalMutex_);
        // The read is the only step under the lock, so a second concurrent scrape waits only for
        // the journal read itself.
        if (backlog_.read(b, error) != SQLITE_OK) {
            // Said once until a read succeeds again; the gauges are left out
            // meanwhile, which the alert rules see as absent.
            if (!reportedFailure_) logBoth("Ошибка чтения журнала для метрик : " + error);
            reportedFailure_ = true;
            return;
        }
        // Cleared on success, so the next failure is logged again.
        reportedFailure_ = false;
    }
    MetricFamily offline =
        family("zelvan_offline_operations", "Operations waiting in OFFLINE to be sent in a batch.",
               MetricType::Gauge);
    addValue(offline, static_cast<double>(b.offline));
    out.push_back(std::move(offline));
    // A result of -1, or an oldest time not before now, gives age 0. Example: now 1000, oldest 940
    // gives 60.
    const time_t oldest = dateTimeStr2time(b.oldest);
    MetricFamily age = family("zelvan_offline_oldest_age_seconds",
                              "Age of the oldest operation waiting in OFFLINE (0 when none waits).",
                              MetricType::Gauge);
    addValue(age, oldest != -1 && now > oldest ? static_cast<double>(now - oldest) : 0);
    out.push_back(std::move(age));
    MetricFamily tasks = family("zelvan_sync_tasks_queued",
                                "Synchronisation tasks (days, shifts, failed Flush batches) "
                                "waiting in SyncTask.",
                                MetricType::Gauge);
    addValue(tasks, static_cast<double>(b.tasks));
    out.push_back(std::move(tasks));
}

// now is taken once, so both age gauges in a scrape use the same instant. The backlog families
// always come last and are the only ones that can be missing.
std::vector<MetricFamily> MetricsCollector::Collect() const {
    const time_t now = time(nullptr);
    std::vector<MetricFamily> out;
    addState(out, version_, started_, now);
    addPos(out);
    addCrm(out);
    addSync(out);
    addBacklog(out, now);
    return out;
}

}  // namespace

// Hands out the collector as a plain Collectable, keeping its type private to this file. The
// dbPath is passed to the backlog reader.
std::shared_ptr<prometheus::Collectable> makeMetricsCollector(const std::string& dbPath,
                                                              const std::string& version) {
    return std::make_shared<MetricsCollector>(dbPath, version);
}
