/*
 * Checks a tree of named items and child nodes, first in memory and then saved to and read back
 * from real files. The plain tests build nodes on the stack, while the fixture tests work on paths
 * under a home folder and often read with a second wrapper, so that a result comes from the disk
 * and not from the tree that was saved. Read status links the two halves: a missing or empty file
 * may be written over, a damaged one may not. Failure tests compare the file's bytes before and
 * after, because a refused save must leave them unchanged.
 */
#include "foundation/core/xmlwrap.h"

#include "platform/paths.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Directory iteration has no defined order, so a caller that expects more than one entry must sort
// the result before comparing it.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

std::string fixturePath(const std::string& name) {
    return (fs::path(FOUNDATION_TEST_DATA) / name).string();
}

// Sets a file-size limit for the process so that writes past it fail, as on a full disk.
class FileSizeLimit {
public:
    // The old limit is read first so that the destructor can put it back. SIGXFSZ has to be
    // ignored because its default action ends the process; once ignored, a write past the limit
    // returns an error that the code under test can handle.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Lowers just the soft limit. The hard limit stays as it was, so an unprivileged process
        // may raise the soft one again afterwards.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit covers the whole process, including the test runner's own files, so an object of
    // this class should live no longer than the one save it is meant to break.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace

// ---- CTreeNode

TEST(TreeNodeTest, ItemsAreFoundWithoutCaseAndKeepTheirSpelling) {
    CTreeNode node;
    EXPECT_EQ(node.Tag, "CHILD");
    EXPECT_EQ(node.UserData, nullptr);
    EXPECT_EQ(node.UserNumber, 0);

    CTreeItem* item = node.AddItem("Name", "Main");
    ASSERT_NE(item, nullptr);
    // Adding a name that differs just in case returns the existing item. Its value is replaced,
    // but the first spelling "Name" stays.
    EXPECT_EQ(node.AddItem("NAME", "Other"), item);
    EXPECT_EQ(item->Name, "Name");
    EXPECT_EQ(node.GetString("name"), "Other");
    EXPECT_EQ(node.GetTagItem("nAmE"), item);
    // SetItem also creates an item that does not exist yet, which makes this the second one, at
    // index 1.
    EXPECT_TRUE(node.SetItem("Key", "1"));
    EXPECT_EQ(node.ItemCount(), 2);
    EXPECT_EQ(node.GetItem(1)->Name, "Key");
    EXPECT_EQ(node.GetItem(2), nullptr);
    EXPECT_EQ(node.GetItem(-1), nullptr);
    EXPECT_EQ(node.GetString("missing"), "");
    EXPECT_EQ(node.GetTagItem("missing"), nullptr);

    node.SetName("Box");
    EXPECT_EQ(node.GetName(), "Box");
    // NewItem appends an item with an empty name, which AddItem would refuse. Such items count
    // like the others until they are named or cleared.
    CTreeItem* empty = node.NewItem();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Name, "");
    EXPECT_EQ(node.ItemCount(), 3);
    node.ClearItems();
    EXPECT_EQ(node.ItemCount(), 0);
}

TEST(TreeNodeTest, NamesThatCannotBeElementNamesAreRefused) {
    // "CHILD" is refused in exactly this spelling because it is the tag that marks a child node in
    // the file. "\xff" is not valid UTF-8, and "a\n" shows that a trailing line break is not
    // trimmed away.
    const char* refused[] = {"", "a b", "<a b>", "1a", "-a", "a<b", "a&b", "CHILD", "\xff", "a\n"};
    const char* accepted[] = {"child", "Child", "Grüße", "x-1.y", "_a", "a:b", "STRINGS2"};
    CTreeNode node;
    for (const char* name : refused) {
        EXPECT_EQ(node.AddItem(name, "v"), nullptr) << name;
        EXPECT_FALSE(node.SetItem(name, "v")) << name;
    }
    EXPECT_EQ(node.ItemCount(), 0);
    // Seven names go in but six items result, since the second spelling of "child" updates the
    // first.
    for (const char* name : accepted)
        EXPECT_NE(node.AddItem(name, "v"), nullptr) << name;
    // "child" and "Child" are one item.
    EXPECT_EQ(node.ItemCount(), 6);
}

