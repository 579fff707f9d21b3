// Fax files in the main window: the "Faxes To Send" tab, queuing and forwarding faxes, the start
// of the fax send window over the open line, printing received faxes and the fax printer's
// spool folder.

#include "app/faxoutbox.h"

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
#include "platform/clock.h"
#include "platform/fax/faxsession.h"
#include "platform/fax/tiffpages.h"
#include "platform/paths.h"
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
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// True while SendFaxes has its recipients dialog up. The modal dialog keeps handling events, so a
// second request can arrive before the first has returned. Being file-wide, the flag is shared by
// all FaxOutbox objects.
bool recipientsDialogOpen = false;

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// Splits at runs of carriage returns and line feeds, trims each part and drops the empty ones:
// "a.tif\r\n b.tif \n" gives a.tif and b.tif.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const QString& line :
         QString::fromStdString(text).split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts)) {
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

    bool PlaceCall(const std::string& number, std::string& reason) override {
        CTAPI* line = form_ ? form_->Call().State().Line.get() : nullptr;
        if (!line) {
            reason = "No line";
            return false;
        }
        std::string dial = number;
        // queueFaxItem puts "P " in front of the number when pulse dialing is set. It is an
        // instruction and no part of the number, so "P 5551" turns pulse on and dials 5551.
        if (dial.rfind("P ", 0) == 0) {
            line->m_bPulse = true;
            dial = dial.substr(2);
        }
        // Reset before dialing, so that events of this call meet a fresh state. end() ignores
        // everything once the state is Ended, so a leftover from an earlier call would hide how
        // this one goes.
        state_ = State::Dialing;
        reason_.clear();
        // A result of zero or less means that no call was placed. The line's own error text is
        // passed on if it has one.
        if (line->PlaceCall(dial, /*fax=*/true) <= 0) {
            reason = line->m_LastError.empty() ? "No dial tone" : line->m_LastError;
            state_ = State::Ended;
            return false;
        }
        return true;
    }
    State CallState() const override {
        // While dialing, the line itself is asked as well, so a connection is seen even before its
        // event has come through LineEvent.
        if (state_ == State::Dialing && form_ && form_->Call().State().Line &&
            form_->Call().State().Line->IsConnected())
            return State::Connected;
        return state_;
    }
    std::string EndReason() const override { return reason_.empty() ? "Hung up" : reason_; }
    // Null without a window or an open line. Nothing is kept here: each call asks for a channel on
    // the line's current handle.
    std::shared_ptr<platform::tapi::MediaChannel> Channel() override {
        CTAPI* line = form_ ? form_->Call().State().Line.get() : nullptr;
        return line ? platform::tapi::openMediaChannel(line->CommHandle()) : nullptr;
    }
    // An end that an event has already recorded keeps its reason, such as "Busy"; otherwise the
    // call ends as "Hung up". The line is told to hang up in either case.
    void HangUp() override {
        if (form_ && form_->Call().State().Line) form_->Call().State().Line->HangUp();
        if (state_ != State::Ended) {
            state_ = State::Ended;
            if (reason_.empty()) reason_ = "Hung up";
        }
    }

    // A line event while the fax owns the call; true when it is the dialer's alone.
    bool LineEvent(int code) {
        switch (code) {
        case kEvConnected:
            // Only a call still being dialed can become connected, so a late event does not revive
            // one that has ended.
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
            // How far the call got decides the reason: after a connection the other side hung up,
            // before one nobody answered.
            end(state_ == State::Connected ? "Hung up" : "No answer");
            return true;
        default:
            // False leaves the event to the caller, which learns it through FaxLineEvent.
            return false;
        }
    }

private:
    // The first reason stays. A busy call may be followed by an idle event; without this test
    // "Busy" would turn into "No answer".
    void end(const std::string& why) {
        if (state_ == State::Ended) return;
        state_ = State::Ended;
        reason_ = why;
    }
    // Turns null by itself when the window is destroyed, which is why the methods test it before
    // they reach for the line.
    QPointer<TMainForm> form_;
    State state_ = State::Dialing;
    std::string reason_;
};

