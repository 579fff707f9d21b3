// Forwarding, dialling out and the fax hand-off of answered calls, on the simulated modem in
// virtual time. The call rig answers and starts the messenger; what the modem was asked to do
// (generated digits, the fax pass-through) is read from its request log. The fax session is a
// fake receive window that records what it was handed and sends its reports on the clock.

#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/messengerseams.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/tapi/lineaudio.h"
#include "platform/tapi/simlines.h"
#include "telephony/playaudio.h"
#include "tests/e2e/messengertest.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace messengerforward_test {

using namespace messengercalls;

namespace {

// Looks the Main mailbox up in the rig; the reports carry the same string in their text, so the
// checks compare against it.
constexpr const char* kMain = "5B00A01";
constexpr double kMainHz = 600;
constexpr const char* kCommPortOfTheModem = "COM3"; // the simulated modem's port name

// --- The fake fax session ------------------------------------------------------------------

// One report the fake sends: its code and text, ms after StartReceive.
struct FaxStep {
    std::int64_t afterMs;
    int code;
    std::string text;
};

// Kept in the fixture rather than in the fake, because the checks run after the messenger that was
// given the fake has been freed. A startedAt of -1 means StartReceive was not called.
struct FakeFaxLog {
    int made = 0;
    bool setUp = false;
    bool channelOpen = false; // at the set-up
    RXFaxSetup setup;
    bool started = false;
    std::int64_t startedAt = -1;
    bool aborted = false;
    int viewerShown = 0;
    std::vector<std::pair<int, std::int64_t>> sent; // code, time
};

// Plays back a fixed plan of reports in place of a real session. The messenger drives it as it
// would any FaxReceiveView: Setup stores the callback, StartReceive arms the plan, and Abort
// silences what is still pending.
class FakeFax : public FaxReceiveView {
public:
    // The factory seam passes no arguments, so the fixture hands over the log and the plan through
    // these statics. The log must be set before a fake is made, as the constructor already writes
    // to it.
    static inline FakeFaxLog* log = nullptr;
    static inline std::vector<FaxStep> plan;

    FakeFax() { ++log->made; }
    void Setup(const RXFaxSetup& setup) override {
        log->setUp = true;
        log->setup = setup;
        // Read here and not in the checks, which run once the call is over. A null channel counts
        // as not open.
        log->channelOpen = setup.Channel && setup.Channel->isOpen();
        setup_ = setup;
    }
    void StartReceive() override {
        log->started = true;
        log->startedAt = platform::clock().ticks();
        // All timers start together, so afterMs counts from StartReceive and not from the previous
        // step: a plan of 1000, 3000 and 4000 reports 1 s, 3 s and 4 s after the start.
        for (const FaxStep& step : plan) {
            auto timer = std::make_unique<platform::Timer>();
            // The raw pointer lets the handler reach its own timer after the unique_ptr has moved
            // into timers_; the move leaves the timer itself where it is.
            platform::Timer* t = timer.get();
            // The step is captured by value, so the handler does not depend on the shared plan.
            // Capturing this is sound because the timers are members of the fake.
            t->setOnTimer([this, t, step] {
                // Stopped first, so that each step is reported once.
                t->stop();
                // Timers that fire after Abort pass through here and leave neither a log entry nor
                // a callback, which is why faxSentAt gives -1 for them.
                if (aborted_ || !setup_.Callback) return;
                // Logged before the callback runs, so the time stands whatever the messenger does
                // in response.
                log->sent.emplace_back(step.code, platform::clock().ticks());
                setup_.Callback(step.code, step.text, setup_.Owner);
            });
            t->start(step.afterMs);
            timers_.push_back(std::move(timer));
        }
    }
    void Abort() override {
        aborted_ = true;
        log->aborted = true;
    }
    bool ShowInViewer() override {
        ++log->viewerShown;
        return true;
    }
    int Pages() const override { return 3; }
    // Built from the folder given to Setup; expectFaxTaken puts the same path together to compare
    // with the filed record. The page count and both texts are fixed values it expects as well.
    std::string FaxFile() const override { return setup_.FaxFolder + "/fax1767600000.tif"; }
    std::string StatusText() const override { return "Received 3 pages"; }
    std::string LogText() const override { return "fax session log"; }

private:
    RXFaxSetup setup_;
    bool aborted_ = false;
    std::vector<std::unique_ptr<platform::Timer>> timers_;
};

} // namespace

