/*
 * Reads values from INI text files through a process-wide cache of parsed tables. A lookup takes
 * the file's current stamp, reuses the table the reader holds or the cached one when the stamps
 * match, and otherwise parses the file again, so edits on disk show up at the next read. Tables
 * are not changed once cached, which lets readers share them through pointers to const. The read
 * calls reset the reader's error first, and ReadText and CheckKey set code 1 for a missing key.
 */
#include "foundation/core/inifile.h"

#include "foundation/core/ctstring.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

namespace inidetail {

// Identity of a file's contents on disk; a change of any part means the file was written.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

// Entries keep the file's order and spelling for SectionKeys, while the index finds them without
// letter case. Index values are positions in entries, so nothing may be removed or reordered
// there.
struct Section {
    std::vector<std::pair<std::string, std::string>> entries; // key as written, value
    std::unordered_map<std::string, std::size_t> index;       // lower-case key -> entry
};

struct Table {
    Stamp stamp;
    std::unordered_map<std::string, Section> sections; // lower-case name -> section

    const std::string* find(const std::string& section, const std::string& key) const;
};

} // namespace inidetail

using inidetail::Section;
using inidetail::Stamp;
using inidetail::Table;

namespace {

const char* const kDefaultTable = "dovrinpro.ini";

// An empty path, a failed stat and anything but a regular file give the default stamp, with exists
// false.
Stamp stampOf(const std::string& path) {
    Stamp st;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return st;
    st.exists = true;
    st.device = info.st_dev;
    st.inode = info.st_ino;
    st.size = info.st_size;
    st.mtimeNs = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    // The change time also catches a rewrite that kept the size and put the old modification time
    // back.
    st.ctimeNs = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    return st;
}

void parse(const std::string& text, Table& table) {
    std::string_view all(text);
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    Section* current = nullptr;
    while (!all.empty()) {
        std::size_t end = all.find('\n');
        std::string_view line =
            platform::text::trimView(all.substr(0, end), platform::text::kBlanksAndCr);
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // For "[MISC]" close is 5, so four characters from position 1 are taken. Without "]"
            // the rest of the line is the name.
            std::string name(platform::text::trimView(
                line.substr(1, close == std::string_view::npos ? line.npos : close - 1),
                platform::text::kBlanksAndCr));
            // A section written twice is one section; its first keys win.
            current = &table.sections[platform::text::asciiLower(name)];
            continue;
        }
        std::size_t eq = line.find('=');
        // Keys above the first section header belong to no section and are dropped, as are lines
        // without "=".
        if (!current || eq == std::string_view::npos) continue;
        std::string_view key =
            platform::text::trimView(line.substr(0, eq), platform::text::kBlanksAndCr);
        std::string_view value =
            platform::text::trimView(line.substr(eq + 1), platform::text::kBlanksAndCr);
        if (key.empty()) continue;
        // Quotes go after the trimming, so blanks inside them survive. The length test keeps a
        // lone quote as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // emplace leaves an existing key alone, so a repeated key adds no entry and the first
        // value stays.
        auto [it, added] =
            current->index.emplace(platform::text::asciiLower(key), current->entries.size());
        if (added) current->entries.emplace_back(std::string(key), std::string(value));
    }
}

// Parsed tables by path; a table is parsed again when its file's stamp changed.
class TableCache {
public:
    // The file is read and parsed without the lock, so a slow read does not hold up lookups of
    // other files. Two threads may then parse the same file; each gets its own table and the last
    // one stored stays in the cache.
    std::shared_ptr<const Table> get(const std::string& path, const Stamp& stamp) {
        {
            std::lock_guard lock(mutex_);
            auto it = tables_.find(path);
            if (it != tables_.end() && it->second->stamp == stamp) return it->second;
        }
        auto table = std::make_shared<Table>();
        table->stamp = stamp;
        if (stamp.exists) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            parse(text.str(), *table);
            // A file that changed while it was read is parsed again on the next use.
            if (!(stampOf(path) == stamp)) table->stamp = Stamp{};
        }
        std::lock_guard lock(mutex_);
        tables_[path] = table;
        return table;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Table>> tables_;
};

TableCache& cache() {
    static TableCache c;
    return c;
}

// Takes decimal, "$1F" or "0x1F" (both 31). Trailing characters and overflow give false and leave
// value untouched. Base 10 is explicit, so "010" is ten and not octal.
bool parseInteger(const std::string& text, long& value) {
    std::string t(platform::text::trimView(text, platform::text::kBlanksAndCr));
    if (t.empty()) return false;
    int base = 10;
    if (t.front() == '$') {
        t.erase(0, 1);
        base = 16;
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.erase(0, 2);
        base = 16;
    }
    if (t.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow through errno but never resets it, so an old error would make a good
    // number fail.
    errno = 0;
    long v = std::strtol(t.c_str(), &end, base);
    if (errno != 0 || *end != 0) return false;
    value = v;
    return true;
}

} // namespace

