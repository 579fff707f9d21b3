/*
 * Extracts chosen archive entries into a staging folder, then renames them into the data folder
 * under a journal, so an interrupted swap can be rolled back. Run first recovers what an earlier
 * run left, stages the entries that pass the name and disk checks, and hands the staged list to
 * swapIn. swapIn and Recover share their state through the disk alone (journal, rollback folder,
 * staging folder), so another process can undo what this one began. Staging has to outlive an
 * unfinished swap, because the undo looks there to tell which files were already moved in.
 */
#include "setup/restore.h"

#include "foundation/core/log.h"
#include "platform/zip.h"
#include "setup/hooks.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CRestore::Fault faultFor(const std::string& entry) {
    const RestoreFaultHook hook = GetSetupHooks().restoreFault;
    return hook ? hook(entry) : CRestore::Fault::None;
}

// Uses lstat, so a link counts as itself, dangling or not. An lstat failure of whatever kind reads
// as absent.
bool lexists(const std::string& path, struct stat* out = nullptr) {
    struct stat st {};
    const bool ok = ::lstat(path.c_str(), &st) == 0;
    if (out) *out = st;
    return ok;
}

// "a/b/c.txt" gives "a/b"; "c.txt" gives an empty string, for which the callers' part loops do
// nothing.
std::string parentOf(const std::string& entry) {
    const auto slash = entry.rfind('/');
    return slash == std::string::npos ? std::string() : entry.substr(0, slash);
}

// Removes a tree without following links.
void removeTree(const std::string& path) {
    // With the error code nothing is thrown and a failed removal goes unreported here; the mkdir
    // that follows in Run and swapIn then fails on the leftover.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Makes the folders of a relative path below base one by one (none may be a link); made ones
// are added to made. False when a part is not a folder or cannot be made.
bool makeFoldersBelow(const std::string& base, const std::string& relative,
                      std::vector<std::string>* made) {
    if (relative.empty()) return true;
    std::string rel;
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
        rel += rel.empty() ? part : "/" + part;
        struct stat st {};
        // lstat reports a link to a folder as a link, so such a part fails the S_ISDIR test too.
        if (lexists(base + rel, &st)) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (::mkdir((base + rel).c_str(), 0700) != 0) return false;
        if (made) made->push_back(rel);
    }
    return true;
}

// One journal line: the kind ('D' a folder made, 'F' a file moved in, '1'/'0' whether it
// replaced one, 'E' the swap finished) and the name.
bool journalLine(std::FILE* f, const std::string& line) {
    // Flushed and synced before returning, so the line is on disk before the step it names is
    // taken.
    if (std::fputs((line + "\n").c_str(), f) < 0 || std::fflush(f) != 0) return false;
    return ::fsync(::fileno(f)) == 0;
}

} // namespace

