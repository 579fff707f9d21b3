/*
 * Drives the uninstall dialog against a made-up system and checks what is gone, what is left and
 * what lands in Failures. Each test seeds registry keys, files or the service state, opens the
 * form, sets its check boxes and clicks BitBtn1. The service side is played by a shell script
 * placed first on PATH: it answers from the file loadstate and appends its calls to systemctl.log,
 * both beside it in bin. The fixture also replaces the systemd and administrator checks, which
 * have to be put back after each test.
 */
#include "setup/uninstallform.h"

#include "foundation/core/registry.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/service.h"
#include "foundation/testsupport/guitest.h"
#include "platform/paths.h"
#include "platform/servicemanager.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    writeFileText(path, text);
}

// A stand-in systemctl on PATH that records its arguments and knows the service as installed,
// systemd running, root, and a configuration folder of the test's own for the start entry.
class Uninstall : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        bin = outside_.path().toStdString() + "/bin";
        platform::makeFolders(bin);
        setEnv("DOVRIN_SERVICE_DIR", outside_.path().toStdString() + "/service");
        setEnv("XDG_CONFIG_HOME", outside_.path().toStdString() + "/config");
        const char* path = std::getenv("PATH");
        // The script's folder goes in front so that its systemctl is found before a real one. The
        // rest of PATH is kept because the script itself needs dirname and cat.
        setEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
        // Each argument is logged with a bar after it and each call ends its line, so "disable X"
        // becomes "disable|X|". The answer to show is the text in loadstate, or not-found without
        // that file. A disable rewrites loadstate, so a later show no longer says loaded. Other
        // commands are only logged, and the script succeeds in every case.
        writeFileText(bin + "/systemctl", R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s|' "$@" >> "$dir/systemctl.log"
printf '\n' >> "$dir/systemctl.log"
case "$1" in
show) cat "$dir/loadstate" 2>/dev/null || echo not-found ;;
disable) echo not-found > "$dir/loadstate" ;;
esac
exit 0
)");
        ::chmod((bin + "/systemctl").c_str(), 0755);
        writeFileText(bin + "/loadstate", "loaded\n");
        // The installed unit, which removing the service deletes.
        platform::makeFolders(outside_.path().toStdString() + "/service/systemd");
        writeFileText(outside_.path().toStdString() + "/service/systemd/DovrinService.service",
                      "[Unit]\n");
        platform::setSystemdCheck([] { return true; });
        CService::SetAdminTest([] { return true; });
    }
    // Both checks are set through functions that belong to no object, so without this reset the
    // replacements would outlive the fixture and reach later tests.
    void TearDown() override {
        platform::setSystemdCheck(nullptr);
        CService::SetAdminTest(nullptr);
        GuiTest::TearDown();
    }

    std::string calls() const { return readFileText(bin + "/systemctl.log"); }
    // One value under the Default subkey is enough to make the maker key exist in the given root.
    static void seedKey(HKEY root) {
        CRegistry reg(root);
        reg.SetSubKey("Default");
        reg.WriteString("Wizard", "1");
    }
    static bool makerKey(HKEY root) {
        return CRegistry::KeyExists(TUninstallForm::kMakerKey, root);
    }

    // Deletes the folder with everything in it when the fixture is destroyed, including bin, the
    // service units and the configuration folder.
    QTemporaryDir outside_;
    std::string bin;
};

TEST_F(Uninstall, NothingCheckedRemovesTheServiceAndTheStartEntryOnly) {
    seedKey(HKEY_CURRENT_USER);
    put(homePath("MailBoxes.xml"), "<x/>");
    ASSERT_TRUE(CRegSetup().SetAutoStart(true));
    const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart";
    // Proves the start entry exists beforehand; otherwise finding the folder empty after the click
    // would show nothing. fs::is_empty throws on a missing path, so the later check also needs the
    // autostart folder itself to remain.
    ASSERT_FALSE(fs::is_empty(entry));

    TUninstallForm form;
    form.show();
    EXPECT_FALSE(form.RemoveFaxPrintersButton->isVisible()); // no "dormisk" beside the program
    form.BitBtn1->click();
    EXPECT_TRUE(form.Done);
    EXPECT_FALSE(form.isVisible());
    // The bars tie the arguments together in order, so this matches only a stop that carries
    // --no-block directly before the unit name.
    EXPECT_NE(calls().find("stop|--no-block|DovrinService.service|"), std::string::npos) << calls();
    EXPECT_NE(calls().find("disable|"), std::string::npos) << calls();
    EXPECT_TRUE(fs::is_empty(entry));
    EXPECT_TRUE(makerKey(HKEY_CURRENT_USER));
    EXPECT_TRUE(fs::exists(homePath("MailBoxes.xml")));
    EXPECT_TRUE(form.Failures.empty());
    EXPECT_FALSE(
        fs::exists(outside_.path().toStdString() + "/service/systemd/DovrinService.service"));
}

TEST_F(Uninstall, WaitsASecondAfterRemovingAnInstalledServiceOnly) {
    const struct { const char* loadState; std::int64_t waited; } cases[] = {{"loaded\n", 1000},
                                                                         {"not-found\n", 0}};
    for (const auto& c : cases) {
        // Written anew for each round, because a disable in the round before changes the file.
        writeFileText(bin + "/loadstate", c.loadState);
        TUninstallForm form;
        form.show();
        // Taken after show(), so only the time spent in the click is measured: 1000 ticks when the
        // state was loaded, 0 when it was not-found.
        const std::int64_t before = clock_.ticks();
        form.BitBtn1->click();
        EXPECT_TRUE(form.Done);
        EXPECT_EQ(clock_.ticks() - before, c.waited) << c.loadState;
    }
}

