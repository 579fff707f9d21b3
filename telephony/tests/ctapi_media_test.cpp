// Touch tones, media and fax detection and the fax hand-off of the line engine.

#include "platform/tapi/lineaudio.h"
#include "platform/tapi/simlines.h"
#include "telephony/tests/tapitest.h"

#include <QList>

using namespace platform::tapi;

namespace {

class CTAPIMediaTest : public TapiFixture {
public:
    // A digit reported by the modem, whatever monitoring the call has.
    void digit(char d) {
        far().rawMessage(LINE_MONITORDIGITS, static_cast<unsigned char>(d), LINEDIGITMODE_DTMF, 0);
        // The message waits until the clock runs what is pending, so the digit has been handled
        // when this helper returns.
        clock_.runPending();
    }
    // Joins the digit events in order and passes over all others, so log lines in between do not
    // matter.
    std::string digits() const {
        std::string out;
        for (const auto& e : events)
            if (e.code == kEvDigit) out += e.text;
        return out;
    }
};

// Values run from -15000 to 14999 and so fit 16 bits. With step 37, 800 samples reach 799 * 37 =
// 29563 and never wrap, so no value repeats; with step 53 the wrap comes at sample 567, which
// gives 51 - 15000 = -14949.
std::vector<std::int16_t> ramp(std::size_t n, int step) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>((static_cast<int>(i) * step) % 30000 - 15000);
    return v;
}

// Where `part` stands in `whole`, or npos.
std::size_t findRun(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& part) {
    // The part must stand as one unbroken run; a lost or changed sample inside it means no match.
    auto it = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    return it == whole.end() ? std::string::npos : static_cast<std::size_t>(it - whole.begin());
}

} // namespace

TEST_F(CTAPIMediaTest, DigitsAreReportedOnlyWhileSwitchedOnAndConnected) {
    connect(false);
    digit('1'); // reporting is off until the owner asks
    tapi->MonitorDigits(true);
    EXPECT_TRUE(logged("will monitordigits"));
    EXPECT_EQ(LINEDIGITMODE_DTMF, sim->lastOp(Op::LineMonitorDigits)->arg("digitModes"));
    digit('2');
    // A disconnect within 3 s of connecting is ignored once, and digits pause with it.
    far().setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    clock_.runPending();
    EXPECT_TRUE(logged("Ignoring Disconnect"));
    digit('3');
    // Connecting again resumes the digits without another MonitorDigits call, so 4 is reported
    // while 3, sent during the pause, is lost for good.
    far().setCallState(LINECALLSTATE_CONNECTED, 0, LINECALLPRIVILEGE_OWNER);
    clock_.runPending();
    digit('4');
    far().keys("5#", KeysAsEvents);
    clock_.advance(1000);
    tapi->MonitorDigits(false);
    EXPECT_TRUE(logged("canceled monitordigits"));
    digit('6');
    EXPECT_EQ("245#", digits());

    // A refused request leaves reporting off. The helper sends 7 past the monitoring, so it is the
    // engine itself that drops it.
    sim->failNext(Op::LineMonitorDigits, LINEERR_OPERATIONFAILED);
    tapi->MonitorDigits(true);
    EXPECT_TRUE(logged("\t!monitordigits"));
    digit('7');
    EXPECT_EQ("245#", digits());
}

