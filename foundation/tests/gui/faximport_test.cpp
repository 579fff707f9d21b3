/*
 * Checks that text files, pictures and TIFF scans are turned into one fax TIFF by
 * faximport::ImportFiles. The fixture writes the sources into the test's home folder. The results
 * are then read back, with the tiffinfo program for the tags and with ReadFaxPages for the pixels.
 * Pixel checks compare the share of black in part of a row, because colours are dithered and
 * single pixels are not predictable by eye. Other tests cover failed imports, page breaks and the
 * match between TIFF and PNG input.
 */
#include "foundation/gui/faximport.h"
#include "foundation/testsupport/guitest.h"
#include "platform/fax/tiffpages.h"

#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <filesystem>
#include <fstream>

namespace {

class FaxImport : public GuiTest {
protected:
    std::string path(const std::string& name) const { return homePath(name); }

    // A colour picture with a black bar, at the given resolution.
    static QImage picture(int w, int h, int dpi) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor(240, 200, 200));
        QPainter(&image).fillRect(0, 0, w / 4, h, Qt::black);
        // Qt keeps the resolution in whole dots per metre, and an inch is 0.0254 m: 150 dpi gives
        // 5905.5, cut to 5905.
        image.setDotsPerMeterX(int(dpi / 0.0254));
        image.setDotsPerMeterY(int(dpi / 0.0254));
        return image;
    }
    // A TIFF of colour pages (LZW), as a scanner writes them.
    static void colourTiff(const std::string& file, int pages) {
        TIFF* tif = TIFFOpen(file.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        const uint32_t w = 300, h = 400;
        for (int p = 0; p < pages; ++p) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            // 400 rows in strips of 16 make 25 strips, so the reader has to join many strips into
            // one page.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
            std::vector<uint8_t> row(w * 3);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    // The first 50 columns are black. To the right of them red is 30 on page 0 and
                    // 130 on page 1, so the pages differ.
                    row[x * 3] = uint8_t(x < 50 ? 0 : 30 + p * 100);
                    row[x * 3 + 1] = uint8_t(x < 50 ? 0 : 160);
                    row[x * 3 + 2] = uint8_t(x < 50 ? 0 : 220);
                }
                ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
            }
            // Ends the current page. The tags set on the next pass belong to a new one, which is
            // why they are all set again.
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
    }
    // The part of a row's pixels from x0 to x1 that are black.
    static double blackShare(const platform::fax::FaxPage& page, int x0, int x1, int y) {
        // x1 itself is not counted, and it must be greater than x0 because the count is divided by
        // their difference.
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += page.black(x, y) ? 1 : 0;
        return double(n) / (x1 - x0);
    }
    // Runs the libtiff command line tool, which must be on the search path, as a second opinion on
    // the file's tags.
    static std::string tiffinfo(const std::string& file) {
        QProcess p;
        p.start(QStringLiteral("tiffinfo"), {QString::fromStdString(file)});
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.readAllStandardOutput().toStdString();
    }
    // The order fixes the page numbers used by the test: the letter gives pages 0 and 1, split at
    // its form feed, the chart is page 2, the wide bitmap 3 and the scan 4 and 5. The letter also
    // has a tab and a line of 300 characters, and the bitmap an upper-case extension.
    std::vector<std::string> sources() {
        writeFileText(path("letter.txt"), "Dear sir,\n\tthe first page.\n" +
                                              std::string(300, 'x') + "\n\fThe second page.\n");
        EXPECT_TRUE(picture(400, 300, 150).save(QString::fromStdString(path("chart.png"))));
        EXPECT_TRUE(picture(2400, 200, 72).save(QString::fromStdString(path("WIDE.BMP"))));
        colourTiff(path("scan.tiff"), 2);
        return {path("letter.txt"), path("chart.png"), path("WIDE.BMP"), path("scan.tiff")};
    }
};

