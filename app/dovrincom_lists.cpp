// The automation members of the phone book, the incoming call records, the calls to make, the
// outgoing history, the faxes and the mailboxes, and the records they pass.

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/dovrincom.h"
#include "app/phonebookpage.h"
#include "app/tocall.h"
#include "contacts/contact.h"
#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "contacts/todialitem.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/datetime.h"
#include "mailbox/callrecords.h"
#include "mailbox/caller.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "platform/paths.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTreeWidget>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

using platform::automation::bind;
using platform::automation::fromBus;
using platform::automation::toBus;

namespace fs = std::filesystem;

// =============================================================================================
// The records on the bus

QDBusArgument& operator<<(QDBusArgument& a, const PhoneBookItem& r) {
    // The order of the fields is the record's layout on the bus. The reading operator below must
    // take them in the same order and with the same types, and a client that knows the structure
    // depends on it as well.
    a.beginStructure();
    a << r.OriginalName << r.DisplayName << r.PhoneNumber << r.SoundFile << r.GreetingFile
      << r.Key << r.RingToAnswerOn << r.NumberTimesCalled << r.Reserved1;
    a.endStructure();
    return a;
}
// D-Bus structures carry no field names, so a value read out of turn lands in the wrong member or
// fails to demarshal. Change this and the writing operator together.
const QDBusArgument& operator>>(const QDBusArgument& a, PhoneBookItem& r) {
    a.beginStructure();
    a >> r.OriginalName >> r.DisplayName >> r.PhoneNumber >> r.SoundFile >> r.GreetingFile >>
        r.Key >> r.RingToAnswerOn >> r.NumberTimesCalled >> r.Reserved1;
    a.endStructure();
    return a;
}
// Reserved2 and MessageFile1 travel too, although callInItemOf does not fill them; leaving them
// out would change the structure's signature.
QDBusArgument& operator<<(QDBusArgument& a, const CallInItem& r) {
    a.beginStructure();
    a << r.MailBox << r.Name << r.Number << r.MessageFile << r.MessageFile1 << r.Status << r.Date
      << r.IsFax << r.Length << r.New << r.RawName << r.Note << r.id << r.Reserved2;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, CallInItem& r) {
    a.beginStructure();
    a >> r.MailBox >> r.Name >> r.Number >> r.MessageFile >> r.MessageFile1 >> r.Status >>
        r.Date >> r.IsFax >> r.Length >> r.New >> r.RawName >> r.Note >> r.id >> r.Reserved2;
    a.endStructure();
    return a;
}
// Status is a text here and Failed a number of tries, as callOutItemOf and its callers fill them.
// The date comes last, after the id, unlike in CallInItem.
QDBusArgument& operator<<(QDBusArgument& a, const CallOutItem& r) {
    a.beginStructure();
    a << r.Name << r.Number << r.MessageFile << r.Status << r.Failed << r.id << r.Date;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, CallOutItem& r) {
    a.beginStructure();
    a >> r.Name >> r.Number >> r.MessageFile >> r.Status >> r.Failed >> r.id >> r.Date;
    a.endStructure();
    return a;
}
// The last two fields belong to the layout even though MailBoxGet does not set them.
QDBusArgument& operator<<(QDBusArgument& a, const DVMailBoxItem& r) {
    a.beginStructure();
    a << r.Name << r.GUID << r.ToActivate << r.Greeting << r.DoAfterGreeting
      << r.DelayAfterGreeting;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, DVMailBoxItem& r) {
    a.beginStructure();
    a >> r.Name >> r.GUID >> r.ToActivate >> r.Greeting >> r.DoAfterGreeting >>
        r.DelayAfterGreeting;
    a.endStructure();
    return a;
}

void RegisterAutomationRecords() {
    // The local static runs the registration on the first call and skips it afterwards, so this
    // may be called from several places. It has to happen before one of these records is sent or
    // received, since Qt cannot marshal an unregistered type.
    static const bool registered = [] {
        qDBusRegisterMetaType<PhoneBookItem>();
        qDBusRegisterMetaType<CallInItem>();
        qDBusRegisterMetaType<CallOutItem>();
        qDBusRegisterMetaType<DVMailBoxItem>();
        return true;
    }();
    (void)registered;
}

// =============================================================================================
// Helpers

