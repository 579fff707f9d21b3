/*
 * Runs the program as a systemd service, with one run file per profile that says what to start and
 * how. CServiceParams holds the user's settings and converts them to and from name=value text;
 * WriteRunFile checks them, builds a RunFile from them and writes it to the service run folder,
 * and RunFile::Parse reads that format back. CService carries out the systemd operations, each of
 * which first passes openManager and, where the service must already exist, openService.
 * CServiceSetup makes a new CService for each operation and copies its error text on failure. Two
 * replaceable checks, for administrator rights and for accounts, are shared by the whole process
 * under one mutex.
 */
#include "foundation/core/service.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/process.h"
#include "foundation/core/tfile.h"
#include "platform/cmdline.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/servicemanager.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace {

constexpr std::size_t kMaximumReason = 512;
// Counted in bytes: WriteRunFile accepts an account name of 31 bytes and refuses one of 32.
constexpr std::size_t kAccountLimit = 31;
const char* const kServiceDescription = "Runs Dovrin when system starts";

// Guards both adminTest() and accountCheck(). All three are function-local statics built on first
// use, so a hook can be set even while another source file's statics are being initialised.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::function<bool()>& adminTest() {
    static std::function<bool()> test;
    return test;
}

std::function<bool(const std::string&)>& accountCheck() {
    static std::function<bool(const std::string&)> check;
    return check;
}

// Copies the hook under the lock and runs it after the lock is released. The mutex is not
// recursive, so a test that called SetAdminTest while it was held would block itself.
bool isAdministrator() {
    std::function<bool()> test;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        test = adminTest();
    }
    return test ? test() : CProcess::IsAdministrator();
}

bool accountExists(const std::string& account) {
    std::function<bool(const std::string&)> check;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        check = accountCheck();
    }
    if (check) return check(account);
    // sysconf returns -1 when the system names no size, and the buffer then starts at 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. From
        // 16384 bytes it can double six times to 1 MiB; if that is still too small, the account
        // counts as not found.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // getpwnam_r returns 0 with a null result for an unknown name, so both must be tested. A
        // failed lookup also gives false, which makes WriteRunFile refuse the account.
        return error == 0 && found != nullptr;
    }
}

bool hasControlCharacter(const std::string& text) {
    // Without the cast, the bytes of UTF-8 letters would be negative where char is signed and
    // would count as control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The leading integer of a text: blanks, an optional sign, digits; 0 without digits. Values
// beyond the range saturate.
std::int64_t leadingNumber(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) return 0;
    bool negative = false;
    // One sign at most is taken, and reading stops at the first character that is not a digit:
    // "-5x" gives -5 and "x5" gives 0.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // The test comes before the multiplication, so nothing overflows. With 922337203685477580
        // read so far, a next digit 7 gives exactly the maximum, while 8 exceeds the bound and
        // saturates. A saturated value stays there for all further digits, and its negation still
        // fits.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

// A whole decimal number; 0 for anything else. Values beyond 32 bits saturate.
std::int32_t wholeNumber(const std::string& text) {
    std::string t = platform::text::trim(text, platform::text::kBlanks);
    std::int64_t value = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // std::from_chars accepts a minus sign but not a plus sign, so the plus is skipped by hand.
    if (first != last && *first == '+') ++first;
    auto [end, error] = std::from_chars(first, last, value);
    // Text after the digits makes the whole value 0, so "12s" is 0, not 12. For a number out of
    // range from_chars still moves past all digits, so such a number gets through here and is
    // saturated below.
    if (first == last || end != last) return 0;
    if (error == std::errc::result_out_of_range)
        value = t.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                 : std::numeric_limits<std::int64_t>::max();
    else if (error != std::errc())
        return 0;
    value = std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(value);
}

// WriteRunFile (through RunFileName) and DeleteRunFile both get the path here, so they agree on
// the file of a profile. The empty profile uses "Default.run".
std::string runFileNameOf(const std::string& profile) {
    return platform::serviceRunFolder() + (profile.empty() ? std::string("Default") : profile) +
           ".run";
}

} // namespace

// --- CServiceParams ----------------------------------------------------------------------------

CServiceParams::CServiceParams() = default;

