#pragma once

// "Add/Modify caller": edits one phone-book entry (or a common folder's record, or an entry of a
// common folder within what the folder leaves free). It writes into the record it is given
// only on OK and never saves; the phone book frame gives it a working copy and files the result.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class CCallerTags;
class CContact;
class CINIFile;
class CTagList;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TSAPIX;
class TTGreetingFrame;

class TGetNewName : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kBlankNumber = "111-111-1111";
    static constexpr const char* kMissingMailbox = "(missing mailbox)";

    explicit TGetNewName(QWidget* parent = nullptr);
    ~TGetNewName() override;

    // Set before Prepare.
    std::string Profile = "Default";
    TSAPIX* Speech = nullptr; // not owned
    CContact* Entry = nullptr; // not owned; written on OK

    // Fills the controls from the entry (the showing steps); the frame calls it before it
    // shows the dialog.
    void Prepare();

    // Handlers
    void OKClick();
    void SeeFlashClick();
    void HelpClick();
    void MessageChoiceClick();
    void KeyChoiceClick();
    void ToggleShareRow();
    void ApplyShareRule();
    void RefreshTags();

    // The share list's row of a part bit, or none.
    QTreeWidgetItem* ShareRow(int bit) const;
    // The group of controls of a part bit.
    QGroupBox* PartGroup(int bit) const;
    // The GUID the mailbox list's item stands for.
    std::string MailboxGuidAt(int index) const;

    // --- Controls, named as objectName
    QGroupBox* IdentifyGroup = nullptr;
    QRadioButton* UseNumberRadio = nullptr;
    QRadioButton* UseNameRadio = nullptr;
    QLineEdit* NumberEdit = nullptr;
    QLineEdit* RealNameEdit = nullptr;
    QGroupBox* NameGroup = nullptr;
    QLineEdit* CNameEdit = nullptr;
    QGroupBox* MailboxGroup = nullptr;
    QCheckBox* MailboxCheck = nullptr;
    QComboBox* MailboxCombo = nullptr;
    QGroupBox* MessageGroup = nullptr;
    QRadioButton* TakeMessageRadio = nullptr;
    QRadioButton* GreetingOnlyRadio = nullptr;
    QRadioButton* HangUpRadio = nullptr;
    QLabel* RingLabel = nullptr;
    QComboBox* RingCombo = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QGroupBox* GreetingGroup = nullptr;
    TTGreetingFrame* GreetingFrame = nullptr;
    QGroupBox* SoundGroup = nullptr;
    TTGreetingFrame* SoundFrame = nullptr;
    QGroupBox* NotifyGroup = nullptr;
    QRadioButton* NotifyMeRadio = nullptr;
    QRadioButton* NeverNotifyRadio = nullptr;
    QGroupBox* ShareBox = nullptr;
    QTreeWidget* ShareList = nullptr;
    QMenu* ShareMenu = nullptr;
    QAction* SelectMenu = nullptr;
    QPushButton* SeeFlashButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    void buildControls();
    void buildShareRows(bool checkedWhenSet);
    void fillMailboxes();
    std::string displayBaseName() const;

    std::unique_ptr<CINIFile> strings_;
    std::unique_ptr<CCallerTags> greetingTags_;
    std::unique_ptr<CCallerTags> soundTags_;
    std::unique_ptr<CTagList> greetingTagList_;
    std::unique_ptr<CTagList> soundTagList_;
    std::vector<std::string> mailboxGuids_; // one per item of the mailbox list
};
