#pragma once

// The fax outbox of the main window: the "Faxes To Send" page, queuing and forwarding faxes,
// the start of the fax send window over the open line, printing received faxes and the fax
// printer's spool folder. The window makes one and lays out its page; it reaches the window back
// only through the window's public steps.

#include "contacts/tocallitem.h"
#include "foundation/core/datetime.h"

#include <QList>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CToDialItem;
class QAction;
class QFileSystemWatcher;
class QMenu;
class QTabWidget;
class QTemporaryDir;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TGetFaxNumbersForm;
class TMainForm;
struct RXCALL;
struct TOCALL;

class FaxOutbox {
public:
    // The controls of the "Faxes To Send" page, made by the window's layout.
    struct Controls {
        QWidget* Page = nullptr;
        QToolBar* ToolBar = nullptr;
        QAction* RestoreButton = nullptr;
        QTreeWidget* List = nullptr;
        QTabWidget* Pages = nullptr; // the window's pages, the outbox's among them
    };

    explicit FaxOutbox(TMainForm& window);
    ~FaxOutbox();
    FaxOutbox(const FaxOutbox&) = delete;
    FaxOutbox& operator=(const FaxOutbox&) = delete;

    // Queues a fax of the item (its file converted first); the new call's id, 0 when the file
    // neither converts nor is a fax file.
    std::int32_t QueueFax(const CToDialItem* item);
    // Fills the record's number and DialAsIs from the number; the value for NoCharge.
    std::uint8_t ApplyFaxDialRules(const std::string& number, TOCALL& record);
    // The fax recipients dialog for the send list.
    void SendFaxes();
    // Sends the fax of a fax row of the to-call list; false when it cannot start.
    bool StartFaxSend(QTreeWidgetItem* row, ToCallItemHandle item);
    // The received fax files forwarded to the number as one fax, due in 10 s; 0.
    std::int32_t QueueFaxForward(const std::string& number,
                                 const std::vector<std::string>& faxFiles);
    // Files, one per line, converted into the send folder; true.
    bool AddFaxFiles(const std::string& files);
    void PrintIncomingFax(const RXCALL* record);
    void FmPrint1PrintStart(std::string& fileName);
    void FmPrint1PrintComplete(const std::string& fileName, int pages, int status);
    void MoveFaxToSendListMenuClick();
    void PrintFaxMenuClick();
    void ViewAllFaxesMenuClick();
    void SendFaxesSpeedButtonClick();
    void RestoreFaxesButtonClick();
    void FaxFilesMenuPopup();
    void ViewFaxMenuClick();
    void DeleteFaxMenuClick();
    void DeleteAllFaxesClick();
    void AddFaxFileMenuClick();
    void CopyFaxMenuClick();
    // Takes the page's controls and connects them, the incoming list's fax items and the menu.
    void ConnectFaxControls(const Controls& controls);
    // A fax was sent: the send-list files that the send took leave the list (no others).
    void DeleteSentFaxFiles();
    // "Restore" is shown while an earlier send list is kept.
    void UpdateRestoreButton();
    // The fax printer's spool folder ("Fax Printer" in the data folder) and its watch.
    std::string FaxPrinterFolder() const;
    void StartFaxPrinter();
    void ScanFaxPrinterSpool();
    // The pages of a printed PDF into a fax file; the page count, 0 with the reason.
    static int ConvertPrintedPdf(const std::string& pdf, const std::string& target,
                                 std::string& error);
    bool PrintFaxPages(const std::string& file);
    // While the fax send window owns the call: a line event, true when the window took it.
    bool FaxLineEvent(int code);
    // The fax send window let the call go: line events are the window's again.
    void FaxSendEnded();

    // The page, its tool bar and its list of files to send.
    QWidget* ToSendFaxPage() const { return page_; }
    QToolBar* ToolBar4() const { return toolBar_; }
    QTreeWidget* SendFaxListView() const { return list_; }
    // Tests: printed faxes go to this PDF file instead of the default printer.
    void SetFaxPrintFile(std::string file) { faxPrintFile_ = std::move(file); }
    // Tests: answers the recipients dialog (empty: modal); true for "Send".
    void SetRunRecipientsDialog(std::function<bool(TGetFaxNumbersForm* dialog)> run) {
        runRecipientsDialog_ = std::move(run);
    }

private:
    // One queued copy of an item; the private folder of converted files (for the window's
    // life); the send-list rows' files deleted.
    std::int32_t queueFaxItem(const CToDialItem& source, const std::string& name, TDateTime due);
    std::string faxWorkFolder();
    void deleteFaxRows(const QList<QTreeWidgetItem*>& rows);

    TMainForm& window_;
    QWidget* page_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QAction* restoreButton_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QMenu* faxFilesMenu_ = nullptr;
    QFileSystemWatcher* faxPrinterWatcher_ = nullptr;
    // The send-list files of the last send from the recipients dialog.
    std::vector<std::string> faxFilesOfSend_;
    std::string faxPrintFile_;
    std::function<bool(TGetFaxNumbersForm* dialog)> runRecipientsDialog_;
    std::function<bool(int code)> faxLineEvent_;
    QPointer<QWidget> sendFaxWindow_;
    std::shared_ptr<QTemporaryDir> faxWorkDir_;
    // PDF files of the spool being converted.
    std::set<std::string> spoolSeen_;
};
