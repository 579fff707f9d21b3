/*
 * Edits one time frame by keeping a Frame value and two tabs of controls in step. On the weekly
 * tab one pair of time pickers serves all seven days, so CurrentDay says whose times they hold,
 * and StoreDay must save them before ShowDay loads another day. The date range tab is copied into
 * Frame only when the text is asked for. Handlers that react to value changes are skipped while
 * loading_ is above zero, which lets the code fill controls without storing half-loaded values or
 * reporting a change.
 */
#include "widgets/weektimeframe.h"

#include "foundation/gui/formkit.h"
#include "platform/clock.h"

#include <QAction>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>

#include <cmath>

namespace {

// The position here is also the row in ListBox1 and the day index passed to Frame.Week, from 0 for
// Sunday to 6 for Saturday. Reordering the names would attach times to the wrong days.
const char* const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};

// Holds the frame's own change handlers off while it sets its controls.
class Loading {
public:
    // A counter rather than a flag lets holds nest: SetTimeFrameText raises it to 1, ShowDay to 2
    // and back to 1, and the handlers stay off until the outer hold ends.
    explicit Loading(int& counter) : counter_(counter) { ++counter_; }
    ~Loading() { --counter_; }

private:
    int& counter_;
};

} // namespace

QDate ToQDate(TDateTime value) {
    int y = 0, m = 0, d = 0;
    value.DecodeDate(y, m, d);
    return QDate(y, m, d);
}

QTime ToQTime(TDateTime value) {
    // A negative time marks an inactive day in the weekly pattern; it shows as midnight instead of
    // being decoded.
    if (value.value < 0) return QTime(0, 0);
    int h = 0, m = 0, s = 0, ms = 0;
    value.DecodeTime(h, m, s, ms);
    // Milliseconds are dropped, so a time that passes through a picker comes back in whole
    // seconds.
    return QTime(h, m, s);
}

TDateTime FromQDate(const QDate& date) {
    if (!date.isValid()) return TDateTime(0.0);
    return TDateTime::EncodeDate(date.year(), date.month(), date.day());
}

TDateTime FromQTime(const QTime& time) {
    if (!time.isValid()) return TDateTime(0.0);
    return TDateTime::EncodeTime(time.hour(), time.minute(), time.second());
}

QDate TodayDate() {
    return platform::clock().localDateTime().date();
}

