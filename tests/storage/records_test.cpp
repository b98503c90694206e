// Journal writes around a purchase or a reversal: the ALL_OPERATIONS row,
// its OFFLINE copy, the stored reply, and that each write is atomic.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>

#include <string>

#include "tests/storage/journal_fixture.h"

using journaltest::countRaw;
using journaltest::execRaw;
using journaltest::JournalTest;
using journaltest::purchase;
using journaltest::queryRaw;
using journaltest::valueRaw;
using storage::TransactDB;

namespace {

// Serialises to exactly kRequestText for cheque "1234", which the tests compare the stored Request
// column against.
Json::Value request(const std::string& cheque) {
    Json::Value v;
    v["PayBonus"]["CheckNum"] = cheque;
    v["PayBonus"]["Text"] = "Покупка";
    return v;
}

// Serialises to exactly kReplyText, compared with the stored Response column.
Json::Value reply() {
    Json::Value v;
    v["PayBonus"]["err"] = "0";
    v["PayBonus"]["errMsg"] = "Успешное завершение операции";
    return v;
}

// The stored text is compact JSON ending in a newline. It must match request("1234") character for
// character.
const char kRequestText[] = "{\"PayBonus\":{\"CheckNum\":\"1234\",\"Text\":\"Покупка\"}}\n";
const char kReplyText[] =
    "{\"PayBonus\":{\"err\":\"0\",\"errMsg\":\"Успешное завершение операции\"}}\n";
const char kKey[] = "20240131120005.123456#1234";

}  // namespace

// Three records are refused by every write with DB_NOTFOUND: a null record, one whose type was
// never set, and one with an unknown type 5. None of them leaves a row in either table.
TEST_F(JournalTest, RefusesRecordsThatAreNotJournalled) {
    TransactDB hold = purchase("1234", "20240131120005");
    hold.OperType(storage::OPER_NONE);  // a "HoldBonus" never sets its type
    TransactDB other = purchase("1234", "20240131120005");
    other.OperType(5);
    const TransactDB* records[] = {nullptr, &hold, &other};
    for (const TransactDB* rec : records) {
        EXPECT_EQ(db_.InsRequest(rec, request("1234")), storage::DB_NOTFOUND);
        EXPECT_EQ(db_.InsOffline(rec, request("1234")), storage::DB_NOTFOUND);
        EXPECT_EQ(db_.UpdRespond(rec, reply(), 0), storage::DB_NOTFOUND);
    }
    EXPECT_EQ(countRaw(path(), "ALL_OPERATIONS"), 0);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 0);

    // The record here is valid, so DB_NOTADB comes from the closed connection alone.
    db_.close();
    TransactDB rec = purchase("1234", "20240131120005");
    EXPECT_EQ(db_.InsRequest(&rec, request("1234")), storage::DB_NOTADB);
    EXPECT_EQ(db_.InsOffline(&rec, request("1234")), storage::DB_NOTADB);
    EXPECT_EQ(db_.UpdRespond(&rec, reply(), 0), storage::DB_NOTADB);
}

TEST_F(JournalTest, JournalsAnOnlinePurchaseAndThenItsReply) {
    TransactDB rec = purchase("1234", "20240131120005");
    ASSERT_EQ(rec.ID(), std::string(kKey));
    // 101 is SQLITE_DONE.
    ASSERT_EQ(db_.InsRequest(&rec, request("1234")), 101);

    auto rows = queryRaw(path(), "SELECT * FROM ALL_OPERATIONS");
    ASSERT_EQ(rows.size(), 1u);
    // queryRaw leaves NULL columns out of a row and lower-cases the names. The ten entries
    // therefore mean the other columns are NULL. OperType 3 is a purchase.
    storage::Row expected = {
        {"id", kKey},       {"datetime", "20240131120005"},
        {"opertype", "3"},  {"chequeid", "1234"},
        {"terminal", "T1"}, {"locationid", "AZS-7"},
        {"shift", "7"},     {"request", kRequestText},
        {"offline", "0"},   {"timeval", "1706692805.123456"},
    };
    EXPECT_EQ(rows[0], expected);  // ParentID, ErrorCode, Response, BatchID still NULL

    // With Offline still false, the reply and code 0 are stored on the row, and nothing is copied
    // into OFFLINE.
    ASSERT_EQ(db_.UpdRespond(&rec, reply(), 0), 101);
    rows = queryRaw(path(), "SELECT Response, ErrorCode, Offline FROM ALL_OPERATIONS");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["response"], kReplyText);
    EXPECT_EQ(rows[0]["errorcode"], "0");
    EXPECT_EQ(rows[0]["offline"], "0");
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 0);
}

