// The view window on the manual clock: loads step by step, stops, queued requests, the watch,
// zoom and rotation, the file list and closing.

#include "TFaxViewer/faxviewform.h"
#include "tests/support/dovrintest.h"
#include "tests/support/testtiff.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

using namespace faxview;

namespace {

// The form under test runs on the manual clock clock_ of DovrinTest: page loads and the file watch
// move on only when a test advances it, so the counts between two steps are exact.
class FaxViewForm : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        form_ = std::make_unique<TFaxViewForm>();
    }
    void TearDown() override {
        // The form goes first, while the base fixture whose clock drives it is still set up.
        form_.reset();
        DovrinTest::TearDown();
    }
    std::string fax(const std::string& name, int pages, int height = 200) {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        testtiff::Spec spec;
        spec.pages = pages;
        spec.height = height;
        EXPECT_TRUE(testtiff::Write(path, spec));
        return path;
    }
    QString text(const char* name) {
        auto* l = form_->findChild<QLabel*>(name);
        // A label that is not found gives a text naming it, so the comparison fails readably
        // instead of following a null pointer.
        return l ? l->text() : QString("<no %1>").arg(name);
    }
    // isHidden() looks at the panel's own state. isVisible() would be false throughout, since most
    // tests never show the form.
    bool stopPanelShown() { return !form_->findChild<QWidget*>("StopPanel")->isHidden(); }

    QTemporaryDir dir_;
    std::unique_ptr<TFaxViewForm> form_;
};

TEST_F(FaxViewForm, OnePageFileShowsNoProgress) {
    // The first page is loaded inside ShowFile itself, so a one-page file is complete without the
    // clock moving.
    EXPECT_EQ(form_->ShowFile(fax("one.tif", 1)), 1);
    EXPECT_FALSE(stopPanelShown());
    EXPECT_FALSE(form_->Loading());
    EXPECT_EQ(form_->PageCount(), 1);
    EXPECT_EQ(text("abfStatusBar2"), "1 Page in one.tif");
    EXPECT_EQ(text("StatusPanel3"), "Page 1 in one.tif");
    EXPECT_EQ(form_->ShowFile(""), 0);
}

TEST_F(FaxViewForm, FourPagesLoadOneStepAtATime) {
    // The result is the page count of the file, although only its first page is loaded yet.
    EXPECT_EQ(form_->ShowFile(fax("four.tif", 4)), 4);
    // Each 100 ms brings one page. With one page shown the panel names page 2, and after the third
    // step all four are there and the panel is hidden.
    for (int shown = 1; shown < 4; ++shown) {
        EXPECT_EQ(form_->PageCount(), shown);
        EXPECT_TRUE(stopPanelShown());
        EXPECT_EQ(text("StopStatusBar"), QString("Loading Page %1 of 4").arg(shown + 1));
        clock_.advance(100);
    }
    EXPECT_EQ(form_->PageCount(), 4);
    EXPECT_FALSE(stopPanelShown());
    EXPECT_EQ(text("abfStatusBar2"), "4 Pages in four.tif");
    // The first page is the one shown.
    EXPECT_EQ(form_->SelectedPage(), 0);
}

TEST_F(FaxViewForm, StopKeepsThePagesLoadedSoFar) {
    form_->ShowFile(fax("ten.tif", 10));
    clock_.advance(400);
    // One page at once and one for each of the four steps in 400 ms make 5.
    ASSERT_EQ(form_->PageCount(), 5);
    form_->StopLoad();
    // Long enough for the five remaining pages, had the load gone on. The status line then counts
    // the pages kept, not the ten in the file.
    clock_.advance(2000);
    EXPECT_EQ(form_->PageCount(), 5);
    EXPECT_FALSE(form_->Loading());
    EXPECT_EQ(text("abfStatusBar2"), "5 Pages in ten.tif");
}

