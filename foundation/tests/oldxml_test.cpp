/*
 * Writes short texts in the old tagged format to files, loads them with CEXML or CXML and checks
 * the tree, the refusals and the message boxes that come out. Field names are added before
 * LoadFile, and the tree is then reached through GetRoot. CEXML wants a whole attribute word and
 * closed quotes and reports some errors in a box, while CXML is looser and shows none. The last
 * test covers the conversion of old 8-bit text to UTF-8.
 */
#include "foundation/core/oldxml.h"

#include "foundation/core/seams.h"
#include "foundation/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class OldDataReader : public DovrinTest {
protected:
    // The counter gives each text a file of its own (old-1.dat, old-2.dat), so one test can load
    // several without overwriting.
    std::string write(const std::string& text) {
        std::string path = homePath("old-" + std::to_string(++files_) + ".dat");
        writeFileText(path, text);
        return path;
    }

    // A CEXML reader with the fields Name, Number and Extra over the text.
    void loadExml(CEXML& reader, const std::string& text) {
        // The order sets the indexes: Name is 0, Number 1 and Extra 2, which the FieldName checks
        // rely on.
        reader.AddField("Name");
        reader.AddField("Number");
        reader.AddField("Extra");
        ASSERT_TRUE(reader.LoadFile(write(text)));
    }

    ScopedFoundationHooks hooks_;
    // A reference into hooks_, so it has to be declared after it: members are initialised in
    // declaration order.
    std::vector<RecordedBox>& boxes_ = hooks_.boxes;
    int files_ = 0;
};

const std::string kHeader = "<?DVP version=\"1.2\">";

// The outermost tag becomes the root, so nested(n) makes a tree of n levels counting the root, and
// depth 0 gives the header alone.
std::string nested(int depth) {
    std::string text = kHeader;
    for (int i = 0; i < depth; ++i)
        text += "<N Name=\"n" + std::to_string(i) + "\">";
    for (int i = 0; i < depth; ++i)
        text += "</N>";
    return text;
}

} // namespace

