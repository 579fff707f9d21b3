#pragma once

// The fax receive window: a hidden window that runs one fax session on the answered call's
// audio, follows it on its timer, keeps a private copy of the growing fax for the viewer and
// reports the outcome to the messenger through its callback. The messenger owns it; "closing"
// ends its work and reports, the owner frees it afterwards.

#include "mailbox/messengerseams.h"
#include "platform/clock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform::fax {
class FaxSession;
}
class FaxViewerLink;

class TRXFaxForm final : public FaxReceiveView {
public:
    TRXFaxForm();
    ~TRXFaxForm() override;
    TRXFaxForm(const TRXFaxForm&) = delete;
    TRXFaxForm& operator=(const TRXFaxForm&) = delete;

    // FaxReceiveView
    void Setup(const RXFaxSetup& setup) override;
    void StartReceive() override;
    void Abort() override;
    bool ShowInViewer() override;
    int Pages() const override { return Pages_; }
    std::string FaxFile() const override { return ReceivedFile; }
    std::string StatusText() const override { return FinalStatus; }
    std::string LogText() const override { return ErrorNote; }

    void SetCommHandle(std::shared_ptr<platform::tapi::MediaChannel> channel);
    // The window's close: false while it was refused.
    bool Close();
    bool Closed() const { return closed_; }

    // How often a close is refused before the session is ended by force.
    static constexpr int kCloseRefusals = 3;

    // The members in the system's order.
    void* OwnerData = nullptr;
    bool MayClose = true;
    int Port = 0;
    int Step = 0;
    int Pages_ = 0;
    int FaxClass = 0;
    int Result = 2;
    std::int64_t LargestCopySize = 0;
    std::shared_ptr<platform::tapi::MediaChannel> CommHandle;
    std::string LastShown;
    std::string ReceiveFolder;
    std::string FinalStatus;
    std::string ReceivedFile;
    std::string CallerName;
    std::string CallerNumber;
    std::string Profile;
    std::string InitString;
    std::string StatusText_;
    std::string LastFaxCopy; // private to this window, removed with it
    std::string ErrorNote;
    std::string ResetString;
    RXFaxCallback OnFaxEvent = nullptr;

    platform::Timer Timer1;
    platform::Timer ForceCloseTimer;

    // The session (the scripted one in tests); null after the window's end.
    platform::fax::FaxSession* Session() { return FaxmanJr1.get(); }
    // The backup copy's path for the caller in the folder; "" when none is to be made.
    static std::string BackupPath(const std::string& folder, const std::string& callerName);
    // The caller's name as a file name: letters, digits, blanks, "-" and "_"; else "Unknown".
    static std::string SafeCallerFileName(const std::string& callerName);

private:
    void ShowStatus(const std::string& text);
    void Report(int code, const std::string& text);
    void Timer1Timer();
    void StartSession();
    void PollStatus();
    void FaxmanJr1Message(const std::string& message);
    void CheckReceivedFile();
    void BackupFax();
    void Destroy(bool report);
    bool MakeCopyName();

    std::unique_ptr<platform::fax::FaxSession> FaxmanJr1;
    std::unique_ptr<FaxViewerLink> Viewer;
    bool copyMade_ = false;
    bool aborted_ = false;
    bool closed_ = false;
    bool destroyed_ = false;
    int refusals_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The messenger's factory (MailboxHooks::rxFaxForm).
std::unique_ptr<FaxReceiveView> MakeRXFaxWindow();
