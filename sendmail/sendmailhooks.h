#pragma once

// The mail sender's seams: dial-up (the dial-up object's operations), the MAPI way, the SMTP
// way, the MP3 maker and the result report. The program fills what it has at start-up; tests
// put fakes in. An empty hook has the documented default.

#include "platform/mail/smtpsend.h"

#include <functional>
#include <string>

class CSendMailItem;

// The dial-up object's callbacks; they reach the window on its thread.
struct RasCallbacks {
    std::function<void(bool error, const std::string& text)> state;
    std::function<void()> connected;
    std::function<void()> hungUp;
};

// The dial-up object's operations. Empty dial: dial-up is not available (the dial fails with a
// reason).
struct RasOps {
    std::function<bool()> isConnected;
    std::function<std::string()> connectedEntry;
    std::function<void(const std::string& entry, const std::string& user,
                       const std::string& password, const RasCallbacks& callbacks)>
        dial;
    std::function<void()> hangUp;
    std::function<void()> detach;
};

struct Mp3Outcome {
    bool made = false;
    bool aborted = false;
    std::string reason;
};

struct SendMailHooks {
    RasOps ras;
    // The MAPI way. Empty: it fails with a reason.
    std::function<bool(const CSendMailItem& item, bool extended, std::string& error)> sendMapi;
    // The SMTP way; runs on a worker thread. Empty: SendSmtpMail.
    std::function<bool(const SmtpMail& mail, std::string& error,
                       const std::function<void(const std::string&)>& status)>
        sendSmtp;
    // Makes the MP3 of a wave file. Empty: the MP3 window in its automatic mode.
    std::function<Mp3Outcome(const std::string& wave, const std::string& mp3, int bitRate)> makeMp3;
    // Tells the run named by busName the result of job id. Empty: the MailResult call on the bus.
    std::function<bool(const std::string& busName, int id, bool sent, const std::string& reason)>
        reportResult;
};

SendMailHooks GetSendMailHooks();
void SetSendMailHooks(const SendMailHooks& hooks);

// The real result report: MailResult(id, sent, reason) on the run's main window object, with a
// 5 s time-out; false when it did not arrive.
bool ReportMailResultOnBus(const std::string& busName, int id, bool sent,
                           const std::string& reason);
