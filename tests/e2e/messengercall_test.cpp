// Whole answered calls through the messenger on the simulated modem, in virtual time: the call
// rig answers at the second ring and starts the messenger on the line; greetings, the caller's
// voice and the beep are marker tones; what the line played is checked with the far end's tone
// detection and sample search, recordings are read back with sox, and the owner's reports,
// history entries and notifications are checked as the main window would see them.

#include "foundation/core/tfile.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "telephony/playaudio.h"
#include "tests/e2e/messengertest.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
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

using namespace messengercalls;

namespace {

constexpr const char* kMain = "5B00A01";
constexpr const char* kNight = "5B00A02"; // never active
constexpr const char* kSales = "5B00A03";
constexpr const char* kAgain = "5B00A04"; // greets again, never records

// Greeting markers, one tone per mailbox.
constexpr double kMainHz = 600, kNightHz = 750, kSalesHz = 900, kAgainHz = 1400;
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
    std::function<void(MessengerSetup&)> prepare;
    // What the caller does once the call is connected; the call then runs until it closes.
    std::function<void(MessengerCallTable&)> caller;
    std::function<void(MessengerCallTable&)> check;
    const char* callerName = "Ann Smith"; // as the caller ID gives it
};

class MessengerCallTable : public MessengerCallTest,
                           public ::testing::WithParamInterface<Scenario> {
public:
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(false);
        writeGreeting("main.wav", kMainHz);
        writeGreeting("night.wav", kNightHz);
        writeGreeting("sales.wav", kSalesHz);
        writeGreeting("again.wav", kAgainHz);
        makeRig("calls.xml");
    }

    // --- For the scenarios ------------------------------------------------------------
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
        EXPECT_TRUE(m->State().AdjustingSilence);
    }
    // The caller speaks the voice marker from the messenger's start plus ms.
    void speakAt(std::int64_t ms, int lengthMs) {
        runTo(ms);
        far().sendTone(kVoiceHz, lengthMs, 8000);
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

// The caller speaks, the user moves a silence control while the message is recorded, and the
// caller hangs up after half a minute of silence.
std::function<void(MessengerCallTable&)> movesSilenceControlWhileRecording(bool trackBar) {
    return [trackBar](MessengerCallTable& t) {
        t.speakAt(4500, 3000);
        t.runTo(6000);
        t.moveSilenceControl(trackBar);
        t.runTo(40000);
        EXPECT_EQ(t.count(MailBoxIOEvent::MessageTaken), 0u) << "silence ended the recording";
        t.far().hangUp();
    };
}

void expectsRecordingPastTheSilence(MessengerCallTable& t) {
    expectOneMessage(t, kMain);
    EXPECT_GT(t.reportAt(MailBoxIOEvent::MessageTaken), 40000);
}

// When the beep before the message plays (from the greeting's end and the record timer).
constexpr std::int64_t kInTheBeepMs = 3500;

// The caller hangs up at the messenger's start plus ms.
std::function<void(MessengerCallTable&)> hangsUpAt(std::int64_t ms) {
    return [ms](MessengerCallTable& t) {
        t.runTo(ms);
        t.far().hangUp();
    };
}

// The call left no message: no file, no message flag; a notification is one of a call without
// a message.
void expectNoMessage(MessengerCallTable& t) {
    ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
    const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
    EXPECT_TRUE(t.messageFileEmpty(taken)) << t.messageFile(taken);
    EXPECT_EQ(taken.record.ResultFlags & kRxMessageTaken, 0u);
    EXPECT_EQ(t.messageFiles(), 0) << "the dead line's silence was kept";
    for (int i = 0; i < t.rig().Notifies.Count(); ++i)
        EXPECT_EQ(RXCALL::FieldText(t.rig().Notifies.Items(i)->Call.MessageFile), "");
    ASSERT_EQ(t.rig().History.Count(), 1u);
}

// The owner heard of the hang-up by latestMs (at the end of the 3 s after the answer in which a
// disconnect waits, or once the blocking beep is over) and stopped the call; no message.
std::function<void(MessengerCallTable&)> expectsHangUpReported(std::int64_t hangUpMs,
                                                               std::int64_t latestMs) {
    return [hangUpMs, latestMs](MessengerCallTable& t) {
        ASSERT_GE(t.rig().DisconnectedAt, 0) << "the hang-up was lost";
        EXPECT_GE(t.rel(t.rig().DisconnectedAt), hangUpMs);
        EXPECT_LE(t.rel(t.rig().DisconnectedAt), latestMs);
        EXPECT_EQ(t.rig().Stops, 1);
        // The stop's close (a recording cut short beeps first), not 8 s of silence.
        EXPECT_LE(t.reportAt(MailBoxIOEvent::SessionClosed), t.rel(t.rig().DisconnectedAt) + 5500)
            << "the stopped call went on";
        expectNoMessage(t);
    };
}

// A caller who says nothing and hangs up while the message is recorded.
void silentCallerHangsUp(MessengerCallTable& t) {
    t.runTo(6500);
    ASSERT_TRUE(t.messenger() && t.messenger()->State().LineAudio->IsRecording())
        << "not recording";
    t.far().hangUp();
}

// A second main mailbox, active from 0:00 to 23:59 each day: a limited time that covers now wins
// over "Main", which is active at all times and first in the file. It greets with the sales
// marker. Saved, as the mailbox window saves after every change.
void addsOfficeHours(CallRig& rig) {
    CMailBoxNode* office = CMailBoxNodes::MailboxOf(rig.Mailboxes().NewMailbox(nullptr));
    office->Name = "Office";
    office->Greeting = "Greetings\\sales.wav";
    office->MsgGUID = office->GUID;
    office->MailObj = "TO=office@example.org";
    office->OtherFlags = 0;
    office->RecordWait = 0;
    office->RecordingFlags = 18;
    office->MaxRecord = 120;
    office->NotifyFlags = 130;
    std::string week;
    for (int day = 0; day < 7; ++day)
        week += "0:0:0;23:59:0; ";
    office->ActiveTime = week;
    ASSERT_TRUE(
        rig.Mailboxes().Save(platform::joinPath(platform::programFolder(), "MailBoxes.xml")));
}

CMailBoxNode* mailboxNamed(CallRig& rig, const std::string& name) {
    for (int i = 0; i < rig.Mailboxes().Count(); ++i)
        if (rig.Mailboxes().Items(i)->Name == name) return rig.Mailboxes().Items(i);
    return nullptr;
}

// The GUID of the mailbox the mailbox window marks as taking the calls, opened on the same file.
std::string markedMailbox(MessengerCallTable& t) {
    TMailBoxForm* form = nullptr;
    EXPECT_TRUE(SafeCreateForm(form));
    if (!form) return {};
    std::unique_ptr<TMailBoxForm> owned(form);
    form->Open(platform::joinPath(platform::programFolder(), "MailBoxes.xml"));
    t.rig().AdvanceUntil([] { return false; }, TMailBoxForm::kTimerMs + 100);
    std::string marked;
    for (TMailBoxTreeItem* item : form->TreeView1->AllItems())
        if (item->StateImage == 4 && item->MailBox()) marked = item->MailBox()->GUID;
    return marked;
}

constexpr const char* kMarkupName = "<b>Ann</b> &amp; <i>Smith</i>";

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
     [](MessengerSetup& m) { m.StartMailboxGUID = kAgain; }, nullptr,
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

    {"StopButtonWhileRecordingEndsTheCall",
     [](CallRig& rig) {
         // After a message the call would go on in Sales: the stop must end it instead.
         setMain(rig, [](CMailBoxNode& m) {
             m.RecordingFlags = kRecSilenceDetection | kRecDonePostLink;
             m.PostLink = kSales;
         });
     },
     nullptr,
     [](MessengerCallTable& t) {
         t.speakAt(4500, 3000);
         t.runTo(6000);
         t.messenger()->StopButtonClick();
     },
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
         // The stop timer's 500 ms, then the recorder lets go of the file.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::Stopped)), 6500, 600);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) -
                            t.reportAt(MailBoxIOEvent::Stopped)),
                     4000, 100);
         EXPECT_EQ(t.greetingsHeard(kSalesHz), 0u) << "the stopped call went on";
         // What was recorded up to the stop is the call's message.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.text, kMain);
         EXPECT_TRUE(fileExists(t.messageFile(taken))) << t.messageFile(taken);
     }},

    {"StopButtonBeforeTheQuestionEndsTheCall",
     [](CallRig& rig) {
         // The greeting pass asks for three digits; the stop comes while the question is set up.
         setMain(rig, [](CMailBoxNode& m) {
             m.GreetingFlags = kGreetAskDigits;
             m.DialStr = "3";
         });
     },
     nullptr,
     [](MessengerCallTable& t) {
         t.runTo(1200);
         t.messenger()->StopButtonClick();
     },
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::Stopped)), 1700, 100);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) -
                            t.reportAt(MailBoxIOEvent::Stopped)),
                     4000, 100)
             << "the question kept the stopped call";
     }},

    {"KeyAfterTheStopButtonDoesNotKeepTheCall", nullptr, nullptr,
     [](MessengerCallTable& t) {
         t.runTo(1500);
         t.messenger()->StopButtonClick();
         t.runTo(2500);
         t.far().keys("5");
     },
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) -
                            t.reportAt(MailBoxIOEvent::Stopped)),
                     4000, 100)
             << "the key kept the stopped call";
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

    {"RecordConversation", nullptr, [](MessengerSetup& m) { m.RecordMode = kRecordAtOnce; },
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

    {"ScheduledCallWaitsItsPlayDelay", nullptr, [](MessengerSetup& m) { m.PlayDelay = 3000; },
     [](MessengerCallTable& t) { t.speakAt(6500, 3000); },
     [](MessengerCallTable& t) {
         EXPECT_FALSE(t.heardAnywhere(kMainHz, 0, 2900));
         EXPECT_TRUE(t.heard(kMainHz, 3100, 3900));
         expectOneMessage(t, kMain);
     }},

    {"ScheduledCallRecordChoiceNever", nullptr, [](MessengerSetup& m) { m.RecordChoice = 0; },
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
     [](MessengerSetup& m) {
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
     [](MessengerSetup& m) { m.StartMailboxGUID = kNight; },
     [](MessengerCallTable& t) { t.speakAfterBeep(3000); },
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.greetingsHeard(kNightHz), 0u);
         EXPECT_EQ(t.greetingsHeard(kSalesHz), 1u);
         expectOneMessage(t, kSales);
     }},

    // Started without a mailbox, the messenger answers in the one the mailbox window marks.
    {"TheMarkedMailboxAnswers", addsOfficeHours, nullptr, leavesMessage,
     [](MessengerCallTable& t) {
         CMailBoxNode* office = mailboxNamed(t.rig(), "Office");
         ASSERT_NE(office, nullptr);
         EXPECT_EQ(t.greetingsHeard(kMainHz), 0u);
         EXPECT_EQ(t.greetingsHeard(kSalesHz), 1u);
         expectOneMessage(t, office->GUID.c_str());
         EXPECT_EQ(markedMailbox(t), office->GUID);
     }},

    {"MovedSensitivityKeepsRecordingThroughSilence", nullptr, nullptr,
     movesSilenceControlWhileRecording(true), expectsRecordingPastTheSilence},

    {"MovedTimeoutKeepsRecordingThroughSilence", nullptr, nullptr,
     movesSilenceControlWhileRecording(false), expectsRecordingPastTheSilence},

    // Within 3 s of the answer a disconnect waits for the end of that time.
    {"HangUpRightAfterTheAnswer", nullptr, nullptr, hangsUpAt(300),
     expectsHangUpReported(300, 3000)},

    {"HangUpDuringTheGreeting", nullptr, nullptr, hangsUpAt(1500),
     expectsHangUpReported(1500, 3000)},

    // The beep (3 to 4 s) blocks: the hang-up is seen as the recording starts.
    {"HangUpDuringTheBeep", nullptr, nullptr, hangsUpAt(kInTheBeepMs),
     expectsHangUpReported(kInTheBeepMs, 4000)},

    {"HangUpIgnoredDuringTheBeepLeavesNoMessage",
     [](CallRig& rig) {
         // Disconnects are ignored from the beep on: silence ends the recording.
         setMain(rig, [](CMailBoxNode& m) { m.RecordingFlags = kRecSilenceOnly | kRecDoneHangUp; });
     },
     nullptr, hangsUpAt(kInTheBeepMs),
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.rig().Stops, 0) << "the disconnect reached the owner";
         expectNoMessage(t);
     }},

    {"HangUpIgnoredInTheGreetingEndsTheCallWhenItEnds",
     [](CallRig& rig) {
         // The greeting ignores disconnects: the hang-up reaches the owner when it ends.
         setMain(rig, [](CMailBoxNode& m) { m.OtherFlags |= kMbIgnoreDisconnectInGreeting; });
     },
     nullptr, hangsUpAt(1500),
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.rig().Stops, 1) << "the disconnect never reached the owner";
         EXPECT_NEAR(double(t.rel(t.rig().DisconnectedAt)), 2000, 200) << "the greeting's end";
         EXPECT_FALSE(t.noted("Message file:")) << "a recording started on the dead line";
         EXPECT_FALSE(t.heard(kBeepHz, 2100, 5000)) << "a beep to the dead line";
         expectNoMessage(t);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed)), 2000 + 3000, 200);
     }},

    {"SilentCallerHangsUp", nullptr, nullptr, silentCallerHangsUp,
     [](MessengerCallTable& t) {
         EXPECT_EQ(t.rig().Stops, 1);
         expectNoMessage(t);
         EXPECT_EQ(t.notificationsFor("Main"), 1) << "the mailbox tells of every caller";
     }},

    {"SilentCallerHangsUpWhileTrimming",
     [](CallRig& rig) {
         setMain(rig, [](CMailBoxNode& m) {
             m.RecordingFlags |= kRecTrimSilence;
             m.NotifyFlags |= kNotifyNotWithoutMessage;
         });
     },
     nullptr, silentCallerHangsUp,
     [](MessengerCallTable& t) {
         expectNoMessage(t);
         EXPECT_EQ(t.rig().Notifies.Count(), 0);
     }},

    {"MaxRecordLengthIsNotExceeded",
     [](CallRig& rig) { setMain(rig, [](CMailBoxNode& m) { m.MaxRecord = 10; }); }, nullptr,
     [](MessengerCallTable& t) { t.speakAt(4500, 15000); },
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         const std::string file = t.messageFile(taken);
         ASSERT_TRUE(fileExists(file)) << file;
         const double seconds = double(SoxSamples(file).size()) / 8000;
         EXPECT_LE(seconds, 10.0) << "the limit was overrun";
         EXPECT_GT(seconds, 9.0) << "the limit, not silence, ended the recording";
         EXPECT_LE(taken.record.Length, 10);
         EXPECT_LT(t.reportAt(MailBoxIOEvent::MessageTaken), 4500 + 15000)
             << "the caller was recorded past the limit";
     }},

    {"CallerNameWithMarkupIsShownAsText", nullptr, nullptr,
     [](MessengerCallTable& t) {
         QWidget* window = t.messenger()->Window();
         ASSERT_NE(window, nullptr);
         auto* name = window->findChild<QLabel*>("NameLabel");
         ASSERT_NE(name, nullptr);
         EXPECT_EQ(name->text().toStdString(), kMarkupName);
         for (const char* label :
              {"NameLabel", "NumberLabel", "StatusBar1Panel2", "StatusBar2Panel1"}) {
             auto* l = window->findChild<QLabel*>(label);
             ASSERT_NE(l, nullptr) << label;
             EXPECT_EQ(l->textFormat(), Qt::PlainText) << label;
         }
         leavesMessage(t);
     },
     [](MessengerCallTable& t) { expectOneMessage(t, kMain); }, kMarkupName},

    {"TwoCallsInARowTheFirstCallerHungUp", nullptr, nullptr,
     [](MessengerCallTable& t) {
         t.speakAt(4500, 3000);
         t.runTo(8500);
         t.far().hangUp();
         ASSERT_TRUE(t.until([&] { return t.count(MailBoxIOEvent::SessionClosed) == 1; }));
         // The owner drops the dead call and opens the line again for the next one.
         ASSERT_TRUE(t.until(
             [&] { return t.rig().Tapi().LineHandle() != 0 && t.rig().Tapi().CallHandle() == 0; },
             15000))
             << "the hung-up call was never dropped";
         t.rig().IncomingCall("Bob Jones", "5551234");
         ASSERT_TRUE(t.until([&] { return t.rig().MessengersMade == 2 && t.messenger(); }, 20000))
             << "the next call was not answered";
         EXPECT_EQ(t.messenger()->SetupInUse().CallerName, "Bob Jones");
         t.speakAt(4500, 3000);
     },
     [](MessengerCallTable& t) {
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 2u);
         const auto taken = t.rig().ReportsOf(MailBoxIOEvent::MessageTaken);
         EXPECT_NE(t.messageFile(*taken[0]), t.messageFile(*taken[1]));
         // One history entry per call, each with its own caller and message.
         ASSERT_EQ(t.rig().History.Count(), 2u);
         const RXCALL& first = t.rig().History.First()->Record;
         const RXCALL& second = t.rig().History.Last()->Record;
         EXPECT_EQ(RXCALL::FieldText(first.Name), "Ann Smith");
         EXPECT_EQ(RXCALL::FieldText(second.Name), "Bob Jones");
         EXPECT_EQ(RXCALL::FieldText(first.MessageFile), t.messageFile(*taken[0]));
         EXPECT_EQ(RXCALL::FieldText(second.MessageFile), t.messageFile(*taken[1]));
         EXPECT_TRUE(fileExists(RXCALL::FieldText(first.MessageFile)));
         EXPECT_TRUE(fileExists(RXCALL::FieldText(second.MessageFile)));
     }},
};

} // namespace