TEST(TreeNodeTest, NumbersFromValues) {
    // Pairs a text with both of its readings. The integer needs the whole trimmed text to be an
    // integer that fits an int, so "1.5" gives 0 and not 1, and "99999999999" gives 0 while the
    // float keeps it. The float takes a comma or a point as decimal sign, so "-2,25" is -2.25, but
    // "1,5.2" has two signs and gives 0. "inf" and "nan" count as text, not numbers.
    struct Case {
        const char* value;
        int asInt;
        double asFloat;
    };
    const Case cases[] = {
        {"12", 12, 12.0},    {" 12 ", 12, 12.0}, {"+3", 3, 3.0},
        {"-4", -4, -4.0},    {"1.5", 0, 1.5},    {"1,5", 0, 1.5},
        {"-2,25", 0, -2.25}, {"abc", 0, 0.0},    {"", 0, 0.0},
        {"12abc", 0, 0.0},   {"1,5.2", 0, 0.0},  {"1,2,3", 0, 0.0},
        {"inf", 0, 0.0},     {"nan", 0, 0.0},    {"99999999999", 0, 99999999999.0},
        {"+-1", 0, 0.0},     {"1e3", 0, 1000.0},
    };
    // A fresh node for each case keeps the value at index 0, so the lookup by name and the item's
    // own conversion are checked on the same item.
    for (const Case& c : cases) {
        CTreeNode node;
        node.AddItem("v", c.value);
        EXPECT_EQ(node.GetInt("v"), c.asInt) << c.value;
        EXPECT_DOUBLE_EQ(node.GetFloat("v"), c.asFloat) << c.value;
        EXPECT_EQ(node.GetItem(0)->AsInt(), c.asInt) << c.value;
        EXPECT_DOUBLE_EQ(node.GetItem(0)->AsFloat(), c.asFloat) << c.value;
    }
    CTreeNode node;
    EXPECT_EQ(node.GetInt("missing"), 0);
    EXPECT_DOUBLE_EQ(node.GetFloat("missing"), 0.0);
}

TEST(TreeNodeTest, GetIntValueWritesTheDefaultOnlyIntoAnEmptyItem) {
    CTreeNode node;
    node.AddItem("Empty", "");
    node.AddItem("Text", "abc");
    node.AddItem("Number", "42");
    // The default is returned and also stored, so the item holds "5" from now on.
    EXPECT_EQ(node.GetIntValue("Empty", 5), 5);
    EXPECT_EQ(node.GetString("Empty"), "5");
    // A missing item yields the default too, but no item is created for it.
    EXPECT_EQ(node.GetIntValue("Missing", 5), 5);
    EXPECT_EQ(node.GetTagItem("Missing"), nullptr);
    // Text that is not a number counts as a value: the result is 0, not the default, and the text
    // is left alone.
    EXPECT_EQ(node.GetIntValue("Text", 5), 0);
    EXPECT_EQ(node.GetString("Text"), "abc");
    EXPECT_EQ(node.GetIntValue("Number", 5), 42);
    EXPECT_EQ(node.ItemCount(), 3);
}

