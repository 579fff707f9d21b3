#pragma once

// One mail over SMTP: the message is built with GMime (UTF-8 text, RFC 2047 headers, a base64
// attachment) and sent with libcurl. No Qt here; it runs on a worker thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SmtpMail {
    std::string server;
    int port = 25;
    bool authenticate = false;
    std::string userName;
    std::string password;
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> bcc;
    std::vector<std::string> replyTo;
    std::string subject;
    std::string body;
    std::string attachment; // a file; empty or missing: none
    std::vector<std::string> attachments; // more files, each under its own name; missing: none
    bool highImportance = false;
    std::string caFile;     // trust for TLS; empty: the system's store
    std::int64_t date = 0;  // seconds since 1970
};

// The message text with CR LF line ends; false with the reason when it cannot be built.
bool BuildMessage(const SmtpMail& mail, std::string& message, std::string& error);

// Connects (15 s time-out), logs in with AUTH LOGIN when asked, sends, disconnects. smtps:// on
// port 465, else smtp:// with STARTTLS when offered; a login to a server that is not this
// machine is never sent without TLS. False with the reason.
bool SendSmtpMail(const SmtpMail& mail, std::string& error,
                  const std::function<void(const std::string&)>& status);

// True for "localhost" and the loopback addresses.
bool IsLoopbackHost(const std::string& host);

// A header's text: CR, LF and the other control characters become blanks.
std::string HeaderText(const std::string& text);
