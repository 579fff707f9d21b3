// The phone book frame's entry list: colours and shade, sorting and the stored view, type-ahead
// and search, the list menu's states, the exports, the imports of older files.

#include "contacts/contacttreeframe.h"
#include "contacts/getnewname.h"
#include "contacts/tests/gui/frametest.h"
#include "foundation/core/convertxml.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/mprint.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

// Like the frame tests, but with small books of known names, so row numbers can be worked out from
// the sorted order. It also reads and writes the settings that keep the view.
class PhoneBookList : public PhoneBookTest {
protected:
    void TearDown() override {
        frames_.clear();
        // Delivers the deletions that deleteLater has queued, since no event loop runs to do it
        // before the base teardown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PhoneBookTest::TearDown();
    }

    TContactTreeFrame* frame(int mode = 0) {
        auto made = std::make_unique<TContactTreeFrame>();
        made->HostMode = mode;
        // Confirms a dialog as it was filled in and counts it, which is enough to tell whether an
        // action opened one.
        made->RunDialog = [this](TGetNewName* dialog) {
            ++dialogs_;
            dialog->OKClick();
            return dialog->result();
        };
        made->LoadSettings("Default");
        made->LoadPhoneBook(path_);
        // The vector owns the frame; the pointer returned stays valid until TearDown.
        frames_.push_back(std::move(made));
        return frames_.back().get();
    }

    // One folder "Friends" holding entries of these names (numbers 555-01nn in order).
    void writeNames(const std::vector<std::string>& names) {
        CXMLWrap xml;
        // The version item goes in ahead of the folder.
        xml.Root()->AddItem("CVersion", CVersion().Text());
        CTreeNode* friends = folder(xml.Root(), "Friends");
        // Starts at 10 to keep two digits: the first name gets the id "ID10" and the number
        // 555-0110, the second ID11 and 555-0111. The order of the numbers is therefore the order
        // of the argument, whatever the names are.
        int n = 10;
        for (const std::string& name : names) {
            entry(friends, "ID" + std::to_string(n), name, "555-01" + std::to_string(n));
            ++n;
        }
        ASSERT_TRUE(xml.SaveXML(path_));
    }

    static std::vector<std::string> rows(TContactTreeFrame* f, int column = 0) {
        std::vector<std::string> out;
        for (int i = 0; i < f->LocalPhoneBookList->topLevelItemCount(); ++i)
            out.push_back(f->LocalPhoneBookList->topLevelItem(i)->text(column).toStdString());
        return out;
    }
    static QTreeWidgetItem* row(TContactTreeFrame* f, int i) {
        return f->LocalPhoneBookList->topLevelItem(i);
    }
    static std::string focused(TContactTreeFrame* f) {
        QTreeWidgetItem* current = f->LocalPhoneBookList->currentItem();
        return current ? current->text(0).toStdString() : std::string("<none>");
    }
    static void focus(TContactTreeFrame* f, int i) {
        f->LocalPhoneBookList->setCurrentItem(row(f, i));
    }
    // A folder that is not found is recorded as a failure, and the test goes on with the selection
    // it had.
    static void select(TContactTreeFrame* f, const std::string& name) {
        for (QTreeWidgetItemIterator it(f->TreeView1); *it; ++it)
            if ((*it)->text(0).toStdString() == name) {
                f->TreeView1->setCurrentItem(*it);
                return;
            }
        ADD_FAILURE() << name;
    }
    static void selectRows(TContactTreeFrame* f, std::initializer_list<int> which) {
        f->LocalPhoneBookList->clearSelection();
        // With no current row, the loop can tell which of the rows is its first.
        f->LocalPhoneBookList->setCurrentItem(nullptr);
        for (int i : which) {
            // The first row also becomes the current one. NoUpdate moves only the focus, so the
            // selection is built by setSelected alone.
            if (!f->LocalPhoneBookList->currentItem())
                f->LocalPhoneBookList->setCurrentItem(row(f, i), 0, QItemSelectionModel::NoUpdate);
            row(f, i)->setSelected(true);
        }
    }
    // Reads the colour of column 0 and lets it stand for the row.
    static QColor background(TContactTreeFrame* f, int i) {
        return row(f, i)->background(0).color();
    }
    static std::string setting(const std::string& name) {
        CRegistry registry;
        registry.SetSubKey("Default");
        return registry.ReadString(name);
    }
    static void setSetting(const std::string& name, const std::string& value) {
        CRegistry registry;
        registry.SetSubKey("Default");
        registry.WriteString(name, value);
    }

