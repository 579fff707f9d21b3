// The lookup set-up window: its fields from the settings, the preset sites of "lookup.ini", the
// test of the edited template, and only web addresses handed to the browser.

#include "contacts/lookupsetupform.h"
#include "contacts/testsupport/scopedhooks.h"
#include "contacts/weblookup.h"
#include "foundation/core/registry.h"
#include "foundation/testsupport/guitest.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

namespace {

// Holds the form and the hook state that the tests share. The settings helpers use the "Default"
// profile, the same one that shown() gives the form, so a test sees what the form reads and
// writes.
class LookupSetup : public GuiTest {
protected:
    void TearDown() override {
        hooks_.set(&ContactsHooks::openWebAddress, nullptr);
        GuiTest::TearDown();
    }
    // The browser stand-in: every address it would open.
    void fakeBrowser() {
        hooks_.set(&ContactsHooks::openWebAddress,
                   [this](const std::string& address, std::string&) {
                       opened.push_back(address);
                       return true;
                   });
    }
    // Opens its own CRegistry on each call, so the value comes from the settings and not from
    // anything the form holds.
    static std::string setting(const std::string& name) {
        CRegistry registry;
        registry.SetSubKey("Default");
        return registry.ReadString(name);
    }
    static void setSetting(const std::string& name, const std::string& value) {
        CRegistry registry;
        registry.SetSubKey("Default");
        registry.WriteString(name, value);
    }
    std::unique_ptr<TLookupSetupForm> shown() {
        auto form = std::make_unique<TLookupSetupForm>();
        form->SetProfile("Default");
        form->show();
        return form;
    }
    std::vector<std::string> opened;
    // Declared after opened and so destroyed before it; the lambda set through this member appends
    // to that vector.
    ScopedContactsHooks hooks_{GetContactsHooks()};
};

} // namespace

TEST_F(LookupSetup, FieldsComeFromTheSettingsAndOKWritesThem) {
    auto form = shown();
    EXPECT_EQ(form->windowTitle(), "Lookup name setup");
    EXPECT_EQ(form->LookupMenuName->text(), "Switchboard");
    EXPECT_EQ(form->LookupURL->text(), CWebLookup::kDefaultTemplate);
    // The test number is stored in three parts: "202" + "555" + "0143" gives 2025550143.
    EXPECT_EQ(form->AreaCodeEdit->text() + form->PrefixEdit->text() + form->NumberEdit->text(),
              "2025550143");
    // The defaults were written on the first read.
    EXPECT_EQ(setting("LUPrefix"), "555");
    EXPECT_EQ(setting("LUName"), "Switchboard");
    // No "lookup.ini": no preset.
    for (QPushButton* b : form->Buttons)
        EXPECT_FALSE(b->isVisible());

    // Cancel must drop the edits: the name stays "Switchboard" and the area code stays "202".
    form->LookupMenuName->setText("Other");
    form->LookupURL->setText("https://other.example/<number>");
    form->AreaCodeEdit->setText("713");
    form->CancelButton->click();
    EXPECT_EQ(setting("LUName"), "Switchboard");
    EXPECT_EQ(setting("LUAreacode"), "202");

    // A new form starts from the settings again, so only the edits made here can reach them
    // through OK. The number field is left alone and must come back as "0143".
    auto again = shown();
    again->LookupMenuName->setText("Other");
    again->LookupURL->setText("https://other.example/<number>");
    again->AreaCodeEdit->setText("713");
    again->OKButton->click();
    EXPECT_EQ(setting("LUName"), "Other");
    EXPECT_EQ(setting("LUURL"), "https://other.example/<number>");
    EXPECT_EQ(setting("LUAreacode"), "713");
    EXPECT_EQ(setting("LUNumber"), "0143");
}

