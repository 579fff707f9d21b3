// Touch tones in whole answered calls on the simulated modem, in virtual time: mailbox choice by
// key, the guards of the tone buffer, the remote options, the access-code gate in front of the
// owner's options, recording a greeting over the phone and programs started for the caller.
// Greetings are marker tones; what the line played is checked with the far end's tone
// detection and sample search.

#include "foundation/core/tfile.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/messengerseams.h"
#include "mailbox/remote.h"
#include "mailbox/tonequestionform.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/e2e/messengertest.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace messengertones_test {

using namespace messengercalls;

namespace {

constexpr const char* kMain = "5B00B01";     // access code 4321
constexpr const char* kSpecial = "5B00B02";  // "1"
constexpr const char* kTwo = "5B00B03";      // "2"
constexpr const char* kTwoThree = "5B00B04"; // "23"

constexpr double kMainHz = 600, kSpecialHz = 900, kTwoHz = 1200, kTwoThreeHz = 1400;

std::string systemSound(const char* name) {
    return platform::findDataFile(std::string("System Sounds/") + name);
}

// The message reading window: it counts what it is given and reports its end once.
struct FakeRemoteMessages : RemoteMessagesView {
    static inline int starts = 0;
    static inline std::string tones;
    static inline std::vector<std::string> sources;
    RemoteMessagesSetup setup;
    bool finished = false;
    void Setup(const RemoteMessagesSetup& s) override {
        setup = s;
        sources = s.Sources;
    }
    void Start() override { ++starts; }
    void ToneReceived(char t) override { tones += t; }
    void Finish(bool report) override {
        if (finished) return;
        finished = true;
        if (report && setup.Callback) setup.Callback(kRemoteMessagesDone, "", setup.Owner);
    }
    std::string SummaryText() const override { return "Messages heard"; }
};

} // namespace

class TonesCall;

struct Scenario {
    const char* name;
    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
    std::function<void(CallRig&)> mailboxes;
    std::function<void(MessengerSetup&)> prepare;
    std::function<void(TonesCall&)> caller;
    std::function<void(TonesCall&)> check;
    bool speech = false;
    bool notifyOn = true;
};

class TonesCall : public MessengerCallTest, public ::testing::WithParamInterface<Scenario> {
public:
    using DovrinTest::homePath;
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(GetParam().speech);
        writeGreeting("main.wav", kMainHz);
        writeGreeting("special.wav", kSpecialHz);
        writeGreeting("two.wav", kTwoHz);
        writeGreeting("twothree.wav", kTwoThreeHz);
        FakeRemoteMessages::starts = 0;
        FakeRemoteMessages::tones.clear();
        FakeRemoteMessages::sources.clear();
        makeRig("tones.xml");
        rig().Seams.set(&MailboxHooks::remoteMessageForm,
                        [] { return std::make_unique<FakeRemoteMessages>(); });
    }
    void TearDown() override {
        freeRig();
        MessengerCallTest::TearDown();
    }

    // The caller presses keys at the messenger's start plus ms.
    void keysAt(std::int64_t ms, const char* keys) {
        runTo(ms);
        far().keys(keys);
    }
    // The access code, then '#' to leave the message reading, and the goodbye to the messages.
    void unlock(std::int64_t ms) {
        keysAt(ms, "4321");
        ASSERT_TRUE(until([] { return FakeRemoteMessages::starts > 0; }, 3000))
            << "the access code did not open the message reading";
        runTo(since() + 1000);
        far().keys("#");
        ASSERT_TRUE(
            until([&] { return messenger() && !messenger()->State().RemoteMessages; }, 3000));
        runTo(since() + 7000); // "back in the mailbox" is played
    }
    // Sound above a whisper in the span.
    bool soundIn(std::int64_t fromMs, std::int64_t toMs) const {
        const auto audio = rig_->Far().sentAudio();
        const std::int64_t first = (at(fromMs) - rig_->Far().sentAudioStart()) * 8;
        const std::int64_t last = (at(toMs) - rig_->Far().sentAudioStart()) * 8;
        return loudFrames(audio, std::max<std::int64_t>(first, 0),
                          std::min<std::int64_t>(last, audio.size()), 300) > 0;
    }
    // When the recording over the phone began (or the scenario's key), and the answer after it.
    std::int64_t recordingAt = -1;
    std::int64_t answeredAt = -1;
    std::string folder; // a scratch folder of the scenario
};

