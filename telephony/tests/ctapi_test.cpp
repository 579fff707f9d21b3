// The line engine on the simulated modem and the manual clock, seen through a recording owner.

#include "telephony/ctapi.h"

#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "tests/support/dovrintest.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform::tapi;

namespace {

// One call of the owner's callback, stamped with the manual clock at the moment it came in.
struct Event {
    int code;
    std::string text;
    std::int64_t time;
};

class CTAPITest : public DovrinTest {
public:
    void SetUp() override {
        DovrinTest::SetUp();
        make();
    }
    // The engine holds a plain pointer to the modem and goes first. It is also ended here and not
    // left to the destructor: events and onEvent are declared after it and would be destroyed
    // before it, while closing can still send events to them.
    void TearDown() override {
        tapi.reset();
        sim.reset();
        DovrinTest::TearDown();
    }

    // Can be called again within a test to start over. The old engine is ended before its modem is
    // replaced. onEvent is left as it is, so a hook set earlier stays in force.
    void make(std::vector<LineSpec> specs = {LineSpec{}}) {
        tapi.reset();
        sim = std::make_unique<SimModem>(std::move(specs));
        tapi = std::make_unique<CTAPI>(sim.get());
        callbacks.OnLineEvent = &CTAPITest::onLine;
        tapi->m_pUser = this;
        tapi->m_pCallbacks = &callbacks;
        // Without this no diagnostic events arrive and logged() finds nothing.
        tapi->m_bLog = true;
        events.clear();
    }

    // Static because the callback is a plain function pointer; the fixture comes back through
    // m_pUser.
    static void onLine(int code, const char* text, void* user) {
        auto* self = static_cast<CTAPITest*>(user);
        self->events.push_back({code, text, platform::clock().ticks()});
        // Runs after the event is stored, so a hook that throws still leaves its event in the
        // list.
        if (self->onEvent) self->onEvent(code, text);
    }

    // The events other than diagnostics, as codes.
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.code != kEvLog) out.push_back(e.code);
        return out;
    }
    // Gives the first event of that code, or null. The pointer goes into events, so it is lost
    // when events is cleared or another event arrives.
    const Event* find(int code) const {
        for (const auto& e : events)
            if (e.code == code) return &e;
        return nullptr;
    }
    std::size_t countOf(int code) const {
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [code](const Event& e) { return e.code == code; }));
    }
    bool logged(const std::string& text) const {
        // The whole text has to be equal; a part of a diagnostic line does not count.
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return e.code == kEvLog && e.text == text; });
    }

    // Works once per engine: a second InitLine returns 1, not 0, and would fail the first check.
    // The same holds for connect(), which starts here. Call make() before opening anew.
    void open() {
        ASSERT_EQ(0, tapi->InitLine());
        ASSERT_EQ(0, tapi->OpenLine(0));
        clock_.runPending();
    }
    // An owned call offered, accepted and answered; connected more than 3 s ago unless asked.
    void connect(bool settle = true) {
        open();
        far().offer();
        clock_.runPending();
        ASSERT_GT(tapi->Answer(), 0);
        clock_.runPending();
        ASSERT_NE(nullptr, find(kEvConnected));
        // 5000 ms take the call past the 3000 ms after connecting in which a disconnect is held
        // back.
        if (settle) clock_.advance(5000);
        // Tests that follow count events and modem operations from zero, without those of the
        // set-up.
        events.clear();
        sim->clearOps();
    }

    FarEnd& far() { return sim->farEnd(0); }
    void advance(std::int64_t ms) { clock_.advance(ms); }

    // Declared before the engine so that, as members are destroyed in reverse order, the engine
    // would go first here too.
    std::unique_ptr<SimModem> sim;
    std::unique_ptr<CTAPI> tapi;
    CTAPICallbacks callbacks;
    std::vector<Event> events;
    std::function<void(int, const std::string&)> onEvent;
};

// ---------------------------------------------------------------------------------------------
// Set-up, open and close

TEST_F(CTAPITest, OpenAsksForVersionPrivilegesVoiceModesAndStatusMessages) {
    open();
    auto negotiate = sim->lastOp(Op::LineNegotiateAPIVersion);
    ASSERT_NE(nullptr, negotiate);
    // Major version in the high half and minor in the low half, so 1.4. Low and high are the same:
    // just this version is asked for.
    EXPECT_EQ(0x00010004, negotiate->arg("low"));
    EXPECT_EQ(0x00010004, negotiate->arg("high"));
    auto lineOpen = sim->lastOp(Op::LineOpen);
    ASSERT_NE(nullptr, lineOpen);
    EXPECT_EQ(LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER, lineOpen->arg("privileges"));
    // The device has fax; the line is opened with its other modes.
    EXPECT_EQ(LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                  LINEMEDIAMODE_DATAMODEM,
              lineOpen->arg("mediaModes"));
    auto status = sim->lastOp(Op::LineSetStatusMessages);
    ASSERT_NE(nullptr, status);
    EXPECT_EQ(LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED,
              status->arg("lineStates"));
    EXPECT_EQ(LINEADDRESSSTATE_OTHER | LINEADDRESSSTATE_DEVSPECIFIC | LINEADDRESSSTATE_INUSEONE,
              status->arg("addressStates"));
    ASSERT_NE(nullptr, find(kEvLineOpen));
    EXPECT_EQ("Simulated Voice Modem", find(kEvLineOpen)->text);
    EXPECT_EQ("Simulated Voice Modem", tapi->m_LineName);
    // An open line does not count as busy; the flag goes up with a call.
    EXPECT_FALSE(tapi->m_bLineBusy);
    EXPECT_TRUE(logged("Negotiated API to 1.4"));
    EXPECT_TRUE(logged("Media Modes G3FAX INTERACTIVE VOICE AUTOMATED VOICE DATAMODEM"));
    EXPECT_TRUE(logged("Set Status Messages OK"));

    tapi->CloseLine();
    EXPECT_FALSE(sim->lineIsOpen(0));
    EXPECT_EQ("Closing Line... just a moment", find(kEvClosing)->text);
}

