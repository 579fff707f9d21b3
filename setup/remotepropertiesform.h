#pragma once

// The remote-access option dialog: edits one remote option of a mailbox (how it is invoked, its
// key, what it does with its values and its spoken menu text). Everything it edits, also what
// its sub-dialogs prepare, goes into the option only at an accepted OK.

#include "foundation/core/inifile.h"
#include "mailbox/mailoxserver.h"
#include "setup/editors.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMailBoxNode;
class CMailBoxNodes;
class CRemote;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class TSAPIX;

class TRemotePropertiesForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kSection = "TRemotePropertiesForm";
    static constexpr int kTypeCount = 22;

    explicit TRemotePropertiesForm(QWidget* parent = nullptr);
    ~TRemotePropertiesForm() override;

    // Shows the option modally; 1 when OK was accepted (the option then holds the edits).
    int ShowModal();

    // String n of the section.
    std::string ReadString(int n);
    // Value "name" of the type record t ("STR<t>").
    std::string TypeText(int type, const char* name);

    void LoadFromOption();
    void SaveToOption(CRemote& option);
    // The checks of OK that keep the dialog open; true when the option may be saved.
    bool ValidateOption();
    void ShowType();
    void FillTypes(int mode);
    void SelectType(int type);
    int SelectedType() const;
    bool FillMailFolders();
    void OkButtonClick();

    void BrowseClick();
    void GetPlayOrSayButtonClick();
    void SetupNetworkNotifyButtonClick();
    void SpeakButtonClick();
    void DefaultButtonClick();
    void WholeMenuButtonClick();

    CMailBoxNodes* Mailboxes = nullptr;
    CRemote* Option = nullptr;
    CMailBoxNode* Mailbox = nullptr;
    TSAPIX* Speech = nullptr;
    CINIFile Strings;
    std::unique_ptr<IDVMailox> MailReader;
    std::string PendingValue;
    // The play-or-say preset edited for type 11, written at OK; empty while not edited.
    std::string PendingPreset;
    std::vector<std::string> TypeTexts;

    QComboBox* ComboBox1 = nullptr;
    QLabel* KeyLabel = nullptr;
    QLineEdit* KeyEdit = nullptr;
    QComboBox* TypeComboBox = nullptr;
    QLabel* ValueLabel = nullptr;
    QToolButton* ValueBrowseButton = nullptr;
    QLineEdit* ValueEdit = nullptr;
    QLabel* Value2Label = nullptr;
    QLineEdit* Value2Edit = nullptr;
    QLabel* Value3Label = nullptr;
    QLineEdit* Value3Edit = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QComboBox* MailBoxesComboBox = nullptr;
    QPushButton* GetPlayOrSayButton = nullptr;
    QPushButton* SetupNetworkNotifyButton = nullptr;
    QLabel* HelpLabel = nullptr;
    QPushButton* MenuTextButton = nullptr;
    QWidget* MenuTextPanel = nullptr;
    QLineEdit* MenuTextEdit = nullptr;
    QPushButton* SpeakButton = nullptr;
    QPushButton* DefaultButton = nullptr;
    QPushButton* WholeMenuButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The LAN targets the option's editor wrote; put in place on OK.
    PendingFiles lanFiles_;
    // The mailboxes the go-to choice lists, in list order: every one but the option's own.
    std::vector<CMailBoxNode*> targets_;
    std::string profile() const;
    void updateSpeak();
    bool loaded_ = false;
    int showing_ = 0;
};
