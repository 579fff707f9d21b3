// The calls the main window places: the to-call list and its rows, the dialling step of the main
// timer, one call or page placed, failed attempts with retries and giving up, the end of a call
// (incoming and outgoing), the speed-dial and scheduler callbacks and the clipboard's numbers.

#include "app/outgoingcalls.h"

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/notifydispatch.h"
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
    // Marks these rows, so that toCallRow can check an item's type before the downcast.
    static constexpr int kType = QTreeWidgetItem::UserType + 31;
    TToCallRow() : QTreeWidgetItem(kType) {}
    std::unique_ptr<TOCALL> Record;
    std::shared_ptr<ToCallItem> Item;
};

// Null and items of another type give null, which lets the accessors below take whatever row a
// caller has.
TToCallRow* toCallRow(QTreeWidgetItem* row) {
    return row && row->type() == TToCallRow::kType ? static_cast<TToCallRow*>(row) : nullptr;
}

// Spaces and control characters do not count as text. The bytes are read as unsigned so that the
// bytes of UTF-8 letters, 0x80 and up, count as visible instead of turning negative.
bool hasVisible(std::string_view text) {
    for (unsigned char c : text)
        if (c > ' ') return true;
    return false;
}

// "[%d days ]%02d:%02d:%02d" of whole seconds.
std::string countdownText(std::int64_t seconds) {
    // A call past its due time shows 00:00:00 rather than a negative countdown. For example, 93784
    // seconds give 1 day, 2 hours, 3 minutes and 4 seconds, written "1 days 02:03:04".
    if (seconds < 0) seconds = 0;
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
// The part

OutgoingCalls::OutgoingCalls(TMainForm& window) : window_(window) {
    // The dial hot key's timer dials once.
    clipboardTimer_ = new TFormTimer("ClipboardTimer", &window_);
    clipboardTimer_->setOnTimer([this] { ClipboardTimerTimer(); });
}

OutgoingCalls::~OutgoingCalls() = default;

// The factory is optional: while none is set, RunScheduleCall queues its calls without an item,
// and PlaceCall then applies no time restriction to them.
void OutgoingCalls::SetMakeScheduleItem(
    std::function<std::shared_ptr<ToCallItem>(const ScheduleCall&)> make) {
    MakeScheduleItem = std::move(make);
}

void OutgoingCalls::StartClipboardTimer(std::int64_t ms) {
    clipboardTimer_->start(ms);
}

void OutgoingCalls::StopClipboardTimer() {
    clipboardTimer_->stop();
}

// A non-zero state marks the row whose call is under way or just ending. The first such row is
// taken, which is enough because UpdateToCallList starts no call while another row has a state.
QTreeWidgetItem* OutgoingCalls::CallingRow() {
    for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = ToCallListView->topLevelItem(i); ToCallRowState(row) != 0)
            return row;
    return nullptr;
}

TOCALL* OutgoingCalls::CallingRecord() {
    return ToCallRecordOf(CallingRow());
}

// Deleting the item takes it out of the list and frees the record it owns, so pointers from
// CallingRow and CallingRecord are dead afterwards. The buttons are updated last because the
// selection may have gone with the row.
void OutgoingCalls::DeleteCallingRow(QTreeWidgetItem* row) {
    delete row;
    UpdateToCallButtons();
}

// =============================================================================================
// Records and rows

std::unique_ptr<TOCALL> OutgoingCalls::NewToCall() {
    // Satisfied starts at 1 so that EndCall takes an ordinary call as complete; RunScheduleCall
    // clears it for calls that are to be repeated until they are satisfied. The Id set here is
    // provisional, since AddToCallList gives the queued copy its own.
    auto record = std::make_unique<TOCALL>();
    record->DigitsOffOnConnect = 1;
    record->Satisfied = 1;
    record->MaxTries = window_.Setup().ReadInt("DialRetry", "10");
    record->Id = std::int32_t(nowSeconds());
    return record;
}

// The row keeps ownership: the pointer is valid only until the row is deleted.
TOCALL* OutgoingCalls::ToCallRecordOf(QTreeWidgetItem* row) {
    TToCallRow* r = toCallRow(row);
    return r ? r->Record.get() : nullptr;
}