TEST_F(FaxViewForm, ANewRequestCancelsTheRunningLoad) {
    const std::string ten = fax("ten.tif", 10);
    const std::string three = fax("three.tif", 3);
    form_->ShowFile(ten);
    // Three pages of the first file are in by now. The long wait that follows would let any
    // leftover step of the old load add its page, and the loop checks the source of each entry.
    clock_.advance(200);
    form_->ShowFile(three);
    clock_.advance(5000);
    EXPECT_EQ(form_->PageCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form_->Pages().entry(i)->FileName, three);

    // Clear and a file chosen mid-load end it as well.
    form_->ShowFile(ten);
    form_->ClearPages();
    clock_.advance(5000);
    EXPECT_EQ(form_->PageCount(), 0);

    form_->AddFile(three, "three", 1);
    form_->AddFile(ten, "ten", 2);
    clock_.advance(5000);
    // SelectFile takes the position in the list, not the id: 1 is the ten-page file. It is left
    // again after 100 ms, in the middle of its load.
    form_->SelectFile(1);
    clock_.advance(100);
    form_->SelectFile(0);
    clock_.advance(5000);
    EXPECT_EQ(form_->CurrentFile(), three);
    EXPECT_EQ(form_->PageCount(), 3);
}

TEST_F(FaxViewForm, FileListTextsAndRemoveFile) {
    const std::string a = fax("a.tif", 1), b = fax("b.tif", 2);
    form_->AddFile(a, "first", 7);
    EXPECT_EQ(text("abfStatusBar1"), "1 File");
    form_->AddFile(b, "second", 8);
    // The trailing spaces belong to the text the form sets.
    EXPECT_EQ(text("abfStatusBar1"), "2 Files    ");
    EXPECT_EQ(form_->CurrentFile(), a);
    // Ids need not be unique. Two entries now carry 8, and RemoveFile(8) takes both, leaving only
    // the file with id 7.
    form_->AddFile(b, "again", 8);
    form_->RemoveFile(8);
    EXPECT_EQ(form_->Files().count(), 1);
    EXPECT_EQ(form_->Files().entry(0)->ID, 7);
    form_->RemoveFile(7);
    EXPECT_EQ(form_->Files().count(), 0);
    EXPECT_EQ(form_->PageCount(), 0) << "the pages of the removed file go with it";
}

TEST_F(FaxViewForm, ZoomAndRotation) {
    form_->ShowFile(fax("one.tif", 1));
    form_->SetZoom(100);
    form_->findChild<QAction*>("ZoomOutButton")->trigger();
    // Zooming out by button takes 5 off, from 100 to 95, and does not turn fitting on. From 5 the
    // same step would end at 0, and the form switches to fitting instead.
    EXPECT_FALSE(form_->FitOn());
    EXPECT_DOUBLE_EQ(form_->Zoom(), 95);
    EXPECT_EQ(text("StatusPanel2"), "Zoom: 95");
    form_->SetZoom(5);
    form_->findChild<QAction*>("ZoomOutButton")->trigger();
    EXPECT_TRUE(form_->FitOn());

    // Each left turn adds 45 degrees, but 270 is followed by 0, not 315, so seven turns close the
    // circle. A right turn from 0 goes to -45.
    const int expected[] = {45, 90, 135, 180, 225, 270, 0};
    for (int r : expected) {
        form_->RotateLeft();
        EXPECT_EQ(form_->Pages().entry(0)->Rotation, r);
    }
    form_->RotateRight();
    EXPECT_EQ(form_->Pages().entry(0)->Rotation, -45);
}

TEST_F(FaxViewForm, FolderModeRotatesThePageChosen) {
    fax("a.tif", 1);
    fax("b.tif", 2, 400);
    form_->LoadFolder(dir_.path().toStdString());
    clock_.advance(1000);
    // Two files with three pages between them give two entries, because a folder shows just the
    // first page of each.
    ASSERT_EQ(form_->PageCount(), 2);
    form_->SelectPage(1);
    // The size is taken from the image the model hands to the view, so the test sees that the turn
    // reached the display and not only the Rotation field.
    const QSize before =
        form_->Pages().data(form_->Pages().index(1), Qt::DecorationRole).value<QImage>().size();
    form_->RotateLeft();
    form_->RotateLeft();
    EXPECT_EQ(form_->Pages().entry(1)->Rotation, 90);
    EXPECT_EQ(form_->Pages().entry(0)->Rotation, 0);
    const QSize after =
        form_->Pages().data(form_->Pages().index(1), Qt::DecorationRole).value<QImage>().size();
    EXPECT_NE(before, after);
}