// One free name in the folder, created exclusively so that nobody else can take it.
std::string createFreeFile(const std::string& folder, const std::string& stem,
                           const std::string& extension) {
    std::error_code ec;
    // The error is not looked at: if the folder cannot be made, the open below fails and the
    // function returns an empty name.
    fs::create_directories(platform::diskPath(folder), ec);
    // Tries stem.tif, then stem1.tif, stem2.tif and so on for the extension tif. The folder has to
    // end in a slash, because the name is simply appended.
    for (int n = 0; n < 100000; ++n) {
        const std::string name =
            folder + stem + (n ? std::to_string(n) : std::string()) + "." + extension;
        // O_EXCL makes the test for the name and its creation one step. The file stays behind
        // empty, so the caller has to fill it or remove it.
        const int fd = ::open(platform::diskPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another number; an error such as a missing permission would
        // come back for each of them.
        if (errno != EEXIST) return {};
    }
    return {};
}

} // namespace

// The list, the tabs and the buttons come later through ConnectFaxControls, which has to run
// before the methods that use them. The window is held by reference and must outlive this object.
FaxOutbox::FaxOutbox(TMainForm& window) : window_(window) {}

FaxOutbox::~FaxOutbox() = default;

// =============================================================================================
// Queuing faxes

std::uint8_t FaxOutbox::ApplyFaxDialRules(const std::string& number, TOCALL& record) {
    const std::string n = trimmed(number);
    // A leading = or + asks for the number as it stands: "=5551" is stored as 5551 with DialAsIs
    // set, and the profile's dial rules are not applied.
    if (!n.empty() && (n[0] == '=' || n[0] == '+')) {
        TOCALL::SetField(record.Number, n.substr(1));
        record.DialAsIs = 1;
        return 0;
    }
    CDial rules(window_.Profile(), n);
    TOCALL::SetField(record.Number, rules.m_DialString);
    record.DialAsIs = 0;
    // The result ends up in the record's NoCharge: 1 when the rules do not see a long-distance
    // call, 0 when they do. A number dialed as it stands also gives 0.
    return rules.m_bLongDistance ? 0 : 1;
}

// The common end of QueueFax, QueueFaxForward and SendFaxes. It builds the call record and a copy
// of the item that belong together and returns what AddToCallList gives; SendFaxes takes anything
// but 0 as queued.
std::int32_t FaxOutbox::queueFaxItem(const CToDialItem& source, const std::string& name,
                                     TDateTime due) {
    std::unique_ptr<TOCALL> record = window_.Outgoing().NewToCall();
    TOCALL::SetField(record->Name, name);
    // Must come before the item's number is set below, as it fills record->Number, from which that
    // number is read back.
    record->NoCharge = ApplyFaxDialRules(source.RecipientNumber, *record);
    auto item = std::make_shared<CToDialItem>(source);
    item->RecipientNumber = TOCALL::FieldText(record->Number);
    // Only the item's number gets the pulse mark, which LineFaxDialer::PlaceCall takes off again;
    // the record keeps the plain number.
    if (window_.Setup().ReadInt("UsePulse", "0") != 0)
        item->RecipientNumber = "P " + item->RecipientNumber;
    record->IsFax = 1;
    record->DueTime = due;
    return window_.Outgoing().AddToCallList(record.get(), std::move(item));
}

// Makes the folder on first use and returns the same one after that, with a slash so that names
// can be appended. QTemporaryDir deletes the folder with its files when it is destroyed, so
// converted faxes last as long as faxWorkDir_ is held.
std::string FaxOutbox::faxWorkFolder() {
    if (!faxWorkDir_) {
        faxWorkDir_ = std::make_shared<QTemporaryDir>(QDir::tempPath() + "/dovrin-fax-XXXXXX");
        if (!faxWorkDir_->isValid()) {
            // Dropping the failed folder lets the next call try again.
            faxWorkDir_.reset();
            return {};
        }
    }
    return faxWorkDir_->path().toStdString() + "/";
}

