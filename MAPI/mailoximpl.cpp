/*
 * Answers the calls that clients make on the bus, using one shared mail session, and describes the
 * class to the automation layer through DVMailoxClass. A typical member names its operation with
 * begin, checks Validated and runs its body inside MAILOX_GUARDED, so that errors leave as a
 * Failure whose text LastError can return. Lists work in pairs of calls: GetUnread or
 * SearchMessages fills Messages for GetMessage, and the contacts form fills Chosen for
 * GetContactsFormContact. The session is made by the first call that needs it and dropped when the
 * last object goes.
 */
#include "MAPI/mailoximpl.h"

#include "MAPI/contactsform.h"
#include "MAPI/mailoxform.h"
#include "MAPI/mailoxlog.h"
#include "MAPI/mapiadmin.h"
#include "MAPI/mapiex.h"
#include "MAPI/mailsend.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "platform/clock.h"

#include <QDBusMetaType>
#include <QDateTime>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

using platform::automation::bind;
using platform::automation::Failure;
using platform::automation::fromBus;
using platform::automation::toBus;

QString MailoxXml(); // made by the build from the interface XML

namespace {

// Shared by the objects here; MailoxSession fills it and the destructor of the last TDVMailoxImpl
// empties it.
std::unique_ptr<CMAPIEX> session;
int liveObjects = 0;

std::string text(const QString& s) { return fromBus(s); }

// A number counts when the sum of its bytes, taken as signed, is not zero.
bool numberCounts(const std::string& number) {
    // An empty number sums to 0 and does not count, while "0" sums to 48 and does. Bytes from 0x80
    // up add negative values.
    int sum = 0;
    for (char c : number) sum += static_cast<signed char>(c);
    return sum != 0;
}

std::string todayValue() {
    // The time comes from the platform clock, not straight from Qt, and becomes a local date with
    // month and day padded to two digits, so the text has eight digits.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::clock().wallMs());
    return now.toString("yyyyMMdd").toStdString();
}

} // namespace

// A session that cannot be made is logged and answered as null, not thrown. As nothing is kept
// then, the next call tries again. Callers that cannot go on without a session use needSession,
// which turns the null into a reported failure.
CMAPIEX* MailoxSession() {
    if (!session) {
        try {
            session = std::make_unique<CMAPIEX>();
        } catch (...) {
            WriteMailoxLog("\t!ECreate");
            session.reset();
        }
    }
    return session.get();
}

std::string MailoxValidateCode() {
    return CTString::Scramble(todayValue());
}

MailoxContactRecord ContactRecordOf(const CMAPIContactNode& node) {
    MailoxContactRecord r;
    r.DisplayName = toBus(node.DisplayName);
    r.HomeNumber = toBus(node.HomeNumber);
    r.MobileNumber = toBus(node.MobileNumber);
    r.OfficeNumber = toBus(node.OfficeNumber);
    r.BusinessFaxNumber = toBus(node.BusinessFaxNumber);
    r.Folder = toBus(node.Folder);
    // Two addresses "a" and "b" become "a\r\nb\r\n", and a contact without addresses gives an
    // empty text. IsFolder is not set here and stays 0.
    std::string all;
    for (const auto& a : node.EMailAddresses) all += a + "\r\n";
    r.EMailAddress = toBus(all);
    return r;
}

TDVMailoxImpl::TDVMailoxImpl() {
    // Paired with the decrement in the destructor; the count decides how long the shared session
    // lives.
    ++liveObjects;
    WriteMailoxLog("MAPI interface created");
}

TDVMailoxImpl::~TDVMailoxImpl() {
    try {
        // The callback holds a bare pointer to this object, so it must be cut before the object is
        // gone, or a later choice in the form would call into freed memory. ChooserForm is a
        // QPointer and reads as null once the form has been destroyed.
        if (ChooserForm) {
            // The chooser stays for the user but no longer reports here.
            ChooserForm->Callback = nullptr;
        }
    } catch (...) {
    }
    // The last object takes the session with it. A later object gets a new one through
    // MailoxSession, so no code may keep a pointer to the session beyond a call.
    if (--liveObjects == 0) {
        try {
            session.reset();
        } catch (...) {
        }
    }
}

// The text is stored before the throw because the client reads it in a separate LastError call
// after the failed one.
void TDVMailoxImpl::ReportError(const std::string& reason) {
    WriteMailoxLog("**error*** " + Operation + ": " + reason);
    LastErrorText = reason;
    throw Failure(reason);
}

