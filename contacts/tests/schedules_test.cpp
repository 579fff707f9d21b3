// Call schedules: the next run of every kind (on the local calendar, due in seconds since 1970)
// and the schedule file.

#include "contacts/tests/scheduletest.h"

#include "foundation/core/xmlwrap.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace {

using CallSchedules = ScheduleTest;

// Calendar fields in the order that at() and setNow() take them, with months counted from 1.
struct Moment {
    int y, mo, d, h, mi;
};

// The rows fill these fields by position, so a new field or a changed order affects the whole
// table.
struct NextRunCase {
    const char* what;
    std::int32_t kind;
    // Seven flags starting with Sunday, so index 1 is Monday and index 5 is Friday. An empty
    // string leaves the schedule's own value in place.
    const char* days;
    int altSched;
    Moment stored;
    Moment now;
    std::optional<Moment> expected; // none: never
};

// The weekly rows step to the next flagged day. From Wednesday the 17th that is Friday the 19th,
// and from Friday the 19th it wraps to Monday the 22nd. Today counts only if it is flagged and its
// time is still ahead, and with no flag set there is no next run.
TEST_F(CallSchedules, ComputeNextRunTable) {
    // 15 January 2024 is a Monday; Mon+Fri is "0100010".
    const NextRunCase cases[] = {
        {"daily before its time",
         'B',
         "",
         0,
         {2024, 1, 14, 10, 0},
         {2024, 1, 15, 9, 0},
         Moment{2024, 1, 15, 10, 0}},
        {"daily at its time",
         'B',
         "",
         0,
         {2024, 1, 14, 10, 0},
         {2024, 1, 15, 10, 0},
         Moment{2024, 1, 16, 10, 0}},
        {"daily after its time",
         'B',
         "",
         0,
         {2024, 1, 14, 10, 0},
         {2024, 1, 15, 11, 0},
         Moment{2024, 1, 16, 10, 0}},
        {"every third day, early",
         'B',
         "",
         3,
         {2024, 1, 14, 10, 0},
         {2024, 1, 15, 9, 0},
         Moment{2024, 1, 18, 10, 0}},
        {"every third day, late",
         'B',
         "",
         3,
         {2024, 1, 14, 10, 0},
         {2024, 1, 15, 10, 0},
         Moment{2024, 1, 18, 10, 0}},
        {"weekly run on Wednesday",
         'C',
         "0100010",
         0,
         {2024, 1, 17, 10, 0},
         {2024, 1, 17, 10, 0},
         Moment{2024, 1, 19, 10, 0}},
        {"weekly run on Friday",
         'C',
         "0100010",
         0,
         {2024, 1, 19, 10, 0},
         {2024, 1, 19, 10, 0},
         Moment{2024, 1, 22, 10, 0}},
        {"weekly run on Saturday",
         'C',
         "0100010",
         0,
         {2024, 1, 19, 10, 0},
         {2024, 1, 20, 10, 0},
         Moment{2024, 1, 22, 10, 0}},
        {"weekly, today selected, time ahead",
         'C',
         "0100010",
         0,
         {2024, 1, 12, 10, 0},
         {2024, 1, 15, 8, 0},
         Moment{2024, 1, 15, 10, 0}},
        {"weekly, today not selected, time ahead",
         'C',
         "0100010",
         0,
         {2024, 1, 12, 10, 0},
         {2024, 1, 16, 8, 0},
         Moment{2024, 1, 19, 10, 0}},
        {"weekly, no day",
         'C',
         "0000000",
         0,
         {2024, 1, 12, 10, 0},
         {2024, 1, 16, 8, 0},
         std::nullopt},
        {"monthly from the 31st",
         'D',
         "",
         0,
         {2024, 1, 31, 10, 0},
         {2024, 1, 31, 10, 0},
         Moment{2024, 2, 29, 10, 0}},
        {"monthly from the clamped 29th",
         'D',
         "",
         0,
         {2024, 2, 29, 10, 0},
         {2024, 2, 29, 10, 0},
         Moment{2024, 3, 29, 10, 0}},
        {"monthly 15 November",
         'D',
         "",
         0,
         {2024, 11, 15, 10, 0},
         {2024, 11, 15, 10, 0},
         Moment{2024, 12, 15, 10, 0}},
        {"monthly 15 December",
         'D',
         "",
         0,
         {2024, 12, 15, 10, 0},
         {2024, 12, 15, 10, 0},
         Moment{2025, 1, 15, 10, 0}},
        {"monthly missed since January",
         'D',
         "",
         0,
         {2024, 1, 15, 10, 0},
         {2024, 4, 20, 9, 0},
         Moment{2024, 5, 15, 10, 0}},
        {"yearly on 29 February",
         'E',
         "",
         0,
         {2008, 2, 29, 10, 0},
         {2008, 2, 29, 10, 0},
         Moment{2009, 3, 1, 10, 0}},
        {"once", 'A', "", 0, {2024, 1, 14, 10, 0}, {2024, 1, 15, 9, 0}, std::nullopt},
        {"unknown kind", 'Z', "", 0, {2024, 1, 14, 10, 0}, {2024, 1, 15, 9, 0}, std::nullopt},
        {"a future run stays",
         'B',
         "",
         0,
         {2024, 1, 20, 10, 0},
         {2024, 1, 15, 9, 0},
         Moment{2024, 1, 20, 10, 0}},
    };
    for (const NextRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock must be set before the computation, which measures the stored time against
        // now.
        setNow(c.now.y, c.now.mo, c.now.d, c.now.h, c.now.mi);
        CScheduleTime s;
        s.SetKind(c.kind);
        if (*c.days) s.Days = c.days;
        s.AltSched = c.altSched;
        s.DateTime = at(c.stored.y, c.stored.mo, c.stored.d, c.stored.h, c.stored.mi);
        // The date counts from today, not from the stored day: with AltSched 3, stored 14 January
        // and now 15 January, the result is the 18th, not the 17th. Monthly runs clamp to the
        // month's end and then keep the clamped day, so 31 January gives 29 February and that
        // gives 29 March. Missed months are skipped: from 15 January, seen on 20 April, the next
        // is 15 May. A stored time still ahead is left as it is.
        s.ComputeNextRun();
        if (c.expected)
            EXPECT_EQ(s.DateTime, at(c.expected->y, c.expected->mo, c.expected->d, c.expected->h,
                                     c.expected->mi));
        else
            EXPECT_EQ(s.DateTime.value, 0.0);
    }
}

