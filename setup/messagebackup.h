#pragma once

// The message backup and the call log of one call: a copy of the recording (or fax) under a
// name built from the call, converted to MP3 when asked, and one line per call in a text log.
// Settings are one name=value text, per profile ("MSGBkupText") and per mailbox.

#include "foundation/core/rxcall.h"
#include "mailbox/seams.h"

#include <string>

class CBackupLogSettings {
public:
    static constexpr const char* kDefaultFileNameFormat =
        "<year><month><day>-<hour><minutes><seconds> <caller> <number>";
    static constexpr const char* kDefaultLogLineFormat =
        "<mailbox><t><type><t><name><t><number><t><date><t><time><t><length><t><msg><t><action>";

    CBackupLogSettings();

    // Names that are missing or empty keep their values.
    void FromText(const std::string& text);
    std::string ToText() const;

    // The data folder's "LOGS/" (also for a folder stored as the old "Logs").
    static std::string DefaultFolder();
    // A stored folder as a "/" folder with a trailing "/": relative ones lie in the data folder,
    // and the data folder's "Logs" is "LOGS".
    static std::string NormalFolder(const std::string& folder);
    static std::string NormalFile(const std::string& file);

    bool UseMP3 = true;
    bool BackupFaxes = true;
    bool JustCopy = false;
    std::string FileNameFormat = kDefaultFileNameFormat;
    std::string LogLineFormat = kDefaultLogLineFormat;
    std::string LogFile;
    std::string BackupFolder;
};

class CBackup : public MessageBackup {
public:
    CBackup() = default;
    CBackup(const std::string& profile, const std::string& callerName)
        : CallerName(callerName), Profile(profile) {}

    // The backup name of a call without folder; "" without a record.
    std::string FormatFileName(const RXCALL* record);
    // One log line without line end.
    std::string FormatLogLine(const RXCALL* record, const std::string& mailboxName);
    // The target path, "" when nothing was written.
    std::string CopyMessage(const RXCALL* record);
    // 1 when the line was written, else 0.
    int AppendLogLine(const RXCALL* record, const std::string& mailboxName,
                      const std::string& backupPath, const std::string& logFile);

    // The two digits of a year.
    static int YearDigits(int year) { return ((year % 100) + 100) % 100; }
    // A value put into a file name: no "/", "\", control characters or leading dots.
    static std::string NameSafe(const std::string& value);
    // A value put into a log line: control characters become blanks.
    static std::string LineSafe(const std::string& value);
    // The log for a spreadsheet: fields that a spreadsheet would read as a formula get "'".
    static bool SpreadsheetCopy(const std::string& logFile, const std::string& target);

    // MessageBackup
    void ReadSettings(const std::string& settingsText) override { Settings.FromText(settingsText); }
    std::string CopyMessage(const RXCALL& call) override { return CopyMessage(&call); }
    int AppendLogLine(const RXCALL& call, const std::string& text, const std::string& mailboxName,
                      const std::string& logFile) override {
        return AppendLogLine(&call, mailboxName, text, logFile);
    }
    std::string LogFile() const override { return Settings.LogFile; }

    std::string CallerName;
    std::string Profile;
    std::string MessageBackupPath;
    CBackupLogSettings Settings;

private:
    std::string encodeMP3(const std::string& wave, const std::string& target);
};
