/*
 * Runs backup requests on a single background worker and reports the outcomes. AddRequest puts a
 * copy in SideRequests and starts a worker when none runs; Execute sleeps for the set interval,
 * and RunDueRequests then moves new entries to Requests, does the due ones without holding the
 * lock and writes the results back. mutex_ guards the lists and flags, while launchMutex_ covers
 * starting and joining the worker. Reports are posted through the clock to receivers held by weak
 * pointer. The worker ends on Stop or when idle, and a later request starts another.
 */
#include "setup/backupthread.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "platform/zip.h"
#include "setup/hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class LibzipArchive : public BackupZipArchive {
public:
    bool Open(const std::string& archive) override { return zip_.openForAdding(archive); }
    int Add(const std::string& entryName, const std::string& file, bool readWhole) override {
        return zip_.addFile(entryName, file, readWhole);
    }
    bool Close() override { return zip_.close(); }
    std::string LastMessage() const override { return zip_.lastMessage(); }

private:
    platform::ZipArchive zip_;
};

std::unique_ptr<BackupZipArchive> makeArchive() {
    const BackupZipFactory f = GetSetupHooks().backupZip;
    if (!f) return std::make_unique<LibzipArchive>();
    return f();
}

bool hasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

std::string slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The entry name of a file: its path below the data folder, else its bare name.
std::string entryNameOf(const std::string& file, const std::string& dataFolder) {
    // Needs a data folder with forward slashes and one at the end: with "C:/Data/" the file
    // "C:/Data/LOGS/a.txt" becomes "LOGS/a.txt", while "D:/b.ini" becomes "b.ini". The size test
    // keeps the folder's own path from giving an empty name.
    if (!dataFolder.empty() && file.size() > dataFolder.size() &&
        file.compare(0, dataFolder.size(), dataFolder) == 0)
        return file.substr(dataFolder.size());
    return CTFile::NameOf(file);
}

// Files the program rewrites while it runs are zipped from a copy taken at once; recordings
// and images stream from disk.
bool readWhole(const std::string& file) {
    for (const char* ext : {"wav", "tif", "mp3", "zip"})
        if (CTFile::HasExtension(file, ext)) return false;
    return true;
}

std::string displayName(const CBackupRequest& r) {
    return r.DataFolder.empty() ? r.Source : CTString::ReplaceAll(r.Source, r.DataFolder, "");
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    // lstat does not follow symbolic links, so a link counts as not regular and is left out, as is
    // a missing path.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files of a source: the file itself, or the folder's matches of its pattern in
// name order.
std::vector<std::string> sourceFiles(const std::string& source) {
    const std::string path = slashes(source);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!hasWildcard(name)) return {path};
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be read sets ec and ends the loop, so the list holds what was found so
    // far, possibly nothing. Subfolders are not entered.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (CTFile::PatternMatches(name, file) && isRegularFile(it->path().string()))
            files.push_back(folder + "/" + file);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

CBackupRequest::CBackupRequest() : DueMs(platform::clock().wallMs()) {}

void CBackupRequest::SetResult(int result) {
    Result = result;
    ResultText = result == 1 ? "Failed to create ZIP control." : "Unknown";
}

CBackupRequest& CBackupRequests::Add() {
    return items_.emplace_back();
}

CBackupRequest& CBackupRequests::AddCopy(const CBackupRequest& request) {
    CBackupRequest& copy = items_.emplace_back(request);
    copy.Tries = 0;
    return copy;
}

// ---------------------------------------------------------------------------------------------

CBackupThread& CBackupThread::Process() {
    static CBackupThread queue;
    return queue;
}

CBackupThread::CBackupThread() = default;

CBackupThread::~CBackupThread() {
    Stop();
}

bool CBackupThread::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool CBackupThread::Start() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return true;
        running_ = true;
    }
    launch();
    return true;
}

