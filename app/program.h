#pragma once

// The program entry of dovrin: the command line, the settings root, the profile, the automation
// start-up step, one running copy per profile, the session-bus name with the simulated line,
// the main window and its message loop, and what follows when the window has closed.

#include "app/mainformhooks.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// What main() puts into the run.
struct ProgramParts {
    // The automation server's start-up step over the arguments; an exit code ends the run at
    // once (registration only). None: no automation server.
    std::function<std::optional<int>(const std::vector<std::string>& arguments)> AutomationStartup;
    // The main window's links; the run adds the program's own.
    MainFormHooks Window;
    // Replaces the main window (tests).
    std::function<QWidget*()> MakeMainWindow;
};

// The run; returns the process's exit code.
int RunDovrin(int argc, char** argv, ProgramParts parts = {});
