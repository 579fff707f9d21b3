/*
 * Steps the first-run wizard through its modem search, the copy from an older installation, the
 * speech test and its ways of closing, with simulated lines and a test clock in place of hardware
 * and real waiting. Tests open a form on the fixture's settings, act on its buttons or methods,
 * and read the result from the settings record, the form's labels and memo, or the log. Searching
 * and copying go on in timed steps, so a test has to advance the clock until Searching() or
 * Copying() turns false.
 */
#include "setup/welcomewizardform.h"

#include "foundation/core/registry.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/tapi/simmodem.h"
#include "telephony/testsupport/fakespeech.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::tapi::LineSpec;
using platform::tapi::SimModem;

// Creates missing parent folders, so an older installation can be laid out file by file.
void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    writeFileText(path, text);
}

// Without voice the media modes are reduced to data modem alone, which makes the wizard's test
// turn the line down; with voice the defaults of LineSpec stay.
LineSpec line(const std::string& name, bool voice = true) {
    LineSpec spec;
    spec.name = name;
    if (!voice) spec.mediaModes = platform::tapi::LINEMEDIAMODE_DATAMODEM;
    return spec;
}

class Wizard : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        settings.LoadProfile("Default");
    }

    // The form gets the addresses of settings and sim, not copies, so a test has to declare sim
    // before the form that uses it. A form that is not stored, as in open(sim)->close(), is
    // destroyed at the end of that statement.
    std::unique_ptr<TWelcomeWizardForm> open(SimModem& sim) {
        auto form = std::make_unique<TWelcomeWizardForm>();
        form->Settings = &settings;
        form->Profile = "Default";
        form->Provider = &sim;
        form->show();
        return form;
    }
    // Runs the search to its end.
    void search(TWelcomeWizardForm& form, bool showAll) {
        // The loop stops after 20 waits, so a search that never ends fails the assertion instead
        // of hanging. That assertion only leaves this helper; the calling test carries on.
        form.FindModems(showAll);
        for (int i = 0; i < 20 && form.Searching(); ++i)
            clock_.advance(TWelcomeWizardForm::kDeviceWaitMs);
        ASSERT_FALSE(form.Searching());
    }
    bool connectBit() const { return settings.Record().Flags4 & SETUP_RECORD::kConnectAtStart; }

    // Shared by all forms of one test, so what one form stores on Done is what the next one opened
    // finds.
    CRegSetup settings;
};

TEST_F(Wizard, DoneKeepsTheNamedModemOrStoresTheChosenOne) {
    SimModem sim({line("Simulated Voice Modem"), line("Second Voice Modem")});
    settings.WriteString("InputDevice", "Microphone");

    // A named modem that exists stays with its connect bit when no search was made.
    SetRecordText(settings.Record().ModemName, "Simulated Voice Modem");
    // Set by hand, so that finding it after Done shows it was kept.
    settings.Record().Flags4 |= SETUP_RECORD::kConnectAtStart;
    open(sim)->DoneButton->click();
    EXPECT_EQ(RecordText(settings.Record().ModemName), "Simulated Voice Modem");
    EXPECT_TRUE(connectBit());
    EXPECT_EQ(settings.ReadValue("Wizard"), "1");
    EXPECT_EQ(settings.ReadValue("InputDevice"), "Microphone");

    // None named: the name is stored empty and the bit cleared.
    SetRecordText(settings.Record().ModemName, "");
    // The connect bit is still set from the step before, so reading it as false afterwards shows
    // that Done cleared it.
    open(sim)->DoneButton->click();
    EXPECT_EQ(RecordText(settings.Record().ModemName), "");
    EXPECT_FALSE(connectBit());

    // After a search the chosen device.
    auto form = open(sim);
    search(*form, false);
    // Index 1 is the second line of sim. Done must store its name in place of the empty one and
    // set the connect bit again.
    form->ModemList->setCurrentIndex(1);
    form->DoneButton->click();
    EXPECT_EQ(RecordText(settings.Record().ModemName), "Second Voice Modem");
    EXPECT_TRUE(connectBit());
}

