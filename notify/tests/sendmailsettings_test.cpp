/*
 * Checks the tab-separated settings text of CSendMailObj by reading a text into an object and
 * comparing what the object writes back. The texts start from one list of 21 default fields, in
 * which a test changes single fields by index before joining them. Other tests cover how passwords
 * are kept and how FromText differs from Assign.
 */
#include "foundation/core/ctstring.h"
#include "notify/sendmailobj.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string join(const std::vector<std::string>& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) text += '\t';
        text += fields[i];
    }
    return text;
}

// What a new object writes, in stored order. The tests rely on the positions: 8 is the subject, 9
// the body, 10 the recipients, 12 the server, 14 the mail password and 18 the dial-up password.
std::vector<std::string> defaults() {
    return {"0",
            "1",
            "1",
            "1",
            "48",
            "200000",
            "25",
            "5",
            CSendMailObj::kDefaultSubject,
            CSendMailObj::kDefaultBody,
            "",
            "",
            "",
            "",
            "",
            "",
            "",
            "",
            "",
            "0",
            "1"};
}

} // namespace

TEST(SendMailSettings, RoundTrips) {
    struct Case {
        const char* what;
        std::string in;
        std::string out; // the settings text written after reading in
    };
    // Takes the list by value and returns the changed copy, so calls can be nested to change
    // several fields.
    auto with = [](std::vector<std::string> f, std::size_t i, std::string v) {
        f[i] = std::move(v);
        return f;
    };
    const std::string oldList = "a@x.org\r\nb@y.org";
    const std::vector<Case> cases = {
        {"new object", "", join(defaults())},
        {"two fields", "0\t0", join(with(defaults(), 1, "0"))},
        {"old form", join(with(with(defaults(), 0, "1"), 10, oldList)),
         join(with(defaults(), 10, "1|a@x.org;1|b@y.org"))},
        {"entries", join(with(defaults(), 10, "3|c@x.org;d@x.org;|e@x.org")),
         join(with(defaults(), 10, "3|c@x.org;0|d@x.org;0|e@x.org"))},
        {"numbers", join(with(with(defaults(), 4, "+64kbit"), 6, "x")),
         join(with(with(defaults(), 4, "64"), 6, "0"))},
        {"long fields are read whole",
         join(with(with(defaults(), 9, std::string(3000, 'b')), 10,
                   std::string(600, 'u') + "@x.org;1|z@x.org")),
         join(with(with(defaults(), 9, std::string(3000, 'b')), 10,
                   "0|" + std::string(600, 'u') + "@x.org;1|z@x.org"))},
    };
    for (const Case& c : cases) {
        CSendMailObj obj(c.in);
        EXPECT_EQ(obj.ToText(), c.out) << c.what;
        // The written text must be a fixed point: reading it once more changes nothing.
        CSendMailObj again(obj.ToText());
        EXPECT_EQ(again.ToText(), c.out) << c.what << " (read again)";
    }
}

// A tab would start a new field and a semicolon a new recipient, so both are written as blanks.
// The count of 21 fields and the values read back show that nothing moved.
TEST(SendMailSettings, ATabOrASemicolonInAFieldShiftsNothing) {
    CSendMailObj obj;
    obj.Subject = "a\tb";
    obj.Server = "smtp\t.x.org";
    obj.Recipients.Add("1|a;b@x.org");
    obj.SetPassword("pw");
    const std::vector<std::string> fields = platform::text::split(obj.ToText(), '\t');
    ASSERT_EQ(fields.size(), 21u);
    EXPECT_EQ(fields[8], "a b");
    EXPECT_EQ(fields[12], "smtp .x.org");
    EXPECT_EQ(fields[10], "1|a b@x.org");
    CSendMailObj back(obj.ToText());
    EXPECT_EQ(back.Recipients.Count(), 1u);
    EXPECT_EQ(back.GetPassword(), "pw");
    EXPECT_EQ(back.SendType, 1);
}

TEST(SendMailSettings, PasswordsAreReadInAnyFormAndKeptScrambled) {
    CSendMailObj obj(join([] {
        auto f = defaults();
        f[14] = "smtp-secret";
        f[18] = "dial-secret";
        return f;
    }()));
    EXPECT_EQ(obj.GetPassword(), "smtp-secret");
    EXPECT_EQ(obj.GetRASPassword(), "dial-secret");
    const auto fields = platform::text::split(obj.ToText(), '\t');
    EXPECT_TRUE(CTString::IsScrambledText(fields[14]));
    EXPECT_TRUE(CTString::IsScrambledText(fields[18]));
    EXPECT_EQ(obj.ToText().find("secret"), std::string::npos);
}

TEST(SendMailSettings, FromTextReplacesAssignAppends) {
    const std::string text = join([] {
        auto f = defaults();
        f[10] = "1|a@x.org;0|b@x.org";
        return f;
    }());
    CSendMailObj obj;
    obj.FromText(text);
    // The second read must replace the two recipients of the first, not make four of them.
    obj.FromText(text);
    EXPECT_EQ(obj.Recipients.Count(), 2u);

    CSendMailObj target;
    target.Recipients.Add("1|first@x.org");
    target.Recipients.Item(0)->Queued = 1;
    // The entry already there keeps its place and its Queued mark; the two copied ones follow it.
    target.Assign(obj);
    ASSERT_EQ(target.Recipients.Count(), 3u);
    EXPECT_EQ(target.RecipientsText(), "1|first@x.org;1|a@x.org;0|b@x.org");
    EXPECT_EQ(target.Recipients.Item(0)->Queued, 1);
    EXPECT_EQ(target.Recipients.Item(2)->Queued, 0);

    // A new address starts with flag 1, unlike an entry read from text without a flag, which gets
    // 0.
    CToAddress fresh;
    EXPECT_EQ(fresh.Flags, 1);
    EXPECT_FALSE(fresh.Address.empty());
}
