/*
 * Opens and replaces files whose names come from elsewhere, keeping them below a base folder.
 * parseConfinedName checks the text and cuts it into parts; walkFolders then opens those folders
 * one from another without following links, and the last part is handled relative to the final
 * folder's descriptor. For writing, openConfinedParent yields a folder descriptor of the kind
 * ReplacingFile takes. There the order is begin, write, commit, and whatever is not committed is
 * removed on destruction.
 */
#include "platform/confinedfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Assigning to itself is skipped, and otherwise the descriptor held before is closed by reset.
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char above 0x7f can have.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

std::string systemError(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

// Opens each folder of the name below the base, never following a link; the last folder's
// descriptor.
UniqueFd walkFolders(const std::string& base, const ConfinedName& name, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return UniqueFd();
    };
    if (!name.ok()) return fail(name.error);
    UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(systemError("base folder", errno));
    for (std::size_t i = 0; i + 1 < name.parts.size(); ++i) {
        UniqueFd next(::openat(dir.get(), name.parts[i].c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Saved at once, since building the message may change errno.
            const int err = errno;
            // With these flags a link can fail with either code and a plain file with ENOTDIR, so
            // they share one message.
            if (err == ELOOP || err == ENOTDIR) return fail("not a folder: " + name.parts[i]);
            return fail(systemError(name.parts[i].c_str(), err));
        }
        dir = std::move(next);
    }
    return dir;
}

} // namespace

std::string ConfinedName::relative() const {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// Tests run on the whole text first, then on its parts, and a refusal clears the parts so that no
// half-parsed name gets out. With the folder "data" listed, Data\x\.\a.txt becomes data, x, a.txt,
// while Data\..\a.txt is refused.
ConfinedName parseConfinedName(std::string_view name, const std::vector<std::string>& folders) {
    ConfinedName out;
    auto refuse = [&](const char* why) {
        out.parts.clear();
        out.error = why;
        return out;
    };
    if (name.empty()) return refuse("empty name");
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return refuse("control character in the name");
    // Backslashes are turned before the tests for absolute and network paths, so both spellings
    // are caught by the same checks.
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') return refuse("network path");
    if (path[0] == '/') return refuse("absolute path");
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return refuse("absolute path");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // Refused instead of resolved, even where the result would stay inside. Only a whole part
        // counts, so a..b is an ordinary name.
        if (part == "..") return refuse("\"..\" in the name");
        if (!part.empty() && part != ".") out.parts.push_back(std::move(part));
        start = end + 1;
    }
    if (out.parts.empty()) return refuse("empty name");
    bool allowed = false;
    for (const std::string& folder : folders)
        if (equalsNoCase(out.parts.front(), folder)) {
            // The listed spelling replaces the given one, because the file system may tell upper
            // from lower case.
            out.parts.front() = folder;
            allowed = true;
        }
    if (!allowed) return refuse("outside the shared folders");
    // The shared folder alone names no file; the open functions rely on a last part after at least
    // one folder.
    if (out.parts.size() < 2) return refuse("a folder");
    return out;
}

UniqueFd openConfinedRead(const std::string& base, const ConfinedName& name, std::string* error) {
    UniqueFd dir = walkFolders(base, name, error);
    if (!dir) return dir;
    // Non-blocking, so that a pipe put there cannot hold the opener.
    UniqueFd file(::openat(dir.get(), name.parts.back().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        const int err = errno;
        if (error) *error = err == ELOOP ? "a link" : systemError("open", err);
        return file;
    }
    struct stat st {};
    // The check is made on the open descriptor and not on the name, so it holds for the very file
    // that will be read.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "not a regular file";
        return UniqueFd();
    }
    // Non-blocking mode was only for the open; the caller gets an ordinary blocking descriptor.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

UniqueFd openConfinedParent(const std::string& base, const ConfinedName& name, std::string* error) {
    UniqueFd dir = walkFolders(base, name, error);
    if (!dir) return dir;
    struct stat st {};
    // An existing target must be a regular file, and a missing one is fine because it is about to
    // be created. AT_SYMLINK_NOFOLLOW makes a link show up as a link instead of as its target.
    if (::fstatat(dir.get(), name.parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (error) *error = S_ISLNK(st.st_mode) ? "a link" : "not a regular file";
            return UniqueFd();
        }
    } else if (errno != ENOENT) {
        if (error) *error = systemError("stat", errno);
        return UniqueFd();
    }
    return dir;
}

ReplacingFile::ReplacingFile(UniqueFd folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

ReplacingFile::~ReplacingFile() {
    drop();
}

// Creates the temporary file in the target's own folder, so the later rename stays within one file
// system. O_EXCL makes a name already taken fail with EEXIST, which draws another; any other error
// ends the attempts.
bool ReplacingFile::begin(std::string* error) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        // The mask keeps 48 bits, which is exactly the 12 hex digits of the format.
        std::snprintf(suffix, sizeof suffix, "%012llx",
                      static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        std::string temp = "." + name_ + "." + suffix + ".part";
        const int fd = ::openat(folder_.get(), temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_.reset(fd);
            temp_ = std::move(temp);
            return true;
        }
        if (errno != EEXIST) {
            if (error) *error = systemError("create", errno);
            return false;
        }
    }
    if (error) *error = "no free temporary name";
    return false;
}

// The data is synced before the rename, so that a crash does not leave the final name on
// incomplete content. If the sync fails, the old file is untouched and the temporary one stays
// until drop.
bool ReplacingFile::commit(std::string* error) {
    if (!file_) {
        if (error) *error = "no file";
        return false;
    }
    if (::fsync(file_.get()) != 0) {
        if (error) *error = systemError("sync", errno);
        return false;
    }
    file_.reset();
    if (::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0) {
        if (error) *error = systemError("rename", errno);
        ::unlinkat(folder_.get(), temp_.c_str(), 0);
        temp_.clear();
        return false;
    }
    // The temporary name no longer exists; clearing it keeps drop from trying to remove it. The
    // folder is then synced to make the rename itself lasting, without affecting the result.
    temp_.clear();
    ::fsync(folder_.get());
    return true;
}

// Does nothing to the disk after a commit or before a begin, since temp_ is empty then; this lets
// the destructor call it in every case.
void ReplacingFile::drop() {
    file_.reset();
    if (!temp_.empty() && folder_) ::unlinkat(folder_.get(), temp_.c_str(), 0);
    temp_.clear();
}

// One write may take only part of the data, so the loop goes on from done; a size of 0 succeeds
// without a write.
bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for callers that report it.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform
