// The mail notification's passwords in a Secret Service of the test's own: the settings and the
// queued jobs hold references only, and the older forms move on their first read.

#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "notify/mailhooks.h"
#include "notify/mailjob.h"
#include "notify/mailnotify.h"
#include "notify/sendmailobj.h"
#include "notify/testsupport/scopedhooks.h"
#include "platform/registry.h"
#include "tests/support/privatebus.h"
#include "tests/support/secretservice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reg = platform::registry;

namespace {

std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\t', start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

class SendMailSecrets : public BusTest {
protected:
    void SetUp() override { BusTest::SetUp(); }
    void TearDown() override {
        reg::closeConnections();
        BusTest::TearDown();
    }
    // Settings text with the two password fields as given.
    static std::string settingsText(const std::string& password, const std::string& dialUp) {
        CSendMailObj s;
        s.SetRecipients("1|a@x.org");
        s.From = "dovrin@x.org";
        std::vector<std::string> fields = fieldsOf(s.ToText());
        fields[14] = password;
        fields[18] = dialUp;
        std::string text;
        for (std::size_t i = 0; i < fields.size(); ++i)
            text += (i ? "\t" : "") + fields[i];
        return text;
    }
    // The mail sender's starts, none for real.
    ScopedNotifyHooks hooks_;
};

} // namespace

TEST_F(SendMailSecrets, SettingsAndQueuedJobsHoldOnlyReferences) {
    SecretServicePeer peer(bus());
    ASSERT_TRUE(peer.running()) << peer.error();

    // Typed in plain, and scrambled: both read, both moved.
    CSendMailObj settings(settingsText("smtp-typed", CTString::Scramble("dial-s3cret")));
    EXPECT_EQ(settings.GetPassword(), "smtp-typed");
    EXPECT_EQ(settings.GetRASPassword(), "dial-s3cret");
    const std::string text = settings.ToText();
    const auto fields = fieldsOf(text);
    EXPECT_TRUE(secrets::IsReference(fields[14])) << fields[14];
    EXPECT_TRUE(secrets::IsReference(fields[18])) << fields[18];
    EXPECT_EQ(text.find("typed"), std::string::npos);
    EXPECT_EQ(CTString::Unscramble(fields[18]).find("s3cret"), std::string::npos);
    CSendMailObj again(text);
    EXPECT_EQ(again.GetPassword(), "smtp-typed");
    EXPECT_EQ(again.ToText(), text);

    // The same password keeps its reference; a new one gets a new one.
    again.SetPassword("smtp-typed");
    EXPECT_EQ(again.Password, fields[14]);
    again.SetPassword("changed");
    EXPECT_TRUE(secrets::IsReference(again.Password));
    EXPECT_NE(again.Password, fields[14]);
    EXPECT_EQ(again.GetPassword(), "changed");

    // The queued job carries the reference; the mail sender looks it up.
    reg::deleteTree(reg::Root::User, mailqueue::kQueueKey);
    CMailNotify notify;
    notify.SetMailSettings(again);
    notify.Name = "Ann";
    notify.Number = "555";
    ASSERT_EQ(notify.QueueMails(), 1);
    const auto jobs = mailqueue::ReadJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].Password, again.Password);
    EXPECT_EQ(secrets::Reveal(jobs[0].Password), "changed");
    EXPECT_EQ(secrets::Reveal(jobs[0].RASPassword), "dial-s3cret");
}

TEST_F(SendMailSecrets, WithoutASecretStoreThePasswordsStayScrambled) {
    CSendMailObj settings(settingsText("smtp-typed", ""));
    const auto fields = fieldsOf(settings.ToText());
    EXPECT_EQ(fields[14], CTString::Scramble("smtp-typed"));
    EXPECT_EQ(fields[18], "");
    settings.SetRASPassword("dial");
    EXPECT_EQ(settings.RASPassword, CTString::Scramble("dial"));
    EXPECT_EQ(settings.GetRASPassword(), "dial");
}
