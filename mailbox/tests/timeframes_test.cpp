/*
 * Checks weekly hours, date ranges and lists of both: which moments they cover, how they are
 * written as text and read back, and what a list answers about its active item, its next active
 * time and its first gap. The fixture sets the time zone before each test. Tests that depend on
 * the current time pin the fixture's clock first, because TDateTime::Now() and calls such as
 * IsExpired() read it. Small helpers build a week or put a ready item into a list, and the tests
 * then ask about chosen moments, many of them around Monday 5 January 2026.
 */
#include "mailbox/timeframes.h"
#include "tests/support/dovrintest.h"

#include <QDateTime>
#include <QLocale>

#include <ctime>
#include <string>

namespace {

// Central European time with its daylight saving rule, without needing the zone database.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

TDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
    return TDateTime::EncodeDateTime(y, mo, d, h, mi, s);
}

TDateTime hm(int h, int m) {
    return TDateTime::EncodeTime(h, m, 0);
}

// Marks a day without active hours. It has to be set explicitly, since a default CWeekDayTimes
// covers the whole week.
const CDayRange kNoDay{TDateTime(CWeekDayTimes::kNoTime), TDateTime(CWeekDayTimes::kNoTime)};

// Day 0 is Sunday, so Monday has index 1. The other six days must be closed one by one, because w
// starts out active on all of them.
CWeekDayTimes mondayOnly(CDayRange monday) {
    CWeekDayTimes w;
    for (int d = 0; d < 7; ++d)
        w.SetDayRange(d, d == 1 ? monday : kNoDay);
    return w;
}

class TimeFrames : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // tzset makes the C library read TZ again; without it, local time conversions could go on
        // using the zone set before.
        setEnv("TZ", kZone);
        ::tzset();
    }
    void TearDown() override {
        // The base class goes first, so that tzset picks up the environment as its TearDown leaves
        // it.
        DovrinTest::TearDown();
        ::tzset();
    }
    // Now is the local moment.
    void pin(TDateTime local) { clock_.setWallMs(local.ToUnixSeconds() * 1000); }

    // Tests keep the returned pointer while they add more items and compare it with the result of
    // FindActive, so an item has to keep its address when the list grows.
    static CTimeFrameItem* weekly(CTimeFrameItems& list, const CWeekDayTimes& week) {
        CTimeFrameItem* item = list.Add();
        item->Kind = CTimeFrame::kWeekly;
        item->Week = week;
        return item;
    }
    static CTimeFrameItem* range(CTimeFrameItems& list, TDateTime start, TDateTime end) {
        CTimeFrameItem* item = list.Add();
        item->Kind = CTimeFrame::kDateRange;
        item->Range.Start = start;
        item->Range.End = end;
        return item;
    }
};

