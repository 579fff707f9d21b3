/*
 * Tests the schedule editor dialog by driving its widgets directly and comparing the schedule it
 * writes back. The fixture fixes the time zone and the clock, and replaces file choosing, time
 * picking, text prompts and randomness with scripted members, so no dialog waits for a person. A
 * test fills those scripts, opens the editor on a schedule of its own, changes controls and then
 * presses OK or rejects. Scripts must be filled before the step that uses them, which for a blind
 * date is the opening itself. The last test goes the long way round, from the speed dial form
 * through the editor to the saved file and the timed run.
 */
#include "contacts/contacttreeframe.h"
#include "contacts/schedules.h"
#include "contacts/selecttimeform.h"
#include "contacts/speeddialform.h"
#include "contacts/tests/gui/frametest.h"
#include "foundation/core/cttime.h"
#include "foundation/core/regsetup.h"
#include "platform/hotkey/hotkey.h"
#include "widgets/greetingframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QValidator>

#include <ctime>
#include <deque>
#include <fstream>

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// Holds the scripted answers, the records of what was asked, and the forms under test. A used-up
// script means Cancel, so a test that queues nothing checks the cancelled path.
class ScheduleEditor : public PhoneBookTest {
protected:
    void SetUp() override {
        PhoneBookTest::SetUp();
        // Standard time is UTC-5 here, with daylight time from the second Sunday in March to the
        // first Sunday in November. The dates the tests expect, up to 1 March 2027, fall in
        // standard time, so adding whole days never crosses a clock change. The tzset call makes
        // the C library take up the new value.
        setEnv("TZ", "EST5EDT,M3.2.0,M11.1.0");
        ::tzset();
        platform::setHotKeyFactory([] { return std::make_unique<platform::FakeHotKey>(); });
        setNow(2026, 12, 16, 8, 0); // a Wednesday
        writeBook();
        // Starts from the hooks already installed and replaces one of them, so the others go on
        // answering as before.
        ContactsHooks h = GetContactsHooks();
        // Records each request and returns chosenFile_, which stays empty until writeTabFile names
        // a file.
        h.chooseFile = [this](QWidget*, const ContactsFileChoice& c) {
            choices_.push_back(c);
            return chosenFile_;
        };
        SetContactsHooks(std::move(h));
    }
    void TearDown() override {
        // The forms go before the base class takes down what it set up.
        form_.reset();
        speedDials_.reset();
        // Deferred deletes normally wait for an event loop, and none runs between tests, so they
        // are carried out here while the base fixture still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::setHotKeyFactory({});
        // The tzset after this call rereads TZ as the base class leaves it, so the C library does
        // not keep a zone cached from this test.
        PhoneBookTest::TearDown();
        ::tzset();
    }

    static TDateTime when(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return TDateTime::EncodeDateTime(y, mo, d, h, mi, s);
    }
    // The clock counts in milliseconds, hence the factor 1000. Tests may call this again before
    // opening the editor to start from another hour.
    void setNow(int y, int mo, int d, int h, int mi) {
        clock_.setWallMs(when(y, mo, d, h, mi).ToUnixSeconds() * 1000);
    }
    static CScheduleTime schedule(std::int32_t kind) {
        CScheduleTime s;
        s.SetKind(kind);
        return s;
    }

    // The editor on the schedule with the showing steps done; pickers and the text dialog are
    // answered from the scripts (Cancel once they are used up).
    TSelectTimeForm& open(CScheduleTime& s) {
        // A second call destroys the form from the first, so a reference returned earlier must not
        // be used after reopening.
        form_ = std::make_unique<TSelectTimeForm>();
        // form_ owns the dialog and accepted() reads its result after it has closed. Deleting
        // itself on close would leave form_ dangling and lead to a second delete.
        form_->setAttribute(Qt::WA_DeleteOnClose, false);
        // The scripts must be in place before Prepare, because preparing a blind date without
        // calls already asks for the time and the hours.
        wire(*form_);
        // The form gets a pointer to the caller's object, so what OK stores can be read straight
        // from the test's own variable.
        form_->Schedule = &s;
        form_->Prepare();
        return *form_;
    }
    // Kept apart from open() because the scheduler form test gets its editor from elsewhere and
    // still needs the same scripts.
    void wire(TSelectTimeForm& f) {
        // Logs the caption and the suggested time before answering, so a cancelled pick can be
        // checked too. An empty TDateTime stands for Cancel.
        f.PickTime = [this](const std::string& caption, TDateTime initial) {
            pickCaptions_.push_back(caption);
            pickInitials_.push_back(initial);
            if (picks_.empty()) return TDateTime();
            const TDateTime v = picks_.front();
            picks_.pop_front();
            return v;
        };
        // Returns false for Cancel and then leaves text untouched. On true, text holds the next
        // scripted answer.
        f.AskText = [this](std::string& text, const std::string& caption, int) {
            textCaptions_.push_back(caption);
            if (texts_.empty()) return false;
            text = texts_.front();
            texts_.pop_front();
            return true;
        };
        // The form draws from the fixture's seeded generator, which lets a test replay the same
        // numbers.
        f.Random = &random_;
    }
    bool accepted() const { return form_->result() == QDialog::Accepted; }

