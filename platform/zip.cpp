/*
 * Adds files to zip archives and extracts entries, with libzip doing the parsing and a
 * hand-written writer for appends. Opening for adding notes whether a non-empty archive was
 * already there, and that decides the path of each add: for a new archive files go straight to
 * libzip, for an existing one they wait in pending_ until close(). close() then first tries
 * appendInPlace(), which leaves the old entries where they are, and falls back to a full rewrite
 * by libzip when the archive does not suit. Nothing added is final before close() returns true;
 * the destructor discards what is left open. Extraction checks the entry's name and type, walks
 * the folders without following links and renames a temporary file into place.
 */
#include "platform/zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Needed where zip_open() failed: there is no archive handle then to ask for its error, only the
// code, so a temporary error object turns it into text. The text is copied before zip_error_fini()
// releases the object.
std::string openErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Splits at both slash kinds, so a backslash cannot hide a ".." from the checks. Empty parts are
// kept: "a/b" gives {"a", "b"}, "a/" gives {"a", ""} and "a//b" gives {"a", "", "b"}. The result
// has at least one part, which lets extract() call back() on it.
std::vector<std::string> splitParts(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}


// Little-endian fields of the zip records.
std::uint16_t get16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
// Each byte is widened to unsigned before the shift; a top byte of 0x80 or more would otherwise be
// shifted into the sign bit of an int.
std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
// Only the low 16 bits are written and higher ones drop silently, so a caller has to check its
// range first.
void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them and are added from
// the lengths in each record.
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;
// The largest value a 32-bit size or offset field holds. The format also uses it as the mark that
// the real value stands in a Zip64 record.
constexpr std::uint64_t kMax32 = 0xffffffffu;

// Writes at an explicit offset and leaves the descriptor's own position alone, so the append can
// go back and fill in a header without seeking. Short writes are continued and interrupted ones
// repeated; false can leave part of the data written.
bool writeAll(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
        at += n;
    }
    return true;
}

// The counterpart of writeAll(): all bytes or false. Reaching the end of the file early counts as
// a failure, so callers never parse a half-filled buffer.
bool readAll(int fd, char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
        at += n;
    }
    return true;
}

// MS-DOS time and date of a modification time, local time as libzip reads it back.
void dosTime(std::int64_t mtime, std::uint16_t& time, std::uint16_t& date) {
    // Example: 13:45:31 on 2 March 2024 gives time 13<<11 | 45<<5 | 15 = 28079 and date 44<<9 |
    // 3<<5 | 2 = 22626. The seconds are halved, so 31 comes back as 30; addFile() allows for that.
    std::tm tm{};
    const std::time_t t = std::time_t(mtime);
    localtime_r(&t, &tm);
    // DOS dates begin in 1980 and the year is stored as an offset from it, so anything earlier
    // becomes 1 January 1980, 00:00, instead of a negative year.
    if (tm.tm_year < 80) {
        tm = std::tm{};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    }
    time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Decides whether a name needs the UTF-8 flag in its zip headers; pure ASCII reads the same
// without it.
bool asciiOnly(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One record of the central directory as it is on disk, and the parts this file reads.
struct CentralRecord {
    // Kept byte for byte, so that extra fields, comments and attributes of untouched entries
    // survive when the directory is written again.
    std::string bytes;
    std::string name;
    std::uint64_t localBytes = 0; // the entry's local header and data
};


// An append cut off before its end record (the program killed, the power gone) leaves bytes
// after the archive's last end record, and libzip no longer finds it. Finds the last end
// record whose directory ends where it begins and whose comment reaches a plausible end, and
// cuts the file there; true when it did.
bool cutInterruptedAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The two differ: found ends the search, cut tells whether the file was shortened. An intact
    // archive whose end record already reaches the file's end is found but not cut, and the caller
    // then does not try to open it again.
    bool cut = false, found = false;
    if (::fstat(fd, &st) == 0 && st.st_size >= off_t(kEndSize)) {
        const off_t size = st.st_size;
        constexpr off_t kChunk = 1 << 20;
        std::string chunk;
        // Chunks overlap by an end record, so that none is split between two.
        for (off_t end = size; end > 0 && !found;) {
            // The search runs backwards, a mebibyte at a time, so the newest complete end record
            // wins. Candidates start in [begin, end); stop reaches 21 bytes further, so a record
            // starting at end - 1 still has its 22 bytes in the chunk.
            const off_t begin = std::max<off_t>(0, end - kChunk);
            const off_t stop = std::min<off_t>(size, end + off_t(kEndSize) - 1);
            chunk.assign(std::size_t(stop - begin), '\0');
            if (!readAll(fd, chunk.data(), chunk.size(), begin)) break;
            const auto* c = reinterpret_cast<const unsigned char*>(chunk.data());
            // i-- > 0 tests before it decrements, so the body sees end - begin - 1 down to 0 and
            // the unsigned index does not wrap inside it.
            for (std::size_t i = std::size_t(end - begin); i-- > 0 && !found;) {
                if (i + kEndSize > chunk.size() || get32(c + i) != kEndSig) continue;
                const std::uint64_t at = std::uint64_t(begin) + i;
                const std::uint64_t cdSize = get32(c + i + 12), cdOffset = get32(c + i + 16);
                const std::uint64_t length = at + kEndSize + get16(c + i + 20);
                // Four signature bytes can also occur in compressed data. A real end record has
                // its directory directly before it, so offset plus size must equal its own
                // position; the comment must also fit in the file.
                if (cdOffset + cdSize != at || length > std::uint64_t(size)) continue;
                char sig[4];
                // A further check against chance matches: the directory has to begin with a
                // central record. An empty archive has no directory, so there is nothing to check
                // when the size is 0.
                if (cdSize > 0 && (!readAll(fd, sig, 4, off_t(cdOffset)) ||
                                   get32(reinterpret_cast<unsigned char*>(sig)) != kCentralSig))
                    continue;
                found = true;
                cut = length < std::uint64_t(size) && ::ftruncate(fd, off_t(length)) == 0;
            }
            if (begin == 0) break;
            end = begin;
        }
    }
    ::close(fd);
    return cut;
}

} // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    if (za_) zip_discard(za_);
}

