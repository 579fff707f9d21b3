/*
 * Each test fills a CFileName through SetProfile and reads back the name fields. The default
 * profile gives plain names, another profile is put before its own files' names with a hyphen, and
 * a refused one leaves the checked names empty. Paths are expected under folder(), but
 * RegistryHive is expected as a bare file name.
 */
#include "foundation/core/filename.h"

#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

class FileNameTest : public DovrinTest {
protected:
    // The data folder with its trailing "/".
    std::string folder() const { return home() + "/"; }
};

TEST_F(FileNameTest, TheDefaultProfileUsesTheBareNames) {
    // Upper, lower and mixed case and the empty string all mean the default profile, yet Profile
    // keeps the spelling it was given.
    for (const char* profile : {"DEFAULT", "default", "Default", ""}) {
        CFileName names;
        ASSERT_TRUE(names.SetProfile(profile)) << profile;
        EXPECT_EQ(names.Profile, profile);
        EXPECT_EQ(names.RXCallHistory, folder() + "RX Call History.log") << profile;
        EXPECT_EQ(names.SpeedDial, folder() + "Dovrin Speed Dial.sd");
        EXPECT_EQ(names.TXCalls, folder() + "TX Calls.log");
        EXPECT_EQ(names.DialerHistory, folder() + "Dialer history.log");
        EXPECT_EQ(names.CallLog, folder() + "CALL.LOG");
        EXPECT_EQ(names.MailBoxes, folder() + "MailBoxes.xml");
        EXPECT_EQ(names.Contacts, folder() + "Contacts.xml");
        EXPECT_EQ(names.SchedCalls, folder() + "schedcalls.xml");
        EXPECT_EQ(names.PhoneBook, folder() + "Dovrin Phonebook.pb");
        EXPECT_EQ(names.SchedTimes, folder() + "schedtimes.xml");
        EXPECT_EQ(names.FaxNumbers, folder() + "faxnumbers.xml");
        EXPECT_EQ(names.OldMailBoxes, folder() + "MailBoxes.cmb");
        EXPECT_EQ(names.RegistryHive, "registry.hiv");
    }
}

TEST_F(FileNameTest, AnotherProfileGoesInFrontOfItsOwnFiles) {
    CFileName names;
    ASSERT_TRUE(names.SetProfile("Shop"));
    EXPECT_EQ(names.Profile, "Shop");
    EXPECT_EQ(names.RXCallHistory, folder() + "Shop-RX Call History.log");
    EXPECT_EQ(names.MailBoxes, folder() + "Shop-MailBoxes.xml");
    EXPECT_EQ(names.OldMailBoxes, folder() + "Shop-MailBoxes.cmb");
    EXPECT_EQ(names.PhoneBook, folder() + "Shop-Dovrin Phonebook.pb");
    // These two files are shared between profiles, so they carry no "Shop-" in front.
    EXPECT_EQ(names.FaxNumbers, folder() + "faxnumbers.xml");
    EXPECT_EQ(names.SchedTimes, folder() + "schedtimes.xml");
    EXPECT_EQ(names.RegistryHive, "Shop-registry.hiv");

    // A new profile replaces every name.
    ASSERT_TRUE(names.SetProfile("Default"));
    EXPECT_EQ(names.MailBoxes, folder() + "MailBoxes.xml");
    EXPECT_EQ(names.RegistryHive, "registry.hiv");
}

TEST_F(FileNameTest, AnUnsafeProfileGivesNoNames) {
    // Separators of both kinds, the parent folder and a leading hyphen are refused.
    for (const char* profile : {"../x", "a/b", "a\\b", "..", "-x"}) {
        CFileName names;
        // Filling the fields first matters: the empty names below then show that the refused call
        // cleared them, not that they were never set.
        ASSERT_TRUE(names.SetProfile("Shop"));
        EXPECT_FALSE(names.SetProfile(profile)) << profile;
        EXPECT_EQ(names.Profile, "") << profile;
        EXPECT_EQ(names.RXCallHistory, "") << profile;
        EXPECT_EQ(names.MailBoxes, "") << profile;
        EXPECT_EQ(names.FaxNumbers, "") << profile;
        EXPECT_EQ(names.RegistryHive, "") << profile;
    }
}
