// Two fax sessions back to back over a wire of two media channels, on the manual clock.

#include "platform/fax/faxsession.h"
#include "platform/fax/tests/devicesteps.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/lineaudio.h"
#include "tests/support/dovrintest.h"

#include <spandsp.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <vector>

using namespace platform;
using namespace platform::fax;

namespace {

// Two channels joined like a line: every 20 ms each one's sent frame is heard by the other;
// from `quietAt` on (ms) nothing passes either way.
struct Wire {
    std::shared_ptr<tapi::MediaChannel> a = std::make_shared<tapi::MediaChannel>(1);
    std::shared_ptr<tapi::MediaChannel> b = std::make_shared<tapi::MediaChannel>(1);
    std::int64_t quietAt = -1;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    void start() { tick(); }
    ~Wire() { *alive = false; }

    void tick() {
        std::weak_ptr<bool> w = alive;
        platform::clock().scheduleDevice(20, [this, w] {
            if (w.expired()) return;
            constexpr std::size_t n = tapi::MediaChannel::kFrameSamples;
            std::int16_t fa[n] = {}, fb[n] = {};
            a->mixInto(fa, n);
            b->mixInto(fb, n);
            if (quietAt >= 0 && platform::clock().ticks() >= quietAt) {
                std::fill(fa, fa + n, std::int16_t{0});
                std::fill(fb, fb + n, std::int16_t{0});
            }
            b->heard(fa);
            a->heard(fb);
            tick();
        });
    }
};

class WireDialer : public FaxDialer {
public:
    explicit WireDialer(std::shared_ptr<tapi::MediaChannel> c) : channel_(std::move(c)) {}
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

// A page with a frame and stripes, so it carries more than white.
FaxPage testPage(int stripes) {
    FaxPage p;
    p.resize(kFaxWidth, 300);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (x < 8 || y < 8 || x >= p.width - 8 || (y / 20 < stripes && (y / 20) % 2 && x < 600))
                p.setBlack(x, y);
    return p;
}

std::string writeTestFax(const std::string& path, int pages) {
    TiffFaxWriter w;
    std::string error;
    EXPECT_TRUE(w.open(path, error)) << error;
    for (int i = 0; i < pages; ++i)
        EXPECT_TRUE(w.addPage(testPage(i + 2), error)) << error;
    EXPECT_TRUE(w.close());
    return path;
}

class FaxEngine : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        platform::setClock(&watch_);
        inbox = homePath("Messages");
        QDir().mkpath(QString::fromStdString(inbox));
    }

    // Runs until both sessions finish (or the limit), noting the receiver's statuses.
    void runBoth(FaxSession& rx, FaxSession& tx, std::int64_t limitMs = 180000) {
        for (std::int64_t t = 0; t < limitMs; t += 250) {
            watch_.advance(250);
            const int s = rx.Status().CurrentStatus;
            if (rxSeen.empty() || rxSeen.back() != s) rxSeen.push_back(s);
            if (rx.Status().CurrentStatus == kFaxFinished &&
                tx.Status().CurrentStatus == kFaxFinished)
                return;
        }
    }

    // A receiver and a sender of three pages over the wire, run until the first page begins.
    void startUntilAPageBegins(Wire& wire, std::unique_ptr<FaxSession>& rx,
                               std::unique_ptr<FaxSession>& tx) {
        wire.start();
        rx = MakeFaxSession();
        rx->Props.ReceiveDir = inbox;
        rx->SetChannel(wire.b);
        rx->Receive(0);
        tx = MakeFaxSession();
        tx->SetDialer(std::make_shared<WireDialer>(wire.a));
        tx->Props.FaxFiles = writeTestFax(homePath("three.tif"), 3);
        tx->SendFax();
        for (int i = 0; i < 400 && rx->Status().CurrentStatus != kFaxReceivingPage; ++i)
            watch_.advance(100);
        ASSERT_EQ(rx->Status().CurrentStatus, kFaxReceivingPage);
    }

    void TearDown() override {
        watch_.runPending();
        DovrinTest::TearDown();
    }

    DeviceStepClock watch_; // the process clock in place of the fixture's
    std::string inbox;
    std::vector<int> rxSeen;
};

TEST_F(FaxEngine, TwoPagesArriveWholeAndBothEndsFinishWell) {
    Wire wire;
    wire.start();
    const std::string file = writeTestFax(homePath("two.tif"), 2);

    auto rx = MakeFaxSession();
    rx->Props.ReceiveDir = inbox;
    std::vector<std::string> rxMessages;
    rx->OnMessage = [&](const std::string& m, bool) { rxMessages.push_back(m); };
    rx->SetChannel(wire.b);
    rx->Receive(0);

    auto tx = MakeFaxSession();
    auto dialer = std::make_shared<WireDialer>(wire.a);
    tx->SetDialer(dialer);
    tx->Props.FaxFiles = file;
    tx->Props.FaxNumber = "555 0100";
    tx->Props.UserFaxNumber = "+1 555 0199";
    tx->Props.FaxBanner = "From the test bench";
    tx->SendFax();

    runBoth(*rx, *tx);
    const FaxStatus r = rx->Status();
    const FaxStatus s = tx->Status();
    // The engines (which encode and write whole pages) ran off the device thread.
    EXPECT_EQ(watch_.postsFromDeviceSteps, 0);
    EXPECT_EQ(dialer->dialed, "555 0100");
    ASSERT_EQ(r.CurrentStatus, kFaxFinished) << r.CurrentStatusDesc;
    EXPECT_EQ(r.ErrorCode, 0) << r.ErrorDesc;
    EXPECT_EQ(r.Pages, 2);
    EXPECT_EQ(s.ErrorCode, 0) << s.ErrorDesc;
    EXPECT_EQ(s.PagesCompleted, 2);
    EXPECT_GE(dialer->hangUps, 1);
    // Through receiving pages to the end.
    EXPECT_NE(std::find(rxSeen.begin(), rxSeen.end(), int(kFaxReceivingPage)), rxSeen.end());
    EXPECT_EQ(rxSeen.back(), kFaxFinished);
    EXPECT_NE(std::find(rxMessages.begin(), rxMessages.end(), "Received page 2"), rxMessages.end());

    std::vector<TiffPageInfo> pages;
    std::string error;
    ASSERT_TRUE(ReadTiffInfo(r.ReceiveFileName, pages, error)) << error;
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& p : pages) {
        EXPECT_EQ(p.width, kFaxWidth);
        EXPECT_TRUE(p.bilevel);
    }
    // The received file lies in the folder it was asked to use.
    EXPECT_EQ(QFileInfo(QString::fromStdString(r.ReceiveFileName)).absolutePath().toStdString(),
              QDir(QString::fromStdString(inbox)).absolutePath().toStdString());
    // The pages carry what was sent (the frame on the left edge of the first page).
    std::vector<FaxPage> got;
    ASSERT_TRUE(ReadFaxPages(r.ReceiveFileName, got, error)) << error;
    EXPECT_TRUE(got[0].black(2, 150));
    EXPECT_FALSE(got[0].black(900, 150));
}