TWeekTimeFrame::TWeekTimeFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("TWeekTimeFrame");
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    AnyDayTab = new QWidget;
    AnyDayTab->setObjectName("AnyDayTab");
    AllTimeActiveButton = new QCheckBox("Is active all the time", AnyDayTab);
    AllTimeActiveButton->setObjectName("AllTimeActiveButton");
    ListBox1 = new QListWidget(AnyDayTab);
    ListBox1->setObjectName("ListBox1");
    for (const char* day : kDays) {
        auto* item = new QListWidgetItem(day, ListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    ListBox1->setContextMenuPolicy(Qt::ActionsContextMenu);
    SetAllDaysSame1 = new QAction("Set all days same as this", ListBox1);
    SetAllDaysSame1->setObjectName("SetAllDaysSame1");
    ListBox1->addAction(SetAllDaysSame1);
    ListBox1->setMinimumWidth(formkit::textWidth(ListBox1, "Wednesday") + 40);
    StartTimeLabel = formkit::valueLabel("StartTimeLabel", AnyDayTab, "Start Time");
    StopTimeLabel = formkit::valueLabel("StopTimeLabel", AnyDayTab, "Stop Time");
    DateTimePicker1 = new QTimeEdit(AnyDayTab);
    DateTimePicker1->setObjectName("DateTimePicker1");
    DateTimePicker2 = new QTimeEdit(AnyDayTab);
    DateTimePicker2->setObjectName("DateTimePicker2");
    auto* pickers = new QVBoxLayout;
    pickers->addWidget(StartTimeLabel);
    pickers->addWidget(DateTimePicker1);
    pickers->addWidget(StopTimeLabel);
    pickers->addWidget(DateTimePicker2);
    pickers->addStretch(1);
    auto* week = new QHBoxLayout;
    week->addWidget(ListBox1, 1);
    week->addLayout(pickers);
    auto* anyDay = new QVBoxLayout(AnyDayTab);
    anyDay->addWidget(AllTimeActiveButton);
    anyDay->addLayout(week, 1);
    PageControl1->addTab(AnyDayTab, "Weekly");

    RangeTab = new QWidget;
    RangeTab->setObjectName("RangeTab");
    StartDateRange = new QDateEdit(RangeTab);
    StartDateRange->setObjectName("StartDateRange");
    StartDateRange->setCalendarPopup(true);
    StartTimeRange = new QTimeEdit(RangeTab);
    StartTimeRange->setObjectName("StartTimeRange");
    StopDateRange = new QDateEdit(RangeTab);
    StopDateRange->setObjectName("StopDateRange");
    StopDateRange->setCalendarPopup(true);
    StopTimeRange = new QTimeEdit(RangeTab);
    StopTimeRange->setObjectName("StopTimeRange");
    auto* renew = new QGroupBox("Renew", RangeTab);
    renew->setObjectName("RenewGroup");
    NeverRenewButton = new QRadioButton("Don't Renew", renew);
    NeverRenewButton->setObjectName("NeverRenewButton");
    RenewMonthlyButton = new QRadioButton("Monthly", renew);
    RenewMonthlyButton->setObjectName("RenewMonthlyButton");
    RenewYearlyButton = new QRadioButton("Yearly", renew);
    RenewYearlyButton->setObjectName("RenewYearlyButton");
    NeverRenewButton->setChecked(true);
    auto* renewRow = new QHBoxLayout(renew);
    renewRow->addWidget(NeverRenewButton);
    renewRow->addWidget(RenewMonthlyButton);
    renewRow->addWidget(RenewYearlyButton);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(StartDateRange, 1);
    startRow->addWidget(StartTimeRange);
    auto* stopRow = new QHBoxLayout;
    stopRow->addWidget(StopDateRange, 1);
    stopRow->addWidget(StopTimeRange);
    auto* range = new QVBoxLayout(RangeTab);
    range->addWidget(formkit::valueLabel("StartLabel", RangeTab, "Start"));
    range->addLayout(startRow);
    range->addWidget(formkit::valueLabel("EndLabel", RangeTab, "End"));
    range->addLayout(stopRow);
    range->addWidget(renew);
    range->addStretch(1);
    PageControl1->addTab(RangeTab, "Specific Date(s)");

    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(PageControl1);

    // The signals are connected after the day rows exist, so filling the list above runs no
    // handler.
    connect(AllTimeActiveButton, &QCheckBox::clicked, this, [this] {
        if (!loading_) AllTimeActiveButtonClick();
    });
    // This signal also fires when code sets a check state, so any such change outside a hold would
    // act like a user's click.
    connect(ListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!loading_) DayCheckChanged(ListBox1->row(item));
    });
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!loading_) DaySelected(row);
    });
    connect(SetAllDaysSame1, &QAction::triggered, this, [this] { SetAllDaysSameClick(); });
    for (QTimeEdit* picker : {DateTimePicker1, DateTimePicker2})
        connect(picker, &QTimeEdit::timeChanged, this, [this] {
            if (!loading_) StoreDay(CurrentDay);
        });
    for (QDateEdit* picker : {StartDateRange, StopDateRange})
        connect(picker, &QDateEdit::dateChanged, this, [this] {
            if (!loading_) DateRangeChange();
        });
    for (QTimeEdit* picker : {StartTimeRange, StopTimeRange})
        connect(picker, &QTimeEdit::timeChanged, this, [this] {
            if (!loading_) DateRangeChange();
        });
    // Switching buttons toggles two of them, one off and one on. Testing for on gives one change
    // report instead of two.
    for (QRadioButton* button : {NeverRenewButton, RenewMonthlyButton, RenewYearlyButton})
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            if (on && !loading_) DateRangeChange();
        });

    Reset();
}

// Compares the page itself, so the answer doesn't depend on tab order.
bool TWeekTimeFrame::weeklyShowing() const {
    return PageControl1->currentWidget() == AnyDayTab;
}

// Doesn't look at loading_: a method that calls it reports even under a hold. OnChangeUser is
// handed back to the callback untouched.
void TWeekTimeFrame::changed() {
    if (OnChange) OnChange(OnChangeUser);
}

