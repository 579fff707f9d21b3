/*
 * Tests the weekly and date range editor, the schedule list built around it, and the date and time
 * picker. The frames are driven through their child widgets and exchange data as text, so most
 * checks parse that text again or compare it with text made from the same classes. The fixture
 * fixes the time zone and the clock, because the weekly frame selects today's row. Message boxes
 * are read back from boxes_ through lastBox.
 */
#include "widgets/picktimedialog.h"
#include "widgets/picktimesframe.h"
#include "widgets/weektimeframe.h"

#include "foundation/testsupport/guitest.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>

#include <ctime>

namespace {

TDateTime moment(int y, int mo, int d, int h = 0, int mi = 0) {
    return TDateTime::EncodeDateTime(y, mo, d, h, mi, 0);
}
CDayRange hours(int from, int to) {
    return {TDateTime::EncodeTime(from, 0, 0), TDateTime::EncodeTime(to, 0, 0)};
}
// A day that is off has -1 at both ends, which keeps it apart from a range that starts at
// midnight, 0.
const CDayRange kOff{TDateTime(-1.0), TDateTime(-1.0)};

class TimeFrames : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Local time must equal UTC before the clock is set, or the moment below could fall on
        // another hour or weekday.
        setEnv("TZ", "UTC0");
        ::tzset();
        clock_.setWallMs(1767600000000); // Monday 2026-01-05 08:00
    }
    void TearDown() override {
        // Called after the base has finished, so the C library rereads TZ as it then stands.
        GuiTest::TearDown();
        ::tzset();
    }

    // Days count from Sunday as 0, so this switches the weekend off and sets Monday. Tuesday to
    // Friday keep the defaults of a new frame, which the first test expects to be active.
    static std::string weekText() {
        CTimeFrame frame;
        frame.Kind = CTimeFrame::kWeekly;
        frame.Week.SetDayRange(0, kOff);
        frame.Week.SetDayRange(1, hours(9, 17));
        frame.Week.SetDayRange(6, kOff);
        return frame.GetText();
    }
    static CTimeFrame parsed(const std::string& text) {
        CTimeFrame frame;
        frame.SetText(text);
        return frame;
    }
    // An entry list: "Work" weekly Monday 9 to 17 with value 2, "Holiday" a date range.
    static std::string scheduleText() {
        CTimeFrameItems items;
        CTimeFrameItem* work = items.Add();
        work->NAME = "Work";
        work->VALUE1 = 2;
        work->Kind = CTimeFrame::kWeekly;
        work->Week.ClearAll();
        // Each day is set outright, so unlike weekText no default hours are left on the other
        // days.
        for (int day = 0; day < 7; ++day)
            work->Week.SetDayRange(day, day == 1 ? hours(9, 17) : kOff);
        CTimeFrameItem* holiday = items.Add();
        holiday->NAME = "Holiday";
        holiday->Kind = CTimeFrame::kDateRange;
        // Monday 5 January 00:00 to Tuesday 12:00 overlaps Work's Monday hours, which lets a test
        // see which of the two entries wins.
        holiday->Range.Start = moment(2026, 1, 5, 0);
        holiday->Range.End = moment(2026, 1, 6, 12);
        holiday->Range.Recurrence = CTimeRange::kNever;
        return items.GetText();
    }
    std::string lastBox() const { return boxes_.empty() ? std::string() : boxes_.back().text; }
};

