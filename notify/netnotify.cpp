/*
 * Turns a call notification into message text and sends it to LAN hosts through a worker thread.
 * StartLanNotify puts a run in the shared list, which keeps it alive; Start formats the text,
 * wires the worker's callbacks and resumes it. Worker events then fill the success and failure
 * lists until an end event or the thread's end triggers the report to the caller. After that
 * report the run is taken off the list, while shutdown empties the list and waits for the workers.
 */
#include "notify/netnotify.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "platform/clock.h"
#include "platform/safeformat.h"

#include <algorithm>

// =============================================================================================
// CNetNotify

CNetNotify::CNetNotify() : Time(TDateTime::Now()), Targets(std::make_unique<CNetworkContainer>()) {}

CNetNotify::CNetNotify(const CNetNotify& other) : CNetNotify() {
    CopyFrom(other);
}

void CNetNotify::SetTargetFile(const std::string& fileName) {
    TargetFile = fileName;
    // When the load fails, TargetFile is still the new name while Template keeps its old text.
    if (Targets->Load(fileName)) Template = Targets->MessageTemplate;
}

std::string CNetNotify::FormatMessage() const {
    std::string text = Template;
    text = CTString::ReplaceAll(text, "<name>", CallerName);
    text = CTString::ReplaceAll(text, "<date>", ShortDateText(Time));
    text = CTString::ReplaceAll(text, "<time>", LongTimeText(Time));
    text = CTString::ReplaceAll(text, "<number>", CallerNumber);
    text = CTString::ReplaceAll(text, "<result>", Outcome);
    text = CTString::ReplaceAll(text, "<answeron>", Outcome);
    text = CTString::ReplaceAll(text, "<mailbox>", MailboxName);
    return text;
}

void CNetNotify::CopyFrom(const CNetNotify& other) {
    CallId = other.CallId;
    CallerName = other.CallerName;
    CallerNumber = other.CallerNumber;
    MailboxName = other.MailboxName;
    Outcome = other.Outcome;
    Time = other.Time;
    // The template is not copied but read again from the target file, so one changed in memory
    // does not carry over.
    SetTargetFile(other.TargetFile);
}

// =============================================================================================
// CDoNetNotify

std::shared_ptr<CDoNetNotify> CDoNetNotify::Make() {
    return std::shared_ptr<CDoNetNotify>(new CDoNetNotify);
}

CDoNetNotify::~CDoNetNotify() {
    if (Thread) {
        // Detaching comes first, so a worker that outlives the run can't call into it while
        // stopping.
        Thread->Detach();
        Thread->Terminate();
    }
}

bool CDoNetNotify::Start(const CNetNotify& notification) {
    try {
        FinishedAt = 0;
        reported_ = false;
        Failed.clear();
        Succeeded.clear();
        SendCount = 0;
        Notify = std::make_unique<CNetNotify>(notification);
        // The text comes from the caller's object, whose template may differ from the one the copy
        // read from the file.
        const std::string text = notification.FormatMessage();
        if (text.empty()) {
            FinishedAt = platform::clock().unixTime();
            // With SendCount at 0, ResultText gives "Of 0 LAN Notifies sent 0=OK 1=Failed details:
            // No message to send,".
            Failed.push_back("No message to send");
            return false;
        }
        if (Thread) {
            Thread->Detach();
            Thread->Terminate();
            Thread.reset();
        }
        Thread = CNetThread::Create();
        Thread->UserData = this;
        Thread->SetOwner(weak_from_this());
        // The run owns the thread, so the callbacks hold the run weakly; a strong pointer here
        // would form a cycle and keep both alive.
        std::weak_ptr<CDoNetNotify> self = weak_from_this();
        Thread->OnNetEvent = [self](void*, int type, int step, const std::string& t,
                                    CNetRequestItem* request) {
            if (auto run = self.lock()) run->HandleNetEvent(type, step, t, request);
        };
        Thread->OnTerminate = [self](CNetThread*) {
            auto run = self.lock();
            if (!run) return;
            run->Thread.reset();
            // A run that ended without its "all done" (a terminate) has finished all the same.
            if (run->FinishedAt == 0) run->FinishedAt = platform::clock().unixTime();
            run->finish();
        };
        Thread->PrepareNetSend(notification.TargetFile, text);
        Thread->Resume();
        return true;
    } catch (...) {
        FinishedAt = platform::clock().unixTime();
        Failed.push_back("Exception doing LAN notify");
        return false;
    }
}