class ForwardFaxCall;

// One table row. The test runs setup before the call, during once the messenger has started and
// check after it has been freed. Setup and during may be null, but check is called without a test,
// so each row needs one.
struct Scenario {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
    // failure would show the raw bytes of the struct.
    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
    // The Main mailbox and the profile before the call.
    std::function<void(CMailBoxNode&, CRegistry&)> setup;
    // The fax session's reports.
    std::vector<FaxStep> fax;
    // What happens once the call is connected; the call then runs until it closes.
    std::function<void(ForwardFaxCall&)> during;
    std::function<void(ForwardFaxCall&)> check;
    // Last in the struct so that rows can leave it out. Rows that call expectHandOff rely on the
    // default, since that helper expects this very number.
    const char* number = "7135551212";
};

class ForwardFaxCall : public MessengerCallTest, public ::testing::WithParamInterface<Scenario> {
public:
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(false);
        writeGreeting("main.wav", kMainHz);
        // Both statics are set before the rig exists, so no fake can be made without a log or with
        // the previous row's plan.
        FakeFax::log = &fax;
        FakeFax::plan = GetParam().fax;
        makeRig("calls.xml");
        // Installed before any call is answered, because the messenger asks for its fax session in
        // the middle of the call.
        rig().Seams.set(&MailboxHooks::rxFaxForm, [] { return std::make_unique<FakeFax>(); });
    }
    void TearDown() override {
        // The rig goes first, while the log pointer is still valid for anything it owns. The base
        // class frees the rig again, which does nothing on an empty pointer.
        freeRig();
        FakeFax::log = nullptr;
        MessengerCallTest::TearDown();
    }

    // Whether the far end heard anything louder than near silence between the times.
    bool heardSound(std::int64_t fromMs, std::int64_t toMs) const {
        const auto audio = rig_->Far().sentAudio();
        const std::int64_t start = rig_->Far().sentAudioStart();
        for (std::int64_t t = fromMs; t < toMs; ++t) {
            // Ticks are milliseconds and the audio has 8 samples for each, so one sample per
            // millisecond is probed. With audio starting at 500 ms, t = 600 reads index (600 -
            // 500) * 8 = 800. Times outside the recording are skipped and count as silence.
            const std::int64_t i = (at(t) - start) * 8;
            if (i >= 0 && i < std::int64_t(audio.size()) && std::abs(int(audio[i])) > 1000)
                return true;
        }
        return false;
    }
    // The digit strings the messenger asked the modem to generate, with when.
    std::vector<std::pair<std::string, std::int64_t>> generated() const {
        // The times are raw clock ticks here; firstGeneratedAt converts them to milliseconds from
        // the messenger's start.
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& op : rig_->Sim().ops(platform::tapi::Op::LineGenerateDigits))
            out.emplace_back(op.str("digits"), op.time);
        return out;
    }
    std::string generatedText() const {
        // Joined in request order, so a check on the text holds however the digits were split into
        // requests. Rows that care about the split look at the size of generated().
        std::string s;
        for (const auto& [digits, at] : generated())
            s += digits;
        return s;
    }
    std::int64_t firstGeneratedAt() const {
        const auto g = generated();
        return g.empty() ? -1 : rel(g.front().second);
    }
    // When the fake sent the report (-1: never).
    std::int64_t faxSentAt(int code) const {
        // The earliest report with this code wins, converted from ticks to the messenger's time.
        for (const auto& [c, at] : fax.sent)
            if (c == code) return rel(at);
        return -1;
    }

    FakeFaxLog fax;
    // Seen while the call ran.
    std::int32_t notifySuppressed = -1;
    // Copied out of the messenger while it lives, as its state is gone when check runs. Here -1
    // means not seen yet, which lets the first value stick.
    int silenceSeconds = -1;
    bool monitorOnly = false;
    std::int64_t questionAt = -1;
    std::string questionPrompt;
    // Set by the failed-dial row to the moment the record timer is first seen running; its beep
    // checks count from there.
    std::int64_t toldUntil = -1;
};

