/*
 * Checks how telephony code behaves through its replaceable hooks: with none set it falls back to
 * defaults, and a scoped set is in force only during its lifetime. The calls under test look up
 * the current hooks when they run, so a hook set later still takes effect.
 */
#include "telephony/hooks.h"

#include "foundation/core/log.h"
#include "telephony/audiopreset.h"
#include "telephony/edittextform.h"
#include "telephony/playaudio.h"
#include "telephony/playorsayque.h"
#include "telephony/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class TelephonyHooksTest : public DovrinTest {
protected:
    // The queue from PlayOrSayInit is shut down before the base fixture is taken apart. This also
    // runs after the test that never started one.
    void TearDown() override {
        PlayOrSayShutdown();
        DovrinTest::TearDown();
    }
};

TEST_F(TelephonyHooksTest, AnEmptyStructGivesTheDefaults) {
    ScopedTelephonyHooks hooks{TelephonyHooks{}};
    CLog log;
    // Logging has to be on before the message is shown, as the log line is checked afterwards.
    log.Enable(true);

    // The once-only message is the program's box (answered OK when unattended).
    EXPECT_EQ(ShowAppMessageOnce("TTSInsertFile", "Insert the file?", 0), 1);
    EXPECT_NE(readFileText(homePath("LOGS/Debug.log"))
                  .find("OTHR:MsgBox \"Insert the file?\" answered OK"),
              std::string::npos);
    // No "Get Sound" dialog: the choice stays.
    CAudioPreset sound;
    sound.POS = "old.wav";
    EXPECT_EQ(EditPlayOrSayPreset(sound, nullptr, "Alert", nullptr, -1, nullptr), 0);
    EXPECT_EQ(sound.POS, "old.wav");
    // Events without a sink: nothing to answer, nothing thrown (no beep without windows).
    FireAutomationSpeakDone();
    PostTelephonyEvent(TelephonyEvent::DuplicateAnnouncement, {"Hello"});

    // Not started by the service: no service note.
    CPlayOrSayQue* que = PlayOrSayInit("Default", -1, nullptr);
    // The return value is 0 with and without a note, so only the queue's count tells the two
    // apart.
    EXPECT_EQ(PlayOrSayServiceNotes(), 0);
    EXPECT_EQ(que->Count(), 0);
    // Started by the service, the note names the login name of the effective user.
    hooks.set(&TelephonyHooks::startedByService, [] { return true; });
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(PlayOrSayServiceNotes(), 0);
    ASSERT_EQ(que->Count(), 1);
    EXPECT_EQ(que->Item(0)->m_Sound.POS, std::string("Dovrin Pro was started by the service and "
                                                     "runs as user ") +
                                             pw->pw_name + ".");
}

TEST_F(TelephonyHooksTest, AScopedFillerRestoresThePreviousHooks) {
    TelephonyHooks outer;
    outer.userName = [] { return std::string("outer"); };
    ScopedTelephonyHooks first(outer);
    {
        ScopedTelephonyHooks second;
        // The inner set replaces the outer one entirely: userName is empty here, not inherited.
        EXPECT_FALSE(GetTelephonyHooks().userName);
        second.set(&TelephonyHooks::appMessageOnce,
                   [](const std::string&, const std::string&, unsigned) { return 5; });
        // The hook's own 5 comes back, where the default answer is 1.
        EXPECT_EQ(ShowAppMessageOnce("Key", "Text", 0), 5);
        FireAutomationSpeakDone();
        PostTelephonyEvent(TelephonyEvent::DuplicateAnnouncement, {"Hello"});
        // A filler made without arguments records events in order, so SpeakDone is at 0 and the
        // announcement at 1.
        ASSERT_EQ(second.events.size(), 2u);
        EXPECT_EQ(second.count(TelephonyEvent::SpeakDone), 1);
        EXPECT_EQ(second.events[1].texts, std::vector<std::string>{"Hello"});
    }
    const TelephonyHooks back = GetTelephonyHooks();
    ASSERT_TRUE(back.userName);
    EXPECT_EQ(back.userName(), "outer");
    // Hooks set only in the inner scope must be gone, including its event sink.
    EXPECT_FALSE(back.appMessageOnce);
    EXPECT_FALSE(back.events);
}

} // namespace
