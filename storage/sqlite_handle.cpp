// Owners of the SQLite connection, prepared statements and savepoints.
#include "storage/sqlite_handle.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/convert.h"
#include "common/log.h"
#include "common/metrics.h"

namespace storage {

int Connection::open(const std::string& path, int flags) {
    close();
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        close();
        return rc;
    }
    // A write waits for a reader of the file (an operator's view, a backup)
    // to finish instead of failing at once.
    sqlite3_busy_timeout(db_, kBusyTimeoutMillis);
    // A page cache that holds an offline backlog of some thousand
    // operations while it is collected, sent and released (the default,
    // 2 MiB, reads most pages from the file again at every step).
    sqlite3_exec(db_, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    return rc;
}

void Connection::close() {
    if (db_ == nullptr) return;
    std::vector<sqlite3_stmt*> unused;
    {
        // A statement in use is finalized when it is handed back.
        std::lock_guard<std::mutex> lock(keptMutex_);
        for (auto& entry : kept_)
            if (!entry.second.inUse) unused.push_back(entry.second.stmt);
        kept_.clear();
    }
    for (sqlite3_stmt* stmt : unused) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// The library is never called while keptMutex_ is held: a thread that holds
// the connection's own mutex (UnsyncedCommits) borrows statements too.
sqlite3_stmt* Connection::borrow(const std::string& sql, int& rc) const {
    {
        std::lock_guard<std::mutex> lock(keptMutex_);
        auto it = kept_.find(sql);
        if (it != kept_.end() && !it->second.inUse) {
            it->second.inUse = true;
            rc = SQLITE_OK;
            return it->second.stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(keptMutex_);
    if (kept_.find(sql) == kept_.end() && kept_.size() < kKeptLimit) kept_[sql] = Kept{stmt, true};
    return stmt;
}

void Connection::giveBack(sqlite3_stmt* stmt) const {
    if (stmt == nullptr) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    {
        std::lock_guard<std::mutex> lock(keptMutex_);
        // A kept statement is found under its own text.
        auto it = kept_.find(sqlite3_sql(stmt));
        if (it != kept_.end() && it->second.stmt == stmt) {
            it->second.inUse = false;
            return;
        }
    }
    sqlite3_finalize(stmt);  // one prepared while the kept one was in use
}

std::string Connection::errmsg() const {
    return db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(SQLITE_MISUSE);
}

int Connection::exec(const std::string& sql, std::string* errText) {
    if (db_ == nullptr) {
        if (errText != nullptr) *errText = sqlite3_errstr(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), callback, nullptr, &err);
    // The library's error text is copied and released at once.
    if (errText != nullptr) *errText = err != nullptr ? err : (rc != SQLITE_OK ? errmsg() : "");
    sqlite3_free(err);
    return rc;
}

int callback(void*, int columns, char** values, char** names) {
    std::string out;
    for (int i = 0; i < columns; ++i) {
        out += names[i];
        out += " = ";
        out += values[i] != nullptr ? values[i] : "NULL";
        out += "\n";
    }
    consoleWrite(LOG_STREAM, out);
    return 0;
}

Statement::Statement(const Connection& conn, const std::string& sql, Use use) : conn_(conn) {
    if (!conn.isOpen()) return;
    if (use == Kept) {
        stmt_ = conn.borrow(sql, rc_);
        kept_ = stmt_ != nullptr;
        return;
    }
    rc_ = sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt_, nullptr);
    if (rc_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    if (kept_)
        conn_.giveBack(stmt_);
    else
        sqlite3_finalize(stmt_);
}

namespace {

int indexOf(sqlite3_stmt* stmt, const char* name) {
    return stmt != nullptr ? sqlite3_bind_parameter_index(stmt, name) : 0;
}

}  // namespace

int Statement::bindText(const char* name, const std::string& value) {
    int i = indexOf(stmt_, name);
    if (i == 0) return SQLITE_OK;
    return sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()),
                             SQLITE_TRANSIENT);
}

int Statement::bindInt(const char* name, int value) {
    int i = indexOf(stmt_, name);
    return i == 0 ? SQLITE_OK : sqlite3_bind_int(stmt_, i, value);
}

int Statement::bindInt64(const char* name, long long value) {
    int i = indexOf(stmt_, name);
    return i == 0 ? SQLITE_OK : sqlite3_bind_int64(stmt_, i, value);
}

int Statement::bindDecimal(const char* name, const std::string& value) {
    const bool signOrDigit =
        !value.empty() && (value[0] == '-' || isdigit(static_cast<unsigned char>(value[0])));
    if (signOrDigit) {
        errno = 0;
        char* end = nullptr;
        const long long number = strtoll(value.c_str(), &end, 10);
        if (errno == 0 && end != value.c_str() && *end == '\0') return bindInt64(name, number);
    }
    return bindText(name, value);
}

int Statement::bindNull(const char* name) {
    int i = indexOf(stmt_, name);
    return i == 0 ? SQLITE_OK : sqlite3_bind_null(stmt_, i);
}

int Statement::step() {
    return stmt_ != nullptr ? sqlite3_step(stmt_) : rc_;
}

Row Statement::row() const {
    Row row;
    if (stmt_ == nullptr) return row;
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) continue;
        std::string name = sqlite3_column_name(stmt_, i);
        toLower(name);
        const unsigned char* text = sqlite3_column_text(stmt_, i);
        int bytes = sqlite3_column_bytes(stmt_, i);
        row[name] = text != nullptr ? std::string(reinterpret_cast<const char*>(text), bytes) : "";
    }
    return row;
}

