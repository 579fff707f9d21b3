#pragma once

// The backup queue of the process and its worker. Every backup manager of the process (the main
// window's, the backup dialog's) hands its requests to the one queue, so two managers never
// write one archive at once and nothing is lost while a worker ends. The worker polls on the
// clock (2000 ms, 3000 ms after a request was handed over; a signal wakes a paused poll), runs
// the due requests, and ends by itself once nothing is pending and its start grace is over.
// Requests due together for one archive share one open and one write of it.

#include "platform/clock.h"

#include <atomic>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One work item.
struct CBackupRequest {
    bool Done = false;
    int Result = 0; // 0 success, 1 no zip layer, 2 failed, 12 nothing to add
    int Tries = 0;
    std::int64_t DueMs = 0; // wall time (ms since 1970); not run before
    std::string Type;       // "TOZIP", "REMOVE", "TOMP3", "COPY"
    std::string LogFile;
    std::string ResultText;
    std::string Destination; // archive (TOZIP) or target file (COPY)
    std::string Source;      // a file, or a folder and a wildcard name
    std::string DataFolder;  // entry names are relative to it ("/" at its end)
    // Who hears of the request's runs, and which full backup it belongs to (0: none).
    std::weak_ptr<class CBackupReceiver> Owner;
    std::uint64_t SetId = 0;

    CBackupRequest();
    void SetResult(int result);
};

// The queue's list: owns its items, in order.
class CBackupRequests {
public:
    CBackupRequest& Add();
    // A copy of the request with Tries cleared.
    CBackupRequest& AddCopy(const CBackupRequest& request);
    CBackupRequest& Get(std::size_t index) { return items_[index]; }
    void Delete(std::size_t index) { items_.erase(items_.begin() + std::ptrdiff_t(index)); }
    void Clear() { items_.clear(); }
    std::size_t Count() const { return items_.size(); }

private:
    std::vector<CBackupRequest> items_;
};

// One archive opened for adding; the default is libzip (platform/zip.h), tests put fakes in
// (SetupHooks::backupZip).
class BackupZipArchive {
public:
    virtual ~BackupZipArchive() = default;
    virtual bool Open(const std::string& archive) = 0;
    // 0 added, 12 unchanged or missing, other values failure.
    virtual int Add(const std::string& entryName, const std::string& file, bool readWhole) = 0;
    // Writes the archive; false on failure.
    virtual bool Close() = 0;
    virtual std::string LastMessage() const = 0;
};

// A report of the worker, delivered on the UI thread.
struct CBackupReport {
    int Code = 0; // 1 started, 2 ended, 3 idle, 5 progress
    std::string Text;
    int Result = 0;
    bool Final = false; // the request will not run again
    std::uint64_t SetId = 0;
};
// Receives reports; the queue holds it weakly, so a receiver that goes hears nothing more.
class CBackupReceiver {
public:
    virtual ~CBackupReceiver() = default;
    virtual void OnBackupReport(const CBackupReport& report) = 0;
};

class CBackupThread {
public:
    static constexpr std::int64_t kFirstInterval = 2000;
    static constexpr std::int64_t kAddedInterval = 3000;
    static constexpr std::int64_t kStartGraceMs = 60000;
    static constexpr std::int64_t kIdleMarginMs = 10000;
    static constexpr int kMaxTries = 10;

    // The process's queue.
    static CBackupThread& Process();

    CBackupThread();
    ~CBackupThread();
    CBackupThread(const CBackupThread&) = delete;
    CBackupThread& operator=(const CBackupThread&) = delete;

    // Starts the worker when none runs; true when one runs afterwards.
    bool Start();
    bool Running() const;
    // Hands a copy over (Tries 0); starts a worker when none runs. Safe from any thread; never
    // waits for a zip operation.
    void AddRequest(const CBackupRequest& request);
    // 0 pauses the poll; above 0 wakes a paused worker.
    void SetInterval(std::int64_t ms);
    // Ends the worker and joins it; what was queued is dropped.
    void Stop();

    void AddReceiver(const std::shared_ptr<CBackupReceiver>& receiver);

private:
    void launch();
    void Execute();
    // True when nothing was pending.
    bool RunDueRequests();
    void RunToZipBatch(std::vector<CBackupRequest*>& batch);
    void RunRemove(CBackupRequest& request);
    void RunCopy(CBackupRequest& request);
    void Report(const CBackupReport& report, const std::weak_ptr<CBackupReceiver>& owner);
    static void WriteRequestLog(const std::string& text, const std::string& file);

    mutable std::mutex mutex_; // Requests, SideRequests, the flags
    CBackupRequests Requests;
    CBackupRequests SideRequests; // handed over, moved into Requests at the next poll
    bool running_ = false;
    bool terminate_ = false;
    std::int64_t lastActivityMs_ = 0;
    std::atomic<std::int64_t> interval_{kFirstInterval};
    platform::Signal wake_;
    std::mutex launchMutex_;
    platform::WorkerThread worker_;
    std::vector<std::weak_ptr<CBackupReceiver>> receivers_;
};