// A row that turns Offline only at UpdRespond is copied into OFFLINE then. The copy has no
// ErrorCode, Status, Response or Offline column, so the expected row lacks them.
TEST_F(JournalTest, CopiesAPurchaseTurnedOfflineIntoOfflineOnce) {
    TransactDB rec = purchase("1234", "20240131120005");
    ASSERT_EQ(db_.InsRequest(&rec, request("1234")), 101);
    rec.Offline(true);  // the CRM call failed
    ASSERT_EQ(db_.UpdRespond(&rec, reply(), 28), 101);

    auto copy = queryRaw(path(), "SELECT * FROM OFFLINE");
    ASSERT_EQ(copy.size(), 1u);
    storage::Row expected = {
        {"id", kKey},
        {"datetime", "20240131120005"},
        {"opertype", "3"},
        {"chequeid", "1234"},
        {"terminal", "T1"},
        {"locationid", "AZS-7"},
        {"shift", "7"},
        {"request", kRequestText},
        {"timeval", "1706692805.123456"},
    };
    EXPECT_EQ(copy[0], expected);
    auto row = queryRaw(path(), "SELECT Response, ErrorCode, Offline FROM ALL_OPERATIONS");
    EXPECT_EQ(row[0]["offline"], "1");
    EXPECT_EQ(row[0]["errorcode"], "28");
    EXPECT_EQ(row[0]["response"], kReplyText);

    // Once sent and removed from OFFLINE, a later update does not bring it back.
    execRaw(path(), "DELETE FROM OFFLINE");
    // The row already has Offline = 1, so this update only overwrites ErrorCode with 0 and does
    // not copy again.
    EXPECT_EQ(db_.UpdRespond(&rec, reply(), 0), 101);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 0);
    EXPECT_EQ(valueRaw(path(), "SELECT ErrorCode FROM ALL_OPERATIONS"), "0");
}

// When Offline is set before InsRequest, one call writes both rows. A later UpdRespond finds
// Offline already 1 and copies nothing.
TEST_F(JournalTest, JournalsAnOfflinePurchaseInBothTablesAtOnce) {
    TransactDB rec = purchase("1234", "20240131120005");
    rec.Offline(true);
    ASSERT_EQ(db_.InsRequest(&rec, request("1234")), 101);
    EXPECT_EQ(valueRaw(path(), "SELECT Offline FROM ALL_OPERATIONS"), "1");
    EXPECT_EQ(valueRaw(path(), "SELECT Request FROM OFFLINE WHERE ID='" + std::string(kKey) + "'"),
              kRequestText);

    execRaw(path(), "DELETE FROM OFFLINE");
    ASSERT_EQ(db_.UpdRespond(&rec, reply(), 0), 101);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 0);  // Offline was already 1: nothing copied
    EXPECT_EQ(valueRaw(path(), "SELECT Response FROM ALL_OPERATIONS"), kReplyText);
}