CRestore::CRestore(std::string dataFolder) : folder_(std::move(dataFolder)) {
    // path() joins by plain concatenation and relies on this slash.
    if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

// Looks at the text alone. Recover applies it to journal names as well, before it renames or
// deletes anything.
bool CRestore::AcceptableName(const std::string& entry) {
    if (entry.empty() || entry.find('\\') != std::string::npos) return false;
    if (entry.size() >= 2 && std::isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == ':')
        return false;
    if (!platform::ZipArchive::SafeEntryName(entry)) return false;
    // Compares the first component only: ".restore-staging/x" is refused, "docs/.restore-staging"
    // is not.
    const std::string first = entry.substr(0, entry.find('/'));
    return first != kStagingFolder && first != kRollbackFolder;
}

// Parents that do not exist yet pass, since the swap makes them. A link at the final name passes
// too: the swap renames the link itself.
std::string CRestore::unsafeTarget(const std::string& entry) const {
    std::string rel;
    std::stringstream parts(parentOf(entry));
    std::string part;
    while (std::getline(parts, part, '/')) {
        rel += rel.empty() ? part : "/" + part;
        struct stat st {};
        if (lexists(path(rel), &st) && !S_ISDIR(st.st_mode))
            return path(rel) + (S_ISLNK(st.st_mode) ? " is a link" : " is not a folder");
    }
    struct stat st {};
    if (lexists(path(entry), &st) && S_ISDIR(st.st_mode)) return path(entry) + " is a folder";
    return {};
}

CRestoreResult CRestore::Run(const std::string& archive, const std::vector<std::string>& entries,
                             const std::atomic<bool>& stop,
                             const std::function<void(int)>& progress) {
    CRestoreResult result;
    // Must come before staging is emptied, because the undo tests which files still lie there.
    Recover();
    const std::string staging = path(kStagingFolder) + "/";
    removeTree(staging);
    if (::mkdir(path(kStagingFolder).c_str(), 0700) != 0) {
        result.SwapError = "Cannot make " + path(kStagingFolder) + ": " + std::strerror(errno);
        return result;
    }
    platform::ZipArchive zip;
    if (!zip.openForReading(archive)) {
        result.Failed.push_back(archive + ": " + zip.lastMessage());
        removeTree(staging);
        return result;
    }

    std::vector<std::string> staged;
    std::vector<std::string> refused;
    for (const std::string& entry : entries) {
        // Read between entries, so an extraction under way is finished first.
        if (stop) {
            result.Stopped = true;
            break;
        }
        if (!entry.empty() && entry.back() == '/') continue; // folders come with their files
        std::string why;
        if (!AcceptableName(entry))
            why = "it would land outside " + folder_;
        else
            why = unsafeTarget(entry);
        if (!why.empty()) {
            refused.push_back(entry);
            result.Refused.push_back(entry + ": " + why);
            continue;
        }
        if (!zip.extract(entry, staging)) {
            const std::string& message = zip.lastMessage();
            // Refusal and failure are told apart by the start of the message alone. Only refused
            // names also block the entries below them.
            if (message.rfind("Refused entry", 0) == 0) {
                refused.push_back(entry);
                result.Refused.push_back(entry + ": " + message);
            } else {
                result.Failed.push_back(entry + ": " + message);
            }
            continue;
        }
        staged.push_back(entry);
        if (progress) progress(int(staged.size()));
        const RestoreStagedHook hook = GetSetupHooks().restoreStaged;
        if (hook) hook(int(staged.size()));
    }
    // Nothing goes in below a name that was refused (a link and the files under it).
    std::erase_if(staged, [&](const std::string& entry) {
        // Runs after the loop because a refused name may follow its children in the list. With "a"
        // refused, "a/b.txt" is dropped and "ab.txt" stays, as the next character must be "/".
        for (const std::string& r : refused)
            if (entry.size() > r.size() && entry.compare(0, r.size(), r) == 0 &&
                entry[r.size()] == '/') {
                result.Refused.push_back(entry + ": it lies below the refused entry " + r);
                return true;
            }
        return false;
    });

    std::string error;
    if (staged.empty() || swapIn(staged, error)) {
        result.Restored = int(staged.size());
    } else {
        result.SwapError = error;
    }
    // A rollback folder still present after a failed swap means the undo is pending, and the next
    // Recover needs staging for it.
    if (result.SwapError.empty() || !lexists(path(kRollbackFolder))) removeTree(staging);
    return result;
}

bool CRestore::swapIn(const std::vector<std::string>& staged, std::string& error) {
    const std::string rollback = path(kRollbackFolder) + "/";
    removeTree(rollback);
    if (::mkdir(path(kRollbackFolder).c_str(), 0700) != 0) {
        error = "Cannot make " + path(kRollbackFolder) + ": " + std::strerror(errno);
        return false;
    }
    std::FILE* journal = std::fopen((rollback + kJournal).c_str(), "w");
    if (!journal) {
        error = "Cannot write the restore journal: " + std::string(std::strerror(errno));
        removeTree(rollback);
        return false;
    }
    const std::string staging = path(kStagingFolder) + "/";
    bool ok = true;
    for (const std::string& entry : staged) {
        const Fault fault = faultFor(entry);
        if (fault == Fault::Crash) {
            // As if the process ended here: everything stays for the next Recover.
            std::fclose(journal);
            error = "stopped while moving " + entry + " into place";
            return false;
        }
        if (fault == Fault::Fail) {
            error = "Cannot move " + entry + " into place";
            ok = false;
            break;
        }
        // Checked again because the disk may have changed since staging, also through entries this
        // loop has already moved in.
        if (const std::string why = unsafeTarget(entry); !why.empty()) {
            error = why;
            ok = false;
            break;
        }
        std::vector<std::string> made;
        // The folders are journalled before they are made, so an undo finds them all.
        {
            std::string rel;
            std::stringstream parts(parentOf(entry));
            std::string part;
            while (std::getline(parts, part, '/')) {
                rel += rel.empty() ? part : "/" + part;
                // Only missing folders are journalled, parents first, so the undo read backwards
                // removes children before parents and leaves older folders alone.
                if (!lexists(path(rel)) && !journalLine(journal, "D " + rel)) ok = false;
            }
        }
        if (!ok || !makeFoldersBelow(folder_, parentOf(entry), &made)) {
            error = "Cannot make the folders of " + path(entry);
            ok = false;
            break;
        }
        // Has to be asked before anything moves: it decides whether the undo puts an old file back
        // or deletes a new one.
        const bool existed = lexists(path(entry));
        if (!journalLine(journal, std::string(existed ? "1 " : "0 ") + entry)) {
            error = "Cannot write the restore journal";
            ok = false;
            break;
        }
        if (existed && (!makeFoldersBelow(rollback, parentOf(entry), nullptr) ||
                        ::rename(path(entry).c_str(), (rollback + entry).c_str()) != 0)) {
            error = "Cannot move " + path(entry) + " aside: " + std::strerror(errno);
            ok = false;
            break;
        }
        if (::rename((staging + entry).c_str(), path(entry).c_str()) != 0) {
            error = "Cannot move " + entry + " into place: " + std::strerror(errno);
            ok = false;
            break;
        }
    }
    // From this line on Recover only cleans up. If it cannot be written, the whole swap is undone.
    if (ok) ok = journalLine(journal, "E");
    std::fclose(journal);
    if (!ok) {
        // The journal is closed by now, and Recover reads it back from disk.
        Recover();
        return false;
    }
    removeTree(rollback);
    return true;
}

bool CRestore::Recover() {
    const std::string rollback = path(kRollbackFolder) + "/";
    const std::string staging = path(kStagingFolder) + "/";
    bool ok = true;
    if (lexists(path(kRollbackFolder))) {
        std::vector<std::string> lines;
        {
            std::ifstream in(rollback + kJournal);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) lines.push_back(line);
        }
        const bool finished = !lines.empty() && lines.back() == "E";
        if (!finished) {
            WriteDebugLine("BKUP: undoing an unfinished restore in " + folder_);
            // Newest step first, so files leave a folder before its "D" line is reached.
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                // The shortest usable line is a kind, a space and one character, such as "D a".
                if (it->size() < 3) continue;
                const char kind = (*it)[0];
                const std::string entry = it->substr(2);
                if (!AcceptableName(entry)) continue; // never act on a damaged journal's names
                // rmdir removes only empty folders, so one that has gained other files stays.
                if (kind == 'D') {
                    ::rmdir(path(entry).c_str());
                } else if (kind == '1') {
                    // No copy in rollback means the old file was never moved aside and is still in
                    // place.
                    if (lexists(rollback + entry) &&
                        ::rename((rollback + entry).c_str(), path(entry).c_str()) != 0)
                        ok = false;
                } else if (kind == '0') {
                    // A copy still in staging means the move never happened, so whatever is at the
                    // target did not come from this restore.
                    if (!lexists(staging + entry) && lexists(path(entry)) &&
                        ::unlink(path(entry).c_str()) != 0)
                        ok = false;
                }
            }
        }
        // Kept after a failed step, so that a later call can try the undo again.
        if (ok) removeTree(rollback);
    }
    if (ok) removeTree(staging);
    return ok;
}
