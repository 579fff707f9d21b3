/*
 * Forwards the IDVMailox methods as blocking D-Bus calls to one object in the e-mail reader's
 * process. Create asks the reader's factory for that object and keeps its path; from then on the
 * methods go through call(), which addresses this path and stores the error text of a failure in
 * lastError_. Answers are unpacked with first<T>(). Events travel the other way: the constructor
 * subscribes to the object's signal, and the slot passes it to the handler set by
 * SetContactsFormEvent. The destructor ends the subscription and releases the object.
 */
#include "MAPI/mailoxclient.h"

#include "MAPI/mailoxrecords.h"
#include "foundation/core/log.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace {

constexpr const char* kBusName = "org.pellix.Automation.Mailox.DVMailox";
// Used only to create the object; later calls go to the path the factory returned.
constexpr const char* kFactoryPath = "/org/pellix/Automation/Mailox/DVMailox";
constexpr const char* kFactoryInterface = "org.pellix.ClassFactory";
constexpr const char* kObjectInterface = "org.pellix.Automation.Object";

// The length is passed along, so text with a zero byte inside is not cut short there.
QString qs(const std::string& s) { return QString::fromUtf8(s.c_str(), int(s.size())); }
std::string str(const QString& s) { return s.toStdString(); }

MAPIContact contactOf(const MailoxContactRecord& r) {
    MAPIContact c;
    c.DisplayName = str(r.DisplayName);
    c.HomeNumber = str(r.HomeNumber);
    c.MobileNumber = str(r.MobileNumber);
    c.OfficeNumber = str(r.OfficeNumber);
    c.BusinessFaxNumber = str(r.BusinessFaxNumber);
    c.Folder = str(r.Folder);
    c.EMailAddress = str(r.EMailAddress);
    c.IsFolder = r.IsFolder;
    return c;
}

// The first value of a reply, or T{} when it carries none: 0 for a number, "" for a text. A caller
// therefore can't tell an empty reply from a real 0.
template <class T> T first(const QVariantList& results) {
    if (results.isEmpty()) return T{};
    return qdbus_cast<T>(results.first());
}

} // namespace

// Returns null, not an object that fails later, when the bus is not connected, the factory call
// fails or the path is empty. The record types have to be registered before a reply carrying one
// can be unpacked, hence the registration comes first.
std::unique_ptr<MailoxClient> MailoxClient::Create(QDBusConnection bus) {
    RegisterMailoxRecords();
    if (!bus.isConnected()) return nullptr;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBusName, kFactoryPath, kFactoryInterface, "CreateInstance");
    // The first call may start the server.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        WriteDebugLine("MAIL:no e-mail reader: " + str(reply.errorMessage()));
        return nullptr;
    }
    const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (path.isEmpty()) return nullptr;
    // The constructor is private, so std::make_unique can't reach it.
    return std::unique_ptr<MailoxClient>(new MailoxClient(bus, path));
}

// Subscribes to the signal of this one object path only, so events of other clients' objects don't
// arrive here. Qt finds the slot by the text in SLOT(), which has to follow any change to the
// slot's parameters.
MailoxClient::MailoxClient(QDBusConnection bus, QString path)
    : bus_(std::move(bus)), path_(std::move(path)) {
    bus_.connect(kBusName, path_, kMailoxEventsInterface, "OnContactsFormEvent", this,
                 SLOT(onContactsFormEvent(int, int, int, QString)));
}

// Unsubscribes first, so no event reaches a client that is going away. The release waits at most 5
// seconds and its outcome is ignored, as nothing is left to do about a failure.
MailoxClient::~MailoxClient() {
    bus_.disconnect(kBusName, path_, kMailoxEventsInterface, "OnContactsFormEvent", this,
                    SLOT(onContactsFormEvent(int, int, int, QString)));
    QDBusMessage release =
        QDBusMessage::createMethodCall(kBusName, path_, kObjectInterface, "Release");
    bus_.call(release, QDBus::Block, 5000);
}

// QDBus::Block keeps the calling thread waiting without running its event loop, so signals sent by
// the reader meanwhile are delivered only after the call. On failure `results` stays untouched; a
// success does not clear lastError_.
bool MailoxClient::call(const char* member, const QVariantList& arguments, QVariantList* results,
                        int timeoutMs) {
    QDBusMessage m = QDBusMessage::createMethodCall(kBusName, path_, kMailoxInterface, member);
    m.setArguments(arguments);
    const QDBusMessage reply = bus_.call(m, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        lastError_ = str(reply.errorMessage());
        return false;
    }
    if (results) *results = reply.arguments();
    return true;
}

int MailoxClient::CanUse() {
    QVariantList r;
    return call("CanUse", {}, &r) ? first<qint32>(r) : 0;
}

// The argument's C++ type decides the D-Bus signature. Numbers are therefore cast to qint32 here
// and below, since long has 64 bits on common 64-bit Linux systems.
void MailoxClient::set_Visible(long Value) {
    call("SetVisible", {qint32(Value)}, nullptr);
}

