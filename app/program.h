#pragma once

// The program entry of dovrin: the command line, the settings root, the profile, the automation
// start-up step, one running copy per profile, the session-bus name with the simulated line,
// the main window and its message loop, and what follows when the window has closed.

#include <functional>

class QWidget;

// The run; returns the process's exit code. makeMainWindow replaces the main window (tests).
int RunDovrin(int argc, char** argv, const std::function<QWidget*()>& makeMainWindow = {});
