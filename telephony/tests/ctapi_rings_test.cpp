// Rings, distinctive ring and caller ID of the line engine on the simulated modem.

#include "telephony/ringpattern.h"
#include "telephony/tests/tapitest.h"

#include <QList>

#include <limits>

using namespace platform::tapi;

namespace {

// Starts from an empty record and gives Flags, AnswerOnRing and the mailbox fixed values, so that
// MatchingTable can tell that a match hands back the whole record read from the file and not just
// its name and intervals.
RingPattern pattern(const char* name, int i1, int i2, int i3, bool enabled = true) {
    RingPattern p = EmptyRingPattern();
    SetRingPatternName(p, name);
    p.Interval1 = i1;
    p.Interval2 = i2;
    p.Interval3 = i3;
    p.Enabled = enabled ? 1 : 0;
    p.Flags = RingPattern::kFaxLine;
    p.AnswerOnRing = 3;
    SetRingPatternMailbox(p, std::string("MBX-") + name);
    return p;
}

class CTAPIRingTest : public TapiFixture {
public:
    // The file has to be written before SetDistinctiveRing, because the list is expected to be
    // filled from it by the time that call returns. A failed ASSERT leaves just this helper; the
    // calling test goes on.
    void distinctive(int seconds, const std::vector<RingPattern>& patterns) {
        ASSERT_TRUE(WriteRingPatterns(RingPatternsPath(), patterns));
        tapi->m_nSampleSeconds = seconds;
        // In percent of the pattern's interval: 4000 then takes measured gaps between 3200 and
        // 4800, with both bounds themselves excluded.
        tapi->m_nVariance = 20;
        tapi->SetDistinctiveRing(true);
        ASSERT_EQ(patterns.size(), tapi->RingPatterns().size());
    }
    // Rings at the gaps from now on, then time for the window to end.
    void ring(const std::vector<int>& gaps, std::int64_t after = 11000) {
        // A list of n gaps makes n + 1 rings, the first at the present time, so an empty list is a
        // single ring. The wait below counts from that first ring; its default of 11000 ms
        // outlasts even a 10 s window.
        far().ringCadence(QList<int>(gaps.begin(), gaps.end()));
        clock_.advance(after);
    }
    std::vector<std::int64_t> ringTimes(std::int64_t from) const {
        std::vector<std::int64_t> out;
        for (const auto& e : events)
            if (e.code == kEvRing) out.push_back(e.time - from);
        return out;
    }
    // Stage 0 carries the outcome, with an empty record when nothing matched. The first one
    // recorded is returned, so a test with two calls has to clear stages in between. The pointer
    // goes into the vector and is lost when that grows or is cleared.
    const Stage* finalStage() const {
        for (const auto& s : stages)
            if (s.stage == 0) return &s;
        return nullptr;
    }
};

class CTAPICallerIDTest : public TapiFixture {};

} // namespace

// ---------------------------------------------------------------------------------------------
// Ring events