TEST_F(Wizard, SkippedDevicesAreListedOnlyWhenShowingAll) {
    for (const char* name : {"WAN Miniport (PPTP)", "H323 Line", "LPT1 Modem"}) {
        // Each name is searched for both ways with a fresh sim. Showing all only adds the device
        // to the list; the log must have no "Testing... " entry for it in either case.
        for (const bool showAll : {false, true}) {
            SimModem sim({line(name)});
            auto form = open(sim);
            search(*form, showAll);
            EXPECT_EQ(form->ModemList->findText(name) >= 0, showAll) << name << showAll;
            EXPECT_EQ(logText().find(std::string("Testing... ") + name), std::string::npos);
        }
    }
}

TEST_F(Wizard, TheCountOfPassingLinesIsShownAndDevicesAreTestedApart) {
    struct Case {
        std::vector<LineSpec> lines;
        std::string text;
    };
    const Case cases[] = {
        {{line("Data Only", false)}, "No modems found."},
        {{line("Voice A"), line("Data Only", false)},
         "1 modem was found. This is the one we will use."},
        {{line("Voice A"), line("Voice B")},
         "2 modems were found. Pick the one you would like to use."},
    };
    for (const Case& c : cases) {
        SimModem sim(c.lines);
        auto form = open(sim);
        form->FindModems(false);
        // Looked at before the clock moves: FindModems deals with the first device at once, and
        // only what follows has to wait.
        EXPECT_TRUE(form->StatusLabel->text().contains("Voice A") ||
                    form->StatusLabel->text().startsWith("Failed.... Data Only"))
            << form->StatusLabel->text().toStdString();
        // One millisecond short of the wait the search must still be running, even in the first
        // case, where there is just one line.
        clock_.advance(TWelcomeWizardForm::kDeviceWaitMs - 1);
        EXPECT_TRUE(form->Searching()); // the next device waits its 3000 ms
        clock_.advance(1);
        // Calls FindModems once more and then advances the clock until the search is over, so the
        // label holds its closing text.
        search(*form, false);
        EXPECT_TRUE(form->StatusLabel->text().startsWith(QString::fromStdString(c.text)))
            << form->StatusLabel->text().toStdString();
        // Holds for the "No modems found." case as well: a search without a result does not block
        // the wizard.
        EXPECT_TRUE(form->NextButton->isEnabled());
    }
}

TEST_F(Wizard, ALineThatCannotStartIsReportedAndTheWizardGoesOn) {
    SimModem sim({line("Simulated Voice Modem")});
    // Makes the next attempt to initialize a line fail, which is the one FindModems makes below.
    sim.failNext(platform::tapi::Op::LineInitialize, platform::tapi::LINEERR_OPERATIONFAILED);
    auto form = open(sim);
    form->ShowPage(1);
    // Next has to be off at this point, so that finding it on later can be put down to the search
    // that failed.
    ASSERT_FALSE(form->NextButton->isEnabled());
    form->FindModems(false);
    EXPECT_FALSE(form->Searching());
    EXPECT_NE(logText().find("Can't Intialize line. Reason: "), std::string::npos);
    EXPECT_TRUE(form->NextButton->isEnabled());
}

