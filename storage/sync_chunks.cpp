// storage::zelvanDb, sets sent in chunks: a collected set (temp_batch or
// temp_day_sync) numbered by groups, a group being a purchase with the
// reversals merged into it; the groups read a bounded number at a time, each
// later chunk with a batch number of its own; and the release of one
// delivered offline chunk.
#include <sqlite3.h>

#include <algorithm>

#include "common/log.h"
#include "storage/texts.h"
#include "storage/zelvandb.h"

namespace storage {

namespace {

// The group of a collected row: the key of the purchase it belongs to, as
// the row reader merges (its parent's key, or its own without one).
std::string groupKey(const std::string& alias) {
    return "COALESCE(NULLIF(" + alias + "ParentID, ''), " + alias + "ID)";
}

// The rows of the groups after :after up to :last.
std::string chunkRows(const std::string& table, const std::string& columns) {
    return "SELECT " + columns + " FROM " + table + "_groups AS G JOIN " + table + " AS T ON " +
           groupKey("T.") + " = G.GroupKey WHERE G.N > :after AND G.N <= :last";
}

const char kRowColumns[] =
    "T.ID, T.DateTime, T.OperType, T.ChequeID, T.ParentID, T.Shift, T.OrderRequest, T.Request, "
    "T.LocationID, T.Terminal, T.BatchID, T.TimeVal";

const char kUnsentRow[] = "Операция не передана в ZelvanCRM и удаляется из очереди offline: ";

}  // namespace

int zelvanDb::numberGroups(const char* table) {
    const std::string t = table;
    const std::string sql[] = {
        "DROP TABLE IF EXISTS " + t + "_groups",
        "CREATE TABLE " + t + "_groups (N INTEGER PRIMARY KEY, GroupKey)",
        "CREATE INDEX IF NOT EXISTS " + t + "_group ON " + t + " (" + groupKey("") + ", ID)",
        "INSERT INTO " + t + "_groups (GroupKey) SELECT DISTINCT " + groupKey("") + " FROM " + t +
            " WHERE " + groupKey("") + " IS NOT NULL ORDER BY 1",
    };
    for (const std::string& s : sql) {
        std::string message;
        const int rc = conn_.exec(s, &message);
        if (rc != SQLITE_OK) {
            consoleLine(ERR_STREAM, text::kTempTableError + message);
            return rc;
        }
    }
    return SQLITE_OK;
}

int zelvanDb::collectOfflineSet() {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    int rc = createOfflineSet();
    return rc != SQLITE_OK ? rc : numberGroups("temp_batch");
}

int zelvanDb::collectDaySet(const TaskSync* task) {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    if (task == nullptr) return DB_NOMEM;
    if (task->getDate() == nullptr && task->getShift() == nullptr) return DB_NOMEM;
    int rc = createDaySet(*task);
    return rc != SQLITE_OK ? rc : numberGroups("temp_day_sync");
}

int zelvanDb::readChunk(bool taskSet, std::size_t maxOrders, SetChunk& chunk) {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    const std::string table = taskSet ? "temp_day_sync" : "temp_batch";
    chunk.advance();
    long long groups = 0;
    {
        Statement count(conn_, "SELECT MAX(N) AS n FROM " + table + "_groups");
        const int rc = count.forEachRow([&](const Row& row) { groups = columnInt(row, "n", 0); });
        if (rc != SQLITE_OK) return failed(rc, text::kReadError);
    }
    const long long size = maxOrders > 0 ? static_cast<long long>(maxOrders) : groups;
    chunk.last = std::min(groups, chunk.after + size);
    if (chunk.empty()) return SQLITE_OK;

    if (chunk.after > 0) {
        // A later chunk is a batch of its own: a new number on its rows.
        Savepoint change(conn_);
        int rc = change.begin();
        if (rc == SQLITE_OK) rc = nextBatchNumber(taskSet, text::kTempTableError);
        if (rc == SQLITE_OK) {
            Statement number(conn_, "UPDATE " + table +
                                        " SET BatchID = (SELECT BatchID FROM BatchCount) WHERE "
                                        "ID IN (" +
                                        chunkRows(table, "T.ID") + ")");
            number.bindInt64(":after", chunk.after);
            number.bindInt64(":last", chunk.last);
            const int step = number.step();
            rc = step == SQLITE_DONE ? SQLITE_OK : step;
            if (rc == SQLITE_OK) rc = change.commit();
        }
        if (rc != SQLITE_OK) return failed(rc, text::kTempTableError);
    }

    Statement read(conn_, chunkRows(table, kRowColumns) + " ORDER BY G.N, T.ID");
    read.bindInt64(":after", chunk.after);
    read.bindInt64(":last", chunk.last);
    return readSet(read, chunk.orders, &chunk.unsent, &chunk.batchId);
}

int zelvanDb::releaseOfflineChunk(const SetChunk& chunk) {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    for (const std::string& id : chunk.unsent) log(kUnsentRow + id, ERR_STREAM, logConsole());
    const std::string rows = chunkRows("temp_batch", "T.ID");
    // The batch number and the deletion take effect together or not at all.
    Savepoint change(conn_);
    int rc = change.begin();
    if (rc != SQLITE_OK) return failed(rc, text::kReleaseError);
    const std::string release[] = {
        "UPDATE ALL_OPERATIONS SET BatchId = (Select BatchId from temp_batch WHERE temp_batch.id "
        "= ALL_OPERATIONS.id) WHERE ID IN (" +
            rows + ")",
        "DELETE FROM OFFLINE WHERE ID IN (" + rows + ")",
    };
    for (const std::string& sql : release) {
        Statement stmt(conn_, sql);
        stmt.bindInt64(":after", chunk.after);
        stmt.bindInt64(":last", chunk.last);
        rc = stmt.step();
        if (rc != SQLITE_DONE) return failed(rc, text::kReleaseError);
    }
    rc = change.commit();
    return rc == SQLITE_OK ? rc : failed(rc, text::kReleaseError);
}

}  // namespace storage
