// The simulated voice modem driven as a raw client: messages, replies, injected failures, and the
// call audio with its touch tones.

#include "platform/tapi/simmodem.h"
#include "tests/support/dovrintest.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform::tapi;

namespace {

// Drives SimModem the way a telephony application would, with every message it sends collected in
// `got`. Time stands still unless a test moves `clock_`: a request or far-end action only queues
// its messages, and runPending() or advance() delivers them. Tests therefore act, run the clock,
// then compare `got` with the exact list expected, clearing it between steps so that counts and
// indexes start from zero.
class SimModemTest : public DovrinTest {
public:
    void SetUp() override {
        DovrinTest::SetUp();
        sim = std::make_unique<SimModem>();
    }
    void TearDown() override {
        // The simulator is built after the base class has set up, so it goes before the base class
        // tears down.
        sim.reset();
        DovrinTest::TearDown();
    }

    // Initialises, opens line 0 for voice as owner and turns ring messages on.
    void open() {
        initialize();
        openLine();
    }
    // A failed ASSERT in a helper returns from that helper only, and the test body carries on.
    // Look at the first reported failure, as later ones may just follow from it.
    void initialize() {
        std::uint32_t n = 0;
        ASSERT_EQ(0, sim->lineInitialize(
                         &app, "Test",
                         [this](const TapiMessage& m) {
                             // `inside` is raised only by call(), so a request made directly on
                             // `sim` is not checked for early delivery.
                             EXPECT_FALSE(inside)
                                 << "a message came inside the call that caused it";
                             got.push_back(m);
                         },
                         &n));
        ASSERT_EQ(1u, n);
    }
    void openLine() {
        std::uint32_t version = 0;
        ASSERT_EQ(0, sim->lineNegotiateAPIVersion(app, 0, kApiVersion14, kApiVersion14, &version));
        // The version just negotiated is passed on. 77 is this client's own instance value, which
        // comes back in the messages of this line.
        ASSERT_EQ(0, sim->lineOpen(app, 0, &line, version, 77,
                                   LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER,
                                   LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE));
        // Needs the handle from lineOpen. The tests that count LINE_LINEDEVSTATE messages depend
        // on ringing being switched on here.
        ASSERT_EQ(0, sim->lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0));
    }

    // Calls into the provider, checking that nothing is delivered inside the call.
    std::int32_t call(const std::function<std::int32_t()>& fn) {
        // The flag covers just the span of fn(), so a message queued by the request and delivered
        // by a later clock run passes the check in the callback.
        inside = true;
        std::int32_t r = fn();
        inside = false;
        return r;
    }

    // An offered call, answered and connected; returns its handle.
    CallHandle connected() {
        // Expects an open line, because the call handle is read from the far end right after the
        // offer. The first clock run delivers the offer, the second the answer's reply and the
        // connected state. `got` is emptied at the end, so the caller sees only what happens from
        // then on.
        far().offer();
        clock_.runPending();
        CallHandle c = far().call()->handle;
        EXPECT_GT(sim->lineAnswer(c), 0);
        clock_.runPending();
        EXPECT_EQ(LINECALLSTATE_CONNECTED, far().call()->state);
        got.clear();
        return c;
    }

    // Looked up through `sim` each time, so it stays right after a test has replaced the simulator
    // with a new one.
    FarEnd& far() { return sim->farEnd(0); }

    // Copies the matching messages in arrival order, so the result stays usable after `got` is
    // cleared.
    std::vector<TapiMessage> of(std::uint32_t msg) const {
        std::vector<TapiMessage> out;
        for (const auto& m : got)
            if (m.msg == msg) out.push_back(m);
        return out;
    }

    std::unique_ptr<SimModem> sim;
    LineApp app = 0;
    LineHandle line = 0;
    std::vector<TapiMessage> got;
    bool inside = false;
};

