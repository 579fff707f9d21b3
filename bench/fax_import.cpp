// Documents into one fax file: a 20-page text and a 10-page colour TIFF, each converted at fine
// resolution; the time per conversion and per page (best of the runs). Goal: under 150 ms per
// page for each.
//
//   fax_import [--pairs RUNS] [RUNS]

#include "bench/paired.h"
#include "foundation/gui/faximport.h"

#include <tiffio.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Wall = std::chrono::steady_clock;

namespace {

// Writes an RGB TIFF with the given number of pages, sending scanlines one by one from a single
// reused buffer of 1275 * 3 = 3825 bytes. If the file cannot be created, the process ends with
// status 2.
void colourTiff(const std::string& file, int pages) {
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    if (!tif) std::exit(2);
    const uint32_t w = 1275, h = 1650; // a letter page scanned at 150 dpi
    std::vector<uint8_t> row(w * 3);
    for (int p = 0; p < pages; ++p) {
        // The tags are set again for each page, because TIFFWriteDirectory ends the current
        // directory and starts a new one without them.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Red is shifted by 40 per page so that the ten pages differ: at x = 0 it is 0 on
                // page 0 and 280 & 0xff = 24 on page 7.
                row[x * 3] = uint8_t((x + p * 40) & 0xff);
                row[x * 3 + 1] = uint8_t(y & 0xff);
                row[x * 3 + 2] = uint8_t((x ^ y) & 0xff);
            }
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// Returns the milliseconds of one conversion and passes the page count back through pages. A
// failed import prints its error and ends the process with status 2, so its time cannot enter the
// results.
double timeOne(const std::string& source, const std::string& target, int& pages) {
    std::string error;
    const auto start = Wall::now();
    if (!faximport::ImportFiles({source}, target, true, pages, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(Wall::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int pairs = 3;
    const std::vector<double> given = bench::sizes(argc, argv, {}, pairs);
    const int runs = given.empty() ? pairs : std::max(1, int(given.front()));
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";

    std::string text;
    for (int page = 0; page < 20; ++page) {
        for (int line = 0; line < 60; ++line)
            text += "Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
                    ": the quick brown fox jumps over the lazy dog 0123456789\n";
        text += "\f";
    }
    QFile f(QString::fromStdString(folder + "long.txt"));
    if (!f.open(QIODevice::WriteOnly)) return 2;
    f.write(text.data(), qint64(text.size()));
    // Closing flushes the buffered text, so the import reads the complete file.
    f.close();
    colourTiff(folder + "scan.tif", 10);

    const double goal = bench::atMost(150);
    bool met = true;
    for (const char* source : {"long.txt", "scan.tif"}) {
        // Larger than a real run, so the first time replaces it. The fastest run is kept because
        // other load on the machine can only add time.
        double best = 1e300;
        int pages = 0;
        for (int r = 0; r < runs; ++r)
            best = std::min(best, timeOne(folder + source, folder + "out.tif", pages));
        // The divisor is held at 1 when no page came out, and the pages > 0 test then fails the
        // source. For example, 1200 ms for 10 pages is 120 ms per page.
        const double perPage = best / std::max(1, pages);
        const bool ok = pages > 0 && perPage < goal;
        met = met && ok;
        std::printf("%-10s %3d pages  %8.1f ms  %6.1f ms/page (goal < %.3g) %s\n", source, pages,
                    best, perPage, goal, ok ? "met" : "MISSED");
    }
    return met ? 0 : 1;
}
