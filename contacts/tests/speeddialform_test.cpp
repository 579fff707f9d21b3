// The speed-dial and scheduler form, offscreen, with a fake schedule editor and recording
// callbacks.

#include "contacts/speeddial.h"
#include "contacts/tests/speeddialtest.h"
#include "foundation/core/cttime.h"
#include "foundation/core/regsetup.h"
#include "foundation/gui/gettextform.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <stdexcept>

// Matches the text of the first column and gives the first hit, or nullptr when no row has that
// name. The tests look a row up again after an action instead of keeping the pointer, since a
// reload may replace the rows.
QTreeWidgetItem* SpeedDialTest::rowNamed(const std::string& name) const {
    QTreeWidget* view = form_->CallScheduleListView;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (view->topLevelItem(i)->text(0).toStdString() == name) return view->topLevelItem(i);
    return nullptr;
}

// Starts from an empty selection, so nothing chosen earlier takes part in the next click. A name
// without a row is skipped silently: a misspelt one makes the selection smaller and does not fail
// here.
void SpeedDialTest::selectOnly(std::initializer_list<const char*> names) const {
    form_->CallScheduleListView->clearSelection();
    for (const char* name : names)
        if (QTreeWidgetItem* row = rowNamed(name)) row->setSelected(true);
}

namespace {

using SpeedDialForm = SpeedDialTest;

// The clock starts at 9:00:00, and kFirstTickMs has to reach past 9:00:06 for both due schedules
// to run on one tick. "Off" is due as well but disabled, and "Later" at 12:00 lies beyond the
// tick.
TEST_F(SpeedDialForm, DueSchedulesRunInOrderWithOneWrite) {
    setNow(2024, 1, 15, 9, 0);
    writeSchedules(schedFile(), [](CScheduleTimes& list) {
        daily(list, "First", when(2024, 1, 15, 9, 0, 5));
        daily(list, "Off", when(2024, 1, 15, 9, 0, 5))->Enabled = 0;
        daily(list, "Second", when(2024, 1, 15, 9, 0, 6));
        daily(list, "Later", when(2024, 1, 15, 12, 0));
    });
    TSpeedDialForm& form = makeForm();
    ASSERT_EQ(form.Schedules->Count(), 4);
    // The view shows the file's schedules last first.
    EXPECT_EQ(form.CallScheduleListView->topLevelItem(0)->text(0), "Later");
    // Taken after the form has loaded, so the difference counts just the writes of the tick: two
    // runs, one write.
    const int saves = form.Schedules->SaveCount();
    clock_.advance(TSpeedDialForm::kFirstTickMs);
    EXPECT_EQ(ran, (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(form.Schedules->SaveCount(), saves + 1);
    // Reloaded: the runs are recorded and moved on by a day; the disabled one did not run.
    ASSERT_TRUE(rowNamed("First"));
    // Fetched after the tick, because the reload makes new schedule objects. A daily schedule
    // moves on by one day, here from 15 January 9:00:05 to 16 January 9:00:05.
    CScheduleTime* first = TSpeedDialForm::ScheduleOf(rowNamed("First"));
    // The file keeps 15 digits: the same second.
    EXPECT_EQ(first->DateTime.ToUnixSeconds(), when(2024, 1, 16, 9, 0, 5).ToUnixSeconds());
    EXPECT_NE(first->History.value, 0.0);
    EXPECT_EQ(TSpeedDialForm::ScheduleOf(rowNamed("Off"))->History.value, 0.0);
    EXPECT_EQ(rowNamed("Off")->data(0, TSpeedDialForm::kStateImageRole).toInt(),
              TSpeedDialForm::kDisabledImage);
    // The short first interval is used once; after it the timer goes over to its regular one.
    EXPECT_EQ(form.Timer1.interval(), TSpeedDialForm::kTickMs);
    clock_.advance(TSpeedDialForm::kTickMs);
    // Both next runs are now on the following day, so the second tick finds nothing due.
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(SpeedDialForm, ThrowingCallbackDoesNotStarveTheRest) {
    setNow(2024, 1, 15, 9, 0);
    writeSchedules(schedFile(), [](CScheduleTimes& list) {
        daily(list, "Bad", when(2024, 1, 15, 9, 0, 5));
        daily(list, "Good", when(2024, 1, 15, 9, 0, 6));
    });
    makeForm();
    // Can be set after makeForm, because the form's callback looks at runThrows on each call. The
    // callback notes the name before it calls this, which is why "Bad" appears in ran although it
    // throws.
    runThrows = [](CScheduleTime& s) {
        if (s.Name == "Bad") throw std::runtime_error("receiver failed");
    };
    clock_.advance(TSpeedDialForm::kFirstTickMs);
    EXPECT_EQ(ran, (std::vector<std::string>{"Bad", "Good"}));
    // The exception stays inside the tick and its text goes to the log; if it escaped, "Good"
    // would not get its turn.
    EXPECT_NE(logText().find("receiver failed"), std::string::npos);
    // The failed one is recorded too, so it does not fail on every tick.
    clock_.advance(TSpeedDialForm::kTickMs);
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(SpeedDialForm, TestRunsAtOnceAndChangesNoRunTime) {
    setNow(2024, 1, 15, 9, 0);
    writeSchedules(schedFile(), [](CScheduleTimes& list) {
        // Due two hours after the pinned time, so a run in this test can come from TestClick
        // alone.
        daily(list, "Weekly call", when(2024, 1, 15, 11, 0));
    });
    TSpeedDialForm& form = makeForm();
    // Columns 2 and 3 show the next and the last run. Their texts are kept as the user sees them,
    // to be compared after the test run.
    const QString next = rowNamed("Weekly call")->text(2);
    const QString last = rowNamed("Weekly call")->text(3);
    const int saves = form.Schedules->SaveCount();
    form.TestClick(); // nothing selected
    EXPECT_TRUE(ran.empty());
    selectOnly({"Weekly call"});
    form.TestClick();
    EXPECT_EQ(ran, (std::vector<std::string>{"Weekly call"}));
    EXPECT_EQ(rowNamed("Weekly call")->text(2), next);
    EXPECT_EQ(rowNamed("Weekly call")->text(3), last);
    // A test run is not recorded, so there is nothing to write to the file.
    EXPECT_EQ(form.Schedules->SaveCount(), saves);
}

TEST_F(SpeedDialForm, NewScheduleKeptOnlyAfterOk) {
    setNow(2024, 1, 15, 9, 0);
    TSpeedDialForm& form = makeForm();
    // An editor that gives false stands for a cancelled dialog: the new schedule must reach
    // neither the list nor the view.
    editor = [](CScheduleTime&) { return false; };
    form.NewScheduleClick(CScheduleTime::kWeekly);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(form.Schedules->Count(), 0);
    EXPECT_EQ(form.CallScheduleListView->topLevelItemCount(), 0);
    // The editor stopped the timer and it runs again afterwards.
    EXPECT_EQ(form.Timer1.interval(), TSpeedDialForm::kAfterEditMs);

    // The editor changes the schedule in place and gives true for OK; the form then keeps the
    // object with Bob already in it.
    editor = [](CScheduleTime& s) {
        s.AddPerson("Bob", "555-0111");
        return true;
    };
    form.NewScheduleClick(CScheduleTime::kMonthly);
    ASSERT_EQ(form.Schedules->Count(), 1);
    // The proposed name follows the kind that was passed in, and the editor above leaves it alone.
    ASSERT_TRUE(rowNamed("New monthly schedule"));
    EXPECT_EQ(rowNamed("New monthly schedule")->text(1), "Monthly");
    // A second list read from the file shows that the schedule was written, not just added in
    // memory.
    CScheduleTimes saved;
    saved.Load(schedFile());
    ASSERT_EQ(saved.Count(), 1);
    EXPECT_EQ(saved.Item(0)->Numbers, (std::vector<std::string>{"555-0111"}));
}

TEST_F(SpeedDialForm, DeletingThreeWritesOnceAndMenuFollowsTheSelection) {
    setNow(2024, 1, 15, 9, 0);
    writeSchedules(schedFile(), [](CScheduleTimes& list) {
        for (const char* name : {"A", "B", "C", "D"})
            daily(list, name, when(2024, 1, 15, 11, 0));
    });
    TSpeedDialForm& form = makeForm();
    form.ScheduleMenuPopup();
    // With nothing selected there is nothing to delete, and the toggle entry falls back to
    // "Disable".
    EXPECT_FALSE(form.DeleteMenu->isEnabled());
    EXPECT_EQ(form.EnableMenu->text(), "Disable");
    selectOnly({"B"});
    // EnableClick toggles: B was enabled and becomes 0. The menu texts are worked out when the
    // menu pops up, hence the second ScheduleMenuPopup before they are checked.
    form.EnableClick();
    EXPECT_EQ(TSpeedDialForm::ScheduleOf(rowNamed("B"))->Enabled, 0);
    form.ScheduleMenuPopup();
    EXPECT_EQ(form.EnableMenu->text(), "Enable");
    EXPECT_TRUE(form.DeleteMenu->isEnabled());

    // The selection leaves a gap at C, so deleting by position without allowing for the rows
    // already removed would take the wrong one.
    selectOnly({"A", "B", "D"});
    const int saves = form.Schedules->SaveCount();
    form.DeleteClick();
    // Three deletions share one write, as the runs of one tick do.
    EXPECT_EQ(form.Schedules->SaveCount(), saves + 1);
    EXPECT_EQ(form.Schedules->Count(), 1);
    EXPECT_EQ(form.CallScheduleListView->topLevelItemCount(), 1);
    CScheduleTimes saved;
    saved.Load(schedFile());
    ASSERT_EQ(saved.Count(), 1);
    EXPECT_EQ(saved.Item(0)->Name, "C");
}

TEST_F(SpeedDialForm, RestoreIntoAnEmptyListRunsAtTheNextTick) {
    setNow(2005, 12, 18, 9, 0);
    TSpeedDialForm& form = makeForm();
    clock_.advance(TSpeedDialForm::kFirstTickMs);
    // A stopped timer would never notice the restored schedule, so RestoreClick has to start it
    // again.
    EXPECT_FALSE(form.Timer1.running()); // stopped for the empty list

    std::filesystem::create_directories(homePath("saved"));
    const std::string backup = homePath("saved/Schedule backup.sbkup");
    writeSchedules(backup, [](CScheduleTimes& list) {
        // Due 12 seconds after the start. The clock moves by kFirstTickMs before the restore and
        // by kAfterEditMs after it, and together they must reach 9:00:12.
        daily(list, "Restored", when(2005, 12, 18, 9, 0, 12));
    });
    chosenFile = backup;
    form.RestoreClick();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].Title, "Restore Schedule");
    EXPECT_EQ(choices[0].Filter, "Dovrin Schedule file (*.sbkup)|*.sbkup");
    EXPECT_EQ(form.Schedules->Count(), 1);
    clock_.advance(TSpeedDialForm::kAfterEditMs);
    EXPECT_EQ(ran, (std::vector<std::string>{"Restored"}));
    CRegSetup setup;
    setup.SetProfile("Default");
    // The folder of the chosen file is remembered in the form's profile, with its closing slash.
    EXPECT_EQ(setup.ReadValue("LastRestoreMailBoxDir"), homePath("saved/"));
}

TEST_F(SpeedDialForm, BackupProposesTheDatedNameAndCopiesTheFile) {
    // The proposed file name is built from the short date format, so the test fixes the format
    // instead of relying on the machine's.
    SetShortDateFormat("MM/dd/yyyy");
    setNow(2005, 12, 18, 9, 0);
    writeSchedules(schedFile(),
                   [](CScheduleTimes& list) { daily(list, "Kept", when(2005, 12, 18, 11, 0)); });
    TSpeedDialForm& form = makeForm();
    chosenFile = homePath("out.sbkup");
    form.BackupClick();
    // Set back before the first ASSERT, which would leave the test on failure and let the format
    // leak into later tests.
    SetShortDateFormat("");
    ASSERT_EQ(choices.size(), 1u);
    // In this format the day is 12/18/2005; the slashes become dashes because a file name cannot
    // hold them.
    EXPECT_EQ(choices[0].FileName, "Schedule backup file-12-18-2005.sbkup");
    EXPECT_TRUE(choices[0].Save);
    EXPECT_EQ(choices[0].DefaultExtension, "sbkup");
    EXPECT_EQ(readFileText(homePath("out.sbkup")), readFileText(schedFile()));
}

TEST_F(SpeedDialForm, ButtonsShowTheirRecordsAndClearKeepsTheHint) {
    {
        // The records are stored before the form is made, since makeForm loads the buttons.
        TTGetSpeedDial record;
        record.SetProfile("Default");
        record.SaveButton(1, "Home", "555-0100");
        record.SaveButton(17, "Shop", "555-0117");
    }
    TSpeedDialForm& form = makeForm();
    EXPECT_EQ(form.SD[1]->text(), "Home");
    EXPECT_EQ(form.SD[1]->toolTip(), "555-0100");
    EXPECT_EQ(form.SD[17]->text(), "Shop");
    EXPECT_EQ(form.SD[2]->toolTip(), "Right click for menu");
    EXPECT_EQ(form.PageControl1->toolTip(), "555-0100");

    // Set by hand in place of the right click that would choose the button; the menu then builds
    // its texts for that button. Button 2 has no record, so there is something to add and nothing
    // to clear.
    form.CurrentButton = 2;
    form.SpeedDialMenuPopup();
    EXPECT_EQ(form.EditSpeedDial->text(), "Add Speed Dial To Button");
    EXPECT_FALSE(form.ClearSpeedDial->isVisible());

    form.SD[17]->click();
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(dialled[0].Label, "Shop");
    EXPECT_EQ(dialled[0].Number, "555-0117");

    form.CurrentButton = 1;
    form.SpeedDialMenuPopup();
    EXPECT_EQ(form.EditSpeedDial->text(), "Edit \"Home\"");
    EXPECT_EQ(form.ClearSpeedDial->text(), "Clear This Button");
    form.ClearSpeedDialClick();
    EXPECT_EQ(form.SD[1]->text(), "");
    EXPECT_EQ(form.SD[1]->toolTip(), "555-0100");
    // A fresh record reads the store again, which shows that clearing reached it and did not stop
    // at the button's text.
    TTGetSpeedDial record;
    record.SetProfile("Default");
    record.LoadButton(1);
    EXPECT_EQ(record.Label, "");
    EXPECT_EQ(record.Number, "");
}

TEST_F(SpeedDialForm, AnEmptyButtonSaysHowToSetItAndALabelledOneShowsOnlyItsLabel) {
    {
        TTGetSpeedDial record;
        record.SetProfile("Default");
        record.SaveButton(7, "Home", "555-0100");
    }
    TSpeedDialForm& form = makeForm();
    // The form gets a size and is really shown, so that the layout has placed the buttons before
    // their geometry is copied and their pictures are taken.
    form.resize(420, 260);
    form.show();
    QCoreApplication::processEvents();
    // A plain button in each one's place: the picture of a button that draws nothing more.
    auto pictureOfPlain = [](QPushButton* like, const QString& text) {
        // The same parent, geometry and text give the plain button the same look, so a differing
        // pixel is something the form's button draws in addition. Auto-default is off because some
        // styles draw such buttons differently in a dialog. The plain button is gone again when
        // the lambda returns.
        QPushButton plain(text, like->parentWidget());
        plain.setAutoDefault(false);
        plain.setGeometry(like->geometry());
        return plain.grab().toImage();
    };
    QPushButton* empty = form.SD[2];
    ASSERT_TRUE(empty->text().isEmpty());
    // The hint on an empty button is painted and is not its text, so the picture is what can show
    // it.
    EXPECT_NE(empty->grab().toImage(), pictureOfPlain(empty, ""));
    QPushButton* labelled = form.SD[7];
    EXPECT_EQ(labelled->grab().toImage(), pictureOfPlain(labelled, "Home"));
}

TEST_F(SpeedDialForm, RenamedPageKeepsItsCaption) {
    attended();
    {
        TSpeedDialForm& form = makeForm("Office");
        form.PageControl1->setCurrentIndex(1);
        // Arranged before RenamePageClick, which returns only once its dialog is closed; an answer
        // given after that call would come too late.
        at(50, [] {
            TGetTextForm* dialog = findWindow<TGetTextForm>();
            ASSERT_TRUE(dialog);
            dialog->TextEdit->setText("Family");
            dialog->BitBtn1->click();
        });
        form.RenamePageClick();
        EXPECT_EQ(form.PageControl1->tabText(1), "Family");
    }
    CRegSetup setup;
    setup.SetProfile("Office");
    // Pages count from 0 in the key as in the tab control, while the default captions count from
    // 1: page 1 starts as "Group 2".
    EXPECT_EQ(setup.ReadValue("Speed Tab 1"), "Family");
    TSpeedDialForm& again = makeForm("Office");
    EXPECT_EQ(again.PageControl1->tabText(1), "Family");
    EXPECT_EQ(again.PageControl1->tabText(0), "Group 1");
    // makeForm replaces the form, so the reference again must not be used from here on.
    TSpeedDialForm& other = makeForm("Home");
    EXPECT_EQ(other.PageControl1->tabText(1), "Group 2");
}

} // namespace
