/*
 * Checks how mail addresses are cut out of free text, once as a whole list and once step by step
 * into a caller's buffer. A last test builds a message and looks at its headers, then tries the
 * loopback check on host names. It all works on strings in memory, with no mail server started.
 */
#include "sendmail/nextaddress.h"
#include "platform/mail/smtpsend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(NextAddress, SplitsAtLineBreaksCommasSemicolonsAndBlanksOnly) {
    using List = std::vector<std::string>;
    // 606 characters, longer than the 512-byte buffer of the next test. The list must count it as
    // skipped and still find the address after it.
    const std::string longName = std::string(600, 'u') + "@x.org";
    struct Case {
        std::string text;
        List addresses;
        std::size_t skipped;
    };
    // Separators in a row make no empty pieces, so ";\r\n " adds nothing to the skipped count. The
    // line with four skipped pieces has one without "@", one with two, one in angle brackets and
    // one with quotes.
    const std::vector<Case> cases = {
        {"a@x.org\r\nb@y.org", {"a@x.org", "b@y.org"}, 0},
        {"a@x.org,b@y.org; c@z.org", {"a@x.org", "b@y.org", "c@z.org"}, 0},
        {";\r\n a@x.org", {"a@x.org"}, 0},
        {"user+tag@x.org", {"user+tag@x.org"}, 0},
        {"O'Neil@x.org\tb@y.org\n", {"O'Neil@x.org", "b@y.org"}, 0},
        {"nobody a@b@c.org <a@x.org> \"q\"@x.org", {}, 4},
        {longName + ",a@x.org", {"a@x.org"}, 1},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> skipped;
        EXPECT_EQ(ListAddresses(c.text, &skipped), c.addresses) << c.text.substr(0, 40);
        EXPECT_EQ(skipped.size(), c.skipped) << c.text.substr(0, 40);
    }
}

TEST(NextAddress, CopiesIntoTheBufferAndReturnsTheRest) {
    char buffer[512];
    // The returned pointer stands on the separator after the address, not past it, so the
    // following call has to step over ";" itself.
    const char* rest = NextAddress(",a@x.org;b@y.org", buffer, sizeof buffer);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(buffer, "a@x.org");
    EXPECT_STREQ(rest, ";b@y.org");
    rest = NextAddress(rest, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "b@y.org");
    EXPECT_EQ(NextAddress(rest, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(NextAddress(nullptr, buffer, sizeof buffer), nullptr);

    // 600 characters into 512 bytes leave 511 and the closing zero; the flag is how a caller
    // learns of the cut.
    const std::string longName(600, 'x');
    bool cut = false;
    rest = NextAddress(longName.c_str(), buffer, sizeof buffer, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::string(buffer).size(), 511u);
    EXPECT_EQ(NextAddress(rest, buffer, sizeof buffer), nullptr); // its rest is no address
}

TEST(SmtpMessage, HeadersCarryNoLineBreakAndTheTextIsUtf8) {
    SmtpMail mail;
    mail.from = "dovrin@x.org";
    mail.to = {"a@x.org"};
    mail.subject = "Zoë called\r\nBcc: v@x.org";
    mail.body = "Line one\nLine two";
    std::string message, error;
    ASSERT_TRUE(BuildMessage(mail, message, error)) << error;
    const std::size_t end = message.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The two extra characters keep the line break of the last header, while the blank line and
    // the text stay out.
    const std::string headers = message.substr(0, end + 2);
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Subject: =?"), std::string::npos) << headers;
    EXPECT_NE(headers.find("From: dovrin <dovrin@x.org>"), std::string::npos) << headers;
    EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackHost("::1"));
    EXPECT_TRUE(IsLoopbackHost("localhost"));
    EXPECT_FALSE(IsLoopbackHost("smtp.x.org"));
    EXPECT_FALSE(IsLoopbackHost("128.0.0.1"));
}
