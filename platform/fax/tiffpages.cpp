/*
 * Packs bi-level fax pages into Group 3 TIFF files through libtiff and decodes TIFF files back
 * into such pages. Both directions go through Opened, which owns the libtiff handle and gathers
 * its error text, so that a failed open or read comes back as false with a message. A writer is
 * used in the order open(), addPage() for each page, close(). Combining files builds on both
 * sides: it decodes and checks the inputs in full, then writes the pages out through one writer.
 */
#include "platform/fax/tiffpages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace platform::fax {

// Drops the old content and leaves the page all white, as 0 is white; yRes stays as it was. The
// width must be set before the allocation because rowBytes() depends on it: 1728 x 2 gives 216 * 2
// = 432 bytes.
void FaxPage::resize(int w, int h) {
    width = w;
    height = h;
    bits.assign(static_cast<std::size_t>(rowBytes()) * static_cast<std::size_t>(h), 0);
}

// Points outside the page are ignored, so callers may draw across an edge. For x = 10 the byte is
// 10 / 8 = 1 and the bit is 0x80 >> 2 = 0x20.
void FaxPage::setBlack(int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    bits[static_cast<std::size_t>(y) * rowBytes() + x / 8] |= std::uint8_t(0x80u >> (x % 8));
}

// Points outside the page read as white.
bool FaxPage::black(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return bits[static_cast<std::size_t>(y) * rowBytes() + x / 8] & (0x80u >> (x % 8));
}

namespace {

// libtiff's complaints become the reason we give, never lines on stderr.
struct Opened {
    TIFF* tif = nullptr;
    TIFFOpenOptions* options = nullptr;
    std::string error;

    // The handlers are set before the open call so that errors of opening itself are caught too.
    // They hold a pointer to this object, which is why it cannot be copied. On failure tif stays
    // null and reason() tells why.
    Opened(const std::string& path, const char* mode) {
        options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, &Opened::onError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &Opened::onWarning, this);
        tif = TIFFOpenExt(path.c_str(), mode, options);
    }
    // TIFFClose can still flush data and report errors through onError, so it runs while the
    // members are alive.
    ~Opened() {
        if (tif) TIFFClose(tif);
        TIFFOpenOptionsFree(options);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    static int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
        auto* self = static_cast<Opened*>(user);
        // Keeps the first message, cut to 255 characters; later ones are dropped.
        if (self->error.empty()) {
            char text[256];
            std::vsnprintf(text, sizeof text, fmt, ap);
            self->error = text;
        }
        // Non-zero tells libtiff that the message is dealt with, so its global handler is not
        // called as well.
        return 1;
    }
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    std::string reason(const std::string& fallback) const {
        return error.empty() ? fallback : fallback + ": " + error;
    }
};

// Writes one page as a TIFF directory of its own. TIFFWriteDirectory starts an empty directory
// afterwards, so the tags are set anew for each page, and they have to be in place before the
// first scanline.
bool writePage(TIFF* tif, const FaxPage& page, int number) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // Fill bits make the end-of-line codes finish on a byte boundary. The 2-D flag is not set, so
    // rows are coded one-dimensionally.
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Concerns the coded bytes in the file; the rows handed to libtiff stay most significant bit
    // first.
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(kFaxXRes));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.yRes));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The whole page is one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height));
    // The number counts from 0. A total of 0 means unknown, since more pages may follow.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(number), static_cast<uint16_t>(0));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(page.rowBytes()));
    for (int y = 0; y < page.height; ++y) {
        // The copy is needed because TIFFWriteScanline takes a non-const buffer and the page is
        // const.
        std::copy_n(page.bits.begin() + static_cast<std::ptrdiff_t>(y) * page.rowBytes(),
                    row.size(), row.begin());
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif) == 1;
}

} // namespace

struct TiffFaxWriter::Impl {
    std::unique_ptr<Opened> file;
    // Kept outside the file object so that close() can still report a failed write after the file
    // is gone; open() clears it.
    bool failed = false;
};

TiffFaxWriter::TiffFaxWriter() : d(std::make_unique<Impl>()) {}
TiffFaxWriter::~TiffFaxWriter() { close(); }

bool TiffFaxWriter::open(const std::string& path, std::string& error) {
    close();
    d->file = std::make_unique<Opened>(path, "w");
    d->failed = false;
    pages_ = 0;
    if (!d->file->tif) {
        // The message lives in the file object, so it is taken before the reset.
        error = d->file->reason("Cannot create " + path);
        d->file.reset();
        return false;
    }
    return true;
}