// Clears the four stored fields first, so a name missing from the text does not keep its old
// value. ProgramPath is not part of the text: it stays as it was, and Normalize fills it in when
// it is empty.
void CServiceParams::FromText(const std::string& text) {
    // Separate flags are needed because a value may be empty: a first line "UserName=" still wins
    // over a later one with a name.
    bool seenUser = false, seenLogon = false, seenPassword = false, seenWait = false;
    UserName.clear();
    LogonName.clear();
    Password.clear();
    WaitTime = 0;
    for (std::string_view line : platform::text::splitLines(text, platform::text::LineEnd::Lf)) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name = platform::text::trim(line.substr(0, eq), platform::text::kBlanks);
        // Only the first '=' separates, so a value that contains '=' itself stays whole.
        std::string value(line.substr(eq + 1));
        // The first line of a name counts, as with any name=value list.
        if (CTString::EqualsNoCase(name, "UserName") && !seenUser) {
            UserName = value;
            seenUser = true;
        } else if (CTString::EqualsNoCase(name, "LogonName") && !seenLogon) {
            LogonName = value;
            seenLogon = true;
        } else if (CTString::EqualsNoCase(name, "Password") && !seenPassword) {
            Password = CTString::Unscramble(platform::text::trim(value, platform::text::kBlanks));
            seenPassword = true;
        } else if (CTString::EqualsNoCase(name, "WaitTime") && !seenWait) {
            WaitTime = wholeNumber(value);
            seenWait = true;
        }
    }
    Normalize();
}

// The password goes out scrambled, the form FromText expects. ProgramPath is left out, so it does
// not survive a round trip through the text.
std::string CServiceParams::ToText() const {
    return "WaitTime=" + std::to_string(WaitTime) + "\r\n" + "LogonName=" + LogonName + "\r\n" +
           "Password=" + CTString::Scramble(Password) + "\r\n" + "UserName=" + UserName + "\r\n";
}

// Brings the fields into the form the rest of the code relies on; FromText and WriteRunFile both
// call it. The text "(null)" counts as empty, and it is compared after trimming, so blanks around
// it do not matter.
void CServiceParams::Normalize() {
    auto clean = [](std::string& text) {
        text = platform::text::trim(text, platform::text::kBlanks);
        if (text == "(null)") text.clear();
    };
    clean(UserName);
    clean(LogonName);
    clean(Password);
    if (ProgramPath.empty() || ProgramPath == "(null)") ProgramPath = CProcess::ProgramFile();
    // WaitTime is in seconds and ends up between 0 and 200. A negative value becomes 1 rather than
    // 0: -5 gives 1, 0 stays 0 and 500 gives 200.
    if (WaitTime < 0) WaitTime = 1;
    if (WaitTime > 200) WaitTime = 200;
}

std::string CServiceParams::RunFileName() const {
    return runFileNameOf(UserName);
}

// --- RunFile -----------------------------------------------------------------------------------

bool RunFile::Read(const std::string& fileName, std::string* error) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        // errno is saved before the message is built, since the string allocations may change it.
        // When the stream left no code, the text for a missing file is used.
        int code = errno;
        if (error)
            *error = "Failed to read run file \"" + fileName + "\" " +
                     std::strerror(code ? code : ENOENT);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "Failed to read run file \"" + fileName + "\"";
        return false;
    }
    std::string reason;
    // Parse knows nothing of the file, so its reason gets the file name put in front here. An
    // empty file passes, with every field at its default.
    if (!Parse(text.str(), &reason)) {
        if (error) *error = "Run file \"" + fileName + "\": " + reason;
        return false;
    }
    return true;
}

