// The caller's pop-up: its place put back on the desktop, the countdown on the manual clock, the
// untimed window with its font button, the font kept per profile, caller texts shown as typed.

#include "app/showcalleridform.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

class CallerIdPopup : public GuiTest {
protected:
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TShowCallerIDForm*>(w)) delete w;
        GuiTest::TearDown();
    }
    static CRegSetup flashSettings(const std::string& profile = "Default") {
        CRegSetup s;
        s.SetProfile(profile + "\\FlashWindow");
        return s;
    }
    static TShowCallerIDForm* popup(const std::string& name, int seconds,
                                    const std::string& profile = "Default") {
        auto* form = new TShowCallerIDForm;
        form->CallerName = name;
        form->CallerNumber = "713-555-1212";
        form->DisplaySeconds = seconds;
        form->Profile = profile;
        form->Prepare();
        return form;
    }
    static void click(QWidget* w) {
        QMouseEvent e(QEvent::MouseButtonRelease, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    static void freeClosed() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(CallerIdPopup, AnOffScreenPlaceComesBackAtTheCorner) {
    const QRect desktop(0, 0, 800, 600);
    struct Row {
        const char* left;
        const char* top;
        const char* width;
        QRect read; // the place as the stored values give it
        QRect shown;
    };
    const Row rows[] = {
        {"-500", "0", "250", QRect(-500, 0, 250, 200), QRect(0, 0, 200, 200)},
        {"-100", "0", "150", QRect(-100, 0, 150, 200), QRect(-100, 0, 150, 200)},
        {"900", "10", "250", QRect(900, 10, 250, 200), QRect(0, 0, 200, 200)},
        {"10", "-300", "250", QRect(10, -300, 250, 200), QRect(0, 0, 200, 200)},
        {"10", "605", "250", QRect(10, 605, 250, 200), QRect(10, 605, 250, 200)},
        // A stored value that is no number takes its default; the window still shows.
        {"left", "20", "x", QRect(0, 20, 250, 200), QRect(0, 20, 250, 200)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.left + std::string(",") + r.top);
        CRegSetup s = flashSettings();
        s.WriteString("Left", r.left);
        s.WriteString("Top", r.top);
        s.WriteString("Width", r.width);
        s.WriteString("Height", "200");
        EXPECT_EQ(r.shown, TShowCallerIDForm::OnScreen(r.read, desktop));
        QPointer<TShowCallerIDForm> form = popup("Sam", 3);
        ASSERT_TRUE(form);
        EXPECT_TRUE(form->isVisible());
        const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
        EXPECT_EQ(TShowCallerIDForm::OnScreen(r.read, screen), form->geometry());
        form->close();
        freeClosed();
        EXPECT_FALSE(form);
    }
}

// Without a place of its own the pop-up opens where the desktop's notifications appear, its texts
// inside the window's margins.
TEST_F(CallerIdPopup, WithoutAStoredPlaceItOpensAtTheBottomRightWithItsMargins) {
    QPointer<TShowCallerIDForm> form = popup("Samantha Taylor-Whitfield", 5);
    ASSERT_TRUE(form);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int margin = form->style()->pixelMetric(QStyle::PM_LayoutRightMargin);
    EXPECT_GT(margin, 0);
    EXPECT_EQ(form->geometry().bottomRight(), area.bottomRight() - QPoint(margin, margin));
    // Its designed size, or more where the caller's texts need it.
    EXPECT_EQ(form->size(), QSize(250, 200).expandedTo(form->sizeHint()));
    EXPECT_GE(form->NameLabel->y(), margin);
    EXPECT_GE(form->NameLabel->x(), margin);
    EXPECT_TRUE(flashSettings().ReadValue("Left").empty()); // no place is made up for it
    form->close();
    freeClosed();
    // Where the user left it, it opens again.
    EXPECT_FALSE(flashSettings().ReadValue("Left").empty());
}

TEST_F(CallerIdPopup, ATimedPopupCountsDownAndClosesItself) {
    QPointer<TShowCallerIDForm> form = popup("Sam", 5);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(form->FontButton->isVisible());
    EXPECT_FALSE(form->Panel1->isVisible());
    for (const char* left : {"4", "3", "2", "1"}) {
        clock_.advance(1000);
        ASSERT_TRUE(form);
        EXPECT_EQ(QString("Click anywhere to close\n") + left, form->TimerLabel->text());
    }
    form->move(30, 40);
    clock_.advance(1000);
    freeClosed();
    EXPECT_FALSE(form);
    EXPECT_EQ("30", flashSettings().ReadValue("Left"));
    EXPECT_EQ("40", flashSettings().ReadValue("Top"));
}

TEST_F(CallerIdPopup, AnUntimedPopupHasItsBorderAndFontButtonAndNeverBlocks) {
    // Returning from Prepare with the window up is the point: nothing waits for it.
    QPointer<TShowCallerIDForm> form = popup("<b>x</b>", 0);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_FALSE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form->FontButton->isVisible());
    // The caller's texts are shown as typed.
    EXPECT_EQ("<b>x</b>", form->NameLabel->text());
    EXPECT_EQ(Qt::PlainText, form->NameLabel->textFormat());
    EXPECT_EQ(Qt::PlainText, form->NumberLabel->textFormat());
    clock_.advance(60000);
    ASSERT_TRUE(form);
    click(form->NumberLabel);
    freeClosed();
    EXPECT_FALSE(form);
}

TEST_F(CallerIdPopup, AChosenFontIsTheProfilesOwn) {
    attended();
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    QFont chosen;
    QPointer<TShowCallerIDForm> first = popup("Sam", 0);
    const QFont designed = first->NameLabel->font();
    at(50, [&] {
        auto* dialog = first->findChild<QFontDialog*>("FontDialog1");
        ASSERT_NE(nullptr, dialog);
        dialog->setCurrentFont(QFont(families.last(), 22));
        chosen = dialog->currentFont();
        // The live choice shows at once.
        EXPECT_EQ(chosen.family(), first->NumberLabel->font().family());
        dialog->accept();
    });
    first->FontButtonClick();
    EXPECT_EQ("True", flashSettings().ReadValue("Set Font"));
    first->close();
    freeClosed();

    QPointer<TShowCallerIDForm> same = popup("Sam", 0);
    EXPECT_EQ(chosen.family(), same->NameLabel->font().family());
    EXPECT_EQ(chosen.pointSize(), same->NameLabel->font().pointSize());
    EXPECT_EQ(chosen.family(), same->NumberLabel->font().family());
    QPointer<TShowCallerIDForm> other = popup("Sam", 0, "Office");
    EXPECT_EQ(designed.family(), other->NameLabel->font().family());
}

} // namespace
