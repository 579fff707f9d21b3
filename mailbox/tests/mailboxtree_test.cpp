/*
 * Drives the mailbox tree through its XML file in the test home folder: loading, editing, moving,
 * deleting, saving and loading again. Nearly every test begins with a Load, and where no file was
 * written beforehand the tree fills itself with two start mailboxes, which the tests then take as
 * Items(0), the main one, and Items(1), the sub mailbox below it. CTreeNode carries the structure
 * and CMailBoxNode the data, with NodeOf and MailboxOf leading from one to the other. Some results
 * also hang on process-wide state: the current tree, the call records, the pinned clock and the
 * answers of the fake hooks.
 */
#include "mailbox/tests/mailboxtest.h"

#include "foundation/core/tfile.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/remote.h"
#include "mailbox/timeframes.h"

#include <QDir>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace {

using mailboxfakes::FakeMailboxTreeView;

class MailboxTree : public MailboxTest {
protected:
    // Tests that load this path without writing it first count on getting the start mailboxes.
    std::string file() const { return homePath("MailBoxes.xml"); }

    // Main mailboxes and their sub mailboxes by name, in tree order: "A(B,C),D".
    static std::string outline(CTreeNode* node) {
        // Works depth first: each child adds its name, then its own children in brackets by
        // recursion. A node that carries no mailbox shows as "?", so a stray node changes the text
        // instead of crashing the test.
        std::string out;
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            if (i) out += ",";
            CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(child);
            out += mailbox ? mailbox->Name : "?";
            if (child->ChildCount()) out += "(" + outline(child) + ")";
        }
        return out;
    }

    // Gives bare file names, not paths, so callers put them through homePath before opening or
    // removing them.
    static std::vector<std::string> filesLike(const std::string& folder, const std::string& glob) {
        std::vector<std::string> names;
        for (const QString& name :
             QDir(QString::fromStdString(folder)).entryList({QString::fromStdString(glob)}))
            names.push_back(name.toStdString());
        return names;
    }

    // A weekly active-times text: the days' spans from Sunday, "" for no time that day.
    static std::string weekly(const std::string& weekText) {
        // Goes through a real item list, so the result is in the same text form that ActiveTimes
        // takes. An empty weekText gives an item with no time on any day, which is not the same as
        // having no item.
        CTimeFrameItems items;
        items.Add()->Week.SetText(weekText);
        return items.GetText();
    }
};

} // namespace

