/*
 * Lets the user choose a dial-up entry and login and try them out. FormShow hooks the panel to the
 * dial-up object's callbacks, then FillControls copies the public fields into the widgets and
 * TakeControls copies them back and sets what is enabled; after that each edit updates its field
 * at once. A test dial is meant to be short: success or an error starts DisconnectTimer, which
 * hangs up after kDisconnectDelayMs. The callbacks capture the panel, so the destructor clears
 * them before anything else can call in.
 */
#include "notify/rasform.h"

#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "notify/ras.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

TRASForm::TRASForm(QWidget* parent, IRas* ras) : QWidget(parent), ras_(ras) {
    setObjectName("TRASForm");
    if (!ras_) {
        own_ = std::make_unique<CRas>();
        ras_ = own_.get();
    }
    DontUseConnectionButton = new QCheckBox(kDontUseCaption, this);
    DontUseConnectionButton->setObjectName("DontUseConnectionButton");
    connect(DontUseConnectionButton, &QCheckBox::clicked, this, [this] { DontUseConnectionButtonClick(); });
    ConnectionLabel = new QLabel("Connection:", this);
    ConnectionLabel->setObjectName("ConnectionLabel");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    // This signal also fires when code changes the list, hence the filling_ check. The clicked and
    // textEdited signals used for the other widgets come from user actions only, so they need no
    // such guard.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) ComboBox1Change();
    });
    UserNameLabel = new QLabel("User name:", this);
    UserNameEdit = new QLineEdit(this);
    UserNameEdit->setObjectName("UserNameEdit");
    connect(UserNameEdit, &QLineEdit::textEdited, this, [this] { UserNameEditChange(); });
    PasswordLabel = new QLabel("Password:", this);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { PasswordEditChange(); });
    ConnectButton = formkit::button("ConnectButton", "Test Connection", this);
    connect(ConnectButton, &QPushButton::clicked, this, [this] { ConnectButtonClick(); });
    PropertiesButton = formkit::button("PropertiesButton", "Properties", this);
    PropertiesButton->hide();
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(DontUseConnectionButton, 0, 0, 1, 3);
    grid->addWidget(ConnectionLabel, 1, 0);
    grid->addWidget(ComboBox1, 1, 1, 1, 2);
    grid->addWidget(UserNameLabel, 2, 0);
    grid->addWidget(UserNameEdit, 2, 1, 1, 2);
    grid->addWidget(PasswordLabel, 3, 0);
    grid->addWidget(PasswordEdit, 3, 1, 1, 2);
    grid->addWidget(ConnectButton, 4, 1);
    grid->addWidget(PropertiesButton, 4, 2);
    grid->addWidget(StatusLabel, 5, 0, 1, 3);

    DisconnectTimer.setOnTimer([this] { DisconnectTimerTimer(); });
}

// A caller's dial-up object outlives the panel, so the callbacks must go, and before HangUp, which
// would otherwise call into a panel being destroyed.
TRASForm::~TRASForm() {
    DisconnectTimer.stop();
    if (ras_) {
        ras_->callbacks = {};
        if (ras_->IsConnected()) ras_->HangUp();
    }
}

// Only the first show fills the controls; showing the panel again keeps what the user has entered.
void TRASForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

void TRASForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TRASForm::postBox(const std::string& text, const std::string& title) {
    // Never inside a state callback: more states may arrive while a box waits.
    const std::weak_ptr<int> alive = alive_;
    // The texts are captured by value because the caller's strings are gone when the box opens. If
    // the panel has been destroyed by then, the box is dropped.
    platform::clock().post([alive, text, title] {
        if (alive.expired()) return;
        ShowPlainBox(text, title, 0);
    });
}