// Follows one call from offer to idle and checks the whole message list at each stage, so an
// extra, missing or reordered message fails the test.
TEST_F(SimModemTest, OfferToIdleQueuesMessagesInOrderWithMatchingReplies) {
    open();
    int answered = 0, dropped = 0;
    QObject::connect(&far(), &FarEnd::answered, [&] { ++answered; });
    QObject::connect(&far(), &FarEnd::dropped, [&] { ++dropped; });

    far().offer(LINECALLPRIVILEGE_OWNER, "Caller App");
    far().ring();
    EXPECT_TRUE(got.empty()); // queued, not delivered inside the far end's action
    clock_.runPending();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(LINE_CALLSTATE, got[0].msg);
    EXPECT_EQ(LINECALLSTATE_OFFERING, got[0].p1);
    EXPECT_EQ(LINECALLPRIVILEGE_OWNER, got[0].p3);
    EXPECT_EQ(77u, got[0].instance);
    EXPECT_EQ(LINE_LINEDEVSTATE, got[1].msg);
    EXPECT_EQ(LINEDEVSTATE_RINGING, got[1].p1);
    EXPECT_EQ(line, got[1].device);
    // For a call state message the device field holds the call handle, while for the ringing
    // message above it holds the line handle.
    CallHandle c = got[0].device;

    got.clear();
    // Both requests are made before the clock runs, so two replies are outstanding at once and can
    // be told apart only by their request ids, which must rise.
    std::int32_t accept = call([&] { return sim->lineAccept(c); });
    std::int32_t answer = call([&] { return sim->lineAnswer(c); });
    ASSERT_GT(accept, 0);
    ASSERT_GT(answer, accept);
    EXPECT_TRUE(got.empty());
    clock_.runPending();
    // Each reply names its request, and the state it brings follows it.
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(LINE_REPLY, got[0].msg);
    EXPECT_EQ(accept, got[0].p1);
    EXPECT_EQ(0, got[0].p2);
    EXPECT_EQ(LINECALLSTATE_ACCEPTED, got[1].p1);
    EXPECT_EQ(LINE_REPLY, got[2].msg);
    EXPECT_EQ(answer, got[2].p1);
    EXPECT_EQ(LINECALLSTATE_CONNECTED, got[3].p1);
    EXPECT_EQ(1, answered);
    // replyResult is optional and holds a value once the reply has gone out. It is asserted first
    // because the next line dereferences it.
    ASSERT_TRUE(sim->lastOp(Op::LineAnswer)->replyResult);
    EXPECT_EQ(0, *sim->lastOp(Op::LineAnswer)->replyResult);

    got.clear();
    far().hangUp(LINEDISCONNECTMODE_BUSY);
    std::int32_t drop = 0;
    clock_.runPending();
    // The far end hanging up brings the call only to disconnected. It takes the application's own
    // drop to reach idle, which gives three messages: disconnected, the drop's reply, idle.
    drop = call([&] { return sim->lineDrop(c); });
    clock_.runPending();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(LINECALLSTATE_DISCONNECTED, got[0].p1);
    EXPECT_EQ(LINEDISCONNECTMODE_BUSY, got[0].p2);
    EXPECT_EQ(LINE_REPLY, got[1].msg);
    EXPECT_EQ(drop, got[1].p1);
    EXPECT_EQ(LINECALLSTATE_IDLE, got[2].p1);
    EXPECT_EQ(1, dropped);

    // A closed line gets nothing more, and its handle is gone.
    ASSERT_EQ(0, sim->lineClose(line));
    far().offer();
    clock_.runPending();
    // `got` was not cleared after the drop, so the three earlier messages are still there and a
    // fourth would mean the closed line had been told of the offer.
    EXPECT_EQ(3u, got.size());
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, sim->lineClose(line));
}

