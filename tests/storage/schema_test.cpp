// The journal file: creation with its schema, opening, existence checks and
// the named state values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/convert.h"
#include "tests/storage/journal_fixture.h"

using journaltest::countRaw;
using journaltest::execRaw;
using journaltest::JournalTest;
using journaltest::queryRaw;
using journaltest::valueRaw;
using storage::PairValue;
using storage::zelvanDb;

namespace {

// One sqlite_master row as compared: type, name and creation text. The stored SQL keeps its
// spacing exactly as written.
struct SchemaObject {
    std::string type, name, sql;
};

// What sqlite_master must hold for a new file, in creation order.
const std::vector<SchemaObject> kExpectedSchema = {
    {"table", "STATES",
     "CREATE TABLE STATES ( name VARCHAR (40) PRIMARY KEY ON CONFLICT IGNORE NOT NULL CONSTRAINT "
     "chk_states_name CHECK (name = lower(name) AND name IN ('version', 'dbver', 'lastdatesync', "
     "'lastshiftsync') ), value NOT NULL)"},
    {"table", "ALL_OPERATIONS",
     "CREATE TABLE ALL_OPERATIONS (ID PRIMARY KEY ASC ON CONFLICT IGNORE, DateTime, OperType "
     "INTEGER, ChequeID, ParentID, Terminal, LocationID, Shift INTEGER, ErrorCode INTEGER, Status "
     "INTEGER, Request, Response, Offline INTEGER, BatchID INTEGER, TimeVal)"},
    {"table", "OFFLINE",
     "CREATE TABLE OFFLINE        (ID PRIMARY KEY ASC ON CONFLICT IGNORE, DateTime, OperType "
     "INTEGER, ChequeID, ParentID, Terminal, LocationID, Shift INTEGER, Request, BatchID INTEGER, "
     "TimeVal)"},
    {"table", "BatchCount", "CREATE TABLE BatchCount (BatchID INTEGER)"},
    {"table", "SyncTask",
     "CREATE TABLE SyncTask (ID PRIMARY KEY ON CONFLICT IGNORE DEFAULT (strftime('%s','now')) NOT "
     "NULL, Shift INTEGER, Datetime, BatchID  INTEGER UNIQUE ON CONFLICT IGNORE, Priority INTEGER "
     "NOT NULL DEFAULT (20))"},
    {"index", "StatesName_INDEX", "CREATE INDEX StatesName_INDEX ON STATES ( name )"},
    {"index", "DateTime_INDEX", "CREATE INDEX DateTime_INDEX   ON ALL_OPERATIONS ( DateTime   )"},
    {"index", "ID_INDEX", "CREATE INDEX ID_INDEX         ON ALL_OPERATIONS ( ID         )"},
    {"index", "ParentID_INDEX", "CREATE INDEX ParentID_INDEX   ON ALL_OPERATIONS ( ParentID   )"},
    {"index", "OperType_INDEX", "CREATE INDEX OperType_INDEX   ON ALL_OPERATIONS ( OperType   )"},
    {"index", "ChequeID_INDEX", "CREATE INDEX ChequeID_INDEX   ON ALL_OPERATIONS ( ChequeID   )"},
    {"index", "Terminal_INDEX", "CREATE INDEX Terminal_INDEX   ON ALL_OPERATIONS ( Terminal   )"},
    {"index", "Shift_INDEX", "CREATE INDEX Shift_INDEX      ON ALL_OPERATIONS ( Shift      )"},
    {"index", "Status_INDEX", "CREATE INDEX Status_INDEX     ON ALL_OPERATIONS ( Status     )"},
    {"index", "ErrorCode_INDEX", "CREATE INDEX ErrorCode_INDEX  ON ALL_OPERATIONS ( ErrorCode  )"},
    {"index", "Offline_INDEX", "CREATE INDEX Offline_INDEX    ON ALL_OPERATIONS ( Offline    )"},
    {"index", "LocationID_INDEX", "CREATE INDEX LocationID_INDEX ON ALL_OPERATIONS ( LocationID )"},
    {"index", "TimeVal_INDEX", "CREATE INDEX TimeVal_INDEX    ON ALL_OPERATIONS ( TimeVal    )"},
    {"index", "OfflineID_INDEX", "CREATE INDEX OfflineID_INDEX       ON OFFLINE ( ID )"},
    {"index", "OfflineParentID_INDEX",
     "CREATE INDEX OfflineParentID_INDEX ON OFFLINE ( ParentID )"},
    {"index", "OfflineDateTime_INDEX",
     "CREATE INDEX OfflineDateTime_INDEX ON OFFLINE ( DateTime )"},
    {"index", "OfflineOperType_INDEX",
     "CREATE INDEX OfflineOperType_INDEX ON OFFLINE ( OperType )"},
    {"index", "OfflineChequeID_INDEX",
     "CREATE INDEX OfflineChequeID_INDEX ON OFFLINE ( ChequeID )"},
    {"index", "OfflineBatchID_INDEX", "CREATE INDEX OfflineBatchID_INDEX  ON OFFLINE ( BatchID  )"},
    {"index", "OfflineTimeVal_INDEX", "CREATE INDEX OfflineTimeVal_INDEX  ON OFFLINE ( TimeVal  )"},
    {"trigger", "INSERT_NEW_NUM",
     "CREATE TRIGGER INSERT_NEW_NUM BEFORE INSERT ON BatchCount FOR EACH ROW WHEN EXISTS(SELECT "
     "BatchID FROM BatchCount)  BEGIN Select RAISE(IGNORE); END"},
};

// Refuses CREATE TRIGGER on every connection opened while it is registered,
// so that a schema statement of the creation fails.
int denyTrigger(void*, int action, const char*, const char*, const char*, const char*) {
    // An authorizer that denies trigger creation alone. The creation's tables and indexes succeed,
    // and the INSERT_NEW_NUM trigger fails with SQLITE_AUTH.
    return action == SQLITE_CREATE_TRIGGER ? SQLITE_DENY : SQLITE_OK;
}
// An auto-extension entry point: SQLite calls it for each connection opened while it is
// registered, and it installs the authorizer there.
int installDenyTrigger(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_set_authorizer(db, denyTrigger, nullptr);
    return SQLITE_OK;
}
// sqlite3_auto_extension takes a void(*)(void), hence the cast. Keeping one constant means
// register and cancel pass the same pointer.
void (*const kDenyTriggerExtension)() = reinterpret_cast<void (*)()>(&installDenyTrigger);

}  // namespace

