#pragma once

// The e-mail reader's client as the mailboxes and the main program use it: one seam, a factory
// (MailboxHooks::mailoxServer) that the e-mail reader's client side fills at start-up. The
// same-user session bus is the boundary of the reader's server; no handshake is sent.

#include <functional>
#include <memory>
#include <string>

// A contact of the reader's address book or of its contacts chooser.
struct MAPIContact {
    std::string DisplayName;
    std::string HomeNumber;
    std::string MobileNumber;
    std::string OfficeNumber;
    std::string BusinessFaxNumber;
    std::string Folder;
    std::string EMailAddress; // every address followed by "\r\n"
    long IsFolder = 0;
};

// Events of the contacts chooser.
enum eContactFormEvent { eStarted = 0, eOKClick = 1, eClosed = 2, eAdded = 3, eRemoved = 4 };

// (Event, Param1, Param2, Param3) as the chooser fires them.
using MailoxContactsFormEvent = std::function<void(long, long, long, const std::string&)>;

// A message as the reader lists it.
struct MAPIMessage {
    std::string From;
    std::string To;
    std::string Subject;
    std::string Body;
    double DateTime = 0; // local date serial (days since 30 December 1899)
    std::string Attachments;
    std::string LoginName;
    std::string LoginPassword;
};

// One object of the e-mail reader's server.
class IDVMailox {
public:
    virtual ~IDVMailox() = default;
    // Not 0 when the server has a mail store it can work with.
    virtual int CanUse() = 0;

    // The defaults below answer as a reader that cannot do the member.
    // Non-zero shows the reader's log window, 0 minimises it.
    virtual void set_Visible(long Value) { (void)Value; }
    // Sends through the user's mail client profile; 1 when it went out, else 0 (get_LastError).
    virtual long SendMailE(const std::string& To, const std::string& From, const std::string& Subject,
                           const std::string& Message, const std::string& Attachment) {
        (void)To, (void)From, (void)Subject, (void)Message, (void)Attachment;
        return 0;
    }
    // The reason of this object's last failure.
    virtual std::string get_LastError() { return {}; }
    // Opens the contacts chooser (HWNDParent 0: no parent); its window id, 0 when refused.
    virtual long ShowContactsForm(long HWNDParent) { (void)HWNDParent; return 0; }
    // Number of contacts chosen with OK; false when there is no chosen list.
    virtual bool GetContactsFormContacts(long& Count) { (void)Count; return false; }
    // Chosen contact Index (from 0); false when out of range or there is no chooser.
    virtual bool GetContactsFormContact(long Index, MAPIContact& Contact) {
        (void)Index, (void)Contact;
        return false;
    }
    // The chooser's events for this object, on the caller's thread; empty: none.
    virtual void SetContactsFormEvent(MailoxContactsFormEvent handler) { (void)handler; }

    // Reading mail and contacts. Each answers false when the reader refused (get_LastError).
    // The unread messages of a folder by its name (get_InboxName for the inbox); Count of them.
    virtual bool GetUnread(const std::string& Folder, long& Count) {
        (void)Folder, (void)Count;
        return false;
    }
    // The messages of a folder that a search lets through (Field as the reader's search fields).
    virtual bool SearchMessages(long Field, const std::string& Folder,
                                const std::string& SearchString, long& Count) {
        (void)Field, (void)Folder, (void)SearchString, (void)Count;
        return false;
    }
    // Message Index (from 0) of the last GetUnread or SearchMessages.
    virtual bool GetMessage(long Index, MAPIMessage& Message) {
        (void)Index, (void)Message;
        return false;
    }
    virtual bool GetFolders(long& Count) { (void)Count; return false; }
    virtual bool GetFolderName(long Index, std::string& Name) {
        (void)Index, (void)Name;
        return false;
    }
    virtual bool get_InboxName(std::string& Name) { (void)Name; return false; }
    virtual bool GetContacts(long& Count) { (void)Count; return false; }
    virtual bool GetContact(long Index, MAPIContact& Contact) {
        (void)Index, (void)Contact;
        return false;
    }
    virtual bool GetNumContactsWithNumbers(long& Count) { (void)Count; return false; }
    // Sends through the reader's simple way; 1 when it went out, else 0 (get_LastError).
    virtual long SendMail(const std::string& To, const std::string& From, const std::string& Subject,
                          const std::string& Message, const std::string& Attachment) {
        (void)To, (void)From, (void)Subject, (void)Message, (void)Attachment;
        return 0;
    }
};

// A new object of the e-mail reader (MailboxHooks::mailoxServer); none when there is no factory,
// creation fails, its CanUse is 0, or anything throws.
std::unique_ptr<IDVMailox> CreateMailoxServer();