    std::vector<std::unique_ptr<TContactTreeFrame>> frames_;
    int dialogs_ = 0;
};

} // namespace

TEST_F(PhoneBookList, ShadeOnEvenRowsAndMarksAnywhere) {
    struct Case {
        std::uint32_t colour, shade;
    } cases[] = {
        {0x00FFFFFF, 0x00EFEFEF}, // white
        {0x00000000, 0x00808080}, // black: raised to 128
        {0x02FFFFFF, 0x02EFEFEF}, // the top byte stays
        {0x00FF8010, 0x00EF8080}, // each byte on its own
    };
    // Worked on the three low bytes: 0xFF becomes 0xEF, while 0x00, 0x10 and 0x80 all end at 0x80,
    // the lowest value a shaded byte can have.
    for (const Case& c : cases)
        EXPECT_EQ(TContactTreeFrame::ShadeColour(c.colour), c.shade) << std::hex << c.colour;

    writeNames({"Ann", "Bob", "Cat", "Dan", "Eve"});
    TContactTreeFrame* f = frame();
    // 239 is 0xEF, the shade of white from the first case above.
    const QColor white(255, 255, 255), shade(239, 239, 239);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(background(f, i), i % 2 == 0 ? shade : white) << i;

    // A marked entry shows its mark on a shaded and on a plain row alike.
    const std::uint32_t mark = 0x00C0C0C0;
    // The mark is set on the entry behind the row, so the list does not know of it until the
    // colours are worked out again below.
    CContact* ann = TContactTreeFrame::EntryOf(row(f, 0));
    CContact* bob = TContactTreeFrame::EntryOf(row(f, 1));
    ann->Mark = bob->Mark = mark;
    f->LocalPhoneBookListCustomDrawItem();
    EXPECT_EQ(background(f, 0), QColor(192, 192, 192));
    EXPECT_EQ(background(f, 1), QColor(192, 192, 192));
    EXPECT_EQ(background(f, 2), shade);

    // Without the shade every plain row has the list's colour.
    f->ShadeMenu->trigger();
    // The menu item switches the shade, which is on by default, and stores the new state at once.
    EXPECT_EQ(setting("ContactSH"), "0");
    EXPECT_EQ(background(f, 2), white);
    EXPECT_EQ(background(f, 4), white);
    // The mark does not depend on the shade and stays.
    EXPECT_EQ(background(f, 0), QColor(192, 192, 192));
}

