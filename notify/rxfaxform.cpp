/*
 * Receives one fax as a small state machine driven by Timer1. StartReceive arms it with Step 1;
 * the first tick builds the session and sets Step 0, and later ticks poll that session until it
 * reports the finish, which sets Step 2 and hands over to ForceCloseTimer. That timer calls Close,
 * which settles Result, reports it to the owner and tears the session down through Destroy.
 * Messages from the session run beside the polling and refresh the viewer's copy of the fax. Setup
 * has to come before StartReceive, because the first tick reads the fields it fills.
 */
#include "notify/rxfaxform.h"

#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "notify/faxviewerseam.h"
#include "notify/hooks.h"
#include "platform/fax/faxsession.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/tapi/lineaudio.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using platform::fax::FaxStatus;

namespace {

bool copyOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// Gives -1 when the size can't be read, so a caller's "<= 0" covers a missing file and an empty
// one alike.
std::int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

} // namespace

// A missing opener and one that throws both end as null, which ShowInViewer shows as "Viewer not
// installed".
std::unique_ptr<FaxViewerLink> OpenFaxViewer(const std::string& profile) {
    const FaxViewerOpener opener = GetNotifyHooks().faxViewer;
    if (!opener) return nullptr;
    try {
        return opener(profile);
    } catch (...) {
        return nullptr;
    }
}

// The hook's factory wins when one is set; otherwise the platform's own session is made. The send
// window gets its session here too.
std::unique_ptr<platform::fax::FaxSession> NewFaxSession() {
    const FaxSessionFactory make = GetNotifyHooks().faxSession;
    return make ? make() : platform::fax::MakeFaxSession();
}

TRXFaxForm::TRXFaxForm() {
    Timer1.setInterval(0);
    ForceCloseTimer.setInterval(0);
    Timer1.setOnTimer([this] { Timer1Timer(); });
    ForceCloseTimer.setOnTimer([this] {
        ForceCloseTimer.stop();
        Close();
    });
}

TRXFaxForm::~TRXFaxForm() {
    *alive_ = false;
    // Cleared before Destroy, so nothing in the teardown can call back into the owner.
    OnFaxEvent = nullptr; // the owner is going or has gone
    Destroy(false);
    if (copyMade_ || !LastFaxCopy.empty()) ::unlink(LastFaxCopy.c_str());
}

void TRXFaxForm::Setup(const RXFaxSetup& setup) {
    Profile = setup.Profile;
    Port = setup.CommPort;
    ReceiveFolder = setup.FaxFolder;
    OwnerData = setup.Owner;
    OnFaxEvent = setup.Callback;
    CallerName = setup.CallerName;
    CallerNumber = setup.CallerNumber;
    FaxClass = setup.FaxClass;
    InitString = setup.ReceiveModemInit;
    ResetString = setup.SendModemInit;
    SetCommHandle(setup.Channel);
}

void TRXFaxForm::SetCommHandle(std::shared_ptr<platform::tapi::MediaChannel> channel) {
    CommHandle = std::move(channel);
}

void TRXFaxForm::StartReceive() {
    if (closed_) return;
    Step = 1;
    Timer1.start(1000);
}

// On failure LastFaxCopy stays empty, and CheckReceivedFile then makes no copies.
bool TRXFaxForm::MakeCopyName() {
    // A name of our own, made exclusively, so no other window or profile shares it.
    std::string folder = CTFile().AppFolder();
    // The file name is appended directly, so the folder has to end in a separator; the fallback
    // adds its own.
    if (folder.empty()) folder = QDir::tempPath().toStdString() + "/";
    std::string pattern = folder + "lastfax-XXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    LastFaxCopy = name.data();
    return true;
}

// Passes a text to the owner under code 10, and only when it differs from the last one shown, so
// polling an unchanged state stays silent.
void TRXFaxForm::ShowStatus(const std::string& text) {
    if (text == LastShown) return;
    LastShown = text;
    Report(10, text);
}

// Code 0 goes to the debug log and never reaches the owner; other codes go to the callback.
// Exceptions end here, so a throwing callback can't break off a close or a teardown halfway.
void TRXFaxForm::Report(int code, const std::string& text) {
    try {
        if (code == 0) {
            WriteDebugLine("RXFAX: " + text);
            return;
        }
        if (OnFaxEvent) OnFaxEvent(code, text, OwnerData);
    } catch (...) {
    }
}

