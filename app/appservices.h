#pragma once

// The process-wide services of the main program: the running program's version, the skin
// engine's windows, the fax viewer clients, the display at a ring, the call-record test of merged
// histories, the backup manager, the phone book, the LAN listener and the start of the companion
// web program. Every service swallows its own failures and reports them by its result.
//
// The services with state have one owner, ProgramServices, which the program makes before the
// main window and destroys after it. The service functions below act on the owner that lives
// now; without one they report "not there".

#include "foundation/core/faxviewer.h"
#include "foundation/core/rxcall.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class CContacts;
class QWidget;
class TMainForm;

// What the services ask of the settings' backup manager.
class CBackupManagerLink {
public:
    virtual ~CBackupManagerLink() = default;
    // The profile's "UseAutoBackup".
    virtual bool AutoBackupOn() = 0;
    virtual void FullBackup(bool force) = 0;
    virtual void CheckDailyBackup() = 0;
    virtual void BackupFile(const std::string& path) = 0;
};

// A running process as the companion start sees it.
struct CompanionProcess {
    pid_t Pid = 0;
    std::string Exe; // the target of /proc/<pid>/exe
};

// Stand-ins for tests; an empty member is the real thing.
struct AppServiceHooks {
    // The backup and restore window for the profile, modal; true when data was restored
    // (default: the settings' backup window).
    std::function<bool(TMainForm& form, const std::string& profile)> RunBackupWindow;

    // --- The companion web program; tests put fakes in -------------------------------------
    // The question before a running copy is ended (default: a 30 s box, OK at time-out).
    std::function<int(const std::string& text)> AskRestartCompanion;
    // The processes of this user (default: /proc).
    std::function<std::vector<CompanionProcess>()> ListProcesses;
    // Sends a signal; true when it was delivered (default: kill(2)).
    std::function<bool(pid_t pid, int signal)> SendSignal;
    // True while the process exists (default: kill(pid, 0)).
    std::function<bool(pid_t pid)> ProcessAlive;
    // Starts the program with no arguments and no shell (default: QProcess::startDetached);
    // "" on success, else the reason.
    std::function<std::string(const std::string& program)> StartDetached;
};

void SetAppServiceHooks(AppServiceHooks hooks);
const AppServiceHooks& GetAppServiceHooks();

// The owner of the program's services. Made before the main window and destroyed after it: the
// window's shutdown still saves the phone book, stops the backup manager and frees the fax
// viewers. While it lives it is the current owner (an owner made during another's life stands
// in for it until it goes).
class ProgramServices {
public:
    // A backup manager for the profile; may throw. Default: the settings' backup manager.
    using BackupFactory =
        std::function<std::unique_ptr<CBackupManagerLink>(const std::string& profile)>;

    explicit ProgramServices(BackupFactory makeBackup = {});
    // Stops the LAN listener and the backup manager, frees the fax viewers, the phone book and
    // the skins, and ends the automation server, in that order.
    ~ProgramServices();
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    static ProgramServices* Current();

    // The main window's phone book: the profile's shared store the messengers look callers up
    // in; none before the window has loaded it.
    std::shared_ptr<CContacts>& PhoneBook() { return phoneBook_; }
    FaxViewerClients& FaxViewers() { return faxViewers_; }

    // The backup manager: kept only while the profile backs up automatically.
    bool StartBackupManager(const std::string& profile);
    void StopBackupManager();
    bool BackupManagerExists() const { return backup_ != nullptr; }
    CBackupManagerLink* BackupManager() const { return backup_.get(); }

    // The LAN-message listener follows the profile's settings.
    void UpdateLanListener(const std::string& profile);
    void StopLanListener();

    // The skin engine's state (used by the skin functions).
    struct Skins;
    Skins& SkinState() { return *skins_; }

private:
    ProgramServices* previous_ = nullptr;
    std::unique_ptr<Skins> skins_;
    std::shared_ptr<CContacts> phoneBook_;
    FaxViewerClients faxViewers_;
    BackupFactory makeBackup_;
    std::unique_ptr<CBackupManagerLink> backup_;
    bool lanListener_ = false;
};

