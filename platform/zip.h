#pragma once

// Zip archives over libzip: list the entries, add or replace files under relative names, and
// extract one entry below a folder without letting it leave that folder. An archive opened for
// adding is rewritten once, when it is closed (libzip writes "<archive>.XXXXXX", then renames).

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
    void fail(const std::string& message);
    std::string libzipError();

    zip* za_ = nullptr;
    std::string path_;
    std::string message_;
};

} // namespace platform
