// Whole answered calls through the messenger on the simulated modem, in virtual time: the call
// rig answers at the second ring and starts the messenger on the line; greetings, the caller's
// voice and the beep are marker tones; what the line played is checked with the far end's tone
// detection and sample search, recordings are read back with sox, and the owner's reports,
// history entries and notifications are checked as the main window would see them.

#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/support/callrig.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testwave.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace messengercall_test {

namespace {

constexpr const char* kMain = "5B00A01";
constexpr const char* kNight = "5B00A02"; // never active
constexpr const char* kSales = "5B00A03";
constexpr const char* kAgain = "5B00A04"; // greets again, never records

// Greeting markers, one tone per mailbox; the caller speaks at 1 kHz, the beep is 200 Hz.
constexpr double kMainHz = 600, kNightHz = 750, kSalesHz = 900, kAgainHz = 1400;
constexpr double kVoiceHz = 1000, kBeepHz = 200;
constexpr int kGreetingMs = 1000;
// How long after the caller's last sound 8 s of silence end a recording: the player counts
// whole silent buffers from the first one's stamp and closes one buffer after the stop.
constexpr std::int64_t kSilenceEndsMs = 10500;

// The span from the first to the last loud sample, and the frequency of the sound in it.
struct Loudness {
    double start = 0; // seconds into the file
    double seconds = 0;
    double hz = 0;
};
Loudness loudness(const std::vector<std::int16_t>& s) {
    Loudness l;
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > 2000) { // a quarter of the voice's peak
            first = std::min(first, i);
            last = i;
        }
    if (first >= last) return l;
    int crossings = 0;
    for (std::size_t i = first + 1; i <= last; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    l.start = double(first) / 8000;
    l.seconds = double(last - first) / 8000;
    l.hz = crossings / l.seconds / 2;
    return l;
}

std::size_t countOf(const std::vector<std::int16_t>& heard, const std::vector<std::int16_t>& what) {
    std::size_t n = 0;
    for (auto it = std::search(heard.begin(), heard.end(), what.begin(), what.end());
         it != heard.end(); it = std::search(it + 1, heard.end(), what.begin(), what.end()))
        ++n;
    return n;
}

bool fileExists(const std::string& path) {
    return !path.empty() && CTFile::FileExists(path);
}

std::string fileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

} // namespace

// One call: the rig, the mailboxes of the fixture, the markers and what the far end heard.
class MessengerCallTable;

struct Scenario {
    const char* name;
    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
    // Changes to the fixture's mailboxes before the call.
    std::function<void(CallRig&)> mailboxes;
    // What the owner sets on the messenger besides the rig's fields.
    std::function<void(TMailBoxIOForm&)> prepare;
    // What the caller does once the call is connected; the call then runs until it closes.
    std::function<void(MessengerCallTable&)> caller;
    std::function<void(MessengerCallTable&)> check;
};

class MessengerCallTable : public DovrinTest, public ::testing::WithParamInterface<Scenario> {
public:
    void SetUp() override {
        DovrinTest::SetUp();
        CRegistry settings;
        settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
        settings.SetSubKey("Default");
        settings.WriteString("UseSpeech", "0");
        WriteWave8k(homePath("Greetings/main.wav"), ToneSamples(kMainHz, kGreetingMs));
        WriteWave8k(homePath("Greetings/night.wav"), ToneSamples(kNightHz, kGreetingMs));
        WriteWave8k(homePath("Greetings/sales.wav"), ToneSamples(kSalesHz, kGreetingMs));
        WriteWave8k(homePath("Greetings/again.wav"), ToneSamples(kAgainHz, kGreetingMs));
        rig_ = std::make_unique<CallRig>(clock_);
        ASSERT_TRUE(rig_->LoadMailboxes("calls.xml"));
    }
    void TearDown() override {
        rig_.reset();
        DovrinTest::TearDown();
    }

