/*
 * Appends stamped lines to the service's log and cuts the file back when it has grown large. The
 * file is opened and closed for each line, so no handle is shared between calls.
 * InitServiceContext() has to come first on a new system, since without the log folder a line goes
 * to stderr instead.
 */
#include "service/servicelog.h"

#include "platform/clock.h"
#include "platform/servicemanager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace service {
namespace {

constexpr off_t kLogLimit = 1024 * 1024;

// Acts from 1,048,576 bytes on and keeps the last 524,288. In a file of 1,048,600 bytes the kept
// part starts at 524,312. It runs before a line is added, so the file can pass the limit by that
// line.
void keepUnderLimit(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size < kLogLimit) return;
    // If the log's name is a symbolic link the open fails and nothing is trimmed.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> tail(static_cast<std::size_t>(kLogLimit / 2));
    ssize_t got =
        ::pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size()));
    ::close(fd);
    if (got <= 0) return;
    std::string kept(tail.data(), static_cast<std::size_t>(got));
    auto lineEnd = kept.find('\n');
    // The cut mostly falls inside a line, so the broken piece up to the first line feed goes too.
    if (lineEnd != std::string::npos) kept.erase(0, lineEnd + 1);
    auto slash = path.rfind('/');
    platform::writeServiceFile(path.substr(0, slash + 1), path.substr(slash + 1), kept, 0600);
}

} // namespace

// "/x/run/" loses its last slash and then its last name, which leaves "/x/". The result relies on
// that closing slash.
std::string serviceFolder() {
    std::string run = platform::serviceRunFolder(); // ".../run/"
    std::string trimmed = run.substr(0, run.size() - 1);
    return trimmed.substr(0, trimmed.rfind('/') + 1);
}

std::string serviceLogPath() {
    return serviceFolder() + "LOGS/PellixService.log";
}

void InitServiceContext() {
    ::mkdir(serviceFolder().c_str(), 0755);
    ::mkdir((serviceFolder() + "LOGS").c_str(), 0700);
    WriteServiceLog("");
    WriteServiceLog("*******");
    WriteServiceLog("PellixService init");
}

void WriteServiceLog(const std::string& text) {
    std::string body = text;
    // Line ends at the end are dropped and those inside become blanks, so "a\r\nb\n" is logged as
    // "a", two blanks and "b". One call thus makes one line.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    for (char& c : body)
        if (c == '\r' || c == '\n') c = ' ';
    QDateTime now = platform::clock().localDateTime();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d-%02d:%02d:%02d ", now.date().month(),
                  now.date().day(), now.time().hour(), now.time().minute(), now.time().second());
    std::string line = stamp + body + "\n";
    std::string path = serviceLogPath();
    keepUnderLimit(path);
    // Append mode puts the line at the current end even when a set-up command in another process
    // writes to the same log.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "%s", line.c_str());
        return;
    }
    ::fchmod(fd, 0600);
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace service