TEST_F(OldDataReader, ExmlReadsNodesItemsAndFieldsAsWritten) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(CMNode* root)> check;
    };
    // The checks run after the load, with a new reader for each case. An ASSERT inside a lambda
    // leaves that lambda alone, which is enough to keep a wrong count from reaching Item(0) or
    // Child(0). The NUL byte is joined in as a std::string of length one because a NUL inside a
    // literal would end the text there.
    const Case cases[] = {
        {"name=\"x\" is found, name = \"x\" is not",
         kHeader + "<N Name=\"R\"><I Name=\"a\" Number = \"5\" Extra=\"e\"></N>",
         [](CMNode* root) {
             ASSERT_EQ(root->ItemCount(), 1);
             EXPECT_EQ(root->Item(0)->Name, "a");
             // Number is known to the reader but not found in the tag, hence an empty value and
             // not the "0" of an unknown field.
             EXPECT_EQ(root->Item(0)->GetValue("Number"), "");
             EXPECT_EQ(root->Item(0)->GetValue("Extra"), "e");
         }},
        {"a letter before the field name is another word",
         kHeader + "<N Name=\"R\"><I XName=\"x\" Number=\"1\"></N>",
         [](CMNode* root) {
             EXPECT_EQ(root->Item(0)->Name, "");
             EXPECT_EQ(root->Item(0)->GetValue("Name"), "");
             EXPECT_EQ(root->Item(0)->GetValue("Number"), "1");
         }},
        {"an item before any node belongs to the root",
         kHeader + "<I Name=\"early\"><N Name=\"Top\" Extra=\"t\"><N Name=\"c\"></N></N>",
         [](CMNode* root) {
             // The root can take an item before the first node tag has been read; that tag then
             // gives it its name and fields.
             EXPECT_EQ(root->Name, "Top");
             EXPECT_EQ(root->GetValue("Extra"), "t");
             ASSERT_EQ(root->ItemCount(), 1);
             EXPECT_EQ(root->Item(0)->Name, "early");
             ASSERT_EQ(root->ChildCount(), 1);
             EXPECT_TRUE(root->Child(0)->TopLevel);
             EXPECT_EQ(root->Child(0)->Parent(), root);
         }},
        {"a field the reader was not given reads as \"0\"",
         kHeader + "<N Name=\"R\" Other=\"zz\"></N>",
         [](CMNode* root) {
             EXPECT_EQ(root->GetValue("Other"), "0");
             EXPECT_EQ(root->GetValue("name"), "0"); // case counts
             EXPECT_EQ(root->GetValue("Number"), "");
             EXPECT_EQ(root->FieldName(1), "Number");
             EXPECT_EQ(root->FieldName(9), "");
         }},
        {"escape pairs, bytes 5 and 6, quoted \">\" and quoted words",
         kHeader + "<N Name=\"R\"><I Name=\"a\\\"b > c\" Number=\"c\\\\d\" Extra=\"\x05\x06\">"
                   "<I Name=\"Number=\" Number=\"n\"></N>",
         [](CMNode* root) {
             ASSERT_EQ(root->ItemCount(), 2);
             EXPECT_EQ(root->Item(0)->Name, "a\"b > c");
             EXPECT_EQ(root->Item(0)->GetValue("Number"), "c\\d");
             // Byte 5 is read as a backslash and byte 6 as a quote. In the name above, the
             // greater-than sign sits inside quotes and does not end the tag.
             EXPECT_EQ(root->Item(0)->GetValue("Extra"), "\\\"");
             // A quoted part that looks like a field is no attribute word.
             EXPECT_EQ(root->Item(1)->GetValue("Number"), "n");
         }},
        {"two top-level node tags make one root",
         kHeader + "<N Name=\"A\" Number=\"1\"><N Name=\"c1\"></N></N>"
                   "<N Name=\"B\"><N Name=\"c2\"></N></N>",
         [](CMNode* root) {
             EXPECT_EQ(root->Name, "B");
             EXPECT_EQ(root->GetValue("Number"), ""); // set again by the second tag
             // Children add up over both tags, while name and fields are those of the second.
             ASSERT_EQ(root->ChildCount(), 2);
             EXPECT_EQ(root->Child(0)->Name, "c1");
             EXPECT_EQ(root->Child(1)->Name, "c2");
             EXPECT_EQ(root->Child(2), nullptr);
         }},
        {"a node whose closing tag is missing is read once",
         kHeader + "<N Name=\"R\"><N Name=\"a\"><I Name=\"i1\"><N Name=\"b\" Type=\"7\">",
         [](CMNode* root) {
             // The end of the text closes what is still open. Node b must hang once under a and
             // not appear again under the root.
             ASSERT_EQ(root->ChildCount(), 1);
             CMNode* a = root->Child(0);
             EXPECT_EQ(a->ItemCount(), 1);
             ASSERT_EQ(a->ChildCount(), 1);
             EXPECT_EQ(a->Child(0)->Type, 7);
             EXPECT_FALSE(a->Child(0)->TopLevel);
         }},
        {"a stray closing tag at the top closes nothing; other tags are skipped",
         kHeader + "</N><!-- x --><N Name=\"R\" Type=\"x\"><X Name=\"no\"><N Name=\"a\"></N></N>"
                   "</N><N Name=\"R2\"><N Name=\"b\"></N></N>",
         [](CMNode* root) {
             EXPECT_EQ(root->Name, "R2");
             EXPECT_EQ(root->Type, 0);
             EXPECT_EQ(root->ItemCount(), 0);
             // One child comes from R and one from R2; the X tag and the comment leave no trace.
             EXPECT_EQ(root->ChildCount(), 2);
         }},
        {"the text ends at a NUL byte",
         kHeader + "<N Name=\"R\"><N Name=\"a\"></N>" + std::string(1, '\0') +
             "<N Name=\"hidden\"></N></N>",
         [](CMNode* root) { EXPECT_EQ(root->ChildCount(), 1); }},
        {"a header alone gives an empty root", kHeader,
         [](CMNode* root) {
             // Without a node tag the root keeps its default name and number, though the added
             // fields are already there.
             EXPECT_EQ(root->Name, "Root");
             EXPECT_EQ(root->Id, 0);
             EXPECT_EQ(root->FieldCount(), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEXML reader;
        loadExml(reader, c.text);
        c.check(reader.GetRoot());
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(OldDataReader, VersionAndNumbers) {
    CEXML reader;
    loadExml(reader, "<?DVP version=\"3.75\"><N Name=\"R\"><N Name=\"a\"></N><I Name=\"i\"></N>");
    EXPECT_EQ(reader.Major, 3);
    // Only the first digit after the point counts, so 3.75 gives minor 7.
    EXPECT_EQ(reader.Minor, 7);
    CMNode* root = reader.GetRoot();
    // Every node and item has a number of its own.
    EXPECT_NE(root->Child(0)->Id, 0);
    EXPECT_NE(root->Child(0)->Id, root->Item(0)->Id);

    CXML xml;
    ASSERT_TRUE(xml.LoadFile(write("<?x version=\"1,2\"><N Name=\"R\"></N>")));
    EXPECT_EQ(xml.Major, 1);
    // CXML accepts a comma in the version as well, and a header tag with another name.
    EXPECT_EQ(xml.Minor, 2);
}

TEST_F(OldDataReader, BadFilesAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        const char* exmlBox; // the CEXML box's step, or none
    };
    const Case cases[] = {
        {"the first tag is no header", "<N Name=\"R\"></N>", nullptr},
        {"no tag at all", "just text", nullptr},
        {"an empty file", "", nullptr},
        {"the text ends inside a tag", kHeader + "<N Name=\"R\"", "GetBrackedText1"},
        {"an unterminated quote", kHeader + "<N Name=\"R></N>", "GetBrackedText2"},
        {"10000 nested nodes", nested(10000), "StartParse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder keeps boxes across cases, so each case starts from an empty list.
        boxes_.clear();
        std::string path = write(c.text);
        CEXML reader;
        reader.AddField("Name");
        EXPECT_THROW(reader.LoadFile(path), COldXmlError);
        if (c.exmlBox) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text.rfind(std::string("Exception in ") + c.exmlBox, 0), 0u)
                << boxes_[0].text;
            EXPECT_EQ(boxes_[0].title, "");
            EXPECT_TRUE(boxes_[0].flags & kBoxSystemModal);
            EXPECT_EQ(boxes_[0].text.find('@'), std::string::npos); // no invented address
        } else {
            EXPECT_TRUE(boxes_.empty());
        }
        // The tree of a refused file is empty.
        EXPECT_EQ(reader.GetRoot()->ChildCount(), 0);
    }
    // CXML ends a quote at the tag's end and shows no boxes.
    boxes_.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXML reader;
        std::string path = write(c.text);
        // c.what is a plain pointer; the std::string makes this compare the characters and not the
        // addresses.
        if (std::string(c.what) == "an unterminated quote") {
            ASSERT_TRUE(reader.LoadFile(path));
            // The value runs to the end of the tag, so the unclosed quote in Name gives R.
            EXPECT_EQ(reader.GetRoot()->Name, "R");
        } else {
            EXPECT_THROW(reader.LoadFile(path), COldXmlError);
        }
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(OldDataReader, NestingIsBoundedAt256) {
    CEXML reader;
    loadExml(reader, nested(kOldXmlMaxDepth));
    CMNode* node = reader.GetRoot();
    // The root counts as level one, and the loop stops at the innermost node, which has no child.
    int depth = 1;
    while (node->ChildCount() == 1) {
        node = node->Child(0);
        ++depth;
    }
    EXPECT_EQ(depth, kOldXmlMaxDepth);

    CEXML deeper;
    deeper.AddField("Name");
    EXPECT_THROW(deeper.LoadFile(write(nested(kOldXmlMaxDepth + 1))), COldXmlError);
}

TEST_F(OldDataReader, MissingFileGivesFalseAndAnEmptyTree) {
    CEXML exml;
    exml.AddField("Name");
    // A good load comes first, so that the failed one has a tree to drop.
    ASSERT_TRUE(exml.LoadFile(write(kHeader + "<N Name=\"R\"><N Name=\"a\"></N></N>")));
    EXPECT_FALSE(exml.LoadFile(homePath("missing.dat")));
    EXPECT_EQ(exml.GetRoot()->ChildCount(), 0);
    EXPECT_EQ(exml.GetRoot()->Name, "Root");

    CXML xml;
    EXPECT_FALSE(xml.LoadFile(homePath("missing.dat")));
    // After a failed first load CXML has no root at all, where CEXML offers an empty one.
    EXPECT_FALSE(xml.HasRoot());
}

TEST_F(OldDataReader, XmlItemsCarryNameNumberAndCompany) {
    CXML reader;
    reader.AddField("Fax");
    ASSERT_TRUE(reader.LoadFile(write(
        kHeader + "<N Name=\"Fax list\"><I XName=\"Bob\" Number=\"555\" Company=\"A \\\"B\\\"\">"
                  "<N Name=\"Group\"><I Name=\"Ann\" Fax=\"9\"></N></N>")));
    MNode* root = reader.GetRoot();
    EXPECT_EQ(root->Name, "Fax list");
    ASSERT_EQ(root->ItemCount(), 1);
    MItem* bob = root->Item(0);
    // The field is found anywhere in the tag text, so XName also gives Name.
    EXPECT_EQ(bob->Name, "Bob");
    EXPECT_EQ(bob->GetValue("Number"), "555");
    EXPECT_EQ(bob->GetValue("Company"), "A \"B\"");
    EXPECT_EQ(bob->GetValue("Fax"), "");
    EXPECT_EQ(bob->GetValue("Other"), "0");
    // Name, Number and Company come ahead of added fields, so the first AddField lands at index 3.
    EXPECT_EQ(bob->FieldName(3), "Fax");
    ASSERT_EQ(root->ChildCount(), 1);
    MNode* group = root->Child(0);
    EXPECT_EQ(group->Parent(), root);
    EXPECT_EQ(group->Flag, 0);
    ASSERT_EQ(group->ItemCount(), 1);
    EXPECT_EQ(group->Item(0)->GetValue("Fax"), "9");
    EXPECT_GT(group->Item(0)->Id, bob->Id);

    MItem* item = group->AddItem();
    // Index 0 is the name field, and setting it has to update the Name member too.
    item->SetValue(0, "Set");
    EXPECT_EQ(item->Name, "Set");
}

TEST_F(OldDataReader, OldTextsBecomeUtf8) {
    EXPECT_EQ(OldTextToUtf8("Ren\xe9"), "René");
    EXPECT_EQ(OldTextToUtf8("\x80 \x9f"), "€ Ÿ");
    EXPECT_EQ(OldTextToUtf8("\x81"), "\xc2\x81");    // unassigned in Windows-1252
    EXPECT_EQ(OldTextToUtf8("René €"), "René €");    // already UTF-8
    // One invalid byte makes the whole text count as Windows-1252: C3, A9 and E9 are converted
    // singly to three characters.
    EXPECT_EQ(OldTextToUtf8("\xc3\xa9\xe9"), "Ã©é"); // not valid UTF-8 as a whole
    EXPECT_EQ(OldTextToUtf8(""), "");
}
