#pragma once

// The LAN notification: one notification and its text (CNetNotify), one sending run over a
// network worker (CDoNetNotify), the process's list of runs (one per notification) and the
// target dialog's entry point.

#include "foundation/core/datetime.h"
#include "notify/netclass.h"
#include "notify/netenums.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

class CNetNotify {
public:
    CNetNotify();
    CNetNotify(const CNetNotify& other);
    CNetNotify& operator=(const CNetNotify&) = delete;

    std::int32_t Spare = 0;
    std::int32_t CallId = 0;
    TDateTime Time;
    std::string TargetFile;
    std::string Template;
    std::string CallerName;
    std::string CallerNumber;
    std::string MailboxName;
    std::string Outcome;
    std::string MessageFile;
    std::string SpareText;
    std::unique_ptr<CNetworkContainer> Targets;

    void SetTargetFile(const std::string& fileName);
    std::string FormatMessage() const;
    void CopyFrom(const CNetNotify& other);
};

class CDoNetNotify : public std::enable_shared_from_this<CDoNetNotify> {
public:
    using Observer = std::function<void(int type, int step, const std::string& text,
                                        CNetRequestItem* request)>;

    // Runs are shared: their threads hold them weakly.
    static std::shared_ptr<CDoNetNotify> Make();
    ~CDoNetNotify();
    CDoNetNotify(const CDoNetNotify&) = delete;
    CDoNetNotify& operator=(const CDoNetNotify&) = delete;

    void* UserData = nullptr;
    std::int64_t FinishedAt = 0;
    int SendCount = 0;
    std::string SpareText;
    std::vector<std::string> Succeeded;
    std::vector<std::string> Failed;
    std::unique_ptr<CNetNotify> Notify;
    std::shared_ptr<CNetThread> Thread;
    Observer OnObserve;
    // Called once on the UI thread when the run has finished (all done, an exception, the
    // thread's end, or a run that could not start).
    std::function<void(CDoNetNotify& run)> OnFinished;

    bool Start(const CNetNotify& notification);
    void HandleNetEvent(int type, int step, const std::string& text, CNetRequestItem* request);
    std::string ResultText() const;

private:
    CDoNetNotify() = default;
    void finish();
    bool reported_ = false;
};

// Starts a run of its own for the notification (the caller keeps its notification); onFinished
// gets the run when it has finished. False when no sending thread was started.
bool StartLanNotify(const CNetNotify& notification,
                    std::function<void(CDoNetNotify& run)> onFinished = {});
// The runs still going.
std::vector<std::shared_ptr<CDoNetNotify>>& LanNotifyRuns();
// At exit: every run is detached and its thread asked to stop; waits while dispatching, at
// most ms.
void StopLanNotifyRuns(std::int64_t ms = 5000);

// The target dialog over the notification (mode 1 the ring notification, 2 a mailbox's or a
// remote option's); true when it closed with OK and saved. The file the edits are for is in
// notification.TargetFile afterwards. With a work file the dialog starts from it when it exists
// and saves there, leaving the target file to the dialog that opened it.
bool EditLanNotifyTargets(QWidget* owner, int mode, CNetNotify& notification,
                          const std::string& workFile = {});