// Queues one fax and returns 0 if there is no item or its file cannot be used. An item without a
// file is queued as it is, a file of an import type is converted first, and any other file must
// already be a fax TIFF.
std::int32_t FaxOutbox::QueueFax(const CToDialItem* item) {
    if (!item) return 0;
    // Works on a copy, since the file name may be replaced by that of the converted fax.
    CToDialItem copy(*item);
    const std::string file = copy.FaxFileName;
    if (!file.empty()) {
        std::string error;
        if (faximport::IsImportType(file)) {
            // A private folder: nobody else can put or swap a file under the converted name.
            const std::string folder = faxWorkFolder();
            const std::string stem =
                QFileInfo(QString::fromStdString(file)).completeBaseName().toStdString();
            // A name whose only dot comes first has an empty base name; "fax" is used instead.
            const std::string target =
                folder.empty() ? std::string()
                               : createFreeFile(folder, stem.empty() ? "fax" : stem, "tif");
            int pages = 0;
            if (target.empty() || !faximport::ImportFiles({platform::diskPath(file)}, target,
                                                          copy.HiResolution, pages, error)) {
                // createFreeFile has already made the target, so a failed conversion would leave a
                // useless file behind.
                if (!target.empty()) fs::remove(target);
                window_.Log("Fax not queued: " + (error.empty() ? "no work folder" : error));
                return 0;
            }
            // From here on the queued item points to the converted fax and no longer to the file
            // that was given.
            copy.FaxFileName = target;
        } else if (!faximport::IsFaxTiff(platform::diskPath(file))) {
            window_.Log("Fax not queued: " + file + " is not a fax file");
            return 0;
        }
    }
    return queueFaxItem(copy, copy.RecipientName, copy.SendTime);
}

std::int32_t FaxOutbox::QueueFaxForward(const std::string& number,
                                        const std::vector<std::string>& faxFiles) {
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
    // Claims a free name, so forwarded faxes do not overwrite each other: forwardfax.tif, then
    // forwardfax1.tif and so on. All the given files are joined in this one fax.
    const std::string target =
        createFreeFile(window_.ProgramFolder() + "Sent Faxes/", "forwardfax", "tif");
    std::string error;
    int pages = 0;
    if (target.empty() || !faximport::ImportFiles(sources, target, false, pages, error)) {
        if (!target.empty()) fs::remove(target);
        window_.Log("The fax could not be forwarded: " + error);
        return 0;
    }
    item.FaxFileName = target;
    // Falls due ten seconds from now, or at once if the time cannot be converted.
    queueFaxItem(
        item, "Remote Fax",
        TDateTime::FromUnixSeconds(platform::clock().unixTime() + 10).value_or(TDateTime::Now()));
    return 0;
}

// =============================================================================================
// The send list

bool FaxOutbox::AddFaxFiles(const std::string& files) {
    // Takes one path per line and converts each file into the send folder, then fills the list
    // once from that folder.
    CFaxList list;
    std::error_code ec;
    fs::create_directories(platform::diskPath(list.SendFolder()), ec);
    for (const std::string& f : splitLines(files)) {
        // Files of other types are passed over without a message.
        if (!faximport::IsImportType(f)) continue;
        // Only the base name is kept, so a/x.tif and b/x.png both become x.tif. The second one is
        // not converted but reported as existing.
        const std::string target =
            list.SendFolder() +
            QFileInfo(QString::fromStdString(f)).completeBaseName().toStdString() + ".tif";
        std::string message;
        if (fs::exists(platform::diskPath(target), ec)) {
            message = platform::safeFormat(window_.GetString(76), f);
        } else {
            int pages = 0;
            std::string error;
            if (faximport::ImportFiles({platform::diskPath(f)}, platform::diskPath(target), true,
                                       pages, error))
                continue;
            window_.Log(error);
            message = platform::safeFormat(window_.GetString(75), f);
        }
        // OK goes on with the next file and Cancel leaves out the rest; files already converted
        // stay in the folder and show up in the list.
        if (window_.ask({message, 20, "OK", MsgBoxDefault::Cancel, "Cancel"}) != MsgBoxResult::Ok)
            break;
    }
    list.Fill(list_);
    return true;
}

void FaxOutbox::SendFaxesSpeedButtonClick() {
    // An empty list may still be sent, but only after a confirmation. SendFaxes itself does not
    // ask.
    if (list_->topLevelItemCount() == 0 &&
        window_.ask({window_.GetString(11), 0, "Yes", MsgBoxDefault::Cancel, "No"}) !=
            MsgBoxResult::Ok)
        return;
    SendFaxes();
}

