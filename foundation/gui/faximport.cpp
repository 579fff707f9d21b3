/*
 * Turns text, picture and TIFF files into black-and-white fax pages and writes them as one fax
 * TIFF. ImportFiles sends each file through fileInto, which picks a reader by extension; the
 * readers append to one shared page list, in the order of the files. Pictures and ordinary TIFF
 * pages are scaled by pictureInto and dithered by ditherInto, text is drawn and cut at a grey
 * threshold, and TIFF pages already in the wanted fax form are passed on unchanged. The target is
 * replaced only after all files are converted and written, so a failure on the way leaves it as it
 * was.
 */
#include "foundation/gui/faximport.h"

#include "platform/fax/tiffpages.h"

#include <tiffio.h>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

namespace faximport {

using platform::fax::FaxPage;
using platform::fax::kFaxWidth;
using platform::fax::kFaxXRes;

namespace {

// A4 at the fax's fine resolution; normal pages are half as high.
constexpr int kA4HeightFine = 2291;
// Limits both a TIFF page before it is decoded and a picture after scaling. At four bytes per
// pixel, a page of this size needs a raster of 480 MB.
constexpr qint64 kMaxPixels = 120'000'000;

// The part after the last dot, in lower case: "scan.old.TIF" gives "tif", and a name without a dot
// gives "".
std::string lowerExtension(const std::string& file) {
    return QFileInfo(QString::fromStdString(file)).suffix().toLower().toStdString();
}

// The halving drops the remainder, so a normal page has 1145 rows.
int pageHeight(bool fine) { return fine ? kA4HeightFine : kA4HeightFine / 2; }

// Floyd-Steinberg from grey (0 black .. 255 white) into fax pages.
void ditherInto(const QImage& grey, bool fine, std::vector<FaxPage>& out) {
    const int w = std::min(grey.width(), kFaxWidth);
    const int h = grey.height();
    // cur and next hold one row of carried error each, shifted by one: pixel x uses index x + 1.
    // The extra cell at either end takes the error pushed past the edges, so the loop needs no
    // edge tests.
    std::vector<int> cur(static_cast<std::size_t>(w) + 2), next(cur.size());
    // A picture a little longer than A4 (a letter or A4 page rendered with rounding) stays one
    // page; a long one is cut into A4 pages.
    const int limit = h <= pageHeight(fine) * 11 / 10 ? h : pageHeight(fine);
    FaxPage page;
    int pageY = 0;
    auto startPage = [&] {
        // A fresh page is needed because the previous one was moved into out. The last page of a
        // long picture gets only the rows left: 5000 fine rows become pages of 2291, 2291 and 418.
        page = FaxPage{};
        page.yRes = fine ? platform::fax::kFaxYResFine : platform::fax::kFaxYResNormal;
        page.resize(kFaxWidth, std::min(limit, h - pageY));
    };
    for (int y = 0; y < h; ++y) {
        if (y == pageY) startPage();
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < w; ++x)
            cur[x + 1] += line[x];
        // After the swap below, next still holds the errors of the row just used up, so it is
        // cleared before new ones are added.
        std::fill(next.begin(), next.end(), 0);
        std::uint8_t* bits = page.bits.data() + std::size_t(y - pageY) * page.rowBytes();
        for (int x = 0; x < w; ++x) {
            const int v = cur[x + 1];
            const int q = v < 128 ? 0 : 255;
            // The leftmost pixel of a byte is its highest bit, and a set bit is black. Only black
            // pixels are written, so columns beyond a narrow picture keep what resize gave them.
            if (q == 0) bits[x / 8] |= std::uint8_t(0x80u >> (x % 8));
            // For v = 100 the pixel turns black and e is 100: 43 goes to the right, then 18, 31
            // and 6 to the row below. Integer division drops the remaining 2.
            const int e = v - q;
            cur[x + 2] += e * 7 / 16;
            next[x] += e * 3 / 16;
            next[x + 1] += e * 5 / 16;
            next[x + 2] += e / 16;
        }
        // The errors also cross a page cut, so the dither pattern goes on evenly from one page to
        // the next.
        std::swap(cur, next);
        if (y - pageY + 1 == page.height) {
            out.push_back(std::move(page));
            pageY = y + 1;
        }
    }
}

// A picture at its resolution onto the fax grid: 204 dpi across (narrowed to the fax width when
// wider), 196 or 98 down.
bool pictureInto(QImage image, bool fine, std::vector<FaxPage>& out) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    double dpiX = image.dotsPerMeterX() * 0.0254;
    double dpiY = image.dotsPerMeterY() * 0.0254;
    // Values under 10 dpi are taken as not set. The horizontal one is settled first because the
    // vertical one falls back to it, which gives square pixels when neither is known.
    if (dpiX < 10) dpiX = 96;
    if (dpiY < 10) dpiY = dpiX;
    const double yRes = fine ? platform::fax::kFaxYResFine : platform::fax::kFaxYResNormal;
    double sx = kFaxXRes / dpiX;
    if (image.width() * sx > kFaxWidth) sx = double(kFaxWidth) / image.width();
    // Starts from sx so that narrowing to the fax width shrinks the height by the same factor.
    // Without narrowing it comes to yRes / dpiY: a 600 x 800 picture at 100 dpi on the fine grid
    // has sx 2.04 and sy 1.96, giving 1224 x 1568.
    const double sy = sx * (yRes / kFaxXRes) * (dpiX / dpiY);
    const int w = std::clamp(int(image.width() * sx + 0.5), 1, kFaxWidth);
    const int h = std::max(1, int(image.height() * sy + 0.5));
    // The width is already capped, so this stops pictures that would become extremely long, before
    // the scaled image is allocated.
    if (qint64(w) * h > kMaxPixels) return false;
    // Transparent parts are paper.
    QImage flat;
    if (image.hasAlphaChannel()) {
        flat = QImage(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    } else {
        flat = std::move(image).convertToFormat(QImage::Format_RGB32);
    }
    const QImage grey = flat.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    ditherInto(grey, fine, out);
    return true;
}

// Collects libtiff's messages for one open file. Only the first error is kept, cut to 255
// characters, since later ones often just follow from it. Returning 1 tells libtiff that the
// message is handled, so its global handlers are not called as well.
struct TiffErrors {
    std::string text;
    static int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
        auto* self = static_cast<TiffErrors*>(user);
        if (self->text.empty()) {
            char buf[256];
            std::vsnprintf(buf, sizeof buf, fmt, ap);
            self->text = buf;
        }
        return 1;
    }
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

// 8-bit RGB or grey (0 black) in strips, with no alpha, as scanners write them: the decoded strips
// go straight into the picture. Null for every other kind (read through the RGBA path).
QImage readPlainStrips(TIFF* tif, uint32_t w, uint32_t h) {
    uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extra = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t* extraTypes = nullptr;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Photometric has no default in libtiff, so a file without the tag is left to the RGBA path.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return {};
    const bool rgb = photometric == PHOTOMETRIC_RGB && spp == 3;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && spp == 1;
    if (TIFFIsTiled(tif) || bps != 8 || extra != 0 || planar != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || rowsPerStrip == 0 || !(rgb || grey))
        return {};
    QImage image(int(w), int(h), rgb ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    const std::size_t rowBytes = std::size_t(w) * spp;
    // rowsPerStrip can be far larger than the picture, as when the tag is absent and the whole
    // picture is one strip, so the buffer is sized by the smaller of the two.
    std::vector<uint8_t> strip(rowBytes * std::min(rowsPerStrip, h));
    for (uint32_t y0 = 0; y0 < h; y0 += rowsPerStrip) {
        // The last strip may be shorter: 250 rows in strips of 100 are read as 100, 100 and 50.
        const uint32_t rows = std::min(rowsPerStrip, h - y0);
        const tmsize_t want = tmsize_t(rowBytes * rows);
        // A short or failed read also returns a null image. The caller tells damage from an
        // unsupported kind by the text in TiffErrors.
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), strip.data(), want) != want)
            return {};
        // Copied row by row because QImage pads its scan lines to a multiple of four bytes, while
        // the strip's rows follow each other directly.
        for (uint32_t r = 0; r < rows; ++r)
            std::copy_n(strip.data() + r * rowBytes, rowBytes, image.scanLine(int(y0 + r)));
    }
    return image;
}

