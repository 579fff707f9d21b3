// The Class 1 front end: against spandsp's T.31 modem with a fax machine on its line (whole
// exchanges, ECM and not), and against a modem scripted byte by byte (shielding at buffer
// edges, +FCERROR).

#include "platform/fax/class1.h"
#include "platform/fax/faxsession.h"
#include "platform/fax/tests/devicesteps.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/class1line.h"
#include "platform/tapi/faxmodem.h"
#include "platform/tapi/lineaudio.h"
#include "tests/support/dovrintest.h"

#include <QDir>

#include <spandsp.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

using namespace platform;
using namespace platform::fax;

namespace {

constexpr const char* kAllModulations = "24,48,72,73,74,96,97,98,121,122,145,146";

constexpr char DLE = 0x10;
constexpr char ETX = 0x03;

// The link over the in-process modem; bytes pass at once. chop: every read ends at the first
// DLE, so each shielded pair falls across two reads. fcerrors: that many AT+FRM commands are
// answered +FCERROR (as a modem does that hears V.21 instead) without reaching the modem.
struct LineLink : tapi::FaxModemLink {
    explicit LineLink(tapi::Class1Line& l) : line(l) {}
    void write(const std::string& bytes) override {
        if (t_inDeviceStep) ++writesInDeviceSteps;
        if (fcerrors > 0 && bytes.rfind("AT+FRM=", 0) == 0) {
            --fcerrors;
            buffered += "\r\n+FCERROR\r\n";
            return;
        }
        line.fromDte(bytes.data(), bytes.size());
    }
    std::string read() override {
        buffered += std::exchange(early, {}) + line.takeToDte();
        std::size_t n = buffered.size();
        if (chop) {
            const auto at = buffered.find(DLE);
            if (at != std::string::npos) n = at + 1;
        }
        std::string out = buffered.substr(0, n);
        buffered.erase(0, n);
        if (endedOnDle && !out.empty() && (out[0] == DLE || out[0] == ETX)) ++splitPairs;
        endedOnDle = !out.empty() && out.back() == DLE;
        return out;
    }
    std::size_t pending() const override { return 0; }
    bool isOpen() const override { return open; }
    std::string transmitModulations() const override { return kAllModulations; }
    std::string receiveModulations() const override { return kAllModulations; }

    tapi::Class1Line& line;
    std::string early; // what came after the call's CONNECT line
    std::string buffered;
    bool open = true;
    bool chop = false;
    int fcerrors = 0;
    bool endedOnDle = false;
    int splitPairs = 0; // shielded pairs that fell across two reads
    int writesInDeviceSteps = 0;
};

struct Ended {
    bool done = false;
    int code = -1;
    int pages = 0;
};

FaxPage testPage(int stripes) {
    FaxPage p;
    p.resize(kFaxWidth, 300);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (x < 8 || y < 8 || x >= p.width - 8 || (y / 20 < stripes && (y / 20) % 2 && x < 600))
                p.setBlack(x, y);
    return p;
}

void phaseE(t30_state_t* s, void* user, int code) {
    auto* e = static_cast<Ended*>(user);
    t30_stats_t stats{};
    t30_get_transfer_statistics(s, &stats);
    e->done = true;
    e->code = code;
    e->pages = std::max(stats.pages_tx, stats.pages_rx);
}

// Until the modem's answer has a CONNECT line; what follows it is the front end's.
bool untilConnect(tapi::Class1Line& line, LineLink& link, int limitMs = 20000) {
    std::string got;
    for (int t = 0; t < limitMs; t += 20) {
        line.advance();
        got += line.takeToDte();
        const auto at = got.find("CONNECT");
        if (at != std::string::npos) {
            const auto nl = got.find('\n', at);
            if (nl == std::string::npos) continue;
            link.early = got.substr(nl + 1);
            return true;
        }
    }
    return false;
}

void setUp(t30_state_t* t30, Ended& ended, bool ecm) {
    t30_set_supported_modems(t30, Class1Modems(kAllModulations, kAllModulations));
    t30_set_ecm_capability(t30, ecm ? 1 : 0);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION |
                                            T30_SUPPORT_T4_2D_COMPRESSION |
                                            T30_SUPPORT_T6_COMPRESSION);
    t30_set_tx_ident(t30, "555 0100");
    t30_set_phase_e_handler(t30, &phaseE, &ended);
}