TEST_F(CTAPITest, OpenFailures) {
    // Status messages refused: the line is open, 5009 came first, the result is -1.
    sim->failNext(Op::LineSetStatusMessages, LINEERR_OPERATIONFAILED);
    ASSERT_EQ(0, tapi->InitLine());
    // The result alone does not tell whether the line is open: here it is -1, yet the owner has
    // had the open event and the line stays open.
    EXPECT_EQ(-1, tapi->OpenLine(0));
    EXPECT_TRUE(sim->lineIsOpen(0));
    EXPECT_EQ((std::vector<int>{kEvLineOpen}), codes());
    EXPECT_TRUE(logged("!Set Status Messages"));

    // The open refused: 5031 with the reason, then 5018; the line stays busy.
    make();
    sim->failNext(Op::LineOpen, LINEERR_INVALMEDIAMODE);
    ASSERT_EQ(0, tapi->InitLine());
    // A refused open returns the provider's own code. The event text prints the same value in
    // signed decimal: 0x8000002F is -2147483601.
    EXPECT_EQ(LINEERR_INVALMEDIAMODE, tapi->OpenLine(0));
    EXPECT_EQ((std::vector<int>{kEvTapiError, kEvOpenFailed}), codes());
    EXPECT_NE(std::string::npos,
              find(kEvTapiError)
                  ->text.find("TAPI error during Open modem. Reason: Error calling TAPI function "
                              "lineOpen\rReason: Invalid media mode - Modem probably not a voice "
                              "modem\rCode: -2147483601"));
    EXPECT_EQ("\t!openline", find(kEvOpenFailed)->text);
    EXPECT_TRUE(tapi->m_bLineBusy);

    // A device that will not negotiate.
    LineSpec stubborn;
    stubborn.negotiates = false;
    make({stubborn});
    // Negotiation comes before the open, so its failure ends the attempt and lineOpen is not
    // called.
    EXPECT_EQ(LINEERR_INCOMPATIBLEAPIVERSION, tapi->OpenLine(0));
    EXPECT_EQ("\t!NegAPI", tapi->m_LastError);
    EXPECT_EQ(0u, sim->count(Op::LineOpen));
}

TEST_F(CTAPITest, TheProviderClosesTheLineAndTheOwnerOpensItAgain) {
    open();
    far().closeLine();
    clock_.runPending();
    EXPECT_EQ("Line Close", find(kEvLineClose)->text);
    // A close from the provider leaves the line free for a new attempt, without a CloseLine from
    // the owner.
    EXPECT_FALSE(tapi->m_bLineBusy);
    EXPECT_FALSE(sim->lineIsOpen(0));

    // Opening again drops the dead handle; opening twice leaves one open line.
    ASSERT_EQ(0, tapi->OpenLine(0));
    ASSERT_EQ(0, tapi->OpenLine(0));
    // The second OpenLine closed the line left by the first, and with a live handle, as the result
    // 0 shows.
    EXPECT_EQ(0, sim->lastOp(Op::LineClose)->result);
    events.clear();
    far().offer();
    clock_.runPending();
    // Two open lines would report the same offer twice.
    EXPECT_EQ(1u, countOf(kEvOwnCall));
}

TEST_F(CTAPITest, InitialisesOnceAndLogsOnlyWhenAsked) {
    tapi->m_bLog = false;
    EXPECT_EQ(0, tapi->InitLine());
    // 1 means that it was initialised before; lineInitialize is not called again.
    EXPECT_EQ(1, tapi->InitLine());
    EXPECT_EQ(1u, sim->count(Op::LineInitialize));
    EXPECT_TRUE(events.empty()); // the diagnostic line stayed back

    make();
    EXPECT_EQ(0, tapi->InitLine());
    EXPECT_TRUE(logged("Init Line OK # Modems=1"));

    make();
    sim->failNext(Op::LineInitialize, LINEERR_NODRIVER);
    // A failed attempt is not remembered as done, so the next call tries again and returns 0, not
    // 1.
    EXPECT_EQ(LINEERR_NODRIVER, tapi->InitLine());
    EXPECT_NE(std::string::npos, tapi->m_LastError.find("Reason: lineinit error"));
    EXPECT_EQ(0, tapi->InitLine()); // a later attempt initialises
}