// Setting shownOnce_ here too keeps a direct call before showing from being repeated by showEvent.
// The callbacks are set before the controls are filled, and TakeControls must come last, as it
// reads them.
void TRASForm::FormShow() {
    shownOnce_ = true;
    const std::weak_ptr<int> alive = alive_;
    ras_->callbacks.state = [this, alive](int, int error, const std::string& text) {
        if (alive.expired()) return;
        StatusLabel->setText(QString::fromStdString(text));
        // A refused dial brings no hungUp, so its reason stays in the label until the timer resets
        // it two seconds later.
        if (error) {
            postBox(text, "Connection error");
            DisconnectTimer.start(kDisconnectDelayMs);
        }
    };
    ras_->callbacks.connected = [this, alive] {
        if (alive.expired()) return;
        postBox("Connection OK", "");
        DisconnectTimer.start(kDisconnectDelayMs);
    };
    ras_->callbacks.hungUp = [this, alive] {
        if (alive.expired()) return;
        StatusLabel->setText("Disconnected");
        ConnectButton->setText("Test Connection");
    };
    FillControls();
    TakeControls();
}

// A stored name that is not in the list selects the first entry, and an empty list selects none
// (-1). EntryName itself changes only when TakeControls runs, as filling_ holds back
// ComboBox1Change.
void TRASForm::FillControls() {
    filling_ = true;
    ComboBox1->clear();
    const int count = ras_->EnumEntries();
    int selected = count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = ras_->EntryName(i);
        ComboBox1->addItem(QString::fromStdString(name));
        if (name == EntryName) selected = i;
    }
    ComboBox1->setCurrentIndex(selected);
    filling_ = false;
    UserNameEdit->setText(QString::fromStdString(UserName));
    PasswordEdit->setText(QString::fromStdString(Password));
    // Any value of Use other than 1 ticks the box; TakeControls then turns it into 0.
    DontUseConnectionButton->setChecked(Use != 1);
}

// The entry and login are kept even with dial-up switched off, so ticking the box by mistake loses
// nothing. Testing needs both dial-up switched on and an entry chosen.
void TRASForm::TakeControls() {
    Use = DontUseConnectionButton->isChecked() ? 0 : 1;
    EntryName = ComboBox1->currentText().toStdString();
    UserName = UserNameEdit->text().toStdString();
    Password = PasswordEdit->text().toStdString();
    const bool on = Use == 1;
    ConnectionLabel->setEnabled(on);
    ComboBox1->setEnabled(on);
    UserNameEdit->setEnabled(on);
    PasswordEdit->setEnabled(on);
    const bool chosen = !ComboBox1->currentText().isEmpty();
    ConnectButton->setEnabled(on && chosen);
    PropertiesButton->setEnabled(on && chosen);
}

void TRASForm::ConnectButtonClick() {
    if (ras_->IsConnected()) {
        ras_->HangUp();
        return;
    }
    // Set before Dial, which reads them. An empty field leaves the profile's own login in use.
    ras_->UserName = UserNameEdit->text().toStdString();
    ras_->Password = PasswordEdit->text().toStdString();
    // "Hangup" appears once dialling has started, not once connected; the hungUp callback or the
    // timer sets the caption back.
    if (ras_->Dial(ComboBox1->currentText().toStdString())) ConnectButton->setText("Hangup");
}

// Use need not be checked, because TakeControls disables the list while dial-up is off.
void TRASForm::ComboBox1Change() {
    const bool chosen = !ComboBox1->currentText().isEmpty();
    PropertiesButton->setEnabled(chosen);
    ConnectButton->setEnabled(chosen);
    EntryName = ComboBox1->currentText().toStdString();
}

void TRASForm::UserNameEditChange() { UserName = UserNameEdit->text().toStdString(); }

void TRASForm::PasswordEditChange() { Password = PasswordEdit->text().toStdString(); }

void TRASForm::DontUseConnectionButtonClick() { TakeControls(); }

// Stopped first, so one start gives one hang-up. The texts are set here as well because HangUp
// calls no hungUp when no connection is held, as after a failed dial.
void TRASForm::DisconnectTimerTimer() {
    DisconnectTimer.stop();
    ras_->HangUp();
    StatusLabel->setText("Disconnected");
    ConnectButton->setText("Test Connection");
}

// Runs on closing, while the callbacks are still set, so a hang-up here still updates the label
// and button.
void TRASForm::FormClose() {
    DisconnectTimer.stop();
    if (ras_->IsConnected()) ras_->HangUp();
}