TEST(TreeNodeTest, ChildrenMoveBetweenParents) {
    CTreeNode a, b;
    CTreeNode* first = a.AddChild();
    CTreeNode* second = a.AddChild();
    CTreeNode* grandchild = first->AddChild();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Tag, "CHILD");
    EXPECT_EQ(a.ChildCount(), 2);
    EXPECT_EQ(a.GetChild(1), second);
    EXPECT_EQ(a.GetChild(2), nullptr);
    EXPECT_EQ(a.GetChild(-1), nullptr);

    // The search covers the whole tree below the node, not just its direct children. The start
    // node has no parent inside its own tree, hence the null result two lines on.
    EXPECT_EQ(a.FindParent(grandchild), first);
    EXPECT_EQ(a.FindParent(second), &a);
    EXPECT_EQ(a.FindParent(&a), nullptr);

    // Only direct children can be taken out.
    EXPECT_FALSE(a.RemoveChild(grandchild));
    EXPECT_FALSE(a.DeleteChild(grandchild));
    EXPECT_FALSE(a.RemoveChild(nullptr));

    // A node that still belongs to a parent, the node itself and its ancestors are refused.
    EXPECT_EQ(b.InsertChild(first), nullptr);
    EXPECT_EQ(first->InsertChild(first), nullptr);
    EXPECT_EQ(b.InsertChild(nullptr), nullptr);

    // Gives b a child of its own first, so that the later insert shows its position: InsertChild
    // puts the node at index 0, whereas AddChild appends.
    b.AddChild();
    // Taking a child out detaches it with everything below it and leaves it usable. This has to
    // come before the insert, as b refused the same node while it still belonged to a.
    ASSERT_TRUE(a.RemoveChild(first));
    EXPECT_EQ(a.ChildCount(), 1);
    EXPECT_EQ(grandchild->InsertChild(first), nullptr); // would make a loop
    EXPECT_EQ(b.InsertChild(first), first);
    EXPECT_EQ(b.GetChild(0), first);
    EXPECT_EQ(b.ChildCount(), 2);
    EXPECT_EQ(b.FindParent(grandchild), first);

    // Deleting removes the whole branch, so neither first nor grandchild may be used after this
    // line.
    EXPECT_TRUE(b.DeleteChild(first));
    EXPECT_EQ(b.ChildCount(), 1);
    a.ClearChildren();
    EXPECT_EQ(a.ChildCount(), 0);
}

// The same record hangs on a1 and on b. Depth-first order visits root, a, a1, b and so returns a1;
// a search level by level would reach b first.
TEST(TreeNodeTest, FindDataSearchesDepthFirstInChildOrder) {
    int records[3] = {};
    CXMLWrap xml;
    CTreeNode* root = xml.Root();
    root->UserData = &records[0];
    CTreeNode* a = root->AddChild();
    CTreeNode* a1 = a->AddChild();
    CTreeNode* b = root->AddChild();
    a1->UserData = &records[1];
    b->UserData = &records[1];
    a->UserData = &records[2];

    EXPECT_EQ(xml.FindData(&records[0]), root);
    EXPECT_EQ(xml.FindData(&records[1]), a1);
    EXPECT_EQ(xml.FindData(&records[2]), a);
    // Has the same value, 0, as the records but another address, so the miss shows that pointers
    // are compared and not what they point to.
    int other = 0;
    EXPECT_EQ(xml.FindData(&other), nullptr);

    EXPECT_EQ(xml.FindParent(a1), a);
    EXPECT_EQ(xml.FindParent(root), nullptr);
    EXPECT_FALSE(xml.DeleteNode(root));
    EXPECT_TRUE(xml.DeleteNode(a1));
    EXPECT_EQ(a->ChildCount(), 0);
    // This node lives on the stack outside the tree. DeleteNode must find a node's parent inside
    // its own tree before it removes anything, so a foreign node, null and the root are refused.
    CTreeNode loose;
    EXPECT_FALSE(xml.DeleteNode(&loose));
    EXPECT_FALSE(xml.DeleteNode(nullptr));

    // The root of a wrapper belongs to it.
    CTreeNode parent;
    // The root has no parent node, yet it is refused like a node that has one. Accepting it would
    // leave two owners for one node.
    EXPECT_EQ(parent.InsertChild(root), nullptr);
}

// ---- CXMLWrap

class XMLWrapTest : public DovrinTest {};

