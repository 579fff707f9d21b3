// A fax exchange between two fax sessions joined back to back: pages per second of wall time
// on the manual clock, and on the real clock, over a whole exchange of every page, the device
// thread's time per 20 ms frame for both ends (median and worst; goal under 2 ms). Then the Class 1 path:
// a session receiving through the front end from spandsp's T.31 modem with a fax machine on its
// line, on the manual clock: pages per second of line time, and the front end's time per modem
// buffer (each 20 ms step takes what the modem sent and sends what is due; median and worst).
//
//   fax_exchange [--pairs N] [PAGES]

#include "bench/paired.h"
#include "platform/clock.h"
#include "platform/fax/faxsession.h"
#include "platform/fax/testsupport/faxwire.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/class1line.h"
#include "platform/tapi/faxmodem.h"
#include "platform/tapi/lineaudio.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace platform;
using namespace platform::fax;
using Wall = std::chrono::steady_clock;
using platform::fax::testsupport::FaxWire;
using platform::fax::testsupport::WireDialer;

namespace {

std::string makeFile(const std::string& path, int pages) {
    TiffFaxWriter w;
    std::string error;
    w.open(path, error);
    for (int i = 0; i < pages; ++i) {
        FaxPage p;
        p.resize(kFaxWidth, 2200);
        for (int y = 0; y < p.height; ++y)
            for (int x = 100; x < 1600; x += 3)
                if ((y / 12) % 3 == 0 && (x / 40 + i) % 2) p.setBlack(x, y);
        w.addPage(p, error);
    }
    w.close();
    return path;
}

struct Run {
    bool ok = false;
    int pages = 0;
    double wallSeconds = 0;
};

Run exchange(const std::string& file, const std::string& inbox, bool manual) {
    auto wirePtr = std::make_shared<FaxWire>();
    FaxWire& wire = *wirePtr;
    auto rx = MakeFaxSession();
    rx->Props.ReceiveDir = inbox;
    rx->SetChannel(wire.b);
    auto tx = MakeFaxSession();
    tx->SetDialer(std::make_shared<WireDialer>(wire.a));
    tx->Props.FaxFiles = file;
    const auto start = Wall::now();
    wire.tick();
    rx->Receive(0);
    tx->SendFax();
    ManualClock* mc = manual ? static_cast<ManualClock*>(&platform::clock()) : nullptr;
    auto done = [&] {
        return rx->Status().CurrentStatus == kFaxFinished &&
               tx->Status().CurrentStatus == kFaxFinished;
    };
    while (!done()) {
        if (mc)
            mc->advance(1000);
        else
            platform::clock().waitDispatching(20);
        if (Wall::now() - start > std::chrono::minutes(20)) break;
    }
    wire.halt();
    Run r;
    r.wallSeconds = std::chrono::duration<double>(Wall::now() - start).count();
    r.ok = done() && rx->Status().ErrorCode == 0 && tx->Status().ErrorCode == 0;
    r.pages = rx->Status().Pages;
    return r;
}

// The pumps' cost per frame on the real clock over a whole exchange, every page: each 20 ms
// step of both ends timed by the sessions themselves. Whether it ended with every page.
Run framesOnTheRealClock(const std::string& file, const std::string& inbox, int pages,
                         std::vector<double>& ms) {
    auto wirePtr = std::make_shared<FaxWire>();
    FaxWire& wire = *wirePtr;
    auto rx = MakeFaxSession();
    rx->Props.ReceiveDir = inbox;
    rx->SetChannel(wire.b);
    auto tx = MakeFaxSession();
    tx->SetDialer(std::make_shared<WireDialer>(wire.a));
    tx->Props.FaxFiles = file;
    wire.tick();
    rx->Receive(0);
    tx->SendFax();
    const auto start = Wall::now();
    auto done = [&] {
        return rx->Status().CurrentStatus == kFaxFinished &&
               tx->Status().CurrentStatus == kFaxFinished;
    };
    // A full page takes about a minute at 9600 bit/s; this leaves room for a slower rate.
    const auto limit = std::chrono::seconds(60 + 120 * pages);
    while (!done() && Wall::now() - start < limit)
        platform::clock().waitDispatching(100);
    wire.halt();
    Run r;
    r.wallSeconds = std::chrono::duration<double>(Wall::now() - start).count();
    r.ok = done() && rx->Status().ErrorCode == 0 && tx->Status().ErrorCode == 0;
    r.pages = rx->Status().Pages;
    const std::vector<double> a = rx->PumpTimes(), b = tx->PumpTimes();
    // Both ends' steps of the same frame, added.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        ms.push_back(a[i] + b[i]);
    return r;
}

// The modem's bytes as they come, for the front end.
struct ModemLink : tapi::FaxModemLink {
    explicit ModemLink(tapi::Class1Line& l) : line(l) {}
    void write(const std::string& bytes) override { line.fromDte(bytes.data(), bytes.size()); }
    std::string read() override { return std::exchange(early, {}) + line.takeToDte(); }
    std::size_t pending() const override { return 0; }
    bool isOpen() const override { return true; }
    std::string transmitModulations() const override { return kAll; }
    std::string receiveModulations() const override { return kAll; }
    static constexpr const char* kAll = "24,48,72,73,74,96,97,98,121,122,145,146";
    tapi::Class1Line& line;
    std::string early;
};

struct Class1Run {
    bool ok = false;
    int pages = 0;
    double lineSeconds = 0;
    std::vector<double> stepMs;
};

Class1Run class1Exchange(const std::string& file, const std::string& inbox, bool ecm) {
    Class1Run r;
    ManualClock manual;
    setClock(&manual);
    {
        tapi::Class1Line line(true, file, ecm);
        auto link = std::make_shared<ModemLink>(line);
        link->write("AT+FCLASS=1\r");
        line.ring();
        link->write("ATA\r");
        std::string got;
        for (int t = 0; t < 20000; t += 20) {
            line.advance();
            got += line.takeToDte();
            const auto at = got.find("CONNECT");
            const auto nl = at == std::string::npos ? at : got.find('\n', at);
            if (nl != std::string::npos) {
                link->early = got.substr(nl + 1);
                break;
            }
        }
        auto channel = std::make_shared<tapi::MediaChannel>(1);
        channel->setFaxModem(link);
        auto alive = std::make_shared<bool>(true);
        std::function<void()> tick = [&, weak = std::weak_ptr<bool>(alive)] {
            platform::clock().scheduleDevice(20, [&, weak] {
                if (weak.expired()) return;
                line.advance();
                tick();
            });
        };
        tick();
        auto rx = MakeFaxSession();
        rx->Props.ReceiveDir = inbox;
        rx->SetChannel(channel);
        const std::int64_t start = manual.ticks();
        rx->Receive(0);
        while (rx->Status().CurrentStatus != kFaxFinished && manual.ticks() - start < 3600000)
            manual.advance(1000);
        r.lineSeconds = double(manual.ticks() - start) / 1000.0;
        r.ok = rx->Status().CurrentStatus == kFaxFinished && rx->Status().ErrorCode == 0;
        r.pages = rx->Status().Pages;
        r.stepMs = rx->PumpTimes();
        rx.reset();
        *alive = false;
        manual.advance(100);
    }
    setClock(nullptr);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int pairs = 1, pages = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pairs" && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else
            pages = std::max(1, std::atoi(argv[i]));
    }
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string file = makeFile(folder + "/pages.tif", pages);