int Statement::forEachRow(const std::function<void(const Row&)>& onRow) {
    for (;;) {
        int rc = step();
        if (rc == SQLITE_DONE) return SQLITE_OK;
        if (rc != SQLITE_ROW) return rc;
        onRow(row());
    }
}

std::string Statement::expandedSql() const {
    if (stmt_ == nullptr) return "";
    char* sql = sqlite3_expanded_sql(stmt_);
    std::string text = sql != nullptr ? sql : sqlite3_sql(stmt_);
    sqlite3_free(sql);
    return text;
}

UnsyncedCommits::UnsyncedCommits(Connection& conn)
    : conn_(conn), active_(conn.isOpen() && conn.writeAheadLog()) {
    if (!active_) return;
    sqlite3_mutex_enter(sqlite3_db_mutex(conn_.get()));
    Statement(conn_, "PRAGMA synchronous=NORMAL", Statement::Kept).step();
}

UnsyncedCommits::~UnsyncedCommits() {
    if (!active_) return;
    Statement(conn_, "PRAGMA synchronous=FULL", Statement::Kept).step();
    sqlite3_mutex_leave(sqlite3_db_mutex(conn_.get()));
}

namespace {

constexpr const char kSavepoint[] = "zelvan_write";

// Runs one of the savepoint's statements (kept prepared: a savepoint opens
// and ends every journal write).
int run(Connection& conn, const char* verb) {
    Statement stmt(conn, std::string(verb) + kSavepoint, Statement::Kept);
    const int rc = stmt.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

Savepoint::~Savepoint() {
    rollback();
}

int Savepoint::begin() {
    outermost_ = conn_.isOpen() && sqlite3_get_autocommit(conn_.get()) != 0;
    int rc = run(conn_, "SAVEPOINT ");
    active_ = rc == SQLITE_OK;
    if (!active_) metrics::journalWriteError();
    return rc;
}

int Savepoint::commit() {
    if (!active_) return SQLITE_MISUSE;
    // The outermost release is the commit that reaches the disk.
    const auto started = metrics::Clock::now();
    int rc = run(conn_, "RELEASE ");
    if (rc == SQLITE_OK) {
        active_ = false;
        if (outermost_) metrics::journalCommit(metrics::Clock::now() - started);
    } else {
        rollback();
    }
    return rc;
}

void Savepoint::rollback() {
    if (!active_) return;
    active_ = false;
    // Every change is committed unless one of its steps failed.
    metrics::journalWriteError();
    // Undo the changes, then drop the savepoint itself (which ends the
    // transaction it opened, if it opened one).
    run(conn_, "ROLLBACK TO ");
    run(conn_, "RELEASE ");
    // A statement left in progress (one that failed waiting for a lock and
    // was not reset) keeps RELEASE from ending the transaction. Left open,
    // it would hold every later change of the connection uncommitted: the
    // transaction this savepoint opened is rolled back as a whole instead.
    if (outermost_ && sqlite3_get_autocommit(conn_.get()) == 0) conn_.exec("ROLLBACK");
}

}  // namespace storage
