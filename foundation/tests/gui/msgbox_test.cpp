/*
 * Covers the ways a message box can end: a button, the Escape key, the time-out, another box
 * already open, and unattended running. ShowMsgBox returns only when it has an answer, so the
 * user's part is scheduled with at() before the call and finds the box with findWindow. Waiting is
 * measured on the fixture's clock. The last test instead goes through the hook for plain boxes and
 * looks at a QMessageBox of Qt.
 */
#include "foundation/core/seams.h"
#include "foundation/gui/msgbox.h"
#include "foundation/testsupport/guitest.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTextEdit>

#include <cstdlib>
#include <type_traits>

// "Another box is open" must not be testable as a truth value.
static_assert(!std::is_convertible_v<MsgBoxResult, bool>);
// An ordinary enum would fail both checks. With one, `if (ShowMsgBox(...))` would compile and take
// Busy for an answer.
static_assert(!std::is_convertible_v<MsgBoxResult, int>);

namespace {

class MsgBox : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // These tests need a window to appear. The one for unattended running sets its variable
        // itself after this.
        attended();
    }
};

TEST_F(MsgBox, TimeOutPressesTheDefaultButton) {
    struct Case {
        const char* name;
        MsgBoxDefault defaultButton;
        const char* cancelCaption;
        MsgBoxResult expected;
    };
    // The third case has no Cancel button to press, yet the time-out must still answer Cancel and
    // not fall back to the one button shown.
    const Case cases[] = {
        {"default OK", MsgBoxDefault::Ok, "Cancel", MsgBoxResult::Ok},
        {"default Cancel", MsgBoxDefault::Cancel, "Cancel", MsgBoxResult::Cancel},
        {"default Cancel without a Cancel button", MsgBoxDefault::Cancel, "", MsgBoxResult::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t start = clock_.ticks();
        std::string seen;
        // Two of the ten seconds are gone by now. The label reads 8, or 9 if this runs just before
        // the second tick.
        at(2000, [&] {
            auto* box = findWindow<TTMsgBoxForm>();
            ASSERT_NE(box, nullptr);
            seen = box->TimeOutLabel->text().toStdString();
        });
        MsgBoxResult r = ShowMsgBox("Nobody answers", 10, "OK", c.defaultButton, c.cancelCaption);
        EXPECT_EQ(r, c.expected);
        std::int64_t waited = clock_.ticks() - start;
        // The countdown moves in steps of a second, so one second either way of ten is allowed.
        EXPECT_GE(waited, 9000);
        EXPECT_LE(waited, 11000);
        EXPECT_TRUE(seen == "8" || seen == "9") << seen; // counting down
        EXPECT_FALSE(MsgBoxOpen());
    }
}

TEST_F(MsgBox, StoppedTimerWaitsForAButton) {
    at(1000, [] {
        auto* box = findWindow<TTMsgBoxForm>();
        ASSERT_NE(box, nullptr);
        // Clicking this label stops the countdown, and from then on only a button ends the box.
        QTest::mouseClick(box->Label1, Qt::LeftButton);
    });
    // Three times the 10 s time-out, so a timer still running would have closed the box long
    // before.
    at(30000, [] {
        auto* box = findWindow<TTMsgBoxForm>();
        ASSERT_NE(box, nullptr); // still open long after the time-out
        QTest::mouseClick(box->CancelButton, Qt::LeftButton);
    });
    std::int64_t start = clock_.ticks();
    EXPECT_EQ(ShowMsgBox("Stop me", 10, "OK", MsgBoxDefault::Ok, "Cancel"), MsgBoxResult::Cancel);
    EXPECT_GE(clock_.ticks() - start, 30000);
}

TEST_F(MsgBox, ButtonsAnswer) {
    // A time-out of 0 means no countdown. In both calls the default is the opposite of what is
    // pressed, so the answer can only come from the button or the key.
    at(100, [] { QTest::mouseClick(findWindow<TTMsgBoxForm>()->Button1, Qt::LeftButton); });
    EXPECT_EQ(ShowMsgBox("Go on?", 0, "Yes", MsgBoxDefault::Cancel, "No"), MsgBoxResult::Ok);
    at(100, [] { QTest::keyClick(findWindow<TTMsgBoxForm>(), Qt::Key_Escape); });
    EXPECT_EQ(ShowMsgBox("Go on?", 0, "Yes", MsgBoxDefault::Ok, "No"), MsgBoxResult::Cancel);
}

TEST_F(MsgBox, SecondBoxWhileOneIsOpenIsBusy) {
    // Starts as Ok so that Busy can come only from the inner call.
    MsgBoxResult inner = MsgBoxResult::Ok;
    at(500, [&] {
        // Runs inside the first box's own event loop. The call must return at once without a
        // second window, since waiting here would keep the first box from being answered.
        inner = ShowMsgBox("Second", 5, "OK", MsgBoxDefault::Ok, "");
        EXPECT_EQ(visibleWindows(), 1);
        QTest::mouseClick(findWindow<TTMsgBoxForm>()->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(ShowMsgBox("First", 0, "OK", MsgBoxDefault::Ok, "Cancel"), MsgBoxResult::Ok);
    EXPECT_EQ(inner, MsgBoxResult::Busy);
    // The flag is cleared again: the next box shows.
    at(100, [] { QTest::mouseClick(findWindow<TTMsgBoxForm>()->Button1, Qt::LeftButton); });
    EXPECT_EQ(ShowMsgBox("Third", 0, "OK", MsgBoxDefault::Ok, ""), MsgBoxResult::Ok);
}

TEST_F(MsgBox, WithoutCancelCaptionOkStandsAloneInTheMiddle) {
    // A failed ASSERT leaves just the lambda, and a lambda that never ran fails nothing. The flag,
    // set near the end, proves that the checks were reached and passed through.
    bool checked = false;
    at(100, [&] {
        auto* box = findWindow<TTMsgBoxForm>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Message ");
        EXPECT_FALSE(box->CancelButton->isVisible());
        EXPECT_FALSE(box->CancelButton->isEnabled());
        EXPECT_EQ(box->Button1->text(), "Fine");
        // Mapped to the box's own coordinates, which holds even if the button sits inside another
        // widget. Halving odd widths can cost a pixel, hence the tolerance of 1.
        const int left = box->Button1->mapTo(box, QPoint(0, 0)).x();
        EXPECT_LE(std::abs(left - (box->width() / 2 - box->Button1->width() / 2)), 1);
        EXPECT_FALSE(box->TimeOutLabel->isVisible());
        EXPECT_FALSE(box->TimeLeftLabel->isVisible());
        EXPECT_EQ(box->MessageLabel->toPlainText(), "First line\nSecond line\nThird");
        EXPECT_TRUE(box->Button1->hasFocus());
        checked = true;
        QTest::mouseClick(box->Button1, Qt::LeftButton);
    });
    // Both a lone carriage return and one followed by a line feed must become a single line break,
    // so three lines appear and no blank one.
    EXPECT_EQ(ShowMsgBox("First line\rSecond line\r\nThird", 0, "Fine", MsgBoxDefault::Ok, ""),
              MsgBoxResult::Ok);
    EXPECT_TRUE(checked);
}

// The box shows the desktop's picture of its kind, in the dialog font, and belongs to the window
// that asks (a box of its own is stacked apart from it and may open behind it).
TEST_F(MsgBox, ShowsItsKindsIconInTheDialogFontOverTheAskingWindow) {
    struct Case {
        const char* name;
        const char* cancelCaption;
        QStyle::StandardPixmap picture;
    };
    // The caption decides the kind: with a Cancel button the box asks a question, without one it
    // informs.
    const Case cases[] = {
        {"a question", "No", QStyle::SP_MessageBoxQuestion},
        {"a message", "", QStyle::SP_MessageBoxInformation},
    };
    QDialog asking;
    asking.setWindowModality(Qt::ApplicationModal);
    asking.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool checked = false;
        at(100, [&] {
            auto* box = findWindow<TTMsgBoxForm>();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->parentWidget(), &asking);
            ASSERT_TRUE(box->IconLabel->isVisible());
            const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
            // The expected picture is drawn from the same style at the same size, so the two
            // images can be compared exactly.
            const QImage want = box->style()->standardIcon(c.picture).pixmap(side, side).toImage();
            EXPECT_EQ(box->IconLabel->pixmap().toImage(), want);
            EXPECT_FALSE(box->IconLabel->geometry().intersects(box->MessageLabel->geometry()));
            EXPECT_EQ(box->MessageLabel->font().family(), QApplication::font().family());
            EXPECT_FALSE(box->MessageLabel->font().fixedPitch());
            checked = true;
            QTest::mouseClick(box->Button1, Qt::LeftButton);
        });
        EXPECT_EQ(ShowMsgBox("Go on?", 0, "Yes", MsgBoxDefault::Ok, c.cancelCaption),
                  MsgBoxResult::Ok);
        EXPECT_TRUE(checked);
    }
}

TEST_F(MsgBox, UnattendedAnswersAtOnceAndLogs) {
    setEnv("DOVRIN_UNATTENDED", "1");
    std::int64_t start = clock_.ticks();
    EXPECT_EQ(ShowMsgBox("Delete all messages?", 30, "Delete", MsgBoxDefault::Cancel, "Keep"),
              MsgBoxResult::Cancel);
    EXPECT_EQ(ShowMsgBoxDefaultOk("Modem not found", 30, "OK", ""), MsgBoxResult::Ok);
    // Not one tick passes, although 30 s were asked for. Each call answers with its default,
    // Cancel first and then Ok.
    EXPECT_EQ(clock_.ticks(), start);
    EXPECT_EQ(visibleWindows(), 0);
    std::string log = logText();
    EXPECT_NE(log.find("Delete all messages?"), std::string::npos);
    EXPECT_NE(log.find("Modem not found"), std::string::npos);
}

TEST_F(MsgBox, PlainBoxShowsTheTextWithItsTitle) {
    // The hook decides who shows a plain box. Pointing it at the Qt version brings up a real
    // QMessageBox that can be found and clicked.
    hooks_.set(&FoundationHooks::plainBox, ShowQtPlainBox);
    bool seen = false;
    at(100, [&] {
        auto* box = findWindow<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Copy");
        // The carriage return of the message has become a line break.
        EXPECT_EQ(box->text(), "Copy failed\nReason: disk full");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        seen = true;
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(ShowPlainBox("Copy failed\rReason: disk full", "Copy", kBoxIconError), kBoxResultOk);
    EXPECT_TRUE(seen);
}

} // namespace