namespace {

void setMain(CallRig& rig, const std::function<void(CMailBoxNode&)>& change) {
    change(*rig.Mailbox(kMain));
}

void remotes(CallRig& rig, const char* shortForm) {
    rig.Mailbox(kMain)->Remotes.SetText(shortForm);
}

// Main without its greeting flags, with the remote options of the short form if any.
std::function<void(CallRig&)> plainMain(const char* shortForm = nullptr) {
    return [shortForm](CallRig& rig) {
        setMain(rig, [](CMailBoxNode& m) { m.GreetingFlags = 0; });
        if (shortForm) remotes(rig, shortForm);
    };
}

// The caller presses keys at the messenger's start plus ms, then hangs up at hangUpMs.
std::function<void(TonesCall&)> keysThenHangUp(std::int64_t ms, const char* keys,
                                               std::int64_t hangUpMs) {
    return [ms, keys, hangUpMs](TonesCall& t) {
        t.keysAt(ms, keys);
        t.runTo(hangUpMs);
        t.far().hangUp();
    };
}

std::string typeName(int type) {
    CRemote option;
    option.SetType(type);
    return option.TypeName();
}

// Stopped by the option at the given delay after the key, then closed 4 s later.
void expectStoppedThenClosed(TonesCall& t, std::int64_t keyAt, std::int64_t stopMs) {
    ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
    EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::Stopped)), double(keyAt + stopMs), 400);
    EXPECT_NEAR(
        double(t.reportAt(MailBoxIOEvent::SessionClosed) - t.reportAt(MailBoxIOEvent::Stopped)),
        4000, 100);
}

// A greeting recorded over the phone: the access code, the option's key "7", the caller's
// voice, and '#' after recordMs.
void recordsGreeting(TonesCall& t, int recordMs) {
    t.unlock(2500);
    if (::testing::Test::HasFatalFailure()) return;
    t.far().keys("7");
    ASSERT_TRUE(
        t.until([&] { return t.messenger() && t.messenger()->State().RemoteRecording; }, 10000))
        << "no recording over the phone";
    t.recordingAt = t.since();
    // The recorder keeps whole one-second buffers: '#' half a second before the end.
    t.far().sendTone(kVoiceHz, recordMs - 700, 8000);
    t.runTo(t.recordingAt + recordMs - 500);
    t.far().keys("#");
    ASSERT_TRUE(
        t.until([&] { return t.messenger() && t.messenger()->State().QuestionWindow; }, 15000))
        << "no question after the recording";
    t.runTo(t.since() + 1500);
    t.answeredAt = t.since();
    t.far().keys("1");
}

void expectGreetingRecorded(TonesCall& t, double seconds) {
    const std::string greeting = t.rig().Mailbox(kMain)->Greeting;
    const std::string file = platform::findDataFile(platform::diskPath(greeting));
    const auto samples = SoxSamples(file);
    EXPECT_NEAR(double(samples.size()) / 8000, seconds, 0.15) << file;
    EXPECT_TRUE(t.rig().Mailboxes().ModifiedFlag) << "the new greeting was not marked for saving";
    // "1" to the question greets again, with the new greeting (the caller's voice).
    ASSERT_GT(t.answeredAt, 0);
    EXPECT_TRUE(t.heardAnywhere(kVoiceHz, t.answeredAt + 1500, t.answeredAt + 4500))
        << "no greeting after the answer";
    // The greeting is no message of the call.
    for (const CallRig::Report* r : t.rig().ReportsOf(MailBoxIOEvent::MessageTaken))
        EXPECT_NE(RXCALL::FieldText(r->record.MessageFile), file);
}