TEST_F(TimeFrames, WeeklyFrameChecksItsDaysAndStoresEachDay) {
    TWeekTimeFrame frame;
    frame.SetTimeFrameText(weekText());
    EXPECT_EQ(frame.PageControl1->currentWidget(), frame.AnyDayTab);
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(frame.ListBox1->item(day)->checkState() == Qt::Checked, day != 0 && day != 6)
            << day;
    EXPECT_EQ(frame.ListBox1->currentRow(), 1) << "today is a Monday";
    EXPECT_EQ(frame.DateTimePicker1->time(), QTime(9, 0));
    EXPECT_EQ(frame.DateTimePicker2->time(), QTime(17, 0));
    // The expected text goes through a parse as well, so both sides have been written by the same
    // formatter.
    EXPECT_EQ(frame.GetTimeFrameText(), parsed(weekText()).GetText());

    frame.ListBox1->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(frame.DateTimePicker1->isEnabled());
    // Leaves Monday before reading the text: its change has to be kept although another day is now
    // current.
    frame.ListBox1->setCurrentRow(2);
    std::optional<CDayRange> monday = parsed(frame.GetTimeFrameText()).Week.DayRange(1);
    ASSERT_TRUE(monday);
    EXPECT_EQ(monday->from.value, -1.0);
    EXPECT_EQ(monday->to.value, -1.0);

    frame.ListBox1->setCurrentRow(1);
    frame.ListBox1->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(frame.DateTimePicker1->isEnabled());
    frame.DateTimePicker1->setTime(QTime(10, 0));
    frame.DateTimePicker2->setTime(QTime(11, 30));
    frame.ListBox1->setCurrentRow(3);
    monday = parsed(frame.GetTimeFrameText()).Week.DayRange(1);
    ASSERT_TRUE(monday);
    // Times pass through text and floating point, so they are compared with a small tolerance.
    EXPECT_NEAR(monday->from.value, TDateTime::EncodeTime(10, 0, 0).value, 1e-6);
    EXPECT_NEAR(monday->to.value, TDateTime::EncodeTime(11, 30, 0).value, 1e-6);

    // "Is active all the time" checks every day for the whole day.
    frame.AllTimeActiveButton->click();
    EXPECT_TRUE(parsed(frame.GetTimeFrameText()).Week.IsAlwaysActive());
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(frame.ListBox1->item(day)->checkState(), Qt::Checked);
}

TEST_F(TimeFrames, DateRangeEndFollowsALaterStart) {
    CTimeFrame range;
    range.Kind = CTimeFrame::kDateRange;
    range.Range.Start = moment(2026, 3, 1, 8);
    range.Range.End = moment(2026, 3, 4, 18);
    range.Range.Recurrence = CTimeRange::kMonthly;
    TWeekTimeFrame frame;
    int changes = 0;
    // The counter's address travels as an integer in OnChangeUser, so the callback needs no
    // capture.
    frame.OnChange = [](std::intptr_t user) { ++*reinterpret_cast<int*>(user); };
    frame.OnChangeUser = reinterpret_cast<std::intptr_t>(&changes);
    frame.SetTimeFrameText(range.GetText());
    EXPECT_EQ(frame.PageControl1->currentWidget(), frame.RangeTab);
    EXPECT_TRUE(frame.RenewMonthlyButton->isChecked());
    EXPECT_EQ(frame.StopDateRange->date(), QDate(2026, 3, 4));
    EXPECT_EQ(changes, 0) << "loading is no edit";

    frame.StartTimeRange->setTime(QTime(7, 15));
    // 10 March lies after the old end of 4 March, so the end moves to one day after the start, 11
    // March, and takes over its time, 07:15 in place of 18:00.
    frame.StartDateRange->setDate(QDate(2026, 3, 10));
    EXPECT_EQ(frame.StopDateRange->date(), QDate(2026, 3, 11));
    EXPECT_EQ(frame.StopTimeRange->time(), QTime(7, 15));
    // At least one change for each of the two edits; the end that moves along may report more.
    EXPECT_GE(changes, 2);
    const CTimeFrame back = parsed(frame.GetTimeFrameText());
    EXPECT_EQ(back.Kind, CTimeFrame::kDateRange);
    EXPECT_NEAR(back.Range.Start.value, moment(2026, 3, 10, 7, 15).value, 1e-6);
    EXPECT_NEAR(back.Range.End.value, moment(2026, 3, 11, 7, 15).value, 1e-6);
    EXPECT_EQ(back.Range.Recurrence, CTimeRange::kMonthly);
}