TEST_F(PhoneBookList, HeaderClicksSortAndTheViewIsKept) {
    writeNames({"bob", "Ann", "Cat"}); // numbers 555-0110, -0111, -0112
    // Stored before the frame is made, since the frame reads its column widths while loading its
    // settings.
    setSetting("ContactC0W", "3");
    TContactTreeFrame* f = frame();
    // Defaults are written on the first read; a stored width of 3 shows 10.
    EXPECT_EQ(setting("ContactSH"), "1");
    EXPECT_EQ(setting("ContactSortCol"), "0");
    // "1" in this setting means the reversed order, so the default "0" sorts upwards.
    EXPECT_EQ(setting("ContactSortAsd"), "0");
    // 16777215 is 0xFFFFFF, white.
    EXPECT_EQ(setting("ContactBC"), "16777215");
    EXPECT_EQ(setting("ContactGWidth"), "145");
    EXPECT_EQ(f->LocalPhoneBookList->columnWidth(0), 10);
    EXPECT_FALSE(setting("ContactC1W").empty());
    // Letters are folded.
    EXPECT_EQ(rows(f), (std::vector<std::string>{"Ann", "bob", "Cat"}));

    struct Step {
        int column;
        const char* sortCol;
        const char* reversed;
        std::vector<std::string> order;
    } steps[] = {
        {1, "1", "1", {"Cat", "Ann", "bob"}}, // another column: descending
        {1, "1", "0", {"bob", "Ann", "Cat"}}, // the same again: ascending
        {0, "0", "1", {"Cat", "bob", "Ann"}},
        {0, "0", "0", {"Ann", "bob", "Cat"}},
    };
    for (const Step& s : steps) {
        // The header's signal is sent directly, so no shown window or mouse position is needed.
        // The steps build on each other: whether a click reverses the order depends on the column
        // sorted before.
        emit f->LocalPhoneBookList->header()->sectionClicked(s.column);
        EXPECT_EQ(setting("ContactSortCol"), s.sortCol) << s.column;
        EXPECT_EQ(setting("ContactSortAsd"), s.reversed) << s.column;
        // Column 1 follows the numbers: bob has 0110, Ann 0111 and Cat 0112, so the descending
        // order is Cat, Ann, bob.
        EXPECT_EQ(rows(f), s.order) << s.column;
    }

    // Font and colour chosen in one frame are there in the next.
    QFont chosenFont("Liberation Mono", 15);
    // Starts from the hooks in force and replaces two of them, so the others set by the fixture
    // stay.
    ContactsHooks hooks = GetContactsHooks();
    hooks.chooseColour = [](QWidget*, const QColor&) { return QColor(0, 0, 255); };
    hooks.chooseFont = [&](QWidget*, const QFont&) { return chosenFont; };
    SetContactsHooks(hooks);
    f->BackgroundMenu->trigger();
    f->FontMenu->trigger();
    // The chosen blue is stored as 16711680: blue is the third byte of the number, not the lowest
    // as in a web colour.
    EXPECT_EQ(setting("ContactBC"), std::to_string(0xFF0000)); // red in the low byte
    f->LocalPhoneBookList->setColumnWidth(1, 77);
    // A changed column width is written by this call, so it must come before the check and before
    // the next frame loads.
    f->SaveSettings();
    EXPECT_EQ(setting("ContactC1W"), "77");

    TContactTreeFrame* again = frame();
    EXPECT_EQ(again->LocalPhoneBookList->font().family(), "Liberation Mono");
    EXPECT_EQ(again->LocalPhoneBookList->font().pointSize(), 15);
    EXPECT_EQ(again->LocalPhoneBookList->palette().color(QPalette::Base), QColor(0, 0, 255));
    // Row 0 is shaded: blue's 255 becomes 239, and the two zero parts are raised to 128.
    EXPECT_EQ(background(again, 0), QColor(128, 128, 239)); // the blue's shade
    EXPECT_EQ(again->LocalPhoneBookList->columnWidth(1), 77);
    EXPECT_EQ(again->SortColumn(), 0);
}

TEST_F(PhoneBookList, GreetingsOfTheGreetingsFolderShowTheirName) {
    TContactTreeFrame* f = frame();
    // Only this folder's path is cut off. A path elsewhere stays whole so that the file can still
    // be told apart, and a bare name has nothing to cut.
    const std::string greetings = platform::joinPath(platform::programFolder(), "Greetings");
    EXPECT_EQ(f->GreetingText(""), "");
    EXPECT_EQ(f->GreetingText(greetings + "/hello.wav"), "hello.wav");
    EXPECT_EQ(f->GreetingText("/elsewhere/hello.wav"), "/elsewhere/hello.wav");
    EXPECT_EQ(f->GreetingText("club.wav"), "club.wav");
}