// The access code, the option's key "7" and 2 s of the caller's voice into the new greeting;
// then the recording is cut short by the stop button or by closing the window.
std::function<void(TonesCall&)> recordingGreetingEndedBy(bool closeWindow) {
    return [closeWindow](TonesCall& t) {
        t.unlock(2500);
        if (::testing::Test::HasFatalFailure()) return;
        t.far().keys("7");
        ASSERT_TRUE(
            t.until([&] { return t.messenger() && t.messenger()->State().RemoteRecording; }, 10000))
            << "no recording over the phone";
        t.far().sendTone(kVoiceHz, 2000, 8000);
        t.runTo(t.since() + 2500);
        t.recordingAt = t.since();
        if (closeWindow) {
            t.messenger()->Close();
        } else {
            t.messenger()->StopButtonClick();
        }
    };
}

// The greeting recorded so far stays the mailbox's greeting and is no message of the call.
void expectGreetingKeptOutOfTheMessages(TonesCall& t) {
    const std::string greeting = t.rig().Mailbox(kMain)->Greeting;
    const std::string file = platform::findDataFile(platform::diskPath(greeting));
    EXPECT_TRUE(CTFile::FileExists(file)) << "the new greeting was deleted: " << file;
    for (const CallRig::Report* r : t.rig().ReportsOf(MailBoxIOEvent::MessageTaken))
        EXPECT_TRUE(RXCALL::FieldText(r->record.MessageFile).empty())
            << RXCALL::FieldText(r->record.MessageFile);
}

// A mailbox that deletes messages shorter than half a minute.
std::function<void(CallRig&)> recordsGreetingsDeletesShortMessages() {
    return [](CallRig& rig) {
        plainMain("16&7&;")(rig);
        setMain(rig, [](CMailBoxNode& m) { m.MinRecord = 30; });
    };
}

