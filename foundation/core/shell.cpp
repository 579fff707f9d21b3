/*
 * Starts programs, documents, web addresses, mail links and fax files through the desktop's own
 * tools. A request either starts a program directly or goes to xdg-open; to name a default
 * program, xdg-mime turns a MIME type into a desktop file id, and that file's Exec line becomes
 * the command. Each start ends in one result code, where a value above 32 means started. For lower
 * codes, the methods that report through ReportError leave the reason in errorText_, so a caller
 * reads that text after a false return.
 */
#include "foundation/core/shell.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "platform/cmdline.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kDesktopOpener = "xdg-open";

// Turns the error number of a start attempt into the codes that callers compare with 32. Causes
// without a case of their own, such as a denied permission, share kShellUnknownError, which
// ReasonText must be able to word.
int resultOfErrno(int error) {
    switch (error) {
    case 0:
        return kShellStarted;
    case ENOENT:
        return kShellFileNotFound;
    case ENOTDIR:
        return kShellPathNotFound;
    case ENOEXEC:
        return kShellBadFormat;
    default:
        return kShellUnknownError;
    }
}

// Follows symbolic links, so a link to a folder counts as one. A failed stat for whatever reason,
// a denied parent folder included, reads as "not a directory".
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute path, so that no file name can read as an option of the program it goes to.
std::string absolutePath(const std::string& file) {
    std::filesystem::path p(platform::diskPath(file));
    std::error_code ec;
    if (p.is_relative()) {
        // The error_code form keeps a vanished working directory from throwing; the path then
        // simply stays relative.
        std::filesystem::path absolute = std::filesystem::absolute(p, ec);
        if (!ec) p = absolute;
    }
    // Works on the text alone: "/tmp/a/../b.txt" becomes "/tmp/b.txt" without a look at the disk,
    // so symbolic links stay unresolved and the file need not exist.
    return p.lexically_normal().string();
}