void TDVMailoxImpl::ReportException(const std::string& reason) {
    throw Failure(reason, QString::fromLatin1(kMailoxExceptionError));
}

// The name kept here appears in the error lines of ReportError and of the onFailure handler, so it
// has to be set before anything in the member can fail.
void TDVMailoxImpl::begin(const char* operation) {
    Operation = operation;
}

void TDVMailoxImpl::checkValidated(const char* reason) {
    if (!Validated) ReportError(reason);
}

CMAPIEX& TDVMailoxImpl::needSession() {
    CMAPIEX* s = MailoxSession();
    if (!s) ReportError("No mail session");
    return *s;
}

// Runs a member's body; an exception inside becomes a reported failure with its message.
#define MAILOX_GUARDED(...)                                                                         \
    try {                                                                                           \
        __VA_ARGS__                                                                                 \
    } catch (const Failure&) {                                                                      \
        throw;                                                                                      \
    } catch (const std::exception& e) {                                                             \
        ReportError(e.what());                                                                      \
    } catch (...) {                                                                                 \
        ReportError("Unknown exception");                                                           \
    }

qint32 TDVMailoxImpl::GetUnread(const QString& Folder) {
    begin("GetUnread");
    checkValidated("No validated");
    // The guard passes a Failure on untouched, since ReportError has already logged and stored it;
    // caught further down, it would be reported twice. Other exceptions go through ReportError
    // once.
    MAILOX_GUARDED({
        WriteMailoxLog("Get unread messages in " + text(Folder));
        if (Messages) {
            // The old list goes before the session is asked for, so after a failed call GetMessage
            // cannot return messages from an earlier search.
            WriteMailoxLog("Clearing messages");
            Messages.reset();
        }
        CMAPIEX& s = needSession();
        Messages.reset(s.FindMessages(1, "", text(Folder)));
        if (!Messages) ReportError("Failed to get unread messages");
        WriteMailoxLog(std::to_string(Messages->Count()) + " unread messages");
        return Messages->Count();
    })
}

// Index refers to the list of the latest GetUnread or SearchMessages on this object. The body is
// read here, one message at a time. If there is no session or the read fails, the record still
// goes out with an empty Body. Attachments and the login fields are not filled.
MailoxMessageRecord TDVMailoxImpl::GetMessage(qint32 Index) {
    begin("GetMessage");
    checkValidated("No validated");
    MAILOX_GUARDED({
        WriteMailoxLog("get message " + std::to_string(Index));
        if (!Messages) throw EListError(Index);
        CMAPIMessage* m = Messages->Get(Index);
        MailoxMessageRecord r;
        r.From = toBus(m->From);
        r.To = toBus(m->To);
        r.Subject = toBus(m->Subject);
        r.DateTime = m->DateTime;
        if (CMAPIEX* s = MailoxSession(); s && s->ReadMessageBody(*m)) r.Body = toBus(m->Body);
        return r;
    })
}

// Field goes to FindMessages as it came; the switch serves the log line alone. A value outside the
// listed ones, such as 3, is therefore still searched for and merely has no name in the log.
// Unlike GetUnread, a missing list is an answer of 0 here and leaves LastError as it was.
qint32 TDVMailoxImpl::SearchMessages(qint32 Field, const QString& Folder,
                                     const QString& SearchString) {
    begin("SearchMessages");
    checkValidated("No validated");
    MAILOX_GUARDED({
        const char* name = "";
        switch (Field) {
        case 1: name = "unread messages"; break;
        case 2: name = "from field"; break;
        case 4: name = "to field"; break;
        case 8: name = "subject field"; break;
        case 16: name = "body"; break;
        case 32: name = "days ago"; break;
        default: break;
        }
        WriteMailoxLog(std::string("Search ") + name + " for " + text(SearchString) + " in " +
                       text(Folder));
        Messages.reset();
        CMAPIEX& s = needSession();
        Messages.reset(s.FindMessages(Field, text(SearchString), text(Folder)));
        if (!Messages) {
            WriteMailoxLog("No messages found");
            return 0;
        }
        WriteMailoxLog("Found " + std::to_string(Messages->Count()));
        return Messages->Count();
    })
}

