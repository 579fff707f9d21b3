/*
 * Guards a profile with flock on a lock file. EnsureSingleInstance works out the file's name,
 * tries the lock and, when another process has it, ends that process by the id in the file and
 * polls until the lock is free. The descriptor fd_ carries the state: after EnsureSingleInstance
 * it is either open with the lock held or -1. The kernel drops the lock when its holder dies, so a
 * crash leaves no stale lock behind.
 */
#include "app/singleinstance.h"

#include "app/profile.h"
#include "foundation/core/log.h"
#include "foundation/core/process.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/safeformat.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kPollMs = 100;

void log(const std::string& text) {
    WriteDebugLine("MAIN: " + text);
}

} // namespace

CSingleInstance::~CSingleInstance() {
    Release();
}

std::string CSingleInstance::LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const std::string folder = platform::joinPath(runtime, "dovrin");
        if (platform::makeFolders(folder, 0700)) return folder;
    }
    return platform::programFolder();
}

std::string CSingleInstance::LockFileName(const std::string& profile) {
    // Another data folder or settings store is another installation, with a lock of its own.
    auto canonical = [](const std::string& path) {
        // Resolves links and ".." even when the last parts of the path do not exist yet, so two
        // spellings of one folder give one key. On an error the path is used as it stands.
        std::error_code ec;
        const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
        return ec ? path : p.string();
    };
    using platform::registry::Root;
    // The line breaks keep the parts distinct: without them "/a" with "/b/c" would read the same
    // as "/a/b" with "/c".
    const std::string where = canonical(platform::programFolder()) + '\n' +
                              canonical(platform::registry::storePath(Root::User)) + '\n' +
                              canonical(platform::registry::storePath(Root::Machine));
    const std::string key = QCryptographicHash::hash(QByteArray::fromStdString(where),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16)
                                .toStdString();
    return platform::joinPath(LockFolder(), "DVP" + profile + "-" + key + ".lock");
}

bool CSingleInstance::tryLock() {
    if (fd_ < 0) {
        // The descriptor stays open after a failed lock, so holder can read the file and later
        // tries repeat only the flock. O_CLOEXEC keeps it from programs started later, which would
        // otherwise go on holding the lock after this process ends.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    // The next copy reads whom to end.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held, so a waiting copy never overwrites the holder's id. A
    // failed write is just logged, as the lock itself is in place.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        log("cannot write the process id into " + path_ + ": " + std::strerror(errno));
    return true;
}

std::uint32_t CSingleInstance::holder() const {
    char text[32] = {};
    const ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(text, &end, 10);
    // Text without a number, 0 and anything above 0x7FFFFFFF give 0, for no known holder; "4711"
    // with its line break gives 4711.
    return end != text && pid > 0 && pid <= 0x7FFFFFFFul ? std::uint32_t(pid) : 0;
}

bool CSingleInstance::EnsureSingleInstance(const std::string& profile) {
    if (IsUninstallProfile(profile)) return true;
    Release();
    path_ = LockFileName(profile);
    if (tryLock()) return false;
    if (fd_ < 0) {
        log("no single-instance lock (" + path_ + ": " + std::strerror(errno) +
            "), running without it");
        return false;
    }
    // errno is copied at once because later calls may change it. Only the two codes below mean
    // that another process holds the lock; any other means locking itself failed, and no process
    // is ended for that.
    const int lockError = errno;
    if (lockError != EWOULDBLOCK && lockError != EAGAIN) {
        log("no single-instance lock (" + path_ + ": " + std::strerror(lockError) +
            "), running without it");
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    // Another copy of this profile runs on this data: it is asked to quit and ends within 2 s.
    const std::uint32_t pid = holder();
    const int ended = KillOthers ? KillOthers(pid) : CProcess().KillOtherInstance(pid);
    log("other copies of profile " + profile + " ended: " + std::to_string(ended));

    platform::Clock& clock = platform::clock();
    const std::int64_t start = clock.ticks();
    bool locked = tryLock();
    // After the first immediate try the lock is tried about every 100 ms until 3000 ms have
    // passed, some 30 times.
    while (!locked && clock.ticks() - start < kTakeOverMs) {
        clock.sleep(kPollMs);
        locked = tryLock();
    }
    if (!locked) {
        log("the single-instance lock " + path_ + " is still held, running without it");
        ::close(fd_);
        fd_ = -1;
    }

    // The box comes after the attempt to take over, so the lock is not left free while the message
    // is on screen.
    if (ended > 0) {
        ShowMsgBoxDefaultOk(platform::safeFormat("Other instances(%d) of Dovrin Pro where found "
                                                 "to be running and where closed.",
                                                 ended),
                            kBoxSeconds, "OK", "");
    }
    return ended > 0;
}

// The file stays on disk. Deleting it could let one copy lock the removed file and another a new
// file of the same name, both at once.
void CSingleInstance::Release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}
