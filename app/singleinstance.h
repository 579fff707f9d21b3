#pragma once

// One running copy per profile: a lock file "DVP<profile>.lock" held for the whole run. A new
// copy of a profile whose lock is held ends the older copies of that profile (they take the
// request as a quit and close down), says how many it ended, and takes the lock over. When the
// lock cannot be had it goes on without the protection, which it logs.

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

    // Ends the other copies of the profile; CProcess::KillOtherInstances unless a test puts in
    // another.
    std::function<int()> KillOthers;

private:
    bool tryLock();

    int fd_ = -1;
    std::string path_;
};