TEST_F(XMLWrapTest, ValuesComeBackAsTheyWereSaved) {
    // Picks values that XML handling tends to change: blanks that may be trimmed, carriage returns
    // that a parser turns into line feeds, markup characters, control bytes and the CDATA end
    // mark.
    const std::vector<std::string> values = {"",
                                             "  ",
                                             " x ",
                                             "a\r\nb",
                                             "a\nb\r",
                                             "line<CR\x01>line",
                                             "&<>\"'",
                                             "Grüße",
                                             "\t",
                                             "]]>",
                                             "x\x1f"
                                             "y"};
    CXMLWrap xml;
    for (std::size_t i = 0; i < values.size(); ++i) {
        CTreeNode* child = xml.Root()->AddChild();
        child->AddItem("Value", values[i]);
        // Stores the value a second time as a root item, since root items and a child's first item
        // are laid out differently in the file. The index makes the names unique (v0, v1 and so
        // on); a repeated name would overwrite the earlier value.
        xml.Root()->AddItem("v" + std::to_string(i), values[i]);
    }
    const std::string file = homePath("values.xml");
    ASSERT_TRUE(xml.SaveXML(file));
    // The control byte 0x01 goes into the file as a two-digit numeric reference, and the reader
    // must turn it back for the comparison below to hold.
    EXPECT_NE(readFileText(file).find("&#01;"), std::string::npos);

    CXMLWrap back;
    ASSERT_TRUE(back.ReadXML(file));
    EXPECT_EQ(back.ReadStatus(), XMLReadStatus::Loaded);
    ASSERT_EQ(back.Root()->ChildCount(), static_cast<int>(values.size()));
    ASSERT_EQ(back.Root()->ItemCount(), static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back.Root()->GetChild(static_cast<int>(i))->GetString("Value"), values[i]) << i;
        EXPECT_EQ(back.Root()->GetItem(static_cast<int>(i))->Value, values[i]) << i;
    }
}

TEST_F(XMLWrapTest, SmallTreeIsWrittenInTheFileLayoutAndReadBack) {
    CXMLWrap xml;
    xml.Root()->AddItem("version", "3");
    xml.Root()->AddChild()->AddItem("Name", "A");
    const std::string file = homePath("small.xml");
    ASSERT_TRUE(xml.SaveXML(file));
    // Fixes the layout byte for byte: root items on their own lines before the children, and a
    // child's first item on the line of its opening tag after one space.
    EXPECT_EQ(readFileText(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<ROOT>\n"
                                  "\t<version>3</version>\n"
                                  "\t<CHILD> <Name>A</Name>\n"
                                  "\t</CHILD>\n"
                                  "</ROOT>\n");

    CXMLWrap back;
    ASSERT_TRUE(back.ReadXML(file, false));
    EXPECT_EQ(back.Root()->Tag, "ROOT");
    ASSERT_EQ(back.Root()->ItemCount(), 1);
    EXPECT_EQ(back.Root()->GetString("version"), "3");
    ASSERT_EQ(back.Root()->ChildCount(), 1);
    EXPECT_EQ(back.Root()->GetChild(0)->Tag, "CHILD");
    EXPECT_EQ(back.Root()->GetChild(0)->ItemCount(), 1);
    EXPECT_EQ(back.Root()->GetChild(0)->GetString("Name"), "A");

    // Reading with keep adds the file's nodes after the tree's and updates the root items.
    back.Root()->AddItem("version", "2");
    back.Root()->AddItem("Extra", "x");
    ASSERT_TRUE(back.ReadXML(file, true));
    // One child from the first read plus one from the second. Children are appended without being
    // matched, so reading the same file twice doubles them, while root items are matched by name.
    EXPECT_EQ(back.Root()->ChildCount(), 2);
    EXPECT_EQ(back.Root()->ItemCount(), 2);
    EXPECT_EQ(back.Root()->GetString("version"), "3");
    EXPECT_EQ(back.Root()->GetString("Extra"), "x");
}

TEST_F(XMLWrapTest, ReadingFollowsTheElementRules) {
    const std::string file = homePath("rules.xml");
    // One input holds several rules at once: attributes and comments are skipped, a repeated item
    // name updates the first item, and an element named exactly CHILD opens a node at whatever
    // depth it stands.
    writeFileText(file, "<?xml version=\"1.0\"?>\n"
                        "<!-- a comment -->\n"
                        "<Fax_Numbers attr=\"ignored\">\n"
                        "  <Name>first</Name>\n"
                        "  <NAME>second</NAME>\n"
                        "  <child>not a node</child>\n"
                        "  <Note a=\"1\">text<Inner>below</Inner> more</Note>\n"
                        "  <Data><![CDATA[<raw>]]></Data>\n"
                        "  <CHILD>\n"
                        "    <Key>1</Key>\n"
                        "    <CHILD><Deep>2</Deep></CHILD>\n"
                        "  </CHILD>\n"
                        "</Fax_Numbers>\n");
    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(file));
    CTreeNode* root = xml.Root();
    EXPECT_EQ(root->Tag, "Fax_Numbers");
    // Five elements other than CHILD stand directly below the root, but "Name" and "NAME" fold
    // into one item with the later value.
    ASSERT_EQ(root->ItemCount(), 4);
    EXPECT_EQ(root->GetItem(0)->Name, "Name");
    EXPECT_EQ(root->GetString("Name"), "second");
    EXPECT_EQ(root->GetString("child"), "not a node");
    // The text on both sides of the inner element is joined. The inner element and its text are
    // dropped, and it does not become an item either.
    EXPECT_EQ(root->GetString("Note"), "text more");
    EXPECT_EQ(root->GetString("Data"), "<raw>");
    ASSERT_EQ(root->ChildCount(), 1);
    EXPECT_EQ(root->GetChild(0)->GetString("Key"), "1");
    ASSERT_EQ(root->GetChild(0)->ChildCount(), 1);
    EXPECT_EQ(root->GetChild(0)->GetChild(0)->GetString("Deep"), "2");
}