TMainForm& AutomationForm() {
    // The window is looked up afresh for each request instead of being remembered, so no pointer
    // to a closed window is kept. A form that is shutting down is passed over and counts as not
    // open.
    if (qApp)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TMainForm*>(w); form && !form->ShuttingDown())
                return *form;
    // Throwing lets the members use the reference without a test of their own; none of them can go
    // on without the window.
    throw std::runtime_error("The main window is not open");
}

// The buffer must hold n + 1 bytes, as the terminating zero goes after the text. The result counts
// that zero, except that an empty text gives 0: "555" with n = 79 writes four bytes and returns 4.
// Callers use the 0 to refuse a missing number.
int CopyBstrToBuffer(const QString& text, char* buffer, int n) {
    const std::string cut = CTString::CutText(fromBus(text), std::size_t(n < 0 ? 0 : n));
    // The text ends at its first zero character, as a reader of the buffer would see it. Without
    // one, find gives npos and the minimum is the full length.
    const std::size_t end = std::min(cut.find('\0'), cut.size());
    std::memcpy(buffer, cut.data(), end);
    buffer[end] = '\0';
    return end == 0 ? 0 : int(end) + 1;
}

// Every field the record carries is overwritten except the key, so an empty text in the item
// empties the entry's field. The item's own Key and Reserved1 are ignored.
void PhoneBookItemToContact(CContact& entry, const PhoneBookItem& item) {
    entry.RealName = fromBus(item.OriginalName);
    entry.CName = fromBus(item.DisplayName);
    entry.Number = fromBus(item.PhoneNumber);
    entry.Sound.POS = fromBus(item.SoundFile);
    entry.Sound.USE = true;
    entry.Greeting = fromBus(item.GreetingFile);
    // Entries made from outside are known by their number.
    entry.Key = 0;
    entry.Ring = item.RingToAnswerOn;
    entry.Called = item.NumberTimesCalled;
}

// Not an exact reverse of PhoneBookItemToContact: the key is passed out here but not taken back
// in, and Sound.USE has no field in the record.
PhoneBookItem ContactToPhoneBookItem(const CContact& entry) {
    PhoneBookItem item;
    item.OriginalName = toBus(entry.RealName);
    item.DisplayName = toBus(entry.CName);
    item.PhoneNumber = toBus(entry.Number);
    item.SoundFile = toBus(entry.Sound.POS);
    item.GreetingFile = toBus(entry.Greeting);
    item.Key = entry.Key;
    item.RingToAnswerOn = entry.Ring;
    item.NumberTimesCalled = entry.Called;
    return item;
}

bool IsFaxableFile(const std::string& fileName) {
    // Folders are cut off first so that a dot in one of them is not taken for an extension.
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // text.
    const std::string name = fileName.substr(fileName.find_last_of("/\\") + 1);
    const std::size_t dot = name.rfind('.');
    // A name without an extension, or ending in a dot, is let through: "letter" and "letter."
    // pass, "letter.TXT" passes by the list, "letter.pdf" does not.
    if (dot == std::string::npos) return true;
    const std::string ext = name.substr(dot + 1);
    if (ext.empty()) return true;
    for (const char* ok : {"txt", "bmp", "tif", "tiff", "pcx", "dcx", "fmf"})
        if (CTString::EqualsNoCase(ext, ok)) return true;
    return false;
}

