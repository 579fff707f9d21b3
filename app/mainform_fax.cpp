// Fax files in the main window: the "Faxes To Send" tab, queuing and forwarding faxes, the start
// of the fax send window over the open line, printing received faxes and the fax printer's
// spool folder.

#include "app/mainform.h"

#include "app/appservices.h"
#include "app/filechooser.h"
#include "app/incominglist.h"
#include "app/mainformhooks.h"
#include "contacts/getfaxnumbersform.h"
#include "contacts/todialitem.h"
#include "foundation/core/faxviewer.h"
#include "foundation/core/log.h"
#include "foundation/core/rxcall.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faximport.h"
#include "foundation/gui/faxlist.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxioform.h"
#include "notify/sendfaxform.h"
#include "platform/fax/faxsession.h"
#include "platform/fax/tiffpages.h"
#include "platform/paths.h"
#include "platform/clock.h"
#include "platform/safeformat.h"
#include "platform/tapi/lineaudio.h"
#include "telephony/ctapi.h"
#include "telephony/dial.h"
#include "telephony/playorsayque.h"
#include "telephony/tapievents.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::unique_ptr<CFaxViewers>& faxViewerList(); // app/wiring.cpp

namespace {

// One flag for the whole process. SendFaxes sets it while its modal dialog is open, so a second
// request in that time gets a box and not a second dialog.
bool recipientsDialogOpen = false;

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// A run of line breaks counts as one, lines are trimmed and blank ones dropped: "a.tif\r\n\r\n
// b.pdf " gives "a.tif" and "b.pdf".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const QString& line : QString::fromStdString(text).split(QRegularExpression("[\r\n]+"),
                                                                  Qt::SkipEmptyParts)) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) lines.push_back(t.toStdString());
    }
    return lines;
}

// The send window's calls through the main window's open line: it dials with the line and
// hears how the call goes from the line's events, which the window passes on while the fax
// owns the call.
class LineFaxDialer final : public platform::fax::FaxDialer {
public:
    explicit LineFaxDialer(TMainForm* form) : form_(form) {}

    // Returns false with a reason when there is no line or the line refuses the number. True means
    // that dialing has begun; how the call goes is then learned from CallState.
    bool PlaceCall(const std::string& number, std::string& reason) override {
        CTAPI* line = form_ ? form_->Call().State().Line.get() : nullptr;
        if (!line) {
            reason = "No line";
            return false;
        }
        std::string dial = number;
        // queueFaxItem puts "P " in front when pulse dialing is set. "P 5551234" switches the line
        // to pulse and dials 5551234.
        if (dial.rfind("P ", 0) == 0) {
            line->m_bPulse = true;
            dial = dial.substr(2);
        }
        // Set before the line dials, because the engine reports events synchronously: one that
        // arrives inside PlaceCall must find the state Dialing and no reason left from an earlier
        // call.
        state_ = State::Dialing;
        reason_.clear();
        if (line->PlaceCall(dial, /*fax=*/true) <= 0) {
            reason = line->m_LastError.empty() ? "No dial tone" : line->m_LastError;
            state_ = State::Ended;
            return false;
        }
        return true;
    }
    State CallState() const override {
        // The line may already be connected while its event still waits in the queue of
        // dispatchEvent. The answer then comes from the line itself. An ended call stays ended,
        // whatever the line says.
        if (state_ == State::Dialing && form_ && form_->Call().State().Line &&
            form_->Call().State().Line->IsConnected())
            return State::Connected;
        return state_;
    }
    std::string EndReason() const override { return reason_.empty() ? "Hung up" : reason_; }
    std::shared_ptr<platform::tapi::MediaChannel> Channel() override {
        CTAPI* line = form_ ? form_->Call().State().Line.get() : nullptr;
        // Opens a channel on the line's present handle at each call and gives null when the form
        // or the line is gone.
        return line ? platform::tapi::openMediaChannel(line->CommHandle()) : nullptr;
    }
    void HangUp() override {
        // The line is hung up first. If its events end the call meanwhile, their reason is kept;
        // otherwise "Hung up" is entered below.
        if (form_ && form_->Call().State().Line) form_->Call().State().Line->HangUp();
        if (state_ != State::Ended) {
            state_ = State::Ended;
            if (reason_.empty()) reason_ = "Hung up";
        }
    }