void TWeekTimeFrame::Reset() {
    Loading hold(loading_);
    Text.clear();
    Frame = CTimeFrame();
    Frame.SetText("");
    // DateRangeChange raises the stop picker's minimum to the start date. Unless it is lowered
    // first, an earlier date set below would be held at the old minimum.
    StartDateRange->setMinimumDate(QDate(100, 1, 1));
    StopDateRange->setMinimumDate(QDate(100, 1, 1));
    const QDate today = TodayDate();
    const QTime now = platform::clock().localDateTime().time();
    StartDateRange->setDate(today);
    // The default range runs from now to the same time tomorrow.
    StopDateRange->setDate(today.addDays(1));
    StartTimeRange->setTime(now);
    StopTimeRange->setTime(now);
    DateTimePicker1->setTime(QTime(0, 0));
    DateTimePicker2->setTime(QTime(0, 0));
}

// Loads the text without calling OnChange. Reset comes first because it clears Text and Frame and
// lifts the old date limit, all of which are filled or needed afterwards.
void TWeekTimeFrame::SetTimeFrameText(const std::string& text) {
    Reset();
    Loading hold(loading_);
    Text = text;
    Frame.SetText(text);
    if (Frame.Kind == CTimeFrame::kWeekly) {
        const int today = FromQDate(TodayDate()).DayOfWeek();
        for (int day = 0; day < 7; ++day) {
            const std::optional<CDayRange> range = Frame.Week.DayRange(day);
            // A day is checked only if it has a range whose start isn't negative; a start of 0,
            // midnight, counts as active.
            ListBox1->item(day)->setCheckState(range && range->from.value >= 0 ? Qt::Checked
                                                                               : Qt::Unchecked);
        }
        ListBox1->setCurrentRow(today);
        // The hold keeps the row change from reaching DaySelected, so the day is shown by hand.
        // The check states must already be set, since ShowDay enables the pickers from them.
        ShowDay(today);
        PageControl1->setCurrentWidget(AnyDayTab);
    } else {
        StartDateRange->setDate(ToQDate(Frame.Range.Start));
        StartTimeRange->setTime(ToQTime(Frame.Range.Start.TimeOnly()));
        StopDateRange->setDate(ToQDate(Frame.Range.End));
        StopTimeRange->setTime(ToQTime(Frame.Range.End.TimeOnly()));
        // The default is checked first; the buttons exclude each other, so checking another one
        // below clears it.
        NeverRenewButton->setChecked(true);
        if (Frame.Range.Recurrence == CTimeRange::kMonthly) RenewMonthlyButton->setChecked(true);
        if (Frame.Range.Recurrence == CTimeRange::kYearly) RenewYearlyButton->setChecked(true);
        PageControl1->setCurrentWidget(RangeTab);
    }
    // Step 6 has nothing to do here: it runs only when the user checks the box.
}

// The visible tab decides the kind. Weekly times are already in Frame.Week, stored as each control
// changed, while the range is read from its pickers here.
std::string TWeekTimeFrame::GetTimeFrameText() {
    if (weeklyShowing()) {
        Frame.Kind = CTimeFrame::kWeekly;
    } else {
        Frame.Kind = CTimeFrame::kDateRange;
        Frame.Range.Start = TDateTime::Compose(FromQDate(StartDateRange->date()),
                                               FromQTime(StartTimeRange->time()));
        Frame.Range.End = TDateTime::Compose(FromQDate(StopDateRange->date()),
                                             FromQTime(StopTimeRange->time()));
        Frame.Range.Recurrence = RenewMonthlyButton->isChecked()  ? CTimeRange::kMonthly
                                 : RenewYearlyButton->isChecked() ? CTimeRange::kYearly
                                                                  : CTimeRange::kNever;
    }
    return Frame.GetText();
}

void TWeekTimeFrame::ShowDay(int index) {
    if (index < 0 || index > 6) return;
    // Without the hold, setting the first picker would call StoreDay while CurrentDay still names
    // the old day. Going from Monday to a Tuesday that starts at 09:00 would write 09:00 into
    // Monday.
    Loading hold(loading_);
    const std::optional<CDayRange> range = Frame.Week.DayRange(index);
    DateTimePicker1->setTime(range ? ToQTime(range->from) : QTime(0, 0));
    DateTimePicker2->setTime(range ? ToQTime(range->to) : QTime(0, 0));
    AllTimeActiveButton->setChecked(Frame.Week.IsAlwaysActive());
    CurrentDay = index;
    // The pickers can be edited only for a checked day.
    const bool on = ListBox1->item(index)->checkState() == Qt::Checked;
    for (QWidget* w : std::initializer_list<QWidget*>{DateTimePicker1, DateTimePicker2,
                                                      StartTimeLabel, StopTimeLabel})
        w->setEnabled(on);
}

