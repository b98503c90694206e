// Request rules shared by the request builders, and the text cleaning of
// fault texts.
#include "runner/request_rules.h"

#include <algorithm>
#include <ctime>

#include "common/convert.h"
#include "common/json_util.h"
#include "common/qr.h"
#include "runner/cardinfo.h"
#include "runner/config.h"
#include "runner/runner.h"

std::string stationIdent(const RunnerConfig& conf, const Json::Value& requestValue,
                         const std::string& configured) {
    std::string value = Jval2Str(requestValue);
    // For example, with request "12" and configured "7", the result is "12" unless
    // AzsIdentOverride is on, in which case it is "7". An empty configured value never replaces
    // the request's.
    if ((value.empty() || conf.azsIdentOverride) && !configured.empty()) value = configured;
    return value;
}

std::string productCode(const RunnerConfig& conf, const std::string& art) {
    // An empty "art" stays empty rather than becoming a code of zeros.
    if (art.empty()) return art;
    std::string code = art;
    if (conf.productIdZeros && conf.productIdLength > 0)
        code = str_left_fill(code, static_cast<size_t>(conf.productIdLength), '0');
    if (conf.productTrimZeros)
        ltrim(code, static_cast<size_t>(std::max(conf.productTrimLength, 1)), '0');
    return code;
}

std::string cleanText(std::string text) {
    std::replace(text.begin(), text.end(), '\'', ' ');
    return text;
}

const Json::Value& memberOf(const Json::Value& request, const char* name) {
    // jsoncpp's const operator[] by name accepts only null or object values. The check keeps
    // strings, numbers and arrays from reaching it, and a missing member reads as null.
    return request.isObject() ? request[name] : Json::Value::nullSingleton();
}

std::string memberText(const Json::Value& request, const char* name) {
    return Jval2Str(memberOf(request, name));
}

namespace {

// Text and numbers are read leniently: a boolean reads as empty text (and
// 0), as any other scalar of an unexpected type would. Arrays and objects are
// refused: what they hold cannot be meant as one value.
bool textLike(const Json::Value& v) {
    return v.isNull() || v.isString() || v.isNumeric() || v.isBool();
}

// Text and Number are checked alike, so the value is not tested for being numeric. Object and
// Lines recurse through wellTyped with the children's rules.
bool ofKind(const Json::Value& v, const MemberRule& rule) {
    switch (rule.kind) {
        case MemberKind::Text:
        case MemberKind::Number:
            return textLike(v);
        case MemberKind::Object:
            return v.isNull() || wellTyped(v, rule.children, rule.childCount);
        case MemberKind::Lines:
            if (v.isNull()) return true;
            // An array whose element is neither null nor an object fails, because wellTyped
            // refuses non-objects. For example, "Check": [1] is refused.
            if (!v.isArray()) return false;
            for (const Json::Value& line : v)
                if (!line.isNull() && !wellTyped(line, rule.children, rule.childCount))
                    return false;
            return true;
    }
    // Reached only for a kind outside the four enum values.
    return false;
}

// The members every transaction request has.
const MemberRule kCommonMembers[] = {
    {"CardType", MemberKind::Text}, {"CardNum", MemberKind::Text},
    {"Card", MemberKind::Text},     {"Email", MemberKind::Text},
    {"TelNo", MemberKind::Text},    {"EReceiptFlag", MemberKind::Text},
    {"Offline", MemberKind::Text},  {"CheckId", MemberKind::Text},
    {"CheckNum", MemberKind::Text},
};

}  // namespace

bool transactWellTyped(const Json::Value& request, const MemberRule* rules, size_t count) {
    // The members shared by all transactions are checked first, then the operation's own members.
    return wellTyped(request, kCommonMembers) && wellTyped(request, rules, count);
}

bool wellTyped(const Json::Value& request, const MemberRule* rules, size_t count) {
    if (!request.isObject()) return false;
    for (size_t i = 0; i < count; i++)
        if (!ofKind(request[rules[i].name], rules[i])) return false;
    return true;
}

// Each step's failure returns at once. Later side effects are then skipped, but earlier ones
// remain.
RequestResult zelvanRunner::startTransactRequest(const Json::Value& request,
                                                 const MemberRule* rules, size_t count,
                                                 bool resetPoints) {
    // Reset first, so a request that is refused here never keeps the offline flag of the previous
    // command.
    cmdOffline_ = false;
    if (!master_) return kRequestNotBuilt;
    zelvanCardInfo& c = currentCard();
    // Runs before the type check, so even a request refused as kBadRequest leaves the card's
    // points at 0.
    if (resetPoints) c.setPoints(0);
    if (!transactWellTyped(request, rules, count)) return kBadRequest;
    const RequestResult usable = checkCardNumber(c, request);
    if (usable != kRequestBuilt) return usable;
    takeContactFields(c, request);
    // Asked for, or the CRM was unreachable at the last contact.
    if (isOfflineYes(memberText(request, "Offline")) || !netStatus_) cmdOffline_ = true;
    return kRequestBuilt;
}

