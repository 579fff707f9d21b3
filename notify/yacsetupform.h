#pragma once

// The dialog "Yac Setup": the message, the way of delivery (the YAC server on this PC or the
// listeners directly), the listeners and their port, and a test send.

#include "notify/yacsetup.h"
#include "platform/clock.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TTYacSetupForm : public QDialog {
    Q_OBJECT
public:
    // How long after a click of either check box the pair is set right again.
    static constexpr std::int64_t kResyncMs = 500;
    static constexpr const char* kTestMessage = "Test message from Dovrin";

    explicit TTYacSetupForm(QWidget* parent = nullptr);
    ~TTYacSetupForm() override;

    // Set before showing; read after OK.
    CYacSetup Setup;
    // Empty: the message group stays hidden.
    std::string DefaultMessage;

    // Shows the dialog modally; QDialog::Accepted after OK. Frees itself after it closed.
    int ShowModal();

    void ServerCheckClick();
    void DirectCheckClick();
    void ResyncChecks();
    void TestButtonClick();
    void DefaultButtonClick();
    void OKButtonClick();
    void LinkClick();
    void HelpButtonClick();

    QGroupBox* MessageGroup = nullptr;
    QLineEdit* MessageEdit = nullptr;
    QPushButton* DefaultButton = nullptr;
    QGroupBox* HowGroup = nullptr;
    QCheckBox* ServerCheck = nullptr;
    QGroupBox* DirectGroup = nullptr;
    QCheckBox* DirectCheck = nullptr;
    QLabel* ListenersLabel = nullptr;
    QPlainTextEdit* ListenersMemo = nullptr;
    QLabel* PortLabel = nullptr;
    QLineEdit* PortEdit = nullptr;
    QPushButton* TestButton = nullptr;
    QLabel* LinkLabel = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;
    platform::Timer ResyncTimer;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void formShow();
    std::vector<std::string> memoLines() const;
    void updateTestButton();
    std::string text(int n);
    bool shownOnce_ = false;
};
