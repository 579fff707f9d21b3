/*
 * Finds out who is logged on, resolves accounts, and starts programs under them with an
 * environment built for the purpose. A start normally runs from LookUpAccount, which fills the ids
 * and groups, through ProgramEnvironment, which looks for the account's desktop session, to
 * StartAs, which forks, changes identity and executes. StartSessionBus uses StartAs for a bus
 * daemon whose address can then be fed back into ProgramEnvironment. Failing lookups and starts
 * leave their reason in errorText_. The two replaceable providers are shared by the whole process
 * and guarded by one mutex; changing to another account needs root.
 */
#include "service/systemuser.h"

#include "platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#if DOVRIN_HAVE_SD_LOGIN
#include <systemd/sd-login.h>
#endif

namespace {

// Function-local statics are built on first use, so a provider can be set even while other static
// objects are still being constructed.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
// While this is empty, GetLoggedOnUser asks the system instead.
std::function<int(CUserInfoItem&)>& loggedOnProvider() {
    static std::function<int(CUserInfoItem&)> p;
    return p;
}
std::function<bool(uid_t, UserSession&)>& sessionProvider() {
    static std::function<bool(uid_t, UserSession&)> p;
    return p;
}

#if DOVRIN_HAVE_SD_LOGIN
// Counts only an active graphical session; a text login or a session in the background gives
// false. The activity call returns a negative number on error, hence the test for more than 0.
bool isDesktopSession(const char* session) {
    char* type = nullptr;
    if (sd_session_get_type(session, &type) < 0 || !type) return false;
    bool desktop = std::strcmp(type, "x11") == 0 || std::strcmp(type, "wayland") == 0;
    std::free(type);
    return desktop && sd_session_is_active(session) > 0;
}
#endif

#if DOVRIN_HAVE_SD_LOGIN
// The first process of the account inside the session (the leader where it still runs).
pid_t sessionProcess(uid_t uid, const char* session) {
    // Takes the lowest process id that belongs to both the account and the session. 0 means none
    // was found, and FindSession then reads no environment.
    pid_t best = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (struct dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            // Keeps only entries whose whole name is a positive number; "self" converts to 0 and
            // is skipped.
            if (pid <= 0 || *end) continue;
            struct stat st {};
            if (::stat(("/proc/" + std::string(entry->d_name)).c_str(), &st) != 0 ||
                st.st_uid != uid)
                continue;
            char* own = nullptr;
            if (sd_pid_get_session(static_cast<pid_t>(pid), &own) >= 0 && own) {
                if (std::strcmp(own, session) == 0 && (best == 0 || pid < best))
                    best = static_cast<pid_t>(pid);
                std::free(own);
            }
        }
        ::closedir(proc);
    }
    return best;
}
#endif

bool systemSession(uid_t uid, UserSession& session) {
#if DOVRIN_HAVE_SD_LOGIN
    char** sessions = nullptr;
    // The 1 asks for active sessions only. On an error the count is negative and the loop does not
    // run.
    int count = sd_uid_get_sessions(uid, 1, &sessions);
    bool found = false;
    for (int i = 0; i < count && sessions; ++i) {
        // The first desktop session wins, but the loop runs on because every returned string has
        // to be freed.
        if (!found && isDesktopSession(sessions[i])) {
            char* display = nullptr;
            if (sd_session_get_display(sessions[i], &display) >= 0 && display) {
                session.Display = display;
                std::free(display);
            }
            session.Leader = sessionProcess(uid, sessions[i]);
            found = true;
        }
        std::free(sessions[i]);
    }
    std::free(sessions);
    return found;
#else
    (void)uid;
    (void)session;
    return false;
#endif
}

int systemLoggedOn(CUserInfoItem& item) {
#if DOVRIN_HAVE_SD_LOGIN
    char** sessions = nullptr;
    int count = sd_get_sessions(&sessions);
    if (count >= 0) {
        int result = -1;
        for (int i = 0; i < count && sessions; ++i) {
            uid_t uid = 0;
            if (result < 0 && isDesktopSession(sessions[i]) &&
                sd_session_get_uid(sessions[i], &uid) >= 0) {
                // A session whose user id has no account entry is passed over, and the next one
                // may still answer.
                if (struct passwd* pw = ::getpwuid(uid)) {
                    item.UserName = pw->pw_name;
                    result = 1;
                }
            }
            std::free(sessions[i]);
        }
        std::free(sessions);
        if (result == 1) return 1;
        // This folder exists where logind is running, so its answer of nobody stands; the utmp
        // file is asked only where logind is absent.
        if (::access("/run/systemd/seats", F_OK) == 0) return -1;
    }
#endif
    return CSystemUserUtility::LoggedOnFromUtmp(_PATH_UTMP, item);
}