namespace {

// All three steps can be missing: the page, its frame and the frame's store. After this returns,
// callers may use the frame and Store() without testing them.
TContactTreeFrame& frameOf(TMainForm& form) {
    auto* page = dynamic_cast<TPhoneBookPage*>(form.Incoming().Page());
    if (!page || !page->Frame() || !page->Frame()->Store())
        throw std::runtime_error("The phone book is not loaded");
    return *page->Frame();
}

// The index is the row's position in the list on screen, not a position in the store, so it
// changes when rows are added, removed or sorted.
QTreeWidgetItem* phoneBookRow(TMainForm& form, qint32 index) {
    QTreeWidget* list = frameOf(form).LocalPhoneBookList;
    if (index < 0 || index >= list->topLevelItemCount()) return nullptr;
    return list->topLevelItem(index);
}

void savePhoneBook(CContacts& store) {
    // A failed save is thrown, not passed to SetError. The change in memory has been made by then
    // and is not taken back.
    if (!store.Save()) throw std::runtime_error("The phone book could not be saved");
}

// The records form a linked list, so the index is found by stepping from the first one, and
// reading all records by index takes longer the more there are. An index past the end runs into
// the null after the last node and gives null.
CallRecordNode* callRecordAt(TMainForm& form, qint32 index) {
    if (index < 0) return nullptr;
    CallRecordNode* node = form.Incoming().Records().First();
    for (qint32 i = 0; node && i < index; ++i)
        node = node->Next();
    return node;
}

// The stored message file as a path of this machine: a path holding ":" or starting with "/"
// stands as it is, else the name after the last separator in the data folder's "Messages".
std::string messageFileOf(const TMainForm& form, const std::string& stored) {
    if (stored.empty()) return {};
    std::string path;
    // For example "old\msg7.wav" holds no colon and does not start with "/", so it becomes
    // "Messages/msg7.wav" in the data folder, while "C:\old\msg7.wav" is left as it is.
    if (stored.find(':') != std::string::npos || stored.front() == '/')
        path = stored;
    else
        path = form.ProgramFolder() + "Messages/" + stored.substr(stored.find_last_of("/\\") + 1);
    std::error_code ec;
    // The check uses the disk form of the path, but the caller gets the path as it was built. A
    // file that is gone gives an empty text, so a client is not sent to a message that no longer
    // exists.
    return fs::is_regular_file(platform::diskPath(path), ec) ? path : std::string();
}

CallInItem callInItemOf(TMainForm& form, const CallRecordNode& node) {
    const RXCALL& r = node.Record;
    CallInItem item;
    // The record holds the mailbox's GUID, not its name, so the name shown is the current one. A
    // GUID that matches no mailbox is reported as "Unknown".
    const CMailBoxNode* mailbox = FindMailboxByGUID(RXCALL::FieldText(r.MailBoxGUID));
    item.MailBox = mailbox ? toBus(mailbox->Name) : QStringLiteral("Unknown");
    std::string name = RXCALL::FieldText(r.Name);
    // A caller found in the phone book is shown under the entry's display name. The name as
    // recorded is used when there is no book or no match, and RawName below is not affected by the
    // lookup.
    if (CContacts* book = form.Call().Contacts())
        if (const CContact* entry = book->FindCaller(name, RXCALL::FieldText(r.Number)))
            name = entry->CName;
    item.Name = toBus(name);
    item.Number = toBus(RXCALL::FieldText(r.Number));
    item.MessageFile = toBus(messageFileOf(form, RXCALL::FieldText(r.MessageFile)));
    item.Status = toBus(CCaller::ResultText(r));
    // A time that cannot be converted is replaced by the present moment, so the date field holds a
    // valid value in either case.
    item.Date = TDateTime::FromUnixSeconds(r.Time).value_or(TDateTime::Now()).value;
    item.IsFax = r.Kind == kRxFax ? 1 : 0;
    // Length is passed on for voice messages and set to 0 for a fax, so a client should look at
    // IsFax before it uses the length.
    item.Length = r.Kind == kRxFax ? 0 : r.Length;
    item.New = r.Heard == 0 ? 1 : 0;
    item.RawName = toBus(RXCALL::FieldText(r.RawName));
    item.Note = toBus(RXCALL::FieldText(r.Note));
    item.id = node.Serial;
    return item;
}

// Status is left empty for the callers, because a waiting call and a finished one get their text
// from different places. Failed holds the number of tries, not a yes or no.
CallOutItem callOutItemOf(const TOCALL& r) {
    CallOutItem item;
    item.Name = toBus(TOCALL::FieldText(r.Name));
    item.Number = toBus(TOCALL::FieldText(r.Number));
    item.MessageFile = toBus(TOCALL::FieldText(r.MessageFile));
    item.Failed = r.Tries;
    item.id = r.Id;
    item.Date = r.DueTime.value;
    return item;
}

QTreeWidgetItem* toCallRow(TMainForm& form, qint32 index) {
    QTreeWidget* list = form.Outgoing().ToCallList();
    if (!list || index < 0 || index >= list->topLevelItemCount()) return nullptr;
    return list->topLevelItem(index);
}

QTreeWidgetItem* historyRoot(TMainForm& form) {
    return form.Outgoing().HistoryTreeRoot();
}

// The calls of the history tree: each child of the root, each of its children, in order.
template <class Fn> QTreeWidgetItem* walkHistory(TMainForm& form, Fn&& found) {
    // A missing root ends the walk at once with null. The callback decides when to stop: the first
    // node for which it returns true is the result, and later nodes are not visited.
    QTreeWidgetItem* root = historyRoot(form);
    for (int n = 0; root && n < root->childCount(); ++n)
        for (int c = 0; c < root->child(n)->childCount(); ++c)
            if (QTreeWidgetItem* node = root->child(n)->child(c); found(node)) return node;
    return nullptr;
}

QTreeWidgetItem* FindOutgoingHistoryNode(TMainForm& form, qint32 id) {
    // Nodes without a record are skipped, and the first one with the wanted id wins.
    return walkHistory(form, [&](QTreeWidgetItem* node) {
        const TOCALL* r = OutgoingCalls::HistoryRecordOf(node);
        return r && r->Id == id;
    });
}

QTreeWidgetItem* OutgoingHistoryNodeAt(TMainForm& form, qint32 index) {
    if (index < 0) return nullptr;
    qint32 at = 0;
    // The counter runs on across the groups. With groups of 2 and 3 calls, index 3 passes 0 and 1
    // in the first group and 2 in the second, then stops at the second group's second call.
    return walkHistory(form, [&](QTreeWidgetItem*) { return at++ == index; });
}

std::string historyResultText(const TOCALL& r) {
    // The text after "Paged: " is taken from MessageFile, and the reason after "Failed: " from
    // StatusText. An unknown result is shown as a failure without a reason.
    switch (r.Result) {
    case kToCallDone:
        return r.Paged ? "Paged: " + TOCALL::FieldText(r.MessageFile) : std::string("Success");
    case kToCallFailed:
        return "Failed: " + TOCALL::FieldText(r.StatusText);
    case kToCallAborted:
        return "user aborted";
    default:
        return "Failed";
    }
}

// Null means that the mailbox form is not there or has no tree; callers treat that as having no
// mailboxes.
CMailBoxNodes* mailboxTree(TMainForm& form) {
    return form.MailBoxForm() ? form.MailBoxForm()->MailBoxes() : nullptr;
}

// The cover page of a fax: only a plain file directly in the data folder's "Fax Covers",
// whatever path the client gave.
std::string coverPageOf(const TMainForm& form, const std::string& text) {
    const std::string name = text.substr(text.find_last_of("/\\") + 1);
    if (name.empty() || name == "." || name == "..") return {};
    const std::string path = form.ProgramFolder() + "Fax Covers/" + name;
    std::error_code ec;
    // The entry itself is examined, not what it points to, so a link is not a regular file here
    // and gives an empty text, just as a missing file does.
    const fs::file_status st = fs::symlink_status(platform::diskPath(path), ec);
    return !ec && fs::is_regular_file(st) ? path : std::string();
}

} // namespace

