/*
 * Builds a snapshot of the running processes from /proc and uses it to find processes, end them
 * and locate their windows. Whether the desktop is up is tested by really connecting to the
 * display and the session bus, and a timer can repeat that test until it succeeds. A process taken
 * from the snapshot is known by its id and start time together, and the name and copy searches
 * check both again before they send a signal. The program file and profile settings are shared by
 * the whole process behind one mutex, and decide which processes count as copies of this one.
 */
#include "foundation/core/process.h"

#include "foundation/core/ctstring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// With a poll every 100 ms, the copies asked to quit are looked at about 20 times before the grace
// time is over.
constexpr std::int64_t kQuitGraceMs = 2000;
constexpr std::int64_t kQuitPollMs = 100;

// Settings shared by all CProcess objects; hold the mutex for every access. ownProfile is optional
// so that a profile set to an empty text differs from one that was not set.
struct Hooks {
    std::mutex mutex;
    std::string programFile;
    CProcess::ProfileRule profileRule;
    std::optional<std::string> ownProfile;
};

// A static inside the function is made on first use, so the setters also work while other globals
// are still being constructed.
Hooks& hooks() {
    static Hooks h;
    return h;
}

// An unset variable and an empty one look the same to the callers.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The target of a symbolic link, however long; empty when it cannot be read.
std::string readLink(const std::string& path) {
    // readlink neither ends the text with a zero nor reports that it cut it. A result that fills
    // the buffer may therefore be cut and is read again with twice the room: a 256-byte target
    // fills the first buffer and is accepted at 512.
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The program file of a process; a file replaced or removed while it runs is still its file.
std::string exePath(const std::string& procDir) {
    // For a file that is gone, the kernel adds a mark to the link's target: "/opt/a/prog
    // (deleted)" becomes "/opt/a/prog" here.
    std::string path = readLink(procDir + "/exe");
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// Reads to the end of the stream instead of asking for the size first, because files in /proc
// report a size of 0. A file that cannot be opened gives an empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// State and start time from /proc/<pid>/stat.
struct StatInfo {
    // Set only once field 22 has been reached, so a start time of 0 from a failed read is not
    // taken for a real one.
    bool ok = false;
    char state = '?';
    std::uint64_t startTime = 0;
};

StatInfo readStat(std::uint32_t pid) {
    StatInfo info;
    std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in brackets may hold blanks and brackets: fields follow the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos) return info;
    // The id and the name, fields 1 and 2, are cut off here, which is why the count starts at 3:
    // "42 (a b) S 1 ..." gives "S" first.
    std::istringstream in(text.substr(close + 1));
    std::string field;
    // Field 3 is the state, field 22 the start time.
    for (int i = 3; i <= 22 && in >> field; ++i) {
        if (i == 3) info.state = field.empty() ? '?' : field[0];
        if (i == 22) {
            info.startTime = std::strtoull(field.c_str(), nullptr, 10);
            info.ok = true;
        }
    }
    return info;
}

// The first number on the "Uid:" line is the real user id. On failure the result is -1, which
// equals no user's id, so the kill loops pass over such a process.
uid_t readUid(std::uint32_t pid) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            if (fields >> uid) return static_cast<uid_t>(uid);
        }
    }
    return static_cast<uid_t>(-1);
}

// Still the same process and not yet ended (a zombie has ended).
bool stillRunning(std::uint32_t pid, std::uint64_t startTime) {
    // An id can be given to a new process after the old one ends; the start time tells them apart.
    // When the process is gone, its stat file cannot be read and ok stays false.
    StatInfo info = readStat(pid);
    return info.ok && info.startTime == startTime && info.state != 'Z' && info.state != 'X';
}

// An absolute name is used as it is, another is looked up in the runtime folder: "wayland-0" with
// "/run/user/1000" gives "/run/user/1000/wayland-0".
bool waylandAnswers(const std::string& display) {
    std::string path = display;
    if (path.empty() || path.front() != '/') {
        std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + display;
    }
    sockaddr_un addr{};
    // The comparison is >= because the copy below also needs room for the closing zero.
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The socket file can outlast its compositor, so only an accepted connection counts as an
    // answer.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool x11Answers(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect hands back an object even when it fails, so the error has to be asked for, and a
    // failed connection still has to be released.
    bool ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return ok;
}

// One answering display is enough; if the Wayland socket does not answer, X11 is still tried.
bool displayAnswers() {
    std::string wayland = env("WAYLAND_DISPLAY");
    if (!wayland.empty() && waylandAnswers(wayland)) return true;
    std::string x11 = env("DISPLAY");
    return !x11.empty() && x11Answers(x11);
}

