#include "foundation/core/convertxml.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/oldxml.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/core/xmlwrap.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The folder of the old installation as old files name it.
constexpr std::string_view kOldInstallFolder = "c:/program files/dovrin/";

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

void logLine(const std::string& text) {
    WriteDebugLine("OTHR:Convert " + text);
}

// A text field of an old record: bounded by its field, as UTF-8.
std::string oldField(const char* field, std::size_t size) {
    return OldTextToUtf8(std::string_view(field, ::strnlen(field, size)));
}

template <std::size_t N> std::string oldField(const char (&field)[N]) {
    return oldField(field, N);
}

// A one-byte field as a one-character text; the byte 0 gives "".
std::string charField(char c) {
    return c == 0 ? std::string() : OldTextToUtf8(std::string(1, c));
}

std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool isUnder(const std::string& real, const std::string& root) {
    if (real.empty() || root.empty()) return false;
    if (root == "/") return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

// A file name taken from an old record: no way out of the folder it is put in.
bool isSafeName(std::string_view name) {
    return !CTString::IsBlank(name) && name.find("..") == std::string_view::npos &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name != ".";
}

// Where a conversion may read from and write to.
struct Places {
    std::string data;       // the data folder, with "/" at the end
    std::string oldInstall; // the folder of the old file, with "/" at the end
    std::string dataReal;   // both resolved
    std::string oldReal;
};

Places placesFor(const std::string& oldFile) {
    Places p;
    CTFile file;
    p.data = file.AppFolder();
    p.dataReal = realPath(p.data);
    std::string real = realPath(platform::diskPath(oldFile));
    std::size_t slash = real.rfind('/');
    if (slash != std::string::npos) {
        p.oldReal = slash == 0 ? "/" : real.substr(0, slash);
        p.oldInstall = real.substr(0, slash + 1);
    }
    return p;
}

// Splits a stored path at its last "\" or "/" into folder (with the separator) and name.
void splitPath(std::string_view path, std::string& folder, std::string& name) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

// A name in the folder that no file has yet, as a full path.
std::string freshPath(const std::string& folder, const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        std::string path = CTFile::UniqueFileName(name, name.substr(dot + 1), folder);
        if (path != "0") return path;
    }
    std::string path = folder + name;
    for (int n = 1; CTFile::FileExists(path) && n < INT_MAX; ++n)
        path = folder + name + std::to_string(n);
    return path;
}

// Moves temp to target unless a file is there already; EEXIST when one is.
int moveNoReplace(const std::string& temp, const std::string& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // A file system without the no-replace rename: a hard link fails the same way.
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

// Copies an old file into a folder of the data folder without ever replacing a file there.
// When the name is taken, fresh picks a free one; otherwise the file that is there stays and
// its path is the result. The source must be a file under the data folder or the old
// installation. "" when nothing could be copied (the file layer has shown why) or the path
// would be longer than maxPath.
std::string copyInto(const Places& places, const std::string& source, const std::string& folder,
                     const std::string& name, bool fresh, std::size_t maxPath) {
    std::string target = folder + name;
    if (target.size() > maxPath) {
        logLine("no room for the path " + target);
        return {};
    }
    if (!platform::makeFolders(folder, 0700)) {
        logLine("cannot make " + folder);
        return {};
    }
    CTFile file;
    file.ShowErrors = 1;
    std::string real = realPath(source);
    if (real.empty()) {
        // Let the file layer tell the user what is missing.
        file.Open(source, kFileRead);
        file.Close();
        return {};
    }
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !(isUnder(real, places.dataReal) || isUnder(real, places.oldReal))) {
        logLine("refused to copy " + source + ": not a file of the old installation");
        return {};
    }
    // Already in place: the record names it as it is.
    if (real == realPath(folder) + "/" + name) return target;

    std::string temp = folder + ".import-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        file.ReportSystemError("Copy", errno);
        return {};
    }
    ::close(fd);
    if (file.Open(real, kFileRead) == kNoFileHandle) {
        ::unlink(temp.c_str());
        return {};
    }
    file.Close();
    if (!file.Copy(real, temp)) {
        ::unlink(temp.c_str());
        return {};
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (fresh && CTFile::FileExists(target)) target = freshPath(folder, name);
        if (target.size() > maxPath) {
            logLine("no room for the path " + target);
            break;
        }
        int err = moveNoReplace(temp, target);
        if (err == 0) return target;
        if (err != EEXIST) {
            file.ReportSystemError("Copy", err);
            break;
        }
        if (!fresh) {
            ::unlink(temp.c_str());
            return target;
        }
    }
    ::unlink(temp.c_str());
    return {};
}