// =============================================================================================
// The phone book

void TDovrinCOMImpl::PhoneBookAdd(const PhoneBookItem& Item) {
    // With no phone book loaded this throws before anything has been changed.
    TContactTreeFrame& frame = frameOf(AutomationForm());
    CContact entry;
    PhoneBookItemToContact(entry, Item);
    // Saved at once through the shared store, whose change the frames list as they do others'.
    frame.Store()->AddContact(nullptr, &entry);
    savePhoneBook(*frame.Store());
}

void TDovrinCOMImpl::PhoneBookModify(qint32 Index, const PhoneBookItem& Item) {
    TMainForm& form = AutomationForm();
    QTreeWidgetItem* row = phoneBookRow(form, Index);
    CContact* entry = row ? TContactTreeFrame::EntryOf(row) : nullptr;
    // One error covers both an index outside the list and a row that holds no entry.
    if (!entry) return SetError("Index out of range");
    CContacts& store = *frameOf(form).Store();
    PhoneBookItemToContact(*entry, Item);
    // The entry is changed in place, so the store has to be told once the new values are in and
    // before it is saved; otherwise it could go on finding the entry under its old number or name.
    store.Reindex(entry);
    savePhoneBook(store);
}

void TDovrinCOMImpl::PhoneBookClear() {
    frameOf(AutomationForm()).LocalPhoneBookList->clear();
}

qint32 TDovrinCOMImpl::get_PhoneBookCount() {
    // This counts the rows of the same list that PhoneBookGet and PhoneBookModify index, so 0 to
    // count - 1 are the valid positions.
    return frameOf(AutomationForm()).LocalPhoneBookList->topLevelItemCount();
}