TEST_F(Uninstall, FilesGoOnlyWhenListedAndNoLinkIsFollowed) {
    const std::string secret = outside_.path().toStdString() + "/secret.txt";
    const std::string faxes = outside_.path().toStdString() + "/faxes";
    put(secret, "keep me");
    put(faxes + "/fax.tif", "outside fax");
    for (const char* name : {"Messages/a.wav", "Messages/sub/b.wav", "Greetings/g.wav",
                             "Backups/x.zip", "MailBoxes.xml", "RX Call History.log", "x.TXT",
                             "dovrin", "notes.md", "Personal Sounds/p.wav"})
        put(homePath(name), "data");
    // Three kinds of link: one to a file in the data folder, one to a file inside Greetings, and
    // one standing in for the Sent Faxes folder. The first two are removed as links and the third
    // stays, but in all three cases the target must be untouched.
    ASSERT_EQ(::symlink(secret.c_str(), homePath("link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), homePath("Greetings/in.txt").c_str()), 0);
    ASSERT_EQ(::symlink(faxes.c_str(), homePath("Sent Faxes").c_str()), 0);

    TUninstallForm form;
    form.show();
    form.DeleteFilesButton->setChecked(true);
    form.BitBtn1->click();
    // symlink_status looks at the link itself, where a plain exists would follow it and ask about
    // the target. Messages loses its own files but keeps its subfolder, while Greetings and
    // Backups go as a whole, and x.TXT shows that an upper-case extension counts too.
    for (const char* gone : {"Messages/a.wav", "Greetings", "Backups", "MailBoxes.xml",
                             "RX Call History.log", "x.TXT", "link.txt"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(homePath(gone)))) << gone;
    for (const char* kept :
         {"Messages/sub/b.wav", "dovrin", "notes.md", "Personal Sounds/p.wav", "Sent Faxes"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(homePath(kept)))) << kept;
    EXPECT_EQ(readFileText(secret), "keep me");
    EXPECT_EQ(readFileText(faxes + "/fax.tif"), "outside fax");
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(form.Failures.empty()) << form.Failures.front();
}

TEST_F(Uninstall, RefusesADataFolderThatIsHomeOrTheResourceFolder) {
    put(homePath("MailBoxes.xml"), "<x/>");
    put(homePath("Greetings/g.wav"), "greeting");
    for (const char* variable : {"HOME", "DOVRIN_RESOURCES"}) {
        // Copied into a string because the pointer from getenv may not survive the setEnv below.
        // The optional keeps an unset variable apart from an empty one, so it can be unset again
        // afterwards.
        const std::optional<std::string> was =
            std::getenv(variable) ? std::optional<std::string>(std::getenv(variable))
                                  : std::nullopt;
        // Makes the data folder the same as the folder this variable names, which must be enough
        // to refuse the whole deletion with a single failure entry.
        setEnv(variable, home());
        TUninstallForm form;
        form.show();
        form.DeleteFilesButton->setChecked(true);
        form.BitBtn1->click();
        EXPECT_TRUE(fs::exists(homePath("MailBoxes.xml"))) << variable;
        EXPECT_TRUE(fs::exists(homePath("Greetings/g.wav"))) << variable;
        ASSERT_EQ(form.Failures.size(), 1u) << variable;
        EXPECT_NE(form.Failures[0].find("No files were deleted"), std::string::npos);
        if (was)
            setEnv(variable, *was);
        else
            unsetEnv(variable);
    }
    EXPECT_NE(logText().find("No files were deleted"), std::string::npos); // the closing box
}

TEST_F(Uninstall, BothRootsLoseTheMakerKey) {
    // In the last two cases one root has no key, and Failures must still be empty: a key that was
    // not there is no error.
    const struct { bool machine, user; } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        if (c.machine) seedKey(HKEY_LOCAL_MACHINE);
        if (c.user) seedKey(HKEY_CURRENT_USER);
        TUninstallForm form;
        form.show();
        form.RemoveEntriesButton->setChecked(true);
        form.BitBtn1->click();
        EXPECT_FALSE(makerKey(HKEY_LOCAL_MACHINE));
        EXPECT_FALSE(makerKey(HKEY_CURRENT_USER));
        EXPECT_TRUE(form.Failures.empty());
    }
}

TEST_F(Uninstall, ARefusingMachineRootIsReported) {
    seedKey(HKEY_LOCAL_MACHINE);
    seedKey(HKEY_CURRENT_USER);
    TUninstallForm form;
    // For the machine root this returns false without touching the registry; any other root goes
    // on to the real deletion. The user key must therefore still be removed after the machine root
    // has refused.
    form.DeleteKeyTree = [](HKEY root, const std::string& key) {
        return root != HKEY_LOCAL_MACHINE && CRegistry::DeleteKeyTree(root, key);
    };
    form.show();
    form.RemoveEntriesButton->setChecked(true);
    form.BitBtn1->click();
    EXPECT_TRUE(makerKey(HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(makerKey(HKEY_CURRENT_USER));
    ASSERT_EQ(form.Failures.size(), 1u);
    EXPECT_NE(form.Failures[0].find("for the whole computer"), std::string::npos);
    EXPECT_NE(logText().find("for the whole computer"), std::string::npos);
}

} // namespace