    // A line event while the fax owns the call; true when it is the dialer's alone.
    bool LineEvent(int code) {
        // True keeps handleLineEvent from treating the event as one of an ordinary call, so a busy
        // fax call is not also reported by OnCallEnded. Codes not listed here go on to the normal
        // handling.
        switch (code) {
        case kEvConnected:
            // A connection reported after the end of the call does not bring it back to life.
            if (state_ == State::Dialing) state_ = State::Connected;
            return true;
        case kEvBusy:
            end("Busy");
            return true;
        case kEvMakeCallFailed:
            end("No dial tone");
            return true;
        case kEvDisconnected:
        case kEvCallIdle:
            // The same event means two things: after a connection the other side hung up, before
            // one nobody answered. The wording matters, since faxFailureReason passes "No answer"
            // on but turns busy and dial tone texts into line codes.
            end(state_ == State::Connected ? "Hung up" : "No answer");
            return true;
        default:
            return false;
        }
    }

private:
    void end(const std::string& why) {
        // The first reason wins. After "Busy" the line also goes idle, and without this test that
        // event would turn the reason into "No answer".
        if (state_ == State::Ended) return;
        state_ = State::Ended;
        reason_ = why;
    }
    // A QPointer turns null when the form is destroyed. The dialer can outlive the form, so the
    // methods that use the form test it first.
    QPointer<TMainForm> form_;
    State state_ = State::Dialing;
    std::string reason_;
};

// One free name in the folder, created exclusively so that nobody else can take it.
std::string createFreeFile(const std::string& folder, const std::string& stem,
                           const std::string& extension) {
    // Tries fax.tif, fax1.tif, fax2.tif and so on until one can be created. The file is left empty
    // on disk to hold the name, so a caller that fails to fill it has to remove it. An empty
    // result means that no file was made.
    std::error_code ec;
    fs::create_directories(platform::diskPath(folder), ec);
    for (int n = 0; n < 100000; ++n) {
        const std::string name = folder + stem + (n ? std::to_string(n) : std::string()) + "." +
                                 extension;
        // O_EXCL makes the test and the creation one step. Asking first whether the file exists
        // would leave a gap in which another process could take the name.
        const int fd = ::open(platform::diskPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a name already taken is worth another try. Errors such as a missing folder or no
        // permission would repeat for each number, so they end the search at once.
        if (errno != EEXIST) return {};
    }
    return {};
}

} // namespace

// =============================================================================================
// Queuing faxes

std::uint8_t TMainForm::ApplyFaxDialRules(const std::string& number, TOCALL& record) {
    // Fills in the record's number and returns its NoCharge value: 1 for a number the rules do not
    // class as long distance, 0 otherwise.
    const std::string n = trimmed(number);
    // A leading = or + means that the number is dialed as written: "=5551234" stores 5551234,
    // skips the dial rules and counts as a call that may cost.
    if (!n.empty() && (n[0] == '=' || n[0] == '+')) {
        TOCALL::SetField(record.Number, n.substr(1));
        record.DialAsIs = 1;
        return 0;
    }
    CDial rules(Profile, n);
    TOCALL::SetField(record.Number, rules.m_DialString);
    record.DialAsIs = 0;
    return rules.m_bLongDistance ? 0 : 1;
}

std::int32_t TMainForm::queueFaxItem(const CToDialItem& source, const std::string& name,
                                     TDateTime due) {
    std::unique_ptr<TOCALL> record = NewToCall();
    TOCALL::SetField(record->Name, name);
    // Writes record->Number, which is read back for the item two lines below, so this call has to
    // come first.
    record->NoCharge = ApplyFaxDialRules(source.RecipientNumber, *record);
    // The queue gets a copy of its own; the caller's item stays unchanged and may be destroyed
    // afterwards.
    auto item = std::make_shared<CToDialItem>(source);
    item->RecipientNumber = TOCALL::FieldText(record->Number);
    // The pulse mark goes on the item and not on the record. LineFaxDialer::PlaceCall takes it off
    // again before dialing.
    if (Setup.ReadInt("UsePulse", "0") != 0) item->RecipientNumber = "P " + item->RecipientNumber;
    record->IsFax = 1;
    record->DueTime = due;
    return AddToCallList(record.get(), std::move(item));
}

std::string TMainForm::faxWorkFolder() {
    // The folder is made on first use and shared by later faxes of this window. QTemporaryDir
    // removes it with its contents when the last owner goes, so the member has to live as long as
    // converted files are needed.
    if (!faxWorkDir_) {
        faxWorkDir_ = std::make_shared<QTemporaryDir>(QDir::tempPath() + "/dovrin-fax-XXXXXX");
        if (!faxWorkDir_->isValid()) {
            // A folder that could not be made is dropped, so the next call tries again. The empty
            // result tells QueueFax to give up on this fax.
            faxWorkDir_.reset();
            return {};
        }
    }
    return faxWorkDir_->path().toStdString() + "/";
}

