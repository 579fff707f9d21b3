/*
 * Turns command lines into a profile and a service flag, and profiles into bus names, and compares
 * each result with a table or a single value. Parsing and refusal are separate steps:
 * ProfileArgument hands back even an unusable profile, and ProfileRefusal then gives the reason,
 * or an empty text when the profile is accepted. No process or bus is needed, since the functions
 * are called directly with strings.
 */
#include "app/busname.h"
#include "app/profile.h"

#include <gtest/gtest.h>

#include <set>

TEST(ProfileArgument, CommandLineGivesProfileServiceFlagAndRefusal) {
    struct Case {
        std::string line;
        std::string profile;
        bool service;
        bool accepted;
    };
    // The marker "<s>" sets the service flag and has the text before it trimmed: " <s> " leaves
    // nothing, which becomes "Default". Length is accepted up to 64 characters and refused at 65.
    const Case cases[] = {
        {"", "Default", false, true},
        {"Work <s>", "Work", true, true},
        {" <s> ", "Default", true, true},
        {"<s>", "Default", true, true},
        {"0000", "Default", false, true},
        {"x0000 <s>", "x0000", true, true}, // after the marker "0000" is not looked for
        {"/Automation", "Default", false, true},
        {"-Embedding", "Default", false, true},
        {"/Embedding", "Default", false, true},
        {"-embedding /automation", "Default", false, true},
        {"Work ", "Work ", false, true}, // not trimmed without the marker
        {"installer", "installer", false, true},
        {"../x", "../x", false, false},
        {"a/b", "a/b", false, false},
        {"-x", "-x", false, false},
        {std::string(64, 'p'), std::string(64, 'p'), false, true},
        {std::string(65, 'p'), std::string(65, 'p'), false, false},
        {"bad\x01name", "bad\x01name", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.line + "\"");
        const ProfileChoice choice = ProfileArgument(c.line);
        EXPECT_EQ(choice.Profile, c.profile);
        EXPECT_EQ(choice.StartedByService, c.service);
        EXPECT_EQ(ProfileRefusal(choice.Profile).empty(), c.accepted)
            << ProfileRefusal(choice.Profile);
    }
}

TEST(ProfileArgument, ArgumentsAreJoinedByBlanksAfterTheProgram) {
    EXPECT_EQ(ProfileArgumentOf({"/usr/bin/dovrin"}).Profile, "Default");
    EXPECT_EQ(ProfileArgumentOf({"dovrin", "Home", "Office"}).Profile, "Home Office");
    // The arguments are joined to "Home <s>" first, so the marker is found although it came as an
    // argument of its own.
    const ProfileChoice s = ProfileArgumentOf({"dovrin", "Home", "<s>"});
    EXPECT_EQ(s.Profile, "Home");
    EXPECT_TRUE(s.StartedByService);
}

TEST(ProfileArgument, InstallAndUninstallAreWholeWordsWithoutCase) {
    EXPECT_TRUE(IsInstallCommand("install"));
    EXPECT_TRUE(IsInstallCommand("INSTALL"));
    EXPECT_FALSE(IsInstallCommand("installer"));
    EXPECT_FALSE(IsInstallCommand("install now"));
    EXPECT_TRUE(IsUninstallProfile("UnInstall"));
    EXPECT_FALSE(IsUninstallProfile("uninstall2"));
}

TEST(ProfileArgument, BusNamesAreValidAndDistinct) {
    struct Case {
        std::string profile, name;
    };
    // A byte other than an ASCII letter or digit becomes "_" and two hex digits: a blank gives
    // _20, and the two UTF-8 bytes of "ü" give _c3_bc. A leading digit is escaped too, because a
    // bus name element may not begin with one: "0000x" gives _30 and then 000x.
    const Case cases[] = {
        {"Default", "org.pellix.Dovrin.Default"}, {"Work", "org.pellix.Dovrin.Work"},
        {"Work ", "org.pellix.Dovrin.Work_20"},   {"0000x", "org.pellix.Dovrin._30000x"},
        {"a_b", "org.pellix.Dovrin.a_5fb"},       {"a.b-c", "org.pellix.Dovrin.a_2eb_2dc"},
        {"Büro", "org.pellix.Dovrin.B_c3_bcro"},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        EXPECT_EQ(DovrinBusName(c.profile), c.name);
        EXPECT_TRUE(seen.insert(DovrinBusName(c.profile)).second);
    }
    // "a_b" and the profile that spells its escape stay apart.
    EXPECT_NE(DovrinBusName("a_b"), DovrinBusName("a_5fb"));
}