void TRXFaxForm::Timer1Timer() {
    const std::weak_ptr<bool> alive = alive_;
    try {
        if (Step == 1) {
            StartSession();
        } else if (Step == 0) {
            PollStatus();
        }
    } catch (...) {
    }
    (void)alive;
}

void TRXFaxForm::StartSession() {
    // Stopped while the session is set up, so no further tick comes in before Receive has been
    // called; it is started again after that.
    Timer1.stop();
    CRegSetup settings;
    settings.SetProfile(Profile);
    Step = 0;
    if (LastFaxCopy.empty()) MakeCopyName();
    FaxmanJr1 = NewFaxSession();
    auto& props = FaxmanJr1->Props;
    FaxmanJr1->OnMessage = [this](const std::string& message, bool) { FaxmanJr1Message(message); };
    props.FaxFiles = ReceivedFile;
    props.ReceiveDir = ReceiveFolder;
    // Maps the setting to the session's class: 1 becomes 2, 2 becomes 3, and anything else, 0
    // included, becomes 1.
    props.Class = FaxClass == 1 ? 2 : FaxClass == 2 ? 3 : 1;
    // With a channel from the answered call the session gets the init string, the channel's serial
    // and Receive(0). Without one the handle is 0 and Receive gets 1.
    const bool haveLine = CommHandle != nullptr;
    if (haveLine) props.DeviceInit = InitString + "\r\n";
    if (!ResetString.empty()) props.DeviceReset = ResetString;
    props.CommHandle = haveLine ? static_cast<std::uint32_t>(CommHandle->callSerial()) : 0;
    FaxmanJr1->SetChannel(CommHandle);
    // A port outside 1 to 99 falls back to 1, so an unset Port of 0 still gives a usable number.
    if (Port < 1 || Port > 99) Port = 1;
    Report(0, platform::safeFormat("h=%d p=%d i=%s rs=%s", static_cast<int>(props.CommHandle),
                                   Port, props.DeviceInit, ResetString));
    props.Port = Port;
    StatusText_ = "Setting up to receive.";
    ShowStatus(StatusText_);
    try {
        FaxmanJr1->Receive(haveLine ? 0 : 1);
        Timer1.start(1500);
    } catch (...) {
        // Polling isn't restarted on this path. MayClose still has its initial true, so the close
        // two seconds later isn't refused and ends with whatever the session's status holds.
        ShowStatus("Critical error during receive");
        ForceCloseTimer.start(2000);
    }
}

// Translates the session's status into Result, Pages_ and the texts. MayClose follows it: false
// while the session runs, true once it has finished.
void TRXFaxForm::PollStatus() {
    if (!FaxmanJr1) return;
    const FaxStatus st = FaxmanJr1->Status();
    const auto errorText = [&] {
        if (st.ErrorDesc.find("Error") == std::string::npos) StatusText_ = "Error: " + st.ErrorDesc;
    };
    if (st.CurrentStatus == platform::fax::kFaxFinished) {
        MayClose = true;
        if (st.ErrorCode != 0) {
            errorText();
            Result = 2;
        } else {
            Result = 1;
            ReceivedFile = st.ReceiveFileName;
            Pages_ = st.Pages;
            StatusText_ = platform::safeFormat("Received %d %s successfully", Pages_,
                                               std::string(Pages_ == 1 ? "page" : "pages"));
        }
        CRegSetup settings;
        settings.SetProfile(Profile);
        Timer1.stop();
        const int delay = settings.ReadInt("RXFaxCloseDelay", "8000");
        // A delay of 0 or less becomes 1 ms, so the window still closes. The default of 8000 gives
        // "Will close in 8 seconds".
        ForceCloseTimer.start(delay > 0 ? delay : 1);
        ShowStatus(platform::safeFormat("Will close in %d seconds", delay / 1000));
        // Neither branch of Timer1Timer handles Step 2, so even a late tick does nothing.
        Step = 2;
    } else {
        MayClose = false;
        if (st.ErrorCode != 0) {
            errorText();
        } else {
            Pages_ = st.Pages;
            // Pages_ is shown plus one: with 2 pages counted the text is "Receiving page 3". The
            // kFaxNoNewText status keeps the earlier text.
            if (st.CurrentStatus == platform::fax::kFaxReceivingPage)
                StatusText_ = platform::safeFormat("Receiving page %d", Pages_ + 1);
            else if (st.CurrentStatus != platform::fax::kFaxNoNewText)
                StatusText_ = st.CurrentStatusDesc;
        }
    }
    ShowStatus(StatusText_);
    // After Abort the final status stays "User aborted fax", whatever the session reports while it
    // winds down.
    if (!aborted_) FinalStatus = StatusText_;
}

