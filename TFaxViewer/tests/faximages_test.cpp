// Page images and the print loops against fax-like TIFF files and a recording page sink.

#include "TFaxViewer/faximages.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testtiff.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace faxview;

namespace {

// The page number a test page carries: its black bars down the left edge.
int PageMark(const QImage& image) {
    // Counts the changes from white to black down column 2, so a bar of many rows counts once:
    // three separate bars give 3, and a white column gives 0.
    int bars = 0;
    bool inBar = false;
    for (int y = 0; y < image.height(); ++y) {
        const bool black = qGray(image.pixel(2, y)) < 128;
        if (black && !inBar) ++bars;
        inBar = black;
        // Row 193 is the last one read, which keeps anything black further down a tall page out of
        // the count.
        if (y > 16 * 12) break;
    }
    return bars;
}

// What one printed page left behind: its mark, the size it was to be drawn at, and the pixel size
// of the image handed over. The two sizes differ when the resolutions across and down differ.
struct Sheet {
    int mark = 0;
    QSizeF size;
    QSize imageSize;
};

// Stands in for a printer and writes what it is told into the fixture's job list, which it holds
// by reference and which must outlive it. begin() has to come first, since the other calls work on
// the last job.
struct RecordingSink : PageSink {
    struct Job {
        std::string printer;
        std::string document;
        std::vector<Sheet> sheets;
        bool ended = false;
    };
    explicit RecordingSink(std::vector<Job>& jobs, std::string printer)
        : jobs_(jobs), printer_(std::move(printer)) {}
    bool begin(const std::string& document) override {
        // The job starts with one blank sheet, so the first page is open from begin() and
        // newPage() is needed only between pages: three pages are one begin() and two newPage()
        // calls.
        jobs_.push_back({printer_, document, {{}}, false});
        return true;
    }
    bool newPage() override {
        jobs_.back().sheets.push_back({});
        return true;
    }
    bool drawPage(const QImage& image, const QSizeF& size) override {
        // Fills the sheet opened last. A page that was opened but not drawn would stay in the list
        // with mark 0 and show up in marks().
        jobs_.back().sheets.back() = {PageMark(image), size, image.size()};
        return true;
    }
    bool end() override {
        jobs_.back().ended = true;
        return true;
    }
    std::vector<Job>& jobs_;
    std::string printer_;
};

// The marks in printing order, so that page range, copies and their order can be checked in one
// comparison.
std::vector<int> marks(const RecordingSink::Job& job) {
    std::vector<int> out;
    for (const Sheet& s : job.sheets)
        out.push_back(s.mark);
    return out;
}

class FaxImages : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        PrintEnvironment e;
        // Both functions read the fixture's members when they are called, not now, so a test can
        // change the printers halfway.
        e.printerNames = [this] { return printers; };
        e.makeSink = [this](const std::string& printer) -> std::unique_ptr<PageSink> {
            return std::make_unique<RecordingSink>(jobs, printer);
        };
        SetPrintEnvironment(std::move(e));
    }
    void TearDown() override {
        // The installed functions hold this fixture's address and must be gone before it is.
        SetPrintEnvironment({});
        DovrinTest::TearDown();
    }
    // Writes a test fax and returns its path; a second call with the same name replaces the file.
    // The default 196 lines per inch is fine resolution, 98 is normal.
    std::string fax(const std::string& name, int pages,
                    testtiff::Coding coding = testtiff::Coding::G4, float yres = 196.0f,
                    int height = 200) {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        testtiff::Spec spec;
        spec.pages = pages;
        spec.coding = coding;
        spec.yResolution = yres;
        spec.height = height;
        EXPECT_TRUE(testtiff::Write(path, spec));
        return path;
    }
    QTemporaryDir dir_;
    // The order matters: FindPrinterIndex answers with positions in this list.
    std::vector<std::string> printers{"Office", "Fax Room"};
    std::vector<RecordingSink::Job> jobs;
};