bool tiffInto(const std::string& file, bool fine, std::vector<FaxPage>& out, std::string& error) {
    // Pages that are fax pages already are taken as they are.
    {
        std::vector<FaxPage> pages;
        std::string ignored;
        // All or nothing: one page of another width or resolution sends the whole file through the
        // decoding below. The pages are read into a local list so that a rejected attempt leaves
        // nothing in out.
        if (platform::fax::ReadFaxPages(file, pages, ignored) &&
            std::all_of(pages.begin(), pages.end(), [&](const FaxPage& p) {
                return p.width == kFaxWidth &&
                       p.yRes == (fine ? platform::fax::kFaxYResFine
                                       : platform::fax::kFaxYResNormal);
            })) {
            for (auto& p : pages)
                out.push_back(std::move(p));
            return true;
        }
    }
    TiffErrors errors;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffErrors::onError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffErrors::onWarning, &errors);
    TIFF* tif = TIFFOpenExt(file.c_str(), "r", options);
    // Every failure after the options are allocated leaves through here, which releases the file
    // and the options. Pages already appended to out stay there; ImportFiles then gives up without
    // writing any.
    auto fail = [&](const std::string& what) {
        error = what + ": " + file + (errors.text.empty() ? "" : " (" + errors.text + ")");
        if (tif) TIFFClose(tif);
        TIFFOpenOptionsFree(options);
        return false;
    };
    if (!tif) return fail("Cannot read the TIFF file");
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        if (w == 0 || h == 0 || qint64(w) * h > kMaxPixels) return fail("The page has no usable size");
        float xres = 0, yres = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Dots per metre, the unit QImage keeps: 300 per inch becomes 11811, and 118 per
        // centimetre becomes 11800.
        const double perMeter = unit == RESUNIT_CENTIMETER ? 100.0 : 1 / 0.0254;
        QImage image = readPlainStrips(tif, w, h);
        // Must be tested before the null check, or a damaged plain file would be tried again
        // through the RGBA path.
        if (!errors.text.empty()) return fail("Damaged TIFF file");
        if (image.isNull()) {
            std::vector<uint32_t> raster(static_cast<std::size_t>(w) * h);
            // With 0 as the last argument libtiff carries on after errors and may still report
            // success, so the collected text is tested too.
            if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1 ||
                !errors.text.empty())
                return fail("Damaged TIFF file");
            image = QImage(int(w), int(h), QImage::Format_ARGB32);
            for (uint32_t y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t px = raster[std::size_t(y) * w + x];
                    // libtiff packs red in the lowest byte and QRgb packs blue there, so the
                    // channels are moved one by one.
                    line[x] = qRgba(int(TIFFGetR(px)), int(TIFFGetG(px)), int(TIFFGetB(px)),
                                    int(TIFFGetA(px)));
                }
            }
        }
        // Without a unit the two numbers give only a ratio, not a size, so the image keeps the
        // resolution QImage gave it.
        if (unit != RESUNIT_NONE && xres > 0) image.setDotsPerMeterX(int(xres * perMeter + 0.5));
        if (unit != RESUNIT_NONE && yres > 0) image.setDotsPerMeterY(int(yres * perMeter + 0.5));
        if (!pictureInto(image, fine, out)) return fail("The page has no usable size");
    } while (TIFFReadDirectory(tif) == 1);
    // TIFFReadDirectory gives 0 both after the last page and on a broken directory; only the error
    // text tells them apart.
    if (!errors.text.empty()) return fail("Damaged TIFF file");
    TIFFClose(tif);
    TIFFOpenOptionsFree(options);
    return true;
}

