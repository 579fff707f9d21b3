// The serial voice modem provider against the emulator: the open's probe, incoming calls with
// caller ID, dialling, and what a broken or vanished modem does to the line.

#include "platform/tapi/tests/serialtest.h"

#include <unistd.h>

using namespace platform::tapi;

namespace {

// Major version in the high half, minor in the low half: 1 and 4.
constexpr std::uint32_t kVersion = 0x00010004;
constexpr std::uint32_t kVoice = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;

class SerialModemTest : public SerialFixture {
protected:
    // Registers the application and opens device 0 with the right to own calls, without which the
    // tests could not answer. Ring messages are asked for separately, as an open alone does not
    // turn them on. The member app is set here, but line is left to the caller.
    LineHandle openLine() {
        app = init(*modem);
        LineHandle h = 0;
        EXPECT_EQ(0, modem->lineOpen(app, 0, &h, kVersion, 77,
                                     LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, kVoice));
        EXPECT_EQ(0, modem->lineSetStatusMessages(h, LINEDEVSTATE_RINGING, 0));
        return h;
    }
    // A call rung in, answered and streaming.
    CallHandle answered() {
        // Walks the call through each state in turn: ring, OFFERING, answer, audio. The handle is
        // taken from the last call state message, so it must be read once OFFERING is in.
        line = openLine();
        emulator->ring();
        EXPECT_TRUE(pump([&] { return hasState(LINECALLSTATE_OFFERING); }));
        CallHandle call = last(LINE_CALLSTATE)->device;
        // A positive result only means that the answer has started. The wait for the emulator's
        // stream below is what shows that the modem has really gone into voice.
        EXPECT_GT(modem->lineAnswer(call), 0);
        EXPECT_TRUE(pump([&] { return emulator->streaming(); }));
        EXPECT_TRUE(hasState(LINECALLSTATE_CONNECTED));
        return call;
    }
    LineApp app = 0;
    LineHandle line = 0;
};

TEST_F(SerialModemTest, TheOpenProbesTheModemAndSetsItUpForVoice) {
    ModemEmulatorOptions voiceOnly;
    voiceOnly.fax = false;
    make(voiceOnly);
    line = openLine();
    const auto cmds = emulator->commands();
    // Position of the command's first appearance. One that was never sent gives the size of the
    // list and so counts as later than all the others.
    auto at = [&](const std::string& c) {
        return std::find(cmds.begin(), cmds.end(), c) - cmds.begin();
    };
    // The reset string first, then our own result format, the questions, then voice mode.
    EXPECT_EQ("AT", cmds.front());
    EXPECT_LT(at("ATZ"), at("ATE0V1"));
    for (const char* c : {"AT+FCLASS=?", "AT+VSM=?", "AT+VLS=?", "AT+VCID=?", "AT+GMI", "AT+GMM"})
        EXPECT_LT(at("ATE0V1"), at(c)) << c;
    EXPECT_LT(at("AT+GMM"), at("AT+FCLASS=8"));
    EXPECT_LT(at("AT+FCLASS=8"), at("AT+VSM=128,8000")); // 16-bit linear is the first choice
    EXPECT_TRUE(emulator->saw("AT+VCID=1"));
    // The open ends with the modem on hook, ready to report rings.
    EXPECT_EQ("AT+VLS=0", cmds.back());
    // With class 1 missing from its list, the modem must not be switched there to ask for fax
    // modulations.
    EXPECT_FALSE(emulator->saw("AT+FCLASS=1"));

    LineDevCaps caps;
    ASSERT_EQ(0, modem->lineGetDevCaps(app, 0, kVersion, &caps));
    EXPECT_EQ("Voice Modem (" + linkPath() + ")", caps.lineName.value_or(""));
    EXPECT_NE(std::string::npos, caps.providerInfo.find("Dovrin Test Labs Loopback VM-2"));
    EXPECT_EQ(kVoice, caps.mediaModes);
    VarString id;
    EXPECT_EQ(LINEERR_OPERATIONUNAVAIL,
              modem->lineGetID(line, 0, 0, LINECALLSELECT_LINE, "comm/datamodem", &id));
}

TEST_F(SerialModemTest, TheClassListIsReadWhateverNumbersItHolds) {
    struct Case {
        const char* list;
        bool voice;
    };
    // Voice needs class 8, given alone or inside a range. A number too large for an int is skipped
    // without spoiling the rest, so "99999999999,8" has voice, but a range that ends in one is
    // dropped whole, so "8-99999999999" has not. 2147483647 is the largest int: stepping past it
    // at the end of a range would overflow.
    const Case cases[] = {
        {"(0-2),(8)", true},
        {"0,1.0,8", true},
        {"0,1,2", false},
        {"2147483644-2147483647,8", true},
        {"2147483647-2147483647", false},
        {"0-2147483647", true},
        {"99999999999,8", true},
        {"8-99999999999", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.list);
        ModemEmulatorOptions options;
        options.fclassList = tc.list;
        options.fax = false; // the list's numbers alone decide
        make(options);
        app = init(*modem);
        LineHandle h = 0;
        // The result is left unchecked, since only the probe matters here. Asking for data as a
        // monitor keeps the request itself from depending on voice.
        modem->lineOpen(app, 0, &h, kVersion, 77, LINECALLPRIVILEGE_MONITOR,
                        LINEMEDIAMODE_DATAMODEM);
        EXPECT_TRUE(emulator->saw("AT+FCLASS=?"));
        LineDevCaps caps;
        ASSERT_EQ(0, modem->lineGetDevCaps(app, 0, kVersion, &caps));
        EXPECT_EQ(tc.voice ? kVoice : LINEMEDIAMODE_DATAMODEM, caps.mediaModes);
        EXPECT_EQ(tc.voice, emulator->saw("AT+FCLASS=8"));
        // The provider goes before the emulator whose port it holds, and the dispatch in between
        // lets work already queued run out before the next case builds a new pair.
        modem.reset();
        platform::clock().waitDispatching(20);
        emulator.reset();
    }
}

// A modem that lists class 1 is asked its modulations there and offers G3 fax, with a comm
// handle for the fax session; it is back in voice mode for the calls.
TEST_F(SerialModemTest, AClassOneModemOffersFax) {
    make();
    line = openLine();
    const auto cmds = emulator->commands();
    auto at = [&](const std::string& c) {
        return std::find(cmds.begin(), cmds.end(), c) - cmds.begin();
    };
    // The class 1 questions are valid only while the modem is in class 1, so they must lie between
    // the switch to it and the switch to voice.
    EXPECT_LT(at("AT+FCLASS=?"), at("AT+FCLASS=1"));
    EXPECT_LT(at("AT+FCLASS=1"), at("AT+FTM=?"));
    EXPECT_LT(at("AT+FTM=?"), at("AT+FRM=?"));
    EXPECT_LT(at("AT+FRM=?"), at("AT+FCLASS=8"));
    EXPECT_EQ("AT+VLS=0", cmds.back());
    LineDevCaps caps;
    ASSERT_EQ(0, modem->lineGetDevCaps(app, 0, kVersion, &caps));
    EXPECT_EQ(kVoice | LINEMEDIAMODE_G3FAX, caps.mediaModes);
    VarString id;
    ASSERT_EQ(0, modem->lineGetID(line, 0, 0, LINECALLSELECT_LINE, "comm/datamodem", &id));
    ASSERT_EQ(4u, id.data.size());
    // The handle is stored low byte first: 0x34 0x12 would read as 0x1234. The casts to unsigned
    // char keep a byte of 0x80 or more from turning negative and filling the upper bits.
    EXPECT_EQ(SerialModem::kCommHandle, static_cast<std::uint32_t>(
                                             static_cast<unsigned char>(id.data[0]) |
                                             static_cast<unsigned char>(id.data[1]) << 8));
}

// The modem's <DLE>c (it heard a fax calling tone) is the call's fax report, once, and only
// while the application watches for G3 fax.
TEST_F(SerialModemTest, TheModemsFaxToneReportIsTheCallsFaxMedia) {
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "not watched");
        make();
        CallHandle call = answered();
        // The unwatched run monitors voice, so monitoring is on in both runs and only the media
        // mask differs.
        ASSERT_EQ(0, modem->lineMonitorMedia(call, watched ? LINEMEDIAMODE_G3FAX : kVoice));
        emulator->sendDle('c');
        emulator->sendDle('c');
        // The result is not checked because the unwatched run is meant to time out. There the full
        // wait gives a wrong report the time to show up.
        pump([&] { return has(LINE_MONITORMEDIA); }, 1500);
        const auto n = std::count_if(messages.begin(), messages.end(), [](const TapiMessage& m) {
            return m.msg == LINE_MONITORMEDIA && m.p1 == LINEMEDIAMODE_G3FAX;
        });
        EXPECT_EQ(n, watched ? 1 : 0);
        modem.reset();
        emulator.reset();
        // The list belongs to the fixture and outlives the provider. Old messages would satisfy
        // the next run's waits at once.
        messages.clear();
    }
}