TEST_F(CTAPITest, AThrowingOwnerIsSwallowed) {
    // Throws on each event, diagnostics included, from inside the engine's callback. onLine has
    // stored the event by then, which is why find() below still works.
    onEvent = [](int, const std::string&) { throw std::runtime_error("owner failed"); };
    open();
    EXPECT_TRUE(sim->lineIsOpen(0));
    far().offer();
    clock_.runPending();
    // The event of the offer threw; the engine still accepted and watched the call.
    EXPECT_EQ(1u, sim->count(Op::LineAccept));
    EXPECT_GT(tapi->Answer(), 0);
    clock_.runPending();
    EXPECT_NE(nullptr, find(kEvConnected));
}

// An exact name wins. Otherwise the device sharing the longest start with the wanted name is
// taken, and devices whose name or capabilities cannot be read are left out.
TEST_F(CTAPITest, FindModemByNameThenByLongestStart) {
    LineSpec a, b, unreadable, noCaps;
    a.name = "Voice Modem";
    b.name = "Voice Modem #2";
    unreadable.name = std::nullopt;
    noCaps.name = "Voice Modem #3";
    noCaps.capsReadable = false;
    make({a, b, unreadable, noCaps});
    struct Case {
        const char* wanted;
        int device;
    };
    for (const auto& tc :
         {Case{"Voice Modem #2", 1}, Case{"Voice Modem", 0}, Case{"Voice Modem #3", 1},
          Case{"Voice Modem #", 1}, Case{"Voice", 0}, Case{"Fax Line", -1}, Case{"", -1}}) {
        SCOPED_TRACE(tc.wanted);
        EXPECT_EQ(tc.device, tapi->FindModem(tc.wanted));
    }
    EXPECT_EQ((std::vector<std::string>{"Voice Modem", "Voice Modem #2"}), tapi->ModemNames());
    std::string name;
    // Device 3 has a name but no readable capabilities, so asking for the name fails as well.
    EXPECT_LT(tapi->LineName(3, name), 0);
    // The third argument limits the length: the name is cut to 5 characters, and the result is the
    // length that was stored.
    EXPECT_EQ(5, tapi->LineName(1, name, 5));
    EXPECT_EQ("Voice", name);
    EXPECT_TRUE(tapi->IsVoiceModem(0));
    EXPECT_FALSE(tapi->IsVoiceModem(3));
    EXPECT_TRUE(logged("\t!GetModemCaps !voice"));
}

TEST_F(CTAPITest, DeviceIdsAndTheConfigurationWindow) {
    open();
    sim->setDeviceId(0, "wave/out", 3);
    EXPECT_EQ(3, tapi->GetDeviceID("wave/out"));
    // The same id given in another string format must still be read as 3.
    sim->setIdFormat(0, "wave/out", STRINGFORMAT_ASCII);
    EXPECT_EQ(3, tapi->GetDeviceID("wave/out"));
    sim->clearDeviceId(0, "wave/in"); // the line's own voice device taken away
    EXPECT_EQ(-1, tapi->GetDeviceID("wave/in"));
    EXPECT_NE(std::string::npos, tapi->m_LastError.find("Reason: No device"));

    // Until the hook below is set the simulated modem has no window to show, so the result is 0
    // and the text tells the user another way.
    EXPECT_EQ(0, tapi->ConfigProvider(nullptr, "Simulated Voice Modem"));
    EXPECT_EQ("Failed to bring up window. Double click the phone and modems icon in control "
              "panel instead",
              tapi->m_LastError);
    std::string asked;
    // Records which window was asked for and returns 0 for success. ConfigProvider asks for the
    // provider's window, ConfigDialog for the device's.
    sim->setConfigHook([&](int, const std::string& what, void*) {
        asked = what;
        return 0;
    });
    EXPECT_EQ(1, tapi->ConfigProvider(nullptr, "Simulated Voice Modem"));
    EXPECT_EQ("provider", asked);
    EXPECT_TRUE(tapi->ConfigDialog(nullptr, "Simulated Voice Modem"));
    EXPECT_EQ("COMM", asked);

    // A modem that cannot be opened is still configured: through its device's window.
    CTAPI closed(sim.get());
    ASSERT_EQ(0, closed.InitLine());
    sim->failNext(Op::LineOpen, LINEERR_RESOURCEUNAVAIL);
    // Emptied because ConfigDialog has just left "COMM" in it, the very value expected below.
    asked.clear();
    EXPECT_EQ(1, closed.ConfigProvider(nullptr, "Simulated Voice Modem"));
    EXPECT_EQ("COMM", asked);
}

// ---------------------------------------------------------------------------------------------
// Calls