std::shared_ptr<ToCallItem> OutgoingCalls::ToCallItemOf(QTreeWidgetItem* row) {
    TToCallRow* r = toCallRow(row);
    return r ? r->Item : nullptr;
}

// State 0 is a row waiting to be dialled and 1 a call handed to the line. EndCall turns 2 into 4,
// and 5 is set when the tries are used up. A null row counts as 0.
int OutgoingCalls::ToCallRowState(QTreeWidgetItem* row) {
    return row ? row->data(0, kToCallStateRole).toInt() : 0;
}

// The whole part of the value is the day and the fraction the time of day, and a part that is
// missing is left out of the text. So 0.5 shows just the time 12:00, 45000.0 just the date, and
// 45000.5 both.
std::string OutgoingCalls::ToCallDateText(TDateTime when) const {
    const QDateTime dt = when.ToQDateTime();
    const QLocale locale = QLocale::system();
    if (when.value != 0 && std::floor(when.value) == 0)
        return locale.toString(dt.time(), QLocale::ShortFormat).toStdString();
    if (when.TimeOnly().value == 0)
        return locale.toString(dt.date(), QLocale::ShortFormat).toStdString();
    return locale.toString(dt, QLocale::ShortFormat).toStdString();
}

// Queues a copy of the source, which stays the caller's, and returns the new id. It returns 0 when
// there is no source or its number is empty, so 0 means that nothing was queued. The item may be
// null.
std::int32_t OutgoingCalls::AddToCallList(const TOCALL* source, std::shared_ptr<ToCallItem> item) {
    if (!source || TOCALL::FieldText(source->Number).empty()) return 0;
    std::unique_ptr<TOCALL> record = NewToCall();
    *record = *source;
    // The copy brings along whatever the source went through before, so the tries and the result
    // start afresh.
    record->ItemSlot = 0;
    record->Tries = 0;
    record->Result = kToCallWaiting;
    // Ids are the second the record was made; calls queued within one second are told apart.
    std::int32_t id = std::int32_t(nowSeconds());
    // An id must be unique across the waiting calls and the history, whose records sit two levels
    // below its root. A second call queued in second 1000 finds 1000 taken and gets 1001.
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
    // The record moves into the row only after the column texts have been read from it; from here
    // on the local pointer is empty, which is why the id is returned from its own variable.
    row->Record = std::move(record);
    row->Item = std::move(item);
    ToCallListView->addTopLevelItem(row);
    UpdateToCallButtons();
    return id;
}

// With dialAsIs set, PlaceCall dials the number untouched; otherwise it goes through
// ApplyDialRules first.
std::int32_t OutgoingCalls::QueueCall(const std::string& name, const std::string& number,
                                      TDateTime due, bool dialAsIs) {
    std::unique_ptr<TOCALL> record = NewToCall();
    TOCALL::SetField(record->Name, name);
    TOCALL::SetField(record->Number, number);
    record->DueTime = due;
    record->DialAsIs = dialAsIs ? 1 : 0;
    return AddToCallList(record.get());
}

// Drops characters that do not belong in a dial string, keeping letters, digits, spaces and the
// listed signs. "+1 (555) 12/3" becomes "1 (555) 123".
std::string OutgoingCalls::DialAlphabetOnly(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // strchr also finds the terminating zero of its search string, so a zero byte in the text
        // would pass this test; the inner check keeps it out.
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            c == ' ' || std::strchr("*#,!@.-()", c) != nullptr)
            if (c != '\0') out += c;
    }
    return out;
}

// Takes entries of the form "DIAL=number" and skips the others. The key must match exactly,
// capitals included. The numbers are dialled as they are, without the dialling rules, and an
// exception drops the entries that remain.
void OutgoingCalls::QueueSessionDials(const std::vector<std::string>& entries) {
    try {
        for (const std::string& entry : entries) {
            const std::size_t eq = entry.find('=');
            if (eq == std::string::npos || entry.substr(0, eq) != "DIAL") continue;
            QueueCall("Mailbox call", DialAlphabetOnly(entry.substr(eq + 1)), TDateTime::Now(),
                      true);
        }
    } catch (...) {
        WriteDebugLine("\t!QueueSessionDials");
    }
}