// Connects to a bus by its address on a private connection (so each call sees the address
// as it is now), runs fn on it and disconnects.
template <class Fn> auto withBus(const QString& address, const QString& name, Fn fn) {
    // The result starts as the zero value of fn's return type, so a bus that cannot be reached
    // gives false for a bool.
    decltype(fn(std::declval<QDBusConnection&>())) result{};
    {
        // The inner block ends this handle before the disconnect below, as the connection closes
        // only when no handle refers to it any more.
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) result = fn(bus);
    }
    // Qt returns the existing connection for a name already in use, whatever the address, so the
    // name must be given up for the next call to connect afresh.
    QDBusConnection::disconnectFromBus(name);
    return result;
}

QString sessionBusAddress() {
    std::string address = env("DBUS_SESSION_BUS_ADDRESS");
    if (address.empty()) {
        // The per-user bus of systemd sessions; no bus is started just to ask.
        std::string runtime = env("XDG_RUNTIME_DIR");
        // An empty result means there is no bus to ask, and sessionBusAnswers then returns false
        // without connecting.
        if (runtime.empty() || ::access((runtime + "/bus").c_str(), F_OK) != 0) return {};
        address = "unix:path=" + runtime + "/bus";
    }
    return QString::fromStdString(address);
}

QString systemBusAddress() {
    std::string address = env("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.empty()) address = "unix:path=/var/run/dbus/system_bus_socket";
    return QString::fromStdString(address);
}

bool sessionBusAnswers() {
    QString address = sessionBusAddress();
    if (address.isEmpty()) return false;
    return withBus(address, QStringLiteral("dovrin-shell-check"),
                   [](QDBusConnection& bus) { return bus.isConnected(); });
}

// Whether this process's windows and those it looks for are X11 windows.
bool usesX11() {
    std::string platformName = env("QT_QPA_PLATFORM");
    // A platform chosen explicitly decides alone, by its beginning: "xcb" counts if DISPLAY is
    // set, "wayland" does not. Without a choice, a session that has both displays counts as
    // Wayland.
    if (!platformName.empty()) return platformName.rfind("xcb", 0) == 0 && !env("DISPLAY").empty();
    if (env("DISPLAY").empty()) return false;
    return env("WAYLAND_DISPLAY").empty();
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    // The argument 1 asks only for an atom that already exists. An unknown name gives
    // XCB_ATOM_NONE, which is 0 and keeps the loop in firstWindowOf from running.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

CProcess::WindowId firstWindowOf(std::uint32_t pid) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return 0;
    }
    CProcess::WindowId found = 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    xcb_atom_t clientList = internAtom(c, "_NET_CLIENT_LIST");
    xcb_atom_t wmPid = internAtom(c, "_NET_WM_PID");
    // Goes through the screens until a window is found. Without both atoms no window could be
    // matched, so the result stays 0.
    for (; screens.rem && !found && clientList && wmPid; xcb_screen_next(&screens)) {
        xcb_get_property_reply_t* list = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screens.data->root, clientList, XCB_ATOM_WINDOW, 0, 1 << 20),
            nullptr);
        if (!list) continue;
        // The length is in bytes and a window id takes 4, so 12 bytes are 3 windows.
        int count = xcb_get_property_value_length(list) / static_cast<int>(sizeof(xcb_window_t));
        auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(list));
        for (int i = 0; i < count && !found; ++i) {
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, windows[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // A window without the property still gets a reply, but an empty one; the length must
            // be checked before the value is read.
            if (p && xcb_get_property_value_length(p) >= 4 &&
                *static_cast<uint32_t*>(xcb_get_property_value(p)) == pid)
                found = windows[i];
            std::free(p);
        }
        std::free(list);
    }
    xcb_disconnect(c);
    return found;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CAProcess, CProcesses

void CAProcess::SetPath(const std::string& path) {
    // "/usr/bin/foo" becomes "/usr/bin/" and "foo". The slash stays with the folder so that Path()
    // gives the same text back, which killCopies compares with the program file.
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        Folder.clear();
        FileName = path;
    } else {
        Folder = path.substr(0, slash + 1);
        FileName = path.substr(slash + 1);
    }
    if (FileName.empty()) FileName = "Unknown";
}

