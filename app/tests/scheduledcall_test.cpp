// The main window with its speed-dial window on the simulated modem in virtual time: a due
// schedule queues its calls, which the far end hears dialled; a press of the dial hot key
// queues the highlighted number after "HotTime".

#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "app/profile.h"
#include "app/speeddials.h"
#include "app/tests/formfixture.h"
#include "app/tests/named.h"
#include "app/tocall.h"
#include "contacts/hotkeyform.h"
#include "contacts/schedules.h"
#include "contacts/speeddialform.h"
#include "contacts/testsupport/scopedhooks.h"
#include "contacts/todialitem.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "platform/hotkey/hotkey.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playorsayque.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Checks two ways in which the speed-dial window puts calls into the main window's outgoing list:
// a schedule that falls due and a press of the hot key. The fixture fixes the time zone, swaps in
// a fake hot key and installs the speed-dial hooks before any window is made. A test then prepares
// its profile or schedule file, creates the window, advances the virtual clock and reads the
// queued rows.
class SpeedDialWindowTest : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        // The schedule times are local, so a fixed zone gives the same instants on any machine;
        // tzset makes the C library take up the new value.
        setEnv("TZ", "EST5EDT,M3.2.0,M11.1.0");
        ::tzset();
        // Lets a test trigger the key itself instead of relying on a real key grab. It must be set
        // before the window creates its hook.
        platform::setHotKeyFactory([] { return std::make_unique<platform::FakeHotKey>(); });
        FillSpeedDialHooks(hooks_main_);
    }
    void TearDown() override {
        SimWindowTest::TearDown();
        platform::setHotKeyFactory({});
        ::tzset();
    }

    // Hides, inside this fixture, the at(ms, step) that the dialog tests use for scheduling.
    static TDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
        return TDateTime::EncodeDateTime(y, mo, d, h, mi, s);
    }

    TMainForm& makeForm(const std::function<void(CRegSetup&)>& edit = nullptr) {
        writeProfile(edit);
        return newForm();
    }
    // Null when the group box holds no speed-dial window, so tests assert the result before using
    // it.
    TSpeedDialForm* speedDials() const {
        return named<QGroupBox>(*form_, "GroupBox2")->findChild<TSpeedDialForm*>();
    }
    // Null for an index past the end; the tests assert rows() first.
    QTreeWidgetItem* row(int i) { return form_->Outgoing().ToCallList()->topLevelItem(i); }
    TOCALL* rec(int i) { return OutgoingCalls::ToCallRecordOf(row(i)); }
    int rows() { return form_->Outgoing().ToCallList()->topLevelItemCount(); }

    ScopedContactsHooks contactsHooks_;
};

using ScheduledCall = SpeedDialWindowTest;
using HotKeyDial = SpeedDialWindowTest;

TEST_F(ScheduledCall, DueScheduleQueuesItsCallsAndTheFirstIsDialled) {
    clock_.setWallMs(at(2024, 1, 15, 9, 0).ToUnixSeconds() * 1000);
    {
        // Saved and out of scope before the window is made, because the window loads its schedules
        // from this file.
        CScheduleTimes list;
        CScheduleTime* s = list.NewSchedule();
        s->SetKind(CScheduleTime::kOnce);
        s->Name = "Pills";
        // Five seconds after the wall clock set above, so nothing is due yet when the window
        // opens.
        s->DateTime = at(2024, 1, 15, 9, 0, 5);
        s->AddPerson("Mum", "5550101");
        s->AddPerson("Dad", "5550102");
        // The quiet period runs over midnight, from 22:00 to 7:00, and 9:00 lies outside it.
        s->DNDFrom = TDateTime::EncodeTime(22, 0, 0);
        s->DNDTo = TDateTime::EncodeTime(7, 0, 0);
        list.Save(homePath("schedcalls.xml"));
    }
    TMainForm& f = makeForm();
    ASSERT_TRUE(speedDials());
    ASSERT_EQ(speedDials()->Schedules->Count(), 1);
    EXPECT_EQ(f.Call().OpenModem(kSimModem, nullptr), MainCall::OpenResult::Opened);
    EXPECT_EQ(rows(), 0);
    clock_.advance(TSpeedDialForm::kFirstTickMs);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Number), "5550101");
    EXPECT_EQ(TOCALL::FieldText(rec(1)->Number), "5550102");
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Name), "Sched \"Pills\" to Mum");
    for (int i = 0; i < 2; ++i) {
        auto item = std::dynamic_pointer_cast<CToDialItem>(OutgoingCalls::ToCallItemOf(row(i)));
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->Kind(), CToDialItem::kScheduledCall);
        // A time of day is stored as a fraction of a day: 22:00 is 22/24, about 0.917, and 7:00 is
        // 7/24, about 0.292.
        EXPECT_NEAR(item->DNDFrom.value, 22.0 / 24, 1e-9);
        EXPECT_NEAR(item->DNDTo.value, 7.0 / 24, 1e-9);
    }
    // The once schedule is done: recorded and never again.
    CScheduleTime* s = speedDials()->Schedules->Item(0);
    // A zero date marks the finished schedule, and the count has gone up by one for each of its
    // two people.
    EXPECT_EQ(s->DateTime.value, 0.0);
    EXPECT_EQ(s->Called, 2);

    // Waits at most 500 steps of 20 ms, 10 seconds of virtual time, and stops at the first dialled
    // string.
    for (int t = 0; t < 500 && sim_->farEnd(0).dialedStrings().empty(); ++t)
        clock_.advance(20);
    const std::vector<std::string> dialled = sim_->farEnd(0).dialedStrings();
    ASSERT_FALSE(dialled.empty());
    // Searches within the string, so other characters around the number do not matter.
    EXPECT_NE(dialled.front().find("5550101"), std::string::npos) << dialled.front();
}

TEST_F(HotKeyDial, PressDialsTheHighlightedNumberAfterHotTime) {
    makeForm([](CRegSetup& s) {
        s.WriteString("HotKey", "Ctrl+D");
        s.WriteString("HotTime", "1500");
    });
    THotKeyForm* hotKey = speedDials() ? speedDials()->HotKeyForm : nullptr;
    ASSERT_TRUE(hotKey);
    // The cast to a reference throws if the page was given anything but the fake, which fails the
    // test at once.
    auto& fake = dynamic_cast<platform::FakeHotKey&>(*hotKey->Hook);
    // The page takes the stored sequence a second after it was made.
    for (int t = 0; t < 50 && !fake.active(); ++t)
        clock_.advance(100);
    ASSERT_TRUE(fake.active()) << hotKey->ActiveLabel->text().toStdString();
    EXPECT_EQ(fake.modifier, platform::kHotKeyCtrl);

    QClipboard* clipboard = QApplication::clipboard();
    // Uses the mouse selection where the platform has one and the ordinary clipboard elsewhere.
    // The dash, the space and the letter must not reach the queued number.
    clipboard->setText("555-0100 x", clipboard->supportsSelection() ? QClipboard::Selection
                                                                    : QClipboard::Clipboard);
    fake.press();
    // Brackets the 1500 ms delay: nothing is queued at 1400 ms, and the call is there at 1600 ms.
    clock_.advance(1400);
    EXPECT_EQ(rows(), 0);
    clock_.advance(200);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Number), "5550100");
    EXPECT_EQ(TOCALL::FieldText(rec(0)->Name), "Clipboard Call");
}

} // namespace