TEST_F(PhoneBookList, TypeAheadWrapsAndResets) {
    writeNames({"Abe", "Ann", "Anton", "Bea", "Al"});
    TContactTreeFrame* f = frame();
    QTreeWidget* list = f->LocalPhoneBookList;
    // The row numbers below rest on this order: Abe 0, Al 1, Ann 2, Anton 3, Bea 4.
    ASSERT_EQ(rows(f), (std::vector<std::string>{"Abe", "Al", "Ann", "Anton", "Bea"}));
    list->setFocus();

    // Without a focused row nothing is found.
    list->setCurrentItem(nullptr);
    EXPECT_EQ(f->FindRowByPrefix("a", 0), nullptr);

    // Each letter looks below the focused row: "a" finds Al, "an" then Ann.
    focus(f, 0);
    // From Abe, "a" moves to Al; "an" then looks below Al and stops at Ann.
    QTest::keyClicks(list, "an");
    EXPECT_EQ(f->TypeAheadText(), "an");
    EXPECT_EQ(focused(f), "Ann");
    EXPECT_EQ(list->selectedItems().size(), 1);
    // "ann": the search wraps round and stops short of the focused row, which stays.
    QTest::keyClicks(list, "n");
    // Anton begins with "Ant" and does not fit; neither do Bea, Abe and Al after the wrap. Ann
    // herself would fit but is not looked at again.
    EXPECT_EQ(focused(f), "Ann");

    // A second's pause starts the text afresh.
    clock_.advance(999);
    // One millisecond short of the pause the text is still there, so the limit is exactly 1000 ms
    // on the test clock.
    EXPECT_EQ(f->TypeAheadText(), "ann");
    clock_.advance(1);
    EXPECT_EQ(f->TypeAheadText(), "");
    focus(f, 4); // Bea
    QTest::keyClicks(list, "a");
    EXPECT_EQ(focused(f), "Abe"); // wrapped to the top
    // Lets the "a" just typed run out, so that it does not reach the last check of this test.
    clock_.advance(1000);

    // The shorter length decides, and an empty row text agrees with anything.
    focus(f, 0);
    // "Al" has two letters, so only "al" of "alfred" is compared, and the row is found.
    EXPECT_EQ(f->FindRowByPrefix("alfred", 0), row(f, 1));
    // Clears the name of Anton's entry. The search reads the text of the rows, so the row is
    // refreshed before it is searched.
    TContactTreeFrame::EntryOf(row(f, 3))->CName.clear();
    f->RefreshRow(row(f, 3));
    // Al and Ann do not fit "zz". Row 3 is empty, so zero letters are compared and it counts as
    // found.
    EXPECT_EQ(f->FindRowByPrefix("zz", 0), row(f, 3));

    // Function keys are left alone.
    QTest::keyClick(list, Qt::Key_F3);
    EXPECT_EQ(f->TypeAheadText(), "");
}

TEST_F(PhoneBookList, NumpadTypesDigits) {
    writeNames({"Abe", "1st Floor", "Bea"});
    TContactTreeFrame* f = frame();
    QTreeWidget* list = f->LocalPhoneBookList;
    ASSERT_EQ(rows(f), (std::vector<std::string>{"1st Floor", "Abe", "Bea"}));
    list->setFocus();
    focus(f, 2); // Bea
    // The keypad's 1 carries the text "1"; its native key code is that of a letter.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_1, Qt::KeypadModifier, 0, 0x61, 0, "1");
    // sendEvent delivers at once and does not take the event over, so an event on the stack will
    // do.
    QCoreApplication::sendEvent(list, &press);
    EXPECT_EQ(f->TypeAheadText(), "1");
    // Nothing comes after Bea, so the search wraps to the top row.
    EXPECT_EQ(focused(f), "1st Floor");
    QTest::keyClick(list, Qt::Key_S, Qt::KeypadModifier);
    // No time passes on the test clock, so the letter joins the "1" typed before. The keypad flag
    // does not keep it out.
    EXPECT_EQ(f->TypeAheadText(), "1s");
}

TEST_F(PhoneBookList, SearchFindsNamesAndNumbersInEveryFolder) {
    writeBook();
    TContactTreeFrame* f = frame();
    // The last case depends on this: an empty search text shows the entries of the selected
    // folder, here only Wild.
    select(f, "Work");
    struct Case {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"AN", {"Ann", "Dan"}}, // part of a name in another case, in two folders
        {"0301", {"Eve"}},      // part of a number, in a sub-folder
        {"nobody", {}},
        {"", {"Wild"}}, // the selected folder
    };
    for (const Case& c : cases) {
        f->SearchEdit->setText(c.text);
        // Return starts the search just as the button does further down.
        QTest::keyClick(f->SearchEdit, Qt::Key_Return);
        EXPECT_EQ(rows(f), c.found) << c.text;
        // The text is stored also when it finds nothing, and when it is empty.
        EXPECT_EQ(setting("ContactSearch"), c.text);
    }
    f->SearchEdit->setText("eve");
    f->SearchButton->trigger();
    EXPECT_EQ(rows(f), (std::vector<std::string>{"Eve"}));
    // The stored text comes back, without a search.
    TContactTreeFrame* again = frame();
    EXPECT_EQ(again->SearchEdit->text(), "eve");
    // The new frame opens on its first folder, "Family", although "eve" is back in the search box.
    EXPECT_EQ(rows(again), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
}