    std::vector<double> rates;
    bool ok = true;
    {
        ManualClock manual;
        setClock(&manual);
        for (int p = 0; p < pairs; ++p) {
            const Run r = exchange(file, folder, true);
            ok = ok && r.ok && r.pages == pages;
            rates.push_back(r.pages / r.wallSeconds);
        }
        setClock(nullptr);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("manual clock: %d pages, median %.2f pages per second of wall time%s\n", pages,
                rates[rates.size() / 2], ok ? "" : " (the exchange failed)");

    // On the real clock: a whole exchange, frame by frame.
    std::vector<double> frameMs;
    const Run real = framesOnTheRealClock(file, folder, pages, frameMs);
    std::sort(frameMs.begin(), frameMs.end());
    const double median = frameMs.empty() ? 0 : frameMs[frameMs.size() / 2];
    const double worst = frameMs.empty() ? 0 : frameMs.back();
    const double goal = bench::atMost(2.0);
    const bool met = !frameMs.empty() && worst < goal;
    std::printf("real clock: %d of %d pages in %.1f s, %zu frames; pump time per 20 ms frame for "
                "both ends: median %.3f ms, worst %.3f ms (goal < %.3g ms) %s\n",
                real.pages, pages, real.wallSeconds, frameMs.size(), median, worst, goal,
                met ? "met" : "MISSED");
    if (!real.ok || real.pages != pages) std::printf("the exchange on the real clock failed\n");
    if (frameMs.empty()) std::printf("no frame times came back\n");

    // The Class 1 path, with and without ECM.
    bool class1Ok = true;
    for (const bool ecm : {false, true}) {
        Class1Run r = class1Exchange(file, folder, ecm);
        std::sort(r.stepMs.begin(), r.stepMs.end());
        const double m = r.stepMs.empty() ? 0 : r.stepMs[r.stepMs.size() / 2];
        const double w = r.stepMs.empty() ? 0 : r.stepMs.back();
        std::printf("class 1%s: %d pages in %.1f s of line time, %.3f pages per second; front end "
                    "per modem buffer: median %.3f ms, worst %.3f ms%s\n",
                    ecm ? " ECM" : "", r.pages, r.lineSeconds,
                    r.lineSeconds > 0 ? r.pages / r.lineSeconds : 0.0, m, w,
                    r.ok && r.pages == pages ? "" : " (the exchange failed)");
        class1Ok = class1Ok && r.ok && r.pages == pages;
    }
    if (!ok || !real.ok || real.pages != pages || frameMs.empty() || !class1Ok) return 2;
    return met ? 0 : 1;
}