bool TiffFaxWriter::addPage(const FaxPage& page, std::string& error) {
    if (!d->file) {
        error = "No file is open";
        return false;
    }
    // writePage() finds rows by arithmetic alone, so a bit buffer of another size than rowBytes()
    // * height would be read out of bounds. Refusing the page here does not mark the file as
    // failed, and other pages can still follow.
    if (page.width <= 0 || page.height <= 0 ||
        page.bits.size() != static_cast<std::size_t>(page.rowBytes()) * page.height) {
        error = "The page has no size";
        return false;
    }
    // pages_ is the zero-based number of this page, as it goes up only after a successful write.
    if (!writePage(d->file->tif, page, pages_)) {
        d->failed = true;
        error = d->file->reason("Cannot write the page");
        return false;
    }
    ++pages_;
    return true;
}

bool TiffFaxWriter::close() {
    if (!d->file) return !d->failed;
    d->file.reset();
    return !d->failed;
}

bool ReadTiffInfo(const std::string& path, std::vector<TiffPageInfo>& pages, std::string& error) {
    pages.clear();
    Opened f(path, "r");
    if (!f.tif) {
        error = f.reason("Cannot open " + path);
        return false;
    }
    do {
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1;
        TIFFGetField(f.tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(f.tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        pages.push_back({static_cast<int>(w), static_cast<int>(h), bps == 1 && spp == 1});
    } while (TIFFReadDirectory(f.tif) == 1);
    // TIFFReadDirectory returns something other than 1 both after the last page and on a broken
    // directory; the gathered error text tells the two apart.
    if (!f.error.empty()) {
        error = f.reason("Damaged file " + path);
        return false;
    }
    return true;
}

bool ReadFaxPages(const std::string& path, std::vector<FaxPage>& pages, std::string& error) {
    pages.clear();
    Opened f(path, "r");
    if (!f.tif) {
        error = f.reason("Cannot open " + path);
        return false;
    }
    do {
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
        float yres = static_cast<float>(kFaxYResFine);
        TIFFGetField(f.tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(f.tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(f.tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // Without the tag yres keeps the fine value set above. Below, the value is snapped to one
        // of two: 98 gives normal, 196 or 204 gives fine.
        TIFFGetField(f.tif, TIFFTAG_YRESOLUTION, &yres);
        if (bps != 1 || spp != 1) {
            error = path + " page " + std::to_string(pages.size() + 1) + " is not bi-level";
            return false;
        }
        // Bounds the memory before the page is allocated: at most 1250 bytes * 100000 rows, or 125
        // MB, for one page.
        if (w == 0 || h == 0 || w > 10000 || h > 100000) {
            error = path + " page " + std::to_string(pages.size() + 1) + " has no usable size";
            return false;
        }
        FaxPage page;
        page.resize(static_cast<int>(w), static_cast<int>(h));
        page.yRes = yres < 150 ? kFaxYResNormal : kFaxYResFine;
        const tmsize_t scan = TIFFScanlineSize(f.tif);
        // The copy below takes rowBytes() from each scanline, so a shorter one would be overrun.
        if (scan < page.rowBytes()) {
            error = f.reason("Damaged file " + path);
            return false;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(scan));
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(f.tif, row.data(), y, 0) < 0) {
                error = f.reason("Damaged file " + path);
                return false;
            }
            // In FaxPage 1 is black, so files that store black as 0 are inverted.
            if (photometric == PHOTOMETRIC_MINISBLACK)
                for (auto& b : row)
                    b = static_cast<std::uint8_t>(~b);
            std::copy_n(row.begin(), page.rowBytes(),
                        page.bits.begin() + static_cast<std::ptrdiff_t>(y) * page.rowBytes());
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(f.tif) == 1);
    if (!f.error.empty()) {
        error = f.reason("Damaged file " + path);
        return false;
    }
    return true;
}

bool CombineFaxFiles(const std::vector<std::string>& files, const std::string& out, int& pages,
                     std::string& error) {
    // Stays 0 on each failure below; the count is set only once the output is closed.
    pages = 0;
    if (files.empty()) {
        error = "No file to send";
        return false;
    }
    std::vector<FaxPage> all;
    for (const std::string& file : files) {
        std::vector<FaxPage> some;
        if (!ReadFaxPages(file, some, error)) return false;
        for (std::size_t i = 0; i < some.size(); ++i) {
            if (some[i].width != kFaxWidth) {
                error = file + " page " + std::to_string(i + 1) + " is " +
                        std::to_string(some[i].width) + " wide, not " + std::to_string(kFaxWidth);
                return false;
            }
        }
        for (auto& p : some)
            all.push_back(std::move(p));
    }
    // The output is opened only after the inputs have been read and checked. A bad input therefore
    // leaves an existing output file untouched, and the output may even be one of the inputs.
    TiffFaxWriter writer;
    if (!writer.open(out, error)) return false;
    for (const FaxPage& p : all)
        if (!writer.addPage(p, error)) return false;
    if (!writer.close()) {
        error = "Cannot write " + out;
        return false;
    }
    pages = static_cast<int>(all.size());
    return true;
}

} // namespace platform::fax
