// The calls the main window places: the to-call list and its rows, the dialling step of the main
// timer, one call or page placed, failed attempts with retries and giving up, the end of a call
// (incoming and outgoing), the speed-dial and scheduler callbacks and the clipboard's numbers.

#include "app/mainform.h"
#include "app/tocall.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/seams.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/dial.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLocale>
#include <QTreeWidget>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::int64_t nowSeconds() {
    return platform::clock().unixTime();
}

// A row of the to-call list: it owns its record and its item.
class TToCallRow : public QTreeWidgetItem {
public:
    // A type number of its own lets toCallRow tell these rows from other tree items before
    // casting.
    static constexpr int kType = QTreeWidgetItem::UserType + 31;
    TToCallRow() : QTreeWidgetItem(kType) {}
    std::unique_ptr<TOCALL> Record;
    // Shared, because others may hold the item while the row exists. It is null for a call without
    // schedule or fax data of its own.
    std::shared_ptr<ToCallItem> Item;
};

// Returns null for a null row or one of another type, so the accessors below can be given any item
// of a tree.
TToCallRow* toCallRow(QTreeWidgetItem* row) {
    return row && row->type() == TToCallRow::kType ? static_cast<TToCallRow*>(row) : nullptr;
}

// True if there is any byte above the space. The unsigned type matters: bytes of non-ASCII letters
// would be negative in a signed char and count as blank.
bool hasVisible(std::string_view text) {
    for (unsigned char c : text)
        if (c > ' ') return true;
    return false;
}

// "[%d days ]%02d:%02d:%02d" of whole seconds.
std::string countdownText(std::int64_t seconds) {
    // A call already due shows 00:00:00 and not a negative time.
    if (seconds < 0) seconds = 0;
    // 93784 seconds give 1 day, 2 hours, 3 minutes and 4 seconds, shown as "1 days 02:03:04". The
    // day part is left out when it is zero.
    const std::int64_t days = seconds / 86400;
    const std::int64_t h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
    if (days != 0) return platform::safeFormat("%d days %02d:%02d:%02d", days, h, m, s);
    return platform::safeFormat("%02d:%02d:%02d", h, m, s);
}

std::string timeText(TDateTime t) {
    return QLocale::system().toString(t.ToQDateTime().time(), QLocale::ShortFormat).toStdString();
}

} // namespace

// =============================================================================================
// Records and rows

std::unique_ptr<TOCALL> TMainForm::NewToCall() {
    auto record = std::make_unique<TOCALL>();
    record->DigitsOffOnConnect = 1;
    // Counted as satisfied from the start, so EndCall doesn't retry an ordinary call.
    // RunScheduleCall clears this for schedules that ask for it.
    record->Satisfied = 1;
    record->MaxTries = Setup.ReadInt("DialRetry", "10");
    // Only a provisional id; AddToCallList gives the queued copy one that is not in use.
    record->Id = std::int32_t(nowSeconds());
    return record;
}

// The record belongs to the row. The pointer is no longer valid once the row is deleted.
TOCALL* TMainForm::ToCallRecordOf(QTreeWidgetItem* row) {
    TToCallRow* r = toCallRow(row);
    return r ? r->Record.get() : nullptr;
}

std::shared_ptr<ToCallItem> TMainForm::ToCallItemOf(QTreeWidgetItem* row) {
    TToCallRow* r = toCallRow(row);
    return r ? r->Item : nullptr;
}

// 0 is a call waiting for its time, also between tries, and 1 a call being placed. EndCall turns 2
// into 4, and 5 is a call given up after its last try. A null row counts as 0.
int TMainForm::ToCallRowState(QTreeWidgetItem* row) {
    return row ? row->data(0, kToCallStateRole).toInt() : 0;
}

std::string TMainForm::ToCallDateText(TDateTime when) const {
    const QDateTime dt = when.ToQDateTime();
    const QLocale locale = QLocale::system();
    // The whole part of the value is the day and the fraction the time. So 0.5 shows only the
    // time, 45000.0 only the date and 45000.5 both. The value 0 is kept out of the first case and
    // is shown as a date.
    if (when.value != 0 && std::floor(when.value) == 0)
        return locale.toString(dt.time(), QLocale::ShortFormat).toStdString();
    if (when.TimeOnly().value == 0)
        return locale.toString(dt.date(), QLocale::ShortFormat).toStdString();
    return locale.toString(dt, QLocale::ShortFormat).toStdString();
}