// Keeps the reason for the caller; success does not clear it. addFile() also sets it when it
// returns kZipUnchanged for a missing source.
void ZipArchive::fail(const std::string& message) {
    message_ = message;
}

// The error lives in the archive handle, so this has to be called before zip_discard() releases
// it.
std::string ZipArchive::libzipError() {
    return za_ ? zip_error_strerror(zip_get_error(za_)) : std::string("no archive");
}

// An archive still open is discarded with its unsaved additions. The file is repaired and opened a
// second time only if libzip finds no valid zip in it and cutInterruptedAppend() really shortened
// it; other errors leave it untouched.
bool ZipArchive::openForAdding(const std::string& path) {
    if (za_) zip_discard(za_);
    pending_.clear();
    struct stat st {};
    // Only a non-empty regular file counts as existing. This is read before zip_open() and later
    // selects between pending_ and libzip in addFile().
    existed_ = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_CREATE, &code);
    if (!za_ && existed_ && (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) &&
        cutInterruptedAppend(path))
        za_ = zip_open(path.c_str(), ZIP_CREATE, &code);
    path_ = path;
    if (!za_) fail("Cannot open " + path + ": " + openErrorText(code));
    return za_ != nullptr;
}

// pending_ is emptied as well, so files queued for an earlier archive cannot be appended to this
// one at close().
bool ZipArchive::openForReading(const std::string& path) {
    if (za_) zip_discard(za_);
    pending_.clear();
    existed_ = false;
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    path_ = path;
    if (!za_) fail("Cannot open " + path + ": " + openErrorText(code));
    return za_ != nullptr;
}