// sqlite_master rows are compared in rowid order, that is, creation order. "sql IS NOT NULL" drops
// the automatic primary-key indexes, whose sql is NULL. After creation, STATES holds exactly
// "dbver" = "3" and "lastdatesync" = today's day string.
TEST_F(JournalTest, CreatesTheSchemaStatementByStatementAsWritten) {
    auto rows = queryRaw(path(),
                         "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                         "ORDER BY rowid");
    ASSERT_EQ(rows.size(), kExpectedSchema.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["type"], kExpectedSchema[i].type) << i;
        EXPECT_EQ(rows[i]["name"], kExpectedSchema[i].name) << i;
        EXPECT_EQ(rows[i]["sql"], kExpectedSchema[i].sql) << kExpectedSchema[i].name;
    }
    EXPECT_EQ(db_.err(), 0);
    EXPECT_EQ(valueRaw(path(), "SELECT value FROM STATES WHERE name='dbver'"), "3");
    EXPECT_EQ(valueRaw(path(), "SELECT value FROM STATES WHERE name='lastdatesync'"), now2DayStr());
    EXPECT_EQ(countRaw(path(), "STATES"), 2);
}

// BatchCount starts with one row, BatchID 1. INSERT_NEW_NUM ignores any insert once a row exists,
// so inserting 5 leaves that one row unchanged.
TEST_F(JournalTest, KeepsExactlyOneBatchCounterRow) {
    EXPECT_EQ(valueRaw(path(), "SELECT BatchID FROM BatchCount"), "1");
    execRaw(path(), "INSERT INTO BatchCount VALUES(5)");
    EXPECT_EQ(countRaw(path(), "BatchCount"), 1);
    EXPECT_EQ(valueRaw(path(), "SELECT BatchID FROM BatchCount"), "1");
}