TEST_F(CTAPITest, IncomingCallFromOfferToClosedLine) {
    open();
    // Drops the events of opening, so that the lists below belong to the call alone.
    events.clear();
    far().offer();
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvOwnCall, kEvRequestSucceeded, kEvAccepted}), codes());
    EXPECT_EQ("We have control of this call", find(kEvOwnCall)->text);
    auto accept = sim->lastOp(Op::LineAccept);
    ASSERT_NE(nullptr, accept);
    // lineAccept is asynchronous: the operation's result is a request id, and the success text
    // names the request and repeats that id.
    EXPECT_EQ("Success: lineAccept:" + std::to_string(accept->result),
              find(kEvRequestSucceeded)->text);
    EXPECT_TRUE(tapi->m_bOffered);
    EXPECT_TRUE(tapi->m_bLineBusy);
    // Fax detection: G3 and G4 together first; this modem has G3 only.
    auto media = sim->ops(Op::LineMonitorMedia);
    ASSERT_EQ(2u, media.size());
    EXPECT_EQ(LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX, media[0].arg("mediaModes"));
    EXPECT_EQ(LINEERR_INVALMEDIAMODE, media[0].result);
    EXPECT_EQ(LINEMEDIAMODE_G3FAX, media[1].arg("mediaModes"));
    EXPECT_TRUE(logged("lineMonitorMedia for fax OK"));

    events.clear();
    // A positive result is the id of the pending request. m_bAnswered is set at once; the answered
    // and connected events follow when the reply is processed.
    std::int32_t id = tapi->Answer();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(tapi->m_bAnswered);
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvAnswered, kEvConnected}), codes());
    EXPECT_EQ("Answer Line", find(kEvAnswered)->text);
    EXPECT_TRUE(tapi->IsConnected());
    EXPECT_TRUE(tapi->IsCallOwner());
    EXPECT_EQ(LINECALLSTATE_CONNECTED, tapi->CallState(tapi->CallHandle()));

    // Past the first 3 s of the connection; sooner, the hang-up below would be held back as an
    // early disconnect.
    clock_.advance(4000);
    events.clear();
    far().hangUp();
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvDisconnected}), codes());
    EXPECT_EQ("0", find(kEvDisconnected)->text);
    EXPECT_TRUE(logged("Disconnected reason=Remote Party Disconnected"));

    events.clear();
    // The owner has to hang up even after the caller is gone. kEvHungUp comes before the modem's
    // reply; the idle state then closes the line and clears both handles.
    EXPECT_EQ(1, tapi->HangUp());
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvHungUp, kEvRequestSucceeded, kEvCallIdle, kEvClosing}), codes());
    EXPECT_FALSE(sim->lineIsOpen(0));
    EXPECT_EQ(0u, tapi->CallHandle());
    EXPECT_EQ(0u, tapi->LineHandle());
    EXPECT_FALSE(tapi->m_bLineBusy);
}

TEST_F(CTAPITest, ACallOwnedByAnotherApplicationIsOnlyReported) {
    open();
    events.clear();
    // With monitor privilege alone the call belongs to another program: it is not accepted and no
    // handle is kept. The program's name is reported without the blanks around it.
    far().offer(LINECALLPRIVILEGE_MONITOR, "  Other Dialer ");
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvOtherApplication}), codes());
    EXPECT_EQ("Other Dialer", find(kEvOtherApplication)->text);
    EXPECT_EQ(0u, sim->count(Op::LineAccept));
    EXPECT_EQ(0u, tapi->CallHandle());
    // Its end does not close our line.
    far().setCallState(LINECALLSTATE_IDLE);
    clock_.runPending();
    EXPECT_TRUE(sim->lineIsOpen(0));

    events.clear();
    // No application name is given this time, so a stand-by text is reported.
    far().offer(LINECALLPRIVILEGE_MONITOR);
    clock_.runPending();
    EXPECT_EQ("Unknown", find(kEvOtherApplication)->text);
}

TEST_F(CTAPITest, AnswerRetriesThreeTimesHalfASecondApart) {
    open();
    far().offer();
    clock_.runPending();
    events.clear();

    sim->failNext(Op::LineAnswer, LINEERR_OPERATIONFAILED);
    // A refusal on the spot comes back as the result. In the next attempt the request is accepted
    // and fails in its reply, so Answer returns an id and the failure arrives as an event. Both
    // use up an attempt.
    EXPECT_EQ(LINEERR_OPERATIONFAILED, tapi->Answer());
    EXPECT_EQ("TAPI error during Answering call. Reason: Operation failed",
              find(kEvTapiError)->text);

    sim->failNext(Op::LineAnswer, LINEERR_RESOURCEUNAVAIL, FailWhen::InReply);
    EXPECT_GT(tapi->Answer(), 0);
    clock_.runPending();
    ASSERT_NE(nullptr, find(kEvAnswerFailed));
    EXPECT_EQ("Resource unavail", find(kEvAnswerFailed)->text);

    // Keeps the third request without a reply while the fourth is tried. The fourth returns 0 and
    // does not reach the modem, which is why three operations are counted below.
    sim->setReplyDelay(Op::LineAnswer, 2000);
    EXPECT_GT(tapi->Answer(), 0);
    EXPECT_EQ(0, tapi->Answer()); // the fourth gives up
    EXPECT_NE(nullptr, find(kEvDisconnected));
    EXPECT_TRUE(logged("Max answer attempts exceeded"));

    auto answers = sim->ops(Op::LineAnswer);
    ASSERT_EQ(3u, answers.size());
    // The test itself moves no time between attempts; the half second passes inside Answer.
    EXPECT_EQ(answers[0].time + 500, answers[1].time);
    EXPECT_EQ(answers[1].time + 500, answers[2].time);
}

