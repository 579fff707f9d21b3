#pragma once

// The dial-up panel: whether to dial before sending, the entry, the login, and a test dial.

#include "platform/clock.h"

#include <QWidget>

#include <memory>
#include <string>

class IRas;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TRASForm : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kDisconnectDelayMs = 2000;
    static constexpr const char* kDontUseCaption =
        "Don't use any dial-up connection instead use my LAN, DSL or Cable modem.";

    // The panel uses ras (owned by the caller, outliving the panel); none: a CRas of its own.
    explicit TRASForm(QWidget* parent = nullptr, IRas* ras = nullptr);
    ~TRASForm() override;

    // The user's choice; set before showing, read after.
    int Use = 0;
    std::string EntryName;
    std::string UserName;
    std::string Password; // plain while the panel is open

    void FormShow();
    void FillControls();
    void TakeControls();
    void ConnectButtonClick();
    void ComboBox1Change();
    void UserNameEditChange();
    void PasswordEditChange();
    void DontUseConnectionButtonClick();
    void DisconnectTimerTimer();
    void PropertiesButtonClick() {}
    void FormClose();

    IRas* Ras() const { return ras_; }

    QCheckBox* DontUseConnectionButton = nullptr;
    QLabel* ConnectionLabel = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* UserNameLabel = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* ConnectButton = nullptr;
    QPushButton* PropertiesButton = nullptr;
    QLabel* StatusLabel = nullptr;
    platform::Timer DisconnectTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void postBox(const std::string& text, const std::string& title);
    std::unique_ptr<IRas> own_;
    IRas* ras_ = nullptr;
    bool shownOnce_ = false;
    bool filling_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