void FaxOutbox::SendFaxes() {
    if (recipientsDialogOpen) {
        window_.ask({window_.GetString(9), 0, "OK", MsgBoxDefault::Ok, ""});
        return;
    }
    recipientsDialogOpen = true;
    // Clears the flag on every way out, be it a return or an exception. It stands after the
    // refusal above, so a refused second request does not clear the flag of the dialog that is
    // still open.
    struct Clear {
        ~Clear() { recipientsDialogOpen = false; }
    } clearFlag;
    try {
        window_.RestoreFromTray();
        TGetFaxNumbersForm* form = nullptr;
        if (!SafeCreateForm(form, &window_)) return;
        // Takes ownership, so the dialog is destroyed on each path from here, also when something
        // throws.
        std::unique_ptr<TGetFaxNumbersForm> owner(form);
        CFaxList list;
        list.BackupToPrevious();
        std::vector<std::string> files;
        // The rows show bare file names; the send folder is put in front to give full paths, in
        // the order of the list.
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            files.push_back(list.SendFolder() + list_->topLevelItem(i)->text(0).toStdString());
        // Kept joined for whoever reads it; the dialog gets the list itself.
        window_.Setup().WriteString("LastFax", list.JoinedFileNames(list.SendFolder(), list_));
        form->Profile = window_.Profile();
        form->FaxFiles = files;
        form->FormShow();
        // When runRecipientsDialog_ is set, it stands in for the modal dialog and its result
        // decides whether the dialog counts as accepted.
        if (runRecipientsDialog_ ? runRecipientsDialog_(form)
                                 : ExecModal(form) == QDialog::Accepted) {
            CToDial& items = form->Recipients();
            // Stays true once any recipient was queued. The call must stand to the left of the ||:
            // the other way round, the first success would cut the expression short and the
            // remaining recipients would not be queued.
            bool queued = false;
            for (std::int32_t i = 0; i < items.Count(); ++i)
                if (CToDialItem* item = items.Item(i))
                    queued =
                        queueFaxItem(*item, item->RecipientName, item->SendTime) != 0 || queued;
            // Only what this send took leaves the list after it is sent.
            if (queued) faxFilesOfSend_ = files;
        }
        // The dialog's phone book is the window's own store: its frame shows the changes already.
        restoreButton_->setVisible(list.PreviousCount() > 0);
    } catch (...) {
        // The exception stops here with a log line. Recipients queued before it stay queued.
        WriteDebugLine("\t!ESendFaxes");
    }
}

void FaxOutbox::DeleteSentFaxFiles() {
    // Empties the member while taking the files, so a second call has nothing left to delete.
    const std::vector<std::string> files = std::exchange(faxFilesOfSend_, {});
    CFaxList list;
    for (const std::string& file : files) {
        std::error_code ec;
        fs::remove(platform::diskPath(file), ec);
        // A file that is already gone counts as deleted; other errors are logged and the loop goes
        // on with the next file.
        if (ec && ec != std::errc::no_such_file_or_directory)
            window_.Log("Cannot delete " + file + ": " + ec.message());
    }
    list.Fill(list_);
    window_.Incoming().UpdateHistoryButtons();
}

void FaxOutbox::deleteFaxRows(const QList<QTreeWidgetItem*>& rows) {
    CFaxList list;
    CTFile files;
    for (QTreeWidgetItem* row : rows) {
        const std::string file = list.SendFolder() + row->text(0).toStdString();
        // The row goes only if its file is gone. When the deletion fails the row stays, so the
        // list keeps showing what is in the folder.
        if (CTFile::FileExists(file) && !files.Delete(file)) continue;
        // Deleting a QTreeWidgetItem also takes it out of its tree. The loop is not disturbed, as
        // it walks a list of its own.
        delete row;
    }
    window_.Incoming().UpdateHistoryButtons();
}

void FaxOutbox::DeleteFaxMenuClick() {
    deleteFaxRows(list_->selectedItems());
}

void FaxOutbox::DeleteAllFaxesClick() {
    // All rows are collected before any is deleted. Deleting by index would skip some: with A, B
    // and C, removing row 0 moves B there, and index 1 is then C.
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        rows.append(list_->topLevelItem(i));
    deleteFaxRows(rows);
}

void FaxOutbox::RestoreFaxesButtonClick() {
    CFaxList list;
    list.RestorePrevious();
    // The list does not follow the folder by itself, so it is filled again after the files are
    // back.
    list.Fill(list_);
}

// Runs each time the context menu is about to open. View, Delete and Save As need a selected row;
// Delete All only needs the list to have one.
void FaxOutbox::FaxFilesMenuPopup() {
    const bool selected = !list_->selectedItems().isEmpty();
    for (const char* name : {"ViewFaxMenu", "DeleteFaxMenu", "CopyFaxMenu"})
        if (QAction* a = window_.findChild<QAction*>(name)) a->setEnabled(selected);
    if (QAction* a = window_.findChild<QAction*>("DeleteAllFaxes"))
        a->setEnabled(list_->topLevelItemCount() > 0);
}