std::int32_t TMainForm::QueueFax(const CToDialItem* item) {
    if (!item) return 0;
    // Works on a copy, because the file name may be replaced by that of the converted file. An
    // item without a file name skips both checks below and is queued as it is; 0 is returned when
    // nothing was queued.
    CToDialItem copy(*item);
    const std::string file = copy.FaxFileName;
    if (!file.empty()) {
        std::string error;
        if (faximport::IsImportType(file)) {
            // A private folder: nobody else can put or swap a file under the converted name.
            const std::string folder = faxWorkFolder();
            // Only the last extension is cut: "plan.v2.pdf" gives "plan.v2". A name such as ".pdf"
            // leaves nothing, and then "fax" is used.
            const std::string stem = QFileInfo(QString::fromStdString(file)).completeBaseName()
                                         .toStdString();
            const std::string target =
                folder.empty() ? std::string() : createFreeFile(folder, stem.empty() ? "fax" : stem, "tif");
            int pages = 0;
            if (target.empty() ||
                !faximport::ImportFiles({platform::diskPath(file)}, target, copy.HiResolution,
                                        pages, error)) {
                // createFreeFile has already put an empty file there, so a failed conversion has
                // to remove it.
                if (!target.empty()) fs::remove(target);
                Log("Fax not queued: " + (error.empty() ? "no work folder" : error));
                return 0;
            }
            copy.FaxFileName = target;
        } else if (!faximport::IsFaxTiff(platform::diskPath(file))) {
            // A file that needs no import must already be a fax TIFF; anything else is refused
            // here and not at sending time.
            Log("Fax not queued: " + file + " is not a fax file");
            return 0;
        }
    }
    return queueFaxItem(copy, copy.RecipientName, copy.SendTime);
}

std::int32_t TMainForm::QueueFaxForward(const std::string& number,
                                        const std::vector<std::string>& faxFiles) {
    // Joins the given faxes into one TIFF in "Sent Faxes" and queues it without cover page, names
    // or banner. Empty file names are left out.
    CToDialItem item;
    item.KindValue = CToDialItem::kFax;
    item.HiResolution = false;
    item.CoverPage.clear();
    item.Subject.clear();
    item.Comments.clear();
    item.Banner.clear();
    item.FromName.clear();
    item.RecipientName.clear();
    item.RecipientNumber = number;
    item.RecipientCompany.clear();
    item.FaxFileName.clear();
    std::vector<std::string> sources;
    for (const std::string& f : faxFiles)
        if (!f.empty()) sources.push_back(platform::diskPath(f));
    const std::string target = createFreeFile(ProgramFolder + "Sent Faxes/", "forwardfax", "tif");
    std::string error;
    int pages = 0;
    if (target.empty() || !faximport::ImportFiles(sources, target, false, pages, error)) {
        // Removes the empty or partly written file, so that a failed forward leaves nothing behind
        // in the folder.
        if (!target.empty()) fs::remove(target);
        Log("The fax could not be forwarded: " + error);
        return 0;
    }
    item.FaxFileName = target;
    // Due ten seconds from now. If that time cannot be converted, value_or falls back to the
    // present moment.
    queueFaxItem(item, "Remote Fax", TDateTime::FromUnixSeconds(platform::clock().unixTime() + 10).value_or(TDateTime::Now()));
    return 0;
}

// =============================================================================================
// The send list

bool TMainForm::AddFaxFiles(const std::string& files) {
    // Converts the files one by one into the send folder under their base names. Types that cannot
    // be imported are passed over without a message, and the list is filled again at the end even
    // if the user stopped half way.
    CFaxList list;
    std::error_code ec;
    fs::create_directories(platform::diskPath(list.SendFolder()), ec);
    for (const std::string& f : splitLines(files)) {
        if (!faximport::IsImportType(f)) continue;
        const std::string target =
            list.SendFolder() + QFileInfo(QString::fromStdString(f)).completeBaseName().toStdString() +
            ".tif";
        std::string message;
        // An existing fax is not overwritten. After plan.pdf has become plan.tif, adding plan.jpg
        // would need the same name and brings up the message.
        if (fs::exists(platform::diskPath(target), ec)) {
            message = platform::safeFormat(GetString(76), f);
        } else {
            int pages = 0;
            std::string error;
            if (faximport::ImportFiles({platform::diskPath(f)}, platform::diskPath(target), true,
                                       pages, error))
                continue;
            Log(error);
            message = platform::safeFormat(GetString(75), f);
        }
        // OK goes on with the next file, any other answer ends the loop. Files converted before
        // that stay in the folder.
        if (ask({message, 20, "OK", MsgBoxDefault::Cancel, "Cancel"}) != MsgBoxResult::Ok) break;
    }
    list.Fill(SendFaxListView);
    return true;
}