TEST_F(SimModemTest, TheRequestLogKeepsTheLatestRequestsAndTheirReplies) {
    open();
    CallHandle c = connected();
    LineCallStatus status;
    // 100 requests more than the log holds, enough to push out the few made while opening the line
    // and connecting the call.
    for (std::size_t i = 0; i < SimModem::kKeptOps + 100; ++i)
        ASSERT_EQ(0, sim->lineGetCallStatus(c, &status));
    EXPECT_EQ(SimModem::kKeptOps, sim->ops().size());
    EXPECT_EQ(0u, sim->count(Op::LineOpen)) << "the oldest requests go first";

    // A request whose reply comes after the log moved on still gets its reply recorded.
    const std::int32_t drop = sim->lineDrop(c);
    ASSERT_GT(drop, 0);
    for (std::size_t i = 0; i < 10; ++i)
        ASSERT_EQ(0, sim->lineGetCallStatus(c, &status));
    clock_.runPending();
    const OpRecord* dropped = sim->lastOp(Op::LineDrop);
    ASSERT_NE(nullptr, dropped);
    // The request id stored with the record ties it to this drop.
    EXPECT_EQ(drop, dropped->arg("requestId"));
    ASSERT_TRUE(dropped->replyResult);
    EXPECT_EQ(0, *dropped->replyResult);
    EXPECT_EQ(SimModem::kKeptOps, sim->ops().size());
    // The newest record is still a status query, so the reply was written into the existing drop
    // record and did not add one of its own.
    EXPECT_EQ(Op::LineGetCallStatus, sim->ops().back().op);

    sim->clearOps();
    EXPECT_TRUE(sim->ops().empty());
    ASSERT_EQ(0, sim->lineGetCallStatus(c, &status));
    EXPECT_EQ(1u, sim->ops().size());
}

// The caller starts ringing at time 0 while the line is closed, and the line opens at 1500 ms.
TEST_F(SimModemTest, ACallRingingAClosedLineIsOfferedOnceItOpensWithTheRingsFromThen) {
    initialize();
    far().offer();
    far().callerId("ALICE", "5551234");
    far().rings(4, 1000);
    clock_.advance(1500);
    EXPECT_TRUE(got.empty());

    openLine();
    clock_.runPending();
    // Exactly two messages: the offer and the caller id given earlier. The rings that passed while
    // the line was closed are not sent afterwards.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(LINE_CALLSTATE, got[0].msg);
    EXPECT_EQ(LINECALLSTATE_OFFERING, got[0].p1);
    EXPECT_EQ(LINECALLPRIVILEGE_OWNER, got[0].p3);
    EXPECT_EQ(LINE_CALLINFO, got[1].msg);
    EXPECT_EQ(LINECALLINFOSTATE_CALLERID, got[1].p1);
    const CallHandle c = got[0].device;
    LineCallInfo info;
    ASSERT_EQ(0, sim->lineGetCallInfo(c, &info));
    EXPECT_EQ("5551234", info.callerID.value_or(""));
    EXPECT_EQ("ALICE", info.callerIDName.value_or(""));

    // The line hears the rings from its opening on, counted from there.
    got.clear();
    // Moves from 1500 to 3000 ms, which takes in the rings at 2000 and 3000 ms. Their p3 counts 0
    // and 1, although the caller had rung before.
    clock_.advance(1500);
    auto rings = of(LINE_LINEDEVSTATE);
    ASSERT_EQ(2u, rings.size());
    EXPECT_EQ(LINEDEVSTATE_RINGING, rings[0].p1);
    EXPECT_EQ(0, rings[0].p3);
    EXPECT_EQ(1, rings[1].p3);
}

TEST_F(SimModemTest, ACallerRingsUntilAnsweredAndGivesUpWhenItsRingsAllPassAClosedLine) {
    initialize();
    // Every ring finds the line closed: after the last one the caller is gone.
    far().ringIn("ALICE", "5551234", {1000, 1000});
    EXPECT_TRUE(far().waiting());
    // Two rings of 1000 ms each last 2000 ms, so the caller still waits at 1999 ms and is gone one
    // millisecond later.
    clock_.advance(1999);
    EXPECT_TRUE(far().waiting());
    clock_.advance(1);
    EXPECT_FALSE(far().waiting());
    openLine();
    // Longer than the whole ringing time, so a caller wrongly kept would have shown up by now.
    clock_.advance(3000);
    EXPECT_TRUE(got.empty());

    // A caller who hangs up before the line opens is gone as well.
    ASSERT_EQ(0, sim->lineClose(line));
    far().ringIn("", "", {1000, 1000, 1000});
    far().hangUp();
    EXPECT_FALSE(far().waiting());
    openLine();
    clock_.advance(3000);
    EXPECT_TRUE(got.empty());

    // On an open line the rings stop once the call is answered.
    far().ringIn("BOB", "5550000", {1000, 1000, 1000});
    // Rings fall at 0 and 1000 ms. Answering at 1000 ms must cancel the one due at 2000 ms, which
    // is why two ringing messages are expected at the end.
    clock_.advance(1000);
    ASSERT_TRUE(far().call());
    EXPECT_GT(sim->lineAnswer(far().call()->handle), 0);
    clock_.advance(3000);
    EXPECT_EQ(LINECALLSTATE_CONNECTED, far().call()->state);
    EXPECT_EQ(2u, of(LINE_LINEDEVSTATE).size());
}