// A session without a folder list counts as zero folders, not as an error. GetFolderName takes its
// index from the same list and fails when there is no such folder.
qint32 TDVMailoxImpl::GetFolders() {
    begin("GetFolders");
    checkValidated("No validated");
    MAILOX_GUARDED({
        CMAPIEX& s = needSession();
        const int n = s.m_pFolders ? s.m_pFolders->Count() : 0;
        WriteMailoxLog("number folder = " + std::to_string(n));
        return n;
    })
}

QString TDVMailoxImpl::GetFolderName(qint32 Index) {
    begin("GetFolderName");
    checkValidated("No validated");
    MAILOX_GUARDED({
        CMAPIEX& s = needSession();
        CMAPIFolder* f = s.m_pFolders ? s.m_pFolders->Get(Index) : nullptr;
        if (!f) throw EListError(Index);
        WriteMailoxLog("folder " + std::to_string(Index) + " = " + f->Name);
        return toBus(f->Name);
    })
}

QString TDVMailoxImpl::InboxName() {
    begin("get_InboxName");
    checkValidated("No validated");
    MAILOX_GUARDED({
        CMAPIEX& s = needSession();
        WriteMailoxLog("Inbox= " + s.m_InboxName);
        return toBus(s.m_InboxName);
    })
}

// Asks MailoxSession and not needSession, so a missing session is the answer 0 and not a failure.
// The question itself may make the session.
qint32 TDVMailoxImpl::CanUse() {
    begin("get_CanUse");
    MAILOX_GUARDED({
        CMAPIEX* s = MailoxSession();
        return s && s->IsUsable() ? 1 : 0;
    })
}

qint32 TDVMailoxImpl::Visible() {
    begin("get_Visible");
    // Qt still calls a minimised window visible, hence the second test: a log window minimised for
    // want of a tray also answers 0.
    return MailoxForm && MailoxForm->isVisible() && !MailoxForm->isMinimized() ? 1 : 0;
}