void FaxOutbox::ViewFaxMenuClick() {
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    if (rows.isEmpty()) return;
    // With several rows selected, only the first is shown.
    CShell().ViewFax(window_.Profile(),
                     CFaxList().SendFolder() + rows.first()->text(0).toStdString());
}

void FaxOutbox::AddFaxFileMenuClick() {
    const std::string file = BrowseForFile("FaxFiles", "Add Fax Files", "Fax Files|*.tif;*.tiff");
    if (!file.empty()) AddFaxFiles(file);
}

void FaxOutbox::CopyFaxMenuClick() {
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    if (rows.isEmpty()) return;
    const std::string start = window_.Setup().ReadString("LSFaxDir", window_.ProgramFolder());
    const QString chosen = QFileDialog::getSaveFileName(
        &window_, "Save Fax", QString::fromStdString(start) + "/" + rows.first()->text(0),
        "Fax Files (*.tif)");
    // An empty name means that the dialog was cancelled; the remembered folder then stays as it
    // was.
    if (chosen.isEmpty()) return;
    window_.Setup().WriteString("LSFaxDir", QFileInfo(chosen).absolutePath().toStdString());
    CTFile().Copy(CFaxList().SendFolder() + rows.first()->text(0).toStdString(),
                  chosen.toStdString());
}

// =============================================================================================
// Sending: the send window over the open line

bool FaxOutbox::StartFaxSend(QTreeWidgetItem* row, ToCallItemHandle handle) {
    TOCALL* record = OutgoingCalls::ToCallRecordOf(row);
    // The handle does not keep the item alive. The pointer is null if the item has gone meanwhile
    // or is not a fax, and nothing is started then.
    const std::shared_ptr<CToDialItem> item = std::dynamic_pointer_cast<CToDialItem>(handle.lock());
    if (!record || !item) return false;
    // Tries to open a closed line first. The second test is needed because the attempt may fail.
    if (!window_.Call().State().Line) window_.Call().ConnectMenuClick();
    if (!window_.Call().State().Line) {
        window_.ask({window_.GetString(7), 0, "OK", MsgBoxDefault::Ok, ""});
        return false;
    }
    // The COMMPORT setting comes first; without it the open line says which port it uses.
    std::string port = window_.Setup().ReadString("COMMPORT", "");
    if (port.empty()) port = std::to_string(window_.Call().State().Line->CommPort());
    auto dialer = std::make_shared<LineFaxDialer>(&window_);
    TSendFaxForm* form = nullptr;
    // A constructor that throws leaves form null. Nothing has been changed in the record or the
    // menus by then, so the early return has nothing to undo there.
    try {
        form = new TSendFaxForm;
    } catch (...) {
        form = nullptr;
    }
    if (!form) {
        window_.Call().State().ReopenAt = 1;
        return false;
    }
    form->Profile = window_.Profile();
    form->LogEnabled = CLog::ProcessLog() && CLog::ProcessLog()->Enabled();
    form->OnSendEvent = &MainCall::OnSendFaxEvent;
    form->OwnerData = &window_;
    form->Port = std::atoi(port.c_str());
    form->Item = item;
    form->InitString = window_.Setup().ReadString("TXFaxModemInit", "");
    form->FaxClass = window_.Setup().ReadInt("FaxClass", "0");
    form->Dialer = dialer;
    // The event hook holds the dialer only weakly, so it does not keep the dialer alive. Once the
    // dialer is gone, the hook returns false and the events go back to the window.
    std::weak_ptr<LineFaxDialer> weak = dialer;
    faxLineEvent_ = [weak](int code) {
        const std::shared_ptr<LineFaxDialer> d = weak.lock();
        return d && d->LineEvent(code);
    };
    record->ConnectTime = TDateTime::Now();
    record->IsFax = 1;
    record->Result = kToCallCalling;
    row->setData(0, kToCallStateRole, 1);
    // While the fax uses the line, the menus for flashing, connecting and changing the settings
    // are closed to the user.
    window_.Call().Menu().FlashMenu->setEnabled(false);
    window_.Call().Menu().ConnectMenu->setEnabled(false);
    window_.Call().Menu().MainSettingsMenu->setEnabled(false);
    window_.Call().State().LineHandedToFax = true;
    window_.Call().State().ReopenAt = 0;
    sendFaxWindow_ = form;
    // Shown last, so that whatever the send sets off finds the record marked as calling, the line
    // handed over and the event hook in place.
    form->Show();
    return true;
}