void TMainForm::SendFaxesSpeedButtonClick() {
    // With files in the list the send starts at once. An empty list needs a confirmation first,
    // where "Yes" is returned as Ok.
    if (SendFaxListView->topLevelItemCount() == 0 &&
        ask({GetString(11), 0, "Yes", MsgBoxDefault::Cancel, "No"}) != MsgBoxResult::Ok)
        return;
    SendFaxes();
}

// Opens the recipients dialog for the files in the list and queues one item for each recipient
// chosen. The sending itself starts later, through StartFaxSend.
void TMainForm::SendFaxes() {
    if (recipientsDialogOpen) {
        ask({GetString(9), 0, "OK", MsgBoxDefault::Ok, ""});
        return;
    }
    recipientsDialogOpen = true;
    // Its destructor resets the flag however the function is left, by a return or by an exception.
    // A flag left set would refuse later sends until the program is restarted.
    struct Clear {
        ~Clear() { recipientsDialogOpen = false; }
    } clearFlag;
    try {
        RestoreFromTray();
        TGetFaxNumbersForm* form = nullptr;
        if (!SafeCreateForm(form, this)) return;
        // Deletes the form on each way out from here on, including an exception in the dialog or
        // in the queuing.
        std::unique_ptr<TGetFaxNumbersForm> owner(form);
        CFaxList list;
        // The list is saved before the send, so that the restore button can bring it back after
        // the sent files have been deleted.
        list.BackupToPrevious();
        std::vector<std::string> files;
        for (int i = 0; i < SendFaxListView->topLevelItemCount(); ++i)
            files.push_back(list.SendFolder() +
                            SendFaxListView->topLevelItem(i)->text(0).toStdString());
        // Kept joined for whoever reads it; the dialog gets the list itself.
        Setup.WriteString("LastFax", list.JoinedFileNames(list.SendFolder(), SendFaxListView));
        form->Profile = Profile;
        form->FaxFiles = files;
        form->FormShow();
        // The comparison belongs to ExecModal alone. RunRecipientsDialog, when set, takes the
        // place of the modal dialog and its result is used directly.
        if (RunRecipientsDialog ? RunRecipientsDialog(form) : ExecModal(form) == QDialog::Accepted) {
            CToDial& items = form->Recipients();
            bool queued = false;
            // The call stands to the left of ||, so each item is queued even when an earlier one
            // already made the flag true. A nonzero result means that the item is in the list.
            for (std::int32_t i = 0; i < items.Count(); ++i)
                if (CToDialItem* item = items.Item(i))
                    queued = queueFaxItem(*item, item->RecipientName, item->SendTime) != 0 || queued;
            // Only what this send took leaves the list after it is sent.
            if (queued) FaxFilesOfSend = files;
        }
        // The dialog's phone book is the window's own store: its frame shows the changes already.
        RestoreFaxesButton->setVisible(list.PreviousCount() > 0);
    } catch (...) {
        WriteDebugLine("\t!ESendFaxes");
    }
}

void TMainForm::DeleteSentFaxFiles() {
    // The list is emptied in the same step that reads it, so a second report of a sent fax deletes
    // nothing more.
    const std::vector<std::string> files = std::exchange(FaxFilesOfSend, {});
    CFaxList list;
    for (const std::string& file : files) {
        std::error_code ec;
        fs::remove(platform::diskPath(file), ec);
        // A file that is already gone is as good as deleted and is not logged.
        if (ec && ec != std::errc::no_such_file_or_directory)
            Log("Cannot delete " + file + ": " + ec.message());
    }
    list.Fill(SendFaxListView);
    UpdateHistoryButtons();
}

void TMainForm::deleteFaxRows(const QList<QTreeWidgetItem*>& rows) {
    CFaxList list;
    CTFile files;
    // A row goes when its file was deleted or was missing already. If the file cannot be deleted
    // the row stays, so the list keeps matching the folder.
    for (QTreeWidgetItem* row : rows) {
        const std::string file = list.SendFolder() + row->text(0).toStdString();
        if (CTFile::FileExists(file) && !files.Delete(file)) continue;
        // Deleting the item also takes it out of the tree widget.
        delete row;
    }
    UpdateHistoryButtons();
}

void TMainForm::DeleteFaxMenuClick() { deleteFaxRows(SendFaxListView->selectedItems()); }