// Queues a copy of the source, which stays with the caller, and returns the new call's id. A null
// source or an empty number is refused with 0, so 0 is never the sign of a queued call.
std::int32_t TMainForm::AddToCallList(const TOCALL* source, std::shared_ptr<ToCallItem> item) {
    if (!source || TOCALL::FieldText(source->Number).empty()) return 0;
    std::unique_ptr<TOCALL> record = NewToCall();
    *record = *source;
    // The source may have been tried before, so the copied slot, tries and result start afresh.
    record->ItemSlot = 0;
    record->Tries = 0;
    record->Result = kToCallWaiting;
    // Ids are the second the record was made; calls queued within one second are told apart.
    std::int32_t id = std::int32_t(nowSeconds());
    // An id counts as taken if a waiting row has it or a record in the history, whose calls lie
    // two levels below its root.
    const auto taken = [&](std::int32_t candidate) {
        for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i)
            if (const TOCALL* r = ToCallRecordOf(ToCallListView->topLevelItem(i));
                r && r->Id == candidate)
                return true;
        if (HistoryRoot)
            for (int n = 0; n < HistoryRoot->childCount(); ++n)
                for (int c = 0; c < HistoryRoot->child(n)->childCount(); ++c)
                    if (const TOCALL* r = HistoryRecordOf(HistoryRoot->child(n)->child(c));
                        r && r->Id == candidate)
                        return true;
        return false;
    };
    // Two calls queued at second 1700000000 get the ids 1700000000 and 1700000001.
    while (taken(id))
        ++id;
    record->Id = id;
    auto* row = new TToCallRow;
    row->setText(0, QString::fromStdString(TOCALL::FieldText(record->Name)));
    row->setText(1, QString::fromStdString(TOCALL::FieldText(record->Number)));
    row->setText(2, QString::fromStdString(ToCallDateText(record->DueTime)));
    row->setText(3, QString());
    row->setText(4, QStringLiteral("Waiting"));
    row->setText(5, QString::number(record->Tries));
    row->setText(6, QString());
    row->setData(0, kToCallStateRole, 0);
    // The texts above are read from the record, so it is handed over to the row only after them;
    // the local pointer is empty from here on.
    row->Record = std::move(record);
    row->Item = std::move(item);
    // The tree takes ownership of the row, and with it of the record.
    ToCallListView->addTopLevelItem(row);
    UpdateToCallButtons();
    return id;
}

// Queues a call from its plain parts. With dialAsIs the number is later dialled as written,
// without the dialling rules. Returns the id, or 0 for an empty number.
std::int32_t TMainForm::QueueCall(const std::string& name, const std::string& number,
                                  TDateTime due, bool dialAsIs) {
    std::unique_ptr<TOCALL> record = NewToCall();
    TOCALL::SetField(record->Name, name);
    TOCALL::SetField(record->Number, number);
    record->DueTime = due;
    record->DialAsIs = dialAsIs ? 1 : 0;
    return AddToCallList(record.get());
}

// Keeps ASCII letters and digits, spaces and the listed signs: "+1 (555) 123;" becomes "1 (555)
// 123". An "=" is dropped too, so the prefix that ApplyDialRules reads doesn't get through here.
std::string TMainForm::DialAlphabetOnly(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            c == ' ' || std::strchr("*#,!@.-()", c) != nullptr)
            if (c != '\0') out += c;
    }
    return out;
}

void TMainForm::QueueSessionDials(const std::vector<std::string>& entries) {
    try {
        for (const std::string& entry : entries) {
            // Only entries whose part before the first "=" is exactly "DIAL" are queued:
            // "DIAL=5551234" calls 5551234 at once, without the dialling rules. Other entries are
            // skipped.
            const std::size_t eq = entry.find('=');
            if (eq == std::string::npos || entry.substr(0, eq) != "DIAL") continue;
            QueueCall("Mailbox call", DialAlphabetOnly(entry.substr(eq + 1)), TDateTime::Now(),
                      true);
        }
    } catch (...) {
        WriteDebugLine("\t!QueueSessionDials");
    }
}

void TMainForm::ContactTreeFrame1CallContactMenuClick(const std::string& name,
                                                      const std::string& number) {
    // Due at once and subject to the dialling rules, unlike the session's calls above. The
    // dialling step places it when the line is free.
    QueueCall(name, DialAlphabetOnly(number), TDateTime::Now(), false);
}

void TMainForm::UpdateToCallButtons() {
    ToCallRefreshAt = 0;
    const bool selected = !ToCallListView->selectedItems().isEmpty();
    for (QAction* a : {DeleteToCallButton, CallOutgoingButton, OCHCallNowMenu, OCHDeleteMenu})
        if (a) a->setEnabled(selected);
}

// The selection is returned as a list of its own, so rows can be deleted while it is walked
// through.
void TMainForm::DeleteToCallButtonClick() {
    // Deleting a row frees its record and item; the fax send window's handle expires with it.
    for (QTreeWidgetItem* row : ToCallListView->selectedItems())
        delete row;
    UpdateToCallButtons();
}

