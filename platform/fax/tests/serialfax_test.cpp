// Faxes on the serial line: the fax session over the serial provider against the emulated
// modem in class 1, with a fax machine on its line, in real time.

#include "platform/fax/faxsession.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/lineaudio.h"
#include "platform/tapi/tests/serialtest.h"

#include <QDir>

#include <atomic>
#include <thread>

using namespace platform;
using namespace platform::fax;
using namespace platform::tapi;

namespace {

constexpr std::uint32_t kVersion = 0x00010004;
constexpr std::uint32_t kVoice = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;

// Draws a black border 8 pixels wide on the top, left and right edges, then fills odd-numbered
// bands of 20 rows, counted from 0, below band `stripes`, out to x = 599. With stripes at 4, bands
// 1 and 3 turn black, which are rows 20 to 39 and 60 to 79. The drawing is fixed by the argument,
// so a received page can be compared bit for bit.
FaxPage testPage(int stripes) {
    FaxPage p;
    p.resize(kFaxWidth, 600);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (x < 8 || y < 8 || x >= p.width - 8 || (y / 20 < stripes && (y / 20) % 2 && x < 600))
                p.setBlack(x, y);
    return p;
}

// The send side's calls through the serial provider itself.
class ProviderDialer : public FaxDialer {
public:
    // Holds the modem and the message list by reference: both must outlive the dialer, and
    // messages that arrive later are seen by CallState without any callback.
    ProviderDialer(SerialModem& m, LineHandle l, std::vector<TapiMessage>& msgs)
        : modem_(m), line_(l), messages_(msgs) {}
    // A negative result is an immediate refusal and gives the session its reason. Any other result
    // only means that the request was taken; whether the call connects shows up later in the
    // messages that CallState reads.
    bool PlaceCall(const std::string& number, std::string& reason) override {
        LineCallParams params;
        params.mediaMode = LINEMEDIAMODE_G3FAX;
        if (modem_.lineMakeCall(line_, &call_, number, 0, &params) < 0) {
            reason = "No dial tone";
            return false;
        }
        return true;
    }
    // Replays the whole message list on each call and lets the last matching state win: CONNECTED
    // followed by DISCONNECTED gives Ended. Messages of other calls are skipped, other call states
    // change nothing, and with no match the call still counts as dialling.
    State CallState() const override {
        State s = State::Dialing;
        for (const auto& m : messages_) {
            if (m.msg != LINE_CALLSTATE || m.device != call_) continue;
            if (m.p1 == LINECALLSTATE_CONNECTED) s = State::Connected;
            if (m.p1 == LINECALLSTATE_DISCONNECTED || m.p1 == LINECALLSTATE_IDLE) s = State::Ended;
        }
        return s;
    }
    std::string EndReason() const override { return "Hung up"; }
    std::shared_ptr<MediaChannel> Channel() override {
        VarString id;
        if (modem_.lineGetID(line_, 0, call_, LINECALLSELECT_CALL, "comm/datamodem", &id) < 0 ||
            id.data.size() < 4)
            return nullptr;
        // The handle comes as four bytes, lowest first, so the loop runs from the last byte down.
        // Bytes 01 02 00 00 give 0, 0, 0x02 and then 0x0201. The cast to unsigned char keeps a
        // byte of 0x80 or more from being sign-extended over the higher ones.
        std::uint32_t h = 0;
        for (int i = 3; i >= 0; --i)
            h = (h << 8) | static_cast<unsigned char>(id.data[static_cast<std::size_t>(i)]);
        return openMediaChannel(h);
    }
    // May be called repeatedly: the flag lets at most one lineDrop through, and a zero call_ means
    // there is no call to drop.
    void HangUp() override {
        if (call_ && !hungUp_) modem_.lineDrop(call_);
        hungUp_ = true;
    }
    CallHandle call_ = 0;

private:
    SerialModem& modem_;
    LineHandle line_;
    std::vector<TapiMessage>& messages_;
    bool hungUp_ = false;
};

// Runs each fax in real time, with the far machine on its own thread while the test thread pumps
// the provider's messages. A receive goes through openLine, ringing, answerAndHandOver, finished
// and lineIsBackInVoice in that order, since each step relies on the call state the one before it
// reached.
class SerialFax : public SerialFixture {
protected:
    // The order matters: the peer thread uses the emulator and the stop flag, so it is told to
    // stop and joined before anything it uses goes away, and destroying a joinable std::thread
    // would end the process. The session is released before the base fixture takes down the modem
    // under it.
    void TearDown() override {
        stop = true;
        if (peer.joinable()) peer.join();
        session.reset();
        SerialFixture::TearDown();
    }