void TDovrinCOMImpl::PhoneBookDelete(qint32 Index) {
    QTreeWidgetItem* row = phoneBookRow(AutomationForm(), Index);
    if (!row) return SetError("Index out of range");
    delete row;
}

PhoneBookItem TDovrinCOMImpl::PhoneBookGet(qint32 Index) {
    QTreeWidgetItem* row = phoneBookRow(AutomationForm(), Index);
    const CContact* entry = row ? TContactTreeFrame::EntryOf(row) : nullptr;
    if (!entry) {
        SetError("Index out of range");
        return {};
    }
    return ContactToPhoneBookItem(*entry);
}

// =============================================================================================
// Incoming calls

CallInItem TDovrinCOMImpl::CallInGet(qint32 Index) {
    TMainForm& form = AutomationForm();
    CallRecordNode* node = callRecordAt(form, Index);
    if (!node) {
        SetError("Index out of range");
        return {};
    }
    return callInItemOf(form, *node);
}

qint32 TDovrinCOMImpl::get_CallInCount() {
    return qint32(AutomationForm().Incoming().Records().Count());
}

// The records after the deleted one move up by one place. A client that deletes several by index
// should start with the highest. The node must not be used once it has been handed over.
void TDovrinCOMImpl::CallInDelete(qint32 Index) {
    TMainForm& form = AutomationForm();
    CallRecordNode* node = callRecordAt(form, Index);
    if (!node) return SetError("can't find call");
    form.Incoming().DeleteIncomingCall(node);
}

// =============================================================================================
// Calls to make

qint32 TDovrinCOMImpl::get_CallOutCount() {
    TMainForm& form = AutomationForm();
    return form.Outgoing().ToCallList() ? form.Outgoing().ToCallList()->topLevelItemCount() : 0;
}

CallOutItem TDovrinCOMImpl::CallOutGet(qint32 Index) {
    QTreeWidgetItem* row = toCallRow(AutomationForm(), Index);
    const TOCALL* record = row ? OutgoingCalls::ToCallRecordOf(row) : nullptr;
    if (!record) {
        SetError("Out of bounds");
        return {};
    }
    CallOutItem item = callOutItemOf(*record);
    // Column 4 of the row holds the status text, so the client reads the same words as the list
    // shows. Reordering the list's columns would break this.
    item.Status = row->text(4);
    return item;
}

void TDovrinCOMImpl::CallOutDelete(qint32 Index) {
    TMainForm& form = AutomationForm();
    QTreeWidgetItem* row = toCallRow(form, Index);
    if (!row) return SetError("Out of bounds");
    // The row frees its record and item.
    delete row;
    form.Outgoing().UpdateToCallButtons();
}

void TDovrinCOMImpl::CallOutClear() {
    TMainForm& form = AutomationForm();
    QTreeWidget* list = form.Outgoing().ToCallList();
    if (!list) return;
    // Going from the last row to the first keeps the remaining positions valid: with three rows it
    // deletes 2, 1 and 0. Counting upwards would skip rows, as they move up after each delete.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        delete list->topLevelItem(i);
    form.Outgoing().UpdateToCallButtons();
}

qint32 TDovrinCOMImpl::Dial(const QString& Number) {
    TMainForm& form = AutomationForm();
    // The braces zero the whole record, so fields not set below start as 0 or empty text.
    TOCALL record{};
    // One byte of the field is kept back for the terminating zero. An empty number gives 0 at
    // once, and no call is added.
    if (CopyBstrToBuffer(Number, record.Number, sizeof(record.Number) - 1) == 0) return 0;
    TOCALL::SetField(record.Name, "COM Call");
    // Due now, so the call does not wait for a later time. The number is marked to be dialled as
    // given, which ScheduleCall does not do.
    record.DueTime = TDateTime::Now();
    record.DialAsIs = 1;
    record.TimedHangup = 0;
    return form.Outgoing().AddToCallList(&record);
}

