#pragma once

// The e-mail notifier: turns one call's facts and one set of e-mail settings into mail jobs,
// one per group of recipients with equal flags, and starts the mail sender.

#include "foundation/core/datetime.h"
#include "foundation/core/inifile.h"
#include "notify/sendmailobj.h"

#include <functional>

class QDBusConnection;
#include <string>

class CMailNotify {
public:
    CMailNotify();
    ~CMailNotify();
    CMailNotify(const CMailNotify&) = delete;
    CMailNotify& operator=(const CMailNotify&) = delete;

    // Adds the settings' recipients to those held (queued ones are not queued again).
    void SetMailSettings(const CSendMailObj& settings);
    // One job per flags group of the recipients not queued yet; the number of jobs written.
    int QueueMails();
    // Writes one job; false when the queue cannot be written (ErrorText says so).
    bool WriteMailJob(const std::string& addresses, int flags);
    // True when the mail sender runs or was started; false with ErrorText set.
    bool StartMailSender();
    void SetError(const std::string& action, const std::string& reason);

    // The bus name of the run that wants the results ("org.pellix.Dovrin.<profile>"); empty:
    // no result is reported.
    std::string HWND;
    int ID = 0;
    int Length = 0;
    std::string Attachment;
    std::string Digits;
    std::string Type;
    std::string Name;
    std::string Number;
    std::string ErrorText;
    TDateTime Time;
    CINIFile Strings;
    CSendMailObj Settings;

    // What the last WriteMailJob wrote (tests).
    int LastJobNumber = 0;
};

// The real start (NotifyHooks::mailSender stands in for it): a sender that owns its bus name is
// asked to read the queue, else the program "DVSendMail" of the executables' folder is started,
// detached, without arguments.
bool LaunchMailSender(std::string& reason);
// The same on a given bus connection.
bool LaunchMailSender(std::string& reason, const QDBusConnection& bus);
// The program started: "DVSendMail" in the executables' folder unless one is set (tests; an empty
// text restores it).
std::string MailSenderProgram();
void SetMailSenderProgram(const std::string& path);

// The tags of a template filled in one pass: a value's text is never read as a tag.
struct MailTagValues {
    std::string name, number, time, digits, length, type;
};
std::string ExpandMailTags(const std::string& text, const MailTagValues& values);
// A caller's value as a tag value: CR, LF and other control characters become blanks.
std::string CleanTagValue(const std::string& text);
