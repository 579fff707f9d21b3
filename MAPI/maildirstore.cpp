/*
 * Reads and appends to a Maildir++ tree through plain file calls. readFolders turns the dotted
 * directory names below the root into a folder tree and picks the special folders out of it; the
 * ids it hands out are directory paths, which the message methods take back as folderId. The rest
 * rests on scan(), which brings the cached entries of one folder in line with its new/ and cur/
 * directories; listMessages, bodyCandidates and readMessage serve from that cache. appendMessage
 * writes straight to the disk, so its message enters the cache with the next scan.
 */
#include "MAPI/maildirstore.h"

#include "MAPI/mimetext.h"
#include "MAPI/textfold.h"
#include "platform/clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Follows symbolic links, so a linked folder counts; a path that cannot be examined counts as no
// folder.
bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folds only the ASCII letters, whatever the locale; other bytes, such as those of UTF-8 letters,
// have to match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Leaves out "." and ".." and keeps the order the directory gives. When ok is false, errno is
// still that of opendir, and readFolders uses it for its reason.
std::vector<std::string> dirNames(const std::string& path, bool& ok) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    ok = dir != nullptr;
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && !e->d_name[2])))
            continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

// Reads a whole file, or its start up to the end of the header block.
bool readFile(const std::string& path, std::string& out, bool headerOnly) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        const std::size_t before = out.size();
        out.append(buffer, std::size_t(n));
        if (headerOnly) {
            // Look for the empty line from a little before the new bytes.
            const std::size_t from = before > 3 ? before - 3 : 0;
            // The empty line can straddle two reads: with 16384 bytes already held the search
            // starts at 16381, so a "\n\r" ending one block and the "\n" opening the next still
            // match.
            const auto lf = out.find("\n\n", from);
            const auto crlf = out.find("\n\r\n", from);
            // npos is the largest value, so the minimum is the earlier match, or npos when neither
            // form occurs. The cut keeps the line break of the last header and the empty line
            // after it.
            const auto end = std::min(lf, crlf);
            if (end != std::string::npos) {
                out.resize(end + (end == lf ? 2 : 3));
                break;
            }
            // A file without an empty line is given up soon after 1 MiB; what was read so far
            // still counts as a success.
            if (out.size() > (1u << 20)) break;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

// Trailing slashes go because folder ids are built as root_ + "/" + entry; a root of "/" alone
// stays.
MaildirStore::MaildirStore(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

// The results of an earlier reading are dropped first, so after a failure neither `top` nor the
// special ids hold old folders.
bool MaildirStore::readFolders(std::vector<StoreFolder>& top, std::string& reason) {
    top.clear();
    special_ = {};
    if (!isDir(root_)) {
        reason = "The mail folder " + root_ + " does not exist";
        return false;
    }
    bool ok = false;
    std::vector<std::string> names = dirNames(root_, ok);
    if (!ok) {
        reason = "The mail folder " + root_ + " cannot be read: " + std::strerror(errno);
        return false;
    }
    std::sort(names.begin(), names.end());

    StoreFolder inbox;
    inbox.id = root_;
    inbox.name = "Inbox";
    special_.inbox = inbox.id;
    std::vector<StoreFolder> others;

    for (const auto& entry : names) {
        if (entry.size() < 2 || entry[0] != '.') continue;
        const std::string dir = root_ + "/" + entry;
        if (!isDir(dir + "/cur") && !isDir(dir + "/new")) continue;
        // ".A.B": the raw parts, each named in modified UTF-7.
        std::vector<std::string> raw;
        std::size_t start = 1;
        for (;;) {
            const std::size_t dot = entry.find('.', start);
            raw.push_back(entry.substr(start, dot == std::string::npos ? dot : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        // A name such as ".A..B" or ".A." yields an empty part and is skipped as a whole.
        if (std::any_of(raw.begin(), raw.end(), [](const std::string& p) { return p.empty(); }))
            continue;
        StoreFolder* parent = nullptr;
        std::size_t first = 0;
        std::string idSoFar = root_ + "/";
        // ".INBOX.Work" becomes "Work" below the inbox. The prefix still goes into the id, which
        // has to name the real directory. A plain ".INBOX" is skipped, since the root already
        // stands for the inbox.
        if (equalsNoCase(raw[0], "INBOX")) {
            if (raw.size() == 1) continue;
            parent = &inbox;
            first = 1;
            idSoFar += "." + raw[0];
        }
        // For ".A.B" the steps are "A" with the id <root>/.A, then "B" below it with <root>/.A.B.
        // The parent gets its id this way even when it has no directory of its own.
        for (std::size_t i = first; i < raw.size(); ++i) {
            idSoFar += "." + raw[i];
            const std::string name = DecodeMailboxName(raw[i]);
            parent = &ChildFolder(parent ? parent->children : others, idSoFar, name);
        }
    }
    SortFolderTree(others);
    SortFolderTree(inbox.children);

    // The well-known folders by name, at the top or directly below the inbox.
    auto byName = [&](const char* wanted) -> std::string {
        // The top level is searched first, so a "Sent" there wins over one below the inbox. This
        // has to run before both lists are moved into `top`.
        for (const auto* list : {&others, &inbox.children})
            for (const auto& f : *list)
                if (equalsNoCase(f.name, wanted)) return f.id;
        return {};
    };
    special_.outbox = byName("Outbox");
    special_.sent = byName("Sent");
    special_.trash = byName("Trash");

    top.push_back(std::move(inbox));
    for (auto& f : others) top.push_back(std::move(f));
    return true;
}

// Holds what the last readFolders found, so that has to run first.
SpecialFolderIds MaildirStore::specialFolders() { return special_; }

// Works by mark and sweep: known entries are unmarked, each message met marks its entry, and those
// left unmarked are erased at the end. Only a file with an unknown unique name is opened; for the
// others the directory entry alone gives path and flags.
bool MaildirStore::scan(const std::string& folderId, Folder& folder, std::string& reason) {
    for (auto& [unique, entry] : folder.entries) entry.seen = false;
    bool any = false;
    std::string header;
    // new/ comes before cur/ because mail readers move messages that way: one moved in between is
    // met twice rather than missed, and the later sighting in cur/ decides its path and flags.
    for (const char* sub : {"new", "cur"}) {
        const std::string dir = folderId + "/" + sub;
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        any = true;
        const bool inNew = sub[0] == 'n';
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string_view name(e->d_name);
            // "17.M1.host:2,FS" has the unique name "17.M1.host" and the flags "FS", so it is
            // read. Without a colon the whole name is the unique one and no flag is set.
            const std::size_t colon = name.find(':');
            const std::string_view unique = name.substr(0, colon);
            bool flaggedSeen = false;
            if (colon != std::string_view::npos && name.compare(colon, 3, ":2,") == 0)
                flaggedSeen = name.find('S', colon + 3) != std::string_view::npos;
            auto it = folder.entries.find(unique);
            if (it == folder.entries.end()) {
                const std::string path = dir + "/" + std::string(name);
                struct stat st {};
                // A file renamed or deleted since readdir named it is passed over without failing
                // the listing.
                if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                if (!readFile(path, header, true)) continue;
                Entry entry;
                ParseEnvelope(HeaderBlock(header), entry.envelope);
                entry.envelope.id = std::string(unique);
                entry.envelope.delivered = std::int64_t(st.st_mtime);
                it = folder.entries.emplace(std::string(unique), std::move(entry)).first;
            }
            // 4 is the length of "new/" and "cur/". The size test has to come first: a new entry's
            // file is still empty, and compare(4, ...) would throw on it.
            Entry& entry = it->second;
            // The name only changes with the flags.
            if (entry.file.size() != name.size() + 4 ||
                entry.file.compare(4, std::string::npos, name) != 0 || entry.file[0] != sub[0])
                entry.file = std::string(sub) + "/" + std::string(name);
            entry.envelope.unread = inNew || !flaggedSeen;
            entry.seen = true;
        }
        ::closedir(d);
    }
    // Either directory is enough. With neither, the cache is emptied so that no old entries are
    // served.
    if (!any) {
        reason = "The folder " + folderId + " cannot be read";
        folder.entries.clear();
        return false;
    }
    for (auto it = folder.entries.begin(); it != folder.entries.end();)
        it = it->second.seen ? std::next(it) : folder.entries.erase(it);
    return true;
}

// Hands out pointers into the cache. They survive growth of the map, but a later scan of the
// folder frees the envelopes of messages that are gone, so don't keep them beyond the next call
// that may scan.
bool MaildirStore::listMessages(const std::string& folderId, std::vector<const Envelope*>& out,
                                std::string& reason) {
    out.clear();
    Folder& folder = folders_[folderId];
    if (!scan(folderId, folder, reason)) return false;
    out.reserve(folder.entries.size());
    for (const auto& [unique, entry] : folder.entries) out.push_back(&entry.envelope);
    return true;
}

// The search text is not used: each cached message is a candidate, and the caller has to check the
// bodies. It scans only while the cache is empty; otherwise the ids are as old as the last scan.
bool MaildirStore::bodyCandidates(const std::string& folderId, const std::string&,
                                  std::vector<std::string>& ids, std::string& reason) {
    ids.clear();
    Folder& folder = folders_[folderId];
    if (folder.entries.empty() && !scan(folderId, folder, reason)) return false;
    for (const auto& [unique, entry] : folder.entries) ids.push_back(unique);
    return true;
}

bool MaildirStore::readMessage(const std::string& folderId, const std::string& messageId,
                               std::string& raw) {
    Folder& folder = folders_[folderId];
    // A message renamed from "cur/x:2," to "cur/x:2,S" keeps the unique name "x", so after one new
    // scan the second try finds its new path.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto it = folder.entries.find(messageId);
        if (it != folder.entries.end() && readFile(folderId + "/" + it->second.file, raw, false))
            return true;
        // Its flags may have changed its name since the listing.
        std::string reason;
        if (attempt == 0 && !scan(folderId, folder, reason)) return false;
    }
    raw.clear();
    return false;
}

// Writes to tmp/, which scan() does not read, and then renames into cur/, so a listing never meets
// a half-written message. Both directories have to exist already.
bool MaildirStore::appendMessage(const std::string& folderId, const std::string& raw,
                                 std::string& reason) {
    static unsigned counter = 0;
    // The counter tells apart messages of one second: process 4242 gets
    // "<seconds>.M4242Q1.dovrin", then "<seconds>.M4242Q2.dovrin".
    const std::string unique = std::to_string(platform::clock().wallMs() / 1000) + ".M" +
                               std::to_string(::getpid()) + "Q" + std::to_string(++counter) +
                               ".dovrin";
    const std::string tmp = folderId + "/tmp/" + unique;
    const std::string cur = folderId + "/cur/" + unique + ":2,S";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        reason = tmp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(raw.data(), 1, raw.size(), f) == raw.size();
    // Closed whether or not the write succeeded; buffered bytes may go out only here, so a full
    // disk can show up at this point.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(tmp.c_str(), cur.c_str()) != 0) {
        reason = cur + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
