// The automation members on the real main window: the window on the simulated modem and the
// manual clock, the class served on a private bus, clients on their own connections.

#include "app/tests/answerfixture.h"

#include "app/busname.h"
#include "app/dovrincom.h"
#include "app/phonebookpage.h"
#include "app/simbus.h"
#include "app/tests/named.h"
#include "contacts/contacttreeframe.h"
#include "contacts/todialitem.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxioform.h"
#include "telephony/hooks.h"
#include "telephony/testsupport/fakespeech.h"
#include "tests/support/privatebus.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <optional>

using namespace answertest;
using namespace platform::automation;

namespace {

const QString kService = "org.pellix.Automation.Dovrin.DovrinCOM";
// CreateInstance is called at this path and answers with the path of a new object, which the
// members are then called on.
const QString kFactory = "/org/pellix/Automation/Dovrin/DovrinCOM";

// The events that reach one connection, as "path event args".
class EventLog : public QObject {
    Q_OBJECT
public:
    // The usual set, which leaves out events such as OnTone and OnQuestion. A test that needs
    // those passes its own list.
    explicit EventLog(QDBusConnection c)
        : EventLog(c, {"OnRing", "OnCallerID", "OnCallConnected", "OnNewMessage",
                       "OnCallDisconnected", "OnWaveDone", "OnCallOutDone"}) {}
    EventLog(QDBusConnection c, const QStringList& events) {
        // The empty service and path match any sender and object, so the log is not tied to one
        // automation object. The path is kept in each entry to tell them apart.
        for (const QString& e : events)
            c.connect(QString(), QString(), kDovrinEvents, e, this, SLOT(got(QDBusMessage)));
    }
    QStringList seen;
    // Takes the second word of each entry: "/a/1 OnTone 9" gives "OnTone". This works because an
    // object path has no spaces, while the arguments after the name may have some.
    QStringList names() const {
        QStringList n;
        for (const QString& s : seen)
            n << s.section(' ', 1, 1);
        return n;
    }
    int count(const QString& event) const { return int(names().count(event)); }
public slots:
    // Taking the whole message lets one slot serve events with different arguments.
    void got(const QDBusMessage& m) {
        QStringList parts{m.path(), m.member()};
        for (const QVariant& v : m.arguments())
            parts << v.toString();
        seen << parts.join(' ');
    }
};

// Lets a peer outside the process move the test's manual clock, one step at a time.
class TestClock : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pellix.Test.Clock")
public:
    // Keeps only a reference, so the clock must outlive this object.
    explicit TestClock(platform::ManualClock& clock) : clock_(clock) {}
public slots:
    // The reply goes out only after the clock has moved, so a waiting peer knows that the timers
    // due in that step have run.
    Q_SCRIPTABLE void Advance(int ms) { clock_.advance(ms); }

private:
    platform::ManualClock& clock_;
};

// Serves the automation class from this process and calls it through a second bus connection, so
// values really pass through the bus. A test opens the window, creates an object, and then reads
// results through call() and the helpers built on it.
class AutomationMembers : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        // Both hook sets are saved before the window's wiring changes them, so TearDown can put
        // them back.
        mailboxHooks_ = GetMailboxHooks();
        telephonyHooks_ = GetTelephonyHooks();
        bus_.emplace();
        ASSERT_TRUE(bus_->running()) << bus_->error();
        // A false return is the expected one here; the next check shows that the server is up all
        // the same.
        ASSERT_FALSE(AutomationStartup({"dovrin", "/Automation"}, bus_->connect()));
        ASSERT_TRUE(DovrinAutomationServer()->serving());
        // The window's phone-book page and the automation events, as the program wires them.
        editHooks_ = [](MainFormHooks& h) {
            h.ReloadPhoneBook = [](TMainForm& form) {
                // The page is made at the first reload and found again by its type at later ones,
                // so reloading does not replace it.
                auto* page = dynamic_cast<TPhoneBookPage*>(form.Incoming().Page());
                if (!page) form.Incoming().SetPage(page = new TPhoneBookPage(form));
                page->Reload();
            };
            FillAutomationSeams();
            FillAutomationLinks(h);
        };
        // Separate from the connection given to the server, as a real client's would be.
        client_ = bus_->connect();
    }
    // The window closes while the automation server still exists, and the server stops while the
    // bus still runs. The bus goes last because the others hold connections to it.
    void TearDown() override {
        closeForm();
        AutomationShutdown();
        SetMailboxHooks(mailboxHooks_);
        SetTelephonyHooks(telephonyHooks_);
        AnswerTest::TearDown();
        bus_.reset();
    }

    // Logged or not, each message raises OnNewMessage.
    TMainForm& open(bool logged = true) {
        // The settings are written in the callback, so the window opens with the server switched
        // on and the log as the test wants it.
        TMainForm& f = openForm([logged](CRegSetup& s) {
            s.WriteString("AXServer", "1");
            s.WriteString("MSGLog", logged ? "1" : "0");
        });
        f.Outgoing().LoadOutgoingHistory();
        return f;
    }
    // Waits with BlockWithGui because the object called lives in this same thread: a plain
    // blocking call would stop the events that have to produce the answer. A member that refuses
    // its input still sends a normal reply, so only bus errors fail here; refusals are read
    // through failure().
    QDBusMessage call(const QString& path, const QString& method, const QVariantList& args = {},
                      QDBusConnection* c = nullptr) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, path, kDovrinInterface, method);
        m.setArguments(args);
        QDBusMessage r = (c ? *c : client_).call(m, QDBus::BlockWithGui, 20000);
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << method.toStdString() << " "
                                                        << r.errorMessage().toStdString();
        return r;
    }
    // A member without a result gives an invalid QVariant, which the helpers below turn into 0 or
    // an empty text.
    QVariant value(const QString& path, const QString& method, const QVariantList& args = {}) {
        const QDBusMessage r = call(path, method, args);
        return r.arguments().isEmpty() ? QVariant() : r.arguments().at(0);
    }
    int intOf(const QString& path, const QString& method, const QVariantList& args = {}) {
        return value(path, method, args).toInt();
    }
    QString textOf(const QString& path, const QString& method, const QVariantList& args = {}) {
        return value(path, method, args).toString();
    }
    // A record arrives as a packed bus argument, so it needs qdbus_cast and not a plain QVariant
    // conversion.
    template <class R> R recordOf(const QString& path, const QString& method, qint32 index) {
        return qdbus_cast<R>(value(path, method, {index}));
    }
    // The error state of the object: "" when the last member did not fail.
    QString failure(const QString& path) {
        // The text is asked for only when the number says there is one. Both reads are calls
        // themselves, so the tests rely on their leaving the state as it is.
        return intOf(path, "Error") ? textOf(path, "ErrorStr") : QString();
    }
    // Gives an empty path when no object came back, which the tests check before they go on.
    QString create(QDBusConnection* c = nullptr) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kFactory, kFactoryInterface,
                                                        "CreateInstance");
        QDBusMessage r = (c ? *c : client_).call(m, QDBus::BlockWithGui, 20000);
        return r.arguments().isEmpty() ? QString()
                                       : qdbus_cast<QDBusObjectPath>(r.arguments().at(0)).path();
    }
    // Real time for the bus's signals.
    static void settle(int ms = 200) {
        QElapsedTimer t;
        t.start();
        // Always runs for the full time. It cannot stop at the first event, because some tests
        // count events and must notice one too many.
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The line pointer is empty when there is no call, so it is tested before it is used.
    bool connected() {
        return form_->Call().State().Line && form_->Call().State().Line->IsConnected();
    }
    // Rings until the window answers and its messenger runs.
    void answeredCall(const std::string& name = "Alice", const std::string& number = "5551234") {
        ring(name, number, 4);
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_TRUE(
            advanceUntil([&] { return connected() && form_->Call().State().Messenger; }, 40000));
    }
    // The key is set to 1 on purpose: a later test checks that it is stored as 0, while the ring
    // count of 3 is kept.
    PhoneBookItem entry(const QString& name, const QString& number) {
        PhoneBookItem item;
        item.OriginalName = name;
        item.DisplayName = name;
        item.PhoneNumber = number;
        item.Key = 1;
        item.RingToAnswerOn = 3;
        return item;
    }
    // Gives null for a row that does not exist.
    QTreeWidgetItem* toCallRow(int i) { return form_->Outgoing().ToCallList()->topLevelItem(i); }

    // Optional so that the bus can start after the base fixture is up and end after it is down.
    std::optional<PrivateBus> bus_;
    // An unconnected placeholder until SetUp assigns the real connection.
    QDBusConnection client_{QString()};
    MailboxHooks mailboxHooks_;
    TelephonyHooks telephonyHooks_;
};

} // namespace