// Returns kZipAdded once the file is accepted, which for an existing archive means queued: write
// errors show up only at close(). With readWhole the content is taken now; without it the source
// is opened again later and must still be there, and what it holds then is what gets stored.
int ZipArchive::addFile(const std::string& entryName, const std::string& sourcePath,
                        bool readWhole) {
    if (!za_) {
        fail("The archive is not open");
        return kZipFailed;
    }
    if (!SafeEntryName(entryName)) {
        fail("Refused entry name \"" + entryName + "\"");
        return kZipFailed;
    }
    struct stat st {};
    if (::stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail("It does not exist");
        return kZipUnchanged;
    }
    // An entry with the same size and a time at most one second off counts as unchanged; the
    // contents are not compared. A source modified at 10:00:31 is stored as 10:00:30, and without
    // the tolerance it would be added again on each run. The lookup asks libzip, so files still in
    // pending_ are not seen.
    const zip_int64_t existing = zip_name_locate(za_, entryName.c_str(), 0);
    if (existing >= 0) {
        zip_stat_t zs;
        zip_stat_init(&zs);
        if (zip_stat_index(za_, zip_uint64_t(existing), 0, &zs) == 0 &&
            (zs.valid & ZIP_STAT_SIZE) && (zs.valid & ZIP_STAT_MTIME) &&
            zs.size == zip_uint64_t(st.st_size) &&
            // the entry keeps DOS time: even seconds
            std::llabs(static_cast<long long>(zs.mtime) - static_cast<long long>(st.st_mtime)) <= 1)
            return kZipUnchanged;
    }

    Pending file;
    file.name = entryName;
    file.path = sourcePath;
    file.mtime = st.st_mtime;
    file.inMemory = readWhole;
    if (readWhole) {
        const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail("Cannot read " + sourcePath + ": " + std::strerror(errno));
            return kZipFailed;
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Saved first, since close() may overwrite errno before the message is built.
                const int e = errno;
                ::close(fd);
                fail("Cannot read " + sourcePath + ": " + std::strerror(e));
                return kZipFailed;
            }
            if (n == 0) break;
            file.data.append(buffer, std::size_t(n));
        }
        ::close(fd);
    }
    // A new archive has no old bytes worth keeping in place, so libzip writes it whole.
    if (!existed_) return addToLibzip(file);
    // Added in place at the close; a later add of the same name wins.
    auto same = std::find_if(pending_.begin(), pending_.end(),
                             [&](const Pending& p) { return p.name == entryName; });
    if (same != pending_.end())
        *same = std::move(file);
    else
        pending_.push_back(std::move(file));
    return kZipAdded;
}