int CProcesses::Refresh() {
    // Destroys the old entries, so pointers from Get or Find do not outlive a refresh.
    Clear();
    DIR* dir = ::opendir("/proc");
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Only names that are numbers throughout are processes: "self" has no digits to read, and
        // "12a" stops at the "a".
        if (end == e->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
        // The result is ignored on purpose: a process whose program file cannot be read stays in
        // the list with empty names, and the searches by name skip it.
        ReadProcess(Add(), static_cast<std::uint32_t>(pid));
    }
    ::closedir(dir);
    return static_cast<int>(Count());
}

bool CProcesses::ReadProcess(CAProcess& entry, std::uint32_t pid) {
    entry.ProcessId = pid;
    entry.FileName.clear();
    entry.Folder.clear();
    StatInfo info = readStat(pid);
    entry.StartTime = info.startTime;
    entry.Uid = readUid(pid);
    std::string path = exePath("/proc/" + std::to_string(pid));
    if (path.empty()) return false;
    entry.SetPath(path);
    return true;
}

// Entries are held by pointer, so the returned reference stays valid while the list grows, until
// that entry is deleted or the list is cleared.
CAProcess& CProcesses::Add() {
    items_.push_back(std::make_unique<CAProcess>());
    return *items_.back();
}

CAProcess* CProcesses::Get(std::size_t index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

void CProcesses::Delete(std::size_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CProcesses::Clear() {
    items_.clear();
}

CAProcess* CProcesses::Find(const std::string& fileName) const {
    for (const auto& p : items_)
        if (!p->FileName.empty() && CTString::EqualsNoCase(p->FileName, fileName)) return p.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// CProcess

bool CProcess::IsAdministrator() {
    return ::geteuid() == 0;
}

std::string CProcess::WinlogonShell() {
    return env("XDG_CURRENT_DESKTOP");
}

bool CProcess::IsShellRunning() {
    // The bus is not contacted until a display has answered.
    return displayAnswers() && sessionBusAnswers();
}

CProcesses& CProcess::ProcessList() {
    if (!list_) {
        list_ = std::make_unique<CProcesses>();
        list_->Refresh();
    }
    return *list_;
}

bool CProcess::Kill(std::uint32_t pid) {
    // kill() gives special meaning to ids that are not positive: 0 is the caller's own process
    // group, and 4294967295 would turn into -1, every process the caller may signal.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool CProcess::KillByName(const std::string& namePart) {
    try {
        uid_t me = ::getuid();
        CProcesses& list = ProcessList();
        for (std::size_t i = 0; i < list.Count(); ++i) {
            CAProcess* p = list.Get(i);
            if (p->Uid != me || p->FileName.find(namePart) == std::string::npos) continue;
            // The snapshot may be old by now, so the id is checked again just before the signal.
            if (!stillRunning(p->ProcessId, p->StartTime)) continue;
            // The first live match settles the result; if its signal fails, no further match is
            // tried.
            return Kill(p->ProcessId);
        }
    } catch (...) {
    }
    return false;
}

int CProcess::KillOtherInstances() {
    return killCopies(0);
}

int CProcess::KillOtherInstance(std::uint32_t pid) {
    // 0 has to be caught here, because killCopies takes it as "all copies".
    return pid == 0 ? 0 : killCopies(pid);
}

int CProcess::killCopies(std::uint32_t only) {
    const std::string program = ProgramFile();
    const uid_t me = ::getuid();
    const auto self = static_cast<std::uint32_t>(::getpid());
    ProfileRule rule;
    std::optional<std::string> own;
    {
        // The settings are copied so that the rule runs without the lock; a rule that called one
        // of the setters would otherwise block on the mutex.
        Hooks& h = hooks();
        std::lock_guard lock(h.mutex);
        rule = h.profileRule;
        own = h.ownProfile;
    }
    std::string ownProfile;
    // A profile that was set wins over the one from this process's command line. Without a rule,
    // profiles are not compared at all.
    if (rule) ownProfile = own ? *own : rule(CommandLineOf(self));

    struct Target {
        std::uint32_t pid;
        std::uint64_t startTime;
    };
    std::vector<Target> asked;
    CProcesses& list = ProcessList();
    for (std::size_t i = 0; i < list.Count(); ++i) {
        CAProcess* p = list.Get(i);
        if (only != 0 && p->ProcessId != only) continue;
        if (p->ProcessId == self || p->Uid != me || p->FileName.empty() || p->Path() != program)
            continue;
        if (rule && rule(CommandLineOf(p->ProcessId)) != ownProfile) continue;
        if (!stillRunning(p->ProcessId, p->StartTime)) continue;
        // Only processes that accepted SIGTERM are remembered; one that could not be signalled is
        // neither killed later nor counted.
        if (::kill(static_cast<pid_t>(p->ProcessId), SIGTERM) == 0)
            asked.push_back({p->ProcessId, p->StartTime});
    }
    if (asked.empty()) return 0;

    auto anyRunning = [&] {
        for (const auto& t : asked)
            if (stillRunning(t.pid, t.startTime)) return true;
        return false;
    };
    platform::Clock& clock = platform::clock();
    const std::int64_t start = clock.ticks();
    // The grace time is shared by all copies, not given to each in turn, and the wait ends early
    // once none is running.
    while (anyRunning() && clock.ticks() - start < kQuitGraceMs)
        clock.sleep(kQuitPollMs);

    int ended = 0;
    for (const auto& t : asked) {
        // Counts copies that quit by themselves as well as those that had to be killed. The start
        // time is compared again so that SIGKILL does not hit a new process with a reused id.
        if (!stillRunning(t.pid, t.startTime))
            ++ended;
        else if (Kill(t.pid))
            ++ended;
    }
    return ended;
}

CProcess::WindowId CProcess::FindProcessWindow(const std::string& namePart) {
    window_ = 0;
    searchPid_ = 0;
    CProcesses& list = ProcessList();
    for (std::size_t i = 0; i < list.Count(); ++i) {
        CAProcess* p = list.Get(i);
        if (!p->FileName.empty() && p->FileName.find(namePart) != std::string::npos) {
            searchPid_ = p->ProcessId;
            break;
        }
    }
    // Only the first process with a matching name is searched for windows; if it has none, the
    // result is 0 even if a later match has one.
    if (searchPid_ == 0 || !usesX11()) return 0;
    window_ = firstWindowOf(searchPid_);
    return window_;
}

bool CProcess::Reboot() {
    return withBus(systemBusAddress(), QStringLiteral("dovrin-reboot"), [](QDBusConnection& bus) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Reboot"));
        call << false; // not interactive: no password prompt
        // Waits for the answer. A refusal arrives as an error message, not a reply message, and so
        // gives false.
        QDBusMessage reply = bus.call(call, QDBus::Block);
        return reply.type() == QDBusMessage::ReplyMessage;
    });
}

std::string CProcess::ProgramFile() {
    {
        Hooks& h = hooks();
        std::lock_guard lock(h.mutex);
        if (!h.programFile.empty()) return h.programFile;
    }
    // exePath removes the mark of a replaced file, so a copy started before an update and one
    // started after it from the same place have equal paths.
    return exePath("/proc/self");
}

void CProcess::SetProgramFile(const std::string& path) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.programFile = path;
}

void CProcess::SetProfileRule(ProfileRule rule) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    // An empty rule switches the comparison of profiles off again.
    h.profileRule = std::move(rule);
}

