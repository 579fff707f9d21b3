// The Remote Messaging page (access code, message sources, review keys and texts) and the Remote
// Options page of the mailbox properties dialog.

#include "setup/mailboxpropertiesform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/seams.h"
#include "telephony/edittextform.h"
#include "widgets/stringseditorform.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// The list offers the ten digits and the star. Because the box is editable, loadMessaging can also
// show a stored key outside that list, where a read-only combo box would ignore setCurrentText.
// saveMessaging reads the text back, not the index.
QComboBox* keyCombo(const char* name, const char* hint = nullptr) {
    auto* box = named(new QComboBox, name);
    box->setEditable(true);
    for (const char* key : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*"}) box->addItem(key);
    if (hint) box->setToolTip(hint);
    return box;
}

// One above Qt::UserRole, because setRemoteRow keeps the image number of the same column 0 under
// Qt::UserRole. With a single role, that later setData would overwrite the record pointer that
// optionOfRow reads.
constexpr int kOptionRole = Qt::UserRole + 1;

} // namespace

QWidget* TMailBoxPropertiesForm::buildMessagingPage() {
    auto* page = named(new QWidget, "RemoteMessagingTab");
    auto* v = new QVBoxLayout(page);
    MessagingPages = named(new QTabWidget, "MessagingPages");
    v->addWidget(MessagingPages);

    auto* access = named(new QWidget, "AccessTab");
    auto* a = new QVBoxLayout(access);
    a->addWidget(formkit::textMemo("AccessMemo", access, 4));
    access->findChild<formkit::TextMemo*>("AccessMemo")
        ->setPlainText("Call in, go to the mailbox you want to check message for then enter the "
                       "access code specified here. You can enter the access code at anytime "
                       "during the greeting or recording message.");
    auto* form = new QFormLayout;
    MessagePasswordEdit = named(new QLineEdit, "MessagePasswordEdit");
    MessagePasswordEdit->setEchoMode(QLineEdit::Password);
    form->addRow("Your access code ", MessagePasswordEdit);
    RemoteMailBoxList = named(new QListWidget, "RemoteMailBoxList");
    RemoteMailBoxList->setSelectionMode(QAbstractItemView::MultiSelection);
    form->addRow("I want hear messages from these mailboxes ", RemoteMailBoxList);
    CurrentMessageComboBox = keyCombo("CurrentMessageComboBox",
                                      "Every time this is pressed will rewind the message 20 percent");
    ForwardMessageComboBox = keyCombo("ForwardMessageComboBox",
                                      "Every time this is pressed will forward the message 20 percent");
    PreviousMessageComboBox = keyCombo("PreviousMessageComboBox");
    NextMessageComboBox = keyCombo("NextMessageComboBox");
    DeleteMessageComboBox =
        keyCombo("DeleteMessageComboBox", "Will remove the call from the incoming call history");
    RemoveMessageComboBox = keyCombo("RemoveMessageComboBox", "Will mark the call as read but will "
                                                              "not remove it from the incoming call history");
    form->addRow("To rewind the current message", CurrentMessageComboBox);
    form->addRow("To fast forward the current message", ForwardMessageComboBox);
    form->addRow("To hear the previous message", PreviousMessageComboBox);
    form->addRow("To hear the next message", NextMessageComboBox);
    form->addRow("To permanently remove the message", DeleteMessageComboBox);
    form->addRow("To clear but not delete a message", RemoveMessageComboBox);
    a->addLayout(form);
    MessagingPages->addTab(access, "Access");

    auto* text = named(new QWidget, "TextTab");
    auto* t = new QVBoxLayout(text);
    MessageStringsEditorForm = named(new TStringsEditorForm(text), "MessageStringsEditorForm");
    MessageStringsEditorForm->OnProperties = [this](TStringsEditorForm&, int row) {
        MessageStringsProperties(row);
    };
    t->addWidget(MessageStringsEditorForm);
    StringsDefaultButton = formkit::button("StringsDefaultButton", "Default", text);
    t->addWidget(StringsDefaultButton, 0, Qt::AlignRight);
    // The strings come from a node newly built for this profile, or for "Default" when Profile is
    // empty, and replace whatever is in the editor's rows. The mailbox gets them when
    // saveMessaging runs on OK.
    connect(StringsDefaultButton, &QPushButton::clicked, this, [this] {
        CMailBoxNode fresh(Profile.empty() ? "Default" : Profile);
        MessageStringsEditorForm->SetStrings(fresh.STRINGS2.Lines);
    });
    MessagingPages->addTab(text, "Text");
    return page;
}