// A "RING" only changes the status. Any other message is taken as a cue to look at the received
// file again.
void TRXFaxForm::FaxmanJr1Message(const std::string& message) {
    try {
        if (closed_ || !FaxmanJr1) return;
        if (message == "RING") {
            ShowStatus("Ring");
            return;
        }
        CheckReceivedFile();
        // Checked again because CheckReceivedFile reports to the owner, who may have closed the
        // window in that call and so released the session.
        if (FaxmanJr1) ShowStatus(FaxmanJr1->Status().CurrentStatusDesc);
    } catch (...) {
    }
}

// Copies the partly received fax over the window's private copy, so the viewer reads that one and
// not the file still being written.
void TRXFaxForm::CheckReceivedFile() {
    if (!FaxmanJr1 || LastFaxCopy.empty()) return;
    const std::string source = FaxmanJr1->Status().ReceiveFileName;
    if (source.empty() || fileSize(source) <= 0) return;
    if (!copyOver(source, LastFaxCopy)) return;
    copyMade_ = true;
    const std::int64_t size = fileSize(LastFaxCopy);
    // The owner is told only when the copy has grown: sizes of 4000, 4000 and 9000 give two
    // reports, for 4000 and 9000.
    if (size > LargestCopySize) {
        LargestCopySize = size;
        Report(kRXFaxViewable, std::to_string(size));
    }
    if (Viewer) Viewer->MonitorFile("x");
}

// Opens the viewer once; later calls find it and return true. It may be opened before any page has
// arrived, since later copies overwrite the same path.
bool TRXFaxForm::ShowInViewer() {
    try {
        if (Viewer) return true;
        if (LastFaxCopy.empty()) MakeCopyName();
        std::unique_ptr<FaxViewerLink> viewer = OpenFaxViewer(Profile);
        if (!viewer) {
            ShowStatus("Viewer not installed");
            // The status the viewer's note stood in for comes back a moment later.
            const std::weak_ptr<bool> alive = alive_;
            // The window may be freed within that second, so the weak pointer is tested before any
            // member is touched.
            platform::Timer::singleShot(1000, [this, alive] {
                if (alive.expired() || closed_) return;
                ShowStatus(StatusText_);
            });
            return false;
        }
        Viewer = std::move(viewer);
        Viewer->MonitorFile(LastFaxCopy);
        return true;
    } catch (...) {
        return false;
    }
}

// Only asks the session to stop. The window closes later, once polling sees the finish or the
// owner calls Close.
void TRXFaxForm::Abort() {
    try {
        FinalStatus = "User aborted fax";
        aborted_ = true;
        StatusText_ = "Shutting down";
        ShowStatus(StatusText_);
        if (FaxmanJr1) FaxmanJr1->CancelFax();
    } catch (...) {
    }
}

// "J. O'Neil/2" becomes "J ONeil2", and "../.." loses all its characters and becomes "Unknown".
// Dots and slashes are dropped, so the name can't change the folder or the extension.
std::string TRXFaxForm::SafeCallerFileName(const std::string& callerName) {
    const QString name = QString::fromStdString(callerName);
    QString out;
    for (const QChar c : name)
        if (c.isLetterOrNumber() || c == ' ' || c == '-' || c == '_') out += c;
    out = out.trimmed();
    return out.isEmpty() ? std::string("Unknown") : out.toStdString();
}

std::string TRXFaxForm::BackupPath(const std::string& folder, const std::string& callerName) {
    if (folder.empty()) return {};
    const std::string disk = platform::diskPath(folder);
    std::error_code ec;
    if (!fs::is_directory(disk, ec)) return {};
    const std::string candidate = CTFile::UniqueFileName(SafeCallerFileName(callerName), "tif", disk);
    // Both an empty result and "0" are treated as no free name.
    if (candidate.empty() || candidate == "0") return {};
    // The copy must land in the folder itself, whatever the name held.
    const fs::path base = fs::weakly_canonical(disk, ec);
    // Both sides are resolved, links and ".." included, so the comparison is between real folders
    // and not between spellings.
    const fs::path parent = fs::weakly_canonical(fs::path(candidate).parent_path(), ec);
    if (ec || parent != base) return {};
    return candidate;
}

