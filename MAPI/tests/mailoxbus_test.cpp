// The e-mail reader's program and its automation object on a private session bus.

#include "MAPI/tests/mailoxpeer.h"
#include "foundation/core/datetime.h"
#include "platform/automation/registration.h"
#include "platform/registry.h"
#include "tests/support/dovrintest.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

class MailoxProgram : public MailoxPeer {};

class MailoxBus : public MailoxPeer {
protected:
    // Mail, contacts and account are written before the registration, so they are in place when
    // the first create() makes the bus start the reader.
    void SetUp() override {
        MailoxPeer::SetUp();
        makeMail();
        makeContacts();
        writeAccount();
        registerMailox();
    }
};

// The class keys lie in the machine or the user root depending on the platform layer's setting, so
// the checks ask the same function instead of naming a root.
reg::Root root() {
    return platform::automation::classesInMachineRoot() ? reg::Root::Machine : reg::Root::User;
}

std::string errorName(const QDBusMessage& m) { return m.errorName().toStdString(); }

} // namespace

TEST_F(MailoxProgram, TheSwitchesRegisterAndEndWithoutAWindow) {
    struct Case {
        QStringList args;
        bool registered;
    };
    // The cases run in order on the same registry. Three registrations in a row show that
    // repeating one does no harm, and each removal follows a registration, so an absent file means
    // it was really removed. The switch is taken with a slash, a dash or no prefix, and in any mix
    // of case seen here.
    const std::vector<Case> cases{
        {{"/RegServer"}, true}, {{"-regserver"}, true}, {{"RegServer"}, true},
        {{"/UnregServer"}, false}, {{"RegServer"}, true}, {{"-UNREGSERVER"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(runMailox(c.args), 0);
        EXPECT_EQ(fs::exists(serviceFile()), c.registered);
        EXPECT_EQ(reg::keyExists(root(),
                                 "Software\\Classes\\CLSID\\{0557D678-03C7-4344-B78D-B8D814AC26E0}") ==
                      reg::Status::Ok,
                  c.registered);
        EXPECT_FALSE(readerRuns()) << "registration never serves";
    }
    // The last case removed the registration, so it is made again before its contents are read.
    runMailox({"/RegServer"});
    const std::string text = readFileText(serviceFile());
    EXPECT_NE(text.find("Name=org.pellix.Automation.Mailox.DVMailox"), std::string::npos) << text;
    EXPECT_NE(text.find("/Automation"), std::string::npos) << text;
    reg::Value progId;
    ASSERT_EQ(reg::readValue(root(),
                             "Software\\Classes\\CLSID\\{0557D678-03C7-4344-B78D-B8D814AC26E0}\\ProgID",
                             "", progId),
              reg::Status::Ok);
    EXPECT_EQ(progId.data, "Mailox.DVMailox");
}

// Compares the two lifetimes of the same program: started by hand it outlives its objects, started
// by the bus it ends after the last one is released.
TEST_F(MailoxProgram, ByHandItStaysAfterTheLastReleaseActivatedItEnds) {
    writeAccount();
    QProcess byHand;
    byHand.setProcessChannelMode(QProcess::ForwardedChannels);
    byHand.start(MAILOX_PATH, {});
    ASSERT_TRUE(byHand.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (!readerRuns() && t.elapsed() < 20000) QThread::msleep(50);
    ASSERT_TRUE(readerRuns());
    EXPECT_TRUE(fs::exists(serviceFile())) << "a start by hand registers";
    release(create());
    // Gives a reader that wrongly ends with its last object the time to do so; checking at once
    // would pass in either case.
    QThread::msleep(2500);
    EXPECT_EQ(byHand.state(), QProcess::Running);
    byHand.terminate();
    if (!byHand.waitForFinished(10000)) {
        byHand.kill();
        byHand.waitForFinished(3000);
    }
    // The reader started by hand must be off the bus first, or the next create() would reach it
    // and the second half would test the wrong lifetime.
    ASSERT_TRUE(waitReaderGone(5000));

    // Now the bus starts it: it ends after its last object.
    const QString path = create();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(readerRuns());
    release(path);
    EXPECT_TRUE(waitReaderGone(15000));
}

TEST_F(MailoxBus, UnreadMessagesAndTheirFields) {
    const QString o = create();
    EXPECT_EQ(value(o, "CanUse").toInt(), 1);
    EXPECT_EQ(value(o, "InboxName").toString(), "Inbox");
    // GetUnread fills a list kept in the object and returns its size; GetMessage then reads that
    // list by an index from zero. Two messages mean that 0 and 1 are valid.
    EXPECT_EQ(value(o, "GetUnread", {QString("Inbox")}).toInt(), 2);
    const auto m = qdbus_cast<MailoxMessageRecord>(value(o, "GetMessage", {qint32(0)}));
    EXPECT_EQ(m.From, "Ann Archer");
    EXPECT_EQ(m.Subject, QString::fromUtf8("Grüße"));
    // The record carries the date as a TDateTime number, so the Unix time is converted before the
    // two are compared.
    EXPECT_DOUBLE_EQ(m.DateTime, TDateTime::FromUnixSeconds(1700000000)->value);
    EXPECT_TRUE(m.Body.contains("Hello from Ann")) << m.Body.toStdString();
    EXPECT_TRUE(m.Attachments.isEmpty());

    // Index 2 is the first one outside a list of two. The same text must come back in the bus
    // error and in LastError.
    const QDBusMessage past = call(o, "GetMessage", {qint32(2)});
    EXPECT_EQ(errorName(past), kMailoxFailedError);
    EXPECT_EQ(past.errorMessage(), "List index out of bounds (2)");
    EXPECT_EQ(value(o, "LastError").toString(), "List index out of bounds (2)");
    // Validation changes nothing: the object was validated when made.
    call(o, "Validate", {QString("not today")});
    EXPECT_EQ(value(o, "GetUnread", {QString("Inbox")}).toInt(), 2);
    release(o);
}

TEST_F(MailoxBus, SearchesByEveryField) {
    const QString o = create();
    struct Case {
        int field;
        QString text;
        int count;
    };
    // Each row gives the field number, the text and the expected number of hits. The rows for
    // "bob" and "second" show that the comparison ignores case where the stored text has capitals,
    // as in the subject "Second".
    const std::vector<Case> cases{
        {1, "", 2}, {2, "bob", 1}, {4, "me@example", 3}, {8, "second", 1},
        {16, "Old", 1}, {32, "1000000", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(value(o, "SearchMessages", {qint32(c.field), QString("Inbox"), c.text}).toInt(),
                  c.count);
    }
    // A field outside the enumeration goes on unchanged: an answer, no failure.
    const QDBusMessage odd = call(o, "SearchMessages", {qint32(99), QString("Inbox"), QString("x")});
    EXPECT_EQ(odd.type(), QDBusMessage::ReplyMessage) << odd.errorMessage().toStdString();
    // A folder that does not exist counts as no hits, not as a failure.
    EXPECT_EQ(value(o, "SearchMessages", {qint32(8), QString("Nowhere"), QString("x")}).toInt(), 0);
    release(o);
}

TEST_F(MailoxBus, FoldersAndContacts) {
    const QString o = create();
    // GetFolders returns the count and the names are then fetched one by one, so n itself is the
    // first index that must fail.
    const int n = value(o, "GetFolders").toInt();
    QStringList names;
    for (int i = 0; i < n; ++i) names << value(o, "GetFolderName", {qint32(i)}).toString();
    // Looks for each name anywhere in the list, so the test does not depend on the order of the
    // folders.
    for (const char* name : {"Inbox", "Projects", "Friends", "Work"})
        EXPECT_TRUE(names.contains(name)) << name << " in " << names.join(',').toStdString();
    EXPECT_EQ(errorName(call(o, "GetFolderName", {qint32(n)})), kMailoxFailedError);

    EXPECT_EQ(value(o, "GetContacts").toInt(), 7);
    // Counting the contacts with numbers leaves the list of seven in place: the loop below still
    // reads indexes 0 to 6.
    EXPECT_EQ(value(o, "GetNumContactsWithNumbers").toInt(), 4);
    bool sawAnn = false;
    for (int i = 0; i < 7; ++i) {
        const auto c = qdbus_cast<MailoxContactRecord>(value(o, "GetContact", {qint32(i)}));
        if (c.DisplayName != "Ann Archer") continue;
        sawAnn = true;
        EXPECT_EQ(c.HomeNumber, "555-1");
        EXPECT_EQ(c.Folder, "Friends");
        // All addresses share one string, each ended by CR LF, the last one too; a caller that
        // splits it gets an empty piece at the end.
        EXPECT_EQ(c.EMailAddress, "ann@example.org\r\nann@home.example\r\n");
    }
    EXPECT_TRUE(sawAnn);
    // A bad contact index raises the other error kind. Unlike a bad message index it does not
    // write LastError, so the old text is kept here to compare with.
    const QString before = value(o, "LastError").toString();
    const QDBusMessage past = call(o, "GetContact", {qint32(7)});
    EXPECT_EQ(errorName(past), kMailoxExceptionError);
    EXPECT_EQ(value(o, "LastError").toString(), before) << "the exception leaves LastError";
    // No chooser was ever shown by this object, so asking for its contacts is an error and not a
    // count of zero.
    EXPECT_EQ(errorName(call(o, "GetContactsFormContacts")), kMailoxExceptionError);
    EXPECT_EQ(call(o, "GetContactsFormContact", {qint32(0)}).errorMessage(), "No contacts form");
    release(o);
}

TEST_F(MailoxBus, TwoClientsKeepTheirOwnLists) {
    const QString a = create();
    EXPECT_EQ(value(a, "GetUnread", {QString("Inbox")}).toInt(), 2);
    // Needs a connection of its own: the bus gives it another unique name, and that is how the
    // reader can tell the two clients apart. Calls over conn() would all come from one client.
    QDBusConnection other = bus().connect();
    QDBusMessage make = QDBusMessage::createMethodCall(
        "org.pellix.Automation.Mailox.DVMailox", "/org/pellix/Automation/Mailox/DVMailox",
        "org.pellix.ClassFactory", "CreateInstance");
    const QDBusMessage made = other.call(make, QDBus::Block, 30000);
    ASSERT_EQ(made.type(), QDBusMessage::ReplyMessage);
    const QString b = qdbus_cast<QDBusObjectPath>(made.arguments().first()).path();
    QDBusMessage search = QDBusMessage::createMethodCall(
        "org.pellix.Automation.Mailox.DVMailox", b, kMailoxInterface, "SearchMessages");
    // B's list gets one message while A's holds two, so index 1 exists in A's list alone. If the
    // lists were shared, the read below would fail.
    search.setArguments({qint32(8), QString("Inbox"), QString("Read one")});
    ASSERT_EQ(other.call(search, QDBus::Block, 30000).arguments().value(0).toInt(), 1);
    // A's list is still A's.
    const auto m = qdbus_cast<MailoxMessageRecord>(value(a, "GetMessage", {qint32(1)}));
    EXPECT_EQ(m.Subject, "Second");
    // And B's object is B's alone.
    QDBusMessage theirs = QDBusMessage::createMethodCall(
        "org.pellix.Automation.Mailox.DVMailox", b, kMailoxInterface, "GetMessage");
    theirs.setArguments({qint32(0)});
    // The path is right and B's list has an index 0, so the error can come just from the caller
    // being A's connection.
    EXPECT_EQ(conn().call(theirs, QDBus::Block, 10000).type(), QDBusMessage::ErrorMessage);
    // Takes the name out of Qt's table; the connection itself closes when the last QDBusConnection
    // that refers to it, here other, is gone.
    QDBusConnection::disconnectFromBus(other.name());
    release(a);
}

TEST_F(MailoxBus, AKilledClientsObjectsGo) {
    // The client is a separate process because SIGKILL has to end it without a release call or any
    // cleanup, leaving the reader to notice the loss by itself.
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script creates one object, prints its path and sleeps to keep its connection open. The
    // flush matters: output to a pipe is buffered, and without it the path would not arrive while
    // the script sleeps.
    client.start("/usr/bin/python3",
                 {"-c",
                  "import dbus,sys,time\n"
                  "b=dbus.SessionBus()\n"
                  "f=b.get_object('org.pellix.Automation.Mailox.DVMailox',"
                  "'/org/pellix/Automation/Mailox/DVMailox')\n"
                  "p=f.CreateInstance(dbus_interface='org.pellix.ClassFactory')\n"
                  "print(p,flush=True)\n"
                  "time.sleep(60)\n"});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(client.waitForReadyRead(30000));
    // The printed path proves that the object exists before the kill; otherwise a reader that
    // never started would pass as one that ended.
    ASSERT_TRUE(client.readAllStandardOutput().startsWith("/org/pellix/Automation/Mailox"));
    EXPECT_TRUE(readerRuns());
    ::kill(pid_t(client.processId()), SIGKILL);
    client.waitForFinished(5000);
    // Its one object went with it, and so the activated reader.
    EXPECT_TRUE(waitReaderGone(15000));
}
