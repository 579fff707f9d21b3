/*
 * Drives the mailox program as a D-Bus client on the bus that the BusTest base provides. Helpers
 * first write its data into the test's home (a Maildir, a vCard folder, an account) and run
 * "/RegServer" for the activation file. Then create() obtains an object path, call() and value()
 * use that path through the shared conn_, and release() gives the object up. The bus must outlive
 * the reader, so TearDown drops conn_ and waits for the reader's name to vanish before the base
 * class cleans up.
 */
#include "MAPI/tests/mailoxpeer.h"

#include "tests/support/dovrintest.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>

namespace fs = std::filesystem;

// An empty home leaves the TEL line out altogether, and each address gets its own EMAIL line.
// Lines end in CRLF, as vCard requires.
std::string Card(const std::string& uid, const std::string& fn, const std::string& home,
                 const std::vector<std::string>& emails) {
    std::string t = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + fn + "\r\n";
    if (!home.empty()) t += "TEL;TYPE=HOME:" + home + "\r\n";
    for (const auto& e : emails) t += "EMAIL:" + e + "\r\n";
    return t + "END:VCARD\r\n";
}

void MailoxPeer::SetUp() {
    BusTest::SetUp();
    RegisterMailoxRecords();
    conn_ = bus().connect();
}

void MailoxPeer::TearDown() {
    // Closing by name is not enough: Qt keeps a connection open while a QDBusConnection object
    // still refers to it. Assigning an unconnected one drops the fixture's own reference.
    if (conn_.isConnected()) {
        QDBusConnection::disconnectFromBus(conn_.name());
        conn_ = QDBusConnection(QString());
    }
    // An activated reader ends after its last object; give it the moment.
    waitReaderGone(5000);
    // Comes last because waitReaderGone() still opens connections to the bus.
    BusTest::TearDown();
}

// Negative results stand apart from the program's exit codes: -2 when it did not start within 10
// seconds, -1 when it was killed after ms, -3 when it crashed.
int MailoxPeer::runMailox(const QStringList& arguments, int ms) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(MAILOX_PATH, arguments);
    if (!p.waitForStarted(10000)) return -2;
    if (!p.waitForFinished(ms)) {
        p.kill();
        // Collects the killed process, so that the QProcess is not destroyed while its child still
        // runs.
        p.waitForFinished(2000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

std::string MailoxPeer::serviceFile() const {
    return xdgDataHome() + "/dbus-1/services/org.pellix.Automation.Mailox.DVMailox.service";
}

void MailoxPeer::registerMailox() {
    // A failed ASSERT leaves only this helper; a caller that must stop too has to check
    // HasFatalFailure().
    ASSERT_EQ(runMailox({"/RegServer"}), 0);
    ASSERT_TRUE(fs::exists(serviceFile()));
}

void MailoxPeer::makeMail() {
    MakeMaildir(maildir(), {"Sent", "Projects"});
    const std::string inbox = maildir();
    // The subject is an RFC 2047 encoded word, so a reader has to decode it. Delivery times lie
    // 100 seconds apart, which fixes the order of the three messages.
    Deliver(inbox, "1", "From: Ann Archer <ann@example.org>\r\nTo: me@example.org\r\n"
                        "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\nHello from Ann\r\n",
            false, 1700000000);
    Deliver(inbox, "2", "From: bob@example.org\r\nTo: me@example.org\r\nSubject: Second\r\n\r\n"
                        "Bob's text\r\n",
            false, 1700000100);
    Deliver(inbox, "3", "From: Cy <cy@example.org>\r\nTo: me@example.org\r\nSubject: Read one\r\n"
                        "\r\nOld\r\n",
            true, 1700000200);
}

void MailoxPeer::makeContacts() {
    fs::create_directories(contacts() + "/Friends");
    fs::create_directories(contacts() + "/Work");
    writeFileText(contacts() + "/Friends/displayname", "Friends");
    writeFileText(contacts() + "/Work/displayname", "Work");
    writeFileText(contacts() + "/Friends/a.vcf",
                  Card("a", "Ann Archer", "555-1", {"ann@example.org", "ann@home.example"}));
    writeFileText(contacts() + "/Friends/b.vcf", Card("b", "Bob Baker", "", {"bob@example.org"}));
    writeFileText(contacts() + "/Friends/c.vcf", Card("c", "Cy Cole", "555-3", {"cy@example.org"}));
    writeFileText(contacts() + "/Friends/d.vcf", Card("d", "Dee Dunn", "", {"dee@example.org"}));
    writeFileText(contacts() + "/Work/e.vcf", Card("e", "Eve Ebb", "555-5", {"eve@work.example"}));
    // Two contacts share the name "Sam Same" with different addresses, so that this name cannot be
    // resolved to one recipient.
    writeFileText(contacts() + "/Work/f.vcf", Card("f", "Sam Same", "555-6", {"sam1@work.example"}));
    writeFileText(contacts() + "/Work/g.vcf", Card("g", "Sam Same", "", {"sam2@work.example"}));
}

void MailoxPeer::writeAccount(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> values{{"Store", "maildir:" + maildir()},
                                                            {"Contacts", contacts()}};
    values.insert(values.end(), extra.begin(), extra.end());
    WriteAccount("Home", values);
}

QString MailoxPeer::create() {
    QDBusMessage m = QDBusMessage::createMethodCall(
        "org.pellix.Automation.Mailox.DVMailox", "/org/pellix/Automation/Mailox/DVMailox",
        "org.pellix.ClassFactory", "CreateInstance");
    // The call may have to start the reader first, hence 30 seconds. A failure is recorded but
    // does not stop the test, and a reply without arguments gives an empty path.
    const QDBusMessage reply = conn_.call(m, QDBus::Block, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (reply.arguments().isEmpty()) return {};
    return qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
}

// Hands error replies back unchecked, so tests can examine the error name and text; value() is the
// variant that expects success.
QDBusMessage MailoxPeer::call(const QString& path, const char* member, const QVariantList& args,
                              int ms) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.pellix.Automation.Mailox.DVMailox", path,
                                                    kMailoxInterface, member);
    m.setArguments(args);
    return conn_.call(m, QDBus::Block, ms);
}

QVariant MailoxPeer::value(const QString& path, const char* member, const QVariantList& args) {
    const QDBusMessage r = call(path, member, args);
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage)
        << member << ": " << r.errorMessage().toStdString();
    return r.arguments().isEmpty() ? QVariant() : r.arguments().first();
}

void MailoxPeer::release(const QString& path) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.pellix.Automation.Mailox.DVMailox", path,
                                                    "org.pellix.Automation.Object", "Release");
    conn_.call(m, QDBus::Block, 10000);
}

bool MailoxPeer::readerRuns() {
    // Uses a connection of its own, so it also works after TearDown has dropped conn_. Asking
    // whether a name is registered does not activate the service.
    QDBusConnection c = bus().connect();
    const bool runs =
        c.interface()->isServiceRegistered("org.pellix.Automation.Mailox.DVMailox").value();
    QDBusConnection::disconnectFromBus(c.name());
    return runs;
}

bool MailoxPeer::waitReaderGone(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (!readerRuns()) return true;
        QThread::msleep(50);
    }
    // One last look after the deadline, so an ms of 0 still checks once.
    return !readerRuns();
}