// Needs MSGBackup, off by default, and MSGBackupFax, on by default. A failure is only logged; the
// fax still counts as received.
void TRXFaxForm::BackupFax() {
    CRegSetup settings;
    settings.SetProfile(Profile);
    if (settings.ReadInt("MSGBackup", "0") == 0) return;
    const std::string folder = settings.ReadValue("MSGBackupDir");
    if (settings.ReadInt("MSGBackupFax", "1") == 0) return;
    const std::string target = BackupPath(folder, CallerName);
    if (target.empty()) {
        Report(0, "no backup folder for the fax");
        return;
    }
    if (!copyOver(ReceivedFile, target)) Report(0, "the fax backup failed: " + target);
}

// Can be called again at any time: once closed_ is set it returns true without a second report.
bool TRXFaxForm::Close() {
    try {
        if (closed_) return true;
        Timer1.stop();
        if (!MayClose) {
            ++refusals_;
            // With kCloseRefusals at 3, the first and second calls are refused, each cancelling
            // the session and trying again after 10 seconds; the third goes through.
            if (refusals_ < kCloseRefusals) {
                ShowStatus("Postponing close.. waiting for faxman to finish");
                ForceCloseTimer.start(10000);
                if (FaxmanJr1) FaxmanJr1->CancelFax();
                return false;
            }
            // The session never ended: it is ended here and the window goes.
            Report(0, "the fax session did not end; ending it");
            ShowStatus("Fax session ended");
            MayClose = true;
        }
        ShowStatus("Closing");
        // Set before the reports below, so an owner that calls Close from its callback gets true
        // at once.
        closed_ = true;
        ForceCloseTimer.stop();
        if (Result == 1) {
            BackupFax();
        } else {
            // A receive that didn't succeed may still have left pages. If the file exists and the
            // page count isn't 0, the outcome becomes 1 and ErrorNote records the error; otherwise
            // path and count are cleared, so the owner gets no file.
            const FaxStatus st = FaxmanJr1 ? FaxmanJr1->Status() : FaxStatus{};
            ReceivedFile = st.ReceiveFileName;
            Pages_ = st.Pages;
            std::error_code ec;
            if (!ReceivedFile.empty() && fs::exists(ReceivedFile, ec) && Pages_ != 0) {
                Result = 1;
                ErrorNote = platform::safeFormat("Error but did received %d pages.", Pages_);
                // Only this window's own copy may stand in for a shorter file.
                if (copyMade_ && fileSize(ReceivedFile) < fileSize(LastFaxCopy))
                    copyOver(LastFaxCopy, ReceivedFile);
            } else {
                ReceivedFile.clear();
                Pages_ = 0;
            }
        }
        // The owner may free the window inside this report. The weak pointer is a local, so it can
        // still be asked afterwards, and no member is used once it has expired.
        const std::weak_ptr<bool> alive = alive_;
        Report(Result, "");
        if (alive.expired()) return true;
        Destroy(true);
        return true;
    } catch (...) {
        return true;
    }
}

// Runs once, whether from Close or from the destructor. The handler is removed before CancelFax so
// that cancelling can't call back into this window, and the session goes before the window lets go
// of the channel it was given.
void TRXFaxForm::Destroy(bool report) {
    if (destroyed_) return;
    destroyed_ = true;
    closed_ = true;
    Timer1.stop();
    ForceCloseTimer.stop();
    Report(0, "Destroy");
    try {
        if (FaxmanJr1) {
            FaxmanJr1->OnMessage = nullptr;
            FaxmanJr1->CancelFax();
        }
    } catch (...) {
    }
    FaxmanJr1.reset();
    Viewer.reset();
    CommHandle.reset();
    // Comes last because the owner may free the window in response; nothing after it touches a
    // member.
    if (report) Report(kRXFaxClosing, "");
}

std::unique_ptr<FaxReceiveView> MakeRXFaxWindow() {
    return std::make_unique<TRXFaxForm>();
}