// The values of a process's environment the started program takes over.
void readLeaderEnvironment(pid_t leader, UserSession& session) {
    // The entries are separated by zero bytes, not newlines. If the file cannot be read the loop
    // does not run and the session stays as it was.
    std::ifstream in("/proc/" + std::to_string(leader) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        // Split at the first equals sign, so a value may contain more of them:
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" keeps "unix:path=/x".
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
        // A display already reported by logind is kept; the environment only fills the gap.
        if (name == "DISPLAY" && session.Display.empty())
            session.Display = value;
        else if (name == "WAYLAND_DISPLAY")
            session.WaylandDisplay = value;
        else if (name == "XAUTHORITY")
            session.XAuthority = value;
        else if (name == "DBUS_SESSION_BUS_ADDRESS")
            session.BusAddress = value;
    }
}

void writeAll(int fd, const void* data, std::size_t size) {
    [[maybe_unused]] ssize_t n = ::write(fd, data, size);
}

} // namespace

std::string userRuntimeFolder(uid_t uid) {
    return "/run/user/" + std::to_string(uid);
}

void CSystemUserUtility::SetLoggedOnProvider(std::function<int(CUserInfoItem&)> provider) {
    std::lock_guard<std::mutex> lock(providerMutex());
    loggedOnProvider() = std::move(provider);
}

void CSystemUserUtility::SetSessionProvider(std::function<bool(uid_t, UserSession&)> provider) {
    std::lock_guard<std::mutex> lock(providerMutex());
    sessionProvider() = std::move(provider);
}

int CSystemUserUtility::GetLoggedOnUser(CUserInfoItem& item) {
    std::function<int(CUserInfoItem&)> provider;
    {
        // The provider is copied under the lock and called after it is released, so a slow
        // provider does not hold up the setters, and one that calls a setter does not deadlock.
        std::lock_guard<std::mutex> lock(providerMutex());
        provider = loggedOnProvider();
    }
    int result = provider ? provider(item) : systemLoggedOn(item);
    if (result != 1) errorText_ = "Not Logged On";
    return result;
}

// Gives 1 with the name of the first user entry, or -1 when there is none. The utmpx calls share
// one file name and read position for the whole process, so this must not run in two threads at
// once; the default file name is put back at the end.
int CSystemUserUtility::LoggedOnFromUtmp(const std::string& utmpFile, CUserInfoItem& item) {
    if (::utmpxname(utmpFile.c_str()) != 0) return -1;
    ::setutxent();
    int result = -1;
    while (struct utmpx* entry = ::getutxent()) {
        if (entry->ut_type == USER_PROCESS && entry->ut_user[0]) {
            // The name field has no terminating zero when it is full, so the length is limited to
            // the field's size.
            item.UserName.assign(entry->ut_user, ::strnlen(entry->ut_user, sizeof entry->ut_user));
            result = 1;
            break;
        }
    }
    ::endutxent();
    ::utmpxname(_PATH_UTMP);
    return result;
}

bool CSystemUserUtility::FindSession(uid_t uid, UserSession& session) {
    std::function<bool(uid_t, UserSession&)> provider;
    {
        std::lock_guard<std::mutex> lock(providerMutex());
        provider = sessionProvider();
    }
    bool found = provider ? provider(uid, session) : systemSession(uid, session);
    // logind supplies no Wayland display, so that value, the X authority file and the bus address
    // come from the environment of the session's process.
    if (found && session.Leader > 0) readLeaderEnvironment(session.Leader, session);
    // A session without any display counts as not found, although the session object may already
    // have been filled in part.
    return found && (!session.Display.empty() || !session.WaylandDisplay.empty());
}

// An empty name and "system" in any case both stand for root.
bool CSystemUserUtility::IsSystemAccount(const std::string& userName) {
    return userName.empty() || platform::text::asciiLower(userName) == "system";
}