TEST_F(TimeFrames, WeeklyTest) {
    const CWeekDayTimes always;
    const CWeekDayTimes office = mondayOnly({hm(8, 0), hm(17, 0)});
    // The start is later than the end, so the hours wrap around midnight within the same weekday:
    // Monday 5:00 and 23:00 are covered, Tuesday 5:00 is not.
    const CWeekDayTimes night = mondayOnly({hm(22, 0), hm(6, 0)});
    const CWeekDayTimes morning = mondayOnly({hm(0, 0), hm(17, 0)});
    // An end of 0:00 means the end of the day here: 23:59 is covered, 7:00 is not.
    const CWeekDayTimes evening = mondayOnly({hm(8, 0), hm(0, 0)});
    // On 29 March 2026 clocks jump from 2:00 to 3:00, so 3:30 comes only two and a half hours
    // after midnight. The test goes by the clock reading; an hour added by mistake would give 4:30
    // and miss the range.
    CWeekDayTimes earlySunday;
    earlySunday.SetDayRange(0, {hm(1, 0), hm(4, 0)});
    earlySunday.SetDayRange(1, kNoDay);
    struct Case {
        const char* what;
        const CWeekDayTimes& week;
        TDateTime moment;
        bool active;
    };
    // Both ends count to the minute: 8:00 and 17:00 are inside, 7:59 and 17:01 outside. The year
    // 2040 lies beyond the range of signed 32-bit Unix seconds, and 2100 has no 29 February, so
    // these rows check the weekday far ahead.
    const Case cases[] = {
        {"always, Monday", always, at(2026, 1, 5, 12, 0), true},
        {"always, Sunday night", always, at(2026, 1, 4, 3, 0), true},
        {"office Monday 12:00", office, at(2026, 1, 5, 12, 0), true},
        {"office Monday 8:00", office, at(2026, 1, 5, 8, 0), true},
        {"office Monday 7:59", office, at(2026, 1, 5, 7, 59), false},
        {"office Monday 17:00", office, at(2026, 1, 5, 17, 0), true},
        {"office Monday 17:01", office, at(2026, 1, 5, 17, 1), false},
        {"office Tuesday 12:00", office, at(2026, 1, 6, 12, 0), false},
        {"office Monday 2040", office, at(2040, 1, 2, 12, 0), true},
        {"office Monday 2100", office, at(2100, 3, 1, 12, 0), true},
        {"night Monday 23:00", night, at(2026, 1, 5, 23, 0), true},
        {"night Monday 5:00", night, at(2026, 1, 5, 5, 0), true},
        {"night Monday 12:00", night, at(2026, 1, 5, 12, 0), false},
        {"night Tuesday 5:00", night, at(2026, 1, 6, 5, 0), false},
        {"0:00-17:00 at midnight", morning, at(2026, 1, 5, 0, 0), true},
        {"0:00-17:00 at 18:00", morning, at(2026, 1, 5, 18, 0), false},
        {"8:00-0:00 at 23:59", evening, at(2026, 1, 5, 23, 59), true},
        {"8:00-0:00 at 7:00", evening, at(2026, 1, 5, 7, 0), false},
        {"the day daylight saving starts", earlySunday, at(2026, 3, 29, 3, 30), true},
    };
    EXPECT_TRUE(always.IsAlwaysActive());
    EXPECT_FALSE(office.IsAlwaysActive());
    for (const Case& c : cases)
        EXPECT_EQ(c.week.IsActiveAt(c.moment), c.active) << c.what;
}

TEST_F(TimeFrames, FindActive) {
    pin(at(2026, 1, 5, 12, 0));
    const TDateTime now = TDateTime::Now();
    CTimeFrameItems list;
    CTimeFrameItem* first = weekly(list, CWeekDayTimes());
    CTimeFrameItem* second = weekly(list, mondayOnly({hm(8, 0), hm(17, 0)}));
    // Does not cover noon, so being last in the list is not enough to win.
    weekly(list, mondayOnly({hm(18, 0), hm(19, 0)}));
    EXPECT_EQ(list.FindActive(now), second); // the last weekly item that covers the moment
    EXPECT_EQ(list.FindActive(at(2026, 1, 6, 12, 0)), first);

    // TDateTime counts in days: the range runs from noon on 4 January to noon on 6 January.
    CTimeFrameItem* holiday = range(list, now - 1.0, now + 1.0);
    EXPECT_EQ(list.FindActive(now), holiday); // a date range wins even when listed last
    EXPECT_FALSE(holiday->Range.IsExpired());
    // IsExpired() takes no moment and goes by the clock, so the clock has to move past the end of
    // the range.
    pin(at(2026, 1, 7, 12, 0));
    EXPECT_TRUE(holiday->Range.IsExpired());

    CTimeFrameItems none;
    weekly(none, mondayOnly({hm(8, 0), hm(17, 0)}));
    EXPECT_EQ(none.FindActive(at(2026, 1, 6, 12, 0)), nullptr);
}