class Class1 : public DovrinTest {
protected:
    std::string twoPages() {
        const std::string path = homePath("two.tif");
        TiffFaxWriter w;
        std::string error;
        EXPECT_TRUE(w.open(path, error)) << error;
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(w.addPage(testPage(i + 2), error)) << error;
        EXPECT_TRUE(w.close());
        return path;
    }

    void samePages(const std::string& a, const std::string& b) {
        std::vector<FaxPage> pa, pb;
        std::string error;
        ASSERT_TRUE(ReadFaxPages(a, pa, error)) << error;
        ASSERT_TRUE(ReadFaxPages(b, pb, error)) << error;
        ASSERT_EQ(pa.size(), pb.size());
        for (std::size_t i = 0; i < pa.size(); ++i) {
            EXPECT_EQ(pa[i].width, pb[i].width);
            EXPECT_EQ(pa[i].height, pb[i].height);
            EXPECT_TRUE(pa[i].bits == pb[i].bits) << "page " << i + 1 << " differs";
        }
    }


    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

TEST_F(Class1, ModulationListsGiveWholeFamiliesOnly) {
    struct Case {
        const char* ftm;
        const char* frm;
        int modems;
    } cases[] = {
        {kAllModulations, kAllModulations, T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17},
        {"24,48,72,96", "24,48,72,96", T30_SUPPORT_V27TER | T30_SUPPORT_V29},
        {"(24,48,72,73,74,96,97,98)", "24,48,72,96", T30_SUPPORT_V27TER | T30_SUPPORT_V29},
        {"24,48", "", 0},
        {"", "", 0},
        {"garbage,99999999999", "3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Class1Modems(c.ftm, c.frm), c.modems) << c.ftm << " / " << c.frm;
    EXPECT_EQ(Class1ModulationCode(T30_MODEM_V17, 14400, false), 145);
    EXPECT_EQ(Class1ModulationCode(T30_MODEM_V17, 14400, true), 146);
    EXPECT_EQ(Class1ModulationCode(T30_MODEM_V29, 9600, false), 96);
    EXPECT_EQ(Class1ModulationCode(T30_MODEM_V27TER, 2400, false), 24);
    EXPECT_EQ(Class1ModulationCode(T30_MODEM_V29, 14400, false), 0);
}

struct Outcome {
    Ended ended;
    tapi::FarFaxResult far;
    std::vector<std::string> commands;
    int splitPairs = 0;
};

// One exchange with the machine on the line: it sends (we receive) or receives (we send).
// The front end starts where the line's CONNECT to ATA or ATD left the modem.
Outcome exchange(bool receive, bool ecm, const std::string& source, const std::string& target,
                 const std::function<void(LineLink&)>& tweak = {}) {
    Outcome o;
    tapi::Class1Line line(/*farSends=*/receive, receive ? source : target, ecm);
    LineLink link(line);
    link.write("AT+FCLASS=1\r");
    if (receive) {
        line.ring();
        link.write("ATA\r");
    } else {
        link.write("ATDT5550100\r");
    }
    if (!untilConnect(line, link)) {
        ADD_FAILURE() << "no CONNECT to the call";
        return o;
    }
    if (tweak) tweak(link);
    Class1FrontEnd fe(/*calling=*/!receive,
                      std::shared_ptr<tapi::FaxModemLink>(&link, [](tapi::FaxModemLink*) {}));
    if (!fe.t30()) {
        ADD_FAILURE() << "no engine";
        return o;
    }
    setUp(fe.t30(), o.ended, ecm);
    if (receive)
        t30_set_rx_file(fe.t30(), target.c_str(), -1);
    else
        t30_set_tx_file(fe.t30(), source.c_str(), -1, -1);
    for (int t = 0; t < 600000 && !o.ended.done; t += 20) {
        fe.step(20);
        line.advance();
    }
    // The far machine's end comes with the last frames.
    for (int i = 0; i < 500 && !line.result().done; ++i)
        line.advance();
    o.far = line.result();
    o.commands = fe.commands();
    o.splitPairs = link.splitPairs;
    return o;
}

bool startsWith(const std::vector<std::string>& v, const std::string& prefix) {
    return std::any_of(v.begin(), v.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// A whole receive and a whole send, each with and without ECM: the pages arrive as they were
// sent and the commands are the Class 1 ones in their order.
TEST_F(Class1, WholeExchangesThroughTheModem) {
    const std::string source = twoPages();
    for (const bool ecm : {false, true}) {
        for (const bool receive : {true, false}) {
            SCOPED_TRACE(std::string(receive ? "receive" : "send") + (ecm ? " ECM" : ""));
            const std::string target = homePath(std::string("got-") + (receive ? "rx" : "tx") +
                                                (ecm ? "-ecm" : "") + ".tif");
            const Outcome o = exchange(receive, ecm, source, target);
            ASSERT_TRUE(o.ended.done) << ::testing::PrintToString(o.commands);
            EXPECT_EQ(o.ended.code, T30_ERR_OK) << t30_completion_code_to_str(o.ended.code);
            EXPECT_EQ(o.ended.pages, 2);
            EXPECT_EQ(o.far.code, T30_ERR_OK) << o.far.text;
            samePages(source, target);

            const auto& cmds = o.commands;
            // The training check at V.17 14400 (long training), the fastest both offer; the
            // pages after it with the short one.
            const std::string dir = receive ? "AT+FRM=" : "AT+FTM=";
            EXPECT_TRUE(has(cmds, dir + "145")) << ::testing::PrintToString(cmds);
            EXPECT_TRUE(has(cmds, dir + "146")) << ::testing::PrintToString(cmds);
            EXPECT_TRUE(has(cmds, "AT+FTH=3"));
            EXPECT_TRUE(has(cmds, "AT+FRH=3"));
            ASSERT_FALSE(cmds.empty());
            if (receive) {
                // The answerer's DIS goes out on the answer's own carrier: its first command
                // waits for the caller's DCS; it never sends at high speed.
                EXPECT_EQ(cmds.front(), "AT+FRH=3");
                EXPECT_FALSE(startsWith(cmds, "AT+FTM"));
            } else {
                // The caller's DCS answers the DIS the call's CONNECT brought; the training
                // check waits its 75 ms after it.
                EXPECT_EQ(cmds.front(), "AT+FRH=3"); // what follows the DIS (CSI, DIS, ...)
                const auto check = std::find(cmds.begin(), cmds.end(), "AT+FTM=145");
                ASSERT_NE(check, cmds.end());
                EXPECT_EQ(*(check - 1), "AT+FTS=8");
                EXPECT_FALSE(startsWith(cmds, "AT+FRM"));
            }
        }
    }
}

// Every shielded pair from the modem split across two reads, both ways of the exchange: the
// pages still arrive whole.
TEST_F(Class1, ShieldedPairsSplitAcrossReads) {
    const std::string source = twoPages();
    for (const bool ecm : {false, true}) {
        SCOPED_TRACE(ecm ? "ECM" : "non-ECM");
        const std::string target = homePath(ecm ? "chop-ecm.tif" : "chop.tif");
        const Outcome o =
            exchange(true, ecm, source, target, [](LineLink& l) { l.chop = true; });
        ASSERT_TRUE(o.ended.done);
        EXPECT_EQ(o.ended.code, T30_ERR_OK) << t30_completion_code_to_str(o.ended.code);
        EXPECT_GT(o.splitPairs, 0); // the split happened, in data and at the frames' ends
        samePages(source, target);
    }
}

// The modem hears V.21 where it waits for the training check (+FCERROR): the front end takes
// the frame with AT+FRH=3, the caller repeats its DCS and training, and the fax goes through.
TEST_F(Class1, FcerrorTurnsToTheFrameAndTheTrainingIsRepeated) {
    const std::string source = twoPages();
    const std::string target = homePath("fcerror.tif");
    const Outcome o =
        exchange(true, false, source, target, [](LineLink& l) { l.fcerrors = 1; });
    ASSERT_TRUE(o.ended.done);
    EXPECT_EQ(o.ended.code, T30_ERR_OK) << t30_completion_code_to_str(o.ended.code);
    EXPECT_EQ(o.ended.pages, 2);
    samePages(source, target);
    const auto& c = o.commands;
    const auto first = std::find(c.begin(), c.end(), "AT+FRM=145");
    ASSERT_NE(first, c.end()) << ::testing::PrintToString(c);
    ASSERT_NE(first + 1, c.end());
    EXPECT_EQ(*(first + 1), "AT+FRH=3");
    EXPECT_NE(std::find(first + 1, c.end(), "AT+FRM=145"), c.end()); // the check again
}

// The line goes in the middle of the first page: the engine ends with a failure, not a hang.
TEST_F(Class1, ALinkThatGoesEndsTheEngine) {
    const std::string source = twoPages();
    tapi::Class1Line line(true, source, false);
    LineLink link(line);
    link.write("AT+FCLASS=1\r");
    line.ring();
    link.write("ATA\r");
    ASSERT_TRUE(untilConnect(line, link));
    Class1FrontEnd fe(false, std::shared_ptr<tapi::FaxModemLink>(&link, [](tapi::FaxModemLink*) {}));
    Ended ended;
    setUp(fe.t30(), ended, false);
    t30_set_rx_file(fe.t30(), homePath("cut.tif").c_str(), -1);
    for (int t = 0; t < 600000 && !ended.done; t += 20) {
        fe.step(20);
        line.advance();
        if (has(fe.commands(), "AT+FRM=146")) link.open = false;
    }
    ASSERT_TRUE(ended.done);
    EXPECT_NE(ended.code, T30_ERR_OK);
}

// The fax session on a line whose channel carries a Class 1 modem: it runs the modem's front
// end, both ways, on the session's own pump.
class ModemDialer : public FaxDialer {
public:
    explicit ModemDialer(std::shared_ptr<tapi::MediaChannel> c) : channel_(std::move(c)) {}
    bool PlaceCall(const std::string& number, std::string&) override {
        dialed = number;
        return true;
    }
    State CallState() const override { return State::Connected; }
    std::string EndReason() const override { return {}; }
    std::shared_ptr<tapi::MediaChannel> Channel() override { return channel_; }
    void HangUp() override { ++hangUps; }
    std::string dialed;
    int hangUps = 0;

private:
    std::shared_ptr<tapi::MediaChannel> channel_;
};

TEST_F(Class1, TheSessionRunsTheModemsFrontEnd) {
    const std::string source = twoPages();
    const std::string inbox = homePath("Messages");
    QDir().mkpath(QString::fromStdString(inbox));
    // The front end runs the engine, which encodes and writes whole pages: never on the device
    // thread, where every line's audio frames are due.
    DeviceStepClock watch;
    platform::setClock(&watch);
    for (const bool receive : {true, false}) {
        SCOPED_TRACE(receive ? "receive" : "send");
        const std::string target = homePath("session-got.tif");
        tapi::Class1Line line(receive, receive ? source : target, true);
        auto link = std::make_shared<LineLink>(line);
        link->write("AT+FCLASS=1\r");
        if (receive) {
            line.ring();
            link->write("ATA\r");
        } else {
            link->write("ATDT5550100\r");
        }
        ASSERT_TRUE(untilConnect(line, *link));
        auto channel = std::make_shared<tapi::MediaChannel>(1);
        channel->setFaxModem(link);
        // The line moves with the clock, as the modem's port would.
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        std::function<void()> tick = [&, weak = std::weak_ptr<bool>(alive)] {
            platform::clock().scheduleDevice(20, [&, weak] {
                if (weak.expired()) return;
                line.advance();
                tick();
            });
        };
        tick();

        auto session = MakeFaxSession();
        session->Props.ReceiveDir = inbox;
        session->Props.FaxFiles = source;
        session->Props.FaxNumber = "555 0100";
        auto dialer = std::make_shared<ModemDialer>(channel);
        if (receive) {
            session->SetChannel(channel);
            session->Receive(0);
        } else {
            session->SetDialer(dialer);
            session->SendFax();
        }
        for (int t = 0; t < 300000 && session->Status().CurrentStatus != kFaxFinished; t += 100)
            watch.advance(100);
        const FaxStatus st = session->Status();
        ASSERT_EQ(st.CurrentStatus, kFaxFinished) << st.CurrentStatusDesc;
        EXPECT_EQ(st.ErrorCode, 0) << st.ErrorDesc;
        EXPECT_EQ(link->writesInDeviceSteps, 0);
        if (receive) {
            EXPECT_EQ(st.Pages, 2);
            samePages(source, st.ReceiveFileName);
        } else {
            EXPECT_EQ(st.PagesCompleted, 2);
            for (int i = 0; i < 500 && !line.result().done; ++i)
                line.advance();
            samePages(source, target);
        }
        session.reset();
        *alive = false;
        watch.advance(100);
    }
    watch.runPending();
    platform::setClock(&clock_);
}

} // namespace
