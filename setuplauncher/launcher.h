#pragma once

// The setup launcher's steps: stop the service and wait for it, remove it, then run the
// installer and wait for it.

#include <string>
#include <vector>

// True when the service was there and has been removed; a missing service passes silently.
bool StopAndDeleteService();

// Runs the installer (its name relative to the current folder unless absolute) with its
// arguments and waits for it; the exit code of the installer, or 1 with a message on stderr
// and in the debug log.
int RunInstaller(const std::vector<std::string>& arguments);