// The item Greeting: a greeting outside the data folder is copied into its "Greetings".
std::string convertGreeting(const Places& places, const std::string& path) {
    if (CTString::IsBlank(path)) return {};
    std::string folder, name;
    splitPath(path, folder, name);
    if (!folder.empty() && CTString::EqualsNoCase(platform::diskPath(folder), places.data))
        return platform::diskPath(path);
    if (!isSafeName(name)) {
        logLine("refused the greeting " + path);
        return {};
    }
    std::string greetings = places.data + "Greetings/";
    std::string target = greetings + name;
    if (CTFile::FileExists(target)) return target;

    std::string source;
    std::string localFolder = platform::diskPath(folder);
    if (folder.empty()) {
        source = places.oldInstall + "Greetings/" + name;
    } else if (folder.size() > 1 && folder[1] == ':') {
        if (platform::text::startsWithNoCase(localFolder, kOldInstallFolder))
            source = places.oldInstall + localFolder.substr(kOldInstallFolder.size()) + name;
    } else {
        source = platform::joinPath(places.data, localFolder + name);
    }
    if (source.empty() || places.oldInstall.empty())
        logLine("no place here for the greeting " + path);
    else
        copyInto(places, source, greetings, name, false, kNoLimit);
    return target;
}

// The item SndFile: sounds of the old installation are looked for in "Personal Sounds".
std::string convertSound(const Places& places, const std::string& path) {
    if (CTString::IsBlank(path)) return {};
    std::string folder, name;
    splitPath(path, folder, name);
    std::string windowsFolder = folder;
    for (char& c : windowsFolder)
        if (c == '/') c = '\\';
    if (!CTString::IsBlank(folder) && windowsFolder.find("\\Dovrin") == std::string::npos)
        return path;
    if (!isSafeName(name)) {
        logLine("refused the sound " + path);
        return {};
    }
    return places.data + "Personal Sounds/" + name;
}