TEST_F(CallSchedules, BlindDateTakesTheNextCallTime) {
    CScheduleTime s;
    s.SetKind(CScheduleTime::kBlindDate);
    // Setting this kind is what creates the list of call times, so SetKind has to come before the
    // Add calls.
    ASSERT_TRUE(s.BlindDates);
    // Minutes since midnight, split again for at(): 20 * 60 + 45 is 1245, which gives hour 20 and
    // minute 45.
    for (int minute : {20 * 60, 20 * 60 + 45, 21 * 60 + 30})
        s.BlindDates->Add()->TIME = at(2024, 1, 15, minute / 60, minute % 60);
    // Five minutes past the second call time, so 21:30 is the first one still ahead.
    setNow(2024, 1, 15, 20, 50);
    s.DateTime = at(2024, 1, 15, 20, 45);
    s.ComputeNextRun();
    EXPECT_EQ(s.DateTime, at(2024, 1, 15, 21, 30));
    // One minute past the last call time: nothing is left, and the schedule ends instead of
    // starting again the next day.
    setNow(2024, 1, 15, 21, 31);
    s.ComputeNextRun();
    EXPECT_EQ(s.DateTime.value, 0.0);
    EXPECT_EQ(s.NextRunText(), "Never");
}

TEST_F(CallSchedules, ClockChangesRunDailySchedulesOnce) {
    struct Case {
        const char* what;
        Moment stored;
        Moment dayStart;
        Moment next;
    } cases[] = {
        // 02:30 does not exist on 10 March 2024; it runs just after the gap.
        {"spring forward", {2024, 3, 9, 2, 30}, {2024, 3, 10, 0, 0}, {2024, 3, 11, 2, 30}},
        // 01:30 comes twice on 3 November 2024.
        {"fall back", {2024, 11, 2, 1, 30}, {2024, 11, 3, 0, 0}, {2024, 11, 4, 1, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The day is entered at local midnight, before the clock change, so that the whole change
        // lies inside the counted span.
        setNow(c.dayStart.y, c.dayStart.mo, c.dayStart.d, 0, 0);
        CScheduleTime s;
        s.SetKind(CScheduleTime::kDaily);
        s.DateTime = at(c.stored.y, c.stored.mo, c.stored.d, c.stored.h, c.stored.mi);
        s.ComputeNextRun();
        const std::int64_t start = at(c.dayStart.y, c.dayStart.mo, c.dayStart.d).ToUnixSeconds();
        // One run on each of these days: the missing 02:30 must not lose the run, and the repeated
        // 01:30 must not make two.
        EXPECT_EQ(runsOverDay(s, start), 1);
        // The next day returns to the stored time of day; the run delayed by the gap does not
        // shift the schedule away from 02:30.
        EXPECT_EQ(s.DateTime, at(c.next.y, c.next.mo, c.next.d, c.next.h, c.next.mi));
    }
}

// A day past the month's end becomes the first of the next month, however far past it is: 31
// February 2024 gives 1 March, not 2 March. Month 13 carries into January of the next year. The
// yearly row for 29 February shows the same move, whereas monthly runs clamp.
TEST_F(CallSchedules, SafeEncodeDateMovesMissingDaysOn) {
    EXPECT_EQ(SafeEncodeDate(2024, 2, 31), at(2024, 3, 1));
    EXPECT_EQ(SafeEncodeDate(2023, 2, 29), at(2023, 3, 1));
    EXPECT_EQ(SafeEncodeDate(2024, 13, 5), at(2025, 1, 5));
    EXPECT_EQ(SafeEncodeDate(2024, 4, 31), at(2024, 5, 1));
}

// ---- The file

TEST_F(CallSchedules, MissedMonthlyNotRepeated) {
    setNow(2024, 1, 1, 8, 0);
    {
        // This list lives only in the inner block, so what the second list knows comes from the
        // file alone.
        CScheduleTimes list;
        CScheduleTime* s = list.NewSchedule();
        s->SetKind(CScheduleTime::kMonthly);
        s->DateTime = at(2024, 1, 15, 10, 0);
        list.Save(schedFile());
    }
    // Loaded after three missed months: due in May, and nothing runs before.
    setNow(2024, 4, 20, 9, 0);
    CScheduleTimes list;
    list.Load(schedFile());
    ASSERT_EQ(list.Count(), 1);
    CScheduleTime& s = *list.Item(0);
    EXPECT_EQ(s.DateTime, at(2024, 5, 15, 10, 0));
    int runs = 0;
    // Three days in steps of one minute, 4320 in all, from 20 April 09:00 to 23 April 09:00. A
    // missed run that was caught up late would show here.
    for (int minute = 0; minute < 3 * 24 * 60; ++minute) {
        clock_.advance(60000);
        if (CScheduleTime::IsBeforeNow(s.DateTime)) {
            ++runs;
            s.MarkRun(TDateTime::Now());
        }
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(CallSchedules, SavedFileReadsBackWithItsItems) {
    setNow(2005, 12, 18, 9, 0);
    {
        CScheduleTimes list;
        CScheduleTime* s = list.NewSchedule();
        s->SetKind(CScheduleTime::kBlindDate);
        s->Name = "Reminder";
        // Day 38704 is 18 December 2005, so .5 is noon and .75 is 18:00, both ahead of the 09:00
        // set above.
        s->BlindDates->Add()->TIME = TDateTime(38704.5);
        s->BlindDates->Add()->TIME = TDateTime(38704.75);
        EXPECT_EQ(s->BlindDates->Text(), "EXEC=0;TIME=38704.5;\r\nEXEC=0;TIME=38704.75;\r\n");
        // The semicolon separates entries in the stored lists, so one inside a name or number is
        // saved as a comma. Otherwise "Smith; John" and "Anna" would read back as three names.
        s->AddPerson("Smith; John", "555-0100");
        s->AddPerson("Anna", "555;0101");
        // Fractions of a day: 0.25 is 06:00 and 0.875 is 21:00.
        s->DNDFrom = TDateTime(0.25);
        s->DNDTo = TDateTime(0.875);
        s->Flags = CScheduleTime::kResponseRequired;
        list.Save(schedFile());
    }
    // The raw text is checked as well, since a change made to both saving and loading would still
    // pass the read-back below.
    const std::string text = readFileText(schedFile());
    EXPECT_NE(text.find("EXEC=0;TIME=38704.5;"), std::string::npos) << text;
    EXPECT_NE(text.find("<ToName>Smith, John;Anna</ToName>"), std::string::npos) << text;
    EXPECT_NE(text.find("<DNDTo>0.875</DNDTo>"), std::string::npos) << text;

    CScheduleTimes list;
    list.Load(schedFile());
    ASSERT_EQ(list.Count(), 1);
    const CScheduleTime& s = *list.Item(0);
    EXPECT_EQ(s.Name, "Reminder");
    EXPECT_EQ(s.SType, CScheduleTime::kBlindDate);
    ASSERT_TRUE(s.BlindDates);
    ASSERT_EQ(s.BlindDates->Count(), 2);
    EXPECT_EQ(s.BlindDates->Item(0)->TIME.value, 38704.5);
    EXPECT_EQ(s.BlindDates->Item(1)->TIME.value, 38704.75);
    // The test never set this: the creation time of 09:00 gave way to the first call time ahead.
    EXPECT_EQ(s.DateTime.value, 38704.5); // the next call time, noon
    EXPECT_EQ(s.Names, (std::vector<std::string>{"Smith, John", "Anna"}));
    EXPECT_EQ(s.Numbers, (std::vector<std::string>{"555-0100", "555,0101"}));
    EXPECT_EQ(s.DNDFrom.value, 0.25);
    EXPECT_EQ(s.Flags, 1);
    // These two are the defaults of a new schedule, carried through the file. A file without the
    // items gives 0 instead, as the test of odd items shows.
    EXPECT_EQ(s.CallBackMinutes, 30);
    EXPECT_EQ(s.MaxTry, 5);
}

// Writes a file with one schedule node built by the caller.
void writeNode(const std::string& path, const std::function<void(CTreeNode*)>& build) {
    CXMLWrap xml;
    CTreeNode* node = xml.Root()->AddChild();
    build(node);
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(xml.SaveXML(path));
}

TEST_F(CallSchedules, MissingAndOddItemsTakeTheirDefaults) {
    setNow(2005, 12, 18, 9, 0);
    // The items are written by hand because Save would not produce such values.
    writeNode(schedFile(), [](CTreeNode* n) {
        n->AddItem("Name", "Odd");
        n->AddItem("SType", "71"); // any time
        n->AddItem("DateTime", "38704,5");
        n->AddItem("Enabled", "");
        n->AddItem("AltSched", "-3");
        n->AddItem("Days", "01");
        n->AddItem("ToName", "A");
        n->AddItem("ToNumber", "1;2");
        // Four lines, of which one survives: the first has an unreadable time, the third is blank
        // and the last has no time.
        n->AddItem("BTimes", "EXEC=0;TIME=nonsense;\r\nEXEC=1;TIME=38704,75;\r\n\r\nEXEC=0;\r\n");
    });
    CScheduleTimes list;
    list.Load(schedFile());
    ASSERT_EQ(list.Count(), 1);
    const CScheduleTime& s = *list.Item(0);
    // Missing items do not share one rule: the retry values fall to 0, while Delay takes 10000 and
    // an empty Enabled counts as on.
    EXPECT_EQ(s.CallBackMinutes, 0);
    EXPECT_EQ(s.MaxTry, 0);
    EXPECT_EQ(s.Enabled, 1);
    EXPECT_EQ(s.Delay, 10000);
    // A negative interval is read as none.
    EXPECT_EQ(s.AltSched, 0);
    // Short day strings are filled up with zeros to seven places, so "01" still means Monday.
    EXPECT_EQ(s.Days, "0100000");
    // Names and numbers belong together by index, so the shorter list is filled with empty
    // strings: one name and two numbers give two entries.
    EXPECT_EQ(s.Names, (std::vector<std::string>{"A", ""}));
    EXPECT_EQ(s.Numbers, (std::vector<std::string>{"1", "2"}));
    // Lines without a usable time are dropped, not read as now.
    ASSERT_TRUE(s.BlindDates);
    ASSERT_EQ(s.BlindDates->Count(), 1);
    EXPECT_EQ(s.BlindDates->Item(0)->EXEC, 1);
    EXPECT_EQ(s.BlindDates->Item(0)->TIME.value, 38704.75);
    // "," read as the decimal point; still ahead, so kept.
    EXPECT_EQ(s.DateTime.value, 38704.5);
}

TEST_F(CallSchedules, DamagedFileIsMovedAsideAndNotSavedOver) {
    const std::string path = schedFile();
    // The tags are left open, so the XML cannot be parsed.
    writeFileText(path, "<ROOT><CHILD><Name>broken");
    CScheduleTimes list;
    // A damaged file is reported by the return value, and the list stays empty.
    EXPECT_EQ(list.Load(path), 1);
    EXPECT_EQ(list.Count(), 0);
    int aside = 0;
    // The end of the new name varies, so the file is found by its beginning; rfind with position 0
    // tests for a prefix.
    for (const auto& entry : std::filesystem::directory_iterator(home()))
        if (entry.path().filename().string().rfind("schedcalls.xml.bad-", 0) == 0) {
            ++aside;
            // The damaged text is kept unchanged, so its contents can still be recovered by hand.
            EXPECT_EQ(readFileText(entry.path().string()), "<ROOT><CHILD><Name>broken");
        }
    EXPECT_EQ(aside, 1);
}

TEST_F(CallSchedules, NewScheduleDefaultsAndTexts) {
    setNow(2005, 12, 18, 9, 0);
    CScheduleTimes list;
    CScheduleTime* s = list.NewSchedule();
    EXPECT_EQ(s->Name, "New Schedule");
    EXPECT_EQ(s->Days, "0000000");
    EXPECT_EQ(s->CallBackMinutes, 30);
    EXPECT_EQ(s->MaxTry, 5);
    EXPECT_EQ(s->Delay, 10000);
    EXPECT_EQ(s->Enabled, 1);
    // Exact equality holds because the test clock stands still between the creation and this
    // check.
    EXPECT_EQ(s->DateTime, TDateTime::Now());
    // A new schedule has no usable kind until SetKind is called.
    EXPECT_EQ(s->KindName(), "Unknown");
    s->SetKind(CScheduleTime::kAnyTime);
    EXPECT_EQ(s->KindName(), "Any time");
    EXPECT_EQ(list.Remove(s), 0);
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