void CProcess::SetOwnProfile(const std::string& profile) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.ownProfile = profile;
}

void CProcess::ClearOwnProfile() {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.ownProfile.reset();
}

std::vector<std::string> CProcess::CommandLineOf(std::uint32_t pid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        // The last argument may lack its closing zero and then runs to the end. Empty arguments
        // are kept: "prog", "-p" and "", each closed by a zero, give three entries.
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// ---------------------------------------------------------------------------------------------
// CProcessEvent

CProcessEvent::CProcessEvent() {
    timer_.setOnTimer([this] { OnTimer(); });
}

CProcessEvent::~CProcessEvent() {
    Stop();
}

bool CProcessEvent::WaitForShell(void* user, Callback callback) {
    // Ends a wait that is still going, so an object has at most one wait and the newest callback
    // counts.
    Stop();
    callback_ = callback;
    user_ = user;
    timer_.start(kIntervalMs);
    return true;
}

void CProcessEvent::OnTimer() {
    // The timer rests during the check, and the next interval starts only after it, however long
    // the check took.
    timer_.stop();
    bool up = false;
    try {
        up = check_ ? check_() : CProcess::IsShellRunning();
    } catch (...) {
        // A check that throws counts as "not up yet", so the wait goes on.
        up = false;
    }
    if (!up) {
        timer_.start(kIntervalMs);
        return;
    }
    // Stop() clears callback_, so both values are copied first. Stopping before the call lets the
    // callback start a new wait on this object without having it cancelled afterwards.
    Callback callback = callback_;
    void* user = user_;
    Stop();
    if (callback) callback("?", "?", user);
}

void CProcessEvent::Stop() {
    timer_.stop();
    callback_ = nullptr;
}