TEST_F(FaxImport, DocumentsCombineIntoOneFaxFileAtEitherResolution) {
    const std::vector<std::string> files = sources();
    for (const bool fine : {true, false}) {
        SCOPED_TRACE(fine ? "fine" : "normal");
        const std::string target = path(fine ? "fine.tif" : "normal.tif");
        int pages = 0;
        std::string error;
        ASSERT_TRUE(faximport::ImportFiles(files, target, fine, pages, error)) << error;
        EXPECT_EQ(pages, 6); // two text pages, two pictures, two scanned pages
        const std::string info = tiffinfo(target);
        // tiffinfo prints the tags once per page, so a count of 6 means that every page has this
        // width. The counts below work the same way.
        EXPECT_EQ(countOf(info, "Image Width: 1728"), 6u) << info;
        EXPECT_EQ(countOf(info, "Compression Scheme: CCITT Group 3"), 6u);
        // Only the vertical resolution depends on the mode: normal has half the rows of fine, and
        // the width stays the same.
        EXPECT_EQ(countOf(info, fine ? "Resolution: 204, 196 pixels/inch"
                                     : "Resolution: 204, 98 pixels/inch"),
                  6u);
        EXPECT_EQ(countOf(info, "min-is-white"), 6u);
        EXPECT_EQ(countOf(info, "Rows/Strip:"), 6u);
        EXPECT_TRUE(faximport::IsFaxTiff(target));

        std::vector<platform::fax::FaxPage> decoded;
        ASSERT_TRUE(platform::fax::ReadFaxPages(target, decoded, error)) << error;
        // Stops the test here on a wrong count, since the checks below index pages 0 to 4.
        ASSERT_EQ(decoded.size(), 6u);
        // The black bar on the left of each picture stays black; the light pink is dithered
        // to a sparse grey.
        const platform::fax::FaxPage& chart = decoded[2];
        const int cy = chart.height / 2;
        // The bar is a quarter of 400 pixels, and 100 * 204 / 150 = 136 fax pixels. Columns 0 to
        // 120 therefore lie inside it, and 150 to 530 lie between the bar and the picture's right
        // edge at 544.
        EXPECT_GT(blackShare(chart, 0, 120, cy), 0.95);
        EXPECT_LT(blackShare(chart, 150, 530, cy), 0.4);
        EXPECT_GT(blackShare(chart, 150, 530, cy), 0.0);
        // The 150 dpi picture is 400 * 204 / 150 = 544 pixels across; beyond it is paper.
        EXPECT_EQ(blackShare(chart, 560, 1728, cy), 0.0);
        // The wide bitmap is narrowed to the fax width: its bar ends at a quarter of it.
        const platform::fax::FaxPage& wide = decoded[3];
        const int wy = wide.height / 2;
        // At its own 72 dpi the bitmap would be 2400 * 204 / 72 = 6800 pixels wide. Narrowed to
        // 1728, its bar ends at 432, so 420 is just inside and 445 just beyond.
        EXPECT_GT(blackShare(wide, 0, 420, wy), 0.95);
        EXPECT_LT(blackShare(wide, 445, 1728, wy), 0.4);
        // The scanned pages' black edge: 50 pixels at 100 dpi are 102 fax pixels.
        EXPECT_GT(blackShare(decoded[4], 0, 95, decoded[4].height / 2), 0.95);
        // Text pages are A4 high.
        EXPECT_EQ(decoded[0].height, fine ? 2291 : 1145);
    }
    // A fax file goes through unchanged.
    int pages = 0;
    std::string error;
    // Uses fine.tif, which the first pass of the loop left in the home folder.
    ASSERT_TRUE(faximport::ImportFiles({path("fine.tif")}, path("again.tif"), true, pages, error));
    EXPECT_EQ(pages, 6);
}

