/*
 * Builds small 1-bit TIFF files with libtiff and then spoils them on purpose. Write lays out each
 * page as a single strip, and DamagePage relies on that: it finds the strip through libtiff,
 * closes the file and overwrites bytes in place with stdio. The functions share no state but the
 * file on disk.
 */
#include "tests/support/testtiff.h"

#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace testtiff {

bool Write(const std::string& path, const Spec& spec) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    // Pixels are packed 8 to a byte, rounded up: 1728 take 216 bytes, 1729 would take 217.
    const int rowBytes = (spec.width + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    bool ok = true;
    for (int p = 0; p < spec.pages && ok; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One strip holds the whole page, so DamagePage reaches its data through strip 0.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.height);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, spec.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, spec.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, p, spec.pages);
        switch (spec.coding) {
        case Coding::G3:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
            break;
        case Coding::G4:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            break;
        case Coding::None:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            break;
        }
        for (int y = 0; y < spec.height && ok; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // Bars in the left 64 pixels: rows [16k, 16k + 8) for k < page number.
            const int bar = y / 16;
            // p counts from 0: with p = 1, rows 0-7 and 16-23 pass, which makes two bars. Set bits
            // are black under MINISWHITE.
            if (bar <= p && y % 16 < 8)
                for (int b = 0; b < 8 && b < rowBytes; ++b)
                    row[b] = 0xFF;
            // A diagonal so that the page is no blank.
            const int x = (y * 3) % spec.width;
            // The top bit is the leftmost pixel: row 3 gives x = 9, so byte 1 gets 0x40. The OR
            // keeps a bar already drawn there.
            row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

bool DamagePage(const std::string& path, int page) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    bool ok = TIFFSetDirectory(tif, static_cast<tdir_t>(page));
    toff_t* offsets = nullptr;
    toff_t* counts = nullptr;
    std::uint64_t at = 0, length = 0;
    ok = ok && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
         TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    if (ok) {
        // Skips a quarter and covers the next half: of 400 bytes, 100 to 299 are overwritten. The
        // arrays belong to the open TIFF, so the numbers are taken before TIFFClose.
        at = offsets[0] + counts[0] / 4;
        length = counts[0] / 2;
    }
    TIFFClose(tif);
    if (!ok) return false;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    const std::vector<unsigned char> junk(length, 0x00);
    ok = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fwrite(junk.data(), 1, junk.size(), f) == junk.size();
    std::fclose(f);
    return ok;
}

bool Truncate(const std::string& path, long length) {
    std::error_code ec;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(length), ec);
    return !ec;
}

} // namespace testtiff