// Starts from a new RunFile, so keys missing from the text have their defaults. An overlong value
// ends the parse with false; the keys read before it are already stored, so the fields must not be
// used after a failure.
bool RunFile::Parse(const std::string& text, std::string* error) {
    *this = RunFile();
    // Ties a key name to the member it fills, the longest value allowed in bytes, and whether it
    // has been met already.
    struct Key {
        const char* name;
        std::string* value;
        std::size_t limit;
        bool seen;
    };
    Key keys[] = {
        {"CommandLine", &CommandLine, kCommandLineLimit, false},
        {"UserInterface", &UserInterface, kUserInterfaceLimit, false},
        {"PauseStart", &PauseStart, kNumberLimit, false},
        {"PauseEnd", &PauseEnd, kNumberLimit, false},
        {"StayAlive", &StayAlive, kStayAliveLimit, false},
        {"NormalExit", &NormalExit, kListLimit, false},
        {"UserName", &UserName, kListLimit, false},
        {"Password", &Password, kListLimit, false},
    };
    bool inProcess = false;
    for (std::string_view raw : platform::text::splitLines(text, platform::text::LineEnd::Lf)) {
        std::string line = platform::text::trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // Any section header switches reading on or off, and one without a closing bracket
            // switches it off. In "[Process]" the bracket is at index 8, so the 7 characters from
            // index 1 are compared, without regard to case or inner blanks.
            inProcess = close != std::string::npos &&
                        CTString::EqualsNoCase(
                            platform::text::trim(std::string_view(line).substr(1, close - 1),
                                                 platform::text::kBlanks),
                            "Process");
            continue;
        }
        if (!inProcess) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name =
            platform::text::trim(std::string_view(line).substr(0, eq), platform::text::kBlanks);
        std::string value =
            platform::text::trim(std::string_view(line).substr(eq + 1), platform::text::kBlanks);
        for (Key& key : keys) {
            // The first line of a key counts. A repeated one is skipped before its length is
            // checked, so it cannot make the parse fail.
            if (key.seen || !CTString::EqualsNoCase(name, key.name)) continue;
            key.seen = true;
            // A value of exactly the limit is still accepted.
            if (value.size() > key.limit) {
                if (error)
                    *error = std::string(key.name) + " is longer than " +
                             std::to_string(key.limit) + " characters";
                return false;
            }
            *key.value = value;
        }
    }
    return true;
}

// Values are written as they are, without escaping, so a line break inside one would begin a new
// line for Parse. WriteRunFile therefore refuses control characters in the account and the program
// path. The password is not scrambled here either; the caller must set it in that form.
std::string RunFile::Text() const {
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\r\n"; };
    line("[Process]");
    line("CommandLine=" + CommandLine);
    line("UserInterface=" + UserInterface);
    line("PauseStart=" + PauseStart);
    line("PauseEnd=" + PauseEnd);
    line("StayAlive=" + StayAlive);
    line("NormalExit=" + NormalExit);
    line("UserName=" + UserName);
    line("Password=" + Password);
    return text;
}

std::vector<std::string> RunFile::Arguments() const {
    // Undoes the quoting that WriteRunFile applies with quoteArgument: the program comes first,
    // then the profile if there is one.
    return platform::splitCommandLine(CommandLine);
}

std::int64_t RunFile::PauseStartMs() const {
    // Milliseconds. Text after the number is ignored, so "5000 ms" still gives 5000.
    return leadingNumber(PauseStart);
}

std::int64_t RunFile::PauseEndMs() const {
    return leadingNumber(PauseEnd);
}

bool RunFile::StaysAlive() const {
    // Only a number other than 0 counts: "1" is true, while "yes" has no digits and gives false.
    return leadingNumber(StayAlive) != 0;
}

std::vector<std::string> RunFile::List() {
    return CTFile::ListFiles(platform::serviceRunFolder() + "*.run");
}

// --- CService ----------------------------------------------------------------------------------

void CService::SetAdminTest(std::function<bool()> test) {
    // Setting an empty function brings back CProcess::IsAdministrator(), because isAdministrator()
    // calls the hook only when it holds something.
    std::lock_guard<std::mutex> lock(hookMutex());
    adminTest() = std::move(test);
}

void CService::setError(const std::string& message, const std::string& reason) {
    std::string r = reason.size() > kMaximumReason ? reason.substr(0, kMaximumReason) : reason;
    errorText_ = message;
    // The reason follows the message with a separator; messages that end in a blank or a line
    // break bring their own.
    if (!message.empty() && message.back() != ' ' && message.back() != '\n') errorText_ += ' ';
    errorText_ += r;
}

// Opens no handle, so there is nothing to close; it only checks that the operation can be tried.
// systemd is tested first, so a computer without it gets that reason instead of a complaint about
// rights. Even the plain query of Exists needs administrator rights because of this.
bool CService::openManager() {
    if (!platform::systemdRunning()) {
        setError("OpenSCManager failed", "systemd is not running on this computer");
        return false;
    }
    if (!isAdministrator()) {
        setError("OpenSCManager failed", std::strerror(EACCES));
        return false;
    }
    return true;
}

// Call it after openManager. A missing service gets a text that names its unit, while a failed
// lookup leaves the switch and reports the reason from the lookup.
bool CService::openService(const std::string& serviceName) {
    std::string reason;
    switch (platform::lookUpService(serviceName, reason)) {
    case platform::ServiceLookup::Present:
        return true;
    case platform::ServiceLookup::Missing:
        setError("OpenService failed",
                 "The service " + platform::serviceUnitName(serviceName) + " is not installed.");
        return false;
    case platform::ServiceLookup::Failed:
        break;
    }
    setError("OpenService failed", reason);
    return false;
}

