/*
 * Works out where files are read and written, and replaces files as a whole. programFolder and
 * resourceFolder each try an environment variable first and then fall back to a default place.
 * findDataFile and dataWritePath join a relative name onto those folders through joinPath, which
 * also turns backslashes into slashes. The folders are worked out afresh on each call, so a
 * changed environment variable takes effect at once.
 */
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
// Unset and empty variables both give an empty string, so callers use their fallback in either
// case.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool isDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Stops at one character, so the root "/" stays as it is.
std::string stripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}
} // namespace

std::string diskPath(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Leading separators of the name are dropped, so it is joined below the folder: "/data" and
// "\mail\a.txt" give "/data/mail/a.txt". An empty folder gives the name alone.
std::string joinPath(std::string_view folder, std::string_view name) {
    std::string f = diskPath(folder);
    std::string n = diskPath(name);
    while (!n.empty() && n.front() == '/')
        n.erase(0, 1);
    if (f.empty()) return n;
    if (f.back() != '/') f += '/';
    return f + n;
}

// Works upwards by recursion until a folder exists, then creates on the way back: for "/a/b/c"
// with only "/a" there, "/a/b" comes first. EEXIST is accepted because another process may have
// made the folder meanwhile; the last isDir still refuses a plain file of that name. Existing
// folders keep their mode.
bool makeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (isDir(path)) return true;
    std::string p = stripTrailingSlash(path);
    auto slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(p.substr(0, slash), mode))
        return false;
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return false;
    return isDir(p);
}

std::string programFolder() {
    std::string folder = env("DOVRIN_HOME");
    if (folder.empty()) {
        std::string base = env("XDG_DATA_HOME");
        if (base.empty()) base = joinPath(env("HOME"), ".local/share");
        folder = joinPath(base, "dovrin");
    }
    folder = stripTrailingSlash(folder);
    if (!isDir(folder)) makeFolders(folder, 0700);
    return folder;
}

std::string executableFolder() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return ".";
    // readlink adds no terminating zero, so the length it returned is what bounds the string.
    std::string exe(buf, static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    // A program directly under the root has its slash at 0, and one character is kept to give "/"
    // instead of an empty path.
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash ? slash : 1);
}

std::string resourceFolder() {
    std::string folder = env("DOVRIN_RESOURCES");
    if (!folder.empty()) return stripTrailingSlash(folder);
    std::string installed = joinPath(executableFolder(), "../share/dovrin");
    if (isDir(installed)) return installed;
    return DOVRIN_SOURCE_RESOURCES;
}

std::string findDataFile(std::string_view name) {
    std::string own = joinPath(programFolder(), name);
    if (exists(own)) return own;
    std::string shipped = joinPath(resourceFolder(), name);
    if (exists(shipped)) return shipped;
    return own;
}

std::string dataWritePath(std::string_view name) {
    std::string path = joinPath(programFolder(), name);
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash), 0700);
    return path;
}

FileWriteResult writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return {EISDIR, "create temporary file"};
    // The temporary file sits in the target's own folder because rename works only within one file
    // system. mkostemp writes the real name over the X's in temp.
    std::string temp = folder + "." + name + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return {errno, "create temporary file"};
    // The error arrives by value, so close and unlink cannot change the errno that is reported.
    auto fail = [&](int error, const char* step) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return FileWriteResult{error, step};
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno, "chmod");
    const char* p = data.data();
    std::size_t left = data.size();
    // write may take only part of the data, so the loop goes on from where it stopped. A signal
    // just repeats the call; a return of 0 is reported as EIO, since retrying might never end.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO, "write");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on the disk before the rename, or a crash could leave the name pointing at
    // an incomplete file.
    if (::fsync(fd) != 0) return fail(errno, "flush");
    int closed = ::close(fd);
    // Marks the descriptor as closed, so that fail does not close it a second time.
    fd = -1;
    if (closed != 0) return fail(errno, "close");
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, "rename");
    // Makes the rename itself durable; a folder that cannot be flushed changes nothing.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace platform
