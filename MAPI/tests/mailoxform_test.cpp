// Where the log window opens: the bottom-right corner of the work area, its frame inside too.

#include "MAPI/mailoxform.h"
#include "tests/support/dovrintest.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// One window to place: the wanted client size, the work area, and the widths that the frame adds
// on each side.
struct CornerCase {
    const char* what;
    QSize size;
    QRect area;
    QMargins frame;
};

TEST(MailoxWindowPlace, TheFrameLiesInTheCornerOfTheWorkArea) {
    const CornerCase cases[] = {
        {"no frame", {400, 200}, {0, 0, 1280, 800}, {}},
        {"a title bar and borders", {400, 200}, {0, 0, 1280, 800}, {1, 22, 1, 4}},
        {"a panel above and at the left", {400, 200}, {60, 30, 1220, 770}, {4, 28, 4, 4}},
        {"taller than the work area", {400, 900}, {0, 0, 1280, 800}, {1, 22, 1, 4}},
    };
    for (const CornerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // CornerPlace gives the client area, so the frame is added back for the checks. With the
        // title bar case the client starts at x = 1280 - 1 - 400 = 879 and y = 800 - 4 - 200 =
        // 596.
        const QRect client = TMailoxForm::CornerPlace(c.size, c.area, c.frame);
        const QRect frame = client.marginsAdded(c.frame);
        EXPECT_TRUE(c.area.contains(frame)) << frame.x() << "," << frame.y() << " "
                                            << frame.width() << "x" << frame.height();
        EXPECT_EQ(frame.right(), c.area.right());
        EXPECT_EQ(frame.bottom(), c.area.bottom());
        // Just the width is compared: a window taller than the work area has to lose height, at
        // most 800 - 22 - 4 = 774 being free.
        EXPECT_EQ(client.width(), c.size.width());
    }
}

class MailoxWindow : public DovrinTest {};

TEST_F(MailoxWindow, OpensInsideTheWorkArea) {
    TMailoxForm form;
    form.show();
    const QRect area = form.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(form.frameGeometry()));
    EXPECT_EQ(form.frameGeometry().bottomRight(), area.bottomRight());
}

} // namespace