// False has three causes: openManager refused, the lookup failed, or the service is missing. The
// last one leaves the error text untouched, so only the text can tell a caller about the other
// two.
bool CService::Exists(const std::string& serviceName) {
    if (!openManager()) return false;
    std::string reason;
    platform::ServiceLookup found = platform::lookUpService(serviceName, reason);
    if (found == platform::ServiceLookup::Failed) setError("OpenService failed", reason);
    return found == platform::ServiceLookup::Present;
}

bool CService::Create(const std::string& serviceName, const std::string& displayName,
                      bool /*interactive*/, const std::string& program,
                      const std::string& description) {
    if (!openManager()) return false;
    platform::ServiceUnit unit;
    unit.name = serviceName;
    // The unit has a single description, so both texts are joined, as in "Name - What it does";
    // without a description the display name stands alone.
    unit.description = description.empty() ? displayName : displayName + " - " + description;
    unit.program = program;
    platform::ServiceReply reply = platform::createService(unit);
    if (reply.ok) return true;
    setError(platform::safeFormat("Failed to create service %s\n", serviceName), reply.reason);
    return false;
}

bool CService::Delete(const std::string& serviceName) {
    // The order matters: openManager reports a lack of systemd or of rights before the service is
    // looked up. Deleting a service that is not installed is a failure, not a success.
    if (!openManager() || !openService(serviceName)) return false;
    platform::ServiceReply reply = platform::deleteService(serviceName);
    if (reply.ok) return true;
    setError(platform::safeFormat("Failed to delete service %s ", serviceName), reply.reason);
    return false;
}

bool CService::Stop(const std::string& serviceName) {
    if (!openManager() || !openService(serviceName)) return false;
    platform::ServiceReply reply = platform::stopService(serviceName);
    // The code is printed in hexadecimal, so 10 appears as A. The message ends in a blank, after
    // which setError adds the reason directly.
    if (reply.ok) return true;
    setError(platform::safeFormat("ControlService failed, error code = %X ", reply.code),
             reply.reason);
    return false;
}

bool CService::Start(const std::string& serviceName) {
    // A missing service fails here and is not created; Install has to come first.
    if (!openManager() || !openService(serviceName)) return false;
    platform::ServiceReply reply = platform::startService(serviceName);
    if (reply.ok) return true;
    setError(platform::safeFormat("StartService failed, error code = %X ", reply.code),
             reply.reason);
    return false;
}

// --- CServiceSetup -----------------------------------------------------------------------------

void CServiceSetup::SetAccountCheck(std::function<bool(const std::string& account)> check) {
    // An empty function brings back the lookup in the system's account database. WriteRunFile does
    // not ask the check about an empty account or "System".
    std::lock_guard<std::mutex> lock(hookMutex());
    accountCheck() = std::move(check);
}

std::string CServiceSetup::ServiceProgram() {
    // The service program is expected in the folder of the running executable. Install hands this
    // path to the unit, so the service refers to the folder from which Install was run.
    return platform::joinPath(platform::executableFolder(), "PellixService");
}

bool CServiceSetup::IsInstalled() {
    CService service;
    bool installed = service.Exists(ServiceName);
    // Copied on every false, including the plain case of a service that is not installed, for
    // which Exists sets no text.
    if (!installed) errorText_ = service.ErrorText();
    return installed;
}

bool CServiceSetup::Install(bool interactive) {
    CService service;
    // An existing service is left as it is, including the program path in its unit. When Exists is
    // false because of an error, Create is still tried, and if it fails its own text is the one
    // reported.
    if (service.Exists(ServiceName)) return true;
    if (service.Create(ServiceName, DisplayName, interactive, ServiceProgram(),
                       kServiceDescription))
        return true;
    errorText_ = service.ErrorText();
    return false;
}

bool CServiceSetup::Remove() {
    CService service;
    if (service.Delete(ServiceName)) return true;
    errorText_ = service.ErrorText();
    return false;
}

bool CServiceSetup::Start() {
    CService service;
    if (service.Start(ServiceName)) return true;
    errorText_ = service.ErrorText();
    return false;
}