// InsOffline writes OFFLINE alone and keeps the reversal type 4 and the ParentID.
TEST_F(JournalTest, InsertsTheOfflineRowAloneOnRequest) {
    TransactDB rec = purchase("1234", "20240131120005");
    rec.OperType(storage::OPER_REVERSAL);
    rec.ParentID("20240130100000.000001#1000");
    ASSERT_EQ(db_.InsOffline(&rec, request("1234")), 101);
    EXPECT_EQ(countRaw(path(), "ALL_OPERATIONS"), 0);
    auto rows = queryRaw(path(), "SELECT OperType, ParentID FROM OFFLINE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["opertype"], "4");
    EXPECT_EQ(rows[0]["parentid"], "20240130100000.000001#1000");
}

// The key is a primary key ON CONFLICT IGNORE in both tables. The second insert still returns 101,
// changes no count, and the first Request text stays.
TEST_F(JournalTest, IgnoresASecondInsertWithTheSameKey) {
    TransactDB rec = purchase("1234", "20240131120005");
    rec.Offline(true);
    ASSERT_EQ(db_.InsRequest(&rec, request("1234")), 101);
    EXPECT_EQ(db_.InsRequest(&rec, request("other")), 101);
    EXPECT_EQ(countRaw(path(), "ALL_OPERATIONS"), 1);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 1);
    EXPECT_EQ(valueRaw(path(), "SELECT Request FROM ALL_OPERATIONS"), kRequestText);
}

