#pragma once

// The start-up switches of an automation server and its registration: a D-Bus activation file
// "$XDG_DATA_HOME/dbus-1/services/<bus name>.service" that starts the program with "/Automation",
// and the class's keys in the registry below "Software\Classes" (the machine root for uid 0).

#include "platform/automation/automation.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::automation {

// Which spellings of a switch a program takes: "-Name" and "/Name" always; "--name" and the bare
// word as a program's options.
struct SwitchForms {
    bool doubleDash = false;
    bool bare = false;
};

struct Switches {
    bool regServer = false;
    bool unregServer = false;
    bool automation = false;
    bool embedding = false;
    // Started by the bus or by a client: the registration is left alone.
    bool activated() const { return automation || embedding; }
};

// "RegServer", "UnregServer", "Automation", "Embedding" as separate arguments (after the program
// name), any case.
Switches parseSwitches(const std::vector<std::string>& arguments, SwitchForms forms = {});

// The activation file's path and text.
std::string serviceFilePath(const std::string& progId);
std::string serviceFileText(const std::string& progId, const std::string& programPath);
// An Exec path in double quotes, with the characters the bus's parser treats specially escaped.
std::string quotedExecPath(const std::string& path);
// The root the class keys go to.
bool classesInMachineRoot();
// "Software\Classes"
inline constexpr const char* kClassesKey = "Software\\Classes";

// Writes the activation file (atomically) and the class keys; false with the reason in *error.
bool registerServer(const ClassDescription& description, const std::string& programPath,
                    std::string* error = nullptr);
// Removes both; a registration that was not there is no failure.
bool unregisterServer(const ClassDescription& description, std::string* error = nullptr);

// What the start-up step decided.
struct StartupStep {
    // Set when the process ends now (registration only) with this code.
    std::optional<int> exitCode;
    Switches switches;
    std::string error;
};
// The start-up step: "RegServer" registers and ends with 0 (1 when it failed), "UnregServer"
// unregisters and ends with 0 (1), "Automation" or "Embedding" leave the registration alone,
// with none of them the server registers itself anew and goes on.
StartupStep runStartupStep(const ClassDescription& description,
                           const std::vector<std::string>& arguments,
                           const std::string& programPath, SwitchForms forms = {});

} // namespace platform::automation
