/*
 * Checks the recorder's time scale, whole seconds since 2000-01-01 00:00:00: breaking a u32 count
 * into a calendar date, matching std::chrono's civil calendar over the full range, packing the
 * 7-byte date record with a little-endian year, and assembling the seconds back while refusing
 * impossible dates. It also checks that the local clock counts from 2000 in local rather than UTC
 * time.
 */
#include "recfs/calendar/recorder_date.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>

#include "recfs/calendar/recorder_clock.h"

namespace tapelift::recfs {
namespace {

TEST(RecorderDate, BreaksDownTheDocumentedDays) {
    struct Case {
        uint32_t t;
        int hours, minutes, seconds, day, month, year;
    };
    // Each t is a day index times 86400 plus a time of day; day 59 is 29 February 2000 (31 January
    // days, then index 58 is 28 February), and day 424 is 2001's day 58, 28 February 2001.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1, 2000},
        {86400u * 31, 0, 0, 0, 1, 2, 2000},
        {86400u * 59, 0, 0, 0, 29, 2, 2000},  // 2000 is a leap year
        {86400u * 60, 0, 0, 0, 1, 3, 2000},
        {86400u * 424, 0, 0, 0, 28, 2, 2001},
        {86400u * 31 + 3661, 1, 1, 1, 1, 2, 2000},
        {86400u * 366 - 1, 23, 59, 59, 31, 12, 2000},
    };
    for (const Case& c : cases) {
        const RecorderDate d = break_down_recorder_time(c.t);
        EXPECT_EQ(d.hours, c.hours) << c.t;
        EXPECT_EQ(d.minutes, c.minutes) << c.t;
        EXPECT_EQ(d.seconds, c.seconds) << c.t;
        EXPECT_EQ(d.day, c.day) << c.t;
        EXPECT_EQ(d.month, c.month) << c.t;
        EXPECT_EQ(d.year, c.year) << c.t;
    }
}

// Over the whole u32 range (up to 2136) the recorder's leap rule agrees with the Gregorian calendar, so
// every day must match the standard library's civil calendar.
TEST(RecorderDate, AgreesWithTheCivilCalendarOverTheWholeRange) {
    using namespace std::chrono;
    const sys_days epoch = sys_days{year{2000} / January / 1};
    // Steps of one week plus 3599 seconds make the sampled time of day drift, and t stops at
    // 0xFFFFFFFF; the civil date is the epoch plus whole days.
    for (uint64_t t = 0; t <= 0xFFFFFFFFull; t += 86400ull * 7 + 3599) {
        const RecorderDate d = break_down_recorder_time(static_cast<uint32_t>(t));
        const year_month_day civil{epoch + days{t / 86400}};
        ASSERT_EQ(d.year, static_cast<int>(civil.year())) << t;
        ASSERT_EQ(d.month, static_cast<unsigned>(civil.month())) << t;
        ASSERT_EQ(d.day, static_cast<unsigned>(civil.day())) << t;
    }
    // 0xFFFFFFFF seconds is about 49710 days, which lands in 2136.
    const RecorderDate last = break_down_recorder_time(0xFFFFFFFFu);
    EXPECT_EQ(last.year, 2136);
    // 2100 is divisible by 100 but not by 400, so it has no 29 February; 2000 and 2096 are leap
    // years.
    EXPECT_FALSE(recorder_leap_year(2100));
    EXPECT_TRUE(recorder_leap_year(2000));
    EXPECT_TRUE(recorder_leap_year(2096));
}

TEST(RecorderDate, DateRecordCarriesTheYearLittleEndian) {
    const DateRecord r = to_date_record(break_down_recorder_time(86400u * 31 + 3661));
    // The record is seconds, minutes, hours, day, month, then the year 2000 = 0x07D0, low byte
    // first.
    const DateRecord expected = {1, 1, 1, 1, 2, 0xD0, 0x07};
    EXPECT_EQ(r, expected);
}

TEST(RecorderDate, AssemblesWhatItBreaksDownAndRefusesImpossibleDates) {
    // Steps of 11 days plus 4001 seconds; each sample must survive breakdown, packing into a
    // record, unpacking and assembly unchanged.
    for (uint64_t t = 0; t <= 0xFFFFFFFFull; t += 86400ull * 11 + 4001) {
        const auto seconds = static_cast<uint32_t>(t);
        ASSERT_EQ(recorder_time_of(from_date_record(to_date_record(break_down_recorder_time(seconds)))),
                  seconds);
    }
    EXPECT_EQ(recorder_time_of(break_down_recorder_time(0xFFFFFFFFu)), 0xFFFFFFFFu);

    RecorderDate date;
    date.year = 2000;
    date.month = 2;
    date.day = 29;
    // Midnight on 29 February 2000 is day 59, 5097600 seconds.
    EXPECT_EQ(recorder_time_of(date), 59u * 86400);
    date.year = 2100;  // not a leap year
    EXPECT_EQ(recorder_time_of(date), std::nullopt);
    date = RecorderDate{};
    date.year = 1999;
    // Years before 2000 cannot be expressed in seconds since 2000.
    EXPECT_EQ(recorder_time_of(date), std::nullopt);
    date.year = 2137;  // past the 32-bit range
    EXPECT_EQ(recorder_time_of(date), std::nullopt);
    date = RecorderDate{};
    // Hour 24 and month 13 lie outside their ranges, so no time is returned.
    date.hours = 24;
    EXPECT_EQ(recorder_time_of(date), std::nullopt);
    date = RecorderDate{};
    date.month = 13;
    EXPECT_EQ(recorder_time_of(date), std::nullopt);
}

TEST(RecorderClock, LocalClockCountsFrom2000InLocalTime) {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // 946684800 is 2000-01-01 00:00:00 UTC; local time is UTC plus the zone's offset.
    int64_t expected = static_cast<int64_t>(now) + local.tm_gmtoff - 946684800;
    int64_t actual = LocalRecorderClock().seconds_since_2000();
    // Two seconds of slack cover the time between reading now and reading the clock.
    EXPECT_LE(std::llabs(actual - expected), 2);
}

}  // namespace
}  // namespace tapelift::recfs