TEST_F(SimModemTest, InjectedFailuresComeAtOnceOrInTheReply) {
    // One row of the table: which operation to fail, how, how many times, and the request that
    // triggers it. A `times` of -1 keeps the failure in force until clearFailures(). `run` is
    // handed the fixture because the simulator and its handles are new for each row.
    struct Case {
        const char* name;
        Op op;
        FailWhen when;
        int times;
        std::function<std::int32_t(SimModemTest&, CallHandle)> run;
    };
    const Case cases[] = {
        {"open at once", Op::LineOpen, FailWhen::Now, 1,
         [](SimModemTest& t, CallHandle) {
             LineHandle l = 0;
             return t.sim->lineOpen(t.app, 0, &l, kApiVersion14, 0, LINECALLPRIVILEGE_OWNER,
                                    LINEMEDIAMODE_INTERACTIVEVOICE);
         }},
        {"answer at once", Op::LineAnswer, FailWhen::Now, 1,
         [](SimModemTest& t, CallHandle c) { return t.sim->lineAnswer(c); }},
        {"answer in its reply", Op::LineAnswer, FailWhen::InReply, 1,
         [](SimModemTest& t, CallHandle c) { return t.sim->lineAnswer(c); }},
        {"accept in its reply, every time", Op::LineAccept, FailWhen::InReply, -1,
         [](SimModemTest& t, CallHandle c) { return t.sim->lineAccept(c); }},
        {"call info", Op::LineGetCallInfo, FailWhen::Now, 1,
         [](SimModemTest& t, CallHandle c) {
             LineCallInfo info;
             return t.sim->lineGetCallInfo(c, &info);
         }},
        {"a synchronous call asked to fail in a reply fails at once", Op::LineGenerateDigits,
         FailWhen::InReply, 1,
         [](SimModemTest& t, CallHandle c) {
             return t.sim->lineGenerateDigits(c, LINEDIGITMODE_DTMF, "1", 0);
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new simulator for each row keeps calls and injected failures from leaking into the
        // next. open() then overwrites `app` and `line`, whose old values belonged to the previous
        // simulator.
        sim = std::make_unique<SimModem>();
        got.clear();
        open();
        far().offer();
        clock_.runPending();
        CallHandle c = far().call()->handle;
        // Digits are generated on a connected call, while the other rows work on one that is
        // merely offered.
        if (tc.op == Op::LineGenerateDigits) {
            ASSERT_GT(sim->lineAnswer(c), 0);
            clock_.runPending();
        }
        got.clear();

        sim->failNext(tc.op, LINEERR_RESOURCEUNAVAIL, tc.when, tc.times);
        // Digit generation returns its result directly and has no reply to carry the failure, so
        // its InReply row is expected to fail in the return value.
        bool inReply = tc.when == FailWhen::InReply && tc.op != Op::LineGenerateDigits;
        // A failure without a limit is tried twice to show that it lasts beyond the first use.
        for (int attempt = 0; attempt < (tc.times < 0 ? 2 : 1); ++attempt) {
            std::int32_t r = tc.run(*this, c);
            clock_.runPending();
            if (!inReply) {
                EXPECT_EQ(LINEERR_RESOURCEUNAVAIL, r);
                continue;
            }
            // A failure in the reply stays hidden at first: the request returns a positive id as
            // if accepted, and the error arrives in p2 of the reply with that id.
            ASSERT_GT(r, 0);
            auto replies = of(LINE_REPLY);
            ASSERT_FALSE(replies.empty());
            // On the second attempt `got` still holds the first reply, so the latest one is
            // compared.
            EXPECT_EQ(r, replies.back().p1);
            EXPECT_EQ(LINEERR_RESOURCEUNAVAIL, replies.back().p2);
            EXPECT_TRUE(of(LINE_CALLSTATE).empty()) << "a failed request changes nothing";
        }
        // Reads the reply's result if there was one, otherwise the value returned at once, so both
        // kinds of failure must appear in the request log.
        EXPECT_EQ(LINEERR_RESOURCEUNAVAIL,
                  sim->lastOp(tc.op)->replyResult.value_or(sim->lastOp(tc.op)->result));
        // Once used up, the operation works again.
        sim->clearFailures();
        // Answering again succeeds only if the failed answer left the call as it was, still
        // offered.
        if (tc.op == Op::LineAnswer) {
            EXPECT_GT(sim->lineAnswer(c), 0);
        }
    }
}

// Checks the audio path both ways: digits generated locally are decoded at the far end, and keys
// pressed there come back as messages, as sound, or as both.
TEST_F(SimModemTest, GeneratedDigitsAndFarEndKeysComeBackFromTheDecoder) {
    open();
    CallHandle c = connected();
    std::int64_t t0 = clock_.ticks();

    ASSERT_EQ(0, sim->lineGenerateDigits(c, LINEDIGITMODE_DTMF, "5551234#", 100));
    // One unacceptable character refuses the whole string. Its "1" and "2" are not sent either, as
    // the count of eight digits below shows.
    EXPECT_EQ(LINEERR_INVALPARAM, sim->lineGenerateDigits(c, LINEDIGITMODE_DTMF, "12w", 0));
    // Eight digits at 200 ms each take 1600 ms, so all of them and the closing message fit.
    clock_.advance(2000);

    auto generated = far().generated();
    ASSERT_EQ(8u, generated.size());
    std::string heard;
    for (const auto& d : far().heardDigits())
        heard += d.digit;
    EXPECT_EQ("5551234#", heard);
    auto heardDigits = far().heardDigits();
    for (std::size_t i = 0; i < generated.size(); ++i) {
        SCOPED_TRACE(i);
        // 100 ms of tone and 100 ms of pause each, from the next frame on.
        EXPECT_NEAR(double(t0 + 200 * std::int64_t(i)), double(generated[i].start), 20);
        EXPECT_EQ(generated[i].start + 100, generated[i].end);
        // The decoder must recognise a digit while its tone is still sounding, not after it.
        EXPECT_GE(heardDigits[i].time, generated[i].start);
        EXPECT_LE(heardDigits[i].time, generated[i].end);
    }
    auto done = of(LINE_GENERATE);
    // One message closes the whole string, not one per digit, and the refused request adds none.
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(LINEGENERATETERM_DONE, done[0].p1);
    // "#" is 941 + 1477 Hz, and silence follows it.
    EXPECT_GT(far().toneShare(941, generated[7].start, generated[7].end), 0.3);
    // 1209 Hz is the column tone of "*", which shares the 941 Hz row with "#", so this check tells
    // the two keys apart.
    EXPECT_LT(far().toneShare(1209, generated[7].start, generated[7].end), 0.05);
    // Looks at the 100 ms pause after the tone, leaving out 10 ms at either edge.
    EXPECT_FALSE(far().heardTone(941, generated[7].end + 10, generated[7].end + 90));

    // The caller's keys: as events, in-band for the modem's detector, in-band unnoticed.
    ASSERT_EQ(0, sim->lineMonitorDigits(c, LINEDIGITMODE_DTMF));
    std::vector<std::int16_t> lineHeard;
    sim->mediaPort(0).setSink(
        [&](const std::int16_t* s, std::size_t n) { lineHeard.insert(lineHeard.end(), s, s + n); });
    got.clear();
    std::int64_t t1 = clock_.ticks();
    // The start times of the three groups lie a second apart, so their tones do not overlap and
    // each key can be matched to its time.
    far().keys("19", KeysAsEvents, 100, 100);
    far().keys("*0", KeysBoth, 100, 100, t1 + 1000);
    far().keys("7", KeysInband, 100, 100, t1 + 2000);
    clock_.advance(3000);
    auto keys = of(LINE_MONITORDIGITS);
    // "1" and "9" come as events, "*" and "0" through the detector. "7" sounds on the line but
    // brings no message.
    ASSERT_EQ(4u, keys.size());
    std::string pressed;
    for (const auto& k : keys)
        pressed += static_cast<char>(k.p1);
    EXPECT_EQ("19*0", pressed);
    // An event key is stamped with the end of its press: "1" lasts from 0 to 100 ms, and "9"
    // follows the pause, from 200 to 300 ms.
    EXPECT_EQ(t1 + 100, keys[0].p3);
    EXPECT_EQ(t1 + 300, keys[1].p3);
    EXPECT_NEAR(double(t1 + 1000), double(keys[2].p3), 80); // recognised within the tone
    std::string detected;
    for (const auto& d : far().detectedDigits())
        detected += d.digit;
    // Only keys found in the audio count as detected, so the event keys "1" and "9" are missing
    // here.
    EXPECT_EQ("*0", detected);
    // The sink heard the tones of all three in-band keys.
    std::size_t loud = 0;
    for (auto s : lineHeard)
        if (s > 1000 || s < -1000) ++loud;
    // At 8000 samples a second, 100 ms of tone is 800 samples. Half of that is asked of each of
    // the three keys, because a wave passes through quiet values near zero.
    EXPECT_GT(loud, 3u * 400u);

    // What the local side plays reaches the far end.
    std::size_t phase = 0;
    // `phase` lives outside the callback and runs on from block to block. Restarting it for each
    // block would break the sine wave and blur its frequency.
    sim->mediaPort(0).setSource([&](std::int16_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++phase)
            out[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * phase / 8000.0));
        return n;
    });
    std::int64_t t2 = clock_.ticks();
    clock_.advance(500);
    // The source refers to the local `phase`, so it is taken away before the test ends.
    sim->mediaPort(0).setSource({});
    EXPECT_TRUE(far().heardTone(1000, t2 + 40, t2 + 440));
    EXPECT_FALSE(far().heardTone(2000, t2 + 40, t2 + 440));
}

