// storage::zelvanDb, synchronisation sets: the offline batch (OFFLINE) and
// the task batch (a day and/or shift of ALL_OPERATIONS) collected into their
// temporary tables and read into orders, the release of a delivered offline
// batch, and the temporary tables dropped.
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "common/log.h"
#include "storage/texts.h"
#include "storage/zelvandb.h"

namespace storage {

namespace {

// Every offline purchase with its own request, and every offline reversal,
// with the request, station and terminal of its purchase when both the
// reversal and its purchase have an outcome; each row carries the batch
// number. A reversal without an outcome was interrupted before its reply
// (batch cycles never overlap a command), and one without a purchase cannot
// be merged: neither is sent (no purchase request, no order), and both
// leave OFFLINE with the release instead of waiting there for ever.
const char kCreateTempBatch[] =
    "CREATE Table temp_batch AS SELECT ID, DateTime, OperType, ChequeID, ParentID, Shift, "
    "OrderRequest, Request, LocationID, Terminal, BatchID, TimeVal FROM (SELECT OP.ID, "
    "OP.Datetime, OP.OperType, OP.ChequeID, OP.ParentID, OP.Shift, OP.Request AS OrderRequest, "
    "NULL AS Request, OP.LocationID, OP.Terminal, BP.BatchID, OP.TimeVal FROM OFFLINE AS OP, "
    "BatchCount AS BP WHERE OP.OperType=3 UNION ALL SELECT AO.ID, AO.Datetime, AO.OperType, "
    "AO.ChequeID, AO.ParentID, AO.Shift, A.Request AS OrderRequest, AO.Request, "
    "COALESCE(A.LocationID, AO.LocationID) as LocationID, COALESCE(A.Terminal, AO.Terminal) as "
    "Terminal, BO.BatchID, AO.TimeVal FROM OFFLINE AS OT, ALL_OPERATIONS AS AO, BatchCount AS BO "
    "LEFT JOIN (SELECT ID, DateTime, OperType, ParentID, LocationID, Terminal, Request, "
    "ErrorCode, TimeVal FROM ALL_OPERATIONS) as A ON A.ID=AO.ParentID AND A.OperType=3 AND "
    "A.ErrorCode IS NOT NULL AND AO.ErrorCode IS NOT NULL WHERE OT.OperType = 4 AND AO.ID = "
    "OT.ID)";

// The day's and/or shift's purchases with an outcome and its reversals with
// or without one, numbered with the task's batch number: the head, the
// conditions of the purchases, the middle, the conditions of the reversals
// and ")".
const char kDaySetHead[] =
    "CREATE Table temp_day_sync AS SELECT ID, DateTime, OperType, ChequeID, ParentID, Shift, "
    "OrderRequest, Request, LocationID, Terminal, BatchID, TimeVal FROM (SELECT OP.ID, "
    "OP.Datetime, OP.OperType, OP.ChequeID, OP.ParentID, OP.Shift, OP.Request AS OrderRequest, "
    "NULL AS Request, OP.LocationID, OP.Terminal, :batch AS BatchID, OP.TimeVal FROM "
    "ALL_OPERATIONS AS OP WHERE OP.OperType=3 AND OP.ErrorCode IS NOT NULL";
const char kDaySetMiddle[] =
    " UNION ALL SELECT AO.ID, AO.Datetime, AO.OperType, AO.ChequeID, AO.ParentID, AO.Shift, "
    "A.Request AS OrderRequest, AO.Request, COALESCE(A.LocationID, AO.LocationID) as LocationID, "
    "COALESCE(A.Terminal, AO.Terminal) as Terminal, :batch AS BatchID, AO.TimeVal FROM "
    "ALL_OPERATIONS AS AO LEFT JOIN (SELECT ID, DateTime, OperType, ParentID, LocationID, "
    "Terminal, Request, ErrorCode FROM ALL_OPERATIONS) as A ON A.ID=AO.ParentID AND "
    "A.OperType=3 AND A.ErrorCode IS NOT NULL WHERE AO.OperType = 4";

// The release looks every row of the set up by its key, for each row of
// ALL_OPERATIONS and of OFFLINE: without an index that is a scan of the set
// per row, which grows with the square of a backlog.
const char kIndexTempBatch[] = "CREATE INDEX temp_batch_id ON temp_batch (ID)";

const char kSelectSet[] =
    "SELECT ID, DateTime, OperType, ChequeID, ParentID, Shift, OrderRequest, Request, "
    "LocationID, Terminal, BatchID, TimeVal FROM ";

const char kMarkSent[] =
    "UPDATE ALL_OPERATIONS SET BatchId = (Select BatchId from temp_batch WHERE temp_batch.id = "
    "ALL_OPERATIONS.id) WHERE EXISTS (SELECT * FROM temp_batch WHERE temp_batch.id = "
    "ALL_OPERATIONS.id)";
const char kDeleteSent[] =
    "DELETE FROM OFFLINE WHERE ID=(SELECT ID FROM temp_batch WHERE OFFLINE.ID=temp_batch.ID)";

const char kUnsentRow[] = "Операция не передана в ZelvanCRM и удаляется из очереди offline: ";

// The day and shift conditions of a task, on the table alias `a`. The day is
// a prefix of DateTime, compared as text.
std::string taskConditions(const TaskSync& task, const std::string& a) {
    std::string sql;
    if (task.getDate() != nullptr)
        sql += " AND substr(" + a + ".Datetime, 1, length(:date)) = :date";
    if (task.getShift() != nullptr) sql += " AND " + a + ".Shift = :shift";
    return sql;
}

}  // namespace

int zelvanDb::readSet(Statement& stmt, FlushOrderList& list, std::vector<std::string>* unsent,
                      std::string* batchId) {
    std::vector<std::string> rows;
    int rc = stmt.forEachRow([&](const Row& row) {
        rows.push_back(columnText(row, "id"));
        if (batchId != nullptr && batchId->empty()) *batchId = columnText(row, "batchid");
        offline_callback(row, identity_, list);
    });
    if (rc != SQLITE_OK) return failed(rc, text::kReadError);
    if (unsent != nullptr) {
        std::set<std::string> sent;
        for (const auto& order : list)
            if (order->sendable()) sent.insert(order->Rows.begin(), order->Rows.end());
        // A row without a key is never deleted: it is not reported either.
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(*unsent),
                     [&](const std::string& id) { return !id.empty() && sent.count(id) == 0; });
    }
    return SQLITE_OK;
}