// Doesn't dial by itself. It makes the first selected call due now and clears its tries, and since
// UpdateToCallList prefers the due call with the fewest tries, it comes up soon.
void TMainForm::CallOutgoingButtonClick() {
    const QList<QTreeWidgetItem*> selected = ToCallListView->selectedItems();
    if (!selected.isEmpty())
        if (TOCALL* record = ToCallRecordOf(selected.first())) {
            record->Tries = 0;
            record->DueTime = TDateTime::Now();
            return;
        }
    UpdateToCallButtons();
}

// Returns -1, 0 or 1 for two rows, turned round if the setup asks for descending order in that
// column. Columns without a rule of their own compare as equal.
int TMainForm::ToCallListViewCompare(QTreeWidgetItem* row1, QTreeWidgetItem* row2, int column) {
    int order = 0;
    if (column == 0 || column == 1 || column == 2 || column == 4 || column == 5) {
        const int textColumn = column == 0 ? 0 : column;
        const std::string a = row1 ? row1->text(textColumn).toStdString() : std::string();
        const std::string b = row2 ? row2->text(textColumn).toStdString() : std::string();
        order = a.compare(b);
        order = order < 0 ? -1 : order > 0 ? 1 : 0;
    } else if (column == 3) {
        const TOCALL* a = HistoryRecordOf(row1);
        const TOCALL* b = HistoryRecordOf(row2);
        if (!a) a = ToCallRecordOf(row1);
        if (!b) b = ToCallRecordOf(row2);
        const double da = a ? a->DueTime.value : 0, db = b ? b->DueTime.value : 0;
        order = da > db ? 1 : da < db ? -1 : 0;
    }
    // The bounds are tested before the sort setting is read, because the column is used as an
    // index into it.
    if (column >= 0 && column < 10 && Setup.Record().OutSort[column] != 0) order = -order;
    return order;
}

// =============================================================================================
// The dialling step

void TMainForm::UpdateToCallList() {
    // Works in two stages: first the texts of all rows are refreshed, then at most one due call is
    // placed. The early returns between them stop only the dialling, so the countdowns go on while
    // the line is busy or calls are paused.
    const std::int64_t t = nowSeconds();
    try {
        for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
            TOCALL* record = ToCallRecordOf(row);
            if (!record) continue;
            // Status and note are taken from the item where there is one. Other rows keep the
            // texts that PlaceCall and CallAttemptFailed set.
            if (const std::shared_ptr<ToCallItem> item = ToCallItemOf(row)) {
                row->setText(4, QString::fromStdString(item->StatusText()));
                row->setText(6, QString::fromStdString(item->Note()));
            }
            // Only a waiting call has a countdown.
            if (ToCallRowState(row) != 0)
                row->setText(3, QString());
            else
                row->setText(3, QString::fromStdString(
                                    countdownText(record->DueTime.ToUnixSeconds() - t)));
            row->setText(5, record->Tries != 0
                                ? QString::fromStdString(platform::safeFormat(
                                      "%d of %d", record->Tries, record->MaxTries))
                                : QStringLiteral("0"));
        }
    } catch (...) {
        WriteDebugLine("\t!Upd2Call");
        // When the refresh fails, no call is placed in this step.
        return;
    }
    // Dialling needs a line with no call on it.
    if (!Call().State().Line || Call().State().Line->CallHandle() != 0) return;
    if (PauseCallsButton && PauseCallsButton->isChecked()) return;
    QTreeWidgetItem* best = nullptr;
    std::int32_t bestTries = 0;
    const TDateTime now = TDateTime::Now();
    for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
        if (ToCallRowState(row) != 0) return; // one call at a time
    }
    for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
        const TOCALL* record = ToCallRecordOf(row);
        // A call is due only when its time lies before now.
        if (!record || !(record->DueTime < now)) continue;
        // No upper bound: "DialRetry" may allow any number of tries.
        if (!best || record->Tries < bestTries) {
            // The call with the fewest tries wins, and the first in the list among equals: with
            // tries of 2, 0 and 0 the second row is taken. A number that keeps failing therefore
            // doesn't hold up the others.
            best = row;
            bestTries = record->Tries;
        }
    }
    if (best) PlaceCall(best);
}

// Fills in the text to dial and returns true if the call is free of charge, that is, not long
// distance. A number starting with "=" is dialled as written without that sign, and is reported as
// not free.
bool TMainForm::ApplyDialRules(const std::string& number, std::string& dial) {
    if (!number.empty() && number[0] == '=') {
        dial = number.substr(1);
        return false;
    }
    CDial rules(Profile, number);
    dial = rules.m_DialString;
    return !rules.m_bLongDistance;
}

