/*
 * Checks reading and rewriting of vCards. ParseVCards turns text into cards and can report
 * problems, MapPhones sorts a card's numbers into home, mobile, office and fax, and RewriteVCard
 * puts edited values back into a parsed card's text. The first test compares parsed fields with a
 * table; the others rewrite a card, parse the output again and compare. Throughout, the writer may
 * change only what was edited.
 */
#include "MAPI/vcard.h"

#include <gtest/gtest.h>

namespace {

// What one card must give. The tables fill it by position, so the order of the members matters; an
// empty string means that the card offers nothing for that field.
struct Expected {
    std::string name, home, mobile, office, fax;
    std::vector<std::string> emails;
    std::string uid;
};

} // namespace

TEST(VCard, CardsOfEachVersionGiveTheirFields) {
    const struct {
        const char* what;
        std::string text;
        std::vector<Expected> cards;
        // How many problems the parser must report. In the last case "Broken" is interrupted by
        // the next BEGIN and "Cut off" by the end of the text, which makes two, and neither yields
        // a card.
        std::size_t problems;
    } cases[] = {
        {"2.1 quoted-printable in ISO-8859-1, folded lines, bare types",
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=F6rg\r\n"
         "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=F6rg M=FC=\r\n"
         "ller\r\n"
         "TEL;HOME;VOICE:+49 89\r\n"
         " 123456\r\n"
         "TEL;CELL:0170 1\r\n"
         "TEL;WORK;FAX:089 999\r\n"
         "TEL;WORK:089 555\r\n"
         "EMAIL;INTERNET:jm@example.de\r\n"
         "END:VCARD\r\n",
         {{"J\xC3\xB6rg M\xC3\xBCller", "+49 89123456", "0170 1", "089 555", "089 999",
           {"jm@example.de"}, ""}},
         0},
        {"3.0 TYPE lists, PREF first, grouped EMAIL, N only",
         "BEGIN:VCARD\n"
         "VERSION:3.0\n"
         "UID:card-30\n"
         "N:Stone;Bob;;Dr.;\n"
         "TEL;TYPE=HOME,FAX:111\n"
         "TEL;TYPE=WORK:222\n"
         "TEL;TYPE=WORK,PREF:333\n"
         "item1.EMAIL;TYPE=INTERNET:bob@example.org\n"
         "item1.X-ABLabel:private\n"
         "EMAIL:Bob.Stone@Example.org\n"
         "END:VCARD\n",
         {{"Dr. Bob Stone", "", "", "333", "111", {"bob@example.org", "Bob.Stone@Example.org"},
           "card-30"}},
         0},
        {"4.0 tel: URIs and escapes",
         "BEGIN:VCARD\n"
         "VERSION:4.0\n"
         "FN:Smith\\, Jane\n"
         "TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+1-555-0100\n"
         "TEL;VALUE=uri;TYPE=home:tel:+1-555-0199;ext=7\n"
         "EMAIL;TYPE=work:jane@example.com\n"
         "END:VCARD\n",
         {{"Smith, Jane", "+1-555-0199", "+1-555-0100", "", "", {"jane@example.com"}, ""}},
         0},
        {"two cards in one file",
         "BEGIN:VCARD\nVERSION:3.0\nFN:One\nTEL:100\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:3.0\nFN:Two\nTEL;TYPE=CELL:200\nEND:VCARD\n",
         {{"One", "", "", "100", "", {}, ""}, {"Two", "", "200", "", "", {}, ""}},
         0},
        {"a card without END between two good ones",
         "BEGIN:VCARD\nVERSION:3.0\nFN:First\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:3.0\nFN:Broken\nTEL:9\n"
         "BEGIN:VCARD\nVERSION:3.0\nFN:Last\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:3.0\nFN:Cut off\n",
         {{"First", "", "", "", "", {}, ""}, {"Last", "", "", "", "", {}, ""}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> problems;
        // Parsing undoes folding: the line break and the one blank after it vanish, so "+49 89"
        // followed by " 123456" becomes "+49 89123456".
        const auto cards = ParseVCards(c.text, &problems);
        EXPECT_EQ(problems.size(), c.problems);
        // Must hold before the loop, which uses the index of a parsed card to reach into the
        // expected ones.
        ASSERT_EQ(cards.size(), c.cards.size());
        for (std::size_t i = 0; i < cards.size(); ++i) {
            // FAX outweighs the place, so "HOME,FAX" 111 fills fax and leaves home empty. PREF
            // outweighs order, so 333 is the office number although 222 comes first. A number
            // without a type, such as 100, counts as office. A tel: URI loses its scheme and its
            // ";ext=7".
            const ContactPhones phones = MapPhones(cards[i].phones);
            const Expected& e = c.cards[i];
            // Without FN the name is put together from N: "Stone;Bob;;Dr.;" gives "Dr. Bob Stone".
            EXPECT_EQ(cards[i].DisplayName(), e.name);
            EXPECT_EQ(phones.home, e.home);
            EXPECT_EQ(phones.mobile, e.mobile);
            EXPECT_EQ(phones.office, e.office);
            EXPECT_EQ(phones.fax, e.fax);
            // Addresses keep the order and the capitals of the text, and a group prefix such as
            // "item1." does not hide one.
            EXPECT_EQ(cards[i].emails, e.emails);
            EXPECT_EQ(cards[i].uid, e.uid);
        }
    }
}

// Covers a value that is added, one that is removed and one that is kept, with properties in
// between that the address book does not edit.
TEST(VCard, WriteBackChangesOnlyNameNumbersAndAddresses) {
    const std::string text = "BEGIN:VCARD\n"
                             "VERSION:3.0\n"
                             "UID:u1\n"
                             "FN:Old Name\n"
                             "NOTE:keep me\\, please\n"
                             "TEL;TYPE=CELL:111\n"
                             "TEL;TYPE=PAGER:999\n"
                             "EMAIL:old@example.com\n"
                             "EMAIL:stay@example.com\n"
                             "X-CUSTOM;FOO=bar:value\n"
                             "END:VCARD\n";
    const auto cards = ParseVCards(text);
    ASSERT_EQ(cards.size(), 1u);
    // The numbers are home, mobile, office and fax in that order. An empty one asks for removal,
    // and an address missing from the list is dropped.
    const std::string out =
        RewriteVCard(cards[0], "New Name", ContactPhones{"555", "", "777", ""},
                     {"stay@example.com", "new@example.com"});
    EXPECT_EQ(out, "BEGIN:VCARD\n"
                   "VERSION:3.0\n"
                   "UID:u1\n"
                   "FN:New Name\n"
                   "NOTE:keep me\\, please\n"
                   "TEL;TYPE=PAGER:999\n"
                   "EMAIL:stay@example.com\n"
                   "X-CUSTOM;FOO=bar:value\n"
                   "TEL;TYPE=HOME:555\n"
                   "TEL;TYPE=WORK:777\n"
                   "EMAIL:new@example.com\n"
                   "END:VCARD\n");
    // Reading the output again shows that the added lines are understood as well as written.
    const auto again = ParseVCards(out);
    ASSERT_EQ(again.size(), 1u);
    const ContactPhones phones = MapPhones(again[0].phones);
    EXPECT_EQ(again[0].fn, "New Name");
    EXPECT_EQ(phones.home, "555");
    EXPECT_EQ(phones.mobile, "");
    EXPECT_EQ(phones.office, "777");
}

namespace {

// A card read back: what the address book shows of it.
struct Shown {
    std::string name, uid;
    ContactPhones phones;
    std::vector<std::string> emails;
};

Shown shown(const std::string& text) {
    const auto cards = ParseVCards(text);
    // An ASSERT cannot be used in a function that returns a value, so the count is only expected
    // and an empty result is returned before cards[0] would be touched. Text that broke out of its
    // line and started another card fails here.
    EXPECT_EQ(cards.size(), 1u) << text;
    if (cards.empty()) return {};
    return {cards[0].DisplayName(), cards[0].uid, MapPhones(cards[0].phones), cards[0].emails};
}

// Compares field by field so that a failure names the field; the callers' traces name the card and
// the edited value.
void expectSame(const Shown& a, const Shown& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_EQ(a.phones.home, b.phones.home);
    EXPECT_EQ(a.phones.mobile, b.phones.mobile);
    EXPECT_EQ(a.phones.office, b.phones.office);
    EXPECT_EQ(a.phones.fax, b.phones.fax);
    EXPECT_EQ(a.emails, b.emails);
}

// The physical lines other than telephone numbers, in order.
std::vector<std::string> otherLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a line feed ends at the end of the text; pos then passes the size
        // and the loop stops.
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // rfind with position 0 tests for a prefix. Lines that begin with a blank are skipped
        // because they may continue a number: "item1.TEL;TYPE=HOME:11" runs on in " 1".
        // Continuations of other properties are left out too.
        if (line.rfind("TEL", 0) == 0 || line.rfind("item1.TEL", 0) == 0 || line.rfind(" ", 0) == 0)
            continue;
        // A carriage return before the line feed stays in the line, so a changed line ending
        // counts as a difference.
        out.push_back(line);
    }
    return out;
}

// 3.0 and 4.0 write a line break as "\n" and have no carriage return; 2.1 keeps every byte.
std::string carried(const std::string& text, const std::string& value) {
    if (text.find("VERSION:2.1") != std::string::npos) return value;
    std::string out;
    for (char c : value)
        if (c != '\r') out += c;
    return out;
}

} // namespace