TEST_F(FaxEngine, FilesThatCannotBeSentEndWithTheirOwnCode) {
    const std::string damaged = homePath("damaged.tif");
    writeFileText(damaged, "II*\0garbage that is no image");
    FaxPage narrow;
    narrow.resize(1000, 40);
    TiffFaxWriter w;
    std::string error;
    ASSERT_TRUE(w.open(homePath("narrow.tif"), error));
    ASSERT_TRUE(w.addPage(narrow, error));
    w.close();
    for (const std::string& file : {damaged, homePath("narrow.tif"), homePath("missing.tif")}) {
        SCOPED_TRACE(file);
        auto tx = MakeFaxSession();
        Wire wire;
        auto dialer = std::make_shared<WireDialer>(wire.a);
        tx->SetDialer(dialer);
        tx->Props.FaxFiles = file;
        tx->SendFax();
        watch_.advance(1000);
        EXPECT_EQ(tx->Status().ErrorCode, kFaxBadFile);
        EXPECT_FALSE(tx->Status().ErrorDesc.empty());
        EXPECT_TRUE(dialer->dialed.empty()); // nothing was dialled for it
    }
}

TEST_F(FaxEngine, SilenceMidPageEndsWithTheProtocolsReason) {
    Wire wire;
    std::unique_ptr<FaxSession> rx, tx;
    // Let the first page begin, then the line goes quiet.
    startUntilAPageBegins(wire, rx, tx);
    ASSERT_FALSE(HasFatalFailure());
    wire.quietAt = watch_.ticks() + 500;
    runBoth(*rx, *tx);
    const FaxStatus r = rx->Status();
    ASSERT_EQ(r.CurrentStatus, kFaxFinished);
    EXPECT_GE(r.ErrorCode, kT30ErrorBase);
    EXPECT_FALSE(r.ErrorDesc.empty());
    EXPECT_GE(tx->Status().ErrorCode, kT30ErrorBase);
}

// The far end hangs up mid-page and the line closes its channel: the session ends as a
// dropped call with the pages that were whole, and nothing keeps running.
TEST_F(FaxEngine, ALineThatClosesMidPageEndsTheSession) {
    for (const bool receiverSide : {true, false}) {
        SCOPED_TRACE(receiverSide ? "the receiver's line closes" : "the sender's line closes");
        Wire wire;
        std::unique_ptr<FaxSession> rx, tx;
        startUntilAPageBegins(wire, rx, tx);
        ASSERT_FALSE(HasFatalFailure());
        watch_.advance(1000);
        (receiverSide ? wire.b : wire.a)->close();
        FaxSession& closed = receiverSide ? *rx : *tx;
        for (int i = 0; i < 50 && closed.Status().CurrentStatus != kFaxFinished; ++i)
            watch_.advance(100);
        const FaxStatus s = closed.Status();
        ASSERT_EQ(s.CurrentStatus, kFaxFinished);
        EXPECT_EQ(s.ErrorCode, int(kT30ErrorBase) + int(T30_ERR_CALLDROPPED));
        EXPECT_FALSE(s.ErrorDesc.empty());
        runBoth(*rx, *tx);
        EXPECT_EQ(rx->Status().CurrentStatus, kFaxFinished);
        EXPECT_EQ(tx->Status().CurrentStatus, kFaxFinished);
    }
}

TEST_F(FaxEngine, WithoutALineTheReceiveEndsAtOnce) {
    auto rx = MakeFaxSession();
    rx->Props.ReceiveDir = inbox;
    rx->Receive(1);
    const FaxStatus r = rx->Status();
    EXPECT_EQ(r.CurrentStatus, kFaxFinished);
    EXPECT_EQ(r.ErrorDesc, "No line");
    EXPECT_NE(r.ErrorCode, 0);
    EXPECT_TRUE(QDir(QString::fromStdString(inbox)).isEmpty());
}

TEST_F(FaxEngine, ListsHeadersAndIdents) {
    EXPECT_EQ(SplitFaxFiles(" a.tif + b.tif ++c.tif"),
              (std::vector<std::string>{"a.tif", "b.tif", "c.tif"}));
    EXPECT_EQ(PageHeader(std::string(60, 'x')).size(), 50u);
    EXPECT_EQ(PageHeader("Caf\xc3\xa9\tB"), "CafB");
    EXPECT_EQ(StationIdent("+1 (555) 0100-22"), "+1 555 010022");
}

} // namespace