// A variable that is set but empty counts as unset, so the fallback applies to both.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of a URI scheme at the start of the text (without its ":"), 0 when there is none.
// One letter does not count: it is a drive letter.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAsciiLetter(text[0])) return 0;
    std::size_t i = 1;
    while (i < text.size() && (isAsciiLetter(text[i]) || isAsciiDigit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    if (i < 2 || i >= text.size() || text[i] != ':') return 0;
    return i;
}

// True for an address that names its scheme: "scheme://..." or one of the schemes without a
// host part.
bool beginsWithScheme(std::string_view text) {
    std::size_t n = schemeLength(text);
    if (n == 0) return false;
    // The "//" or the list below is what separates an address from a host with a port: "host:8080"
    // has the scheme length 4, but "80" follows the colon and "host" is not listed, so the answer
    // is false. The substr cannot throw, because text[n] is the colon and n + 1 is therefore at
    // most the size.
    if (text.substr(n + 1, 2) == "//") return true;
    const std::string scheme = platform::text::asciiLower(text.substr(0, n));
    for (const char* known : {"mailto", "news", "tel", "callto", "sip", "about"})
        if (scheme == known) return true;
    return false;
}

// Percent-encoding: unreserved characters and those in keep stay, "%XX" escapes stay, every
// other byte becomes "%XX".
std::string percentEncode(std::string_view text, std::string_view keep) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned type matters for the table lookup below: as a signed char, byte 0xC3 would
        // be negative and index before the table. Here it gives "%C3".
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool unreserved = isAsciiLetter(static_cast<char>(c)) ||
                          isAsciiDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
                          c == '~';
        // A percent sign never passes by way of keep; it has to reach the escape test. "%41" keeps
        // its sign and the two digits follow as unreserved characters, while the sign in "100%"
        // becomes "%25".
        if (unreserved || (c != '%' && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
                   isHexDigit(text[i + 2])) {
            out += '%';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The default application of a MIME type as a desktop file id; "" when there is none.
std::string defaultDesktopId(const std::string& mimeType) {
    // A leading "-" would be read by xdg-mime as an option.
    if (mimeType.empty() || mimeType.front() == '-') return "";
    std::string output;
    if (platform::runProgram("xdg-mime", {"query", "default", mimeType}, &output) != 0) return "";
    std::string id = CTString::Trim(output.substr(0, output.find('\n')));
    const std::string suffix = ".desktop";
    if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix))
        return "";
    // The id is appended to folder names in findDesktopFileIn, so a slash in it could lead out of
    // the applications folder.
    if (id.find('/') != std::string::npos || id.front() == '.') return "";
    return id;
}

// The desktop file of an id in one applications folder: the id itself, or with each "-"
// standing for a sub-folder.
std::string findDesktopFileIn(const std::string& folder, const std::string& id, int depth = 0) {
    std::string direct = folder + "/" + id;
    struct stat st {};
    if (::stat(direct.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return direct;
    if (depth > 4) return "";
    // Each dash is tried in turn, and the rest of the id is searched one level down. For
    // "a-b-c.desktop" that is "b-c.desktop" in folder "a", then "c.desktop" in folder "a-b". The
    // depth test above ends this after five nested folders, where only the direct name is still
    // tried.
    for (std::size_t dash = id.find('-'); dash != std::string::npos;
         dash = id.find('-', dash + 1)) {
        std::string sub = folder + "/" + id.substr(0, dash);
        if (!isDirectory(sub)) continue;
        std::string found = findDesktopFileIn(sub, id.substr(dash + 1), depth + 1);
        if (!found.empty()) return found;
    }
    return "";
}

std::string findDesktopFile(const std::string& id) {
    std::vector<std::string> folders;
    // The first match wins, so the user's own folder comes before the system ones and a desktop
    // file there overrides one of the same id installed for everybody.
    folders.push_back(envOr("XDG_DATA_HOME", envOr("HOME", "") + "/.local/share"));
    for (const std::string& dir :
         platform::text::splitNonEmpty(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        folders.push_back(dir);
    for (const std::string& folder : folders) {
        std::string found = findDesktopFileIn(folder + "/applications", id);
        if (!found.empty()) return found;
    }
    return "";
}

// The string escapes of desktop entry values (\s, \n, \t, \r, \\); other backslashes stay for
// the Exec quoting rules.
std::string unescapeDesktopValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        char next = value[i + 1];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += next;
            break;
        }
        // Skips the second character of the pair, so that it is not read again: two backslashes
        // followed by "s" give one backslash and "s", not a backslash and a space.
        ++i;
    }
    return out;
}

// The Exec value of the desktop file's main group.
std::string desktopExec(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = CTString::Trim(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        if (trimmed.front() == '[') {
            // Other groups, such as those of desktop actions, can have Exec lines of their own;
            // only a line inside the main group may be returned.
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        std::size_t eq = trimmed.find('=');
        if (eq == std::string::npos) continue;
        if (CTString::Trim(trimmed.substr(0, eq)) != "Exec") continue;
        return unescapeDesktopValue(CTString::Trim(trimmed.substr(eq + 1)));
    }
    return "";
}

// The command up to the argument that holds the first field code ("%f", "%1", ...; "%%" is a
// literal percent sign); the whole command when there is none.
std::string cutAtFileArgument(const std::string& command) {
    // Everything from the argument with the field code onwards is dropped, not just the code:
    // "viewer --open %f --new" becomes "viewer --open", and "viewer --file=%f" becomes "viewer".
    // CommandWithFile later appends the file at the end. Working on offsets into the command keeps
    // the quoting of the remaining text as it was.
    for (const platform::CommandLinePart& part : platform::splitCommandLineParts(command)) {
        for (std::size_t i = part.begin; i < part.end; ++i) {
            if (command[i] != '%') continue;
            if (i + 1 < part.end && command[i + 1] == '%') {
                ++i;
                continue;
            }
            std::string kept = command.substr(0, part.begin);
            std::size_t last = kept.find_last_not_of(" \t");
            return last == std::string::npos ? std::string() : kept.substr(0, last + 1);
        }
    }
    return command;
}

} // namespace

CShell::CShell() = default;

CShell::CShell(bool showErrors) : showErrors_(showErrors) {}

std::string CShell::ReasonText(int resultCode) {
    switch (resultCode) {
    case kShellOutOfResources:
        return "The system is out of memory or resources.";
    case kShellFileNotFound:
        return "The file was not found.";
    case kShellPathNotFound:
        return "The specified path was not found.";
    case kShellBadFormat:
        return "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).";
    case kShellSharingViolation:
        return "A sharing violation occurred.";
    case kShellAssociationIncomplete:
        return "The filename association is incomplete or invalid.";
    case kShellDdeTimeout:
        return "The DDE transaction could not be completed because the request timed out.";
    case kShellDdeFailed:
        return "The DDE transaction failed.";
    case kShellDdeBusy:
        return "The DDE transaction could not be completed because other DDE transactions were "
               "being processed.";
    case kShellNoAssociation:
        return "There is no application associated with the given filename extension.";
    default:
        return "Unknown";
    }
}

// Builds, for example, "Failed to open(a.txt) Reason:The file was not found." The text is stored
// whether or not a box is shown. The return value is the length of the text, not the result code.
int CShell::ReportError(int resultCode, const std::string& action, const std::string& target) {
    errorText_ = "Failed to " + action + "(" + target + ") Reason:" + ReasonText(resultCode);
    if (showErrors_) ShowPlainBox(errorText_, "", kBoxSystemModal);
    return static_cast<int>(errorText_.size());
}

int CShell::openWithDesktop(const std::string& target) {
    return resultOfErrno(platform::startDetached(kDesktopOpener, {target}));
}

std::vector<std::string> CShell::CommandWithFile(const std::string& command,
                                                 const std::string& file) {
    // The command is split before the file name goes in, so a name with spaces stays one argument:
    // "viewer -p %1" with "/tmp/a b.tif" gives "viewer", "-p" and "/tmp/a b.tif". The loop starts
    // at 1 because the program's own name is not a place for the file. Without a "%1" the file
    // becomes the last argument.
    std::vector<std::string> arguments = platform::splitCommandLine(command);
    if (arguments.empty()) return arguments;
    bool placed = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].find("%1") == std::string::npos) continue;
        arguments[i] = CTString::ReplaceAll(arguments[i], "%1", file);
        placed = true;
    }
    if (!placed) arguments.push_back(file);
    return arguments;
}