    std::string writeFax(const std::string& name, int pages) {
        const std::string path = dir.path().toStdString() + "/" + name;
        TiffFaxWriter w;
        std::string error;
        EXPECT_TRUE(w.open(path, error)) << error;
        for (int i = 0; i < pages; ++i)
            EXPECT_TRUE(w.addPage(testPage(i + 2), error)) << error;
        EXPECT_TRUE(w.close());
        return path;
    }

    // Opens for fax as well as voice, so the same open line serves the voice answer and the later
    // fax call.
    LineHandle openLine() {
        app = init(*modem);
        LineHandle h = 0;
        EXPECT_EQ(0, modem->lineOpen(app, 0, &h, kVersion, 77,
                                     LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                                     kVoice | LINEMEDIAMODE_G3FAX));
        return h;
    }

    // The fax machine rings (in its own thread) until the line answers; returns the call.
    CallHandle ringing(const std::string& file, bool ecm) {
        EmulatedFaxCaller c;
        c.file = file;
        c.ecm = ecm;
        c.rings = 10;
        c.everyMs = 1000;
        c.limitMs = 120000;
        // The caller's settings are captured by value because the thread goes on through the whole
        // fax, long after this function has returned.
        peer = std::thread([this, c] {
            playFaxCaller(*emulator, c, [this] { return stop.load(); }, [](const std::string&) {});
        });
        EXPECT_TRUE(pump([&] { return hasState(LINECALLSTATE_OFFERING); }, 15000));
        // The call handle is taken from the newest call state message. Without one the result is
        // 0, which the tests check before they answer.
        const TapiMessage* m = last(LINE_CALLSTATE);
        return m ? m->device : 0;
    }