QWidget* TMailBoxPropertiesForm::buildRemoteOptionsPage() {
    auto* page = named(new QWidget, "RemoteOptionsTab");
    auto* v = new QVBoxLayout(page);
    auto* memo = formkit::textMemo("RemoteOptionsMemo", page, 6);
    memo->setPlainText(
        "Remote options allow your callers to access additional features based on tones they "
        "send, if they leave a message or enter this mailbox. Right click in the list below for "
        "menu.\n\nWhen a caller enters a tone(s) Dovrin first checks to if the tones match the "
        "access code to check messages then the code for previous mailbox then these keys are "
        "checked and lastly mailbox access codes i.e is caller trying to go to another mailbox.");
    v->addWidget(memo);
    RemoteAccessListView = named(new QTreeWidget, "RemoteAccessListView");
    RemoteAccessListView->setColumnCount(4);
    RemoteAccessListView->setHeaderLabels({"", "Key", "Description", "Additional values"});
    RemoteAccessListView->setRootIsDecorated(false);
    RemoteAccessListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    RemoteAccessListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RemoteAccessListView->setAlternatingRowColors(true);
    RemoteAccessListView->setStyleSheet("QTreeView { alternate-background-color: #FFFFFF; "
                                        "background-color: #F0F0F0; }");
    RemoteAccessListView->setContextMenuPolicy(Qt::CustomContextMenu);
    RemoteAccessListView->header()->setSectionsClickable(true);
    v->addWidget(RemoteAccessListView);
    RemotePopupMenu = new QMenu(this);
    QAction* add = RemotePopupMenu->addAction("New", this, [this] { RemoteNewClick(); });
    add->setObjectName("RemoteNew");
    QAction* del = RemotePopupMenu->addAction("Delete", this, [this] { RemoteDeleteClick(); });
    del->setObjectName("RemoteDelete");
    QAction* props =
        RemotePopupMenu->addAction("Properties", this, [this] { RemotePropertiesClick(); });
    props->setObjectName("RemoteProperties");
    // The menu's command to start with, where it is seen: the list is empty at first.
    auto* newButton = named(new QToolButton, "RemoteNewButton");
    newButton->setDefaultAction(add);
    newButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* row = new QHBoxLayout;
    row->addWidget(newButton);
    row->addStretch(1);
    v->addLayout(row);
    connect(RemoteAccessListView, &QWidget::customContextMenuRequested, this,
            [this, del, props](const QPoint& at) {
                // Delete and Properties need a row, so their state is worked out just before the
                // menu opens. New stays enabled, as an empty list requires.
                const bool selected = !RemoteAccessListView->selectedItems().isEmpty();
                del->setEnabled(selected);
                props->setEnabled(selected);
                // For a scrolling view the requested position is in viewport coordinates, so the
                // viewport does the mapping; mapping from the tree itself would be off by the
                // height of the header.
                RemotePopupMenu->popup(RemoteAccessListView->viewport()->mapToGlobal(at));
            });
    connect(RemoteAccessListView, &QTreeWidget::itemDoubleClicked, this,
            [this] { RemotePropertiesClick(); });
    connect(RemoteAccessListView->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { RemoteHeaderClick(column); });
    return page;
}

// --- Remote Messaging -----------------------------------------------------------------------

void TMailBoxPropertiesForm::loadMessaging() {
    MessagePasswordEdit->setText(QString::fromStdString(MailBox->MsgCode));
    RemoteMailBoxList->clear();
    if (MailBoxes)
        for (int i = 0; i < MailBoxes->Count(); ++i) {
            CMailBoxNode* m = MailBoxes->Items(i);
            const bool self = m == MailBox;
            // A mailbox its owner keeps out of others' lists is not offered here.
            if (!self && (m->SecurityFlags & kSecNotListable)) continue;
            // The item is created inside the list because setSelected has no effect on an item
            // without one. The GUID goes into Qt::UserRole, since saveMessaging stores GUIDs and
            // the visible text may be just "This mailbox".
            auto* row = new QListWidgetItem(
                QString::fromStdString(self ? "This mailbox" : m->Name), RemoteMailBoxList);
            row->setData(Qt::UserRole, QString::fromStdString(m->GUID));
            row->setSelected(self || MailBox->HasMsgSource(m->GUID));
        }
    CurrentMessageComboBox->setCurrentText(QString::fromStdString(MailBox->MsgRewind));
    ForwardMessageComboBox->setCurrentText(QString::fromStdString(MailBox->MsgForward));
    PreviousMessageComboBox->setCurrentText(QString::fromStdString(MailBox->MsgPrevious));
    NextMessageComboBox->setCurrentText(QString::fromStdString(MailBox->MsgNext));
    DeleteMessageComboBox->setCurrentText(QString::fromStdString(MailBox->MsgDelete));
    RemoveMessageComboBox->setCurrentText(QString::fromStdString(MailBox->MsgClear));
    MessageStringsEditorForm->Descriptions = &Strings;
    MessageStringsEditorForm->SetStrings(MailBox->STRINGS2.Lines);
}