TEST_F(CTAPITest, TheCallCountsAsAliveWhileItIsAnswered) {
    open();
    far().offer();
    clock_.runPending();
    // Leaves a gap between the request and the connection. At 2000 ms the call is not connected
    // but must count as alive, or an owner polling IsCallAlive would give up on it.
    sim->setReplyDelay(Op::LineAnswer, 3000);
    sim->setAnswerDelay(1000);
    ASSERT_GT(tapi->Answer(), 0);
    clock_.advance(2000);
    EXPECT_FALSE(tapi->IsConnected());
    EXPECT_TRUE(tapi->IsCallAlive());
    clock_.advance(3000);
    EXPECT_TRUE(tapi->IsConnected());
    EXPECT_TRUE(tapi->IsCallAlive());
}

TEST_F(CTAPITest, IgnoredDisconnectsKeepTheCallAliveFor600Seconds) {
    connect();
    tapi->IgnoreDisconnects(true);
    std::int64_t from = clock_.ticks();
    far().hangUp();
    clock_.runPending();
    EXPECT_TRUE(logged("Ignoring this disconnect"));
    EXPECT_EQ(nullptr, find(kEvDisconnected));
    // Stops exactly on 600000 ms after the hang-up, where the call still counts as alive; the
    // limit has to be exceeded.
    clock_.advance(from + 600000 - clock_.ticks());
    EXPECT_TRUE(tapi->IsCallAlive());
    clock_.advance(1000);
    EXPECT_FALSE(tapi->IsCallAlive());
    EXPECT_TRUE(logged("Ignoring too long"));
}

TEST_F(CTAPITest, DisconnectRules) {
    struct Case {
        const char* name;
        // Runs on the fresh connection, so the times in the rows count from the moment of
        // connecting.
        std::function<void(CTAPITest&)> before;
        std::uint32_t mode;
        std::vector<int> expected;
        const char* log;
    };
    // Two rules hold a disconnect back, the first 3 s and the owner's IgnoreDisconnects. A missing
    // dial tone gets through the second one and is reported as a failed call, not as a disconnect.
    const Case cases[] = {
        {"2 s after connecting: ignored once",
         [](CTAPITest& t) { t.advance(2000); },
         LINEDISCONNECTMODE_NORMAL,
         {},
         "Ignoring Disconnect"},
        {"after 3 s: reported",
         [](CTAPITest& t) { t.advance(4000); },
         LINEDISCONNECTMODE_NORMAL,
         {kEvDisconnected},
         "********* sending disconnect********"},
        {"early rule off: reported at once",
         [](CTAPITest& t) { t.tapi->m_bIgnoreEarlyDisconnect = false; },
         LINEDISCONNECTMODE_REJECT,
         {kEvDisconnected},
         "Disconnected reason=Remote Party rejected call"},
        {"ignoring disconnects",
         [](CTAPITest& t) { t.tapi->IgnoreDisconnects(true); },
         LINEDISCONNECTMODE_NORMAL,
         {},
         "Ignoring this disconnect"},
        {"no dial tone even while ignoring",
         [](CTAPITest& t) { t.tapi->IgnoreDisconnects(true); },
         LINEDISCONNECTMODE_NODIALTONE,
         {kEvMakeCallFailed},
         "Disconnected reason=No Dial Tone"},
        {"an unlisted mode",
         [](CTAPITest& t) { t.advance(4000); },
         0x80000,
         {kEvDisconnected},
         "Disconnected reason=Unknown"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The rows change flags of the engine, so each needs a new one.
        make();
        connect(/*settle=*/false);
        tc.before(*this);
        events.clear();
        far().hangUp(tc.mode);
        // Runs what is due now without moving the clock, so in the 2 s row the end of the 3 s
        // window is not reached and no event is expected.
        clock_.runPending();
        EXPECT_EQ(tc.expected, codes());
        EXPECT_TRUE(logged(tc.log));
    }

    // A second disconnect right after an ignored early one is passed on.
    make();
    connect(false);
    clock_.advance(2000);
    far().hangUp();
    clock_.runPending();
    // Without this the events up to the first, ignored disconnect would be in the list too. The
    // call is still 2 s old here, so it is the repeat that gets the second one through, not its
    // age.
    events.clear();
    far().setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvDisconnected}), codes());
}