bool CSystemUserUtility::LookUpAccount(const std::string& userName, ServiceAccount& account) {
    std::string name = IsSystemAccount(userName) ? std::string("root") : userName;
    struct passwd pwd {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing account is reported as a null result with error 0, which is why the message below
    // tells the two cases apart. The string fields point into buffer and are copied out before it
    // goes away.
    int error = ::getpwnam_r(name.c_str(), &pwd, buffer.data(), buffer.size(), &found);
    if (!found) {
        errorText_ =
            "Logon User failed. " + std::string(error ? std::strerror(error) : "no such account");
        return false;
    }
    account.Name = pwd.pw_name;
    account.Uid = pwd.pw_uid;
    account.Gid = pwd.pw_gid;
    account.Home = pwd.pw_dir ? pwd.pw_dir : "/";
    account.Shell = pwd.pw_shell && *pwd.pw_shell ? pwd.pw_shell : "/bin/sh";
    int count = 64;
    account.Groups.assign(static_cast<std::size_t>(count), 0);
    // When 64 places are too few, the call fails and sets count to the number needed; with 80
    // groups the second call gets 80 places. With 3 groups the first call suffices and the list is
    // cut to 3 below.
    if (::getgrouplist(account.Name.c_str(), account.Gid, account.Groups.data(), &count) < 0) {
        account.Groups.assign(static_cast<std::size_t>(count), 0);
        ::getgrouplist(account.Name.c_str(), account.Gid, account.Groups.data(), &count);
    }
    account.Groups.resize(static_cast<std::size_t>(count));
    return true;
}

// Starts from an empty map, so nothing of the service's own environment leaks into the program
// except LANG. With a desktop session the program joins that display; otherwise it runs offscreen
// and headless is set to true.
std::map<std::string, std::string>
CSystemUserUtility::ProgramEnvironment(const ServiceAccount& account, bool system,
                                       const std::string& busAddress, bool* headless) {
    std::map<std::string, std::string> env;
    env["HOME"] = account.Home;
    env["USER"] = account.Name;
    env["LOGNAME"] = account.Name;
    env["SHELL"] = account.Shell;
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    const char* lang = std::getenv("LANG");
    env["LANG"] = lang && *lang ? lang : "C.UTF-8";
    std::string runtime = userRuntimeFolder(account.Uid);
    struct stat st {};
    bool hasRuntime = ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (hasRuntime) env["XDG_RUNTIME_DIR"] = runtime;
    UserSession session;
    if (!system && FindSession(account.Uid, session)) {
        if (!session.Display.empty()) env["DISPLAY"] = session.Display;
        if (!session.WaylandDisplay.empty()) env["WAYLAND_DISPLAY"] = session.WaylandDisplay;
        if (!session.XAuthority.empty()) env["XAUTHORITY"] = session.XAuthority;
        if (!session.BusAddress.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = session.BusAddress;
        if (headless) *headless = false;
        return env;
    }
    env["QT_QPA_PLATFORM"] = "offscreen";
    // The account's own running bus comes first; the address passed in is used only when that
    // socket does not exist.
    if (hasRuntime && ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime + "/bus";
    else if (!busAddress.empty())
        env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    if (headless) *headless = true;
    return env;
}

// Starts the program and reports even a failed execve to the caller, through a pipe that closes by
// itself on success. On true the caller has to reap started.Pid and close started.PidFd. A keepFd
// of 0 or more reaches the program as descriptor 3.
bool CSystemUserUtility::StartAs(const ServiceAccount& account,
                                 const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& environment,
                                 StartedProgram& started, int keepFd) {
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
        errorText_ = "Create Process failed. The program is not an absolute path";
        return false;
    }
    // Keeps the final slash: "/opt/a/b" gives "/opt/a/", and "/b" gives "/" rather than an empty
    // path.
    std::string folder = argv.front().substr(0, argv.front().rfind('/') + 1);
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only after envText is complete, since adding a string could move the
    // earlier ones.
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        errorText_ = std::string("Create Process failed. ") + std::strerror(errno);
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, because close may change errno.
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        errorText_ = std::string("Create Process failed. ") + std::strerror(error);
        return false;
    }
    if (pid == 0) {
        // Index into the steps table of the parent; it has to be raised before each stage so that
        // the message names the right one.
        int step = 0;
        auto fail = [&](int which) {
            int data[2] = {which, errno};
            writeAll(report[1], data, sizeof data);
            ::_exit(127);
        };
        // Blocked signals stay blocked across fork and execve, so without this the program might
        // never receive a SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        // The report pipe goes out of the way of 0..3 first.
        int pipeFd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        if (pipeFd < 0) ::_exit(127);
        report[1] = pipeFd;
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) fail(step);
        // The copy made by dup2 lacks the close-on-exec flag, so descriptor 3 survives the execve.
        if (keepFd >= 0 && ::dup2(keepFd, 3) < 0) fail(step);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // First descriptor to close. With a kept descriptor and the pipe at 10, the two calls
        // close 4 to 9 and everything from 11 up.
        unsigned low = keepFd >= 0 ? 4u : 3u;
        if (static_cast<unsigned>(pipeFd) > low)
            ::syscall(SYS_close_range, low, static_cast<unsigned>(pipeFd) - 1, 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(pipeFd) + 1, ~0u, 0u);
        step = 1;
        // Groups, then group, then user: once the user id is no longer root's, the other two can
        // no longer be changed.
        if (::setgroups(account.Groups.size(), account.Groups.data()) != 0) fail(step);
        step = 2;
        if (::setgid(account.Gid) != 0) fail(step);
        step = 3;
        if (::setuid(account.Uid) != 0) fail(step);
        step = 4;
        // Done after the change of user, so the account itself must be able to enter the program's
        // folder.
        if (::chdir(folder.c_str()) != 0) fail(step);
        step = 5;
        ::execve(args[0], args.data(), envp.data());
        fail(step);
    }
    ::close(report[1]);
    int data[2] = {0, 0};
    // Waits until the child has executed or failed. A successful execve closes the pipe and gives
    // 0 bytes; a failure gives two ints, such as 3 and EPERM for "Set User failed. Operation not
    // permitted".
    ssize_t got = ::read(report[0], data, sizeof data);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof data)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        static const char* steps[] = {"Open Files", "Set Groups",    "Set Group",
                                      "Set User",   "Change Folder", "Create Process"};
        errno = data[1];
        errorText_ = std::string(steps[data[0] >= 0 && data[0] <= 5 ? data[0] : 5]) + " failed. " +
                     std::strerror(data[1]);
        return false;
    }
    started.Pid = pid;
    // The program counts as started even when this call fails; PidFd is then -1.
    started.PidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