TEST_F(XMLWrapTest, MissingAndEmptyFiles) {
    CXMLWrap xml;
    xml.Root()->AddItem("Keep", "1");
    xml.Root()->AddChild();

    // With keep, a failed read leaves the tree as it was.
    EXPECT_FALSE(xml.ReadXML(homePath("none.xml"), true));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Missing);
    EXPECT_EQ(xml.Root()->ItemCount(), 1);
    EXPECT_EQ(xml.Root()->ChildCount(), 1);

    // Without keep, the tree is emptied even though nothing could be read, so a caller must not
    // expect its old content after a false result.
    EXPECT_FALSE(xml.ReadXML(homePath("none.xml")));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Missing);
    EXPECT_EQ(xml.Root()->ItemCount(), 0);
    EXPECT_EQ(xml.Root()->ChildCount(), 0);

    EXPECT_FALSE(xml.ReadXML(homePath("no/folder/none.xml")));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Missing);

    // A file of no bytes counts as missing and not as damaged. That matters for the save below,
    // which is allowed to replace it.
    writeFileText(homePath("zero.xml"), "");
    EXPECT_FALSE(xml.ReadXML(homePath("zero.xml")));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Missing);
    xml.Root()->AddItem("New", "1");
    EXPECT_TRUE(xml.SaveXML(homePath("zero.xml")));

    // A lone empty element with this name reads as missing, whereas an empty ROOT further down is
    // a valid tree with nothing in it and reads as loaded.
    writeFileText(homePath("unnamed.xml"), "<unnamed/>");
    EXPECT_FALSE(xml.ReadXML(homePath("unnamed.xml")));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Missing);

    writeFileText(homePath("empty-root.xml"), "<ROOT/>");
    EXPECT_TRUE(xml.ReadXML(homePath("empty-root.xml")));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Loaded);
    EXPECT_EQ(xml.Root()->Tag, "ROOT");
    EXPECT_EQ(xml.Root()->ItemCount(), 0);
    EXPECT_EQ(xml.Root()->ChildCount(), 0);
}

TEST_F(XMLWrapTest, StoredPathsWithBackslashesAreRead) {
    // The folder has to exist beforehand, because SaveXML does not create folders.
    ASSERT_TRUE(platform::makeFolders(homePath("sub")));
    CXMLWrap xml;
    xml.Root()->AddItem("a", "1");
    // On a POSIX system a backslash is an ordinary file name character. Without conversion the
    // save would create one oddly named file, and the read through "sub/file.xml" would find
    // nothing.
    ASSERT_TRUE(xml.SaveXML(home() + "\\sub\\file.xml"));
    CXMLWrap back;
    EXPECT_TRUE(back.ReadXML(homePath("sub/file.xml")));
    EXPECT_EQ(back.Root()->GetString("a"), "1");
}