TEST_F(CTAPIMediaTest, OnlyTheFirstMediaReportOfACallCounts) {
    offer();
    far().mediaReport(LINEMEDIAMODE_INTERACTIVEVOICE);
    // The second report still gives kEvMediaDetected, but no kEvFaxCall, because the call was
    // already taken as voice.
    far().mediaReport(LINEMEDIAMODE_G3FAX);
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvMediaDetected, kEvVoiceCall, kEvMediaDetected}), codes());
    EXPECT_EQ("Media is Voice", find(kEvVoiceCall)->text);
    EXPECT_EQ("Media detected", find(kEvMediaDetected)->text);

    // A fax first; media changes in the call information are not limited to one.
    make();
    offer();
    far().mediaReport(LINEMEDIAMODE_G3FAX);
    // Changes in the call information skip kEvMediaDetected and give kEvFaxCall each time: one
    // from the report and two from the changes make three.
    far().mediaChange(LINEMEDIAMODE_G3FAX);
    far().mediaChange(LINEMEDIAMODE_G3FAX);
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvMediaDetected, kEvFaxCall, kEvFaxCall, kEvFaxCall}), codes());
    EXPECT_EQ("Is a fax call", find(kEvFaxCall)->text);

    // Without fax detection.
    make();
    offer();
    tapi->MonitorMedia(false);
    EXPECT_TRUE(logged("lineMonitorMedia no fax auto voice only OK"));
    events.clear();
    // With fax detection off, the report is only noted under its own text, and the change that
    // follows gives no event.
    far().mediaReport(LINEMEDIAMODE_G3FAX);
    far().mediaChange(LINEMEDIAMODE_G3FAX);
    clock_.runPending();
    EXPECT_EQ((std::vector<int>{kEvMediaDetected}), codes());
    EXPECT_EQ("Media detected but !detectfax", find(kEvMediaDetected)->text);
}

TEST_F(CTAPIMediaTest, FaxMonitoringFallsBackToG3) {
    offer();
    sim->clearOps();
    tapi->MonitorMedia(true);
    auto media = sim->ops(Op::LineMonitorMedia);
    ASSERT_EQ(2u, media.size());
    EXPECT_EQ(LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX, media[0].arg("mediaModes"));
    // A negative result is a refusal. The engine then asks again for G3 alone instead of giving up
    // on fax detection.
    EXPECT_LT(media[0].result, 0);
    EXPECT_EQ(LINEMEDIAMODE_G3FAX, media[1].arg("mediaModes"));
    EXPECT_TRUE(logged("lineMonitorMedia for fax OK"));
    EXPECT_EQ(LINEMEDIAMODE_G3FAX, far().call()->monitoredMedia);
}

TEST_F(CTAPIMediaTest, TheFarEndsFaxCallingToneIsAFaxCall) {
    connect();
    tapi->MonitorMedia(true);
    events.clear();
    // The calling tone is half a second of sound followed by three seconds of silence, so 3000 ms
    // hold one burst.
    sendFaxCallingTone(far(), 3000); // one burst
    clock_.advance(3500);
    EXPECT_EQ((std::vector<int>{kEvMediaDetected, kEvFaxCall}), codes());
    // Every burst is reported; the call counts as fax once.
    sendFaxCallingTone(far(), 4000);
    clock_.advance(4500);
    EXPECT_EQ((std::vector<int>{kEvMediaDetected, kEvFaxCall, kEvMediaDetected, kEvMediaDetected}),
              codes());

    // Without G3 monitored the tone is not reported.
    make();
    connect();
    tapi->MonitorMedia(false);
    events.clear();
    sendFaxCallingTone(far(), 4000);
    clock_.advance(4500);
    EXPECT_TRUE(codes().empty());
}