// Writes only to the node passed in, never to the MailBox member, because the timer also comes
// here through SaveToMailbox with a scratch node.
void TMailBoxPropertiesForm::saveMessaging(CMailBoxNode& mailbox) {
    mailbox.MsgCode = MessagePasswordEdit->text().toStdString();
    // Sources are collected in row order. With three rows of which the first and third are
    // selected, the vector holds the GUIDs of rows 0 and 2. No selection gives an empty vector.
    std::vector<std::string> sources;
    for (int i = 0; i < RemoteMailBoxList->count(); ++i)
        if (RemoteMailBoxList->item(i)->isSelected())
            sources.push_back(RemoteMailBoxList->item(i)->data(Qt::UserRole).toString().toStdString());
    mailbox.MsgGUID = JoinMailboxList(sources);
    mailbox.MsgRewind = CurrentMessageComboBox->currentText().toStdString();
    mailbox.MsgForward = ForwardMessageComboBox->currentText().toStdString();
    mailbox.MsgPrevious = PreviousMessageComboBox->currentText().toStdString();
    mailbox.MsgNext = NextMessageComboBox->currentText().toStdString();
    mailbox.MsgDelete = DeleteMessageComboBox->currentText().toStdString();
    mailbox.MsgClear = RemoveMessageComboBox->currentText().toStdString();
    mailbox.STRINGS2.Lines = MessageStringsEditorForm->GetStrings();
}

// Edits one string of the Text page. The sample text comes from a freshly built node, so it does
// not follow what the user has changed in the row. The row is rewritten only if EditText returns
// 1; otherwise result is dropped.
void TMailBoxPropertiesForm::MessageStringsProperties(int row) {
    if (row < 0) return;
    CMailBoxNode fresh(Profile.empty() ? "Default" : Profile);
    char key[16];
    // The number is padded to two digits: row 0 gives "STR100", row 7 "STR107" and row 12
    // "STR112". The key therefore depends on the row order of the editor.
    std::snprintf(key, sizeof key, "STR1%02d", row);
    CMailboxTags tags;
    FillPreviewTags(tags);
    tags.SampleText = fresh.STRINGS2.ReadString(key, "");
    std::string result;
    MailboxTagList list(tags);
    if (EditText(MessageStringsEditorForm->Caption(row), &list, Speech, result) == 1)
        MessageStringsEditorForm->SetCaption(row, result);
}

// --- Remote Options -------------------------------------------------------------------------

CRemote* TMailBoxPropertiesForm::optionOfRow(QTreeWidgetItem* row) const {
    if (!row) return nullptr;
    // The stored pointer is compared with the records in Remotes before it is used, so one that is
    // no longer in the list yields null. Callers take null as nothing to edit or remove.
    auto* option = static_cast<CRemote*>(row->data(0, kOptionRole).value<void*>());
    for (int i = 0; i < Remotes.Count(); ++i)
        if (Remotes.Items(i) == option) return option;
    return nullptr;
}

// Fills every column from the record as it is at this moment, for loaded, new and edited options
// alike, so it has to be called again after a change to the record. The key column stays blank
// unless the mode is ByKey, even if KY holds a key.
void TMailBoxPropertiesForm::setRemoteRow(QTreeWidgetItem* row, CRemote* option) {
    row->setData(0, kOptionRole, QVariant::fromValue(static_cast<void*>(option)));
    row->setText(1, QString::fromStdString(option->IV == ByKey ? option->KY : std::string()));
    row->setText(2, QString::fromStdString(option->TypeName()));
    std::string values;
    // For this type value 0 is a mailbox GUID, so the mailbox's current name is looked up for
    // display. "Error" appears if no mailbox has that GUID or if MailBoxes is null.
    if (option->Type == GoToMailBox) {
        CMailBoxNode* target = MailBoxes ? MailBoxes->FindByGUID(option->GetValue(0)) : nullptr;
        values = target ? target->Name : "Error";
    } else {
        values = option->Summary();
    }
    row->setText(3, QString::fromStdString(values));
    // State images 12, 13, 14 stand for the invoke modes.
    static const char* const kModes[] = {"By key", "On entering", "After a message"};
    // The range check keeps the index inside kModes. Mode 0 gives image 12 and mode 2 gives 14,
    // while a mode outside 0 to 2 gets an empty tooltip and -1.
    row->setToolTip(0, option->IV >= 0 && option->IV <= 2 ? kModes[option->IV] : "");
    row->setData(0, Qt::UserRole, option->IV >= 0 && option->IV <= 2 ? 12 + option->IV : -1);
}

