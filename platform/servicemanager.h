#pragma once

// The system's service manager: install, look up, remove and stop a service as a systemd unit
// through systemctl, and the folder where the service finds its run files.
//
// $DOVRIN_SERVICE_DIR moves both the run-file folder (<dir>/run/) and the unit folder
// (<dir>/systemd/), so tests never touch the system's folders.

#include <functional>
#include <string>

namespace platform {

// The folder of the service's run files, with a trailing "/". Only root may write it.
std::string serviceRunFolder();
// The folder that gets the unit files, with a trailing "/".
std::string serviceUnitFolder();

// True when systemd manages this computer (/run/systemd/system is a folder).
bool systemdRunning();
// Puts another systemd test in place (tests); an empty function restores the real one.
void setSystemdCheck(std::function<bool()> check);

// A unit's file name: the service name with ".service" added unless it has it already.
std::string serviceUnitName(const std::string& serviceName);
// True for a name systemd accepts as a unit name: letters, digits and ":-_.\@", not starting
// with "-" or ".", at most 255 characters with the suffix.
bool isValidServiceName(const std::string& serviceName);

// The result of one request to the service manager.
struct ServiceReply {
    bool ok = false;
    int code = 0;       // systemctl's exit status, or an errno value when no status exists
    std::string reason; // the manager's own words (at most 512 characters), or strerror(code)
};

enum class ServiceLookup { Present, Missing, Failed };

// Whether the unit is known to systemd; the reason is filled when the question itself failed.
ServiceLookup lookUpService(const std::string& serviceName, std::string& reason);

// The service as installed: one process started as root at boot.
struct ServiceUnit {
    std::string name;
    std::string description;
    std::string program; // absolute path; started without arguments
};

// The unit file's text, with systemd's quoting and escapes applied to the description and the
// program path. Empty when a field cannot be expressed (line breaks, a relative path).
std::string serviceUnitText(const ServiceUnit& unit);

// Writes the unit file (temporary file, rename, mode 0644), reloads systemd and enables the
// unit. The unit is not started.
ServiceReply createService(const ServiceUnit& unit);
// Disables the unit, removes its unit file and reloads systemd. A running service is not stopped.
ServiceReply deleteService(const std::string& serviceName);
// Asks systemd to stop the unit and does not wait for it to stop.
ServiceReply stopService(const std::string& serviceName);
// Stops the unit and waits until it has stopped.
ServiceReply stopServiceAndWait(const std::string& serviceName);
// Asks systemd to start the unit and does not wait for it to run.
ServiceReply startService(const std::string& serviceName);

// Writes a file of the service (a unit or a run file) whole: a temporary file in the folder,
// flushed to disk, given the mode and renamed over the name. Returns 0, or the errno of the
// step that failed (nothing is left behind then).
int writeServiceFile(const std::string& folder, const std::string& name, const std::string& text,
                     unsigned mode);

} // namespace platform
