// The real main window on the serial line and the simulated one: once the modem's device
// vanishes the window's line supervision opens the line again when the device is back. The
// serial side runs in real time, so this runs on the real clock (the slow one).

#include "app/lineproviders.h"
#include "app/tests/formfixture.h"
#include "platform/tapi/modememulator.h"

#include <QLabel>

using namespace platform::tapi;

namespace {

class SerialModemMainForm : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        platform::setClock(nullptr);
    }
    void TearDown() override {
        form_.reset();
        platform::clock().waitDispatching(50);
        lines_.reset();
        emulator_.reset();
        FormTest::TearDown();
    }
    static bool pump(const std::function<bool()>& pred, int ms) {
        auto end = platform::clock().ticks() + ms;
        while (!pred()) {
            if (platform::clock().ticks() > end) return false;
            platform::clock().waitDispatching(10);
        }
        return true;
    }
    std::unique_ptr<ModemEmulator> emulator_;
    std::unique_ptr<LineProviders> lines_;
};

TEST_F(SerialModemMainForm, TheWindowOpensTheSerialLineAgainOnceItsDeviceIsBack) {
    const std::string link = homePath("ttyACM0");
    emulator_ = std::make_unique<ModemEmulator>(link);
    const std::string name = "Voice Modem (" + link + ")";
    prepareProfile([&](CRegSetup& s) {
        s.WriteString("ModemDevice", link);
        SetRecordText(s.Record().ModemName, name);
        s.Record().Flags4 |= SETUP_RECORD::kConnectAtStart;
    });
    {
        CRegSetup s;
        s.LoadProfile("Default");
        lines_ = std::make_unique<LineProviders>(ReadLineProviderSettings(s, nullptr), nullptr);
    }
    ASSERT_TRUE(lines_->installed());
    TMainForm& form = makeForm();
    ASSERT_TRUE(pump([&] { return form.Call.Line && lines_->serial()->portOpen(); }, 20000));
    EXPECT_EQ(name, form.Call.Line->m_LineName);
    EXPECT_NE(std::string::npos, form.StatusLabel->text().toStdString().find(name));

    emulator_->unplug();
    ASSERT_TRUE(pump([&] { return !lines_->serial()->portOpen(); }, 10000));
    emulator_->plug();
    // The supervision resets the closed line and opens it again: the modem is set up anew.
    ASSERT_TRUE(pump([&] { return emulator_->countOf("AT+FCLASS=8") >= 2; }, 60000));
    ASSERT_TRUE(pump([&] { return form.Call.Line && lines_->serial()->portOpen(); }, 10000));
    EXPECT_EQ(name, form.Call.Line->m_LineName);
}

} // namespace