void TMainForm::DeleteAllFaxesClick() {
    // The rows are collected first. Deleting them while counting through the widget would shift
    // the indexes and skip every second row.
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < SendFaxListView->topLevelItemCount(); ++i)
        rows.append(SendFaxListView->topLevelItem(i));
    deleteFaxRows(rows);
}

void TMainForm::RestoreFaxesButtonClick() {
    CFaxList list;
    list.RestorePrevious();
    list.Fill(SendFaxListView);
}

void TMainForm::FaxFilesMenuPopup() {
    const bool selected = !SendFaxListView->selectedItems().isEmpty();
    // The actions are looked up by the object names given in ConnectFaxControls, so a name changed
    // in one place has to be changed in the other.
    for (const char* name : {"ViewFaxMenu", "DeleteFaxMenu", "CopyFaxMenu"})
        if (QAction* a = findChild<QAction*>(name)) a->setEnabled(selected);
    if (QAction* a = findChild<QAction*>("DeleteAllFaxes"))
        a->setEnabled(SendFaxListView->topLevelItemCount() > 0);
}

void TMainForm::ViewFaxMenuClick() {
    const QList<QTreeWidgetItem*> rows = SendFaxListView->selectedItems();
    if (rows.isEmpty()) return;
    // With several rows selected, only the first is opened.
    CShell().ViewFax(Profile, CFaxList().SendFolder() + rows.first()->text(0).toStdString());
}

void TMainForm::AddFaxFileMenuClick() {
    const std::string file = BrowseForFile("FaxFiles", "Add Fax Files", "Fax Files|*.tif;*.tiff");
    if (!file.empty()) AddFaxFiles(file);
}

void TMainForm::CopyFaxMenuClick() {
    const QList<QTreeWidgetItem*> rows = SendFaxListView->selectedItems();
    if (rows.isEmpty()) return;
    const std::string start = Setup.ReadString("LSFaxDir", ProgramFolder);
    const QString chosen = QFileDialog::getSaveFileName(
        this, "Save Fax", QString::fromStdString(start) + "/" + rows.first()->text(0),
        "Fax Files (*.tif)");
    // A cancelled dialog returns an empty name; in that case the remembered folder stays as it
    // was.
    if (chosen.isEmpty()) return;
    Setup.WriteString("LSFaxDir", QFileInfo(chosen).absolutePath().toStdString());
    CTFile().Copy(CFaxList().SendFolder() + rows.first()->text(0).toStdString(),
                  chosen.toStdString());
}

// =============================================================================================
// Sending: the send window over the open line

bool TMainForm::StartFaxSend(QTreeWidgetItem* row, ToCallItemHandle handle) {
    // Checks the record and the item, opens the line if needed, prepares the send window and lends
    // it the line. False is returned before the row, the menus or LineHandedToFax are changed.
    // Once true is returned, OnSendFaxEvent gives the line back.
    TOCALL* record = ToCallRecordOf(row);
    // The handle is a weak reference. The result is null if the item is gone or is not a
    // CToDialItem.
    const std::shared_ptr<CToDialItem> item =
        std::dynamic_pointer_cast<CToDialItem>(handle.lock());
    if (!record || !item) return false;
    if (!Call().State().Line) Call().ConnectMenuClick();
    // Tested again because ConnectMenuClick may have failed to open the line.
    if (!Call().State().Line) {
        ask({GetString(7), 0, "OK", MsgBoxDefault::Ok, ""});
        return false;
    }
    // The setting has priority; without it the port of the open line is used.
    std::string port = Setup.ReadString("COMMPORT", "");
    if (port.empty()) port = std::to_string(Call().State().Line->CommPort());
    auto dialer = std::make_shared<LineFaxDialer>(this);
    TSendFaxForm* form = nullptr;
    try {
        form = new TSendFaxForm;
    } catch (...) {
        form = nullptr;
    }
    if (!form) {
        Call().State().ReopenAt = 1;
        return false;
    }
    form->Profile = Profile;
    form->LogEnabled = CLog::ProcessLog() && CLog::ProcessLog()->Enabled();
    form->OnSendEvent = &MainCall::OnSendFaxEvent;
    form->OwnerData = this;
    form->Port = std::atoi(port.c_str());
    form->Item = item;
    form->InitString = Setup.ReadString("TXFaxModemInit", "");
    form->FaxClass = Setup.ReadInt("FaxClass", "0");
    form->Dialer = dialer;
    // The event function must not keep the dialer alive. Once the send window has let it go, lock
    // gives null, the function returns false and line events take their normal path again.
    std::weak_ptr<LineFaxDialer> weak = dialer;
    FaxLineEvent = [weak](int code) {
        const std::shared_ptr<LineFaxDialer> d = weak.lock();
        return d && d->LineEvent(code);
    };
    record->ConnectTime = TDateTime::Now();
    record->IsFax = 1;
    record->Result = kToCallCalling;
    row->setData(0, kToCallStateRole, 1);
    // Keeps the user from flashing, closing or reconfiguring the line while the fax is using it.
    FlashMenu->setEnabled(false);
    ConnectMenu->setEnabled(false);
    MainSettingsMenu->setEnabled(false);
    // Set before the window is shown, so that events from its very first dialing already go to
    // FaxLineEvent and are not taken for an ordinary call.
    Call().State().LineHandedToFax = true;
    Call().State().ReopenAt = 0;
    sendFaxWindow_ = form;
    form->Show();
    return true;
}

