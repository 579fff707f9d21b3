/*
 * Exercises a single phone-book record: reading it from a tree node, writing it back, taking over
 * a common folder's settings, and making identifiers. The nodes are built in memory from name and
 * value pairs, so no book file is involved. Reading and writing meet in the second test, where the
 * node that WriteItems filled is read into a fresh record and compared field by field.
 */
#include "contacts/contact.h"
#include "foundation/core/xmlwrap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Items go in by list order, which the write test relies on when it checks positions 0 to 2.
void fill(CTreeNode& node, const Items& items) {
    for (const auto& [name, value] : items)
        node.AddItem(name, value);
}

// Reads by position instead of by name, so that order, spelling and repeated names stay visible to
// the caller.
std::vector<std::string> itemNames(CTreeNode& node) {
    std::vector<std::string> names;
    for (int i = 0; i < node.ItemCount(); ++i)
        names.push_back(node.GetItem(i)->Name);
    return names;
}

} // namespace

// An empty CName gives way to Name, then to RealName, and at last to "Unknown?"; a missing
// RealName takes the name found that way. A group identifier of "(null)" reads as empty while its
// GRPS still counts, and text that is no number reads as 0.
TEST(PhoneBookEntry, ReadItemsFallsBackForNamesGroupsAndNumbers) {
    struct Case {
        const char* what;
        Items items;
        std::string cname, realName, groupGuid;
        int grps, key;
    } cases[] = {
        {"no names at all", {}, "Unknown?", "Unknown?", "", 0, 0},
        {"empty CName, a Name item", {{"CName", ""}, {"Name", "Ann"}}, "Ann", "Ann", "", 0, 0},
        {"only a RealName", {{"RealName", "Bob B"}}, "Bob B", "Bob B", "", 0, 0},
        {"(null) group with GRPS 40",
         {{"CName", "C"}, {"Grp", "GUID=(null)\r\nGRPS=40\r\n"}},
         "C",
         "C",
         "",
         40,
         0},
        {"a group with an identifier",
         {{"CName", "D"}, {"Grp", "GUID=AB12\r\nGRPS=28\r\n"}},
         "D",
         "D",
         "AB12",
         28,
         0},
        {"numbers and a group that are no numbers",
         {{"CName", "E"}, {"Key", "abc"}, {"Grp", "abc"}},
         "E",
         "E",
         "",
         0,
         0},
        {"identified by name",
         {{"CName", "F"}, {"RealName", "Frank"}, {"Key", "1"}},
         "F",
         "Frank",
         "",
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTreeNode node;
        fill(node, c.items);
        // A record made with FromFile starts without an identifier, so the last check of the loop
        // shows that ReadItems did not make one up.
        CContact record(CContact::FromFile{});
        record.ReadItems(&node);
        EXPECT_EQ(record.CName, c.cname);
        EXPECT_EQ(record.RealName, c.realName);
        EXPECT_EQ(record.Group.GUID, c.groupGuid);
        EXPECT_EQ(record.Group.GRPS, c.grps);
        EXPECT_EQ(record.Key, c.key);
        EXPECT_EQ(record.ThisGUID, "") << "a record read from a file makes no identifier";
    }
}

TEST(PhoneBookEntry, WriteItemsUpdatesItemsInAnotherCaseAndReadsBack) {
    CTreeNode node;
    // Two items differ from the record's own names in letter case alone and must be updated in
    // place; "Extra" is unknown to the record and must survive.
    fill(node, {{"cname", "old"}, {"NUMBER", "1"}, {"Extra", "kept"}});
    CContact record;
    record.CName = "Carla";
    record.RealName = "CARLA R";
    record.Number = "(555) 010-2000";
    record.Company = "Shop";
    record.GUID = "MBX";
    record.Greeting = "Greetings/carla.wav";
    record.Key = 1;
    record.Action = kActionHangUp | kActionNotifyMe;
    record.Ring = 3;
    record.Called = 7;
    record.Group.GUID = "FOLDER";
    record.Group.GRPS = 12;
    record.WriteItems(&node);

    const std::vector<std::string> names = itemNames(node);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "cname");
    EXPECT_EQ(names[1], "NUMBER");
    EXPECT_EQ(names[2], "Extra");
    // The set drops repeated names, so equal sizes mean that no name was appended twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // Three items were there and 15 are added, 18 in all; a second "CName" beside "cname" would
    // make 19.
    EXPECT_EQ(names.size(), 3u + 15u) << "IsFolder and the fields but CName and Number appended";
    EXPECT_EQ(node.GetString("CName"), "Carla");
    EXPECT_EQ(node.GetString("IsFolder"), "0");

    CContact back(CContact::FromFile{});
    back.ReadItems(&node);
    EXPECT_EQ(back.ThisGUID, record.ThisGUID);
    EXPECT_EQ(back.CName, "Carla");
    EXPECT_EQ(back.RealName, "CARLA R");
    EXPECT_EQ(back.Number, "(555) 010-2000");
    EXPECT_EQ(back.Company, "Shop");
    EXPECT_EQ(back.GUID, "MBX");
    EXPECT_EQ(back.Greeting, "Greetings/carla.wav");
    EXPECT_EQ(back.Key, 1);
    EXPECT_EQ(back.Action, kActionHangUp | kActionNotifyMe);
    EXPECT_EQ(back.Ring, 3);
    EXPECT_EQ(back.Called, 7);
    EXPECT_EQ(back.Group.GUID, "FOLDER");
    EXPECT_EQ(back.Group.GRPS, 12);
}