void CDoNetNotify::HandleNetEvent(int type, int step, const std::string& text,
                                  CNetRequestItem* request) {
    if (OnObserve) OnObserve(type, step, text, request);
    if (type == 1 && step == 1) {
        ++SendCount;
    } else if (type == 1 && step == 2 && request) {
        // A result of 0 goes into neither list, so the two sizes can add up to less than
        // SendCount.
        if (request->Result == 1)
            Succeeded.push_back(request->Target);
        else if (request->Result == 2)
            Failed.push_back(platform::safeFormat("%s=%s", request->Target, request->ResultText));
    } else if (type == 10 || type == 20) {
        // An exception ends the run as well: nothing more follows it.
        FinishedAt = platform::clock().unixTime();
        finish();
    }
}

void CDoNetNotify::finish() {
    if (reported_) return;
    // Set before the callback, so event 10 followed by the thread's end reports once.
    reported_ = true;
    if (OnFinished) {
        auto fn = OnFinished;
        fn(*this);
    }
}

std::string CDoNetNotify::ResultText() const {
    if (!Failed.empty()) {
        std::string details;
        for (const std::string& line : Failed)
            details += line + ",";
        // Two sends with PC1 failed as "x" give "Of 2 LAN Notifies sent 1=OK 1=Failed details:
        // PC1=x,"; if both fail, the first wording is used.
        if (static_cast<int>(Failed.size()) == SendCount)
            return platform::safeFormat("Failed to send all LAN Notifications details:%s", details);
        return platform::safeFormat("Of %d LAN Notifies sent %d=OK %d=Failed details: %s",
                                    SendCount, static_cast<int>(Succeeded.size()),
                                    static_cast<int>(Failed.size()), details);
    }
    if (SendCount == 1) return "LAN Notify successful";
    if (SendCount > 1) return platform::safeFormat("All %d LAN Notifies successful", SendCount);
    return {};
}

// =============================================================================================
// The runs

std::vector<std::shared_ptr<CDoNetNotify>>& LanNotifyRuns() {
    // Allocated once and not deleted, so no static destructor tears down runs at exit;
    // StopLanNotifyRuns empties the list.
    static auto* runs = new std::vector<std::shared_ptr<CDoNetNotify>>;
    return *runs;
}

namespace {

// A finished run leaves the list after its callbacks have returned.
void dropRun(CDoNetNotify* run) {
    platform::clock().post([run] {
        auto& runs = LanNotifyRuns();
        std::erase_if(runs, [run](const auto& r) { return r.get() == run; });
    });
}

} // namespace

bool StartLanNotify(const CNetNotify& notification,
                    std::function<void(CDoNetNotify& run)> onFinished) {
    try {
        std::shared_ptr<CDoNetNotify> run = CDoNetNotify::Make();
        run->OnFinished = [onFinished](CDoNetNotify& r) {
            if (onFinished) onFinished(r);
            dropRun(&r);
        };
        // The list's reference keeps the run alive after this function returns, so it is added
        // before the start.
        LanNotifyRuns().push_back(run);
        const bool started = run->Start(notification);
        // Start doesn't report its own failure, so the callback runs here, before the function
        // returns.
        if (!started) run->OnFinished(*run);
        return started;
    } catch (...) {
        return false;
    }
}

void StopLanNotifyRuns(std::int64_t ms) {
    // Runs destroyed here detach their workers, so their onFinished is not called.
    LanNotifyRuns().clear();
    CNetThread::StopAll(ms);
}
