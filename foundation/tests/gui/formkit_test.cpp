/*
 * Checks the formkit helpers against real Qt widgets: what Enter does in a dialog, which font or
 * icon a name gives, how layouts size and place their content, and what gets repainted. Positions
 * mean something only after a layout has run, so the tests size or show a window, activate its
 * layout and then read the geometry. Font substitutions and icon themes belong to the whole
 * process, so a test that changes them puts them back in the destructor of a local Restore, which
 * also runs when an ASSERT leaves the test early.
 */
#include "foundation/gui/formkit.h"
#include "foundation/testsupport/guitest.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QDir>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

class FormKit : public GuiTest {};

// Enter in a field presses none of the kit's buttons; labels show markup as it stands.
TEST_F(FormKit, ButtonsWaitForAClickAndLabelsShowPlainText) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit(&dialog);
    QPushButton* ok = formkit::button("OKButton", "OK", &dialog);
    QLabel* caller = formkit::valueLabel("CallerLabel", &dialog, "<b>Ann</b>");
    layout->addWidget(edit);
    layout->addWidget(ok);
    layout->addWidget(caller);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    dialog.show();
    edit->setFocus();

    // Return in a line edit also reaches the QDialog, which presses its default button. A
    // QPushButton in a dialog is auto-default unless told otherwise, so an ordinary one would be
    // clicked here.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The helper's first argument becomes the object name, which is how findChild gets at the
    // widget.
    EXPECT_EQ(dialog.findChild<QPushButton*>("OKButton"), ok);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(dialog.findChild<QLabel*>("CallerLabel"), caller);
    EXPECT_EQ(caller->textFormat(), Qt::PlainText);
    EXPECT_EQ(caller->text(), "<b>Ann</b>");
}

// The windows' faces come from the fonts scripts/deps installs, under the names the windows use.
TEST_F(FormKit, NamedFontsResolveToTheirMetricCompatibleFaces) {
    struct Case {
        const char* family;
        const char* face;
        bool fixed;
    };
    const Case cases[] = {
        {"Courier New", "Liberation Mono", true},
        {"Arial", "Liberation Sans", false},
        {"Arial Narrow", "Liberation Sans Narrow", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        const QFont font = formkit::namedFont(c.family);
        EXPECT_EQ(font.family(), c.family); // the name stays the window's
        // QFont keeps the name that was asked for, while QFontInfo tells which font was matched.
        // Both are needed to see that the face is replaced and the name is not.
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), c.face);
        EXPECT_EQ(info.fixedPitch(), c.fixed);
    }
    EXPECT_TRUE(QFontInfo(formkit::fixedFont()).fixedPitch());
}

TEST_F(FormKit, FixedFontStaysFixedWhereCourierNewResolvesToAProportionalFace) {
    // A machine whose font set maps the name to a proportional face.
    QFont::insertSubstitution("Courier New", "Liberation Sans");
    // Left in place, the substitution would make Courier New proportional for the tests that run
    // later in this process.
    struct Restore {
        ~Restore() { QFont::removeSubstitutions("Courier New"); }
    } restore;
    // Checks the setup itself: if the substitution had not taken hold, the next check would pass
    // without proving anything.
    ASSERT_FALSE(QFontInfo(formkit::namedFont("Courier New")).fixedPitch());
    EXPECT_TRUE(QFontInfo(formkit::fixedFont()).fixedPitch());
}

TEST_F(FormKit, ThemeIconsFallBackToTheProgramsOwnPictures) {
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // With neither the theme nor the fallback theme to be found, an icon that is not null must be
    // one of the program's own.
    QIcon::setThemeName("no-such-theme");
    QIcon::setFallbackThemeName("no-such-theme");
    struct Restore {
        QString theme, fallback;
        ~Restore() {
            QIcon::setThemeName(theme);
            QIcon::setFallbackThemeName(fallback);
        }
    } restore{theme, fallback};
    for (const char* name :
         {"call-stop", "media-playback-start", "media-playback-stop", "media-record", "edit-delete",
          "document-properties", "document-open", "document-revert", "view-list-details",
          "web-browser", "help-contents"}) {
        SCOPED_TRACE(name);
        const QIcon icon = formkit::themeIcon(name);
        ASSERT_FALSE(icon.isNull());
        // The four sizes are what makes sharp scaling possible: 16 x 16 at a ratio of 2.0 needs 32
        // x 32 pixels, and that picture is there.
        EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}}));
        // A HiDPI screen gets the larger picture, not a blown-up small one.
        EXPECT_EQ(icon.pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
    }
    // A name that neither a theme nor the program knows gives a null icon rather than a
    // placeholder.
    EXPECT_TRUE(formkit::themeIcon("no-such-icon").isNull());
}