TEST_F(FaxImages, PageCountsOfTiffFilesAndOthers) {
    EXPECT_EQ(PagesInFile(fax("one.tif", 1)), 1);
    EXPECT_EQ(PagesInFile(fax("four.tif", 4)), 4);
    EXPECT_EQ(PagesInFile(fax("ten.tif", 10)), 10);
    EXPECT_EQ(PagesInFile(fax("g3.tif", 3, testtiff::Coding::G3, 98.0f)), 3);

    // A readable picture that is no TIFF counts as 0 pages, while Load refuses it with a text and
    // leaves FileType at -1.
    const std::string png = dir_.filePath("picture.png").toStdString();
    QImage(10, 10, QImage::Format_RGB32).save(QString::fromStdString(png));
    EXPECT_EQ(PagesInFile(png), 0);
    CImageInfo info;
    EXPECT_FALSE(info.Load(png));
    EXPECT_EQ(info.ErrorText, "Can't get params from file " + png);
    EXPECT_EQ(info.FileType, -1);
}

TEST_F(FaxImages, PagesStayOneBitAndKeepTheirMarks) {
    for (auto coding : {testtiff::Coding::G4, testtiff::Coding::G3}) {
        const std::string f = fax("marks.tif", 3, coding);
        for (int p = 0; p < 3; ++p) {
            CImage page;
            ASSERT_TRUE(page.LoadPage(f, p));
            EXPECT_EQ(page.Bitmap.image.format(), QImage::Format_Mono);
            EXPECT_EQ(page.PageNumber, p);
            // Pages are numbered from 0 but carry one bar more than their number: page 0 has one
            // bar, page 2 has three. Index 3 is therefore already past the end of this file.
            EXPECT_EQ(PageMark(page.Bitmap.image), p + 1);
        }
        CImage none;
        EXPECT_FALSE(none.LoadPage(f, 3));
    }
}

TEST_F(FaxImages, NormalResolutionPagesAreDrawnTallerByTheirDpi) {
    const std::string f = fax("normal.tif", 1, testtiff::Coding::G4, 98.0f, 1100);
    CPrinter request;
    request.Document = f;
    CImageInfo holder;
    ASSERT_TRUE(PrintFaxFile(request, holder)) << holder.ErrorText;
    ASSERT_EQ(jobs.size(), 1u);
    const QSizeF size = jobs[0].sheets.at(0).size;
    // 1100 rows at 98 per inch are 11.22 inches and 1728 columns at 204 per inch are 8.47, a ratio
    // of 1.325. Drawn pixel for pixel the page would be squashed to 0.64.
    EXPECT_NEAR(size.height() / size.width(), 1100.0 * 204 / 98 / 1728, 0.005);
    EXPECT_NEAR(size.height() / size.width(), 1.32, 0.01);
    // And so on screen.
    CImage page;
    ASSERT_TRUE(page.LoadPage(f, 0));
    const QImage shown = DisplayImage(page.Bitmap, 0);
    EXPECT_NEAR(double(shown.height()) / shown.width(), 1.325, 0.005);
}

TEST_F(FaxImages, PrintRangesCopiesAndPrinters) {
    const std::string three = fax("three.tif", 3);
    const std::string four = fax("four.tif", 4);
    struct Case {
        const char* what;
        std::string file;
        std::string printer;
        int from, to, copies;
        std::vector<int> sheets;
        std::string printerUsed;
    } cases[] = {
        {"2 copies of 3 pages, one job", three, "", 0, -1, 2, {1, 2, 3, 1, 2, 3}, ""},
        {"pages 2-3 of 4", four, "office", 2, 3, 1, {2, 3}, "Office"},
        {"to past the end is the last page", four, "FAX ROOM", 3, 99, 1, {3, 4}, "Fax Room"},
        {"from below 1 is 1", three, "nowhere", -5, 0, 1, {1, 2, 3}, ""},
    };
    // The table pins the range rules. An end of -1 or 0 means the last page, 99 is cut to 4, and a
    // start of -5 becomes 1. Two copies of three pages are six sheets in a single job, one whole
    // copy after the other. A printer is found in any case but reported as the list spells it; an
    // unknown one gives the empty name of the default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jobs.clear();
        CPrinter request;
        request.PrinterName = c.printer;
        request.Document = c.file;
        request.FromPage = c.from;
        request.ToPage = c.to;
        request.Copies = c.copies;
        CImageInfo holder;
        ASSERT_TRUE(PrintFaxFile(request, holder)) << holder.ErrorText;
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(marks(jobs[0]), c.sheets);
        EXPECT_EQ(jobs[0].printer, c.printerUsed);
        EXPECT_TRUE(jobs[0].ended);
    }
}