// The modem page goes on once a modem is chosen: the one the settings name, without a search.
TEST_F(Wizard, TheModemPageGoesOnWithTheChosenModem) {
    SimModem sim({line("Simulated Voice Modem")});
    struct Case {
        const char* named;
        bool next;
    };
    // "Gone Modem" is named in the settings but is not among the lines of sim, so it counts the
    // same as no name at all.
    for (const Case c :
         {Case{"Simulated Voice Modem", true}, Case{"", false}, Case{"Gone Modem", false}}) {
        SCOPED_TRACE(c.named);
        SetRecordText(settings.Record().ModemName, c.named);
        auto form = open(sim);
        form->ShowPage(1);
        EXPECT_EQ(form->NextButton->isEnabled(), c.next);
    }
    // A modem found by the search enables it at once, as any ended search does.
    auto form = open(sim);
    // The settings still name "Gone Modem" from the last round, so it is the search that enables
    // the button here.
    form->ShowPage(1);
    search(*form, false);
    EXPECT_TRUE(form->NextButton->isEnabled());
    // Leaving the page and coming back must not lose the result of the search.
    form->ShowPage(2);
    form->ShowPage(1);
    EXPECT_TRUE(form->NextButton->isEnabled());
}

TEST_F(Wizard, TheCopyOfferIsMadeOncePerUser) {
    SimModem sim;
    {
        // This first form finds no older installation, yet opening it already uses up the offer
        // for this user.
        auto form = open(sim);
        EXPECT_FALSE(form->CopyButton->isVisible()); // nothing to copy, but asked
    }
    CRegistry user(HKEY_CURRENT_USER);
    user.SetSubKey("Default");
    const std::string old = homePath("old");
    // The folder really exists, so a missing folder cannot be what hides the button; only the
    // earlier asking can.
    fs::create_directories(old);
    user.WriteString("EXE", old + "/dovrin");
    auto form = open(sim);
    EXPECT_FALSE(form->CopyButton->isVisible());
    EXPECT_FALSE(form->FindOlderInstall());
}

TEST_F(Wizard, CopiesNewRegularFilesOnly) {
    QTemporaryDir oldDir, outsideDir;
    const std::string old = oldDir.path().toStdString();
    const std::string outside = outsideDir.path().toStdString() + "/secret.wav";
    put(old + "/Greetings/one.wav", "old greeting");
    put(old + "/Greetings/keep.wav", "old keep");
    put(outside, "secret");
    // Three files for three rules: one.wav is new and is copied, keep.wav already exists at the
    // target and stays as it is, and link.wav is a symbolic link and is skipped.
    ASSERT_EQ(::symlink(outside.c_str(), (old + "/Greetings/link.wav").c_str()), 0);
    put(homePath("Greetings/keep.wav"), "mine");
    CRegistry user(HKEY_CURRENT_USER);
    user.SetSubKey("Default");
    // The offer rests on the folder in this path: no file named dovrin is put there, and the
    // button still appears.
    user.WriteString("EXE", old + "/dovrin");

    SimModem sim;
    auto form = open(sim);
    ASSERT_TRUE(form->CopyButton->isVisible());
    EXPECT_TRUE(form->OlderInstallLabel->text().contains(QString::fromStdString(old)));
    form->CopyButton->click();
    for (int i = 0; i < 20 && form->Copying(); ++i)
        clock_.advance(TWelcomeWizardForm::kCopyLineWaitMs);
    const QString memo = form->CopyMemo->toPlainText();
    // The line break belongs to the check: without it the text would also match a line with
    // "files", and with one file copied the singular is wanted.
    EXPECT_TRUE(memo.contains("Copied 1 greetings file\n")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("Copied 0 messages files")) << memo.toStdString();
    EXPECT_TRUE(memo.endsWith("Done with copy"));
    EXPECT_EQ(readFileText(homePath("Greetings/one.wav")), "old greeting");
    EXPECT_EQ(readFileText(homePath("Greetings/keep.wav")), "mine");
    // symlink_status would also find a link that had been copied as a link, even one whose target
    // is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(homePath("Greetings/link.wav"))));
}

