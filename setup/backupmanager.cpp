/*
 * Keeps the backup settings of one profile in the registry and turns them into requests for the
 * worker shared by the process. A full backup reads the settings, names the archive of the day,
 * makes sure the worker runs and queues one request per source under a common set number. Reports
 * come back through a small receiver object, are logged, and count the set down; when the last has
 * arrived, setDone stores the date that the daily check compares with. Old archives are deleted
 * when a full backup is requested, not when it has finished.
 */
#include "setup/backupmanager.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/datetime.h"
#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"

#include <fmt/format.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Counts the living managers, so the last one to go can stop the shared worker.
std::atomic<int> g_managers{0};

// libzip's temporary files older than this are left over from an interrupted write.
constexpr std::int64_t kStaleTempSeconds = 600;

// Turns "a\b" into "a/b/" and leaves an empty text empty, so that it does not become the root
// folder.
std::string withSlash(std::string folder) {
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Makes a folder (and its parents) owner-only when missing.
void makeFolder(const std::string& folder) {
    // A folder that already exists keeps its mode; 0700 is set after a creation here.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    fs::create_directories(folder, ec);
    if (!ec) ::chmod(folder.c_str(), 0700);
}

// Reads the leading number and ignores what follows it. Text that holds no number gives 0, a day
// so early that a backup counts as due.
double parseDays(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && *begin == ' ')
        ++begin;
    if (std::from_chars(begin, end, value).ec != std::errc()) return 0;
    return value;
}

std::string nowText() {
    return platform::clock().localDateTime().toString("M/d/yyyy h:mm:ss AP").toStdString();
}

// A name of just ".zip" does not count, as something must stand before the extension.
bool endsWithZip(const std::string& name) {
    return name.size() > 4 && CTString::EqualsNoCase(name.substr(name.size() - 4), ".zip");
}

} // namespace

int BackupManagerCount() {
    return g_managers.load();
}

// The worker's side is given this object instead of the manager. The destructor clears the
// pointer, so a report that comes later is dropped.
class CBackupManager::Receiver : public CBackupReceiver {
public:
    explicit Receiver(CBackupManager* manager) : manager_(manager) {}
    void OnBackupReport(const CBackupReport& report) override {
        if (manager_) manager_->OnWorkerReport(report);
    }
    CBackupManager* manager_;
};

CBackupManager::CBackupManager(const std::string& profile)
    : Profile(profile.empty() ? "Default" : profile), receiver_(std::make_shared<Receiver>(this)) {
    ++g_managers;
    CBackupThread::Process().AddReceiver(receiver_);
    ArchiveName();
}

// The progress callback is dropped first because StopThread may still report the end of a run. The
// log is still written at that point. The receiver is cut off before the count can stop the shared
// worker.
CBackupManager::~CBackupManager() {
    ProgressMemo = nullptr;
    StopThread();
    receiver_->manager_ = nullptr;
    if (--g_managers == 0) CBackupThread::Process().Stop();
}

std::string CBackupManager::registryKey() const {
    return "Backup\\" + Profile;
}

// True as well when another manager started the worker, since the process has one.
bool CBackupManager::HasWorker() const {
    return CBackupThread::Process().Running();
}

// Overwrites the members with the stored values, so changes not yet saved are lost. ArchiveName
// and StartThread both come through here. A stored number of days of 0 or less becomes 1.
void CBackupManager::LoadSettings() {
    CTFile tf;
    const std::string app = tf.AppFolder();
    CRegistry reg;
    reg.SetSubKey(registryKey());
    UseAutoBackup = reg.ReadInt("UseAutoBackup", "1") != 0;
    Merge = reg.ReadInt("Merge", "0") != 0;
    Keep4 = reg.ReadInt("Keep4", "15");
    if (Keep4 <= 0) Keep4 = 1;
    BackupFolder = withSlash(reg.ReadStringDefault("AutoBackupFolder", app + "Backups"));
    RestoreFolder = reg.ReadStringDefault("RestoreFolder", app);
    LogsFolder = app + "LOGS/";
}