// A drop and the line's close right after it: the hang-up still reaches the modem before the
// port closes, so the modem is on hook and the line opens again.
TEST_F(SerialModemTest, ACloseRightAfterADropLeavesTheModemOnHook) {
    make();
    CallHandle call = answered();
    // The drop only starts the hang-up and returns its id, so the close arrives while the command
    // is still on its way.
    ASSERT_GT(modem->lineDrop(call), 0);
    ASSERT_EQ(0, modem->lineClose(line));
    // The open already sent this command once as its last step; the second is the hang-up itself.
    EXPECT_TRUE(pump([&] { return emulator->countOf("AT+VLS=0") >= 2; }, 5000));
    EXPECT_TRUE(pump([&] { return !modem->portOpen(); }, 5000));
    EXPECT_FALSE(emulator->offHook());
    EXPECT_FALSE(emulator->streaming());
    LineHandle again = 0;
    // The same application opens again without a new initialize: the close ended the line, not the
    // registration.
    EXPECT_EQ(0, modem->lineOpen(app, 0, &again, kVersion, 77, LINECALLPRIVILEGE_OWNER, kVoice));
    EXPECT_TRUE(modem->portOpen());
}

TEST_F(SerialModemTest, AnOpenWithoutTheDeviceFailsAtOnce) {
    make();
    emulator->unplug();
    app = init(*modem);
    LineHandle h = 0;
    // The missing device gives NODEVICE, in contrast to the silent modem of the next test, whose
    // port opens and which gives OPERATIONFAILED.
    EXPECT_EQ(LINEERR_NODEVICE,
              modem->lineOpen(app, 0, &h, kVersion, 0, LINECALLPRIVILEGE_OWNER, kVoice));
    // It gave up at the device, without waiting for a modem to answer.
    EXPECT_TRUE(logged("cannot open " + linkPath()));
    EXPECT_FALSE(logged("no reply"));
}