    static std::vector<std::string> people(const TSelectTimeForm& f) {
        std::vector<std::string> out;
        for (int i = 0; i < f.ToCallListView->topLevelItemCount(); ++i)
            out.push_back(f.ToCallListView->topLevelItem(i)->text(0).toStdString());
        return out;
    }
    static void setTime(QTimeEdit* edit, int h, int m) { edit->setTime(QTime(h, m)); }
    static void setDate(QDateEdit* edit, TDateTime d) {
        // Qt moves a date below the minimum up to the minimum. Lowering the limit first lets a
        // test set a past date, such as today less three days, and have it stay.
        edit->setMinimumDate(QDate(1900, 1, 1));
        edit->setDate(QDate(d.Year(), d.Month(), d.Day()));
    }
    // Writes lines such as "Name 0", a tab, "555-0", and makes the file the next answer of the
    // file chooser. With tabs false a space separates the parts, which gives the importer nothing
    // it can split.
    std::string writeTabFile(int lines, bool tabs = true) {
        const std::string path = homePath("people.txt");
        // Binary mode keeps the written CR LF as it is on platforms that would otherwise expand
        // the line feed.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < lines; ++i)
            out << "Name " << i << (tabs ? "\t" : " ") << "555-" << i << "\r\n";
        chosenFile_ = path;
        return path;
    }

    std::deque<TDateTime> picks_;
    std::vector<std::string> pickCaptions_;
    std::vector<TDateTime> pickInitials_;
    std::deque<std::string> texts_;
    std::vector<std::string> textCaptions_;
    // The fixed seed is repeated in the blind date test, so both must change together.
    QRandomGenerator random_{42};
    std::vector<ContactsFileChoice> choices_;
    std::string chosenFile_;
    std::unique_ptr<TSelectTimeForm> form_;
    std::unique_ptr<TSpeedDialForm> speedDials_;
};

// ---- Storing the controls into the schedule