// Hands one file to libzip, which does the compressing and writing in zip_close(). Used for new
// archives at once and for queued files when the append is unsuitable.
int ZipArchive::addToLibzip(const Pending& file) {
    zip_source_t* source = nullptr;
    if (file.inMemory) {
        // libzip reads the buffer only at zip_close(), when the Pending object may be gone, so it
        // gets its own copy. The size is at least 1 because malloc(0) may return null, which would
        // look like lack of memory for an empty file.
        void* copy = std::malloc(file.data.empty() ? 1 : file.data.size());
        if (!copy) {
            fail("Out of memory reading " + file.path);
            return kZipFailed;
        }
        std::memcpy(copy, file.data.data(), file.data.size());
        // The last argument passes ownership: libzip frees the copy along with the source. Only
        // when no source was made does it have to be freed here.
        source = zip_source_buffer(za_, copy, file.data.size(), 1);
        if (!source) std::free(copy);
    } else {
        source = zip_source_file(za_, file.path.c_str(), 0, -1);
    }
    if (!source) {
        fail("Cannot read " + file.path + ": " + libzipError());
        return kZipFailed;
    }
    // Overwriting makes an entry of the same name be replaced rather than refused. On success the
    // archive owns the source; on failure it is still ours and is freed below.
    const zip_int64_t index =
        zip_file_add(za_, file.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail(libzipError());
        return kZipFailed;
    }
    zip_set_file_compression(za_, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    zip_file_set_mtime(za_, zip_uint64_t(index), std::time_t(file.mtime), 0);
    // Unix attributes of a plain owner-only file, so that no unpacker reads it as a link.
    zip_file_set_external_attributes(za_, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(S_IFREG | 0600) << 16);
    return kZipAdded;
}

// Ends with za_ null whether it succeeds or fails, so a failed close cannot be retried without
// opening and adding again. With no archive open it does nothing and returns true.
bool ZipArchive::close() {
    if (!za_) return true;
    if (!pending_.empty()) {
        // libzip knows nothing of the queued files yet, so after a finished or failed append its
        // handle holds no changes of theirs and is discarded, not closed: the file has been dealt
        // with already. Unsuitable is no error; the same files then go through libzip.
        const Append appended = appendInPlace();
        if (appended != Append::Unsuitable) {
            pending_.clear();
            zip_discard(za_);
            za_ = nullptr;
            if (appended == Append::Failed) return false;
            ::chmod(path_.c_str(), 0600);
            return true;
        }
        // Rewritten whole by libzip.
        for (const Pending& file : pending_)
            if (addToLibzip(file) != kZipAdded) {
                pending_.clear();
                zip_discard(za_);
                za_ = nullptr;
                return false;
            }
        pending_.clear();
    }
    // A failed zip_close() leaves the handle open, hence the discard; the error text is taken
    // before it.
    if (zip_close(za_) != 0) {
        fail(libzipError());
        zip_discard(za_);
        za_ = nullptr;
        return false;
    }
    za_ = nullptr;
    ::chmod(path_.c_str(), 0600); // a missing file (no entries) is fine
    return true;
}

// Writes the pending files after the archive's last byte, then the central directory with the
// replaced records in their places and the new ones after them, then its end record. Until that
// end record is written the old one is still the last in the file; on a failure the file is cut
// back to its old length. Unsuitable: archives this does not write (Zip64, split, more than
// 65535 entries, 4 GB), and archives whose dead space would outweigh their live entries.
ZipArchive::Append ZipArchive::appendInPlace() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Append::Unsuitable;
    // Closes the descriptor on each of the many returns below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < off_t(kEndSize)) return Append::Unsuitable;
    const std::uint64_t fileSize = std::uint64_t(st.st_size);

    // The end record: the last one whose directory ends where it begins.
    const std::size_t tailSize = std::size_t(std::min<std::uint64_t>(fileSize, 65535 + kEndSize));
    std::string tail(tailSize, '\0');
    if (!readAll(fd, tail.data(), tailSize, off_t(fileSize - tailSize))) return Append::Unsuitable;
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::size_t end = std::string::npos;
    // Starts at the last offset where 22 bytes still fit. Unlike in cutInterruptedAppend(), the
    // comment must end exactly at the file's end, so a signature inside the comment rarely passes
    // for the record.
    for (std::size_t i = tailSize - kEndSize + 1; i-- > 0;) {
        if (get32(t + i) != kEndSig) continue;
        if (i + kEndSize + get16(t + i + 20) != tailSize) continue;
        end = i;
        break;
    }
    if (end == std::string::npos) return Append::Unsuitable;
    const unsigned char* e = t + end;
    const std::uint64_t endAt = fileSize - tailSize + end;
    const std::uint32_t entries = get16(e + 10), cdSize = get32(e + 12), cdOffset = get32(e + 16);
    // Accepts only a single-part archive whose directory lies directly before the end record. The
    // values 0xffff and kMax32 stand for "see the Zip64 record" and are turned down.
    if (get16(e + 4) != 0 || get16(e + 6) != 0 || get16(e + 8) != entries ||
        entries == 0xffff || cdOffset == kMax32 || std::uint64_t(cdOffset) + cdSize != endAt)
        return Append::Unsuitable;
    // A Zip64 locator is 20 bytes long and sits immediately before the end record, so its presence
    // is tested at that fixed distance.
    if (end >= 20 && get32(e - 20) == kZip64LocatorSig) return Append::Unsuitable;
    const std::string comment = tail.substr(end + kEndSize);

    std::string cd(cdSize, '\0');
    if (!readAll(fd, cd.data(), cdSize, off_t(cdOffset))) return Append::Unsuitable;
    std::vector<CentralRecord> records;
    std::uint64_t live = 0;
    // Walks the directory record by record and checks both the fixed part and the full length
    // against the buffer before using them; a damaged length leads to Unsuitable, not to a read
    // past the end.
    for (std::size_t at = 0; records.size() < entries;) {
        if (at + kCentralSize > cd.size()) return Append::Unsuitable;
        const auto* r = reinterpret_cast<const unsigned char*>(cd.data() + at);
        if (get32(r) != kCentralSig) return Append::Unsuitable;
        const std::size_t size = kCentralSize + get16(r + 28) + get16(r + 30) + get16(r + 32);
        if (at + size > cd.size()) return Append::Unsuitable;
        CentralRecord record;
        record.bytes = cd.substr(at, size);
        record.name = cd.substr(at + kCentralSize, get16(r + 28));
        // Worked out from the central record without reading the local header, whose extra field
        // can differ in length, so it is an estimate that serves only the dead-space decision.
        // Flag 0x08 means a data descriptor follows the data, counted here as 16 bytes.
        record.localBytes = kLocalSize + get16(r + 28) + get16(r + 30) + get32(r + 20) +
                            ((get16(r + 8) & 0x08) ? 16 : 0);
        live += record.localBytes;
        records.push_back(std::move(record));
        at += size;
    }

    // The bytes that no entry uses once this is written: what was dead before, the old
    // directory and end record, and the entries replaced now.
    std::uint64_t dead = cdOffset > live ? cdOffset - live : 0;
    dead += fileSize - cdOffset;
    for (const Pending& file : pending_)
        for (const CentralRecord& r : records)
            if (r.name == file.name) {
                dead += r.localBytes;
                live -= r.localBytes;
            }
    // Example: with live 1,400,000, cdOffset 3,000,000 and a file of 3,010,000 bytes, dead is
    // 1,600,000 + 10,000 = 1,610,000. That is above both 1 MiB and live, so libzip rewrites the
    // archive and drops the waste. Below 1 MiB it is tolerated, so small archives are not
    // rewritten for little gain.
    if (dead > (1u << 20) && dead > live) return Append::Unsuitable;

    // Shared exit for failures after writing has begun. The message is built by the caller before
    // ftruncate() runs, so its errno is still that of the original error.
    auto cutBack = [&](const std::string& why) {
        if (::ftruncate(fd, off_t(fileSize)) != 0) {
            fail(why + "; the archive could not be cut back to its old length");
        } else {
            fail(why);
        }
        return Append::Failed;
    };

    // Writing starts behind the old end record, and this position advances with each header and
    // compressed block. No byte before fileSize is overwritten.
    std::uint64_t at = fileSize;
    std::vector<char> in(1 << 16), out(1 << 16);
    for (const Pending& file : pending_) {
        std::uint16_t time = 0, date = 0;
        dosTime(file.mtime, time, date);
        // Bit 11 declares the name to be UTF-8. The same flags go into the local and the central
        // header, which have to agree.
        const std::uint16_t flags = asciiOnly(file.name) ? 0 : 0x0800;
        std::string header;
        put32(header, kLocalSig);
        put16(header, 20);
        put16(header, flags);
        put16(header, 8);
        put16(header, time);
        put16(header, date);
        // Neither the checksum nor the compressed size is known before the data has been streamed,
        // so zeros hold the place.
        put32(header, 0); // crc and sizes, filled in below
        put32(header, 0);
        put32(header, 0);
        put16(header, std::uint32_t(file.name.size()));
        put16(header, 0);
        header += file.name;
        const std::uint64_t localAt = at;
        // The offset has to fit the central record's 32-bit field. Beyond that the new bytes are
        // cut off and libzip takes over.
        if (localAt > kMax32) {
            ::ftruncate(fd, off_t(fileSize));
            return Append::Unsuitable;
        }
        if (!writeAll(fd, header.data(), header.size(), off_t(at)))
            return cutBack("Cannot write " + path_ + ": " + std::strerror(errno));
        at += header.size();

        int source = -1;
        if (!file.inMemory) {
            source = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (source < 0) return cutBack("Cannot read " + file.path + ": " + std::strerror(errno));
        }
        z_stream z{};
        // Negative window bits produce a raw deflate stream without zlib's header and checksum,
        // which is what a zip entry holds. Level 6 matches addToLibzip().
        if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            if (source >= 0) ::close(source);
            return cutBack("Cannot compress " + file.path);
        }
        uLong crc = crc32(0, nullptr, 0);
        std::uint64_t plain = 0, packed = 0;
        std::size_t memoryAt = 0;
        bool ok = true, last = false;
        std::string why;
        // One round per input block of up to 64 KiB. For a file, last is set only by a read of 0
        // bytes, so a final round with no input finishes the stream; in memory the last block
        // itself does so. Empty content still passes through once and yields a valid empty stream.
        while (ok && !last) {
            std::size_t got = 0;
            if (file.inMemory) {
                got = std::min(in.size(), file.data.size() - memoryAt);
                std::memcpy(in.data(), file.data.data() + memoryAt, got);
                memoryAt += got;
                last = memoryAt == file.data.size();
            } else {
                const ssize_t n = ::read(source, in.data(), in.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    // Recorded at the point of failure, because deflateEnd() and close() run
                    // before the message is used and could change errno.
                    why = "Cannot read " + file.path + ": " + std::strerror(errno);
                    ok = false;
                    break;
                }
                got = std::size_t(n);
                last = n == 0;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), uInt(got));
            plain += got;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = uInt(got);
            // A full output buffer means deflate may hold more, so it is called again until room
            // is left over. If the output ended exactly at the buffer's edge, the extra call makes
            // 0 bytes and nothing is written.
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                const std::size_t made = out.size() - z.avail_out;
                if (made && !writeAll(fd, out.data(), made, off_t(at))) {
                    why = "Cannot write " + path_ + ": " + std::strerror(errno);
                    ok = false;
                    break;
                }
                at += made;
                packed += made;
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        if (source >= 0) ::close(source);
        if (!ok) return cutBack(why);
        // Checked after the fact, as the source's size is only known once it is read: sizes and
        // position must fit 32 bits, otherwise the attempt is undone and libzip starts afresh.
        if (plain > kMax32 || packed > kMax32 || at > kMax32) {
            ::ftruncate(fd, off_t(fileSize));
            return Append::Unsuitable;
        }
        std::string sizes;
        put32(sizes, std::uint32_t(crc));
        put32(sizes, std::uint32_t(packed));
        put32(sizes, std::uint32_t(plain));
        // Offset 14 is where the three zeroed fields begin: signature 4, then version, flags,
        // method, time and date at 2 each. The order is crc, packed size, plain size, and the same
        // 12 bytes are reused in the central record.
        if (!writeAll(fd, sizes.data(), sizes.size(), off_t(localAt + 14)))
            return cutBack("Cannot write " + path_ + ": " + std::strerror(errno));

        CentralRecord record;
        record.name = file.name;
        std::string& c = record.bytes;
        put32(c, kCentralSig);
        put16(c, (3u << 8) | 20); // made on Unix, zip 2.0
        put16(c, 20);
        put16(c, flags);
        put16(c, 8);
        put16(c, time);
        put16(c, date);
        c += sizes;
        put16(c, std::uint32_t(file.name.size()));
        put16(c, 0); // extra
        put16(c, 0); // comment
        put16(c, 0); // disk
        put16(c, 0); // internal attributes
        // A plain owner-only file, so that no unpacker reads it as a link.
        put32(c, std::uint32_t(S_IFREG | 0600) << 16);
        put32(c, std::uint32_t(localAt));
        c += file.name;
        // A replaced entry keeps its place in the directory, but its record now points to the new
        // data; the old data stays in the file as dead space.
        auto same = std::find_if(records.begin(), records.end(),
                                 [&](const CentralRecord& r) { return r.name == file.name; });
        if (same != records.end())
            *same = std::move(record);
        else
            records.push_back(std::move(record));
    }
    // The count 0xffff itself is refused too, since in the end record it marks a Zip64 archive.
    if (records.size() >= 0xffff) {
        ::ftruncate(fd, off_t(fileSize));
        return Append::Unsuitable;
    }

    std::string directory;
    for (const CentralRecord& r : records)
        directory += r.bytes;
    // Taken before the end record is added to the same string, because the size field covers the
    // central records only.
    const std::size_t recordBytes = directory.size();
    const std::uint64_t newCdOffset = at;
    // Also counts the directory, end record and comment, so the finished file as a whole stays
    // within 4 GB.
    if (newCdOffset + directory.size() + kEndSize + comment.size() > kMax32) {
        ::ftruncate(fd, off_t(fileSize));
        return Append::Unsuitable;
    }
    put32(directory, kEndSig);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, std::uint32_t(records.size()));
    put16(directory, std::uint32_t(records.size()));
    put32(directory, std::uint32_t(recordBytes));
    put32(directory, std::uint32_t(newCdOffset));
    put16(directory, std::uint32_t(comment.size()));
    directory += comment;
    // The entries reach the disk before the end record that makes them part of the archive.
    if (::fdatasync(fd) != 0 || !writeAll(fd, directory.data(), directory.size(), off_t(at)) ||
        ::fdatasync(fd) != 0)
        return cutBack("Cannot write " + path_ + ": " + std::strerror(errno));
    // Reached only after the second sync, so Done means the new end record has been flushed as
    // well.
    return Append::Done;
}