TEST_F(LookupSetup, SevenPresetsGiveSixButtons) {
    std::string ini = "[Names]\n";
    for (int n = 1; n <= 7; ++n)
        ini += "Name" + std::to_string(n) + "=Site " + std::to_string(n) + "\n";
    ini += "[URLS]\n";
    for (int n = 1; n <= 7; ++n)
        ini +=
            "url" + std::to_string(n) + "=https://site" + std::to_string(n) + ".example/<number>\n";
    writeFileText(platform::dataWritePath("lookup.ini"), ini);

    auto form = shown();
    // Asserted, since the next line reads index 6. The seventh template is kept in the list
    // although no button stands for it.
    ASSERT_EQ(form->PresetTemplates().size(), 7u);
    EXPECT_EQ(form->PresetTemplates()[6], "https://site7.example/<number>");
    for (int i = 0; i < TLookupSetupForm::kPresetButtons; ++i) {
        EXPECT_TRUE(form->Buttons[i]->isVisible()) << i;
        EXPECT_EQ(form->Buttons[i]->text().toStdString(), "Site " + std::to_string(i + 1));
    }
    // Buttons count from 0, so index 2 is the third preset. A click fills both the name and the
    // address.
    form->Buttons[2]->click();
    EXPECT_EQ(form->LookupMenuName->text(), "Site 3");
    EXPECT_EQ(form->LookupURL->text(), "https://site3.example/<number>");
}

TEST_F(LookupSetup, TestOpensTheEditedTemplate) {
    fakeBrowser();
    // The stored address differs from the edited one, so the opened address tells which of them
    // the test button used.
    setSetting("LUURL", "https://stored.example/<number>");
    auto form = shown();
    // <number> stands twice to show that each occurrence is replaced, not just the first.
    form->LookupURL->setText(
        "https://edited.example/?a=<areacode>&p=<prefix>&n=<number>&again=<number>");
    form->AreaCodeEdit->setText("713");
    form->PrefixEdit->setText("555");
    form->NumberEdit->setText("1212");
    form->TestButton->click();
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://edited.example/?a=713&p=555&n=1212&again=1212"}));
    // Testing stores nothing.
    EXPECT_EQ(setting("LUURL"), "https://stored.example/<number>");
}

TEST_F(LookupSetup, OnlyWebAddressesOpen) {
    fakeBrowser();
    auto form = shown();
    const std::string refusal = "The lookup address must begin with http:// or https://";
    std::size_t boxes = 0;
    for (const char* templ : {"file:///bin/sh", "/usr/bin/xterm", "javascript:x"}) {
        form->LookupURL->setText(templ);
        form->TestButton->click();
        // The log keeps growing over the loop, so the expected count goes 1, 2, 3: one new box for
        // each refused template.
        EXPECT_TRUE(opened.empty()) << templ;
        // The refusal is a box (logged and answered in unattended runs).
        EXPECT_EQ(countOf(logText(), refusal), ++boxes) << templ;
    }
}

TEST_F(LookupSetup, APartHoldingParametersArrivesEncodedAsOneArgument) {
    // The real opener path: a stand-in xdg-open that writes its arguments.
    const std::string bin = homePath("bin");
    platform::makeFolders(bin);
    const std::string opener = bin + "/xdg-open";
    // The script writes one argument per line to a temporary file and then renames it. The wait
    // below checks only that the file exists, so it must appear complete.
    writeFileText(opener, "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\" && "
                          "mv \"$0.out.tmp\" \"$0.out\"\n");
    ::chmod(opener.c_str(), 0755);
    const char* path = std::getenv("PATH");
    setEnv("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));

    auto form = shown();
    form->LookupURL->setText("https://x.example/?n=<number>&p=<prefix>");
    form->AreaCodeEdit->setText("");
    form->PrefixEdit->setText("");
    // The ampersand would start a second parameter "x" if it went into the address unencoded.
    form->NumberEdit->setText("12&x=1");
    form->TestButton->click();

    // The opener is a separate process, so the wait needs real time: a look every 10 ms, for 10 s
    // at most.
    platform::RealClock real;
    const std::string out = opener + ".out";
    const std::int64_t start = real.ticks();
    while (::access(out.c_str(), F_OK) != 0 && real.ticks() - start < 10000)
        real.sleep(10);
    const std::string args = readFileText(out);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 1) << args; // one argument
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(args.rfind("https://x.example/?n=", 0), 0u) << args;
    EXPECT_EQ(args.find("&x="), std::string::npos) << args;
}
