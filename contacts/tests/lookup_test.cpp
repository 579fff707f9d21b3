#include "contacts/tests/contactstest.h"

#include <memory>
#include <string>

namespace {

class CallerLookup : public ContactsTest {
protected:
    void SetUp() override {
        ContactsTest::SetUp();
        writeBook([](CTreeNode* root) {
            CTreeNode* people = folder(root, "People");
            entry(people, "EMPTY", "No Number", "");
            entry(people, "DASH", "Dashed", "(555) 123-4567");
            entry(people, "N00", "Low", "444-123-4500");
            entry(people, "N99", "High", "444-123-4599");
            entry(people, "Q2", "Two Marks", "444-123-45??");
            entry(people, "Q6", "Last Four", "??????1234");
            entry(people, "STAR", "Exchange", "555*");
            entry(people, "Q55", "Short Mark", "?55");
            entry(people, "ONE23", "One Two Three", "123");
            entry(people, "ZEROS", "Zeros", "000 000 0000");
            CTreeNode* names = folder(root, "Names");
            entry(names, "ZERO", "Zero", "", 1, "Zero Caller");
            entry(names, "JOHN", "John", "", 1, "  John Smith ");
            entry(names, "ACME", "Acme", "", 1, "Acme*");
        });
        store_ = std::make_unique<CContacts>();
        store_->Load(book());
    }

    // The answer as text: the entry's id, "copy of <id>", or "none".
    std::string lookUp(const std::string& name, const std::string& number) {
        const CContact* found = store_->FindCaller(name, number);
        if (!found) return "none";
        if (found->Source) return "copy of " + found->Source->ThisGUID;
        return found->ThisGUID;
    }

    std::unique_ptr<CContacts> store_;
};

TEST_F(CallerLookup, CallersFindTheirEntries) {
    struct Case {
        const char* name;
        const char* number;
        const char* expected;
    } cases[] = {
        // Numbers are compared by their digits.
        {"", "555-123-4567", "DASH"},
        {"", "5551234567", "DASH"},
        {"", "55512", "DASH"}, // a cut number matches the key it begins
        // Zeros only: the name first, then the number.
        {"Zero Caller", "000-000-0000", "ZERO"},
        {"Nobody", "0000000000", "ZEROS"},
        // Six marks and four digits: ten digits, fewer that agree, not eleven.
        {"", "7775551234", "copy of Q6"},
        {"", "7775551", "copy of Q6"},
        {"", "77755512345", "none"},
        {"", "7775559999", "none"},
        // Two trailing marks between exact neighbours.
        {"", "4441234550", "copy of Q2"},
        {"", "4441234500", "N00"},
        {"", "4441234599", "N99"},
        // '*' in a key matches the rest.
        {"", "5559876543", "copy of STAR"},
        // The index "", "?55", "123".
        {"", "155", "copy of Q55"},
        {"", "123", "ONE23"},
        {"", "", "none"},
        // Names: letters folded, a cut name still matches, wildcards in the key only.
        {"JOHN SMITH", "", "JOHN"},
        {"john smith", "9990001111", "JOHN"},
        {"John Sm", "", "JOHN"},
        {"ACME Corp", "", "copy of ACME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.number);
        EXPECT_EQ(lookUp(c.name, c.number), c.expected);
    }
}

TEST_F(CallerLookup, CallerIdWildcardsAreLiteral) {
    for (const char* text : {"*", "?", "??", "J*", "?ohn Smith"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(lookUp(text, ""), "none");
        EXPECT_EQ(lookUp(text, text), "none");
        EXPECT_FALSE(store_->CallerEntry(text, "").has_value());
    }
}

TEST_F(CallerLookup, TheWildcardCopyCarriesTheCallerAndLivesUntilTheNextWildcardStage) {
    const CContact* copy = store_->FindCaller("Caller Text", "777-555-1234");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->Source, nullptr);
    EXPECT_EQ(copy->Source->ThisGUID, "Q6");
    EXPECT_EQ(copy->Number, "777-555-1234");
    EXPECT_EQ(copy->CName, "Caller Text");
    EXPECT_EQ(store_->TemporaryCopy(), copy);

    // An exact hit keeps it; a lookup that reaches the wildcard stage frees it, found or not.
    EXPECT_EQ(lookUp("", "123"), "ONE23");
    EXPECT_EQ(store_->TemporaryCopy(), copy);
    EXPECT_EQ(lookUp("", "999"), "copy of Q6");
    EXPECT_EQ(lookUp("", "99999999999"), "none");
    EXPECT_EQ(store_->TemporaryCopy(), nullptr);

    // A reload and a delete free it before they free its source.
    ASSERT_NE(store_->FindCaller("", "7775551234"), nullptr);
    store_->Reload();
    EXPECT_EQ(store_->TemporaryCopy(), nullptr);
    const CContact* again = store_->FindCaller("", "7775551234");
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(store_->DeleteContact(again->Source));
    EXPECT_EQ(store_->TemporaryCopy(), nullptr);
    EXPECT_EQ(lookUp("", "7775551234"), "none");
}

TEST_F(CallerLookup, TheMessengersEntryIsAValueThatOutlivesTheStoresEntries) {
    CTreeNode* names = store_->FindFolder("names");
    ASSERT_NE(names, nullptr);
    CContact* john = store_->FindByName("John Smith");
    ASSERT_NE(john, nullptr);
    john->Action = kActionGreetingOnly | kActionNotifyMe;
    john->GUID = "MAILBOX-2";
    john->Greeting = "Greetings/john.wav";

    std::optional<PhoneBookEntry> entry = store_->CallerEntry("John Smith", "");
    std::optional<PhoneBookEntry> copied = store_->CallerEntry("Acme Ltd", "");
    store_->Reload();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->DisplayName, "John");
    EXPECT_EQ(entry->Flags, std::uint32_t(kActionGreetingOnly | kActionNotifyMe));
    EXPECT_EQ(entry->MailBoxGUID, "MAILBOX-2");
    EXPECT_EQ(entry->Greeting, "Greetings/john.wav");
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->DisplayName, "Acme Ltd");
}

TEST_F(CallerLookup, OneOrderForSortingSearchingAndDuplicates) {
    // Empty first, then keys that begin with a wildcard, then the rest, letters folded.
    EXPECT_LT(CContacts::CompareKeys("", "?55"), 0);
    EXPECT_LT(CContacts::CompareKeys("*9", "0"), 0);
    EXPECT_LT(CContacts::CompareKeys("?", "!"), 0);
    EXPECT_EQ(CContacts::CompareKeys("John Smith", "JOHN SMITH"), 0);
    EXPECT_LT(CContacts::CompareKeys("abc", "ABD"), 0);
    EXPECT_GT(CContacts::CompareKeys("Z", "a_"), 0);
    EXPECT_TRUE(CContacts::Match("JOHN", "john smith"));
    EXPECT_FALSE(CContacts::Match("*", "john"));
    EXPECT_FALSE(CContacts::Match("", "john"));
    EXPECT_EQ(CContacts::NumberKey("(555) 12*-45??"), "55512*45??");
    EXPECT_EQ(CContacts::NumberKey(std::string(80, '7')).size(), 66u);
}

} // namespace