TEST_F(CTAPIRingTest, RingEventsByCadenceAndWindow) {
    struct Case {
        bool distinctive;
        int seconds;
        int gap;
        int rings;
        std::vector<std::int64_t> events; // ms after the first ring
        // The window after the range check: 2, 4 and 10 are kept, while 1 and 12 fall back to 4.
        // Rows without distinctive ring do not compare it.
        int usedSeconds;
    };
    // With distinctive ring on, the expected times fit one rule: a ring is reported when at least
    // a window's length has passed since the last reported one. In the last row rings come at 0,
    // 3000, 6000, 9000 and 12000; with a 10 s window the middle three are held back and 12000 is
    // reported. Gaps of 6000 exceed a 4 s window, so nothing is held back there.
    const Case cases[] = {
        {false, 4, 2000, 4, {0, 2000, 4000, 6000}, 4},
        {true, 4, 6000, 4, {0, 6000, 12000, 18000}, 4},
        {true, 4, 2000, 5, {0, 4000, 8000}, 4}, // the first ring and then every second
        {true, 12, 2000, 3, {0, 4000}, 4},      // out of range: 4
        {true, 1, 2000, 3, {0, 4000}, 4},
        {true, 2, 1000, 3, {0, 2000}, 2},
        {true, 10, 3000, 5, {0, 12000}, 10},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << "distinctive " << tc.distinctive << " seconds "
                                        << tc.seconds << " gap " << tc.gap);
        make();
        tapi->m_nSampleSeconds = tc.seconds;
        tapi->SetDistinctiveRing(tc.distinctive);
        offer();
        // Taken after the offer, so that the first ring is at offset 0 whatever the set-up did to
        // the clock.
        std::int64_t start = clock_.ticks();
        far().rings(tc.rings, tc.gap);
        // Covers the last ring with one gap to spare and then the longest window: 5 rings at 2000
        // ms give 10000 + 11000.
        clock_.advance(std::int64_t{tc.gap} * tc.rings + 11000);
        EXPECT_EQ(tc.events, ringTimes(start));
        for (const auto& e : events) {
            if (e.code == kEvRing) {
                EXPECT_EQ("0", e.text);
            }
        }
        if (tc.distinctive) {
            EXPECT_EQ(tc.usedSeconds, tapi->m_nSampleSeconds);
            EXPECT_TRUE(logged("DRSample time " + std::to_string(tc.usedSeconds * 1000)));
            // The window ends once, a window's length after the first ring.
            ASSERT_EQ(1, std::count_if(stages.begin(), stages.end(),
                                       [](const Stage& s) { return s.stage == 98; }));
        } else {
            EXPECT_TRUE(stages.empty());
        }
    }
}

// Two messages that arrive outside a call: the ring is dropped, while the reinit is passed to the
// owner.
TEST_F(CTAPIRingTest, RingsWithoutACallAndReinit) {
    open();
    far().ring();
    clock_.runPending();
    EXPECT_EQ(0u, countOf(kEvRing)); // no call handle yet
    far().reinit();
    clock_.runPending();
    ASSERT_NE(nullptr, find(kEvReinit));
    EXPECT_EQ("Reinit", find(kEvReinit)->text);
}

// ---------------------------------------------------------------------------------------------
// Matching

