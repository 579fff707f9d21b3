#pragma once

// The incoming call history of the main window: the received call records, their file
// "RX Call History.log", and the "Incoming Call History" list over them with its tool buttons,
// status panels and pop-up menu. incominghistory.cpp holds the records and their file,
// incominghistory_list.cpp the list and what the user does with calls there.

#include "mailbox/callrecords.h"

#include <QIcon>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CMailBoxNode;
class MainPhoneBookTab;
class PhoneBookLookup;
class QAction;
class QColor;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class QTreeView;
class QWidget;
class TIncomingCallModel;
class TIncomingSortProxy;
class TMainForm;
struct CallRecordNode;

class IncomingHistory : public QObject {
public:
    // Records taken in by one load at most (the count is compared after each record).
    static constexpr int kMaxLoadedCalls = 2000;
    static constexpr int kMaxIncomingColumnWidth = 600;

    explicit IncomingHistory(TMainForm& window);
    ~IncomingHistory() override;

    // The list and its tool buttons on the page's tool bar; its panels on the page's status bar.
    QTreeView* BuildControls(QWidget* parent, QToolBar* toolBar);
    void BuildPanels(QStatusBar* statusBar);
    // The stored column widths (after the layout was restored), and saving them.
    void readIncomingColumnWidths();
    void SaveColumnWidths();
    // The rows go before the records they name (the window's destructor).
    void DropRows();

    // --- The records and their file -----------------------------------------------------------
    // The window's one list of received calls (the process's list while the window lives).
    CCallRecordList& Records() { return CallRecords; }
    const CCallRecordList& Records() const { return CallRecords; }
    CallRecordNode* NewCallRecord();
    int LoadCallHistory(const std::string& fileName, bool merge);
    bool SaveCallHistory();
    // The incoming side of a call's end (incominghistory_callend.cpp).
    void CompleteIncomingCall();
    // The incoming history saved through its hook, else by the part itself.
    void saveCallHistory();
    void LogAndBackupNewCalls();
    CallRecordNode* RemoveCallRecord(CallRecordNode* node);
    void ClearCallRecords();
    void DeleteIncomingCall(CallRecordNode* node);
    // The history file of the profile.
    std::string CallHistoryFile() const;
    // The list no longer holds the history: nothing later may save it over the file.
    void ForgetHistory() { historyReadable_ = false; }
    // Told of every saved history file (the backup manager). Empty: nobody is told.
    void SetHistoryFileChanged(std::function<void(const std::string& file)> fn) {
        HistoryFileChanged = std::move(fn);
    }
    const std::function<void(const std::string& file)>& HistoryFileHook() const {
        return HistoryFileChanged;
    }

    // --- The list -----------------------------------------------------------------------------
    TIncomingCallModel* Model() const { return IncomingModel; }
    TIncomingSortProxy* Proxy() const { return IncomingProxy; }
    QTreeView* ListView() const { return ListView1; }
    // A tool button or pop-up menu item of the list by its object name; null for none.
    QAction* MenuItem(const char* objectName) const;
    // New messages shown in the list, and in all mailboxes (the toll saver and the tray).
    std::int32_t NewShown() const { return NewMessagesShown; }
    std::int32_t NewAll() const { return NewMessagesAll; }
    // The caller lookup in the phone book (not owned; none: the window's phone book).
    void SetPhoneBook(PhoneBookLookup* book) { PhoneBook = book; }
    PhoneBookLookup* phoneBook() const;
    // The phone-book page (not owned; none: its commands do nothing).
    MainPhoneBookTab* Page() const { return PhoneBookPage; }
    void SetPage(MainPhoneBookTab* page) { PhoneBookPage = page; }
    // Places a call to the caller (the list of calls to make). Empty: nothing is placed.
    void
    SetQueueCallBack(std::function<void(const std::string& name, const std::string& number)> fn) {
        QueueCallBack = std::move(fn);
    }
    // Edits a note; true after OK with the text changed. Empty: the text dialog.
    void SetNoteEditor(std::function<bool(std::string& text)> fn) { NoteEditor = std::move(fn); }
    // The alternate row colour (invalid = none), set from the mailbox pane's look.
    void SetAlternateRowColor(const QColor& color);
    // The "Owner" caption of the first column as the settings have it.
    void ApplyOwnerCaption();