// Places one call, or moves or hands it on. True doesn't always mean that dialling began: a call
// moved by its schedule and a fax handed over return true as well.
bool TMainForm::PlaceCall(QTreeWidgetItem* row) {
    TOCALL* record = ToCallRecordOf(row);
    if (!record) return false;
    try {
        // The line is not ready while FlashMenu is enabled, while rings are counted or when no
        // line is open. This counts as a failed try, so the call gets a new due time or is given
        // up.
        if ((FlashMenu && FlashMenu->isEnabled()) || Call().State().RingCount != 0 ||
            !Call().State().Line) {
            CallAttemptFailed(row, "Line not ready to make call");
            return false;
        }
        std::string dial;
        if (record->DialAsIs) {
            dial = TOCALL::FieldText(record->Number);
            record->NoCharge = 1;
        } else {
            record->NoCharge = ApplyDialRules(row->text(1).toStdString(), dial) ? 1 : 0;
        }
        // Blanks, control characters and non-ASCII bytes at the end are removed first, so that the
        // dot tested next is really the last character.
        while (!dial.empty() && (static_cast<unsigned char>(dial.back()) <= ' ' ||
                                 static_cast<unsigned char>(dial.back()) >= 0x80))
            dial.pop_back();
        bool hangupMarker = false;
        // A final dot is not dialled but asks for a hang-up after the number: "5551234." dials
        // 5551234.
        if (!dial.empty() && dial.back() == '.') {
            dial.pop_back();
            hangupMarker = true;
        }
        const std::string caption = row->text(0).toStdString();
        const std::string message = TOCALL::FieldText(record->MessageFile);
        std::string full = dial, status;
        // Only a page dials its data after the number: a notification carries its own digits
        // in the same field for the messenger to speak.
        if (record->Paged && !record->PlayFile && hasVisible(message)) {
            Call().State().CallMode = 4;
            // The pager needs time to answer before its data is dialled. "5551234" with the data
            // "42" becomes "5551234,,,,,42"; if the number already ends in "," or "@", only a
            // space is put between them.
            const bool pause = !dial.empty() && (dial.back() == ',' || dial.back() == '@');
            full = dial + (pause ? " " : ",,,,,") + message;
            status = platform::safeFormat("Sending %s to pager %s", message, dial);
        } else if (hasVisible(caption)) {
            status = platform::safeFormat("Calling %s @ %s", caption, dial);
        } else {
            status = platform::safeFormat("Calling %s", dial);
        }
        Call().State().Line->m_bPulse = Setup.ReadInt("UsePulse", "0") != 0;
        // A call outside its allowed hours is moved to the next allowed time. Its state stays 0
        // and its tries are not raised, so the list simply waits for the new time.
        if (const std::shared_ptr<ToCallItem> item = ToCallItemOf(row);
            item && !item->IsCallAllowedNow()) {
            const TDateTime now = TDateTime::Now();
            record->DueTime = item->NextAllowedTime();
            item->SetNote(platform::safeFormat(
                "Moved call time to %s because calling now(%s) is restricted by the schedule",
                timeText(record->DueTime), timeText(now)));
            row->setText(2, QString::fromStdString(ToCallDateText(record->DueTime)));
            row->setText(6, QString::fromStdString(item->Note()));
            return true;
        }
        // A fax takes its own way and none of the steps below apply to it. Having no fax callback
        // counts as a failed try.
        if (record->IsFax) {
            const bool started = StartSendFax && StartSendFax(row, ToCallItemOf(row));
            if (!started) {
                CallAttemptFailed(row, "Failed to send fax");
                return false;
            }
            return true;
        }
        Call().State().Line->PlaceCall(full);
        AnswerHangupMenu->setEnabled(false);
        record->Result = kToCallCalling;
        TOCALL::SetField(record->StatusText, "Calling");
        row->setText(4, QStringLiteral("Calling"));
        // State 1 marks the row as the call in progress, and UpdateToCallList places no other one
        // while it is there.
        row->setData(0, kToCallStateRole, 1);
        // A hang-up left over from an earlier call would cut this one off. It has to be removed
        // before the new hang-up commands are queued below.
        Call().State().CommandQueue.RemoveCode(CCmdQue::kHangUp);
        if (Call().State().CallMode & 64) return true;
        // Nobody talks on a page or on a number with a final dot, so the hang-up is queued right
        // away.
        if (hangupMarker || record->Paged) {
            Call().State().HangupDelay = 30;
            Call().QueueLineCommand(120, CCmdQue::kHangUp);
            Call().State().CallMode |= 4;
        }
        if (record->TimedHangup) Call().QueueLineCommand(120, CCmdQue::kHangUp);
        // A retried call may still carry the times and costs of its last try.
        record->ConnectTime = record->EndTime = TDateTime();
        record->FirstPeriodCost = record->SecondPeriodCost = 0;
        // Kind 5 is a call made by RunScheduleCall. It gets its own mode even when the
        // speakerphone is switched on.
        if (record->Kind == 5)
            Call().State().CallMode = 32;
        else if (MainUseSpeakerphoneMenu && MainUseSpeakerphoneMenu->isChecked())
            Call().State().CallMode = 2;
        SetStatus(status);
        // The announcement names the caption if there is one, otherwise the message file of a call
        // that plays one, otherwise the number.
        std::string announce;
        if (hasVisible(caption))
            announce = platform::safeFormat(GetString(2), caption);
        else if (record->PlayFile)
            announce = platform::safeFormat(GetString(3), message);
        else
            announce = platform::safeFormat(GetString(2), dial);
        SetStatus(announce);
        if (Setup.Record().SpeakOnDial) PlayOrSayAnnounce(announce, 0, 5);
        return true;
    } catch (...) {
        WriteDebugLine("\t!EPlaceOutCall");
        return false;
    }
}