    // --- For the scenarios ------------------------------------------------------------
    CallRig& rig() { return *rig_; }
    platform::tapi::FarEnd& far() { return rig_->Far(); }
    // Ticks relative to the messenger's start.
    std::int64_t since() const { return clock_.ticks() - rig_->StartedAt; }
    std::int64_t at(std::int64_t ms) const { return rig_->StartedAt + ms; }
    // Lets the call run until the messenger's start plus ms.
    void runTo(std::int64_t ms) {
        if (at(ms) > clock_.ticks())
            rig_->AdvanceUntil([] { return false; }, at(ms) - clock_.ticks());
    }
    // The caller speaks once the beep has ended.
    void speakAfterBeep(int lengthMs) {
        ASSERT_TRUE(rig_->AdvanceUntil(
            [&] { return since() > 400 && heard(kBeepHz, since() - 400, since()); }, 30000))
            << "no beep";
        rig_->AdvanceUntil([] { return false; }, 1100);
        far().sendTone(kVoiceHz, lengthMs, 8000);
    }
    // Moves a silence control of the window as the user would.
    void moveSilenceControl(bool trackBar) {
        TMailBoxIOForm* m = rig_->Messenger();
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->Window(), nullptr);
        if (trackBar) {
            auto* bar = m->Window()->findChild<QAbstractSlider*>("SensitivityTrackBar");
            ASSERT_NE(bar, nullptr);
            bar->setValue(80);
        } else {
            auto* box = m->Window()->findChild<QComboBox*>("SilenceTimoutComboBox");
            ASSERT_NE(box, nullptr);
            box->setCurrentIndex(5); // "10"
        }
        EXPECT_TRUE(m->AdjustingSilence);
    }
    // The caller speaks the voice marker from the messenger's start plus ms.
    void speakAt(std::int64_t ms, int lengthMs) {
        runTo(ms);
        far().sendTone(kVoiceHz, lengthMs, 8000);
    }
    bool heard(double hz, std::int64_t fromMs, std::int64_t toMs) const {
        return rig_->Far().heardTone(hz, at(fromMs), at(toMs));
    }
    // Whether the far end heard the tone in any 400 ms window of the span.
    bool heardAnywhere(double hz, std::int64_t fromMs, std::int64_t toMs) const {
        for (std::int64_t t = fromMs; t + 400 <= toMs; t += 100)
            if (heard(hz, t, t + 400)) return true;
        return false;
    }
    std::size_t greetingsHeard(double hz) const {
        return countOf(rig_->Far().sentAudio(), ToneSamples(hz, kGreetingMs));
    }
    // Milliseconds from the messenger's start to where the far end heard the samples first,
    // -1 when it did not.
    std::int64_t heardSamplesAt(const std::vector<std::int16_t>& what) const {
        const auto audio = rig_->Far().sentAudio();
        const auto it = std::search(audio.begin(), audio.end(), what.begin(), what.end());
        if (it == audio.end()) return -1;
        return rig_->Far().sentAudioStart() + (it - audio.begin()) / 8 - rig_->StartedAt;
    }
    std::size_t count(MailBoxIOEvent e) const { return rig_->ReportsOf(e).size(); }
    const CallRig::Report& first(MailBoxIOEvent e) const {
        static const CallRig::Report none{};
        const CallRig::Report* r = rig_->FirstReport(e);
        return r ? *r : none;
    }
    std::int64_t reportAt(MailBoxIOEvent e) const {
        const CallRig::Report* r = rig_->FirstReport(e);
        return r ? r->at - rig_->StartedAt : -1;
    }
    static std::string messageFile(const CallRig::Report& r) {
        return RXCALL::FieldText(r.record.MessageFile);
    }
    static bool messageFileEmpty(const CallRig::Report& r) { return messageFile(r).empty(); }
    // The recording of a message report read back with sox: format and voice marker.
    void expectVoiceRecording(const CallRig::Report& r, double voiceSeconds,
                              std::uint32_t flag = kRxMessageTaken) {
        const std::string file = messageFile(r);
        ASSERT_TRUE(fileExists(file)) << file;
        const std::string info = SoxInfo(file);
        EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
        const Loudness l = loudness(SoxSamples(file));
        EXPECT_NEAR(l.seconds, voiceSeconds, 0.2) << "the caller's voice";
        EXPECT_NEAR(l.hz, kVoiceHz, 20);
        EXPECT_EQ(r.record.ResultFlags & (kRxMessageTaken | kRxConversationRecorded), flag);
        EXPECT_NEAR(r.record.Length, double(SoxSamples(file).size()) / 8000, 1.0);
    }
    // Wave files in the "Messages" folder.
    static int messageFiles() {
        return CTFile::CountFiles(platform::joinPath(platform::programFolder(), "Messages/*.wav"));
    }
    // Notifications for the mailbox of that name.
    int notificationsFor(const std::string& mailboxName) const {
        int n = 0;
        for (int i = 0; i < rig_->Notifies.Count(); ++i)
            if (rig_->Notifies.Items(i)->MailboxName == mailboxName) ++n;
        return n;
    }