TEST_F(FormKit, ARowOfIconsComesFromOneSet) {
    // A theme that has a record icon but no delete icon.
    const QString folder = QString::fromStdString(homePath("icons"));
    // QIcon finds a picture through index.theme, so the folder made here, the Directories entry
    // and the group name below must agree.
    QDir().mkpath(folder + "/halfset/16x16/actions");
    writeFileText(homePath("icons/halfset/index.theme"),
                  "[Icon Theme]\nName=halfset\nDirectories=16x16/actions\n\n"
                  "[16x16/actions]\nSize=16\nType=Fixed\n");
    QPixmap red(16, 16);
    red.fill(Qt::red);
    red.save(folder + "/halfset/16x16/actions/media-record.png");
    // The search paths have to change along with the name, as halfset exists only below the test's
    // own home folder. Both old values are kept for Restore.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({folder});
    QIcon::setThemeName("halfset");
    struct Restore {
        QStringList paths;
        QString theme;
        ~Restore() {
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(theme);
        }
    } restore{paths, theme};

    EXPECT_EQ(formkit::themeIcon("media-record").name(), "media-record"); // the theme's own
    // The theme lacks edit-delete, so the whole row falls back, media-record too, although the
    // theme has that one.
    const QList<QIcon> row = formkit::iconSet({"media-record", "edit-delete"});
    ASSERT_EQ(row.size(), 2);
    for (const QIcon& icon : row) {
        EXPECT_FALSE(icon.isNull());
        // An icon taken from a theme carries its name and one built from pictures has none, which
        // tells the two sources apart.
        EXPECT_TRUE(icon.name().isEmpty()); // both the program's own
    }
    // A set that the theme covers in full still comes from the theme.
    EXPECT_EQ(formkit::iconSet({"media-record"}).front().name(), "media-record");
}

TEST_F(FormKit, PathLabelElidesAndKeepsTheWholePath) {
    QWidget window;
    auto* label = formkit::pathLabel("WaveFile", &window);
    const QString path = "/home/user/.local/share/dovrin/Messages/a rather long folder name/"
                         "msg000123 from the front office.wav";
    label->setPath(path);
    // 160 pixels are too few for this path, so the label has to shorten what it draws.
    label->setGeometry(0, 0, 160, label->sizeHint().height());
    // text() and the tool tip keep the whole path; the shortening shows in shownText() alone.
    EXPECT_EQ(label->text(), path);
    EXPECT_EQ(label->toolTip(), path);
    const QString shown = label->shownText();
    EXPECT_NE(shown, path);
    // The end of the path must survive the cut, so that the file's type stays readable.
    EXPECT_TRUE(shown.endsWith(".wav"));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    // With room for the whole path nothing is cut, so the shown text follows the present width and
    // not the one at setPath.
    label->setGeometry(0, 0, 2000, label->height());
    EXPECT_EQ(label->shownText(), path);
    // A plain QLabel asks for its full text width as the minimum and would force the window wide.
    // This one must let a layout squeeze it.
    EXPECT_LT(label->minimumSizeHint().width(), label->fontMetrics().horizontalAdvance(path));
}

TEST_F(FormKit, FieldRowPutsTheTrailingButtonRightOfTheFieldAtItsHeight) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* browse = new QToolButton(&window);
    browse->setText("...");
    QFont big = window.font();
    big.setPointSize(20);
    browse->setFont(big); // a button that would like to be higher than the field
    auto* layout = new QVBoxLayout(&window);
    layout->addLayout(formkit::fieldRow(new QLabel("Name", &window), edit, browse));
    window.resize(300, 80);
    window.show();
    layout->activate();
    // QRect::right() is the last column inside the field, so a greater x means the two do not
    // overlap.
    EXPECT_GT(browse->x(), edit->geometry().right());
    EXPECT_EQ(browse->geometry().top(), edit->geometry().top());
    // The field sets the height of the row: the 20-point button is held down to it.
    EXPECT_EQ(browse->height(), edit->height());
}

TEST_F(FormKit, DesignedSizeIsTheLeastSizeAndTheWindowGrowsWithItsContent) {
    QWidget window;
    auto* content = new QVBoxLayout;
    auto* label = new QLabel("short", &window);
    content->addWidget(label);
    formkit::setDesignedLayout(&window, content, QSize(300, 120));
    formkit::fitToContent(&window);
    // The short label needs less than 300 x 120, so the designed size decides both the minimum and
    // the actual size.
    EXPECT_EQ(window.minimumSize(), QSize(300, 120));
    EXPECT_EQ(window.size(), QSize(300, 120));

    // Twenty wide letters at 24 points need more than 300 pixels, so now the content decides and
    // the minimum width rises above the designed one.
    label->setText(QString(20, 'W'));
    QFont big = window.font();
    big.setPointSize(24);
    window.setFont(big);
    window.layout()->activate();
    EXPECT_GT(window.minimumWidth(), 300);
    formkit::fitToContent(&window);
    EXPECT_GE(window.width(), label->sizeHint().width());

    // A new designed size replaces the earlier one. With the short label and the normal font back,
    // the minimum height can fall below the former 120.
    formkit::setDesignedSize(&window, QSize(100, 40));
    label->setText("short");
    window.setFont(QFont());
    window.layout()->activate();
    EXPECT_LT(window.minimumHeight(), 120);
}