TEST_F(PhoneBookList, MenuCaptionsAndStatesFollowTheSelection) {
    writeNames({"Ann", "Bob", "Cat"});
    struct Case {
        // The frame's HostMode: 0 offers calls and the test of a calling person, while 2 and 3
        // show the fax list item instead.
        int mode;
        std::vector<int> selected;
        const char* properties;
        const char* remove;
        const char* copy;
        const char* call;
        // What the menu must allow. buttons stands for the toolbar's edit and delete; its call
        // button also needs mode 0.
        bool callEnabled, testEnabled, faxShown, lookupShown, viewEnabled, buttons;
    } cases[] = {
        {0,
         {},
         "Properties...",
         "Delete",
         "Copy",
         "Call",
         false,
         false,
         false,
         false,
         false,
         false},
        {0,
         {1},
         "Properties \"Bob\"...",
         "Delete \"Bob\"",
         "Copy \"Bob\"",
         "Call \"Bob\"...",
         true,
         true,
         false,
         true,
         true,
         true},
        {0,
         {0, 2},
         "Properties Selected Phone Book Entries...",
         "Delete Selected Phone Book Entries",
         "Copy Selected Phone Book Entries",
         "Call \"Ann\"...",
         true,
         false,
         false,
         true,
         true,
         true},
        {2,
         {1},
         "Properties \"Bob\"...",
         "Delete \"Bob\"",
         "Copy \"Bob\"",
         "Call \"Bob\"...",
         false,
         false,
         true,
         true,
         true,
         true},
        {3,
         {0, 1},
         "Properties Selected Phone Book Entries...",
         "Delete Selected Phone Book Entries",
         "Copy Selected Phone Book Entries",
         "Call \"Ann\"...",
         false,
         false,
         true,
         true,
         true,
         true},
        {3, {}, "Properties...", "Delete", "Copy", "Call", false, false, true, false, false, false},
    };
    // Each case has a frame of its own, so no caption or state is left over from the case before.
    for (const Case& c : cases) {
        TContactTreeFrame* f = frame(c.mode);
        f->LocalPhoneBookList->clearSelection();
        f->LocalPhoneBookList->setCurrentItem(nullptr);
        for (int i : c.selected) {
            // The first selected row also becomes the current one. With several rows selected the
            // call item names this row: rows 0 and 2 give Call "Ann"....
            if (!f->LocalPhoneBookList->currentItem())
                f->LocalPhoneBookList->setCurrentItem(row(f, i), 0, QItemSelectionModel::NoUpdate);
            row(f, i)->setSelected(true);
        }
        // Captions and states are set when the menu is about to open, so this call stands in for
        // opening it.
        f->ListViewMenuPopup();
        const std::string at = "mode " + std::to_string(c.mode) + ", " +
                               std::to_string(c.selected.size()) + " selected";
        EXPECT_EQ(f->ContactPropertiesMenu->text().toStdString(), c.properties) << at;
        EXPECT_EQ(f->DeleteContactMenu->text().toStdString(), c.remove) << at;
        EXPECT_EQ(f->CopyMenu->text().toStdString(), c.copy) << at;
        EXPECT_EQ(f->CallContactMenu->text().toStdString(), c.call) << at;
        EXPECT_EQ(f->CallContactMenu->isEnabled(), c.callEnabled) << at;
        EXPECT_EQ(f->TestThisPersonCallingMenu->isEnabled(), c.testEnabled) << at;
        EXPECT_EQ(f->AddToSendFaxListMenu->isVisible(), c.faxShown) << at;
        EXPECT_EQ(f->LookupItemMenu->isVisible(), c.lookupShown) << at;
        EXPECT_EQ(f->ViewSelectedMenu->menuAction()->isEnabled(), c.viewEnabled) << at;
        EXPECT_EQ(f->ContactPropertiesMenu->isEnabled(), !c.selected.empty()) << at;
        EXPECT_EQ(f->EditPhoneBookItem->isEnabled(), c.buttons) << at;
        EXPECT_EQ(f->DeletePhoneBookEntryButton->isEnabled(), c.buttons) << at;
        EXPECT_EQ(f->CallPhoneBookEntryButton->isEnabled(), c.buttons && c.mode == 0) << at;
        if (c.lookupShown) {
            // The caption joins the current row's name to the name of the lookup site, whose
            // default is "Switchboard". The cases with one row all select Bob; those with two
            // start at Ann.
            EXPECT_EQ(f->LookupItemMenu->text().toStdString(),
                      std::string(c.selected.size() == 1 ? "Bob" : "Ann") + " using Switchboard")
                << at;
        }
        // The address-book items wait for their window.
        EXPECT_FALSE(f->ToolButton9->isVisible()) << at;
        EXPECT_FALSE(f->WABImportMenu->isVisible()) << at;
    }
}

