/*
 * Sends mail over real connections to a local SMTP peer and compares what the peer recorded with
 * what was sent. Most tests call SendSmtpMail directly and read messages() once it has returned;
 * the one on refused logins writes a queue job and lets the sender form work it off. Covered are
 * attachments, accented text, line breaks in subjects, repeated logins and the rules on TLS. The
 * fixture supplies a basic mail and clears up the form, the hooks and the registry.
 */
#include "foundation/core/ctstring.h"
#include "notify/mailjob.h"
#include "platform/registry.h"
#include "sendmail/dvsendmailform.h"
#include "sendmail/sendmailhooks.h"
#include "platform/mail/smtpsend.h"
#include "sendmail/tests/smtppeer.h"
#include "tests/support/dovrintest.h"

#include <QPlainTextEdit>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>

namespace {

class SmtpPeer : public DovrinTest {
protected:
    // The form goes first, so that it is gone before the hooks it reports through are reset and
    // the registry connections close.
    void TearDown() override {
        form.reset();
        SetSendMailHooks({});
        platform::registry::closeConnections();
        DovrinTest::TearDown();
    }
    // A mail without login details that a test then changes field by field. The subject is not
    // plain ASCII, so its encoding is exercised too.
    SmtpMail mailTo(int port) {
        SmtpMail mail;
        mail.server = "127.0.0.1";
        mail.port = port;
        mail.from = "dovrin@x.org";
        mail.to = {"a@x.org", "b@y.org"};
        mail.subject = "Zoë called";
        mail.body = "Hello\nthere";
        return mail;
    }
    std::unique_ptr<TDVSendMailForm> form;
};

} // namespace

TEST_F(SmtpPeer, TwoRecipientsLoginAndAnExactAttachment) {
    SmtpPeerServer peer({"--user", "dovrin", "--password", "pa55"});
    ASSERT_GT(peer.port(), 0);
    // 131 is odd, so each run of 256 steps gives all 256 byte values: 0, 131, 6 (262 less 256),
    // 137 and so on. Zeros, CR and LF are thus among them, and a transfer that treats the file as
    // text would change it.
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>((i * 131) & 0xff);
    writeFileText(homePath("m.mp3"), bytes);
    SmtpMail mail = mailTo(peer.port());
    mail.authenticate = true;
    mail.userName = "dovrin";
    mail.password = "pa55";
    mail.attachment = homePath("m.mp3");
    std::string error;
    ASSERT_TRUE(SendSmtpMail(mail, error, {})) << error;
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    const QJsonObject m = messages[0];
    EXPECT_EQ(m["to"].toArray().size(), 2);
    EXPECT_EQ(m["login"].toString(), "LOGIN");
    EXPECT_EQ(m["subject"].toString(), QString::fromUtf8("Zoë called"));
    ASSERT_EQ(m["attachments"].toArray().size(), 1);
    const QJsonObject a = m["attachments"].toArray()[0].toObject();
    EXPECT_EQ(a["name"].toString(), "m.mp3");
    EXPECT_EQ(QByteArray::fromBase64(a["data"].toString().toLatin1()).toStdString(), bytes);
    // Mail lines travel with CRLF, and the text may end in a line break of its own; both
    // differences are evened out before comparing.
    EXPECT_EQ(m["body"].toString().replace("\r\n", "\n").trimmed(), "Hello\nthere");
}

TEST_F(SmtpPeer, ACallerNameWithAccentsReadsTheSameAtTheReceiver) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    // Latin-1 could hold the first one; the second it cannot.
    const char* const bodies[] = {"Renée Dubois called from 5551234567.",
                                  "Renée Dubois — Zoë paid €5."};
    // The mails go out one after the other, each finished before the next begins, so record i
    // belongs to bodies[i] below.
    for (const char* text : bodies) {
        SmtpMail mail = mailTo(peer.port());
        mail.subject = "Renée Dubois called";
        mail.body = text;
        std::string error;
        ASSERT_TRUE(SendSmtpMail(mail, error, {})) << error;
    }
    const auto messages = peer.messages();
    // Has to stop the test on a mismatch, as the loop uses the same index for both lists.
    ASSERT_EQ(messages.size(), std::size(bodies));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(bodies[i]);
        EXPECT_EQ(messages[i]["body"].toString().trimmed().toStdString(), bodies[i]);
        EXPECT_EQ(messages[i]["subject"].toString().toStdString(), "Renée Dubois called");
    }
}

TEST_F(SmtpPeer, InjectedCallerNamesGiveOneRecipientAndOneSubject) {
    SmtpPeerServer peer;
    ASSERT_GT(peer.port(), 0);
    // A lone LF is tried as well as CRLF, because some mail programs take either as the end of a
    // header line.
    for (const char* subject : {"Call X\r\nBcc: v@x.org", "Call X\nBcc: v@x.org"}) {
        SmtpMail mail = mailTo(peer.port());
        mail.to = {"a@x.org"};
        mail.subject = subject;
        std::string error;
        ASSERT_TRUE(SendSmtpMail(mail, error, {})) << error;
    }
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    // One recipient, one Subject and no Bcc show that the text after the break did not become a
    // header of its own.
    for (const auto& m : messages) {
        EXPECT_EQ(m["to"].toArray().size(), 1);
        EXPECT_EQ(m["subjects"].toInt(), 1);
        EXPECT_TRUE(m["bcc"].toArray().isEmpty());
    }
}

