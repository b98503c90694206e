// storage::zelvanDb, connection side: opening, creation with the schema,
// upgrade of older files, existence checks and the named state values.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <iterator>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/log.h"
#include "storage/schema.h"
#include "storage/texts.h"
#include "storage/zelvandb.h"

namespace storage {

// The DB_ codes are stored in status_ and passed to sqlite3_errstr in errMsg, so they must keep
// SQLite's values, and the build fails if any differs.
static_assert(DB_OK == SQLITE_OK && DB_BUSY == SQLITE_BUSY && DB_NOMEM == SQLITE_NOMEM &&
                  DB_NOTFOUND == SQLITE_NOTFOUND && DB_EMPTY == SQLITE_EMPTY &&
                  DB_NOTADB == SQLITE_NOTADB && DB_ROW == SQLITE_ROW && DB_DONE == SQLITE_DONE,
              "the journal's status codes are SQLite's");

namespace {

// True when anything at all exists at the path, file or not; any stat failure counts as a free
// path.
bool pathTaken(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

void removeFile(const std::string& path) {
    if (pathTaken(path)) std::remove(path.c_str());
}

}  // namespace

zelvanDb::zelvanDb() = default;

zelvanDb::zelvanDb(const char* path) {
    setDBPath(path);
}

zelvanDb::~zelvanDb() {
    close();
}

void zelvanDb::setDBPath(const char* path) {
    // A null path is stored as empty, which open and initDb refuse with DB_NOTFOUND and getDBPath
    // reports as null.
    path_ = path != nullptr ? path : "";
}

const char* zelvanDb::getDBPath() const {
    return path_.empty() ? nullptr : path_.c_str();
}

bool zelvanDb::dbExists(const char* path) {
    return FileExists(path);
}

const char* zelvanDb::errMsg() const {
    RecursiveLock lock(mutex_);
    // Gives the generic text of the last stored status code, not the connection's detailed
    // message.
    return sqlite3_errstr(status_);
}

const char* zelvanDb::getConfigLocationId() const {
    return identity_.locationId.empty() ? nullptr : identity_.locationId.c_str();
}

const char* zelvanDb::getConfigTerminalId() const {
    return identity_.terminalId.empty() ? nullptr : identity_.terminalId.c_str();
}

int zelvanDb::open() {
    RecursiveLock lock(mutex_);
    // A second open is refused while one is live; reopen closes first.
    if (conn_.isOpen()) return status_ = DB_BUSY;
    // Never creates a file: a missing one is left to initDb.
    if (path_.empty() || !FileExists(path_.c_str())) return status_ = DB_NOTFOUND;
    status_ = conn_.open(path_, SQLITE_OPEN_READWRITE);
    if (status_ == SQLITE_OK) useWriteAheadLog();
    return status_;
}

void zelvanDb::useWriteAheadLog() {
    // Each commit is appended to the write-ahead log and made durable with
    // one sync (the rollback journal needs several per commit), and readers
    // beside the server never hold a write back. The mode is kept in the
    // file; when it cannot be set the rollback journal stays in use.
    // Run as statements: the mode the pragma answers is not to be printed.
    Statement mode(conn_, "PRAGMA journal_mode=WAL");
    const bool wal = mode.step() == SQLITE_ROW && mode.row()["journal_mode"] == "wal";
    // FULL syncs every commit; UnsyncedCommits lowers it to NORMAL only for its own scope and sets
    // FULL back.
    Statement(conn_, "PRAGMA synchronous=FULL").step();
    conn_.setWriteAheadLog(wal);
}

int zelvanDb::close() {
    RecursiveLock lock(mutex_);
    conn_.close();
    return DB_OK;
}

int zelvanDb::reopen(const char* path) {
    RecursiveLock lock(mutex_);
    // A null path leaves the current connection open and untouched.
    if (path == nullptr) return status_ = DB_NOTFOUND;
    close();
    setDBPath(path);
    // An existing file is opened; a missing one is created with the schema.
    return dbExists(path) ? open() : initDb();
}

// Stops at the first failing statement and prints errorText followed by the library's message; the
// statements after it are not run.
int zelvanDb::execAll(const char* const* sql, std::size_t count, const char* errorText) {
    for (std::size_t i = 0; i < count; ++i) {
        std::string message;
        int rc = conn_.exec(sql[i], &message);
        if (rc != SQLITE_OK) {
            consoleLine(ERR_STREAM, errorText + message);
            return rc;
        }
    }
    return SQLITE_OK;
}

int zelvanDb::initDb() {
    RecursiveLock lock(mutex_);
    if (conn_.isOpen()) return status_ = DB_BUSY;
    if (path_.empty()) return status_ = DB_NOTFOUND;
    // A path that is already taken is never overwritten, even by an empty or unrelated file.
    if (pathTaken(path_)) return status_ = DB_BUSY;

    int rc = conn_.open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc == SQLITE_OK) {
        rc = execAll(schema::kCreate, std::size(schema::kCreate), text::kCreateError);
        // Closing rolls back whatever the failed creation had begun.
        if (rc != SQLITE_OK) conn_.close();
    }
    if (rc != SQLITE_OK) {
        // A failed creation never leaves a partial file behind.
        removeFile(path_);
        return status_ = rc;
    }