qint32 TDovrinCOMImpl::ScheduleCall(const QString& Name, const QString& Number,
                                    const QString& FileName, const QString& MailBox,
                                    double Time) {
    TMainForm& form = AutomationForm();
    TOCALL record{};
    record.PlayFile = 1;
    CopyBstrToBuffer(Name, record.Name, sizeof(record.Name) - 1);
    // Without a number nothing is queued and the result is 0; no error text is set.
    if (CopyBstrToBuffer(Number, record.Number, sizeof(record.Number) - 1) == 0) return 0;
    CopyBstrToBuffer(FileName, record.MessageFile, sizeof(record.MessageFile) - 1);
    if (CMailBoxNodes* tree = mailboxTree(form)) {
        const std::string wanted = fromBus(MailBox);
        // The client names the mailbox but the record needs its GUID. Case does not matter, and
        // the first match is taken. If none matches, the GUID stays empty and the call is
        // scheduled all the same.
        for (int i = 0; i < tree->Count(); ++i)
            if (const CMailBoxNode* m = tree->Items(i);
                m && CTString::EqualsNoCase(m->Name, wanted)) {
                TOCALL::SetField(record.MailBoxGUID, m->GUID);
                break;
            }
    }
    record.SessionDelay = 10000;
    record.Kind = 6;
    record.Paged = 0;
    record.Satisfied = 1;
    // Due at the time asked for when it lies ahead, else shortly after the call.
    const TDateTime now = TDateTime::Now();
    // Times are counted in days, so 15.0 / 86400.0 is 15 seconds. A Time of 0, or one already
    // past, becomes 15 seconds from now; a time in the future is used unchanged.
    record.DueTime = TDateTime(Time) > now ? TDateTime(Time) : now + 15.0 / 86400.0;
    record.NoCharge = 1;
    record.DialAsIs = 0;
    record.DigitsOffOnConnect = 0;
    record.RetryMinutes = 10;
    record.MaxTries = 2;
    return form.Outgoing().AddToCallList(&record);
}

qint32 TDovrinCOMImpl::SendFax(const QString& FaxFile, const QString& RecipientName,
                               const QString& RecipientNumber, const QString& RecipientCompany,
                               const QString& FromName, const QString& FromFaxNumber,
                               const QString& FromVoiceNumber, const QString& Subject,
                               const QString& CoverPageText, const QString& Banner,
                               const QString& Comments, qint32 HiResolution, double SendTime) {
    TMainForm& form = AutomationForm();
    const std::string file = fromBus(FaxFile);
    // This looks at the name alone, not at the disk. It comes before the item is built, so a
    // refused file leaves the queue untouched.
    if (!IsFaxableFile(file)) {
        SetError("Not valid file");
        return 0;
    }
    CToDialItem item;
    item.KindValue = CToDialItem::kFax;
    item.FaxFileName = file;
    // A cover page that coverPageOf refuses becomes an empty text, and the fax is queued
    // regardless; the client gets no error for it.
    item.CoverPage = coverPageOf(form, fromBus(CoverPageText));
    item.Subject = fromBus(Subject);
    item.Comments = fromBus(Comments);
    item.Banner = fromBus(Banner);
    item.HiResolution = HiResolution != 0;
    item.FromName = fromBus(FromName);
    item.FromFaxNumber = fromBus(FromFaxNumber);
    item.FromVoiceNumber = fromBus(FromVoiceNumber);
    item.RecipientName = fromBus(RecipientName);
    item.RecipientNumber = fromBus(RecipientNumber);
    item.RecipientCompany = fromBus(RecipientCompany);
    // The call has no parameter for the sender's company, so the sender's name stands in for it.
    item.FromCompany = item.FromName;
    // The time is passed on as given; unlike in ScheduleCall, it is not compared with the present
    // here.
    item.SendTime = TDateTime(SendTime);
    const qint32 id = form.FaxOut().QueueFax(&item);
    // The queue refuses what it cannot send: no call, so no id to report as a success.
    if (id == 0) SetError("Not valid file");
    return id;
}

// =============================================================================================
// Mailboxes

qint32 TDovrinCOMImpl::get_MailBoxCount() {
    CMailBoxNodes* tree = mailboxTree(AutomationForm());
    return tree ? tree->Count() : 0;
}