// Handles a failed try. True means that the call waits for another one; false means that it has
// ended, or that there was nothing to do. After false the row may have been deleted, so it must
// not be used again.
bool TMainForm::CallAttemptFailed(QTreeWidgetItem* row, const std::string& reasonText) {
    TOCALL* record = ToCallRecordOf(row);
    if (!record) return false;
    try {
        // The reason may be a number in text form: "64" is handled as busy and "4096" as no dial
        // tone. An empty text gives 0 and any other text -1. The limit of 8 digits keeps the value
        // within the range of an int.
        int code = -1;
        if (reasonText.empty())
            code = 0;
        else if (CTString::IsAllDigits(reasonText.c_str()) && reasonText.size() < 9)
            code = std::stoi(reasonText);
        std::string reason;
        if (code == 64) {
            if (record->Paged) {
                // A busy pager took the page.
                row->setData(0, kToCallStateRole, 4);
                // State 4 and success, with no try counted: the page ends like a completed call.
                EndCall(true);
                return false;
            }
            reason = "Busy ";
        } else if (code == 4096) {
            reason = "No Dialtone ";
        } else {
            // For a call not yet satisfied the given reason is replaced by the text about the
            // missing response.
            reason = record->Satisfied ? reasonText : std::string("No response to scheduled call");
        }
        ++record->Tries;
        // The try just failed is already counted. With MaxTries 10 the first nine failures lead to
        // a new wait and the tenth gives up.
        if (record->Tries < record->MaxTries) {
            record->EndTime = TDateTime::Now();
            row->setData(0, kToCallStateRole, 0);
            record->Result = kToCallRetry;
            // Both waits are in seconds. A scheduled call with 5 retry minutes waits 300 seconds,
            // others wait the configured time, 30 by default. The division below turns seconds
            // into the days that TDateTime counts in.
            const double wait = record->Kind == 5
                                    ? double(record->RetryMinutes) * 60
                                    : double(Setup.ReadInt("DialRetryTime", "30"));
            record->DueTime = TDateTime::Now() + wait / 86400.0;
            row->setText(2, QString::fromStdString(ToCallDateText(record->DueTime)));
            // The hook hears only of failures that will be retried, with -1 as the code for a
            // reason given in words.
            if (const auto& fire = GetMainFormHooks().FireOnDialError) fire(*this, code);
            const std::string text =
                "Failed " + std::to_string(record->Tries) +
                (record->Tries == 1 ? " time " : " times ") + reason;
            row->setText(4, QString::fromStdString(text));
            TOCALL::SetField(record->StatusText, text);
            SetStatus(text);
            // Frees the line, without which the next step couldn't place a call.
            Call().QueueLineCommand(0, CCmdQue::kHangUp);
            return true;
        }
        // State and result have to be set before EndCall, which copies both into the history.
        row->setData(0, kToCallStateRole, 5);
        record->Result = kToCallFailed;
        TOCALL::SetField(record->StatusText,
                         platform::safeFormat(record->Tries == 1
                                                  ? "Failed %d time %s stopped trying"
                                                  : "Failed %d times %s stopped trying",
                                              record->Tries, reason));
        // Giving up is no success for the automation client.
        EndCall(false);
        return false;
    } catch (...) {
        WriteDebugLine("\t!EResetCall");
        return false;
    }
}

// =============================================================================================
// The end of a call

