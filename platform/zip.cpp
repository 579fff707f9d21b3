#include "platform/zip.h"

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string openErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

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

} // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    if (za_) zip_discard(za_);
}

void ZipArchive::fail(const std::string& message) {
    message_ = message;
}

std::string ZipArchive::libzipError() {
    return za_ ? zip_error_strerror(zip_get_error(za_)) : std::string("no archive");
}

bool ZipArchive::openForAdding(const std::string& path) {
    if (za_) zip_discard(za_);
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_CREATE, &code);
    path_ = path;
    if (!za_) fail("Cannot open " + path + ": " + openErrorText(code));
    return za_ != nullptr;
}

bool ZipArchive::openForReading(const std::string& path) {
    if (za_) zip_discard(za_);
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    path_ = path;
    if (!za_) fail("Cannot open " + path + ": " + openErrorText(code));
    return za_ != nullptr;
}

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

    zip_source_t* source = nullptr;
    if (readWhole) {
        const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail("Cannot read " + sourcePath + ": " + std::strerror(errno));
            return kZipFailed;
        }
        std::string data;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int e = errno;
                ::close(fd);
                fail("Cannot read " + sourcePath + ": " + std::strerror(e));
                return kZipFailed;
            }
            if (n == 0) break;
            data.append(buffer, std::size_t(n));
        }
        ::close(fd);
        void* copy = std::malloc(data.empty() ? 1 : data.size());
        if (!copy) {
            fail("Out of memory reading " + sourcePath);
            return kZipFailed;
        }
        std::memcpy(copy, data.data(), data.size());
        source = zip_source_buffer(za_, copy, data.size(), 1);
        if (!source) std::free(copy);
    } else {
        source = zip_source_file(za_, sourcePath.c_str(), 0, -1);
    }
    if (!source) {
        fail("Cannot read " + sourcePath + ": " + libzipError());
        return kZipFailed;
    }
    const zip_int64_t index =
        zip_file_add(za_, entryName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail(libzipError());
        return kZipFailed;
    }
    zip_set_file_compression(za_, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    zip_file_set_mtime(za_, zip_uint64_t(index), st.st_mtime, 0);
    // Unix attributes of a plain owner-only file, so that no unpacker reads it as a link.
    zip_file_set_external_attributes(za_, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(S_IFREG | 0600) << 16);
    return kZipAdded;
}

bool ZipArchive::close() {
    if (!za_) return true;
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

std::vector<std::string> ZipArchive::entryNames() const {
    std::vector<std::string> names;
    if (!za_) return names;
    const zip_int64_t count = zip_get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(za_, zip_uint64_t(i), 0)) names.emplace_back(name);
    return names;
}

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
        const mode_t mode = mode_t(attributes >> 16);
        if ((mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG && (mode & S_IFMT) != S_IFDIR) {
            fail("Refused entry \"" + entryName + "\": not a plain file");
            return false;
        }
    }

    // Folders below the target are made one by one; none may be a link.
    std::vector<std::string> parts = splitParts(entryName);
    const bool isFolder = parts.back().empty();
    if (isFolder) parts.pop_back();
    std::string path = folder;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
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
    if (::close(fd) != 0) ok = false;
    // rename replaces a link at the target itself, never what it points to
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        fail("Cannot write " + target + ": " + std::strerror(errno));
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

} // namespace platform
