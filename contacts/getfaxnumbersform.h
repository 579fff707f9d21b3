#pragma once

// The fax recipients dialog ("Send Fax To"): whom the waiting fax files go to, with which cover
// page, from whom and when. "Send" combines the files into one fax document, makes one private
// copy per recipient and one item per recipient in its list, which the main window queues. The
// recipients come from the phone book (the frame on the profile's one store), the previous
// recipients, a text file or "Quick Fax".

#include "contacts/todialitem.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TContactTreeFrame;

// One fax recipient.
class CFaxItem {
public:
    std::string Name;
    std::string Number;
    std::string Company;
    // "NAME=..", "NUMBER=..", "COMPANY=..", each ended by CR LF.
    std::string ToText() const;
    // Reads the three values by name; a missing one or "(null)" gives "".
    void FromText(const std::string& text);
};

// "Quick Fax Properties": the name, fax number and company of one recipient.
class TItemPropertiesForm : public QDialog {
public:
    explicit TItemPropertiesForm(CFaxItem* item, QWidget* parent = nullptr);
    // OK: the edits go into the item.
    void OKButtonClick();

    QLabel* Label1 = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* NumberEdit = nullptr;
    QLineEdit* CompanyEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    CFaxItem* item_;
};

class TGetFaxNumbersForm : public QDialog {
public:
    explicit TGetFaxNumbersForm(QWidget* parent = nullptr);
    ~TGetFaxNumbersForm() override;

    // Set by the opener before FormShow.
    std::string Profile;
    std::vector<std::string> FaxFiles;

    // The items "Send" made; the dialog keeps them.
    CToDial& Recipients() { return toDial_; }

    // Reads the settings, loads the phone book and the previous recipients.
    void FormShow();
    // Writes the window's place; called when the dialog closes.
    void FormClose();

    // Steps of the controls (public for the main window and the tests).
    void SendButtonClick();
    void QuickFaxClick();
    void RecipientPropertiesClick();
    void DeleteRecipientsClick();
    void AddPreviousToSendListClick();
    void DeletePreviousClick();
    void PreviousPropertiesClick();
    void AddFromPhoneBook(int beforeRow);
    int ImportNumbersFromTextFile(const std::string& file);
    void ExportListClick();
    void BrowseCoverClick();
    void EditCoverClick();
    void DefaultBannerClick();
    std::string SeeTagsText() const;
    void ViewFilesClick();
    void UpdateCoverControls();
    // Adds a recipient row unless one has the same name and number; false when not added.
    bool AddRecipient(const CFaxItem& item);
    void InsertRecipient(int beforeRow, const CFaxItem& item);
    // Previous recipients: adds (or updates) the row of the item, which the list then owns.
    void AddPrevious(std::unique_ptr<CFaxItem> item);
    CFaxItem* PreviousItem(int row) const;

    // Questions (duplicate check) and notices; tests answer them. Empty: message boxes.
    std::function<bool(const std::string& text)> Ask;
    std::function<void(const std::string& text)> Tell;
    // The item editor; empty: modal TItemPropertiesForm. True for OK.
    std::function<bool(CFaxItem& item)> EditItem;
    // A file to open or write, asked with the remembered-folder value, title and filter
    // ("Text Files|*.txt"); "" when none. Empty: the file dialogs.
    std::function<std::string(const std::string& valueName, const std::string& title,
                              const std::string& filter)>
        BrowseFileHook;
    // The template file the cover page edit names; "" when none.
    std::string coverTemplateFile() const;

    TContactTreeFrame* Frame = nullptr;
    QTabWidget* PageControl = nullptr;
    QTreeWidget* RecipientsList = nullptr;
    QTreeWidget* PreviousList = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* FaxNumEdit = nullptr;
    QLineEdit* VoiceNumEdit = nullptr;
    QPlainTextEdit* CompanyMemo = nullptr;
    QCheckBox* SendCoverCheck = nullptr;
    QCheckBox* OnlyCoverCheck = nullptr;
    QLineEdit* CoverEdit = nullptr;
    QPushButton* EditCoverButton = nullptr;
    QPushButton* BrowseCoverButton = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QPlainTextEdit* CommentsMemo = nullptr;
    QLineEdit* BannerEdit = nullptr;
    QPushButton* SeeTagsButton = nullptr;
    QPushButton* DefaultBannerButton = nullptr;
    QCheckBox* HiResCheck = nullptr;
    QTimeEdit* TimePicker = nullptr;
    QDateEdit* DatePicker = nullptr;
    QPushButton* SendButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QToolButton* ViewButton = nullptr;
    QToolButton* QuickFaxButton = nullptr;
    QMenu* RecipientsMenu = nullptr;
    QMenu* PreviousMenu = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::string settingsKey() const;
    bool ask(const std::string& text);
    void tell(const std::string& text);
    bool editItem(CFaxItem& item);
    std::string chooseFile(const std::string& valueName, const std::string& title,
                           const std::string& filter, bool save);
    void updateButtons();

    CToDial toDial_;
    std::vector<std::unique_ptr<CFaxItem>> previous_;
    bool closed_ = false;
};