TEST_F(Wizard, AFailedCopyEndsInAnErrorAndCountsWhatWasCopied) {
    QTemporaryDir oldDir;
    const std::string old = oldDir.path().toStdString();
    put(old + "/Greetings/one.wav", "old greeting");
    put(old + "/Greetings/two.wav", "old greeting");
    put(old + "/Messages/m.wav", "old message");
    // A plain file with the folder's name, so m.wav has nowhere to go and the copy fails there.
    put(homePath("Messages"), "a file where the folder should be");
    CRegistry user(HKEY_CURRENT_USER);
    user.SetSubKey("Default");
    user.WriteString("EXE", old + "/dovrin");

    SimModem sim;
    auto form = open(sim);
    ASSERT_TRUE(form->CopyButton->isVisible());
    form->CopyButton->click();
    for (int i = 0; i < 20 && form->Copying(); ++i)
        clock_.advance(TWelcomeWizardForm::kCopyLineWaitMs);
    const QString memo = form->CopyMemo->toPlainText();
    // Greetings are copied before messages, so both files are already counted when the failure
    // comes. The total stays at 2 and the memo ends with the error in place of the closing line.
    EXPECT_TRUE(memo.contains("Copied 2 greetings files")) << memo.toStdString();
    EXPECT_TRUE(memo.endsWith("Error copying files")) << memo.toStdString();
    EXPECT_FALSE(memo.contains("Done with copy"));
    EXPECT_EQ(form->CopiedTotal(), 2);
}

// The speech test speaks on the playing device the profile chose, not the system's default.
TEST_F(Wizard, TheSpeechTestPlaysOnTheChosenDevice) {
    std::unique_ptr<platform::Host> host = platform::createHost({"virtual"});
    // setHost is given a bare pointer while the unique_ptr keeps ownership, so it has to be
    // cleared at the end, before host is destroyed.
    platform::setHost(host.get());
    platform::PacedDeviceOptions o;
    o.name = "Wizard Test Speaker";
    o.formatFlags = platform::kFormat4M16;
    const int speaker =
        platform::host().addOutputDevice(std::make_shared<platform::ClockPacedOutput>(o));
    // The profile stores the device by name, whereas the speech engine is expected to receive the
    // number that addOutputDevice returned.
    settings.WriteString("OutputDevice", o.name);
    {
        fakespeech::Sapi5Fake fake;
        SimModem sim;
        auto form = open(sim);
        form->TestSpeechClick();
        ASSERT_TRUE(form->Speech);
        ASSERT_FALSE(fake.script.audioOuts.empty());
        EXPECT_EQ(fake.script.audioOuts.back().second, speaker);
        EXPECT_EQ(fake.script.spoken, std::vector<std::string>{"Welcome to Dovrin speech."});
        // The form goes first, while the speech fake, sim and the host it used are all still
        // there.
        form.reset();
    }
    platform::setHost(nullptr);
}

TEST_F(Wizard, ClosingBeforeDoneAsksToSave) {
    SimModem sim;
    open(sim)->close();
    EXPECT_NE(logText().find("Save changes?"), std::string::npos);
    EXPECT_EQ(settings.ReadValue("Wizard"), "1"); // unattended: the default answer, Yes

    // The log already has the question from the first form, so searching for it would prove
    // nothing. The count taken here must be unchanged after a close that follows Done.
    const std::size_t asked = countOf(logText(), "Save changes?");
    auto form = open(sim);
    form->DoneButton->click();
    form->close();
    EXPECT_EQ(countOf(logText(), "Save changes?"), asked);
}

TEST_F(Wizard, IsNotShownWhereNobodyCanAnswer) {
    EXPECT_FALSE(RunWelcomeWizard(settings, "Default", true, nullptr));
    EXPECT_FALSE(RunWelcomeWizard(settings, "Default", false, nullptr)); // offscreen
    EXPECT_NE(logText().find("the first-run wizard is skipped"), std::string::npos);
    // Being skipped must not count as having been run: Done and a saved close write "1" here, and
    // a skipped wizard leaves the value empty.
    EXPECT_EQ(settings.ReadValue("Wizard"), "");
}

} // namespace