// =============================================================================================
// Received faxes: forward, print, view

void FaxOutbox::MoveFaxToSendListMenuClick() {
    const RXCALL* record = window_.Incoming().Model()->RecordOf(window_.Incoming().FocusedIncomingRow());
    if (!record) return;
    // Only a fax that was really added switches to the send tab and is announced.
    if (!CFaxList().AddFax(platform::diskPath(RXCALL::FieldText(record->MessageFile)), list_))
        return;
    pages_->setCurrentWidget(page_);
    PlayOrSayAnnounce(window_.GetString(1), 0, 5);
}

void FaxOutbox::PrintFaxMenuClick() {
    if (const RXCALL* record = window_.Incoming().Model()->RecordOf(window_.Incoming().FocusedIncomingRow()))
        PrintIncomingFax(record);
}

bool FaxOutbox::PrintFaxPages(const std::string& file) {
    std::vector<platform::fax::FaxPage> pages;
    std::string error;
    if (!platform::fax::ReadFaxPages(file, pages, error) || pages.empty()) {
        window_.Log(error);
        return false;
    }
    QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    // With faxPrintFile_ set the pages go into that PDF file, and the test for a default printer
    // is skipped because none is needed.
    if (!faxPrintFile_.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(faxPrintFile_));
    } else if (QPrinterInfo::defaultPrinter().isNull()) {
        window_.Log("No default printer");
        return false;
    }
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(QFileInfo(QString::fromStdString(file)).fileName());
    // Declared after the printer and so destroyed before it. That matters for the early return in
    // the loop, where the painter is still active on the printer.
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const platform::fax::FaxPage& p = pages[i];
        // The printer starts out on its first page, so a new one is asked for only from the second
        // fax page on.
        if (i > 0 && !printer.newPage()) return false;
        // The image uses the page's bits in place without copying them, which works because pages
        // outlives it.
        QImage image(p.bits.data(), p.width, p.height, p.rowBytes(), QImage::Format_Mono);
        // In these bits 0 is white and 1 is black.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Each page at its own aspect: 204 dpi across, 98 or 196 down.
        const QRectF area = printer.pageRect(QPrinter::DevicePixel);
        // Size in inches: 1632 dots across give 8, and 1960 rows at 196 dpi or 980 rows at 98 dpi
        // both give 10, so both resolutions print at the same height.
        const double w = p.width / platform::fax::kFaxXRes;
        const double h = p.height / p.yRes;
        // The smaller ratio makes the page fit both ways. On an area of 4800 by 6600 dots, an 8 by
        // 10 inch page gives 600 and 660; with 600 it is drawn 4800 by 6000.
        const double scale = std::min(area.width() / w, area.height() / h);
        painter.drawImage(QRectF(0, 0, w * scale, h * scale), image);
    }
    return painter.end();
}

// Prints nothing without a record, for a call that is not a fax, or if the file is missing. In
// those cases too the status line, changed at the start, is put back at the end.
void FaxOutbox::PrintIncomingFax(const RXCALL* record) {
    window_.SetStatus(window_.GetString(80));
    const std::string file =
        record ? platform::diskPath(RXCALL::FieldText(record->MessageFile)) : "";
    if (record && record->Kind == kRxFax && !file.empty() && CTFile::FileExists(file)) {
        // With the value 5 the fax viewer prints; with any other, PrintFaxPages does. A viewer
        // that cannot be had counts as a failed print.
        if (window_.Setup().ReadInt("FView", "1") == 5) {
            bool printed = false;
            if (CFaxViewer* viewer = AddFaxViewer()) printed = viewer->PrintFax(file);
            if (!printed) window_.ask({window_.GetString(79), 20, "OK", MsgBoxDefault::Ok, ""});
        } else if (!PrintFaxPages(file)) {
            window_.ask({"Error printing fax", 20, "OK", MsgBoxDefault::Ok, ""});
        }
    }
    window_.UpdateStatus();
}

