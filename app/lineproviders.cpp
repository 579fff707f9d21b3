/*
 * Connects the telephony layer to a serial modem named in the setup. ReadLineProviderSettings
 * turns the stored texts into settings. LineProviders builds the serial modem from them, puts a
 * simulated one beside it and keeps both installed as one provider while it lives. A device and
 * speed picked in the form go through the config hook to the store callback, not to the running
 * modem. One speed table serves both the check on reading and the form's list.
 */
#include "app/lineproviders.h"

#include "foundation/core/regsetup.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace {
constexpr std::array<unsigned, 8> kSpeeds = {9600, 19200, 38400, 57600, 115200, 230400, 460800,
                                             921600};
}

bool IsPortSpeed(unsigned speed) {
    for (unsigned s : kSpeeds)
        if (s == speed) return true;
    return false;
}

LineProviderSettings ReadLineProviderSettings(CRegSetup& setup,
                                              const std::function<void(const std::string&)>& log) {
    LineProviderSettings s;
    s.device = setup.ReadString("ModemDevice", "");
    const std::string speed = setup.ReadString("ModemSpeed", "115200");
    unsigned value = 0;
    try {
        std::size_t used = 0;
        unsigned long v = std::stoul(speed, &used);
        // The whole text must be a number: "57600" uses all 5 characters and counts, while "9600
        // baud" stops after 4 of 9 and leaves value at 0. Text that stoul rejects by throwing also
        // leaves 0, which is not in the table and so ends in the log branch.
        if (used == speed.size()) value = static_cast<unsigned>(v);
    } catch (...) {
    }
    if (IsPortSpeed(value)) {
        s.speed = value;
    } else if (log) {
        log("ModemSpeed \"" + speed + "\" is no port speed; 115200 is used");
    }
    s.resetString = setup.ReadString("RSFaxModemInit", "AT");
    s.faxReceiveInit = setup.ReadString("RXFaxModemInit", "");
    s.faxSendInit = setup.ReadString("TXFaxModemInit", "");
    return s;
}

LineProviders::LineProviders(const LineProviderSettings& settings,
                             std::function<void(const std::string&)> log) {
    // Without a device nothing is built or installed, and set_ stays null, which the destructor
    // checks.
    if (settings.device.empty()) return;
    platform::tapi::SerialModemConfig c;
    c.device = settings.device;
    c.speed = settings.speed;
    c.resetString = settings.resetString;
    c.faxReceiveInit = settings.faxReceiveInit;
    c.faxSendInit = settings.faxSendInit;
    c.log = std::move(log);
    serial_ = std::make_unique<platform::tapi::SerialModem>(c);
    sim_ = std::make_unique<platform::tapi::SimModem>();
    // The set gets plain pointers, so serial_ and sim_ keep ownership and must live as long as it
    // is in use. kHandleBase is the border between the two members' numbers.
    set_ = std::make_unique<platform::tapi::ProviderSet>(std::vector<platform::tapi::ProviderSet::Member>{
        {serial_.get(), platform::tapi::SerialModem::kHandleBase, 0x80000000u},
        {sim_.get(), 0, platform::tapi::SerialModem::kHandleBase}});
    // The hook holds this, so the object must stay at its address while the modem can call it.
    // parent has to be a QWidget pointer or null, as the cast can't check it. Accepting and
    // cancelling both return 0.
    serial_->setConfigHook([this](void* parent) -> std::int32_t {
        TModemPortForm form(static_cast<QWidget*>(parent));
        form.Load(serial_->config().device, serial_->config().speed);
        if (ExecModal(&form) != QDialog::Accepted) return 0;
        if (store_) store_(form.Device(), form.Speed());
        return 0;
    });
    // Comes last, when both modems and the hook are ready for calls.
    platform::tapi::setProvider(set_.get());
}

LineProviders::~LineProviders() {
    // Runs before the members are destroyed, so the installed pointer is withdrawn while its
    // target still exists. If this object installed nothing, the current provider is left alone.
    if (set_) platform::tapi::setProvider(nullptr);
}

void LineProviders::setConfigStore(std::function<void(const std::string&, unsigned)> store) {
    // The hook reads store_ when it runs, so this may be set after construction; until then an
    // accepted form stores nothing.
    store_ = std::move(store);
}

TModemPortForm::TModemPortForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TModemPortForm");
    setWindowTitle("Voice Modem");
    auto* layout = new QVBoxLayout(this);
    DeviceEdit = new QLineEdit(this);
    DeviceEdit->setObjectName("DeviceEdit");
    DeviceEdit->setPlaceholderText("/dev/ttyACM0");
    SpeedCombo = new QComboBox(this);
    SpeedCombo->setObjectName("SpeedCombo");
    for (unsigned s : kSpeeds)
        SpeedCombo->addItem(QString::number(s), s);
    layout->addLayout(formkit::fieldRow(new QLabel("Serial device:", this), DeviceEdit));
    layout->addLayout(formkit::fieldRow(new QLabel("Speed:", this), SpeedCombo));
    auto* note = formkit::valueLabel("NoteLabel", this,
                                     "Changes take effect when Dovrin starts again.");
    layout->addWidget(note);
    auto* ok = formkit::button("OKButton", "OK", this);
    auto* cancel = formkit::button("CancelButton", "Cancel", this);
    ok->setDefault(true);
    layout->addWidget(formkit::buttonRow(this, {{ok, QDialogButtonBox::AcceptRole},
                                                {cancel, QDialogButtonBox::RejectRole}}));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumSize(360, 140);
    // Needs both fields to exist, so it follows their creation.
    Load("", 115200);
}

void TModemPortForm::Load(const std::string& device, unsigned speed) {
    DeviceEdit->setText(QString::fromStdString(device));
    int i = SpeedCombo->findData(speed);
    // A speed outside the list, such as 1200, makes findData return -1, and 115200 is selected so
    // that the box is never left without a choice.
    SpeedCombo->setCurrentIndex(i >= 0 ? i : SpeedCombo->findData(115200u));
}

std::string TModemPortForm::Device() const {
    // A blank field gives an empty string, the value for which LineProviders builds no modem.
    return DeviceEdit->text().trimmed().toStdString();
}

unsigned TModemPortForm::Speed() const {
    return SpeedCombo->currentData().toUInt();
}
