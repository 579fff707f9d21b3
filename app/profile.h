#pragma once

// The settings profile a run of the main program serves, taken from its command line, and the
// process-wide state of the run that the main window reads and writes.

#include <cstddef>
#include <string>
#include <vector>

// What the command line of a run says.
struct ProfileChoice {
    std::string Profile;
    bool StartedByService = false;
};

// The rule: the whole command-line text is the profile. "<s>" (the service's marker) is removed
// and the rest trimmed; otherwise a text holding "0000" gives no profile, any other text stands
// as it is. An empty profile, one holding "Automation", or one made only of automation switches
// ("-Embedding", "/Embedding") becomes "Default".
ProfileChoice ProfileArgument(const std::string& commandLine);
// The same over a program's arguments (the program itself first), joined by blanks.
ProfileChoice ProfileArgumentOf(const std::vector<std::string>& commandLine);

// Profiles name settings keys and data files: a name that is not safe there, or longer than
// kMaxProfileBytes, is refused. "" when the profile is accepted, else the reason.
inline constexpr std::size_t kMaxProfileBytes = 64;
std::string ProfileRefusal(const std::string& profile);

// The whole command line equals "install" without regard to case: the run ends at once.
bool IsInstallCommand(const std::string& commandLine);
// The profile that opens the uninstall window ("uninstall" without regard to case).
bool IsUninstallProfile(const std::string& profile);

// The exit codes the service tells apart: 2 is the normal end of a run the user closed.
inline constexpr int kExitNormal = 2;
inline constexpr int kExitFailure = 1;

// The state of the run, made at start-up and read by the main window.
struct ProgramState {
    std::string Profile = "Default";
    bool StartedByService = false;
    // Set when the user agreed to go on as a service; read after the main window closed.
    bool SwitchToServiceAtExit = false;
    // 0 at start, 2 after the main window's shutdown, 1 after an unhandled failure.
    int ExitCode = 0;
    std::string WindowsUserName;
};

ProgramState& Program();