    // Answers in voice; with `now` the call goes to fax at once (the answer policy), else when
    // the line reports the fax calling tone.
    void answerAndHandOver(CallHandle call, bool now) {
        // Requests that complete later return a positive id, hence the test for more than 0 and
        // the separate wait for the state; calls that complete at once are compared with 0.
        ASSERT_GT(modem->lineAnswer(call), 0);
        ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_CONNECTED); }));
        if (!now) {
            ASSERT_EQ(0, modem->lineMonitorMedia(call, LINEMEDIAMODE_G3FAX));
            ASSERT_TRUE(pump([&] { return has(LINE_MONITORMEDIA, LINEMEDIAMODE_G3FAX); }, 15000));
        }
        // Passthrough has to come before the channel is opened: the checks below expect a channel
        // that carries a fax modem, which the session then drives.
        ASSERT_GT(modem->lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 9600, 115200, nullptr),
                  0);
        VarString id;
        ASSERT_EQ(0, modem->lineGetID(line, 0, call, LINECALLSELECT_CALL, "comm/datamodem", &id));
        auto channel = openMediaChannel(SerialModem::kCommHandle);
        ASSERT_NE(channel, nullptr);
        ASSERT_NE(channel->faxModem(), nullptr);
        session = MakeFaxSession();
        session->Props.ReceiveDir = inbox();
        session->SetChannel(channel);
        session->Receive(0);
    }

    std::string inbox() {
        const std::string d = dir.path().toStdString() + "/Messages";
        QDir().mkpath(QString::fromStdString(d));
        return d;
    }

    // The default limit is longer than the 120 seconds given to the far machine, so a stalled
    // exchange can run out at that end first.
    bool finished(int ms = 150000) {
        return pump([&] { return session->Status().CurrentStatus == kFaxFinished; }, ms);
    }

    // Compares decoded pixels, so the two files may be compressed differently. The page counts
    // must match before the loop, which indexes both lists by the same number.
    void samePages(const std::string& a, const std::string& b) {
        std::vector<FaxPage> pa, pb;
        std::string error;
        ASSERT_TRUE(ReadFaxPages(a, pa, error)) << error;
        ASSERT_TRUE(ReadFaxPages(b, pb, error)) << error;
        ASSERT_EQ(pa.size(), pb.size());
        for (std::size_t i = 0; i < pa.size(); ++i)
            EXPECT_TRUE(pa[i].bits == pb[i].bits) << "page " << i + 1 << " differs";
    }

    // After the call: on hook, back in voice mode with the reset string, and a new call rings in.
    void lineIsBackInVoice(CallHandle call) {
        modem->lineDrop(call);
        ASSERT_TRUE(pump([&] { return hasState(LINECALLSTATE_IDLE); }));
        EXPECT_TRUE(pump([&] {
            const auto c = emulator->commands();
            return std::count(c.begin(), c.end(), "ATZ") >= 2; // the open's and this call's
        }));
        // The lambda listing the commands runs only if the check fails, as the streamed message is
        // not evaluated otherwise.
        EXPECT_TRUE(emulator->saw("ATH0")) << [&] {
            std::string all;
            for (const auto& c : emulator->commands())
                all += c + " ";
            return all;
        }();
        // A single AT+FCLASS=8 could date from before the fax; the second shows the return to
        // voice.
        EXPECT_GE(emulator->countOf("AT+FCLASS=8"), 2u);
        EXPECT_FALSE(emulator->faxMode());
        // The first call left its own OFFERING in the list. Without clearing it, the wait below
        // would be met before the new ring was noticed.
        messages.clear();
        emulator->ring();
        EXPECT_TRUE(pump([&] { return hasState(LINECALLSTATE_OFFERING); }));
    }

    LineApp app = 0;
    LineHandle line = 0;
    std::thread peer;
    std::atomic<bool> stop{false};
    std::unique_ptr<FaxSession> session;
};

TEST_F(SerialFax, TwoPagesReceivedWithECM) {
    make({}, "ATZ", [](SerialModemConfig& c) { c.faxReceiveInit = "ATS7=55"; });
    line = openLine();
    const std::string source = writeFax("two.tif", 2);
    const CallHandle call = ringing(source, true);
    ASSERT_NE(call, 0u);
    answerAndHandOver(call, true);
    ASSERT_TRUE(finished());
    const FaxStatus st = session->Status();
    EXPECT_EQ(st.ErrorCode, 0) << st.ErrorDesc;
    EXPECT_EQ(st.Pages, 2);
    samePages(source, st.ReceiveFileName);
    // The fax init string of the settings, then class 1 and the answer.
    const auto cmds = emulator->commands();
    const auto ata = std::find(cmds.begin(), cmds.end(), "ATA");
    ASSERT_NE(ata, cmds.end());
    // Guards the two steps back from ATA below: at index 0 or 1 they would leave the front of the
    // list.
    ASSERT_GE(ata - cmds.begin(), 2);
    EXPECT_EQ(*(ata - 1), "AT+FCLASS=1");
    EXPECT_EQ(*(ata - 2), "ATS7=55");
    lineIsBackInVoice(call);
}