namespace {

// Main forwards to the number after its greeting.
void mainForwards(CMailBoxNode& m, int anyOption, const char* number = "5551234") {
    m.GreetingFlags = kGreetForward;
    m.DialStr = number;
    // Replaces the whole option value, so a row passing 0 runs with no option set, whatever the
    // fixture file held.
    m.AnyOption = anyOption;
}

void mainReceivesFax(CMailBoxNode& m) {
    m.GreetingFlags = kGreetReceiveFax;
    // Added to the flags loaded from the fixture file instead of replacing them.
    m.OtherFlags |= kMbAcceptsFax;
}

// Watches the monitored conversation until the keep-alive question is asked; the forwarded
// parties then hang up.
void untilKeepAliveQuestion(ForwardFaxCall& t) {
    ASSERT_TRUE(t.until(
        [&] {
            TMailBoxIOForm* m = t.messenger();
            // A messenger that is already gone ends the wait without failing it. questionAt then
            // stays -1, and a check that needs the question reports its absence.
            if (!m) return true;
            // Taken at the first poll that finds the call forwarded, and not overwritten
            // afterwards.
            if (t.notifySuppressed < 0 && m->State().Forward)
                t.notifySuppressed = m->State().NotifySuppressed;
            // Sampled once, when the monitoring starts. IsRecording() is true even for monitoring
            // without a file, so m_bMonitorOnly has to tell the two apart.
            if (m->State().LineAudio->IsRecording() && t.silenceSeconds < 0) {
                t.silenceSeconds = m->State().LineAudio->m_nSilenceSeconds;
                t.monitorOnly = m->State().LineAudio->m_bMonitorOnly;
            }
            // Question 35 is the keep-alive; other questions let the wait go on.
            if (m->State().Question && m->State().Question->Id == 35) {
                t.questionAt = t.since();
                t.questionPrompt = m->State().Question->Prompt;
                return true;
            }
            return false;
        },
        60000));
    // Without the hang-up the test would leave the call connected; the run to the close follows in
    // the test body.
    t.far().hangUp();
}

// The hand-off after the greeting of a fax mailbox: the fake's set-up, seen from the fax side.
void expectHandOff(ForwardFaxCall& t) {
    // These two come first because the copied setup means nothing unless one fake was made and set
    // up. A failed ASSERT leaves only this helper, and the calling check continues.
    ASSERT_EQ(t.fax.made, 1);
    ASSERT_TRUE(t.fax.setUp);
    EXPECT_TRUE(t.fax.started);
    const auto params = t.rig().Sim().ops(platform::tapi::Op::LineSetCallParams);
    ASSERT_EQ(params.size(), 1u) << "no fax pass-through was asked for";
    EXPECT_EQ(params[0].arg("bearerMode"), platform::tapi::LINEBEARERMODE_PASSTHROUGH);
    // Strictly earlier: a pass-through asked for in the same millisecond as the start would fail
    // too.
    EXPECT_LT(params[0].time, t.fax.startedAt) << "handed over before";
    const RXFaxSetup& s = t.fax.setup;
    ASSERT_NE(s.Channel, nullptr) << "the call's media channel was not handed over";
    EXPECT_TRUE(t.fax.channelOpen);
    EXPECT_EQ(s.Profile, "Default");
    EXPECT_EQ(s.FaxFolder, platform::joinPath(platform::programFolder(), "Messages"));
    EXPECT_NE(s.Owner, nullptr);
    EXPECT_NE(s.Callback, nullptr);
    // The name is the default of answerCall, which no row overrides.
    EXPECT_EQ(s.CallerName, "Ann Smith");
    EXPECT_EQ(s.CallerNumber, "7135551212");
    EXPECT_EQ(s.SendModemInit, "AT");
}

// The fax report: the record as the owner files it.
void expectFaxTaken(ForwardFaxCall& t, std::uint8_t failed) {
    // Exactly one record, whether the fax succeeded or failed: pages, file and status text are
    // expected in both cases and only FaxFailed differs.
    ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
    const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(taken.record.Kind, kRxFax);
    EXPECT_EQ(taken.record.FaxFailed, failed);
    EXPECT_EQ(taken.record.FaxPages, 3);
    EXPECT_EQ(t.messageFile(taken), t.fax.setup.FaxFolder + "/fax1767600000.tif");
    EXPECT_EQ(RXCALL::FieldText(taken.record.FaxErrorText), "Received 3 pages");
    // A substring search, so other lines in the note do not matter.
    EXPECT_NE(RXCALL::FieldText(taken.record.Note).find("fax session log"), std::string::npos)
        << RXCALL::FieldText(taken.record.Note);
    EXPECT_EQ(taken.text, kMain);
}

// Rows list name, setup, fax reports, during, check and, if needed, the number. An empty plan
// means that a fake, if made, would report nothing.
const Scenario kForward[] = {
    {"ForwardsAndMonitors",
     [](CMailBoxNode& m, CRegistry& s) {
         mainForwards(m, 0);
         s.WriteString("FwdSilence", "6");
     },
     {},
     untilKeepAliveQuestion,
     [](ForwardFaxCall& t) {
         // Hook flash, pause, the number, pause, hook flash, once the greeting has ended.
         EXPECT_EQ(t.generatedText(), "!,5551234,!");
         // The greeting marker lasts 1 s, and dialling is due 2 s after the messenger's start.
         EXPECT_NEAR(double(t.firstGeneratedAt()), 2000, 100);
         EXPECT_EQ(t.notifySuppressed, 285);
         // Monitoring 10 s after the dial, without a file, on "FwdSilence".
         EXPECT_EQ(t.silenceSeconds, 6);
         EXPECT_TRUE(t.monitorOnly);
         EXPECT_EQ(
             CTFile::CountFiles(platform::joinPath(platform::programFolder(), "Messages/*.wav")),
             0);
         // The keep-alive question once 3 s of silence are left.
         ASSERT_GE(t.questionAt, 0) << "no keep-alive question";
         // With the dial at 2000, monitoring begins near 12000. Of the 6 s of silence allowed, 3 s
         // are left near 15000, inside the accepted span of 14000 to 18000.
         EXPECT_GT(t.questionAt, t.firstGeneratedAt() + 10000 + 2000);
         EXPECT_LT(t.questionAt, t.firstGeneratedAt() + 10000 + 6000);
         EXPECT_EQ(t.questionPrompt, "The line has gone quiet. Press 1 to stay connected.");
         EXPECT_EQ(t.rig().Notifies.Count(), 0) << "a forwarded call was notified";
         // The forwarded call is still filed with its mailbox, once.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u) << "the call record was not reported";
         EXPECT_EQ(t.first(MailBoxIOEvent::MessageTaken).text, kMain);
         EXPECT_TRUE(t.messageFile(t.first(MailBoxIOEvent::MessageTaken)).empty());
     }},

    {"MonitoredConversationIsReportedWithItsFile",
     [](CMailBoxNode& m, CRegistry& s) {
         // This option is what separates the row from the one before: the conversation is now
         // written to a file, so monitorOnly must come out false.
         mainForwards(m, kAnyWatchForwarding);
         s.WriteString("FwdSilence", "6");
     },
     {},
     [](ForwardFaxCall& t) {
         // The parties talk once the conversation is recorded: the silence of a call whose
         // caller hung up would be no message.
         ASSERT_TRUE(t.until(
             [&] { return !t.messenger() || t.messenger()->State().LineAudio->IsRecording(); },
             30000));
         // Two seconds of voice give the file content; the quiet that follows then brings up the
         // keep-alive question.
         t.far().sendTone(kVoiceHz, 2000, 8000);
         untilKeepAliveQuestion(t);
     },
     [](ForwardFaxCall& t) {
         EXPECT_FALSE(t.monitorOnly);
         // The conversation written to a file reaches the owner; it is not left unfiled.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u) << "the call record was not reported";
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.text, kMain);
         const std::string file = t.messageFile(taken);
         EXPECT_TRUE(CTFile::FileExists(file)) << file;
         EXPECT_EQ(t.rig().History.Count(), 1u);
         EXPECT_EQ(t.rig().Notifies.Count(), 0) << "a forwarded call was notified";
     }},

