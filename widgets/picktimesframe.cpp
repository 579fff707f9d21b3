/*
 * Edits a list of schedules, with one row for each entry and one shared set of editors for the
 * entry in CurrentRow. EditRow first saves the old row through StoreRow and then loads the new
 * one; RefreshRows redraws the rows from the entries. While loading_ is above 0, the selection,
 * value and week handlers neither load nor store, so filling the controls from code doesn't write
 * back into an entry. The host fills the value choices and calls SetText, then Init, and takes the
 * result with GetText.
 */
#include "widgets/picktimesframe.h"

#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "platform/clock.h"
#include "widgets/weektimeframe.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>

#include <fmt/format.h>

#include <exception>

namespace {

void message(const std::string& text) {
    ShowPlainBox(text, "", kBoxOk);
}

// Milliseconds are decoded but left out, and numbers are padded with zeros: 5 March 2024, 9:07
// reads "2024-03-05 09:07:00".
std::string momentText(TDateTime moment) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    moment.DecodeDate(y, mo, d);
    moment.DecodeTime(h, mi, s, ms);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

} // namespace

TPickTimesFrame::TPickTimesFrame(QWidget* parent)
    : QFrame(parent), Items(std::make_unique<CTimeFrameItems>()) {
    setObjectName("TPickTimesFrame");

    ScheduledGroup = new QGroupBox("Scheduled Times ", this);
    ScheduledGroup->setObjectName("ScheduledGroup");
    TimesListView = new QListWidget(ScheduledGroup);
    TimesListView->setObjectName("TimesListView");
    // Names are edited in place only by the edit key or through editItem; a double click doesn't
    // start it.
    TimesListView->setEditTriggers(QAbstractItemView::EditKeyPressed);
    TimesListView->setContextMenuPolicy(Qt::ActionsContextMenu);
    Add1 = new QAction("Add", TimesListView);
    Add1->setObjectName("Add1");
    Add1->setShortcut(QKeySequence(Qt::Key_Insert));
    Delete1 = new QAction("Delete", TimesListView);
    Delete1->setObjectName("Delete1");
    Delete1->setShortcut(QKeySequence(Qt::Key_Delete));
    Rename1 = new QAction("Rename", TimesListView);
    Rename1->setObjectName("Rename1");
    Rename1->setShortcut(QKeySequence(Qt::Key_F2));
    for (QAction* a : {Add1, Delete1, Rename1}) {
        // The shortcuts work only while the list or a child of it has the focus, so Delete pressed
        // in the date or value controls doesn't remove a schedule.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        TimesListView->addAction(a);
    }
    HelpButton = formkit::button("HelpButton", "Help", ScheduledGroup, "help-browser");
    SpeedButton2 = new QToolButton(ScheduledGroup);
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setText("Holes");
    SpeedButton2->setToolTip("Find the first time no schedule covers");
    One247ScheduleButton = formkit::button(
        "One247ScheduleButton", "Just make 1 schedule that is active all the time", ScheduledGroup);
    auto* scheduledButtons = new QHBoxLayout;
    scheduledButtons->addWidget(HelpButton);
    scheduledButtons->addWidget(SpeedButton2);
    scheduledButtons->addStretch(1);
    auto* scheduled = new QVBoxLayout(ScheduledGroup);
    scheduled->addWidget(TimesListView, 1);
    scheduled->addLayout(scheduledButtons);
    scheduled->addWidget(One247ScheduleButton);

    PropertiesGroup = new QGroupBox("Properties", this);
    PropertiesGroup->setObjectName("PropertiesGroup");
    PropertiesGroup->hide();
    ValuePanel = new QWidget(PropertiesGroup);
    ValuePanel->setObjectName("ValuePanel");
    ValueLabel = formkit::valueLabel("ValueLabel", ValuePanel);
    ValueComboBox = new QComboBox(ValuePanel);
    ValueComboBox->setObjectName("ValueComboBox");
    auto* valueRow = new QHBoxLayout(ValuePanel);
    valueRow->setContentsMargins(0, 0, 0, 0);
    valueRow->addLayout(formkit::fieldRow(ValueLabel, ValueComboBox));
    WeekTimeFrame1 = new TWeekTimeFrame(PropertiesGroup);
    WeekTimeFrame1->setObjectName("WeekTimeFrame1");
    // OnChange takes a plain function, so the frame passes its own address as the user value and
    // weekChanged casts it back.
    WeekTimeFrame1->OnChange = &TPickTimesFrame::weekChanged;
    WeekTimeFrame1->OnChangeUser = reinterpret_cast<std::intptr_t>(this);
    auto* properties = new QVBoxLayout(PropertiesGroup);
    properties->addWidget(ValuePanel);
    properties->addWidget(formkit::valueLabel("ActiveTimesLabel", PropertiesGroup,
                                              "Active times (choose weekly specific date)"));
    properties->addWidget(WeekTimeFrame1, 1);

    TestGroup = new QGroupBox("Test A Date or Time ", this);
    TestGroup->setObjectName("TestGroup");
    TestDatePicker = new QDateEdit(TestGroup);
    TestDatePicker->setObjectName("TestDatePicker");
    TestDatePicker->setCalendarPopup(true);
    TestDatePicker->setToolTip("Date to test");
    TestDatePicker->setDate(TodayDate());
    TestTimePicker = new QTimeEdit(TestGroup);
    TestTimePicker->setObjectName("TestTimePicker");
    TestTimePicker->setToolTip("Time to test");
    SpeedButton3 = new QToolButton(TestGroup);
    SpeedButton3->setObjectName("SpeedButton3");
    SpeedButton3->setText("Test");
    auto* test = new QHBoxLayout(TestGroup);
    test->addWidget(TestDatePicker, 1);
    test->addWidget(TestTimePicker);
    test->addWidget(SpeedButton3);

    auto* right = new QVBoxLayout;
    right->addWidget(PropertiesGroup, 1);
    right->addWidget(TestGroup);
    auto* content = new QHBoxLayout(this);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(ScheduledGroup);
    content->addLayout(right, 1);

    connect(Add1, &QAction::triggered, this, [this] { AddClick(); });
    connect(Delete1, &QAction::triggered, this, [this] { DeleteClick(); });
    connect(Rename1, &QAction::triggered, this, [this] { RenameClick(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { HolesClick(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { TestClick(); });
    connect(One247ScheduleButton, &QPushButton::clicked, this,
            [this] { One247ScheduleButtonClick(); });
    connect(TimesListView, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* row) {
        // The actions follow the selection even while loading_ blocks the switch to another row.
        updateActions();
        if (!loading_) EditRow(row);
    });
    connect(ValueComboBox, &QComboBox::currentIndexChanged, this, [this] {
        if (loading_) return;
        StoreRow(CurrentRow);
    });
    updateActions();
}

TPickTimesFrame::~TPickTimesFrame() = default;

void TPickTimesFrame::weekChanged(std::intptr_t user) {
    auto* self = reinterpret_cast<TPickTimesFrame*>(user);
    if (self->loading_) return;
    // Storing comes first because RefreshRows draws from the entry: a change between weekly and
    // date range would otherwise still show the old icon.
    self->StoreRow(self->CurrentRow);
    self->RefreshRows();
}

void TPickTimesFrame::updateActions() {
    const bool selected = TimesListView->currentItem() != nullptr;
    Delete1->setEnabled(selected);
    Rename1->setEnabled(selected);
}

void TPickTimesFrame::SetText(const std::string& text) {
    // Only the entries change here; the rows stay as they are until Init rebuilds them.
    if (Items) Items->SetText(text);
}

QListWidgetItem* TPickTimesFrame::addRow(CTimeFrameItem* entry) {
    auto* row = new QListWidgetItem(QString::fromStdString(entry->NAME));
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    // The row carries the address of its entry but doesn't own it; Items does.
    row->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
    TimesListView->addItem(row);
    return row;
}

CTimeFrameItem* TPickTimesFrame::EntryOf(QListWidgetItem* row) const {
    if (!row || !Items) return nullptr;
    auto* entry = reinterpret_cast<CTimeFrameItem*>(row->data(Qt::UserRole).value<quintptr>());
    // The stored address is compared with the living entries before it is handed out, so a row
    // whose entry has been removed gives null instead of a dangling pointer.
    for (int i = 0; i < Items->Count(); ++i)
        if (Items->Items(i) == entry) return entry;
    return nullptr;
}

void TPickTimesFrame::Init() {
    // The value panel is shown only if the box already has choices, so the host must fill it
    // before Init.
    ValuePanel->setVisible(ValueComboBox->count() > 0);
    if (!Items) return;
    while (Items->Count() < MinCount) Items->Add();
    {
        // Clearing deletes the row items, so CurrentRow must be dropped with them. The raised
        // loading_ keeps the selection change from storing or loading meanwhile.
        ++loading_;
        TimesListView->clear();
        CurrentRow = nullptr;
        for (int i = 0; i < Items->Count(); ++i)
            addRow(Items->Items(i));
        --loading_;
    }
    if (TimesListView->count() > 0) {
        RefreshRows();
        TimesListView->setCurrentRow(0);
        // Selecting the row normally reaches EditRow through the selection handler; this call then
        // returns at once because the row is already CurrentRow.
        EditRow(TimesListView->item(0));
    }
}

std::string TPickTimesFrame::GetText() {
    // Picks up edits of the open row, such as a new name, that no handler has stored yet.
    StoreRow(CurrentRow);
    return Items ? Items->GetText() : std::string();
}

void TPickTimesFrame::EditRow(QListWidgetItem* row) {
    if (!Items || !row || row == CurrentRow) return;
    // The editors still hold the old row's values here. Moving CurrentRow or loading the new entry
    // first would save the wrong values into an entry.
    StoreRow(CurrentRow);
    CurrentRow = row;
    CTimeFrameItem* entry = EntryOf(row);
    if (!entry) return;
    ++loading_;
    // A value outside the choices shows as no selection: with 3 choices, 0 to 2 are selected and 3
    // gives -1. StoreRow skips -1, so the entry keeps its 3.
    if (ValueComboBox->count() > 0)
        ValueComboBox->setCurrentIndex(
            entry->VALUE1 >= 0 && entry->VALUE1 < ValueComboBox->count() ? entry->VALUE1 : -1);
    WeekTimeFrame1->SetTimeFrameText(static_cast<const CTimeFrame&>(*entry).GetText());
    --loading_;
    PropertiesGroup->show();
    RefreshRows();
}

void TPickTimesFrame::StoreRow(QListWidgetItem* row) {
    // A null row, or one that is not in the list, has nothing to store; callers may therefore pass
    // CurrentRow without checking it.
    if (!row || TimesListView->row(row) < 0) return;
    CTimeFrameItem* entry = EntryOf(row);
    if (!entry) return;
    // The entry keeps its earlier values when a step fails; the failure goes to the log.
    try {
        entry->NAME = row->text().toStdString();
        const std::string frame = WeekTimeFrame1->GetTimeFrameText();
        static_cast<CTimeFrame&>(*entry).SetText(frame);
        // isVisibleTo looks at hiding below this frame only, so the value is stored even when the
        // window itself isn't on screen. With the panel or its group hidden, VALUE1 stays.
        if (ValuePanel->isVisibleTo(this) && ValueComboBox->currentIndex() >= 0)
            entry->VALUE1 = ValueComboBox->currentIndex();
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("OTHR:Storing schedule \"") + entry->NAME +
                       "\" failed: " + e.what());
    } catch (...) {
        WriteDebugLine("OTHR:Storing schedule \"" + entry->NAME + "\" failed");
    }
}

void TPickTimesFrame::RefreshRows() {
    QStyle* style = QApplication::style();
    const QIcon week = style->standardIcon(QStyle::SP_BrowserReload);
    const QIcon range = style->standardIcon(QStyle::SP_FileDialogDetailedView);
    ++loading_;
    for (int i = 0; i < TimesListView->count(); ++i) {
        QListWidgetItem* row = TimesListView->item(i);
        CTimeFrameItem* entry = EntryOf(row);
        if (!entry) continue;
        const bool isRange = entry->Kind == CTimeFrame::kDateRange;
        row->setData(kImageRole, isRange ? 1 : 0);
        // An expired range keeps the range icon; only this role tells it apart.
        row->setData(kStateImageRole, !isRange ? 0 : entry->Range.IsExpired() ? 2 : 1);
        row->setIcon(isRange ? range : week);
        // The row text is overwritten with the stored name, so a renamed row has to pass through
        // StoreRow before a refresh or the new name is lost.
        row->setText(QString::fromStdString(entry->NAME));
    }
    --loading_;
    QListWidgetItem* selected = TimesListView->currentItem();
    PropertiesGroup->setTitle(
        selected ? QString::fromStdString("Properties for \"" + selected->text().toStdString() +
                                          "\" ")
                 : QString("Properties"));
}

void TPickTimesFrame::AddClick() {
    if (!Items) return;
    // The check runs before anything is added: with MaxCount 12 and 12 rows the thirteenth is
    // refused, while 0 switches the limit off.
    if (MaxCount > 0 && TimesListView->count() >= MaxCount) {
        message(fmt::format("The maximum number of schedule(s) is {}.", MaxCount));
        return;
    }
    StoreRow(CurrentRow);
    CTimeFrameItem* entry = Items->Add();
    // The new row isn't in the list yet, hence the + 1: with 3 rows the name is "Time 4".
    entry->NAME = fmt::format("Time {}", TimesListView->count() + 1);
    QListWidgetItem* row = addRow(entry);
    RefreshRows();
    TimesListView->setCurrentItem(row);
    EditRow(row);
    // The name editor opens last, after the steps that rewrite the row texts and change the
    // selection.
    TimesListView->editItem(row);
}

void TPickTimesFrame::DeleteClick() {
    if (!Items) return;
    // With MinCount 1 the last remaining row can't be deleted.
    if (TimesListView->count() <= MinCount) {
        message(fmt::format("You must have at least {} schedule(s).", MinCount));
        return;
    }
    QListWidgetItem* row = TimesListView->currentItem();
    if (!row) return;
    if (CTimeFrameItem* entry = EntryOf(row)) Items->Remove(entry);
    // CurrentRow must not outlive the row item deleted below, since StoreRow would be handed a
    // freed pointer.
    if (CurrentRow == row) CurrentRow = nullptr;
    // Taking the row out makes Qt move the selection to a neighbour; the raised loading_ keeps
    // that row from being loaded on the way.
    ++loading_;
    delete TimesListView->takeItem(TimesListView->row(row));
    --loading_;
    if (TimesListView->count() > 0) {
        QListWidgetItem* last = TimesListView->item(TimesListView->count() - 1);
        TimesListView->setCurrentItem(last);
        // If Qt has already moved the selection to the last row, setCurrentItem signals nothing,
        // so the row is loaded directly.
        EditRow(last);
    } else {
        // Reached only when MinCount allows an empty list; there is then no entry for the editors
        // to show.
        PropertiesGroup->hide();
    }
    updateActions();
}

void TPickTimesFrame::RenameClick() {
    if (QListWidgetItem* row = TimesListView->currentItem()) TimesListView->editItem(row);
}

void TPickTimesFrame::HolesClick() {
    if (!Items) return;
    StoreRow(CurrentRow);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string text;
    try {
        // The wait cursor is taken off on both ways out, before the box appears and before an
        // exception travels on, because Qt keeps override cursors on a stack until they are
        // restored.
        text = Items->DescribeFirstGap(365);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    message(text);
}

void TPickTimesFrame::TestClick() {
    if (!Items) return;
    // Stores the open row first, so the test sees edits still in the controls.
    StoreRow(CurrentRow);
    const TDateTime moment = TDateTime::Compose(FromQDate(TestDatePicker->date()),
                                                FromQTime(TestTimePicker->time()));
    const CTimeFrameItem* entry = Items->FindActive(moment);
    if (entry)
        message(fmt::format("Schedule: \"{}\" would be used on {}.", entry->NAME,
                            momentText(moment)));
    else
        message(fmt::format("No schedule active on {}", momentText(moment)));
}

void TPickTimesFrame::One247ScheduleButtonClick() {
    if (!Items) return;
    ++loading_;
    // Edits still in the controls are dropped, not stored, because their entry is about to go.
    CurrentRow = nullptr;
    Items->Clear();
    TimesListView->clear();
    CTimeFrameItem* entry = Items->Add();
    entry->NAME = "All The Time";
    QListWidgetItem* row = addRow(entry);
    --loading_;
    RefreshRows();
    ++loading_;
    // The row is selected silently and loaded only by the EditRow below, after MakeSingleSchedule
    // has given the entry its final values.
    TimesListView->setCurrentItem(row);
    --loading_;
    MakeSingleSchedule(Items->Template.VALUE1);
    EditRow(row);
    updateActions();
}

// Keeps the first entry, makes it weekly with a cleared week and the given value, and removes the
// others from the end: of 3 entries, index 2 goes first, then 1. It doesn't load the editors;
// One247ScheduleButtonClick does that afterwards with EditRow.
void TPickTimesFrame::MakeSingleSchedule(int value) {
    if (!Items) return;
    CurrentRow = nullptr;
    if (Items->Count() == 0) Items->Add();
    CTimeFrameItem* first = Items->Items(0);
    first->Kind = CTimeFrame::kWeekly;
    first->Week.ClearAll();
    first->VALUE1 = value;
    ++loading_;
    while (Items->Count() > 1) {
        CTimeFrameItem* other = Items->Items(Items->Count() - 1);
        // The row is looked up while its entry is still in Items, since EntryOf gives null after
        // the removal. Counting down keeps the indexes still to be visited valid.
        for (int i = TimesListView->count() - 1; i >= 0; --i)
            if (EntryOf(TimesListView->item(i)) == other) delete TimesListView->takeItem(i);
        Items->Remove(other);
    }
    --loading_;
    RefreshRows();
}

void TPickTimesFrame::HelpButtonClick() {
    ShowHelp("TimeSchedules");
}

// Rows go before the entries they point to. Afterwards Items is null, which the other methods test
// for: GetText returns an empty string and the add, delete and test handlers do nothing.
void TPickTimesFrame::FreeItems() {
    ++loading_;
    CurrentRow = nullptr;
    TimesListView->clear();
    --loading_;
    PropertiesGroup->hide();
    Items.reset();
}
