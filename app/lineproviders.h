#pragma once

// The program's line providers: the simulated modem's line, joined by a voice modem on a serial
// device when the profile names one ("ModemDevice", "ModemSpeed"; the reset string is
// "RSFaxModemInit"). Installed as the process's provider at start-up; the serial line's
// configuration window edits the device and the speed, which the next start uses.

#include "platform/tapi/providerset.h"
#include "platform/tapi/serialmodem.h"
#include "platform/tapi/simmodem.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class CRegSetup;
class QComboBox;
class QLineEdit;

struct LineProviderSettings {
    std::string device;      // empty: no serial modem
    unsigned speed = 115200;
    std::string resetString; // "RSFaxModemInit"
    std::string faxReceiveInit; // "RXFaxModemInit"
    std::string faxSendInit;    // "TXFaxModemInit"
};

// The profile's values (written with their defaults on first read). A speed that is no port
// speed is logged and read as 115200; the stored value stays.
LineProviderSettings ReadLineProviderSettings(CRegSetup& setup,
                                              const std::function<void(const std::string&)>& log);
bool IsPortSpeed(unsigned speed);

class LineProviders {
public:
    // With a device: the serial line (device 0) and the simulated modem's, installed as the
    // process's provider. Without one the process keeps its own simulated modem.
    LineProviders(const LineProviderSettings& settings,
                  std::function<void(const std::string&)> log);
    ~LineProviders();
    LineProviders(const LineProviders&) = delete;
    LineProviders& operator=(const LineProviders&) = delete;

    bool installed() const { return set_ != nullptr; }
    // The simulated modem of the set; null when none was installed.
    platform::tapi::SimModem* sim() const { return sim_.get(); }
    platform::tapi::SerialModem* serial() const { return serial_.get(); }
    // What the configuration window stores (the main program writes the profile's values).
    void setConfigStore(std::function<void(const std::string& device, unsigned speed)> store);

private:
    std::unique_ptr<platform::tapi::SerialModem> serial_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<platform::tapi::ProviderSet> set_;
    std::function<void(const std::string&, unsigned)> store_;
};

// The serial line's configuration window: the device's path and the port speed.
class TModemPortForm : public QDialog {
    Q_OBJECT
public:
    explicit TModemPortForm(QWidget* parent = nullptr);
    void Load(const std::string& device, unsigned speed);
    std::string Device() const;
    unsigned Speed() const;

    QLineEdit* DeviceEdit = nullptr;
    QComboBox* SpeedCombo = nullptr;
};
