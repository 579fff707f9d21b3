#pragma once

// The calls the main program places: the to-call list and its rows, the dialling step of the
// main timer, one call or page placed, failed attempts with retries and giving up, the end of a
// call, the speed-dial and scheduler callbacks and the clipboard's numbers (outgoingcalls.cpp);
// the outgoing history ("TX Calls.log") with its tree, list and totals, and the Dialer with its
// number history ("Dialer history.log") (outgoingcalls_history.cpp). The main window makes it
// and builds its controls; it reaches the window only through the window's public steps.

#include "app/tocall.h"
#include "contacts/tocallitem.h"
#include "foundation/core/datetime.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TFormTimer;
class TMainForm;
struct SETUP_RECORD;

class OutgoingCalls : public QObject {
public:
    // What a schedule gives its calls (filled by the speed-dial window from its schedule).
    struct ScheduleCall {
        std::string Name;
        std::vector<std::string> ToNumber;
        std::vector<std::string> ToName;
        std::string File;
        std::string GUID;
        std::int32_t Delay = 0;
        std::int32_t Flags = 0; // bit 1 a response is required, bit 4 record the call
        std::int32_t CallBackMinutes = 0;
        std::int32_t MaxTry = 0;
        TDateTime DNDFrom, DNDTo;
        std::int32_t Called = 0; // counted up by each run
    };
    // What a speed-dial button gives.
    struct SpeedDialCall {
        std::string Label;
        std::string Number;
    };
    // The controls the window builds for the outgoing page and the Dialer.
    struct Controls {
        QTreeWidget* TreeView1 = nullptr;
        QTreeWidget* ToCallListView = nullptr;
        QTreeWidget* PlaceCallHistoryList = nullptr;
        QAction* DeleteToCallButton = nullptr;
        QAction* CallOutgoingButton = nullptr;
        QAction* PauseCallsButton = nullptr;
        QLabel* TotalCostLabel = nullptr;
        QLabel* TotalLengthLabel = nullptr;
        QLabel* MeanCostLabel = nullptr;
        QLabel* MeanLengthLabel = nullptr;
        QComboBox* NumberToDial = nullptr;
        QPushButton* DialButton = nullptr;
        QPushButton* EraseButton = nullptr;
        // The window's pages and the Dialer's among them.
        QTabWidget* Pages = nullptr;
        QWidget* DialerTab = nullptr;
    };

    explicit OutgoingCalls(TMainForm& window);
    ~OutgoingCalls() override;

    // The item of a scheduled call with its do-not-call window (set by the speed-dial window;
    // empty: scheduled calls carry no item and are never moved).
    void SetMakeScheduleItem(std::function<std::shared_ptr<ToCallItem>(const ScheduleCall&)> make);

    // --- The to-call list and placing calls (outgoingcalls.cpp) -----------------------------
    std::unique_ptr<TOCALL> NewToCall();
    std::int32_t AddToCallList(const TOCALL* record, std::shared_ptr<ToCallItem> item = nullptr);
    std::int32_t QueueCall(const std::string& name, const std::string& number, TDateTime due,
                           bool dialAsIs);
    void QueueSessionDials(const std::vector<std::string>& entries);
    void ContactTreeFrame1CallContactMenuClick(const std::string& name, const std::string& number);
    void UpdateToCallButtons();
    void ToCallListViewSelectItem() { UpdateToCallButtons(); }
    void OCListPopup() { UpdateToCallButtons(); }
    void DeleteToCallButtonClick();
    void CallOutgoingButtonClick();
    void OCHCallNowMenuClick() { CallOutgoingButtonClick(); }
    void OCHDeleteMenuClick() { DeleteToCallButtonClick(); }
    int ToCallListViewCompare(QTreeWidgetItem* row1, QTreeWidgetItem* row2, int column);
    static TOCALL* ToCallRecordOf(QTreeWidgetItem* row);
    static std::shared_ptr<ToCallItem> ToCallItemOf(QTreeWidgetItem* row);
    static int ToCallRowState(QTreeWidgetItem* row);
    // The row of the outgoing call in progress and its record, or null.
    QTreeWidgetItem* CallingRow();
    TOCALL* CallingRecord();
    // The line closed: the row of the outgoing call in progress leaves the to-call list.
    void DeleteCallingRow(QTreeWidgetItem* row);
    void UpdateToCallList();
    bool PlaceCall(QTreeWidgetItem* row);
    bool ApplyDialRules(const std::string& number, std::string& dial);
    bool CallAttemptFailed(QTreeWidgetItem* row, const std::string& reason);
    void EndCall(bool success);
    int RunScheduleCall(ScheduleCall& schedule);
    void DialSpeedDialButton(const SpeedDialCall& button);
    // The dial hot key: the clipboard's numbers are dialled once after the delay.
    void StartClipboardTimer(std::int64_t ms);
    void StopClipboardTimer();
    void ClipboardTimerTimer();
    void DialClipboard();
    // Only the characters of dial strings: digits, letters, blanks and "*#,!@.-()".
    static std::string DialAlphabetOnly(const std::string& text);

