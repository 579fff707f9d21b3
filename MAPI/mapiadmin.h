#pragma once

// The administration object of one extended send: it logs on to a session of its own, builds
// one message with strictly resolved recipients and high importance, submits it and keeps a
// copy in the store's Sent folder. Never asks the user for anything.

#include "MAPI/mailsend.h"

#include <memory>
#include <string>
#include <vector>

class CMAPIEX;

class CMapiAdmin {
public:
    CMapiAdmin();
    virtual ~CMapiAdmin();
    CMapiAdmin(const CMapiAdmin&) = delete;
    CMapiAdmin& operator=(const CMapiAdmin&) = delete;

    bool Logon(long hwnd, const std::string& profile, const std::string& password, long flags);
    bool GetPointers();
    bool CreateMessage(const std::vector<std::string>& recipients, const std::string& subject,
                       const std::string& body, const std::string& attachment, bool highImportance);
    bool SendMessage();
    void SetError(const std::string& step, const std::string& reason);

    bool m_bInitialised = false;
    std::unique_ptr<CMAPIEX> m_lpSession;
    MailSendSettings m_Settings;
    std::unique_ptr<SmtpMail> m_lpMessage;
    int m_hrLast = 0;
    std::string m_strError;
};