// Reads count bytes unless the file ends first; -1 on a failure.
std::int64_t readRecord(CTFile& file, void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::int64_t got = file.Read(p + done, count - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// ---- bracket-tag files ----------------------------------------------------------------------

constexpr const char* kScheduleFields[] = {
    "Name", "SType",   "GUID",  "DateTime",        "File",   "ToNumber", "ToName",
    "Days", "History", "Flags", "CallBackMinutes", "MaxTry", "Enabled",
};

constexpr const char* kMailBoxFields[] = {
    "Name",          "Greeting",      "ToActivate",   "GreetingFlags", "RecordingFlags",
    "OtherFlags",    "SecurityFlags", "Password",     "PostLink",      "PreLink",
    "GUID",          "RecordWait",    "MaxRecord",    "MsgRewind",     "MsgForward",
    "MsgPrevious",   "MsgNext",       "MsgDelete",    "MsgClear",      "MsgCode",
    "MsgGUID",       "ActiveTime",    "HeaderFormat", "SpeakerPhone",  "ToggleNotify",
    "RunProgram",    "ProgramToRun",  "ForwardFax",   "DontReconnect", "DialThis",
    "DialStr",       "Sessions",      "GetStatus",    "Hangup",        "RecordNow",
    "NotifySubject", "NotifyBody",    "NotifyTime",   "NotifyPreDial", "NotifyPostDial",
    "NotifyFlags",   "MailObj",       "CopyTo",       "Image",         "FODFiles",
};

static_assert(std::size(kScheduleFields) == 13);
static_assert(std::size(kMailBoxFields) == 45);

// A node's fields in order as items, then its child nodes; items and types are not carried.
void copyNode(const CMNode& from, CTreeNode& to, bool mailbox) {
    for (int i = 0; i < from.FieldCount(); ++i) {
        std::string name = from.FieldName(i);
        std::string value = OldTextToUtf8(from.FieldValue(i));
        // The current mailboxes file keeps passwords scrambled; old files had them plain.
        if (mailbox && name == "Password" && !value.empty() && !CTString::IsScrambledText(value))
            value = CTString::Scramble(value);
        to.AddItem(name, value);
    }
    for (int i = 0; i < from.ChildCount(); ++i)
        if (CTreeNode* child = to.AddChild()) copyNode(*from.Child(i), *child, mailbox);
}

template <std::size_t N>
bool convertBracketFile(const std::string& oldPath, const std::string& xmlPath, int rootCopy,
                        const char* const (&fields)[N], bool mailbox) {
    CEXML reader;
    for (const char* field : fields)
        reader.AddField(field);
    if (!reader.LoadFile(oldPath)) {
        logLine("cannot open " + oldPath);
        return false;
    }
    CXMLWrap xml;
    CMNode* old = reader.GetRoot();
    if (rootCopy) {
        if (CTreeNode* node = xml.Root()->AddChild()) copyNode(*old, *node, mailbox);
    } else {
        for (int i = 0; i < old->ChildCount(); ++i)
            if (CTreeNode* node = xml.Root()->AddChild()) copyNode(*old->Child(i), *node, mailbox);
    }
    return xml.SaveXML(xmlPath);
}

// The items of an old fax node as entries, its child nodes as folders.
void addFaxNodes(const MNode& from, CTreeNode& to) {
    for (int i = 0; i < from.ItemCount(); ++i) {
        const MItem* item = from.Item(i);
        CTreeNode* entry = to.AddChild();
        if (!entry) continue;
        entry->AddItem("CName", OldTextToUtf8(item->GetValue("Name")));
        entry->AddItem("Number", OldTextToUtf8(item->GetValue("Number")));
        entry->AddItem("Company", OldTextToUtf8(item->GetValue("Company")));
    }
    for (int i = 0; i < from.ChildCount(); ++i) {
        const MNode* child = from.Child(i);
        CTreeNode* folder = to.AddChild();
        if (!folder) continue;
        folder->AddItem("Name", OldTextToUtf8(child->Name));
        addFaxNodes(*child, *folder);
    }
}

// ---- call history -----------------------------------------------------------------------------

RXCALL widen(const OldRxCallRecord& old) {
    RXCALL r;
    std::memset(&r, 0, sizeof r);
    RXCALL::SetField(r.When, oldField(old.When));
    RXCALL::SetField(r.Number, oldField(old.Number));
    RXCALL::SetField(r.Name, oldField(old.Name));
    r.Heard = old.Heard;
    r.ResultFlags = old.ResultFlags;
    r.Time = old.Time;
    RXCALL::SetField(r.MessageFile, oldField(old.MessageFile, 514));
    r.Kind = old.Kind;
    RXCALL::SetField(r.FaxErrorText, oldField(old.FaxErrorText));
    r.FaxFailed = old.FaxFailed;
    r.FaxPages = old.FaxPages;
    RXCALL::SetField(r.RawName, oldField(old.RawName));
    return r;
}

// A text field that is not UTF-8 or fills its field without a NUL is written anew.
template <std::size_t N> void normalizeField(char (&field)[N]) {
    std::size_t length = ::strnlen(field, N);
    std::string_view text(field, length);
    std::string utf8 = OldTextToUtf8(text);
    if (length == N || utf8 != text) RXCALL::SetField(field, utf8);
}

void normalizeTexts(RXCALL& r) {
    normalizeField(r.When);
    normalizeField(r.Number);
    normalizeField(r.Name);
    normalizeField(r.MessageFile);
    normalizeField(r.FaxErrorText);
    normalizeField(r.RawName);
    normalizeField(r.Note);
    normalizeField(r.MailErrorText);
    normalizeField(r.MailBoxGUID);
    normalizeField(r.Digits);
}

// Copies the record's message beside the old history into the data folder's "Messages" and
// names the copy in the record; a message that cannot be copied leaves the path empty.
void importMessage(const Places& places, RXCALL& r) {
    std::string path = RXCALL::FieldText(r.MessageFile);
    if (path.empty()) return;
    std::string folder, name;
    splitPath(path, folder, name);
    std::string copied;
    if (!isSafeName(name))
        logLine("refused the message " + path);
    else if (places.oldInstall.empty())
        logLine("no place here for the message " + path);
    else
        copied = copyInto(places, places.oldInstall + "Messages/" + name, places.data + "Messages/",
                          name, true, sizeof r.MessageFile - 1);
    RXCALL::SetField(r.MessageFile, copied);
}

bool writeAll(int fd, const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// ---- CConvertXML ------------------------------------------------------------------------------

bool CConvertXML::ConvertOldPhoneBook(const std::string& oldPath, const std::string& xmlPath) {
    CTFile file;
    if (file.Open(oldPath, kFileRead) == kNoFileHandle) {
        logLine("cannot open " + oldPath);
        return false;
    }
    if (file.Size() % sizeof(OldPhoneBookRecord) != 0) {
        ShowPlainBox(oldPath + " is not an old Dovrin Pro or Dovrin phone book file.", "Dovrin Pro",
                     kBoxSystemModal);
        return false;
    }
    Places places = placesFor(oldPath);
    CXMLWrap xml;
    CTreeNode* numbers = xml.Root()->AddChild();
    numbers->AddItem("Name", "My Numbers");
    OldPhoneBookRecord r;
    for (;;) {
        std::int64_t got = readRecord(file, &r, sizeof r);
        if (got < 0) return false;
        if (got < static_cast<std::int64_t>(sizeof r)) break;
        CTreeNode* entry = numbers->AddChild();
        entry->AddItem("CName", oldField(r.CName));
        entry->AddItem("RealName", oldField(r.RealName));
        entry->AddItem("GUID", oldField(r.GUID));
        entry->AddItem("Number", oldField(r.Number));
        entry->AddItem("Company", "");
        entry->AddItem("Greeting", convertGreeting(places, oldField(r.Greeting)));
        entry->AddItem("SndFile", convertSound(places, oldField(r.SndFile)));
        entry->AddItem("Key", charField(r.Key));
        entry->AddItem("Action", std::to_string(r.Action));
        entry->AddItem("ID", std::to_string(r.ID));
        entry->AddItem("Ring", charField(r.Ring));
        entry->AddItem("Called", std::to_string(r.Called));
    }
    return xml.SaveXML(xmlPath);
}

bool CConvertXML::ConvertOldFaxNumbers(const std::string& oldPath,
                                       const std::string& phoneBookPath) {
    CXML reader;
    try {
        if (!reader.LoadFile(oldPath)) {
            logLine("cannot open " + oldPath);
            return false;
        }
    } catch (const COldXmlError& e) {
        logLine(oldPath + ": " + e.what());
        return false;
    }
    CXMLWrap xml;
    CTreeNode* root = xml.Root();
    const MNode* old = reader.GetRoot();
    root->AddItem("Name", OldTextToUtf8(old->Name));
    addFaxNodes(*old, *root);
    root->Tag = "CHILD";
    root->AddItem("Name", "Fax Numbers");

    // The list goes through a private file that is gone again after the merge.
    std::string folder = CTFile::TempFolder() + "dovrin-fax-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        logLine("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        return false;
    }
    std::string temp = folder + "/temp-fax.xml";
    bool merged = xml.SaveXML(temp) && xml.Combine(phoneBookPath, temp);
    ::unlink(temp.c_str());
    ::rmdir(folder.c_str());
    return merged;
}

bool CConvertXML::ConvertOldSchedules(const std::string& oldPath, const std::string& xmlPath,
                                      int rootCopy) {
    return convertBracketFile(oldPath, xmlPath, rootCopy, kScheduleFields, false);
}

bool CConvertXML::ConvertOldMailBoxes(const std::string& oldPath, const std::string& xmlPath,
                                      int rootCopy) {
    return convertBracketFile(oldPath, xmlPath, rootCopy, kMailBoxFields, true);
}

bool CConvertXML::ImportOldMessages(const std::string& oldHistoryPath,
                                    const std::string& historyPath) {
    CTFile old;
    if (old.Open(oldHistoryPath, kFileRead) == kNoFileHandle) {
        logLine("cannot open " + oldHistoryPath);
        return false;
    }
    const std::int64_t oldSize = old.Size();
    std::size_t recordSize;
    if (oldSize % sizeof(RXCALL) == 0)
        recordSize = sizeof(RXCALL);
    else if (oldSize % sizeof(OldRxCallRecord) == 0)
        recordSize = sizeof(OldRxCallRecord);
    else {
        logLine(oldHistoryPath + " is no call history");
        return false;
    }

    // Appended to, never emptied: a history that cannot be opened or is not whole records
    // stays as it is.
    int fd = ::open(platform::diskPath(historyPath).c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        logLine("cannot open " + historyPath + ": " + std::strerror(errno));
        return false;
    }
    struct stat current {
    }, source{};
    bool usable = ::fstat(fd, &current) == 0 && S_ISREG(current.st_mode) &&
                  current.st_size % static_cast<off_t>(sizeof(RXCALL)) == 0;
    if (usable && ::fstat(old.Handle(), &source) == 0 && source.st_dev == current.st_dev &&
        source.st_ino == current.st_ino)
        usable = false;
    if (!usable) {
        logLine(historyPath + " is not a history this import can append to");
        ::close(fd);
        return false;
    }

    Places places = placesFor(oldHistoryPath);
    std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(oldSize) / recordSize, kMaxImportedCalls);
    std::vector<RXCALL> records;
    records.reserve(count);
    std::vector<char> buffer(recordSize);
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t got = readRecord(old, buffer.data(), recordSize);
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (static_cast<std::size_t>(got) < recordSize) break;
        RXCALL r;
        if (recordSize == sizeof(RXCALL)) {
            std::memcpy(&r, buffer.data(), sizeof r);
        } else {
            OldRxCallRecord o;
            std::memcpy(&o, buffer.data(), sizeof o);
            r = widen(o);
        }
        normalizeTexts(r);
        importMessage(places, r);
        records.push_back(r);
    }

    const auto* bytes = reinterpret_cast<const char*>(records.data());
    if (!writeAll(fd, bytes, records.size() * sizeof(RXCALL))) {
        logLine("cannot append to " + historyPath + ": " + std::strerror(errno));
        // Take back what was appended, so that the history stays whole records.
        if (::ftruncate(fd, current.st_size) != 0)
            logLine("cannot restore the size of " + historyPath);
        ::close(fd);
        return false;
    }
    return ::close(fd) == 0;
}