    {"MonitoringLeavesOtherMessagesOfTheSameSecond",
     [](CMailBoxNode& m, CRegistry& s) {
         mainForwards(m, 0);
         s.WriteString("FwdSilence", "6");
         // Messages another line recorded in the seconds this call monitors.
         const std::string folder = platform::joinPath(platform::programFolder(), "Messages");
         platform::makeFolders(folder);
         const std::int64_t now = platform::clock().unixTime();
         // Sixty files, one for each second from now to now + 59, because the second in which
         // monitoring will start is not known before the call.
         for (std::int64_t t = now; t < now + 60; ++t)
             WriteWave8k(platform::joinPath(folder, "msg" + std::to_string(t) + ".wav"),
                         ToneSamples(1000, 1000));
     },
     {},
     untilKeepAliveQuestion,
     [](ForwardFaxCall& t) {
         EXPECT_TRUE(t.monitorOnly);
         // The total must be exactly 60: fewer means a file was deleted, more means monitoring
         // left one of its own.
         EXPECT_EQ(
             CTFile::CountFiles(platform::joinPath(platform::programFolder(), "Messages/*.wav")),
             60)
             << "monitoring removed another call's message";
         // Nor is one of them filed as this call's message.
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         EXPECT_TRUE(t.messageFile(t.first(MailBoxIOEvent::MessageTaken)).empty())
             << t.messageFile(t.first(MailBoxIOEvent::MessageTaken));
     }},