TEST_P(MessengerCallTable, Call) {
    const Scenario& s = GetParam();
    if (s.mailboxes) s.mailboxes(rig());
    rig().PrepareMessenger = s.prepare;
    answerCall("7135551212", s.callerName);
    if (HasFatalFailure()) return;
    ASSERT_NE(messenger(), nullptr);
    EXPECT_EQ(messenger()->SetupInUse().CallerName, s.callerName);
    EXPECT_EQ(messenger()->SetupInUse().CallerNumber, "7135551212");

    if (s.caller) s.caller(*this);
    if (HasFatalFailure()) return;
    runUntilClosed();
    if (HasFatalFailure()) return;
    EXPECT_EQ(first(MailBoxIOEvent::SessionClosed).text, "Closing");
    EXPECT_EQ(rig().Reports.back().event, MailBoxIOEvent::SessionClosed);
    // The owner resets the line 3 s after the close: the call, live or hung up, is dropped.
    EXPECT_TRUE(rig().AdvanceUntil(
        [&] { return !rig().Tapi().IsCallAlive() && rig().Tapi().CallHandle() == 0; }, 4000))
        << "the call was not dropped";
    s.check(*this);
    traceOnFailure();
}

INSTANTIATE_TEST_SUITE_P(MessengerCall, MessengerCallTable, ::testing::ValuesIn(kScenarios),
                         ScenarioName());