void TDVMailoxImpl::SetVisible(qint32 Value) {
    begin("set_Visible");
    if (!MailoxForm) return;
    if (Value) {
        // The attribute is set just for this one show, so that a client's request does not take
        // the keyboard focus. It is cleared again so that later shows activate the window as
        // usual.
        MailoxForm->setAttribute(Qt::WA_ShowWithoutActivating, true);
        MailoxForm->showNormal();
        MailoxForm->setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else {
        MailoxForm->MinimizeToTray();
    }
}

// Returns the text of the latest reported failure; a success in between does not clear it.
QString TDVMailoxImpl::LastError() {
    begin("get_LastError");
    return toBus(LastErrorText);
}

void TDVMailoxImpl::Validate(const QString& Code) {
    // Objects are validated when made; a wrong code changes nothing but is noted.
    if (CTString::Unscramble(text(Code)) != todayValue()) WriteMailoxLog("Validation failed");
}

// The reason stored by SendSimpleMail becomes the client's error, so an empty To fails with "No
// recipient(s)". A return is always 1, as failures leave by exception.
qint32 TDVMailoxImpl::SendMail(const QString& To, const QString& From, const QString& Subject,
                               const QString& Message, const QString& Attachment) {
    begin("SendMail");
    checkValidated("Not validated");
    MAILOX_GUARDED({
        CMAPIEX& s = needSession();
        CMAPIMessage m;
        m.From = text(From);
        m.To = text(To);
        m.Subject = text(Subject);
        m.Body = text(Message);
        m.Attachments = text(Attachment);
        if (!s.SendSimpleMail(m)) ReportError(s.m_LastError);
        return 1;
    })
}

// The list is built once and then kept for the life of the object, so this client does not see
// contacts added later. asException selects the error: GetContact answers the exception error and
// leaves LastError alone, while the counting members report through ReportError. Neither report
// returns, so the session pointer is valid below.
void TDVMailoxImpl::buildContacts(bool asException) {
    if (Contacts) return;
    CMAPIEX* s = MailoxSession();
    if (!s) {
        if (asException) ReportException("No mail session");
        ReportError("No mail session");
    }
    Contacts.reset(s->BuildContactList());
}

qint32 TDVMailoxImpl::GetContacts() {
    begin("GetContacts");
    checkValidated("No validated");
    MAILOX_GUARDED({
        buildContacts(false);
        WriteMailoxLog(std::to_string(Contacts->Count()));
        return Contacts->Count();
    })
}

// Works without an earlier GetContacts, as it builds the list itself when needed. It calls neither
// begin nor checkValidated, and its own errors go out through ReportException.
MailoxContactRecord TDVMailoxImpl::GetContact(qint32 Index) {
    try {
        buildContacts(true);
        const CMAPIContactNode* node = Contacts->Items(Index);
        WriteMailoxLog(node->DisplayName);
        return ContactRecordOf(*node);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        ReportException(e.what());
    }
}

qint32 TDVMailoxImpl::GetNumContactsWithNumbers() {
    begin("GetNumContactsWithNumbers");
    checkValidated("No validated");
    MAILOX_GUARDED({
        buildContacts(false);
        int n = 0;
        for (int i = 0; i < Contacts->Count(); ++i) {
            const CMAPIContactNode* c = Contacts->Items(i);
            // A contact counts once however many numbers it has: home and mobile together add 1.
            // The result can be lower than GetContacts and is no upper limit for the index of
            // GetContact, which runs over the whole list.
            if (numberCounts(c->HomeNumber) || numberCounts(c->MobileNumber) ||
                numberCounts(c->OfficeNumber) || numberCounts(c->BusinessFaxNumber))
                ++n;
        }
        return n;
    })
}

// The sender argument is unnamed because it is not used. To may hold several recipients, one per
// line, which MailLines splits. The && chain stops at the first step that fails. The reason is
// copied before admin is released because the string belongs to it, and the release comes before
// the throw.
qint32 TDVMailoxImpl::SendMailE(const QString& To, const QString&, const QString& Subject,
                                const QString& Message, const QString& Attachment) {
    begin("SendMailE");
    checkValidated("Not validated");
    MAILOX_GUARDED({
        auto admin = std::make_unique<CMapiAdmin>();
        const bool sent = admin->Logon(0, "", "", 0) &&
                          admin->CreateMessage(MailLines(text(To)), text(Subject), text(Message),
                                               text(Attachment), true) &&
                          admin->SendMessage();
        const std::string reason = admin->m_strError;
        admin.reset();
        if (!sent) ReportError(reason);
        return 1;
    })
}

// An exception from closing is dropped, and the pointer is cleared either way, so the caller can
// go on to make a new form.
void TDVMailoxImpl::closeChooser() {
    try {
        if (ChooserForm) ChooserForm->close();
    } catch (...) {
    }
    ChooserForm = nullptr;
}

qint32 TDVMailoxImpl::ShowContactsForm(qint32 HWNDParent) {
    // Closing comes before the reset, so a choice that the old form might still report while it
    // closes is dropped too. Both happen ahead of the checks: even a call that fails afterwards
    // has discarded the earlier choice.
    closeChooser();
    Chosen.reset();
    begin("ShowContactsForm");
    checkValidated("Not validated");
    MAILOX_GUARDED({
        auto* form = new TContactsForm(nullptr);
        ChooserForm = form;
        form->OwnerData = this;
        form->Callback = [this](int event, const CMAPIContactNode* contact, int p1, int p2,
                                const std::string& p3, void*) {
            OnContactsFormEvent(event, contact, p1, p2, p3);
        };
        if (HWNDParent != 0 && QGuiApplication::platformName() == "xcb") {
            // Asking for the id makes Qt create the native window; before that windowHandle()
            // would be null in the line that sets the transient parent. The block is limited to
            // xcb, where the client's number can be an X11 window id.
            form->winId();
            // The number arrives signed, so it passes through quint32 first: -1 becomes 4294967295
            // instead of being sign-extended to 64 bits.
            if (QWindow* parent = QWindow::fromWinId(WId(quint32(HWNDParent)))) {
                form->windowHandle()->setTransientParent(parent);
                // fromWinId returns a wrapper that the caller has to delete. It must last as long
                // as the form refers to it, so its deletion is tied to the form's destruction.
                QObject::connect(form, &QObject::destroyed, parent, &QObject::deleteLater);
            }
        }
        form->show();
        form->raise();
        form->activateWindow();
        return qint32(form->winId());
    })
}

// Needs a choice made with the form. The two texts tell a client whether the user has yet to
// choose or whether there is no form.
qint32 TDVMailoxImpl::GetContactsFormContacts() {
    if (!Chosen) ReportException(ChooserForm ? "No contacts chosen" : "No contacts form");
    return Chosen->Count();
}

MailoxContactRecord TDVMailoxImpl::GetContactsFormContact(qint32 Index) {
    if (!Chosen) ReportException("No contacts form");
    try {
        const CMAPIContactNode* node = Chosen->Items(Index);
        WriteMailoxLog(node->DisplayName);
        return ContactRecordOf(*node);
    } catch (const std::exception& e) {
        ReportException(e.what());
    }
}

// Event 1 takes over the choice and event 2 lets go of the form. Both are then passed on to the
// client, as are other numbers. Exceptions end here and do not run into the form that made the
// call.
void TDVMailoxImpl::OnContactsFormEvent(int event, const CMAPIContactNode*, int param1,
                                        int param2, const std::string& param3) {
    try {
        if (event == 1 && ChooserForm && ChooserForm->ChosenContacts) {
            // The contacts are copied because the choice must outlast the form and its own list.
            // This happens before the event is sent, so a client that reacts to it finds the
            // contacts ready.
            Chosen = std::make_unique<CMAPIContactNodes>();
            for (int i = 0; i < ChooserForm->ChosenContacts->Count(); ++i)
                Chosen->AddCopy(*ChooserForm->ChosenContacts->Items(i));
            // For a choice the client gets the number of copied contacts in place of the form's
            // first parameter.
            param1 = Chosen->Count();
        }
        if (event == 2) ChooserForm = nullptr;
        emitEvent("OnContactsFormEvent",
                  {qint32(event), qint32(param1), qint32(param2), toBus(param3)});
    } catch (...) {
    }
}

platform::automation::ClassDescription DVMailoxClass() {
    using namespace platform::automation;
    // The record types have to be known to QtDBus before a member that returns one can answer.
    RegisterMailoxRecords();
    ClassDescription d;
    d.progId = kMailoxProgId;
    d.classId = "{0557D678-03C7-4344-B78D-B8D814AC26E0}";
    d.typeLibraryId = "{7D56B784-10E0-48B2-8BFA-5DA91DBAFEA9}";
    d.version = "1.0";
    d.description = "Dovrin Pro MAPI Object";
    d.interfaceXml = MailoxXml();
    d.interfaceName = kMailoxInterface;
    d.eventsInterface = kMailoxEventsInterface;
    d.exit = ExitRule{ExitRule::Mode::WhenActivated, 1000, -1};
    d.create = [] { return std::make_unique<TDVMailoxImpl>(); };
    d.failureError = kMailoxFailedError;
    d.members["GetUnread"] = bind(&TDVMailoxImpl::GetUnread);
    d.members["GetMessage"] = bind(&TDVMailoxImpl::GetMessage);
    d.members["SearchMessages"] = bind(&TDVMailoxImpl::SearchMessages);
    d.members["GetFolders"] = bind(&TDVMailoxImpl::GetFolders);
    d.members["GetFolderName"] = bind(&TDVMailoxImpl::GetFolderName);
    d.members["InboxName"] = bind(&TDVMailoxImpl::InboxName);
    d.members["CanUse"] = bind(&TDVMailoxImpl::CanUse);
    d.members["Visible"] = bind(&TDVMailoxImpl::Visible);
    d.members["SetVisible"] = bind(&TDVMailoxImpl::SetVisible);
    d.members["LastError"] = bind(&TDVMailoxImpl::LastError);
    d.members["Validate"] = bind(&TDVMailoxImpl::Validate);
    d.members["SendMail"] = bind(&TDVMailoxImpl::SendMail);
    d.members["GetContacts"] = bind(&TDVMailoxImpl::GetContacts);
    d.members["GetContact"] = bind(&TDVMailoxImpl::GetContact);
    d.members["GetNumContactsWithNumbers"] = bind(&TDVMailoxImpl::GetNumContactsWithNumbers);
    d.members["SendMailE"] = bind(&TDVMailoxImpl::SendMailE);
    d.members["ShowContactsForm"] = bind(&TDVMailoxImpl::ShowContactsForm);
    d.members["GetContactsFormContacts"] = bind(&TDVMailoxImpl::GetContactsFormContacts);
    d.members["GetContactsFormContact"] = bind(&TDVMailoxImpl::GetContactsFormContact);
    // For failures raised outside ReportError: it writes the same line and keeps the same text,
    // but does not throw. The cast holds because create makes TDVMailoxImpl objects and nothing
    // else.
    d.onFailure = [](Object& self, const std::string& message) {
        auto& o = static_cast<TDVMailoxImpl&>(self);
        WriteMailoxLog("**error*** " + o.Operation + ": " + message);
        o.LastErrorText = message;
    };
    return d;
}