// Saves the pickers under the given day, so they must already show that day's times. An index out
// of range or a hidden weekly tab stores nothing, but the change is still reported.
void TWeekTimeFrame::StoreDay(int index) {
    if (index >= 0 && index <= 6 && weeklyShowing()) {
        CDayRange range;
        if (ListBox1->item(index)->checkState() == Qt::Checked) {
            range.from = FromQTime(DateTimePicker1->time());
            range.to = FromQTime(DateTimePicker2->time());
        } else {
            // Unchecking a day overwrites its times, so they aren't there to return to when it is
            // checked again.
            range.from = TDateTime(CWeekDayTimes::kNoTime);
            range.to = TDateTime(CWeekDayTimes::kNoTime);
        }
        Frame.Week.SetDayRange(index, range);
        Loading hold(loading_);
        // The box follows the stored week, so it may change when a single day is edited.
        AllTimeActiveButton->setChecked(Frame.Week.IsAlwaysActive());
    }
    changed();
}

// Checking Wednesday (3) while Monday (1) is current stores Monday, selects and loads Wednesday,
// then stores Wednesday with its new check state. Without the first ShowDay, Monday's times would
// go into Wednesday. The last ShowDay refreshes which controls are enabled. OnChange can run twice
// on this path, once for each StoreDay.
void TWeekTimeFrame::DayCheckChanged(int index) {
    if (index < 0 || index > 6) return;
    if (index != CurrentDay) {
        StoreDay(CurrentDay);
        Loading hold(loading_);
        ListBox1->setCurrentRow(index);
        ShowDay(index);
    }
    StoreDay(index);
    ShowDay(index);
}

void TWeekTimeFrame::DaySelected(int index) {
    // The list reports row -1 when nothing is current.
    if (index < 0 || index > 6) return;
    // Must precede ShowDay, which replaces both the picker times and CurrentDay.
    StoreDay(CurrentDay);
    ShowDay(index);
}

void TWeekTimeFrame::AllTimeActiveButtonClick() {
    // Only checking the box acts; clearing it leaves the days as they are.
    if (!weeklyShowing() || !AllTimeActiveButton->isChecked()) return;
    {
        // Without the hold, each newly checked row would run DayCheckChanged, moving the selection
        // and reporting changes day by day.
        Loading hold(loading_);
        for (int day = 0; day < 7; ++day) {
            ListBox1->item(day)->setCheckState(Qt::Checked);
            Frame.Week.SetDayRange(day, CDayRange{TDateTime(0.0), TDateTime(0.0)});
        }
    }
    ShowDay(CurrentDay);
    changed();
}

// Copies the times in the pickers to the checked days only. With 09:00 to 17:00 showing and Monday
// and Wednesday checked, those two get it and the other five keep what they had.
void TWeekTimeFrame::SetAllDaysSameClick() {
    if (!weeklyShowing()) return;
    const CDayRange range{FromQTime(DateTimePicker1->time()), FromQTime(DateTimePicker2->time())};
    for (int day = 0; day < 7; ++day)
        if (ListBox1->item(day)->checkState() == Qt::Checked) Frame.Week.SetDayRange(day, range);
    ShowDay(CurrentDay);
    changed();
}

void TWeekTimeFrame::DateRangeChange() {
    {
        Loading hold(loading_);
        const QDate start = StartDateRange->date();
        // With a start of 10 June and a stop of 5 June, the stop becomes 11 June at the start's
        // time. This has to happen before the minimum is raised, which would itself pull the stop
        // date up to 10 June. Equal dates are left alone.
        if (start > StopDateRange->date()) {
            StopDateRange->setMinimumDate(QDate(100, 1, 1));
            StopDateRange->setDate(start.addDays(1));
            StopTimeRange->setTime(StartTimeRange->time());
        }
        // Follows the start in both directions, so moving the start earlier opens earlier stop
        // dates again.
        StopDateRange->setMinimumDate(start);
    }
    changed();
}