TEST_F(ScheduleEditor, StoreScheduleGivesEachKindItsNextRun) {
    const TDateTime today = when(2026, 12, 16);
    struct Case {
        const char* name;
        std::int32_t kind;
        std::function<void(TSelectTimeForm&)> set;
        TDateTime expected;
    };
    // The clock stands at Wednesday 08:00. A single run set for 07:00 today has passed and is
    // moved to 30 seconds from now, 08:00:30, while repeating kinds move on to their next regular
    // time. The monthly and yearly rows lie in the future and are kept as set.
    const Case cases[] = {
        {"once in the past", CScheduleTime::kOnce,
         [&](TSelectTimeForm& f) {
             setDate(f.YearlyDatePicker, today);
             setTime(f.YearlyTimePicker, 7, 0);
         },
         when(2026, 12, 16, 8, 0, 30)},
        {"daily an hour back", CScheduleTime::kDaily,
         [&](TSelectTimeForm& f) {
             // Despite their names, DailyTimePicker holds the date and DailyDateTimePicker holds
             // the time of day.
             setDate(f.DailyTimePicker, today);
             setTime(f.DailyDateTimePicker, 7, 0);
         },
         when(2026, 12, 17, 7, 0)},
        {"daily three days back, time still ahead", CScheduleTime::kDaily,
         [&](TSelectTimeForm& f) {
             // Starts on 13 December. Stepping by a day reaches the 16th, where 09:00 is still
             // ahead of 08:00, so today counts.
             setDate(f.DailyTimePicker, today - 3.0);
             setTime(f.DailyDateTimePicker, 9, 0);
         },
         when(2026, 12, 16, 9, 0)},
        {"daily three days back, waiting 3 days", CScheduleTime::kDaily,
         [&](TSelectTimeForm& f) {
             // With a step of three days from 13 December the runs fall on the 13th, 16th and
             // 19th. At 08:00 the 16th's 07:00 has passed, which leaves the 19th and not simply
             // tomorrow.
             setDate(f.DailyTimePicker, today - 3.0);
             setTime(f.DailyDateTimePicker, 7, 0);
             f.AltRescheduleEdit->setText("3");
         },
         when(2026, 12, 19, 7, 0)},
        {"weekly 07:00 on Monday, saved Wednesday 08:00", CScheduleTime::kWeekly,
         [&](TSelectTimeForm& f) {
             // Row 0 is Sunday, so row 1 is Monday, and the next one after Wednesday the 16th is
             // the 21st.
             f.WeeklyListBox->item(1)->setSelected(true);
             setTime(f.WeeklyDateTimePicker, 7, 0);
         },
         when(2026, 12, 21, 7, 0)},
        {"monthly", CScheduleTime::kMonthly,
         [&](TSelectTimeForm& f) {
             setDate(f.YearlyDatePicker, when(2027, 1, 15));
             setTime(f.YearlyTimePicker, 10, 30);
         },
         when(2027, 1, 15, 10, 30)},
        {"yearly", CScheduleTime::kYearly,
         [&](TSelectTimeForm& f) {
             setDate(f.YearlyDatePicker, when(2027, 3, 1));
             setTime(f.YearlyTimePicker, 12, 0);
         },
         when(2027, 3, 1, 12, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScheduleTime s = schedule(c.kind);
        // Without a person OK would ask whether to set who to call, and this test scripts no
        // answer to that.
        s.AddPerson("Ann", "555-0101");
        TSelectTimeForm& f = open(s);
        c.set(f);
        f.OKClick();
        ASSERT_TRUE(accepted());
        // Compares whole seconds, because a TDateTime is a fraction of a day in floating point and
        // equal moments can differ in the last bits.
        EXPECT_EQ(s.DateTime.ToUnixSeconds(), c.expected.ToUnixSeconds())
            << s.NextRunText();
    }
}

TEST_F(ScheduleEditor, StoreScheduleSortsTheCallsAndTakesTheEarliestFutureOne) {
    CScheduleTime s = schedule(CScheduleTime::kAnyTime);
    // Starts at a value other than zero, so the zero expected below shows that storing this kind
    // clears it.
    s.CallBackMinutes = 30;
    TSelectTimeForm& f = open(s);
    const TDateTime now = TDateTime::Now();
    // Added out of order on purpose: 10:00, 07:00 and 09:00 with the clock at 08:00. Storing must
    // sort them and pick 09:00, since 07:00 is earlier but already past.
    for (double hours : {2.0, -1.0, 1.0})
        f.Calls().Add()->TIME = now + hours / 24.0;
    // Calls the storing step directly, which avoids the prompts that OK would raise for a schedule
    // with nobody to call.
    f.StoreSchedule();
    ASSERT_EQ(s.BlindDates->Count(), 3);
    for (int i = 1; i < 3; ++i)
        EXPECT_LT(s.BlindDates->Item(i - 1)->TIME, s.BlindDates->Item(i)->TIME);
    EXPECT_EQ(s.DateTime.ToUnixSeconds(), (now + 1.0 / 24.0).ToUnixSeconds());
    EXPECT_EQ(s.CallBackMinutes, 0);
    EXPECT_EQ(s.MaxTry, 0);
}

TEST_F(ScheduleEditor, WeeklyFirstRunOnSelectedDay) {
    struct Case {
        const char* name;
        int nowHour;
        std::vector<int> days; // 0 Sunday
        TDateTime expected;
    };
    // Each row runs at 07:00. Today counts only if it is selected and 07:00 is still ahead: at
    // 06:00 Wednesday gives the 16th, at 08:00 it gives the 23rd, a full week later. With Monday
    // and Friday selected the nearer day wins, Friday the 18th.
    const Case cases[] = {
        {"only Monday, time still ahead today", 6, {1}, when(2026, 12, 21, 7, 0)},
        {"Wednesday (today) selected, time still ahead", 6, {3}, when(2026, 12, 16, 7, 0)},
        {"Wednesday (today) selected, time passed", 8, {3}, when(2026, 12, 23, 7, 0)},
        {"Monday and Friday, time ahead", 6, {1, 5}, when(2026, 12, 18, 7, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hour is set before the editor opens, so opening and storing both see the same time.
        setNow(2026, 12, 16, c.nowHour, 0);
        CScheduleTime s = schedule(CScheduleTime::kWeekly);
        s.AddPerson("Ann", "555-0101");
        TSelectTimeForm& f = open(s);
        for (int d : c.days)
            f.WeeklyListBox->item(d)->setSelected(true);
        setTime(f.WeeklyDateTimePicker, 7, 0);
        f.OKClick();
        ASSERT_TRUE(accepted());
        EXPECT_EQ(s.DateTime.ToUnixSeconds(), c.expected.ToUnixSeconds()) << s.NextRunText();
    }
}

TEST_F(ScheduleEditor, WeeklyWithoutADayKeepsTheDialogOpen) {
    CScheduleTime s = schedule(CScheduleTime::kWeekly);
    s.AddPerson("Ann", "555-0101");
    s.Days = "0100000";
    const TDateTime before = s.DateTime;
    TSelectTimeForm& f = open(s);
    // Removes any day the editor selected on opening, so OK finds none. It must then show one
    // message and leave both the stored days and the next run alone.
    f.WeeklyListBox->clearSelection();
    f.OKClick();
    EXPECT_FALSE(accepted());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(s.Days, "0100000");
    EXPECT_EQ(s.DateTime, before);
}

TEST_F(ScheduleEditor, FlagsDoNotCallWindowAndDelay) {
    struct Case {
        bool response, record, dnd;
        const char* delay;
        std::int32_t flags;
        int storedDelay;
    };
    // The delay is kept within 1000 to 60000: 500 is raised to 1000, 70000 lowered to 60000, and
    // an empty field counts as too small and gives 1000. The two flags combine as bits, and the do
    // not call window has no bit of its own.
    const Case cases[] = {
        {false, false, false, "10000", 0, 10000},
        {true, false, true, "500", CScheduleTime::kResponseRequired, 1000},
        {false, true, false, "70000", CScheduleTime::kRecordCall, 60000},
        {true, true, true, "", CScheduleTime::kResponseRequired | CScheduleTime::kRecordCall,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        CScheduleTime s = schedule(CScheduleTime::kDaily);
        s.AddPerson("Ann", "555-0101");
        s.DNDFrom = TDateTime::EncodeTime(21, 0, 0);
        s.DNDTo = TDateTime::EncodeTime(9, 0, 0);
        TSelectTimeForm& f = open(s);
        // The group opens checked because the schedule already has a window, 21:00 to 09:00, which
        // runs over midnight.
        EXPECT_TRUE(f.DNCGroup->isChecked());
        f.RequiresResponseGroup->setChecked(c.response);
        EXPECT_EQ(f.CallBackMinutesEdit->isEnabled(), c.response);
        f.RecordCallButton->setChecked(c.record);
        f.DNCGroup->setChecked(c.dnd);
        setTime(f.DNCFromTime, 23, 0);
        // Setting text from code works on a disabled field too, so 15 and 3 are stored even in the
        // rows where no response is required.
        f.CallBackMinutesEdit->setText("15");
        f.MaxTryEdit->setText("3");
        f.DelayEdit->setText(c.delay);
        f.OKClick();
        ASSERT_TRUE(accepted());
        EXPECT_EQ(s.Flags, c.flags);
        EXPECT_EQ(s.Delay, c.storedDelay);
        EXPECT_EQ(s.CallBackMinutes, 15);
        EXPECT_EQ(s.MaxTry, 3);
        // Only the start was changed, so the end must still be the 09:00 that was loaded. An
        // unchecked group stores zero for both ends, which is how a schedule without a window
        // looks.
        if (c.dnd) {
            EXPECT_EQ(s.DNDFrom, TDateTime::EncodeTime(23, 0, 0));
            EXPECT_EQ(s.DNDTo, TDateTime::EncodeTime(9, 0, 0));
        } else {
            EXPECT_EQ(s.DNDFrom.value, 0.0);
            EXPECT_EQ(s.DNDTo.value, 0.0);
        }
    }
    // Only digits go into the delay and the days to wait.
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    TSelectTimeForm& f = open(s);
    for (QLineEdit* edit : {f.DelayEdit, f.AltRescheduleEdit}) {
        QString text = "12a";
        int pos = 0;
        // setText bypasses a validator, so it is asked directly. Invalid, unlike Intermediate,
        // means that the field refuses the keystroke.
        EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Invalid);
        text = "-3";
        EXPECT_EQ(edit->validator()->validate(text, pos), QValidator::Invalid);
    }
}

TEST_F(ScheduleEditor, MissingMailboxKeepsItsGuid) {
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    s.AddPerson("Ann", "555-0101");
    s.GUID = "{GONE}";
    TSelectTimeForm& f = open(s);
    // A GUID that matches no mailbox gets a row of its own in the list. Pressing OK without
    // touching the list must keep that GUID and not replace it with another mailbox's.
    EXPECT_EQ(f.MailBoxesComboBox->currentText().toStdString(), "(missing mailbox)");
    f.OKClick();
    EXPECT_EQ(s.GUID, "{GONE}");

    TSelectTimeForm& again = open(s);
    again.MailBoxesComboBox->setCurrentIndex(2); // the list's second mailbox
    again.OKClick();
    EXPECT_EQ(s.GUID, mailboxGuid(1));

    // With a known GUID the extra row is gone and the index equals the mailbox's position. Before,
    // the extra row came first, so the second mailbox was at 2; now it is at 1.
    TSelectTimeForm& known = open(s);
    EXPECT_EQ(known.MailBoxesComboBox->count(), mailboxes_->Count());
    EXPECT_EQ(known.MailBoxesComboBox->currentIndex(), 1);
}

// ---- The blind date

TEST_F(ScheduleEditor, SetupBlindDateMakesTheCallsAndTheMessage) {
    CScheduleTime s = schedule(CScheduleTime::kBlindDate);
    s.AddPerson("Ann", "555-0101");
    const TDateTime start = when(2026, 12, 16, 20, 0);
    // Both answers are queued before opening, since the set-up runs while the form is being
    // prepared.
    picks_ = {start};
    texts_ = {"3"};
    TSelectTimeForm& f = open(s);
    ASSERT_EQ(pickCaptions_.size(), 1u);
    EXPECT_EQ(pickCaptions_[0], "Time your date starts");
    // The picker suggests a start two hours from now, 7200 seconds.
    EXPECT_EQ(pickInitials_[0].ToUnixSeconds(), TDateTime::Now().ToUnixSeconds() + 7200);
    EXPECT_EQ(textCaptions_, std::vector<std::string>{"How many hours do you think your date will last? "});

    // A second generator with the same seed replays the form's draws. Each gap is at least 2000
    // and below 3600 seconds, and adds to the call before it. Three hours give three calls and so
    // two gaps. A further draw or another order in the form would break the match.
    QRandomGenerator same(42);
    const int g1 = int(same.bounded(2000, 3600));
    const int g2 = int(same.bounded(2000, 3600));
    ASSERT_EQ(f.Calls().Count(), 3);
    const std::int64_t t0 = start.ToUnixSeconds();
    EXPECT_EQ(f.Calls().Item(0)->TIME.ToUnixSeconds(), t0);
    EXPECT_EQ(f.Calls().Item(1)->TIME.ToUnixSeconds(), t0 + g1);
    EXPECT_EQ(f.Calls().Item(2)->TIME.ToUnixSeconds(), t0 + g1 + g2);
    EXPECT_EQ(f.ListView1->topLevelItemCount(), 3);
    EXPECT_EQ(f.GreetingFrame->GetGreetingFile(), TSelectTimeForm::kBlindDateMessage);

    f.OKClick();
    ASSERT_TRUE(accepted());
    ASSERT_EQ(s.BlindDates->Count(), 3);
    EXPECT_EQ(s.BlindDates->Item(2)->TIME.ToUnixSeconds(), t0 + g1 + g2);
    EXPECT_EQ(s.File, TSelectTimeForm::kBlindDateMessage);
    // The first call is still ahead, so it becomes the next run.
    EXPECT_EQ(s.DateTime.ToUnixSeconds(), t0);
}

TEST_F(ScheduleEditor, CancelChangesNothing) {
    CScheduleTime s = schedule(CScheduleTime::kBlindDate);
    s.File = "old.wav";
    s.Delay = 500;
    picks_ = {when(2026, 12, 16, 20, 0)};
    texts_ = {"3"};
    TSelectTimeForm& f = open(s);
    EXPECT_EQ(f.Calls().Count(), 3);
    // The stored 500 is already shown as the minimum of 1000. After rejecting, the schedule must
    // still hold 500, so the correction lives in the control alone.
    EXPECT_EQ(f.DelayEdit->text().toStdString(), "1000");
    f.reject();
    // The three calls existed only in the form's working list, which reaches the schedule on OK.
    EXPECT_EQ(s.BlindDates->Count(), 0);
    EXPECT_EQ(s.File, "old.wav");
    EXPECT_EQ(s.Delay, 500);
}

// ---- OK prompts

TEST_F(ScheduleEditor, OkPrompts) {
    {
        SCOPED_TRACE("disabled, not enabled");
        CScheduleTime s = schedule(CScheduleTime::kDaily);
        s.AddPerson("Ann", "555-0101");
        s.Enabled = 0;
        // Answering No still saves and closes; the schedule just stays disabled.
        contactsHooks_.answers = {false};
        TSelectTimeForm& f = open(s);
        f.OKClick();
        EXPECT_TRUE(accepted());
        EXPECT_EQ(s.Enabled, 0);
        EXPECT_EQ(contactsHooks_.questions, std::vector<std::string>{"Enable this schedule?"});
    }
    // Questions pile up in the hook's list, so it is emptied before the next block compares it as
    // a whole.
    contactsHooks_.questions.clear();
    {
        SCOPED_TRACE("nobody, set now");
        CScheduleTime s = schedule(CScheduleTime::kDaily);
        s.Name = "Before";
        // Yes means the user wants to fill in people: the dialog stays open on that tab. The name
        // is still "Before" afterwards, so this question comes before anything is stored.
        contactsHooks_.answers = {true};
        TSelectTimeForm& f = open(s);
        f.NameEdit->setText("After");
        f.OKClick();
        EXPECT_FALSE(accepted());
        EXPECT_EQ(f.PageControl1->currentWidget(), f.WhoTab);
        EXPECT_EQ(s.Name, "Before");
        EXPECT_EQ(contactsHooks_.questions,
                  std::vector<std::string>{"Nobody to call. Do you want to set who to call now?"});
    }
    {
        SCOPED_TRACE("nobody, go on");
        CScheduleTime s = schedule(CScheduleTime::kDaily);
        // No goes on and stores the schedule with an empty list of people.
        contactsHooks_.answers = {false};
        TSelectTimeForm& f = open(s);
        f.NameEdit->setText("After");
        f.OKClick();
        EXPECT_TRUE(accepted());
        EXPECT_EQ(s.Name, "After");
        EXPECT_TRUE(s.Names.empty());
    }
}

// ---- People

TEST_F(ScheduleEditor, DropsLandBeforeTheRowUnderThePoint) {
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    s.AddPerson("X", "1");
    s.AddPerson("Y", "2");
    TSelectTimeForm& f = open(s);
    // The window is sized, shown and its events processed so that the rows are laid out; the drop
    // point below is taken from a row's real rectangle.
    f.resize(900, 700);
    f.PageControl1->setCurrentWidget(f.WhoTab);
    f.show();
    QCoreApplication::processEvents();
    TContactTreeFrame* frame = f.ContactFrame;
    ASSERT_EQ(frame->LocalPhoneBookList->topLevelItemCount(), 3); // Family: Ann, Bob, Cat
    frame->LocalPhoneBookList->topLevelItem(0)->setSelected(true);
    frame->LocalPhoneBookList->topLevelItem(2)->setSelected(true);
    // The caller owns the returned data, so it is held here for as long as the drops use it.
    std::unique_ptr<QMimeData> data(frame->RowsMimeData(frame->LocalPhoneBookList->selectedItems()));
    // The middle of row Y. The dropped rows go in before it and keep their order, giving X, Ann,
    // Cat, Y.
    const QPoint onY = f.ToCallListView->visualItemRect(f.ToCallListView->topLevelItem(1)).center();
    EXPECT_TRUE(f.AcceptsDrop(frame->LocalPhoneBookList, data.get()));
    f.DropEntries(frame->LocalPhoneBookList, data.get(), onY);
    EXPECT_EQ(people(f), (std::vector<std::string>{"X", "Ann", "Cat", "Y"}));
    EXPECT_EQ(f.ToCallListView->topLevelItem(1)->text(1).toStdString(), "555-0101");

    // A folder from the tree: every entry of the list, at the end below the rows.
    QMimeData folder;
    // The folder's data is empty, because for a drag from the tree the source widget decides what
    // is added. A point far below the last row means append.
    f.DropEntries(frame->TreeView1, &folder, QPoint(5, 5000));
    EXPECT_EQ(people(f), (std::vector<std::string>{"X", "Ann", "Cat", "Y", "Ann", "Bob", "Cat"}));
    // Nothing from elsewhere.
    EXPECT_FALSE(f.AcceptsDrop(f.ToCallListView, data.get()));
    // Qt reports a null source for a drag that comes from another application.
    EXPECT_FALSE(f.AcceptsDrop(nullptr, data.get()));

    // "Add To Send Fax List" adds the frame's selection before the top row.
    frame->OnAddToSendFaxList();
    // Ann and Cat are still selected in the frame from the drop above, so they are what gets
    // added.
    EXPECT_EQ(people(f).front(), "Ann");
    EXPECT_EQ(people(f)[1], "Cat");

    // A double click adds the frame's selection before the selected row, then the frame
    // handles it (its entry dialog).
    int dialogs = 0;
    // Answers the entry dialog at once and counts it; a real modal dialog would block the test.
    frame->RunDialog = [&dialogs](TGetNewName*) {
        ++dialogs;
        return int(QDialog::Rejected);
    };
    // Nine rows by now, so last is 8. Bob takes index 8 and the selected Cat moves to 9, the new
    // end.
    const int last = f.ToCallListView->topLevelItemCount() - 1;
    f.ToCallListView->setCurrentItem(f.ToCallListView->topLevelItem(last));
    frame->LocalPhoneBookList->setCurrentItem(frame->LocalPhoneBookList->topLevelItem(1));
    frame->OnListDoubleClick();
    EXPECT_EQ(people(f)[std::size_t(last)], "Bob");
    EXPECT_EQ(people(f).back(), "Cat");
    EXPECT_EQ(dialogs, 1);
}

TEST_F(ScheduleEditor, AddDeleteAndChangeNumber) {
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    TSelectTimeForm& f = open(s);
    EXPECT_FALSE(f.AddButton->isEnabled());
    f.ManualNameEdit->setText("Zed");
    // A name alone is not enough; the button depends on the number.
    EXPECT_FALSE(f.AddButton->isEnabled());
    f.ManualAddEdit->setText("555-0900");
    EXPECT_TRUE(f.AddButton->isEnabled());
    f.AddButton->click();
    // With the name empty a row is added as "Someone". The number stays in its field, so repeated
    // clicks add it again.
    f.ManualNameEdit->clear();
    f.AddButton->click();
    f.AddButton->click();
    f.AddButton->click();
    EXPECT_EQ(people(f), (std::vector<std::string>{"Zed", "Someone", "Someone", "Someone"}));

    // "Change Number" takes the text without its CR LF pairs.
    f.ToCallListView->setCurrentItem(f.ToCallListView->topLevelItem(0));
    // A line break inside the answer is removed, joining the parts to 555-0901. This uses up the
    // script, so the next trigger is a Cancel.
    texts_ = {"555\r\n-0901"};
    f.ChangeNumberMenu->trigger();
    EXPECT_EQ(textCaptions_.back(), "Change Number");
    EXPECT_EQ(f.ToCallListView->topLevelItem(0)->text(1).toStdString(), "555-0901");
    // Cancel keeps the number.
    f.ChangeNumberMenu->trigger();
    EXPECT_EQ(f.ToCallListView->topLevelItem(0)->text(1).toStdString(), "555-0901");

    // Three selected rows go together.
    f.ToCallListView->clearSelection();
    for (int i : {1, 2, 3})
        f.ToCallListView->topLevelItem(i)->setSelected(true);
    // Called directly because no menu is really popped up here. It enables the entries to suit the
    // current selection.
    f.PeopleMenuPopup();
    EXPECT_TRUE(f.DeletePeopleMenu->isEnabled());
    f.DeletePeopleMenu->trigger();
    EXPECT_EQ(people(f), std::vector<std::string>{"Zed"});
}

TEST_F(ScheduleEditor, TabFileImport) {
    struct Case {
        int lines;
        bool tabs;
        int added;
    };
    // 700 lines all arrive, 1500 are cut off at 1024, and lines without a tab add nothing.
    for (const Case& c : {Case{700, true, 700}, Case{1500, true, 1024}, Case{3, false, 0}}) {
        SCOPED_TRACE(c.lines);
        // Both logs are emptied in each round so that the counts below refer to this file alone.
        contactsHooks_.questions.clear();
        boxes_.clear();
        CScheduleTime s = schedule(CScheduleTime::kDaily);
        TSelectTimeForm& f = open(s);
        writeTabFile(c.lines, c.tabs);
        contactsHooks_.answers = {true};
        f.FileButton->click();
        ASSERT_FALSE(choices_.empty());
        EXPECT_EQ(choices_.back().Title, "Get tab delimited file");
        EXPECT_EQ(choices_.back().Filter, "Text Files|*.txt;*.csv");
        EXPECT_EQ(f.ToCallListView->topLevelItemCount(), c.added);
        if (c.added) {
            ASSERT_EQ(contactsHooks_.questions.size(), 1u);
            // The question previews the first five records, however long the file is.
            EXPECT_EQ(contactsHooks_.questions[0],
                      "Does this look correct?\r\n\r\nName 0\t555-0\r\nName 1\t555-1\r\nName "
                      "2\t555-2\r\nName 3\t555-3\r\nName 4\t555-4\r\n");
            EXPECT_TRUE(boxes_.empty());
        } else {
            // With no usable record there is nothing to confirm, so a message appears in place of
            // the question.
            EXPECT_TRUE(contactsHooks_.questions.empty());
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text,
                      "Did not import any records. Make sure each line in the file is in the "
                      "form NAME t NUMBER where t is a tab character.");
        }
    }
    // Answered No: nothing is added.
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    TSelectTimeForm& f = open(s);
    writeTabFile(4);
    contactsHooks_.answers = {false};
    // The menu entry takes the same path as the button, and a No must leave the list empty.
    f.ImportMenu->trigger();
    EXPECT_EQ(f.ToCallListView->topLevelItemCount(), 0);
}

TEST_F(ScheduleEditor, NameWithSemicolonStaysWithItsNumber) {
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    TSelectTimeForm& f = open(s);
    // A semicolon in a name or number must not split the entry when saved and loaded. Otherwise
    // "Smith; John" would become two names and each later person would move to someone else's
    // number.
    f.AddPeopleRow("Smith; John", "555-0001");
    f.AddPeopleRow("Ann", "555-0002;9");
    f.AddPeopleRow("Bob", "555-0003");
    f.OKClick();
    ASSERT_TRUE(accepted());
    CScheduleTimes list;
    // The list takes ownership of what is added, so the people are copied into a schedule on the
    // heap and not taken from the local one.
    auto owned = std::make_unique<CScheduleTime>();
    owned->SetKind(CScheduleTime::kDaily);
    owned->Names = s.Names;
    owned->Numbers = s.Numbers;
    list.Add(std::move(owned));
    list.Save(homePath("schedcalls.xml"));
    CScheduleTimes back;
    back.Load(homePath("schedcalls.xml"));
    ASSERT_EQ(back.Count(), 1);
    const CScheduleTime& r = *back.Item(0);
    ASSERT_EQ(r.Names.size(), 3u);
    ASSERT_EQ(r.Numbers.size(), 3u);
    EXPECT_EQ(r.Names[2], "Bob");
    EXPECT_EQ(r.Numbers[2], "555-0003");
    EXPECT_EQ(r.Names[1], "Ann");
}

// ---- Times to call

TEST_F(ScheduleEditor, TimesListRowsAndPicker) {
    // Noon lets the same date show as both "Today" and "Tonight". The label fills ten columns, and
    // a call on another day shows its weekday and date.
    setNow(2026, 12, 16, 12, 0);
    EXPECT_EQ(TSelectTimeForm::CallRowText(when(2026, 12, 16, 20, 30)), "Tonight   20:30:00");
    EXPECT_EQ(TSelectTimeForm::CallRowText(when(2026, 12, 16, 17, 59)), "Today     17:59:00");
    EXPECT_EQ(TSelectTimeForm::CallRowText(when(2026, 12, 18, 9, 0)),
              "Friday    " + ShortDateText(when(2026, 12, 18)) + " 09:00:00");

    CScheduleTime s = schedule(CScheduleTime::kAnyTime);
    // Added latest first; the editor shows them sorted, so the passed 09:00 call is row 0 and is
    // numbered 1.
    s.BlindDates->Add()->TIME = when(2026, 12, 16, 20, 0);
    s.BlindDates->Add()->TIME = when(2026, 12, 16, 9, 0); // passed
    TSelectTimeForm& f = open(s);
    EXPECT_TRUE(pickCaptions_.empty()); // no set-up for calls that exist
    ASSERT_EQ(f.ListView1->topLevelItemCount(), 2);
    EXPECT_EQ(f.ListView1->topLevelItem(0)->text(0).toStdString(), "1");
    EXPECT_TRUE(f.ListView1->topLevelItem(0)->data(0, TSelectTimeForm::kPassedRole).toBool());
    EXPECT_FALSE(f.ListView1->topLevelItem(1)->data(0, TSelectTimeForm::kPassedRole).toBool());
    EXPECT_FALSE(f.DeleteTimeButton->isEnabled());

    // Add: the picker opens an hour after the last call; Cancel drops the new call.
    f.AddTimeButton->click();
    // The last call is at 20:00, so the picker suggests 21:00. No time is queued, which makes this
    // a Cancel.
    EXPECT_EQ(pickInitials_.back().ToUnixSeconds(), when(2026, 12, 16, 21, 0).ToUnixSeconds());
    EXPECT_EQ(f.Calls().Count(), 2);
    // 15:00 falls between 09:00 and 20:00 and therefore lands in row 1, not at the end.
    picks_ = {when(2026, 12, 16, 15, 0)};
    f.AddTimeButton->click();
    ASSERT_EQ(f.Calls().Count(), 3);
    EXPECT_EQ(f.ListView1->topLevelItem(1)->text(1).toStdString(), "Today     15:00:00");

    // Edit: a picked time replaces it; Cancel leaves it.
    f.ListView1->setCurrentItem(f.ListView1->topLevelItem(2));
    EXPECT_TRUE(f.EditTimeButton->isEnabled());
    f.EditTimeButton->click();
    EXPECT_EQ(f.ListView1->topLevelItem(2)->text(1).toStdString(), "Tonight   20:00:00");
    // Changing 20:00 to 13:00 sorts the list again into 09:00, 13:00, 15:00, so the edited call
    // moves from row 2 to row 1.
    picks_ = {when(2026, 12, 16, 13, 0)};
    f.EditTimeMenu->trigger();
    EXPECT_EQ(f.ListView1->topLevelItem(1)->text(1).toStdString(), "Today     13:00:00");
    EXPECT_EQ(f.ListView1->topLevelItem(2)->text(1).toStdString(), "Today     15:00:00");

    // Delete the selected one.
    f.ListView1->setCurrentItem(f.ListView1->topLevelItem(0));
    f.DeleteTimeButton->click();
    EXPECT_EQ(f.Calls().Count(), 2);
    EXPECT_EQ(f.ListView1->topLevelItem(0)->text(1).toStdString(), "Today     13:00:00");
    // The schedule has not changed yet.
    EXPECT_EQ(s.BlindDates->Count(), 2);
}

TEST_F(ScheduleEditor, DailyPreview) {
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    TSelectTimeForm& f = open(s);
    setDate(f.DailyTimePicker, when(2026, 12, 16));
    setTime(f.DailyDateTimePicker, 7, 30);
    // Builds one expected line: the day name filled to 15 columns, a space, the date and the time.
    auto line = [](const char* day, TDateTime d) {
        std::string w = day;
        w.resize(15, ' ');
        return w + " " + ShortDateText(d) + " 07:30:00\r\n";
    };
    // Zero days to wait acts as a step of one day.
    f.AltRescheduleEdit->setText("0");
    std::string expected = "Will execute on these dates:\r\n\r\n";
    const char* week[] = {"wednesday", "thursday", "friday", "saturday", "sunday",
                          "monday",    "tuesday",  "wednesday", "thursday", "friday"};
    // Ten dates starting with the set date itself. The clock is at 08:00, so 07:30 on the 16th has
    // passed and is listed all the same.
    for (int i = 0; i < 10; ++i)
        expected += line(week[i], when(2026, 12, 16) + double(i));
    expected += "\r\nDoes not stop here i.e. will continues forever.";
    EXPECT_EQ(f.DailyPreviewText(), expected);

    f.AltRescheduleEdit->setText("3");
    const std::string text = f.DailyPreviewText();
    EXPECT_NE(text.find(line("saturday", when(2026, 12, 19))), std::string::npos);
    // The tenth date is nine steps of three days on: 16 December plus 27 days is 12 January.
    EXPECT_NE(text.find(line("tuesday", when(2027, 1, 12))), std::string::npos); // the tenth
    f.SpeedButton1->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text);
}

// ---- Window place

TEST_F(ScheduleEditor, WindowPlacePersistsInSchedForm) {
    {
        // Written in a block of its own, so this store is gone before the editor reads the
        // profile.
        CRegSetup store;
        store.SetProfile("SchedForm");
        store.WriteString("Left", "40");
        store.WriteString("Top", "30");
        store.WriteString("Width", "700");
        store.WriteString("Height", "400");
    }
    CScheduleTime s = schedule(CScheduleTime::kDaily);
    s.AddPerson("Ann", "555-0101");
    TSelectTimeForm& f = open(s);
    // The stored height of 400 is raised to 550, while the width of 700 is taken as it is.
    EXPECT_EQ(f.height(), 550);
    EXPECT_EQ(f.width(), 700);
    f.resize(720, 600);
    f.OKClick();
    CRegSetup store;
    store.SetProfile("SchedForm");
    EXPECT_EQ(store.ReadInt("Width", "0"), 720);
    EXPECT_EQ(store.ReadInt("Height", "0"), 600);
    // Compared with the form's own position and not with 40, since the window system may have
    // moved the window.
    EXPECT_EQ(store.ReadInt("Left", "-1"), f.x());
}

// ---- From the scheduler form

TEST_F(ScheduleEditor, NewDailyFromTheSchedulerFormRunsOnce) {
    std::vector<std::string> ran;
    ContactsHooks h = GetContactsHooks();
    // Stands in for the user. The callback gets the editor once it exists, fills it in, presses OK
    // and returns the dialog's result.
    h.editSchedule = [this](const ScheduleEditRequest& request) {
        return EditScheduleInEditor(request, [this](TSelectTimeForm& f) {
            wire(f);
            setTime(f.DailyDateTimePicker, 9, 0);
            f.ManualAddEdit->setText("555-0100");
            f.AddButton->click();
            f.OKClick();
            return f.result();
        });
    };
    SetContactsHooks(std::move(h));

    const std::string file = homePath("schedcalls.xml");
    speedDials_ = std::make_unique<TSpeedDialForm>();
    speedDials_->SetProfile("Default");
    speedDials_->LoadSchedules(file);
    // The run handler gets this pointer back as its user argument and casts it to the same vector
    // type.
    speedDials_->UserValue = &ran;
    speedDials_->OnRunSchedule = [](CScheduleTime& s, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(s.Name);
    };
    speedDials_->NewScheduleClick(CScheduleTime::kDaily);
    // No event loop runs here, so pending deletes are carried out before the clock moves on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Reads the file into a new list, which shows that the schedule was written and does not just
    // exist in the form.
    CScheduleTimes onDisk;
    onDisk.Load(file);
    ASSERT_EQ(onDisk.Count(), 1);
    EXPECT_EQ(onDisk.Item(0)->Name, "New daily schedule");
    EXPECT_EQ(onDisk.Item(0)->DateTime.ToUnixSeconds(), when(2026, 12, 16, 9, 0).ToUnixSeconds());
    EXPECT_EQ(onDisk.Item(0)->Numbers, std::vector<std::string>{"555-0100"});

    // Moves the clock from 08:00 to 08:59, a minute before the run is due.
    clock_.advance(59LL * 60 * 1000);
    EXPECT_TRUE(ran.empty());
    // Now 09:02, past the due time, so the schedule has run once.
    clock_.advance(3LL * 60 * 1000);
    EXPECT_EQ(ran, std::vector<std::string>{"New daily schedule"});
    // At 09:12 the count is still one, because the next daily run is due tomorrow.
    clock_.advance(10LL * 60 * 1000);
    EXPECT_EQ(ran.size(), 1u);
}

} // namespace