    {"HangsUpAfterForwarding",
     [](CMailBoxNode& m, CRegistry&) { mainForwards(m, kAnyHangUpAfterForward); },
     {},
     nullptr,
     [](ForwardFaxCall& t) {
         EXPECT_EQ(t.generatedText(), "!,5551234,!");
         // Counted from the first digits: dialled at 2000, the session closes near 5000.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) - t.firstGeneratedAt()), 3000,
                     50);
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         EXPECT_TRUE(t.messageFile(t.first(MailBoxIOEvent::MessageTaken)).empty());
         EXPECT_EQ(t.rig().Notifies.Count(), 0);
     }},

    {"FailedDialTakesAMessage",
     [](CMailBoxNode& m, CRegistry&) { mainForwards(m, kAnyHangUpAfterForward); },
     {},
     [](ForwardFaxCall& t) {
         // Armed after the answer but before the greeting ends, so it hits the forwarding dial.
         // The request log counts failed requests too, which the wait below and the count of 1 in
         // the check both rely on.
         t.rig().Sim().failNext(platform::tapi::Op::LineGenerateDigits,
                                platform::tapi::LINEERR_OPERATIONFAILED);
         ASSERT_TRUE(t.until(
             [&] { return t.rig().Sim().count(platform::tapi::Op::LineGenerateDigits) > 0; },
             10000));
         // The caller is told why, then the message is taken 2 s later.
         ASSERT_TRUE(t.until(
             [&] { return t.messenger() && t.messenger()->State().RecordMessageTimer.running(); },
             60000));
         // The record timer starts when the explanation is over, so this marks the end of what the
         // caller was told.
         t.toldUntil = t.since();
         ASSERT_TRUE(t.until(
             [&] { return t.messenger() && t.messenger()->State().LineAudio->IsRecording(); },
             10000));
         t.far().sendTone(kVoiceHz, 3000, 8000);
     },
     [](ForwardFaxCall& t) {
         EXPECT_EQ(t.rig().Sim().count(platform::tapi::Op::LineGenerateDigits), 1u)
             << "the failed dial was retried";
         // Any sound will do here, since the explanation is not one of the marker tones.
         EXPECT_TRUE(t.heardSound(t.firstGeneratedAt(), t.toldUntil)) << "the caller was not told";
         // If the telling ends at 10000, no beep may fall between 10000 and 11900, and one must be
         // heard between 12000 and 13500.
         EXPECT_FALSE(t.heardAnywhere(kBeepHz, t.toldUntil, t.toldUntil + 1900));
         EXPECT_TRUE(t.heardAnywhere(kBeepHz, t.toldUntil + 2000, t.toldUntil + 3500));
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_TRUE(CTFile::FileExists(t.messageFile(taken))) << t.messageFile(taken);
         EXPECT_NE(RXCALL::FieldText(taken.record.Note).find("Forward call failed reason:"),
                   std::string::npos)
             << RXCALL::FieldText(taken.record.Note);
         // Not forwarded: the message is notified as any other.
         EXPECT_EQ(t.rig().EmailNotifications(), 1);
     }},

    {"DialOutWithHangUpMark",
     [](CMailBoxNode& m, CRegistry&) {
         m.GreetingFlags = kGreetDial;
         m.DialStr = "12.";
     },
     {},
     nullptr,
     [](ForwardFaxCall& t) {
         // Character by character, up to the hang-up mark.
         EXPECT_EQ(t.generatedText(), "12");
         // One request per digit, unlike the forwarding rows, which only compare the joined text.
         // The mark itself generates nothing, though the note below quotes the full string.
         ASSERT_EQ(t.generated().size(), 2u);
         // Dialling "12." takes 1.5 s (0.5 s after each digit, 0.5 s for the mark); the close
         // follows 1 s after it.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::SessionClosed) - t.firstGeneratedAt()),
                     1500 + 1000, 50);
         EXPECT_NE(t.notes().find("Dialed 12."), std::string::npos) << t.notes();
     }},
};