TEST_F(TimeFrames, WeeklyTextForms) {
    CWeekDayTimes w = mondayOnly({hm(8, 0), TDateTime::EncodeTime(17, 30, 0)});
    const std::string text = w.GetText();
    // Seven pairs from Sunday to Saturday, with a blank after each pair. A day without hours is
    // written as -1:0:0 at both ends.
    EXPECT_EQ(text, "-1:0:0;-1:0:0; 8:0:0;17:30:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; "
                    "-1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; ");
    EXPECT_EQ(w.LastText(), text);

    CWeekDayTimes back;
    back.SetText(text);
    EXPECT_EQ(back.GetText(), text);

    // Bad times read as no time; days after the last pair keep their values.
    CWeekDayTimes bad;
    // Hour 24 and a word are bad times, while 12:30 without seconds or a closing ";" is accepted.
    // Day 3 is not in the text and still starts at midnight, as in a new week.
    bad.SetText("24:0:0;17:0:0; nothing;8:0:0; 8:0:0;12:30");
    EXPECT_EQ(bad.DayRange(0)->from.value, CWeekDayTimes::kNoTime);
    EXPECT_EQ(bad.DayRange(1)->from.value, CWeekDayTimes::kNoTime);
    EXPECT_EQ(bad.DayRange(2)->to, TDateTime::EncodeTime(12, 30, 0));
    EXPECT_EQ(bad.DayRange(3)->from.value, 0.0);
    EXPECT_FALSE(bad.DayRange(7).has_value());

    // The older form: fractions of a day, separated by blanks, ";" or ",".
    CWeekDayTimes old;
    // 0.333333 of a day is about 8:00 and 0.708333 about 17:00, for Sunday. Monday gets -1 twice,
    // Tuesday 0.5 to 0.75, which is 12:00 to 18:00.
    old.SetText("0.333333 0.708333, -1;-1 0.5 0.75");
    EXPECT_TRUE(old.IsActiveAt(at(2026, 1, 4, 12, 0)));  // Sunday
    EXPECT_FALSE(old.IsActiveAt(at(2026, 1, 4, 18, 0))); // Sunday evening
    EXPECT_FALSE(old.IsActiveAt(at(2026, 1, 5, 12, 0))); // Monday: none
    EXPECT_TRUE(old.IsActiveAt(at(2026, 1, 6, 13, 0)));  // Tuesday
    EXPECT_TRUE(old.IsActiveAt(at(2026, 1, 7, 3, 0)));   // Wednesday kept its whole day
}

TEST_F(TimeFrames, RangeTextForms) {
    pin(at(2026, 1, 5, 9, 0));
    const TDateTime now = TDateTime::Now();
    CTimeRange r;
    r.Recurrence = CTimeRange::kMonthly;
    r.Start = at(2026, 1, 5, 8, 0);
    r.End = at(2026, 1, 10, 18, 30, 15);
    // Each end is a day number followed by hour, minute and second: 46027 is 5 January 2026 and
    // 46032 is 10 January.
    EXPECT_EQ(r.GetText(), "monthly;46027;8;0;0;x;46032;18;30;15;");

    CTimeRange back;
    back.SetText(r.GetText());
    EXPECT_EQ(back.Start, r.Start);
    EXPECT_EQ(back.End, r.End);
    EXPECT_EQ(back.Recurrence, CTimeRange::kMonthly);

    CTimeRange later;
    later.SetText("yearly;73110;12;0;0;x;73110;13;0;0;");
    EXPECT_TRUE(later.Contains(at(2100, 3, 1, 12, 30)));

    CTimeRange reversed;
    // The end lies five days before the start, so it is moved up to the start; the two are not
    // swapped.
    reversed.SetText("never;46032;8;0;0;x;46027;8;0;0;");
    EXPECT_EQ(reversed.Recurrence, CTimeRange::kNever);
    EXPECT_EQ(reversed.End, reversed.Start);
    EXPECT_EQ(reversed.Start, at(2026, 1, 10, 8, 0));

    CTimeRange badTime;
    // Hour 25 spoils the whole range: although the second half is valid, both ends are replaced,
    // by the current time and one day later.
    badTime.SetText("yearly;46032;25;0;0;x;46033;8;0;0;");
    EXPECT_EQ(badTime.Start, now);
    EXPECT_EQ(badTime.End, now + 1.0);
}