int zelvanDb::createOfflineSet() {
    offlineUnsent_.clear();
    // On a failure the savepoint rolls everything back.
    Savepoint change(conn_);
    int rc = change.begin();
    if (rc != SQLITE_OK) return failed(rc, text::kTempTableError);
    rc = nextBatchNumber(false, text::kTempTableError);
    if (rc != SQLITE_OK) return rc;
    const char* const create[] = {"DROP TABLE IF EXISTS temp_batch", kCreateTempBatch,
                                  kIndexTempBatch};
    rc = execAll(create, std::size(create), text::kTempTableError);
    if (rc != SQLITE_OK) return rc;
    rc = change.commit();
    return rc == SQLITE_OK ? rc : failed(rc, text::kTempTableError);
}

int zelvanDb::createDaySet(const TaskSync& task) {
    Savepoint change(conn_);
    int rc = change.begin();
    if (rc != SQLITE_OK) return failed(rc, text::kTempTableError);
    const char* const drop[] = {"DROP TABLE IF EXISTS temp_day_sync"};
    rc = execAll(drop, std::size(drop), text::kTempTableError);
    if (rc != SQLITE_OK) return rc;
    Statement create(conn_, kDaySetHead + taskConditions(task, "OP") + kDaySetMiddle +
                                taskConditions(task, "AO") + ")");
    if (task.getBatchId() != nullptr) create.bindDecimal(":batch", task.getBatchId());
    if (task.getDate() != nullptr) create.bindText(":date", task.getDate());
    if (task.getShift() != nullptr) create.bindDecimal(":shift", task.getShift());
    rc = create.step();
    if (rc != SQLITE_DONE) return failed(rc, text::kTempTableError);
    rc = change.commit();
    return rc == SQLITE_OK ? rc : failed(rc, text::kTempTableError);
}

int zelvanDb::getOfflineOrders(FlushOrderList* list) {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    if (list == nullptr) return DB_NOMEM;
    const int rc = createOfflineSet();
    if (rc != SQLITE_OK) return rc;
    Statement rows(conn_, std::string(kSelectSet) + "temp_batch ORDER BY ID");
    return readSet(rows, *list, &offlineUnsent_);
}

int zelvanDb::getDaySyncOrders(FlushOrderList* list, const TaskSync* task) {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    if (list == nullptr || task == nullptr) return DB_NOMEM;
    if (task->getDate() == nullptr && task->getShift() == nullptr) return DB_NOMEM;
    const int rc = createDaySet(*task);
    if (rc != SQLITE_OK) return rc;
    Statement rows(conn_, std::string(kSelectSet) + "temp_day_sync ORDER BY ID");
    return readSet(rows, *list, nullptr);
}

int zelvanDb::releaseOfflineSyncTask() {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    // Rows that leave OFFLINE without having been sent are named first, as
    // found when the set was collected.
    for (const std::string& id : offlineUnsent_) log(kUnsentRow + id, ERR_STREAM, logConsole());

    // The batch number and the deletion take effect together or not at all.
    Savepoint change(conn_);
    int rc = change.begin();
    if (rc != SQLITE_OK) return failed(rc, text::kReleaseError);
    const char* const release[] = {kMarkSent, kDeleteSent};
    rc = execAll(release, std::size(release), text::kReleaseError);
    if (rc != SQLITE_OK) return rc;
    rc = change.commit();
    if (rc != SQLITE_OK) return failed(rc, text::kReleaseError);
    offlineUnsent_.clear();
    return rc;
}

int zelvanDb::clearOfflineSyncTemp() {
    RecursiveLock lock(mutex_);
    offlineUnsent_.clear();
    if (!conn_.isOpen()) return DB_NOTADB;
    const char* const drop[] = {"DROP Table IF EXISTS temp_batch",
                                "DROP TABLE IF EXISTS temp_batch_groups"};
    return execAll(drop, std::size(drop), text::kTempDropError);
}

int zelvanDb::clearDaySyncTemp() {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    const char* const drop[] = {"DROP Table IF EXISTS temp_day_sync",
                                "DROP TABLE IF EXISTS temp_day_sync_groups"};
    return execAll(drop, std::size(drop), text::kTempDropError);
}

}  // namespace storage
