#pragma once

// "Send Mail Setup": edits one set of e-mail notification settings, sends a test notification,
// tests sending through the e-mail reader and takes recipients from its contacts chooser.

#include "notify/sendmailobj.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class IDVMailox;
class IRas;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TRASForm;

class TSendMailForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kDefaultSubject = "<type> call notification: <name> <number> at <time>";
    static constexpr const char* kTestName = "Dovrin Test";
    static constexpr const char* kTestNumber = "555-555-1212";

    // settings: the caller's, written on OK only.
    TSendMailForm(CSendMailObj& settings, const std::string& profile, QWidget* parent = nullptr);
    ~TSendMailForm() override;

    // Shows the dialog modally; QDialog::Accepted after OK.
    int ShowModal();

    void FormShow();
    void Button1Click();
    void HelpButtonClick();
    void DefaultBodyButtonClick();
    void BodyEditChange();
    void TestEmailButtonClick();
    void BitBtn1Click();
    void GetContactsButtonClick();
    void DVMAPIContactsFormEvent(long event, long param1, long param2, const std::string& param3);
    void NewAddressMenuClick();
    void DeleteAddressMenuClick();
    void ModifyAddressMenuClick();
    void IncludeVoiceMailMenuClick();
    void PopupMenu1Popup();
    void FormClose();

    // The recipient of a row.
    CToAddress* RowAddress(int row) const;

    std::string Profile;

    QTabWidget* PageControl1 = nullptr;
    QWidget* EmailTab = nullptr;
    QWidget* AttachmentsTab = nullptr;
    QWidget* DialUpTab = nullptr;
    QGroupBox* SMTPGroup = nullptr;
    QLineEdit* ServerEdit = nullptr;
    QLineEdit* PortEdit = nullptr;
    QCheckBox* AuthenticateCheck = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* MaxTryEdit = nullptr;
    QLineEdit* FromEdit = nullptr;
    QGroupBox* MAPIGroup = nullptr;
    QCheckBox* ExtendedMAPICheck = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QPlainTextEdit* BodyEdit = nullptr;
    QPushButton* DefaultBodyButton = nullptr;
    QLabel* SampleLabel = nullptr;
    QListWidget* ListView1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* NewAddressMenu = nullptr;
    QAction* DeleteAddressMenu = nullptr;
    QAction* ModifyAddressMenu = nullptr;
    QAction* IncludeVoiceMailMenu = nullptr;
    QPushButton* TestEmailButton = nullptr;
    QPushButton* GetContactsButton = nullptr;
    QRadioButton* MP3Radio = nullptr;
    QRadioButton* WaveRadio = nullptr;
    QLineEdit* MaxSizeEdit = nullptr;
    QComboBox* BitRateCombo = nullptr;
    QLineEdit* MP3ExtEdit = nullptr;
    QCheckBox* AttachFaxCheck = nullptr;
    QGroupBox* DialUpGroup = nullptr;
    TRASForm* RASForm = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // Fills settings from the controls as OK does; false (with a box) when a number is refused.
    bool takeControls(CSendMailObj& settings);
    void addRow(std::unique_ptr<CToAddress> address);
    void redrawStates();
    bool connectReader();

    CSendMailObj& settings_;
    std::vector<std::unique_ptr<CToAddress>> rows_;
    std::unique_ptr<IRas> ras_;
    std::unique_ptr<IDVMailox> reader_;
    bool shownOnce_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Opens "Send Mail Setup" on a settings object; true when closed with OK (the settings then hold
// the edits).
bool EditSendMailSettings(CSendMailObj& settings, const std::string& profile, QWidget* parent = nullptr);
