/*
 * Handles files and folders through POSIX calls, passing most names through platform::diskPath
 * first. An instance holds at most one open descriptor, fd_, which Open replaces and the line and
 * block methods use; ReadTextFile and ReadDelimitedFile go through it too, so they close whatever
 * was open. Other whole-file methods open private descriptors and leave fd_ alone. Failures that
 * are reported go through two methods that keep a code and a text and show a box when ShowErrors
 * is on. The pattern methods share one search helper that returns a sorted snapshot of a folder.
 */
#include "foundation/core/tfile.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/seams.h"
#include "platform/computer.h"
#include "platform/paths.h"
#include "platform/version.h"

#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kErrorTextMax = 255;
// ReadTextFile returns at most this many bytes; the rest of a longer file is left out without an
// error.
constexpr std::size_t kTextFileMax = 63000;
// New files and folders are open to their owner only.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::string disk(const std::string& name) {
    return platform::diskPath(name);
}

// Accepts both separators because NameOf works on the path as given, without converting it for the
// disk first.
std::size_t lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

std::string systemMessage(int err) {
    char buf[256];
    // GNU strerror_r gives the message pointer (maybe not buf).
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("Unknown error ") + std::to_string(err);
}

// Asks Qt for a name only when an application object exists, so boxes also have a title without
// one.
std::string applicationTitle() {
    if (QCoreApplication::instance()) {
        std::string name = QCoreApplication::applicationName().toStdString();
        if (!name.empty()) return name;
    }
    return "Dovrin Pro";
}