    // The new file gets the WAL mode and its first state values: the schema version, and today as
    // the last sync date.
    useWriteAheadLog();
    PairValue pair;
    pair.set_name(schema::kStateDbVer);
    pair.set_value(schema::kVersion);
    setStatesVal(pair);
    pair.set_name(schema::kStateLastDateSync);
    pair.set_value(now2DayStr());
    setStatesVal(pair);
    return status_ = DB_OK;
}

int zelvanDb::UpgradeDb() {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return status_ = DB_BUSY;

    // The state values that survive the recreation of STATES.
    std::string dbver, lastDate, lastShift;
    bool hasStates = _chk_table_exists(schema::kStatesTable);
    if (hasStates) {
        const std::pair<const char*, std::string*> saved[] = {
            {schema::kStateDbVer, &dbver},
            {schema::kStateLastDateSync, &lastDate},
            {schema::kStateLastShiftSync, &lastShift},
        };
        for (const auto& [name, target] : saved) {
            PairValue pair;
            getStatesVal(name, &pair);
            // A state value without a row leaves its string empty.
            if (pair.value() != nullptr) *target = pair.value();
        }
    }

    // An upgrade is needed when STATES is missing, its version differs, or a required index is
    // missing. The index checks stop querying once needed is true.
    bool needed = !hasStates || dbver != schema::kVersion;
    for (const char* index : schema::kRequiredIndexes)
        if (!needed && !_chk_index_exists(index)) needed = true;

    PairValue pair;
    if (!needed) {
        // A current file is only given a last sync date when it has none.
        if (lastDate.empty()) {
            pair.set_name(schema::kStateLastDateSync);
            pair.set_value(now2DayStr());
            setStatesVal(pair);
        }
        return status_ = DB_OK;
    }

    int oldVersion = -1;
    // An unreadable or negative version counts as -1, older than any other. For example, "" or "x"
    // gives -1 and "2" gives 2, and both run the time-value step, while "3" skips it.
    if (_stoi(dbver, oldVersion) != 0 || oldVersion < 0) oldVersion = -1;

    // Head, optional time-value step and tail run in that order, each only when the one before
    // succeeded.
    int rc = execAll(schema::kUpgradeHead, std::size(schema::kUpgradeHead), text::kUpgradeError);
    if (rc == SQLITE_OK && oldVersion <= 2)
        rc = execAll(schema::kUpgradeTimeVal, std::size(schema::kUpgradeTimeVal),
                     text::kUpgradeError);
    if (rc == SQLITE_OK)
        rc = execAll(schema::kUpgradeTail, std::size(schema::kUpgradeTail), text::kUpgradeError);
    if (rc != SQLITE_OK) {
        // Nothing of a failed upgrade is kept, and the connection is not
        // left inside the half-done transaction.
        if (sqlite3_get_autocommit(conn_.get()) == 0) conn_.exec("ROLLBACK");
        return status_ = rc;
    }

    // The saved states are written back into the recreated STATES. A missing last sync date
    // becomes today, and a missing last shift sync stays unset.
    pair.set_name(schema::kStateDbVer);
    pair.set_value(schema::kVersion);
    setStatesVal(pair);
    pair.set_name(schema::kStateLastDateSync);
    pair.set_value(lastDate.empty() ? now2DayStr() : lastDate);
    setStatesVal(pair);
    if (!lastShift.empty()) {
        pair.set_name(schema::kStateLastShiftSync);
        pair.set_value(lastShift);
        setStatesVal(pair);
    }
    return status_ = DB_OK;
}

// Callers hold the lock. The type is spliced into the SQL text while the name is bound, and UPPER
// on both sides makes the match ignore case.
bool zelvanDb::exists(const char* type, const char* name) {
    if (name == nullptr) {
        status_ = DB_NOMEM;
        return false;
    }
    if (!conn_.isOpen()) {
        status_ = DB_NOTADB;
        return false;
    }
    Statement stmt(conn_, std::string("SELECT 1 as value FROM sqlite_master WHERE type='") + type +
                              "' and UPPER(name)=UPPER(:name) LIMIT 1");
    PairValue found;
    stmt.bindText(":name", name);
    // A matching row gives found a value through pairval_callback; no row leaves it null, which
    // reads as absent.
    int rc = stmt.forEachRow([&found](const Row& row) { pairval_callback(row, found); });
    status_ = rc;
    if (rc != SQLITE_OK) {
        consoleLine(ERR_STREAM, text::kReadError + conn_.errmsg());
        return false;
    }
    return found.value() != nullptr;
}

bool zelvanDb::_chk_table_exists(const char* name) {
    RecursiveLock lock(mutex_);
    return exists("table", name);
}

bool zelvanDb::_chk_index_exists(const char* name) {
    RecursiveLock lock(mutex_);
    return exists("index", name);
}

// Names are stored lowercased, so the argument is lowered to match. Without a row, pair keeps what
// it had and the result is DB_OK, because forEachRow turns DONE into OK.
int zelvanDb::getStatesVal(const char* name, PairValue* pair) {
    RecursiveLock lock(mutex_);
    if (name == nullptr) return status_ = DB_NOTFOUND;
    if (pair == nullptr) return status_ = DB_NOMEM;
    if (!conn_.isOpen()) return status_ = DB_NOTADB;
    Statement stmt(conn_, "SELECT name, value from STATES WHERE name = LOWER(:name) LIMIT 1");
    stmt.bindText(":name", name);
    int rc = stmt.forEachRow([pair](const Row& row) { pairval_callback(row, *pair); });
    if (rc != SQLITE_OK) consoleLine(ERR_STREAM, text::kReadError + conn_.errmsg());
    return status_ = rc;
}

// Upserts in two steps: the insert adds the name only when it is new, then the update sets the
// value either way. A null value leaves :val unbound, so NULL is stored. Success returns DB_DONE
// rather than DB_OK, and status_ is never set.
int zelvanDb::setStatesVal(const PairValue& pair) {
    RecursiveLock lock(mutex_);
    if (!conn_.isOpen()) return DB_NOTADB;
    if (pair.name() == nullptr) return DB_NOTFOUND;
    const std::string name = pair.name();
    const bool hasValue = pair.value() != nullptr;
    const std::string value = hasValue ? pair.value() : "";
    for (const char* sql :
         {"INSERT OR IGNORE INTO STATES (name, value) VALUES (LOWER(:nam), :val) ",
          "UPDATE STATES set value = :val WHERE name=LOWER(:nam)"}) {
        Statement stmt(conn_, sql);
        if (!stmt.ok()) return stmt.rc();
        stmt.bindText(":nam", name);
        if (hasValue) stmt.bindText(":val", value);
        int rc = stmt.step();
        // Stops at the first failing step, so a row inserted before a failing update is kept.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    }
    return DB_DONE;
}

}  // namespace storage
