#pragma once

// Files that a peer on the network names, kept inside a few folders of one base folder. A name
// is refused when it is empty, absolute ("/x", "\x", "C:x"), a network path ("//h/x", "\\h\x"),
// holds a control character or a ".." part, or does not start with one of the allowed folders
// (matched without case; "\" counts as "/"). The opener walks the name from the base folder one
// part at a time with openat and O_NOFOLLOW, so a link anywhere below the base folder is refused,
// also one swapped in after a check: what was checked is what is opened.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ConfinedName {
    // The parts below the base folder, the first in the allowed folder's own spelling; empty
    // when the name is refused.
    std::vector<std::string> parts;
    // Why the name is refused; "" when it is not.
    std::string error;
    bool ok() const { return error.empty(); }
    // The parts joined with "/".
    std::string relative() const;
};

ConfinedName parseConfinedName(std::string_view name, const std::vector<std::string>& folders);

// Opens a regular file for reading. An invalid descriptor and the reason when it is refused.
UniqueFd openConfinedRead(const std::string& base, const ConfinedName& name, std::string* error);

// Opens the folder that is to hold the file, when the file is absent or a regular file. No
// folder is made.
UniqueFd openConfinedParent(const std::string& base, const ConfinedName& name, std::string* error);

// A file written under a new temporary name in its folder and renamed over the old one when
// done; dropped (the temporary file removed) unless committed.
class ReplacingFile {
public:
    // Takes the folder's descriptor.
    ReplacingFile(UniqueFd folder, std::string name);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Makes the temporary file (O_EXCL).
    bool begin(std::string* error);
    int fd() const { return file_.get(); }
    // Synced, then renamed over the old file.
    bool commit(std::string* error);
    // Removes the temporary file.
    void drop();
    const std::string& temporaryName() const { return temp_; }

private:
    UniqueFd folder_;
    UniqueFd file_;
    std::string name_;
    std::string temp_;
};

// Writes all bytes; false (errno set) when the system refuses.
bool writeAll(int fd, const char* data, std::size_t size);

} // namespace platform
