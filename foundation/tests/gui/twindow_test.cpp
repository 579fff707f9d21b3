/*
 * Tests how windows keep their place, along with the helpers for centring controls, creating forms
 * and storing list columns. SaveWinPos writes a record under "WinPos" in the registry and
 * LoadWinPos reads it back, checked against the screens that setScreens supplies in place of the
 * real ones. Some tests read or write the records directly, to see what was stored or to plant a
 * damaged one. The two forms declared here use Q_OBJECT, which is why the source ends by including
 * its own moc output.
 */
#include "foundation/core/registry.h"
#include "foundation/core/regsetup.h"
#include "foundation/gui/listcolumns.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"

#include <QPushButton>
#include <QTreeWidget>

#include <stdexcept>

// Forms for the creation trace: one that can be made and one whose constructor fails.
class TMailBoxForm : public QWidget {
    Q_OBJECT
public:
    TMailBoxForm() { setObjectName("TMailBoxForm"); }
};

class TBrokenForm : public QWidget {
    Q_OBJECT
public:
    TBrokenForm() { throw std::runtime_error("no resources"); }
};

namespace {

class WinPos : public GuiTest {
protected:
    void setScreens(std::vector<QRect> screens) {
        // The list is captured by value because the source is kept by the class and is called
        // after this function has returned.
        CTWindow::SetScreenSource([screens] { return screens; });
    }
    // Reads the record without going through CTWindow. It must be exactly 16 bytes, the size of
    // its four fields together.
    static WinPosRecord stored(const std::string& name) {
        WinPosRecord r;
        CRegistry reg;
        reg.SetSubKey("WinPos");
        std::size_t got = 0;
        EXPECT_TRUE(reg.ReadBinary(name, &r, sizeof r, &got));
        EXPECT_EQ(got, 16u);
        return r;
    }
};

TEST_F(WinPos, PositionFromALargerScreenLandsAtTheOrigin) {
    setScreens({QRect(0, 0, 1920, 1080)});
    QWidget saved;
    saved.move(1500, 200);
    saved.resize(300, 220);
    saved.show();
    CTWindow w;
    ASSERT_TRUE(w.SaveWinPos(&saved, "PhoneBook"));
    WinPosRecord r = stored("PhoneBook");
    EXPECT_EQ(r.Left, 1500);
    EXPECT_EQ(r.Top, 200);
    EXPECT_EQ(r.Width, 300);
    EXPECT_EQ(r.Height, 220);

    QWidget same;
    EXPECT_TRUE(w.LoadWinPos(&same, "PhoneBook"));
    EXPECT_EQ(same.pos(), QPoint(1500, 200));

    setScreens({QRect(0, 0, 800, 600)});
    QWidget smaller;
    EXPECT_TRUE(w.LoadWinPos(&smaller, "PhoneBook"));
    // The saved left edge of 1500 lies beyond a screen 800 wide, so the window goes to the origin.
    // Its size is kept.
    EXPECT_EQ(smaller.pos(), QPoint(0, 0));
    EXPECT_EQ(smaller.size(), QSize(300, 220));
}

TEST_F(WinPos, MissingOrDamagedRecordCentres) {
    setScreens({QRect(0, 0, 1000, 800)});
    CRegistry reg;
    reg.SetSubKey("WinPos");
    const char shortRecord[8] = {};
    reg.WriteBinary("Short", shortRecord, sizeof shortRecord);
    // Full length but without width or height, so the length check alone would let it through.
    WinPosRecord noSize{10, 10, 0, 0};
    reg.WriteBinary("NoSize", &noSize, sizeof noSize);
    for (const char* name : {"Never", "Short", "NoSize"}) {
        SCOPED_TRACE(name);
        QWidget window;
        window.resize(201, 101);
        EXPECT_FALSE(CTWindow().LoadWinPos(&window, name));
        // Odd sizes are halved downwards: 201 gives 100 and 101 gives 50, so the window lands at
        // 400, 350.
        EXPECT_EQ(window.pos(), QPoint(500 - 100, 400 - 50));
    }
}

TEST_F(WinPos, SaveWhileMinimisedKeepsTheLastNormalRecord) {
    QWidget window;
    window.move(40, 50);
    window.resize(320, 240);
    window.show();
    CTWindow w;
    ASSERT_TRUE(w.SaveWinPos(&window, "Main"));
    window.showMinimized();
    // Gives the minimised window a position that would show up in the record if it were saved
    // after all.
    window.move(0, 0);
    EXPECT_FALSE(w.SaveWinPos(&window, "Main"));
    WinPosRecord r = stored("Main");
    EXPECT_EQ(r.Left, 40);
    EXPECT_EQ(r.Top, 50);
    EXPECT_FALSE(w.SaveWinPos(nullptr, "Main"));
}

TEST_F(WinPos, KeepOnScreenOverTwoScreens) {
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        const char* name;
        QRect window;
        QPoint expected;
    };
    // A window must reach at least 10 pixels into some screen. At 3195 it shows 5 before the right
    // edge at 3200 and is moved; at 3189 it shows 11 and stays. At 2500, 1020 just 4 rows are left
    // of the second screen, and the taller primary does not reach that far right.
    const Case cases[] = {
        {"on the primary", QRect(100, 100, 400, 300), QPoint(100, 100)},
        {"on the second screen", QRect(2500, 100, 400, 300), QPoint(2500, 100)},
        {"across both", QRect(1800, 500, 400, 300), QPoint(1800, 500)},
        {"right of both", QRect(3195, 100, 400, 300), QPoint(0, 0)},
        {"11 px into the second", QRect(3189, 100, 400, 300), QPoint(3189, 100)},
        {"left of the primary", QRect(-395, 100, 400, 300), QPoint(0, 0)},
        {"10 px into the primary", QRect(-390, 100, 400, 300), QPoint(-390, 100)},
        {"below the second only", QRect(2500, 1020, 400, 300), QPoint(0, 0)},
        {"above everything", QRect(500, -295, 400, 300), QPoint(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRect kept = KeepOnScreenRect(c.window, screens);
        EXPECT_EQ(kept.topLeft(), c.expected);
        EXPECT_EQ(kept.size(), c.window.size());
    }
    // With no screens known there is nothing to judge by, and the rectangle comes back unchanged.
    EXPECT_EQ(KeepOnScreenRect(QRect(5000, 5000, 10, 10), {}), QRect(5000, 5000, 10, 10));
}

TEST_F(WinPos, CenterControlsSkipsHiddenOnes) {
    QWidget parent;
    parent.resize(300, 100);
    QPushButton a(&parent), b(&parent), c(&parent);
    for (QPushButton* button : {&a, &b, &c})
        button->setGeometry(0, 40, 80, 25);
    b.move(7, 40);
    // The parent is never shown, so isVisible is false for all three buttons. Only b is hidden
    // explicitly, and that is the difference CenterControls has to go by.
    b.hide();
    CTWindow().CenterControls({&a, &b, &c});
    // Two buttons of 80 with 5 between them make 165. Half of that, 82, taken from 150 puts the
    // first at 68 and the other at 153.
    const int row = 80 + 5 + 80;
    EXPECT_EQ(a.x(), 300 / 2 - row / 2);
    EXPECT_EQ(c.x(), a.x() + 80 + 5);
    EXPECT_EQ(b.x(), 7);
    EXPECT_EQ(a.y(), 40);
}

TEST_F(WinPos, SafeCreateFormTracesAndSwallowsFailures) {
    TMailBoxForm* form = nullptr;
    ASSERT_TRUE(SafeCreateForm(form));
    ASSERT_NE(form, nullptr);
    // The form has no parent, so the caller deletes it.
    delete form;
    TBrokenForm* broken = nullptr;
    EXPECT_FALSE(SafeCreateForm(broken));
    // A constructor that throws leaves no object, and the caller's pointer stays null.
    EXPECT_EQ(broken, nullptr);
    std::string log = logText();
    EXPECT_NE(log.find("OTHR:Creating form MailBoxForm\r\n"), std::string::npos);
    // The name is logged although the object never came to be, so it must come from the class. The
    // leading T is dropped.
    EXPECT_NE(log.find("OTHR:Creating form BrokenForm\r\n"), std::string::npos);
    EXPECT_NE(log.find("OTHR:Failed CreateForm\r\n"), std::string::npos);
    EXPECT_EQ(FormTraceName(""), "No InstanceClass");
}

TEST_F(WinPos, TopMostKeepsThePlace) {
    QWidget window;
    window.move(120, 130);
    window.resize(200, 100);
    CTWindow w;
    EXPECT_TRUE(w.SetTopMost(&window));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing window flags in Qt hides the window and can move it, so both visibility and
    // position are checked afterwards.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.pos(), QPoint(120, 130));
    EXPECT_TRUE(w.SetNotTopMost(&window));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window.pos(), QPoint(120, 130));
}

TEST_F(WinPos, ListColumnWidthsRoundTrip) {
    CRegSetup setup;
    setup.SetProfile("Default");
    QTreeWidget list;
    list.setColumnCount(3);
    // Three different widths, so values stored under the wrong column would show.
    list.setColumnWidth(0, 120);
    list.setColumnWidth(1, 45);
    list.setColumnWidth(2, 210);
    SaveListColumns(setup, "CallList", &list);
    QTreeWidget again;
    again.setColumnCount(3);
    LoadListColumns(setup, "CallList", &again);
    EXPECT_EQ(again.columnWidth(0), 120);
    EXPECT_EQ(again.columnWidth(1), 45);
    EXPECT_EQ(again.columnWidth(2), 210);
}

} // namespace

#include "twindow_test.moc"