void TMainForm::EndCall(bool success) {
    // Drops the records with a Heard value of 3. RemoveCallRecord returns the node to go on with,
    // since the removed one can't be asked for its successor.
    for (CallRecordNode* node = CallRecords.First(); node;)
        node = node->Record.Heard == 3 ? RemoveCallRecord(node) : node->Next();
    QTreeWidgetItem* calling = Call().CallingRow();
    // With neither an outgoing nor an incoming call there is nothing to end.
    if (!calling && !Call().State().CurrentCallRow) return;

    // A call that was answered while the messenger is active is not completed here. Completing
    // comes before the logging below, because it may give the record the mailbox that the logging
    // looks up.
    if (Call().State().CurrentCallRow &&
        !(Call().State().Answered && Call().State().MessengerActive))
        CompleteIncomingCall();
    // Cleared now: giving up below ends the call again, and the incoming call is done.
    Call().State().CurrentCallRow = 0;

    LogAndBackupNewCalls();
    if (Notes) {
        // Saved before the tag is reset and the text cleared, otherwise the notes of this call
        // would be lost.
        Notes->Save();
        Notes->Tag = -1;
        Notes->Clear();
    }
    // Asked for again, because the steps since the first look may have changed the list.
    calling = Call().CallingRow();
    if (TOCALL* record = ToCallRecordOf(calling)) {
        // A call not satisfied, with tries left, is not over yet. With 2 of 3 tries used,
        // CallAttemptFailed raises them to 3 and gives up by calling this method again. There 3 is
        // not below 3, so that inner call files the row, and this one has to return without
        // touching it.
        if (!record->Satisfied && record->Tries < record->MaxTries) {
            // The retry decision comes first; the call is not over while it will be retried.
            if (CallAttemptFailed(calling, "Scheduled call not satisfied")) {
                IncomingRefreshAt = nowSeconds();
                Call().State().CurrentCallRow = 0;
            }
            return;
        }
        const int state = ToCallRowState(calling);
        // Kept apart, because deleting the row frees the record before the hook below needs the
        // id.
        const std::int32_t id = record->Id;
        // A row in state 3 is neither filed nor deleted here, but the hook is told all the same.
        if (state != 3) {
            record->EndTime = TDateTime::Now();
            // State 2 is filed as 4, while others, such as 5 for a call given up, stay as they
            // are.
            int finalState = state == 2 ? 4 : state;
            if (record->IsFax) {
                const std::shared_ptr<ToCallItem> item = ToCallItemOf(calling);
                if (item) {
                    TOCALL::SetField(record->StatusText, item->StatusText());
                    const std::string faxFile = item->FaxFile();
                    // File errors are collected and not thrown, so a fax that can't be copied
                    // still gets into the history.
                    std::error_code ec;
                    if (!faxFile.empty() && fs::exists(platform::diskPath(faxFile), ec)) {
                        const fs::path source = platform::diskPath(faxFile);
                        const std::string target =
                            ProgramFolder + "Sent Faxes/" + source.filename().string();
                        // The copy is made only if the record could take the new path, so the
                        // history never points to one place while the fax was put in another.
                        if (TOCALL::SetPath(record->MessageFile, target)) {
                            fs::create_directories(ProgramFolder + "Sent Faxes", ec);
                            // A copy onto itself would truncate the fax.
                            if (!fs::equivalent(source, target, ec))
                                fs::copy_file(source, target,
                                              fs::copy_options::overwrite_existing, ec);
                        }
                    }
                }
            }
            record->Result = finalState;
            calling->setData(0, kToCallStateRole, finalState);
            // The history has to get its data before the row is deleted, because the record goes
            // with the row.
            AddOutgoingHistory(*record);
            delete calling;
            UpdateToCallButtons();
        }
        if (const auto& fire = GetMainFormHooks().FireOnCallOutDone) fire(*this, id, success);
    }
    IncomingRefreshAt = nowSeconds();
    Call().State().CurrentCallRow = 0;
}

// The hook, when set, replaces the window's own saving instead of adding to it.
void TMainForm::saveCallHistory() {
    if (const auto& hook = GetMainFormHooks().SaveCallHistory)
        hook(*this);
    else
        SaveCallHistory();
}

