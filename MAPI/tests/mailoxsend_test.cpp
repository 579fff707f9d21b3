// Sending through the e-mail reader: the account's sendmail command (msmtp, or a fake that
// records what it got) and its SMTP server (aiosmtpd).

#include "MAPI/tests/mailoxpeer.h"
#include "sendmail/tests/smtppeer.h"
#include "tests/support/dovrintest.h"

#include <QByteArray>
#include <QJsonArray>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Prepares mail, contacts, the activation file and a fake sendmail, but no account: each test
// writes its own, and so chooses between msmtp, the fake and SMTP, before it calls create().
class MailoxSend : public MailoxPeer {
protected:
    void SetUp() override {
        MailoxPeer::SetUp();
        makeMail();
        makeContacts();
        registerMailox();
        fake_ = homePath("fake-sendmail");
        // The fake stores its arguments one per line, then its whole standard input, and only then
        // looks for the file "fail". A run that ends with exit code 3 therefore leaves its traces
        // too, which lets a test tell "failed" from "never run".
        writeFileText(fake_, "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > '" + homePath("argv") + "'\n"
                             "cat > '" + homePath("stdin") + "'\n"
                             "[ -f '" + homePath("fail") + "' ] && exit 3\n"
                             "exit 0\n");
        ::chmod(fake_.c_str(), 0700);
    }
    // Sends through msmtp into the peer.
    void viaMsmtp(int port) {
        const std::string config = homePath("msmtprc");
        writeFileText(config, "account default\nhost 127.0.0.1\nport " + std::to_string(port) +
                                  "\nfrom me@example.org\nauth off\ntls off\n");
        ::chmod(config.c_str(), 0600);
        // With -t msmtp takes the recipients from the message's own headers, so the command line
        // stays the same for every mail.
        writeAccount({{"SendWith", "sendmail"}, {"SendCommand", "msmtp -C " + config + " -t"}});
    }
    // The argument list shared by SendMail and SendMailE; only the recipients and the attachment
    // vary between the tests.
    QVariantList mail(const QString& to, const QString& attachment = {}) {
        return {to, QString(), QString("Subject"), QString("Body text"), attachment};
    }
    std::string fake_;
};

// Recipients are compared as a set: sorting removes any dependence on the order in which they
// reached the server.
std::vector<std::string> sorted(const QJsonArray& a) {
    std::vector<std::string> v;
    for (const auto& x : a) v.push_back(x.toString().toStdString());
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST_F(MailoxSend, ThreeLinesGoAsOneMailWithTheFilesThatExist) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    viaMsmtp(peer.port());
    const std::string file = homePath("note.dat");
    writeFileText(file, "attached bytes\n");
    const QString o = create();
    // Attachments are separated by CRLF like the recipients. The second file is never created, and
    // the mail is still expected to go out with the first one alone.
    const QString attachments = QString::fromStdString(file + "\r\n" + homePath("missing.wav"));
    // Three ways to name a recipient in one call: a bare address, a contact's name that has to be
    // looked up, and a name with its address in angle brackets. They must arrive as one message
    // with three recipients.
    EXPECT_EQ(value(o, "SendMail",
                    mail("ann@example.org\r\nBob Baker\r\nCy <cy@example.org>", attachments))
                  .toInt(),
              1);
    // Fatal, because the next line indexes the first message.
    ASSERT_EQ(peer.messages().size(), 1u);
    const QJsonObject m = peer.messages()[0];
    EXPECT_EQ(sorted(m["to"].toArray()),
              (std::vector<std::string>{"ann@example.org", "bob@example.org", "cy@example.org"}));
    const QJsonArray files = m["attachments"].toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["name"].toString(), "note.dat");
    EXPECT_EQ(QByteArray::fromBase64(files[0].toObject()["data"].toString().toLatin1()),
              QByteArray("attached bytes\n"));
    release(o);
}