void CBackupManager::SaveSettings() {
    if (Keep4 <= 0) Keep4 = 1;
    CRegistry reg;
    reg.SetSubKey(registryKey());
    reg.WriteString("UseAutoBackup", UseAutoBackup ? "1" : "0");
    reg.WriteString("Merge", Merge ? "1" : "0");
    reg.WriteString("Keep4", std::to_string(Keep4));
    reg.WriteString("AutoBackupFolder", BackupFolder);
    reg.WriteString("RestoreFolder", RestoreFolder);
    reg.WriteString("AutoBackupLog", LogPath);
}

std::string CBackupManager::LogFileName() {
    LogsFolder = CTFile().AppFolder() + "LOGS/";
    LogPath = LogsFolder + "AutoBackup(" + Profile + ").txt";
    return LogPath;
}

// The name holds profile and local date without padding, so month 3 and day 7 give "-3-7-" before
// the year, and backups made on one day share an archive. An invalid profile name empties both
// paths; callers stop on the empty result, and QueueFile and WriteLog ignore calls while their
// path is empty.
std::string CBackupManager::ArchiveName() {
    LoadSettings();
    if (!CTFile::IsValidProfileName(Profile)) {
        WriteDebugLine("BKUP: the profile \"" + Profile + "\" cannot name a backup archive");
        ArchivePath.clear();
        LogPath.clear();
        return {};
    }
    makeFolder(BackupFolder);
    makeFolder(LogsFolder);
    const QDate today = platform::clock().localDateTime().date();
    ArchivePath = fmt::format("{}AutoBackup({})-{}-{}-{}.zip", BackupFolder, Profile, today.month(),
                              today.day(), today.year());
    LogFileName();
    // A log that has grown too large is deleted whole and begins again with the next line.
    if (CTFile::FileSize(LogPath) > kMaxLogSize) std::remove(LogPath.c_str());
    return ArchivePath;
}

// Returns the text unchanged so the call can sit inside WriteLog. A callback that throws is
// dropped, and the backup goes on without it.
std::string CBackupManager::ShowProgress(const std::string& text) {
    if (ProgressMemo) {
        try {
            ProgressMemo(text);
        } catch (...) {
            ProgressMemo = nullptr;
        }
    }
    return text;
}

void CBackupManager::WriteLog(const std::string& text) {
    if (LogPath.empty()) return;
    std::lock_guard lock(logMutex_);
    const std::int64_t ms = started_ ? platform::clock().ticks() - StartTick : 0;
    // The number is the time since the run began, so 1500 ms gives "00001500", and 0 outside a
    // run. Line ends are first reduced to "\n" and then widened, since widening directly would
    // turn "\r\n" into "\r\r\n".
    const std::string line =
        fmt::format("{:08d} {}\r\n", ms,
                    CTString::ReplaceAll(CTString::ReplaceAll(text, "\r\n", "\n"), "\n", "\r\n"));
    CTFile log;
    if (log.Open(LogPath, kFileWrite) == kNoFileHandle) return;
    if (log.SeekEnd() >= 0) log.Write(line.data(), line.size());
    log.Close();
}

// The result tells whether the worker is running, not whether this call started it: with one
// already running it is true even when neither force nor UseAutoBackup is set.
bool CBackupManager::StartThread(bool force) {
    try {
        LoadSettings();
        if ((UseAutoBackup || force) && !HasWorker()) {
            WriteLog(
                fmt::format("\r\n\r\n***** Starting backup thread \"{}\" *****\r\n", nowText()));
            CBackupThread::Process().Start();
        }
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("BKUP: the backup worker cannot start: ") + e.what());
        UseAutoBackup = false;
    }
    return HasWorker();
}

// Closes this manager's run and does not touch the worker. Clearing started_ keeps a second call,
// such as the destructor's, from logging the end twice, and it comes after WriteLog, which needs
// it for the elapsed time. A run of 2500 ms is logged as 2.500000 seconds.
void CBackupManager::StopThread() {
    if (started_) {
        EndTick = platform::clock().ticks();
        const double seconds = EndTick == StartTick ? 0.0 : double(EndTick - StartTick) / 1000.0;
        WriteLog(ShowProgress(fmt::format("Backup is done. ({:f} seconds)", seconds)));
        started_ = false;
    }
    Stopped = true;
}

