// The program's line providers: the profile's serial modem values, the set they install and
// the serial line's configuration window.

#include "app/lineproviders.h"

#include "foundation/core/regsetup.h"
#include "tests/support/dovrintest.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace platform::tapi;

namespace {

// Checks how stored modem values become line settings, and how long the provider set built from
// them stays in place. The fixture loads a fresh profile and gathers log lines in a vector, so a
// test can tell a silent default from a reported one. Settings with a device replace the global
// provider for as long as the LineProviders object lives; destroying it brings the simulated modem
// back.
class LineProvidersTest : public DovrinTest {
protected:
    CRegSetup setup;
    std::vector<std::string> logLines;
    std::function<void(const std::string&)> log = [this](const std::string& s) {
        logLines.push_back(s);
    };
    void SetUp() override {
        DovrinTest::SetUp();
        setup.CreateProfile("Default");
        setup.LoadProfile("Default");
    }
};

TEST_F(LineProvidersTest, TheProfilesValuesWithTheirDefaultsAndAWrongSpeed) {
    LineProviderSettings s = ReadLineProviderSettings(setup, log);
    EXPECT_EQ("", s.device);
    EXPECT_EQ(115200u, s.speed);
    EXPECT_EQ("AT", s.resetString);
    EXPECT_EQ("115200", setup.ReadValue("ModemSpeed")); // written on first read
    EXPECT_TRUE(logLines.empty());

    struct Case {
        const char* stored;
        unsigned speed;
        bool logged;
    };
    // A rejected speed falls back to 115200 and is logged: "9600x" fails despite its leading
    // digits, and "12345" although it is a plain number.
    for (const Case& c : {Case{"57600", 57600, false}, Case{"fast", 115200, true},
                          Case{"9600x", 115200, true}, Case{"12345", 115200, true},
                          Case{"-1", 115200, true}}) {
        SCOPED_TRACE(c.stored);
        logLines.clear();
        setup.WriteString("ModemSpeed", c.stored);
        EXPECT_EQ(c.speed, ReadLineProviderSettings(setup, log).speed);
        EXPECT_EQ(c.logged, !logLines.empty());
        EXPECT_EQ(c.stored, setup.ReadValue("ModemSpeed")); // the stored value stays
    }
}

TEST_F(LineProvidersTest, ADeviceInstallsBothLinesAndTheWindowStoresItsValues) {
    {
        // An empty device name installs nothing, so the simulated modem stays the provider.
        LineProviders none(LineProviderSettings{}, log);
        EXPECT_FALSE(none.installed());
        EXPECT_NE(nullptr, dynamic_cast<SimModem*>(&provider()));
    }
    LineProviderSettings s;
    s.device = homePath("ttyACM0");
    s.speed = 57600;
    auto providers = std::make_unique<LineProviders>(s, log);
    ASSERT_TRUE(providers->installed());
    LineApp app = 0;
    std::uint32_t n = 0;
    ASSERT_EQ(0, provider().lineInitialize(&app, "test", [](const TapiMessage&) {}, &n));
    EXPECT_EQ(2u, n);
    LineDevCaps caps;
    ASSERT_EQ(0, provider().lineGetDevCaps(app, 0, 0x00010004, &caps));
    EXPECT_EQ("Voice Modem (" + s.device + ")", caps.lineName.value_or(""));
    LineHandle h = 0;
    // Nothing here creates the device path, so the line is listed with its capabilities but
    // opening it reports no device.
    EXPECT_EQ(LINEERR_NODEVICE, provider().lineOpen(app, 0, &h, 0x00010004, 0,
                                                    LINECALLPRIVILEGE_OWNER,
                                                    LINEMEDIAMODE_INTERACTIVEVOICE));

    std::string device;
    unsigned speed = 0;
    providers->setConfigStore([&](const std::string& d, unsigned sp) {
        device = d;
        speed = sp;
    });
    // Scheduled before the configuration call, because the window is filled in and accepted while
    // that call is still running.
    platform::clock().schedule(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TModemPortForm*>(w);
            if (!form || !form->isVisible()) continue;
            EXPECT_EQ(57600u, form->Speed());
            // The blanks around the path are deliberate: the store must receive "/dev/ttyUSB1"
            // without them.
            form->DeviceEdit->setText("  /dev/ttyUSB1 ");
            form->SpeedCombo->setCurrentIndex(form->SpeedCombo->findData(230400u));
            form->findChild<QPushButton*>("OKButton")->click();
        }
    });
    EXPECT_EQ(0, provider().lineConfigProvider(nullptr, SerialModem::kProviderId));
    EXPECT_EQ("/dev/ttyUSB1", device);
    EXPECT_EQ(230400u, speed);

    // The application handle goes back to the provider that issued it, before the reset removes
    // that provider.
    EXPECT_EQ(0, provider().lineShutdown(app));
    providers.reset();
    EXPECT_NE(nullptr, dynamic_cast<SimModem*>(&provider()));
}

} // namespace
