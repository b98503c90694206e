// The background worker's schedule: interval and tick from the three keys,
// and which wakes are full runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/background.h"

namespace {

// The first wakes as "<seconds slept>" with "*" for a full run.
std::string wakes(BackgroundSchedule s, int count) {
    // Takes the schedule by value, so the caller's copy is not moved on; each wake is the seconds
    // nextSleep returns, then slept, which counts that wake and tells whether it is a full run.
    std::string out;
    for (int i = 0; i < count; i++) {
        const int sleep = s.nextSleep();
        out += (i ? " " : "") + std::to_string(sleep) + (s.slept() ? "*" : "");
    }
    return out;
}

}  // namespace

// In each row the sleeps between full runs add up to the interval: with 900 and 600 a tick of 600
// is followed by the 300 left to reach 900, and with 5 and 2 it is 2, 2, then 1. A check period
// above the interval is cut down to it, and the rows with a flush period of 0 or -1 show the
// interval taken from the other keys.
TEST(BackgroundSchedule, TakesIntervalAndTickFromTheKeysAndRunsFullyOncePerInterval) {
    const struct {
        int flush, check;
        bool daily;
        int interval, tick;
        const char* wakes;  // the first six
    } cases[] = {
        {900, 900, true, 900, 900, "900* 900* 900* 900* 900* 900*"},
        {900, 60, true, 900, 60, "60 60 60 60 60 60"},
        {900, 600, false, 900, 600, "600 300* 600 300* 600 300*"},
        {3, 1, false, 3, 1, "1 1 1* 1 1 1*"},
        {5, 2, false, 5, 2, "2 2 1* 2 2 1*"},
        {2, 5, false, 2, 2, "2* 2* 2* 2* 2* 2*"},  // a check period above the interval
        {0, 120, false, 120, 120, "120* 120* 120* 120* 120* 120*"},
        {-1, 0, true, 300, 300, "300* 300* 300* 300* 300* 300*"},
        {0, -5, false, 0, 0, ""},  // disabled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flush) + "/" + std::to_string(c.check));
        const BackgroundSchedule s(c.flush, c.check, c.daily);
        EXPECT_EQ(c.interval > 0, s.enabled());
        EXPECT_EQ(c.interval, s.interval());
        EXPECT_EQ(c.tick, s.tick());
        // A disabled schedule has interval 0, so its wakes are not asked for.
        if (s.enabled()) {
            EXPECT_EQ(c.wakes, wakes(s, 6));
        }
    }
    // 900 and 60: the fifteenth tick is the full run, and then every fifteenth.
    BackgroundSchedule s(900, 60, true);
    // slept alone moves the count on: fourteen calls return false and the fifteenth true, and the
    // same again in the second round.
    for (int round = 0; round < 2; round++) {
        for (int i = 1; i < 15; i++) EXPECT_FALSE(s.slept());
        EXPECT_TRUE(s.slept());
    }
}

// With 900, 60 and an offset of 130, the first full run comes after 60, 60 and 10 seconds, 130 in
// all; the next keeps the 900 interval and falls outside the six wakes shown. An offset of 0, or
// one not below the interval, leaves the first full run where it would be.
TEST(BackgroundSchedule, AnOffsetBringsTheFirstFullRunForwardAndKeepsTheInterval) {
    const struct {
        int flush, check, offset;
        const char* wakes;
    } cases[] = {
        {900, 60, 130, "60 60 10* 60 60 60"}, {900, 900, 300, "300* 900* 900* 900* 900* 900*"},
        {5, 2, 1, "1* 2 2 1* 2 2"},           {900, 60, 0, "60 60 60 60 60 60"},  // no offset
        {900, 60, 900, "60 60 60 60 60 60"},  // not below the interval: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flush) + "/" + std::to_string(c.offset));
        EXPECT_EQ(c.wakes, wakes(BackgroundSchedule(c.flush, c.check, true, c.offset), 6));
    }
}

TEST(RefusalBackoff, DoublesFromATickUpToTheIntervalAndEndsWithAnAcceptedPass) {
    // after(true, now) returns the wait after a refused pass, starting at the tick and doubling up
    // to the interval: 60, 120, 240, 480, then 960 capped at 900.
    RefusalBackoff b(60, 900);
    // A new backoff is due at any time, 0 included.
    EXPECT_TRUE(b.due(0));
    std::vector<int> waits;
    long long now = 1000;
    for (int i = 0; i < 6; i++) {
        waits.push_back(b.after(true, now));
        // due turns true exactly at now plus the wait, not a second before.
        EXPECT_FALSE(b.due(now + waits.back() - 1));
        EXPECT_TRUE(b.due(now + waits.back()));
        now += waits.back();
    }
    EXPECT_EQ((std::vector<int>{60, 120, 240, 480, 900, 900}), waits);
    // An accepted pass returns 0 and ends the backoff; the next refusal starts again from the
    // tick.
    EXPECT_EQ(0, b.after(false, now));
    EXPECT_FALSE(b.active());
    EXPECT_TRUE(b.due(now));
    EXPECT_EQ(60, b.after(true, now));
}
