// Speed-dial button records: the registry keys per profile and the one-time copy of the older
// product's buttons.

#include "contacts/speeddial.h"
#include "foundation/core/registry.h"
#include "tests/support/dovrintest.h"

namespace {

using SpeedDialButtons = DovrinTest;

// The older product counts its buttons from 0 and gives each a key of its own under
// HKEY_LOCAL_MACHINE, named SD plus the index. Index 44 for "Office" therefore lands in the key
// ending in Office\SD44.
void writeOld(const std::string& profile, int i, const std::string& label,
              const std::string& number) {
    CRegistry old(HKEY_LOCAL_MACHINE);
    old.SetBasePath("Software\\Pellix\\Vask Call\\Settings\\" + profile + "\\SD" +
                    std::to_string(i));
    old.WriteString("Button Label", label);
    old.WriteString("Number", number);
}

TEST_F(SpeedDialButtons, OlderButtonsAreCopiedOncePerProfile) {
    writeOld("Office", 0, "Home", "555-0100");
    writeOld("Office", 44, "Last", "555-0144");
    {
        TTGetSpeedDial record;
        record.SetProfile("Office");
        EXPECT_EQ(record.LoadButton(1), 1);
        EXPECT_EQ(record.Label, "Home");
        EXPECT_EQ(record.Number, "555-0100");
        // Old index i becomes button i + 1, so SD44 is read back as button 45.
        record.LoadButton(45);
        EXPECT_EQ(record.Label, "Last");
        // SD1 was not written, so loading button 2 has to empty the fields that still hold "Last"
        // from button 45.
        record.LoadButton(2);
        EXPECT_EQ(record.Label, "");
        EXPECT_EQ(record.Number, "");
        // With button 1 cleared, a second copy would show itself by bringing "Home" back.
        record.SaveButton(1, "", "");
    }
    CRegistry settings;
    settings.SetBasePath("Software\\Pellix\\Dovrin\\Settings\\Office\\");
    // The mark that the copy was done sits in the profile's own settings key.
    EXPECT_EQ(settings.ReadString("SpdUpdate"), "1");
    // A second use copies nothing, even after the button was cleared.
    TTGetSpeedDial again;
    again.SetProfile("Office");
    again.LoadButton(1);
    EXPECT_EQ(again.Label, "");
    EXPECT_EQ(again.Number, "");
}

TEST_F(SpeedDialButtons, ProfilesKeepTheirOwnButtons) {
    TTGetSpeedDial a;
    a.SetProfile("A");
    TTGetSpeedDial b;
    b.SetProfile("B");
    EXPECT_EQ(a.SaveButton(7, "Mum", "555-0107"), 1);
    // Both profiles write button 7 before either reads it, so a shared key would give A the label
    // "Shop".
    b.SaveButton(7, "Shop", "555-0207");
    a.LoadButton(7);
    b.LoadButton(7);
    EXPECT_EQ(a.Label, "Mum");
    EXPECT_EQ(b.Label, "Shop");
    EXPECT_EQ(b.Number, "555-0207");
    EXPECT_EQ(SpeedDialKey("A", 7), "Software\\Pellix\\Dovrin\\Settings\\A\\SD\\7");
    EXPECT_TRUE(CRegistry::KeyExists(SpeedDialKey("A", 7), CRegistry().RootKey()) ||
                CRegistry::KeyExists(SpeedDialKey("A", 7), HKEY_LOCAL_MACHINE));
}

} // namespace