TEST_F(PhoneBookList, DoubleClickAddsToTheFaxListInTheFaxRecipients) {
    writeNames({"Ann", "Bob"});
    for (int mode : {0, 2}) {
        TContactTreeFrame* f = frame(mode);
        int added = 0;
        f->OnAddToSendFaxList = [&] { ++added; };
        // The list needs a size and must be shown, so that the row has a real rectangle to click
        // in.
        f->resize(600, 400);
        f->show();
        // dialogs_ runs on over both modes, so only the difference belongs to this double click.
        const int before = dialogs_;
        const QRect at = f->LocalPhoneBookList->visualItemRect(row(f, 1));
        // Rows are painted in the viewport, and visualItemRect gives its coordinates, so the click
        // goes there and not to the list itself.
        QTest::mouseDClick(f->LocalPhoneBookList->viewport(), Qt::LeftButton, {}, at.center());
        EXPECT_EQ(added, mode == 2 ? 1 : 0) << mode;
        EXPECT_EQ(dialogs_ - before, mode == 2 ? 0 : 1) << mode; // mode 0 edits the row
    }
}

TEST_F(PhoneBookList, SelectedRowsGoToTheClipboardAndThePrinter) {
    writeNames({"Ann", "Bob, Jr", "Cat"});
    TContactTreeFrame* f = frame();
    selectRows(f, {0, 1});
    f->CopyMenu->trigger();
    // One line per row with name, number and greeting; the greeting is empty, hence the comma at
    // the end. "Bob, Jr" holds a comma and is quoted. CR LF stands between the rows but not after
    // the last.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Ann,555-0110,\r\n\"Bob, Jr\",555-0111,");
    f->SelectAllMenu->trigger();
    EXPECT_EQ(f->LocalPhoneBookList->selectedItems().size(), 3);

    const std::string pdf = homePath("list.pdf");
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        QPainter painter;
        ASSERT_TRUE(painter.begin(&printer));
        // The table is laid out in the printer's own dots, so the page size is asked for at the
        // printer's resolution.
        const QSize page = printer.pageLayout().paintRectPixels(printer.resolution()).size();
        EXPECT_EQ(CMPrint().PrintTable(painter, page, f->LocalPhoneBookList, false, 1,
                                       [&] { return printer.newPage(); }),
                  1);
        // Ends the print job, so the PDF is finished before it is read below.
        painter.end();
    }
    QProcess text;
    // The final "-" sends the text to standard output, where the process object collects it.
    text.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    // False also when the program could not be started, so a machine without pdftotext fails here.
    ASSERT_TRUE(text.waitForFinished(10000));
    const std::string printed = text.readAllStandardOutput().toStdString();
    for (const char* want : {"Name", "Number", "Ann", "Bob, Jr", "555-0112"})
        EXPECT_NE(printed.find(want), std::string::npos) << want << "\n" << printed;
}

