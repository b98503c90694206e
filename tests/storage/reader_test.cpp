// The journal beside other programs: one (the operator's journal view)
// holding a read lock for a moment makes the server's writes wait, not fail;
// one holding a write lock for too long makes a write fail without leaving
// the server's connection inside a transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "storage/pairvalue.h"
#include "storage/sqlite_handle.h"
#include "tests/storage/journal_fixture.h"

namespace {

using journaltest::JournalTest;

TEST_F(JournalTest, WriteWaitsForAReaderInsteadOfFailing) {
    sqlite3* reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr));
    // A read transaction holds the file's shared lock until it ends.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM STATES", nullptr,
                                      nullptr, nullptr));
    std::thread release([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader's moment
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    });
    storage::PairValue version;
    version.set_name("version");
    version.set_value("9.9.9");
    EXPECT_EQ(SQLITE_DONE, db_.setStatesVal(version));
    release.join();
    sqlite3_close(reader);
    EXPECT_EQ("9.9.9",
              journaltest::valueRaw(path(), "SELECT value FROM STATES WHERE name='version'"));
}

TEST(Savepoint, EndsTheTransactionItOpenedAlsoWithAStatementLeftInProgress) {
    for (storage::Statement::Use use : {storage::Statement::Once, storage::Statement::Kept}) {
        SCOPED_TRACE(use == storage::Statement::Kept ? "kept statement" : "statement");
        testsupport::TempDir dir;
        storage::Connection conn, other;
        ASSERT_EQ(SQLITE_OK,
                  conn.open(dir.file("t.db3"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        ASSERT_EQ(SQLITE_OK, other.open(dir.file("t.db3"), SQLITE_OPEN_READWRITE));
        ASSERT_EQ(SQLITE_OK, conn.exec("CREATE TABLE t (x)"));
        sqlite3_busy_timeout(conn.get(), 0);  // give up at once instead of waiting
        ASSERT_EQ(SQLITE_OK, other.exec("BEGIN IMMEDIATE"));
        {
            // As the journal's writes do: the statement outlives the
            // savepoint, so the insert that failed for the other writer's
            // lock is still in progress while the savepoint rolls back.
            storage::Statement insert(conn, "INSERT INTO t VALUES (1)", use);
            storage::Savepoint change(conn);
            ASSERT_EQ(SQLITE_OK, change.begin());
            EXPECT_EQ(SQLITE_BUSY, insert.step());
        }
        EXPECT_NE(0, sqlite3_get_autocommit(conn.get()));

        // Once the other writer is done, a change is committed for every
        // reader, also by the statement kept from the failed attempt.
        ASSERT_EQ(SQLITE_OK, other.exec("COMMIT"));
        {
            storage::Statement insert(conn, "INSERT INTO t VALUES (1)", use);
            storage::Savepoint change(conn);
            ASSERT_EQ(SQLITE_OK, change.begin());
            ASSERT_EQ(SQLITE_OK, conn.exec("INSERT INTO t VALUES (2)"));
            EXPECT_EQ(SQLITE_DONE, insert.step());
            EXPECT_EQ(SQLITE_OK, change.commit());
        }
        EXPECT_EQ("2,1", journaltest::valueRaw(dir.file("t.db3"), "SELECT group_concat(x) FROM t"));
    }
}

TEST(KeptStatement, IsReusedWithoutItsBindingsAlsoWhenNestedOrLeftAfterTheConnection) {
    testsupport::TempDir dir;
    storage::Connection conn;
    ASSERT_EQ(SQLITE_OK, conn.open(dir.file("t.db3"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_EQ(SQLITE_OK, conn.exec("CREATE TABLE t (x)"));
    const std::string insert = "INSERT INTO t VALUES (:x)";
    {
        storage::Statement outer(conn, insert, storage::Statement::Kept);
        outer.bindInt(":x", 1);
        {
            // The kept one is in use: this one is prepared for itself.
            storage::Statement inner(conn, insert, storage::Statement::Kept);
            inner.bindInt(":x", 2);
            EXPECT_EQ(SQLITE_DONE, inner.step());
        }
        EXPECT_EQ(SQLITE_DONE, outer.step());
    }
    {
        storage::Statement again(conn, insert, storage::Statement::Kept);
        EXPECT_EQ(SQLITE_DONE, again.step());  // no binding left: NULL
    }
    EXPECT_EQ("2,1,NULL", journaltest::valueRaw(dir.file("t.db3"),
                                                "SELECT group_concat(ifnull(x, 'NULL')) FROM t"));

    // A statement still in use when the connection closes is finalized when
    // it is handed back.
    storage::Statement late(conn, "SELECT count(*) FROM t", storage::Statement::Kept);
    EXPECT_EQ(SQLITE_ROW, late.step());
    conn.close();
}

}  // namespace