// Unlike the session dials, a contact's number goes through the dialling rules when it is placed.
void OutgoingCalls::ContactTreeFrame1CallContactMenuClick(const std::string& name,
                                                          const std::string& number) {
    QueueCall(name, DialAlphabetOnly(number), TDateTime::Now(), false);
}

void OutgoingCalls::UpdateToCallButtons() {
    window_.ScheduleToCallRefresh(0);
    const bool selected = !ToCallListView->selectedItems().isEmpty();
    for (QAction* a : {DeleteToCallButton, CallOutgoingButton, OCHCallNowMenu, OCHDeleteMenu})
        if (a) a->setEnabled(selected);
}

// selectedItems returns its list by value, so the loop is not disturbed when a deleted row also
// leaves the selection.
void OutgoingCalls::DeleteToCallButtonClick() {
    // Deleting a row frees its record and item; the fax send window's handle expires with it.
    for (QTreeWidgetItem* row : ToCallListView->selectedItems())
        delete row;
    UpdateToCallButtons();
}

// Does not dial by itself: it makes the first selected row due now with no tries counted, and the
// next UpdateToCallList places it once the line is free. Zero tries also put it ahead of due rows
// that have already failed.
void OutgoingCalls::CallOutgoingButtonClick() {
    const QList<QTreeWidgetItem*> selected = ToCallListView->selectedItems();
    if (!selected.isEmpty())
        if (TOCALL* record = ToCallRecordOf(selected.first())) {
            record->Tries = 0;
            record->DueTime = TDateTime::Now();
            return;
        }
    UpdateToCallButtons();
}

// Returns -1, 0 or 1, with the sign turned round where the setup has that column in reverse order.
// A column without a rule compares as equal, and a missing row compares as empty text.
int OutgoingCalls::ToCallListViewCompare(QTreeWidgetItem* row1, QTreeWidgetItem* row2, int column) {
    int order = 0;
    if (column == 0 || column == 1 || column == 2 || column == 4 || column == 5) {
        const int textColumn = column == 0 ? 0 : column;
        const std::string a = row1 ? row1->text(textColumn).toStdString() : std::string();
        const std::string b = row2 ? row2->text(textColumn).toStdString() : std::string();
        order = a.compare(b);
        order = order < 0 ? -1 : order > 0 ? 1 : 0;
    } else if (column == 3) {
        // The rows may come from the history or from the to-call list, so both kinds of record are
        // tried. The due times themselves are compared, because the countdown shown in this column
        // is text and is blank during a call.
        const TOCALL* a = HistoryRecordOf(row1);
        const TOCALL* b = HistoryRecordOf(row2);
        if (!a) a = ToCallRecordOf(row1);
        if (!b) b = ToCallRecordOf(row2);
        const double da = a ? a->DueTime.value : 0, db = b ? b->DueTime.value : 0;
        order = da > db ? 1 : da < db ? -1 : 0;
    }
    if (column >= 0 && column < 10 && window_.Setup().Record().OutSort[column] != 0) order = -order;
    return order;
}

// =============================================================================================
// The dialling step

void OutgoingCalls::UpdateToCallList() {
    const std::int64_t t = nowSeconds();
    try {
        for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
            TOCALL* record = ToCallRecordOf(row);
            if (!record) continue;
            // The item's own status and note replace the row's texts on each pass; rows without an
            // item keep what PlaceCall and CallAttemptFailed wrote there.
            if (const std::shared_ptr<ToCallItem> item = ToCallItemOf(row)) {
                row->setText(4, QString::fromStdString(item->StatusText()));
                row->setText(6, QString::fromStdString(item->Note()));
            }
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
        return;
    }
    // The texts above are refreshed even when no call can be placed. Dialling needs a line that
    // exists and has no call on it, and calls that are not paused.
    if (!window_.Call().State().Line || window_.Call().State().Line->CallHandle() != 0) return;
    if (PauseCallsButton && PauseCallsButton->isChecked()) return;
    QTreeWidgetItem* best = nullptr;
    std::int32_t bestTries = 0;
    const TDateTime now = TDateTime::Now();
    for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
        if (ToCallRowState(row) != 0) return; // one call at a time
    }
    // Among the due rows the one with the fewest tries wins, and on a tie the one higher in the
    // list. With tries of 2, 0 and 0 the second row is dialled, so a number that keeps failing
    // does not hold up the others.
    for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
        const TOCALL* record = ToCallRecordOf(row);
        if (!record || !(record->DueTime < now)) continue;
        // No upper bound: "DialRetry" may allow any number of tries.
        if (!best || record->Tries < bestTries) {
            best = row;
            bestTries = record->Tries;
        }
    }
    if (best) PlaceCall(best);
}

