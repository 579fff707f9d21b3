#pragma once

// The e-mail reader as its clients meet it: a private session bus on which mailox is
// activatable, an account with a Maildir and a vCard folder made by the test.

#include "MAPI/mailoxrecords.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "tests/support/privatebus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QStringList>

#include <string>
#include <vector>

class MailoxPeer : public BusTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs mailox with the arguments; its exit code (-1 when it did not end within ms).
    int runMailox(const QStringList& arguments, int ms = 20000);
    // The activation file that "RegServer" writes.
    std::string serviceFile() const;
    // Writes the activation file.
    void registerMailox();
    // Inbox with three messages, two unread; "Sent" and "Projects" beside it.
    void makeMail();
    // Seven contacts in "Friends" and "Work", four with numbers.
    void makeContacts();
    // The account "Home" with the Maildir and the vCard folder, plus extra values.
    void writeAccount(const std::vector<std::pair<std::string, std::string>>& extra = {});

    QDBusConnection& conn() { return conn_; }
    // A new object of the reader for this connection.
    QString create();
    QDBusMessage call(const QString& path, const char* member, const QVariantList& args = {},
                      int ms = 60000);
    // The first result of a call that must succeed.
    QVariant value(const QString& path, const char* member, const QVariantList& args = {});
    void release(const QString& path);
    // Whether the reader's name has an owner now.
    bool readerRuns();
    // Waits (really) until the reader's name has no owner; false after ms.
    bool waitReaderGone(int ms);

    std::string maildir() const { return homePath("mail"); }
    std::string contacts() const { return homePath("contacts"); }

    QDBusConnection conn_{QString()};
};

// A vCard text.
std::string Card(const std::string& uid, const std::string& fn, const std::string& home,
                 const std::vector<std::string>& emails);