// Shared by both send methods, which differ only in the member they call. A failed call gives 0;
// the limit is 3 minutes where other calls get 30 seconds.
long MailoxClient::sendWith(const char* member, const std::string& To, const std::string& From,
                            const std::string& Subject, const std::string& Message,
                            const std::string& Attachment) {
    QVariantList r;
    // Sending waits for the mail system.
    if (!call(member, {qs(To), qs(From), qs(Subject), qs(Message), qs(Attachment)}, &r, 180000))
        return 0;
    return first<qint32>(r);
}

long MailoxClient::SendMailE(const std::string& To, const std::string& From,
                             const std::string& Subject, const std::string& Message,
                             const std::string& Attachment) {
    return sendWith("SendMailE", To, From, Subject, Message, Attachment);
}

long MailoxClient::SendMail(const std::string& To, const std::string& From,
                            const std::string& Subject, const std::string& Message,
                            const std::string& Attachment) {
    return sendWith("SendMail", To, From, Subject, Message, Attachment);
}

// Asks the reader first, as its own errors are known only there. When that call fails too, call()
// has just stored the reason, and this text is returned instead.
std::string MailoxClient::get_LastError() {
    QVariantList r;
    if (call("LastError", {}, &r)) return str(first<QString>(r));
    return lastError_;
}

long MailoxClient::ShowContactsForm(long HWNDParent) {
    QVariantList r;
    return call("ShowContactsForm", {qint32(HWNDParent)}, &r) ? first<qint32>(r) : 0;
}

// Here and in the getters below, false means the call failed and leaves the output as it was; true
// with an empty reply sets it to 0 or empty.
bool MailoxClient::GetContactsFormContacts(long& Count) {
    QVariantList r;
    if (!call("GetContactsFormContacts", {}, &r)) return false;
    Count = first<qint32>(r);
    return true;
}

// The index goes out unchecked; judging its range is left to the reader.
bool MailoxClient::GetContactsFormContact(long Index, MAPIContact& Contact) {
    QVariantList r;
    if (!call("GetContactsFormContact", {qint32(Index)}, &r)) return false;
    Contact = contactOf(first<MailoxContactRecord>(r));
    return true;
}

// Replaces the previous handler; an empty one turns the events off.
void MailoxClient::SetContactsFormEvent(MailoxContactsFormEvent handler) {
    handler_ = std::move(handler);
}

// The subscription exists from construction on, so an event can come before a handler is set; it
// is then dropped.
void MailoxClient::onContactsFormEvent(int event, int param1, int param2, const QString& param3) {
    if (handler_) handler_(event, param1, param2, str(param3));
}

bool MailoxClient::GetUnread(const std::string& Folder, long& Count) {
    QVariantList r;
    if (!call("GetUnread", {qs(Folder)}, &r)) return false;
    Count = first<qint32>(r);
    return true;
}

bool MailoxClient::SearchMessages(long Field, const std::string& Folder,
                                  const std::string& SearchString, long& Count) {
    QVariantList r;
    if (!call("SearchMessages", {qint32(Field), qs(Folder), qs(SearchString)}, &r)) return false;
    Count = first<qint32>(r);
    return true;
}

// The record is unpacked in full before the first field is written, so a failed call never leaves
// a half-filled message.
bool MailoxClient::GetMessage(long Index, MAPIMessage& Message) {
    QVariantList r;
    if (!call("GetMessage", {qint32(Index)}, &r)) return false;
    const auto m = first<MailoxMessageRecord>(r);
    Message.From = str(m.From);
    Message.To = str(m.To);
    Message.Subject = str(m.Subject);
    Message.Body = str(m.Body);
    Message.DateTime = m.DateTime;
    Message.Attachments = str(m.Attachments);
    Message.LoginName = str(m.LoginName);
    Message.LoginPassword = str(m.LoginPassword);
    return true;
}

bool MailoxClient::GetFolders(long& Count) {
    QVariantList r;
    if (!call("GetFolders", {}, &r)) return false;
    Count = first<qint32>(r);
    return true;
}

bool MailoxClient::GetFolderName(long Index, std::string& Name) {
    QVariantList r;
    if (!call("GetFolderName", {qint32(Index)}, &r)) return false;
    Name = str(first<QString>(r));
    return true;
}

bool MailoxClient::get_InboxName(std::string& Name) {
    QVariantList r;
    if (!call("InboxName", {}, &r)) return false;
    Name = str(first<QString>(r));
    return true;
}

bool MailoxClient::GetContacts(long& Count) {
    QVariantList r;
    if (!call("GetContacts", {}, &r)) return false;
    Count = first<qint32>(r);
    return true;
}

bool MailoxClient::GetContact(long Index, MAPIContact& Contact) {
    QVariantList r;
    if (!call("GetContact", {qint32(Index)}, &r)) return false;
    Contact = contactOf(first<MailoxContactRecord>(r));
    return true;
}

bool MailoxClient::GetNumContactsWithNumbers(long& Count) {
    QVariantList r;
    if (!call("GetNumContactsWithNumbers", {}, &r)) return false;
    Count = first<qint32>(r);
    return true;
}

MailoxServerFactory MailoxClientFactory() {
    return []() -> std::unique_ptr<IDVMailox> {
        // The bus is looked up on each use of the factory, not when the factory is made, so making
        // it needs no connection yet.
        return MailoxClient::Create(QDBusConnection::sessionBus());
    };
}