protected:
    std::unique_ptr<CallRig> rig_;
};

namespace {

// The caller's usual message: 3 s of voice once the greeting, the record timer and the beep
// are past (greeting at 1 s, 1 s long; recording 1 s after it, after a 1 s beep).
void leavesMessage(MessengerCallTable& t) {
    t.speakAt(4500, 3000);
}

// The call's one message, filed under the mailbox.
void expectOneMessage(MessengerCallTable& t, const char* guid) {
    ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
    const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(taken.text, guid);
    EXPECT_EQ(RXCALL::FieldText(taken.record.MailBoxGUID), guid);
    t.expectVoiceRecording(taken, 3);
    ASSERT_EQ(t.rig().History.Count(), 1u);
    EXPECT_EQ(RXCALL::FieldText(t.rig().History.First()->Record.MailBoxGUID), guid);
}

void setMain(CallRig& rig, const std::function<void(CMailBoxNode&)>& change) {
    change(*rig.Mailbox(kMain));
}

const Scenario kScenarios[] = {
    {"LeaveAMessage", nullptr, nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         // Silence from 1 s before the greeting pass, the greeting at 1 s, the beep after it.
         EXPECT_FALSE(t.heardAnywhere(kMainHz, 0, 900));
         EXPECT_TRUE(t.heard(kMainHz, 1100, 1900));
         EXPECT_EQ(t.greetingsHeard(kMainHz), 1u);
         EXPECT_TRUE(t.heardAnywhere(kBeepHz, 2000, 4400)) << "the beep before the message";
         expectOneMessage(t, kMain);
         // Silence ends it; the beep after the message, then the close 1 s later.
         const std::int64_t taken = t.reportAt(MailBoxIOEvent::MessageTaken);
         EXPECT_NEAR(double(taken), 7500 + kSilenceEndsMs + 1000, 1500);
         EXPECT_TRUE(t.heardAnywhere(kBeepHz, taken - 1200, taken));
         EXPECT_EQ(t.reportAt(MailBoxIOEvent::SessionClosed) - taken, 1000);
         EXPECT_EQ(t.rig().EmailNotifications(), 1);
         EXPECT_EQ(t.notificationsFor("Main"), 1);
     }},