TEST_F(MailoxSend, TheCommandGetsTheMessageOrIsNeverRun) {
    // No SendWith is given here; the command alone is expected to be enough.
    writeAccount({{"SendCommand", fake_ + " -t -oi"}});
    const QString o = create();
    struct Case {
        QString to;
        bool fail;
        int ret;
        std::string error; // LastError
        // Whether the fake must have left its "argv" file, which is separate from success: the
        // last case runs the command and still fails.
        bool ran;
    };
    // Blank and whitespace-only text count as no recipient, "Sam Same" matches two contacts, and
    // "bob baker" shows that names are found regardless of case. The error texts are compared
    // letter by letter, so their spelling is part of what clients see.
    const std::vector<Case> cases{
        {"", false, 0, "No recipient(s)", false},
        {"\r\n  \r\n", false, 0, "No recipient(s)", false},
        {"Nobody Known", false, 0, "Unknown recipent", false},
        {"Sam Same", false, 0, "Ambiguious Recipient", false},
        {"bob baker", false, 1, "", true},
        {"dee@example.org", true, 0, "Unknown failure", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.toStdString());
        // Traces of the previous case must go first, or the check for "argv" below would see an
        // old run.
        fs::remove(homePath("argv"));
        fs::remove(homePath("stdin"));
        if (c.fail) writeFileText(homePath("fail"), "");
        const QDBusMessage r = call(o, "SendMail", mail(c.to));
        // Taken away at once, so that the failure stays limited to this one call.
        fs::remove(homePath("fail"));
        if (c.ret) {
            // value(0) yields an invalid QVariant, and so 0, when an error reply has no arguments;
            // indexing would go out of range.
            EXPECT_EQ(r.arguments().value(0).toInt(), 1) << r.errorMessage().toStdString();
        } else {
            EXPECT_EQ(r.errorName().toStdString(), kMailoxFailedError);
            EXPECT_EQ(r.errorMessage().toStdString(), c.error);
            EXPECT_EQ(value(o, "LastError").toString().toStdString(), c.error);
        }
        EXPECT_EQ(fs::exists(homePath("argv")), c.ran);
    }
    // The name went out as the contact's address, the command as its own argument vector.
    EXPECT_EQ(readFileText(homePath("argv")), "-t\n-oi\n");
    fs::remove(homePath("argv"));
    ASSERT_EQ(value(o, "SendMail", mail("Bob Baker")).toInt(), 1);
    // The contact's address has to be in the message text, as the command line carries no
    // recipient.
    EXPECT_NE(readFileText(homePath("stdin")).find("bob@example.org"), std::string::npos);
    release(o);
}

TEST_F(MailoxSend, ExtendedSendingResolvesStrictlyAndKeepsACopy) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    writeAccount({{"SendWith", "smtp"}, {"SmtpHost", "127.0.0.1"},
                  {"SmtpPort", std::to_string(peer.port())}});
    const std::string wave = homePath("message 1.wav");
    // The explicit length keeps the NUL bytes: 4 for "RIFF", 4 zeros and 4 for "WAVE" make 12.
    // Without it the string would end after "RIFF".
    writeFileText(wave, std::string("RIFF\0\0\0\0WAVE", 12));
    const QString o = create();

    // The refusal is tested before any mail is sent, so an empty peer proves that nothing left for
    // the unknown name.
    const QDBusMessage refused = call(o, "SendMailE", mail("Nobody Known"));
    EXPECT_EQ(refused.errorMessage(),
              "CreateMessage failed because \"Failed to resolve address book name\".");
    EXPECT_TRUE(peer.messages().empty());

    EXPECT_EQ(value(o, "SendMailE", mail("Ann Archer", QString::fromStdString(wave))).toInt(), 1);
    ASSERT_EQ(peer.messages().size(), 1u);
    const QJsonObject m = peer.messages()[0];
    // Ann's card holds two addresses; only the first one is used.
    EXPECT_EQ(sorted(m["to"].toArray()), (std::vector<std::string>{"ann@example.org"}));
    const QJsonArray files = m["attachments"].toArray();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["name"].toString(), "message 1.wav");
    EXPECT_EQ(QByteArray::fromBase64(files[0].toObject()["data"].toString().toLatin1()).size(), 12);
    const QByteArray raw = QByteArray::fromBase64(m["raw"].toString().toLatin1());
    EXPECT_TRUE(raw.contains("Importance: high")) << raw.toStdString();
    // makeMail() leaves Sent empty, so exactly one file there is the copy of the mail just sent.
    // It must lie in "cur", not in "new".
    int copies = 0;
    for (const auto& e : fs::directory_iterator(maildir() + "/.Sent/cur")) {
        (void)e;
        ++copies;
    }
    EXPECT_EQ(copies, 1);
    release(o);
}
