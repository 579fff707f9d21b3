/*
 * Prints a tree list through CMPrint onto different targets and examines what arrives. PDF pages
 * are counted and read back with the pdfinfo and pdftotext commands, pictures are checked pixel by
 * pixel, and one test goes through the print dialog. PrintTable takes the painter, the page size
 * and a callback that begins a new page, which is why the same code can paint on a printer or an
 * image. The list belongs to the fixture and is never shown; its column widths of 200, 120 and 160
 * are the proportions the layout checks count on.
 */
#include "foundation/gui/mprint.h"
#include "foundation/testsupport/guitest.h"

#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTreeWidget>

#include <cstdlib>

namespace {

class MPrint : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        list_.setColumnCount(3);
        list_.setHeaderLabels({"Caller", "Number", "Received"});
        list_.setColumnWidth(0, 200);
        list_.setColumnWidth(1, 120);
        list_.setColumnWidth(2, 160);
        list_.setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    // Rows are numbered from 1 while the list's index starts at 0, so topLevelItem(1) is "Row 2
    // caller". The list owns the items.
    void addRows(int count) {
        for (int i = 1; i <= count; ++i)
            new QTreeWidgetItem(&list_, {QString("Row %1 caller").arg(i),
                                         QString("555-%1").arg(1000 + i), "2026-01-05 08:00"});
    }
    // Prints the list into a PDF without the dialog; the number of pages painted.
    int printPdf(const std::string& path, bool selectionOnly, int copies = 1) {
        QPrinter printer(QPrinter::HighResolution);
        // Format and file name are set before painting begins, because a printer's setup cannot
        // change while a job is active.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path));
        QPainter painter;
        EXPECT_TRUE(painter.begin(&printer));
        // The printable area in pixels at the printer's own resolution, the unit in which the
        // painter draws.
        QSize page = printer.pageLayout().paintRectPixels(printer.resolution()).size();
        CMPrint print;
        int pages = print.PrintTable(painter, page, &list_, selectionOnly, copies,
                                     [&] { return printer.newPage(); });
        // Ending the painter completes the PDF. Copying or reading it earlier would find an
        // unfinished file.
        painter.end();
        // When the variable names a folder, the PDF is kept there under its own name, "calls.pdf"
        // for example. QFile::copy does not overwrite, so a copy from an earlier run stays as it
        // was.
        if (const char* keep = std::getenv("DOVRIN_TEST_KEEP_OUTPUT"))
            QFile::copy(QString::fromStdString(path),
                        QString(keep) + "/" + QString::fromStdString(path).section('/', -1));
        return pages;
    }
    static std::string run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
        return p.readAllStandardOutput().toStdString();
    }
    static int pdfPages(const std::string& path) {
        std::string info = run("pdfinfo", {QString::fromStdString(path)});
        std::size_t at = info.find("Pages:");
        // Skips the six characters of "Pages:" and lets atoi pass over the blanks before the
        // number. Output without that line gives -1, which is no page count.
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
    }
    // The text of each page.
    static std::vector<std::string> pdfText(const std::string& path) {
        // The dash sends the text to standard output, and the layout option keeps the cells of a
        // row on one line.
        std::string text = run("pdftotext", {"-layout", QString::fromStdString(path), "-"});
        std::vector<std::string> pages;
        std::size_t start = 0;
        // Each page ends with a form feed, so "a\fb\f" yields two pages. What follows the last one
        // counts as a page only if it is not empty.
        for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
            pages.push_back(text.substr(start, ff - start));
        if (start < text.size()) pages.push_back(text.substr(start));
        return pages;
    }
    QTreeWidget list_;
};

