#include "MAPI/vcard.h"

#include <gtest/gtest.h>

namespace {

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
        const auto cards = ParseVCards(c.text, &problems);
        EXPECT_EQ(problems.size(), c.problems);
        ASSERT_EQ(cards.size(), c.cards.size());
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const ContactPhones phones = MapPhones(cards[i].phones);
            const Expected& e = c.cards[i];
            EXPECT_EQ(cards[i].DisplayName(), e.name);
            EXPECT_EQ(phones.home, e.home);
            EXPECT_EQ(phones.mobile, e.mobile);
            EXPECT_EQ(phones.office, e.office);
            EXPECT_EQ(phones.fax, e.fax);
            EXPECT_EQ(cards[i].emails, e.emails);
            EXPECT_EQ(cards[i].uid, e.uid);
        }
    }
}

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
    const auto again = ParseVCards(out);
    ASSERT_EQ(again.size(), 1u);
    const ContactPhones phones = MapPhones(again[0].phones);
    EXPECT_EQ(again[0].fn, "New Name");
    EXPECT_EQ(phones.home, "555");
    EXPECT_EQ(phones.mobile, "");
    EXPECT_EQ(phones.office, "777");
}