TEST_F(XMLWrapTest, AFailedSaveKeepsTheOldFile) {
    const std::string file = homePath("book.xml");
    CXMLWrap xml;
    xml.Root()->AddItem("version", "1");
    ASSERT_TRUE(xml.SaveXML(file));
    const std::string old = readFileText(file);

    // Makes the new content far larger than the limit set below.
    for (int i = 0; i < 2000; ++i)
        xml.Root()->AddChild()->AddItem("Name", "entry " + std::to_string(i));
    {
        // Leaves room for the old size plus 100 bytes, so the save can start writing and then run
        // out of space. The block ends right after the save to restore the limit before other
        // files are touched.
        FileSizeLimit limit(old.size() + 100);
        EXPECT_FALSE(xml.SaveXML(file));
    }
    EXPECT_EQ(readFileText(file), old);
    // The listing also shows that the failed save left no partial or temporary file in the folder.
    EXPECT_EQ(folderEntries(home()), std::vector<std::string>{"book.xml"});

    // A folder in the way of the rename.
    ASSERT_TRUE(platform::makeFolders(homePath("dir.xml/inner")));
    EXPECT_FALSE(xml.SaveXML(homePath("dir.xml")));
    EXPECT_FALSE(xml.SaveXML(homePath("no/folder/x.xml")));

    ASSERT_TRUE(xml.SaveXML(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto entries = folderEntries(home());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"book.xml", "dir.xml"}));
}

TEST_F(XMLWrapTest, ADamagedFileIsNeverSavedOver) {
    CXMLWrap good;
    for (int i = 0; i < 20; ++i)
        good.Root()->AddChild()->AddItem("Name", "entry " + std::to_string(i));
    const std::string file = homePath("MailBoxes.xml");
    ASSERT_TRUE(good.SaveXML(file));
    std::string text = readFileText(file);
    // Half of a valid file, as an interrupted write would leave it: the opening tags are there but
    // the root is not closed.
    const std::string cut = text.substr(0, text.size() / 2);
    writeFileText(file, cut);

    CXMLWrap xml;
    xml.Root()->AddItem("stale", "1");
    EXPECT_FALSE(xml.ReadXML(file));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Damaged);
    // The failed read empties the tree, so neither the stale item nor entries from the intact
    // first half remain.
    EXPECT_EQ(xml.Root()->ItemCount(), 0);
    EXPECT_EQ(xml.Root()->ChildCount(), 0);

    xml.Root()->AddItem("defaults", "1");
    // The tree itself could be written; the damaged file at the target path is the reason for the
    // refusal, which keeps its content available for recovery.
    EXPECT_FALSE(xml.SaveXML(file));
    EXPECT_EQ(readFileText(file), cut);

    // Renamed aside, the damaged file stays and a fresh one can be written.
    ASSERT_EQ(std::rename(file.c_str(), (file + ".damaged").c_str()), 0);
    // The same wrapper may now save to the same path, so the refusal ends once the damaged file is
    // gone and does not stick to the object.
    EXPECT_TRUE(xml.SaveXML(file));
    EXPECT_EQ(readFileText(file + ".damaged"), cut);
    CXMLWrap back;
    EXPECT_TRUE(back.ReadXML(file));
    EXPECT_EQ(back.Root()->GetString("defaults"), "1");

    // The old failed save of two bytes reads as damaged too.
    writeFileText(homePath("xx.xml"), "xx");
    EXPECT_FALSE(back.ReadXML(homePath("xx.xml")));
    EXPECT_EQ(back.ReadStatus(), XMLReadStatus::Damaged);
    // So does a folder where the file should be.
    ASSERT_TRUE(platform::makeFolders(homePath("folder.xml")));
    EXPECT_FALSE(back.ReadXML(homePath("folder.xml")));
    EXPECT_EQ(back.ReadStatus(), XMLReadStatus::Damaged);
}

