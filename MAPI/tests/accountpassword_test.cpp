// The passwords of a mail account (IMAP and SMTP) in a Secret Service of the test's own: an
// older form in the settings is read and replaced by a reference on its first use.

#include "MAPI/mailaccount.h"
#include "MAPI/mailsend.h"
#include "MAPI/mapiex.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "platform/registry.h"
#include "tests/support/privatebus.h"
#include "tests/support/secretservice.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

class AccountPassword : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        setEnv("HOME", homePath("user"));
        fs::create_directories(homePath("user"));
        MakeMaildir(homePath("m"), {});
    }
    static std::string stored(const char* value) {
        reg::Value v;
        reg::readValue(reg::Root::User, std::string(kMailAccountsKey) + "\\Home", value, v);
        return v.data;
    }
};

} // namespace

TEST_F(AccountPassword, OlderFormsMoveIntoTheSecretStoreAndOnlyAReferenceStays) {
    SecretServicePeer peer(bus());
    ASSERT_TRUE(peer.running()) << peer.error();
    WriteAccount("Home", {{"Store", "maildir:" + homePath("m")},
                          {"Password", CTString::Scramble("imap-s3cret")},
                          {"SmtpHost", "127.0.0.1"},
                          {"SmtpPassword", "smtp-typed"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto account = LoadMailAccount("Home");
        ASSERT_TRUE(account);
        EXPECT_EQ(account->password, "imap-s3cret");
        CMAPIEX session;
        EXPECT_EQ(LoadMailSendSettings(session).smtpPassword, "smtp-typed");
        for (const char* value : {"Password", "SmtpPassword"}) {
            const std::string kept = stored(value);
            EXPECT_TRUE(secrets::IsReference(kept)) << value << ": " << kept;
            EXPECT_EQ(CTString::Unscramble(kept), kept) << value;
        }
    }

    // Where the secret store is gone the reference stays, and the account has no password.
    peer.stop();
    const std::string kept = stored("Password");
    EXPECT_EQ(LoadMailAccount("Home")->password, "");
    EXPECT_EQ(stored("Password"), kept);
}

TEST_F(AccountPassword, WithoutASecretStoreTheOwnerOnlySettingsKeepThemScrambled) {
    WriteAccount("Home", {{"Store", "maildir:" + homePath("m")}, {"Password", "typed"}});
    EXPECT_EQ(LoadMailAccount("Home")->password, "typed");
    EXPECT_EQ(stored("Password"), CTString::Scramble("typed"));
    EXPECT_EQ(LoadMailAccount("Home")->password, "typed");
}