// Fills each list first, so that a refusal comes from the index and not from an empty list, then
// tries one step beyond each end.
TEST_F(AutomationMembers, EveryIndexedMemberRefusesItsBoundsWithItsOwnText) {
    TMainForm& f = open();
    const QString o = create();
    ASSERT_FALSE(o.isEmpty());
    // One of each list.
    call(o, "PhoneBookAdd", {QVariant::fromValue(entry("Ann", "5550001"))});
    ASSERT_EQ(failure(o), "");
    f.Incoming().NewCallRecord();
    // Dialling puts one entry in the outgoing queue, which the CallOut rows need.
    ASSERT_GT(intOf(o, "Dial", {QString("5551")}), 0);
    TOCALL done{};
    TOCALL::SetField(done.Name, "Bob");
    TOCALL::SetField(done.Number, "5552");
    done.Id = 77;
    // This result is what the history later reports as "Success".
    done.Result = kToCallDone;
    f.Outgoing().AddOutgoingHistory(done);

    struct Row {
        const char* member;
        const char* count;
        const char* text;
        // Set for members that only read. Trying index 0 on a delete or a change would alter the
        // lists that later rows count on.
        bool readsIndexZero;
    };
    const Row rows[] = {
        {"PhoneBookGet", "PhoneBookCount", "Index out of range", true},
        {"PhoneBookModify", "PhoneBookCount", "Index out of range", false},
        {"PhoneBookDelete", "PhoneBookCount", "Index out of range", false},
        {"CallInGet", "CallInCount", "Index out of range", true},
        {"CallInDelete", "CallInCount", "can't find call", false},
        {"CallOutGet", "CallOutCount", "Out of bounds", true},
        {"CallOutDelete", "CallOutCount", "Out of bounds", false},
        {"MailBoxGet", "MailBoxCount", "Index out of range", true},
        {"CallOutHistoryGet", "CallOutHistoryCount", "Index out of bounds", true},
        {"GetModemName", "ModemCount", "Index out of bounds", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        const int count = intOf(o, row.count);
        ASSERT_GE(count, 1);
        // With one entry these are -1 and 1, the nearest values outside the valid index 0.
        for (const int index : {-1, count}) {
            QVariantList args{index};
            // This member takes a second argument, so it has to be supplied for the call to reach
            // the index check.
            if (QString(row.member) == "PhoneBookModify")
                args << QVariant::fromValue(entry("X", "1"));
            call(o, row.member, args);
            EXPECT_EQ(failure(o), row.text) << "at " << index;
        }
        EXPECT_EQ(intOf(o, row.count), count) << "nothing went";
        if (row.readsIndexZero) {
            call(o, row.member, {0});
            // The last call before this one failed, so an empty text also shows that a successful
            // call clears the old error.
            EXPECT_EQ(failure(o), "") << "index 0";
        }
    }
    const auto history = recordOf<CallOutItem>(o, "CallOutHistoryGet", 0);
    EXPECT_EQ(history.id, 77);
    EXPECT_EQ(history.Status, "Success");
    EXPECT_EQ(recordOf<DVMailBoxItem>(o, "MailBoxGet", 0).GUID, kMain);
}

// The blocks share one window and one object, and calls queued by one block stay for the next.
// Blocks that add to a list therefore measure from a count taken at their start.
TEST_F(AutomationMembers, ValuesAreCutCheckedAndStored) {
    TMainForm& f = open();
    const QString o = create();
    ASSERT_FALSE(o.isEmpty());

    {
        SCOPED_TRACE("Dial");
        // An empty number is turned down with id 0 alone: no error is set and nothing is queued.
        EXPECT_EQ(intOf(o, "Dial", {QString()}), 0);
        EXPECT_EQ(intOf(o, "Error"), 0);
        EXPECT_EQ(intOf(o, "CallOutCount"), 0);
        // 70 digits go in and 63 are kept, and the call is still queued.
        const int id = intOf(o, "Dial", {QString(70, '5')});
        ASSERT_NE(id, 0);
        const auto item = recordOf<CallOutItem>(o, "CallOutGet", 0);
        EXPECT_EQ(item.Number, QString(63, '5'));
        EXPECT_EQ(item.Name, "COM Call");
        EXPECT_EQ(item.id, id);
        // Two-byte letters: at most 63 bytes, never half a letter.
        intOf(o, "Dial", {QString(70, QChar(0xE9))});
        // Each letter takes two bytes in UTF-8, so 31 letters make 62 bytes. A 32nd would need 64,
        // and byte 63 would be half of it.
        EXPECT_EQ(recordOf<CallOutItem>(o, "CallOutGet", 1).Number, QString(31, QChar(0xE9)));
    }
    {
        SCOPED_TRACE("a stored Latin-1 byte");
        RXCALL& r = f.Incoming().NewCallRecord()->Record;
        // The single byte E9 is a letter in Latin-1 but not valid UTF-8. The client must receive
        // it as the two bytes C3 A9.
        RXCALL::SetField(r.RawName, "Ren\xE9");
        // A new record is listed last, so its index is the count less one.
        const auto item = recordOf<CallInItem>(o, "CallInGet", intOf(o, "CallInCount") - 1);
        EXPECT_EQ(item.RawName, QString::fromUtf8("Ren\xC3\xA9"));
        EXPECT_EQ(item.MailBox, "Unknown");
        EXPECT_EQ(item.MessageFile, "");
    }
    {
        SCOPED_TRACE("the line's texts and numbers");
        call(o, "SpeakText", {QString("hello")});
        // Without a call, SpeakText and PlayWave report an error, whereas DialDigits further down
        // returns 0 and sets none.
        EXPECT_EQ(failure(o), "Not connected");
        const QString log = textOf(o, "Command", {QString("GET DEBUG LOG")});
        EXPECT_EQ(log.toStdString(), homePath("LOGS/Debug.log"));
        // The folder has to exist once the path has been given out, so that a client can look
        // there straight away.
        EXPECT_TRUE(std::filesystem::is_directory(homePath("LOGS")));
        EXPECT_EQ(textOf(o, "Command", {QString("status")}), "");
        // The modem name is cut to 79 characters and the greeting below to 260, with no error for
        // either.
        call(o, "SetModem", {QString(100, 'm')});
        EXPECT_EQ(textOf(o, "Modem"), QString(79, 'm'));
        call(o, "SetGreeting", {QString(300, 'g')});
        EXPECT_EQ(textOf(o, "Greeting"), QString(260, 'g'));
        call(o, "SetAnswerOnRing", {6});
        EXPECT_EQ(intOf(o, "AnswerOnRing"), 6);
        // Read through a fresh settings object, so the value must have been stored and not just
        // kept in the window.
        CRegSetup stored;
        stored.LoadProfile("Default");
        EXPECT_EQ(stored.ReadString("AnswerOn", ""), "6");
        EXPECT_EQ(intOf(o, "DialDigits", {QString("123")}), 0);
        EXPECT_EQ(intOf(o, "Error"), 0);
        call(o, "PlayWave", {QString("x.wav")});
        EXPECT_EQ(failure(o), "Not connected");
        EXPECT_EQ(intOf(o, "Handle"), 0) << "offscreen has no window numbers";
        EXPECT_FALSE(textOf(o, "Version").isEmpty());
    }
    {
        SCOPED_TRACE("ScheduleCall");
        const int before = intOf(o, "CallOutCount");
        // The mailbox is named by the client: "main" finds the box Main despite its case, and
        // "nobody" finds none but the call is queued anyway. The time 0.0 has long passed, so the
        // call becomes due about 15 seconds from now; times count in days, hence the factor 86400
        // below.
        intOf(o, "ScheduleCall", {QString("S"), QString("5553"), QString("m.wav"), QString("main"), 0.0});
        intOf(o, "ScheduleCall", {QString("S"), QString("5554"), QString(), QString("nobody"), 0.0});
        ASSERT_EQ(intOf(o, "CallOutCount"), before + 2);
        const TOCALL* main = OutgoingCalls::ToCallRecordOf(toCallRow(before));
        // The call for the unknown mailbox sits one row below, with an empty GUID.
        const TOCALL* none = OutgoingCalls::ToCallRecordOf(toCallRow(before + 1));
        EXPECT_EQ(TOCALL::FieldText(main->MailBoxGUID), kMain);
        EXPECT_EQ(TOCALL::FieldText(none->MailBoxGUID), "");
        EXPECT_EQ(main->Kind, 6);
        EXPECT_EQ(main->MaxTries, 2);
        // A time in the past: shortly after the call.
        EXPECT_NEAR((main->DueTime.value - TDateTime::Now().value) * 86400, 15, 2);
    }
    {
        SCOPED_TRACE("SendFax");
        // Only the file and the cover page differ between the faxes; the other arguments stay
        // fixed.
        const auto fax = [&](const QString& file, const QString& cover) {
            return intOf(o, "SendFax",
                         {file, QString("R"), QString("5555"), QString(), QString("F"), QString(),
                          QString(), QString("Subj"), cover, QString(), QString(), 0, 0.0});
        };
        const int before = intOf(o, "CallOutCount");
        // Refused although the member was called correctly, and the count below shows that no row
        // was left behind.
        fax("letter.doc", QString());
        EXPECT_EQ(failure(o), "Not valid file");
        fax(QString::fromStdString(homePath("missing.txt")), QString());
        EXPECT_EQ(failure(o), "Not valid file") << "the queue refused it";
        EXPECT_EQ(intOf(o, "CallOutCount"), before);
        writeFileText(homePath("page.txt"), "A page\n");
        // Lies outside the covers folder. Two of the cover names below climb up to it, and the
        // link reaches it from inside the folder.
        writeFileText(homePath("secret.txt"), "secret\n");
        std::filesystem::create_directories(homePath("Fax Covers"));
        writeFileText(homePath("Fax Covers/cover.txt"), "Cover\n");
        const QString page = QString::fromStdString(homePath("page.txt"));
        std::filesystem::create_symlink(homePath("secret.txt"), homePath("Fax Covers/link.txt"));
        // Only a plain file of "Fax Covers" is a cover page, whatever path the client gives.
        EXPECT_NE(fax(page, "..\\secret.txt"), 0);
        EXPECT_NE(fax(page, "../secret.txt"), 0);
        EXPECT_NE(fax(page, "link.txt"), 0);
        EXPECT_NE(fax(page, "cover.txt"), 0);
        // All four faxes are queued. A cover that is not accepted costs the fax its cover page,
        // not the sending.
        ASSERT_EQ(intOf(o, "CallOutCount"), before + 4);
        // The question mark marks a row of another kind, so it cannot be mistaken for a fax
        // without a cover.
        const auto coverOf = [&](int i) {
            auto item =
                std::dynamic_pointer_cast<CToDialItem>(OutgoingCalls::ToCallItemOf(toCallRow(i)));
            return item ? item->CoverPage : std::string("?");
        };
        EXPECT_EQ(coverOf(before), "");
        EXPECT_EQ(coverOf(before + 1), "");
        EXPECT_EQ(coverOf(before + 2), "");
        EXPECT_EQ(coverOf(before + 3), homePath("Fax Covers/cover.txt"));
    }
    {
        SCOPED_TRACE("CallOutHistoryDelete");
        TOCALL done{};
        TOCALL::SetField(done.Name, "Bob");
        TOCALL::SetField(done.Number, "5552");
        // This member works by id and not by index, so the number is far larger than the list is
        // long.
        done.Id = 4242;
        f.Outgoing().AddOutgoingHistory(done);
        const int count = intOf(o, "CallOutHistoryCount");
        // One more than the id just added, so it has to match nothing and delete nothing.
        call(o, "CallOutHistoryDelete", {4243});
        EXPECT_EQ(failure(o), "Can't find outgoing call id");
        call(o, "CallOutHistoryDelete", {4242});
        EXPECT_EQ(failure(o), "");
        EXPECT_EQ(intOf(o, "CallOutHistoryCount"), count - 1);
    }
    {
        SCOPED_TRACE("the phone book is saved at once");
        call(o, "PhoneBookAdd", {QVariant::fromValue(entry("Zoë", "5550777"))});
        EXPECT_EQ(failure(o), "");
        const int rows = intOf(o, "PhoneBookCount");
        ASSERT_GE(rows, 1);
        // The entry just added comes last.
        const auto got = recordOf<PhoneBookItem>(o, "PhoneBookGet", rows - 1);
        EXPECT_EQ(got.DisplayName, QString::fromUtf8("Zoë"));
        EXPECT_EQ(got.Key, 0) << "entries from outside are known by number";
        EXPECT_EQ(got.RingToAnswerOn, 3);
        // A separate object reads the file while the window is still open, so the entry must have
        // been written at once and not at closing.
        CContacts fromDisk;
        fromDisk.Load(homePath("Contacts.xml"));
        const CContact* kept = fromDisk.FindByNumber("5550777");
        ASSERT_NE(kept, nullptr) << "in the file, for the next start";
        EXPECT_EQ(kept->CName, "Zoë");
        call(o, "PhoneBookModify", {rows - 1, QVariant::fromValue(entry("Zed", "5550778"))});
        // Loaded into a new object, so nothing from the first load can answer for the changed
        // entry.
        CContacts again;
        again.Load(homePath("Contacts.xml"));
        EXPECT_NE(again.FindByNumber("5550778"), nullptr);
    }
}

// Takes one call from the first ring to the stored message, then compares the events a client saw
// with the record it can read afterwards.
TEST_F(AutomationMembers, AnAnsweredCallReachesTheClientsAndItsRecord) {
    open();
    // Subscribed before the phone rings, since a signal sent earlier would be lost.
    EventLog events(client_);
    const QString o = create();
    ASSERT_FALSE(o.isEmpty());
    ASSERT_NE(MainAutomationObject(), nullptr);
    // UTF-8 bytes with two letters outside ASCII, to show that the name passes unharmed from the
    // caller ID to the client.
    const std::string name = "Zo\xC3\xAB \xC3\x9Cnal";
    answeredCall(name, "5551234");
    // A client records only into the messages folder.
    call(o, "RecordMessage", {QString("/tmp/dovrin-automation-x.wav"), 5, 0});
    EXPECT_EQ(failure(o), "Failed to record");
    EXPECT_FALSE(std::filesystem::exists("/tmp/dovrin-automation-x.wav"));
    // Nor over a file that is there already.
    const std::string taken = homePath("Messages/taken.wav");
    std::filesystem::create_directories(homePath("Messages"));
    // The unnamed stream closes at the end of the statement, so the four bytes are on disk before
    // the recording is tried.
    std::ofstream(taken) << "kept";
    call(o, "RecordMessage", {QString::fromStdString(taken), 5, 0});
    EXPECT_EQ(failure(o), "Failed to record");
    // Still the four bytes of "kept", so the refused recording did not even empty the file.
    EXPECT_EQ(std::filesystem::file_size(taken), 4u);
    // Looks for the beep in the last 300 ms only, so the test goes on just after it sounded.
    ASSERT_TRUE(advanceUntil([&] { return far().heardTone(kBeepHz, clock_.ticks() - 300,
                                                          clock_.ticks()); },
                             8000));
    // Leaves time for the beep to end before the caller speaks.
    clock_.advance(600);
    far().sendTone(kVoiceHz, 3000, 8000);
    // Longer than the tone of 3000, so the caller has finished before hanging up.
    clock_.advance(3500);
    far().hangUp();
    // The call counts as over only when the messenger is gone and its window's closing timer has
    // stopped too.
    ASSERT_TRUE(advanceUntil(
        [&] {
            return !form_->Call().State().Messenger &&
                   !form_->Call().MessengerWindowCloseTimer()->running();
        },
        30000));
    // The signals travel in real time, so they are collected before the log is read.
    settle();
    const QStringList names = events.names();
    // Reduces the log to its order of events by leaving out the rings and joining repeats. For
    // example OnRing, OnCallerID, OnCallerID, OnCallConnected becomes OnCallerID, OnCallConnected.
    QStringList order;
    for (const QString& n : names)
        if (n != "OnRing" && (order.isEmpty() || order.last() != n)) order << n;
    EXPECT_EQ(order, (QStringList{"OnCallerID", "OnCallConnected", "OnNewMessage",
                                  "OnCallDisconnected"}))
        << events.seen.join("\n").toStdString();
    // The entry begins with the object's path, so the event came from the object this client made.
    EXPECT_TRUE(events.seen.contains(o + " OnRing 1"));
    EXPECT_EQ(names.indexOf("OnRing"), 0);

    const auto item = recordOf<CallInItem>(o, "CallInGet", intOf(o, "CallInCount") - 1);
    EXPECT_EQ(item.RawName.toStdString(), name);
    EXPECT_EQ(item.Number, "555-1234") << "as the window shows it";
    ASSERT_FALSE(item.MessageFile.isEmpty());
    // Comparing the parent folder shows that the message lies directly in the messages folder,
    // whatever its name.
    EXPECT_EQ(std::filesystem::path(item.MessageFile.toStdString()).parent_path(),
              std::filesystem::path(homePath("Messages")));
    EXPECT_TRUE(std::filesystem::exists(item.MessageFile.toStdString()));
    EXPECT_EQ(item.New, 1);
    EXPECT_GT(item.Length, 0);
    EXPECT_EQ(item.MailBox, "Main");
}

// Without a message log the clients still hear of the message; a recording asked for once
// the caller is gone fails.
TEST_F(AutomationMembers, ANewMessageWithoutALogAndARecordingAfterTheHangUp) {
    // Opens the window with the message log switched off.
    open(false);
    EventLog events(client_);
    const QString o = create();
    ASSERT_FALSE(o.isEmpty());
    answeredCall("Ann", "5551234");
    ASSERT_TRUE(advanceUntil([&] { return far().heardTone(kBeepHz, clock_.ticks() - 300,
                                                          clock_.ticks()); },
                             8000));
    clock_.advance(600);
    far().sendTone(kVoiceHz, 3000, 8000);
    clock_.advance(3500);
    far().hangUp();
    clock_.advance(200);
    // The messenger may already have closed after these 200 ms. The late recording is tried only
    // while it is still there, when the line has gone but its window has not.
    if (form_->Call().State().Messenger) {
        call(o, "RecordMessage", {QString("late.wav"), 5, 0});
        EXPECT_EQ(failure(o), "Not connected");
    }
    ASSERT_TRUE(advanceUntil(
        [&] {
            return !form_->Call().State().Messenger &&
                   !form_->Call().MessengerWindowCloseTimer()->running();
        },
        30000));
    settle();
    // Exactly one: the missing log must neither suppress the event nor cause a second one.
    EXPECT_EQ(events.count("OnNewMessage"), 1) << events.seen.join("\n").toStdString();
    EXPECT_FALSE(std::filesystem::exists(homePath("Messages/late.wav")));
}

// Uses one long call for all its blocks, so their order matters: the last one ends the call that
// the others need.
TEST_F(AutomationMembers, ThePlayerAndTheHangUpOnACall) {
    // A modem without a phone device.
    platform::tapi::setProvider(nullptr);
    platform::tapi::LineSpec line;
    // An empty phone entry describes a line that has no phone device.
    line.phone.reset();
    // Assigning the new modem destroys the old one, so the provider was cleared first and is set
    // again afterwards. This all happens before open(), so the window starts on the new modem.
    sim_ = std::make_unique<platform::tapi::SimModem>(std::vector<platform::tapi::LineSpec>{line});
    platform::tapi::setProvider(sim_.get());
    TMainForm& f = open();
    QDBusConnection second = bus_->connect();
    // One log per connection, to compare what the playing client and the other client hear.
    EventLog events(client_), events2(second);
    const QString o = create(), o2 = create(&second);
    ASSERT_FALSE(o2.isEmpty());
    WriteWave8k(homePath("Greetings/marker.wav"), ToneSamples(1800, 800));
    answeredCall();
    // The messenger records after its beep: the line's output is free, and the caller talks on.
    ASSERT_TRUE(advanceUntil([&] { return far().heardTone(kBeepHz, clock_.ticks() - 300,
                                                          clock_.ticks()); },
                             8000));
    clock_.advance(600);
    // Long enough to keep the caller audible while the blocks below move the clock.
    far().sendTone(kVoiceHz, 20000, 8000);

    {
        SCOPED_TRACE("PlayWave");
        // Marks the start, so that only sound heard after the request counts.
        const std::int64_t from = clock_.ticks();
        call(o, "PlayWave", {QString::fromStdString(homePath("Greetings/marker.wav"))});
        EXPECT_EQ(failure(o), "");
        // The condition is never true, so this simply runs the clock for 1500 ms; the result is of
        // no interest.
        advanceUntil([] { return false; }, 1500);
        EXPECT_TRUE(far().heardTone(1800, from, clock_.ticks()));
        settle();
        EXPECT_EQ(events.count("OnWaveDone"), 1);
        // The client that did not ask for the wave is told of its end too, and neither connection
        // hears it twice.
        EXPECT_EQ(events2.count("OnWaveDone"), 1);
    }
    {
        SCOPED_TRACE("SpeakerPhoneOn without a phone device");
        // Remembered because a refused request must leave the menu as it was, whichever state that
        // is.
        const bool checked = named<QAction>(f, "MainUseSpeakerphoneMenu")->isChecked();
        call(o, "SetSpeakerPhoneOn", {1});
        EXPECT_EQ(failure(o), "Not capable");
        EXPECT_EQ(named<QAction>(f, "MainUseSpeakerphoneMenu")->isChecked(), checked);
    }
    {
        SCOPED_TRACE("DialDigits");
        EXPECT_EQ(intOf(o, "DialDigits", {QString("123")}), 1);
        advanceUntil([] { return false; }, 1500);
        // Puts the digits the far end heard back into one text, so a missing, doubled or swapped
        // digit shows.
        std::string digits;
        for (const auto& d : far().generated())
            digits += d.digit;
        EXPECT_EQ(digits, "123");
    }
    {
        SCOPED_TRACE("the player goes with its object");
        WriteWave8k(homePath("Greetings/long.wav"), ToneSamples(2200, 4000));
        const QString o3 = create();
        call(o3, "PlayWave", {QString::fromStdString(homePath("Greetings/long.wav"))});
        advanceUntil([] { return false; }, 500);
        // Makes sure the wave is sounding before its object goes; otherwise the silence afterwards
        // would prove nothing.
        ASSERT_TRUE(far().heardTone(2200, clock_.ticks() - 400, clock_.ticks()));
        QDBusMessage release = QDBusMessage::createMethodCall(kService, o3, kObjectInterface,
                                                              "Release");
        client_.call(release, QDBus::BlockWithGui, 20000);
        advanceUntil([] { return false; }, 1000);
        // Looks only at the last 600 of the 1000 ms, which leaves the first 400 for sound already
        // on its way.
        EXPECT_FALSE(far().heardTone(2200, clock_.ticks() - 600, clock_.ticks()));
        settle();
        // The one event is from the first block, so the released object's wave added none.
        EXPECT_EQ(events.count("OnWaveDone"), 1) << "a stopped wave is not done";
    }
    {
        SCOPED_TRACE("Hangup then PlayWave keeps the call");
        // A hang-up request does not end the call at once. A wave asked for right after it keeps
        // the call alive for the whole 3000 ms.
        call(o, "Hangup");
        call(o, "PlayWave", {QString::fromStdString(homePath("Greetings/marker.wav"))});
        advanceUntil([] { return false; }, 3000);
        EXPECT_TRUE(connected());
    }
    {
        SCOPED_TRACE("Hangup then PlayBeep ends it");
        call(o, "Hangup");
        // Unlike the wave, a beep does not hold the call, which ends within the time allowed.
        call(o, "PlayBeep");
        EXPECT_TRUE(advanceUntil([&] { return !connected(); }, 4000));
    }
}

// Follows one outgoing call by its id: from the queue, through the answered line, to the end event
// and the history.
TEST_F(AutomationMembers, APlacedCallReportsItsEndAndItsHistory) {
    open();
    EventLog events(client_);
    const QString o = create();
    const int id = intOf(o, "Dial", {QString("5551234")});
    ASSERT_NE(id, 0);
    EXPECT_EQ(intOf(o, "CallOutCount"), 1);
    const auto queued = recordOf<CallOutItem>(o, "CallOutGet", 0);
    EXPECT_EQ(queued.Number, "5551234");
    EXPECT_EQ(queued.Name, "COM Call");
    EXPECT_EQ(queued.id, id);
    // The far end has no call until the window has dialled, so the pointer is tested before its
    // state.
    ASSERT_TRUE(advanceUntil([&] { return far().call() &&
                                          far().call()->state == platform::tapi::LINECALLSTATE_CONNECTED; },
                             10000));
    clock_.advance(2000);
    far().hangUp();
    // An empty queue is the sign that the window has finished with the call.
    ASSERT_TRUE(advanceUntil(
        [&] { return form_->Outgoing().ToCallList()->topLevelItemCount() == 0; }, 20000));
    settle();
    // The last number tells how the call ended: 1 here, where it was answered, and 0 for the busy
    // line in the next test.
    EXPECT_TRUE(events.seen.contains(o + " OnCallOutDone " + QString::number(id) + " 1"))
        << events.seen.join("\n").toStdString();
    const int n = intOf(o, "CallOutHistoryCount");
    ASSERT_GE(n, 1);
    // The newest history entry is the last one.
    const auto done = recordOf<CallOutItem>(o, "CallOutHistoryGet", n - 1);
    EXPECT_EQ(done.id, id);
    EXPECT_EQ(done.Status, "Success");
}

// Every event of the interface, each raised by what the window does, reaches a client.
TEST_F(AutomationMembers, EveryEventOfTheInterfaceReachesAClient) {
    // Serves three times: as the list to subscribe to, as the expected declaration, and as the
    // check at the end. A new event must be added here and also be raised by something in this
    // test.
    const QStringList all{
        "OnCallerID",         "OnTone",           "OnNewMessage",      "OnRing",
        "OnCallOutDone",      "OnModemConnected", "OnModemDisconnect", "OnCallConnected",
        "OnCallDisconnected", "OnSpeakDone",      "OnDialError",       "OnWaveDone",
        "OnGreetingStart",    "OnGreetingDone",   "OnRecordStart",     "OnRecordDone",
        "OnQuestion"};
    // Set up before the window opens, so that the window finds the fake speech engine when it
    // looks for one.
    fakespeech::Sapi5Fake speech;
    TMainForm& f = openForm([](CRegSetup& s) {
        s.WriteString("AXServer", "1");
        s.WriteString("MSGLog", "1");
        s.WriteString("UseSpeech", "1");
        s.WriteString("DialRetry", "1");
    });
    f.Outgoing().LoadOutgoingHistory();
    EventLog events(client_, all);
    const QString o = create();
    ASSERT_FALSE(o.isEmpty());

    // The interface declares just these events.
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        kService, o, "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage xml = client_.call(introspect, QDBus::BlockWithGui, 20000);
    ASSERT_FALSE(xml.arguments().isEmpty());
    QString text = xml.arguments().at(0).toString();
    const qsizetype at = text.indexOf(QString("<interface name=\"%1\"").arg(kDovrinEvents));
    ASSERT_GE(at, 0) << text.toStdString();
    // Cuts out the one interface's text, so that signals declared by the object's other interfaces
    // are not counted.
    text = text.mid(at, text.indexOf("</interface>", at) - at);
    QStringList declared;
    const QRegularExpression signal("<signal name=\"(\\w+)\"");
    for (auto it = signal.globalMatch(text); it.hasNext();)
        declared << it.next().captured(1);
    // Both lists are sorted because the order of declaration does not matter.
    declared.sort();
    QStringList sorted = all;
    sorted.sort();
    EXPECT_EQ(declared, sorted);
    advanceUntil([&] { return f.Speech() != nullptr; }, 5000);
    // The wait above returns without failing when its time runs out, so the result is checked
    // here.
    ASSERT_NE(f.Speech(), nullptr);

    // The line closes and opens again.
    f.Call().CloseLine();
    // Closing and opening the line is what gives the client the two modem events in the list.
    ASSERT_EQ(f.Call().OpenModem(kModem, nullptr), MainCall::OpenResult::Opened);
    advanceUntil([] { return false; }, 1000);

    // A caller leaves a message.
    answeredCall("Alice", "5551234");
    ASSERT_TRUE(advanceUntil(
        [&] { return far().heardTone(kBeepHz, clock_.ticks() - 300, clock_.ticks()); }, 8000));
    clock_.advance(600);
    far().sendTone(kVoiceHz, 3000, 8000);
    clock_.advance(3500);
    far().hangUp();
    ASSERT_TRUE(advanceUntil(
        [&] {
            return !form_->Call().State().Messenger &&
                   !form_->Call().MessengerWindowCloseTimer()->running();
        },
        30000));

    // A second caller is taken over by the client: speech, a wave, a key and a recording.
    answeredCall("Bob", "5556789");
    // The messenger may have spoken already, so the client's own text has to raise the number
    // above this one.
    const int spoken = events.count("OnSpeakDone");
    call(o, "SpeakText", {QString("hello there")});
    EXPECT_EQ(failure(o), "");
    advanceUntil([&] { return events.count("OnSpeakDone") > spoken; }, 3000);
    WriteWave8k(homePath("Greetings/marker.wav"), ToneSamples(1800, 500));
    call(o, "PlayWave", {QString::fromStdString(homePath("Greetings/marker.wav"))});
    EXPECT_EQ(failure(o), "");
    advanceUntil([] { return false; }, 1500);
    // The caller presses a key, which must come back to the client as "OnTone 9".
    far().keys("9");
    advanceUntil([] { return false; }, 1000);
    call(o, "RecordMessage", {QString::fromStdString(homePath("Messages/client.wav")), 2, 0});
    EXPECT_EQ(failure(o), "");
    advanceUntil([] { return false; }, 3000);
    // The recording may have outlasted the call, so the caller hangs up only if still connected.
    if (connected()) far().hangUp();
    ASSERT_TRUE(advanceUntil(
        [&] {
            return !form_->Call().State().Messenger &&
                   !form_->Call().MessengerWindowCloseTimer()->running();
        },
        30000));
    EXPECT_GT(events.count("OnSpeakDone"), spoken) << "the client's text was spoken";

    // A placed call finds the line busy and is given up.
    far().scriptReply(0);
    // Arranged before dialling, so the far end reports busy instead of answering.
    far().scriptState(500, platform::tapi::LINECALLSTATE_BUSY);
    const int id = intOf(o, "Dial", {QString("5551")});
    ASSERT_NE(id, 0);
    // Giving up also takes the call out of the queue. The limit is generous to leave room for the
    // dialling to run its course.
    ASSERT_TRUE(advanceUntil(
        [&] { return form_->Outgoing().ToCallList()->topLevelItemCount() == 0; }, 60000));

    // A question goes to the objects that take it by name.
    call(o, "SetQuestionName", {QString("Sales")});
    // The object took the name "Sales" just before. The name only selects who is told: the event
    // itself carries just the rule and the question.
    call(o, "TriggerOnQuestion", {QString("Sales"), QString("rule"), QString("question")});
    settle(500);

    for (const QString& e : all)
        EXPECT_GT(events.count(e), 0) << e.toStdString() << "\n"
                                      << events.seen.join("\n").toStdString();
    EXPECT_TRUE(events.seen.contains(o + " OnTone 9")) << events.seen.join("\n").toStdString();
    EXPECT_TRUE(events.seen.contains(o + " OnDialError 0"));
    EXPECT_TRUE(events.seen.contains(o + " OnCallOutDone " + QString::number(id) + " 0"));
    EXPECT_TRUE(events.seen.contains(o + " OnQuestion rule question"));
    // Looks for the name and part of the number, not an exact line, so the check does not depend
    // on how the number is written.
    bool callerId = false;
    for (const QString& e : events.seen)
        callerId |= e.startsWith(o + " OnCallerID ") && e.contains("Bob") && e.contains("555");
    EXPECT_TRUE(callerId) << events.seen.join("\n").toStdString();
}

// A python client on the bus drives the window and the far end of its line; it moves the clock
// itself, so each of its steps is deterministic while this thread only dispatches.
using AutomationPeer = AutomationMembers;

// Here the client is a separate process, which also plays the far end of the line. The test serves
// it the simulated lines and the clock and then judges its exit code and its printed output.
TEST_F(AutomationPeer, PlacesAndTakesACallFromOutside) {
    open();
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    ::SimBus lines;
    ASSERT_TRUE(lines.Export(sim_.get()));
    TestClock testClock(clock_);
    // Exports only the slots marked as scriptable, which here means Advance.
    ASSERT_TRUE(session.registerObject("/Test/Clock", &testClock,
                                       QDBusConnection::ExportScriptableSlots));
    QProcess peer;
    // The same bus name is passed twice because the lines and the clock are both served from this
    // one connection.
    peer.start("/usr/bin/python3", {AUTOMATION_PEER_SCRIPT, session.baseService(),
                                    session.baseService(), "/Test/Clock"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    // Must keep handling events: the peer's calls are answered by this thread, so simply waiting
    // for the process to finish would leave both sides stuck.
    while (peer.state() != QProcess::NotRunning && t.elapsed() < 100000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A peer that is still running has used up its 100 seconds. Killing it makes the exit status
    // below fail and print what it wrote to its error output.
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished(5000);
    }
    const std::string out = peer.readAllStandardOutput().toStdString();
    const std::string err = peer.readAllStandardError().toStdString();
    ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit) << err;
    ASSERT_EQ(peer.exitCode(), 0) << err;
    EXPECT_NE(out.find("Name=Zo\xC3\xAB \xC3\x9Cnal"), std::string::npos) << out;
    EXPECT_NE(out.find("Number=555-1234"), std::string::npos) << out;
    EXPECT_NE(out.find("New=1"), std::string::npos) << out;
    // The path is checked only up to the messages folder, as the file's name is not known
    // beforehand.
    EXPECT_NE(out.find("MessageFile=" + homePath("Messages/")), std::string::npos) << out;
    // The clock object is a local, so it is taken off the bus before it goes.
    session.unregisterObject("/Test/Clock");
}

// A page and a scheduled call, queued by a client outside the process through the members,
// seen on the simulated line by dvsim's watch.
TEST_F(AutomationPeer, APageAndAScheduledCallFromOutsideAreSeenOnTheLine) {
    open();
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    ::SimBus lines;
    ASSERT_TRUE(lines.Export(sim_.get()));
    // Made from the same profile name that the watch gets on its command line, which is how the
    // watch finds this process.
    const QString name = QString::fromStdString(DovrinBusName("PeerWatch"));
    ASSERT_TRUE(session.registerService(name));
    TestClock testClock(clock_);
    ASSERT_TRUE(
        session.registerObject("/Test/Clock", &testClock, QDBusConnection::ExportScriptableSlots));
    // Handles events until the process ends or the time is up. For the peer that is a limit; for
    // the watch, which does not end by itself, it is simply a waiting time.
    auto runUntil = [](QProcess& p, int ms) {
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    QProcess watch;
    watch.start(DVSIM_PATH, {"--profile", "PeerWatch", "watch"});
    ASSERT_TRUE(watch.waitForStarted(10000));
    // The watch subscribes before anything happens on the line.
    runUntil(watch, 1500);
    // Still running after the wait, so it did not give up for want of a service to watch.
    ASSERT_EQ(watch.state(), QProcess::Running) << watch.readAllStandardError().toStdString();

    QProcess peer;
    peer.start("/usr/bin/python3", {AUTOMATION_CALLS_PEER_SCRIPT, session.baseService(),
                                    session.baseService(), "/Test/Clock"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    runUntil(peer, 150000);
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished(5000);
    }
    // Lets the watch receive and print the last events before it is stopped.
    runUntil(watch, 500);
    // The watch is stopped from here, so its exit code says nothing and is not checked.
    watch.terminate();
    watch.waitForFinished(5000);
    const std::string out = peer.readAllStandardOutput().toStdString();
    const std::string err = peer.readAllStandardError().toStdString();
    ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit) << err;
    ASSERT_EQ(peer.exitCode(), 0) << err;
    // The two lines must follow each other directly, so the page had reported its status before
    // the call was scheduled.
    EXPECT_NE(out.find("status 1\nscheduled"), std::string::npos) << out;
    EXPECT_NE(out.find("scheduled "), std::string::npos) << out;

    const QStringList seen = QString::fromUtf8(watch.readAllStandardOutput()).split('\n');
    QStringList dialled;
    for (const QString& line : seen)
        if (line.startsWith("Dialed ")) dialled << line.mid(7);
    // Exactly two, so neither call was repeated. It must stop here otherwise, because the next
    // lines read both entries.
    ASSERT_EQ(dialled.size(), 2) << seen.join("\n").toStdString();
    EXPECT_EQ(dialled[0], "5550100,,,,,4242#") << "the page: the pauses and its digits";
    // Only the end is compared, so anything dialled in front of the number is allowed.
    EXPECT_TRUE(dialled[1].endsWith("5550123")) << dialled[1].toStdString();
    // Counts whole lines that are equal to this text, at least one for each of the two calls.
    EXPECT_GE(seen.count("StateChanged 256 0"), 2) << "both connect\n"
                                                   << seen.join("\n").toStdString();
    EXPECT_GE(seen.count("Dropped"), 2) << seen.join("\n").toStdString();
    // The clock is a local and the name belongs to this test alone, so both are given back before
    // the next one runs.
    session.unregisterObject("/Test/Clock");
    session.unregisterService(name);
}

#include "automation_members_test.moc"
