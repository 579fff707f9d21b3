// The schedule editor's lists: the people to call (drops, Add, Delete, "Change Number", the
// tab-file import), the times to call of the blind-date kinds and the daily preview.

#include "contacts/contact.h"
#include "contacts/contacts.h"
#include "contacts/contacttreeframe.h"
#include "contacts/hooks.h"
#include "contacts/selecttimeform.h"
#include "contacts/selecttimeform_p.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "widgets/greetingframe.h"

#include <QAction>
#include <QDateEdit>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>
#include <QTreeWidget>

#include <cstdio>
#include <sstream>

using namespace selecttime;

namespace {

// Splits the dragged text into one id per line. A trailing carriage return is cut and blank lines
// are skipped, so "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> idsOf(const QByteArray& data) {
    std::vector<std::string> ids;
    std::istringstream in(data.toStdString());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) ids.push_back(line);
    }
    return ids;
}

// Pads with blanks on the right. A word already as wide as the column comes back whole, never cut.
std::string padded(const std::string& word, std::size_t width) {
    return word.size() >= width ? word : word + std::string(width - word.size(), ' ');
}

} // namespace

// --- People ------------------------------------------------------------------------------------

void TSelectTimeForm::AddPeopleRow(const std::string& name, const std::string& number,
                                   QTreeWidgetItem* before, const std::string& company) {
    auto* row = new QTreeWidgetItem;
    row->setText(0, q(name));
    row->setText(1, q(number));
    row->setText(2, q(company));
    // No row to insert before, or one that is not a top-level row of this list, leaves -1 here,
    // and the new row goes to the end.
    const int at = before ? ToCallListView->indexOfTopLevelItem(before) : -1;
    if (at >= 0)
        ToCallListView->insertTopLevelItem(at, row);
    else
        ToCallListView->addTopLevelItem(row);
}

// Each row goes in directly before the same target row, whose index moves down by one each time,
// so the order is kept: A and B dropped on X give A, B, X. Null entries are skipped.
void TSelectTimeForm::AddEntries(const std::vector<CContact*>& entries, QTreeWidgetItem* before) {
    for (const CContact* entry : entries)
        if (entry) AddPeopleRow(entry->CName, entry->Number, before, entry->Company);
}

// A drag from the folder tree is accepted without looking at its data, because DropEntries then
// reads the entries from the frame's list. A drag from that list must carry the contacts format,
// since the ids come from it.
bool TSelectTimeForm::AcceptsDrop(const QObject* source, const QMimeData* data) const {
    if (!source || !ContactFrame) return false;
    if (source == ContactFrame->TreeView1) return true;
    return source == ContactFrame->LocalPhoneBookList && data &&
           data->hasFormat(TContactTreeFrame::kContactsMime);
}

void TSelectTimeForm::DropEntries(const QObject* source, const QMimeData* data,
                                  const QPoint& at) {
    if (!AcceptsDrop(source, data)) return;
    // Null when the drop lands below the last row or on an empty list; the entries are then
    // appended.
    QTreeWidgetItem* before = ToCallListView->itemAt(at);
    std::vector<CContact*> entries;
    if (source == ContactFrame->TreeView1) {
        // A folder: every entry its list shows.
        for (int i = 0; i < ContactFrame->LocalPhoneBookList->topLevelItemCount(); ++i)
            if (CContact* entry =
                    TContactTreeFrame::EntryOf(ContactFrame->LocalPhoneBookList->topLevelItem(i)))
                entries.push_back(entry);
    } else if (CContacts* store = ContactFrame->Store()) {
        // Ids are looked up again in the store, and one that no longer finds an entry is passed
        // over.
        for (const std::string& id : idsOf(data->data(TContactTreeFrame::kContactsMime)))
            if (CContact* entry = store->FindByGuid(id)) entries.push_back(entry);
    }
    AddEntries(entries, before);
}

void TSelectTimeForm::ManualEditChange() {
    // Only the number is required; AddButtonClick fills in a missing name.
    AddButton->setEnabled(!ManualAddEdit->text().isEmpty());
}

void TSelectTimeForm::AddButtonClick() {
    // Tested here too, as this public handler can be called without going through the button.
    if (ManualAddEdit->text().isEmpty()) return;
    const QString name = ManualNameEdit->text();
    AddPeopleRow(name.isEmpty() ? std::string("Someone") : s(name), s(ManualAddEdit->text()));
}