TEST_F(TimeFrames, AddAndDeleteKeepTheLimits) {
    TPickTimesFrame frame;
    // Loading no text and calling Init still gives one entry, the lower limit that Delete defends
    // next.
    frame.SetText("");
    frame.Init();
    ASSERT_EQ(frame.TimesListView->count(), 1);
    EXPECT_FALSE(frame.PropertiesGroup->isHidden());
    frame.Delete1->trigger();
    EXPECT_EQ(lastBox(), "You must have at least 1 schedule(s).");
    EXPECT_EQ(frame.TimesListView->count(), 1);

    frame.Add1->trigger();
    ASSERT_EQ(frame.TimesListView->count(), 2);
    frame.Add1->trigger();
    ASSERT_EQ(frame.TimesListView->count(), 3);
    EXPECT_EQ(frame.TimesListView->item(2)->text(), "Time 3");
    EXPECT_EQ(frame.Items->Items(2)->NAME, "Time 3");
    EXPECT_EQ(frame.PropertiesGroup->title(), "Properties for \"Time 3\" ");

    while (frame.TimesListView->count() < 12)
        frame.Add1->trigger();
    // Emptied so that the message read next can only come from the thirteenth Add.
    boxes_.clear();
    frame.Add1->trigger();
    EXPECT_EQ(lastBox(), "The maximum number of schedule(s) is 12.");
    EXPECT_EQ(frame.Items->Count(), 12);

    // Delete takes the selected entry and selects the last row.
    frame.TimesListView->setCurrentRow(0);
    frame.Delete1->trigger();
    EXPECT_EQ(frame.Items->Count(), 11);
    EXPECT_EQ(frame.TimesListView->currentRow(), 10);

    // The frame owns its list; FreeItems lets it go and the frame stays usable.
    frame.FreeItems();
    EXPECT_EQ(frame.Items, nullptr);
    EXPECT_EQ(frame.GetText(), "");
    // The list is gone at this point, so Add has to cope without the one the frame started with.
    frame.Add1->trigger();
}

TEST_F(TimeFrames, SingleScheduleAndItsModifiedFlag) {
    TPickTimesFrame frame;
    // The items are numbered from 0, so a combo index equals the VALUE1 it stands for; Work's
    // value 2 selects index 2.
    frame.ValueComboBox->addItems({"0", "1", "2", "3", "4", "5"});
    frame.ValueLabel->setText("Ring to answer on");
    // Set before loading and different from both entries, so the 4 found after the button click at
    // the end can be traced to the template.
    frame.Items->Template.VALUE1 = 4;
    frame.SetText(scheduleText());
    frame.Init();
    EXPECT_FALSE(frame.ValuePanel->isHidden());
    EXPECT_EQ(frame.ValueComboBox->currentIndex(), 2);
    EXPECT_EQ(frame.TimesListView->item(1)->data(TPickTimesFrame::kImageRole).toInt(), 1);
    EXPECT_FALSE(frame.Items->IsModified());

    // Replaces both entries with one weekly schedule that is active all the time and carries the
    // given value.
    frame.MakeSingleSchedule(4);
    ASSERT_EQ(frame.Items->Count(), 1);
    ASSERT_EQ(frame.TimesListView->count(), 1);
    // The entry belongs to the list, so it is fetched again after the button has rebuilt the
    // schedule.
    const CTimeFrameItem* only = frame.Items->Items(0);
    EXPECT_EQ(only->Kind, CTimeFrame::kWeekly);
    EXPECT_TRUE(only->Week.IsAlwaysActive());
    EXPECT_EQ(only->VALUE1, 4);
    EXPECT_TRUE(frame.Items->IsModified());

    // Loaded as one all-day schedule of that value, it stays unmodified.
    const std::string single = frame.GetText();
    TPickTimesFrame again;
    again.ValueComboBox->addItems({"0", "1", "2", "3", "4", "5"});
    again.SetText(single);
    again.Init();
    // The loaded text already describes this very schedule, so the call must recognise that and
    // not raise the modified flag.
    again.MakeSingleSchedule(4);
    EXPECT_FALSE(again.Items->IsModified());
    EXPECT_EQ(again.GetText(), single);

    // The button makes "All The Time" with the template's value.
    frame.One247ScheduleButton->click();
    ASSERT_EQ(frame.Items->Count(), 1);
    EXPECT_EQ(frame.Items->Items(0)->NAME, "All The Time");
    EXPECT_EQ(frame.Items->Items(0)->VALUE1, 4);
    EXPECT_EQ(frame.TimesListView->item(0)->text(), "All The Time");
}

