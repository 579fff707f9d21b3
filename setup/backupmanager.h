#pragma once

// The automatic backup of one profile: its settings under Settings\Backup\<profile>, today's
// archive "AutoBackup(<profile>)-<m>-<d>-<yyyy>.zip" in the backup folder, the backup log
// "LOGS/AutoBackup(<profile>).txt", the daily full backup and the purge of old archives. The
// work itself runs on the process's backup queue (CBackupThread); nothing here waits for it.

#include "setup/backupthread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBackupManager {
public:
    static constexpr std::int64_t kMaxLogSize = 200000;
    static constexpr std::int64_t kUnforcedDelayMs = 60000;

    // "Default" for an empty profile; loads the settings, makes the folders, trims the log.
    explicit CBackupManager(const std::string& profile);
    ~CBackupManager();
    CBackupManager(const CBackupManager&) = delete;
    CBackupManager& operator=(const CBackupManager&) = delete;

    // Queues every data file of the profile for today's archive (forced: due now, else in
    // 60 s), then purges old archives. "LastBackup" is stamped once the whole set has run
    // without a failure.
    void FullBackup(bool force);
    // With automatic backup on: an unforced full backup when "LastBackup" is before today.
    void CheckDailyBackup();
    void BackupFile(const std::string& path);
    void QueueFile(const std::string& path, std::int64_t dueWallMs);

    // Today's archive ("" when the profile or folder cannot hold one).
    std::string ArchiveName();
    std::string LogFileName();
    void LoadSettings();
    void SaveSettings();
    // This profile's archives in the backup folder, then in the data folder's "Backups" when
    // that is another folder; stale libzip files of the profile's archives are removed first.
    std::vector<std::string> ListArchives();
    void PurgeOldArchives();
    bool StartThread(bool force);
    void StopThread();
    std::string ShowProgress(const std::string& text);
    void WriteLog(const std::string& text);
    void OnWorkerReport(const CBackupReport& report);

    bool UseAutoBackup = true;
    bool Stopped = false;
    bool Merge = false;
    int Keep4 = 15;
    double LastBackup = 0; // days since 30 December 1899
    std::int64_t StartTick = 0;
    std::int64_t EndTick = 0;
    std::string ArchivePath;
    std::string LogPath;
    std::string Profile;
    std::string BackupFolder; // with a trailing "/"
    std::string LogsFolder;   // with a trailing "/"
    std::string RestoreFolder;
    // Receives every progress text on the UI thread (the backup dialog's memo).
    std::function<void(const std::string&)> ProgressMemo;

    // True while the queue's worker runs.
    bool HasWorker() const;

private:
    class Receiver;
    std::string registryKey() const;
    void setDone(bool failed);

    std::shared_ptr<Receiver> receiver_;
    std::mutex logMutex_;
    bool started_ = false;
    std::uint64_t setId_ = 0; // the full backup whose outcome is awaited
    int setOutstanding_ = 0;
    bool setFailed_ = false;
    int failedDay_ = -1; // a full backup of this day failed: no unforced retry today
};

// How many managers exist; the last one to go stops the queue's worker.
int BackupManagerCount();