// Fills in the string to dial and returns whether the call is free of charge, which here means not
// long distance. A leading "=" bypasses the rules: "=5551234" dials "5551234" and returns false.
bool OutgoingCalls::ApplyDialRules(const std::string& number, std::string& dial) {
    if (!number.empty() && number[0] == '=') {
        dial = number.substr(1);
        return false;
    }
    CDial rules(window_.Profile(), number);
    dial = rules.m_DialString;
    return !rules.m_bLongDistance;
}

// Returns true when the call was started or merely moved to a later time, and false when the
// attempt failed. After a failure the row may already be deleted, because CallAttemptFailed can
// give up and end the call, so the caller must not use it again.
bool OutgoingCalls::PlaceCall(QTreeWidgetItem* row) {
    TOCALL* record = ToCallRecordOf(row);
    if (!record) return false;
    try {
        // A line that is not ready counts as a failed attempt: it uses up one try and moves the
        // due time like a busy number does.
        if ((window_.Call().Menu().FlashMenu && window_.Call().Menu().FlashMenu->isEnabled()) ||
            window_.Call().State().RingCount != 0 || !window_.Call().State().Line) {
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
        // Trailing blanks, control characters and non-ASCII bytes go first, so that the tests of
        // the last character below see a real dial character.
        while (!dial.empty() && (static_cast<unsigned char>(dial.back()) <= ' ' ||
                                 static_cast<unsigned char>(dial.back()) >= 0x80))
            dial.pop_back();
        bool hangupMarker = false;
        // A full stop at the end is not dialled; it asks for a hang-up after dialling. "555-1234."
        // dials "555-1234" and queues the hang-up command further down.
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
            window_.Call().State().CallMode = 4;
            // The pager needs time to answer before its data arrives. "5551234" with the message
            // "99" becomes "5551234,,,,,99"; a number that already ends in a comma or "@" brings
            // its own wait, so "5551234," gives "5551234, 99".
            const bool pause = !dial.empty() && (dial.back() == ',' || dial.back() == '@');
            full = dial + (pause ? " " : ",,,,,") + message;
            status = platform::safeFormat("Sending %s to pager %s", message, dial);
        } else if (hasVisible(caption)) {
            status = platform::safeFormat("Calling %s @ %s", caption, dial);
        } else {
            status = platform::safeFormat("Calling %s", dial);
        }
        window_.Call().State().Line->m_bPulse = window_.Setup().ReadInt("UsePulse", "0") != 0;
        // Checked before both the fax and the voice path. Outside the allowed hours nothing is
        // dialled and no try is counted: the row keeps state 0 with a later due time, so
        // UpdateToCallList picks it up again then.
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
        // A fax leaves the method here, so none of the voice call steps below run for it.
        if (record->IsFax) {
            const bool started = window_.FaxOut().StartFaxSend(row, ToCallItemOf(row));
            if (!started) {
                CallAttemptFailed(row, "Failed to send fax");
                return false;
            }
            return true;
        }
        window_.Call().State().Line->PlaceCall(full);
        window_.Call().Menu().AnswerHangupMenu->setEnabled(false);
        record->Result = kToCallCalling;
        TOCALL::SetField(record->StatusText, "Calling");
        row->setText(4, QStringLiteral("Calling"));
        // From now on CallingRow finds this row, and UpdateToCallList starts no other call.
        row->setData(0, kToCallStateRole, 1);
        // A hang-up still queued from an earlier call would cut this one off. It must be removed
        // before the lines below queue the hang-up that belongs to this call.
        window_.Call().State().CommandQueue.RemoveCode(CCmdQue::kHangUp);
        if (window_.Call().State().CallMode & 64) return true;
        if (hangupMarker || record->Paged) {
            window_.Call().State().HangupDelay = 30;
            window_.Call().QueueLineCommand(120, CCmdQue::kHangUp);
            window_.Call().State().CallMode |= 4;
        }
        if (record->TimedHangup) window_.Call().QueueLineCommand(120, CCmdQue::kHangUp);
        record->ConnectTime = record->EndTime = TDateTime();
        record->FirstPeriodCost = record->SecondPeriodCost = 0;
        // Kind 5 is what RunScheduleCall gives its calls.
        if (record->Kind == 5)
            window_.Call().State().CallMode = 32;
        else if (window_.Call().Menu().MainUseSpeakerphoneMenu &&
                 window_.Call().Menu().MainUseSpeakerphoneMenu->isChecked())
            window_.Call().State().CallMode = 2;
        window_.SetStatus(status);
        std::string announce;
        if (hasVisible(caption))
            announce = platform::safeFormat(window_.GetString(2), caption);
        else if (record->PlayFile)
            announce = platform::safeFormat(window_.GetString(3), message);
        else
            announce = platform::safeFormat(window_.GetString(2), dial);
        window_.SetStatus(announce);
        if (window_.Setup().Record().SpeakOnDial) PlayOrSayAnnounce(announce, 0, 5);
        return true;
    } catch (...) {
        WriteDebugLine("\t!EPlaceOutCall");
        return false;
    }
}