void TMailBoxPropertiesForm::FillRemoteList() {
    RemoteAccessListView->clear();
    for (int i = 0; i < Remotes.Count(); ++i)
        setRemoteRow(new QTreeWidgetItem(RemoteAccessListView), Remotes.Items(i));
    sortRemoteList();
}

// Takes the rows out, orders them and puts them back. takeTopLevelItem hands ownership to this
// code, so each row taken must be added again. The row pointers stay valid, but the selection is
// lost, so RemoteNewClick selects its row after sorting.
void TMailBoxPropertiesForm::sortRemoteList() {
    const int column = SortColumn;
    const bool ascending = SortAscending;
    std::vector<QTreeWidgetItem*> rows;
    while (RemoteAccessListView->topLevelItemCount() > 0)
        rows.push_back(RemoteAccessListView->takeTopLevelItem(0));
    // A stable sort leaves rows with equal keys in their present order, in both directions, since
    // negating 0 changes nothing. Column 3 has no rule here, so its rows compare as equal.
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        int c = 0;
        if (column == 0)
            c = int(a->text(0).size()) - int(b->text(0).size());
        else if (column == 1 || column == 2)
            c = a->text(column).toStdString().compare(b->text(column).toStdString());
        // For keys "2" and "5" c is negative, and negating it puts "5" first. The comparison is by
        // characters, so in ascending order "10" comes before "9".
        if (!ascending) c = -c;
        return c < 0;
    });
    for (QTreeWidgetItem* row : rows) RemoteAccessListView->addTopLevelItem(row);
}

// Each click flips the direction, even when it lands on another column than the last one.
void TMailBoxPropertiesForm::RemoteHeaderClick(int column) {
    SortAscending = !SortAscending;
    SortColumn = column;
    sortRemoteList();
}

// The record is added before the dialog opens, because the dialog works on it in place. If the
// dialog is cancelled the record is taken out again, so no half-made option stays in Remotes.
void TMailBoxPropertiesForm::RemoteNewClick() {
    CRemote* option = Remotes.Add();
    option->MT = option->DefaultMenuText();
    if (!ShowRemoteProperties(this, MailBoxes, option, MailBox, Speech)) {
        Remotes.Remove(option);
        return;
    }
    auto* row = new QTreeWidgetItem(RemoteAccessListView);
    setRemoteRow(row, option);
    sortRemoteList();
    RemoteAccessListView->clearSelection();
    row->setSelected(true);
    RemoteAccessListView->setCurrentItem(row);
    ScheduleUpdate();
}

// The current row need not be selected, for example after Ctrl+click has deselected it, so it is
// used only while selected; otherwise the first selected row is taken. With none, optionOfRow
// returns null and nothing happens.
void TMailBoxPropertiesForm::RemotePropertiesClick() {
    QTreeWidgetItem* row = RemoteAccessListView->currentItem();
    if (!row || !row->isSelected()) {
        const auto selected = RemoteAccessListView->selectedItems();
        row = selected.isEmpty() ? nullptr : selected.front();
    }
    CRemote* option = optionOfRow(row);
    if (!option) return;
    if (ShowRemoteProperties(this, MailBoxes, option, MailBox, Speech)) {
        setRemoteRow(row, option);
        ScheduleUpdate();
    }
}

void TMailBoxPropertiesForm::RemoteDeleteClick() {
    const auto selected = RemoteAccessListView->selectedItems();
    if (selected.isEmpty()) return;
    // One answer covers all selected rows. Only the dialog's own Remotes changes here; the mailbox
    // keeps its options until OK.
    if (ShowMsgBox("Delete this remote access option?", 0, "Yes", MsgBoxDefault::Ok, "No") !=
        MsgBoxResult::Ok)
        return;
    // The record has to be found before the row goes, since the pointer to it is stored in the
    // row. Deleting a QTreeWidgetItem also takes it out of the tree, and the loop runs over a
    // separate list, so it is not disturbed.
    for (QTreeWidgetItem* row : selected) {
        if (CRemote* option = optionOfRow(row)) Remotes.Remove(option);
        delete row;
    }
    ScheduleUpdate();
}
