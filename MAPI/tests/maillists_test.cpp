/*
 * Exercises the in-memory lists of contacts, messages and folders without any mail store or
 * window. A helper builds contacts with known row, id and address, and the tests then flatten or
 * copy the trees and look at what survived. The rest pins down which address texts are accepted,
 * what an index outside a list does, and how an entry id is turned into text.
 */
#include "MAPI/mapilists.h"

#include <gtest/gtest.h>

namespace {

// Sets a row index and a valid entry id on purpose: a later -1 or invalid id then proves that
// Flatten or a copy reset them, not that they were never set.
CMAPIContactNode* contact(CMAPIContactNodes& list, const std::string& name) {
    CMAPIContactNode* node = list.AddNew();
    node->DisplayName = name;
    node->EntryIdText = "id-" + name;
    node->RowIndex = 3;
    node->EntryId.SetStoreId(name);
    node->AddEMailAddress(name + "@example.com");
    return node;
}

std::vector<std::string> names(const CMAPIContactNodes& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->DisplayName);
    return out;
}

} // namespace

TEST(MailLists, AddressesAreKeptWhenTheyCanBeAddresses) {
    const struct {
        const char* text;
        int added;
    } cases[] = {
        {"", 0},
        {"@a.b", 0},
        {"ab@", 0},
        {"a b@c.d", 0},
        {"ab@c d", 0},
        {"a@b@c", 0},
        {"ab@cd", 1},
        {"a.b@c.d", 1},
        {"j.smith@example.com", 1},
        {"user@localhost", 1},
        {"J.SMITH@EXAMPLE.COM", 0}, // already there in other case
    };
    CMAPIContactNode node;
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        EXPECT_EQ(node.AddEMailAddress(c.text), c.added) << '"' << c.text << '"';
        if (c.added) kept.push_back(c.text);
    }
    EXPECT_EQ(node.EMailAddresses, kept);
}

TEST(MailLists, FlattenGivesTheContactsInOrderOfDiscovery) {
    CMAPIContactNodes list;
    CMAPIContactNode* outer = list.AddContainer("Outer");
    contact(*outer->Children, "A");
    CMAPIContactNode* inner = outer->Children->AddContainer("Inner");
    contact(*inner->Children, "C");
    contact(*outer->Children, "B");
    // Outer holds A, Inner and B, and Inner holds C. A nested container's contacts take the place
    // where it stood, which gives A, C, B and not A, B, C.
    list.Flatten();
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "C", "B"}));
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_FALSE(list.Items(i)->IsContainer);
        EXPECT_EQ(list.Items(i)->RowIndex, -1);
        EXPECT_FALSE(list.Items(i)->EntryId.IsValid());
        EXPECT_EQ(list.Items(i)->EMailAddresses.size(), 1u);
    }

    CMAPIContactNodes flat;
    contact(flat, "X");
    contact(flat, "Y");
    flat.Flatten();
    EXPECT_EQ(names(flat), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(flat.Items(0)->RowIndex, 3); // contacts already flat stay as they were
}

TEST(MailLists, CopiesLeaveRowAndEntryIdBehindAndOwnTheirChildren) {
    CMAPIContactNode container;
    container.SetContainer(true);
    container.DisplayName = "Friends";
    container.RowIndex = 4;
    container.EntryId.SetStoreId("friends");
    contact(*container.Children, "Ann");
    auto copy = std::make_unique<CMAPIContactNode>(container);
    EXPECT_EQ(copy->RowIndex, -1);
    EXPECT_FALSE(copy->EntryId.IsValid());
    EXPECT_EQ(copy->DisplayName, "Friends");
    ASSERT_EQ(copy->Children->Count(), 1);
    EXPECT_NE(copy->Children->Items(0), container.Children->Items(0));
    EXPECT_EQ(copy->Children->Items(0)->EntryIdText, "id-Ann");
    // Each tree frees its own nodes once (the sanitizer sees a double free or a leak).
    copy.reset();
    EXPECT_EQ(container.Children->Items(0)->DisplayName, "Ann");
}

TEST(MailLists, IndexRulesOfTheLists) {
    CMAPIMessages messages;
    messages.AddNew()->Subject = "one";
    EXPECT_EQ(messages.Get(0)->Subject, "one");
    EXPECT_THROW(messages.Get(1), EListError);
    EXPECT_THROW(messages.Get(-1), EListError);

    CMAPIFolders folders;
    EXPECT_EQ(folders.AddNew()->Kind, 9);
    // One past the end throws for messages but gives null for folders and contact nodes; a
    // negative index throws in all three.
    EXPECT_EQ(folders.Get(1), nullptr);
    EXPECT_THROW(folders.Get(-1), EListError);

    CMAPIContactNodes nodes;
    EXPECT_EQ(nodes.Get(0), nullptr);
    EXPECT_THROW(nodes.Get(-1), EListError);
}

TEST(MailLists, EntryIdTextSkipsTheFlagBytes) {
    mapi_TEntryid id;
    EXPECT_FALSE(id.IsValid());
    EXPECT_EQ(EntryIdText(id), "");
    id.SetStoreId("A:\xff");
    EXPECT_TRUE(id.IsValid());
    // Four flag bytes and the three bytes of the store id make 7; the text shows just the last
    // three in hex, 41 3a ff.
    EXPECT_EQ(id.Size, 7u);
    EXPECT_EQ(EntryIdText(id), "413aff");
    EXPECT_EQ(id.StoreId(), "A:\xff");
    mapi_TEntryid copy = id;
    id.Clear();
    EXPECT_EQ(EntryIdText(copy), "413aff");
    const unsigned char four[4] = {1, 2, 3, 4};
    // Four bytes are flags alone, so no text is left.
    EXPECT_EQ(EntryIdText(four, 4), "");
}