bool isOfflineYes(std::string value) {
    toUpper(value);
    // Each rfind(…, 0) == 0 test is a prefix test. For example, "yes" upper-cased to "YES" counts,
    // while "0" and "no" do not.
    return value == "1" || value == "TRUE" || value.rfind("Y", 0) == 0 || value.rfind("Д", 0) == 0;
}

const char* yesNo(std::string flag) {
    toUpper(flag);
    // The comparison is exact. "y" gives "Y", but "yes" gives "N".
    return flag == "Y" ? "Y" : "N";
}

void takeContactFields(zelvanCardInfo& card, const Json::Value& request) {
    const std::string email = memberText(request, "Email");
    const std::string telNo = memberText(request, "TelNo");
    const std::string eReceipt = memberText(request, "EReceiptFlag");
    if (!email.empty()) {
        card.setClntEmail(email.c_str());
        card.setClntEReceipt("Y");
    }
    if (!telNo.empty()) {
        card.setClntTelNo(telNo.c_str());
        card.setClntEReceipt("Y");
    }
    // Applied last, so an explicit flag wins over the "Y" set by an e-mail or phone. For example,
    // an Email with EReceiptFlag "n" leaves "N".
    if (!eReceipt.empty()) card.setClntEReceipt(yesNo(eReceipt));
}

void putContactFields(Json::Value& obj, const zelvanCardInfo* card) {
    if (card == nullptr) return;
    if (card->getClntEmail() != nullptr) obj["Email"] = card->getClntEmail();
    if (card->getClntTelNo() != nullptr) obj["TelNo"] = card->getClntTelNo();
    if (card->getClntEReceipt() != nullptr) obj["EReceiptFlag"] = card->getClntEReceipt();
}

void putQrCardFields(Json::Value& obj, const zelvanCardInfo* card) {
    if (card == nullptr || card->cardNumberIdent() != LOY_IDENT_QR) return;
    if (card->getCardNumQR() == nullptr) return;
    obj["CardNumQR"] = card->getCardNumQR();
    if (card->getCardNum() != nullptr) obj["CardNum"] = card->getCardNum();
}

RequestResult correlateTransaction(Json::Value& commandObject, const char* name,
                                   const MemberRule* rules, size_t count, bool localTime,
                                   zelvanCardInfo* card) {
    if (!memberOf(commandObject, name).isObject()) return kRequestNotBuilt;
    Json::Value& member = commandObject[name];
    if (!transactWellTyped(member, rules, count)) return kRequestNotBuilt;
    // The clock is read only when there is a "Transact" object to rewrite.
    if (memberOf(member, "Transact").isObject()) {
        const ClockReading now = readClock();
        Json::Value& t = member["Transact"];
        t["TimeValue"] = now.timeValue;
        if (localTime) {
            keepAs(t, "DateTime", "incomeDateTime");
            t["DateTime"] = now.local;
        }
        keepAs(t, "DateTimeUTC", "incomeDateTimeUTC");
        t["DateTimeUTC"] = now.utc;
    }
    correlateCardFields(member, card);
    return kRequestBuilt;
}

void correlateCardFields(Json::Value& member, zelvanCardInfo* card) {
    const Json::Value& cardNum = memberOf(member, "CardNum");
    const Json::Value& cardType = memberOf(member, "CardType");
    // The client's values are saved before the QR branch below may replace them.
    if (!cardNum.isNull()) member["RequestCardNum"] = cardNum;
    if (!cardType.isNull()) member["RequestCardType"] = cardType;
    if (card == nullptr) return;
    // Taking the request's fields and then writing the card's back puts the merged set into the
    // member. For example, a TelNo held from an earlier command and an Email in this request are
    // both written.
    takeContactFields(*card, member);
    putContactFields(member, card);
    // This uses the card's initial identification code, not the type the request may have set
    // since.
    if (card->getInitCardNumberIdentCode() == LOY_IDENT_QR && card->getCardNumQR() != nullptr) {
        member["CardNum"] = card->getCardNumQR();
        member["CardType"] = card->getCardNumberIdentJSResponse();
    }
}