// =============================================================================================
// Received faxes: forward, print, view, receive now

void TMainForm::MoveFaxToSendListMenuClick() {
    // No focused row, or one without a record, leaves nothing to add. If the fax cannot be added,
    // the page stays as it is and nothing is announced.
    const RXCALL* record = IncomingModel->RecordOf(FocusedIncomingRow());
    if (!record) return;
    if (!CFaxList().AddFax(platform::diskPath(RXCALL::FieldText(record->MessageFile)),
                           SendFaxListView))
        return;
    PageControl1->setCurrentWidget(ToSendFaxPage);
    PlayOrSayAnnounce(GetString(1), 0, 5);
}

void TMainForm::PrintFaxMenuClick() {
    if (const RXCALL* record = IncomingModel->RecordOf(FocusedIncomingRow()))
        PrintIncomingFax(record);
}

bool TMainForm::PrintFaxPages(const std::string& file) {
    std::vector<platform::fax::FaxPage> pages;
    std::string error;
    // A file that reads without error but has no pages counts as a failure too.
    if (!platform::fax::ReadFaxPages(file, pages, error) || pages.empty()) {
        Log(error);
        return false;
    }
    QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    // With FaxPrintFile set, the pages go to that file as PDF, and no default printer is needed.
    if (!FaxPrintFile.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(FaxPrintFile));
    } else if (QPrinterInfo::defaultPrinter().isNull()) {
        Log("No default printer");
        return false;
    }
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(QFileInfo(QString::fromStdString(file)).fileName());
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const platform::fax::FaxPage& p = pages[i];
        if (i > 0 && !printer.newPage()) return false;
        // QImage uses the page's own bits and makes no copy, so pages must stay unchanged until
        // the image has been drawn.
        QImage image(p.bits.data(), p.width, p.height, p.rowBytes(), QImage::Format_Mono);
        // Fax pages use 0 for white and 1 for black, and the colour table has to say so in this
        // order.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Each page at its own aspect: 204 dpi across, 98 or 196 down.
        const QRectF area = printer.pageRect(QPrinter::DevicePixel);
        // Width and height in inches. A page of 1728 by 1078 dots at 98 dpi down is 8.47 by 11
        // inches, though its dots alone would make it look wider than it is tall.
        const double w = p.width / platform::fax::kFaxXRes;
        const double h = p.height / p.yRes;
        // Device pixels per inch. The smaller factor is used for both directions, so the whole
        // page fits and keeps its shape.
        const double scale = std::min(area.width() / w, area.height() / h);
        painter.drawImage(QRectF(0, 0, w * scale, h * scale), image);
    }
    return painter.end();
}

void TMainForm::PrintIncomingFax(const RXCALL* record) {
    SetStatus(GetString(80));
    const std::string file = record ? platform::diskPath(RXCALL::FieldText(record->MessageFile)) : "";
    // Records of another kind, and faxes whose file is missing, print nothing and bring up no box;
    // the status line is still refreshed at the end.
    if (record && record->Kind == kRxFax && !file.empty() && CTFile::FileExists(file)) {
        if (Setup.ReadInt("FView", "1") == 5) {
            // Stays false unless the viewer list, the viewer and the printing all succeed, so one
            // message covers the three failures.
            bool printed = false;
            if (EnsureFaxViewers() && faxViewerList())
                if (CFaxViewer* viewer = faxViewerList()->AddViewer())
                    printed = viewer->PrintFax(file);
            if (!printed) ask({GetString(79), 20, "OK", MsgBoxDefault::Ok, ""});
        } else if (!PrintFaxPages(file)) {
            ask({"Error printing fax", 20, "OK", MsgBoxDefault::Ok, ""});
        }
    }
    UpdateStatus();
}