TEST_F(FaxImages, PrintFailures) {
    // No TIFF: nothing printed, and an error.
    const std::string text = dir_.filePath("note.txt").toStdString();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // print reads it.
    std::ofstream(text) << "not a fax";
    CPrinter request;
    request.Document = text;
    CImageInfo holder;
    EXPECT_FALSE(PrintFaxFile(request, holder));
    EXPECT_EQ(holder.ErrorText, "Can't get params from file " + text);
    EXPECT_TRUE(jobs.empty());

    // A damaged page gives up the job.
    const std::string f = fax("damaged.tif", 3);
    // The index counts from 0, so this is the second of three pages. The job has begun by then and
    // keeps page 1, but no sheet is opened for the damaged one.
    ASSERT_TRUE(testtiff::DamagePage(f, 1));
    request.Document = f;
    CImageInfo holder2;
    EXPECT_FALSE(PrintFaxFile(request, holder2));
    EXPECT_EQ(holder2.ErrorText, "!PrintImage Failed");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(marks(jobs[0]), std::vector<int>{1}) << "nothing after the damaged page";
}

TEST_F(FaxImages, WindowPrintsEachCopyAsAJobAndRotatedAsShown) {
    const std::string four = fax("four.tif", 4);
    CFaxImages pages;
    for (int p = 0; p < 4; ++p)
        pages.AddPage(four, p);
    // Index 2 is the third page. The call below prints pages 2 to 3 twice, so the turned page is
    // the second sheet of each job.
    pages.Get(2)->Rotation = 90;
    PrintPages(pages, "", "four.tif", 2, 2, 3);
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& job : jobs) {
        ASSERT_EQ(job.sheets.size(), 2u);
        EXPECT_EQ(job.sheets[0].mark, 2);
        EXPECT_EQ(job.document, "four.tif");
        // The turned page lies on its side.
        EXPECT_GT(job.sheets[0].imageSize.width(), job.sheets[0].imageSize.height());
        // A test page here is 200 rows high and much wider. Unturned page 2 is thus the wide
        // sheet, and page 3, turned by 90 degrees, the tall one.
        EXPECT_LT(job.sheets[1].imageSize.width(), job.sheets[1].imageSize.height());
    }
}

TEST_F(FaxImages, FindPrinterIndexIgnoresCaseAndFallsBackToTheDefault) {
    CPrinter r;
    const std::pair<std::string, int> cases[] = {
        {"fax room", 1}, {"OFFICE", 0}, {"", -1}, {"Basement", -1}};
    for (const auto& [name, index] : cases) {
        r.PrinterName = name;
        EXPECT_EQ(FindPrinterIndex(r), index) << name;
    }
    // With no printers at all even a name that matched before gives -1, the default.
    printers.clear();
    r.PrinterName = "Office";
    EXPECT_EQ(FindPrinterIndex(r), -1);
}

TEST_F(FaxImages, EntryListIndexErrors) {
    CFaxImages list;
    list.Add(fax("one.tif", 1));
    // With one entry only index 0 is valid. The two refused calls leave the list as it was, so the
    // deletion after them still finds its entry.
    EXPECT_THROW(list.Get(1), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
    EXPECT_EQ(list.Delete(0), 0);
}

} // namespace
