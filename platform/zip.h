#pragma once

// Zip archives over libzip: list the entries, add or replace files under relative names, and
// extract one entry below a folder without letting it leave that folder. A new archive is
// written by libzip when it is closed ("<archive>.XXXXXX", then renamed). Adding to an archive
// that exists appends in place: the new entries after the last byte, then a new central
// directory; the old directory stays whole until the new one is written, a failure cuts the
// file back to what it was, and an append cut off by a crash is dropped at the next open. A replaced entry leaves its old bytes behind; once such dead
// space outweighs the live entries, the close rewrites the archive through libzip instead.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zip;

namespace platform {

// Results of ZipArchive::addFile, as the backup reports them.
inline constexpr int kZipAdded = 0;
inline constexpr int kZipFailed = 2;
inline constexpr int kZipUnchanged = 12; // nothing to add: missing, or the entry is up to date

class ZipArchive {
public:
    ZipArchive();
    ~ZipArchive(); // discards what was not closed
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens an archive for adding (made when missing); false with lastMessage() on failure.
    bool openForAdding(const std::string& path);
    // Opens an existing archive for reading.
    bool openForReading(const std::string& path);
    bool isOpen() const { return za_ != nullptr; }

    // Adds the file (or replaces its entry) under the entry name. kZipUnchanged when the file
    // is missing or the entry has the file's size and modification time. A file read whole is
    // taken from a copy made now (files that are rewritten while the program runs); otherwise
    // it streams from disk when the archive is closed.
    int addFile(const std::string& entryName, const std::string& sourcePath, bool readWhole);
    // Writes the archive (owner-only) and closes it; false with lastMessage() on failure, and
    // then the archive on disk is as it was.
    bool close();

    // The entry names in archive order.
    std::vector<std::string> entryNames() const;
    // Extracts one entry to folder/entryName (folders made as needed, the file replaced).
    // Refuses names that are absolute, carry a drive, or climb with "..", and links.
    bool extract(const std::string& entryName, const std::string& folder);

    const std::string& lastMessage() const { return message_; }

    // Whether an entry name is a plain relative name ("a/b.wav"): not empty, not absolute, no
    // drive, no "." or ".." part, "/" and "\" both read as separators.
    static bool SafeEntryName(const std::string& entryName);

private:
    // A file to add at the close: its bytes when read whole, else streamed from its path.
    struct Pending {
        std::string name;
        std::string path;
        std::string data;
        bool inMemory = false;
        std::int64_t mtime = 0;
    };
    enum class Append { Done, Failed, Unsuitable };

    void fail(const std::string& message);
    std::string libzipError();
    int addToLibzip(const Pending& file);
    Append appendInPlace();

    zip* za_ = nullptr;
    std::string path_;
    std::string message_;
    bool existed_ = false; // the archive was on disk when opened for adding
    std::vector<Pending> pending_;
};

} // namespace platform
