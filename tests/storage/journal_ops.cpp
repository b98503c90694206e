// Purchases and reversals journalled as the commands journal them.
#include "tests/storage/journal_ops.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/json_util.h"

namespace journaltest {

namespace {

// Parses test JSON through the program's own request parser and throws on text it rejects, so a
// malformed "Check" in a spec fails the test at once instead of being journalled as a null value.
Json::Value parsed(const std::string& text) {
    Json::Value v;
    if (!parseJsonRequest(text, v)) throw std::runtime_error("bad test JSON: " + text);
    return v;
}

// Fills the record as the request builders do. The key is derived from the date-time, time value
// and cheque, so "20240131120005", "1706692805.123456" and "1234" give
// "20240131120005.123456#1234". The shift is stored as decimal text.
void fill(storage::TransactDB& rec, int type, const std::string& cheque,
          const std::string& dateTime, const std::string& timeValue, int shift,
          const std::string& terminal, const std::string& location) {
    rec.OperType(type);
    rec.ChequeID(cheque);
    rec.DateTime(dateTime);
    rec.TimeValue(timeValue);
    rec.Shift(std::to_string(shift));
    rec.TerminalID(terminal);
    rec.LocationID(location);
    rec.ID(storage::journalKey(dateTime, timeValue, cheque));
}

}  // namespace

// Offsets cheque, time and card by `i`, so every purchase of a backlog gets a key of its own even
// though all share the default date-time. For example, i = 3 gives cheque "100003", time value
// "1706692808.123456" and card "7001000000000003".
PurchaseSpec numberedPurchase(int i) {
    PurchaseSpec p;
    p.cheque = std::to_string(100000 + i);
    p.timeValue = std::to_string(1706692805 + i) + ".123456";
    // The card base exceeds the 32-bit range, so the sum is done in long long.
    p.card = std::to_string(7001000000000000LL + i);
    p.lines = R"([{"intid": "1", "art": "95", "cnt": "30.5", "price": "52.10"},
                  {"intid": "2", "art": "1234", "cnt": "1", "price": "99.90"}])";
    return p;
}

// The purchase record and its "PayBonus" command are built from one spec, so the record's fields
// and the "Transact" object always agree. The card goes into both the card fields and the
// requested-card fields.
Operation payBonus(const PurchaseSpec& p) {
    Operation op;
    fill(op.record, storage::OPER_PURCHASE, p.cheque, p.dateTime, p.timeValue, p.shift, p.terminal,
         p.location);
    Json::Value& pay = op.request["PayBonus"];
    pay["CardNum"] = p.card;
    pay["CardType"] = p.cardType;
    pay["RequestCardNum"] = p.card;
    pay["RequestCardType"] = p.cardType;
    pay["CheckNum"] = p.cheque;
    // Throws if `lines` is not JSON, through parsed.
    pay["Check"] = parsed(p.lines);
    Json::Value& t = pay["Transact"];
    t["ID"] = p.cheque;
    t["DateTime"] = p.dateTime;
    t["DateTimeUTC"] = p.dateTimeUTC;
    t["TimeValue"] = p.timeValue;
    t["incomeDateTime"] = p.dateTime;
    t["Location"] = p.location;
    t["Terminal"] = p.terminal;
    t["shift"] = p.shift;
    t["operID"] = "17";
    t["operFIO"] = "Иванова";
    return op;
}

// The reversal's ParentID is the purchase record's key, so `purchase` must come from payBonus or
// carry a key of its own. "OrigTransact" copies six fields from the purchase's "Transact"; a
// purchase without that object gives null members.
Operation payReturn(const Operation& purchase, const ReversalSpec& r) {
    Operation op;
    fill(op.record, storage::OPER_REVERSAL, r.cheque, r.dateTime, r.timeValue, r.shift, r.terminal,
         r.location);
    op.record.ParentID(purchase.record.ID());
    Json::Value& ret = op.request["PayReturn"];
    ret["CheckNum"] = r.cheque;
    ret["Check"] = parsed(r.lines);
    Json::Value& t = ret["Transact"];
    t["ID"] = r.cheque;
    t["DateTime"] = r.dateTime;
    t["DateTimeUTC"] = r.dateTimeUTC;
    t["TimeValue"] = r.timeValue;
    t["Location"] = r.location;
    t["Terminal"] = r.terminal;
    t["shift"] = r.shift;
    t["operID"] = "18";
    t["operFIO"] = "Петров";
    // Read through a const reference, so a missing member yields a null value without adding
    // members to the purchase.
    const Json::Value& bought = purchase.request["PayBonus"]["Transact"];
    Json::Value& o = ret["OrigTransact"];
    for (const char* key : {"ID", "DateTime", "TimeValue", "Location", "Terminal", "shift"})
        o[key] = bought[key];
    return op;
}

// `op` is taken by value, so setting Offline here never changes the caller's record. The insert
// always comes first. Interrupted stops after it, leaving ErrorCode NULL. Offline is set before
// UpdRespond so the update copies the row into OFFLINE. Result 28 goes both into the reply's "err"
// and into the code argument. Any type other than a purchase is answered as "PayReturn".
void journal(storage::zelvanDb& db, Operation op, Outcome outcome) {
    // A failed ASSERT returns from this function only; the calling test goes on, but is marked
    // failed.
    ASSERT_EQ(db.InsRequest(&op.record, op.request), storage::DB_DONE);
    if (outcome == Outcome::Interrupted) return;
    op.record.Offline(outcome == Outcome::Offline);
    const char* command = op.record.OperType() == storage::OPER_PURCHASE ? "PayBonus" : "PayReturn";
    Json::Value reply;
    reply[command]["err"] = outcome == Outcome::Offline ? "28" : "0";
    ASSERT_EQ(db.UpdRespond(&op.record, reply, outcome == Outcome::Offline ? 28 : 0),
              storage::DB_DONE);
}

// Opens the file at `path` with a zelvanDb of its own and journals a copy of `op` through the
// overload above. Opening fails the test with the path in the message.
void journal(const std::string& path, const Operation& op, Outcome outcome) {
    storage::zelvanDb db(path.c_str());
    ASSERT_EQ(db.open(), storage::DB_OK) << path;
    journal(db, op, outcome);
}

}  // namespace journaltest