const Scenario kToneScenarios[] = {
    {"OneEntersSpecialMessagesAtOnce", nullptr, nullptr,
     [](TonesCall& t) {
         t.keysAt(1300, "1");
         t.speakAfterBeep(3000);
     },
     [](TonesCall& t) {
         // A full match with one candidate enters at once: the greeting 1 s after the key.
         EXPECT_TRUE(t.heard(kSpecialHz, 2400, 2800));
         EXPECT_EQ(t.greetingsHeard(kSpecialHz), 1u);
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.text, kSpecial);
         EXPECT_EQ(RXCALL::FieldText(taken.record.MailBoxGUID), kSpecial);
         EXPECT_TRUE(CTFile::FileExists(RXCALL::FieldText(taken.record.MessageFile)));
         // The owner had switched notifications off; the tones gave them back.
         EXPECT_EQ(t.notificationsFor("Special Messages"), 1);
     },
     false, false},

    {"AKeyDuringTheRecordingMovesTheCallerOnce", nullptr, nullptr,
     [](TonesCall& t) {
         t.speakAfterBeep(2000);
         t.runTo(t.since() + 2500);
         t.far().keys("1");
         // Special's greeting begins; the caller hangs up during it.
         t.runTo(t.since() + 1500);
         t.far().hangUp();
     },
     [](TonesCall& t) {
         // The message left in Main is the call's one report: the move files no second row.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(RXCALL::FieldText(taken.record.MailBoxGUID), kMain);
         EXPECT_TRUE(CTFile::FileExists(RXCALL::FieldText(taken.record.MessageFile)));
     }},

    {"ToneBeforeTheGreetingIsDropped", nullptr, nullptr, [](TonesCall& t) { t.keysAt(300, "1"); },
     [](TonesCall& t) {
         EXPECT_EQ(t.greetingsHeard(kSpecialHz), 0u);
         EXPECT_FALSE(t.heardAnywhere(kMainHz, 0, 1300)) << "the wait did not start again";
         EXPECT_TRUE(t.heard(kMainHz, 1500, 2200));
         EXPECT_EQ(t.first(MailBoxIOEvent::MessageTaken).text, kMain);
     }},

    {"PartialMatchWaitsTheToneDelay", nullptr, nullptr, [](TonesCall& t) { t.keysAt(1300, "2"); },
     [](TonesCall& t) {
         // "2" is one mailbox and the start of "23": entered after ToneDelay (500 ms).
         EXPECT_FALSE(t.heardAnywhere(kTwoHz, 1300, 2700));
         EXPECT_TRUE(t.heard(kTwoHz, 2900, 3300));
         EXPECT_EQ(t.greetingsHeard(kTwoThreeHz), 0u);
         EXPECT_EQ(t.first(MailBoxIOEvent::MessageTaken).text, kTwo);
     }},

    {"UnmatchedKeysBringTryAgainThenTheGreeting", plainMain(), nullptr,
     keysThenHangUp(2500, "9", 16000),
     [](TonesCall& t) {
         // ToneDelay, then "ResetTonesTimer" + 100: the sound, and the greeting 6 s later.
         const std::int64_t tryAgain = t.heardSamplesAt(SoxSamples(systemSound("tryagain.wav")));
         ASSERT_GE(tryAgain, 0) << "tryagain was not played";
         EXPECT_NEAR(double(tryAgain), 2500 + 500 + 3000, 250);
         EXPECT_TRUE(t.heard(kMainHz, tryAgain + 6100, tryAgain + 6900));
         EXPECT_EQ(t.greetingsHeard(kMainHz), 2u);
     }},

    {"SayBackWithEchoTones",
     [](CallRig& rig) {
         setMain(rig, [](CMailBoxNode& m) {
             m.GreetingFlags = 0;
             m.OtherFlags |= kMbEchoTones;
         });
     },
     nullptr, keysThenHangUp(2500, "5", 5000),
     [](TonesCall& t) {
         EXPECT_FALSE(t.soundIn(2100, 2700));
         EXPECT_TRUE(t.soundIn(2800, 3900)) << "the digit was not said back";
     },
     true},

    {"NoSayBackWithoutEchoTones", plainMain(), nullptr, keysThenHangUp(2500, "5", 5000),
     [](TonesCall& t) { EXPECT_FALSE(t.soundIn(2100, 3900)); }, true},

    {"DialThisAfterTheCall", plainMain("9&3&5551234\t1;"), nullptr, keysThenHangUp(2500, "3", 5000),
     [](TonesCall& t) {
         ASSERT_EQ(t.rig().ClosedActions.size(), 1u);
         EXPECT_EQ(t.rig().ClosedActions[0], "DIAL=5 5 5 1 2 3 4");
         EXPECT_TRUE(t.far().generated().empty());
         EXPECT_EQ(t.rig().Notifies.Count(), 0) << "dialling for the caller notifies nobody";
     }},

    {"DialThisAtOnce", plainMain("9&3&5551234\t0;"), nullptr, keysThenHangUp(2500, "3", 8000),
     [](TonesCall& t) {
         std::string dialled;
         for (const auto& d : t.far().generated())
             dialled += d.digit;
         EXPECT_EQ(dialled, "5551234");
         EXPECT_TRUE(t.rig().ClosedActions.empty());
     }},

    {"HangupStopsThenCloses", [](CallRig& rig) { remotes(rig, "2&*&;"); }, nullptr,
     [](TonesCall& t) { t.keysAt(1300, "*"); },
     [](TonesCall& t) {
         expectStoppedThenClosed(t, 1300, 1000);
         EXPECT_EQ(t.rig().Notifies.Count(), 0);
     }},

    {"DontReconnectStopsThenCloses", plainMain("6&55&;"), nullptr,
     [](TonesCall& t) {
         t.unlock(2500);
         t.recordingAt = t.since();
         t.far().keys("55");
     },
     [](TonesCall& t) {
         expectStoppedThenClosed(t, t.recordingAt, 12000);
         EXPECT_TRUE(t.rig().ClosedDontReconnect);
     }},

    {"RecordGreetingOverThePhoneKeepsAllButTheLastTwoSeconds", plainMain("16&7&;"), nullptr,
     [](TonesCall& t) { recordsGreeting(t, 5000); },
     [](TonesCall& t) { expectGreetingRecorded(t, 3.0); }},

    {"RecordGreetingOverThePhoneOfThreeSecondsStaysWhole", plainMain("16&7&;"), nullptr,
     [](TonesCall& t) { recordsGreeting(t, 3000); },
     [](TonesCall& t) { expectGreetingRecorded(t, 3.0); }},

    {"StopWhileRecordingAGreetingEndsTheCall", recordsGreetingsDeletesShortMessages(), nullptr,
     recordingGreetingEndedBy(false),
     [](TonesCall& t) {
         expectStoppedThenClosed(t, t.recordingAt, 500);
         expectGreetingKeptOutOfTheMessages(t);
     }},

    {"GreetingRecordingThatCannotStartKeepsTheOldOne", recordsGreetingsDeletesShortMessages(),
     [](MessengerSetup& m) { m.LineRecordDevice = 77; }, // no such wave-in device
     [](TonesCall& t) {
         t.unlock(2500);
         if (::testing::Test::HasFatalFailure()) return;
         t.far().keys("7");
     },
     [](TonesCall& t) {
         const std::string file =
             platform::findDataFile(platform::diskPath(t.rig().Mailbox(kMain)->Greeting));
         EXPECT_EQ(SoxSamples(file), ToneSamples(kMainHz, kGreetingMs)) << file;
         expectGreetingKeptOutOfTheMessages(t);
     }},

    {"ClosingWhileRecordingAGreetingKeepsIt", recordsGreetingsDeletesShortMessages(), nullptr,
     recordingGreetingEndedBy(true),
     [](TonesCall& t) {
         // The close waits for the recorder to let go of the file.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed)), double(t.recordingAt),
                     1000);
         expectGreetingKeptOutOfTheMessages(t);
     }},
};