TEST_F(XMLWrapTest, NestingBeyondAnyRealTreeIsRefused) {
    // The text is well formed, so the depth of 100000 levels is the sole reason for a refusal.
    // Reading this by unbounded recursion could exhaust the stack.
    std::string text = "<ROOT>";
    for (int i = 0; i < 100000; ++i)
        text += "<CHILD>";
    for (int i = 0; i < 100000; ++i)
        text += "</CHILD>";
    text += "</ROOT>";
    writeFileText(homePath("deep.xml"), text);
    CXMLWrap xml;
    EXPECT_FALSE(xml.ReadXML(homePath("deep.xml")));
    EXPECT_EQ(xml.ReadStatus(), XMLReadStatus::Damaged);
    EXPECT_EQ(xml.Root()->ChildCount(), 0);

    // Nor is such a tree written, so every saved file reads back.
    CXMLWrap deep;
    CTreeNode* node = deep.Root();
    // A chain of 1000 nodes is already too deep to save. If the writer allowed more depth than the
    // reader, a save could produce a file that later counts as damaged.
    for (int i = 0; i < 1000; ++i)
        node = node->AddChild();
    EXPECT_FALSE(deep.SaveXML(homePath("deep-save.xml")));
    EXPECT_FALSE(fs::exists(homePath("deep-save.xml")));
}

TEST_F(XMLWrapTest, UnnamedItemsAreLeftOutAndBadTagsFailTheSave) {
    CXMLWrap xml;
    // NewItem and direct access to the name bypass the check in AddItem, which is how a tree can
    // come to hold names that the file cannot.
    xml.Root()->NewItem();
    xml.Root()->NewItem()->Name = "a b";
    xml.Root()->AddItem("ok", "1");
    const std::string file = homePath("items.xml");
    ASSERT_TRUE(xml.SaveXML(file));
    CXMLWrap back;
    ASSERT_TRUE(back.ReadXML(file));
    EXPECT_EQ(back.Root()->ItemCount(), 1);
    EXPECT_EQ(back.Root()->GetString("ok"), "1");

    const std::string old = readFileText(file);
    // A node with a bad tag fails the whole save, unlike an item with a bad name, which is
    // skipped. Skipping a node would silently lose the branch below it.
    xml.Root()->AddChild()->Tag = "Fax Numbers";
    EXPECT_FALSE(xml.SaveXML(file));
    EXPECT_EQ(readFileText(file), old);
}