namespace {

// A desktop whose text editor is a stand-in that writes its arguments to "<editor>.out".
class PhoneBookListDesktop : public PhoneBookList {
protected:
    void SetUp() override {
        // The base set-up comes first; the folders and variables below are laid on top of it.
        PhoneBookList::SetUp();
        bin_ = homePath("bin");
        const std::string apps = homePath("xdg/data/applications");
        platform::makeFolders(bin_);
        platform::makeFolders(apps);
        platform::makeFolders(homePath("xdg/config"));
        const char* path = std::getenv("PATH");
        setEnv("PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin"));
        // The four folder variables all point below the test's home, so the choice of a text
        // editor depends on the files written here and not on the user's own desktop.
        setEnv("XDG_CONFIG_HOME", homePath("xdg/config"));
        setEnv("XDG_CONFIG_DIRS", homePath("xdg/none"));
        setEnv("XDG_DATA_HOME", homePath("xdg/data"));
        setEnv("XDG_DATA_DIRS", homePath("xdg/sys"));
        platform::makeFolders(homePath("xdg/sys"));
        (void)!::symlink("/usr/share/mime", homePath("xdg/sys/mime").c_str());
        // With these names empty or unset no particular desktop is recognised, and the opener does
        // not hand the file to that desktop's own tools.
        setEnv("XDG_CURRENT_DESKTOP", "");
        for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "XDG_MENU_PREFIX", "DISPLAY"})
            unsetEnv(name);
        const std::string editor = bin_ + "/editor";
        // Renaming the finished file makes it appear complete, which editorArguments() relies on:
        // it waits only for the name to exist.
        writeFileText(editor, "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\" "
                              "&& mv \"$0.out.tmp\" \"$0.out\"\n");
        ::chmod(editor.c_str(), 0755);
        // %f stands for a single file path, so the editor is given the file as one argument.
        writeFileText(apps + "/editor.desktop",
                      "[Desktop Entry]\nType=Application\nName=editor\nExec=" + editor + " %f\n");
        const std::string defaults = "text/plain=editor.desktop\n";
        writeFileText(homePath("xdg/config/mimeapps.list"), "[Default Applications]\n" + defaults);
        writeFileText(apps + "/mimeinfo.cache", "[MIME Cache]\n" + defaults);
    }
    // The editor's arguments, waited for up to 10 s of real time.
    std::string editorArguments() const {
        const std::string out = bin_ + "/editor.out";
        // The editor runs as its own process, so the wait goes by real time and not by the test
        // clock.
        platform::RealClock real;
        const std::int64_t start = real.ticks();
        while (::access(out.c_str(), F_OK) != 0 && real.ticks() - start < 10000)
            real.sleep(10);
        return readFileText(out);
    }
    std::string bin_;
};

} // namespace

TEST_F(PhoneBookListDesktop, NotepadGetsTheTabSeparatedFile) {
    writeNames({"Ann", "Bob"});
    TContactTreeFrame* f = frame();
    selectRows(f, {0, 1});
    f->NotepadMenu->trigger();
    const std::string file = TContactTreeFrame::NotepadFile();
    EXPECT_EQ(CTFile::NameOf(file), "PhoneListNotepad.txt");
    // Tabs take the place of the commas, and the empty greeting leaves a tab at the end of each
    // row. CR LF again stands only between rows.
    EXPECT_EQ(readFileText(file), "Ann\t555-0110\t\r\nBob\t555-0111\t");
    // The script ends each argument with a line feed, so this text means exactly one argument, the
    // file's path.
    EXPECT_EQ(editorArguments(), file + "\n");
    // No spreadsheet program: "Excel" is offered disabled.
    f->ListViewMenuPopup();
    EXPECT_FALSE(f->ExcelMenu->isEnabled());
}