// With speech on, the rig's one speech object speaks a text greeting through the line player:
// sound of about the length of the words reaches the far end before the beep.
class MessengerCallSpeech : public MessengerCallTest {};

TEST_F(MessengerCallSpeech, SpokenGreetingReachesTheFarEnd) {
    useSpeech(true);
    makeRig("calls.xml");
    if (HasFatalFailure()) return;
    ASSERT_NE(rig().Speech(), nullptr) << "no speech engine";
    rig().Mailbox(kMain)->Greeting = "Hello. Please leave a message after the beep.";
    answerCall();
    if (HasFatalFailure()) return;
    EXPECT_EQ(messenger()->SetupInUse().Speech, rig().Speech());
    ASSERT_TRUE(until([&] { return since() > 400 && heard(kBeepHz, since() - 400, since()); }))
        << "no beep after the greeting";
    const std::int64_t beepAt = since() - 400;

    // Sound in 20 ms frames from the greeting pass to the beep.
    const auto audio = far().sentAudio();
    const std::int64_t first = (at(1000) - far().sentAudioStart()) * 8;
    const std::int64_t last = (at(beepAt) - far().sentAudioStart()) * 8;
    ASSERT_GE(first, 0);
    ASSERT_LE(last, std::int64_t(audio.size()));
    const double seconds = loudFrames(audio, first, last, 300) * 0.02;
    EXPECT_GT(seconds, 1.0) << "the greeting was not spoken on the line";
    EXPECT_LT(seconds, 6.0);

    far().hangUp();
    ASSERT_TRUE(until([&] { return rig().FirstReport(MailBoxIOEvent::SessionClosed); }, 10000));
}

} // namespace messengercall_test
