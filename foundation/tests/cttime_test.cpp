/*
 * Checks TDateTime, a day count in a double with the time of day as its fraction, and CTTime,
 * which turns such values into words and clock texts. Expected Unix times come from utcSeconds,
 * which does not consult the time zone, so conversions through local time are compared with an
 * independent figure. Tests whose result depends on the zone set it through ScopedTZ first. Those
 * that read the present moment use a fixture with a manual clock, so two readings agree to the
 * last bit.
 */
#include "foundation/core/cttime.h"
#include "foundation/core/datetime.h"

#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Central European time as a POSIX rule, so no zone database is needed.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
public:
    // The old value is copied because setenv may invalidate the pointer from getenv. An unset TZ
    // stays distinct from an empty one, which means UTC to the C library. The environment belongs
    // to the whole process, so tests using this must not run on parallel threads.
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTZ() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Seconds since 1970 of a UTC calendar moment.
std::int64_t utcSeconds(int y, int mo, int d, int h, int mi, int s = 0) {
    // Whole days since 1970 times 86400 plus the time of day. For 2026-01-05 08:00 that is (46027
    // - 25569) * 86400 + 28800 = 1767600000. The subtraction is exact, as both day counts are
    // whole numbers.
    return std::int64_t((TDateTime::EncodeDate(y, mo, d).value - TDateTime::kUnixEpoch) * 86400) +
           (h * 60 + mi) * 60 + s;
}

TDateTime at(int h, int mi, int s = 0) {
    return TDateTime::EncodeDateTime(2026, 1, 5, h, mi, s);
}

// --- TDateTime -----------------------------------------------------------------------------