// UpdRespond finds its row by key alone. Blanking the terminal, cheque or date-time after the key
// was built still reaches the row; blanking the key reaches none, yet still returns 101.
TEST_F(JournalTest, StoresTheReplyOnTheRowOfItsKeyWhateverValueIsMissing) {
    struct Case {
        const char* name;
        void (*blank)(TransactDB&);
        bool stored;  // a record without a key cannot find its row
    };
    const Case cases[] = {
        {"terminal", [](TransactDB& r) { r.TerminalID(nullptr); }, true},
        {"cheque", [](TransactDB& r) { r.ChequeID(nullptr); }, true},
        {"date-time", [](TransactDB& r) { r.DateTime(nullptr); }, true},
        {"key", [](TransactDB& r) { r.ID(nullptr); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // n = 0 gives cheque "100" and date-time "20240131120000". Each case thus gets keys no
        // earlier case used, and `other` below gets "201" and "20240131130001".
        TransactDB rec = purchase("10" + std::to_string(n), "2024013112000" + std::to_string(n));
        ++n;
        // Blanking after purchase() leaves the key computed from the values as they were, except
        // in the "key" case.
        c.blank(rec);
        ASSERT_EQ(db_.InsRequest(&rec, request("1")), 101);
        // A second row that differs only in the missing value stays untouched.
        TransactDB other = purchase("20" + std::to_string(n), "2024013113000" + std::to_string(n));
        ASSERT_EQ(db_.InsRequest(&other, request("2")), 101);
        rec.Offline(true);
        EXPECT_EQ(db_.UpdRespond(&rec, reply(), 28), 101);
        // Exactly one row with code 28 shows that `other` stayed untouched.
        EXPECT_EQ(
            valueRaw(path(), "SELECT COUNT(ErrorCode) FROM ALL_OPERATIONS WHERE ErrorCode=28"),
            c.stored ? "1" : "0");
        // The first update already set Offline on the row, so this second one adds no copy.
        EXPECT_EQ(db_.UpdRespond(&rec, reply(), 28), 101);  // copied once only
        EXPECT_EQ(countRaw(path(), "OFFLINE"), c.stored ? 1 : 0);
        // Both tables are emptied so the next case's counts start from zero.
        execRaw(path(), "DELETE FROM ALL_OPERATIONS; DELETE FROM OFFLINE");
    }
}

// The shift is stored as an INTEGER only for positive integer text. "0", "abc", "-3" and "" all
// become NULL.
TEST_F(JournalTest, StoresTheShiftAsAPositiveIntegerOrNull) {
    struct Case {
        const char* shift;
        const char* stored;  // "<null>": NULL
    };
    const Case cases[] = {
        {"7", "7"}, {"0", "<null>"}, {"abc", "<null>"}, {"-3", "<null>"}, {"", "<null>"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        // Distinct cheques keep the keys apart even though all cases share one date-time.
        TransactDB rec = purchase(std::to_string(n), "20240131120005");
        ++n;
        rec.Shift(c.shift);
        ASSERT_EQ(db_.InsRequest(&rec, request("1")), 101);
        const std::string where = " FROM ALL_OPERATIONS WHERE ID='" + std::string(rec.ID()) + "'";
        EXPECT_EQ(valueRaw(path(), "SELECT Shift" + where), c.stored);
        // typeof shows that "7" is stored as the integer 7 and not as text.
        EXPECT_EQ(valueRaw(path(), "SELECT typeof(Shift)" + where),
                  std::string(c.stored) == "<null>" ? "null" : "integer");
    }
}

// The trigger makes InsRequest's OFFLINE insert fail. RAISE(ABORT) yields SQLITE_CONSTRAINT, and
// its message comes back in `error`. ALL_OPERATIONS stays empty too, so both inserts are undone
// together. The later retry with the same key therefore writes both rows and is not ignored as a
// duplicate.
TEST_F(JournalTest, AFailedOfflineInsertTakesTheJournalInsertBackWithIt) {
    execRaw(path(),
            "CREATE TRIGGER refuse_offline BEFORE INSERT ON OFFLINE "
            "BEGIN SELECT RAISE(ABORT, 'offline table refused'); END");
    TransactDB rec = purchase("1234", "20240131120005");
    rec.Offline(true);
    std::string error;
    EXPECT_EQ(db_.InsRequest(&rec, request("1234"), &error), SQLITE_CONSTRAINT);
    EXPECT_EQ(error, "offline table refused");
    EXPECT_EQ(countRaw(path(), "ALL_OPERATIONS"), 0);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 0);

    execRaw(path(), "DROP TRIGGER refuse_offline");
    EXPECT_EQ(db_.InsRequest(&rec, request("1234")), 101);
    EXPECT_EQ(countRaw(path(), "ALL_OPERATIONS"), 1);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 1);
}

// The update of the row is refused while the OFFLINE copy is kept. The row keeps Offline 0 and no
// reply. The retry after the drop still leaves a single copy.
TEST_F(JournalTest, AFailedReplyUpdateKeepsTheOfflineCopy) {
    TransactDB rec = purchase("1234", "20240131120005");
    ASSERT_EQ(db_.InsRequest(&rec, request("1234")), 101);
    execRaw(path(),
            "CREATE TRIGGER refuse_update BEFORE UPDATE ON ALL_OPERATIONS "
            "BEGIN SELECT RAISE(ABORT, 'journal refused'); END");
    rec.Offline(true);
    std::string error;
    EXPECT_EQ(db_.UpdRespond(&rec, reply(), 28, &error), SQLITE_CONSTRAINT);
    EXPECT_EQ(error, "journal refused");
    // The operation is still to be sent; its row has no outcome.
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 1);
    auto row = queryRaw(path(), "SELECT Offline, Response, ErrorCode FROM ALL_OPERATIONS");
    EXPECT_EQ(row[0]["offline"], "0");
    EXPECT_EQ(row[0].count("response"), 0u);
    EXPECT_EQ(row[0].count("errorcode"), 0u);

    // Once the update goes through, the row is marked and copied only once.
    execRaw(path(), "DROP TRIGGER refuse_update");
    EXPECT_EQ(db_.UpdRespond(&rec, reply(), 28), 101);
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 1);
    EXPECT_EQ(valueRaw(path(), "SELECT Offline FROM ALL_OPERATIONS"), "1");
}

