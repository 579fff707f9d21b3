// The incoming side of a call's end: the incoming call completed (its message finished, a
// never-answered call of a mailbox that keeps none removed) and the new calls logged and backed
// up, and the incoming history saved.

#include "app/mainform.h"
#include "app/notifydispatch.h"
#include "app/incominghistory.h"

#include "foundation/core/notes.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/seams.h"

#include <optional>

// A save step set in steps_ replaces the normal save of the history.
void TMainForm::saveCallHistory() {
    if (steps_.SaveCallHistory)
        steps_.SaveCallHistory();
    else
        Incoming().SaveCallHistory();
}

// Finishes the current call record: finds its mailbox, marks it, hands it on for finishing and
// then saves the history. Without a current record it does nothing.
void TMainForm::CompleteIncomingCall() {
    RXCALL* r2 = Call().State().CurrentCallRecord;
    if (!r2) return;
    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
    std::optional<PhoneBookEntry> entry;
    if (PhoneBookLookup* book = Incoming().phoneBook())
        entry = book->CallerEntry(RXCALL::FieldText(r2->RawName), RXCALL::FieldText(r2->Number));
    // The mailbox of a phone book entry replaces the one in the record, so this must come before
    // the lookup by GUID. If that finds nothing, the active mailbox is used.
    if (entry && !entry->MailBoxGUID.empty()) RXCALL::SetField(r2->MailBoxGUID, entry->MailBoxGUID);
    CMailBoxNode* mailbox = tree ? tree->FindByGUID(RXCALL::FieldText(r2->MailBoxGUID)) : nullptr;
    if (!mailbox && tree && tree->Count() > 0 && MailBoxForm) mailbox = MailBoxForm->ActiveMailBox();
    if (Call().State().Answered) {
        Note(45);
    } else {
        Note(44);
        r2->ResultFlags |= kRxNeverAnswered;
    }
    r2->Kind = kRxVoice;
    // While a messenger session is active the message is not finished here.
    if (!Call().State().MessengerActive && Notifies)
        Notifies->FinishMessage(r2, entry ? &*entry : nullptr, RXCALL::FieldText(r2->Digits),
                                false, 0, false, nullptr, nullptr, mailbox);
    // Bit 0x10 marks a mailbox that keeps no never-answered calls. The current record pointer is
    // cleared before the deletion, so the call state is not left pointing at a removed record; r2
    // must not be used after this.
    if (!Call().State().Answered && mailbox && (mailbox->OtherFlags & 0x10)) {
        if (CallRecordNode* node = Incoming().Records().NodeOf(r2)) {
            Call().State().CurrentCallRecord = nullptr;
            Incoming().DeleteIncomingCall(node);
        }
    }
    // List and file are written after the possible deletion, so neither shows the removed call.
    Incoming().FillIncomingList(MailBoxForm ? MailBoxForm->SelectedGUID() : "");
    saveCallHistory();
    Notifications().NotificationTimer()->setInterval(4000);
}

// Handles each record not yet marked Notified, in two passes: the first fills in missing digits,
// the second marks, logs and backs up.
void TMainForm::LogAndBackupNewCalls() {
    std::string carried;
    for (CallRecordNode& node : Incoming().Records()) {
        RXCALL& r = node.Record;
        if (r.Notified) continue;
        const std::string digits = RXCALL::FieldText(r.Digits);
        // Digits pass on to later new calls without their own: "12", empty, "7", empty becomes
        // "12", "12", "7", "7".
        if (!digits.empty())
            carried = digits;
        else if (!carried.empty())
            RXCALL::SetField(r.Digits, carried);
    }
    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
    int counted = 0;
    for (CallRecordNode& node : Incoming().Records()) {
        RXCALL& r = node.Record;
        if (r.Notified) continue;
        // Marked before the mailbox is checked, so a call without a mailbox is also counted and
        // not visited again.
        r.Notified = 1;
        ++counted;
        CMailBoxNode* mailbox = tree ? tree->FindByGUID(RXCALL::FieldText(r.MailBoxGUID)) : nullptr;
        // Logged or not, the automation's clients hear of every new call of a mailbox.
        if (!Notifies || !mailbox) continue;
        // Catches new calls that stood before the first one with digits; they get the last digits
        // carried.
        if (RXCALL::FieldText(r.Digits).empty() && !carried.empty())
            RXCALL::SetField(r.Digits, carried);
        std::optional<PhoneBookEntry> entry;
        if (PhoneBookLookup* book = Incoming().phoneBook())
            entry = book->CallerEntry(RXCALL::FieldText(r.RawName), RXCALL::FieldText(r.Number));
        Notifies->LogAndBackupMessage(&r, entry ? &*entry : nullptr, mailbox);
    }
    if (Notes) Notes->Save();
    // The history is saved only if some record was newly marked, the notes in either case.
    if (counted) saveCallHistory();
}
