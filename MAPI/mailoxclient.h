#pragma once

// The e-mail reader's client over the session bus: one DVMailox object of the mailox server
// (started by the bus on first use), released when the client goes. Fills the client seam of
// mailbox/mailoxserver.h for the main program and serves the mail sender's MAPI way.

#include "mailbox/hooks.h"
#include "mailbox/mailoxserver.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

class MailoxClient : public QObject, public IDVMailox {
    Q_OBJECT
public:
    // A new object of the reader; none when the bus has no reader or it cannot make one.
    static std::unique_ptr<MailoxClient> Create(QDBusConnection bus);
    ~MailoxClient() override;

    int CanUse() override;
    void set_Visible(long Value) override;
    long SendMailE(const std::string& To, const std::string& From, const std::string& Subject,
                   const std::string& Message, const std::string& Attachment) override;
    long SendMail(const std::string& To, const std::string& From, const std::string& Subject,
                  const std::string& Message, const std::string& Attachment) override;
    std::string get_LastError() override;
    long ShowContactsForm(long HWNDParent) override;
    bool GetContactsFormContacts(long& Count) override;
    bool GetContactsFormContact(long Index, MAPIContact& Contact) override;
    void SetContactsFormEvent(MailoxContactsFormEvent handler) override;
    bool GetUnread(const std::string& Folder, long& Count) override;
    bool SearchMessages(long Field, const std::string& Folder, const std::string& SearchString,
                        long& Count) override;
    bool GetMessage(long Index, MAPIMessage& Message) override;
    bool GetFolders(long& Count) override;
    bool GetFolderName(long Index, std::string& Name) override;
    bool get_InboxName(std::string& Name) override;
    bool GetContacts(long& Count) override;
    bool GetContact(long Index, MAPIContact& Contact) override;
    bool GetNumContactsWithNumbers(long& Count) override;

    const QString& path() const { return path_; }

private slots:
    void onContactsFormEvent(int event, int param1, int param2, const QString& param3);

private:
    MailoxClient(QDBusConnection bus, QString path);
    // Calls a member; false (with the reason kept) when the reader answered an error.
    bool call(const char* member, const QVariantList& arguments, QVariantList* results,
              int timeoutMs = 30000);
    long sendWith(const char* member, const std::string& To, const std::string& From,
                  const std::string& Subject, const std::string& Message,
                  const std::string& Attachment);

    QDBusConnection bus_;
    QString path_;
    std::string lastError_;
    MailoxContactsFormEvent handler_;
};

// The factory for MailboxHooks::mailoxServer, on the session bus.
MailoxServerFactory MailoxClientFactory();