// Call it without mutex_ held. A worker that went idle has cleared running_ but still takes mutex_
// in its last reports, so joining it with the lock held would deadlock.
void CBackupThread::launch() {
    std::lock_guard lock(launchMutex_);
    worker_.join(); // a worker that ended by itself
    interval_ = kFirstInterval;
    worker_ = platform::WorkerThread([this] { Execute(); });
}

void CBackupThread::AddRequest(const CBackupRequest& request) {
    bool start = false;
    {
        // Adding the request and testing running_ under one lock pairs with the idle check in
        // Execute: either the old worker sees the request and stays, or it has cleared running_
        // and a new one is started here.
        std::lock_guard lock(mutex_);
        SideRequests.AddCopy(request);
        if (!running_) running_ = start = true;
    }
    if (start) launch();
    // Comes after launch, which would otherwise put kFirstInterval back.
    SetInterval(kAddedInterval);
}

// Zero makes the worker wait until a positive interval or Stop wakes it. A positive value wakes it
// to work out its remaining sleep anew.
void CBackupThread::SetInterval(std::int64_t ms) {
    interval_ = ms;
    if (ms > 0) wake_.set();
}

// Waits for a batch in progress, since RunDueRequests does not look at terminate_; requests still
// queued are then dropped without being run. mutex_ is released before the join because the worker
// needs it to end. Resetting the flags lets the queue start again.
void CBackupThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        terminate_ = true;
    }
    wake_.set();
    {
        std::lock_guard lock(launchMutex_);
        worker_.join();
    }
    std::lock_guard lock(mutex_);
    terminate_ = false;
    running_ = false;
    Requests.Clear();
    SideRequests.Clear();
    wake_.reset();
}

void CBackupThread::AddReceiver(const std::shared_ptr<CBackupReceiver>& receiver) {
    std::lock_guard lock(mutex_);
    std::erase_if(receivers_, [](const auto& r) { return r.expired(); });
    receivers_.push_back(receiver);
}

// Code 5 concerns one request and goes to its owner; other codes go to every registered receiver.
// The weak pointers are locked at delivery, so a receiver destroyed in the meantime is skipped.
void CBackupThread::Report(const CBackupReport& report,
                           const std::weak_ptr<CBackupReceiver>& owner) {
    std::vector<std::weak_ptr<CBackupReceiver>> to;
    if (report.Code == 5) {
        to.push_back(owner);
    } else {
        std::lock_guard lock(mutex_);
        to = receivers_;
    }
    platform::clock().post([report, to = std::move(to)] {
        for (const auto& weak : to)
            if (std::shared_ptr<CBackupReceiver> r = weak.lock()) r->OnBackupReport(report);
    });
}

void CBackupThread::Execute() {
    platform::Clock& clock = platform::clock();
    {
        std::lock_guard lock(mutex_);
        // Dating the last activity ahead keeps a fresh worker with nothing to do from ending at
        // once: started at T, it stays until T + kStartGraceMs - kIdleMarginMs has passed.
        lastActivityMs_ = clock.wallMs() + kStartGraceMs;
    }
    Report({1, "Backup thread has started"}, {});
    for (;;) {
        const std::int64_t sleepStart = clock.ticks();
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (terminate_) break;
            }
            const std::int64_t interval = interval_;
            if (interval == 0) {
                clock.waitSignal(wake_, -1);
                continue;
            }
            // The sleep counts from sleepStart even when the interval changes. After 400 ms
            // asleep, a new interval of 1000 leaves 600 ms, and one of 300 gives -100 and ends the
            // sleep.
            const std::int64_t left = sleepStart + interval - clock.ticks();
            if (left <= 0) break;
            clock.waitSignal(wake_, left);
        }
        {
            std::lock_guard lock(mutex_);
            if (terminate_) break;
        }
        if (interval_ == 0) continue;
        if (RunDueRequests()) {
            bool idle = false;
            {
                std::lock_guard lock(mutex_);
                if (!terminate_ && SideRequests.Count() == 0 &&
                    lastActivityMs_ < clock.wallMs() + kIdleMarginMs) {
                    // Decided under the lock: a request handed over from now on starts a new
                    // worker.
                    running_ = false;
                    Requests.Clear();
                    idle = true;
                }
            }
            if (idle) {
                Report({3, ""}, {});
                break;
            }
        }
    }
    Report({2, ""}, {});
}