TEST_F(TimeFrames, ItemAndListRoundTrips) {
    pin(at(2026, 1, 5, 9, 0));
    CTimeFrameItem item;
    item.NAME = "Office";
    item.VALUE1 = 4;
    item.Week = mondayOnly({hm(8, 0), hm(17, 0)});
    const std::string text = item.GetText();
    // Each field ends with \x01, and the line break inside TIMES is spelled <crlf>. A hex escape
    // takes in any hex digits that follow, so a field name starting with A to F would need a split
    // literal.
    EXPECT_EQ(text, "NAME=Office\x01VALUE1=4\x01TIMES=TYPE=anyday<crlf>TIMES=-1:0:0;-1:0:0; "
                    "8:0:0;17:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; -1:0:0;-1:0:0; "
                    "-1:0:0;-1:0:0; \x01");
    CTimeFrameItem back;
    back.SetText(text);
    EXPECT_EQ(back.NAME, "Office");
    EXPECT_EQ(back.VALUE1, 4);
    EXPECT_EQ(back.GetText(), text);

    CTimeFrameItems list;
    weekly(list, mondayOnly({hm(8, 0), hm(17, 0)}))->VALUE1 = 3;
    range(list, at(2026, 1, 5, 8, 0), at(2026, 2, 1, 0, 0))->Range.Recurrence = CTimeRange::kNever;
    const std::string listText = list.GetText();
    CTimeFrameItems read(listText);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.Items(0)->NAME, "Time 1");
    EXPECT_EQ(read.Items(1)->Kind, CTimeFrame::kDateRange);
    EXPECT_EQ(read.GetText(), listText);
    EXPECT_FALSE(read.IsModified());
    // A plain assignment to a field of an item has to show up in IsModified() of the list.
    read.Items(0)->VALUE1 = 5;
    EXPECT_TRUE(read.IsModified());

    CTimeFrameItems fresh;
    EXPECT_TRUE(fresh.IsModified()); // "null" is no list text
    fresh.SetText("");
    EXPECT_FALSE(fresh.IsModified());
}

TEST_F(TimeFrames, AddNamesTheNextItem) {
    CTimeFrameItems list;
    list.Add();
    list.Add();
    EXPECT_EQ(list.Add()->NAME, "Time 3");
    list.Template.NAME = "Ring";
    list.Template.VALUE1 = 6;
    CTimeFrameItem* ring = list.Add();
    // The number comes from the place in the list, not from a count per name: three items exist,
    // so the first "Ring" is number 4.
    EXPECT_EQ(ring->NAME, "Ring 4");
    EXPECT_EQ(ring->VALUE1, 6);
    list.Remove(ring);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(TimeFrames, NextActiveTime) {
    pin(at(2026, 1, 5, 6, 0));
    const TDateTime now = TDateTime::Now();
    CTimeFrameItems empty;
    // Zero stands for no active time found.
    EXPECT_EQ(empty.NextActiveTime().value, 0.0);

    CTimeFrameItems always;
    weekly(always, CWeekDayTimes());
    EXPECT_EQ(always.NextActiveTime(), now);

    CTimeFrameItems office;
    weekly(office, mondayOnly({hm(8, 0), hm(17, 0)}));
    // Steps of 14.4 minutes from 6:00: the ninth reaches 8:09:36.
    EXPECT_NEAR(office.NextActiveTime().value, now.value + 0.09, 1e-9);

    CTimeFrameItems past;
    // Ended four days ago, so a search forward from now finds nothing.
    range(past, now - 5.0, now - 4.0);
    EXPECT_EQ(past.NextActiveTime().value, 0.0);
}

TEST_F(TimeFrames, DescribeFirstGap) {
    pin(at(2026, 1, 5, 12, 0, 30));
    CTimeFrameItems always;
    weekly(always, CWeekDayTimes());
    EXPECT_EQ(always.DescribeFirstGap(7),
              "Scanned 7 days into the future and no gaps where found.");

    // Formats with the system locale, so the expected text suits the machine that runs the test.
    auto shortText = [](int y, int mo, int d, int h, int mi) {
        return QLocale::system()
            .toString(QDateTime(QDate(y, mo, d), QTime(h, mi)), QLocale::ShortFormat)
            .toStdString();
    };
    CTimeFrameItems office;
    weekly(office, mondayOnly({hm(8, 0), hm(17, 0)}));
    // The end minute 17:00 is still covered, so the gap starts at 17:01, and the 30 seconds of the
    // pinned time do not carry over.
    EXPECT_EQ(office.DescribeFirstGap(7),
              "No time schedule setup starting Today @ " + shortText(2026, 1, 5, 17, 1));

    CWeekDayTimes noTuesday;
    noTuesday.SetDayRange(2, kNoDay);
    CTimeFrameItems mostly;
    weekly(mostly, noTuesday);
    // Only a gap on the current day gets the word "Today" here; for Tuesday its place stays empty,
    // which leaves two blanks before "@".
    EXPECT_EQ(mostly.DescribeFirstGap(7),
              "No time schedule setup starting  @ " + shortText(2026, 1, 6, 0, 0));
}

} // namespace
