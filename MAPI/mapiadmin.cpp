/*
 * Sends one message through a mail session opened for it alone. Logon creates the session and
 * loads its send settings, CreateMessage resolves the recipients and fills m_lpMessage, and
 * SendMessage submits that message and files a copy. The calls have to come in this order, since
 * CreateMessage refuses to work without a session and SendMessage without a message. Failure is
 * returned as false, with progress and reasons going to the log.
 */
#include "MAPI/mapiadmin.h"

#include "MAPI/mailoxlog.h"
#include "MAPI/mapiex.h"

#include <sys/stat.h>

CMapiAdmin::CMapiAdmin() = default;
CMapiAdmin::~CMapiAdmin() = default;

// Swallows exceptions from building or logging the text, so reporting an error cannot itself throw
// into the caller.
void CMapiAdmin::SetError(const std::string& step, const std::string& reason) {
    try {
        m_strError = step + " failed because \"" + reason + "\".";
        WriteMailoxLog(m_strError);
    } catch (...) {
    }
}

bool CMapiAdmin::Logon(long, const std::string& profile, const std::string&, long) {
    WriteMailoxLog("Initializing MAPI");
    m_bInitialised = false;
    WriteMailoxLog("Logging into MAPI");
    m_lpSession = std::make_unique<CMAPIEX>();
    // The session has already tried to open its store in its constructor. This test only asks
    // whether an account was found, so a store that failed to open still passes.
    if (!m_lpSession->IsUsable()) {
        SetError("Logon", "Failed to logon using profile name \"" + profile + "\".");
        return false;
    }
    m_Settings = LoadMailSendSettings(*m_lpSession);
    return GetPointers();
}

bool CMapiAdmin::GetPointers() {
    WriteMailoxLog("Getting message tables, profiles and services");
    m_bInitialised = true;
    return true;
}

bool CMapiAdmin::CreateMessage(const std::vector<std::string>& recipients,
                               const std::string& subject, const std::string& body,
                               const std::string& attachment, bool highImportance) {
    try {
        WriteMailoxLog("Trying to create new message");
        if (!m_bInitialised || !m_lpSession) {
            SetError("CreateMessage", "Failed to open message store");
            return false;
        }
        WriteMailoxLog("Creating new message");
        auto mail = std::make_unique<SmtpMail>();
        mail->from = m_Settings.from;
        WriteMailoxLog("Opening address book to see if recipents are defined");
        std::vector<std::string> lines;
        for (const auto& r : recipients)
            for (const auto& l : MailLines(r)) lines.push_back(l);
        std::string failed;
        // Resolution is all or nothing: no lines at all, or one unknown or ambiguous name, rejects
        // the whole message.
        if (lines.empty() ||
            ResolveRecipients(*m_lpSession, lines, mail->to, failed) != kResolvedAll) {
            m_hrLast = -1;
            SetError("CreateMessage", "Failed to resolve address book name");
            return false;
        }
        WriteMailoxLog("Setting properties of body text");
        mail->body = body;
        mail->subject = subject;
        if (!attachment.empty()) {
            WriteMailoxLog("Setting up attachment");
            struct stat st {};
            // The file goes into the message under its own name; a missing one does not stop it.
            if (::stat(attachment.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                mail->attachments.push_back(attachment);
            else
                WriteMailoxLog("Attachment not found: " + attachment);
        }
        if (highImportance) {
            WriteMailoxLog("Setting message to high importance");
            mail->highImportance = true;
        }
        // Handed over only when complete, so SendMessage cannot pick up a half-built message.
        m_lpMessage = std::move(mail);
        WriteMailoxLog("Done creating message");
        return true;
    } catch (...) {
        return false;
    }
}

bool CMapiAdmin::SendMessage() {
    std::string raw, reason;
    if (!m_lpMessage || !SubmitMail(m_Settings, *m_lpMessage, raw, reason)) {
        if (!reason.empty()) WriteMailoxLog("Submit: " + reason);
        SetError("SendMessage", "Failed to submit message");
        return false;
    }
    WriteMailoxLog("Message submitted and should be sent or in your outbox.");
    // A copy for the user's Sent folder, where the store has one.
    if (m_lpSession && m_lpSession->m_lpStore) {
        const std::string sent = m_lpSession->m_lpStore->specialFolders().sent;
        std::string why;
        // The mail has already been handed on at this point, so a failed copy is only logged and
        // the call still succeeds.
        if (!sent.empty() && !m_lpSession->m_lpStore->appendMessage(sent, raw, why))
            WriteMailoxLog("No copy in Sent: " + why);
    }
    return true;
}