// Returns true only when no unfinished request is left; one that is not yet due gives false and
// keeps the worker alive.
bool CBackupThread::RunDueRequests() {
    platform::Clock& clock = platform::clock();
    std::vector<CBackupRequest> batch;
    // Indexes of the batch entries in Requests. They stay valid while the lock is released,
    // because the worker itself does the adding to that list and Stop clears it after the join.
    std::vector<std::size_t> where;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < SideRequests.Count(); ++i) {
            CBackupRequest& moved = Requests.AddCopy(SideRequests.Get(i));
            moved.Tries = SideRequests.Get(i).Tries;
        }
        SideRequests.Clear();
        bool pending = false;
        const std::int64_t now = clock.wallMs();
        for (std::size_t i = 0; i < Requests.Count(); ++i) {
            CBackupRequest& r = Requests.Get(i);
            if (r.Done) continue;
            pending = true;
            if (r.DueMs > now) continue;
            lastActivityMs_ = now;
            r.Done = true;
            batch.push_back(r);
            where.push_back(i);
        }
        if (!pending) return true;
    }

    // Requests for one archive share one open and one write.
    std::map<std::string, std::vector<CBackupRequest*>> archives;
    // Keeps archives in the order of their first request, where the map would sort them by name:
    // B, A, B gives B with two requests, then A.
    std::vector<std::string> order;
    // REMOVE and COPY requests run inside this loop, so they come before every archive of the same
    // pass.
    for (CBackupRequest& r : batch) {
        if (r.Type == "TOZIP") {
            if (!archives.count(r.Destination)) order.push_back(r.Destination);
            archives[r.Destination].push_back(&r);
        } else if (r.Type == "REMOVE") {
            RunRemove(r);
        } else if (r.Type == "TOMP3") {
            r.Result = 0;
            r.ResultText.clear();
        } else if (r.Type == "COPY") {
            RunCopy(r);
        } else {
            r.Result = 2;
            r.ResultText = "Unknown Request";
        }
    }
    for (const std::string& archive : order)
        RunToZipBatch(archives[archive]);

    std::vector<CBackupReport> reports;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            CBackupRequest& r = Requests.Get(where[k]);
            r.Result = batch[k].Result;
            r.ResultText = batch[k].ResultText;
            r.Tries = batch[k].Tries;
            // Only a failed zip is tried again, until Tries reaches kMaxTries. DueMs is unchanged,
            // so it is due at the next pass, and the report tells the owner that this result is
            // not final.
            const bool again = r.Type == "TOZIP" && r.Result == 2 && r.Tries < kMaxTries;
            r.Done = !again;
            reports.push_back({5, r.ResultText, r.Result, !again, r.SetId});
        }
    }
    for (std::size_t k = 0; k < batch.size(); ++k)
        Report(reports[k], batch[k].Owner);
    return false;
}

