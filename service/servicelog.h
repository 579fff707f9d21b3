#pragma once

// The service's log, "LOGS/PellixService.log" in the service folder: appended line by line,
// owner-only, kept under 1 MiB (the older half is dropped when it grows past that).

#include <string>

namespace service {

// The service folder (the parent of the run-file folder), with a trailing "/".
std::string serviceFolder();
std::string serviceLogPath();
// Makes the log folder and writes the start lines; the log is kept.
void InitServiceContext();
// One line: "MM:DD-hh:mm:ss text" with the text's own line ends removed.
void WriteServiceLog(const std::string& text);

} // namespace service
