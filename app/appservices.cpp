/*
 * Implements the process-wide services as free functions that look up the current ProgramServices
 * owner on each call and answer false, null or nothing when there is none. The owner holds the
 * state of the skins, fax viewers, phone book, backup manager and LAN listener, and its destructor
 * takes them down in a fixed order. The display layer and the hooks sit outside the owner in
 * function-local statics, so they work without it. The companion start goes from the registry
 * through a process scan and an optional restart to a detached launch, and each of those outside
 * steps goes through a hook that falls back to the real function.
 */
#include "app/appservices.h"

#include "app/mainform.h"
#include "app/dovrincom.h"
#include "contacts/contacts.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "notify/lanmessage.h"
#include "platform/clock.h"
#include "platform/safeformat.h"
#include "setup/backupform.h"
#include "setup/backupmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AppServiceHooks& hooksStore() {
    static AppServiceHooks hooks;
    return hooks;
}

// Returns the pointer itself by reference, so the owner's constructor and destructor can replace
// it. Null means that no owner lives.
ProgramServices*& currentServices() {
    static ProgramServices* current = nullptr;
    return current;
}

// The settings' backup manager as the program's services see it.
class BackupManagerLink : public CBackupManagerLink {
public:
    explicit BackupManagerLink(const std::string& profile) : manager_(profile) {}
    bool AutoBackupOn() override { return manager_.UseAutoBackup; }
    void FullBackup(bool force) override { manager_.FullBackup(force); }
    void CheckDailyBackup() override { manager_.CheckDailyBackup(); }
    void BackupFile(const std::string& path) override { manager_.BackupFile(path); }

private:
    CBackupManager manager_;
};

CBackupManagerLink* backupManager() {
    ProgramServices* services = ProgramServices::Current();
    return services ? services->BackupManager() : nullptr;
}

// The backup and restore window; true when any file was restored.
bool runBackupWindow(TMainForm& form, const std::string& profile) {
    TBackupForm* dialog = nullptr;
    if (!SafeCreateForm(dialog, &form)) return false;
    dialog->SetProfile(profile);
    ExecModal(dialog);
    // The count is read while the form still exists; the delete below would make it unreachable.
    const bool restored = dialog->RestoredCount > 0;
    delete dialog;
    return restored;
}

std::unique_ptr<DisplayLayer>& displayLayer() {
    static std::unique_ptr<DisplayLayer> layer;
    return layer;
}

// Makes the real layer on first use, and again after a null layer has been set, since both cases
// leave the pointer empty.
DisplayLayer& display() {
    std::unique_ptr<DisplayLayer>& layer = displayLayer();
    if (!layer) layer = MakeDisplayLayer();
    return *layer;
}

// --- Processes of the companion ----------------------------------------------------------------

std::vector<CompanionProcess> ownProcesses() {
    std::vector<CompanionProcess> out;
    std::error_code ec;
    const uid_t me = ::getuid();
    // With the error code passed in, a /proc that cannot be opened gives an empty range instead of
    // an exception, and so an empty list.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names in /proc are process ids: "4711" passes, "self" and "cpuinfo" are
        // skipped. This also keeps std::stol below from meeting text it cannot convert.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        struct stat st {};
        // A process may end between the listing and this call; the failed stat then just skips it,
        // as does another user's process.
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
        std::error_code linkError;
        // The link cannot be read for a process that has gone or that denies access. Such an entry
        // is left out, because without its program file it could not be matched.
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (linkError) continue;
        out.push_back({static_cast<pid_t>(std::stol(name)), exe.string()});
    }
    return out;
}

bool sendSignal(pid_t pid, int signal) {
    // kill() takes 0 and negative numbers as process groups or as every reachable process, so only
    // a positive pid may get through.
    return pid > 0 && ::kill(pid, signal) == 0;
}

bool processAlive(pid_t pid) {
    // Signal 0 delivers nothing; kill() only checks whether the pid could be signalled.
    return pid > 0 && ::kill(pid, 0) == 0;
}

std::string startDetached(const std::string& program) {
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments({});
    process.setWorkingDirectory(QString::fromStdString(CTFile::FolderOf(program)));
    qint64 pid = 0;
    if (process.startDetached(&pid)) return {};
    const std::string reason = process.errorString().toStdString();
    // An empty string means success to the caller, so a failure without a Qt error text still
    // needs words of its own.
    return reason.empty() ? "cannot start the program" : reason;
}

// Picks the hook when it is set, else wraps the plain function in the same std::function type. The
// result is a copy, so it stays usable even if the hooks are replaced while the caller waits.
template <class Fn, class Fallback> auto orDefault(const Fn& hook, Fallback fallback) {
    return hook ? hook : Fn(fallback);
}

} // namespace