TEST_F(CTAPIMediaTest, CommPort) {
    struct Case {
        const char* what;
        std::string name;
        std::uint32_t format;
        std::uint16_t port;
    };
    // ASCII names give their closing number, 12 for "/dev/ttyS12". A binary name is the port
    // itself with the low byte first, so bytes 05 01 give 0x0105, and the length 2 is passed
    // explicitly. The Unicode format is not read and gives 0.
    const Case cases[] = {
        {"ascii", "COM3", STRINGFORMAT_ASCII, 3},
        {"ascii, two digits", "/dev/ttyS12", STRINGFORMAT_ASCII, 12},
        {"binary", std::string("\x05\x01", 2), STRINGFORMAT_BINARY, 0x0105},
        {"unicode", "COM4", STRINGFORMAT_UNICODE, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        LineSpec spec;
        spec.portName = tc.name;
        spec.portNameFormat = tc.format;
        make({spec});
        connect();
        EXPECT_EQ(tc.port, tapi->CommPort());
    }
    // This log line comes from the Unicode row, which is the last one run.
    EXPECT_TRUE(logged("Error unknown comm port format"));

    make();
    connect();
    sim->failNext(Op::LineGetID, LINEERR_OPERATIONFAILED);
    EXPECT_EQ(0, tapi->CommPort());
    // Skips the 8 characters of "Reason: " and compares the 16 of "Operation failed", so the rest
    // of the message may change freely.
    EXPECT_EQ("Operation failed",
              tapi->m_LastError.substr(tapi->m_LastError.find("Reason: ") + 8, 16));
}

TEST_F(CTAPIMediaTest, TheCommHandleNamesTheCallsMediaChannel) {
    connect();
    std::uint32_t handle = tapi->CommHandle();
    EXPECT_EQ(kSimCommHandleBase, handle);
    EXPECT_TRUE(logged("Commh=" + std::to_string(kSimCommHandleBase)));
    auto channel = openMediaChannel(handle);
    ASSERT_NE(nullptr, channel);
    EXPECT_TRUE(channel->isOpen());

    // The far end's frames come out of the channel, what goes in reaches the far end.
    const auto heard = ramp(800, 37);
    far().sendSamples(QList<qint16>(heard.begin(), heard.end()));
    const auto sent = ramp(640, 53);
    channel->write(sent.data(), sent.size());
    // Samples move in both directions only as the clock advances; nothing has crossed before this.
    clock_.advance(300);
    std::vector<std::int16_t> got;
    std::int16_t frame[MediaChannel::kFrameSamples];
    // Reads until no full frame is left. Other samples may surround the ramp, which is why the
    // checks look for a run and not for equality.
    while (channel->readFrame(frame))
        got.insert(got.end(), frame, frame + MediaChannel::kFrameSamples);
    EXPECT_NE(std::string::npos, findRun(got, heard));
    EXPECT_NE(std::string::npos, findRun(far().sentAudio(), sent));
    EXPECT_EQ(0u, channel->samplesToSend());

    // The channel ends with the call.
    far().hangUp();
    clock_.runPending();
    EXPECT_FALSE(channel->isOpen());
    // The handle's number dies with the call: opening it again gives null and not a stale channel.
    EXPECT_EQ(nullptr, openMediaChannel(handle));

    // Failures give 0 with the reason.
    sim->failNext(Op::LineGetID, LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(0u, tapi->CommHandle());
    EXPECT_NE(std::string::npos, tapi->m_LastError.find("Invalid call handle"));
    // The failure set up above was used by the first CommHandle call, so this one gets an answer
    // and rejects it for its ASCII format.
    sim->setIdFormat(0, "comm/datamodem", STRINGFORMAT_ASCII);
    EXPECT_EQ(0u, tapi->CommHandle());
    EXPECT_TRUE(logged("\tError getting Commh ASCII"));
}

TEST_F(CTAPIMediaTest, FaxPassThroughEndsWithTheCall) {
    connect();
    ASSERT_TRUE(tapi->PrepareFax());
    EXPECT_TRUE(logged("PrepForFax"));
    auto params = sim->lastOp(Op::LineSetCallParams);
    ASSERT_NE(nullptr, params);
    // Pass-through hands the raw modem link over for the fax, at any rate from 9600 to 115200.
    EXPECT_EQ(LINEBEARERMODE_PASSTHROUGH, params->arg("bearerMode"));
    EXPECT_EQ(9600, params->arg("minRate"));
    EXPECT_EQ(115200, params->arg("maxRate"));
    // Lets the results of the switch arrive before the check: changing the bearer mode must not
    // look like the end of the call.
    clock_.runPending();
    EXPECT_TRUE(tapi->IsConnected());

    far().hangUp();
    clock_.runPending();
    EXPECT_FALSE(tapi->IsConnected()); // the dead call no longer counts as connected
    EXPECT_FALSE(tapi->IsCallAlive());

    make();
    connect();
    // When the line refuses the new parameters at once, PrepareFax returns false and logs the
    // failure.
    sim->failNext(Op::LineSetCallParams, LINEERR_OPERATIONUNAVAIL);
    EXPECT_FALSE(tapi->PrepareFax());
    EXPECT_TRUE(logged("\t!PrepForFax"));
}
