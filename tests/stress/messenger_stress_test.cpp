// Twenty whole calls through the messenger on the real clock, one after the other as the main
// window takes them on its line: answered at the first ring, greeted, the caller hanging up at a
// random moment, before the greeting ends or after speaking a message. Every call must close
// with its messenger freed, every message spoken after the beep must be taken, and nothing may
// find a device busy.

#include "foundation/core/registry.h"
#include "mailbox/mailboxioform.h"
#include "platform/clock.h"
#include "telephony/playaudio.h"
#include "telephony/tapievents.h"
#include "tests/stress/stress.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace messenger_stress_test {

namespace {

constexpr int kCalls = 20;
constexpr const char* kMain = "5B00B01";
constexpr const char* kSpecial = "5B00B02"; // key 1 of the main mailbox

class MessengerStress : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* name : {"main.wav", "special.wav", "two.wav", "twothree.wav"})
            WriteWave8k(homePath(std::string("Greetings/") + name), ToneSamples(600, 300));
        rig_ = std::make_unique<CallRig>(clock_); // clock_ is not the process clock here
        rig_->AnswerOnRing = 1;
        ASSERT_TRUE(rig_->LoadMailboxes("tones.xml"));
    }
    void TearDown() override {
        rig_.reset();
        StressTest::TearDown();
    }

    std::size_t count(MailBoxIOEvent e) const { return rig_->ReportsOf(e).size(); }
    long idles() const { return std::count(rig_->Codes.begin(), rig_->Codes.end(), kEvCallIdle); }
    bool recording() const {
        TMailBoxIOForm* m = rig_->Messenger();
        return m && m->State().LineAudio && m->State().LineAudio->IsRecording();
    }

    std::unique_ptr<CallRig> rig_;
};

} // namespace

TEST_F(MessengerStress, TwentyWholeCallsOneAfterTheOther) {
    int messages = 0;
    for (int call = 1; call <= kCalls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const std::size_t closedBefore = count(MailBoxIOEvent::SessionClosed);
        const std::size_t takenBefore = count(MailBoxIOEvent::MessageTaken);
        const int madeBefore = rig_->MessengersMade;
        const long idlesBefore = idles();
        // Spoken greetings or wave files.
        rig_->Mailbox(kMain)->Greeting =
            pick(0, 1) ? "Hello. Please leave a message after the beep." : "Greetings\\main.wav";
        rig_->Mailbox(kSpecial)->Greeting =
            pick(0, 1) ? "Special messages. Speak after the beep." : "Greetings\\special.wav";
        ASSERT_EQ(0, rig_->Open());
        rig_->IncomingCall("Stress Caller", "71355501" + std::to_string(10 + call), 1, 100);
        ASSERT_TRUE(pumpUntil([&] { return rig_->MessengersMade > madeBefore; }, 10000))
            << "the call was not answered";

        // Most callers leave a message once recording runs; the others hang up before it, past
        // the early disconnect the line ignores. Some press the key of another mailbox while
        // they are greeted, whose greeting then starts at once.
        const bool leavesMessage = pick(0, 3) != 0;
        if (pick(0, 1)) {
            pump(pick(900, 2000));
            rig_->Far().keys(
                "1", pick(0, 1) ? platform::tapi::KeysAsEvents : platform::tapi::KeysBoth, 80, 80);
        }
        if (leavesMessage) {
            ASSERT_TRUE(pumpUntil([&] { return recording(); }, 20000)) << "no recording";
            pump(pick(0, 300));
            rig_->Far().sendTone(1000, pick(300, 1000), 8000);
            pump(pick(1000, 1600));
            ++messages;
        }
        // Past the early disconnect that the line ignores (counted in whole seconds).
        const std::int64_t earliest = rig_->ConnectedAt + pick(4100, 4600);
        pumpUntil([&] { return platform::clock().ticks() >= earliest; }, 5000);
        rig_->Far().hangUp();
        ASSERT_TRUE(pumpUntil(
            [&] {
                return count(MailBoxIOEvent::SessionClosed) > closedBefore && !rig_->Messenger();
            },
            15000))
            << "the messenger did not close; status: "
            << (rig_->Messenger() ? rig_->Messenger()->StatusText() : std::string("(gone)"))
            << "\nnotes:\n"
            << rig_->Notes.Text();
        // The owner resets the line 3 s after the close, hanging up a call still alive; one the
        // far end ended is dropped here then, before the next call comes.
        pump(3100);
        if (idles() == idlesBefore) rig_->Tapi().HangUp();
        ASSERT_TRUE(pumpUntil([&] { return idles() > idlesBefore; }, 5000))
            << "the call did not go idle";
        EXPECT_EQ(count(MailBoxIOEvent::SessionClosed), closedBefore + 1);
        if (leavesMessage) {
            // Its message is among what the call took (a mailbox left by a key may report too).
            const auto taken = rig_->ReportsOf(MailBoxIOEvent::MessageTaken);
            EXPECT_TRUE(std::any_of(taken.begin() + std::ptrdiff_t(takenBefore), taken.end(),
                                    [](const CallRig::Report* r) {
                                        return !RXCALL::FieldText(r->record.MessageFile).empty();
                                    }))
                << "no message taken";
        }
        if (HasFailure()) {
            ADD_FAILURE() << "notes:\n" << rig_->Notes.Text();
            return;
        }
    }
    std::printf("%d calls, %d messages\n", kCalls, messages);
    EXPECT_EQ(busyDeviceLines(), "");
}

} // namespace messenger_stress_test