void FaxOutbox::ViewAllFaxesMenuClick() {
    // The files are gathered before a viewer is opened, so that an empty result leads to the
    // message alone. Records whose file has disappeared are left out.
    std::vector<std::string> files;
    for (std::uint64_t h : window_.Incoming().Model()->Handles())
        if (const RXCALL* r = window_.Incoming().Model()->RecordOf(h); r && r->Kind == kRxFax) {
            const std::string f = platform::diskPath(RXCALL::FieldText(r->MessageFile));
            if (!f.empty() && CTFile::FileExists(f)) files.push_back(f);
        }
    if (files.empty()) {
        window_.ask({"No faxes in list view", 0, "OK", MsgBoxDefault::Ok, ""});
        return;
    }
    CFaxViewer* viewer = AddFaxViewer();
    if (!viewer || !viewer->OpenViewer()) return;
    for (const std::string& f : files)
        viewer->AddFile(f);
}

// =============================================================================================
// The fax printer: PDF files printed into the spool folder become faxes to send

std::string FaxOutbox::FaxPrinterFolder() const {
    return window_.ProgramFolder() + "Fax Printer/";
}

// Chooses the name under which the printed document will be stored and returns it through
// fileName; ScanFaxPrinterSpool then uses it as the target of the conversion.
void FaxOutbox::FmPrint1PrintStart(std::string& fileName) {
    fileName = CFaxList().NewFaxFileName();
    window_.Log("Fax printer: " + fileName);
}

void FaxOutbox::FmPrint1PrintComplete(const std::string& fileName, int pages, int /*status*/) {
    window_.Log("Fax printer done: " + fileName);
    CFaxList().AddListItem(fileName, pages, list_);
    window_.show();
    // show() alone does not bring back a minimized window, so its restoration is scheduled.
    if (window_.isMinimized()) window_.ScheduleWindowRestore(platform::clock().unixTime());
    pages_->setCurrentWidget(page_);
    window_.Incoming().UpdateHistoryButtons();
    PlayOrSayAnnounce(window_.GetString(1), 0, 5);
}

int FaxOutbox::ConvertPrintedPdf(const std::string& pdf, const std::string& target,
                                 std::string& error) {
    // Returns the number of pages, or 0 with a text in error. The page images live in this folder,
    // which is removed with them on every way out.
    QTemporaryDir work(QDir::tempPath() + "/dovrin-print-XXXXXX");
    if (!work.isValid()) {
        error = "No work folder";
        return 0;
    }
    QProcess p;
    p.setProgram("pdftocairo");
    // Renders black and white at 204 by 196 dpi, the fine fax resolution, which fits the high
    // resolution asked of ImportFiles below. The arguments go as a list without a shell, so spaces
    // in a path do no harm.
    p.setArguments({"-png", "-mono", "-rx", "204", "-ry", "196", QString::fromStdString(pdf),
                    work.path() + "/page"});
    p.start();
    // Blocks for at most two minutes. waitForFinished also returns false if the program could not
    // be started.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = "pdftocairo failed: " + p.readAllStandardError().trimmed().toStdString();
        // Still running means that the time ran out. The process is stopped and waited for, so
        // that it no longer writes into the folder about to be removed.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return 0;
    }
    QStringList names = QDir(work.path()).entryList({"page*.png"}, QDir::Files, QDir::Name);
    // pdftocairo numbers pages with as many digits as the last page needs.
    std::vector<std::string> files;
    for (const QString& n : names)
        files.push_back((work.path() + "/" + n).toStdString());
    int pages = 0;
    if (files.empty() ||
        !faximport::ImportFiles(files, platform::diskPath(target), true, pages, error)) {
        // No page images, or a failure that gave no text, still leaves a message for the log.
        if (error.empty()) error = "The printed file has no pages";
        return 0;
    }
    return pages;
}

void FaxOutbox::ScanFaxPrinterSpool() {
    const QDir spool(QString::fromStdString(platform::diskPath(FaxPrinterFolder())));
    for (const QFileInfo& info : spool.entryInfoList({"*.pdf", "*.PDF"}, QDir::Files, QDir::Name)) {
        const std::string pdf = info.absoluteFilePath().toStdString();
        // Holds the paths being converted right now. If the scan is entered again meanwhile,
        // insert reports the path as present and the file is not taken twice.
        if (!spoolSeen_.insert(pdf).second) continue;
        std::string target;
        FmPrint1PrintStart(target);
        std::string error;
        const int pages = ConvertPrintedPdf(pdf, target, error);
        // Removed whether or not the conversion worked, otherwise a PDF that fails would be tried
        // again at each change of the folder. The path is forgotten afterwards, so a later print
        // under the same name is taken.
        QFile::remove(info.absoluteFilePath());
        spoolSeen_.erase(pdf);
        if (pages <= 0) {
            window_.Log("Fax printer: " + info.fileName().toStdString() + ": " + error);
            continue;
        }
        FmPrint1PrintComplete(target, pages, 0);
    }
}

