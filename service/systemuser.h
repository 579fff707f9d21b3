#pragma once

// Who is logged on, the desktop session of an account, and starting a program as an account:
// with that account's ids, groups, home and a fresh environment, inside its session when it
// has one, else headless.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct CUserInfoItem {
    unsigned char Flag = 1;
    std::string UserName;
    std::string Domain;
};

// A desktop session of one account: the values its programs need to reach it.
struct UserSession {
    std::string Display;        // DISPLAY
    std::string WaylandDisplay; // WAYLAND_DISPLAY
    std::string XAuthority;     // XAUTHORITY
    std::string BusAddress;     // DBUS_SESSION_BUS_ADDRESS
    pid_t Leader = 0;
};

// An account as the service starts programs under it.
struct ServiceAccount {
    std::string Name;
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;
    std::string Home;
    std::string Shell;
};

// A started program: its process id and a pidfd for it (the caller closes it).
struct StartedProgram {
    pid_t Pid = -1;
    int PidFd = -1;
};

class CSystemUserUtility {
public:
    // 1 with the name of the user of the active desktop session (or utmp's first user process
    // when logind knows none), -1 with "Not Logged On" when there is none.
    int GetLoggedOnUser(CUserInfoItem& item);
    // The same from a utmp file alone.
    static int LoggedOnFromUtmp(const std::string& utmpFile, CUserInfoItem& item);

    // The active x11 or wayland session of the account; false when it has none.
    static bool FindSession(uid_t uid, UserSession& session);

    // True for "" and "System" in any case: the service's own account (root).
    static bool IsSystemAccount(const std::string& userName);
    // Looks the account up; false with the error text when it does not exist.
    bool LookUpAccount(const std::string& userName, ServiceAccount& account);

    // The environment of a program started for the account: HOME, USER, LOGNAME, SHELL, PATH,
    // LANG, and the session's values or QT_QPA_PLATFORM=offscreen. busAddress is used for a
    // headless start when not empty.
    static std::map<std::string, std::string> ProgramEnvironment(const ServiceAccount& account,
                                                                 bool system,
                                                                 const std::string& busAddress,
                                                                 bool* headless = nullptr);

    // Starts argv (argv[0] absolute) as the account with the environment, in the program's
    // folder, with no inherited descriptors but keepFd (as descriptor 3 when not -1).
    bool StartAs(const ServiceAccount& account, const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment, StartedProgram& started,
                 int keepFd = -1);

    // Starts a session bus of its own for the account (dbus-daemon --session as the account);
    // its address, or false with the error text.
    bool StartSessionBus(const ServiceAccount& account,
                         const std::map<std::string, std::string>& environment,
                         StartedProgram& daemon, std::string& address);

    // Appends a line to "ServiceSay.txt" in the account's data folder, opened with the
    // account's rights (never through a link, created 0600).
    static bool AppendServiceSay(const ServiceAccount& account, const std::string& text);

    const std::string& ErrorText() const { return errorText_; }

    // Tests put in other sources of the logged-on user and of sessions; empty functions
    // restore the real ones.
    static void SetLoggedOnProvider(std::function<int(CUserInfoItem&)> provider);
    static void SetSessionProvider(std::function<bool(uid_t, UserSession&)> provider);

private:
    std::string errorText_;
};

// The folder a session bus of the account would have: /run/user/<uid>.
std::string userRuntimeFolder(uid_t uid);
