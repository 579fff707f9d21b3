#pragma once

// The automation class DVMailox of the e-mail reader on the automation layer. The same-user
// session bus and the layer's owner check are the gate: every object is validated when it is
// made. One mail session serves all objects; each object keeps its own message, contact and
// chosen lists.

#include "MAPI/mailoxrecords.h"
#include "MAPI/mapilists.h"
#include "platform/automation/automation.h"

#include <QPointer>

#include <memory>
#include <string>

class CMAPIEX;
class TContactsForm;

class TDVMailoxImpl : public platform::automation::Object {
public:
    TDVMailoxImpl();
    ~TDVMailoxImpl() override;

    qint32 GetUnread(const QString& Folder);
    MailoxMessageRecord GetMessage(qint32 Index);
    qint32 SearchMessages(qint32 Field, const QString& Folder, const QString& SearchString);
    qint32 GetFolders();
    QString GetFolderName(qint32 Index);
    QString InboxName();
    qint32 CanUse();
    qint32 Visible();
    void SetVisible(qint32 Value);
    QString LastError();
    void Validate(const QString& Code);
    qint32 SendMail(const QString& To, const QString& From, const QString& Subject,
                    const QString& Message, const QString& Attachment);
    qint32 GetContacts();
    MailoxContactRecord GetContact(qint32 Index);
    qint32 GetNumContactsWithNumbers();
    qint32 SendMailE(const QString& To, const QString& From, const QString& Subject,
                     const QString& Message, const QString& Attachment);
    qint32 ShowContactsForm(qint32 HWNDParent);
    qint32 GetContactsFormContacts();
    MailoxContactRecord GetContactsFormContact(qint32 Index);

    // The chooser's callback.
    void OnContactsFormEvent(int event, const CMAPIContactNode* contact, int param1, int param2,
                             const std::string& param3);

    bool Validated = true;
    std::string LastErrorText;
    std::string Operation;
    QPointer<TContactsForm> ChooserForm;
    std::unique_ptr<CMAPIMessages> Messages;
    std::unique_ptr<CMAPIContactNodes> Contacts;
    // The contacts chosen with OK, kept until the next chooser or the object's end.
    std::unique_ptr<CMAPIContactNodes> Chosen;

private:
    // Logs "**error*** <Operation>: <reason>", keeps the reason and answers the failure.
    [[noreturn]] void ReportError(const std::string& reason);
    // Answers the exception error (no LastError, no error line).
    [[noreturn]] static void ReportException(const std::string& reason);
    void begin(const char* operation);
    void checkValidated(const char* reason);
    CMAPIEX& needSession();
    void buildContacts(bool asException);
    void closeChooser();
};

platform::automation::ClassDescription DVMailoxClass();

// The shared session, made on first need; none when it cannot be made.
CMAPIEX* MailoxSession();

// The handshake code of today: the scrambled local date (yyyymmdd).
std::string MailoxValidateCode();

// The record of a contact node: its addresses each followed by CR LF.
MailoxContactRecord ContactRecordOf(const CMAPIContactNode& node);