// Repeats an open that a signal interrupted. O_CLOEXEC keeps the descriptor out of programs
// started later, and mode matters only when flags contain O_CREAT.
int openRetry(const std::string& path, int flags, mode_t mode = kFileMode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens an existing file that is not a folder for reading; -1 with errno set otherwise.
int openForReading(const std::string& path) {
    int fd = openRetry(disk(path), O_RDONLY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // The folder test comes first because errno means nothing after a successful fstat. If
        // fstat failed, st is still zeroed and is no folder, so errno is used. The code is saved
        // because close may change errno.
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// May return fewer bytes than asked for; 0 means the end of the file.
std::int64_t readSome(int fd, void* buffer, std::size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads until count bytes or the end; -1 on a failure.
std::int64_t readFull(int fd, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::int64_t n = readSome(fd, buffer + done, count - done);
        if (n < 0) return -1;
        // The end of the file gives a short count, or 0, which callers must tell apart from -1.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// One write may take only part of the data, so it goes on from where the last one stopped. A write
// that returns 0 also counts as a failure, and errno may then not be set.
bool writeFull(int fd, const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A time that TDateTime cannot represent becomes a default TDateTime.
TDateTime toDateTime(time_t seconds) {
    return TDateTime::FromUnixSeconds(seconds).value_or(TDateTime());
}

// Only A to Z are folded, so the bytes of UTF-8 letters must match exactly.
bool equalsNoCase(char a, char b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// "*" and "?" matching without ASCII letter case.
bool wildMatch(const char* p, const char* pe, const char* n, const char* ne) {
    // starP is the pattern just after the latest "*", and starN is where the name text after that
    // star's share begins. On a mismatch the star takes one more character and matching resumes
    // from there. For "*ab" against "aab" the star first takes nothing and fails at the second
    // "a", then takes one "a" and matches. Only the latest star needs retrying.
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (n < ne) {
        if (p < pe && *p == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pe && (*p == '?' || equalsNoCase(*p, *n))) {
            ++p;
            ++n;
        } else if (starP) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up; stars left in the pattern can match nothing, but another character
    // cannot.
    while (p < pe && *p == '*')
        ++p;
    return p == pe;
}

bool wildMatch(const std::string& pattern, const std::string& name) {
    return wildMatch(pattern.data(), pattern.data() + pattern.size(), name.data(),
                     name.data() + name.size());
}

struct Entry {
    std::string name;
    bool folder = false;
};

// The folder part of a pattern (with its separator) and the pattern itself.
void splitPattern(const std::string& pattern, std::string& folder, std::string& mask) {
    std::string p = disk(pattern);
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        mask = p;
    } else {
        folder = p.substr(0, slash + 1);
        mask = p.substr(slash + 1);
    }
}

// Every entry of the pattern's folder that matches, "." and ".." included when they match,
// sorted by name. False when the folder cannot be read.
bool search(const std::string& pattern, std::string& folder, std::vector<Entry>& found) {
    std::string mask;
    splitPattern(pattern, folder, mask);
    found.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (!CTFile::PatternMatches(mask, name)) continue;
        Entry entry{name, false};
        if (e->d_type == DT_DIR) {
            // The directory entry usually tells the type without a further call.
            entry.folder = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            // Some file systems do not report a type, and a link must be followed to learn what it
            // leads to. A link to a folder counts as a folder, a broken link does not.
            struct stat st {};
            entry.folder = ::stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes results repeatable.
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

bool isDotEntry(const std::string& name) {
    return name == "." || name == "..";
}

std::string formatThousands(std::uint64_t value) {
    return CTString::FormatThousands(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------

CTFile::CTFile() = default;

CTFile::~CTFile() {
    Close();
}

// Reading the code clears it, so a second call returns 0 until something fails again. The error
// text stays.
int CTFile::TakeErrorCode() {
    int code = lastErrorCode_;
    lastErrorCode_ = 0;
    return code;
}

void CTFile::setErrorText(const std::string& text) {
    errorText_ = CTString::CutText(text, kErrorTextMax);
}

// Call it straight after the failing call, before another call can change errno.
void CTFile::ReportSystemError(const std::string& step) {
    ReportSystemError(step, errno);
}

// The kept text is only the system's reason, while the box adds the step and lastFileName_.
// Methods that want their own file named there set lastFileName_ beforehand, as Open and Delete
// do.
void CTFile::ReportSystemError(const std::string& step, int systemError) {
    lastErrorCode_ = systemError;
    std::string message = systemMessage(systemError);
    setErrorText(message);
    if (ShowErrors)
        ShowPlainBox(step + " failed \"" + lastFileName_ + "\"\rReason: " + message,
                     applicationTitle(), kBoxOk);
}

// For failures that have no system error behind them; the code is a fixed 1. Here the box shows
// the same shortened text that is kept.
void CTFile::ReportOwnError(const std::string& step, const std::string& reason) {
    lastErrorCode_ = 1;
    setErrorText(step + " error\rReason: " + reason);
    if (ShowErrors) ShowPlainBox(errorText_, "File Error", kBoxOk | kBoxSystemModal);
}

// --- the open file ---------------------------------------------------------------------------

TFileHandle CTFile::Open(const std::string& fileName, int flags) {
    // The previous file is closed even if the new one then fails to open.
    Close();
    lastFileName_ = fileName;
    int access = flags & kFileReadWrite;
    int mode = 0;
    switch (access) {
    case kFileRead:
        mode = O_RDONLY;
        break;
    case kFileWrite:
        mode = O_WRONLY | O_CREAT;
        break;
    case kFileReadWrite:
        mode = O_RDWR | O_CREAT;
        break;
    default:
        ReportSystemError("Open", EINVAL);
        return kNoFileHandle;
    }
    // The create flag empties an existing file only when writing is asked for. Without it a write
    // starts at offset 0 over the old contents, and what lies beyond stays.
    if ((flags & kFileCreate) && access != kFileRead) mode |= O_TRUNC;
    // A write never goes through a link: one planted under the name would send it elsewhere.
    if (access != kFileRead) mode |= O_NOFOLLOW;
    int fd = openRetry(disk(fileName), mode);
    if (fd < 0) {
        // With O_NOFOLLOW, a name that is itself a link makes open fail with ELOOP. The system's
        // text for that code speaks of too many links, so a clearer message is given.
        if (errno == ELOOP && access != kFileRead)
            ReportOwnError("Open", "\"" + fileName +
                                       "\" is a link; files are not written through links");
        else
            ReportSystemError("Open", errno);
        return kNoFileHandle;
    }
    struct stat st {};
    // A folder can be opened for reading without an error, so it is turned away here, before fd_
    // is set.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        ReportSystemError("Open", EISDIR);
        return kNoFileHandle;
    }
    fd_ = fd;
    return fd_;
}

// A single read: fewer bytes than asked for are no error, and 0 means the end of the file.
std::int64_t CTFile::Read(void* buffer, std::size_t count) {
    if (fd_ < 0) {
        ReportSystemError("Read", EBADF);
        return -1;
    }
    std::int64_t n = readSome(fd_, buffer, count);
    if (n < 0) ReportSystemError("Read", errno);
    return n;
}

// Returns -1 if an error comes part-way, although the bytes before it are already written and the
// position has moved.
std::int64_t CTFile::Write(const void* buffer, std::size_t count) {
    if (fd_ < 0) {
        ReportSystemError("Write", EBADF);
        return -1;
    }
    const char* data = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ReportSystemError("Write", errno);
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// Reads a block at the current position, cuts the first non-empty line out of it and seeks to just
// after that line. The buffer needs maximum + 1 bytes for the closing zero. CR, LF and zero bytes
// all end a line, and empty lines are skipped, so 0 means the end, a failure or no open file.
// Skipped breaks count towards maximum, so a long line may come back in pieces.
int CTFile::ReadLine(char* buffer, int maximum) {
    if (!buffer || maximum <= 0) return 0;
    buffer[0] = 0;
    if (fd_ < 0) return 0;
    auto isBreak = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    for (;;) {
        std::int64_t pos = Position();
        if (pos < 0 || pos >= Size()) return 0;
        std::int64_t got = readFull(fd_, buffer, static_cast<std::size_t>(maximum));
        if (got <= 0) {
            Seek(pos);
            buffer[0] = 0;
            return 0;
        }
        std::int64_t i = 0;
        // Breaks in front are skipped. For "\n\nab\ncd" and a maximum of 8, start is 2, length is
        // 2 and consumed is 5, so the next call begins at "cd".
        while (i < got && isBreak(buffer[i]))
            ++i;
        std::int64_t start = i;
        while (i < got && !isBreak(buffer[i]))
            ++i;
        std::int64_t length = i - start;
        // One closing break is consumed with the line. The LF of a CR LF pair is left for the next
        // call, which skips it as a leading break.
        std::int64_t consumed = i < got ? i + 1 : got;
        // The ranges may overlap, which memcpy does not allow.
        std::memmove(buffer, buffer + start, static_cast<std::size_t>(length));
        buffer[length] = 0;
        Seek(pos + consumed);
        // A run of line breaks longer than the buffer is no end of the file: read on.
        if (length == 0 && consumed == got && got == maximum) continue;
        return static_cast<int>(length);
    }
}

std::int64_t CTFile::Position() {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

// Returns the new offset from the start of the file, or -1 when no file is open or the seek fails.
std::int64_t CTFile::Seek(std::int64_t offset) {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, offset, SEEK_SET);
}

std::int64_t CTFile::SeekEnd() {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_END);
}

// Gives 0 when no file is open, the same as for an empty file.
std::int64_t CTFile::Size() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
}

// Resetting the handle makes repeated calls harmless, so Open and the destructor can call it
// without checking.
void CTFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = kNoFileHandle;
    }
}

// --- whole files -----------------------------------------------------------------------------

std::string CTFile::ReadTextFile(const std::string& fileName) {
    if (Open(fileName, kFileRead) == kNoFileHandle) return "";
    // The text is allocated at full size, filled, and later shrunk to the bytes actually read.
    std::string text(kTextFileMax, '\0');
    std::int64_t got = readFull(fd_, text.data(), text.size());
    if (got < 0) {
        ReportSystemError("Read", errno);
        Close();
        return "";
    }
    Close();
    if (got == 0) {
        // An empty file is reported as an error, so the "" it returns comes with an error code and
        // text.
        ReportOwnError("Read file", "Empty");
        return "";
    }
    text.resize(static_cast<std::size_t>(got));
    // The text ends at the first zero byte.
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

std::string CTFile::ReadAllText(const std::string& fileName) {
    // Uses its own descriptor and reports nothing: a file that cannot be opened gives "", and a
    // read failure gives the text read so far.
    int fd = openForReading(fileName);
    if (fd < 0) return "";
    std::string text;
    char piece[255];
    for (;;) {
        std::int64_t got = readFull(fd, piece, sizeof piece);
        if (got <= 0) break;
        // A zero byte cuts only its own piece of 255 bytes. With a zero at offset 10, bytes 10 to
        // 254 are dropped and the text goes on with byte 255.
        const char* end = static_cast<const char*>(std::memchr(piece, 0, std::size_t(got)));
        text.append(piece, end ? std::size_t(end - piece) : std::size_t(got));
    }
    ::close(fd);
    return text;
}

std::vector<std::vector<std::string>>
CTFile::ReadDelimitedFile(const std::string& fileName, char delimiter, int maximumRecords) {
    std::vector<std::vector<std::string>> records;
    if (Open(fileName, kFileRead) == kNoFileHandle) return records;
    char line[2048];
    while (static_cast<int>(records.size()) < maximumRecords) {
        // One byte of the array is held back for the zero that ReadLine adds. A line of more than
        // 2047 bytes arrives in pieces, each treated as a line of its own.
        int length = ReadLine(line, sizeof line - 1);
        if (length <= 0) break;
        std::string text(line, static_cast<std::size_t>(length));
        // Lines without the delimiter are skipped and do not count towards maximumRecords.
        if (text.find(delimiter) == std::string::npos) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // "a;;b" gives "a", "" and "b", while "a;b;" gives only "a" and "b", because a last field
        // is added only if text follows the final delimiter.
        for (std::size_t at; (at = text.find(delimiter, start)) != std::string::npos;
             start = at + 1)
            fields.push_back(CTString::Trim(text.substr(start, at - start)));
        if (start < text.size()) fields.push_back(CTString::Trim(text.substr(start)));
        records.push_back(std::move(fields));
    }
    return records;
}

bool CTFile::FileExists(const std::string& fileName) {
    if (fileName.empty()) return false;
    struct stat st {};
    // Links are followed, so a broken link does not exist here; anything found that is not a
    // folder does.
    return ::stat(disk(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The file is opened first, so one that exists but cannot be read also gives -1, as does a folder.
std::int64_t CTFile::FileSize(const std::string& fileName) {
    int fd = openForReading(fileName);
    if (fd < 0) return -1;
    struct stat st {};
    std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    ::close(fd);
    return size;
}

std::string CTFile::FileSizeText(const std::string& fileName) {
    std::int64_t size = FileSize(fileName);
    // An empty text marks a failure, which keeps it apart from the size 0.
    return size < 0 ? std::string() : formatThousands(static_cast<std::uint64_t>(size));
}

TDateTime CTFile::ModifiedTime(const std::string& fileName) {
    int fd = openForReading(fileName);
    if (fd < 0) return TDateTime();
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok ? toDateTime(st.st_mtim.tv_sec) : TDateTime();
}

bool CTFile::FilesDiffer(const std::string& fileA, const std::string& fileB) {
    std::int64_t sizeA = FileSize(fileA);
    // Comparing sizes first settles most cases without reading. A file that cannot be opened has
    // size -1, so one missing file counts as a difference.
    if (sizeA != FileSize(fileB)) return true;
    if (sizeA < 0) return false; // both missing
    int a = openForReading(fileA);
    int b = openForReading(fileB);
    bool differ = a < 0 || b < 0;
    std::vector<char> bufA(8096), bufB(8096);
    while (!differ) {
        // readFull fills both blocks before they are compared, since single reads could return
        // different lengths for equal files. Counts can still differ if a file changes during the
        // comparison.
        std::int64_t gotA = readFull(a, bufA.data(), bufA.size());
        std::int64_t gotB = readFull(b, bufB.data(), bufB.size());
        if (gotA < 0 || gotB < 0 || gotA != gotB) {
            differ = true;
            break;
        }
        if (gotA == 0) break;
        differ = std::memcmp(bufA.data(), bufB.data(), std::size_t(gotA)) != 0;
    }
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return differ;
}

bool CTFile::Delete(const std::string& fileName) {
    lastFileName_ = fileName;
    if (::unlink(disk(fileName).c_str()) != 0) {
        ReportSystemError("Delete", errno);
        return false;
    }
    return true;
}

bool CTFile::Copy(const std::string& source, const std::string& target) {
    // The copy goes to a temporary file beside the target, renamed over it when whole, so a
    // failed copy leaves an existing target as it was. The box names the file that failed.
    const std::string* failing = &source;
    // Every failure leaves through here with a code saved beforehand, because close and unlink may
    // change errno. failing is the source while that is opened, then the target, and the source
    // again if reading fails.
    auto fail = [&](int err) {
        lastFileName_ = *failing;
        ReportSystemError("Copy", err);
        return false;
    };
    int in = openForReading(source);
    if (in < 0) return fail(errno);
    failing = &target;
    std::string to = disk(target);
    // The temporary file lies in the target's folder because rename cannot move a file to another
    // file system.
    std::string temp = to + ".copy-XXXXXX";
    // mkostemp writes the real name into temp and creates the file with mode 0600. The copy keeps
    // that mode and does not take over the source's permissions.
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(err);
    }
    std::vector<char> buffer(64 * 1024);
    int err = 0;
    for (;;) {
        std::int64_t got = readSome(in, buffer.data(), buffer.size());
        if (got < 0) {
            err = errno;
            failing = &source;
            break;
        }
        if (got == 0) break;
        if (!writeFull(out, buffer.data(), std::size_t(got))) {
            // A write that returned 0 may leave errno at 0, which would look like success below,
            // so EIO stands in.
            err = errno ? errno : EIO;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so the result is checked before the
    // rename. An earlier error is kept in preference to this one.
    if (::close(out) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), to.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return fail(err);
    }
    return true;
}

bool CTFile::SetAttributes(const std::string& fileName, unsigned attributes) {
    std::string path = disk(fileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ReportSystemError("Set Attribute", errno);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    // Read-only removes the write permission of owner, group and others, but taking it back
    // restores only the owner's: 0664 becomes 0444 and then 0644.
    mode = (attributes & kFileAttrReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) {
        ReportSystemError("Set Attribute", errno);
        return false;
    }
    return true;
}

bool CTFile::MoveToRecycleBin(const std::string& fileName) {
    std::string path = disk(fileName);
    if (path.empty()) return false;
    // A relative name is taken from the program's folder here, not from the current folder.
    if (path.front() != '/') path = AppFolder() + path;
    return QFile::moveToTrash(QString::fromStdString(path));
}

// Shortens a file to its last size bytes. A file that is already short enough is left alone, a
// missing one is created empty, and failures are not reported.
void CTFile::KeepTail(const std::string& fileName, std::int64_t size) {
    if (size < 0) return;
    int fd = openRetry(disk(fileName), O_RDWR | O_CREAT | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size <= size) {
        ::close(fd);
        return;
    }
    std::string tail(static_cast<std::size_t>(size), '\0');
    // For a file of 1000 bytes and a size of 300 this reads from offset 700. A short read leaves
    // the file unchanged.
    ssize_t got = ::pread(fd, tail.data(), tail.size(), st.st_size - size);
    ::close(fd);
    // The tail replaces the file whole: a rewrite that fails half-way keeps the old file.
    if (got == static_cast<ssize_t>(size))
        platform::writeFileReplacing(disk(fileName), tail, st.st_mode & 0777);
}

// --- folders and patterns --------------------------------------------------------------------

bool CTFile::PatternMatches(const std::string& pattern, const std::string& name) {
    // "*.*" matches every name, with or without a dot, and this includes "." and "..".
    if (pattern == "*" || pattern == "*.*") return true;
    // A trailing dot asks for names without an extension.
    if (pattern.size() > 1 && pattern.back() == '.' && pattern != "..") {
        // "read*." finds "readme" but not "readme.txt". The dot itself is removed before matching.
        if (name.find('.') != std::string::npos) return false;
        return wildMatch(pattern.substr(0, pattern.size() - 1), name);
    }
    if (wildMatch(pattern, name)) return true;
    // "name.*" also finds "name" without an extension.
    if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return wildMatch(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

// Reports an error when the answer is no, so with ShowErrors on a failed check shows a box.
bool CTFile::FolderExists(const std::string& folder) {
    struct stat st {};
    std::string path = disk(folder);
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        ReportSystemError("Directory exists", ENOTDIR);
        return false;
    }
    // stat is not called for an empty path, so errno would be stale and ENOENT is given instead.
    ReportSystemError("Directory exists", path.empty() ? ENOENT : errno);
    return false;
}

bool CTFile::MakeFolder(const std::string& folder) {
    lastFileName_ = folder;
    std::string path = disk(folder);
    // Trailing slashes are removed, but a path that is only "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) return true;
    // Only the last folder of the path is made; its parent must already exist.
    if (path.empty() || ::mkdir(path.c_str(), kFolderMode) != 0) {
        ReportSystemError("Make Directory", path.empty() ? ENOENT : errno);
        return false;
    }
    return true;
}

// Removes the files directly inside and then the folder. Subfolders are not entered, so if there
// is one, rmdir fails and the result is false, with the files already gone.
bool CTFile::DeleteFolder(const std::string& folder) {
    std::string path = disk(folder);
    DeleteFiles(platform::joinPath(path, "*.*"));
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return !path.empty() && ::rmdir(path.c_str()) == 0;
}

int CTFile::DeleteFiles(const std::string& pattern, int /*number*/) {
    std::string folder;
    std::vector<Entry> found;
    if (!search(pattern, folder, found)) return 0;
    // Folders, and links to folders, are left in place, and a file that cannot be removed does not
    // stop the others.
    for (const Entry& e : found)
        if (!isDotEntry(e.name) && !e.folder) ::unlink((folder + e.name).c_str());
    return static_cast<int>(found.size());
}

// Stops at the first failed copy with -1, and the files copied before it stay. A matching
// subfolder is such a failure, because Copy refuses folders, so the pattern should match files
// only.
int CTFile::CopyFiles(const std::string& pattern, const std::string& destinationFolder) {
    std::string folder;
    std::vector<Entry> found;
    if (!search(pattern, folder, found) || found.empty()) return 0;
    std::string dest = disk(destinationFolder);
    if (dest.empty() || dest.back() != '/') dest += '/';
    MakeFolder(dest);
    int count = 0;
    for (const Entry& e : found) {
        if (isDotEntry(e.name)) continue;
        if (!Copy(folder + e.name, dest + e.name)) return -1;
        ++count;
    }
    return count;
}

// Folders and hidden names are counted too, so the number can be larger than the list from
// ListFiles.
int CTFile::CountFiles(const std::string& pattern) {
    std::string folder;
    std::vector<Entry> found;
    if (!search(pattern, folder, found)) return 0;
    return static_cast<int>(std::count_if(found.begin(), found.end(),
                                          [](const Entry& e) { return !isDotEntry(e.name); }));
}

std::vector<std::string> CTFile::ListFiles(const std::string& pattern) {
    std::string folder;
    std::vector<Entry> found;
    std::vector<std::string> list;
    // Each result carries the folder part of the pattern in front, so it can be opened as it is.
    // Matching subfolders are listed as well.
    if (!search(pattern, folder, found)) return list;
    for (const Entry& e : found)
        if (e.name.front() != '.') list.push_back(folder + e.name); // hidden names stay out
    return list;
}

TDateTime CTFile::LatestFileTime(const std::string& folder) {
    std::string base;
    std::vector<Entry> found;
    if (!search(platform::joinPath(disk(folder), "*.*"), base, found)) return TDateTime();
    bool any = false;
    time_t newest = 0;
    for (const Entry& e : found) {
        if (isDotEntry(e.name)) continue;
        struct stat st {};
        if (::stat((base + e.name).c_str(), &st) != 0) continue;
        // The first entry is taken whatever its time, so newest's starting value of 0 never hides
        // times before 1970. Subfolders count with their own modification time.
        if (!any || st.st_mtim.tv_sec > newest) newest = st.st_mtim.tv_sec;
        any = true;
    }
    return any ? toDateTime(newest) : TDateTime();
}

std::string CTFile::UniqueFileName(const std::string& baseName, const std::string& extension,
                                   const std::string& folder) {
    std::string dir = disk(folder);
    struct stat st {};
    // The text "0" stands for a folder that is missing or cannot be examined; callers must check
    // for it before using the result as a name.
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "0";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string base = disk(baseName);
    std::size_t dot = base.rfind('.');
    std::size_t slash = base.rfind('/');
    // Only a dot after the last slash starts an extension, so "a.b/c" stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    std::string candidate = dir + base + "." + extension;
    // For "report.txt" and "pdf" in "out" this tries "out/report.pdf", then "out/report1.pdf",
    // "out/report2.pdf" and so on. Only a name is returned; no file is created.
    for (int n = 1; FileExists(candidate) && n < INT_MAX; ++n)
        candidate = dir + base + std::to_string(n) + "." + extension;
    return candidate;
}

std::int64_t CTFile::FreeDiskSpace(const std::string& folder) {
    const std::string path = disk(folder);
    int error = 0;
    // A negative result is the failure mark, and the reason comes back through error, not errno.
    const std::int64_t free = platform::freeDiskBytes(path, &error);
    if (free < 0) ReportSystemError("GetDiskSpace", error);
    return free;
}

std::string CTFile::AppFolder() {
    // Found on the first call and then kept. The closing slash lets callers append a name
    // directly.
    if (appFolder_.empty()) {
        appFolder_ = platform::programFolder();
        if (appFolder_.empty() || appFolder_.back() != '/') appFolder_ += '/';
    }
    return appFolder_;
}

std::string CTFile::TempFolder() {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; without this test back() would be called on an empty
    // string.
    std::string folder = (env && *env) ? env : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string CTFile::DocumentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

// --- paths and names -------------------------------------------------------------------------

std::string CTFile::FolderOf(const std::string& path) {
    if (path.empty()) return "";
    std::string p = disk(path);
    struct stat st {};
    // An existing folder is returned as it stands, perhaps without a closing slash, whereas the
    // folder part of a file path keeps one: "a/b.txt" gives "a/".
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Works on the text alone; a path that ends in a separator gives "".
std::string CTFile::NameOf(const std::string& path) {
    std::size_t slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CTFile::ExtensionOf(const std::string& fileName) {
    std::string name = NameOf(fileName); // the dot of a folder name is no extension
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    // "x.tar.gz" gives "gz". Blanks around the extension are trimmed, and an extension with a
    // character that names may not contain counts as none.
    std::string extension = CTString::Trim(name.substr(dot + 1));
    for (char c : extension)
        if (!IsValidNameChar(c)) return "";
    return extension;
}

// The extension is given without its dot, and "" matches names that have none.
bool CTFile::HasExtension(const std::string& fileName, const std::string& extension) {
    std::string own = ExtensionOf(fileName);
    return own.size() == extension.size() &&
           std::equal(own.begin(), own.end(), extension.begin(), equalsNoCase);
}

std::string CTFile::ChangeExtension(const std::string& fileName, const std::string& extension) {
    std::string p = disk(fileName);
    std::size_t slash = p.rfind('/');
    std::size_t dot = p.rfind('.');
    // Without the slash test, "a.b/c" would be cut inside its folder name. A name without an
    // extension simply gets one.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
    return p + "." + extension;
}

bool CTFile::IsValidNameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    // A zero byte must not get this far, because strchr would find the closing zero of the list;
    // the control character test above has already refused it. Bytes from 0x80 up pass, so UTF-8
    // names are accepted.
    return std::strchr("*?<>|\"/", c) == nullptr;
}

std::string CTFile::RelativeToAppFolder(const std::string& path) {
    std::string p = disk(path);
    std::string app = AppFolder();
    // A path that does not contain the program's folder comes back in its disk form.
    if (p.find(app) == std::string::npos) return p;
    return CTString::ReplaceAll(p, app, "");
}

std::vector<std::string> CTFile::DroppedFiles(const QMimeData* drop, const std::string& extension) {
    std::vector<std::string> files;
    if (!drop || !drop->hasUrls()) return files;
    for (const QUrl& url : drop->urls()) {
        // A drop can also carry web addresses, which have no local path and are skipped.
        if (!url.isLocalFile()) continue;
        std::string file = url.toLocalFile().toStdString();
        if (HasExtension(file, extension)) files.push_back(file);
    }
    return files;
}

// Keeps a profile name to a single path part: no separators of either kind, no "." or ".." and no
// control characters. A leading "-" is refused as well, while an empty name passes.
bool CTFile::IsValidProfileName(const std::string& profile) {
    if (profile == "." || profile == "..") return false;
    if (!profile.empty() && profile.front() == '-') return false;
    for (char c : profile) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// --- version information ---------------------------------------------------------------------

CFileInfo::CFileInfo(const std::string& fileName) {
    if (fileName != "thisapp") return; // other programs carry no version block here
    Major = std::to_string(platform::kVersionMajor);
    Minor = std::to_string(platform::kVersionMinor);
    Release = std::to_string(platform::kVersionRelease);
    Build = std::to_string(platform::kVersionBuild);
    char exe[PATH_MAX + 1];
    // readlink adds no closing zero, so the name is built from the returned count. If the call
    // fails, OriginalFilename is left unset.
    ssize_t n = ::readlink("/proc/self/exe", exe, PATH_MAX);
    if (n > 0) OriginalFilename = CTFile::NameOf(std::string(exe, std::size_t(n)));
    FileDescription = "Dovrin Pro";
}

// The build number is left out: 3, 1 and 4 give "3.1.4".
std::string CFileInfo::VersionText() const {
    return Major + "." + Minor + "." + Release;
}