// Load must succeed in all four cases and end with the same two mailboxes. Only the damaged file
// is moved aside; an empty file or one without mailboxes is simply replaced.
TEST_F(MailboxTree, AFileThatGivesNoMailboxesGetsTheStartMailboxes) {
    struct Case {
        const char* name;
        const char* content; // null: no file
        bool movedAside;
    } cases[] = {
        {"missing", nullptr, false},
        {"0 bytes", "", false},
        {"damaged", "<ROOT><CHILD><Name>Sales</Name><CHILD>", true},
        {"no mailboxes", "<ROOT><addstr>x</addstr></ROOT>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left a file with the start mailboxes and perhaps one moved aside. Both
        // must go, or "missing" would find a file and the count of moved files would include old
        // ones.
        std::remove(file().c_str());
        for (const std::string& old : filesLike(home(), "MailBoxes.xml.bad-*"))
            std::remove(homePath(old).c_str());
        // A null content leaves no file at all, while "" writes one of 0 bytes; these are separate
        // cases.
        if (c.content) writeFileText(file(), c.content);

        CMailBoxNodes tree;
        EXPECT_TRUE(tree.Load(file()));
        EXPECT_EQ(outline(tree.Root()), "Main Mailbox(Special Messages)");
        ASSERT_EQ(tree.Count(), 2);
        CMailBoxNode* main = tree.Items(0);
        CMailBoxNode* special = tree.Items(1);
        EXPECT_EQ(main->ToActivate, "0");
        EXPECT_EQ(main->Greeting, homePath("Greetings/MainGreeting.wav"));
        EXPECT_EQ(special->ToActivate, "1");
        // The special mailbox files its messages under itself, so CopyTo must be its own new GUID.
        EXPECT_EQ(special->CopyTo, special->GUID);
        EXPECT_EQ(special->Greeting, homePath("Greetings/SpecialGreeting.wav"));
        // An index one past the end gives null, so callers can probe without checking Count first.
        EXPECT_EQ(tree.Items(2), nullptr);

        const std::vector<std::string> aside = filesLike(home(), "MailBoxes.xml.bad-*");
        if (c.movedAside) {
            ASSERT_EQ(aside.size(), 1u);
            // The suffix is the date and time of the move, here 5 January 2026, 08:00:00. This
            // test never calls setNow, so the value rests on the time the fixture's clock starts
            // with.
            EXPECT_EQ(aside[0], "MailBoxes.xml.bad-20260105-080000");
            EXPECT_EQ(readFileText(homePath(aside[0])), c.content); // kept for the user
        } else {
            EXPECT_TRUE(aside.empty());
        }

        // The start mailboxes were written.
        CMailBoxNodes again;
        // Equal GUIDs show that the second tree read the mailboxes from the file. Had it made
        // start mailboxes of its own, their GUIDs would differ.
        again.Load(file());
        ASSERT_EQ(again.Count(), 2);
        EXPECT_EQ(again.Items(0)->GUID, main->GUID);
        EXPECT_EQ(again.Items(1)->GUID, special->GUID);
    }
}

// The first mailbox in file order keeps a shared GUID and the later one gets a new one. The XML is
// built by hand to get two equal GUIDs into the file.
TEST_F(MailboxTree, DuplicateGuidsGetNewOnes) {
    CXMLWrap xml;
    for (const char* name : {"First", "Second"}) {
        CTreeNode* node = xml.Root()->AddChild();
        node->AddItem("Ver", "030126");
        node->AddItem("GUID", "abc");
        node->AddItem("Name", name);
        // Differs from the GUID only in case, and still counts as the mailbox itself: in the
        // second mailbox it must follow to the new GUID, while in the first it stays "ABC" as
        // written.
        node->AddItem("CopyTo", "ABC");
    }
    ASSERT_TRUE(xml.SaveXML(file()));

    CMailBoxNodes tree;
    tree.Load(file());
    ASSERT_EQ(tree.Count(), 2);
    CMailBoxNode* first = tree.Items(0);
    CMailBoxNode* second = tree.Items(1);
    EXPECT_EQ(first->GUID, "abc");
    EXPECT_NE(second->GUID, "abc");
    // Lookup ignores case, so "ABC" finds the mailbox stored as "abc".
    EXPECT_EQ(tree.FindByGUID("ABC"), first);
    EXPECT_EQ(tree.FindByGUID(second->GUID), second);
    // The second still files its own messages under itself.
    EXPECT_EQ(second->CopyTo, second->GUID);
    EXPECT_EQ(first->CopyTo, "ABC");
}

TEST_F(MailboxTree, ThreeLevelsRoundTrip) {
    // Copied out as strings, because the mailboxes are gone once the inner block ends.
    std::string guids[4];
    {
        // The block matters: the tree saves when it is destroyed, to the path it was loaded from,
        // and that must happen before the second tree loads.
        CMailBoxNodes tree;
        tree.Load(file());
        CTreeNode* main = tree.NodeOf(tree.Items(0));
        CTreeNode* special = tree.NodeOf(tree.Items(1));
        CTreeNode* deep = tree.NewMailbox(special);
        CMailBoxNodes::MailboxOf(deep)->Name = "Deep";
        CMailBoxNodes::MailboxOf(deep)->MsgGUID = "X;Y";
        CTreeNode* second = tree.NewMailbox(nullptr);
        CMailBoxNodes::MailboxOf(second)->Name = "Second";
        tree.RootText = "kept";
        EXPECT_EQ(outline(tree.Root()), "Main Mailbox(Special Messages(Deep)),Second");
        guids[0] = CMailBoxNodes::MailboxOf(main)->GUID;
        guids[1] = CMailBoxNodes::MailboxOf(special)->GUID;
        guids[2] = CMailBoxNodes::MailboxOf(deep)->GUID;
        guids[3] = CMailBoxNodes::MailboxOf(second)->GUID;
        // A destroyed tree that was changed saves itself.
        tree.ModifiedFlag = true;
    }
    CMailBoxNodes back;
    back.Load(file());
    EXPECT_EQ(outline(back.Root()), "Main Mailbox(Special Messages(Deep)),Second");
    ASSERT_EQ(back.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.Items(i)->GUID, guids[i]); // parents before children, in file order
    EXPECT_EQ(back.FindByGUID(guids[2])->MsgGUID, "X;Y");
    EXPECT_EQ(back.RootText, "kept");
}

// The expected keys equal the new mailbox's place among its siblings, counted from 1. Below the
// main mailbox the special one is first, so the new ones get 2 and 3. A second main mailbox gets
// 2, although the first holds 0.
TEST_F(MailboxTree, NewMailboxNamesAndKeys) {
    CMailBoxNodes tree;
    tree.Load(file());
    CTreeNode* main = tree.NodeOf(tree.Items(0));
    // Must be set before NewMailbox, which copies the value while making the mailbox. It sits on a
    // sibling of the new mailboxes, not on their parent.
    tree.Items(1)->MailObj = "TO=owner@example.org";
    CTreeNode* second = tree.NewMailbox(main);
    CTreeNode* third = tree.NewMailbox(main);
    CMailBoxNode* mailbox = CMailBoxNodes::MailboxOf(third);
    EXPECT_EQ(mailbox->Name, "New Mailbox");
    EXPECT_EQ(mailbox->ToActivate, "3");
    EXPECT_EQ(CMailBoxNodes::MailboxOf(second)->ToActivate, "2");
    EXPECT_EQ(mailbox->MailObj, "TO=owner@example.org"); // from the first mailbox that has one
    EXPECT_EQ(tree.FindByGUID(mailbox->GUID), mailbox);

    CMailBoxNode* top = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
    EXPECT_EQ(top->Name, "Main Mailbox");
    EXPECT_EQ(top->ToActivate, "2");
    EXPECT_EQ(tree.Count(), 5);
}

// The order of choice tested here is a matching date range, then a matching weekly time, then the
// first mailbox, and that last one only if the caller allows the fallback.
TEST_F(MailboxTree, ActiveMailboxAtPinnedMoments) {
    CMailBoxNodes tree;
    tree.Load(file());
    CMailBoxNode* always = tree.Items(0);
    // No time on any day, so this mailbox is never picked by its times and can only come back as
    // the fallback.
    always->ActiveTimes = weekly("");
    CMailBoxNode* office = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
    // Seven start;end pairs from Sunday to Saturday, with -1:0:0 for a day without time. Monday to
    // Friday run from 8:00 to 17:00, so Monday 12:00 matches and Monday 18:00 or Sunday does not.
    office->ActiveTimes = weekly("-1:0:0;-1:0:0; 8:0:0;17:0:0; 8:0:0;17:0:0; 8:0:0;17:0:0; "
                                 "8:0:0;17:0:0; 8:0:0;17:0:0; -1:0:0;-1:0:0; ");
    // Made in this run, not yet saved: it answers as it will when loaded (at all times).
    CMailBoxNode* fresh = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
    EXPECT_TRUE(fresh->IsActiveNow());

    FakeMailboxTreeView view;
    tree.FillTreeView(&view);
    EXPECT_EQ(view.Outline(), "Main Mailbox(Special Messages),Main Mailbox,Main Mailbox");

    struct Case {
        int day, hour;
        bool fallback;
        CMailBoxNode* expected;
    } cases[] = {
        {5, 12, true, office},                          // Monday noon
        {5, 12, false, office},  {5, 18, true, always}, // Monday evening
        {4, 12, true, always},                          // Sunday
        {4, 12, false, nullptr},
    };
    // The fresh mailbox reports itself active, yet it is not picked here: Sunday noon without the
    // fallback must give null.
    for (const Case& c : cases) {
        setNow(2026, 1, c.day, c.hour, 0);
        EXPECT_EQ(tree.ActiveMailbox(c.fallback), c.expected) << c.day << " " << c.hour;
    }

    // A date range wins over every weekly time.
    CTimeFrameItems range;
    // The range covers 4 January from 0:00 to 23:00, so 12:00 lies inside. Without it this Sunday
    // noon would give the fallback mailbox, as in the table above.
    CTimeFrameItem* item = range.Add();
    item->Kind = CTimeFrame::kDateRange;
    item->Range.Start = TDateTime::EncodeDateTime(2026, 1, 4, 0, 0, 0);
    item->Range.End = TDateTime::EncodeDateTime(2026, 1, 4, 23, 0, 0);
    fresh->ActiveTimes = range.GetText();
    setNow(2026, 1, 4, 12, 0);
    EXPECT_EQ(tree.ActiveMailbox(true), fresh);
}

TEST_F(MailboxTree, MovingOntoAMainMailboxAsksFirst) {
    CMailBoxNodes tree;
    tree.Load(file());
    CMailBoxNode* second = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
    second->Name = "Second";
    FakeMailboxTreeView view;
    tree.FillTreeView(&view);
    ASSERT_EQ(view.Outline(), "Main Mailbox(Special Messages),Second");

    // No: the dragged mailbox becomes a main mailbox.
    seams_->answerYes = false;
    // The result is true even though the answer was no, because the mailbox still moves, only to
    // the top level.
    EXPECT_TRUE(tree.MoveMailbox(&view, view.Find("Special Messages"), view.Find("Second")));
    ASSERT_EQ(seams_->questions.size(), 1u);
    EXPECT_EQ(seams_->questions[0],
              "Are you trying to make \"Special Messages\" a SUB MAILBOX of \"Second\"");
    // The tree puts a moved mailbox first among its new siblings and the view puts it last, so the
    // two outlines differ in order from here on.
    EXPECT_EQ(outline(tree.Root()), "Special Messages,Main Mailbox,Second");
    EXPECT_EQ(view.Outline(), "Main Mailbox,Second,Special Messages");

    // Yes: it goes below the target, first in the file and last in the view.
    seams_->answerYes = true;
    EXPECT_TRUE(tree.MoveMailbox(&view, view.Find("Second"), view.Find("Main Mailbox")));
    EXPECT_EQ(outline(tree.Root()), "Special Messages,Main Mailbox(Second)");
    EXPECT_EQ(view.Outline(), "Main Mailbox(Second),Special Messages");

    // Onto a sub mailbox: no question.
    EXPECT_TRUE(tree.MoveMailbox(&view, view.Find("Special Messages"), view.Find("Second")));
    // Still the two questions from the moves onto main mailboxes.
    EXPECT_EQ(seams_->questions.size(), 2u);
    EXPECT_EQ(outline(tree.Root()), "Main Mailbox(Second(Special Messages))");

    // Onto itself or below itself the subtree would leave the tree: refused.
    EXPECT_FALSE(tree.MoveMailbox(&view, view.Find("Main Mailbox"), view.Find("Special Messages")));
    // The refusal comes before any question, and both the tree and the view must stay as they
    // were.
    EXPECT_FALSE(tree.MoveMailbox(&view, view.Find("Second"), view.Find("Second")));
    EXPECT_EQ(seams_->questions.size(), 2u);
    EXPECT_EQ(outline(tree.Root()), "Main Mailbox(Second(Special Messages))");
    EXPECT_EQ(view.Outline(), "Main Mailbox(Second(Special Messages))");

    tree.Save(file());
    CMailBoxNodes back;
    back.Load(file());
    EXPECT_EQ(outline(back.Root()), "Main Mailbox(Second(Special Messages))");
}

TEST_F(MailboxTree, AddToTreeViewProtectsBelowAProtectedParent) {
    CMailBoxNodes tree;
    tree.Load(file());
    FakeMailboxTreeView view;
    tree.FillTreeView(&view);
    EXPECT_EQ(tree.TreeView, &view);
    // Set before the child is made and added, since the child takes its protection from the
    // parent's flags at that time.
    tree.Items(0)->SecurityFlags = kSecPassword;
    CTreeNode* node = tree.NewMailbox(tree.NodeOf(tree.Items(0)));
    CMailboxViewNode* added = tree.AddToTreeView(&view, node);
    ASSERT_NE(added, nullptr);
    // The view node points back to its tree node, which ties the two structures together.
    EXPECT_EQ(added->Data(), node);
    EXPECT_EQ(CMailBoxNodes::MailboxOf(node)->SecurityFlags, 3);
    EXPECT_EQ(view.Outline(), "Main Mailbox(Special Messages,New Mailbox)");
}

TEST_F(MailboxTree, DeletingAParentTakesItsWholeSubtree) {
    CMailBoxNodes tree;
    tree.Load(file());
    CMailBoxNode* special = tree.Items(1);
    CMailBoxNode* deep = CMailBoxNodes::MailboxOf(tree.NewMailbox(tree.NodeOf(special)));
    // The GUIDs are copied first, because the mailbox pointers must not be used after the delete.
    const std::string specialGuid = special->GUID;
    const std::string deepGuid = deep->GUID;
    ASSERT_EQ(tree.Count(), 3);

    EXPECT_TRUE(tree.DeleteMailbox(tree.NodeOf(special)));
    EXPECT_EQ(tree.Count(), 1);
    EXPECT_EQ(tree.FindByGUID(specialGuid), nullptr);
    EXPECT_EQ(tree.FindByGUID(deepGuid), nullptr);
    EXPECT_EQ(outline(tree.Root()), "Main Mailbox");
    // Null and the root are refused. The root is no mailbox itself, but the holder of all main
    // mailboxes.
    EXPECT_FALSE(tree.DeleteMailbox(nullptr));
    EXPECT_FALSE(tree.DeleteMailbox(tree.Root()));

    // A tree without mailboxes is an empty file, which loads as the start mailboxes again.
    EXPECT_TRUE(tree.DeleteMailbox(tree.NodeOf(tree.Items(0))));
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_TRUE(tree.Save(file()));
    EXPECT_EQ(CTFile::FileSize(file()), 0);
    CMailBoxNodes again;
    again.Load(file());
    EXPECT_EQ(again.Count(), 2);
}

TEST_F(MailboxTree, FindMailboxByGuidFollowsTheProcessTree) {
    std::string guid;
    // Declared outside the block so that the same option can be asked with the tree and again
    // after it is gone.
    CRemote option; // a go-to option names its target mailbox through the tree
    option.SetType(GoToMailBox);
    option.SetMenuText("Press <code> for <param1>");
    option.SetKey("3");
    {
        CMailBoxNodes tree;
        tree.Load(file());
        EXPECT_EQ(CMailBoxNodes::ProcessTree(), &tree);
        guid = tree.Items(1)->GUID;
        EXPECT_EQ(FindMailboxByGUID(guid), tree.Items(1));
        // The option keeps only the GUID and looks up the name on each prompt. With the tree
        // <param1> becomes "Special Messages"; without it the same option gives an empty name, not
        // a stale one.
        option.SetValue(0, guid);
        EXPECT_EQ(option.MenuPrompt(), "Press 3 for Special Messages");
    }
    EXPECT_EQ(CMailBoxNodes::ProcessTree(), nullptr);
    EXPECT_EQ(FindMailboxByGUID(guid), nullptr);
    EXPECT_EQ(option.MenuPrompt(), "Press 3 for ");
}

TEST_F(MailboxTree, PicturesAreCutToTheListSize) {
    // One picture is larger than the 32 by 32 list size in both directions and one smaller, so
    // both cutting and filling up are covered.
    QImage big(40, 50, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(QString::fromStdString(homePath("big.bmp")), "BMP"));
    QImage small(10, 10, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(QString::fromStdString(homePath("default.bmp")), "BMP"));

    CMailBoxNodes tree;
    tree.Load(file());
    // Some mailbox has to name a picture, or AddPicture would drop the list, as the end of this
    // test shows.
    tree.Items(0)->Image = homePath("big.bmp");
    // Slot 0 belongs to the default picture, so the first added one gets 1. Adding the same path
    // again gives the same slot and the list stays at two.
    EXPECT_EQ(tree.AddPicture(homePath("big.bmp")), 1);
    EXPECT_EQ(tree.AddPicture(homePath("BIG.bmp")), -1); // no such file (names are exact on disk)
    EXPECT_EQ(tree.AddPicture(homePath("big.bmp")), 1);
    EXPECT_EQ(tree.AddPicture(homePath("missing.bmp")), -1);
    ASSERT_EQ(tree.Pictures().size(), 2u);
    EXPECT_EQ(tree.PictureNames()[0], "default");
    for (const QImage& picture : tree.Pictures()) {
        EXPECT_EQ(picture.width(), 32);
        EXPECT_EQ(picture.height(), 32);
    }
    EXPECT_EQ(tree.Pictures()[1].pixelColor(31, 31), QColor(Qt::red));
    EXPECT_EQ(tree.Pictures()[0].pixelColor(0, 0), QColor(Qt::blue));
    // Point 20,20 lies outside the 10 by 10 original and must be transparent; a scaled picture
    // would be blue there.
    EXPECT_EQ(tree.Pictures()[0].pixelColor(20, 20).alpha(), 0); // cut, not scaled

    // Slot 0 shows the current picture: choosing 1 copies the red one into it, and -1 brings the
    // default back.
    tree.SetCurrentPicture(1);
    EXPECT_EQ(tree.Pictures()[0].pixelColor(0, 0), QColor(Qt::red));
    tree.SetCurrentPicture(-1);
    EXPECT_EQ(tree.Pictures()[0].pixelColor(0, 0), QColor(Qt::blue));

    // No mailbox shows a picture any more: the list goes.
    tree.Items(0)->Image.clear();
    EXPECT_EQ(tree.AddPicture(""), -1);
    EXPECT_TRUE(tree.Pictures().empty());
}

TEST_F(MailboxTree, CountsUnheardMessagesOfTheProcessRecords) {
    CMailBoxNodes tree;
    tree.Load(file());
    CCallRecordList records;
    SetProcessCallRecords(&records);
    // Two unheard messages and one heard for the special mailbox, so its count must be 2. The
    // record for "nobody" matches no mailbox and must not be counted anywhere.
    for (int heard : {0, 0, 1}) {
        RXCALL& r = records.Append()->Record;
        RXCALL::SetField(r.MailBoxGUID, tree.Items(1)->GUID);
        r.Heard = heard;
    }
    RXCALL::SetField(records.Append()->Record.MailBoxGUID, "nobody");
    tree.RecountFlag = true;
    tree.CountMessages();
    EXPECT_FALSE(tree.RecountFlag);
    EXPECT_EQ(tree.Items(0)->UnreadCount, 0);
    EXPECT_EQ(tree.Items(1)->UnreadCount, 2);
    // The records are a local list, so the process pointer must be cleared before the test returns
    // or later tests would reach a destroyed object.
    SetProcessCallRecords(nullptr);

    std::vector<std::string> items;
    // The first GUID is the mailbox being edited, listed as "This mailbox"; the last is the one to
    // select, and the result is its index in the list.
    EXPECT_EQ(tree.FillComboBox(tree.Items(0)->GUID, items, tree.Items(1)->GUID), 1);
    EXPECT_EQ(items, (std::vector<std::string>{"This mailbox", "Special Messages"}));
}

TEST_F(MailboxTree, RelocationPointsFilesAtTheirCopiesInThisDataFolder) {
    QDir(QString::fromStdString(home())).mkpath("Greetings");
    QDir(QString::fromStdString(home())).mkpath("Images");
    writeFileText(homePath("Greetings/Hello.wav"), "RIFF");
    writeFileText(homePath("Images/Face.bmp"), "BM");
    writeFileText(homePath("Elsewhere.wav"), "RIFF");
    struct Case {
        const char* greeting;
        const char* image;
        std::string wantGreeting;
        std::string wantImage;
        bool changed;
    };
    // These strings must stay alive and unchanged while the cases are used, because some cases
    // hold c_str() pointers into them.
    const std::string here = homePath("Greetings/Hello.wav");
    const std::string face = homePath("Images/Face.bmp");
    const std::string other = homePath("Elsewhere.wav");
    const std::vector<Case> cases{
        // Saved under another folder that is gone: the copies here take over.
        {"/old/home/Greetings/Hello.wav", "C:\\Dovrin\\Images\\Face.bmp", here, face, true},
        // No copy here: the path stays as it was.
        {"/old/home/Greetings/Gone.wav", "/old/Images/Gone.bmp", "/old/home/Greetings/Gone.wav",
         "/old/Images/Gone.bmp", false},
        // Already here, or outside the two folders: nothing to do.
        {here.c_str(), "", here, "", false},
        {other.c_str(), "", other, "", false},
    };
    // Each case starts from a newly loaded tree. RelocateFiles must report a change only if it
    // rewrote a path; the start mailboxes' own greetings already point into this folder and do not
    // count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting);
        CMailBoxNodes tree;
        tree.Load(file());
        tree.Items(0)->Greeting = c.greeting;
        tree.Items(0)->Image = c.image;
        EXPECT_EQ(tree.RelocateFiles(), c.changed);
        EXPECT_EQ(tree.Items(0)->Greeting, c.wantGreeting);
        EXPECT_EQ(tree.Items(0)->Image, c.wantImage);
    }
}