bool textInto(const std::string& file, bool fine, std::vector<FaxPage>& out, std::string& error) {
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "Cannot read the text file: " + file;
        return false;
    }
    const QByteArray bytes = f.readAll();
    // Stateless makes a sequence cut off at the end of the file count as an error too. Any error
    // has the whole file read as Latin-1, in which every byte is a character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    // Drawn at the fine grid; a normal page is the same page half as high.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(26);
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    const int margin = 100;
    const int charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    // Wrapping counts characters rather than measuring them, which fits only a font with equal
    // widths.
    const int columns = std::max(1, (kFaxWidth - 2 * margin) / charWidth);
    const int lineHeight = std::max(1, metrics.lineSpacing());
    // With a line spacing of 30, for example, (2291 - 200) / 30 gives 69 rows a page.
    const int rows = std::max(1, (kA4HeightFine - 2 * margin) / lineHeight);

    // Pages of wrapped lines: a form feed starts a page, as does a full one.
    std::vector<QStringList> pages(1);
    const QStringList sheets = text.split(QLatin1Char('\f'));
    for (qsizetype s = 0; s < sheets.size(); ++s) {
        if (s > 0) pages.emplace_back();
        QStringList lines = sheets[s].split(QLatin1Char('\n'));
        // A closing line break ends the last line instead of starting another: "a\n" takes one
        // row, not two.
        if (!lines.isEmpty() && lines.last().isEmpty() && lines.size() > 1) lines.removeLast();
        for (QString line : lines) {
            line.replace(QLatin1Char('\t'), QLatin1String("        "));
            // The body runs at least once so that an empty line still takes a row. With 70
            // columns, 150 characters become rows of 70, 70 and 10, while 140 give exactly two.
            do {
                if (pages.back().size() >= rows) pages.emplace_back();
                pages.back().append(line.left(columns));
                line = line.mid(columns);
            } while (!line.isEmpty());
        }
    }
    for (const QStringList& lines : pages) {
        QImage sheet(kFaxWidth, kA4HeightFine, QImage::Format_Grayscale8);
        sheet.fill(255);
        {
            // The inner block ends the painter before the sheet is replaced by its scaled copy; an
            // image must not be replaced while it is being painted on.
            QPainter p(&sheet);
            p.setFont(font);
            p.setPen(Qt::black);
            // drawText places the baseline, so the ascent is added to keep the top of the first
            // line at the margin.
            int y = margin + metrics.ascent();
            for (const QString& line : lines) {
                p.drawText(margin, y, line);
                y += lineHeight;
            }
        }
        if (!fine)
            sheet = sheet.scaled(kFaxWidth, kA4HeightFine / 2, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        FaxPage page;
        page.yRes = fine ? platform::fax::kFaxYResFine : platform::fax::kFaxYResNormal;
        page.resize(kFaxWidth, sheet.height());
        for (int y = 0; y < sheet.height(); ++y) {
            const uchar* line = sheet.constScanLine(y);
            // A plain threshold instead of dithering keeps letters solid; greys appear here only
            // from the smooth scaling of a normal page.
            for (int x = 0; x < kFaxWidth; ++x)
                if (line[x] < 128) page.setBlack(x, y);
        }
        out.push_back(std::move(page));
    }
    return true;
}