// May be called more than once: the watcher is made only the first time. The folder is created
// first, because a path that does not exist cannot be watched.
void FaxOutbox::StartFaxPrinter() {
    const std::string folder = platform::diskPath(FaxPrinterFolder());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!faxPrinterWatcher_) {
        faxPrinterWatcher_ = new QFileSystemWatcher(&window_);
        QObject::connect(faxPrinterWatcher_, &QFileSystemWatcher::directoryChanged, &window_,
                         [this] { ScanFaxPrinterSpool(); });
    }
    // A watched folder that is deleted drops out of the watcher, so a further call puts it back.
    if (!faxPrinterWatcher_->directories().contains(QString::fromStdString(folder)))
        faxPrinterWatcher_->addPath(QString::fromStdString(folder));
}

// =============================================================================================
// Controls

void FaxOutbox::ConnectFaxControls(const Controls& controls) {
    page_ = controls.Page;
    pages_ = controls.Pages;
    toolBar_ = controls.ToolBar;
    restoreButton_ = controls.RestoreButton;
    list_ = controls.List;
    // Connects an action to a method and passes over a missing action. The window as context ends
    // the connection when it is destroyed; the lambda uses this object, so it must live as long as
    // the actions can fire.
    auto on = [this](QAction* action, void (FaxOutbox::*step)()) {
        if (action)
            QObject::connect(action, &QAction::triggered, &window_,
                             [this, step] { (this->*step)(); });
    };
    // The actions are looked up by object name, so they have to exist in the window before this
    // runs.
    on(window_.findChild<QAction*>("SendFaxesButton"), &FaxOutbox::SendFaxesSpeedButtonClick);
    on(window_.findChild<QAction*>("ClearFaxesButton"), &FaxOutbox::DeleteAllFaxesClick);
    on(restoreButton_, &FaxOutbox::RestoreFaxesButtonClick);
    // The incoming list's fax items.
    on(window_.findChild<QAction*>("PrintMenu"), &FaxOutbox::PrintFaxMenuClick);
    on(window_.findChild<QAction*>("ForwardFaxMenu"), &FaxOutbox::MoveFaxToSendListMenuClick);
    on(window_.findChild<QAction*>("ViewAllFaxesButton"), &FaxOutbox::ViewAllFaxesMenuClick);

    auto* menu = new QMenu(&window_);
    menu->setObjectName("FaxFilesMenu");
    faxFilesMenu_ = menu;
    // The object name is what FaxFilesMenuPopup searches for. The menu is a child of the window,
    // so the search from there reaches its actions.
    auto item = [&](const char* name, const char* caption, void (FaxOutbox::*slot)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        on(a, slot);
    };
    item("AddFaxFileMenu", "Add", &FaxOutbox::AddFaxFileMenuClick);
    item("ViewFaxMenu", "View", &FaxOutbox::ViewFaxMenuClick);
    item("CopyFaxMenu", "Save As", &FaxOutbox::CopyFaxMenuClick);
    menu->addSeparator();
    item("DeleteFaxMenu", "Delete", &FaxOutbox::DeleteFaxMenuClick);
    item("DeleteAllFaxes", "Delete All", &FaxOutbox::DeleteAllFaxesClick);
    QObject::connect(menu, &QMenu::aboutToShow, &window_, [this] { FaxFilesMenuPopup(); });
    // Without this policy the list does not send the signal connected below.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        list_, &QWidget::customContextMenuRequested, &window_,
        [this](const QPoint& at) { faxFilesMenu_->popup(list_->viewport()->mapToGlobal(at)); });
}

// Offers a line event to the fax being sent. False, also when none is, means that the caller
// should handle it.
bool FaxOutbox::FaxLineEvent(int code) {
    return faxLineEvent_ && faxLineEvent_(code);
}

void FaxOutbox::FaxSendEnded() {
    // From now on FaxLineEvent answers false, and line events are the window's again.
    faxLineEvent_ = nullptr;
}

void FaxOutbox::UpdateRestoreButton() {
    // The button shows only while there are previous faxes to bring back, the same rule that
    // SendFaxes applies at its end.
    restoreButton_->setVisible(CFaxList().PreviousCount() > 0);
}
