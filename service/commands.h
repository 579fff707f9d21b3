#pragma once

#include <string>
#include <vector>

namespace service {

// "-i", "-u", "-s" and "-c <code>" (compared without case); the exit code, or -1 when the
// arguments ask for the service itself.
int RunServiceCommand(const std::vector<std::string>& arguments);

// Runs the supervisor until SIGTERM, SIGINT or a stop code; the exit code.
int RunService();

} // namespace service
