// Dialing rules: the dial string of a number by the profile's settings.

#include "telephony/dial.h"

#include "foundation/core/regsetup.h"
#include "tests/support/dovrintest.h"

#include <string>
#include <vector>

namespace {
// Each test stores its settings through rules() first and constructs the CDial afterwards, on the
// same profile name. A CDial built earlier would not show the new settings.
class CDialTest : public DovrinTest {
public:
    // Writes all four settings on each call, so a table row never inherits a value from the row
    // before it.
    void rules(const std::string& preDial, const std::string& ldPrefix, bool tenDigit,
               const std::string& areaCodes) {
        CRegSetup setup;
        setup.SetProfile("Office");
        setup.WriteString("PreDial", preDial);
        setup.WriteString("LDPrefix", ldPrefix);
        setup.WriteString("10Digit", tenDigit ? "1" : "0");
        setup.WriteString("ACodes", areaCodes);
    }
};
} // namespace

TEST_F(CDialTest, DialStrings) {
    struct Case {
        const char* preDial;
        bool tenDigit;
        const char* number;
        const char* dial;
        bool longDistance;
    };
    // With 713 and 281 as local codes, "713-555-1212" loses its area code and becomes
    // "9-555-1212", unless ten-digit dialing keeps it. 212 is not listed, so the parts are "9",
    // the prefix " 1", a blank and the full number. An empty pre-dial still leaves the blank in
    // front of the number.
    const Case cases[] = {
        {"9", false, "713-555-1212", "9-555-1212", false},
        {"9", true, "713-555-1212", "9-713-555-1212", false},
        {"9", false, "212-555-1212", "9 1 212-555-1212", true},
        {"9", false, "281 555 1212", "9-555-1212", false},
        {"", false, "555-1212", " 555-1212", false},
        {"", false, "212-555-1212", " 1 212-555-1212", true},
        {"9", false, "713-555-1212 x55", "9-555-1212x55", false},
        {"  9 ", false, "713-555-1212,,123", "9-555-1212,,123", false},
        {"9", false, "(713) 555-1212", "9-555-1212", false},
        {"9", true, "(713) 555-1212", "9-713-555-1212", false},
        {"9", false, "(212) 555-1212", "9 1 212-555-1212", true},
        {"9", false, "(212)555-1212 x55", "9 1 212-555-1212x55", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.preDial) + " / " + tc.number);
        // The prefix is stored with a leading blank, while m_LDPrefix is expected below as plain
        // "1", so the blank in the dial string is no proof of an untrimmed setting.
        rules(tc.preDial, " 1", tc.tenDigit, "713,281");
        CDial dial("Office", tc.number);
        EXPECT_EQ(tc.dial, dial.m_DialString);
        EXPECT_EQ(tc.longDistance, dial.m_bLongDistance);
    }
    // Runs on the settings left by the last table row. The extension "x55" must stay out of
    // m_Number.
    CDial dial("Office", "713-555-1212 x55");
    EXPECT_EQ("713", dial.m_AreaCode);
    EXPECT_EQ("555", dial.m_Prefix);
    EXPECT_EQ("1212", dial.m_Number);
    EXPECT_EQ("9", dial.m_PreDial);
    EXPECT_EQ("1", dial.m_LDPrefix);
}

TEST_F(CDialTest, AreaCodeLists) {
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> codes;
    };
    // "2 81" gives "281", because blanks inside a code are dropped as well as those around it.
    const Case cases[] = {
        {"separators", "713&281,832;409\r936", {"713", "281", "832", "409", "936"}},
        {"blanks", " 713 , 2 81 ", {"713", "281"}},
        {"CR LF", "713\r\n281\r\n", {"713", "281"}},
        {"line feeds and tabs", "713\n\t281", {"713", "281"}},
        {"twelve codes",
         "1,2,3,4,5,6,7,8,9,10,11,12",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"a long code", "123456789012,713", {"123456789", "713"}},
        {"a doubled separator", "713,,281", {"713", "281"}},
        {"empty", "", {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        rules("9", "1", false, tc.list);
        CDial dial("Office", "555-1212");
        std::vector<std::string> codes;
        // Empty entries are skipped, so the comparison does not depend on how many unused slots
        // AreaCodes() returns.
        for (const auto& s : dial.AreaCodes())
            if (!s.empty()) codes.push_back(s);
        EXPECT_EQ(tc.codes, codes);
        for (const auto& code : tc.codes)
            EXPECT_TRUE(dial.IsLocalAreaCode(code));
    }
    // Only the first ten count; a long code counts with its first nine characters.
    rules("9", "1", false, "1,2,3,4,5,6,7,8,9,10,11,12");
    // "11" is the eleventh entry of the list, one past the limit, so it is not local.
    EXPECT_FALSE(CDial("Office", "11-555-1212").IsLocalAreaCode("11"));
    // Letters match without regard to case. The stored code is cut to "123456789", but the code
    // asked about is not cut, so the twelve-digit form finds no match.
    rules("9", "1", false, "ABC,123456789012");
    CDial dial("Office", "555-1212");
    EXPECT_TRUE(dial.IsLocalAreaCode("abc"));
    EXPECT_TRUE(dial.IsLocalAreaCode("123456789"));
    EXPECT_FALSE(dial.IsLocalAreaCode("123456789012"));
}

TEST_F(CDialTest, MissingSettingsAndSplitting) {
    // A profile without rules: nothing before the number, "10Digit" written with its default.
    CDial dial("Home", "713-555-1212");
    EXPECT_EQ("  713-555-1212", dial.m_DialString); // no pre-dial, no long-distance prefix
    EXPECT_TRUE(dial.m_bLongDistance);
    CRegSetup setup;
    setup.SetProfile("Home");
    EXPECT_EQ("0", setup.ReadValue("10Digit"));

    // One string serves all the calls, so each SplitNumber must overwrite it, also with an empty
    // rest when the whole text is a number.
    std::string rest;
    // The blank before the extension stays with the number, so both parts joined give the input
    // again.
    EXPECT_EQ("713-555-1212 ", CDial::SplitNumber("713-555-1212 x55", rest));
    EXPECT_EQ("x55", rest);
    EXPECT_EQ("", CDial::SplitNumber("#123", rest));
    EXPECT_EQ("#123", rest);
    EXPECT_EQ("(713) 555-1212", CDial::SplitNumber("(713) 555-1212", rest));
    EXPECT_EQ("", rest);
    // Brackets that hold no digits, or do not close, are not part of the number.
    EXPECT_EQ("555-1212 ", CDial::SplitNumber("555-1212 (home)", rest));
    EXPECT_EQ("(home)", rest);
    EXPECT_EQ("", CDial::SplitNumber("()555-1212", rest));
    EXPECT_EQ("()555-1212", rest);
    EXPECT_EQ("555 ", CDial::SplitNumber("555 (713", rest));
    EXPECT_EQ("(713", rest);

    // The bracketed area code is split off even though this profile has no list of local codes.
    CDial bracketed("Home", "(713) 555-1212");
    EXPECT_EQ("713", bracketed.m_AreaCode);
    EXPECT_EQ("555", bracketed.m_Prefix);
    EXPECT_EQ("1212", bracketed.m_Number);
}
