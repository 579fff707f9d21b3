// Fax sessions on the real clock (time-scaled): the device thread carries the frames, each
// session's engine runs on its own thread. Rounds end an exchange at a random moment, before or
// within a page: both sessions destroyed, one end's line closed, or the send cancelled. The
// ended side finishes, and nothing is left running when the sessions go.

#include "platform/clock.h"
#include "platform/fax/faxsession.h"
#include "platform/fax/testsupport/faxwire.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/lineaudio.h"
#include "tests/stress/stress.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace fax_stress_test {

namespace {

using namespace platform;
using namespace platform::fax;
using testsupport::FaxWire;
using testsupport::WireDialer;

// Pages long enough that a random moment often falls within one.
std::string writePages(const std::string& path) {
    TiffFaxWriter w;
    std::string error;
    EXPECT_TRUE(w.open(path, error)) << error;
    for (int i = 0; i < 2; ++i) {
        FaxPage p;
        p.resize(kFaxWidth, 1100);
        for (int y = 0; y < p.height; ++y)
            for (int x = 100; x < 1600; x += 3)
                if ((y / 12) % 3 == 0 && (x / 40 + i) % 2) p.setBlack(x, y);
        EXPECT_TRUE(w.addPage(p, error)) << error;
    }
    EXPECT_TRUE(w.close());
    return path;
}

bool finished(const FaxSession& s) { return s.Status().CurrentStatus == kFaxFinished; }

class FaxStress : public StressTest {};

TEST_F(FaxStress, ExchangesEndedAtRandomMomentsEndCleanly) {
    // Line time runs eight times faster: a page begins about a second into a round.
    RealClock scaled(8);
    setClock(&scaled);
    const std::string inbox = homePath("Messages");
    QDir().mkpath(QString::fromStdString(inbox));
    const std::string file = writePages(homePath("pages.tif"));
    int rounds = 0, withinAPage = 0;
    while (timeLeft()) {
        ++rounds;
        auto wire = std::make_shared<FaxWire>();
        wire->tick();
        auto rx = MakeFaxSession();
        rx->Props.ReceiveDir = inbox;
        rx->SetChannel(wire->b);
        rx->Receive(0);
        auto tx = MakeFaxSession();
        tx->SetDialer(std::make_shared<WireDialer>(wire->a));
        tx->Props.FaxFiles = file;
        tx->SendFax();
        pump(pick(0, 3000));
        if (rx->Status().CurrentStatus == kFaxReceivingPage) ++withinAPage;
        const int how = pick(0, 3);
        SCOPED_TRACE("round " + std::to_string(rounds) + ", end " + std::to_string(how));
        if (how == 1 || how == 2) {
            FaxSession& closed = how == 1 ? *rx : *tx;
            (how == 1 ? wire->b : wire->a)->close();
            EXPECT_TRUE(pumpUntil([&] { return finished(closed); }, 5000));
            // Failed as the protocol tells it, unless it was done before the line went.
            if (closed.Status().ErrorCode != kFaxOk) {
                EXPECT_GE(closed.Status().ErrorCode, int(kT30ErrorBase));
            }
        } else if (how == 3) {
            tx->CancelFax();
            EXPECT_TRUE(pumpUntil([&] { return finished(*tx); }, 5000));
        }
        // how == 0: both go as they are, mid-exchange.
        tx.reset();
        rx.reset();
        wire->halt();
        pump(20);
        if (HasFailure()) break;
    }
    std::printf("%d rounds, %d ended within a page\n", rounds, withinAPage);
    pump(50);
    setClock(nullptr);
}

} // namespace

} // namespace fax_stress_test