// Takes the parameters by value, so Normalize changes only the copy. All checks come before the
// folder or file is touched, so refused parameters leave an earlier run file as it was.
bool CServiceSetup::WriteRunFile(CServiceParams params) {
    params.Normalize();
    const std::string fileName = params.RunFileName();
    auto refuse = [this](const std::string& text) {
        errorText_ = text;
        return false;
    };

    // The profile becomes a file name and an argument of a program started as root's choice.
    if (!CTFile::IsValidProfileName(params.UserName))
        return refuse("The profile name \"" + params.UserName +
                      "\" cannot be used for the service run file");

    // An account the service cannot find would make it start the program as root.
    const std::string& account = params.LogonName;
    // An empty name and "System", in any case, skip the account checks.
    if (!account.empty() && !CTString::EqualsNoCase(account, "System")) {
        if (account.size() > kAccountLimit)
            return refuse("The account name \"" + account + "\" is longer than " +
                          std::to_string(kAccountLimit) + " characters");
        // The control character test runs first, so such a name never reaches the lookup.
        if (hasControlCharacter(account) || !accountExists(account))
            return refuse("There is no account \"" + account + "\" on this computer");
    }

    // The run file is split into lines before the quotes of the command line are looked at, so
    // quoting would not protect a line break in the path.
    if (hasControlCharacter(params.ProgramPath))
        return refuse("The program path \"" + params.ProgramPath +
                      "\" cannot be written to the service run file");
    // An empty profile adds no argument at all, not an empty one; the blank left at the end goes
    // when Parse trims the value.
    std::string commandLine = platform::quoteArgument(params.ProgramPath, true) + " ";
    if (!params.UserName.empty()) commandLine += platform::quoteArgument(params.UserName, true);
    // Parse applies the same limit, so a longer line would give a file that cannot be read back.
    if (commandLine.size() > RunFile::kCommandLineLimit)
        return refuse("The service command line is longer than " +
                      std::to_string(RunFile::kCommandLineLimit) + " characters");

    RunFile run;
    run.CommandLine = commandLine;
    run.UserInterface = "yes";
    // Seconds become milliseconds: a WaitTime of 5 is written as "5000", which PauseStartMs()
    // reads back. Normalize keeps the result at 200000 or less.
    run.PauseStart = std::to_string(static_cast<std::int64_t>(params.WaitTime) * 1000);
    run.PauseEnd = "1000";
    run.StayAlive = "1";
    run.NormalExit = "2";
    // This is the account to run under, from LogonName. The profile, which CServiceParams calls
    // UserName, travels in the command line instead.
    run.UserName = account;
    // The account needs no password here, so none is stored.
    run.Password = CTString::Scramble("");

    const std::string folder = platform::serviceRunFolder();
    // Cleared so that a failure that sets no errno is reported as EACCES and not with the code of
    // some earlier call.
    errno = 0;
    if (!platform::makeFolders(folder, 0700)) {
        int code = errno ? errno : EACCES;
        return refuse("Failed to create run service file \"" + fileName + "\" " +
                      std::strerror(code));
    }
    // The call returns 0 on success and otherwise an error number, which the condition keeps for
    // the message. The folder is passed separately, so only the bare file name goes with it. Mode
    // 0600 limits the file to its owner.
    if (int code = platform::writeServiceFile(folder, CTFile::NameOf(fileName), run.Text(), 0600))
        return refuse("Failed to create run service file \"" + fileName + "\" " +
                      std::strerror(code));
    return true;
}

// True only when this call removed the file. A file that was already absent gives false without an
// error text of its own.
bool CServiceSetup::DeleteRunFile(const std::string& profile) {
    if (!CTFile::IsValidProfileName(profile)) {
        errorText_ = "The profile name \"" + profile + "\" cannot name a service run file";
        return false;
    }
    const std::string fileName = runFileNameOf(profile);
    bool deleted = false;
    if (CTFile::FileExists(fileName)) {
        if (::unlink(fileName.c_str()) == 0)
            deleted = true;
        else
            errorText_ =
                "Failed to delete run service file \"" + fileName + "\" " + std::strerror(errno);
    }
    // With the last run file gone, the service is removed as well, even if this call found nothing
    // to delete. The result speaks only of the file: a failed removal shows in errorText_ alone.
    // After a failed unlink the file still counts, so the service stays.
    if (CTFile::CountFiles(platform::serviceRunFolder() + "*.run") == 0) Remove();
    return deleted;
}
