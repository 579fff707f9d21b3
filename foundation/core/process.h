#pragma once

// The other programs on the computer: the list of running processes with their program files,
// the administrator test, whether the desktop session is up, ending processes, the window of a
// process and restarting the computer.

#include "platform/clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// One running process.
class CAProcess {
public:
    std::string FileName; // the name part of its program file
    std::string Folder;   // the program file's folder, with its trailing "/"
    std::uint32_t ProcessId = 0;
    uid_t Uid = static_cast<uid_t>(-1); // its real user
    std::uint64_t StartTime = 0;        // in clock ticks since boot; tells a reused id apart

    // Splits a program path into Folder and FileName; an empty name becomes "Unknown".
    void SetPath(const std::string& path);
    std::string Path() const { return Folder + FileName; }
};

// The running processes, in the order in which /proc lists them.
class CProcesses {
public:
    CProcesses() = default;
    ~CProcesses() = default;
    CProcesses(const CProcesses&) = delete;
    CProcesses& operator=(const CProcesses&) = delete;

    // Lists the running processes afresh; returns how many there are.
    int Refresh();
    // Fills the entry for a process id; false, with the names left empty, when its program
    // file cannot be read (kernel threads, other users' processes, a process that just ended).
    bool ReadProcess(CAProcess& entry, std::uint32_t pid);

    CAProcess& Add();
    CAProcess* Get(std::size_t index) const;
    void Delete(std::size_t index);
    void Clear();
    std::size_t Count() const { return items_.size(); }

    // The first entry whose file name equals the name without regard to case; none when there
    // is none.
    CAProcess* Find(const std::string& fileName) const;

private:
    std::vector<std::unique_ptr<CAProcess>> items_;
};

// Questions about and actions on running processes. Make one per piece of work: the process
// list is read on first need and kept, so later calls work on that snapshot.
class CProcess {
public:
    using WindowId = std::uintptr_t; // an X11 window id; 0 = none

    CProcess() = default;
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // True when the process runs with effective user id 0.
    static bool IsAdministrator();
    // The desktop of the session ($XDG_CURRENT_DESKTOP).
    static std::string WinlogonShell();
    // True when the session's display answers (the Wayland socket, or the X11 display) and its
    // session bus answers.
    static bool IsShellRunning();

    // The object's process list, read on first use.
    CProcesses& ProcessList();
    // Ends the process at once (SIGKILL); true when the signal was delivered.
    bool Kill(std::uint32_t pid);
    // Ends the first process of the caller's user whose file name contains the text (letter
    // case counts); false when there is none.
    bool KillByName(const std::string& namePart);
    // Ends every other process of the caller's user that runs the same program file for the
    // same profile: SIGTERM first (the program takes it as a request to quit), SIGKILL for
    // those still running 2 s later. Returns how many were ended.
    int KillOtherInstances();
    // The same for one process: ends it when it is another copy of this program for this
    // profile; 1 when it was ended, else 0.
    int KillOtherInstance(std::uint32_t pid);
    // The first top-level window (in the window manager's client order) of the first process
    // whose file name contains the text (letter case counts); 0 when none, or when no X11
    // display is used.
    WindowId FindProcessWindow(const std::string& namePart);
    // Asks the login manager to restart the computer, without asking the user for rights and
    // without forcing other sessions; false when it refuses or cannot be reached.
    static bool Reboot();

    // The running program's file (/proc/self/exe), unless a test or the main program set
    // another (an empty text restores it).
    static std::string ProgramFile();
    static void SetProgramFile(const std::string& path);

    // The profile a command line (all its arguments, the program first) serves. The main
    // program fills in its own rule; without one every profile counts as the same.
    using ProfileRule = std::function<std::string(const std::vector<std::string>& commandLine)>;
    static void SetProfileRule(ProfileRule rule);
    // The profile this process serves; by default the rule applied to its own command line.
    static void SetOwnProfile(const std::string& profile);
    static void ClearOwnProfile();

    // A process's command line from /proc/<pid>/cmdline; empty when it cannot be read.
    static std::vector<std::string> CommandLineOf(std::uint32_t pid);

    WindowId FoundWindow() const { return window_; }

private:
    // Ends the other copies of this program for this profile; only that process when `only`
    // is not 0.
    int killCopies(std::uint32_t only);

    std::uint32_t searchPid_ = 0;
    WindowId window_ = 0;
    std::unique_ptr<CProcesses> list_;
};

// Waits in the background until the desktop session is up, then calls its owner back once.
class CProcessEvent {
public:
    using Callback = void (*)(const std::string& text1, const std::string& text2, void* user);

    CProcessEvent();
    ~CProcessEvent();
    CProcessEvent(const CProcessEvent&) = delete;
    CProcessEvent& operator=(const CProcessEvent&) = delete;

    // Stops an earlier wait and checks every 10000 ms (the first check 10000 ms from now);
    // once the session is up, calls back with "?", "?" and the user value. Returns true.
    bool WaitForShell(void* user, Callback callback);
    void OnTimer();
    void Stop();

    // The check that is made (CProcess::IsShellRunning unless a test puts in another).
    void SetShellCheck(std::function<bool()> check) { check_ = std::move(check); }

    static constexpr std::int64_t kIntervalMs = 10000;

private:
    platform::Timer timer_;
    Callback callback_ = nullptr;
    void* user_ = nullptr;
    std::function<bool()> check_;
};