// --- Version -------------------------------------------------------------------------------------
// Major, minor and release numbers of the running program joined by dots.
std::string AppVersionText();

// --- Skins ---------------------------------------------------------------------------------------
// The skin engine: a Qt style sheet set on every registered window while it is on.
void SkinAddForm(QWidget* window);
void SkinRemoveForm(QWidget* window);
void SkinBeginUpdate(QWidget* window);
void SkinEndUpdate(QWidget* window);
// Switches the engine on with the sheet file's text, or off with "".
// False when the file cannot be read (the engine is then off).
bool SkinEngineSetFile(const std::string& sheetFile);
bool SkinEngineActive();
const std::string& SkinEngineFile();
// The registered windows (the main window included once it applied a skin).
std::vector<QWidget*> SkinForms();

// --- Fax viewers ---------------------------------------------------------------------------------
// The current owner's fax viewer clients.
// True when the fax viewer list exists and the fax viewer server can be started.
bool EnsureFaxViewers();
bool FaxViewersExist();
void FreeFaxViewers();
// A new viewer of the list, the server made ready first; null when there is none.
CFaxViewer* AddFaxViewer();

// --- Display at a ring ---------------------------------------------------------------------------
class DisplayLayer {
public:
    virtual ~DisplayLayer() = default;
    // DPMS on or off; false when the display has no DPMS (or none is used).
    virtual bool SetMonitorPower(bool on) = 0;
    // The desktop's screen saver on the bus, or the X server's saver with a time-out.
    virtual bool ScreenSaverConfigured() = 0;
    // Tells the saver the user is active (the bus call, else the X server's reset); no setting
    // changes.
    virtual bool WakeScreenSaver() = 0;
};
// The real layer: X11 (xcb) where the program runs on X11, the session bus's
// org.freedesktop.ScreenSaver; nothing offscreen or on Wayland.
std::unique_ptr<DisplayLayer> MakeDisplayLayer();
// The process's layer (made on first use; tests put another in, none restores the real one).
void SetDisplayLayer(std::unique_ptr<DisplayLayer> layer);
void SetMonitorPower(bool on);
bool ScreenSaverConfigured();
bool WakeScreenSaver();

// --- Call records --------------------------------------------------------------------------------
// True when a record of the list has the record's call time, number and received caller name.
bool IsCallRecordListed(const std::vector<RXCALL*>* list, const RXCALL* record);

// --- Backup manager ------------------------------------------------------------------------------
// The current owner's backup manager.
bool StartBackupManager(const std::string& profile);
void StopBackupManager();
bool BackupNow();
void BackupDataFile(const std::string& path);
// The manager's daily check, when one exists.
void CheckDailyBackup();
bool BackupManagerExists();
// The backup and restore window for the profile, modal; true when data was restored.
bool RunBackupWindow(TMainForm& form, const std::string& profile);

// --- Companion web program -----------------------------------------------------------------------
// The program named by "EXE" under the machine root's "Software\Pellix\DovrinWeb\": refused
// unless it is an absolute path to an executable file; a running copy (a process of this user
// whose program file is exactly it) is ended by its pid after the user agrees; then the program
// is started with no arguments and no shell. True when it was started.
bool StartWebCompanion();
inline constexpr std::int64_t kCompanionKillWaitMs = 2000;

// --- Help ----------------------------------------------------------------------------------------
// The page of a topic: "help/<topic>.html" found in the program folder or the shipped resources;
// a topic that is not letters, digits and "_", or has no page, gives the index page.
std::string HelpPagePath(const std::string& topic);
// Opens the topic's page with the desktop's opener; true when it was opened.
bool OpenHelpTopic(const std::string& topic);