TEST_F(SerialModemTest, AModemThatDoesNotAnswerFailsTheOpenInItsTimeOut) {
    make();
    emulator->setDeaf(true);
    app = init(*modem);
    LineHandle h = 0;
    EXPECT_EQ(LINEERR_OPERATIONFAILED,
              modem->lineOpen(app, 0, &h, kVersion, 0, LINECALLPRIVILEGE_OWNER, kVoice));
    EXPECT_TRUE(logged("no reply from " + linkPath()));
    // A failed open must release the port, or the second try below would find it taken.
    EXPECT_FALSE(modem->portOpen());
    // It answers again: the next open works.
    emulator->setDeaf(false);
    EXPECT_EQ(0, modem->lineOpen(app, 0, &h, kVersion, 0, LINECALLPRIVILEGE_OWNER, kVoice));
}

TEST_F(SerialModemTest, RingsAndCallerIdOfferTheCallAndAGiveUpEndsIt) {
    make();
    // The first call set up the emulator and its link. Only the provider is replaced, with a
    // shorter give-up time so that the test need not wait long for the rings to be missed.
    modem.reset();
    SerialModemConfig c;
    c.device = linkPath();
    c.ringGiveUpMs = 1500;
    c.log = [this](const std::string& s) { logLines.push_back(s); };
    modem = std::make_unique<SerialModem>(c);
    openLine();
    emulator->ring();
    // Control characters are stripped from what the modem reports.
    emulator->sendRaw("\r\nNMBR = 555\x01" "1234\r\nNAME = AL\x7FICE\r\n");
    emulator->ring();
    ASSERT_TRUE(pump([&] {
        return std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                   return m.msg == LINE_LINEDEVSTATE && m.p1 == LINEDEVSTATE_RINGING;
               }) == 2;
    }));
    // Offered before the first ring's report, the rings counted from 0.
    EXPECT_EQ(LINE_CALLSTATE, messages.front().msg);
    EXPECT_EQ(LINECALLSTATE_OFFERING, messages.front().p1);
    // The third parameter is the ring's number: 0 for the first, 1 for this second one.
    EXPECT_EQ(1, last(LINE_LINEDEVSTATE)->p3);
    ASSERT_TRUE(has(LINE_CALLINFO, LINECALLINFOSTATE_CALLERID));
    LineCallInfo info;
    ASSERT_EQ(0, modem->lineGetCallInfo(last(LINE_CALLINFO)->device, &info));
    // The modem sent 555, a control character, then 1234. In the source that literal is split in
    // two because a hex escape takes in all hex digits that follow it, and the number's digits
    // would have become part of it.
    EXPECT_EQ("5551234", info.callerID.value_or(""));
    EXPECT_EQ("ALICE", info.callerIDName.value_or(""));

    // No more rings come, so after 1.5 seconds the provider takes the caller for gone and ends the
    // call by itself, through DISCONNECTED to IDLE.
    ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_IDLE); }, 5000));
    EXPECT_TRUE(hasState(LINECALLSTATE_DISCONNECTED));
}