// Lists what libzip knows: files queued in pending_ are missing until the archive is closed and
// opened again. With no archive open the list is empty.
std::vector<std::string> ZipArchive::entryNames() const {
    std::vector<std::string> names;
    if (!za_) return names;
    const zip_int64_t count = zip_get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(za_, zip_uint64_t(i), 0)) names.emplace_back(name);
    return names;
}

// Purely a check of the text, used for adding and extracting alike. "a/b.txt" and "a/" pass; "",
// "/a", "a//b", "../a", "a\..\b" and "c:a" do not. Bytes are compared as unsigned, so UTF-8 names
// are not mistaken for control characters.
bool ZipArchive::SafeEntryName(const std::string& entryName) {
    if (entryName.empty() || entryName[0] == '/' || entryName[0] == '\\') return false;
    if (entryName.find(':') != std::string::npos) return false; // drives and streams
    for (char c : entryName)
        if (static_cast<unsigned char>(c) < 32) return false;
    const std::vector<std::string> parts = splitParts(entryName);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return false;
        // An empty part only as the end of a folder entry ("a/").
        if (parts[i].empty() && i + 1 != parts.size()) return false;
    }
    return true;
}

// Returns true for a folder entry once its folders exist, and for a file once it stands complete
// under its final name. An existing file of that name is replaced. Folders made on the way remain
// after a failure.
bool ZipArchive::extract(const std::string& entryName, const std::string& folder) {
    if (!za_) {
        fail("The archive is not open");
        return false;
    }
    if (!SafeEntryName(entryName)) {
        fail("Refused entry \"" + entryName + "\": it would land outside " + folder);
        return false;
    }
    const zip_int64_t index = zip_name_locate(za_, entryName.c_str(), 0);
    if (index < 0) {
        fail("No entry \"" + entryName + "\"");
        return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za_, zip_uint64_t(index), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        // The type bits sit in the upper half of the attributes. Zero means that the archive
        // states no type and is accepted; links, devices and the like are refused.
        const mode_t mode = mode_t(attributes >> 16);
        if ((mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG && (mode & S_IFMT) != S_IFDIR) {
            fail("Refused entry \"" + entryName + "\": not a plain file");
            return false;
        }
    }

    // Folders below the target are made one by one; none may be a link.
    std::vector<std::string> parts = splitParts(entryName);
    // A trailing slash leaves an empty last part, which marks a folder and is dropped so that it
    // does not become a path component.
    const bool isFolder = parts.back().empty();
    if (isFolder) parts.pop_back();
    std::string path = folder;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // For a file the last part is left out, for a folder it is included: "a/b.txt" makes a, while
    // "a/b/" makes a and a/b. lstat() looks at the name itself, so a link to a folder is refused
    // here instead of followed.
    for (std::size_t i = 0; i + 1 < parts.size() || (isFolder && i < parts.size()); ++i) {
        path += "/" + parts[i];
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                fail("Refused entry \"" + entryName + "\": " + path + " is not a folder");
                return false;
            }
        } else if (::mkdir(path.c_str(), 0700) != 0) {
            fail("Cannot make " + path + ": " + std::strerror(errno));
            return false;
        }
    }
    if (isFolder) return true;
    const std::string target = path + "/" + parts.back();

    zip_file_t* in = zip_fopen_index(za_, zip_uint64_t(index), 0);
    if (!in) {
        fail(libzipError());
        return false;
    }
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the target in a single step. mkstemp() fills in the X characters with an unused
    // name and opens it for the owner only.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        zip_fclose(in);
        fail("Cannot write " + target + ": " + std::strerror(errno));
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        // A negative result covers damaged data as well, even when earlier blocks were fine; those
        // are in the temporary file only, so the existing target is not touched.
        const zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
        if (n < 0) {
            fail(zip_error_strerror(zip_file_get_error(in)));
            ok = false;
            break;
        }
        if (n == 0) break;
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                fail("Cannot write " + target + ": " + std::strerror(errno));
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    zip_fclose(in);
    // Some write errors surface only at close(), so its result counts too before the rename.
    if (::close(fd) != 0) ok = false;
    // rename replaces a link at the target itself, never what it points to
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        fail("Cannot write " + target + ": " + std::strerror(errno));
        ok = false;
    }
    // After a failure at whatever step, only the temporary name is removed; the target still is
    // what it was before.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

} // namespace platform