DVMailBoxItem TDovrinCOMImpl::MailBoxGet(qint32 Index) {
    CMailBoxNodes* tree = mailboxTree(AutomationForm());
    // The tree is tested before its count, and the index before Items is called. A null item is
    // treated like an index out of range.
    const CMailBoxNode* m = tree && Index >= 0 && Index < tree->Count() ? tree->Items(Index)
                                                                        : nullptr;
    if (!m) {
        SetError("Index out of range");
        return {};
    }
    DVMailBoxItem item;
    item.Name = toBus(m->Name);
    item.GUID = toBus(m->GUID);
    item.ToActivate = toBus(m->ToActivate);
    item.Greeting = toBus(m->Greeting);
    return item;
}

// =============================================================================================
// The outgoing history

qint32 TDovrinCOMImpl::get_CallOutHistoryCount() {
    QTreeWidgetItem* root = historyRoot(AutomationForm());
    qint32 count = 0;
    // The root's children are groups, and their children are the calls. A child of the root that
    // carries a record itself is not a group, so nothing under it is counted.
    for (int n = 0; root && n < root->childCount(); ++n)
        if (!OutgoingCalls::HistoryRecordOf(root->child(n))) count += root->child(n)->childCount();
    return count;
}

CallOutItem TDovrinCOMImpl::CallOutHistoryGet(qint32 Index) {
    QTreeWidgetItem* node = OutgoingHistoryNodeAt(AutomationForm(), Index);
    const TOCALL* record = node ? OutgoingCalls::HistoryRecordOf(node) : nullptr;
    if (!record) {
        SetError("Index out of bounds");
        return {};
    }
    CallOutItem item = callOutItemOf(*record);
    // A finished call has no row text to copy, so its status is worked out from the result in the
    // record.
    item.Status = toBus(historyResultText(*record));
    return item;
}

// Unlike the other delete members this takes the call's id, the one CallOutHistoryGet returns in
// its record, and not an index. An id therefore still fits after other history calls have been
// deleted.
void TDovrinCOMImpl::CallOutHistoryDelete(qint32 id) {
    TMainForm& form = AutomationForm();
    QTreeWidgetItem* node = FindOutgoingHistoryNode(form, id);
    if (!node) return SetError("Can't find outgoing call id");
    // As the tree's own Delete: the list's row first, then the node with its record.
    form.Outgoing().DeleteHistoryNode(node);
}

// =============================================================================================

void BindListMembers(std::map<QString, platform::automation::Member>& m) {
    // As in BindLineMembers, the keys are what clients call. The counts drop the "get_" of their
    // methods, and there are no "Set" entries, because no property here can be written.
    m["PhoneBookAdd"] = bind(&TDovrinCOMImpl::PhoneBookAdd);
    m["PhoneBookModify"] = bind(&TDovrinCOMImpl::PhoneBookModify);
    m["PhoneBookClear"] = bind(&TDovrinCOMImpl::PhoneBookClear);
    m["PhoneBookCount"] = bind(&TDovrinCOMImpl::get_PhoneBookCount);
    m["PhoneBookDelete"] = bind(&TDovrinCOMImpl::PhoneBookDelete);
    m["PhoneBookGet"] = bind(&TDovrinCOMImpl::PhoneBookGet);
    m["CallInGet"] = bind(&TDovrinCOMImpl::CallInGet);
    m["CallInCount"] = bind(&TDovrinCOMImpl::get_CallInCount);
    m["CallInDelete"] = bind(&TDovrinCOMImpl::CallInDelete);
    m["CallOutCount"] = bind(&TDovrinCOMImpl::get_CallOutCount);
    m["CallOutGet"] = bind(&TDovrinCOMImpl::CallOutGet);
    m["CallOutDelete"] = bind(&TDovrinCOMImpl::CallOutDelete);
    m["CallOutClear"] = bind(&TDovrinCOMImpl::CallOutClear);
    m["Dial"] = bind(&TDovrinCOMImpl::Dial);
    m["ScheduleCall"] = bind(&TDovrinCOMImpl::ScheduleCall);
    m["SendFax"] = bind(&TDovrinCOMImpl::SendFax);
    m["MailBoxCount"] = bind(&TDovrinCOMImpl::get_MailBoxCount);
    m["MailBoxGet"] = bind(&TDovrinCOMImpl::MailBoxGet);
    m["CallOutHistoryCount"] = bind(&TDovrinCOMImpl::get_CallOutHistoryCount);
    m["CallOutHistoryGet"] = bind(&TDovrinCOMImpl::CallOutHistoryGet);
    m["CallOutHistoryDelete"] = bind(&TDovrinCOMImpl::CallOutHistoryDelete);
}