int CShell::startWithFile(const std::string& command, const std::string& file) {
    std::vector<std::string> arguments = CommandWithFile(command, file);
    // Must come before front(), which is undefined on an empty vector.
    if (arguments.empty()) return kShellFileNotFound;
    std::string program = arguments.front();
    arguments.erase(arguments.begin());
    return resultOfErrno(platform::startDetached(program, arguments));
}

CShell::Command CShell::SplitCommand(const std::string& command) {
    // Only a closed pair of quotes separates the file from its arguments: "my app" in quotes
    // followed by -x gives the file my app and the argument -x. Without such a pair the whole text
    // is the file, spaces included, and there are no arguments.
    Command split{command, {}};
    std::string parameters;
    std::size_t open = command.find('"');
    std::size_t close = open == std::string::npos ? open : command.find('"', open + 1);
    if (close != std::string::npos) {
        split.file = command.substr(open + 1, close - open - 1);
        parameters = command.substr(close + 1);
    }
    for (const QString& a : QProcess::splitCommand(QString::fromStdString(parameters)))
        split.arguments.push_back(a.toStdString());
    return split;
}

bool CShell::Open(const std::string& command) {
    const Command split = SplitCommand(command);
    return OpenFile(split.file, split.arguments);
}

bool CShell::OpenFile(const std::string& file, const std::vector<std::string>& arguments) {
    if (CTString::Trim(file).empty()) {
        ReportError(kShellFileNotFound, "open", file);
        return false;
    }

    std::string path = absolutePath(file);
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    // Existence is tested first, so a file on disk wins over an address of the same spelling. The
    // opener gets the text as passed in, because absolutePath would have put the working directory
    // in front and merged the "//".
    if (!exists && beginsWithScheme(file)) {
        int code = openWithDesktop(file);
        if (code > 32) return true;
        ReportError(code, "open", file);
        return false;
    }
    if (!exists) {
        std::string folder = std::filesystem::path(path).parent_path().string();
        // Tells a missing file in an existing folder from a missing folder.
        ReportError(isDirectory(folder) ? kShellFileNotFound : kShellPathNotFound, "open", file);
        return false;
    }

    int code;
    // Folders usually have the execute bit as well, hence the test for a regular file. A program
    // runs in its own folder with the arguments; a document goes to the desktop without them.
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
        code = resultOfErrno(platform::startDetached(path, arguments, CTFile::FolderOf(path)));
    } else {
        QMimeDatabase mime;
        std::string type = mime.mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
        // Looking up the default application first allows a missing association to be reported as
        // such.
        code = defaultDesktopId(type).empty() ? kShellNoAssociation : openWithDesktop(path);
    }
    if (code > 32) return true;
    ReportError(code, "open", file);
    return false;
}

std::string CShell::BrowserAddress(const std::string& address) {
    std::string trimmed = CTString::Trim(address);
    return beginsWithScheme(trimmed) ? trimmed : "http://" + trimmed;
}

bool CShell::OpenURL(const std::string& address) {
    std::string target = BrowserAddress(address);
    int code = openWithDesktop(target);
    if (code > 32) return true;
    ReportError(code, "open browswer", target);
    return false;
}

std::string CShell::MailToAddress(const std::string& address, const std::string& subject,
                                  const std::string& body) {
    // "?" and "&" are not in the keep list, so an address cannot begin header fields of its own;
    // "@" and "," stay for one or several recipients.
    std::string link = "mailto:" + percentEncode(CTString::Trim(address), "@,+!$'*;:=");
    if (!subject.empty()) link += "?subject=" + percentEncode(subject, "");
    // The first field follows "?" and a second one "&". Subject "Q&A" with body "Hi" ends in
    // "?subject=Q%26A&body=Hi"; an unencoded "&" would end the subject early.
    if (!body.empty()) link += (subject.empty() ? "?body=" : "&body=") + percentEncode(body, "");
    return link;
}