const Scenario kFax[] = {
    {"ReceivesAFax",
     [](CMailBoxNode& m, CRegistry& s) {
         mainReceivesFax(m);
         // COMMPORT is left unset in this row, so the port number 3 in the check has to come from
         // the modem's port name.
         s.WriteString("FaxClass", "2");
         s.WriteString("RXFaxModemInit", "AT+FCLASS=1");
     },
     {{1000, kRXFaxViewable, "Receiving page 1"}, {15000, kRXFaxReceived, ""}},
     [](ForwardFaxCall& t) {
         // Viewable while it arrives: "View" shows up and opens the viewer.
         ASSERT_TRUE(t.until([&] { return t.faxSentAt(kRXFaxViewable) >= 0; }, 20000));
         TMailBoxIOForm* m = t.messenger();
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->RecordTimeText(), "Receiving page 1");
         auto* view = m->Window()->findChild<QPushButton*>("ViewFaxButton");
         ASSERT_NE(view, nullptr);
         // isVisibleTo ignores whether the window itself is on screen, so the check holds even if
         // the form was never shown.
         EXPECT_TRUE(view->isVisibleTo(m->Window()));
         EXPECT_TRUE(view->isEnabled());
         // click() runs the handler before it returns, so the viewer count can be read on the next
         // line.
         view->click();
         EXPECT_EQ(t.fax.viewerShown, 1);
         // A fax is already being received, so the button that forces one must be disabled.
         EXPECT_FALSE(m->Window()->findChild<QPushButton*>("IsFaxButton")->isEnabled());
     },
     [](ForwardFaxCall& t) {
         expectHandOff(t);
         // Greeting done at 2 s, the fax timer 1 s later, then 1 s for the pass-through.
         EXPECT_NEAR(double(t.rel(t.fax.startedAt)), 4000, 100);
         EXPECT_EQ(t.fax.setup.CommPort, 3) << "the port of " << kCommPortOfTheModem;
         EXPECT_EQ(t.fax.setup.FaxClass, 2);
         EXPECT_EQ(t.fax.setup.ReceiveModemInit, "AT+FCLASS=1");
         expectFaxTaken(t, 0);
         // Equality without tolerance: the record is filed within the callback's own tick. Started
         // near 4000, the fax is received near 19000 and the session closes near 29000.
         EXPECT_EQ(t.reportAt(MailBoxIOEvent::MessageTaken), t.faxSentAt(kRXFaxReceived));
         EXPECT_EQ(t.reportAt(MailBoxIOEvent::SessionClosed) - t.faxSentAt(kRXFaxReceived), 10000);
     }},

    {"FailedFaxAndTheWindowClosing",
     [](CMailBoxNode& m, CRegistry& s) {
         mainReceivesFax(m);
         // The blanks are deliberate: the number must be read as 7 despite them, and it must win
         // over the modem's own port.
         s.WriteString("COMMPORT", " 7 ");
     },
     {{1000, kRXFaxViewable, "Receiving"}, {3000, kRXFaxFailed, ""}, {4000, kRXFaxClosing, ""}},
     nullptr,
     [](ForwardFaxCall& t) {
         expectHandOff(t);
         EXPECT_EQ(t.fax.setup.CommPort, 7);
         // This row sets neither the class nor the init string, so these are the values the
         // messenger hands over without them.
         EXPECT_EQ(t.fax.setup.FaxClass, 0);
         EXPECT_EQ(t.fax.setup.ReceiveModemInit, "");
         expectFaxTaken(t, 1);
         // The window's close moves the close to 5 s after it.
         EXPECT_EQ(t.reportAt(MailBoxIOEvent::SessionClosed) - t.faxSentAt(kRXFaxClosing), 5000);
     }},

    {"RefusedWithoutAcceptingFaxes",
     [](CMailBoxNode& m, CRegistry&) { m.GreetingFlags = kGreetReceiveFax; },
     {},
     nullptr,
     [](ForwardFaxCall& t) {
         EXPECT_EQ(t.fax.made, 0);
         EXPECT_EQ(t.rig().Sim().count(platform::tapi::Op::LineSetCallParams), 0u);
         ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
         // The greeting is done at 2 s and the fax timer runs 1 s; the refusal comes at that
         // point, before any pass-through.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::Stopped)), 2000 + 1000, 100);
         const auto& stopped = t.first(MailBoxIOEvent::Stopped);
         // Masked, because the record may carry other result flags as well.
         EXPECT_EQ(stopped.record.ResultFlags & kRxFaxRejected, std::uint32_t(kRxFaxRejected));
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_NE(RXCALL::FieldText(taken.record.Note).find("This mailbox does not accept faxes"),
                   std::string::npos)
             << RXCALL::FieldText(taken.record.Note);
     }},

    {"SolicitorWithoutCallerId",
     [](CMailBoxNode& m, CRegistry& s) {
         // The mailbox does accept faxes, so the refusal can only come from the setting below
         // together with the all-zero number at the end of the row.
         mainReceivesFax(m);
         s.WriteString("CIT4NoCIDFax", "1");
     },
     {},
     nullptr,
     [](ForwardFaxCall& t) {
         EXPECT_EQ(t.fax.made, 0) << "a fax without caller ID was received";
         const auto told = SoxSamples(platform::findDataFile("Greetings/Solicitor-Plus.wav"));
         // More than 1 s of samples is required, because an empty sequence would match at the very
         // start of any audio and prove nothing.
         ASSERT_GT(told.size(), 8000u);
         EXPECT_GE(t.heardSamplesAt(told), 0) << "the solicitor's notice did not reach the line";
         ASSERT_EQ(t.count(MailBoxIOEvent::MessageTaken), 1u);
         const auto& taken = t.first(MailBoxIOEvent::MessageTaken);
         EXPECT_EQ(taken.record.Kind, kRxFax);
         EXPECT_NE(RXCALL::FieldText(taken.record.Note).find("refused as a solicitor"),
                   std::string::npos)
             << RXCALL::FieldText(taken.record.Note);
         EXPECT_EQ(t.reportAt(MailBoxIOEvent::SessionClosed) -
                       t.reportAt(MailBoxIOEvent::MessageTaken),
                   1000);
     },
     "000-000-0000"},

    {"ForceFaxFromTheButton",
     [](CMailBoxNode& m, CRegistry&) { m.OtherFlags |= kMbAcceptsFax; },
     {{2000, kRXFaxReceived, ""}},
     [](ForwardFaxCall& t) {
         // The user hears a fax machine while the message is recorded.
         ASSERT_TRUE(t.until(
             [&] { return t.messenger() && t.messenger()->State().LineAudio->IsRecording(); },
             10000));
         auto* button = t.messenger()->Window()->findChild<QPushButton*>("IsFaxButton");
         ASSERT_NE(button, nullptr);
         button->click();
     },
     [](ForwardFaxCall& t) {
         EXPECT_EQ(t.count(MailBoxIOEvent::ForceFax), 1u);
         expectHandOff(t);
         expectFaxTaken(t, 0);
     }},

    {"FaxToneHandsOver",
     [](CMailBoxNode& m, CRegistry&) { m.OtherFlags |= kMbAcceptsFax; },
     {{2000, kRXFaxReceived, ""}},
     [](ForwardFaxCall& t) {
         // The tone starts half a second in, while the greeting phase is still running, and lasts
         // until 4500.
         t.runTo(500);
         platform::tapi::sendFaxCallingTone(t.far(), 4000);
     },
     [](ForwardFaxCall& t) {
         // The messenger switched by itself; the ForceFax report belongs to the button.
         EXPECT_EQ(t.count(MailBoxIOEvent::ForceFax), 0u);
         expectHandOff(t);
         expectFaxTaken(t, 0);
     }},

    {"StopAbortsTheSession",
     [](CMailBoxNode& m, CRegistry&) { mainReceivesFax(m); },
     {{1000, kRXFaxViewable, "Receiving"}, {30000, kRXFaxReceived, ""}},
     [](ForwardFaxCall& t) {
         ASSERT_TRUE(t.until([&] { return t.fax.started; }, 10000));
         // By now the viewable report has been sent, near 5000, while the final one is not due
         // until about 34000.
         t.runTo(8000);
         auto* button = t.messenger()->Window()->findChild<QPushButton*>("StopButton");
         ASSERT_NE(button, nullptr);
         button->click();
     },
     [](ForwardFaxCall& t) {
         EXPECT_TRUE(t.fax.aborted);
         ASSERT_EQ(t.count(MailBoxIOEvent::Stopped), 1u);
         // Clicked at 8000, the messenger stops half a second later and closes near 12500.
         EXPECT_NEAR(double(t.reportAt(MailBoxIOEvent::Stopped)), 8500, 50);
         EXPECT_EQ(t.reportAt(MailBoxIOEvent::SessionClosed) - t.reportAt(MailBoxIOEvent::Stopped),
                   4000);
         EXPECT_EQ(t.faxSentAt(kRXFaxReceived), -1) << "the aborted session still reported";
     }},
};

} // namespace

