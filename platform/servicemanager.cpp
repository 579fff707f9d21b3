/*
 * Drives systemd by running systemctl and by writing unit files itself. Requests that name a
 * service check the name first, then report through ServiceReply. createService builds the unit
 * text, writes the file, reloads systemd and enables the unit; deleteService disables the unit
 * before it removes the file and reloads. The state shared between calls is the replaceable
 * systemd check, kept behind a mutex.
 */
#include "platform/servicemanager.h"

#include "platform/cmdline.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kMaximumReason = 512;

std::mutex& checkMutex() {
    static std::mutex m;
    return m;
}

std::function<bool()>& systemdCheck() {
    static std::function<bool()> check;
    return check;
}

std::string serviceDirOverride() {
    const char* dir = std::getenv("DOVRIN_SERVICE_DIR");
    return dir && *dir ? std::string(dir) : std::string();
}

// ok stays false, so the reply is a failure whatever the number.
ServiceReply errnoReply(int error) {
    ServiceReply reply;
    reply.code = error;
    reply.reason = std::strerror(error);
    return reply;
}

// A negative status is taken as a negated errno, so -2 becomes code 2 with its strerror text; a
// positive one is kept as the code and explained by what systemctl printed. The arguments must not
// be empty, because the fallback reason names the first one.
ServiceReply systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    std::string text;
    int status = runProgram("systemctl", arguments, &text);
    if (output) *output = text;
    ServiceReply reply;
    if (status < 0) return errnoReply(-status);
    if (status == 0) {
        reply.ok = true;
        return reply;
    }
    reply.code = status;
    reply.reason = platform::text::trim(text);
    if (reply.reason.empty())
        reply.reason =
            "systemctl " + arguments.front() + " ended with status " + std::to_string(status);
    if (reply.reason.size() > kMaximumReason) reply.reason.resize(kMaximumReason);
    return reply;
}