// Covers an outgoing call whose course is scripted beforehand, then requests the device turns down
// and the lookup of device ids.
TEST_F(SimModemTest, ScriptedOutgoingCallAndRefusals) {
    open();
    std::vector<std::uint32_t> states;
    QString dialedNumber;
    QObject::connect(&far(), &FarEnd::stateChanged, [&](uint s, uint) { states.push_back(s); });
    QObject::connect(&far(), &FarEnd::dialed, [&](const QString& d) { dialedNumber = d; });

    // The script must be in place before the call is made: a successful reply after 50 ms, then
    // dialing at once, then busy 300 ms later.
    far().scriptReply(0, 50);
    far().scriptState(0, LINECALLSTATE_DIALING);
    far().scriptState(300, LINECALLSTATE_BUSY, 0);
    LineCallParams params;
    params.mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
    params.dialParams.digitDuration = 400; // beyond the device's maximum
    CallHandle c = 0;
    // The refused request leaves the script unused, so the corrected call below still receives all
    // of it.
    EXPECT_EQ(LINEERR_INVALCALLPARAMS, sim->lineMakeCall(line, &c, "5551234", 0, &params));
    params.dialParams.digitDuration = 120;
    std::int32_t id = sim->lineMakeCall(line, &c, "5551234", 0, &params);
    ASSERT_GT(id, 0);
    // The far end learns the number during lineMakeCall itself, before the clock has moved and the
    // reply is due.
    EXPECT_EQ("5551234", dialedNumber.toStdString());
    EXPECT_EQ(120, sim->lastOp(Op::LineMakeCall)->arg("digitDuration"));
    CallHandle second = 0;
    // The first call already occupies the line, although its reply has not come yet.
    EXPECT_EQ(LINEERR_CALLUNAVAIL, sim->lineMakeCall(line, &second, "1", 0, nullptr));
    clock_.advance(49);
    EXPECT_TRUE(got.empty());
    // Brings the time to 449 ms, past the reply at 50 ms and the busy state. Dialing has no delay
    // of its own but still waits for the reply.
    clock_.advance(400);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(LINE_REPLY, got[0].msg);
    EXPECT_EQ(id, got[0].p1);
    EXPECT_EQ(LINECALLSTATE_DIALING, got[1].p1);
    EXPECT_EQ(LINECALLSTATE_BUSY, got[2].p1);
    EXPECT_EQ((std::vector<std::uint32_t>{LINECALLSTATE_DIALING, LINECALLSTATE_BUSY}), states);

    // Media monitoring: a refused set, and modes the device lacks.
    sim->refuseMediaSet(0, LINEMEDIAMODE_G3FAX);
    EXPECT_EQ(LINEERR_INVALMEDIAMODE, sim->lineMonitorMedia(c, LINEMEDIAMODE_G3FAX));
    EXPECT_EQ(LINEERR_INVALMEDIAMODE,
              sim->lineMonitorMedia(c, LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX));
    EXPECT_EQ(0, sim->lineMonitorMedia(c, LINEMEDIAMODE_AUTOMATEDVOICE));

    // Device ids by class and string format.
    VarString id1;
    ASSERT_EQ(0, sim->lineGetID(line, 0, 0, LINECALLSELECT_LINE, "comm/datamodem/portname", &id1));
    EXPECT_EQ(STRINGFORMAT_ASCII, id1.format);
    EXPECT_EQ("COM3", id1.data);
    sim->clearDeviceId(0, "wave/in"); // the line's own voice device taken away
    EXPECT_EQ(LINEERR_NODEVICE, sim->lineGetID(line, 0, 0, LINECALLSELECT_LINE, "wave/in", &id1));
    sim->setDeviceId(0, "wave/in", 7);
    sim->setIdFormat(0, "wave/in", STRINGFORMAT_ASCII);
    // The same lookup selected by call instead of by line. With the ASCII format the numeric id 7
    // comes back as the text "7".
    ASSERT_EQ(0, sim->lineGetID(line, 0, c, LINECALLSELECT_CALL, "wave/in", &id1));
    EXPECT_EQ("7", id1.data);
    EXPECT_EQ(LINEERR_OPERATIONUNAVAIL, sim->lineConfigDialog(0, nullptr, "COMM"));
}