void TSelectTimeForm::PeopleMenuPopup() {
    DeletePeopleMenu->setEnabled(!ToCallListView->selectedItems().isEmpty());
}

void TSelectTimeForm::DeletePeopleClick() {
    // selectedItems returns a list of its own, so deleting rows does not disturb the loop.
    // Deleting an item also takes it out of the tree.
    const QList<QTreeWidgetItem*> rows = ToCallListView->selectedItems();
    for (QTreeWidgetItem* row : rows)
        delete row;
    PeopleMenuPopup();
}

void TSelectTimeForm::ChangeNumberClick() {
    QTreeWidgetItem* row = ToCallListView->currentItem();
    // The current row need not be a selected one, for instance after Ctrl+click clears it. The
    // first selected row is then used, and with no selection nothing happens.
    if (!row || !row->isSelected()) {
        const QList<QTreeWidgetItem*> rows = ToCallListView->selectedItems();
        row = rows.isEmpty() ? nullptr : rows.front();
    }
    if (!row) return;
    std::string number = s(row->text(1));
    if (!askText(number, "Change Number", 32)) return;
    row->setText(1, q(CTString::RemoveLineBreaks(number)));
}

void TSelectTimeForm::ImportClick() {
    const ContactsFileChooserHook chooser = GetContactsHooks().chooseFile;
    if (!chooser) return;
    ContactsFileChoice choice;
    choice.Title = "Get tab delimited file";
    choice.Filter = "Text Files|*.txt;*.csv";
    const std::string file = chooser(this, choice);
    if (file.empty()) return;
    CTFile reader;
    const std::vector<std::vector<std::string>> records =
        reader.ReadDelimitedFile(file, '\t', kMaxImport);
    std::string preview;
    // Only the first five records are looked at, and those with fewer than two fields are left
    // out. If none of the five has two fields, the preview stays empty and the import ends with
    // the message below.
    for (std::size_t i = 0; i < records.size() && i < std::size_t(kPreviewRecords); ++i)
        if (records[i].size() >= 2) preview += records[i][0] + "\t" + records[i][1] + "\r\n";
    if (preview.empty()) {
        ShowPlainBox("Did not import any records. Make sure each line in the file is in the form "
                     "NAME t NUMBER where t is a tab character.",
                     "", kBoxOk);
        return;
    }
    if (!AskContactsQuestion("Does this look correct?\r\n\r\n" + preview)) return;
    // From here every record read becomes a row, not just those previewed; a missing name or
    // number is left empty.
    for (const std::vector<std::string>& record : records)
        AddPeopleRow(record.empty() ? std::string() : record[0],
                     record.size() > 1 ? record[1] : std::string());
}

// --- Times to call -----------------------------------------------------------------------------