TEST_F(CTAPIRingTest, MatchingTable) {
    struct Case {
        const char* what;
        std::vector<RingPattern> patterns;
        int seconds;
        std::vector<int> gaps;
        const char* matched; // null: none
        // Expected in the row where the first two intervals fit and the third does not. A miss on
        // the first or second interval moves on without this event.
        bool notPattern;     // -352 raised
    };
    // An interval of 0 in a pattern is not compared. A single gap of 3201 in a 6 s window
    // therefore matches 4000-0-0, although the window end adds a further interval of 2799. In the
    // three-interval rows 1000 is held against 3000, whose range is 2400 to 4800 less 1200, that
    // is 2400 to 3600, and fails.
    const Case cases[] = {
        {"just above the lower bound", {pattern("A", 4000, 0, 0)}, 6, {3201}, "A", false},
        {"just below the upper bound", {pattern("A", 4000, 0, 0)}, 6, {4799}, "A", false},
        {"on the lower bound", {pattern("A", 4000, 0, 0)}, 6, {3200}, nullptr, false},
        {"on the upper bound", {pattern("A", 4000, 0, 0)}, 6, {4800}, nullptr, false},
        {"disabled", {pattern("Off", 4000, 0, 0, false)}, 6, {4000}, nullptr, false},
        {"first of two",
         {pattern("C", 4000, 0, 0), pattern("D", 4000, 0, 0)},
         6,
         {4000},
         "C",
         false},
        // Window 6 s, rings 0, 1, 2, 3 s: measured 1000-1000-1000.
        {"three intervals", {pattern("E", 1000, 1000, 1000)}, 6, {1000, 1000, 1000}, "E", false},
        {"only the third fails",
         {pattern("E", 1000, 1000, 3000)},
         6,
         {1000, 1000, 1000},
         nullptr,
         true},
        {"the second fails",
         {pattern("F", 1000, 3000, 1000)},
         6,
         {1000, 1000, 1000},
         nullptr,
         false},
        // One ring in a 4 s window: the window end makes the one interval.
        {"a single ring", {pattern("G", 4000, 0, 0)}, 4, {}, "G", false},
        {"no patterns", {}, 4, {1000}, nullptr, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The rows need a fresh engine and empty recordings, since the checks below count stages
        // and events exactly.
        make();
        distinctive(tc.seconds, tc.patterns);
        offer();
        ring(tc.gaps);
        const Stage* last = finalStage();
        ASSERT_NE(nullptr, last);
        if (tc.matched) {
            // The match is visible in two places, the record handed over with stage 0 and the
            // engine's current pattern; both have to name the same one.
            ASSERT_TRUE(last->record.has_value());
            EXPECT_EQ(tc.matched, RingPatternName(*last->record));
            EXPECT_EQ(tc.matched, RingPatternName(*tapi->CurrentRingPattern()));
            EXPECT_EQ(std::string("MBX-") + tc.matched,
                      RingPatternMailbox(*tapi->CurrentRingPattern()));
            EXPECT_EQ(RingPattern::kFaxLine, tapi->CurrentRingPattern()->Flags);
            EXPECT_EQ(3, tapi->CurrentRingPattern()->AnswerOnRing);
        } else {
            EXPECT_FALSE(last->record.has_value());
        }
        EXPECT_EQ(tc.notPattern ? 1u : 0u, countOf(kEvNotPattern));
        if (tc.notPattern) {
            // The name can be fixed in the text because the one row that expects this event uses
            // pattern E.
            EXPECT_EQ("Does not appear to be pattern \"E\".", find(kEvNotPattern)->text);
        }
        // Stage 98 first, one 99 per pattern in file order up to the match, then 0 once.
        std::size_t shown = tc.patterns.size();
        // Without a match the search runs through the whole list, so shown stays at its size; a
        // disabled pattern still counts. With a match it is the position plus one: "first of two"
        // gives 1, hence three stages, 98, 99 and 0. The test on matched keeps a null pointer out
        // of the string comparison below.
        for (std::size_t i = 0; tc.matched && i < tc.patterns.size(); ++i)
            if (RingPatternName(tc.patterns[i]) == tc.matched) {
                shown = i + 1;
                break;
            }
        // Has to be fatal: the loop below indexes stages up to shown and would read past the end
        // of a shorter list.
        ASSERT_EQ(shown + 2, stages.size());
        EXPECT_EQ(98, stages.front().stage);
        EXPECT_EQ(0, stages.back().stage);
        for (std::size_t i = 0; i < shown; ++i) {
            EXPECT_EQ(99, stages[i + 1].stage);
            EXPECT_EQ(RingPatternName(tc.patterns[i]), RingPatternName(*stages[i + 1].record));
        }
    }
}

TEST_F(CTAPIRingTest, ExtremeIntervalsAndVariancesMatchWithoutOverflow) {
    constexpr int kMax = std::numeric_limits<std::int32_t>::max();
    constexpr int kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* what;
        int interval1;
        int variance;
        bool matched;
    };
    // Take the bounds as the interval plus and minus its variance in percent, and a measured 4000.
    // At 100 percent the lower bound is 0, so even the largest interval takes it. At -20 the
    // bounds swap to 4800 and 3200 and nothing lies between them. At 0 both are 4000, and excluded
    // bounds reject even the exact value. Multiplying the largest interval by the variance would
    // not fit in 32 bits.
    const Case cases[] = {
        {"the largest interval", kMax, 20, false},
        {"the smallest interval", kMin, 20, false},
        {"the largest interval, any deviation", kMax, 100, true},
        {"the largest variance", 4000, kMax, true},
        {"the smallest variance", 4000, kMin, false},
        {"a negative variance", 4000, -20, false},
        {"no variance", 4000, 0, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        make();
        distinctive(6, {pattern("X", tc.interval1, 0, 0)});
        // Must follow distinctive(), which sets the variance to 20 itself.
        tapi->m_nVariance = tc.variance;
        offer();
        ring({4000});
        const Stage* last = finalStage();
        ASSERT_NE(nullptr, last);
        EXPECT_EQ(tc.matched, last->record.has_value());
    }
}

TEST_F(CTAPIRingTest, StagesRunOnTheUiThreadWithTheMeasuredRecord) {
    distinctive(6, {pattern("A", 1000, 2000, 0)});
    offer();
    const std::int64_t start = clock_.ticks();
    ring({1000, 2000});
    // Stage 98 with the measured intervals, 99 with the one pattern tried, and 0 with the match.
    ASSERT_EQ(3u, stages.size());
    for (const auto& s : stages)
        EXPECT_EQ(std::this_thread::get_id(), s.thread);
    // Rings at 0, 1000, 3000; the window ends at 6000.
    const RingPattern& measured = *stages[0].record;
    EXPECT_EQ(1000, measured.Interval1);
    EXPECT_EQ(2000, measured.Interval2);
    EXPECT_EQ(3000, measured.Interval3);
    EXPECT_EQ(6, measured.SampleSeconds);
    // The measured record is no pattern yet, so it has no name.
    EXPECT_EQ("", RingPatternName(measured));
    // The match: the pattern's own fields with the measured intervals.
    const RingPattern& matched = *stages[2].record;
    EXPECT_EQ("A", RingPatternName(matched));
    EXPECT_EQ(3000, matched.Interval3);
    EXPECT_EQ(1, matched.Enabled);
    EXPECT_TRUE(logged("call pattern 1000-2000-3000"));
    // This line prints the intervals stored in the pattern, hence the 0 in third place where the
    // handed-over record has 3000.
    EXPECT_TRUE(logged("using pattern A 1000-2000-0"));
    // The end of the window came a window's length after the first ring.
    const Event* using_ = nullptr;
    for (const auto& e : events)
        if (e.code == kEvLog && e.text == "using pattern A 1000-2000-0") using_ = &e;
    ASSERT_NE(nullptr, using_);
    EXPECT_EQ(6000, using_->time - start);
}

// The first call matches at 2000. The second rings at 1000, outside 1600 to 2400, so any name left
// in the current pattern could come only from the first call.
TEST_F(CTAPIRingTest, AMatchDoesNotCarryOverToTheNextCall) {
    distinctive(4, {pattern("A", 2000, 0, 0)});
    offer();
    ring({2000});
    ASSERT_NE(nullptr, finalStage());
    ASSERT_TRUE(finalStage()->record.has_value());

    far().hangUp();
    clock_.runPending();
    // Hanging up also closes the line, which is why it is opened again before the next offer.
    tapi->HangUp();
    clock_.runPending();
    ASSERT_EQ(0, tapi->OpenLine(0));
    clock_.runPending();
    // finalStage() returns the first stage 0 it meets and would otherwise find the first call's
    // match.
    stages.clear();
    far().offer();
    clock_.runPending();
    ring({1000});
    ASSERT_NE(nullptr, finalStage());
    EXPECT_FALSE(finalStage()->record.has_value());
    EXPECT_TRUE(logged("no pattern found"));
    // Without a match the current pattern holds the measured intervals and an empty name.
    EXPECT_EQ(1000, tapi->CurrentRingPattern()->Interval1);
    EXPECT_EQ("", RingPatternName(*tapi->CurrentRingPattern()));
}

TEST_F(CTAPIRingTest, MissingOrDamagedPatternFile) {
    // No file: an empty list, and sampling ends with null.
    tapi->SetDistinctiveRing(true);
    EXPECT_TRUE(tapi->RingPatterns().empty());
    // A file of one record and a short tail reads one pattern.
    RingPattern p = pattern("A", 2000, 0, 0);
    // The file is a plain sequence of record images. The length is given because the record
    // contains zero bytes that would end a C string.
    std::string bytes(reinterpret_cast<const char*>(&p), sizeof p);
    writeFileText(RingPatternsPath(), bytes + std::string(100, 'x'));
    // Needed because distinctive ring was switched on before the file existed, when the list came
    // out empty.
    tapi->LoadRingPatterns();
    ASSERT_EQ(1u, tapi->RingPatterns().size());
    EXPECT_EQ("A", RingPatternName(*tapi->RingPatterns()[0]));
}

TEST_F(CTAPIRingTest, TheEngineGoesWhileTheWindowIsOpen) {
    distinctive(4, {pattern("A", 2000, 0, 0)});
    offer();
    far().rings(2, 1000);
    // The rings are at 0 and 1000 and the window runs to 4000, so the engine goes with the window
    // still open; the 6000 ms that follow pass its end.
    clock_.advance(1500);
    tapi.reset(); // the sample thread is ended; its late window end finds nobody
    clock_.advance(6000);
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(0, TimerThread::LiveCount());
}

// ---------------------------------------------------------------------------------------------
// Caller ID

TEST_F(CTAPICallerIDTest, NameAndNumberAreDeliveredAtOnce) {
    offer();
    const std::int64_t t = clock_.ticks();
    far().callerId("Ann Smith", "7135551212");
    clock_.runPending();
    ASSERT_EQ(1u, callerIds.size());
    EXPECT_EQ(1, callerIds[0].present);
    EXPECT_EQ("Ann Smith", callerIds[0].name);
    EXPECT_EQ("7135551212", callerIds[0].number);
    // Delivered without waiting: with both parts known no time passes on the clock.
    EXPECT_EQ(t, callerIds[0].time);
    // Once per call: rings and more call information deliver nothing more.
    far().callerId("Someone Else", "1");
    // The second of these rings is an event that can trigger a delivery by itself, as the next
    // test shows; here it finds the work done. The ring events still reach the owner.
    far().rings(3, 1000);
    clock_.advance(5000);
    EXPECT_EQ(1u, callerIds.size());
    EXPECT_EQ(3u, countOf(kEvRing));
}

TEST_F(CTAPICallerIDTest, NumberOnlyWaitsForTheTimerOrTheSecondRing) {
    struct Case {
        const char* what;
        std::int64_t secondRing; // ms after the call information; -1: none
        std::int64_t delivered;
    };
    // The wait ends after 500 ms or at the second ring, whichever comes first. In the first row
    // the ring at 800 comes after the timer and must not deliver again.
    for (const auto& tc : {Case{"timer first", 800, 500}, Case{"second ring first", 300, 300},
                           Case{"no second ring", -1, 500}}) {
        SCOPED_TRACE(tc.what);
        make();
        offer();
        // Rung before the call information, so that the ring scheduled below counts as the second.
        far().ring();
        clock_.runPending();
        const std::int64_t t = clock_.ticks();
        far().callerId("", "5551212", LINECALLPARTYID_ADDRESS);
        if (tc.secondRing >= 0) far().ring(t + tc.secondRing);
        // One millisecond short of the timer, to show that nothing goes out early. The row with a
        // ring at 300 has its delivery by now.
        clock_.advance(499);
        if (tc.delivered == 500) {
            EXPECT_TRUE(callerIds.empty());
        }
        clock_.advance(2000);
        ASSERT_EQ(1u, callerIds.size());
        EXPECT_EQ(tc.delivered, callerIds[0].time - t);
        EXPECT_EQ(1, callerIds[0].present);
        EXPECT_EQ("Unknown", callerIds[0].name);
        EXPECT_EQ("5551212", callerIds[0].number);
    }
}

TEST_F(CTAPICallerIDTest, BlockedUnavailableAndFailedReads) {
    // Blocked: both count as known; the number is the zero template.
    offer();
    far().callerId("", "", LINECALLPARTYID_BLOCKED);
    clock_.runPending();
    ASSERT_EQ(1u, callerIds.size());
    EXPECT_EQ("Blocked", callerIds[0].name);
    EXPECT_EQ("000000000000", callerIds[0].number);
    EXPECT_TRUE(logged("Caller is blocked"));

    // Unavailable: a name only, so it waits.
    make();
    offer();
    far().callerId("", "", LINECALLPARTYID_UNAVAIL);
    // Passes the 500 ms wait that a name without a number goes through.
    clock_.advance(600);
    ASSERT_EQ(1u, callerIds.size());
    EXPECT_EQ("Unavailable", callerIds[0].name);
    EXPECT_EQ("000000000000", callerIds[0].number);

    // A failed read delivers nothing by itself; the second ring delivers with present 0.
    make();
    offer();
    far().callerIdUnreadable();
    // Twice the usual wait: a failed read starts no timer, so nothing comes until the rings below.
    clock_.advance(1000);
    EXPECT_TRUE(callerIds.empty());
    EXPECT_TRUE(logged("\t!lineGetCallInfo"));
    far().rings(2, 1000);
    clock_.advance(1500);
    ASSERT_EQ(1u, callerIds.size());
    // The owner is still told once, with placeholder texts and present at 0 to mark that nothing
    // was read.
    EXPECT_EQ(0, callerIds[0].present);
    EXPECT_EQ("Unknown", callerIds[0].name);
    EXPECT_EQ("000000000000", callerIds[0].number);
}

// Once the call is answered, neither call information nor a second ring leads to a delivery.
TEST_F(CTAPICallerIDTest, NothingAfterTheAnswer) {
    connect(false);
    far().callerId("Late", "5551212");
    far().rings(3, 500);
    clock_.advance(3000);
    EXPECT_TRUE(callerIds.empty());
}

TEST_F(CTAPICallerIDTest, NetworkTextIsCleanedAndCutToTheCallRecord) {
    struct Case {
        const char* what;
        std::string name, number;           // the bytes the modem reported
        std::string shownName, shownNumber; // what the owner is handed
    };
    // Longer than both limits, so the name is cut at 63 bytes and the number at 31.
    const std::string longName(70, 'n');
    // Control characters are dropped one by one, so the printable "[31m" of the escape sequence
    // stays. The first name is 15 bytes before the filler and keeps 48 of its 70. In the second
    // row byte 0x80 becomes a control character in Latin-1 and vanishes, while 0xBF becomes the
    // two bytes C2 BF. The number is built from single characters because a literal would end at
    // its NUL.
    const Case cases[] = {
        {"control bytes and UTF-8", "Bob\x01\x1b[31m Jones\t\xC3\xA9" + longName,
         "555\r\n1212" + longName, ("Bob[31m Jones\xC3\xA9" + longName).substr(0, 63),
         ("5551212" + longName).substr(0, 31)},
        // Bytes that are no UTF-8 are read as Latin-1; a NUL ends nothing.
        {"Latin-1 and a stray continuation byte", "M\xFCller \x80\xBF",
         std::string{'5', '5', '\0', '5', '\xFF'}, "M\xC3\xBCller \xC2\xBF", "555\xC3\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        offer();
        far().callerId(QByteArray::fromStdString(c.name), QByteArray::fromStdString(c.number));
        clock_.runPending();
        ASSERT_EQ(1u, callerIds.size());
        EXPECT_EQ(c.shownName, callerIds[0].name);
        EXPECT_EQ(c.shownNumber, callerIds[0].number);
    }
}

TEST_F(CTAPICallerIDTest, TheEngineGoesWhileTheDeliveryWaits) {
    offer();
    far().callerId("", "5551212", LINECALLPARTYID_ADDRESS);
    // Well inside the 500 ms wait, so the delivery is still pending when the engine goes.
    clock_.advance(100);
    tapi.reset();
    clock_.advance(1000); // the timer was cancelled with the engine: nothing runs on it
    EXPECT_TRUE(callerIds.empty());

    // A new engine takes over the process's one waiting slot.
    tapi = std::make_unique<CTAPI>(sim.get());
    // A new engine has no owner yet; the fixture's wiring has to be repeated or no caller ID would
    // reach callerIds.
    tapi->m_pUser = this;
    tapi->m_pCallbacks = &callbacks;
    offer();
    far().callerId("", "7135551212", LINECALLPARTYID_ADDRESS);
    clock_.advance(600);
    ASSERT_EQ(1u, callerIds.size());
    EXPECT_EQ("7135551212", callerIds[0].number);
}

TEST_F(CTAPICallerIDTest, ClosingTheLineCancelsTheDelivery) {
    offer();
    far().callerId("", "5551212", LINECALLPARTYID_ADDRESS);
    clock_.advance(100);
    tapi->CloseLine();
    // Passes the moment at which the delivery was due, 400 ms after the line closed.
    clock_.advance(1000);
    EXPECT_TRUE(callerIds.empty());
}