TEST(PhoneBookEntry, ApplyCommonFolderImposesTheChosenFields) {
    struct Case {
        const char* what;
        bool folder; // false: no folder
        bool common; // the folder record's bit 1
        int grps;    // the folder's fields
        int folderAction;
        int action, ring, flags;
        std::string groupGuid;
    } cases[] = {
        {"notification only", true, true, 64, 4, 2 + 4 + 16, 0, kContactMember, "FOLDER"},
        {"handling and ring", true, true, 8, 2, 2 + 8, 9, kContactMember, "FOLDER"},
        {"no folder: membership ends", false, false, 0, 0, 26, 0, 0, ""},
        {"a record that is no common folder's", true, false, 127, 4, 26, 0, kContactMember, "OLD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CContact entry;
        // The start value is 26. GRPS 64 with folder action 4 gives 22: the 8 gives way to 4,
        // while 2 and 16 stay. GRPS 8 with folder action 2 gives 10: the 16 goes, the 8 stays, and
        // Ring becomes the folder's 9.
        entry.Action = 2 + 8 + 16;
        entry.CName = "Entry";
        entry.Flags = kContactMember;
        entry.Group.GUID = "OLD";
        entry.Group.GRPS = 5;
        CContact folder;
        folder.SetCommonFolder(c.common);
        folder.Group.GRPS = c.grps;
        folder.Action = c.folderAction;
        folder.Ring = 9;
        folder.CName = "Folder";
        ApplyCommonFolder(&entry, c.folder ? &folder : nullptr);
        EXPECT_EQ(entry.Action, c.action);
        EXPECT_EQ(entry.Ring, c.ring);
        EXPECT_EQ(entry.Flags, c.flags);
        // The folder's identifier is not known when the table is written, so "FOLDER" stands in
        // for it there.
        const std::string expectedGuid = c.groupGuid == "FOLDER" ? folder.ThisGUID : c.groupGuid;
        EXPECT_EQ(entry.Group.GUID, expectedGuid);
        // GRPS is taken over from a common folder only. Without a folder the flag and the group
        // identifier are cleared, yet the 5 remains.
        EXPECT_EQ(entry.Group.GRPS, c.folder && c.common ? c.grps : 5);
        EXPECT_EQ(entry.CName, "Entry") << "bit 2 is not chosen";
    }
}

TEST(PhoneBookEntry, IdentifiersAreRandomUpperCaseHexAndCopiesGetTheirOwn) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = NewContactId();
        ASSERT_EQ(id.size(), 32u);
        for (char c : id)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
        // The second member is false when the identifier was already in the set.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    CContact original;
    original.CName = "Orig";
    original.Mark = 5;
    // Copying takes over the name but neither the identifier nor the mark.
    CContact copy(&original);
    EXPECT_NE(copy.ThisGUID, original.ThisGUID);
    EXPECT_EQ(copy.CName, "Orig");
    EXPECT_EQ(copy.Mark, 0u);
    EXPECT_EQ(copy.Group.GRPS, 28);
    EXPECT_EQ(CContact(nullptr).CName, "");
}