TEST_F(SimModemTest, PhoneDeviceSwitchesTheSpeakerThroughItsReply) {
    PhoneApp phoneApp = 0;
    std::uint32_t n = 0;
    // This callback has no check on `inside`, as the phone requests here are not made through
    // call().
    ASSERT_EQ(0, sim->phoneInitialize(
                     &phoneApp, "Test", [this](const TapiMessage& m) { got.push_back(m); }, &n));
    ASSERT_EQ(1u, n);
    PhoneCaps caps;
    ASSERT_EQ(0, sim->phoneGetDevCaps(phoneApp, 0, kApiVersion14, &caps));
    EXPECT_TRUE(caps.speakerHookSwitchModes & PHONEHOOKSWITCHMODE_MICSPEAKER);
    PhoneHandle phone = 0;
    ASSERT_EQ(0, sim->phoneOpen(phoneApp, 0, &phone, kApiVersion14, 5, PHONEPRIVILEGE_OWNER));
    std::int32_t id =
        sim->phoneSetHookSwitch(phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER);
    ASSERT_GT(id, 0);
    // The request has been accepted, but the switch stays on hook until the reply is delivered.
    EXPECT_EQ(PHONEHOOKSWITCHMODE_ONHOOK, far().phone().speakerHookSwitchMode);
    clock_.runPending();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(PHONE_REPLY, got[0].msg);
    EXPECT_EQ(id, got[0].p1);
    EXPECT_EQ(PHONE_STATE, got[1].msg);
    EXPECT_EQ(PHONESTATE_SPEAKERHOOKSWITCH, got[1].p1);
    EXPECT_EQ(PHONEHOOKSWITCHMODE_MICSPEAKER, far().phone().speakerHookSwitchMode);

    sim->failNext(Op::PhoneSetVolume, PHONEERR_OPERATIONFAILED, FailWhen::InReply);
    std::int32_t vol = sim->phoneSetVolume(phone, PHONEHOOKSWITCHDEV_SPEAKER, 32767);
    clock_.runPending();
    EXPECT_EQ(PHONEERR_OPERATIONFAILED, got.back().p2);
    EXPECT_EQ(vol, got.back().p1);
    // The volume asked for is 32767 and the one kept is 0x8000, or 32768. The two differ by one,
    // so a failed request that still took effect would be noticed.
    EXPECT_EQ(0x8000u, far().phone().volume);
}

} // namespace