TEST_F(XMLWrapTest, CombineAddsTheOtherTree) {
    const std::string book = homePath("Contacts.xml");
    CXMLWrap xml;
    xml.Root()->AddItem("CVersion", "1.0");
    xml.Root()->AddChild()->SetName("Family");
    ASSERT_TRUE(xml.SaveXML(book));

    // Root "ROOT": its first child comes in.
    CXMLWrap numbers;
    CTreeNode* folder = numbers.Root()->AddChild();
    folder->SetName("My Numbers");
    folder->AddChild()->AddItem("Number", "555");
    // This second child must not arrive in the book, as the count of three further down confirms.
    numbers.Root()->AddChild()->SetName("Second");
    ASSERT_TRUE(numbers.SaveXML(homePath("numbers.xml")));

    // Any other root: the whole tree comes in.
    CXMLWrap fax;
    fax.Root()->Tag = "CHILD";
    fax.Root()->SetName("Fax Numbers");
    fax.Root()->AddChild()->AddItem("CName", "Office");
    ASSERT_TRUE(fax.SaveXML(homePath("temp-fax.xml")));

    CXMLWrap merge;
    merge.Root()->AddItem("stale", "1");
    // Adds the second file's content to the first file and saves that one. The third argument
    // leaves no trace in the result checked here.
    ASSERT_TRUE(merge.Combine(book, homePath("numbers.xml"), "ignored"));
    // The wrapper's earlier content is discarded and does not leak into the book.
    EXPECT_EQ(merge.Root()->ItemCount(), 0);
    ASSERT_TRUE(merge.Combine(book, homePath("temp-fax.xml")));

    CXMLWrap back;
    ASSERT_TRUE(back.ReadXML(book));
    EXPECT_EQ(back.Root()->GetString("CVersion"), "1.0");
    // Family from the book itself, My Numbers from the first merge and Fax Numbers from the
    // second, in the order they were added.
    ASSERT_EQ(back.Root()->ChildCount(), 3);
    EXPECT_EQ(back.Root()->GetChild(0)->GetName(), "Family");
    EXPECT_EQ(back.Root()->GetChild(1)->GetName(), "My Numbers");
    EXPECT_EQ(back.Root()->GetChild(1)->GetChild(0)->GetString("Number"), "555");
    EXPECT_EQ(back.Root()->GetChild(2)->GetName(), "Fax Numbers");
    EXPECT_EQ(back.Root()->GetChild(2)->GetChild(0)->GetString("CName"), "Office");
    struct stat st {};
    ASSERT_EQ(::stat(book.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nothing is written when either file cannot be read.
    const std::string before = readFileText(book);
    EXPECT_FALSE(merge.Combine(book, homePath("none.xml")));
    // A missing target is not created, even when the source can be read; the last check of this
    // test looks for the file.
    EXPECT_FALSE(merge.Combine(homePath("none.xml"), book));
    writeFileText(homePath("empty-root.xml"), "<ROOT/>");
    // An empty ROOT loads without error but has no first child to bring in, so the merge still
    // fails.
    EXPECT_FALSE(merge.Combine(book, homePath("empty-root.xml")));
    EXPECT_EQ(readFileText(book), before);
    EXPECT_FALSE(fs::exists(homePath("none.xml")));
}

TEST_F(XMLWrapTest, MailboxesFixtureLoadsAndSavesToTheSameBytes) {
    const std::string fixture = readFileText(fixturePath("MailBoxes.xml"));
    ASSERT_FALSE(fixture.empty());
    const std::string file = homePath("MailBoxes.xml");
    // Works on a copy in the home folder, so the test data itself is not written to.
    writeFileText(file, fixture);

    CXMLWrap xml;
    ASSERT_TRUE(xml.ReadXML(file));
    CTreeNode* root = xml.Root();
    EXPECT_EQ(root->Tag, "ROOT");
    ASSERT_EQ(root->ItemCount(), 1);
    EXPECT_EQ(root->GetItem(0)->Name, "addstr");
    ASSERT_EQ(root->ChildCount(), 1);

    CTreeNode* main = root->GetChild(0);
    ASSERT_EQ(main->ItemCount(), 50);
    // Checking the first and the last index shows that items keep the order of the file, which the
    // byte comparison at the end depends on.
    EXPECT_EQ(main->GetItem(0)->Name, "Ver");
    EXPECT_EQ(main->GetItem(49)->Name, "Remotes");
    EXPECT_EQ(main->GetName(), "Main");
    EXPECT_EQ(main->GetString("GUID"), "5A3F21C");
    EXPECT_EQ(main->GetInt("OtherFlags"), 4109);
    EXPECT_EQ(main->GetString("CapTemplate"), "<2activate> <name> (<messages>)");
    // The line breaks must come back as carriage return plus line feed; a plain XML read of raw
    // line ends would leave just the line feed.
    EXPECT_EQ(main->GetString("STRINGS2"), "STR100=You have <#> new messages.\r\n"
                                           "STR102=Press <next> for the next message.\r\n");
    EXPECT_NE(main->GetString("AlertMsg").find("<name>.<CR\x01>Please"), std::string::npos);
    EXPECT_EQ(main->GetString("NotifyBody"), "Call from \"<callername>\" & <number>");
    EXPECT_EQ(main->GetString("Remotes"), "2&*&;7&100&;");
    EXPECT_EQ(main->GetString("ToActivate"), "");

    ASSERT_EQ(main->ChildCount(), 1);
    CTreeNode* sales = main->GetChild(0);
    EXPECT_EQ(sales->ItemCount(), 50);
    EXPECT_EQ(sales->GetName(), "Sales & Orders");
    EXPECT_EQ(sales->GetString("ToPrevious"), "*");
    EXPECT_EQ(sales->GetString("Sessions"), "LAST=\"1700000000\" N=\"3\"");
    EXPECT_EQ(sales->ChildCount(), 0);

    const std::string copy = homePath("copy.xml");
    ASSERT_TRUE(xml.SaveXML(copy));
    // Compares whole files, so a change to the writer's spacing, escaping or item order shows up
    // here even when the values still read back correctly.
    EXPECT_EQ(readFileText(copy), fixture);
}