// --- Skin engine -------------------------------------------------------------------------------

struct ProgramServices::Skins {
    // SkinEngineSetFile sets on, file and sheet together: while the engine is off, both texts are
    // empty. The windows are held as QPointer, which turns null when Qt destroys the widget, so
    // the list never owns a window.
    bool on = false;
    std::string file;
    QString sheet;
    std::vector<QPointer<QWidget>> forms;

    // Drops the entries whose window has been destroyed. The functions that search or walk the
    // list call it first, so they meet live windows only.
    void prune() {
        forms.erase(std::remove_if(forms.begin(), forms.end(),
                                   [](const QPointer<QWidget>& w) { return w.isNull(); }),
                    forms.end());
    }
};

namespace {

// Without an owner the engine is off and keeps no window.
ProgramServices::Skins* skins() {
    ProgramServices* services = ProgramServices::Current();
    return services ? &services->SkinState() : nullptr;
}

} // namespace

// =============================================================================================
// The owner

ProgramServices::ProgramServices(BackupFactory makeBackup)
    : previous_(currentServices()), skins_(std::make_unique<Skins>()),
      makeBackup_(std::move(makeBackup)) {
    // The earlier owner was saved in previous_ by the initializer list, before this line
    // overwrites the pointer.
    currentServices() = this;
}

ProgramServices::~ProgramServices() {
    // The flag is true only after UpdateLanListener has run, so an owner that never used the
    // listener leaves it alone.
    if (lanListener_) StopLanListener();
    StopBackupManager();
    faxViewers_.Free();
    phoneBook_.reset();
    skins_.reset();
    // Started before the others by the program's start-up step.
    AutomationShutdown();
    // Restored last, so services called during the steps above still find this owner. An owner
    // that is no longer the current one leaves the pointer as it is.
    if (currentServices() == this) currentServices() = previous_;
}

ProgramServices* ProgramServices::Current() {
    return currentServices();
}

// Makes the manager if there is none, then keeps it only if automatic backup is on; the result
// tells whether one is kept. With a manager already present, the profile plays no part and only
// the setting is asked again. A factory that throws or returns null ends in false with no manager.
bool ProgramServices::StartBackupManager(const std::string& profile) {
    try {
        if (!backup_) {
            const std::string name = profile.empty() ? "Default" : profile;
            backup_ = makeBackup_ ? makeBackup_(name) : std::make_unique<BackupManagerLink>(name);
            if (!backup_) return false;
        }
        if (backup_->AutoBackupOn()) return true;
        backup_.reset();
        return false;
    } catch (...) {
        backup_.reset();
        return false;
    }
}

void ProgramServices::StopBackupManager() {
    try {
        backup_.reset();
    } catch (...) {
        (void)backup_.release();
    }
}

void ProgramServices::UpdateLanListener(const std::string& profile) {
    ::UpdateLanListener(profile);
    // Set after the call, so a listener update that throws does not change the flag.
    lanListener_ = true;
}

void ProgramServices::StopLanListener() {
    // Cleared first, so the destructor does not stop the listener a second time.
    lanListener_ = false;
    ::StopLanListener();
}

// =============================================================================================

void SetAppServiceHooks(AppServiceHooks hooks) {
    // Replaces the whole set at once; a default-made AppServiceHooks brings every real function
    // back.
    hooksStore() = std::move(hooks);
}

const AppServiceHooks& GetAppServiceHooks() {
    return hooksStore();
}

std::string AppVersionText() {
    return CFileInfo("thisapp").VersionText();
}

// =============================================================================================
// Skins

void SkinAddForm(QWidget* window) {
    ProgramServices::Skins* engine = skins();
    if (!window || !engine || !engine->on) return;
    ProgramServices::Skins& e = *engine;
    e.prune();
    // A window is listed once however often it is added, but the sheet is applied each time.
    if (std::find(e.forms.begin(), e.forms.end(), window) == e.forms.end())
        e.forms.emplace_back(window);
    window->setStyleSheet(e.sheet);
}

void SkinRemoveForm(QWidget* window) {
    ProgramServices::Skins* engine = skins();
    if (!window || !engine) return;
    ProgramServices::Skins& e = *engine;
    e.prune();
    const auto it = std::find(e.forms.begin(), e.forms.end(), window);
    // A window that was never registered keeps whatever style sheet it has; only a listed one is
    // cleared.
    if (it == e.forms.end()) return;
    e.forms.erase(it);
    window->setStyleSheet({});
}