void CBackupManager::OnWorkerReport(const CBackupReport& report) {
    switch (report.Code) {
    case 1:
        Stopped = false;
        // Set before the first line is logged, as WriteLog measures from it once started_ is true.
        StartTick = platform::clock().ticks();
        started_ = true;
        WriteLog(ShowProgress("Backup thread has begun " + nowText()));
        break;
    case 2:
        StopThread();
        break;
    case 3:
        WriteLog(ShowProgress("There are no more files to backup... will stop thread."));
        StopThread();
        break;
    case 5:
        WriteLog(ShowProgress(report.Text));
        // Set number 0 means a single file, and reports of an earlier set no longer match. Just
        // the final report of a request counts, so a set of 17 requests is done at its 17th, and
        // one result of 2 marks the whole set as failed.
        if (report.SetId != 0 && report.SetId == setId_ && report.Final) {
            if (report.Result == 2) setFailed_ = true;
            if (--setOutstanding_ == 0) setDone(setFailed_);
        }
        break;
    default:
        break;
    }
}

void CBackupManager::setDone(bool failed) {
    // Frees the daily check to queue a new set. After a failure failedDay_ holds that check back
    // for the rest of the day, while a forced backup does not look at it.
    setId_ = 0;
    if (failed) {
        failedDay_ = int(std::floor(TDateTime::Now().value));
        WriteLog("The full backup failed; \"LastBackup\" keeps its date");
        return;
    }
    CRegistry reg;
    reg.SetSubKey(registryKey());
    reg.WriteString("LastBackup", fmt::format("{}", TDateTime::Now().value));
}

// Takes the set number that is current at the moment of the call, which is why callers set setId_
// beforehand.
void CBackupManager::QueueFile(const std::string& path, std::int64_t dueWallMs) {
    if (ArchivePath.empty()) return;
    CBackupRequest r;
    r.Type = "TOZIP";
    r.Source = path;
    r.Destination = ArchivePath;
    r.LogFile = LogPath;
    r.DueMs = dueWallMs;
    r.DataFolder = CTFile().AppFolder();
    r.Owner = receiver_;
    r.SetId = setId_;
    CBackupThread::Process().AddRequest(r);
}

// ArchiveName comes first so that a file queued after midnight goes into the new day's archive.
// With automatic backup off and no worker running, the file is not queued.
void CBackupManager::BackupFile(const std::string& path) {
    try {
        if (ArchiveName().empty()) return;
        if (!StartThread(false)) return;
        const std::uint64_t set = setId_;
        setId_ = 0; // a single file belongs to no full backup
        QueueFile(path, platform::clock().wallMs());
        setId_ = set;
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("BKUP: ") + path + " cannot be queued: " + e.what());
    }
}

void CBackupManager::CheckDailyBackup() {
    try {
        LoadSettings();
        if (!UseAutoBackup) return;
        CRegistry reg;
        reg.SetSubKey(registryKey());
        // Whole days are compared, not hours: a last backup at 45000.9 is due again at 45001.01,
        // less than three hours later. With no date stored the default is today, so the check
        // leaves such a profile alone.
        const double today = std::floor(TDateTime::Now().value);
        const double last =
            parseDays(reg.ReadStringDefault("LastBackup", fmt::format("{}", today)));
        if (std::floor(last) >= today) return;
        if (setId_ != 0 || failedDay_ == int(today)) return; // one set at a time, one try a day
        FullBackup(false);
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("BKUP: the daily check failed: ") + e.what());
    }
}