RequestResult cardNumberUsable(const zelvanCardInfo& card, const std::string& cardNum) {
    if (cardNum.empty()) return kRequestBuilt;
    // Every card type must pass the QR-text check. The 20-character limit applies only to
    // LOY_IDENT_CARD, so a 21-character number passes for a QR card but not a plain one.
    if (!isValidQRString(cardNum))
        return card.cardNumberIdent() == LOY_IDENT_QR ? kBadQrCode : kBadCardNumber;
    if (cardNum.size() > 20 && card.cardNumberIdent() == LOY_IDENT_CARD) return kBadCardNumber;
    return kRequestBuilt;
}

RequestResult checkCardNumber(zelvanCardInfo& card, const Json::Value& request) {
    const std::string cardType = memberText(request, "CardType");
    // The type is set before the check, so the number is judged as the request's type. The type
    // stays set even when the number is refused.
    if (!cardType.empty()) card.setCardNumberIdent(cardType.c_str());
    return cardNumberUsable(card, memberText(request, "CardNum"));
}

std::string takeCardNumber(zelvanCardInfo& card, const Json::Value& request) {
    const bool qr = card.cardNumberIdent() == LOY_IDENT_QR;
    std::string n = memberText(request, "CardNum");
    if (n.empty()) {
        const char* held = qr ? card.getCardNumQR() : card.getCardNum();
        if (held != nullptr) n = held;
    }
    if (n.empty()) return n;
    card.setCardNum(n.c_str());
    if (qr) {
        card.setCardNumQR(n.c_str());
        const std::string extracted = extractQRCardNum(n);
        // The card number starts as the full QR text. It is replaced only when extractQRCardNum
        // finds a number in it.
        if (!extracted.empty()) card.setCardNum(extracted.c_str());
    }
    return n;
}

std::string takeCardHash(zelvanCardInfo& card, const Json::Value& request) {
    std::string hash = memberText(request, "Card");
    if (hash.empty() && card.getCardId() != nullptr) hash = card.getCardId();
    // For example, with no "Card", no stored hash and card number "123", the hash is "HASH123".
    // With no card number either, it is "HASH".
    if (hash.empty()) hash = std::string("HASH") + (card.getCardNum() ? card.getCardNum() : "");
    card.setCardId(hash.c_str());
    return hash;
}

std::string takeOrderNumber(zelvanCardInfo& card, const Json::Value& request) {
    const std::string checkId = memberText(request, "CheckId");
    // The cheque id is stored even when no order number is found. An empty number leaves the
    // card's cheque number as it was.
    if (!checkId.empty()) card.setChequeId(checkId.c_str());
    std::string number = memberText(memberOf(request, "Transact"), "ID");
    if (number.empty()) number = memberText(request, "CheckNum");
    if (!number.empty()) card.setChequeNum(number.c_str());
    return number;
}

std::string crmDateTime(std::string dt) {
    // The resize only pads, because std::max keeps a longer text at its length. This also keeps
    // every substr position within range.
    dt.resize(std::max<size_t>(dt.size(), 14), '0');
    return dt.substr(4, 2) + "/" + dt.substr(6, 2) + "/" + dt.substr(0, 4) + " " + dt.substr(8, 2) +
           ":" + dt.substr(10, 2) + ":" + dt.substr(12, 2);
}

std::string paddedDateTime(const std::string& dateTime) {
    if (dateTime.size() <= 7) return std::string();
    std::string dt = dateTime;
    // For example, "123456789" becomes "12345678900000". A text longer than 14 characters is cut
    // to its first 14.
    if (dt.size() < 14) dt.resize(14, '0');
    return dt.substr(0, 14);
}

ClockReading clockAt(const std::string& timeValue) {
    ClockReading r;
    r.timeValue = timeValue;
    long whole = 0;
    std::string seconds = strDoubleSplit(timeValue, false);
    if (seconds.empty()) seconds = timeValue;
    // The seconds come from strDoubleSplit, or from the whole text when that gives nothing. They
    // are used when _stol returns 0; otherwise the current time is used, while timeValue keeps the
    // given text.
    time_t t = _stol(seconds, whole) == 0 ? whole : time(nullptr);
    r.local = time2DateTimeStr(&t);
    r.utc = DayTimeUTC_string(&t);
    return r;
}

ClockReading readClock() {
    // All three values come from one time point, so the local and UTC date-times are of the same
    // second as the time value.
    return clockAt(dbl2str(timePoint(), 6));
}

void keepAs(Json::Value& obj, const char* from, const char* to) {
    const Json::Value& value = memberOf(obj, from);
    // A null or empty-text source is not copied, and then an existing target member is left
    // unchanged. A non-empty value is copied as its JSON value, not as text.
    if (!Jval2Str(value).empty()) obj[to] = value;
}