std::string TSelectTimeForm::CallRowText(TDateTime when) {
    std::string word;
    std::string time;
    if (when.DateOnly() == TDateTime::Today()) {
        // The evening starts at 18:00: 17:59 today reads "Today", 18:00 reads "Tonight".
        word = when.Hour() > 17 ? "Tonight" : "Today";
        time = LongTimeText(when);
    } else {
        word = CTTime().DayName(when);
        if (!word.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        time = ShortDateText(when) + " " + LongTimeText(when);
    }
    return padded(word, 9) + " " + time;
}

// The pointer is stored in the row as an integer, so it may be followed only while calls_ still
// holds that call. A row without the data gives null.
CBlindDateCall* TSelectTimeForm::callOf(const QTreeWidgetItem* row) const {
    return row ? reinterpret_cast<CBlindDateCall*>(row->data(0, kCallRole).value<quintptr>())
               : nullptr;
}

QTreeWidgetItem* TSelectTimeForm::rowOf(const CBlindDateCall* call) const {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (callOf(ListView1->topLevelItem(i)) == call) return ListView1->topLevelItem(i);
    return nullptr;
}

// Rebuilds all rows from calls_, so it must follow each change to the calls. The selection is
// remembered as a call, not as a row, because clear() deletes the rows. After DeleteTimeClick that
// call is already gone, which is why the pointer is only compared in rowOf and never followed.
void TSelectTimeForm::FillTimes() {
    const CBlindDateCall* selected = callOf(ListView1->currentItem());
    calls_.Sort();
    ListView1->clear();
    const QIcon passed = style()->standardIcon(QStyle::SP_DialogApplyButton);
    for (int i = 0; i < calls_.Count(); ++i) {
        CBlindDateCall* call = calls_.Item(i);
        auto* row = new QTreeWidgetItem(ListView1);
        row->setText(0, QString::number(i + 1));
        row->setText(1, q(CallRowText(call->TIME)));
        row->setData(0, kCallRole, QVariant::fromValue(reinterpret_cast<quintptr>(call)));
        // Worked out at filling time; the role keeps the same answer as the icon in a readable
        // form.
        const bool before = CScheduleTime::IsBeforeNow(call->TIME);
        row->setData(0, kPassedRole, before);
        if (before) row->setIcon(0, passed);
    }
    if (QTreeWidgetItem* row = rowOf(selected)) ListView1->setCurrentItem(row);
    UpdateTimeButtons();
}

void TSelectTimeForm::UpdateTimeButtons() {
    const bool any = ListView1->currentItem() && ListView1->currentItem()->isSelected();
    for (QPushButton* b : {DeleteTimeButton, EditTimeButton})
        b->setEnabled(any);
    for (QAction* a : {DeleteTimeMenu, EditTimeMenu})
        a->setEnabled(any);
}

void TSelectTimeForm::AddTimeClick() {
    // The call is added first so that its own initial TIME can be offered in the picker; a cancel
    // takes it out again.
    CBlindDateCall* call = calls_.Add();
    const TDateTime picked = pick("", call->TIME);
    // Cancel gives 0. Testing the date part also turns away a bare time such as 0.75, which has no
    // day.
    if (picked.DateOnly().value <= 0) {
        calls_.Remove(call);
        return;
    }
    call->TIME = picked;
    FillTimes();
}

void TSelectTimeForm::EditTimeClick() {
    CBlindDateCall* call = callOf(ListView1->currentItem());
    if (!call) return;
    const TDateTime picked = pick("", call->TIME);
    if (picked.DateOnly().value <= 0) return;
    call->TIME = picked;
    FillTimes();
}

void TSelectTimeForm::DeleteTimeClick() {
    CBlindDateCall* call = callOf(ListView1->currentItem());
    if (!call) return;
    calls_.Remove(call);
    FillTimes();
}

// Adds to calls_ without touching the rows, which appear at the next FillTimes. The message is set
// even when either question is cancelled.
void TSelectTimeForm::SetupBlindDate() {
    const TDateTime start =
        pick("Time your date starts", TDateTime::Now() + 7200.0 / 86400.0);
    if (start.DateOnly().value > 0) {
        std::string hours;
        // Three digits at most: a typing slip cannot make thousands of calls.
        if (askText(hours, "How many hours do you think your date will last? ", 3)) {
            // The clamp holds even if an AskText seam ignores the length limit: "-3" or plain
            // words give 0 and add no calls.
            const int n = std::clamp(leadingNumber(q(hours)), 0, 999);
            TDateTime when = start;
            for (int i = 0; i < n; ++i) {
                // The first call falls on the start itself and each later one follows the previous
                // by a new gap in seconds, turned into days. Three calls from 19:00 with gaps of
                // 2400 and 3000 fall at 19:00, 19:40 and 20:30.
                if (i > 0) when = when + double(randomGap()) / 86400.0;
                CBlindDateCall* call = calls_.Add();
                call->TIME = when;
            }
        }
    }
    GreetingFrame->SetGreetingFile(kBlindDateMessage);
}

// --- Daily preview -----------------------------------------------------------------------------

std::string TSelectTimeForm::DailyPreviewText() const {
    // Empty, non-numeric, zero or negative text counts as every day. With 3 and a first date of 1
    // May, the ten lines run 1, 4, 7 and so on to 28 May.
    const int wait = std::max(leadingNumber(AltRescheduleEdit->text()), 0);
    const int step = wait == 0 ? 1 : wait;
    const TDateTime first = dateOf(DailyTimePicker->date());
    const TDateTime time = timeOf(DailyDateTimePicker->time());
    std::string text = "Will execute on these dates:\r\n\r\n";
    CTTime words;
    for (int i = 0; i < 10; ++i) {
        const TDateTime when = TDateTime::Compose(first + double(i * step), time);
        text += padded(words.DayName(when), 15) + " " + dateTimeText(when) + "\r\n";
    }
    text += "\r\nDoes not stop here i.e. will continues forever.";
    return text;
}

void TSelectTimeForm::SpeedButton1Click() {
    ShowPlainBox(DailyPreviewText(), "", kBoxOk);
}