void TMainForm::ViewAllFaxesMenuClick() {
    std::vector<std::string> files;
    // Collects the files that still exist before a viewer is opened, so an empty list brings up a
    // box and not an empty viewer.
    for (std::uint64_t h : IncomingModel->Handles())
        if (const RXCALL* r = IncomingModel->RecordOf(h); r && r->Kind == kRxFax) {
            const std::string f = platform::diskPath(RXCALL::FieldText(r->MessageFile));
            if (!f.empty() && CTFile::FileExists(f)) files.push_back(f);
        }
    if (files.empty()) {
        ask({"No faxes in list view", 0, "OK", MsgBoxDefault::Ok, ""});
        return;
    }
    if (!EnsureFaxViewers() || !faxViewerList()) return;
    CFaxViewer* viewer = faxViewerList()->AddViewer();
    if (!viewer || !viewer->OpenViewer()) return;
    for (const std::string& f : files)
        viewer->AddFile(f);
}

void TMainForm::RXFaxTimerTimer() {
    // Stopped first, so that one request leads to one start even if creating the session takes
    // longer than the timer's interval.
    RXFaxTimer->stop();
    if (!Call().State().Messenger) {
        if (!Call().State().CurrentCallRecord)
            Call().StartCallRecord("Unknown fax", "000-000-0000");
        // Creating the record may have failed, so it is tested again. Without a record no session
        // starts, and the line is not handed over.
        if (RXCALL* r = Call().State().CurrentCallRecord)
            Call().StartMailboxSession(RXCALL::FieldText(r->RawName), RXCALL::FieldText(r->Number),
                                       0, false);
    }
    if (Call().State().Messenger && Call().State().Messenger->StartFaxReceive())
        Call().State().LineHandedToFax = true;
}

// =============================================================================================
// The fax printer: PDF files printed into the spool folder become faxes to send

std::string TMainForm::FaxPrinterFolder() const { return ProgramFolder + "Fax Printer/"; }

void TMainForm::FmPrint1PrintStart(std::string& fileName) {
    // The name is an output: the caller passes an empty string and gets the file in which the
    // converted pages have to be put.
    fileName = CFaxList().NewFaxFileName();
    Log("Fax printer: " + fileName);
}

void TMainForm::FmPrint1PrintComplete(const std::string& fileName, int pages, int /*status*/) {
    Log("Fax printer done: " + fileName);
    CFaxList().AddListItem(fileName, pages, SendFaxListView);
    show();
    // Just notes the time for restoring the window; a minimized window is not restored at this
    // point.
    if (isMinimized()) WindowRestoreAt = platform::clock().unixTime();
    PageControl1->setCurrentWidget(ToSendFaxPage);
    UpdateHistoryButtons();
    PlayOrSayAnnounce(GetString(1), 0, 5);
}

int TMainForm::ConvertPrintedPdf(const std::string& pdf, const std::string& target,
                                 std::string& error) {
    // Turns the PDF into one image for each page and these into one fax TIFF. Returns the number
    // of pages, or 0 with an error text. The work folder and its images are removed when the
    // function returns.
    QTemporaryDir work(QDir::tempPath() + "/dovrin-print-XXXXXX");
    if (!work.isValid()) {
        error = "No work folder";
        return 0;
    }
    QProcess p;
    // Renders in black and white at 204 by 196 dpi, the fine fax resolution. The arguments go to
    // the program as a list without a shell, so blanks in a path need no quoting.
    p.setProgram("pdftocairo");
    p.setArguments({"-png", "-mono", "-rx", "204", "-ry", "196", QString::fromStdString(pdf),
                    work.path() + "/page"});
    p.start();
    // waitForFinished is false after two minutes and also when the program could not be started.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = "pdftocairo failed: " + p.readAllStandardError().trimmed().toStdString();
        // After the timeout the program still runs. It is killed and waited for, since a QProcess
        // should not be destroyed while its program is running.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return 0;
    }
    // Sorting by name gives the page order because the numbers have equal length: page-02 comes
    // before page-10, while page-2 would come after it.
    QStringList names = QDir(work.path()).entryList({"page*.png"}, QDir::Files, QDir::Name);
    // pdftocairo numbers pages with as many digits as the last page needs.
    std::vector<std::string> files;
    for (const QString& n : names)
        files.push_back((work.path() + "/" + n).toStdString());
    int pages = 0;
    if (files.empty() || !faximport::ImportFiles(files, platform::diskPath(target), true, pages, error)) {
        if (error.empty()) error = "The printed file has no pages";
        return 0;
    }
    return pages;
}