void SkinBeginUpdate(QWidget* window) {
    // Qt keeps this as a flag, not a count: one SkinEndUpdate undoes several begins, and without
    // one the window stays unpainted.
    if (window) window->setUpdatesEnabled(false);
}

void SkinEndUpdate(QWidget* window) {
    if (!window) return;
    window->setUpdatesEnabled(true);
    window->update();
}

// Reads the sheet, sets the state, then restyles the registered windows. Without an owner, only
// switching off ("") counts as success.
bool SkinEngineSetFile(const std::string& sheetFile) {
    ProgramServices::Skins* engine = skins();
    if (!engine) return sheetFile.empty();
    ProgramServices::Skins& e = *engine;
    e.prune();
    QString sheet;
    bool ok = true;
    if (!sheetFile.empty()) {
        QFile file(QString::fromStdString(sheetFile));
        if (file.open(QIODevice::ReadOnly)) {
            sheet = QString::fromUtf8(file.readAll());
        } else {
            WriteDebugLine("MAIN: cannot read the skin " + sheetFile);
            ok = false;
        }
    }
    // An unreadable file switches the engine off just as "" does; only the result differs. With a
    // skin on and two windows listed, a missing file gives both an empty sheet, empties the list
    // and returns false.
    e.on = ok && !sheetFile.empty();
    e.file = e.on ? sheetFile : std::string();
    e.sheet = e.on ? sheet : QString();
    for (const QPointer<QWidget>& w : e.forms)
        w->setStyleSheet(e.sheet);
    // Must follow the loop above, which needs the list to take the old sheet off. Windows dropped
    // here have to be added again after the engine is switched back on.
    if (!e.on) e.forms.clear();
    return ok;
}

bool SkinEngineActive() {
    const ProgramServices::Skins* engine = skins();
    return engine && engine->on;
}

const std::string& SkinEngineFile() {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::string none;
    const ProgramServices::Skins* engine = skins();
    return engine ? engine->file : none;
}

// The result holds plain pointers that do not follow a window's destruction, so use it before any
// window can be deleted.
std::vector<QWidget*> SkinForms() {
    std::vector<QWidget*> out;
    ProgramServices::Skins* engine = skins();
    if (!engine) return out;
    ProgramServices::Skins& e = *engine;
    e.prune();
    for (const QPointer<QWidget>& w : e.forms)
        out.push_back(w.data());
    return out;
}

// =============================================================================================
// Fax viewers

bool EnsureFaxViewers() {
    ProgramServices* services = ProgramServices::Current();
    return services && services->FaxViewers().Ensure();
}

bool FaxViewersExist() {
    ProgramServices* services = ProgramServices::Current();
    return services && services->FaxViewers().Exist();
}

void FreeFaxViewers() {
    if (ProgramServices* services = ProgramServices::Current()) services->FaxViewers().Free();
}

CFaxViewer* AddFaxViewer() {
    ProgramServices* services = ProgramServices::Current();
    return services ? services->FaxViewers().AddViewer() : nullptr;
}

// =============================================================================================
// Display

void SetDisplayLayer(std::unique_ptr<DisplayLayer> layer) {
    displayLayer() = std::move(layer);
}

void SetMonitorPower(bool on) {
    try {
        // The layer's answer is dropped, so a display without DPMS goes unreported to the caller.
        display().SetMonitorPower(on);
    } catch (...) {
    }
}

bool ScreenSaverConfigured() {
    try {
        return display().ScreenSaverConfigured();
    } catch (...) {
        return false;
    }
}

bool WakeScreenSaver() {
    try {
        DisplayLayer& d = display();
        // The saver is woken only if one is configured; otherwise the call is skipped and the
        // answer is false.
        return d.ScreenSaverConfigured() && d.WakeScreenSaver();
    } catch (...) {
        return false;
    }
}

// =============================================================================================
// Call records

bool IsCallRecordListed(const std::vector<RXCALL*>* list, const RXCALL* record) {
    // A missing list or record counts as not listed, and null entries in the list are skipped.
    if (!list || !record) return false;
    for (const RXCALL* r : *list) {
        if (!r) continue;
        // All three fields must match exactly. The field size bounds each text comparison, so a
        // field filled to its end without a terminator is not read past.
        if (r->Time == record->Time &&
            std::strncmp(r->Number, record->Number, sizeof r->Number) == 0 &&
            std::strncmp(r->RawName, record->RawName, sizeof r->RawName) == 0)
            return true;
    }
    return false;
}

// =============================================================================================
// Backup manager

bool StartBackupManager(const std::string& profile) {
    ProgramServices* services = ProgramServices::Current();
    return services && services->StartBackupManager(profile);
}