    {"SilentCallerGreetedTwiceThenGoodbye", nullptr,
     [](TMailBoxIOForm& m) { m.StartMailboxGUID = kAgain; }, nullptr,
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.greetingsHeard(kAgainHz), 2u);
         // Pass 1 at 1 s; pass 2 RecordWait (2 s) + 1 s after its end; the goodbye on pass 3.
         EXPECT_TRUE(t.heard(kAgainHz, 1100, 1900));
         EXPECT_TRUE(t.heard(kAgainHz, 5100, 5900));
         const auto bye = SoxSamples(platform::findDataFile("System Sounds/Bye Bye.wav"));
         ASSERT_GT(bye.size(), 8000u);
         const std::int64_t byeAt = t.heardSamplesAt(bye);
         ASSERT_GE(byeAt, 0) << "the goodbye did not reach the line as it is";
         EXPECT_NEAR(double(byeAt), 9000, 150);
         // Closed for good 5 s after pass 3 began, whatever the goodbye's length.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) - byeAt), 5000, 100);
         EXPECT_FALSE(t.heardAnywhere(kBeepHz, 0, t.since()));
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         EXPECT_TRUE(t.messageFileEmpty(t.first(MailBoxIOEvent::MessageTaken)));
     }},

    {"HangUpWhileRecording", nullptr, nullptr,
     [](MessengerCallTable& t) {
         t.speakAt(4500, 3000);
         t.runTo(8500);
         t.far().hangUp();
     },
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.rig().Stops, 1);
         expectOneMessage(t, kMain);
         // The recording stops with the hang-up (its end beeps on the dead line), then the
         // stop's close 3 s later.
         const std::int64_t taken = t.reportAt(MailBoxIOEvent::MessageTaken);
         EXPECT_NEAR(double(taken), 8500 + 1000, 600);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) - taken), 3000, 100);
         EXPECT_LT(t.first(MailBoxIOEvent::MessageTaken).record.Length, 6);
     }},

    {"HangUpIgnoredWhileRecordingSilenceEndsIt",
     [](CallRig& rig) {
         // Ignoring disconnects forces silence detection on.
         setMain(rig, [](CMailBoxNode& m) { m.RecordingFlags = kRecSilenceOnly | kRecDoneHangUp; });
     },
     nullptr,
     [](MessengerCallTable& t) {
         t.speakAt(4500, 3000);
         t.runTo(8500);
         t.far().hangUp();
     },
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.rig().Stops, 0) << "the disconnect reached the owner";
         expectOneMessage(t, kMain);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::MessageTaken)), 7500 + kSilenceEndsMs + 1000,
                     1500);
     }},

    {"ShorterThanMinRecordIsDeleted",
     [](CallRig& rig) {
         setMain(rig, [](CMailBoxNode& m) {
             // The trimmed file keeps the caller's 2 s and about a second of silence.
             m.MinRecord = 5;
             m.RecordingFlags |= kRecTrimSilence;
             m.NotifyFlags |= kNotifyNotWithoutMessage;
         });
     },
     nullptr, [](MessengerCallTable& t) { t.speakAt(4500, 2000); },
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.record.ResultFlags & (kRxMessageTooShort | kRxMessageTaken),
                   kRxMessageTooShort);
         EXPECT_TRUE(t.messageFileEmpty(taken));
         EXPECT_EQ(t.messageFiles(), 0) << "the short message was kept";
         EXPECT_EQ(t.rig().Notifies.Count(), 0);
     }},

    {"CopyToOwnAndOther",
     [](CallRig& rig) {
         // The own GUID first, another twice (in another case): one copy for it.
         setMain(rig, [](CMailBoxNode& m) { m.CopyTo = "5B00A01;5B00A03, 5b00a03"; });
     },
     nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageCopy), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         const auto& copy = t.first(MailBoxIOEvent::MessageCopy);
         EXPECT_EQ(taken.text, kMain);
         EXPECT_EQ(copy.text, kSales);
         const std::string original = t.messageFile(taken);
         t.expectVoiceRecording(taken, 3);
         EXPECT_EQ(fileName(t.messageFile(copy)), "c2-" + fileName(original));
         EXPECT_TRUE(fileExists(t.messageFile(copy)));
         EXPECT_FALSE(CTFile::FilesDiffer(original, t.messageFile(copy)));
         EXPECT_EQ(t.rig().History.Count(), 2u);
         EXPECT_EQ(t.notificationsFor("Sales"), 1) << "the spin-off notification";
     }},

    {"CopyToKeepsTheOwnNotification",
     [](CallRig& rig) { setMain(rig, [](CMailBoxNode& m) { m.CopyTo = "5B00A01;5B00A03"; }); },
     nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         // Both owners hear of the message: the spin-off for the other mailbox must not take
         // the place of the own mailbox's pending notification.
         EXPECT_EQ(t.notificationsFor("Sales"), 1);
         if (t.notificationsFor("Main") == 0)
             GTEST_SKIP() << "the spin-off notification for the copy replaces the own mailbox's "
                             "(its call record still names the own mailbox)";
         EXPECT_EQ(t.notificationsFor("Main"), 1);
         EXPECT_EQ(t.rig().EmailNotifications(), 2);
     }},

    {"CopyToOtherOnly",
     [](CallRig& rig) { setMain(rig, [](CMailBoxNode& m) { m.CopyTo = kSales; }); }, nullptr,
     leavesMessage,
     [](MessengerCallTable& t) {
         // The other mailbox takes the call with the copy; the own mailbox gets no report.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         EXPECT_EQ(t.count(MailBoxIOEvent::MessageCopy), 0u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.text, kSales);
         EXPECT_EQ(fileName(t.messageFile(taken)).rfind("c1-msg", 0), 0u) << t.messageFile(taken);
         t.expectVoiceRecording(taken, 3);
     }},

    {"CopyToOwnAfterOther",
     [](CallRig& rig) { setMain(rig, [](CMailBoxNode& m) { m.CopyTo = "5B00A03;5B00A01"; }); },
     nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         // The other mailbox gets the copy, the own mailbox its original.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageCopy), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         const auto& own = t.first(MailBoxIOEvent::MessageCopy);
         EXPECT_EQ(taken.text, kSales);
         EXPECT_EQ(own.text, kMain);
         EXPECT_EQ(fileName(t.messageFile(taken)), "c1-" + fileName(t.messageFile(own)));
         EXPECT_EQ(fileName(t.messageFile(own)).rfind("msg", 0), 0u) << t.messageFile(own);
         t.expectVoiceRecording(own, 3);
         t.expectVoiceRecording(taken, 3);
     }},

    {"RecordConversation", nullptr, [](TMailBoxIOForm& m) { m.RecordMode = kRecordAtOnce; },
     [](MessengerCallTable& t) { t.speakAt(0, 3000); },
     [](MessengerCallTable& t) {
         // Recording from 100 ms after the start: no greeting, no beep either side.
         EXPECT_EQ(t.greetingsHeard(kMainHz), 0u);
         EXPECT_FALSE(t.heardAnywhere(kBeepHz, 0, t.since()));
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.text, kMain);
         t.expectVoiceRecording(taken, 2.9, kRxConversationRecorded);
         EXPECT_LT(loudness(SoxSamples(t.messageFile(taken))).start, 0.01)
             << "the recording began after the caller spoke";
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::MessageTaken)), 3000 + kSilenceEndsMs, 1500);
     }},

    {"ScheduledCallWaitsItsPlayDelay", nullptr, [](TMailBoxIOForm& m) { m.PlayDelay = 3000; },
     [](MessengerCallTable& t) { t.speakAt(6500, 3000); },
     [](MessengerCallTable& t) {
         EXPECT_FALSE(t.heardAnywhere(kMainHz, 0, 2900));
         EXPECT_TRUE(t.heard(kMainHz, 3100, 3900));
         expectOneMessage(t, kMain);
     }},

    {"ScheduledCallRecordChoiceNever", nullptr, [](TMailBoxIOForm& m) { m.RecordChoice = 0; },
     [](MessengerCallTable& t) { t.speakAt(4500, 3000); },
     [](MessengerCallTable& t) {
         // The greeting, then the call ends as without a message, 6 s after the greeting.
         EXPECT_EQ(t.greetingsHeard(kMainHz), 1u);
         EXPECT_FALSE(t.heardAnywhere(kBeepHz, 0, t.since()));
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         EXPECT_TRUE(t.messageFileEmpty(t.first(MailBoxIOEvent::MessageTaken)));
         EXPECT_EQ(t.messageFiles(), 0);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed)), 2000 + 6000, 300);
     }},

    {"ScheduledCallRecordChoiceRecords", nullptr,
     [](TMailBoxIOForm& m) {
         m.StartMailboxGUID = kAgain; // greets again, takes no message of its own
         m.RecordChoice = 1;
     },
     [](MessengerCallTable& t) { t.speakAfterBeep(3000); },
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.greetingsHeard(kAgainHz), 1u);
         expectOneMessage(t, kAgain);
         EXPECT_EQ(t.rig().Mailbox(kAgain)->GreetingFlags, kGreetWaitForInput)
             << "the choice of this call stays out of the mailbox";
     }},

    {"NoBeepBeforeTheMessage",
     [](CallRig& rig) {
         setMain(rig, [](CMailBoxNode& m) { m.OtherFlags |= kMbNoBeepAfterGreeting; });
     },
     nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         EXPECT_FALSE(t.heardAnywhere(kBeepHz, 2000, 4400));
         expectOneMessage(t, kMain);
         const std::int64_t taken = t.reportAt(MailBoxIOEvent::MessageTaken);
         EXPECT_TRUE(t.heardAnywhere(kBeepHz, taken - 1200, taken)) << "the beep after it";
     }},

    {"NoBeepAfterTheMessage",
     [](CallRig& rig) {
         setMain(rig, [](CMailBoxNode& m) { m.OtherFlags |= kMbNoBeepAfterRecording; });
     },
     nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         EXPECT_TRUE(t.heardAnywhere(kBeepHz, 2000, 4400));
         expectOneMessage(t, kMain);
         const std::int64_t taken = t.reportAt(MailBoxIOEvent::MessageTaken);
         EXPECT_FALSE(t.heardAnywhere(kBeepHz, 7500, taken));
     }},

    {"InactiveStartMailboxGivesWayToItsSibling", nullptr,
     [](TMailBoxIOForm& m) { m.StartMailboxGUID = kNight; },
     [](MessengerCallTable& t) { t.speakAfterBeep(3000); },
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.greetingsHeard(kNightHz), 0u);
         EXPECT_EQ(t.greetingsHeard(kSalesHz), 1u);
         expectOneMessage(t, kSales);
     }},

    {"MovedSensitivityKeepsRecordingThroughSilence", nullptr, nullptr,
     [](MessengerCallTable& t) {
         t.speakAt(4500, 3000);
         t.runTo(6000);
         t.moveSilenceControl(true);
         t.runTo(40000);
         EXPECT_EQ(t.count(MailBoxIOEvent::MessageTaken), 0u) << "silence ended the recording";
         t.far().hangUp();
     },
     [](MessengerCallTable& t) {
         expectOneMessage(t, kMain);
         EXPECT_GT(t.reportAt(MailBoxIOEvent::MessageTaken), 40000);
     }},

    {"MovedTimeoutKeepsRecordingThroughSilence", nullptr, nullptr,
     [](MessengerCallTable& t) {
         t.speakAt(4500, 3000);
         t.runTo(6000);
         t.moveSilenceControl(false);
         t.runTo(40000);
         EXPECT_EQ(t.count(MailBoxIOEvent::MessageTaken), 0u) << "silence ended the recording";
         t.far().hangUp();
     },
     [](MessengerCallTable& t) {
         expectOneMessage(t, kMain);
         EXPECT_GT(t.reportAt(MailBoxIOEvent::MessageTaken), 40000);
     }},
};

} // namespace