// initDb returns its status and also leaves it in err(). A missing directory gives
// SQLITE_CANTOPEN. An existing file gives DB_BUSY and keeps its content. An empty path gives
// DB_NOTFOUND. A second initDb on an open connection gives DB_BUSY and stays open.
TEST(JournalCreation, RefusesWhatCannotBeCreatedAndLeavesNoFile) {
    testsupport::TempDir dir;
    const std::string existing = dir.write("existing.db3", "keep me");
    struct Case {
        const char* name;
        std::string path;
        bool openFirst;
        int status;
    };
    const Case cases[] = {
        {"directory missing", dir.file("no/such/dir/zelvan.db3"), false, SQLITE_CANTOPEN},
        {"file already there", existing, false, storage::DB_BUSY},
        {"empty path", "", false, storage::DB_NOTFOUND},
        {"connection already open", dir.file("open.db3"), true, storage::DB_BUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvanDb db(c.path.c_str());
        if (c.openFirst) {
            // The first call creates the file and opens it, so the second call meets an open
            // connection.
            ASSERT_EQ(db.initDb(), 0);
        }
        EXPECT_EQ(db.initDb(), c.status);
        EXPECT_EQ(db.err(), c.status);
        EXPECT_EQ(db.isOpen(), c.openFirst);
    }
    EXPECT_FALSE(testsupport::fileExists(dir.file("no/such/dir/zelvan.db3")));
    EXPECT_EQ(testsupport::readFile(existing), "keep me");
}

// The extension is registered before initDb so its connection gets the authorizer. stderr is
// captured to check the printed message. Afterwards the connection is closed and neither the file
// nor its rollback journal is left behind.
TEST(JournalCreation, FailedSchemaStatementRemovesTheFile) {
    testsupport::TempDir dir;
    const std::string path = dir.file("zelvan.db3");
    zelvanDb db(path.c_str());
    ASSERT_EQ(sqlite3_auto_extension(kDenyTriggerExtension), SQLITE_OK);
    testing::internal::CaptureStderr();
    int rc = db.initDb();
    std::string err = testing::internal::GetCapturedStderr();
    // Cancelled before the retry at the end, so that initDb can create its trigger there.
    sqlite3_cancel_auto_extension(kDenyTriggerExtension);

    EXPECT_EQ(rc, SQLITE_AUTH);
    EXPECT_EQ(db.err(), SQLITE_AUTH);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(err, "Create DataBase Error: not authorized\n");
    EXPECT_FALSE(testsupport::fileExists(path));
    EXPECT_FALSE(testsupport::fileExists(path + "-journal"));
    // The same path can be created afterwards.
    EXPECT_EQ(db.initDb(), 0);
}

// Without a path, err() is DB_EMPTY, with SQLite's SQLITE_EMPTY message, and open() fails with
// DB_NOTFOUND. open() never creates a file; reopen() creates a missing one and opens an existing
// one. reopen(nullptr) gives DB_NOTFOUND.
TEST(JournalOpen, OpensOnlyExistingFilesAndReportsItsStatus) {
    testsupport::TempDir dir;
    const std::string path = dir.file("zelvan.db3");
    zelvanDb db;
    EXPECT_EQ(db.err(), storage::DB_EMPTY);
    EXPECT_STREQ(db.errMsg(), sqlite3_errstr(SQLITE_EMPTY));
    EXPECT_EQ(db.getDBPath(), nullptr);
    EXPECT_EQ(db.open(), storage::DB_NOTFOUND);  // no path

    db.setDBPath(path.c_str());
    EXPECT_STREQ(db.getDBPath(), path.c_str());
    EXPECT_FALSE(zelvanDb::dbExists(path.c_str()));
    EXPECT_FALSE(zelvanDb::dbExists(nullptr));
    EXPECT_EQ(db.open(), storage::DB_NOTFOUND);  // never creates the file
    EXPECT_FALSE(testsupport::fileExists(path));

    EXPECT_EQ(db.reopen(path.c_str()), 0);  // missing: created
    EXPECT_TRUE(zelvanDb::dbExists(path.c_str()));
    // Opening an already open connection gives DB_BUSY.
    EXPECT_EQ(db.open(), storage::DB_BUSY);
    EXPECT_EQ(db.close(), 0);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.reopen(path.c_str()), 0);  // existing: opened
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.reopen(nullptr), storage::DB_NOTFOUND);
    db.setDBPath(nullptr);
    EXPECT_EQ(db.getDBPath(), nullptr);
}

// WAL mode is stored in the file itself, so valueRaw's own connection sees it. A file made in
// rollback "delete" mode is switched on reopen.
TEST(JournalOpen, KeepsANewOrAnOlderJournalInWriteAheadLogMode) {
    testsupport::TempDir dir;
    const std::string made = dir.file("made.db3");
    {
        zelvanDb db;
        ASSERT_EQ(0, db.reopen(made.c_str()));
        EXPECT_EQ("wal", valueRaw(made, "PRAGMA journal_mode"));
    }
    // A journal kept with a rollback journal until now is switched on opening.
    const std::string older = dir.file("older.db3");
    journaltest::createRaw(older, "CREATE TABLE t (v)");
    EXPECT_EQ("delete", valueRaw(older, "PRAGMA journal_mode"));
    zelvanDb db;
    ASSERT_EQ(0, db.reopen(older.c_str()));
    EXPECT_EQ("wal", valueRaw(older, "PRAGMA journal_mode"));
}

