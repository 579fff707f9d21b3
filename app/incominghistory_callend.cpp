// The incoming side of a call's end: the incoming call completed (its message finished, a
// never-answered call of a mailbox that keeps none removed) and the new calls logged and backed
// up, and the incoming history saved.

#include "app/incominghistory.h"

#include "app/mainform.h"
#include "app/notifydispatch.h"

#include "foundation/core/notes.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/seams.h"

#include <optional>

// A hook set in the window's watched steps replaces the save entirely; without one the part's own
// SaveCallHistory runs. Both methods below save through here, so the hook sees their saves too.
void IncomingHistory::saveCallHistory() {
    if (const auto& step = window_.WatchedSteps().SaveCallHistory)
        step();
    else
        SaveCallHistory();
}

void IncomingHistory::CompleteIncomingCall() {
    RXCALL* r2 = window_.Call().State().CurrentCallRecord;
    if (!r2) return;
    TMailBoxForm* form = window_.MailBoxForm();
    CMailBoxNodes* tree = form ? form->MailBoxes() : nullptr;
    std::optional<PhoneBookEntry> entry;
    if (PhoneBookLookup* book = phoneBook())
        entry = book->CallerEntry(RXCALL::FieldText(r2->RawName), RXCALL::FieldText(r2->Number));
    // The phone book entry's mailbox overrides the record's own, and must be written before
    // FindByGUID below, which reads the record's field.
    if (entry && !entry->MailBoxGUID.empty()) RXCALL::SetField(r2->MailBoxGUID, entry->MailBoxGUID);
    CMailBoxNode* mailbox = tree ? tree->FindByGUID(RXCALL::FieldText(r2->MailBoxGUID)) : nullptr;
    // A GUID that no mailbox answers to falls back to the active mailbox for this call's handling;
    // the record keeps its own GUID.
    if (!mailbox && tree && tree->Count() > 0 && form) mailbox = form->ActiveMailBox();
    if (window_.Call().State().Answered) {
        window_.Note(45);
    } else {
        window_.Note(44);
        r2->ResultFlags |= kRxNeverAnswered;
    }
    r2->Kind = kRxVoice;
    if (!window_.Call().State().MessengerActive && window_.Notifies())
        window_.Notifies()->FinishMessage(r2, entry ? &*entry : nullptr,
                                          RXCALL::FieldText(r2->Digits), false, 0, false, nullptr,
                                          nullptr, mailbox);
    if (!window_.Call().State().Answered && mailbox && (mailbox->OtherFlags & 0x10)) {
        if (CallRecordNode* node = Records().NodeOf(r2)) {
            // Cleared before the deletion, since it points into the node being removed.
            // FinishMessage has already run, and r2 is not used after this block.
            window_.Call().State().CurrentCallRecord = nullptr;
            DeleteIncomingCall(node);
        }
    }
    FillIncomingList(form ? form->SelectedGUID() : "");
    saveCallHistory();
    window_.Notifications().NotificationTimer()->setInterval(4000);
}

// Two passes: the first hands each new call without digits those of the new call before it, the
// second marks and logs. New calls with "", "12", "" become "", "12", "12"; the second pass then
// gives the first one "12" as well, because carried still holds the last digits found.
void IncomingHistory::LogAndBackupNewCalls() {
    std::string carried;
    for (CallRecordNode& node : Records()) {
        RXCALL& r = node.Record;
        if (r.Notified) continue;
        const std::string digits = RXCALL::FieldText(r.Digits);
        if (!digits.empty())
            carried = digits;
        else if (!carried.empty())
            RXCALL::SetField(r.Digits, carried);
    }
    CMailBoxNodes* tree = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    int counted = 0;
    for (CallRecordNode& node : Records()) {
        RXCALL& r = node.Record;
        if (r.Notified) continue;
        // Marked and counted before the mailbox test, so a call without a mailbox is not taken up
        // again next time and still causes the save below.
        r.Notified = 1;
        ++counted;
        CMailBoxNode* mailbox = tree ? tree->FindByGUID(RXCALL::FieldText(r.MailBoxGUID)) : nullptr;
        // Logged or not, the automation's clients hear of every new call of a mailbox.
        if (!window_.Notifies() || !mailbox) continue;
        if (RXCALL::FieldText(r.Digits).empty() && !carried.empty())
            RXCALL::SetField(r.Digits, carried);
        std::optional<PhoneBookEntry> entry;
        if (PhoneBookLookup* book = phoneBook())
            entry = book->CallerEntry(RXCALL::FieldText(r.RawName), RXCALL::FieldText(r.Number));
        window_.Notifies()->LogAndBackupMessage(&r, entry ? &*entry : nullptr, mailbox);
    }
    if (window_.Notes()) window_.Notes()->Save();
    if (counted) saveCallHistory();
}
