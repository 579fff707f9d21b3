// The body search's quick test: it may only rule out a mail whose body, as the reader gets it,
// does not hold the text.

#include "MAPI/mimetext.h"
#include "MAPI/textfold.h"

#include <gtest/gtest.h>

#include <string>

// Each mail has an oddity that a quick scan could misread, though the reader still gets the
// needle; a wrong "no" would lose a search hit. For example, "--b-not-a-delimiter" begins like the
// delimiter "--b" but does not end the part, so the text after it still counts.
TEST(BodyMayContain, NeverRulesOutWhatTheReaderFinds) {
    const struct {
        const char* what;
        // The raw mail with its headers. The pair with repeated transfer encodings shows that the
        // later header decides: base64 followed by 7bit leaves the text as it stands, 7bit
        // followed by base64 has it decoded.
        std::string mail;
    } cases[] = {
        {"a plain mail", "From: a@x.example\r\nSubject: s\r\n\r\nthe Needle is here\r\n"},
        {"a line that only begins with the delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
         "--b-not-a-delimiter\r\nthe needle is here\r\n--b--\r\n"},
        {"text after the closing delimiter's dashes",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
         "--b--x\r\nthe needle is here\r\n--b--\r\n"},
        {"a delimiter with blanks after it",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b \t\r\nContent-Type: text/plain\r\n\r\nthe needle is here\r\n--b-- \r\n"},
        {"two content types",
         "Content-Type: application/octet-stream\r\nContent-Type: text/plain\r\n\r\n"
         "the needle is here\r\n"},
        {"two transfer encodings",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\nthe needle is here\r\n"},
        {"two transfer encodings, the other way round",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\ndGhlIG5lZWRsZSBpcyBoZXJl\r\n"},
        {"two boundaries",
         "Content-Type: multipart/mixed; boundary=a; boundary=b\r\n\r\n"
         "--a\r\nContent-Type: text/plain\r\n\r\nthe needle is here\r\n--a--\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nthe needle is here\r\n--b--\r\n"},
        {"two charsets",
         "Content-Type: text/plain; charset=iso-8859-1; charset=utf-16\r\n\r\n"
         "the needle is here\r\n"},
        {"a carriage return inside the content type",
         "Content-Type: \rmultipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nthe needle is here\r\n--b--\r\n"},
        {"a blank before the header's colon",
         "Content-Type : text/html\r\n\r\n<p>the needle is here</p>\r\n"},
        {"a folded content type",
         "Content-Type: multipart/mixed;\r\n boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nthe needle is here\r\n--b--\r\n"},
        {"a transfer encoding in capitals with a comment",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64 (x)\r\n\r\n"
         "dGhlIG5lZWRsZSBpcyBoZXJl\r\n"},
        {"a bare LF mail with a stray CR",
         "Subject: s\n\nthe nee\rdle, the needle is here\n"},
        {"a part of an inner multipart whose delimiter extends the outer one",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n"
         "--b2\r\nContent-Type: text/plain\r\n\r\nthe needle is here\r\n--b2--\r\n"
         "--b--\r\n"},
    };
    // BodyMayContain is given a needle that is already folded. Starting from capitals shows that
    // case plays no part, since the mails write "Needle" and "needle".
    const std::string needle = FoldCase("NEEDLE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = MessageBodyText(c.mail);
        // Checks the premise first: if the reader did not find the text, ruling the mail out would
        // be correct and the next check would mean nothing. A failure here ends the whole test,
        // not just this case.
        ASSERT_TRUE(ContainsFolded(FoldCase(body), needle)) << "the reader gets: " << body;
        // The quick test gets the raw mail, not the decoded body, so it has to cope with encodings
        // and parts by itself.
        EXPECT_TRUE(BodyMayContain(c.mail, needle));
    }
}

// The counterpart to the test above, which a function that always answered true would pass. The
// needle stands in a subject, a preamble and an epilogue here, none of which is body text, so
// merely scanning the raw mail would not be enough to rule these out.
TEST(BodyMayContain, RulesOutWellFormedMailsWithoutTheText) {
    const struct {
        const char* what;
        std::string mail;
    } cases[] = {
        {"a plain mail", "From: a@x.example\r\nSubject: needle\r\n\r\nnothing here\r\n"},
        {"base64", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                   "bm90aGluZyBoZXJl\r\n"},
        {"a multipart mail",
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble needle\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nnothing\r\n"
         "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "<p>no=\r\nthing</p>\r\n--b--\r\nepilogue needle\r\n"},
    };
    const std::string needle = FoldCase("needle");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Again the premise: the reader must not find the text, or a "no" from the quick test
        // would be wrong.
        ASSERT_FALSE(ContainsFolded(FoldCase(MessageBodyText(c.mail)), needle));
        EXPECT_FALSE(BodyMayContain(c.mail, needle));
    }
}