TEST_F(PhoneBookList, OldFilesAreAddedAndEveryFrameRefills) {
    writeBook();
    TContactTreeFrame* first = frame();
    TContactTreeFrame* second = frame(2);
    const std::string pb = homePath("old.pb");
    {
        OldPhoneBookRecord r;
        std::memset(&r, 0, sizeof r);
        std::strncpy(r.CName, "Old Ann", sizeof r.CName - 1);
        std::strncpy(r.Number, "555-1111", sizeof r.Number - 1);
        // The temporary stream is closed at the end of this statement, so the record is on disk
        // before the import reads it.
        std::ofstream(pb, std::ios::binary).write(reinterpret_cast<const char*>(&r), sizeof r);
    }
    std::vector<std::string> asked;
    ContactsHooks hooks = GetContactsHooks();
    hooks.chooseFile = [&](QWidget*, const ContactsFileChoice& c) {
        asked.push_back(c.StartFolder + "|" + c.Title + "|" + c.Filter);
        // The title tells the two imports apart: the one with "phone book" gets the old book, the
        // other the fax file.
        return c.Title.find("phone book") != std::string::npos ? pb : homePath("faxnumbers.xml");
    };
    SetContactsHooks(hooks);
    int changes = 0;
    first->Host = &changes;
    // Any code counts here, so an import that reported twice would show.
    first->OnChange = [](int, void* host) { ++*static_cast<int*>(host); };

    first->OldPhoneBookMenu->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], platform::programFolder() + "|Import old Dovrin phone book|"
                                                    "Old PhoneBook (*.pb)|*.pb");
    EXPECT_EQ(changes, 1);
    // Both frames must list the new folder, though only the first one ran the import. "Juniors" is
    // missing because only top-level items are collected.
    for (TContactTreeFrame* f : {first, second}) {
        std::vector<std::string> folders;
        for (int i = 0; i < f->TreeView1->topLevelItemCount(); ++i)
            folders.push_back(f->TreeView1->topLevelItem(i)->text(0).toStdString());
        EXPECT_EQ(folders, (std::vector<std::string>{"Family", "Work", "Club", "My Numbers"}));
    }
    EXPECT_NE(second->Store()->FindCaller("", "555-1111"), nullptr);
    EXPECT_NE(onDisk()->FindFolder("Family"), nullptr);

    // Not well-formed XML: the item has no end tag, and the heading line closes without its
    // question mark. The import has to accept the file as it is.
    writeFileText(homePath("faxnumbers.xml"),
                  "<?DVP version=\"1.0\">\r\n<N Name=\"My Fax Numbers\">\r\n"
                  " <I Name=\"Fax Bob\" Number=\"555-0199\" Company=\"Acme\">\r\n</N>\r\n");
    first->TreeOldFaxNumbersMenu->trigger();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], platform::programFolder() + "|Import old Dovrin fax numbers|"
                                                    "Fax Numbers|faxnumbers.xml");
    std::unique_ptr<CContacts> disk = onDisk();
    // The folder is called "Fax Numbers", although the file itself says "My Fax Numbers".
    EXPECT_NE(disk->FindFolder("Fax Numbers"), nullptr);
    // The second import adds to the book; the folder of the first one is still there.
    EXPECT_NE(disk->FindFolder("My Numbers"), nullptr);
    EXPECT_NE(second->Store()->FindCaller("", "555-0199"), nullptr);
    // Two imports, one report each.
    EXPECT_EQ(changes, 2);
}

TEST_F(PhoneBookList, TheAddressBookHookShowsItsItemsAndReloads) {
    writeBook();
    std::string given;
    ContactsHooks hooks = GetContactsHooks();
    hooks.importAddressBook = [&](QWidget*, CContacts& store, CTreeNode* folder) {
        given = folder ? folder->GetName() : "<none>";
        CContact templ(CContact::FromFile{});
        templ.CName = "From Book";
        templ.Number = "555-7777";
        // The hook only adds to the store it is given. Saving the book and refreshing the frames
        // is left to the caller, which the checks below rely on.
        store.AddContact(folder, &templ);
        return true;
    };
    // Set before the frames are made. Whether the address-book items are shown depends on this
    // hook being there.
    SetContactsHooks(hooks);
    TContactTreeFrame* f = frame();
    TContactTreeFrame* other = frame();
    select(f, "Work");
    f->UpdateButtons();
    EXPECT_TRUE(f->WABImportMenu->isVisible());
    f->ToolButton9->trigger();
    EXPECT_EQ(given, "Work");
    // Read from the file, so the frame must have saved the book after the hook returned true.
    EXPECT_NE(onDisk()->FindCaller("", "555-7777"), nullptr);
    select(other, "Work");
    // The second frame did not run the import, yet it lists the new entry, sorted ahead of Wild.
    EXPECT_EQ(rows(other), (std::vector<std::string>{"From Book", "Wild"}));
}