TEST_P(ForwardFaxCall, Call) {
    const Scenario& s = GetParam();
    CRegistry settings = profileSettings();
    // Applied after the mailboxes are loaded and before the line opens, so the whole call runs
    // with the row's values.
    if (s.setup) s.setup(*rig().Mailbox(kMain), settings);
    answerCall(s.number);
    // An ASSERT inside a helper returns only from that helper, so the test has to look for a fatal
    // failure itself after each step.
    if (HasFatalFailure()) return;
    ASSERT_NE(messenger(), nullptr);

    if (s.during) s.during(*this);
    if (HasFatalFailure()) return;
    runUntilClosed();
    if (HasFatalFailure()) return;
    // The messenger is gone by now; a check can use only the logs, the reports, the audio and what
    // during saved in the fixture.
    s.check(*this);
    // Reached even when an ASSERT in the check failed, since that leaves only the check.
    traceOnFailure();
}

// Both tables run through the same test body under separate prefixes. GoogleTest needs the row
// names to be unique within a table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(MessengerForward, ForwardFaxCall, ::testing::ValuesIn(kForward),
                         ScenarioName());
INSTANTIATE_TEST_SUITE_P(MessengerFax, ForwardFaxCall, ::testing::ValuesIn(kFax), ScenarioName());

} // namespace messengerforward_test