    // The mailboxes' message counts are taken again.
    void markMailboxCounts();
    void FillIncomingList(const std::string& mailboxGuid);
    void UpdateIncomingList();
    // One row's texts; the whole list's refresh waits while a messenger runs, the call's own
    // row not.
    void RefreshIncomingRow(const RXCALL& record);
    void UpdateHistoryButtons();
    void UpdateSelectionCount();
    bool PhoneBookNameOf(const RXCALL* record, std::string* name);
    // Order of two rows for the column (negative: left first), by the column's direction flag.
    int ListView1Compare(std::uint64_t left, std::uint64_t right, int column);
    void ListView1ColumnClick(int column);
    void ListView1ColumnDragged();
    void ListView1PopupMenuPopup();
    void ListView1Deletion(std::uint64_t handle);
    void ListView1DblClick();
    void ListenToMessageMenuClick() { ListView1DblClick(); }
    void ListenToNewMessagesMenuClick();
    void SaveWaveButtonClick();
    void SaveAsMP3MenuClick();
    void NoteMenuClick();
    void RestoreToNewClick();
    void DeleteCallerButtonClick();
    void DeleteAllClick();
    void RemoveMessagesButtonClick();
    void CallCallerButtonClick();
    void EditCallerPhoneBookButtonClick();
    void CopyToClipboardClick();
    void SelectAllMenuClick();
    void IncomingViewNotepadClick();
    void IncomingViewExcelMenuClick();
    void CallDetailsMenuClick();
    void PrintHistoryListClick();
    void LookupLinkClick();
    void ViewListInProgram(QTreeView* view, bool spreadsheet);
    // The rows in view order, and those selected; the focused row (0 = none).
    std::vector<std::uint64_t> IncomingRowsInViewOrder() const;
    std::vector<std::uint64_t> SelectedIncomingRows() const;
    std::uint64_t FocusedIncomingRow() const;
    // A safe file name made of outside text (caller ID).
    static std::string SafeFileNamePart(const std::string& text);
    // The incoming list's design column widths.
    static const std::vector<int>& IncomingDesignWidths();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildIncomingList(QWidget* parent);
    void applyIncomingRow(int row, const RXCALL& record, const CMailBoxNode* mailbox, bool names,
                          const QIcon& image, const std::string& caller, int state);
    // Makes the row's texts and images again unless they were made from the same; true when
    // they were made.
    bool refreshRow(int row, const CallRecordNode& node, const CMailBoxNode* mailbox, bool names,
                    bool images, const std::string& caller);
    // The mailbox's picture as the rows show it: one icon per picture, shared by the rows.
    QIcon mailboxIcon(const CMailBoxNode* mailbox);
    // Widens the columns for the rows given and those refreshed alone since; over every row
    // when the font, the style or a column's width changed since the last fit.
    void fitIncomingColumns(const std::vector<int>& rows);
    int stateImageOf(const RXCALL& record) const;
    bool findCaller(const RXCALL& record, std::string* displayName);

    TMainForm& window_;
    CCallRecordList CallRecords;
    // Records taken in by the last load.
    int LoadedCalls = 0;
    // Raised while the part itself removes rows: the row-deletion handler leaves them.
    bool Deleting = false;
    std::function<void(const std::string& file)> HistoryFileChanged;
    int listenDepth_ = 0;
    // False until the history file was read (or found missing): the list then replaces it.
    bool historyReadable_ = false;
    std::string incomingDateFormat_;
    // The icons of the mailbox pictures by the picture's cache key, and those of the mailboxes
    // in the refresh under way (a picture is looked up once per mailbox, not once per row).
    std::map<qint64, QIcon> pictureIcons_;
    std::unordered_map<const CMailBoxNode*, std::pair<qint64, QIcon>> refreshIcons_;
    // Rows refreshed alone (a call's own row) whose columns the next list refresh fits.
    std::unordered_set<std::uint64_t> unfitted_;
    // The column widths the last fit left (-1: hidden), and whether every row must be measured.
    std::vector<int> fittedWidths_;
    bool fitAll_ = true;
    // The column and direction flag the rows were last sorted by.
    int sortedColumn_ = -1;
    int sortedFlag_ = -1;

    std::int32_t NewMessagesShown = 0;
    std::int32_t NewMessagesAll = 0;
    // Rows with a message file at the last refresh (enables "Remove Messages").
    std::int32_t MessagesPresent = 0;
    PhoneBookLookup* PhoneBook = nullptr;
    MainPhoneBookTab* PhoneBookPage = nullptr;
    std::function<void(const std::string& name, const std::string& number)> QueueCallBack;
    std::function<bool(std::string& text)> NoteEditor;

    TIncomingCallModel* IncomingModel = nullptr;
    TIncomingSortProxy* IncomingProxy = nullptr;
    QTreeView* ListView1 = nullptr;
    QMenu* ListView1PopupMenu = nullptr;
    QAction* AddToPhoneBookButton = nullptr;
    QAction* EditCallerPhoneBookButton = nullptr;
    QAction* DeleteCallerButton = nullptr;
    QAction* CallCallerButton = nullptr;
    QAction* NewMessagesButton = nullptr;
    QAction* RemoveMessagesButton = nullptr;
    QAction* SaveWaveButton = nullptr;
    QAction* ViewAllFaxesButton = nullptr;
    QAction* BackupButton = nullptr;
    QLabel* InListPanel = nullptr;
    QLabel* SelectedPanel = nullptr;
    QLabel* NewPanel = nullptr;
    QLabel* FourthPanel = nullptr;
    // Pop-up menu items.
    QMenu* LookupMenu = nullptr;
    QAction* LookupLink = nullptr;
    QAction* SetupLookupMenu = nullptr;
    QAction* ListenMenu = nullptr;
    QAction* SaveAsWaveMenu = nullptr;
    QAction* SaveAsMP3Menu = nullptr;
    QAction* PrintMenu = nullptr;
    QAction* ForwardFaxMenu = nullptr;
    QAction* NoteMenu = nullptr;
    QAction* RestoreToNewMenu = nullptr;
    QAction* CallMenu = nullptr;
    QAction* PropertiesMenu = nullptr;
    QAction* BlockMenu = nullptr;
    QAction* CopyMenu = nullptr;
    QAction* DeleteMenu = nullptr;
    QAction* DeleteAllMenu = nullptr;
    QAction* NotifyMenu = nullptr;
    QMenu* ViewSelectedMenu = nullptr;
    QAction* IncomingViewNotepadMenu = nullptr;
    QAction* IncomingViewExcelMenu = nullptr;
    QAction* CallDetailsMenu = nullptr;
    QAction* SelectAllMenu = nullptr;
    QAction* PrintHistoryListMenu = nullptr;
    QAction* ShowMailboxNamesMenu = nullptr;
    QAction* ShowMailboxImagesMenu = nullptr;
    QAction* HighlightPhoneBookMenu = nullptr;
};