TEST_F(SerialFax, AFaxCallerHeardOnAVoiceCallIsHandedOver) {
    make();
    line = openLine();
    const std::string source = writeFax("two.tif", 2);
    const CallHandle call = ringing(source, false);
    ASSERT_NE(call, 0u);
    answerAndHandOver(call, false); // the caller's CNG, heard in the voice stream
    ASSERT_TRUE(finished());
    const FaxStatus st = session->Status();
    EXPECT_EQ(st.ErrorCode, 0) << st.ErrorDesc;
    EXPECT_EQ(st.Pages, 2);
    samePages(source, st.ReceiveFileName);
    lineIsBackInVoice(call);
}

TEST_F(SerialFax, TwoPagesSentDialledInClassOne) {
    make({}, "ATZ", [](SerialModemConfig& c) { c.faxSendInit = "ATS7=60"; });
    line = openLine();
    const std::string source = writeFax("two.tif", 2);
    const std::string got = dir.path().toStdString() + "/got.tif";
    // The far machine starts waiting before the session dials, so that it is there to take the
    // call.
    peer = std::thread([this, got] {
        awaitFaxCall(*emulator, got, true, 120000, [this] { return stop.load(); },
                     [](const std::string&) {});
    });
    auto dialer = std::make_shared<ProviderDialer>(*modem, line, messages);
    session = MakeFaxSession();
    session->SetDialer(dialer);
    session->Props.FaxFiles = source;
    session->Props.FaxNumber = "5550143";
    session->SendFax();
    ASSERT_TRUE(finished());
    const FaxStatus st = session->Status();
    EXPECT_EQ(st.ErrorCode, 0) << st.ErrorDesc;
    EXPECT_EQ(st.PagesCompleted, 2);
    // The session finishing says nothing about the far machine, which runs on another thread. Its
    // result is awaited before the file it writes is read.
    ASSERT_TRUE(pump([&] { return emulator->faxResult().done; }));
    EXPECT_EQ(emulator->faxResult().code, 0) << emulator->faxResult().text;
    samePages(source, got);
    const auto cmds = emulator->commands();
    // Matches the whole command, so a dial string with anything added to the number would not be
    // found.
    const auto dial = std::find(cmds.begin(), cmds.end(), "ATDT5550143");
    ASSERT_NE(dial, cmds.end()) << "dialled without the voice modifier";
    EXPECT_EQ(*(dial - 1), "AT+FCLASS=1");
    EXPECT_EQ(*(dial - 2), "ATS7=60");
    // The session hung up: back to voice.
    EXPECT_TRUE(pump([&] { return hasState(LINECALLSTATE_IDLE); }));
    EXPECT_TRUE(pump([&] { return emulator->countOf("AT+FCLASS=8") >= 2; }));
}

// Three pages leave more to come after the first is complete, so the hang-up falls inside the
// exchange and not at its end.
TEST_F(SerialFax, AFarEndThatHangsUpMidPage) {
    make();
    line = openLine();
    const std::string source = writeFax("three.tif", 3);
    const CallHandle call = ringing(source, false);
    ASSERT_NE(call, 0u);
    answerAndHandOver(call, true);
    // Into the second page, then the line drops.
    ASSERT_TRUE(pump([&] { return session->Status().Pages >= 1; }, 120000));
    // Gives the far machine real time to get into the next page; Pages has only just reported the
    // one before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    emulator->faxHangUp();
    ASSERT_TRUE(finished());
    const FaxStatus st = session->Status();
    EXPECT_GE(st.ErrorCode, kT30ErrorBase);
    EXPECT_FALSE(st.ErrorDesc.empty());
    // The page that came whole is kept.
    EXPECT_GE(st.Pages, 1);
    // Reads the file back instead of relying on the session's count: after a broken call it must
    // still open as a TIFF with at least one page.
    std::vector<TiffPageInfo> pages;
    std::string error;
    ASSERT_TRUE(ReadTiffInfo(st.ReceiveFileName, pages, error)) << error;
    EXPECT_GE(pages.size(), 1u);
    lineIsBackInVoice(call);
}

} // namespace