TEST_F(TimeFrames, TestAndHolesTexts) {
    TPickTimesFrame frame;
    frame.SetText(scheduleText());
    frame.Init();
    // Monday 10:00 lies inside both entries. Holiday wins although it comes second in the list.
    frame.TestDatePicker->setDate(QDate(2026, 1, 5));
    frame.TestTimePicker->setTime(QTime(10, 0));
    frame.SpeedButton3->click();
    EXPECT_EQ(lastBox(), "Schedule: \"Holiday\" would be used on 2026-01-05 10:00:00.");
    // A week later it is Monday again but the holiday is over, so Work's 9 to 17 decides; 20:00
    // then falls outside both.
    frame.TestDatePicker->setDate(QDate(2026, 1, 12));
    frame.TestTimePicker->setTime(QTime(9, 30));
    frame.SpeedButton3->click();
    EXPECT_EQ(lastBox(), "Schedule: \"Work\" would be used on 2026-01-12 09:30:00.");
    frame.TestTimePicker->setTime(QTime(20, 0));
    frame.SpeedButton3->click();
    EXPECT_EQ(lastBox(), "No schedule active on 2026-01-12 20:00:00");

    frame.SpeedButton2->click();
    // The expected text comes from the list itself, and the check for a non-empty gap makes sure
    // there is something to report.
    const std::string gap = frame.Items->DescribeFirstGap(365);
    EXPECT_FALSE(gap.empty());
    EXPECT_EQ(lastBox(), gap);
}

TEST_F(TimeFrames, PickDateTimeCaptioned) {
    const TDateTime initial = moment(2026, 2, 14, 18, 45);
    std::string caption;
    // The answer is queued first, because PickDateTimeCaptioned returns after the dialog has
    // closed.
    at(50, [&] {
        TPickTimeDialog* dialog = findWindow<TPickTimeDialog>();
        ASSERT_NE(dialog, nullptr);
        caption = dialog->GroupBox1->title().toStdString();
        dialog->CancelButton->click();
    });
    // Cancel gives the value 0 and not the initial moment, so a caller can tell it from a choice.
    EXPECT_EQ(PickDateTimeCaptioned("Call back at", initial).value, 0.0);
    EXPECT_EQ(caption, "Call back at");

    at(50, [&] {
        TPickTimeDialog* dialog = findWindow<TPickTimeDialog>();
        ASSERT_NE(dialog, nullptr);
        caption = dialog->GroupBox1->title().toStdString();
        EXPECT_EQ(dialog->BlindDateStartDate->date(), QDate(2026, 2, 14));
        EXPECT_EQ(dialog->BlindDateStartTime->time(), QTime(18, 45));
        dialog->BlindDateStartDate->setDate(QDate(2026, 3, 1));
        // Includes seconds, which the initial moment did not have, to show that they reach the
        // result.
        dialog->BlindDateStartTime->setTime(QTime(7, 5, 30));
        dialog->OKButton->click();
    });
    const TDateTime picked = PickDateTime(initial);
    // caption still held "Call back at" from the first dialog, so the empty text proves it was
    // read again: PickDateTime sets no caption.
    EXPECT_EQ(caption, "");
    EXPECT_EQ(picked, TDateTime::Compose(TDateTime::EncodeDate(2026, 3, 1),
                                         TDateTime::EncodeTime(7, 5, 30)));
}

} // namespace