// When the OFFLINE copy is refused, the reply update is undone with it, and ErrorCode stays NULL.
TEST_F(JournalTest, AFailedOfflineCopyLeavesTheReplyUnstored) {
    TransactDB rec = purchase("1234", "20240131120005");
    ASSERT_EQ(db_.InsRequest(&rec, request("1234")), 101);
    execRaw(path(),
            "CREATE TRIGGER refuse_offline BEFORE INSERT ON OFFLINE "
            "BEGIN SELECT RAISE(ABORT, 'offline table refused'); END");
    rec.Offline(true);
    std::string error;
    EXPECT_EQ(db_.UpdRespond(&rec, reply(), 28, &error), SQLITE_CONSTRAINT);
    EXPECT_EQ(error, "offline table refused");
    EXPECT_EQ(countRaw(path(), "OFFLINE"), 0);
    EXPECT_EQ(valueRaw(path(), "SELECT count(*) FROM ALL_OPERATIONS WHERE ErrorCode IS NULL"), "1");
}

// As the cases show, the key is the first 14 characters of the date-time, then the time value from
// its first '.' or ',', then "#" and the cheque. An empty time value gives no "#" at all. An empty
// date-time with an empty time value gives "".
TEST(JournalKey, JoinsDateTimeTimeFractionAndCheque) {
    struct Case {
        const char *dateTime, *timeValue, *cheque, *key;
    };
    const Case cases[] = {
        {"20240131120005", "1706692805.123456", "1234", "20240131120005.123456#1234"},
        {"20240131120005", "1706692805,5", "1234", "20240131120005,5#1234"},
        {"20240131120005", "1706692805", "1234", "20240131120005#1234"},
        {"20240131120005", "", "1234", "202401311200051234"},
        {"20240131120005999", "1.5", "77", "20240131120005.5#77"},
        {"20240131120005", "1706692805.123456", "", "20240131120005.123456#"},
        {"", "", "1234", ""},
        {"", "1706692805.123456", "1234", ".123456#1234"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storage::journalKey(c.dateTime, c.timeValue, c.cheque), c.key)
            << c.dateTime << " " << c.timeValue << " " << c.cheque;
}

// A new record has no type, no text values and Offline false. clear() resets everything except
// ErrCode and Status.
TEST(TransactDB, StartsEmptyAndClearsAllButTheReadBackCodes) {
    TransactDB rec;
    EXPECT_EQ(rec.OperType(), storage::OPER_NONE);
    EXPECT_EQ(rec.ID(), nullptr);
    EXPECT_EQ(rec.Shift(), nullptr);
    EXPECT_FALSE(rec.Offline());

    // A double time value is formatted with six decimals: 1706692805.5 becomes
    // "1706692805.500000".
    rec.TimeValue(1706692805.5);
    EXPECT_STREQ(rec.TimeValue(), "1706692805.500000");
    rec.TimeValue(0.0);
    rec.TimeValue(-1.0);
    EXPECT_STREQ(rec.TimeValue(), "1706692805.500000");  // not above 0: unchanged
    rec.ChequeID("1234");
    // A null pointer clears the cheque.
    rec.ChequeID(static_cast<const char*>(nullptr));
    EXPECT_EQ(rec.ChequeID(), nullptr);

    rec.OperType(storage::OPER_PURCHASE);
    rec.Offline(true);
    rec.ID(std::string("k"));
    rec.Request("{}");
    rec.ErrCode(28);
    rec.Status(2);
    rec.clear();
    EXPECT_EQ(rec.OperType(), storage::OPER_NONE);
    EXPECT_FALSE(rec.Offline());
    EXPECT_EQ(rec.ID(), nullptr);
    EXPECT_EQ(rec.Request(), nullptr);
    EXPECT_EQ(rec.TimeValue(), nullptr);
    // ErrCode and Status survive clear().
    EXPECT_EQ(rec.ErrCode(), 28);
    EXPECT_EQ(rec.Status(), 2);
}