TEST_F(MPrint, LongListContinuesBelowAFreshHeader) {
    addRows(200);
    std::string pdf = homePath("calls.pdf");
    int pages = printPdf(pdf, false); // the list was never shown
    EXPECT_GT(pages, 2);
    // The number PrintTable returns must agree with the pages that are really in the file.
    EXPECT_EQ(pdfPages(pdf), pages);
    std::vector<std::string> text = pdfText(pdf);
    ASSERT_EQ(static_cast<int>(text.size()), pages);
    for (const std::string& page : text) {
        // The header says "Caller" and the rows say "caller", so the capital letter keeps the rows
        // out of this count.
        EXPECT_EQ(countOf(page, "Caller"), 1u);
        EXPECT_EQ(countOf(page, "Number"), 1u);
        EXPECT_EQ(countOf(page, "Received"), 1u);
        EXPECT_LT(page.find("Caller"), page.find("Row ")); // the header comes first
    }
    std::string all;
    for (const std::string& page : text)
        all += page;
    std::size_t last = 0;
    for (int i = 1; i <= 200; ++i) {
        // The word after the number matters: "Row 1" alone would also be found in "Row 10". Each
        // place must lie behind the one before it, which proves the order across page breaks as
        // well.
        std::size_t at = all.find("Row " + std::to_string(i) + " caller");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST_F(MPrint, SelectionPrintsOnlyTheSelectedRows) {
    addRows(8);
    list_.topLevelItem(1)->setSelected(true); // rows 2 and 5
    list_.topLevelItem(4)->setSelected(true);
    std::string pdf = homePath("selected.pdf");
    EXPECT_EQ(printPdf(pdf, true), 1);
    std::vector<std::string> text = pdfText(pdf);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(countOf(text[0], "Caller"), 1u);
    // With a small letter and a leading blank this matches rows and not the header, so two means
    // the two selected ones.
    EXPECT_EQ(countOf(text[0], " caller"), 2u);
    EXPECT_NE(text[0].find("Row 2 caller"), std::string::npos);
    EXPECT_NE(text[0].find("Row 5 caller"), std::string::npos);
}

TEST_F(MPrint, FurtherCopiesStartOnANewPage) {
    addRows(3);
    std::string pdf = homePath("copies.pdf");
    // Three rows fit on one page, so two copies make two pages, each with the full list.
    EXPECT_EQ(printPdf(pdf, false, 2), 2);
    std::vector<std::string> text = pdfText(pdf);
    ASSERT_EQ(text.size(), 2u);
    for (const std::string& page : text)
        EXPECT_EQ(countOf(page, " caller"), 3u);
}

TEST_F(MPrint, ColumnsScaleToThePageAndZeroWidthsShareIt) {
    addRows(1);
    QImage image(1000, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    CMPrint print;
    print.PrintTable(painter, image.size(), &list_, false, 1, [] { return false; });
    painter.end();
    const std::vector<int>& w = print.ColumnWidths();
    ASSERT_EQ(w.size(), 3u);
    // The widths add up to 480 and share the page left over by the two gaps. If the gap were 10,
    // 980 pixels would remain, giving 408 to the first column and 245 to the second.
    const int available = 1000 - 2 * print.Gap();
    EXPECT_NEAR(w[0], available * 200 / 480, 1);
    EXPECT_NEAR(w[1], available * 120 / 480, 1);
    EXPECT_LE(w[0] + w[1] + w[2] + 2 * print.Gap(), 1001); // the last column ends on the page

    // Without these two settings the header would widen the last section or hold the sections at a
    // minimum size, and their widths would not stay zero.
    list_.header()->setStretchLastSection(false);
    list_.header()->setMinimumSectionSize(0);
    for (int i = 0; i < 3; ++i)
        list_.header()->resizeSection(i, 0);
    QPainter again(&image);
    // The same CMPrint is used again, so the widths must be worked out afresh and not carried over
    // from the first run.
    print.PrintTable(again, image.size(), &list_, false, 1, [] { return false; });
    again.end();
    ASSERT_EQ(print.ColumnWidths().size(), 3u);
    EXPECT_EQ(print.ColumnWidths()[0], print.ColumnWidths()[2]);
    // A third of 1000 is 333, and the gaps take a little from each column.
    EXPECT_GT(print.ColumnWidths()[0], 300);
}

TEST_F(MPrint, LongCellEndsAtItsColumnsEdge) {
    // 300 wide letters need far more room than a column of about a third of 900 pixels.
    new QTreeWidgetItem(&list_, {QString(300, 'W'), "555", "today"});
    list_.setColumnWidth(0, 100);
    list_.setColumnWidth(1, 100);
    list_.setColumnWidth(2, 100);
    QImage image(900, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    CMPrint print;
    print.PrintTable(painter, image.size(), &list_, false, 1, [] { return false; });
    painter.end();
    const int w0 = print.ColumnWidths()[0];
    const int gap = print.Gap();
    // The strip between the first two columns is what the checks below look at. With no gap they
    // would count no pixels and pass for nothing.
    ASSERT_GT(gap, 1);
    QFontMetrics metrics(list_.font(), &image);
    // The header fills the first line height and the first row the second, so the list's font
    // measured on this image gives both bands.
    const int lh = metrics.height();
    // Counts pixels darker than mid-grey. The right and lower bounds are exclusive, so
    // neighbouring areas share no pixel.
    auto darkIn = [&](int x0, int x1, int y0, int y1) {
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (qGray(image.pixel(x, y)) < 128) ++dark;
        return dark;
    };
    // The header: black bars with white captions.
    EXPECT_EQ(qGray(image.pixel(w0 - 1, 1)), 0);
    // More than half dark shows the bar, less than wholly dark shows the caption in it.
    EXPECT_GT(darkIn(0, w0, 0, lh), w0 * lh / 2);
    EXPECT_LT(darkIn(0, w0, 0, lh), w0 * lh);
    EXPECT_EQ(darkIn(w0, w0 + gap, 0, lh), 0);
    // The first row: the W's fill their column and stop at its edge.
    EXPECT_GT(darkIn(w0 - 20, w0, lh, 2 * lh), 0);
    EXPECT_EQ(darkIn(w0, w0 + gap, lh, 2 * lh), 0);
}

TEST_F(MPrint, DialogPrintsCancelsAndReportsAJobThatCannotStart) {
    attended();
    addRows(5);
    CMPrint print;
    std::string pdf = homePath("dialog.pdf");
    // Format and file name are set on the printer that CMPrint holds, and they carry over from one
    // PrintListView call to the next.
    print.Printer().setOutputFormat(QPrinter::PdfFormat);
    print.Printer().setOutputFileName(QString::fromStdString(pdf));

    at(100, [] {
        auto* dialog = findWindow<QPrintDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintSelection));
        EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintPageRange));
        dialog->reject();
    });
    // Cancelling, printing and a job that cannot start all return 0 here, so the file and the
    // recorded boxes are what tell them apart.
    EXPECT_EQ(print.PrintListView(&list_), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(pdf)));

    at(100, [] { findWindow<QPrintDialog>()->accept(); });
    EXPECT_EQ(print.PrintListView(&list_), 0);
    EXPECT_EQ(pdfPages(pdf), 1);
    EXPECT_TRUE(boxes_.empty());

    // The folders in this path do not exist, so the printer cannot open its file and the failure
    // comes after the dialog was accepted.
    std::string nowhere = homePath("missing/folder/list.pdf");
    print.Printer().setOutputFileName(QString::fromStdString(nowhere));
    at(100, [] { findWindow<QPrintDialog>()->accept(); });
    EXPECT_EQ(print.PrintListView(&list_), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].text.find("could not be started"), std::string::npos);
}

} // namespace