// --- The access-code gate ----------------------------------------------------------------------

void writeArgvProgram(TonesCall& t) {
    t.folder = t.homePath("prog");
    platform::makeFolders(t.folder);
    const std::string script = t.folder + "/argv.sh";
    std::ofstream o(script);
    o << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/"
         "argv.tmp\"\nmv \"$(dirname \"$0\")/argv.tmp\" \"$(dirname \"$0\")/argv.txt\"\n";
    o.close();
    ::chmod(script.c_str(), 0700);
}

// What the program wrote, once it has (real time: it is a process of its own).
std::vector<std::string> programArgs(const std::string& folder, int waitMs) {
    const std::string file = folder + "/argv.txt";
    for (int waited = 0; !CTFile::FileExists(file) && waited < waitMs; waited += 20)
        ::usleep(20000);
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void runProgramMailbox(TonesCall& t, CallRig& rig) {
    writeArgvProgram(t);
    // Greeted again only after 31 s, so the program's stop comes before a goodbye.
    setMain(rig, [](CMailBoxNode& m) {
        m.GreetingFlags = kGreetWaitForInput;
        m.RecordWait = 30;
    });
    CRemote* option = rig.Mailbox(kMain)->Remotes.Add();
    option->SetType(RunProgram);
    option->SetKey("66");
    option->SetValue(0, "\"" + t.folder + "/argv.sh\" w<digits>x ; $(touch " + t.folder +
                            "/pwned) \"a;b\"");
}

// The access code, the program's key, then the digits to the question.
void answersProgram(TonesCall& t, const char* answer) {
    t.unlock(2500);
    if (::testing::Test::HasFatalFailure()) return;
    t.far().keys("66");
    ASSERT_TRUE(
        t.until([&] { return t.messenger() && t.messenger()->State().QuestionWindow; }, 5000))
        << "no question";
    t.runTo(t.since() + 1500);
    t.far().keys(answer);
    // The answer is read back; "1" confirms it.
    t.runTo(t.since() + 2500);
    t.recordingAt = t.since();
    t.far().keys("1");
}

// The status option on "100" of the plain Main.
void statusOnMain(CallRig& rig) {
    plainMain("7&100&;")(rig);
    rig.Mailbox(kSpecial)->ToActivate = "5"; // "1" would enter it first
}

TonesCall* current = nullptr; // the running scenario, for the mailbox set-up

const Scenario kGateScenarios[] = {
    {"StatusBeforeTheCodeIsNotUnderstood", statusOnMain, nullptr,
     keysThenHangUp(2500, "100", 12000),
     [](TonesCall& t) {
         EXPECT_GE(t.heardSamplesAt(SoxSamples(systemSound("tryagain.wav"))), 0);
         EXPECT_FALSE(t.noted(typeName(GetStatus)));
         EXPECT_EQ(FakeRemoteMessages::starts, 0);
     }},

    {"StatusAfterTheCodeRuns", statusOnMain, nullptr,
     [](TonesCall& t) {
         t.unlock(2500);
         t.recordingAt = t.since();
         t.far().keys("100");
         t.runTo(t.recordingAt + 6000);
         t.far().hangUp();
     },
     [](TonesCall& t) {
         EXPECT_EQ(FakeRemoteMessages::starts, 1);
         ASSERT_EQ(FakeRemoteMessages::sources.size(), 1u);
         EXPECT_EQ(FakeRemoteMessages::sources[0], kMain);
         EXPECT_TRUE(t.noted(typeName(GetStatus)));
         EXPECT_LT(t.heardSamplesAt(SoxSamples(systemSound("tryagain.wav"))), 0);
         EXPECT_EQ(t.rig().Notifies.Count(), 0) << "the status call notified";
         EXPECT_FALSE(t.noted("4321")) << "the access code is in the call's notes";
     }},

    {"ThreeWrongEntriesEndTheCall", plainMain(), nullptr,
     [](TonesCall& t) {
         t.keysAt(2500, "9");
         t.keysAt(9000, "98");
         t.keysAt(15500, "7");
     },
     [](TonesCall& t) {
         EXPECT_TRUE(t.noted("Entry not understood (1 of 3)"));
         EXPECT_TRUE(t.noted("Entry not understood (2 of 3)"));
         EXPECT_TRUE(t.noted("Entry not understood (3 of 3)"));
         const std::int64_t bye = t.heardSamplesAt(SoxSamples(systemSound("Bye Bye.wav")));
         ASSERT_GE(bye, 0) << "no goodbye";
         EXPECT_NEAR(double(bye), 15500 + 3500, 300);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) - bye), 5000, 150);
     }},

    {"ThreeWrongEntriesThenTheCodeOpensNothing", plainMain(), nullptr,
     [](TonesCall& t) {
         t.keysAt(2500, "9");
         t.keysAt(9000, "98");
         t.keysAt(15500, "7");
         // The right code, typed during the goodbye.
         t.keysAt(19500, "4321");
     },
     [](TonesCall& t) {
         EXPECT_TRUE(t.noted("Entry not understood (3 of 3)"));
         EXPECT_EQ(FakeRemoteMessages::starts, 0)
             << "the code opened the messages after the last try";
         const std::int64_t bye = t.heardSamplesAt(SoxSamples(systemSound("Bye Bye.wav")));
         ASSERT_GE(bye, 0) << "no goodbye";
         EXPECT_LT(bye, 19500);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) - bye), 5000, 150);
     }},

    {"AccessCodeIsMaskedInThePanel", plainMain(), nullptr,
     [](TonesCall& t) {
         t.keysAt(2500, "432");
         t.runTo(3200);
         ASSERT_NE(t.messenger(), nullptr);
         auto* panel = t.messenger()->Window()->findChild<QLabel*>("StatusBar1Panel2");
         ASSERT_NE(panel, nullptr);
         EXPECT_EQ(panel->text().toStdString(), "***");
         t.runTo(4000);
         t.far().hangUp();
     },
     [](TonesCall&) { EXPECT_EQ(FakeRemoteMessages::starts, 0); }},

    {"EntryOptionsStillRun",
     [](CallRig& rig) {
         CRemote* option = rig.Mailbox(kMain)->Remotes.Add();
         option->SetType(GetStatus);
         option->SetKey("");
         option->SetInvoke(OnEnter);
     },
     nullptr, [](TonesCall& t) { t.speakAfterBeep(2000); },
     [](TonesCall& t) {
         EXPECT_TRUE(t.noted(typeName(GetStatus)));
         EXPECT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         EXPECT_EQ(t.rig().Notifies.Count(), 0) << "the status option notified";
     }},

    {"ProgramGetsTheDigitsInsideItsWordAndNoShell",
     [](CallRig& rig) { runProgramMailbox(*current, rig); }, nullptr,
     [](TonesCall& t) { answersProgram(t, "123#"); },
     [](TonesCall& t) {
         const auto args = programArgs(t.folder, 5000);
         const std::vector<std::string> expected = {"w123x", ";", "$(touch", t.folder + "/pwned)",
                                                    "a;b"};
         EXPECT_EQ(args, expected);
         EXPECT_FALSE(CTFile::FileExists(t.folder + "/pwned"));
         // The program option ends the call a minute after it ran (the confirmation is said,
         // the question closes a second later).
         ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::Stopped) - t.recordingAt), 60000 + 3000,
                     1500);
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) -
                            t.reportAt(MailBoxIOEvent::Stopped)),
                     4000, 100);
     }},

    {"ProgramBeforeTheCodeDoesNotStart", [](CallRig& rig) { runProgramMailbox(*current, rig); },
     nullptr, keysThenHangUp(2500, "66", 8000),
     [](TonesCall& t) {
         EXPECT_TRUE(programArgs(t.folder, 300).empty()) << "the program ran";
         EXPECT_FALSE(t.noted(typeName(RunProgram)));
     }},

    {"ProgramRefusesAKeypadLetter", [](CallRig& rig) { runProgramMailbox(*current, rig); }, nullptr,
     [](TonesCall& t) { answersProgram(t, "12A#"); },
     [](TonesCall& t) {
         EXPECT_TRUE(programArgs(t.folder, 300).empty()) << "the program ran";
         EXPECT_GE(t.heardSamplesAt(SoxSamples(systemSound("error.wav"))), 0);
     }},
};

} // namespace

TEST_P(TonesCall, Call) {
    const Scenario& s = GetParam();
    current = this;
    if (s.mailboxes) s.mailboxes(rig());
    rig().PrepareMessenger = s.prepare;
    rig().NotifyOn = s.notifyOn;
    answerCall();
    if (HasFatalFailure()) return;
    if (s.caller) s.caller(*this);
    if (HasFatalFailure()) return;
    runUntilClosed();
    if (HasFatalFailure()) return;
    s.check(*this);
    traceOnFailure();
    current = nullptr;
}

INSTANTIATE_TEST_SUITE_P(MessengerTones, TonesCall, ::testing::ValuesIn(kToneScenarios),
                         ScenarioName());
INSTANTIATE_TEST_SUITE_P(RemoteGate, TonesCall, ::testing::ValuesIn(kGateScenarios),
                         ScenarioName());

} // namespace messengertones_test