TEST_F(SerialModemTest, BlockedAndOutOfAreaCallerIdGiveTheirFlags) {
    make();
    openLine();
    emulator->ring();
    // P in place of the number means that the caller withheld it, O in place of the name that it
    // was not available from the caller's area.
    emulator->callerId("P", "O");
    ASSERT_TRUE(pump([&] { return has(LINE_CALLINFO); }));
    // Number and name are separate lines from the modem, so the first message may come before the
    // second flag is set. The loop asks again until it is.
    ASSERT_TRUE(pump([&] {
        LineCallInfo info;
        return modem->lineGetCallInfo(last(LINE_CALLINFO)->device, &info) == 0 &&
               (info.callerIDFlags & LINECALLPARTYID_OUTOFAREA);
    }));
    LineCallInfo info;
    ASSERT_EQ(0, modem->lineGetCallInfo(last(LINE_CALLINFO)->device, &info));
    EXPECT_TRUE(info.callerIDFlags & LINECALLPARTYID_BLOCKED);
    // The letters are markers and must not show up as a number or a name.
    EXPECT_FALSE(info.callerID);
    EXPECT_FALSE(info.callerIDName);
}

TEST_F(SerialModemTest, DigitsHangUpAndDropDuringACall) {
    make();
    CallHandle call = answered();
    ASSERT_EQ(0, modem->lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    emulator->sendDle('1');
    emulator->sendDle('#');
    ASSERT_TRUE(pump([&] { return has(LINE_MONITORDIGITS, '#'); }));
    EXPECT_TRUE(has(LINE_MONITORDIGITS, '1'));
    emulator->hangUp('b');
    ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_DISCONNECTED); }));
    // The modem goes on hook and gets the reset string.
    ASSERT_TRUE(pump([&] { return emulator->countOf("ATZ") >= 2; }));
    // The open sent the first reset and the hang-up the second, so by now the line must be
    // released.
    EXPECT_FALSE(emulator->offHook());
    EXPECT_FALSE(emulator->streaming());
    // The far end's hang-up leaves the call in DISCONNECTED. The application still has to drop it
    // before it becomes IDLE.
    EXPECT_GT(modem->lineDrop(call), 0);
    ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_IDLE); }));
}

TEST_F(SerialModemTest, GarbageFromTheModemIsLoggedAndIgnored) {
    make();
    CallHandle call = answered();
    ASSERT_EQ(0, modem->lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    // Unknown DLE codes in the stream, then a digit that still counts.
    emulator->sendRaw(std::string("\x10Z\x10\xff\x10\x01", 6));
    // The bytes before it are three pairs of DLE and an unknown code. If one of them threw the
    // reader out of step, this digit would be lost or misread.
    emulator->sendDle('5');
    ASSERT_TRUE(pump([&] { return has(LINE_MONITORDIGITS, '5'); }));
    EXPECT_TRUE(logged("unknown DLE code"));
    EXPECT_FALSE(hasState(LINECALLSTATE_DISCONNECTED));
    EXPECT_GT(modem->lineDrop(call), 0);
    ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_IDLE); }));

    // In command mode: an overlong line, control characters and unknown results.
    emulator->sendRaw(std::string(5000, 'x') + "\r\n\x01\x02\x1b[2J\r\nFOO BAR\r\n");
    // The first call's OFFERING is still in the list and would end the wait below before the new
    // ring is seen.
    messages.clear();
    emulator->ring();
    // A new offer after 5000 characters without a line end shows that the reader finds the next
    // line again.
    ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_OFFERING); }));
    EXPECT_TRUE(logged("ignored from the modem: FOO BAR"));
    EXPECT_TRUE(modem->portOpen());
}