// The pointer leads into the table, so the caller must hold the table for as long as it uses the
// result.
const std::string* Table::find(const std::string& section, const std::string& key) const {
    auto s = sections.find(platform::text::asciiLower(section));
    if (s == sections.end()) return nullptr;
    auto k = s->second.index.find(platform::text::asciiLower(key));
    if (k == s->second.index.end()) return nullptr;
    return &s->second.entries[k->second].second;
}

// ---------------------------------------------------------------------------------------------

CINIFile::CINIFile() {
    Open(kDefaultTable);
}

CINIFile::CINIFile(const std::string& fileName) {
    Open(fileName);
}

CINIFile::~CINIFile() = default;

void CINIFile::Open(const std::string& fileName) {
    ClearError();
    bool bare = fileName.find_first_of("/\\") == std::string::npos;
    // The path is settled once, here; later reads check only this path for changes.
    path_ = bare ? platform::findDataFile(fileName) : platform::diskPath(fileName);
    table_.reset();
}

std::string CINIFile::FileName() {
    // This clears the error too, so a caller that wants ErrorText must take it before asking for
    // the name.
    ClearError();
    return path_;
}

std::shared_ptr<const Table> CINIFile::table() {
    Stamp now = stampOf(path_);
    if (!table_ || !(table_->stamp == now) || !now.exists) table_ = cache().get(path_, now);
    return table_;
}

bool CINIFile::checkKey(const Table& table, const std::string& section, const std::string& key) {
    if (table.find(section, key)) return true;
    SetError(1, "INIError: Missing string Key=" + key + " Section=" + section + " File=" + path_);
    return false;
}

std::string CINIFile::ExpandEscapes(const std::string& value) {
    if (value.find('\\') == std::string::npos) return value;
    std::string text = CTString::ReplaceAll(value, "\\r", "\r");
    text = CTString::ReplaceAll(text, "\\n", "\n");
    return CTString::ReplaceAll(text, "\\\"", "\"");
}

// A missing key and an empty value both give ""; ErrorCode tells them apart. The local pointer
// keeps one table for both the check and the lookup, even if the file changes in between.
std::string CINIFile::ReadText(const std::string& section, const std::string& key) {
    ClearError();
    auto t = table();
    if (!checkKey(*t, section, key)) return "";
    return ExpandEscapes(*t->find(section, key));
}

std::string CINIFile::ReadString(const std::string& key) {
    return ReadText(section_, key);
}

std::string CINIFile::ReadNumbered(int n) {
    return ReadString("STR" + std::to_string(n));
}

// ReadNumbered has already expanded the escapes, so the lines are split at real line ends. With
// "A=1\r\nB=2" and name "b", the first line ends at 3, the line feed at 4 is skipped, and the line
// from 5 gives "2". Blanks before "=" count as part of the name.
std::string CINIFile::ReadNumberedValue(int n, const std::string& name) {
    std::string value = ReadNumbered(n);
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find_first_of("\r\n", start);
        std::string line = value.substr(start, end == std::string::npos ? end : end - start);
        std::size_t eq = line.find('=');
        if (eq != std::string::npos && CTString::EqualsNoCase(line.substr(0, eq), name))
            return line.substr(eq + 1);
        if (end == std::string::npos) break;
        start = end + 1;
        if (value[end] == '\r' && start < value.size() && value[start] == '\n') ++start;
    }
    return "";
}

bool CINIFile::HasKey(const std::string& key) {
    return CheckKey(section_, key);
}

bool CINIFile::CheckKey(const std::string& section, const std::string& key) {
    ClearError();
    return checkKey(*table(), section, key);
}

// An unknown section gives an empty list and sets no error.
const std::vector<std::string>& CINIFile::SectionKeys() {
    ClearError();
    keys_.clear();
    auto t = table();
    auto s = t->sections.find(platform::text::asciiLower(section_));
    if (s != t->sections.end())
        for (const auto& entry : s->second.entries)
            keys_.push_back(entry.first);
    return keys_;
}

// A missing or malformed mark counts as 0, which matches neither number, and sets no error. A file
// cut off before its ENDINI section therefore counts as incomplete.
bool CINIFile::IsComplete() {
    ClearError();
    auto t = table();
    auto integer = [&](const char* section) {
        const std::string* value = t->find(section, "STR1");
        long v = 0;
        return value && parseInteger(*value, v) ? v : 0L;
    };
    return integer("STARTINI") == 111 && integer("ENDINI") == 999;
}

void CINIFile::SetError(int code, const std::string& text) {
    errorCode_ = code;
    errorText_ = text;
}

void CINIFile::ClearError() {
    errorCode_ = 0;
    errorText_.clear();
}

// ---------------------------------------------------------------------------------------------

CINIValuesDVP::CINIValuesDVP() : CINIFile(kDefaultTable) {}

CINIValuesDVP::CINIValuesDVP(const std::string& section) : CINIFile(kDefaultTable) {
    SetSection(section);
}

// The reader is local, so its error goes with it and the caller cannot tell a missing string from
// an empty one.
std::string IniMiscString(const std::string& number) {
    CINIValuesDVP table("MISC");
    return table.ReadString("STR" + number);
}
