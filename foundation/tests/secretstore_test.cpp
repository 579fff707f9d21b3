// Passwords of the settings in a Secret Service of the test's own, and in the settings where
// none runs; the older forms read as before and move into the secret store.

#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "tests/support/privatebus.h"
#include "tests/support/secretservice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SecretStoreTest : public BusTest {};

} // namespace

TEST_F(SecretStoreTest, PasswordsGoIntoARunningSecretStoreAndOnlyAReferenceStays) {
    SecretServicePeer peer(bus());
    ASSERT_TRUE(peer.running()) << peer.error();
    ASSERT_TRUE(secrets::ServiceRuns());

    const std::string password = "pa55 wörd;=\\";
    const std::string kept = secrets::Keep(password, "Dovrin Pro: test password");
    ASSERT_TRUE(secrets::IsReference(kept)) << kept;
    EXPECT_EQ(kept.find("pa55"), std::string::npos);
    EXPECT_FALSE(CTString::IsScrambledText(kept));
    std::string error;
    EXPECT_EQ(secrets::Reveal(kept, &error), password);
    EXPECT_EQ(error, "");
    EXPECT_NE(secrets::Keep(password, "again"), kept); // a new password is a new item
    EXPECT_EQ(secrets::Keep("", "empty"), "");

    // The older forms: scrambled, and typed in plain. Moving one twice gives the same reference.
    for (const std::string& old : {CTString::Scramble("old secret"), std::string("typed in")}) {
        SCOPED_TRACE(old);
        const std::string plain = CTString::Unscramble(old);
        EXPECT_EQ(secrets::Reveal(old), plain);
        const std::string moved = secrets::Migrate(old, "Dovrin Pro: moved");
        ASSERT_TRUE(secrets::IsReference(moved)) << moved;
        EXPECT_EQ(secrets::Reveal(moved), plain);
        EXPECT_EQ(secrets::Migrate(old, "Dovrin Pro: moved"), moved);
        EXPECT_EQ(secrets::Migrate(moved, "Dovrin Pro: moved"), moved);
    }
    EXPECT_EQ(secrets::Migrate("", "nothing"), "");

    EXPECT_EQ(secrets::Reveal("secret-store:00000000000000000000000000000000", &error), "");
    EXPECT_NE(error, "");

    // The store goes: a reference cannot be read, new passwords stay in the settings.
    peer.stop();
    EXPECT_FALSE(secrets::ServiceRuns());
    error.clear();
    EXPECT_EQ(secrets::Reveal(kept, &error), "");
    EXPECT_NE(error.find("not running"), std::string::npos) << error;
    const std::string fallback = secrets::Keep(password, "no store");
    EXPECT_TRUE(CTString::IsScrambledText(fallback)) << fallback;
    EXPECT_EQ(secrets::Reveal(fallback), password);
}

TEST_F(SecretStoreTest, WithoutASecretStorePasswordsStayScrambledInTheSettings) {
    ASSERT_FALSE(secrets::ServiceRuns());
    const std::string kept = secrets::Keep("secret", "no store");
    EXPECT_TRUE(CTString::IsScrambledText(kept)) << kept;
    EXPECT_EQ(secrets::Reveal(kept), "secret");
    // A password typed in plain gets scrambled; a scrambled one stays as it is.
    EXPECT_EQ(secrets::Migrate("typed in", "no store"), CTString::Scramble("typed in"));
    EXPECT_EQ(secrets::Migrate(kept, "no store"), kept);
    // A reference made where a store ran stays, and says why it cannot be read.
    const std::string reference = "secret-store:0123456789abcdef0123456789abcdef";
    EXPECT_EQ(secrets::Migrate(reference, "no store"), reference);
    std::string error;
    EXPECT_EQ(secrets::Reveal(reference, &error), "");
    EXPECT_NE(error, "");
}