TEST_F(SmtpPeer, ARefusedLoginIsRetriedThenFails) {
    SmtpPeerServer peer({"--refuse-auth"});
    ASSERT_GT(peer.port(), 0);
    std::vector<std::pair<bool, std::string>> results;
    SendMailHooks hooks;
    // Keeps the outcome in results, where the test can count the reports: two tries must lead to a
    // single one.
    hooks.reportResult = [&](const std::string&, int, bool sent, const std::string& reason) {
        results.push_back({sent, reason});
        return true;
    };
    SetSendMailHooks(hooks);
    MailJobRecord job;
    job.To = "a@x.org";
    job.From = "dovrin@x.org";
    job.Server = "127.0.0.1";
    job.Port = std::to_string(peer.port());
    job.Authenticate = "1";
    job.UserName = "dovrin";
    // The job carries the password scrambled. The checks on the memo look for its plain text and
    // for its base64 form, which is how an SMTP login sends it.
    job.Password = CTString::Scramble("wrong-pw");
    job.MaxTry = "2";
    job.HWND = "org.pellix.Dovrin.Default";
    ASSERT_TRUE(mailqueue::WriteJob(job));
    form = std::make_unique<TDVSendMailForm>();
    form->show();
    // The test clock is moved by hand, 36 s in all. Both tries and the final report have to fall
    // within that time, without any real waiting.
    clock_.advance(5000);
    clock_.advance(31000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].first);
    // rfind with start 0 can match at the beginning only, so this tests for a prefix. 535 is the
    // SMTP reply to a login that was turned down, and it must reach the user in the report.
    EXPECT_EQ(results[0].second.rfind("Max try of 2 reached we failed: ", 0), 0u) << results[0].second;
    EXPECT_NE(results[0].second.find("535"), std::string::npos) << results[0].second;
    EXPECT_EQ(peer.logins().size(), 2u);
    EXPECT_TRUE(peer.messages().empty());
    const std::string memo = form->Memo2->toPlainText().toStdString();
    EXPECT_NE(memo.find("535"), std::string::npos) << memo;
    EXPECT_EQ(memo.find("wrong-pw"), std::string::npos);
    EXPECT_EQ(memo.find(QByteArray("wrong-pw").toBase64().toStdString()), std::string::npos);
}

TEST_F(SmtpPeer, StartTlsTrustsTheTestsCaOnly) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    // A self-signed certificate, good for one day. The address is also given as subjectAltName,
    // because TLS clients match an IP address against that field.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                             key.toStdString() + "' -out '" + cert.toStdString() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    SmtpPeerServer peer({"--cert", cert, "--key", key, "--password", "pa55"});
    ASSERT_GT(peer.port(), 0);
    SmtpMail mail = mailTo(peer.port());
    mail.authenticate = true;
    mail.userName = "dovrin";
    mail.password = "pa55";
    std::string error;
    // No CA file is named yet, so nothing vouches for the self-signed certificate and the send
    // must fail with a reason.
    EXPECT_FALSE(SendSmtpMail(mail, error, {}));
    EXPECT_FALSE(error.empty());
    // The certificate signed itself, so it can serve as its own CA. The single message counted
    // below shows that the first try delivered nothing.
    mail.caFile = cert.toStdString();
    error.clear();
    ASSERT_TRUE(SendSmtpMail(mail, error, {})) << error;
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0]["tls"].toBool());
    EXPECT_EQ(messages[0]["login"].toString(), "LOGIN");
}

TEST_F(SmtpPeer, ALoginToAServerElsewhereNeedsTls) {
    // This machine under an address that is not loopback stands in for a server elsewhere.
    std::string address;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // Stops at the first address that fits. An interface can come without an address, so the
        // pointer is tested before its family is read; the cast to sockaddr_in holds for AF_INET
        // entries only.
        for (ifaddrs* i = list; i && address.empty(); i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                        sizeof text);
            if (!IsLoopbackHost(text)) address = text;
        }
        ::freeifaddrs(list);
    }
    // A machine with nothing but loopback, such as a closed-off container, cannot show this case
    // and skips it.
    if (address.empty()) GTEST_SKIP() << "no address other than loopback";
    SmtpPeerServer peer({"--host", QString::fromStdString(address), "--password", "pa55"});
    ASSERT_GT(peer.port(), 0);
    SmtpMail mail = mailTo(peer.port());
    mail.server = address;
    mail.authenticate = true;
    mail.userName = "dovrin";
    mail.password = "pa55";
    std::string error;
    // The peer offers no TLS here, as it got no certificate. Its empty login list shows that the
    // refusal came before the password was sent.
    EXPECT_FALSE(SendSmtpMail(mail, error, {}));
    EXPECT_NE(error.find("never sent in the clear"), std::string::npos) << error;
    EXPECT_TRUE(peer.logins().empty());
    EXPECT_TRUE(peer.messages().empty());
    // Without a login the same server takes the mail.
    mail.authenticate = false;
    ASSERT_TRUE(SendSmtpMail(mail, error, {})) << error;
    EXPECT_EQ(peer.messages().size(), 1u);
}