// Returns true only when the call will be tried again; EndCall relies on that. The reason is
// either a numeric code or plain text. On a false return the row may be gone, because EndCall
// deletes it.
bool OutgoingCalls::CallAttemptFailed(QTreeWidgetItem* row, const std::string& reasonText) {
    TOCALL* record = ToCallRecordOf(row);
    if (!record) return false;
    try {
        int code = -1;
        // No reason gives code 0 and plain text keeps -1. The limit of eight digits keeps stoi
        // within the range of int; "64" becomes code 64, the busy case.
        if (reasonText.empty())
            code = 0;
        else if (CTString::IsAllDigits(reasonText.c_str()) && reasonText.size() < 9)
            code = std::stoi(reasonText);
        std::string reason;
        if (code == 64) {
            if (record->Paged) {
                // A busy pager took the page.
                row->setData(0, kToCallStateRole, 4);
                EndCall(true);
                return false;
            }
            reason = "Busy ";
        } else if (code == 4096) {
            reason = "No Dialtone ";
        } else {
            reason = record->Satisfied ? reasonText : std::string("No response to scheduled call");
        }
        // The failed try is counted before the limit is tested, so MaxTries is the total number of
        // attempts. With 3, the first two failures schedule a retry and the third gives up.
        ++record->Tries;
        if (record->Tries < record->MaxTries) {
            record->EndTime = TDateTime::Now();
            // Back to waiting, otherwise the row would still count as the running call and block
            // the whole list.
            row->setData(0, kToCallStateRole, 0);
            record->Result = kToCallRetry;
            // The wait is in seconds: scheduled calls give theirs in minutes, the others take it
            // from the setup. Due times count in days, hence the division by 86400; 5 minutes are
            // 300 seconds, or about 0.0035 days.
            const double wait = record->Kind == 5
                                    ? double(record->RetryMinutes) * 60
                                    : double(window_.Setup().ReadInt("DialRetryTime", "30"));
            record->DueTime = TDateTime::Now() + wait / 86400.0;
            row->setText(2, QString::fromStdString(ToCallDateText(record->DueTime)));
            window_.Events().OnDialError(code);
            const std::string text =
                "Failed " + std::to_string(record->Tries) +
                (record->Tries == 1 ? " time " : " times ") + reason;
            row->setText(4, QString::fromStdString(text));
            TOCALL::SetField(record->StatusText, text);
            window_.SetStatus(text);
            window_.Call().QueueLineCommand(0, CCmdQue::kHangUp);
            return true;
        }
        // EndCall finds the row by this state and files it as 5. It does not come back here for
        // another retry, since the tries have reached the limit.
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

void OutgoingCalls::EndCall(bool success) {
    // Removing a record returns the one to go on with, so the loop never steps from a freed node.
    // This runs even when no call turns out to be active.
    for (CallRecordNode* node = window_.Incoming().Records().First(); node;)
        node = node->Record.Heard == 3 ? window_.Incoming().RemoveCallRecord(node) : node->Next();
    QTreeWidgetItem* calling = CallingRow();
    // With neither an outgoing row nor a current incoming call there is nothing to end, so a
    // repeated call stops here.
    if (!calling && !window_.Call().State().CurrentCallRow) return;

    if (window_.Call().State().CurrentCallRow &&
        !(window_.Call().State().Answered && window_.Call().State().MessengerActive))
        window_.Incoming().CompleteIncomingCall();
    // Cleared now: giving up below ends the call again, and the incoming call is done.
    window_.Call().State().CurrentCallRow = 0;

    window_.Incoming().LogAndBackupNewCalls();
    if (window_.Notes()) {
        window_.Notes()->Save();
        window_.Notes()->Tag = -1;
        window_.Notes()->Clear();
    }
    // The row is fetched again after the incoming side and the notes have been dealt with.
    calling = CallingRow();
    if (TOCALL* record = ToCallRecordOf(calling)) {
        if (!record->Satisfied && record->Tries < record->MaxTries) {
            // The retry decision comes first; the call is not over while it will be retried.
            if (CallAttemptFailed(calling, "Scheduled call not satisfied")) {
                window_.ScheduleIncomingRefresh(nowSeconds());
                window_.Call().State().CurrentCallRow = 0;
            }
            return;
        }
        const int state = ToCallRowState(calling);
        // Copied now because the record is freed with the row, while the event at the end still
        // needs the id.
        const std::int32_t id = record->Id;
        if (state != 3) {
            record->EndTime = TDateTime::Now();
            int finalState = state == 2 ? 4 : state;
            if (record->IsFax) {
                const std::shared_ptr<ToCallItem> item = ToCallItemOf(calling);
                if (item) {
                    TOCALL::SetField(record->StatusText, item->StatusText());
                    const std::string faxFile = item->FaxFile();
                    // With the error code passed in, file system errors are not thrown, so a fax
                    // that cannot be copied still reaches the history and its row is still
                    // removed.
                    std::error_code ec;
                    if (!faxFile.empty() && fs::exists(platform::diskPath(faxFile), ec)) {
                        const fs::path source = platform::diskPath(faxFile);
                        const std::string target =
                            window_.ProgramFolder() + "Sent Faxes/" + source.filename().string();
                        // The record is pointed at the kept copy, and the file is copied only if
                        // the record accepted that path.
                        if (TOCALL::SetPath(record->MessageFile, target)) {
                            fs::create_directories(window_.ProgramFolder() + "Sent Faxes", ec);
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
            // The history must take the record before the row is deleted, since the row owns it.
            AddOutgoingHistory(*record);
            delete calling;
            UpdateToCallButtons();
        }
        // Comes last, when the row is already off the list, and is also sent for a row in state 3,
        // which is left in place.
        window_.Events().OnCallOutDone(id, success);
    }
    window_.ScheduleIncomingRefresh(nowSeconds());
    window_.Call().State().CurrentCallRow = 0;
}

// =============================================================================================
// Speed dials, schedules and the clipboard

int OutgoingCalls::RunScheduleCall(ScheduleCall& schedule) {
    const TDateTime now = TDateTime::Now();
    int count = 0;
    for (std::size_t i = 0; i < schedule.ToNumber.size(); ++i) {
        std::unique_ptr<TOCALL> record = NewToCall();
        record->PlayFile = 1;
        TOCALL::SetField(record->Number, schedule.ToNumber[i]);
        // The list of names may be shorter than the list of numbers; the name is then left empty.
        const std::string toName = i < schedule.ToName.size() ? schedule.ToName[i] : "";
        TOCALL::SetField(record->Name, "Sched \"" + schedule.Name + "\" to " + toName);
        TOCALL::SetPath(record->MessageFile, schedule.File);
        TOCALL::SetField(record->MailBoxGUID, schedule.GUID);
        record->SessionDelay = schedule.Delay;
        record->Kind = 5;
        record->Paged = 0;
        // An unsatisfied call is sent back by EndCall for another try until it is satisfied or its
        // tries are used up.
        if (schedule.Flags & 1) record->Satisfied = 0;
        // The calls fall due 30 seconds apart, in list order: the first now, the second after 30
        // seconds, the third after 60.
        record->DueTime = now + double(i) * 30.0 / 86400.0;
        record->NoCharge = 1;
        record->DialAsIs = 0;
        record->DigitsOffOnConnect = 0;
        record->RetryMinutes = schedule.CallBackMinutes;
        record->MaxTries = schedule.MaxTry;
        record->RecordCall = (schedule.Flags & 4) ? 1 : 0;
        std::shared_ptr<ToCallItem> item;
        if (MakeScheduleItem) item = MakeScheduleItem(schedule);
        ++schedule.Called;
        AddToCallList(record.get(), std::move(item));
        ++count;
    }
    return count;
}

// The button either starts fax reception, sends its digits into the running call, or queues a new
// call, depending on its number and the state of the line.
void OutgoingCalls::DialSpeedDialButton(const SpeedDialCall& button) {
    const std::string number = CTString::Trim(button.Number);
    if (CTString::EqualsNoCase(number, "RXFAX")) {
        // A timer that is already running is left alone, so pressing the button again does not
        // push the reception back.
        if (!window_.Call().RXFaxTimer()->running()) window_.Call().RXFaxTimer()->start(1000);
        return;
    }
    // Without a line the window is asked to connect first; if there is still none, nothing is
    // queued.
    if (!window_.Call().State().Line) {
        window_.Call().ConnectMenuClick();
        if (!window_.Call().State().Line) return;
    } else if (window_.Call().State().Line->IsConnected()) {
        // During a connected call the characters go out one at a time on that call, so a button
        // can hold digits for a menu or an extension.
        for (char c : button.Number)
            window_.Call().State().Line->DirectDial(std::string(1, c));
        return;
    }
    std::unique_ptr<TOCALL> record = NewToCall();
    TOCALL::SetField(record->Name, button.Label);
    TOCALL::SetField(record->Number, button.Number);
    record->DialAsIs = 0;
    record->PlayFile = 0;
    record->NoCharge = 1;
    record->DueTime = TDateTime::Now();
    AddToCallList(record.get());
}

void OutgoingCalls::ClipboardTimerTimer() {
    clipboardTimer_->setInterval(0);
    DialClipboard();
}

// Queues a call for each number found in the highlighted or copied text. It beeps when none was
// queued.
void OutgoingCalls::DialClipboard() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) {
        // The first two failures in a row pass silently and the third asks whether to try again.
        // The count returns to zero only after a run that reached the clipboard, so a further
        // failure asks at once.
        if (++ClipboardErrors >= 3) {
            MainBoxRequest box;
            box.Text = window_.GetString(10);
            box.OkCaption = "Yes";
            box.CancelCaption = "No";
            const MsgBoxResult answer = window_.ask(box);
            if (answer == MsgBoxResult::Ok) DialClipboard();
        }
        return;
    }
    // The highlighted text (the PRIMARY selection) first; the clipboard where there is none.
    const bool selection =
        clipboard->supportsSelection() && !clipboard->text(QClipboard::Selection).isEmpty();
    const std::string text =
        clipboard->text(selection ? QClipboard::Selection : QClipboard::Clipboard).toStdString();
    const std::string allowed = window_.Setup().ReadString("HKAllowChar", "#*,@-(). ");
    int queued = 0;
    const char* p = text.c_str();
    char buffer[64];
    while (p && *p) {
        // Takes one number at a time and continues where the last one ended, so a text with two
        // numbers queues two calls. The limit of 63 leaves room in the buffer for the terminating
        // zero.
        const char* end = CTString::ExtractNumber(p, buffer, allowed.c_str(), 63);
        if (!end) break;
        if (buffer[0]) {
            std::unique_ptr<TOCALL> record = NewToCall();
            TOCALL::SetField(record->Name, "Clipboard Call");
            TOCALL::SetField(record->Number, buffer);
            record->DueTime = TDateTime::Now();
            record->DialAsIs = 0;
            // AddToCallList returns 0 when it queued nothing, so such a number does not suppress
            // the beep.
            if (AddToCallList(record.get()) != 0) ++queued;
        }
        // Without progress the same place would be read again for ever.
        if (end == p) break;
        p = end;
    }
    if (queued == 0) QApplication::beep();
    // The selection stays the other program's.
    if (!selection) clipboard->clear();
    ClipboardErrors = 0;
}
