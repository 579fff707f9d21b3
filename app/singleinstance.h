#pragma once

// One running copy per profile and installation: a lock file "DVP<profile>-<key>.lock" held for
// the whole run, the key naming the data folder and the settings store the run works on, and
// the file holding the process id of its holder. A new copy whose lock is held ends the copy
// that holds it (it takes the request as a quit and closes down), says so, and takes the lock
// over; copies of the profile on another data folder or settings store are left alone. When
// the lock cannot be had it goes on without the protection, which it logs.

#include <cstdint>
#include <functional>
#include <string>

class CSingleInstance {
public:
    CSingleInstance() = default;
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // The folder of the lock files: $XDG_RUNTIME_DIR/dovrin, else the program folder.
    static std::string LockFolder();
    // The lock of the profile on this run's data folder and settings store.
    static std::string LockFileName(const std::string& profile);

    // Takes the profile's lock ("uninstall" takes none). True when other copies were ended.
    bool EnsureSingleInstance(const std::string& profile);
    // Gives the lock back; done by the destructor as well.
    void Release();

    bool Protected() const { return fd_ >= 0; }
    const std::string& LockPath() const { return path_; }

    // How long a new copy waits for the ended copies to let go of the lock.
    static constexpr std::int64_t kTakeOverMs = 3000;
    static constexpr int kBoxSeconds = 30;

    // Ends the copy that holds the lock, given its process id (0 when the file names none);
    // CProcess::KillOtherInstance unless a test puts in another.
    std::function<int(std::uint32_t holder)> KillOthers;

private:
    bool tryLock();
    std::uint32_t holder() const;

    int fd_ = -1;
    std::string path_;
};
