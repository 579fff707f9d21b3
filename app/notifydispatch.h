#pragma once

// The notification dispatch of the main window: the notification timer and its pass (phone and
// pager calls into the to-call list, e-mail jobs for the mail sender, LAN, YAC and fax-forward
// through their senders), the mail sender's results, the LAN run's result, the "Notify" command
// and the pending-notification window. The window makes one and calls it; it reaches the window
// back only through the window's public steps.

#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CMailBoxNotify;
class TFormTimer;
class TMainForm;
class TNotificationQueForm;
struct MainFormHooks;
struct RXCALL;

class NotifyDispatch {
public:
    // The finished LAN notification run as the UI thread reads it.
    struct LanNotifyResult {
        std::int32_t Id = 0; // the notification's mail job id
        std::vector<std::string> Reached;
        std::vector<std::string> Failed;
        std::string ResultText;
    };
    static constexpr std::int64_t kNotifyAfterCallMs = 4000;
    static constexpr std::int64_t kNotifyNowMs = 1000;
    static constexpr std::int64_t kNotifyRetryMs = 60000;

    explicit NotifyDispatch(TMainForm& window);
    ~NotifyDispatch();
    NotifyDispatch(const NotifyDispatch&) = delete;
    NotifyDispatch& operator=(const NotifyDispatch&) = delete;

    // Makes the notification timer and connects the "Pending Notifications" and "Notify" items.
    void ConnectNotifyControls();
    void NotificationTimerTimer();
    void DispatchNotifications();
    bool AskAbortNotifications();
    void QueueNotifyCalls(const RXCALL* call, const CMailBoxNotify* notify, std::int64_t delay);
    void ShowLanNotifyResult();
    // A LAN run finished (queued onto the UI thread by the run); the main timer shows it.
    void LanNotifyFinished(LanNotifyResult result);
    // The mail sender's result of one job.
    void ApplyMailResult(std::int32_t id, bool sent, const std::string& reason);
    void DoNotifyMenuClick();
    void PendingNotificationsMenuClick();

    // The notification timer (named "NotificationTimer", a child of the window).
    TFormTimer* NotificationTimer() const { return timer_; }
    // The next pass sends without asking ("Notify").
    bool NotifyNow() const { return notifyNow_; }
    void SetNotifyNow(bool on) { notifyNow_ = on; }
    // The open pending-notification window, null when there is none.
    TNotificationQueForm* NotificationQueForm() const;
    const std::optional<LanNotifyResult>& LanRun() const { return lanRun_; }
    // When the LAN notification run recorded its finish (seconds since 1970; 0 = none).
    std::int64_t LanRunFinishedAt() const { return lanRunFinishedAt_; }

private:
    TMainForm& window_;
    TFormTimer* timer_ = nullptr;
    bool notifyNow_ = false;
    bool inDispatch_ = false;
    QPointer<TNotificationQueForm> queForm_;
    std::optional<LanNotifyResult> lanRun_;
    std::int64_t lanRunFinishedAt_ = 0;
};

// The YAC broadcast of the notification pass.
void FillNotifyHooks(MainFormHooks& hooks);
