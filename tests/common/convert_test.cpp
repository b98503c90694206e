// Text, number and time conversions.
#include "common/convert.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

// Sets TZ for one test and restores it afterwards.
class ScopedTZ {
  public:
    // Records whether TZ was set and copies its text before overwriting it, because setenv may
    // invalidate the pointer getenv returned. tzset makes the C library reread TZ at once, so
    // localtime_r and the formatters in the test see the new zone.
    explicit ScopedTZ(const char* tz) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts back exactly the earlier state, unsetting TZ when it was absent instead of setting it
    // to some text, then calls tzset again so later tests see the restored zone.
    ~ScopedTZ() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Tells an unset TZ apart from one that was set, since old_ alone cannot.
    bool had_ = false;
    std::string old_;
};

}  // namespace

// The cases show leading fill characters are removed only while the string is longer than keep,
// stopping at the first other character: "0000" with keep 2 gives "00", "0a0" gives "a0". Keep 0
// still leaves one character ("000" gives "0").
TEST(Ltrim, RemovesLeadingCharactersDownToTheKeepCount) {
    struct Case {
        const char* in;
        size_t keep;
        const char* out;
    } cases[] = {
        {"007", 1, "7"},   {"000", 1, "0"}, {"000", 3, "000"}, {"000", 0, "0"},
        {"0000", 2, "00"}, {"", 1, ""},     {"100", 1, "100"}, {"0a0", 1, "a0"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        ltrim(s, c.keep, '0');
        EXPECT_EQ(c.out, s) << c.in << " keep " << c.keep;
    }
}

// The string is only ever padded, never cut ("abcdef" stays whole at width 5), and the width is
// capped at 4096 characters.
TEST(StrLeftFill, PrependsUpToTheWidthCappedAt4096) {
    EXPECT_EQ("007", str_left_fill("7", 3, '0'));
    EXPECT_EQ("abcdef", str_left_fill("abcdef", 5, '0'));
    EXPECT_EQ("abc", str_left_fill("abc", 3, '0'));
    EXPECT_EQ(4096u, str_left_fill("1", 100000, '0').size());
}

// Only the ASCII letters change. The Cyrillic bytes of the UTF-8 text come back intact, so
// multibyte sequences are not broken.
TEST(CaseHelpers, ChangeOnlyAsciiLettersInUtf8) {
    std::string s = "qr-Код";
    toUpper(s);
    EXPECT_EQ("QR-Код", s);
    toLower(s);
    EXPECT_EQ("qr-Код", s);
}

// n2str follows default stream output with six significant digits: 1200.0 prints without a point,
// and 10000000.0 turns into exponent form. dbl2str prints fixed decimals and rounds, so 12.6 with
// 0 decimals gives "13".
TEST(NumberText, FormatsLikeTheDefaultAndFixedStreams) {
    EXPECT_EQ("-42", n2str(-42));
    EXPECT_EQ("12.5", n2str(12.5));
    EXPECT_EQ("1e+07", n2str(10000000.0));
    EXPECT_EQ("1200", n2str(1200.0));
    EXPECT_EQ("12.50", dbl2str(12.5, 2));
    EXPECT_EQ("13", dbl2str(12.6, 0));
    EXPECT_EQ("2.000000", dbl2str(2, 6));
}

// The separator stays at the start of the fraction part, and text without one gives two empty
// parts rather than a whole part. "1,2.3" splits at the point, keeping the comma in the whole
// part.
TEST(StrDoubleSplit, SplitsAtTheFirstPointOrComma) {
    struct Case {
        const char* in;
        const char* whole;
        const char* frac;
    } cases[] = {
        {"12.50", "12", ".50"}, {"3,75", "3", ",75"},   {"7", "", ""},
        {"", "", ""},           {"1,2.3", "1,2", ".3"}, {".5", "", ".5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.whole, strDoubleSplit(c.in, false)) << c.in;
        EXPECT_EQ(c.frac, strDoubleSplit(c.in, true)) << c.in;
    }
}

// The match ignores case and looks at the beginning only: "onion" and "1000" count as yes. "y", a
// leading blank (" 1") and "" do not.
TEST(Str2bool, IsTrueForTextsBeginningWithAYesWord) {
    for (const char* t : {"yes", "TRUE", "On", "onion", "enable", "enabled", "1", "1000"})
        EXPECT_TRUE(str2bool(t)) << t;
    for (const char* t : {"", "no", "0", "false", "y", "off", " 1"}) EXPECT_FALSE(str2bool(t)) << t;
}

// The codes are 0 for a number read even with text after it ("42abc" gives 42), -1 for no number
// and -2 for out of range. In both failure cases the target keeps its 99. With pos and base 16,
// "ff" gives 255 and 2 characters read.
TEST(StatusConversions, ReportNoNumberOutOfRangeAndSuccess) {
    int i = 99;
    EXPECT_EQ(0, _stoi("42abc", i));
    EXPECT_EQ(42, i);
    i = 99;
    EXPECT_EQ(-1, _stoi("abc", i));
    EXPECT_EQ(-2, _stoi("99999999999", i));
    EXPECT_EQ(99, i);
    size_t pos = 0;
    EXPECT_EQ(0, _stoi("ff", i, &pos, 16));
    EXPECT_EQ(255, i);
    EXPECT_EQ(2u, pos);
    long l = 0;
    EXPECT_EQ(0, _stol("-9000000000", l));
    EXPECT_EQ(-9000000000L, l);
    EXPECT_EQ(-1, _stol("", l));
    double d = 0;
    EXPECT_EQ(0, _stod("3.5", d));
    EXPECT_DOUBLE_EQ(3.5, d);
    EXPECT_EQ(-1, _stod("x", d));
    EXPECT_EQ(-2, _stod("1e999", d));
}

// The cases show only an optional blank run, sign, digits and one point are read. Reading stops at
// an exponent ("1e3" gives 1), at "x" ("0x10" gives 0) and at a second point. Infinity and NaN
// words, a lone sign or point, and 400 nines that overflow a double are all rejected.
TEST(LeadingDecimal, ReadsOnlyAPlainFiniteDecimalNumberAtTheStart) {
    const std::string huge(400, '9');  // too large for a double
    const struct {
        const char* text;
        bool found;
        double value;
    } cases[] = {
        {"1200.50", true, 1200.5}, {" -3", true, -3},     {"+.5", true, 0.5},
        {"12.5.1", true, 12.5},    {"7 баллов", true, 7}, {"1e3", true, 1},
        {"0x10", true, 0},         {"inf", false, 0},     {"-nan", false, 0},
        {"Infinity", false, 0},    {"", false, 0},        {"-", false, 0},
        {".", false, 0},           {"abc", false, 0},     {huge.c_str(), false, 0},
    };
    for (const auto& c : cases) {
        // Preset so a false result can be shown to leave the output untouched.
        double d = -42;
        EXPECT_EQ(c.found, leadingDecimal(c.text, d)) << c.text;
        EXPECT_DOUBLE_EQ(c.found ? c.value : -42, d) << c.text;
    }
}

// Moscow is a fixed UTC+3 here, so 11:05:09 UTC reads as 14:05:09 local in the local forms.
// DayTimeUTC_string ignores the zone.
TEST(TimeText, FormatsLocalAndUtcTimes) {
    ScopedTZ tz("Europe/Moscow");  // UTC+3, no daylight saving
    time_t t = 1615115109;         // 2021-03-07 11:05:09 UTC
    EXPECT_EQ("20210307140509", time2DateTimeStr(&t));
    EXPECT_EQ("20210307", time2DayStr(&t));
    EXPECT_EQ("03/07/2021 14:05:09", DayTime_string(&t));
    EXPECT_EQ("03/07/2021 11:05:09", DayTimeUTC_string(&t));
    EXPECT_EQ("20210307140509", nowDateTime2Str(&t));
}

// time2DateTimeStr and time2DayStr give "" for null and -1. DayTime_string with null or 0, and
// nowDateTime2Str with 0, fall back to the current time.
TEST(TimeText, NullAndMinusOneGiveEmptyTextOrNow) {
    time_t minusOne = -1, zero = 0;
    EXPECT_EQ("", time2DateTimeStr(nullptr));
    EXPECT_EQ("", time2DateTimeStr(&minusOne));
    EXPECT_EQ("", time2DayStr(nullptr));
    EXPECT_EQ("", time2DayStr(&minusOne));
    time_t now = time(nullptr);
    // "now" forms: compare the date part only, to stay clear of a second change.
    EXPECT_EQ(time2DayStr(&now), now2DayStr());
    EXPECT_EQ(DayTime_string(&now).substr(0, 10), DayTime_string(&zero).substr(0, 10));
    EXPECT_EQ(DayTime_string(&now).substr(0, 10), DayTime_string(nullptr).substr(0, 10));
    EXPECT_EQ(time2DateTimeStr(&now).substr(0, 8), nowDateTime2Str(&zero).substr(0, 8));
    // timePoint counts seconds on the same scale as time(); the two reads may straddle a second,
    // hence the tolerance.
    EXPECT_NEAR(double(now), timePoint(), 2.0);
}

// Each zone must map the day text to its own local midnight, and formatting that time back must
// give the same day.
TEST(Str2daysecs, GivesLocalMidnightAndRoundTrips) {
    for (const char* zone : {"Europe/Moscow", "UTC", "Asia/Yekaterinburg"}) {
        ScopedTZ tz(zone);
        time_t t = str2daysecs("20210307");
        struct tm tmv {};
        localtime_r(&t, &tmv);
        EXPECT_EQ(0, tmv.tm_hour) << zone;
        EXPECT_EQ(0, tmv.tm_min) << zone;
        EXPECT_EQ(0, tmv.tm_sec) << zone;
        EXPECT_EQ("20210307", time2DayStr(&t)) << zone;
    }
    ScopedTZ utc("UTC");
    // In UTC, 1615115109 minus 11:05:09 (39909 s) is 1615075200, the midnight that starts
    // 2021-03-07.
    EXPECT_EQ(1615075200, str2daysecs("20210307"));
    // Only eight plain digits are accepted. Dashes, null and letters give -1.
    EXPECT_EQ(-1, str2daysecs("2021-03-07"));
    EXPECT_EQ(-1, str2daysecs(nullptr));
    EXPECT_EQ(-1, str2daysecs("abc"));
}

TEST(TextBuffers, CopyAndConvertTexts) {
    // A UTF-8 character type locale so the Cyrillic text converts to three wide characters.
    setlocale(LC_CTYPE, "C.UTF-8");
    wchar_t* w = str2wc("Код");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(std::wstring(L"Код"), std::wstring(w));
    wfree(w);
    // Read as a C string, the copy stops at the embedded NUL and shows "ab".
    char* c = str2cbuf(std::string("ab\0cd", 5));
    EXPECT_STREQ("ab", c);
    cfree(c);
}