// Fills in the current call's record at its end: the mailbox from the phone book, whether it was
// answered, and the notification. Then it refreshes the list and saves the history.
void TMainForm::CompleteIncomingCall() {
    RXCALL* r2 = Call().State().CurrentCallRecord;
    if (!r2) return;
    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
    std::optional<PhoneBookEntry> entry;
    if (PhoneBookLookup* book = phoneBook())
        entry = book->CallerEntry(RXCALL::FieldText(r2->RawName), RXCALL::FieldText(r2->Number));
    // The mailbox in the caller's entry goes before the one already in the record.
    if (entry && !entry->MailBoxGUID.empty()) RXCALL::SetField(r2->MailBoxGUID, entry->MailBoxGUID);
    CMailBoxNode* mailbox = tree ? tree->FindByGUID(RXCALL::FieldText(r2->MailBoxGUID)) : nullptr;
    // If the record's mailbox isn't found, the active one is used for the steps below, but its
    // GUID is not written into the record.
    if (!mailbox && tree && tree->Count() > 0 && MailBoxForm) mailbox = MailBoxForm->ActiveMailBox();
    if (Call().State().Answered) {
        Note(45);
    } else {
        Note(44);
        r2->ResultFlags |= kRxNeverAnswered;
    }
    r2->Kind = kRxVoice;
    if (!Call().State().MessengerActive && Notifies)
        Notifies->FinishMessage(r2, entry ? &*entry : nullptr, RXCALL::FieldText(r2->Digits),
                                false, 0, false, nullptr, nullptr, mailbox);
    // A mailbox with this flag doesn't keep unanswered calls.
    if (!Call().State().Answered && mailbox && (mailbox->OtherFlags & 0x10)) {
        if (CallRecordNode* node = CallRecords.NodeOf(r2)) {
            // Cleared before the node is deleted, because the pointer refers to the record inside
            // that node.
            Call().State().CurrentCallRecord = nullptr;
            DeleteIncomingCall(node);
        }
    }
    FillIncomingList(MailBoxForm ? MailBoxForm->SelectedGUID() : "");
    // Saved after a possible deletion, so the dropped call isn't written again.
    saveCallHistory();
    NotificationTimer->setInterval(4000);
}

void TMainForm::LogAndBackupNewCalls() {
    // Digits are carried from one new call to those after it that have none. If three new calls
    // hold "", "12" and "", the first pass gives "12" to the third. The second pass gives it to
    // the first as well, if that call has a mailbox.
    std::string carried;
    for (CallRecordNode& node : CallRecords) {
        RXCALL& r = node.Record;
        if (r.Notified) continue;
        const std::string digits = RXCALL::FieldText(r.Digits);
        if (!digits.empty())
            carried = digits;
        else if (!carried.empty())
            RXCALL::SetField(r.Digits, carried);
    }
    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
    int counted = 0;
    for (CallRecordNode& node : CallRecords) {
        RXCALL& r = node.Record;
        if (r.Notified) continue;
        // Marked before the mailbox is looked at, so each call is dealt with once, also when it
        // has no mailbox or no notifier exists.
        r.Notified = 1;
        ++counted;
        CMailBoxNode* mailbox = tree ? tree->FindByGUID(RXCALL::FieldText(r.MailBoxGUID)) : nullptr;
        // Logged or not, the automation's clients hear of every new call of a mailbox.
        if (!Notifies || !mailbox) continue;
        if (RXCALL::FieldText(r.Digits).empty() && !carried.empty())
            RXCALL::SetField(r.Digits, carried);
        std::optional<PhoneBookEntry> entry;
        if (PhoneBookLookup* book = phoneBook())
            entry = book->CallerEntry(RXCALL::FieldText(r.RawName), RXCALL::FieldText(r.Number));
        Notifies->LogAndBackupMessage(&r, entry ? &*entry : nullptr, mailbox);
    }
    if (Notes) Notes->Save();
    // The marks have to reach the stored history, or the same calls would count as new when it is
    // loaded again. With nothing marked, nothing is saved.
    if (counted) saveCallHistory();
}

// =============================================================================================
// Speed dials, schedules and the clipboard

int TMainForm::RunScheduleCall(ScheduleCall& schedule) {
    const TDateTime now = TDateTime::Now();
    int count = 0;
    // Each number of the schedule becomes a call of its own, with its own tries and due time.
    for (std::size_t i = 0; i < schedule.ToNumber.size(); ++i) {
        std::unique_ptr<TOCALL> record = NewToCall();
        record->PlayFile = 1;
        TOCALL::SetField(record->Number, schedule.ToNumber[i]);
        // The list of names may be shorter than the list of numbers; the missing names are left
        // empty.
        const std::string toName = i < schedule.ToName.size() ? schedule.ToName[i] : "";
        TOCALL::SetField(record->Name, "Sched \"" + schedule.Name + "\" to " + toName);
        TOCALL::SetPath(record->MessageFile, schedule.File);
        TOCALL::SetField(record->MailBoxGUID, schedule.GUID);
        record->SessionDelay = schedule.Delay;
        record->Kind = 5;
        record->Paged = 0;
        // An unsatisfied call is retried by EndCall even after it was connected, until it is
        // satisfied or its tries are used up.
        if (schedule.Flags & 1) record->Satisfied = 0;
        // The calls are due 30 seconds apart: the first now, the third after 60 seconds.
        record->DueTime = now + double(i) * 30.0 / 86400.0;
        record->NoCharge = 1;
        record->DialAsIs = 0;
        record->DigitsOffOnConnect = 0;
        // CallAttemptFailed uses these minutes as the wait for calls of Kind 5, instead of the
        // general retry time.
        record->RetryMinutes = schedule.CallBackMinutes;
        record->MaxTries = schedule.MaxTry;
        record->RecordCall = (schedule.Flags & 4) ? 1 : 0;
        std::shared_ptr<ToCallItem> item;
        // Without the callback the item stays null, and the call is then dialled with no check of
        // its allowed hours.
        if (MakeScheduleItem) item = MakeScheduleItem(schedule);
        ++schedule.Called;
        AddToCallList(record.get(), std::move(item));
        ++count;
    }
    return count;
}