TEST_F(FaxViewForm, WatchAppendsReloadsAndRetries) {
    const std::string f = dir_.filePath("rx.tif").toStdString();
    form_->MonitorFile("x"); // no name yet: nothing
    clock_.advance(2000);
    EXPECT_EQ(form_->PageCount(), 0);

    testtiff::Spec spec;
    spec.pages = 1;
    ASSERT_TRUE(testtiff::Write(f, spec));
    form_->MonitorFile(f);
    clock_.advance(2000);
    EXPECT_EQ(form_->PageCount(), 1);

    spec.pages = 3;
    ASSERT_TRUE(testtiff::Write(f, spec));
    // 2000 ms let the watch notice the change, and 400 ms are more than the new pages need at 100
    // ms each.
    clock_.advance(2000 + 400);
    EXPECT_EQ(form_->PageCount(), 3);

    // A smaller new fax under the same name is loaded anew.
    spec.pages = 2;
    spec.height = 120;
    ASSERT_TRUE(testtiff::Write(f, spec));
    clock_.advance(2000 + 400);
    EXPECT_EQ(form_->PageCount(), 2);
    EXPECT_EQ(form_->Pages().entry(0)->Bitmap.image.height(), 120);

    // A page read while damaged is read again once it is whole, the size unchanged.
    spec.pages = 3;
    ASSERT_TRUE(testtiff::Write(f, spec));
    // The whole bytes are kept before the damage, so that writing them back gives a file of the
    // very same length.
    std::string whole = readFileText(f);
    ASSERT_TRUE(testtiff::DamagePage(f, 2));
    clock_.advance(2000 + 400);
    // The third page can't be read, so the two before it stay and the watch has to try again.
    EXPECT_EQ(form_->PageCount(), 2);
    writeFileText(f, whole);
    clock_.advance(2000 + 400);
    EXPECT_EQ(form_->PageCount(), 3);

    form_->MonitorFile("");
    clock_.advance(4000);
}

TEST_F(FaxViewForm, UserCloseReportsOnceAndEndsTheLoad) {
    std::vector<std::tuple<int, int, std::string>> events;
    // Only the address matters: the form must hand back the same owner pointer it was given.
    int owner = 0;
    form_->SetViewerEvent(
        [&](int m, int p, const std::string& t, void* o) {
            events.emplace_back(m, p, t);
            EXPECT_EQ(o, &owner);
        },
        &owner);
    form_->show();
    form_->ShowFile(fax("ten.tif", 10));
    form_->findChild<QAction*>("ToolButton5")->trigger();
    clock_.advance(2000);
    EXPECT_TRUE(form_->Closing());
    EXPECT_FALSE(form_->Loading());
    // The first page came with ShowFile, and the 2000 ms after closing add none.
    EXPECT_EQ(form_->PageCount(), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_tuple(FV_Closed, 0, std::string("closed")));
}

TEST_F(FaxViewForm, StoredPlaceIsKeptOnScreen) {
    ASSERT_TRUE(TFaxViewForm::WriteFaxViewRect(QRect(-5000, -5000, 600, 400)));
    // The place is read when a form is made. The fixture's own form is older than the stored
    // value, so new ones are needed here.
    TFaxViewForm placed;
    EXPECT_EQ(placed.size(), QSize(600, 400));
    EXPECT_GT(placed.x(), -5000);
    // Right not beyond left: centred, its own size.
    ASSERT_TRUE(TFaxViewForm::WriteFaxViewRect(QRect(100, 100, 0, 0)));
    // A QRect of width 0 at 100 has its right edge at 99, left of its left edge, so the stored
    // place is not used.
    TFaxViewForm centred;
    EXPECT_EQ(centred.size(), QSize(1001, 700));
}

} // namespace
