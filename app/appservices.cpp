#include "app/appservices.h"

#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"
#include "platform/safeformat.h"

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

// --- Skin engine -------------------------------------------------------------------------------

struct SkinEngine {
    bool on = false;
    std::string file;
    QString sheet;
    std::vector<QPointer<QWidget>> forms;

    void prune() {
        forms.erase(std::remove_if(forms.begin(), forms.end(),
                                   [](const QPointer<QWidget>& w) { return w.isNull(); }),
                    forms.end());
    }
};

SkinEngine& skins() {
    static SkinEngine engine;
    return engine;
}

// --- Fax viewers, backup, display --------------------------------------------------------------

bool& faxViewers() {
    static bool exists = false;
    return exists;
}

std::unique_ptr<CBackupManagerLink>& backupManager() {
    static std::unique_ptr<CBackupManagerLink> manager;
    return manager;
}

std::unique_ptr<DisplayLayer>& displayLayer() {
    static std::unique_ptr<DisplayLayer> layer;
    return layer;
}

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
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
        std::error_code linkError;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (linkError) continue;
        out.push_back({static_cast<pid_t>(std::stol(name)), exe.string()});
    }
    return out;
}

bool sendSignal(pid_t pid, int signal) {
    return pid > 0 && ::kill(pid, signal) == 0;
}

bool processAlive(pid_t pid) {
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
    return reason.empty() ? "cannot start the program" : reason;
}

template <class Fn, class Fallback> auto orDefault(const Fn& hook, Fallback fallback) {
    return hook ? hook : Fn(fallback);
}

} // namespace

void SetAppServiceHooks(AppServiceHooks hooks) {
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
    SkinEngine& e = skins();
    if (!window || !e.on) return;
    e.prune();
    if (std::find(e.forms.begin(), e.forms.end(), window) == e.forms.end())
        e.forms.emplace_back(window);
    window->setStyleSheet(e.sheet);
}

void SkinRemoveForm(QWidget* window) {
    SkinEngine& e = skins();
    if (!window) return;
    e.prune();
    const auto it = std::find(e.forms.begin(), e.forms.end(), window);
    if (it == e.forms.end()) return;
    e.forms.erase(it);
    window->setStyleSheet({});
}

void SkinBeginUpdate(QWidget* window) {
    if (window) window->setUpdatesEnabled(false);
}

void SkinEndUpdate(QWidget* window) {
    if (!window) return;
    window->setUpdatesEnabled(true);
    window->update();
}

bool SkinEngineSetFile(const std::string& sheetFile) {
    SkinEngine& e = skins();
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
    e.on = ok && !sheetFile.empty();
    e.file = e.on ? sheetFile : std::string();
    e.sheet = e.on ? sheet : QString();
    for (const QPointer<QWidget>& w : e.forms)
        w->setStyleSheet(e.sheet);
    if (!e.on) e.forms.clear();
    return ok;
}

bool SkinEngineActive() {
    return skins().on;
}

const std::string& SkinEngineFile() {
    return skins().file;
}

std::vector<QWidget*> SkinForms() {
    SkinEngine& e = skins();
    e.prune();
    std::vector<QWidget*> out;
    for (const QPointer<QWidget>& w : e.forms)
        out.push_back(w.data());
    return out;
}

// =============================================================================================
// Fax viewers

bool EnsureFaxViewers() {
    if (faxViewers()) return true;
    try {
        const auto& available = GetAppServiceHooks().FaxViewerServerAvailable;
        faxViewers() = available && available();
    } catch (...) {
        faxViewers() = false;
    }
    return faxViewers();
}

bool FaxViewersExist() {
    return faxViewers();
}

void FreeFaxViewers() {
    faxViewers() = false;
    try {
        if (const auto& free = GetAppServiceHooks().FreeFaxViewerList) free();
    } catch (...) {
    }
}

// =============================================================================================
// Display

void SetDisplayLayer(std::unique_ptr<DisplayLayer> layer) {
    displayLayer() = std::move(layer);
}

void SetMonitorPower(bool on) {
    try {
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
        return d.ScreenSaverConfigured() && d.WakeScreenSaver();
    } catch (...) {
        return false;
    }
}

// =============================================================================================
// Call records

bool IsCallRecordListed(const std::vector<RXCALL*>* list, const RXCALL* record) {
    if (!list || !record) return false;
    for (const RXCALL* r : *list) {
        if (!r) continue;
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
    try {
        std::unique_ptr<CBackupManagerLink>& m = backupManager();
        if (!m) {
            const auto& make = GetAppServiceHooks().MakeBackupManager;
            if (!make) return false;
            m = make(profile.empty() ? "Default" : profile);
            if (!m) return false;
        }
        if (m->AutoBackupOn()) return true;
        m.reset();
        return false;
    } catch (...) {
        backupManager().reset();
        return false;
    }
}

void StopBackupManager() {
    try {
        backupManager().reset();
    } catch (...) {
        (void)backupManager().release();
    }
}

bool BackupNow() {
    try {
        if (!backupManager()) return false;
        backupManager()->FullBackup(true);
        return true;
    } catch (...) {
        return false;
    }
}

void BackupDataFile(const std::string& path) {
    try {
        if (backupManager()) backupManager()->BackupFile(path);
    } catch (...) {
    }
}

void CheckDailyBackup() {
    try {
        if (backupManager()) backupManager()->CheckDailyBackup();
    } catch (...) {
    }
}

bool BackupManagerExists() {
    return backupManager() != nullptr;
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
        if (exe.front() != '/' || !info.isFile() || !info.isExecutable()) {
            WriteDebugLine("MAIN: the companion web program is no executable file: " + exe);
            return false;
        }
        const std::string program = QDir::cleanPath(info.absoluteFilePath()).toStdString();
        std::error_code ec;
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
            for (pid_t pid : running)
                signal(pid, SIGTERM);
            platform::Clock& clock = platform::clock();
            const std::int64_t start = clock.ticks();
            auto anyAlive = [&] { return std::any_of(running.begin(), running.end(), alive); };
            while (anyAlive() && clock.ticks() - start < kCompanionKillWaitMs)
                clock.waitDispatching(100);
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