bool CShell::SendMail(const std::string& address, const std::string& subject,
                      const std::string& body) {
    int code = openWithDesktop(MailToAddress(address, subject, body));
    if (code > 32) return true;
    ReportError(code, "send mail", address);
    return false;
}

bool CShell::OpenInNotepad(const std::string& file) {
    // The editor is the default for plain text whatever the type of the file itself, so a log or
    // configuration file opens there too.
    std::string editor = ProgramForMimeType("text/plain");
    int code = editor.empty() ? kShellNoAssociation : startWithFile(editor, absolutePath(file));
    if (code > 32) return true;
    ReportError(code, "open", "notepad.exe");
    return false;
}

bool CShell::OpenInSpreadsheet(const std::string& file) {
    // Tries the program for .xls files, then the one for CSV, and last leaves the choice to the
    // desktop by the file's own type. The results of the starts are not passed on.
    std::string program = AssociatedProgram("*.xls");
    if (program.empty()) program = ProgramForMimeType("text/csv");
    std::string path = absolutePath(file);
    if (program.empty())
        openWithDesktop(path);
    else
        startWithFile(program, path);
    return true;
}

std::string CShell::ProgramForMimeType(const std::string& mimeType) {
    // Each step of the lookup may come up empty, and "" then tells the caller that there is no
    // usable program.
    std::string id = defaultDesktopId(mimeType);
    if (id.empty()) return "";
    std::string desktopFile = findDesktopFile(id);
    if (desktopFile.empty()) return "";
    return cutAtFileArgument(desktopExec(desktopFile));
}

std::string CShell::AssociatedProgram(const std::string& fileName) {
    std::string extension = CTFile::ExtensionOf(fileName);
    if (extension.empty()) return "";
    if (extension.front() != '.') extension.insert(extension.begin(), '.');
    QMimeDatabase mime;
    // Only the extension counts, so a pattern such as "*.xls" works as well as a real path: both
    // are looked up as "x.xls". The match is by name, and no file needs to exist.
    QList<QMimeType> types = mime.mimeTypesForFileName(QString::fromStdString("x" + extension));
    if (types.isEmpty()) return "";
    return ProgramForMimeType(types.front().name().toStdString());
}

std::string CShell::CoverPageEditor() {
    std::string editor = AssociatedProgram("*.cpe");
    return editor.empty() ? AssociatedProgram("*.cov") : editor;
}

// False means only that the fax file does not exist. A viewer that fails to start is shown in a
// box and still gives true.
bool CShell::ViewFax(const std::string& profile, const std::string& faxFile) {
    CRegistry settings;
    settings.SetSubKey(profile);
    int choice = settings.ReadInt("FView", "1");

    if (choice == 5) {
        // Filled by the main program while the fax viewer server can be used.
        const FaxViewerHook hook = GetFoundationHooks().faxViewer;
        bool shown = false;
        bool raised = false;
        if (hook) {
            try {
                shown = hook(faxFile);
            } catch (...) {
                // An exception from the hook skips the "unable to use" box, and the fax goes on to
                // the default viewer like any other.
                raised = true;
            }
        }
        if (shown) return true;
        if (!raised)
            ShowPlainBox("Unable to use this fax viewer. This viewer is new and might not be "
                         "installed yet.",
                         "", kBoxOk);
    }

    if (!CTFile::FileExists(faxFile)) {
        ShowPlainBox("Fax file " + faxFile + " does not exist.", "", kBoxOk);
        return false;
    }

    std::string program;
    // Choice 5 arrives here when its viewer did not show the fax; it matches no case, so program
    // stays empty and the TIFF default below applies.
    switch (choice) {
    case 2:
        program = AssociatedProgram(faxFile);
        break;
    case 3:
        program = settings.ReadString("FViewProgram");
        break;
    case 4:
        program = AssociatedProgram("*.html");
        break;
    default:
        break;
    }
    // Choice 1, and every choice that gives nothing: the desktop's TIFF viewer.
    if (CTString::Trim(program).empty()) program = ProgramForMimeType("image/tiff");

    std::string path = absolutePath(faxFile);
    // A configured program may hold "%1" where the file belongs; startWithFile fills it in or
    // appends the path.
    int code = program.empty() ? openWithDesktop(path) : startWithFile(program, path);
    if (code <= 32)
        ShowPlainBox("Can't run application " + (program.empty() ? kDesktopOpener : program) +
                         " to view fax",
                     "", kBoxOk);
    return true;
}

std::string CShell::WindowsVersionName() {
    return "";
}
