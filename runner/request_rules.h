// Request rules shared by the request builders: the member types of a
// request, the offline request flag, the card number check, the card number
// and hash taken from the request or the current card, the client contact
// fields, the station identity and product codes, the server's clock and the
// CRM's date-time form; and the text cleaning applied to fault texts before
// they reach a reply.
#pragma once

#include <json/json.h>

#include <string>

#include "runner/results.h"

struct RunnerConfig;
class zelvanCardInfo;

// The station or terminal identifier sent to the CRM: the request's value,
// replaced by the configured one when the request's is empty or the
// configured identity is set to win (AzsIdentOverride), provided one is
// configured.
std::string stationIdent(const RunnerConfig& conf, const Json::Value& requestValue,
                         const std::string& configured);

// A product code as sent to the CRM: zero-filled on the left up to
// ProductIdLength when ProductIdZeros is on, then leading zeros trimmed down
// to ProductTrimLength (at least 1) when ProductTrimZeros is on.
std::string productCode(const RunnerConfig& conf, const std::string& art);

// Every apostrophe replaced by a space.
std::string cleanText(std::string text);

// The text of a request member (lenient: "" when the request is not an object
// or the member is missing or not a text or number).
std::string memberText(const Json::Value& request, const char* name);
// The member itself; null when the request is not an object.
const Json::Value& memberOf(const Json::Value& request, const char* name);

// The JSON types a transaction request's members may have: texts and numbers
// are strings, numbers or booleans (a boolean reads as empty text or 0, like
// any value of an unexpected type), "Check" is an
// array of line objects, "Transact" / "OrigTransact" objects; any member may
// be null or missing. Unknown members are not looked at.
enum class MemberKind { Text, Number, Lines, Object };
struct MemberRule {
    const char* name;
    MemberKind kind;
    const MemberRule* children = nullptr;  // Lines, Object: the rules of their members
    size_t childCount = 0;
};
template <size_t N>
constexpr MemberRule linesRule(const char* name, const MemberRule (&lines)[N]) {
    return {name, MemberKind::Lines, lines, N};
}
template <size_t N>
constexpr MemberRule objectRule(const char* name, const MemberRule (&members)[N]) {
    return {name, MemberKind::Object, members, N};
}
// True when `request` is an object whose members have the types of `rules`.
bool wellTyped(const Json::Value& request, const MemberRule* rules, size_t count);
template <size_t N>
bool wellTyped(const Json::Value& request, const MemberRule (&rules)[N]) {
    return wellTyped(request, rules, N);
}

// True when a transaction request's members have their types: those every
// transaction has (card, contact fields, offline flag, cheque) and `rules`.
bool transactWellTyped(const Json::Value& request, const MemberRule* rules, size_t count);

// An "Offline" value that asks for offline handling: after upper-casing its
// ASCII letters it is "1" or "TRUE", or begins with "Y" or with the Cyrillic
// capital "Д" (so "да" in lower case is not one).
bool isOfflineYes(std::string value);

// "Y" when the flag upper-cased is "Y", else "N".
const char* yesNo(std::string flag);

// The client contact fields of the request onto the card: a non-empty "Email"
// and "TelNo" set the e-mail and phone and ask for an electronic receipt; a
// non-empty "EReceiptFlag" then decides it ("Y" or "N").
void takeContactFields(zelvanCardInfo& card, const Json::Value& request);
// The card's e-mail, phone and receipt flag, those that are set, into a reply
// (or a request being rewritten).
void putContactFields(Json::Value& obj, const zelvanCardInfo* card);
// The card number and QR text of a QR card, as replies show them.
void putQrCardFields(Json::Value& obj, const zelvanCardInfo* card);

// The correlation shared by purchases and holds, on the command's member:
// "CardNum" and "CardType" kept as "RequestCardNum" and "RequestCardType";
// with a current card, the contact fields taken and written back; for a card
// first identified by a QR code, "CardNum" and "CardType" replaced by the
// card's QR text and type.
void correlateCardFields(Json::Value& member, zelvanCardInfo* card);

// The correlation of a purchase's or a hold's command member `name` in the
// command object, in place: kRequestNotBuilt, nothing changed, when the member
// is missing, not an object or of wrong types (`rules`: the operation's own
// members), so that the request builder refuses it. Otherwise its
// "Transact" gets the server's time value and UTC time (the client's kept
// as "incomeDateTimeUTC"), with `localTime` also the server's local time (the
// client's kept as "incomeDateTime"; without it the client's stays the
// operation's time); then correlateCardFields.
RequestResult correlateTransaction(Json::Value& commandObject, const char* name,
                                   const MemberRule* rules, size_t count, bool localTime,
                                   zelvanCardInfo* card);

// Whether a card number can be sent for `card` (of its type): "" always;
// otherwise kBadQrCode when it fails the QR-text check on a QR card,
// kBadCardNumber when it fails it on another card or is a plain card number
// longer than 20 characters.
RequestResult cardNumberUsable(const zelvanCardInfo& card, const std::string& cardNum);
// A non-empty "CardType" sets the card's type; then "CardNum" must be usable
// (cardNumberUsable).
RequestResult checkCardNumber(zelvanCardInfo& card, const Json::Value& request);

// The card number sent to the CRM: "CardNum", else the card's QR text (QR
// card) or number. A non-empty one becomes the card's number (for a QR code
// also its QR text, and the card number taken out of it when it holds one).
std::string takeCardNumber(zelvanCardInfo& card, const Json::Value& request);

// The card hash sent to the CRM: "Card", else the card's stored hash, else
// "HASH" followed by the card number; it becomes the card's hash.
std::string takeCardHash(zelvanCardInfo& card, const Json::Value& request);

// The order number of a transaction: "Transact"."ID", else "CheckNum" (""
// when neither is given); it becomes the card's cheque number, and a
// non-empty "CheckId" the card's cheque id.
std::string takeOrderNumber(zelvanCardInfo& card, const Json::Value& request);

// A local date-time of 14 digits (year first; shorter texts are padded with
// "0") in the CRM's form MM/DD/YYYY hh:mm:ss.
std::string crmDateTime(std::string dateTime);
// "DateTime" as the transactions read it: "" when it has 7 characters or
// fewer, else padded with "0" to 14 characters.
std::string paddedDateTime(const std::string& dateTime);

// One reading of a time: the time value (seconds since the epoch with six
// decimals) and the local and UTC date-times of its whole second.
struct ClockReading {
    std::string timeValue;
    std::string local;  // %Y%m%d%H%M%S
    std::string utc;    // %m/%d/%Y %H:%M:%S
};
// The server's clock now.
ClockReading readClock();
// The date-times of a time value's whole seconds (the current time when they
// are not a number); the time value is kept as given.
ClockReading clockAt(const std::string& timeValue);

// Copies a member the client filled (non-empty as text) to another name.
void keepAs(Json::Value& obj, const char* from, const char* to);
