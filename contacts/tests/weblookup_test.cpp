// The web reverse lookup: the template filled from the number's parts, only web addresses
// opened, and one address handed to the opener.

#include "contacts/testsupport/scopedhooks.h"
#include "contacts/weblookup.h"
#include "foundation/core/registry.h"
#include "foundation/testsupport/guitest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Replaces the opening of an address by a record of it, so no browser starts and a test can tell a
// refused address, which never gets here, from one whose opening failed.
class WebLookup : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        hooks_.set(&ContactsHooks::openWebAddress,
                   [this](const std::string& address, std::string& error) {
                       opened.push_back(address);
                       // The error text is filled in on success too; the returned flag alone tells
                       // whether the opening worked.
                       error = "Failed to open(" + address + ") Reason:no browser";
                       return opens;
                   });
    }
    void TearDown() override {
        // The hook captures this, so it is taken out before the fixture goes away.
        hooks_.set(&ContactsHooks::openWebAddress, nullptr);
        GuiTest::TearDown();
    }
    // The subkey is the profile name that the tests pass to CWebLookup, so the lookup finds the
    // value there.
    static void setValue(const std::string& name, const std::string& value) {
        CRegistry registry;
        registry.SetSubKey("Office");
        registry.WriteString(name, value);
    }

    std::vector<std::string> opened;
    bool opens = true;
    // Declared last and so destroyed first, while the members that the hook writes to still exist.
    ScopedContactsHooks hooks_{GetContactsHooks()};
};

} // namespace

TEST_F(WebLookup, TemplatesAreFilledFromTheNumbersParts) {
    // 713-555-1212 splits into area code 713, prefix 555 and number 1212, with or without the
    // dashes. A placeholder is filled wherever it occurs, and an empty number leaves nothing in
    // its place.
    struct Case {
        const char* templ;
        const char* number;
        const char* address;
    } cases[] = {
        {"https://x.example/?a=<areacode>&p=<prefix>&n=<number>", "713-555-1212",
         "https://x.example/?a=713&p=555&n=1212"},
        {"http://x.example/<number>/<number>", "7135551212", "http://x.example/1212/1212"},
        {"https://x.example/static", "713-555-1212", "https://x.example/static"},
        {"https://x.example/?n=<number>", "", "https://x.example/?n="},
    };
    for (const Case& c : cases) {
        setValue("LUURL", c.templ);
        CWebLookup lookup("Office", c.number);
        EXPECT_EQ(lookup.Address(), c.address) << c.templ << " " << c.number;
    }
    // The defaults are written on first read.
    CWebLookup fresh("Fresh", "");
    EXPECT_EQ(fresh.SiteName(), "Switchboard");
    EXPECT_EQ(fresh.Template(), CWebLookup::kDefaultTemplate);
}

TEST_F(WebLookup, FilledPartsAreEncodedAndOnlyWebAddressesOpen) {
    // Characters with a meaning in an address become a percent sign and their hexadecimal code: &
    // is 26, = is 3D, / is 2F. A space becomes %20, not a plus, and the percent sign itself is
    // encoded as %25.
    EXPECT_EQ(CWebLookup::Encode("a&b=c d/%"), "a%26b%3Dc%20d%2F%25");
    setValue("LUURL", "https://x.example/?q=<number>");
    CWebLookup lookup("Office", "");
    // A number that would add a parameter stays one value.
    lookup = CWebLookup("Office", "1&x=2");
    EXPECT_EQ(lookup.Address().find("&x="), std::string::npos) << lookup.Address();

    setValue("LUURL", "https://x.example/?a=<areacode>&n=<number>");
    CWebLookup ok("Office", "713-555-1212");
    EXPECT_EQ(ok.Open(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://x.example/?a=713&n=1212");

    // The last two would be filled like a good template, but without an http or https scheme Open
    // gives 0.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "x.example/<number>",
                                "ftp://x.example/<number>"}) {
        setValue("LUURL", refused);
        EXPECT_EQ(CWebLookup("Office", "713-555-1212").Open(), 0) << refused;
    }
    // Still one: the refused addresses did not reach the opener.
    EXPECT_EQ(opened.size(), 1u);

    // The opener's failure is reported and gives 0.
    opens = false;
    // The scheme may be in capitals. This address passes the check and is handed over, so the 0
    // below comes from the opener.
    setValue("LUURL", "HTTPS://x.example/<number>");
    EXPECT_EQ(CWebLookup("Office", "713-555-1212").Open(), 0);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_NE(logText().find("no browser"), std::string::npos);
}

TEST_F(WebLookup, OnlyWellFormedWebAddressesWithAHostCount) {
    struct Case {
        const char* address;
        bool web;
    };
    // Blanks around the address, capitals, a port, an IPv6 host and a valid escape are accepted. A
    // port or a user name does not make up for a missing host, and a blank inside or a percent
    // sign without two hexadecimal digits spoils the address.
    const Case cases[] = {
        {"https://x.example/?a=713&n=1212", true},
        {"  HTTP://x.example/path  ", true},
        {"https://x.example:8080/", true},
        {"http://[::1]/", true},
        {"https://x.example/%41", true},
        {"http://", false},
        {"https://", false},
        {"http:///etc/passwd", false},
        {"https://:80/", false},
        {"http:x.example", false},
        {"https://user@/", false},
        {"https://x.exa mple/", false},
        {"https://x.example/a b", false},
        {"https://x.example/%zz", false},
        {"httpsx://x.example/", false},
        {"file:///etc/passwd", false},
        {"ftp://x.example/", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWebLookup::IsWebAddress(c.address), c.web) << c.address;

    // A template without a host is refused, however it begins.
    setValue("LUURL", "http:///<number>");
    EXPECT_EQ(CWebLookup("Office", "713-555-1212").Open(), 0);
    EXPECT_TRUE(opened.empty());
}