// Expects at least one request, all for the same archive. Result 0 means added, 12 nothing to add,
// 2 failed and 1 no archive object; 1 is not retried.
void CBackupThread::RunToZipBatch(std::vector<CBackupRequest*>& batch) {
    const std::string archive = batch.front()->Destination;
    const std::string archiveName = CTFile::NameOf(archive);
    std::unique_ptr<BackupZipArchive> zip;
    try {
        zip = makeArchive();
    } catch (...) {
    }
    if (!zip) {
        for (CBackupRequest* r : batch)
            r->SetResult(1);
        return;
    }
    auto failAll = [&](const std::string& reason) {
        for (CBackupRequest* r : batch) {
            if (r->Result != 0) continue;
            const std::string display = displayName(*r);
            r->Result = 2;
            r->ResultText = fmt::format("FAILED:     Adding {:<32} to {}\r\nReason: \"{}\"",
                                        display, archiveName, reason);
        }
    };
    try {
        if (!zip->Open(archive)) {
            // A retried request still carries 2 from its last try, and failAll skips anything but
            // 0. This path returns early, so it counts the try itself.
            for (CBackupRequest* r : batch)
                r->Result = 0;
            failAll(zip->LastMessage());
            for (CBackupRequest* r : batch)
                ++r->Tries;
            return;
        }
        for (CBackupRequest* r : batch) {
            const std::string display = displayName(*r);
            const std::vector<std::string> files = sourceFiles(r->Source);
            // Starts as nothing to add; the first added file makes it 0 and a failure makes it 2
            // for good. Add results of 12, 0, 5, 0 take it through 12, 0, 2, 2.
            int result = 12;
            std::string reason;
            bool anyFile = false;
            for (const std::string& file : files) {
                if (!isRegularFile(file)) continue;
                anyFile = true;
                const int one = zip->Add(entryNameOf(file, r->DataFolder), file, readWhole(file));
                if (one == 0 && result == 12) result = 0;
                if (one != 0 && one != 12) {
                    result = 2;
                    reason = zip->LastMessage();
                }
            }
            r->Result = result;
            if (result == 12)
                r->ResultText =
                    fmt::format("Don't need to add {:<32} \"{}\"", display,
                                anyFile ? "It already exists in backup and has not changed"
                                        : "It does not exists");
            else if (result == 0)
                r->ResultText = fmt::format("SUCCESS:   Adding {:<32} to {}", display, archiveName);
            else
                r->ResultText = fmt::format("FAILED:     Adding {:<32} to {}\r\nReason: \"{}\"",
                                            display, archiveName, reason);
        }
        // libzip writes the archive on close, so a success counts only after this; a failed close
        // turns each 0 into a failure.
        if (!zip->Close()) failAll(zip->LastMessage());
    } catch (...) {
        for (CBackupRequest* r : batch) {
            r->Result = 2;
            r->ResultText = "Critical error zipping file";
        }
    }
    for (CBackupRequest* r : batch)
        if (r->Result == 2) ++r->Tries;
}

// The owner gets one report before the deletion and a second with the outcome from RunDueRequests.
// RunCopy works the same way.
void CBackupThread::RunRemove(CBackupRequest& request) {
    const std::string text = fmt::format("Deleting file \"{}\"", request.Source);
    WriteRequestLog(text, request.LogFile);
    Report({5, text}, request.Owner);
    CTFile file;
    if (file.Delete(request.Source)) {
        request.Result = 0;
        request.ResultText.clear();
    } else {
        request.Result = 2;
        request.ResultText = file.ErrorText();
    }
}

void CBackupThread::RunCopy(CBackupRequest& request) {
    WriteRequestLog(
        fmt::format("\r\n****** Copying \"{}\" to \"{}\"", request.Source, request.Destination),
        request.LogFile);
    Report({5, fmt::format("Copying \"{}\"", request.Source)}, request.Owner);
    CTFile file;
    if (file.Copy(request.Source, request.Destination)) {
        request.Result = 0;
        request.ResultText = "OK";
    } else {
        request.Result = 2;
        request.ResultText = file.ErrorText();
    }
}

// Trouble with the log is ignored, so it does not fail a request. Writing waits for a successful
// seek to the end, which keeps the earlier lines.
void CBackupThread::WriteRequestLog(const std::string& text, const std::string& file) {
    if (file.empty() || text.empty()) return;
    CTFile log;
    if (log.Open(file, kFileWrite) == kNoFileHandle) return;
    if (log.SeekEnd() >= 0) {
        // CRLF goes to LF first, or its LF would be expanded again: "a\r\nb\nc" becomes "a\nb\nc",
        // then "a\r\nb\r\nc".
        const std::string line =
            CTString::ReplaceAll(CTString::ReplaceAll(text, "\r\n", "\n"), "\n", "\r\n") + "\r\n";
        log.Write(line.data(), line.size());
    }
    log.Close();
}