bool hasControlCharacter(const std::string& text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// systemd expands "%" specifiers in most settings and "$" variables in command lines.
std::string escapeSpecifiers(const std::string& text) {
    std::string out;
    for (char c : text) {
        // "100% ready" becomes "100%% ready", which systemd reads as "100% ready" again.
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// The quotes keep a path with spaces in one piece. Quotes and backslashes inside the path are not
// escaped here; serviceUnitText has refused them already.
std::string quoteExecPath(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '%') out += '%';
        // No "$$": systemd expands variables in the arguments, never in the program's path.
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

// folder must end in "/", since the name is simply appended.
int writeServiceFile(const std::string& folder, const std::string& name, const std::string& text,
                     unsigned mode) {
    return writeFileReplacing(folder + name, text, mode).error;
}

std::string serviceRunFolder() {
    std::string dir = serviceDirOverride();
    return dir.empty() ? std::string("/var/lib/pellix/run/") : joinPath(dir, "run") + "/";
}

std::string serviceUnitFolder() {
    std::string dir = serviceDirOverride();
    return dir.empty() ? std::string("/etc/systemd/system/") : joinPath(dir, "systemd") + "/";
}

bool systemdRunning() {
    std::function<bool()> check;
    {
        // Copies the check under the lock and calls it outside, so a check that itself calls
        // setSystemdCheck does not deadlock.
        std::lock_guard<std::mutex> lock(checkMutex());
        check = systemdCheck();
    }
    if (check) return check();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path does not count as the folder.
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

void setSystemdCheck(std::function<bool()> check) {
    std::lock_guard<std::mutex> lock(checkMutex());
    systemdCheck() = std::move(check);
}

std::string serviceUnitName(const std::string& serviceName) {
    const std::string suffix = ".service";
    if (serviceName.size() > suffix.size() &&
        serviceName.compare(serviceName.size() - suffix.size(), suffix.size(), suffix) == 0)
        return serviceName;
    return serviceName + suffix;
}

// The name is later joined to the unit folder and passed to systemctl: without "/" it stays in
// that folder, and without a leading "-" it is not read as an option. The length counts the
// suffix, so 247 letters pass and 248 do not.
bool isValidServiceName(const std::string& serviceName) {
    if (serviceName.empty() || serviceName.front() == '-' || serviceName.front() == '.')
        return false;
    if (serviceUnitName(serviceName).size() > 255) return false;
    for (char c : serviceName) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
        if (!ok) return false;
    }
    return true;
}

ServiceLookup lookUpService(const std::string& serviceName, std::string& reason) {
    reason.clear();
    if (!isValidServiceName(serviceName)) {
        reason = std::strerror(EINVAL);
        return ServiceLookup::Failed;
    }
    std::string output;
    ServiceReply reply =
        systemctl({"show", "-p", "LoadState", "--value", serviceUnitName(serviceName)}, &output);
    if (!reply.ok) {
        reason = reply.reason;
        return ServiceLookup::Failed;
    }
    std::string state = platform::text::trim(output);
    // systemctl show succeeds for an unknown unit too, so the answer is in the text; a state such
    // as "masked" counts as Present.
    return state.empty() || state == "not-found" ? ServiceLookup::Missing : ServiceLookup::Present;
}

std::string serviceUnitText(const ServiceUnit& unit) {
    if (unit.program.empty() || unit.program.front() != '/') return "";
    // A line break would end the setting and start another line of the unit file.
    if (hasControlCharacter(unit.program) || hasControlCharacter(unit.description)) return "";
    // systemd refuses to run a program whose path holds a quote or a backslash.
    if (unit.program.find_first_of("\"'\\") != std::string::npos) return "";
    std::string description = platform::text::trim(unit.description);
    while (!description.empty() && description.back() == '\\')
        description.pop_back(); // a final backslash would join the next line
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + escapeSpecifiers(description) + "\n";
    text += "\n[Service]\n";
    text += "Type=simple\n";
    text += "ExecStart=" + quoteExecPath(unit.program) + "\n";
    // A stop signals only the supervisor, which ends its programs itself and leaves those it
    // is not to stop; its stop path may wait each program's pause in turn.
    text += "KillMode=process\n";
    text += "TimeoutStopSec=10min\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

ServiceReply createService(const ServiceUnit& unit) {
    if (!isValidServiceName(unit.name)) return errnoReply(EINVAL);
    std::string text = serviceUnitText(unit);
    if (text.empty()) {
        ServiceReply refused = errnoReply(EINVAL);
        refused.reason = "systemd cannot run a program at the path \"" + unit.program + "\"";
        return refused;
    }
    std::string folder = serviceUnitFolder();
    // makeFolders returns only a bool, so errno is cleared first to tell a fresh error from an old
    // one; EACCES stands in when none was set.
    errno = 0;
    if (!makeFolders(folder, 0755)) return errnoReply(errno ? errno : EACCES);
    std::string unitName = serviceUnitName(unit.name);
    if (int error = writeServiceFile(folder, unitName, text, 0644)) return errnoReply(error);
    // systemd has to read the new file before the unit is enabled. The file stays in place if this
    // or the enabling fails.
    ServiceReply reply = systemctl({"daemon-reload"});
    if (!reply.ok) return reply;
    return systemctl({"enable", unitName});
}

ServiceReply deleteService(const std::string& serviceName) {
    if (!isValidServiceName(serviceName)) return errnoReply(EINVAL);
    std::string unitName = serviceUnitName(serviceName);
    // Disabling comes first, while systemctl can still find the unit file. If it fails, the file
    // is left alone.
    ServiceReply reply = systemctl({"disable", unitName});
    if (!reply.ok) return reply;
    if (::unlink((serviceUnitFolder() + unitName).c_str()) != 0) return errnoReply(errno);
    return systemctl({"daemon-reload"});
}

ServiceReply stopService(const std::string& serviceName) {
    if (!isValidServiceName(serviceName)) return errnoReply(EINVAL);
    return systemctl({"stop", "--no-block", serviceUnitName(serviceName)});
}

ServiceReply stopServiceAndWait(const std::string& serviceName) {
    if (!isValidServiceName(serviceName)) return errnoReply(EINVAL);
    // Without --no-block systemctl returns only after the stop job has ended, which may take as
    // long as the unit's stop timeout.
    return systemctl({"stop", serviceUnitName(serviceName)});
}

ServiceReply startService(const std::string& serviceName) {
    if (!isValidServiceName(serviceName)) return errnoReply(EINVAL);
    return systemctl({"start", "--no-block", serviceUnitName(serviceName)});
}

} // namespace platform