TEST_F(FaxImport, UnreadableSourcesGiveAnErrorAndNoTarget) {
    colourTiff(path("good.tif"), 1);
    {
        std::ifstream in(path("good.tif"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The first third still begins like a TIFF, so the file passes for one by its name and its
        // first bytes, but most of its content is gone.
        writeFileText(path("damaged.tif"), bytes.substr(0, bytes.size() / 3));
    }
    writeFileText(path("old.pcx"), std::string("\x0a\x05\x01\x08", 4) + std::string(200, '\0'));
    writeFileText(path("notes"), "no extension");
    writeFileText(path("photo.jpg"), "not a picture");
    // The one good source. It goes first in each import, so the failure comes after a page could
    // already have been made.
    writeFileText(path("letter.txt"), "fine");
    struct Case {
        std::string file;
    } cases[] = {{"damaged.tif"}, {"old.pcx"}, {"notes"}, {"photo.jpg"}, {"missing.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string target = path("out.tif");
        // Starts at -1 so that the 0 expected below shows that a failed import sets the count
        // itself.
        int pages = -1;
        std::string error;
        // The good file first: nothing of it may be left either.
        EXPECT_FALSE(
            faximport::ImportFiles({path("letter.txt"), path(c.file)}, target, true, pages, error));
        // With several sources given, the message has to say which of them failed.
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        EXPECT_EQ(pages, 0);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // No half-written file beside the target either.
    for (const auto& entry : std::filesystem::directory_iterator(home()))
        EXPECT_EQ(entry.path().filename().string().find(".out.tif"), std::string::npos);
    // No file of this name exists here: the type is judged by the extension alone, in either case.
    // A true answer does not promise that the import works, as old.pcx above shows.
    EXPECT_TRUE(faximport::IsImportType("A.PCX"));
    EXPECT_TRUE(faximport::IsImportType("b.Jpeg"));
    EXPECT_FALSE(faximport::IsImportType("c.pdf"));
    EXPECT_FALSE(faximport::IsImportType("notes"));
}

TEST_F(FaxImport, PicturesJustOverAPageStayOnePageLongOnesAreCut) {
    // A4 rendered at 204 x 196 dpi rounds to one row more than the fax's A4 page.
    struct Case {
        int height;
        int pages;
    } cases[] = {{2292, 1}, {2291 * 3, 3}};
    // A4 is 297 mm high, and 297 / 25.4 * 196 = 2291.8, which a renderer rounds to 2292 while the
    // fax page has 2291 rows. That one extra row must not start a second page, but three full
    // pages of rows must give three.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        QImage page(1687, c.height, QImage::Format_Mono);
        page.fill(1);
        // Adding 0.5 rounds to the nearest whole number: 196 dpi is 7716.5 dots per metre and
        // becomes 7717. The picture then has almost exactly the fax resolution, so its rows map
        // nearly one to one.
        page.setDotsPerMeterX(int(204 / 0.0254 + 0.5));
        page.setDotsPerMeterY(int(196 / 0.0254 + 0.5));
        ASSERT_TRUE(page.save(QString::fromStdString(path("page.png"))));
        int pages = 0;
        std::string error;
        ASSERT_TRUE(faximport::ImportFiles({path("page.png")}, path("p.tif"), true, pages, error));
        EXPECT_EQ(pages, c.pages);
    }
}

TEST_F(FaxImport, TiffPicturesBecomeThePagesTheSamePictureGivesAsPng) {
    // Colour and grey scans, in strips of every size and however they are coded, dither to
    // the very pages the same picture gives from a PNG.
    struct Case {
        const char* name;
        uint16_t photometric;
        uint16_t compression;
        // 1000 is more than the picture's 401 rows, so all of it lies in one strip. The other
        // sizes do not divide 401, so their last strip is short: 57 strips of 7 leave 2 rows.
        uint32_t rowsPerStrip;
    } cases[] = {
        {"rgb-lzw", PHOTOMETRIC_RGB, COMPRESSION_LZW, 7},
        {"rgb-raw", PHOTOMETRIC_RGB, COMPRESSION_NONE, 1000},
        {"grey-lzw", PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 16},
        {"grey-white-is-zero", PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 5},
    };
    const int w = 333, h = 401;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool rgb = c.photometric == PHOTOMETRIC_RGB;
        QImage picture(w, h, rgb ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (rgb)
                    picture.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x ^ y) & 0xff));
                else
                    picture.scanLine(y)[x] = uchar((x * 3 + y) & 0xff);
            }
        // The two directions differ, 100 and 120 dpi, so swapping them would change the page. The
        // TIFF below gets the same two values in dots per inch.
        picture.setDotsPerMeterX(int(100 / 0.0254));
        picture.setDotsPerMeterY(int(120 / 0.0254));
        ASSERT_TRUE(picture.save(QString::fromStdString(path("same.png"))));

        TIFF* tif = TIFFOpen(path("same.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 120.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
        // Sized for three bytes per pixel. A grey row uses only the first w bytes.
        std::vector<uint8_t> row(std::size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (rgb) {
                    const QRgb px = picture.pixel(x, y);
                    row[x * 3] = uint8_t(qRed(px));
                    row[x * 3 + 1] = uint8_t(qGreen(px));
                    row[x * 3 + 2] = uint8_t(qBlue(px));
                } else {
                    const uchar v = picture.constScanLine(y)[x];
                    // With white as zero the stored values run the other way: a grey of 200 is
                    // written as 55. The picture shown is the same, so the same fax page is
                    // expected.
                    row[x] = c.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - v) : v;
                }
            }
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 0);
        }
        TIFFClose(tif);

        for (bool fine : {true, false}) {
            int pages = 0;
            std::string error;
            ASSERT_TRUE(faximport::ImportFiles({path("same.png")}, path("png.tif"), fine, pages,
                                               error))
                << error;
            ASSERT_TRUE(faximport::ImportFiles({path("same.tif")}, path("tif.tif"), fine, pages,
                                               error))
                << error;
            std::vector<platform::fax::FaxPage> fromPng, fromTiff;
            ASSERT_TRUE(platform::fax::ReadFaxPages(path("png.tif"), fromPng, error)) << error;
            ASSERT_TRUE(platform::fax::ReadFaxPages(path("tif.tif"), fromTiff, error)) << error;
            // At fine resolution 401 rows at 120 dpi become about 401 * 196 / 120 = 655, well
            // within one page. The assertion also guards the [0] below.
            ASSERT_EQ(fromPng.size(), 1u);
            ASSERT_EQ(fromTiff.size(), 1u);
            EXPECT_EQ(fromTiff[0].height, fromPng[0].height);
            // An exact comparison, pixel for pixel: a difference of a single grey level before
            // dithering could already show here.
            EXPECT_TRUE(fromTiff[0].bits == fromPng[0].bits);
            // Dithered, not blank.
            EXPECT_GT(blackShare(fromTiff[0], 0, 400, fromTiff[0].height / 2), 0.1);
        }
    }
}

// In the first text the literal is split after \xdf because a hex escape takes in every hex digit
// that follows, and "e" is one.
TEST_F(FaxImport, TextInLatin1AndLongPagesBreak) {
    // Not valid UTF-8: taken as Latin-1 rather than refused.
    writeFileText(path("latin.txt"), "Gr\xfc\xdf" "e\n");
    std::string many;
    // 200 short lines are more than one page holds. There is no form feed, so the break has to
    // come from the page being full.
    for (int i = 0; i < 200; ++i)
        many += "line " + std::to_string(i) + "\n";
    writeFileText(path("long.txt"), many);
    int pages = 0;
    std::string error;
    ASSERT_TRUE(faximport::ImportFiles({path("latin.txt")}, path("a.tif"), true, pages, error))
        << error;
    EXPECT_EQ(pages, 1);
    ASSERT_TRUE(faximport::ImportFiles({path("long.txt")}, path("b.tif"), true, pages, error));
    // Only a lower bound, because how many lines fit depends on the font.
    EXPECT_GE(pages, 2); // a full page starts the next
}

} // namespace