// The cards hold values whose decoded text looks like vCard lines, next to folds, soft breaks and
// a line without a colon. In the first card the name contains "TEL;HOME:666", yet the home number
// has to remain 111. Each card goes through an unchanged rewrite, two edits of the home number and
// several edits of the name.
TEST(VCard, RoundTripsOfCraftedCardsChangeOnlyWhatWasEdited) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"2.1, a quoted-printable line break in the name that carries lines of its own",
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "FN;ENCODING=QUOTED-PRINTABLE:Eve=0D=0AADR;HOME:;;1 Crafted Road=0D=0ATEL;HOME:666=\r\n"
         "=0D=0AEND:VCARD=0D=0ABEGIN:VCARD\r\n"
         "TEL;HOME:111\r\n"
         "TEL;CELL:222\r\n"
         "ADR;HOME:;;2 Real Street\r\n"
         "END:VCARD\r\n"},
        {"2.1, a name with a lone line feed, an equals sign and a soft break",
         "BEGIN:VCARD\n"
         "VERSION:2.1\n"
         "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:A=0AB =3D J=F6=\n"
         "rg\n"
         "TEL;WORK:333\n"
         "END:VCARD\n"},
        {"2.1, backslashes in the name",
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "FN:C:\\\\new\\, not\\n a \\x break\\\r\n"
         "TEL;HOME:111\r\n"
         "END:VCARD\r\n"},
        {"2.1, a quoted-printable number",
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "FN:Q\r\n"
         "TEL;HOME;ENCODING=QUOTED-PRINTABLE:111=0D=0AEMAIL:evil@x.example\r\n"
         "TEL;CELL:222\r\n"
         "EMAIL;INTERNET:q@x.example\r\n"
         "END:VCARD\r\n"},
        {"3.0, escaped line breaks and a stray carriage return",
         "BEGIN:VCARD\n"
         "VERSION:3.0\n"
         "UID:u3\n"
         "FN:Line\\nTEL;TYPE=HOME:666\\nEND:VCARD\\, a\rb\n"
         "TEL;TYPE=HOME:111\n"
         "TEL;TYPE=CELL:222\n"
         "EMAIL:u3@x.example\n"
         "END:VCARD\n"},
        {"3.0, no FN but a structured name, grouped and folded lines",
         "BEGIN:VCARD\n"
         "VERSION:3.0\n"
         "N:Stone;Bob\\;by;;Dr.;\n"
         "item1.TEL;TYPE=HOME:11\n"
         " 1\n"
         "item1.X-ABLabel:private\n"
         "NOTE:no colon follows\n"
         "this line has none\n"
         "TEL;TYPE=WORK:333\n"
         "END:VCARD\n"},
        {"4.0, tel: URIs and an escaped name",
         "BEGIN:VCARD\r\n"
         "VERSION:4.0\r\n"
         "FN:Smith\\, Jane\\\\\r\n"
         "TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+1-555-0100\r\n"
         "TEL;VALUE=uri;TYPE=home:tel:+1-555-0199;ext=7\r\n"
         "EMAIL;TYPE=work:jane@x.example\r\n"
         "END:VCARD\r\n"},
    };
    // Edited values that a line could not carry as they are.
    const std::string crafted[] = {"X\r\nEND:VCARD\r\nBEGIN:VCARD\r\nTEL;HOME:666",
                                   "Zoë\\n=0D=0A;, \\\\", "=\n TEL:1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cards = ParseVCards(c.text);
        ASSERT_EQ(cards.size(), 1u);
        const VCard& card = cards[0];
        // The baseline is what parsing the original text shows; every expectation below is this
        // with one field changed.
        const Shown before = shown(c.text);

        // Nothing edited: the card stays byte for byte.
        EXPECT_EQ(RewriteVCard(card, card.DisplayName(), before.phones, card.emails), c.text);

        // Only the phone edited: only the phone changes.
        ContactPhones phones = before.phones;
        phones.home = "555 0100";
        Shown expected = before;
        expected.phones.home = phones.home;
        // Name and addresses are passed just as they were parsed, which is how the writer can tell
        // that they were not edited.
        const std::string edited = RewriteVCard(card, card.DisplayName(), phones, card.emails);
        expectSame(shown(edited), expected);
        // Equal fields are not enough: properties that Shown does not hold, such as ADR, NOTE or
        // the line without a colon, must survive too, in the same order.
        EXPECT_EQ(otherLines(edited), otherLines(c.text));
        // A number the user typed with a line break in it stays one number.
        phones.home = "555\r\nEMAIL:evil@x.example";
        expected.phones.home = carried(c.text, phones.home);
        // If the line break were written as it is, the rest would be read as an EMAIL line and
        // appear as an extra address.
        expectSame(shown(RewriteVCard(card, card.DisplayName(), phones, card.emails)), expected);

        // A name that could end its line reads back as the name, and nothing else changes.
        for (const std::string& name : crafted) {
            SCOPED_TRACE(name);
            // Starts from the baseline again, since expected still holds the edited home number or
            // the previous name.
            expected = before;
            expected.name = carried(c.text, name);
            // The first crafted name would close the card and open another if written raw. The
            // third puts an equals sign before a line feed and a blank, which could pass for a
            // soft break or a fold.
            expectSame(shown(RewriteVCard(card, name, before.phones, card.emails)), expected);
        }
    }
}