void TMainForm::DialSpeedDialButton(const SpeedDialCall& button) {
    const std::string number = CTString::Trim(button.Number);
    // The word "RXFAX" in any case is a command and not a number: it starts the fax timer, unless
    // that is already running.
    if (CTString::EqualsNoCase(number, "RXFAX")) {
        if (!RXFaxTimer->running()) RXFaxTimer->start(1000);
        return;
    }
    // Without a line the button first tries to connect one, and does nothing more if that fails.
    if (!Call().State().Line) {
        Call().ConnectMenuClick();
        if (!Call().State().Line) return;
    } else if (Call().State().Line->IsConnected()) {
        // On a connected call the characters are sent into it one by one, as for a menu at the
        // other end. No new call is queued.
        for (char c : button.Number)
            Call().State().Line->DirectDial(std::string(1, c));
        return;
    }
    // With a line that is not connected, the number is queued as due now, and the dialling step of
    // the timer places it.
    std::unique_ptr<TOCALL> record = NewToCall();
    TOCALL::SetField(record->Name, button.Label);
    TOCALL::SetField(record->Number, button.Number);
    record->DialAsIs = 0;
    record->PlayFile = 0;
    record->NoCharge = 1;
    record->DueTime = TDateTime::Now();
    AddToCallList(record.get());
}

void TMainForm::ClipboardTimerTimer() {
    ClipboardTimer->setInterval(0);
    DialClipboard();
}

void TMainForm::DialClipboard() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) {
        // Failures to get the clipboard are counted until one access succeeds. The first two pass
        // silently; from the third on the user is asked whether to try again, and a yes runs the
        // method once more.
        if (++ClipboardErrors >= 3) {
            MainBoxRequest box;
            box.Text = GetString(10);
            box.OkCaption = "Yes";
            box.CancelCaption = "No";
            if (ask(box) == MsgBoxResult::Ok) DialClipboard();
        }
        return;
    }
    // The highlighted text (the PRIMARY selection) first; the clipboard where there is none.
    const bool selection =
        clipboard->supportsSelection() && !clipboard->text(QClipboard::Selection).isEmpty();
    const std::string text =
        clipboard->text(selection ? QClipboard::Selection : QClipboard::Clipboard).toStdString();
    // The signs that may stand within a number, besides its digits, can be changed in the setup.
    const std::string allowed = Setup.ReadString("HKAllowChar", "#*,@-(). ");
    int queued = 0;
    const char* p = text.c_str();
    // Holds up to 63 characters and the terminating zero, which is why 63 is passed as the limit
    // below.
    char buffer[64];
    while (p && *p) {
        // Takes one number at a time and returns where to go on, so a text with several numbers
        // queues several calls.
        const char* end = CTString::ExtractNumber(p, buffer, allowed.c_str(), 63);
        if (!end) break;
        if (buffer[0]) {
            std::unique_ptr<TOCALL> record = NewToCall();
            TOCALL::SetField(record->Name, "Clipboard Call");
            TOCALL::SetField(record->Number, buffer);
            record->DueTime = TDateTime::Now();
            record->DialAsIs = 0;
            // Only calls really taken into the list are counted, since AddToCallList returns 0 for
            // an empty number.
            if (AddToCallList(record.get()) != 0) ++queued;
        }
        // If the position didn't move, the loop would go on for ever with the same text.
        if (end == p) break;
        p = end;
    }
    // The beep tells the user that the text held no number to call.
    if (queued == 0) QApplication::beep();
    // The selection stays the other program's.
    if (!selection) clipboard->clear();
    // Reaching this point means that the clipboard could be read, so the count of failures starts
    // again.
    ClipboardErrors = 0;
}