TEST_F(FormKit, DockedWindowFillsThePanelBelowItsOwnControlsAndLeavesWhenClosed) {
    QWidget panel;
    // This gives the panel its layout, so it has to come before panel.layout() is used.
    formkit::makeDockPanel(&panel);
    auto* own = new QLabel("level graph", &panel);
    own->setFixedHeight(50);
    panel.layout()->addWidget(own);
    panel.resize(300, 300);
    panel.show();

    // The widget starts as a window without a parent. dock() has to turn it into a child of the
    // panel, which then owns it.
    auto* docked = new QWidget(nullptr, Qt::FramelessWindowHint);
    docked->setAttribute(Qt::WA_DeleteOnClose);
    formkit::dock(&panel, docked);
    panel.layout()->activate();
    EXPECT_FALSE(docked->isWindow());
    EXPECT_EQ(docked->parentWidget(), &panel);
    EXPECT_FALSE(docked->geometry().intersects(own->geometry()));
    EXPECT_EQ(docked->width(), panel.width());
    EXPECT_EQ(docked->geometry().bottom(), panel.rect().bottom());

    // The label's height is fixed at 50, so the docked widget must take up the whole gain in
    // height.
    panel.resize(400, 500);
    panel.layout()->activate();
    EXPECT_FALSE(docked->geometry().intersects(own->geometry()));
    EXPECT_EQ(docked->geometry().bottom(), panel.rect().bottom());

    docked->close();
    // close() merely schedules the deletion, and no event loop runs here to carry it out. Once the
    // event is sent, docked is a dangling pointer and its layout item is gone, which leaves the
    // panel's own label.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel.layout()->count(), 1);
}

TEST_F(FormKit, MemoIsAsHighAsItsWrappedText) {
    QWidget window;
    auto* memo = formkit::textMemo("Memo1", &window);
    memo->setPlainText("one line");
    // textHeight works out the wrapped height for a given width, whatever width the memo has now.
    // The one-line result serves as the measure below.
    const int oneLine = memo->textHeight(300);
    memo->setPlainText(QString("word ").repeated(60));
    // More than one and a half times the one-line height means that the sixty words did wrap.
    EXPECT_GT(memo->textHeight(300), 3 * oneLine / 2);
    EXPECT_GT(memo->textHeight(150), memo->textHeight(300)); // narrower: more lines
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(memo);
    window.resize(300, 10);
    window.show();
    layout->activate();
    // The window was asked for a height of 10, so the memo's need has to push it open. The height
    // is checked for the width the layout really gave.
    EXPECT_GE(memo->height(), memo->textHeight(memo->width()));
}

// A label's new text on one page repaints the label, not the whole page; a longer tab text
// still moves the tab bar, and a new page's larger size still reaches the window.
TEST_F(FormKit, PagesRepaintOnlyWhereTheirContentChanged) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    formkit::PageControl* pages = formkit::pageControl("PageControl1", &window);
    layout->addWidget(pages);
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* count = new QLabel("1 in list", page);
    auto* list = new QWidget(page);
    list->setMinimumSize(200, 150);
    pageLayout->addWidget(list, 1);
    pageLayout->addWidget(count);
    pages->addTab(page, "History");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first paints of a newly shown window are used up here, before the counter starts.
    QApplication::processEvents();
    EventCounter listPaints(list, QEvent::Paint);

    // The numbers run from 2 to 11, so the step from 9 to 10 also widens the text. Even a changed
    // size hint must not repaint the list.
    for (int n = 2; n < 12; ++n) {
        count->setText(QString("%1 in list").arg(n));
        QApplication::processEvents();
        // The second round handles events that the first one may have posted.
        QApplication::processEvents();
    }
    EXPECT_EQ(listPaints.count, 0);
    EXPECT_EQ(count->text(), "11 in list");

    // Keeping repaints down must not go as far as swallowing a real layout change, so the bar has
    // to widen with its text.
    const int barWidth = pages->tabBar()->width();
    pages->setTabText(0, "Incoming Call History");
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GT(pages->tabBar()->width(), barWidth);

    auto* tall = new QWidget;
    tall->setMinimumSize(200, 600);
    // The tall page is added behind the current one, yet its 600 pixels have to count towards the
    // window's minimum.
    pages->addTab(tall, "Fax");
    QApplication::processEvents();
    QApplication::processEvents();
    window.layout()->activate();
    EXPECT_GE(window.minimumSizeHint().height(), 600);
}

} // namespace
