// A 10-page G4 fax (1728 x 2292, fine resolution) through the fax view window's ShowFile,
// offscreen on the manual clock: wall time to the first page shown and to all thumbnails, and
// the heap the window holds with its pages; beside it `tiffinfo -D` plus `tiff2pdf` on the same
// file. Goals: first page < 100 ms, all pages within 3 times the reference, < 30 MB held.
// Beside it the whole-process ratio: this program run as `fax_view --show FILE` (start, show
// the file with all its thumbnails, exit) against the commands.
//
//   fax_view [--pairs N]
//   fax_view --show FILE     (the window once; exit 0 when it showed 10 pages)

#include "TFaxViewer/faxviewform.h"
#include "bench/paired.h"
#include "platform/clock.h"
#include "tests/support/testtiff.h"

#include <QApplication>
#include <QTemporaryDir>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The bytes the C heap holds now (small blocks and mapped ones), in kB; the page images are
// allocated there.
long heapKb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

} // namespace

// The window once, as a process of its own: the file shown with all its thumbnails.
int showOnce(const std::string& fax) {
    platform::ManualClock clock;
    platform::setClock(&clock);
    bool ok = false;
    {
        faxview::TFaxViewForm form;
        ok = form.ShowFile(fax) == 10;
        while (form.Loading())
            clock.advance(100);
        ok = ok && form.PageCount() == 10;
    }
    platform::setClock(nullptr);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 3 && std::string(argv[1]) == "--show") {
        QApplication app(argc, argv);
        QTemporaryDir registry;
        ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
        return showOnce(argv[2]);
    }
    int pairs = 5;
    bench::sizes(argc, argv, {1}, pairs);
    QApplication app(argc, argv);
    QTemporaryDir work, registry;
    ::setenv("DOVRIN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    const std::string fax = work.filePath("ten.tif").toStdString();
    testtiff::Spec spec;
    spec.pages = 10;
    spec.height = 2292;
    if (!testtiff::Write(fax, spec)) {
        std::fprintf(stderr, "cannot write %s\n", fax.c_str());
        return 2;
    }
    platform::ManualClock clock;
    platform::setClock(&clock);

    std::vector<double> firstPage;
    // The first run (the warm-up) also pays Qt's one-time set-up of fonts and styles.
    std::vector<double> heldKbRuns;
    auto ours = [&](bench::Cost& cost) {
        bool ok = false;
        const long before = heapKb();
        cost = bench::measure([&] {
            faxview::TFaxViewForm form;
            const auto t0 = std::chrono::steady_clock::now();
            ok = form.ShowFile(fax) == 10;
            firstPage.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            while (form.Loading())
                clock.advance(100);
            ok = ok && form.PageCount() == 10;
            heldKbRuns.push_back(double(heapKb() - before));
            return ok;
        });
        return ok;
    };
    const std::string pdf = work.filePath("ten.pdf").toStdString();
    auto theirs = [&](bench::Cost& cost) {
        bench::Cost a, b;
        const bool ok = bench::runCommand({"tiffinfo", "-D", fax}, a) &&
                        bench::runCommand({"tiff2pdf", "-o", pdf, fax}, b);
        cost.wall = a.wall + b.wall;
        cost.cpu = a.cpu + b.cpu;
        return ok;
    };
    bench::Pairs result;
    if (!bench::runPairs(pairs, ours, theirs, result)) {
        std::fprintf(stderr, "a side failed\n");
        platform::setClock(nullptr);
        return 2;
    }
    platform::setClock(nullptr);
    const std::string self = bench::selfPath();
    bench::Pairs whole;
    if (!bench::runPairs(
            pairs, [&](bench::Cost& c) { return bench::runCommand({self, "--show", fax}, c); },
            theirs, whole)) {
        std::fprintf(stderr, "a side failed as a process\n");
        return 2;
    }
    const double first = bench::median(firstPage) * 1000;
    heldKbRuns.erase(heldKbRuns.begin());
    const double heldKb = bench::median(heldKbRuns);
    std::printf("10-page G4 fax, %d pairs\n", pairs);
    const double firstGoal = bench::atMost(100), heldGoal = bench::atMost(30);
    const bool firstOk = first < firstGoal, heldOk = heldKb / 1024 < heldGoal;
    std::printf("first page shown: %.1f ms (goal < %.3g ms) %s\n", first, firstGoal,
                firstOk ? "met" : "MISSED");
    std::printf("memory held by the window: %.1f MB (goal < %.3g MB) %s\n", heldKb / 1024,
                heldGoal, heldOk ? "met" : "MISSED");
    bench::printPairs("all thumbnails vs tiffinfo -D + tiff2pdf", result, 3.0);
    std::printf("%-44s whole process: ours %.3f s, peer %.3f s, ratio %.2f\n", "",
                whole.oursWall(), whole.theirsWall(), whole.ratio());
    const int verdict = bench::finish(result.ratio(), 3.0);
    return firstOk && heldOk ? verdict : std::max(verdict, 1);
}
