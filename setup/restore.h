#pragma once

// Restoring entries of a backup archive into the data folder without ever leaving it half
// restored: the entries are extracted into a staging folder inside the data folder, then each is
// moved into place, the file it replaces moved into a rollback folder first. A journal in the
// rollback folder names every step before it is taken, so a failed swap, or the leftovers of a
// process that died in one, put the data folder back exactly as it was.
//
// Entries that would land outside the data folder are refused by name: "..", absolute names,
// drive letters, "\", links (and names below a refused link), names in the restore's own folders,
// and targets whose path runs through a link in the data folder.

#include "setup/hooks.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct CRestoreResult {
    int Restored = 0;
    bool Stopped = false;
    // Entries refused as unsafe, and entries that could not be extracted, each with its reason.
    std::vector<std::string> Refused;
    std::vector<std::string> Failed;
    // Set when the swap failed and was undone (nothing of this restore is in place).
    std::string SwapError;
};

class CRestore {
public:
    static constexpr const char* kStagingFolder = ".restore-staging";
    static constexpr const char* kRollbackFolder = ".restore-rollback";
    static constexpr const char* kJournal = "journal";

    // What a test's fault hook (SetupHooks::restoreFault) makes of one swap step.
    using Fault = RestoreFault;

    // dataFolder: the data folder, with or without a trailing "/".
    explicit CRestore(std::string dataFolder);

    // Extracts the entries (in order) and swaps them in. stop ends the extraction; what was
    // staged by then is swapped in. progress(count) is called after each staged entry, on the
    // calling thread. May run on a worker: it touches no window.
    CRestoreResult Run(const std::string& archive, const std::vector<std::string>& entries,
                       const std::atomic<bool>& stop,
                       const std::function<void(int staged)>& progress = {});

    // Undoes what a restore that did not finish left behind; true when nothing was left or all
    // of it was undone.
    bool Recover();

    // Whether the entry name may be restored at all (the name alone, not the disk).
    static bool AcceptableName(const std::string& entry);

private:
    std::string path(const std::string& entry) const { return folder_ + entry; }
    // The failure text when the target's folders in the data folder hold a link or a file.
    std::string unsafeTarget(const std::string& entry) const;
    bool swapIn(const std::vector<std::string>& staged, std::string& error);

    std::string folder_; // with "/"
};
