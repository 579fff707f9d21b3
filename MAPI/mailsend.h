#pragma once

// How the e-mail reader hands mail on. The account's "SendWith" chooses: "sendmail" (the
// default) runs "SendCommand" (default "/usr/sbin/sendmail -t -oi") as an argument vector, never
// through a shell, with the message on its standard input; "smtp" sends to "SmtpHost",
// "SmtpPort", "SmtpUser", "SmtpPassword" (scrambled). The message itself is built by the mail
// sender's GMime builder.

#include "platform/mail/smtpsend.h"

#include <string>
#include <vector>

class CMAPIEX;

struct MailSendSettings {
    std::string sendWith = "sendmail";
    std::string sendCommand = "/usr/sbin/sendmail -t -oi";
    std::string smtpHost;
    int smtpPort = 25;
    std::string smtpUser;
    std::string smtpPassword; // plain, in memory only
    std::string from;         // the identity mail goes out under
};

// The send settings of the account the session uses.
MailSendSettings LoadMailSendSettings(const CMAPIEX& session);

// The non-empty lines of a text (CR LF, LF or CR), trimmed.
std::vector<std::string> MailLines(const std::string& text);

// Result codes of resolving recipients, as simple MAPI numbers them.
inline constexpr int kResolvedAll = 0;
inline constexpr int kUnknownRecipient = 14;
inline constexpr int kAmbiguousRecipient = 21;

// A line holding "@" is an address ("Name <a@b>" gives a@b); any other line is a display name
// looked up in the session's contacts, which must match exactly one contact with an address.
int ResolveRecipients(CMAPIEX& session, const std::vector<std::string>& lines,
                      std::vector<std::string>& addresses, std::string& failedLine);

// Splits a command line at blanks; double quotes group. No other shell syntax.
std::vector<std::string> CommandArguments(const std::string& command);

// Runs the command with the message on its standard input; false with a reason when it cannot
// be started or exits other than 0.
bool RunSendCommand(const std::string& command, const std::string& message, std::string& reason);

// Builds the mail and hands it on as the settings say; raw receives the message text.
bool SubmitMail(const MailSendSettings& settings, const SmtpMail& mail, std::string& raw,
                std::string& reason);