TEST_F(SerialModemTest, UnpluggedDuringACallTheLineClosesAndOpensAgainOnceBack) {
    make();
    answered();
    emulator->unplug();
    // Losing the device takes the whole line, not just the call. The call still gets its
    // DISCONNECTED and IDLE, so that the application can clean up as usual.
    ASSERT_TRUE(pump([&] { return has(LINE_CLOSE); }));
    EXPECT_TRUE(hasState(LINECALLSTATE_DISCONNECTED));
    EXPECT_TRUE(hasState(LINECALLSTATE_IDLE));
    EXPECT_TRUE(logged("vanished"));
    EXPECT_FALSE(modem->portOpen());
    LineHandle h = 0;
    EXPECT_EQ(LINEERR_NODEVICE,
              modem->lineOpen(app, 0, &h, kVersion, 0, LINECALLPRIVILEGE_OWNER, kVoice));
    emulator->plug();
    EXPECT_EQ(0, modem->lineOpen(app, 0, &h, kVersion, 0, LINECALLPRIVILEGE_OWNER, kVoice));
}

TEST_F(SerialModemTest, AStuckStreamEndsTheCall) {
    make();
    answered();
    // The port stays open and the modem stays plugged in, but no audio arrives. Only the
    // provider's own time limit can notice this, hence the longer wait.
    emulator->setMuteStream(true);
    ASSERT_TRUE(pump([&] { return has(LINE_CLOSE); }, 8000));
    EXPECT_TRUE(hasState(LINECALLSTATE_DISCONNECTED));
    EXPECT_TRUE(logged("no audio from " + linkPath()));
}

TEST_F(SerialModemTest, DiallingResultsBecomeCallStates) {
    struct Case {
        const char* result;
        std::uint32_t state;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"VCON", LINECALLSTATE_CONNECTED, 0},
        {"BUSY", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY},
        {"NO DIALTONE", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE},
        {"NO ANSWER", LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER},
    };
    make();
    line = openLine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // The states of the case before would otherwise match: three of the four results end in
        // DISCONNECTED.
        messages.clear();
        emulator->setDialResult(c.result);
        CallHandle call = 0;
        ASSERT_GT(modem->lineMakeCall(line, &call, "T555 0123", 0, nullptr), 0);
        ASSERT_TRUE(pump([&] { return hasState(c.state, c.mode); }));
        EXPECT_TRUE(hasState(LINECALLSTATE_DIALING));
        // The provider adds the semicolon, which makes a modem return to command mode after
        // dialling instead of looking for a data carrier.
        EXPECT_EQ("T555 0123;", emulator->dialled().back());
        ASSERT_GT(modem->lineDrop(call), 0);
        ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_IDLE); }));
        // The IDLE message can come before the modem has finished hanging up. The next case must
        // not dial until it is on hook.
        ASSERT_TRUE(pump([&] { return !emulator->offHook(); }));
    }
}

TEST_F(SerialModemTest, ANumberThatWouldCarryAnotherCommandIsRefused) {
    make();
    line = openLine();
    // A semicolon would let another command follow, a carriage return would end the line and start
    // a new one, and the rest are a line feed, a character that is not dialled and nothing at all.
    // The number is refused whole, never shortened to its valid part.
    for (const char* number : {"555;ATH1", "555\rATZ", "555\n", "12+34", ""}) {
        CallHandle call = 0;
        EXPECT_EQ(LINEERR_INVALADDRESS, modem->lineMakeCall(line, &call, number, 0, nullptr))
            << number;
    }
    // Gives a command that was queued by mistake the time to reach the emulator before its lists
    // are checked.
    platform::clock().waitDispatching(100);
    EXPECT_TRUE(emulator->dialled().empty());
    for (const auto& c : emulator->commands())
        EXPECT_EQ(std::string::npos, c.find("555")) << c;
    EXPECT_TRUE(isDialable("*70,W1-800") == false); // "-" is no dial character
    EXPECT_TRUE(isDialable("P9,W@1234#"));
}

TEST_F(SerialModemTest, AFlashIsRefusedWhereTheModemHasNone) {
    make();
    CallHandle call = answered();
    // The exclamation mark stands for the flash. One such character refuses the whole string, so
    // the 1 before it is not sent either.
    EXPECT_EQ(LINEERR_OPERATIONUNAVAIL, modem->lineGenerateDigits(call, LINEDIGITMODE_DTMF, "1!", 0));
    // Unlike answer and drop, this returns 0 and not a request id. Its end is reported by
    // LINE_GENERATE.
    EXPECT_EQ(0, modem->lineGenerateDigits(call, LINEDIGITMODE_DTMF, "12", 60));
    ASSERT_TRUE(pump([&] { return has(LINE_GENERATE, LINEGENERATETERM_DONE); }));
}

} // namespace
