/*
 * Turns one recorded call into a backup copy of its message and a line in a text log. The settings
 * come from name=value text and supply the folder, the log file and the templates for file name
 * and log line. CopyMessage returns the path it wrote, or an empty string on failure, and that
 * path is what AppendLogLine expects as backupPath, so the copy has to be made first. Both
 * formatters share CallerName: whichever runs first fills it from the record, and it then stays.
 * SpreadsheetCopy works apart from this, on a finished log.
 */
#include "setup/messagebackup.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/log.h"
#include "foundation/core/mp3encode.h"
#include "foundation/core/stringliststore.h"
#include "foundation/core/tfile.h"
#include "mailbox/caller.h"
#include "platform/clock.h"

#include <fmt/format.h>

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string appFolder() {
    return CTFile().AppFolder();
}

std::string slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The cast matters where char is signed: bytes of a UTF-8 name above 127 would otherwise be
// negative, pass the test for below 32 and be dropped.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
}

QDateTime localTimeOf(std::int64_t unixSeconds) {
    return QDateTime::fromSecsSinceEpoch(unixSeconds);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CBackupLogSettings

CBackupLogSettings::CBackupLogSettings()
    : LogFile(DefaultFolder() + "MyLoggedCalls.txt"), BackupFolder(DefaultFolder()) {}

std::string CBackupLogSettings::DefaultFolder() {
    return appFolder() + "LOGS/";
}

// The result ends in '/', so callers can append a file name directly. A relative folder is placed
// under the application folder, and an empty one means the default.
std::string CBackupLogSettings::NormalFolder(const std::string& folder) {
    std::string f = slashes(folder);
    if (f.empty()) return DefaultFolder();
    if (f.front() != '/') f = appFolder() + f;
    if (f.back() != '/') f += '/';
    // File names can be case-sensitive, so "Logs", "logs/" and "LOGS" all have to end as the
    // single spelling DefaultFolder uses, or the logs would be spread over several folders.
    if (CTString::EqualsNoCase(f, appFolder() + "logs/")) return DefaultFolder();
    return f;
}

// An empty name stays empty, and a bare name goes into the application folder itself, not into
// LOGS. With a folder part, "Logs\calls.txt" becomes "Logs/calls.txt", is cut after the slash, and
// comes back as the default folder plus "calls.txt".
std::string CBackupLogSettings::NormalFile(const std::string& file) {
    std::string f = slashes(file);
    if (f.empty()) return f;
    const std::size_t slash = f.rfind('/');
    if (slash == std::string::npos) return appFolder() + f;
    return NormalFolder(f.substr(0, slash + 1)) + f.substr(slash + 1);
}

// A missing or empty value leaves the field as it was, so partial text can be read over the
// defaults, but an empty value cannot clear a field.
void CBackupLogSettings::FromText(const std::string& text) {
    const CStringListStore store(text);
    auto flag = [&](const char* name, bool& field) {
        if (!store.GetValue(name).empty()) field = store.ReadInt(name, field ? 1 : 0) != 0;
    };
    auto textField = [&](const char* name, std::string& field) {
        const std::string value = store.GetValue(name);
        if (!value.empty()) field = value;
    };
    flag("MP3", UseMP3);
    flag("FAX", BackupFaxes);
    flag("CPY", JustCopy);
    textField("FFMT", FileNameFormat);
    textField("LFMT", LogLineFormat);
    textField("LFILE", LogFile);
    textField("DIR", BackupFolder);
    // Done after all values are read, so paths kept from before are normalised as well as new
    // ones.
    LogFile = NormalFile(LogFile);
    BackupFolder = NormalFolder(BackupFolder);
}

std::string CBackupLogSettings::ToText() const {
    CStringListStore store;
    store.SetValue("MP3", UseMP3 ? "1" : "0");
    store.SetValue("FAX", BackupFaxes ? "1" : "0");
    store.SetValue("CPY", JustCopy ? "1" : "0");
    store.SetValue("FFMT", FileNameFormat);
    store.SetValue("LFMT", LogLineFormat);
    store.SetValue("LFILE", LogFile);
    store.SetValue("DIR", BackupFolder);
    return store.GetText();
}

// ---------------------------------------------------------------------------------------------
// CBackup

std::string CBackup::NameSafe(const std::string& value) {
    // Separators go first, then leading dots, so dots that stood behind a slash are caught too:
    // "../a.wav" becomes "..a.wav" and then "a.wav". A value of dots alone gives an empty string,
    // which callers must expect.
    std::string out;
    for (char c : value)
        if (c != '/' && c != '\\' && !isControl(c)) out += c;
    const std::size_t first = out.find_first_not_of('.');
    return first == std::string::npos ? std::string() : out.substr(first);
}

std::string CBackup::LineSafe(const std::string& value) {
    // A tab or line break inside a value would start a new field or line in the log; a space keeps
    // the value in its place.
    std::string out = value;
    for (char& c : out)
        if (isControl(c)) c = ' ';
    return out;
}

// Values are padded to two digits, so "<month><day>-<hour><minutes>" for a voice call on 5 March
// at 9:07 gives "0305-0907.wav". A time that is not valid is replaced by the current one.
std::string CBackup::FormatFileName(const RXCALL* record) {
    if (!record) return {};
    QDateTime when = localTimeOf(record->Time);
    if (!when.isValid()) when = platform::clock().localDateTime();
    const QDate d = when.date();
    const QTime t = when.time();
    if (CallerName.empty()) CallerName = RXCALL::FieldText(record->Name);
    auto two = [](int v) { return fmt::format("{:02d}", v); };
    std::string name = Settings.FileNameFormat;
    name = CTString::ReplaceAll(name, "<year>", two(YearDigits(d.year())));
    name = CTString::ReplaceAll(name, "<month>", two(d.month()));
    name = CTString::ReplaceAll(name, "<day>", two(d.day()));
    name = CTString::ReplaceAll(name, "<hour>", two(t.hour()));
    name = CTString::ReplaceAll(name, "<minutes>", two(t.minute()));
    name = CTString::ReplaceAll(name, "<seconds>", two(t.second()));
    name = CTString::ReplaceAll(name, "<number>", NameSafe(RXCALL::FieldText(record->Number)));
    name = CTString::ReplaceAll(name, "<digits>", NameSafe(RXCALL::FieldText(record->Digits)));
    name = CTString::ReplaceAll(name, "<caller>", NameSafe(CallerName));
    // The extension follows the kind of record, not the template; everything except voice is named
    // as a fax image.
    if (record->Kind != kRxVoice)
        name += ".tif";
    else
        name += Settings.UseMP3 ? ".mp3" : ".wav";
    return name;
}

std::string CBackup::FormatLogLine(const RXCALL* record, const std::string& mailboxName) {
    if (!record) return {};
    const std::string type = record->Kind == kRxFax ? "Fax" : "Voice";
    std::string length = "NA";
    std::string msg;
    const std::string msgbkup = MessageBackupPath.empty() ? "none" : MessageBackupPath;
    const std::string file = RXCALL::FieldText(record->MessageFile);
    if (file.empty() || !CTFile::FileExists(file)) {
        msg = "none";
    } else if (record->Kind == kRxVoice) {
        length = CTTime().SecondsText(record->Length);
        msg = file;
    }
    std::string action = CCaller::ResultText(*record);
    if (action.empty()) action = "no action taken";
    if (CallerName.empty()) CallerName = RXCALL::FieldText(record->Name);
    const QDateTime when = localTimeOf(record->Time);

    // Tabs are put in before any value from the call, so a caller's name containing "<t>" stays
    // plain text and cannot shift the columns.
    std::string line = CTString::ReplaceAll(Settings.LogLineFormat, "<t>", "\t");
    line = CTString::ReplaceAll(line, "<mailbox>", LineSafe(mailboxName));
    line = CTString::ReplaceAll(line, "<name>", LineSafe(CallerName));
    line = CTString::ReplaceAll(line, "<number>", LineSafe(RXCALL::FieldText(record->Number)));
    line = CTString::ReplaceAll(line, "<action>", LineSafe(action));
    line = CTString::ReplaceAll(line, "<type>", type);
    line = CTString::ReplaceAll(line, "<date>", when.toString("M/d/yyyy").toStdString());
    line = CTString::ReplaceAll(line, "<time>", when.toString("h:mm:ss AP").toStdString());
    line = CTString::ReplaceAll(line, "<msg>", LineSafe(msg));
    line = CTString::ReplaceAll(line, "<msgbkup>", LineSafe(msgbkup));
    line = CTString::ReplaceAll(line, "<length>", length);
    return line;
}

std::string CBackup::encodeMP3(const std::string& wave, const std::string& target) {
    std::string input = CTFile::TempFolder() + "dvbkup-XXXXXX.wav";
    // The 4 is the length of ".wav", the suffix mkstemps keeps behind the six X's it replaces. The
    // call also creates the file, which reserves the name until the converter writes to it.
    const int fd = ::mkstemps(input.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    CtWave converter;
    if (!converter.ConvertTo32kHz(wave, input)) {
        std::remove(input.c_str());
        WriteDebugLine("BKUP: " + wave + " cannot be read for the MP3 copy");
        return {};
    }
    TMP3Encode encoder;
    // The encoder is a local object and its ErrorText is read after it ends, so it must not delete
    // itself.
    encoder.FreeOnTerminate = false;
    encoder.InputPath = input;
    encoder.TemporaryInput = true;
    encoder.OutputPath = target;
    encoder.Bitrate = 48;
    encoder.Start();
    while (encoder.Running())
        platform::clock().waitDispatching(20);
    // The loop only polls; this makes sure the thread has ended before its result is read and the
    // object is destroyed.
    encoder.wait();
    // An empty output counts as a failure even without an error text, and the remains are deleted,
    // so a returned path names a file with content.
    if (!encoder.ErrorText.empty() || CTFile::FileSize(target) <= 0) {
        WriteDebugLine("BKUP: the MP3 copy " + target + " failed: " + encoder.ErrorText);
        std::remove(target.c_str());
        return {};
    }
    return target;
}

std::string CBackup::CopyMessage(const RXCALL* record) {
    if (!record) return {};
    try {
        const std::string file = RXCALL::FieldText(record->MessageFile);
        const std::string base = Settings.JustCopy ? CTFile::NameOf(file) : FormatFileName(record);
        if (file.empty() || !CTFile::FileExists(file)) return {};
        const std::string folder = CBackupLogSettings::NormalFolder(Settings.BackupFolder);
        const bool mp3 = record->Kind == kRxVoice && Settings.UseMP3;
        // MP3 applies to voice messages even with JustCopy set; that setting then keeps only the
        // original name.
        const std::string extension = mp3 ? "mp3" : CTFile::ExtensionOf(base);
        // The template's own text may contain separators, so the whole name is cleaned once more:
        // "<month>/<day>" on 5 March gives "03/05.wav" and then "0305.wav".
        const std::string stem = NameSafe(base);
        // mkdir makes one level only, so the parent folder must exist. Mode 0700 keeps the
        // recordings to the owner.
        if (!CTFile().FolderExists(folder) && ::mkdir(folder.c_str(), 0700) != 0) {
            WriteDebugLine("BKUP: the backup folder " + folder + " cannot be made");
            return {};
        }
        const std::string target =
            CTFile::UniqueFileName(stem.empty() ? "message" : stem, extension, folder);
        // The final path must lie directly in the backup folder. The comparison includes the
        // trailing slash that NormalFolder adds.
        if (CTFile::FolderOf(target) != folder) {
            WriteDebugLine("BKUP: refused the backup name " + target + ": outside " + folder);
            return {};
        }
        if (mp3) return encodeMP3(file, target);
        CTFile copier;
        if (!copier.Copy(file, target)) {
            WriteDebugLine("BKUP: " + file + " cannot be copied to " + target + ": " +
                           copier.ErrorText());
            return {};
        }
        return target;
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("BKUP: the message copy failed: ") + e.what());
        return {};
    }
}

int CBackup::AppendLogLine(const RXCALL* record, const std::string& mailboxName,
                           const std::string& backupPath, const std::string& logFile) {
    try {
        // Set before FormatLogLine runs, which reads it for "<msgbkup>" and writes "none" when it
        // is empty.
        MessageBackupPath = backupPath;
        CTFile log;
        if (log.Open(CBackupLogSettings::NormalFile(logFile), kFileWrite) == kNoFileHandle)
            return 0;
        if (log.SeekEnd() < 0) {
            log.Close();
            return 0;
        }
        const std::string line = FormatLogLine(record, mailboxName) + "\r\n";
        // A partly written line counts as a failure too.
        const bool ok = log.Write(line.data(), line.size()) == std::int64_t(line.size());
        log.Close();
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Puts an apostrophe before a field that begins with =, +, - or @, so a spreadsheet shows it as
// text instead of calculating it: "Ann", tab, "+1555" becomes "Ann", tab, "'+1555". The same
// characters inside a field are left alone.
bool CBackup::SpreadsheetCopy(const std::string& logFile, const std::string& target) {
    CTFile in;
    const std::string text = in.ReadTextFile(logFile);
    if (!CTFile::FileExists(logFile)) return false;
    std::string out;
    bool fieldStart = true;
    for (char c : text) {
        if (fieldStart && (c == '=' || c == '+' || c == '-' || c == '@')) out += '\'';
        out += c;
        // Judged by the character from the log, not by the added apostrophe; a CRLF line end works
        // because its last character is the line feed.
        fieldStart = c == '\t' || c == '\n';
    }
    CTFile writer;
    if (writer.Open(target, kFileWriteNew) == kNoFileHandle) return false;
    const bool ok = writer.Write(out.data(), out.size()) == std::int64_t(out.size());
    writer.Close();
    return ok;
}