// An ignored early disconnect is looked at again when the window ends: a caller still gone is
// reported then, once; a call that came back, or whose disconnect already went out, is not.
TEST_F(CTAPITest, AnEarlyDisconnectIsDeliveredWhenTheWindowEnds) {
    struct Case {
        const char* name;
        // May be empty, for the row in which nothing happens before the window ends.
        std::function<void(CTAPITest&)> inWindow;
        std::vector<int> expected; // from the hang-up to well after the window
    };
    const Case cases[] = {
        {"the caller stays gone", nullptr, {kEvDisconnected}},
        {"the line comes back",
         [](CTAPITest& t) {
             t.far().setCallState(LINECALLSTATE_CONNECTED, 0, LINECALLPRIVILEGE_OWNER);
         },
         {kEvConnected}},
        {"a second disconnect went out at once",
         [](CTAPITest& t) {
             t.far().setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
         },
         {kEvDisconnected}},
        {"the owner ignores disconnects meanwhile",
         [](CTAPITest& t) { t.tapi->IgnoreDisconnects(true); },
         {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        make();
        connect(/*settle=*/false);
        const std::int64_t connected = clock_.ticks();
        advance(1000);
        far().hangUp();
        clock_.runPending();
        EXPECT_TRUE(logged("Ignoring Disconnect"));
        if (tc.inWindow) tc.inWindow(*this);
        clock_.runPending();
        // Goes to exactly 3000 ms after connecting, whatever the steps before took, so the report
        // has to be out by the end of the window.
        advance(connected + 3000 - clock_.ticks());
        EXPECT_EQ(tc.expected, codes());
        if (const Event* e = find(kEvDisconnected)) {
            // An upper limit and not an equal time, because in the row with a second disconnect
            // the report goes out at 1000 ms.
            EXPECT_LE(e->time, connected + 3000);
        }
        // Long enough for a second report to show up if the window's end did not take note of the
        // first.
        advance(10000);
        EXPECT_EQ(tc.expected, codes()) << "reported again";
    }
}

TEST_F(CTAPITest, DirectDialPacesCharactersAndStops) {
    struct Case {
        const char* text;
        bool result;
        std::string sent;                  // digits generated, in order
        std::vector<std::int64_t> offsets; // when each was generated, ms after the start
        std::vector<std::string> progress; // texts of event 7
    };
    // Characters are 500 ms apart and a dash takes neither time nor an event. The comma adds 1500:
    // the 2 goes out at 2000, the comma's turn is at 2500 and the 3 follows at 4000. A flash takes
    // 1000. A period ends the dialling with success, so the 34 behind it is not sent.
    const Case cases[] = {
        {"555-12,34",
         true,
         "5551234",
         {0, 500, 1000, 1500, 2000, 4000, 4500},
         {"5", "5", "5", "1", "2", ",", "3", "4"}},
        {"12.34", true, "12", {0, 500}, {"1", "2", "(Hangup)"}},
        {"!12", true, "!12", {0, 1000, 1500}, {"(flash)", "1", "2"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        make();
        connect();
        std::int64_t start = clock_.ticks();
        // Returns when the string is done; the waiting between characters moves the manual clock
        // from inside the call.
        EXPECT_EQ(tc.result, tapi->DirectDial(tc.text));
        auto generated = sim->ops(Op::LineGenerateDigits);
        std::string sent;
        std::vector<std::int64_t> offsets;
        for (const auto& g : generated) {
            sent += g.str("digits");
            offsets.push_back(g.time - start);
        }
        EXPECT_EQ(tc.sent, sent);
        EXPECT_EQ(tc.offsets, offsets);
        std::vector<std::string> progress;
        for (const auto& e : events)
            if (e.code == kEvDialProgress) progress.push_back(e.text);
        EXPECT_EQ(tc.progress, progress);
        // Lets the last tone play out before the far end's decoder is read.
        clock_.advance(1000);
        std::string heard;
        for (const auto& d : far().heardDigits())
            heard += d.digit;
        // A flash is a generated digit for the modem but makes no tone, so it is taken out before
        // comparing.
        std::string tones = tc.sent;
        tones.erase(std::remove(tones.begin(), tones.end(), '!'), tones.end());
        EXPECT_EQ(tones, heard); // what the far end's decoder made of the line's audio
    }
}

TEST_F(CTAPITest, DirectDialEndsOnHangUpAndOnAFailedFlash) {
    connect();
    std::int64_t start = clock_.ticks();
    // The digits go out at 0, 500 and 1000. The hang-up at 1200 is noticed when the next one is
    // due, at 1500, so three are sent. The call is older than 3 s, so the disconnect is not held
    // back.
    far().hangUp(LINEDISCONNECTMODE_NORMAL, start + 1200);
    EXPECT_FALSE(tapi->DirectDial("5551234"));
    EXPECT_EQ(3u, sim->count(Op::LineGenerateDigits));
    EXPECT_EQ("TAPI error during Dialing. Reason: the call was disconnected while dialing.",
              find(kEvTapiError)->text);
    EXPECT_EQ(start + 1500, find(kEvTapiError)->time);

    make();
    connect();
    sim->failNext(Op::LineGenerateDigits, LINEERR_OPERATIONFAILED);
    EXPECT_FALSE(tapi->DirectDial("!123"));
    EXPECT_EQ(1u, sim->count(Op::LineGenerateDigits)); // nothing after the failed flash
    EXPECT_EQ("TAPI error during Dialing. Reason: the hook flash failed.",
              find(kEvTapiError)->text);
    EXPECT_TRUE(logged("Flash failed"));

    // A refused digit stops the string without an error event.
    make();
    connect();
    // The tilde reaches the modem and is refused there: two operations, and the 2 is not tried.
    EXPECT_FALSE(tapi->DirectDial("1~2"));
    EXPECT_EQ(2u, sim->count(Op::LineGenerateDigits));
    EXPECT_EQ(nullptr, find(kEvTapiError));
}

TEST_F(CTAPITest, DialDigitsSendsTheWholeStringAtOnce) {
    connect();
    EXPECT_EQ(1, tapi->DialDigits("12-34#"));
    auto g = sim->lastOp(Op::LineGenerateDigits);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ("1234#", g->str("digits"));
    // The owner gets the dialling text under the same code that reports an owned call, so the code
    // alone does not tell the two apart.
    EXPECT_EQ("Dialing \"1234#\"", find(kEvOwnCall)->text);

    tapi->HangUp();
    clock_.runPending();
    // Hanging up has taken the call away, so there is nothing to dial on.
    EXPECT_EQ(0, tapi->DialDigits("5"));
    EXPECT_NE(std::string::npos,
              find(kEvTapiError)->text.find("TAPI error during Dialing \"5\". Reason: "));
}

TEST_F(CTAPITest, PrepareDialStringAndDialableOnly) {
    struct Prepared {
        const char* text;
        const char* prepared;
        bool ignoring;
    };
    // Letters become keypad digits: FLOWERS is 3569377. Text in angle brackets is dropped, but an
    // unclosed bracket stays and its letters are converted. An x after digits turns into a comma,
    // a pause before the extension; at the start it is a letter like the others and gives 9. A
    // tilde becomes w.
    for (const auto& tc : {
             Prepared{"555-1234", "5551234", false},
             Prepared{"1-800-FLOWERS", "18003569377", false},
             Prepared{"1-800-flowers", "18003569377", false},
             Prepared{"<xb>555 1234", "5551234", true},
             Prepared{"12<pause>34", "1234", false},
             Prepared{"9-555-1212x55", "95551212,55", false},
             Prepared{"9 555 1212 x 55", "95551212,55", false},
             Prepared{"x55", "955", false},
             Prepared{"~9,*70#", "w9,*70#", false},
             Prepared{"<unclosed", "<86256733", false},
         }) {
        SCOPED_TRACE(tc.text);
        // Set to the opposite of the expected value, so that a row passes only if the call itself
        // sets the flag, on for "<xb>" and off for the others.
        tapi->IgnoreDisconnects(!tc.ignoring);
        EXPECT_EQ(tc.prepared, tapi->PrepareDialString(tc.text));
        EXPECT_EQ(tc.ignoring, tapi->m_bIgnoreDisconnects);
    }

    struct Dialable {
        const char* text;
        const char* dialable;
    };
    // Unlike the preparation above this just removes: letters, blanks, dashes, plus, comma, # and
    // * stay as written, while tags, parentheses, periods, ! and ~ go.
    for (const auto& tc : {
             Dialable{"555-1234", "555-1234"},
             Dialable{"!555.1234", "5551234"},
             Dialable{"<xb>555 1234", "555 1234"},
             Dialable{"(555) 123-4567 ext. 8", "555 123-4567 ext 8"},
             Dialable{"+1 555,123#*", "+1 555,123#*"},
             Dialable{"~9\t;@$", "9"},
         }) {
        SCOPED_TRACE(tc.text);
        EXPECT_EQ(tc.dialable, CTAPI::DialableOnly(tc.text));
    }
}

TEST_F(CTAPITest, PlaceCallDialsWithItsParametersAndReopensAfterAFailedReply) {
    open();
    tapi->m_bPulse = true;
    tapi->m_bUseMaxDigitDuration = true;
    events.clear();
    EXPECT_EQ(1, tapi->PlaceCall("555-1234"));
    // The local name hides the fixture's make() for the rest of this test.
    auto make = sim->lastOp(Op::LineMakeCall);
    ASSERT_NE(nullptr, make);
    // The P in front comes from m_bPulse.
    EXPECT_EQ("P 5551234", make->str("destAddress"));
    EXPECT_EQ(9600, make->arg("minRate"));
    EXPECT_EQ(115200, make->arg("maxRate"));
    EXPECT_EQ(LINEMEDIAMODE_INTERACTIVEVOICE, make->arg("mediaMode"));
    EXPECT_EQ(250, make->arg("digitDuration")); // the device's maximum, sent with the call
    EXPECT_EQ(0u, sim->count(Op::LineSetCallParams));
    EXPECT_EQ("Dialing P 5551234", find(kEvDialResult)->text);
    EXPECT_TRUE(logged("MaxDTMF=250"));
    EXPECT_TRUE(tapi->m_bLineBusy);
    clock_.advance(2500);
    EXPECT_EQ((std::vector<int>{kEvDialResult, kEvRequestSucceeded, kEvDialing, kEvProceeding,
                                kEvConnected}),
              codes());
    EXPECT_EQ("Success: Line Make Call:" + std::to_string(make->result),
              find(kEvRequestSucceeded)->text);
    tapi->HangUp();
    clock_.runPending();

    // A failed reply: 4096, the line closed and opened again by the engine itself.
    ASSERT_EQ(0, tapi->OpenLine(0));
    tapi->m_bPulse = false;
    // The request is accepted and fails 100 ms later, so PlaceCall still returns 1 and the owner
    // learns of the failure from the event alone.
    far().scriptReply(LINEERR_CALLUNAVAIL, 100);
    events.clear();
    // Counted before the call, to show that the engine opens the line exactly once more by itself.
    std::size_t opens = sim->count(Op::LineOpen);
    EXPECT_EQ(1, tapi->PlaceCall("5551234"));
    clock_.advance(200);
    EXPECT_EQ((std::vector<int>{kEvDialResult, kEvMakeCallFailed, kEvClosing, kEvLineOpen}),
              codes());
    EXPECT_EQ("\t!makecall", find(kEvMakeCallFailed)->text);
    EXPECT_EQ(opens + 1, sim->count(Op::LineOpen));
    EXPECT_TRUE(sim->lineIsOpen(0));
    EXPECT_FALSE(tapi->m_bLineBusy);
}

TEST_F(CTAPITest, APlacedCallThatFindsTheNumberBusyReportsBusy) {
    open();
    far().scriptState(0, LINECALLSTATE_DIALING);
    // The busy state comes 1000 ms into the call; the 1500 below pass it.
    far().scriptState(1000, LINECALLSTATE_BUSY);
    events.clear();
    EXPECT_EQ(1, tapi->PlaceCall("5551234"));
    clock_.advance(1500);
    EXPECT_EQ(1u, countOf(kEvBusy));
}

TEST_F(CTAPITest, PlaceCallRefusals) {
    open();
    events.clear();
    // Nothing to dial: refused, and the line is not left busy.
    for (const char* number : {"", "<xb>", " - "}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(0, tapi->PlaceCall(number));
        EXPECT_FALSE(tapi->m_bLineBusy);
    }
    EXPECT_EQ(0u, sim->count(Op::LineMakeCall));
    EXPECT_EQ(3u, countOf(kEvDialResult));
    EXPECT_EQ("Error dialing ", find(kEvDialResult)->text);

    events.clear();
    // A refusal by lineMakeCall itself, not in its reply: the result is 0 at once and the busy
    // flag is taken back.
    sim->failNext(Op::LineMakeCall, LINEERR_RESOURCEUNAVAIL);
    EXPECT_EQ(0, tapi->PlaceCall("555"));
    EXPECT_EQ("Error dialing 555", find(kEvDialResult)->text);
    EXPECT_NE(std::string::npos, tapi->m_LastError.find("Reason: Resource unavailable"));
    EXPECT_FALSE(tapi->m_bLineBusy);
}

TEST_F(CTAPITest, AnEleventhPendingRequestIsUnknown) {
    open();
    far().offer();
    clock_.runPending();
    // Fills the table of pending requests, so the request of the Answer below finds no free slot.
    for (int i = 0; i < CTAPI::kRequestSlots; ++i)
        tapi->PutRequest(1000 + i, kReqSpeakerGain, "Set Gain to 50");
    events.clear();
    std::int32_t id = tapi->Answer();
    ASSERT_GT(id, 0);
    EXPECT_EQ(-1, tapi->FindRequest(id));
    clock_.runPending();
    // The answer itself is carried out, but without its entry the reply cannot be recognised: the
    // owner gets the general success text with "Unknown" in place of kEvAnswered.
    EXPECT_EQ(nullptr, find(kEvAnswered));
    ASSERT_NE(nullptr, find(kEvRequestSucceeded));
    EXPECT_EQ("Success: Unknown:" + std::to_string(id), find(kEvRequestSucceeded)->text);
    std::string name;
    EXPECT_EQ(kReqSpeakerGain, tapi->FindRequest(1003, &name));
    EXPECT_EQ("Set Gain to 50", name);
    // Empties the table; an id looked up afterwards gives -1 and the name "Unknown".
    tapi->ResetCall();
    EXPECT_EQ(-1, tapi->FindRequest(1003, &name));
    EXPECT_EQ("Unknown", name);
}

TEST_F(CTAPITest, TheOwnerDeletesTheEngineFromItsDisconnectEventDuringDirectDial) {
    connect();
    bool deleted = false;
    onEvent = [this, &deleted](int code, const std::string&) {
        if (code != kEvDisconnected) return;
        // Posted and not done on the spot, so the engine is not destroyed inside its own callback.
        // The posted step runs while DirectDial waits for its next character, with that method
        // still on the stack.
        platform::clock().post([this, &deleted] {
            tapi.reset();
            deleted = true;
        });
    };
    // Between the second digit at 500 and the third at 1000, so the disconnect arrives during a
    // wait.
    far().hangUp(LINEDISCONNECTMODE_NORMAL, clock_.ticks() + 700);
    // tapi becomes null while the call below is still running, so the pointer is taken out first.
    // It must not be used after DirectDial returns.
    CTAPI* engine = tapi.get();
    EXPECT_FALSE(engine->DirectDial("5551234"));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(nullptr, tapi);
    clock_.advance(2000); // what was still queued for it finds it gone
    EXPECT_FALSE(sim->lineIsOpen(0));
}

} // namespace