bool fileInto(const std::string& file, bool fine, std::vector<FaxPage>& out, std::string& error) {
    const std::string ext = lowerExtension(file);
    if (!QFileInfo::exists(QString::fromStdString(file))) {
        error = "The file does not exist: " + file;
        return false;
    }
    if (ext == "tif" || ext == "tiff") return tiffInto(file, fine, out, error);
    if (ext == "txt") return textInto(file, fine, out, error);
    if (ext == "bmp" || ext == "png" || ext == "jpg" || ext == "jpeg") {
        QImageReader reader(QString::fromStdString(file));
        // Lets a picture with the wrong extension, such as a PNG named .jpg, still be read.
        reader.setDecideFormatFromContent(true);
        QImage image = reader.read();
        if (image.isNull() || !pictureInto(std::move(image), fine, out)) {
            error = "Cannot read the picture: " + file;
            return false;
        }
        return true;
    }
    error = "This kind of file cannot be faxed: " + file;
    return false;
}

} // namespace

bool IsImportType(const std::string& file) {
    static const char* const kinds[] = {"txt", "bmp", "png", "jpg", "jpeg", "tif", "tiff",
                                        "pcx", "dcx"};
    const std::string ext = lowerExtension(file);
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; });
}

// Goes by the page data alone and accepts any vertical resolution, so a file that passes here may
// still be redrawn by tiffInto when the wanted resolution differs. The test for no pages is needed
// because all_of is true for an empty list.
bool IsFaxTiff(const std::string& file) {
    std::vector<platform::fax::TiffPageInfo> pages;
    std::string error;
    if (!platform::fax::ReadTiffInfo(file, pages, error) || pages.empty()) return false;
    return std::all_of(pages.begin(), pages.end(), [](const platform::fax::TiffPageInfo& p) {
        return p.bilevel && p.width == kFaxWidth && p.height > 0;
    });
}

bool ImportFiles(const std::vector<std::string>& files, const std::string& target, bool fine,
                 int& pages, std::string& error) {
    pages = 0;
    if (files.empty()) {
        error = "No file to convert";
        return false;
    }
    std::vector<FaxPage> all;
    for (const std::string& file : files)
        if (!fileInto(file, fine, all, error)) return false;

    // Written beside the target under a private name, then put in place in one step.
    const QFileInfo info(QString::fromStdString(target));
    // Kept in the target's own folder so that the rename stays within one file system, where it
    // can replace the target in one step.
    QTemporaryFile part(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!part.open()) {
        error = "Cannot create " + target + ": " + part.errorString().toStdString();
        return false;
    }
    const std::string partName = part.fileName().toStdString();
    // Closing keeps the file and its name for the writer to open. Until auto-remove is switched
    // off, every early return below deletes it.
    part.close();
    platform::fax::TiffFaxWriter writer;
    if (!writer.open(partName, error)) return false;
    for (const FaxPage& p : all)
        if (!writer.addPage(p, error)) return false;
    // Tested before the rename, so a file that could not be finished does not take the target's
    // place.
    if (!writer.close()) {
        error = "Cannot write " + target;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(partName, target, ec);
    if (ec) {
        error = "Cannot create " + target + ": " + ec.message();
        return false;
    }
    // The temporary name no longer exists after the rename, so there is nothing left for the
    // destructor to remove.
    part.setAutoRemove(false);
    pages = static_cast<int>(all.size());
    return true;
}

} // namespace faximport