bool CSystemUserUtility::StartSessionBus(const ServiceAccount& account,
                                         const std::map<std::string, std::string>& environment,
                                         StartedProgram& daemon, std::string& address) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        errorText_ = std::string("Session Bus failed. ") + std::strerror(errno);
        return false;
    }
    // The write end becomes descriptor 3 in the daemon, matching its --print-address argument. The
    // parent's own copy is closed right after, so that the read below sees the end if the daemon
    // exits.
    bool started = StartAs(
        account,
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
        environment, daemon, fds[1]);
    ::close(fds[1]);
    address.clear();
    if (started) {
        struct pollfd wait {
            fds[0], POLLIN, 0
        };
        char buffer[512];
        // The address may arrive in pieces, so reading goes on to the newline. The 5000 ms limit
        // applies to each wait, not to the whole loop.
        while (address.find('\n') == std::string::npos && ::poll(&wait, 1, 5000) > 0) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            address.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    if (auto end = address.find('\n'); end != std::string::npos) address.resize(end);
    // A daemon without an address is of no use, so it is killed, reaped and its descriptor closed;
    // the reset keeps the caller from using a dead process id.
    if (started && address.empty()) {
        ::kill(daemon.Pid, SIGKILL);
        ::waitpid(daemon.Pid, nullptr, 0);
        if (daemon.PidFd >= 0) ::close(daemon.PidFd);
        daemon = StartedProgram{};
        errorText_ = "Session Bus failed. dbus-daemon gave no address";
        return false;
    }
    return started;
}

// Writes from a child that has become the account, so new folders and the file belong to that
// account and its own permissions decide. The caller waits until the child is done; true means the
// whole line was written.
bool CSystemUserUtility::AppendServiceSay(const ServiceAccount& account, const std::string& text) {
    std::string local = account.Home + "/.local";
    std::string share = local + "/share";
    std::string data = share + "/dovrin";
    std::string file = data + "/ServiceSay.txt";
    std::string line = text + "\r\n";
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::setgroups(account.Groups.size(), account.Groups.data()) != 0 ||
            ::setgid(account.Gid) != 0 || ::setuid(account.Uid) != 0)
            ::_exit(1);
        ::mkdir(local.c_str(), 0700);
        ::mkdir(share.c_str(), 0700);
        ::mkdir(data.c_str(), 0700);
        // The mkdir results are not looked at, since the folders usually exist already; a folder
        // that is really missing makes this open fail. A link in place of the file is refused.
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(1);
        ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
        ::_exit(n == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so that the child is reaped and
    // status is filled.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