void CBackupManager::FullBackup(bool force) {
    try {
        CRegistry reg;
        reg.SetSubKey(registryKey());
        LastBackup = parseDays(reg.ReadStringDefault("LastBackup", "0"));
        if (ArchiveName().empty()) return;
        const double today = std::floor(TDateTime::Now().value);
        bool run = force;
        // Without force there are two grounds to start: automatic backup is on and the last one
        // was before today, or the archive of today does not exist.
        if (!force)
            run = (UseAutoBackup && std::floor(LastBackup) < today) ||
                  !CTFile::FileExists(ArchivePath);
        if (!StartThread(run)) return;

        const std::int64_t now = platform::clock().wallMs();
        // A backup asked for by the user is due at once, an automatic one after the delay.
        const std::int64_t due = force ? now : now + kUnforcedDelayMs;
        CFileName names;
        names.SetProfile(Profile);
        const std::string app = CTFile().AppFolder();
        std::vector<std::string> sources = {names.SchedCalls, names.RXCallHistory, names.CallLog,
                                            names.TXCalls,    names.DialerHistory, names.MailBoxes,
                                            names.Contacts,   names.OldMailBoxes,  names.PhoneBook,
                                            names.FaxNumbers, names.SchedTimes};
        // The patterns are queued as they stand, one request for each, so a set counts requests
        // and not files.
        for (const char* pattern : {"Messages/*.wav", "Messages/*.tif", "Messages/*.txt",
                                    "Greetings/*.wav", "Greetings/*.txt", "Personal Sounds/*.*"})
            sources.push_back(app + pattern);
        // Done before the count is taken, so that it equals the number of requests queued.
        std::erase_if(sources, [](const std::string& s) { return s.empty(); });

        static std::atomic<std::uint64_t> nextSet{0};
        // The counter is shared by the managers and starts at 1, which keeps numbers unique in the
        // process and leaves 0 for no set. Number, count and failure flag are in place before the
        // first request goes out, so an early report finds them ready.
        setId_ = ++nextSet;
        setOutstanding_ = int(sources.size());
        setFailed_ = false;
        for (const std::string& source : sources)
            QueueFile(source, due);
        WriteLog("A full backup has been requested");
        PurgeOldArchives();
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("BKUP: the full backup cannot be queued: ") + e.what());
    }
}

// Lists the chosen folder first and then the default one, unless they are the same, each sorted by
// name. The closing bracket in the prefix keeps a profile "Work" from matching archives of
// "Work2". A folder that cannot be read adds nothing.
std::vector<std::string> CBackupManager::ListArchives() {
    const std::string prefix = "AutoBackup(" + Profile + ")-";
    const std::int64_t now = platform::clock().unixTime();
    std::vector<std::string> folders = {BackupFolder};
    const std::string own = withSlash(CTFile().AppFolder() + "Backups");
    if (!CTString::EqualsNoCase(own, BackupFolder)) folders.push_back(own);

    std::vector<std::string> archives;
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string path = folder + name;
            struct stat st {};
            // Uses lstat, so symbolic links are passed over along with folders and are neither
            // listed nor deleted.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (endsWithZip(name)) {
                archives.push_back(path);
                continue;
            }
            // "<archive>.XXXXXX" left by a write that never finished
            const std::size_t dot = name.rfind('.');
            // The 7 is the dot and six characters, as in "x.zip.a1B2c3". The age limit spares the
            // temporary file of a write still under way.
            if (dot != std::string::npos && name.size() - dot == 7 &&
                endsWithZip(name.substr(0, dot)) && now - st.st_mtime > kStaleTempSeconds)
                std::remove(path.c_str());
        }
    }
    return archives;
}

void CBackupManager::PurgeOldArchives() {
    if (Keep4 <= 0) Keep4 = 1;
    const std::int64_t now = platform::clock().unixTime();
    for (const std::string& path : ListArchives()) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime <= 0) continue;
        // Part days are cut off. With 15 days to keep, an archive aged 15 days and 23 hours gives
        // 15 and stays; at 16 full days it goes.
        const std::int64_t days = (now - st.st_mtime) / 86400;
        if (days > Keep4) {
            WriteLog(ShowProgress("Deleting old backup file " + path));
            std::remove(path.c_str());
        }
    }
}