TEST(DateTimeTest, EncodesKnownDates) {
    // Day 0 is 1899-12-30, so 1900-01-01 is 2 and earlier dates are negative. The first and last
    // rows are the first day of year 1 and the last of year 9999.
    struct Case {
        int y, m, d;
        double value;
    } cases[] = {
        {1899, 12, 30, 0.0},       {1900, 1, 1, 2.0},      {1970, 1, 1, 25569.0},
        {2000, 1, 1, 36526.0},     {2024, 2, 29, 45351.0}, {2026, 1, 5, 46027.0},
        {9999, 12, 31, 2958465.0}, {1, 1, 1, -693593.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        const TDateTime v = TDateTime::EncodeDate(c.y, c.m, c.d);
        EXPECT_EQ(v.value, c.value);
        int y, m, d;
        v.DecodeDate(y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    EXPECT_EQ(TDateTime::EncodeDate(2026, 1, 5).DayOfWeek(), 1); // Monday
    EXPECT_EQ(TDateTime(0.0).DayOfWeek(), 6);                    // Saturday
    // This date has the value -6. Day 0 is a Saturday, number 6, so six days earlier must be
    // Sunday, number 0, and not a negative remainder.
    EXPECT_EQ(TDateTime::EncodeDate(1899, 12, 24).DayOfWeek(), 0);
}

TEST(DateTimeTest, RejectsFieldsThatNameNoMoment) {
    EXPECT_THROW(TDateTime::EncodeDate(2026, 2, 29), DateTimeError);
    EXPECT_THROW(TDateTime::EncodeDate(2026, 13, 1), DateTimeError);
    EXPECT_THROW(TDateTime::EncodeDate(0, 1, 1), DateTimeError);
    EXPECT_THROW(TDateTime::EncodeTime(24, 0, 0), DateTimeError);
    EXPECT_THROW(TDateTime::EncodeTime(0, 0, 60), DateTimeError);
    // The Try form reports a bad field through its result instead of throwing.
    EXPECT_FALSE(TDateTime::TryEncodeTime(-1, 0, 0));
    EXPECT_NO_THROW(TDateTime::EncodeDate(2024, 2, 29));
}

TEST(DateTimeTest, DecodesTimeOfDay) {
    int h, m, s, ms;
    TDateTime::EncodeDateTime(2026, 1, 5, 13, 45, 30, 250).DecodeTime(h, m, s, ms);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(m, 45);
    EXPECT_EQ(s, 30);
    EXPECT_EQ(ms, 250);
    // A value a hair below noon is noon, not 11:59:59.
    EXPECT_EQ(TDateTime(46027.5 - 1e-10).Hour(), 12);
    // Just before midnight rounds into the next day.
    const TDateTime late(46028.0 - 1e-10);
    // Date and time must come from the same rounded value; rounded apart, they could give hour 0
    // of the day before.
    EXPECT_EQ(late.Day(), 6);
    EXPECT_EQ(late.Hour(), 0);
    // Before 1899-12-30 the time counts away from zero.
    const TDateTime before = TDateTime::EncodeDateTime(1899, 12, 29, 6, 0, 0);
    // The whole part counts days and the fraction is added by size, not by sign: -1 is 29 December
    // and 0.25 is 6 hours, giving -1.25 and not -0.75.
    EXPECT_EQ(before.value, -1.25);
    EXPECT_EQ(before.Day(), 29);
    EXPECT_EQ(before.Hour(), 6);
    // Out of range decodes as day 0 instead of reading garbage.
    EXPECT_EQ(TDateTime(1e300).Year(), 1899);
}

TEST(DateTimeTest, UnixTimeInUtc) {
    ScopedTZ tz("UTC");
    EXPECT_EQ(TDateTime::FromUnixSeconds(0)->value, TDateTime::kUnixEpoch);
    const std::int64_t t = utcSeconds(2026, 1, 5, 8, 0, 0);
    EXPECT_EQ(TDateTime::FromUnixSeconds(t)->value, at(8, 0).value);
    EXPECT_EQ(at(8, 0).ToUnixSeconds(), t);
    // One millisecond before 1970 must round down; cutting towards zero would give second 0 and
    // the year 1970.
    EXPECT_EQ(TDateTime::FromUnixMs(-1)->Year(), 1969);
    EXPECT_FALSE(TDateTime::FromUnixSeconds(INT64_MAX / 2));
}

TEST(DateTimeTest, UnixTimeAcrossDaylightSaving) {
    // POSIX counts offsets west of Greenwich as positive, so "-1" means one hour ahead of UTC. The
    // rule changes on the last Sundays of March and October, in 2026 the 29th and the 25th, both
    // at 01:00 UTC.
    ScopedTZ tz(kCET);
    // Winter +1, summer +2.
    EXPECT_EQ(TDateTime::FromUnixSeconds(utcSeconds(2026, 1, 5, 8, 0))->Hour(), 9);
    EXPECT_EQ(TDateTime::FromUnixSeconds(utcSeconds(2026, 7, 1, 12, 0))->Hour(), 14);
    EXPECT_EQ(TDateTime::EncodeDateTime(2026, 7, 1, 14, 0, 0).ToUnixSeconds(),
              utcSeconds(2026, 7, 1, 12, 0));
    // 02:30 on 29 March does not exist: it counts as 03:30 summer time.
    EXPECT_EQ(TDateTime::EncodeDateTime(2026, 3, 29, 2, 30, 0).ToUnixSeconds(),
              utcSeconds(2026, 3, 29, 1, 30));
    // 02:30 on 25 October happens twice: the first one is taken.
    EXPECT_EQ(TDateTime::EncodeDateTime(2026, 10, 25, 2, 30, 0).ToUnixSeconds(),
              utcSeconds(2026, 10, 25, 0, 30));
    // The hour after the change.
    EXPECT_EQ(TDateTime::EncodeDateTime(2026, 10, 25, 3, 0, 0).ToUnixSeconds(),
              utcSeconds(2026, 10, 25, 2, 0));
    // Every moment of both change days goes there and back, but for the second pass of the
    // repeated hour, which local time cannot tell from the first.
    const std::int64_t repeatedFrom = utcSeconds(2026, 10, 25, 1, 0);
    // Each run goes from noon to noon UTC in quarter hours, so the change falls in the middle. In
    // the repeated hour, 01:30 UTC reads as 02:30 local time, which encodes as the first pass,
    // 00:30 UTC, one hour less.
    for (std::int64_t t0 : {utcSeconds(2026, 3, 28, 12, 0), utcSeconds(2026, 10, 24, 12, 0)})
        for (std::int64_t t = t0; t < t0 + 86400; t += 900) {
            const auto v = TDateTime::FromUnixSeconds(t);
            ASSERT_TRUE(v);
            const bool secondPass = t >= repeatedFrom && t < repeatedFrom + 3600;
            EXPECT_EQ(v->ToUnixSeconds(), secondPass ? t - 3600 : t) << t;
        }
}

TEST(DateTimeTest, QDateTimeConversions) {
    ScopedTZ tz(kCET);
    const TDateTime v = TDateTime::EncodeDateTime(2026, 7, 1, 14, 5, 6, 789);
    const QDateTime q = v.ToQDateTime();
    // Local 14:05:06.789 is 12:05:06.789 UTC in summer. The way back must give the very same
    // double, so no millisecond may be lost in between.
    EXPECT_EQ(q.toMSecsSinceEpoch(), utcSeconds(2026, 7, 1, 12, 5, 6) * 1000 + 789);
    EXPECT_EQ(TDateTime::FromQDateTime(q).value, v.value);
    // An invalid QDateTime becomes day 0, not an exception.
    EXPECT_EQ(TDateTime::FromQDateTime(QDateTime()).value, 0.0);
}

class DateTimeClockTest : public DovrinTest {};

TEST_F(DateTimeClockTest, NowReadsTheProcessClock) {
    ScopedTZ tz("UTC");
    EXPECT_EQ(TDateTime::Now().value, at(8, 0).value); // the manual clock's start
    // The clock advances in milliseconds: 90 seconds take it from 08:00:00 to 08:01:30.
    clock_.advance(90 * 1000);
    EXPECT_EQ(TDateTime::Now().Minute(), 1);
    EXPECT_EQ(TDateTime::Now().Second(), 30);
    EXPECT_EQ(TDateTime::Today().value, TDateTime::EncodeDate(2026, 1, 5).value);
    EXPECT_EQ(CTTime().Moment().value, TDateTime::Now().value);
}

// --- CTTime --------------------------------------------------------------------------------

TEST(CTTimeTest, TwelveHourTimesAndPartsOfDay) {
    ScopedTZ tz("UTC");
    // The rows stand on both sides of each switch. Hours 0 and 12 both print as 12, afternoon
    // starts at 12:00 and evening at 17:00, and the time after midnight counts as morning.
    struct Case {
        int h, m;
        const char *time12, *ampm, *part;
    } cases[] = {
        {0, 0, "12:00 AM", "AM", "morning"},    {0, 30, "12:30 AM", "AM", "morning"},
        {1, 5, "1:05 AM", "AM", "morning"},     {11, 59, "11:59 AM", "AM", "morning"},
        {12, 0, "12:00 PM", "PM", "afternoon"}, {12, 5, "12:05 PM", "PM", "afternoon"},
        {13, 0, "1:00 PM", "PM", "afternoon"},  {16, 59, "4:59 PM", "PM", "afternoon"},
        {17, 0, "5:00 PM", "PM", "evening"},    {23, 59, "11:59 PM", "PM", "evening"},
    };
    CTTime t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time12);
        const TDateTime v = at(c.h, c.m);
        EXPECT_EQ(t.Time12Text(v), c.time12);
        EXPECT_EQ(t.AmPm(v), c.ampm);
        EXPECT_EQ(t.PartOfDay(v), c.part);
        EXPECT_EQ(t.Hour(v), c.h);
        EXPECT_EQ(t.HourOf(v), c.h);
        EXPECT_EQ(t.Minute(v), c.m);
    }
}

TEST(CTTimeTest, SecondsText) {
    CTTime t;
    // 3725 = 1 * 3600 + 2 * 60 + 5. Only the seconds are padded to two digits, and the hours run
    // on past 24, as 90000 seconds show. A negative span carries one sign in front, even when its
    // hours are 0.
    EXPECT_EQ(t.SecondsText(3725), "1:2:05");
    EXPECT_EQ(t.SecondsText(59), "0:0:59");
    EXPECT_EQ(t.SecondsText(0), "0:0:00");
    EXPECT_EQ(t.SecondsText(90000), "25:0:00");
    EXPECT_EQ(t.SecondsText(-65), "-0:1:05");
}

TEST(CTTimeTest, DateWords) {
    CTTime t;
    const TDateTime d = TDateTime::EncodeDate(2026, 1, 5);
    EXPECT_EQ(t.DateWords(d), "monday january 5 2026");
    EXPECT_EQ(t.DateWords(TDateTime::EncodeDate(2024, 2, 29)), "thursday february 29 2024");
    EXPECT_EQ(t.DateWords(TDateTime::EncodeDate(2025, 12, 31)), "wednesday december 31 2025");
    EXPECT_EQ(t.DayName(d), "monday");
    EXPECT_EQ(t.MonthName(d), "january");
    EXPECT_EQ(t.DayOfWeek(d), 1);
    EXPECT_EQ(t.YearText(d), "2026");
    EXPECT_EQ(t.DayText(d), "5");
    EXPECT_EQ(t.Year(d), 2026);
    EXPECT_EQ(t.Month(d), 1);
    EXPECT_EQ(t.Day(d), 5);
}

TEST(CTTimeTest, AddSecondsAndEncodeHourMinute) {
    CTTime t;
    const TDateTime v = at(10, 20, 30);
    const TDateTime earlier = t.AddSeconds(-86400, v);
    EXPECT_EQ(earlier.Day(), 4);
    EXPECT_EQ(earlier.Hour(), 10);
    EXPECT_EQ(earlier.Minute(), 20);
    EXPECT_EQ(earlier.Second(), 30);
    // 10:20:30 plus 90 seconds is exactly 10:22:00, where a sum a hair too small would show minute
    // 21 if it were cut off rather than rounded.
    EXPECT_EQ(t.AddSeconds(90, v).Minute(), 22);

    EXPECT_EQ(t.EncodeHourMinute(7, 30).value, TDateTime::EncodeTime(7, 30, 0).value);
    EXPECT_THROW(t.EncodeHourMinute(24, 0), DateTimeError);
    // Minute 60 is refused, not carried over into the next hour.
    EXPECT_THROW(t.EncodeHourMinute(23, 60), DateTimeError);
}

class CTTimeClockTest : public DovrinTest {};

TEST_F(CTTimeClockTest, FromUnixTime) {
    CTTime t;
    {
        ScopedTZ tz("UTC");
        EXPECT_EQ(t.FromUnixTime(0).value, TDateTime::kUnixEpoch);
        // A moment the C library cannot place gives the present one.
        EXPECT_EQ(t.FromUnixTime(INT64_MAX).value, TDateTime::Now().value);
    }
    // The block above has ended, so its zone is already put back before this one is set. At one
    // hour ahead, 23:30 UTC falls on the next local day, which changes the weekday and the date.
    ScopedTZ tz(kCET);
    const TDateTime v = t.FromUnixTime(utcSeconds(2026, 1, 5, 23, 30));
    EXPECT_EQ(t.DateWords(v), "tuesday january 6 2026");
    EXPECT_EQ(t.Time12Text(v), "12:30 AM");
}

} // namespace