    // --- Outgoing history and the Dialer (outgoingcalls_history.cpp) ------------------------
    int LoadOutgoingHistory();
    void SaveOutgoingHistory();
    void AddOutgoingHistory(const TOCALL& record);
    void AddOutgoingRow(const TOCALL* record);
    void AddOutgoingRows(QTreeWidgetItem* node);
    void TreeView1Change();
    void DeleteOutgoingRecord(const TOCALL* record);
    void DeleteHistoryNode(QTreeWidgetItem* node);
    void OCHMenuDeleteClick();
    void TreeViewDeleteMenuItemClick();
    void OCHCallMenuClick();
    void OCHForwardFaxMenuClick();
    void PlaceCallHistoryListColumnClick(int column);
    static TOCALL* HistoryRecordOf(QTreeWidgetItem* nodeOrRow);
    std::string ToCallDateText(TDateTime when) const;
    // "[%d days ]%02d:%02d:%02d" of a duration in days; the whole seconds.
    static std::int64_t DurationText(std::string& text, double days);
    static std::int64_t DurationBetween(std::string& text, TDateTime end, TDateTime start);
    void LoadDialerHistory();
    void SaveDialerHistory();
    void DialDigitsButtonClick();
    void DialerKey(const std::string& key);
    void NumberToDialChange();
    // Showing the Dialer tab: "Dial" follows the number's text.
    void DialerTabShow();
    void ClearButtonClick();

    // --- The window's steps of the part ------------------------------------------------------
    // Takes the controls the window built and connects them.
    void ConnectOutgoingControls(const Controls& controls);
    // The to-call list's stored columns and the history list's widths of the record; fitted.
    void RestoreColumns(const SETUP_RECORD& record);
    // The history list's widths into the record.
    void SaveColumns(SETUP_RECORD& record) const;
    // At the shutdown: the history file and the to-call list's columns.
    void SaveOnShutdown();
    // The lists whose grid lines follow the settings.
    std::vector<QTreeView*> ListViews() const;
    // The to-call list and the history tree (the automation reads them).
    QTreeWidget* ToCallList() const { return ToCallListView; }
    QTreeWidgetItem* HistoryTreeRoot() const { return HistoryRoot; }

private:
    TMainForm& window_;
    std::function<std::shared_ptr<ToCallItem>(const ScheduleCall& schedule)> MakeScheduleItem;
    int ClipboardErrors = 0;
    TFormTimer* clipboardTimer_ = nullptr; // a child of the window, found by its name
    QTreeWidget* TreeView1 = nullptr;
    QTreeWidget* ToCallListView = nullptr;
    QTreeWidget* PlaceCallHistoryList = nullptr;
    QAction* DeleteToCallButton = nullptr;
    QAction* CallOutgoingButton = nullptr;
    QAction* PauseCallsButton = nullptr;
    QMenu* OCList = nullptr;
    QAction* OCHCallNowMenu = nullptr;
    QAction* OCHDeleteMenu = nullptr;
    QLabel* TotalCostLabel = nullptr;
    QLabel* TotalLengthLabel = nullptr;
    QLabel* MeanCostLabel = nullptr;
    QLabel* MeanLengthLabel = nullptr;
    QComboBox* NumberToDial = nullptr;
    QPushButton* DialButton = nullptr;
    QPushButton* EraseButton = nullptr;
    QTabWidget* Pages = nullptr;
    QWidget* DialerTab = nullptr;
    QTreeWidgetItem* HistoryRoot = nullptr;
};