void TMainForm::ScanFaxPrinterSpool() {
    const QDir spool(QString::fromStdString(platform::diskPath(FaxPrinterFolder())));
    for (const QFileInfo& info : spool.entryInfoList({"*.pdf", "*.PDF"}, QDir::Files, QDir::Name)) {
        const std::string pdf = info.absoluteFilePath().toStdString();
        // A file stays in the set while it is being converted. A scan that starts in that time
        // fails to insert it and leaves it to the first one.
        if (!spoolSeen_.insert(pdf).second) continue;
        std::string target;
        FmPrint1PrintStart(target);
        std::string error;
        const int pages = ConvertPrintedPdf(pdf, target, error);
        // Removed whether or not the conversion worked; otherwise a file that cannot be converted
        // would be tried again at each change of the folder.
        QFile::remove(info.absoluteFilePath());
        // Taken out of the set after the file is gone, so that a later print under the same name
        // is accepted.
        spoolSeen_.erase(pdf);
        if (pages <= 0) {
            Log("Fax printer: " + info.fileName().toStdString() + ": " + error);
            continue;
        }
        FmPrint1PrintComplete(target, pages, 0);
    }
}

void TMainForm::StartFaxPrinter() {
    const std::string folder = platform::diskPath(FaxPrinterFolder());
    std::error_code ec;
    // The folder has to exist before it is given to the watcher, as QFileSystemWatcher cannot
    // watch a missing path.
    fs::create_directories(folder, ec);
    // Can be called again: the watcher is made and connected once, and the folder is added only if
    // it is not being watched yet. A second connection would run the scan twice for one change.
    if (!FaxPrinterWatcher) {
        FaxPrinterWatcher = new QFileSystemWatcher(this);
        connect(FaxPrinterWatcher, &QFileSystemWatcher::directoryChanged, this,
                [this] { ScanFaxPrinterSpool(); });
    }
    if (!FaxPrinterWatcher->directories().contains(QString::fromStdString(folder)))
        FaxPrinterWatcher->addPath(QString::fromStdString(folder));
}

// =============================================================================================
// Controls

void TMainForm::ConnectFaxControls() {
    // Lets the code that works through the to-call list start a fax without knowing StartFaxSend.
    StartSendFax = [this](QTreeWidgetItem* row, ToCallItemHandle item) {
        return StartFaxSend(row, std::move(item));
    };
    if (QAction* send = findChild<QAction*>("SendFaxesButton"))
        connect(send, &QAction::triggered, this, &TMainForm::SendFaxesSpeedButtonClick);
    if (QAction* clear = findChild<QAction*>("ClearFaxesButton"))
        connect(clear, &QAction::triggered, this, &TMainForm::DeleteAllFaxesClick);
    connect(RestoreFaxesButton, &QAction::triggered, this, &TMainForm::RestoreFaxesButtonClick);
    connect(PrintMenu, &QAction::triggered, this, &TMainForm::PrintFaxMenuClick);
    connect(ForwardFaxMenu, &QAction::triggered, this, &TMainForm::MoveFaxToSendListMenuClick);
    connect(ViewAllFaxesButton, &QAction::triggered, this, &TMainForm::ViewAllFaxesMenuClick);

    auto* menu = new QMenu(this);
    menu->setObjectName("FaxFilesMenu");
    FaxFilesMenu = menu;
    // Gives each action its object name, by which FaxFilesMenuPopup later finds it.
    auto item = [&](const char* name, const char* caption, void (TMainForm::*slot)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
    };
    item("AddFaxFileMenu", "Add", &TMainForm::AddFaxFileMenuClick);
    item("ViewFaxMenu", "View", &TMainForm::ViewFaxMenuClick);
    item("CopyFaxMenu", "Save As", &TMainForm::CopyFaxMenuClick);
    menu->addSeparator();
    item("DeleteFaxMenu", "Delete", &TMainForm::DeleteFaxMenuClick);
    item("DeleteAllFaxes", "Delete All", &TMainForm::DeleteAllFaxesClick);
    // aboutToShow comes before the menu appears, so its entries match the selection of that
    // moment.
    connect(menu, &QMenu::aboutToShow, this, &TMainForm::FaxFilesMenuPopup);
    // Without this policy Qt does not send the signal connected below.
    SendFaxListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SendFaxListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The point comes in the coordinates of the viewport. Mapped through the list widget
        // itself, the menu would be off by the header and the frame.
        FaxFilesMenu->popup(SendFaxListView->viewport()->mapToGlobal(at));
    });
}