void StopBackupManager() {
    if (ProgramServices* services = ProgramServices::Current()) services->StopBackupManager();
}

bool BackupNow() {
    try {
        CBackupManagerLink* manager = backupManager();
        if (!manager) return false;
        manager->FullBackup(true);
        // True means that a manager existed and the backup did not throw; FullBackup itself
        // returns no result.
        return true;
    } catch (...) {
        return false;
    }
}

void BackupDataFile(const std::string& path) {
    try {
        if (CBackupManagerLink* manager = backupManager()) manager->BackupFile(path);
    } catch (...) {
    }
}

void CheckDailyBackup() {
    try {
        if (CBackupManagerLink* manager = backupManager()) manager->CheckDailyBackup();
    } catch (...) {
    }
}

bool BackupManagerExists() {
    return backupManager() != nullptr;
}

bool RunBackupWindow(TMainForm& form, const std::string& profile) {
    const auto& hook = GetAppServiceHooks().RunBackupWindow;
    return hook ? hook(form, profile) : runBackupWindow(form, profile);
}

// =============================================================================================
// Companion web program

bool StartWebCompanion() {
    try {
        const AppServiceHooks& h = GetAppServiceHooks();
        CRegistry machine(HKEY_LOCAL_MACHINE);
        machine.SetBasePath("Software\\Pellix\\DovrinWeb\\");
        const std::string exe = machine.ReadString("EXE");
        if (exe.empty()) return false;
        // Only an exact program file is started, never a text for a shell.
        const QFileInfo info(QString::fromStdString(exe));
        // The leading slash is tested on the raw registry text, because a relative path would
        // otherwise be resolved against the current directory. front() is allowed here since the
        // empty text has already returned.
        if (exe.front() != '/' || !info.isFile() || !info.isExecutable()) {
            WriteDebugLine("MAIN: the companion web program is no executable file: " + exe);
            return false;
        }
        // Tidies the path as text only: "/opt/web/../web/run" becomes "/opt/web/run", and symbolic
        // links stay.
        const std::string program = QDir::cleanPath(info.absoluteFilePath()).toStdString();
        std::error_code ec;
        // The kernel's exe link names the resolved file, so a program configured through a
        // symbolic link would never match without this second form. If resolving fails, the tidied
        // path serves for both.
        std::string canonical = std::filesystem::canonical(program, ec).string();
        if (ec) canonical = program;

        const auto list = orDefault(h.ListProcesses, ownProcesses);
        const pid_t self = ::getpid();
        std::vector<pid_t> running;
        for (const CompanionProcess& p : list())
            if (p.Pid != self && (p.Exe == program || p.Exe == canonical)) running.push_back(p.Pid);

        if (!running.empty()) {
            const std::string question = IniMiscString("1");
            const MsgBoxResult answer =
                h.AskRestartCompanion ? MsgBoxResult(h.AskRestartCompanion(question))
                                      : ShowMsgBox(question, 30, "OK", MsgBoxDefault::Ok, "Cancel");
            // Only a shown box answered OK ends a process; a busy box is no answer.
            if (answer != MsgBoxResult::Ok) return false;
            const auto signal = orDefault(h.SendSignal, sendSignal);
            const auto alive = orDefault(h.ProcessAlive, processAlive);
            // All copies get SIGTERM first, so they share one waiting time and can close down by
            // themselves.
            for (pid_t pid : running)
                signal(pid, SIGTERM);
            platform::Clock& clock = platform::clock();
            const std::int64_t start = clock.ticks();
            auto anyAlive = [&] { return std::any_of(running.begin(), running.end(), alive); };
            // Waits in steps of 100 ms until all have gone or 2000 ms have passed, so at most
            // about 20 rounds. Copies that are gone after 250 ms end the wait at the fourth check,
            // near 300 ms.
            while (anyAlive() && clock.ticks() - start < kCompanionKillWaitMs)
                clock.waitDispatching(100);
            // Each pid is tested again, so only the copies that outlasted the wait are killed.
            for (pid_t pid : running)
                if (alive(pid)) signal(pid, SIGKILL);
        }

        const auto start = orDefault(h.StartDetached, startDetached);
        const std::string reason = start(program);
        if (reason.empty()) return true;
        const std::string text = platform::safeFormat(IniMiscString("2"), reason);
        WriteDebugLine("MAIN: " + text);
        ShowMsgBox(text, 30, "OK", MsgBoxDefault::Ok, "");
        return false;
    } catch (...) {
        WriteDebugLine("\t!EStartWebCompanion");
        return false;
    }
}