// Table and index names are matched without regard to case, and as values, not SQL. The quoted
// inputs simply match nothing. An index check never finds a table name. err() is 0 after each
// successful check.
TEST_F(JournalTest, ChecksTablesAndIndexesByNameWithoutCase) {
    struct Case {
        bool index;
        const char* name;
        bool exists;
    };
    const Case cases[] = {
        {false, "states", true},       {false, "All_Operations", true},
        {false, "SyncTask", true},     {false, "missing", false},
        {true, "timeval_index", true}, {true, "OFFLINETIMEVAL_INDEX", true},
        {true, "STATES", false},       {false, "x') OR 1=1 OR ('", false},
        {false, "STATES' --", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.index ? db_._chk_index_exists(c.name) : db_._chk_table_exists(c.name),
                  c.exists);
        EXPECT_EQ(db_.err(), 0);
    }
    // A null name gives false and DB_NOMEM; on the closed connection the result is false and
    // DB_NOTADB.
    EXPECT_FALSE(db_._chk_table_exists(nullptr));
    EXPECT_EQ(db_.err(), storage::DB_NOMEM);
    db_.close();
    EXPECT_FALSE(db_._chk_index_exists("TimeVal_INDEX"));
    EXPECT_EQ(db_.err(), storage::DB_NOTADB);
}

// The name is lower-cased before lookup, so "DBVER" finds "dbver". A missing row still returns 0
// and leaves the pair as it was. A null name gives DB_NOTFOUND; a null pair gives DB_NOMEM and
// also sets err().
TEST_F(JournalTest, ReadsAStateValueByItsLowerCasedName) {
    PairValue pair;
    EXPECT_EQ(db_.getStatesVal("DBVER", &pair), 0);
    EXPECT_STREQ(pair.name(), "dbver");
    EXPECT_STREQ(pair.value(), "3");

    pair.set_name("kept");
    pair.set_value("as it was");
    EXPECT_EQ(db_.getStatesVal("lastshiftsync", &pair), 0);  // no such row
    EXPECT_STREQ(pair.name(), "kept");
    EXPECT_STREQ(pair.value(), "as it was");
    // The quoted text is taken as a name and matches no row, so the value is left as it was.
    EXPECT_EQ(db_.getStatesVal("dbver' OR '1'='1", &pair), 0);
    EXPECT_STREQ(pair.value(), "as it was");

    EXPECT_EQ(db_.getStatesVal(nullptr, &pair), storage::DB_NOTFOUND);
    EXPECT_EQ(db_.getStatesVal("dbver", nullptr), storage::DB_NOMEM);
    EXPECT_EQ(db_.err(), storage::DB_NOMEM);
}

// Names are lower-cased and stored only when they are one of the four that STATES' check allows.
// Any other name still returns 101 but adds no row. On the closed connection the call gives
// DB_NOTADB.
TEST_F(JournalTest, StoresStateValuesOnlyUnderTheFourAllowedNames) {
    struct Case {
        const char* name;
        const char* value;
        int result;
        const char* storedName;  // null: nothing stored
    };
    const Case cases[] = {
        {"Version", "1.2.0.9", 101, "version"},
        {"version", "1.2.1.0", 101, "version"},  // an update of the same row
        {"LASTSHIFTSYNC", "5", 101, "lastshiftsync"},
        {"dbver", "4", 101, "dbver"},
        {"other", "x", 101, nullptr},
        {"version'); DROP TABLE STATES; --", "y", 101, nullptr},
        {nullptr, "z", storage::DB_NOTFOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(no name)");
        const int before = countRaw(path(), "STATES");
        PairValue pair;
        pair.set_name(c.name);
        pair.set_value(c.value);
        EXPECT_EQ(db_.setStatesVal(pair), c.result);
        if (c.storedName != nullptr) {
            EXPECT_EQ(valueRaw(path(), std::string("SELECT value FROM STATES WHERE name='") +
                                           c.storedName + "'"),
                      c.value);
        } else {
            EXPECT_EQ(countRaw(path(), "STATES"), before);
        }
    }
    // Four rows: "dbver" and "lastdatesync" from creation, plus "version" and "lastshiftsync".
    EXPECT_EQ(countRaw(path(), "STATES"), 4);
    db_.close();
    PairValue pair;
    pair.set_name("version");
    pair.set_value("1");
    EXPECT_EQ(db_.setStatesVal(pair), storage::DB_NOTADB);
}

// Name and value are each independently null or set. An empty string is a value distinct from
// null, and release() nulls both.
TEST(PairValue, HoldsANameAndAnOptionalValue) {
    PairValue pair;
    EXPECT_EQ(pair.name(), nullptr);
    EXPECT_EQ(pair.value(), nullptr);
    pair.set_name("dbver");
    pair.set_value(std::string());
    EXPECT_STREQ(pair.name(), "dbver");
    EXPECT_STREQ(pair.value(), "");  // an empty value is still a value
    pair.set_value(static_cast<const char*>(nullptr));
    EXPECT_EQ(pair.value(), nullptr);
    pair.set_value("3");
    pair.set_name(nullptr);
    EXPECT_EQ(pair.name(), nullptr);
    EXPECT_STREQ(pair.value(), "3");
    pair.release();
    EXPECT_EQ(pair.name(), nullptr);
    EXPECT_EQ(pair.value(), nullptr);
}