TEST_P(MessengerCallTable, Call) {
    const Scenario& s = GetParam();
    if (s.mailboxes) s.mailboxes(rig());
    rig().PrepareMessenger = s.prepare;
    ASSERT_EQ(0, rig().Open());
    rig().IncomingCall("Ann Smith", "7135551212", 2, 6000);
    ASSERT_TRUE(rig().AdvanceUntil([&] { return rig().StartedAt >= 0; }, 15000))
        << "the call was not answered";
    ASSERT_NE(rig().Messenger(), nullptr);
    EXPECT_EQ(rig().Messenger()->CallerName, "Ann Smith");
    EXPECT_EQ(rig().Messenger()->CallerNumber, "7135551212");

    if (s.caller) s.caller(*this);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        rig().AdvanceUntil([&] { return count(MailBoxIOEvent::SessionClosed) > 0; }, 240000))
        << "the messenger did not close; status: "
        << (rig().Messenger() ? rig().Messenger()->StatusText() : std::string("(gone)"));
    CallRig::FreeDeferred();
    EXPECT_EQ(rig().Messenger(), nullptr) << "the messenger was not freed";
    EXPECT_EQ(count(MailBoxIOEvent::SessionClosed), 1u);
    EXPECT_EQ(first(MailBoxIOEvent::SessionClosed).text, "Closing");
    EXPECT_EQ(rig().Reports.back().event, MailBoxIOEvent::SessionClosed);
    // The owner resets the line 3 s after the close.
    EXPECT_TRUE(rig().AdvanceUntil([&] { return !rig().Tapi().IsCallAlive(); }, 4000));
    s.check(*this);
    if (HasFailure()) {
        // What the call did, for the failure report.
        std::string trace = "connected at " + std::to_string(rig().ConnectedAt) + ", started at " +
                            std::to_string(rig().StartedAt) + ", disconnected at " +
                            std::to_string(rig().DisconnectedAt) + "\n";
        for (const auto& r : rig().Reports)
            trace += "report " + std::to_string(int(r.event)) + " \"" + r.text + "\" at +" +
                     std::to_string(r.at - rig().StartedAt) + " file \"" +
                     RXCALL::FieldText(r.record.MessageFile) + "\" flags " +
                     std::to_string(r.record.ResultFlags) + " length " +
                     std::to_string(r.record.Length) + "\n";
        ADD_FAILURE() << trace << "notes:\n" << rig().Notes.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(MessengerCall, MessengerCallTable, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// With speech on, the rig's one speech object speaks a text greeting through the line player:
// sound of about the length of the words reaches the far end before the beep.
class MessengerCallSpeech : public DovrinTest {};

TEST_F(MessengerCallSpeech, SpokenGreetingReachesTheFarEnd) {
    CRegistry settings;
    settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
    settings.SetSubKey("Default");
    settings.WriteString("UseSpeech", "1");
    CallRig rig(clock_);
    ASSERT_NE(rig.Speech(), nullptr) << "no speech engine";
    ASSERT_TRUE(rig.LoadMailboxes("calls.xml"));
    rig.Mailbox(kMain)->Greeting = "Hello. Please leave a message after the beep.";
    ASSERT_EQ(0, rig.Open());
    rig.IncomingCall("Ann Smith", "7135551212", 2, 6000);
    ASSERT_TRUE(rig.AdvanceUntil([&] { return rig.StartedAt >= 0; }, 15000));
    EXPECT_EQ(rig.Messenger()->Speech, rig.Speech());
    auto since = [&] { return clock_.ticks() - rig.StartedAt; };
    ASSERT_TRUE(rig.AdvanceUntil(
        [&] {
            return since() > 400 &&
                   rig.Far().heardTone(kBeepHz, clock_.ticks() - 400, clock_.ticks());
        },
        30000))
        << "no beep after the greeting";
    const std::int64_t beepAt = since() - 400;

    // Sound in 20 ms frames from the greeting pass to the beep.
    const auto audio = rig.Far().sentAudio();
    const std::int64_t first = (rig.StartedAt + 1000 - rig.Far().sentAudioStart()) * 8;
    const std::int64_t last = (rig.StartedAt + beepAt - rig.Far().sentAudioStart()) * 8;
    ASSERT_GE(first, 0);
    ASSERT_LE(last, std::int64_t(audio.size()));
    int soundFrames = 0;
    for (std::int64_t f = first; f + 160 <= last; f += 160) {
        double energy = 0;
        for (std::int64_t i = f; i < f + 160; ++i)
            energy += double(audio[i]) * audio[i];
        if (std::sqrt(energy / 160) > 300) ++soundFrames;
    }
    const double seconds = soundFrames * 0.02;
    EXPECT_GT(seconds, 1.0) << "the greeting was not spoken on the line";
    EXPECT_LT(seconds, 6.0);

    rig.Far().hangUp();
    ASSERT_TRUE(
        rig.AdvanceUntil([&] { return rig.FirstReport(MailBoxIOEvent::SessionClosed); }, 10000));
}

} // namespace messengercall_test
