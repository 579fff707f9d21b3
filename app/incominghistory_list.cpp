// The "Incoming Call History" page: the list of received calls over the record list, its
// refresh, sorting and painting, its tool buttons, status panels and pop-up menu, and what the
// user does with calls there (listen, save, note, mark, delete, call back, phone book, export).
//
// Rows hold record handles. Every walk that shows a dialog (listening, deleting) takes the
// handles first and looks each record up again after every step, since calls come and go and
// the list may be trimmed while a dialog waits.

#include "app/incominghistory.h"

#include "app/filechooser.h"
#include "app/incominglist.h"
#include "app/mainform.h"
#include "app/phonebooktab.h"
#include "app/raisedflag.h"
#include "app/wiring.h"
#include "contacts/contacts.h"
#include "contacts/weblookup.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/listcolumns.h"
#include "foundation/gui/listexport.h"
#include "foundation/gui/makemp3form.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/mprint.h"
#include "foundation/gui/twindow.h"
#include "mailbox/caller.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/edittextform.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace {

// The time comes from the platform seam, in seconds, the unit in which the window's refresh and
// selection count are scheduled below.
std::int64_t now() {
    return platform::clock().unixTime();
}

// Bytes are compared as unsigned, so the bytes of a UTF-8 letter count as visible while spaces,
// tabs and control characters do not. Empty text and " \t" both give false.
bool hasVisibleCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// One more part of a row's key.
std::uint64_t mixKey(std::uint64_t key, std::string_view bytes) {
    // The old key takes part in the mix, so the order of the parts matters as well as their
    // content. std::hash need only be stable within one run of the program, so these keys are fit
    // for memory, not for a file.
    const std::uint64_t h = std::hash<std::string_view>{}(bytes);
    return key ^ (h + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2));
}

// Hashes the raw bytes of the value, so a change in any field of a record passed here changes the
// key. The assertion keeps out types such as std::string, whose bytes hold pointers rather than
// the text itself.
template <typename T> std::uint64_t mixValue(std::uint64_t key, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return mixKey(key, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

// The fallback for the "CHDateFmt" setting: the locale's short date, a space and its long time
// format. It yields a format string for QDateTime, not a formatted date.
std::string defaultDateFormat() {
    const QLocale locale;
    return (locale.dateFormat(QLocale::ShortFormat) + " " + locale.timeFormat(QLocale::LongFormat))
        .toStdString();
}

// The rows of the list as the export functions see them, in view order.
class IncomingRows : public CListRows {
public:
    // The handles and the selection are taken once, here, but the texts are read from the model at
    // each call. A row removed while an export runs therefore gives empty text and does not shift
    // the rows after it.
    explicit IncomingRows(IncomingHistory& form)
        : form_(form), rows_(form.IncomingRowsInViewOrder()) {
        const auto selected = form.SelectedIncomingRows();
        selected_.insert(selected.begin(), selected.end());
    }
    int RowCount() const override { return int(rows_.size()); }
    std::string Caption(int row) const override { return text(row, 0); }
    // The first column is the caption and the rest are sub-items, so sub-item 0 is column 1, the
    // caller, and sub-item 5 is column 6, the note.
    int SubItemCount(int) const override { return TIncomingCallModel::kColumns - 1; }
    std::string SubItem(int row, int index) const override { return text(row, index + 1); }
    bool Selected(int row) const override { return selected_.count(rows_[std::size_t(row)]); }
    void AddRow(const std::string&, const std::vector<std::string>&) override {}

private:
    std::string text(int row, int column) const {
        const int r = form_.Model()->RowOf(rows_[std::size_t(row)]);
        return r < 0 ? std::string()
                     : form_.Model()->Row(r).Texts[std::size_t(column)].toStdString();
    }
    IncomingHistory& form_;
    std::vector<std::uint64_t> rows_;
    std::set<std::uint64_t> selected_;
};

// The object name set here is the key MenuItem searches by, so renaming a button breaks the code
// that asks for it by name.
QAction* toolAction(QToolBar* bar, const char* name, const QString& caption, const char* icon) {
    QAction* a = bar->addAction(formkit::themeIcon(icon), caption);
    a->setObjectName(name);
    return a;
}

} // namespace

// =============================================================================================
// Construction of the list, its menu and its panels

const std::vector<int>& IncomingHistory::IncomingDesignWidths() {
    // Widths in the model's column order: mailbox, caller, number, time, length, result, note. The
    // table is built at the first call and lives until the program ends, so the returned reference
    // stays good.
    static const std::vector<int> widths{60, 140, 100, 130, 55, 160, 200};
    return widths;
}

// The buttons are made before the list because UpdateHistoryButtons, which the list's signals lead
// to, uses them without a null check. The slots are connected last, when both the buttons and the
// list exist.
QTreeView* IncomingHistory::BuildControls(QWidget* parent, QToolBar* toolBar) {
    AddToPhoneBookButton = toolAction(toolBar, "AddToPhoneBookButton", "Phone Book", "contact-new");
    AddToPhoneBookButton->setToolTip("Add To Phone Book");
    EditCallerPhoneBookButton =
        toolAction(toolBar, "EditCallerPhoneBookButton", "Edit", "document-properties");
    EditCallerPhoneBookButton->setToolTip("Edit Caller Phone Book");
    DeleteCallerButton = toolAction(toolBar, "DeleteCallerButton", "Delete", "edit-delete");
    CallCallerButton = toolAction(toolBar, "CallCallerButton", "Call", "call-start");
    NewMessagesButton = toolAction(toolBar, "NewMessagesButton", "New", "mail-unread");
    RemoveMessagesButton = toolAction(toolBar, "RemoveMessagesButton", "Remove", "edit-clear");
    SaveWaveButton = toolAction(toolBar, "SaveWaveButton", "Save", "document-save");
    ViewAllFaxesButton =
        toolAction(toolBar, "ViewAllFaxesButton", "Faxes", "document-print-preview");
    BackupButton = toolAction(toolBar, "BackupButton", "Backup", "document-save-as");
    buildIncomingList(parent);
    connect(DeleteCallerButton, &QAction::triggered, this,
            &IncomingHistory::DeleteCallerButtonClick);
    connect(CallCallerButton, &QAction::triggered, this, &IncomingHistory::CallCallerButtonClick);
    connect(NewMessagesButton, &QAction::triggered, this,
            &IncomingHistory::ListenToNewMessagesMenuClick);
    connect(RemoveMessagesButton, &QAction::triggered, this,
            &IncomingHistory::RemoveMessagesButtonClick);
    connect(SaveWaveButton, &QAction::triggered, this, &IncomingHistory::SaveWaveButtonClick);
    // Add and Edit share one slot: EditCallerPhoneBookButtonClick looks the caller up itself and
    // decides between editing the entry and adding a new one.
    connect(AddToPhoneBookButton, &QAction::triggered, this,
            &IncomingHistory::EditCallerPhoneBookButtonClick);
    connect(EditCallerPhoneBookButton, &QAction::triggered, this,
            &IncomingHistory::EditCallerPhoneBookButtonClick);
    return ListView1;
}

void IncomingHistory::BuildPanels(QStatusBar* statusBar) {
    // Each tuple carries the address of a member pointer, so the loop creates the label and stores
    // it in its member at once. UpdateIncomingList and UpdateSelectionCount write to these labels
    // without a null check, so the panels must exist before either runs.
    for (auto [panel, name, width] :
         {std::tuple{&InListPanel, "InList", 100}, std::tuple{&SelectedPanel, "Selected", 100},
          std::tuple{&NewPanel, "New", 100}, std::tuple{&FourthPanel, "Panel4", 50}}) {
        *panel = formkit::valueLabel(name, statusBar);
        (*panel)->setMinimumWidth(width);
        statusBar->addWidget(*panel);
    }
    // A QLabel has no click signal, so eventFilter picks up the mouse release on the "New" panel
    // and starts listening from there.
    NewPanel->installEventFilter(this);
}

// Searches the tool buttons and the menu items by object name, first match wins. The submenus
// themselves are not in the list. Before BuildControls has run the pointers are null, which the
// test in the loop skips, and the answer is null.
QAction* IncomingHistory::MenuItem(const char* objectName) const {
    for (QAction* a : {AddToPhoneBookButton,
                       EditCallerPhoneBookButton,
                       DeleteCallerButton,
                       CallCallerButton,
                       NewMessagesButton,
                       RemoveMessagesButton,
                       SaveWaveButton,
                       ViewAllFaxesButton,
                       BackupButton,
                       LookupLink,
                       SetupLookupMenu,
                       ListenMenu,
                       SaveAsWaveMenu,
                       SaveAsMP3Menu,
                       PrintMenu,
                       ForwardFaxMenu,
                       NoteMenu,
                       RestoreToNewMenu,
                       CallMenu,
                       PropertiesMenu,
                       BlockMenu,
                       CopyMenu,
                       DeleteMenu,
                       DeleteAllMenu,
                       NotifyMenu,
                       IncomingViewNotepadMenu,
                       IncomingViewExcelMenu,
                       CallDetailsMenu,
                       SelectAllMenu,
                       PrintHistoryListMenu,
                       ShowMailboxNamesMenu,
                       ShowMailboxImagesMenu,
                       HighlightPhoneBookMenu})
        if (a && a->objectName() == QLatin1String(objectName)) return a;
    return nullptr;
}

bool IncomingHistory::eventFilter(QObject* watched, QEvent* event) {
    // Another font or style measures every row anew.
    if (watched == ListView1 &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        fitAll_ = true;
    // Returning true for a handled key stops the tree view from acting on it a second time. Other
    // keys fall through to the base class and reach the view as usual.
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            DeleteCallerButtonClick();
            return true;
        }
        // Tests the Ctrl bit alone, so Ctrl+Shift+A selects all rows as well.
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            SelectAllMenuClick();
            return true;
        }
    }
    if (watched == NewPanel && event->type() == QEvent::MouseButtonRelease) {
        ListenToNewMessagesMenuClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void IncomingHistory::readIncomingColumnWidths() {
    // Twelve fixed slots; SaveColumnWidths writes a block of the same size, and the two must
    // change together. Without a stored block the design widths set by buildIncomingList stay.
    std::int32_t widths[12] = {};
    if (!window_.Setup().ReadBinary("InColWidths", widths, sizeof widths)) return;
    for (int i = 0; i < ListView1->header()->count() && i < 12; ++i)
        if (widths[i] >= 0 && widths[i] < kMaxIncomingColumnWidth)
            ListView1->setColumnWidth(i, widths[i]);
    // A width stored narrower than its header (or with a smaller font) shows the header whole.
    FitListColumns(ListView1);
}

// Widths are stored as they are, and slots beyond the last column stay zero. The upper limit is
// applied on reading: a column saved at 700 is skipped there, because 700 is not below 600, and
// keeps its design width.
void IncomingHistory::SaveColumnWidths() {
    std::int32_t widths[12] = {};
    for (int i = 0; i < ListView1->header()->count() && i < 12; ++i)
        widths[i] = ListView1->columnWidth(i);
    window_.Setup().WriteBinary("InColWidths", widths, sizeof widths);
}

// Reads the same "SMBN" setting that the "Show Mailbox Names" item writes, with on as the default.
// The model must exist already, so this belongs after BuildControls.
void IncomingHistory::ApplyOwnerCaption() {
    IncomingModel->SetOwnerCaption(window_.Setup().ReadInt("SMBN", "1") != 0 ? "Owner" : "");
}

// Builds from the inside out: model, sort proxy, view, signals, then the menu. The view sees the
// proxy alone, so a row number from the view has to pass mapToSource before it means anything to
// the model.
void IncomingHistory::buildIncomingList(QWidget* parent) {
    IncomingModel = new TIncomingCallModel(&CallRecords, this);
    IncomingProxy = new TIncomingSortProxy(this);
    IncomingProxy->setSourceModel(IncomingModel);
    // A sorted list places a new or changed row alone rather than sorting every row again.
    IncomingProxy->setDynamicSortFilter(true);
    // The proxy compares by record handle, not by row number, so ListView1Compare can reach the
    // records themselves as well as the texts shown.
    IncomingProxy->Compare = [this](std::uint64_t l, std::uint64_t r, int column) {
        return ListView1Compare(l, r, column);
    };
    // A row that goes from the model takes its record with it through ListView1Deletion. Removals
    // that should leave the records alone must run with Deleting raised.
    IncomingModel->OnRowDeleted = [this](std::uint64_t handle) { ListView1Deletion(handle); };
    // The model knows nothing of the view and asks for the selection through this hook. It reads
    // ListView1, which is set further down, so it must not be called before the view has been
    // built.
    IncomingModel->SelectedHandles = [this] { return SelectedIncomingRows(); };

    auto* view = new QTreeView(parent);
    view->setObjectName("ListView1");
    view->setModel(IncomingProxy);
    view->setRootIsDecorated(false);
    // Lets Qt take one row height for the whole list instead of measuring each row, which matters
    // with up to thousands of calls.
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setItemsExpandable(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDragEnabled(true);
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setToolTip("Right click for menu");
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->header()->setSectionsMovable(true);
    view->header()->setSectionsClickable(true);
    // The direction is kept in CallListSort and applied inside the comparison, while the proxy is
    // sorted ascending each time. Qt's own arrow would therefore point the same way for both
    // directions.
    view->header()->setSortIndicatorShown(false);
    const auto& widths = IncomingDesignWidths();
    for (int i = 0; i < TIncomingCallModel::kColumns && std::size_t(i) < widths.size(); ++i)
        view->setColumnWidth(i, widths[std::size_t(i)]);
    view->installEventFilter(this);
    ListView1 = view;

    connect(view->header(), &QHeaderView::sectionClicked, this,
            &IncomingHistory::ListView1ColumnClick);
    connect(view->header(), &QHeaderView::sectionMoved, this, [this] { ListView1ColumnDragged(); });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { ListView1DblClick(); });
    connect(view, &QAbstractItemView::clicked, this, [this] { UpdateHistoryButtons(); });
    // The count is put off by a second instead of being taken at each change. While a selection is
    // being dragged over many rows, each change sets the time again.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { window_.ScheduleSelectionCount(now() + 1); });
    // A refill drops the selection without a selection change: count again then too.
    connect(IncomingProxy, &QAbstractItemModel::modelReset, this,
            [this] { window_.ScheduleSelectionCount(now() + 1); });
    // The menu's texts and enabled states depend on the focused row, so they are set before the
    // menu appears. The position arrives in viewport coordinates, hence the mapping through the
    // viewport and not through the view.
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ListView1PopupMenuPopup();
        ListView1PopupMenu->popup(ListView1->viewport()->mapToGlobal(at));
    });

    // The pop-up menu.
    QMenu* m = new QMenu(&window_);
    m->setObjectName("ListView1PopupMenu");
    ListView1PopupMenu = m;
    auto item = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        return a;
    };
    LookupMenu = m->addMenu("Lookup");
    LookupMenu->setObjectName("LookupMenu");
    LookupLink = item(LookupMenu, "LookupLink", "");
    SetupLookupMenu = item(LookupMenu, "SetupLookupMenu", "Setup");
    m->addSeparator();
    ListenMenu = item(m, "ListenMenu", "Listen/View...");
    SaveAsWaveMenu = item(m, "SaveAsWaveMenu", "Save Wave/Tif...");
    SaveAsMP3Menu = item(m, "SaveAsMP3Menu", "Save MP3...");
    PrintMenu = item(m, "PrintMenu", "Print");
    ForwardFaxMenu = item(m, "ForwardFaxMenu", "Forward Fax");
    NoteMenu = item(m, "NoteMenu", "Add Note");
    RestoreToNewMenu = item(m, "RestoreToNewMenu", "Mark as New");
    m->addSeparator();
    CallMenu = item(m, "CallMenu", "Call");
    PropertiesMenu = item(m, "PropertiesMenu", "Properties...");
    BlockMenu = item(m, "BlockMenu", "Block...");
    m->addSeparator();
    CopyMenu = item(m, "CopyMenu", "Copy");
    SelectAllMenu = item(m, "SelectAllMenu", "Select All");
    DeleteMenu = item(m, "DeleteMenu", "Delete");
    DeleteAllMenu = item(m, "DeleteAllMenu", "Delete All ");
    m->addSeparator();
    NotifyMenu = item(m, "NotifyMenu", "Notify");
    ViewSelectedMenu = m->addMenu("View Selected Calls Using");
    ViewSelectedMenu->setObjectName("ViewSelectedMenu");
    IncomingViewNotepadMenu = item(ViewSelectedMenu, "IncomingViewNotepadMenu", "Notepad");
    IncomingViewExcelMenu = item(ViewSelectedMenu, "IncomingViewExcelMenu", "Excel");
    CallDetailsMenu = item(m, "CallDetailsMenu", "What Happened?");
    PrintHistoryListMenu = item(m, "PrintHistoryListMenu", "Print This List...");
    QMenu* viewMenu = m->addMenu("View");
    viewMenu->setObjectName("ListViewMenu");
    ShowMailboxNamesMenu = item(viewMenu, "ShowMailboxNamesMenu", "Show Mailbox Names");
    ShowMailboxImagesMenu = item(viewMenu, "ShowMailboxImagesMenu", "Show Mailbox Images");
    HighlightPhoneBookMenu =
        item(viewMenu, "HighlightPhoneBookMenu", "Highlight Call If In Phonebook");
    const std::pair<QAction*, const char*> viewItems[] = {{ShowMailboxNamesMenu, "SMBN"},
                                                          {ShowMailboxImagesMenu, "SMBI"},
                                                          {HighlightPhoneBookMenu, "HiPhoneItems"}};
    // Ties each checkable view item to its setting; a missing setting counts as on.
    for (const auto& [a, value] : viewItems) {
        a->setCheckable(true);
        // Set before toggled is connected, so showing the stored state neither writes the setting
        // back nor refills the list.
        a->setChecked(window_.Setup().ReadInt(value, "1") != 0);
        // Held as a string so that the comparison in the handler compares characters; two const
        // char pointers would be compared by address.
        const std::string name = value;
        connect(a, &QAction::toggled, this, [this, name](bool on) {
            window_.Setup().WriteString(name, on ? "1" : "0");
            if (name == "SMBN") {
                // Without names the first column needs room for the picture alone. The refill
                // below may widen it again: a column narrower than the last fit left it makes
                // fitIncomingColumns measure all rows.
                ListView1->setColumnWidth(0, on ? 100 : 25);
                IncomingModel->SetOwnerCaption(on ? "Owner" : "");
            }
            FillIncomingList(window_.MailBoxForm() ? window_.MailBoxForm()->SelectedGUID()
                                                   : std::string());
        });
    }
    // Both stay hidden until ListView1PopupMenuPopup finds a fax with a message under the focus.
    PrintMenu->setVisible(false);
    ForwardFaxMenu->setVisible(false);

    connect(LookupLink, &QAction::triggered, this, &IncomingHistory::LookupLinkClick);
    connect(SetupLookupMenu, &QAction::triggered, this, [this] { window_.SetupLookupMenuClick(); });
    connect(ListenMenu, &QAction::triggered, this, &IncomingHistory::ListenToMessageMenuClick);
    connect(SaveAsWaveMenu, &QAction::triggered, this, &IncomingHistory::SaveWaveButtonClick);
    connect(SaveAsMP3Menu, &QAction::triggered, this, &IncomingHistory::SaveAsMP3MenuClick);
    connect(NoteMenu, &QAction::triggered, this, &IncomingHistory::NoteMenuClick);
    connect(RestoreToNewMenu, &QAction::triggered, this, &IncomingHistory::RestoreToNewClick);
    connect(CallMenu, &QAction::triggered, this, &IncomingHistory::CallCallerButtonClick);
    connect(PropertiesMenu, &QAction::triggered, this,
            &IncomingHistory::EditCallerPhoneBookButtonClick);
    connect(CopyMenu, &QAction::triggered, this, &IncomingHistory::CopyToClipboardClick);
    connect(SelectAllMenu, &QAction::triggered, this, &IncomingHistory::SelectAllMenuClick);
    connect(DeleteMenu, &QAction::triggered, this, &IncomingHistory::DeleteCallerButtonClick);
    connect(DeleteAllMenu, &QAction::triggered, this, &IncomingHistory::DeleteAllClick);
    connect(IncomingViewNotepadMenu, &QAction::triggered, this,
            &IncomingHistory::IncomingViewNotepadClick);
    connect(IncomingViewExcelMenu, &QAction::triggered, this,
            &IncomingHistory::IncomingViewExcelMenuClick);
    connect(CallDetailsMenu, &QAction::triggered, this, &IncomingHistory::CallDetailsMenuClick);
    connect(PrintHistoryListMenu, &QAction::triggered, this,
            &IncomingHistory::PrintHistoryListClick);
}

void IncomingHistory::SetAlternateRowColor(const QColor& color) {
    IncomingModel->AlternateColor = color;
    // The colour is not part of a row's key, so a refresh would not notice the change; the rows
    // have to be announced as changed here.
    IncomingModel->RowsChanged();
}

// =============================================================================================
// Rows in the view

std::vector<std::uint64_t> IncomingHistory::IncomingRowsInViewOrder() const {
    std::vector<std::uint64_t> out;
    const int rows = IncomingProxy->rowCount();
    out.reserve(std::size_t(rows));
    // Goes from the view's row to the source row and then to the handle. Callers keep the handles
    // because row numbers shift as calls come and go, while a handle goes on naming the same
    // record.
    for (int i = 0; i < rows; ++i)
        out.push_back(
            IncomingModel->HandleAt(IncomingProxy->mapToSource(IncomingProxy->index(i, 0)).row()));
    return out;
}

std::vector<std::uint64_t> IncomingHistory::SelectedIncomingRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : ListView1->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // Qt gives the selected rows in no promised order, so they are sorted by view row. Selecting
    // row 5 and then row 2 puts row 2 first, and the commands that use front() act on the topmost
    // selected call.
    std::sort(rows.begin(), rows.end());
    std::vector<std::uint64_t> out;
    for (int r : rows)
        out.push_back(
            IncomingModel->HandleAt(IncomingProxy->mapToSource(IncomingProxy->index(r, 0)).row()));
    return out;
}

// The focused row is the view's current one, which need not be selected: a Ctrl+click can deselect
// a row and leave the focus on it. Zero stands for no focus, so callers test for it before asking
// for a row.
std::uint64_t IncomingHistory::FocusedIncomingRow() const {
    const QModelIndex current = ListView1->currentIndex();
    if (!current.isValid()) return 0;
    return IncomingModel->HandleAt(IncomingProxy->mapToSource(current).row());
}

// =============================================================================================
// Filling and refreshing

void IncomingHistory::FillIncomingList(const std::string& mailboxGuid) {
    // The list stays as it is while a messenger runs, as in UpdateIncomingList; RefreshIncomingRow
    // has no such test, so the call's own row can still change.
    if (window_.Call().State().Messenger) return;
    // A refill can arrive while a listening walk is inside PlayItem with a row object in hand.
    // Retired rows are therefore dropped only when no walk is running.
    if (listenDepth_ == 0) IncomingModel->DropRetiredRows();
    CMailBoxNodes* boxes = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    std::vector<std::uint64_t> shown;
    for (CallRecordNode& node : CallRecords) {
        RXCALL& r = node.Record;
        // With a mailbox chosen, its calls alone are shown. Otherwise the calls of all mailboxes
        // are, except those the branch below holds back, and a call whose mailbox no longer exists
        // is given to the first one.
        if (!mailboxGuid.empty()) {
            if (RXCALL::FieldText(r.MailBoxGUID) != mailboxGuid) continue;
        } else if (boxes) {
            CMailBoxNode* box = boxes->FindByGUID(RXCALL::FieldText(r.MailBoxGUID));
            if (box) {
                // In the combined view a mailbox with a password keeps its calls out until it has
                // been logged on to, which a nonzero LogOnMoment tells.
                if ((box->SecurityFlags & kSecPassword) && box->LogOnMoment == 0) continue;
            } else if (boxes->Count() > 0) {
                // This changes the record itself, not just the row. It needs at least one mailbox:
                // while the tree is still empty the calls keep their GUIDs and are not moved to a
                // wrong mailbox during loading.
                RXCALL::SetField(r.MailBoxGUID, boxes->Items(0)->GUID);
            }
        }
        shown.push_back(node.Handle());
    }
    // The records were collected in list order; reversed, the later ones stand at the top when no
    // column sorts the list.
    std::reverse(shown.begin(), shown.end());
    {
        // SyncRows drops the rows of calls that are no longer shown. Without this flag
        // ListView1Deletion would take each of them for a deletion by the user and remove its
        // record, so choosing one mailbox would erase the calls of the others.
        RaisedFlag quiet(Deleting);
        // The rows that stay keep what they show: the refresh below makes only the new ones.
        IncomingModel->SyncRows(shown);
        // A refill shows no selection, as when its rows were all made anew.
        ListView1->selectionModel()->clear();
    }
    window_.ScheduleSelectionCount(now() + 1);
    markMailboxCounts();
    UpdateIncomingList();
}

int IncomingHistory::stateImageOf(const RXCALL& r) const {
    // The picture numbers are tested all over this file: 6 message missing, 0 no message, 1 new
    // and 2 heard voice message, 3 new and 4 seen fax, 5 failed fax, -1 a fax with no file that
    // did not fail. A missing message outranks the rest.
    if (r.MessageMissing) return 6;
    const std::string file = RXCALL::FieldText(r.MessageFile);
    if (r.Kind == kRxFax) {
        if (file.empty()) return r.FaxFailed ? 5 : -1;
        if (r.Heard != 0) return 4;
        // The condition groups as (not failed or file exists) ? 3 : 5. An unseen fax that failed
        // but left its file on disk shows as 3, and as 5 once the file is gone. The disk is asked
        // only about failed faxes.
        return !r.FaxFailed || CTFile::FileExists(platform::diskPath(file)) ? 3 : 5;
    }
    if (file.empty()) return 0;
    return r.Heard != 0 ? 2 : 1;
}

void IncomingHistory::applyIncomingRow(int row, const RXCALL& r, const CMailBoxNode* mailbox,
                                       bool names, const QIcon& image, const std::string& caller,
                                       int state) {
    // Fills the row without telling the view and without touching its key. The caller sets the key
    // afterwards and has to announce the change.
    IncomingRowData& data = IncomingModel->EditRow(row);
    // With names switched off the cell is empty; with names on, a call whose mailbox was not found
    // reads "Unknown".
    data.Texts[0] = names ? (mailbox ? q(mailbox->Name) : QString("Unknown")) : QString();
    data.Image = image;
    data.Texts[1] = q(caller);
    data.Texts[2] = q(RXCALL::FieldText(r.Number));
    data.Texts[3] =
        QDateTime::fromSecsSinceEpoch(r.Time).toLocalTime().toString(q(incomingDateFormat_));
    data.StateImage = state;
    // Shown for voice calls with a message. Minutes are not padded but seconds are: 3725 seconds
    // give 1 hour, 62 % 60 = 2 minutes and 5 seconds, so "1:2:05".
    data.Texts[4] = r.Kind != kRxFax && !RXCALL::FieldText(r.MessageFile).empty()
                        ? q(platform::safeFormat("%d:%d:%02d", r.Length / 3600,
                                                 (r.Length / 60) % 60, r.Length % 60))
                        : QString();
    data.Texts[5] = q(CCaller::ResultText(r));
    data.Texts[6] = q(RXCALL::FieldText(r.Note));
}

QIcon IncomingHistory::mailboxIcon(const CMailBoxNode* mailbox) {
    CMailBoxNodes* boxes = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    if (!mailbox || !boxes) return {};
    // Two caches work together: refreshIcons_ answers for a mailbox already met in this refresh,
    // and pictureIcons_ keeps the icon of each picture from one refresh to the next.
    auto seen = refreshIcons_.find(mailbox);
    if (seen != refreshIcons_.end()) return seen->second.second;
    std::pair<qint64, QIcon> made{0, QIcon()};
    const int picture = boxes->AddPicture(mailbox->Image);
    if (picture >= 0 && std::size_t(picture) < boxes->Pictures().size()) {
        const QImage& image = boxes->Pictures()[std::size_t(picture)];
        // The subscript makes an empty icon for a picture seen for the first time, and the next
        // line fills it. Keeping that icon matters: one built anew would have another cache key,
        // the row keys would change, and each row would be made again at each refresh.
        QIcon& icon = pictureIcons_[image.cacheKey()];
        if (icon.isNull()) icon = QIcon(QPixmap::fromImage(image));
        made = {image.cacheKey(), icon};
    }
    // A mailbox without a picture is stored too, with key 0 and an empty icon, so it is not looked
    // up again for its other calls.
    refreshIcons_.emplace(mailbox, made);
    return made.second;
}

bool IncomingHistory::refreshRow(int row, const CallRecordNode& node, const CMailBoxNode* mailbox,
                                 bool names, bool images, const std::string& caller) {
    const RXCALL& r = node.Record;
    const QIcon image = images ? mailboxIcon(mailbox) : QIcon();
    // Worked out before the key and mixed into it, because it can change while the record does
    // not: the file of a failed fax may vanish from disk.
    const int state = stateImageOf(r);
    // Everything the row shows comes from these (and the highlight from the phone-book mark).
    std::uint64_t key = mixValue(0, r);
    key = mixKey(key, caller);
    key = mixKey(key, incomingDateFormat_);
    key = mixKey(key, names && mailbox ? std::string_view(mailbox->Name) : std::string_view());
    // Three yes/no facts packed into bits: names on and a known mailbox, but no phone book entry,
    // give 1 + 2 = 3. The mailbox bit tells a mailbox with an empty name from no mailbox, which
    // reads "Unknown".
    const std::int64_t marks = (names ? 1 : 0) | (mailbox ? 2 : 0) | (node.InPhoneBook ? 4 : 0);
    // All three are 64-bit, so the array has no padding whose stray bytes could change the key
    // from one call to the next.
    const std::array<std::int64_t, 3> more{marks, state, image.isNull() ? 0 : image.cacheKey()};
    key = mixValue(key, more);
    // Zero is reserved for "make this row again", which RemoveMessagesButtonClick asks for by
    // clearing the key, so a computed key must not be zero.
    if (key == 0) key = 1;
    if (IncomingModel->Row(row).Key == key) return false;
    // The key is stored after the texts. Should filling the row throw, the old key stays and the
    // next refresh tries again.
    applyIncomingRow(row, r, mailbox, names, image, caller, state);
    IncomingModel->EditRow(row).Key = key;
    return true;
}

// One row's texts; the whole list's refresh waits while a messenger runs, the call's own row not.
void IncomingHistory::RefreshIncomingRow(const RXCALL& record) {
    // The record must be the one held in the list, as the node is found from its address. A call
    // that is in the list but not shown, such as one of another mailbox, has no row and is left
    // alone.
    CallRecordNode* node = CallRecords.NodeOf(&record);
    if (!node || !IncomingModel) return;
    const int row = IncomingModel->RowOf(node->Handle());
    if (row < 0) return;
    CMailBoxNodes* boxes = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    const CMailBoxNode* mailbox =
        boxes ? boxes->FindByGUID(RXCALL::FieldText(record.MailBoxGUID)) : nullptr;
    incomingDateFormat_ = window_.Setup().ReadString("CHDateFmt", defaultDateFormat());
    std::string caller;
    // The caller-ID name stands in when the phone book does not know the caller or its entry has
    // no display name. UpdateIncomingList uses the same rule; if they differed, the row's text
    // would flip between the two refreshes.
    if (!findCaller(record, &caller) || caller.empty()) caller = RXCALL::FieldText(record.RawName);
    // The entries hang on mailbox pointers and on pictures as they were at the last refresh, so
    // they are good for one refresh only.
    refreshIcons_.clear();
    if (refreshRow(row, *node, mailbox, ShowMailboxNamesMenu->isChecked(),
                   ShowMailboxImagesMenu->isChecked(), caller)) {
        IncomingModel->RowChanged(row);
        unfitted_.insert(node->Handle());
    }
}

void IncomingHistory::UpdateIncomingList() {
    CMailBoxNodes* boxes = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    if (window_.Call().State().Messenger) return;
    // Without mailboxes neither names nor pictures can be found, so the rows and the counts keep
    // their last state. A retry is scheduled only when none is pending, so repeated calls do not
    // push the time back.
    if (!boxes || boxes->Count() == 0) {
        // The mailboxes are still loading: the main timer tries again.
        if (window_.IncomingRefreshAt() == 0) window_.ScheduleIncomingRefresh(now() + 2);
        return;
    }
    NewMessagesShown = NewMessagesAll = 0;
    MessagesPresent = 0;
    // Zero takes back a pending refresh, since this run does its work.
    window_.ScheduleIncomingRefresh(0);
    const bool names = ShowMailboxNamesMenu->isChecked();
    const bool images = ShowMailboxImagesMenu->isChecked();
    const bool highlight = HighlightPhoneBookMenu->isChecked();
    // The highlight setting is not part of the row keys. When it changes, rows with an unchanged
    // key still look different, so all of them are repainted below.
    const bool repaintAll = IncomingModel->HighlightPhoneBook != highlight;
    IncomingModel->HighlightPhoneBook = highlight;
    incomingDateFormat_ = window_.Setup().ReadString("CHDateFmt", defaultDateFormat());
    refreshIcons_.clear();
    // Source rows made again (new, or their record, mailbox or phone-book entry changed).
    std::vector<int> changed;
    try {
        // Walks the records, not the rows, because NewMessagesAll also counts calls that the list
        // does not show; for those RowOf gives a negative row.
        for (CallRecordNode& node : CallRecords) {
            RXCALL& r = node.Record;
            // A call without a message has nothing left to hear, so it is marked heard and does
            // not count as new.
            if (RXCALL::FieldText(r.MessageFile).empty() && r.Heard == 0) r.Heard = 1;
            const int row = IncomingModel->RowOf(node.Handle());
            if (row >= 0) {
                const CMailBoxNode* mailbox = boxes->FindByGUID(RXCALL::FieldText(r.MailBoxGUID));
                std::string caller;
                // Set before refreshRow, which mixes the mark into the key. Adding a caller to the
                // phone book thus remakes the row even if the shown name stays the same.
                node.InPhoneBook = findCaller(r, &caller);
                if (!node.InPhoneBook || caller.empty()) caller = RXCALL::FieldText(r.RawName);
                if (refreshRow(row, node, mailbox, names, images, caller)) changed.push_back(row);
                const int state = IncomingModel->Row(row).StateImage;
                // Counts failed faxes (5) besides the playable messages (1 to 4), the same range
                // that RemoveMessagesButtonClick works on.
                if (state >= 1 && state <= 5) ++MessagesPresent;
                // A message whose file is missing cannot be heard any more; it is marked heard
                // here, before the count below takes it for a new one.
                if (state == 6 && r.Heard == 0) r.Heard = 1;
            }
            if (r.Heard == 0) {
                ++NewMessagesAll;
                if (row >= 0) ++NewMessagesShown;
            }
        }
    } catch (...) {
        // An exception ends the walk but not the refresh: the rows made so far are still
        // announced, and the counts reached so far are shown.
        WriteDebugLine("\t!EUpdCap");
    }
    window_.Call().State().NewMessageCount = NewMessagesAll;
    // Pictures no mailbox shows any more are let go.
    for (auto it = pictureIcons_.begin(); it != pictureIcons_.end();) {
        // With the mailbox images switched off no icon was asked for in this refresh, so no
        // picture counts as used and the cache is emptied.
        const bool used = std::any_of(refreshIcons_.begin(), refreshIcons_.end(),
                                      [&](const auto& m) { return m.second.first == it->first; });
        it = used ? std::next(it) : pictureIcons_.erase(it);
    }
    std::sort(changed.begin(), changed.end());
    if (repaintAll) {
        IncomingModel->RowsChanged();
    } else {
        // Neighbouring rows are announced in one signal: changed rows 3, 4, 5 and 9 give one for 3
        // to 5 and one for 9. This relies on the sort above, because the walk follows the records
        // and not the rows.
        for (std::size_t i = 0; i < changed.size();) {
            std::size_t end = i + 1;
            while (end < changed.size() && changed[end] == changed[end - 1] + 1)
                ++end;
            emit IncomingModel->dataChanged(
                IncomingModel->index(changed[i], 0),
                IncomingModel->index(changed[end - 1], TIncomingCallModel::kColumns - 1));
            i = end;
        }
    }
    // The rows stay sorted as they change; a direction flag changed elsewhere sorts them again.
    const int sortColumn = IncomingProxy->sortColumn();
    // A negative column means that the list has not been sorted by any column, and the source
    // order, later records first, stands.
    if (sortColumn >= 0) {
        const int flag =
            window_.Setup().Record().CallListSort[std::size_t(std::clamp(sortColumn, 0, 19))];
        if (sortColumn != sortedColumn_ || flag != sortedFlag_) IncomingProxy->invalidate();
        sortedColumn_ = sortColumn;
        sortedFlag_ = flag;
    }
    InListPanel->setText(q(platform::safeFormat(window_.GetString(81), IncomingModel->rowCount())));
    NewPanel->setText(q(platform::safeFormat(window_.GetString(83), NewMessagesShown)));
    // Whole dates and names, in whatever format and font the list has now.
    fitIncomingColumns(changed);
    // Comes last because it reads what this refresh has just worked out: the count of new
    // messages, the count of removable ones and the rows' state pictures.
    UpdateHistoryButtons();
}

// The rows passed in are source rows. Only columns that are too narrow are changed in the branch
// that measures single rows; a wider one keeps its width.
void IncomingHistory::fitIncomingColumns(const std::vector<int>& rows) {
    QHeaderView* header = ListView1->header();
    const QStringList dates = DateTimeSamples(q(incomingDateFormat_));
    // A column narrower than the last fit left it (the user's, a restored width) is fitted to
    // every row again, as is a list in another font or style.
    if (int(fittedWidths_.size()) != header->count()) fitAll_ = true;
    // A column that was hidden at the last fit (-1) and is visible now has never been measured, so
    // it also asks for a full fit. If the last fit left 140 and the user drags the column to 90,
    // all rows are measured; dragged to 200, the column is left alone.
    for (int c = 0; !fitAll_ && c < header->count(); ++c)
        if (!header->isSectionHidden(c) &&
            (fittedWidths_[std::size_t(c)] < 0 ||
             ListView1->columnWidth(c) < fittedWidths_[std::size_t(c)]))
            fitAll_ = true;
    if (fitAll_) {
        // Column 3 is measured with sample dates too, so its width fits the format and not just
        // the dates that happen to be in the list.
        FitListColumns(ListView1, {{3, dates}});
    } else {
        std::vector<int> proxyRows;
        for (int row : rows)
            proxyRows.push_back(IncomingProxy->mapFromSource(IncomingModel->index(row, 0)).row());
        // A row refreshed alone earlier may have left the list since then; RowOf gives a negative
        // number for it and it is skipped.
        for (std::uint64_t handle : unfitted_) {
            const int row = IncomingModel->RowOf(handle);
            if (row >= 0)
                proxyRows.push_back(
                    IncomingProxy->mapFromSource(IncomingModel->index(row, 0)).row());
        }
        // A style sheet's font takes effect only when the widget is polished; metrics read earlier
        // could belong to another font.
        ListView1->ensurePolished();
        const QFontMetrics fm = ListView1->fontMetrics();
        // The margin on both sides of the text: with a style margin of 2 this adds 2 * (2 + 1) = 6
        // pixels to each sample date. Rows need no such addition, as their size hint covers the
        // whole cell.
        const int cell =
            2 *
            (ListView1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView1) + 1);
        // As FitListColumns measures, over these rows alone: the others fit already.
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            // Starts from the heading's own width, so the caption fits even when no row changed; a
            // hidden header asks for nothing.
            int need = header->isHidden() ? 0 : header->sectionSizeHint(c);
            for (int row : proxyRows)
                if (row >= 0)
                    need = std::max(
                        need, ListView1->sizeHintForIndex(IncomingProxy->index(row, c)).width());
            if (c == 3)
                for (const QString& text : dates)
                    need = std::max(need, fm.horizontalAdvance(text) + cell);
            // Widens only: a need of 150 turns a column of 130 into 150, while a need of 100
            // leaves it at 130.
            if (ListView1->columnWidth(c) < need) ListView1->setColumnWidth(c, need);
        }
    }
    fitAll_ = false;
    unfitted_.clear();
    // Remembers what this fit left, the yardstick for the next call. It must follow the width
    // changes above, or the next fit would compare with outdated numbers.
    fittedWidths_.assign(std::size_t(header->count()), -1);
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c)) fittedWidths_[std::size_t(c)] = ListView1->columnWidth(c);
}

void IncomingHistory::UpdateSelectionCount() {
    // Clears the scheduled count even when the next line gives up, so the count has to be
    // scheduled again after a removal, as FillIncomingList does.
    window_.ScheduleSelectionCount(0);
    if (Deleting) return;
    const int count = int(ListView1->selectionModel()->selectedRows().size());
    SelectedPanel->setText(q(platform::safeFormat(window_.GetString(82), count)));
    UpdateHistoryButtons();
}

PhoneBookLookup* IncomingHistory::phoneBook() const {
    // A book set with SetPhoneBook comes first, and the main one is the fallback. The result can
    // still be null, which the callers check.
    return PhoneBook ? PhoneBook : MainPhoneBook();
}

bool IncomingHistory::findCaller(const RXCALL& record, std::string* displayName) {
    // Rows, the menu and the buttons all ask the one lookup by caller-ID name and number.
    PhoneBookLookup* book = phoneBook();
    // A record may be barred from the lookup. Its caller then counts as unknown everywhere, in the
    // row, the menu and the buttons, even if an entry would match.
    if (!book || record.NoPhoneBookLookup) return false;
    const std::optional<PhoneBookEntry> entry =
        book->CallerEntry(RXCALL::FieldText(record.RawName), RXCALL::FieldText(record.Number));
    // Left untouched when there is no entry, so callers pass in an empty string and test for that
    // too.
    if (entry && displayName) *displayName = entry->DisplayName;
    return entry.has_value();
}

bool IncomingHistory::PhoneBookNameOf(const RXCALL* record, std::string* name) {
    if (!record) return false;
    std::string found;
    const bool known = findCaller(*record, &found);
    // The name is filled in either way, from the entry or else from the record's Name field; the
    // return value tells which. A null record gives false and leaves the name as it was.
    if (name) *name = known ? found : RXCALL::FieldText(record->Name);
    return known;
}

// =============================================================================================
// Sorting

int IncomingHistory::ListView1Compare(std::uint64_t left, std::uint64_t right, int column) {
    // A handle compared with itself must give 0; the tie-break further down would otherwise put it
    // before or after itself.
    if (left == right) return 0;
    int result = 0;
    // Columns 3 and 4 go by the call's time in seconds. Comparing the shown dates as text would
    // give an order that depends on the date format.
    if (column == 3 || column == 4) {
        const RXCALL* l = IncomingModel->RecordOf(left);
        const RXCALL* r = IncomingModel->RecordOf(right);
        if (!l || !r) {
            // A handle without a record goes before one that has a record; two such handles are
            // equal here and are settled by the tie-break.
            result = !l && !r ? 0 : (!l ? -1 : 1);
        } else if (l->Time != r->Time) {
            result = l->Time > r->Time ? -1 : 1;
        }
    } else if (column >= 0 && column < TIncomingCallModel::kColumns) {
        // The other columns compare the texts as shown, by the rules of the user's locale, and a
        // row that has gone counts as empty text.
        const int lr = IncomingModel->RowOf(left);
        const int rr = IncomingModel->RowOf(right);
        const QString lt = lr < 0 ? QString() : IncomingModel->Row(lr).Texts[std::size_t(column)];
        const QString rt = rr < 0 ? QString() : IncomingModel->Row(rr).Texts[std::size_t(column)];
        result = QString::localeAwareCompare(lt, rt);
        // Brought down to -1, 0 or 1, because Qt promises just the sign and the result may be
        // negated below.
        result = result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    // Equal keys keep one order (the newer call first): a strict weak order for the sort.
    if (result == 0) result = left > right ? -1 : 1;
    const std::size_t flag = std::size_t(std::clamp(column, 0, 19));
    // The reversal comes after the tie-break and so turns ties round too. Two calls of the same
    // time with handles 7 and 5 stand 7, 5 while the flag is set and 5, 7 while it is 0.
    if (window_.Setup().Record().CallListSort[flag] == 0) result = -result;
    return result;
}

void IncomingHistory::ListView1ColumnClick(int column) {
    // CallListSort is used with 20 slots throughout this file, and a column beyond them is ignored
    // here.
    if (column < 0 || column >= 20) return;
    SETUP_RECORD& record = window_.Setup().Record();
    // Each click turns the column's direction round, and a column keeps its direction while others
    // are clicked. The profile is saved at once, so the choice outlives the program run.
    record.CallListSort[column] = record.CallListSort[column] ? 0 : 1;
    record.LastSortColumn = column;
    window_.Setup().SaveProfile();
    // Sorting by the same column in the same order is a no-op for a dynamic proxy, and the order
    // passed is ascending each time. Going through column -1 first makes the new direction take
    // effect.
    IncomingProxy->sort(-1);
    IncomingProxy->sort(column, Qt::AscendingOrder);
    // Noted so that the next UpdateIncomingList does not sort the list a second time for the same
    // change.
    sortedColumn_ = column;
    sortedFlag_ = record.CallListSort[column];
}

void IncomingHistory::ListView1ColumnDragged() {
    // moveSection raises sectionMoved again, which leads back here; the flag ends that recursion.
    static bool moving = false;
    if (moving) return;
    RaisedFlag guard(moving);
    QHeaderView* header = ListView1->header();
    // Puts each column back in its logical place, so a drag does not last. With column 2 dragged
    // to the front the order 2, 0, 1 becomes 0, 2, 1 and then 0, 1, 2. Working from the left
    // leaves the places already done undisturbed.
    for (int logical = 0; logical < header->count(); ++logical)
        if (header->visualIndex(logical) != logical)
            header->moveSection(header->visualIndex(logical), logical);
}

void IncomingHistory::ListView1Deletion(std::uint64_t handle) {
    // While the part removes rows itself, the records are none of this handler's business. The
    // handle is looked up below because the record may be gone already, as when its deletion is
    // what removed the row.
    if (Deleting || CallRecords.Empty()) return;
    if (CallRecordNode* node = CallRecords.FindByHandle(handle)) RemoveCallRecord(node);
    UpdateHistoryButtons();
}

// =============================================================================================
// Tool buttons and the pop-up menu

void IncomingHistory::UpdateHistoryButtons() {
    // In the middle of a removal, rows and records may not match, so the buttons wait for the call
    // that follows it.
    if (Deleting) return;
    try {
        ViewAllFaxesButton->setEnabled(false);
        const std::vector<std::uint64_t> selected = SelectedIncomingRows();
        if (selected.empty()) {
            EditCallerPhoneBookButton->setEnabled(false);
            AddToPhoneBookButton->setEnabled(false);
            CallDetailsMenu->setEnabled(false);
        } else if (selected.size() == 1) {
            // The record can be null if it went before its row. PhoneBookNameOf takes null and
            // answers false, so the Edit button goes off in that case.
            const RXCALL* r = IncomingModel->RecordOf(selected[0]);
            CallDetailsMenu->setEnabled(window_.Notes() && r && CCaller::NotesExist(*r));
            const int row = IncomingModel->RowOf(selected[0]);
            const int state = row < 0 ? -1 : IncomingModel->Row(row).StateImage;
            ViewAllFaxesButton->setEnabled(state == 3 || state == 4);
            const bool known = PhoneBookNameOf(r, nullptr);
            EditCallerPhoneBookButton->setEnabled(known);
            AddToPhoneBookButton->setEnabled(!known);
        } else {
            // For several calls no lookup is made: Edit stays on and Add goes off, and the click
            // handler then works on the focused row.
            EditCallerPhoneBookButton->setEnabled(true);
            AddToPhoneBookButton->setEnabled(false);
        }
        DeleteCallerButton->setEnabled(!selected.empty());
        // Calling needs a line as well as a selection. The tool tip names the topmost selected
        // caller, the one CallCallerButtonClick takes.
        if (window_.Call().State().Line && !selected.empty()) {
            CallCallerButton->setEnabled(true);
            const int row = IncomingModel->RowOf(selected[0]);
            CallCallerButton->setToolTip(q(platform::safeFormat(
                "Call %s",
                row < 0 ? std::string() : IncomingModel->Row(row).Texts[1].toStdString())));
        } else {
            CallCallerButton->setEnabled(false);
            CallCallerButton->setToolTip(
                window_.Call().State().Line
                    ? "Call the selected caller"
                    : "Can't call because you are not connected to a modem");
        }
        // Goes by the new messages in the shown list, not in all mailboxes, since the listening
        // command walks the shown rows.
        const bool fresh = NewMessagesShown != 0;
        const std::string hint =
            fresh ? "Click to listen to your new messages" : "There are no new messages";
        NewMessagesButton->setEnabled(fresh);
        NewMessagesButton->setToolTip(q(hint));
        if (window_.ToolBarFrame())
            window_.ToolBarFrame()->SetNewMessagesLabel(
                fresh ? platform::safeFormat(window_.GetString(60), NewMessagesShown)
                      : window_.GetString(61),
                hint + " or right click for menu", fresh);
        RemoveMessagesButton->setEnabled(MessagesPresent != 0);
        RemoveMessagesButton->setToolTip(q(window_.GetString(MessagesPresent != 0 ? 40 : 41)));
        // Saving acts on the focused row, not on the selection, so the button follows the focus,
        // as SaveWaveButtonClick does.
        const std::uint64_t focused = FocusedIncomingRow();
        const int focusedRow = focused ? IncomingModel->RowOf(focused) : -1;
        if (focusedRow < 0) {
            SaveWaveButton->setEnabled(false);
            SaveWaveButton->setToolTip(q(window_.GetString(44)));
        } else if (IncomingModel->Row(focusedRow).StateImage <= 0) {
            SaveWaveButton->setEnabled(false);
            SaveWaveButton->setToolTip(q(window_.GetString(43)));
        } else {
            SaveWaveButton->setEnabled(true);
            SaveWaveButton->setToolTip(q(platform::safeFormat(
                window_.GetString(42), IncomingModel->Row(focusedRow).Texts[0].toStdString())));
        }
    } catch (...) {
    }
}

void IncomingHistory::ListView1PopupMenuPopup() {
    PrintMenu->setVisible(false);
    ForwardFaxMenu->setVisible(false);
    const std::uint64_t focused = FocusedIncomingRow();
    const int row = focused ? IncomingModel->RowOf(focused) : -1;
    const RXCALL* r = IncomingModel->RecordOf(focused);
    // The menu object is reused, so its captions are set back too; otherwise the name of the last
    // caller would stay in them. Copy and Delete are hidden rather than disabled, and the branch
    // for a real row shows them again.
    if (row < 0 || !r) {
        LookupLink->setEnabled(false);
        LookupLink->setText("");
        NoteMenu->setEnabled(false);
        RestoreToNewMenu->setText("Mark as New");
        RestoreToNewMenu->setEnabled(false);
        ListenMenu->setText("Listen/View...");
        ListenMenu->setEnabled(false);
        SaveAsWaveMenu->setText("Save Wave/Tif...");
        SaveAsWaveMenu->setEnabled(false);
        SaveAsMP3Menu->setText("Save MP3...");
        SaveAsMP3Menu->setEnabled(false);
        CallMenu->setEnabled(false);
        PropertiesMenu->setText("Properties...");
        PropertiesMenu->setEnabled(false);
        BlockMenu->setEnabled(false);
        CopyMenu->setVisible(false);
        DeleteMenu->setVisible(false);
        for (QAction* a :
             {DeleteAllMenu, NotifyMenu, ViewSelectedMenu->menuAction(), CallDetailsMenu})
            a->setEnabled(false);
        return;
    }
    const IncomingRowData& data = IncomingModel->Row(row);
    const std::string caller = data.Texts[1].toStdString();
    const std::string number = data.Texts[2].toStdString();
    LookupLink->setText(q(number + " using " + CWebLookup(window_.Profile(), "").SiteName()));
    LookupLink->setEnabled(true);

    const int state = data.StateImage;
    // States 1 to 4 have something to play or view. A failed fax (5), a missing message (6) and a
    // call without a message do not, though a failed fax still counts for "Remove Messages".
    const bool hasMessage = state >= 1 && state <= 4;
    if (r->Kind == kRxFax && hasMessage) {
        ListenMenu->setText(q(platform::safeFormat("View \"%s's\" Fax...", caller)));
        SaveAsWaveMenu->setText(q(platform::safeFormat("Save \"%s's Fax...", caller)));
        SaveAsMP3Menu->setVisible(false);
        PrintMenu->setVisible(true);
        ForwardFaxMenu->setVisible(true);
    } else if (hasMessage) {
        ListenMenu->setText(q(platform::safeFormat("Listen to \"%s's\" Message...", caller)));
        SaveAsWaveMenu->setText(
            q(platform::safeFormat("Save \"%s's\" Message As Wave File...", caller)));
        SaveAsMP3Menu->setText(
            q(platform::safeFormat("Save \"%s's\" Message As MP3 File...", caller)));
        SaveAsMP3Menu->setVisible(true);
    } else {
        ListenMenu->setText("Listen/View...");
        SaveAsWaveMenu->setText("Save Wave/Tif...");
        SaveAsMP3Menu->setText("Save MP3...");
        SaveAsMP3Menu->setVisible(true);
    }
    ListenMenu->setEnabled(hasMessage);
    SaveAsWaveMenu->setEnabled(hasMessage);
    SaveAsMP3Menu->setEnabled(hasMessage);

    // The item's data carries the Heard value that RestoreToNewClick writes: 0 for a message
    // already heard or seen, 1 for a new one. Caption and data have to be changed together.
    if (state == 2 || state == 4) {
        RestoreToNewMenu->setText("Mark as New");
        RestoreToNewMenu->setData(0);
        RestoreToNewMenu->setEnabled(true);
    } else if (state == 1 || state == 3) {
        RestoreToNewMenu->setText("Mark as Heard");
        RestoreToNewMenu->setData(1);
        RestoreToNewMenu->setEnabled(true);
    } else {
        RestoreToNewMenu->setText("Make \"New\"");
        RestoreToNewMenu->setEnabled(false);
    }
    CallMenu->setText(q(platform::safeFormat("Call \"%s\"", caller)));
    CallMenu->setEnabled(true);
    // Uses the same lookup as EditCallerPhoneBookButtonClick, so the caption "Properties" or "Add"
    // matches what the click then does. Blocking is offered for callers the phone book does not
    // know.
    const bool known = PhoneBookNameOf(r, nullptr);
    PropertiesMenu->setText(q(platform::safeFormat(
        known ? "Properties \"%s\"..." : "Add \"%s\" To Phone Book...", caller)));
    PropertiesMenu->setEnabled(true);
    BlockMenu->setVisible(!known);
    BlockMenu->setEnabled(!known);
    BlockMenu->setText(q(platform::safeFormat("Block \"%s\" From Calling Again...", caller)));
    // The captions speak of selected callers from two rows on; with one row they name the focused
    // caller.
    const bool several = SelectedIncomingRows().size() >= 2;
    CopyMenu->setText(several ? "Copy Selected Callers"
                              : q(platform::safeFormat("Copy \"%s\"", caller)));
    DeleteMenu->setText(several ? "Delete Selected Callers"
                                : q(platform::safeFormat("Delete \"%s\"", caller)));
    CopyMenu->setVisible(true);
    DeleteMenu->setVisible(true);
    DeleteAllMenu->setEnabled(true);
    NoteMenu->setEnabled(true);
    ViewSelectedMenu->menuAction()->setEnabled(true);
    NotifyMenu->setEnabled(FindMailboxByGUID(RXCALL::FieldText(r->MailBoxGUID)) != nullptr);
    CallDetailsMenu->setEnabled(CCaller::NotesExist(*r));
}

// =============================================================================================
// Listening

void IncomingHistory::ListView1DblClick() {
    const std::vector<std::uint64_t> handles = SelectedIncomingRows();
    if (handles.empty()) return;
    // Raised for the whole walk, so that a refill during playback does not drop retired rows while
    // a row object is in use.
    ++listenDepth_;
    PlayOrSayEnable(false);
    CCaller caller(window_.Profile());
    for (std::uint64_t h : handles) {
        const int row = IncomingModel->RowOf(h);
        // Both are checked anew for each handle, because an earlier message may have played for
        // minutes and this call may have been deleted meanwhile.
        if (row < 0 || !IncomingModel->RecordOf(h)) continue;
        const int state = IncomingModel->Row(row).StateImage;
        if (state < 1 || state > 4) continue;
        // A result of 3 ends the walk and leaves the remaining calls unplayed; other results go on
        // with the next one.
        if (caller.PlayItem(IncomingModel->RowObject(h), false) == 3) break;
    }
    // Lowered before the refresh, so that refills from now on may drop the retired rows again.
    --listenDepth_;
    SaveCallHistory();
    UpdateIncomingList();
    markMailboxCounts();
    PlayOrSayEnable(true);
}

void IncomingHistory::ListenToNewMessagesMenuClick() {
    if (NewMessagesShown == 0) {
        ShowPlainBox(window_.GetString(24), "", kBoxOk);
        return;
    }
    ListView1->clearSelection();
    ++listenDepth_;
    PlayOrSayEnable(false);
    CCaller caller(window_.Profile());
    std::vector<std::uint64_t> handles = IncomingRowsInViewOrder();
    // Plays from the bottom row upwards. In the unsorted list, where later records stand on top,
    // that means the earliest message first.
    std::reverse(handles.begin(), handles.end());
    for (std::uint64_t h : handles) {
        const int row = IncomingModel->RowOf(h);
        if (row < 0 || !IncomingModel->RecordOf(h)) continue;
        const int state = IncomingModel->Row(row).StateImage;
        // Only new voice messages (1) and new faxes (3) are played. The state is read when the
        // row's turn comes, so a message that stopped being new meanwhile is skipped.
        if (state != 1 && state != 3) continue;
        // Mapped afresh for each message, since rows may have moved while the last one played.
        // Selecting and scrolling show the user which call is being played.
        const QModelIndex at = IncomingProxy->mapFromSource(IncomingModel->index(row, 0));
        ListView1->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
        ListView1->scrollTo(at);
        if (caller.PlayItem(IncomingModel->RowObject(h), true) == 3) break;
    }
    --listenDepth_;
    markMailboxCounts();
    SaveCallHistory();
    UpdateIncomingList();
    PlayOrSayEnable(true);
}

// =============================================================================================
// Saving a message

std::string IncomingHistory::SafeFileNamePart(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte, which suits UTF-8: bytes from 0x80 up pass unchanged, so accented
        // letters survive, while path separators and control characters become underscores.
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    // Leading dots go, so the name cannot become a hidden file or "..". For example "../a/b" turns
    // into ".._a_b" and then "_a_b". A text of nothing but dots gives an empty string.
    const std::size_t first = out.find_first_not_of('.');
    return first == std::string::npos ? std::string() : out.substr(first);
}

void IncomingHistory::SaveWaveButtonClick() {
    const std::uint64_t h = FocusedIncomingRow();
    const int row = h ? IncomingModel->RowOf(h) : -1;
    const RXCALL* r = IncomingModel->RecordOf(h);
    if (row < 0 || !r) return;
    const std::string source = RXCALL::FieldText(r->MessageFile);
    // A file name that is empty or just blanks means there is no message to copy.
    if (!hasVisibleCharacter(source)) return;
    const bool fax = r->Kind == kRxFax;
    // Faxes and voice messages remember their last folders separately; the program folder is the
    // start when none is stored.
    const std::string folderValue = fax ? "LastFaxDir" : "LastWaveDir";
    FileChoice choice;
    choice.Save = true;
    choice.Title = fax ? "Save Fax" : "Save Message";
    choice.StartFolder = window_.Setup().ReadString(folderValue, window_.ProgramFolder());
    choice.Filter = fax ? "Fax Files (*.tif)|*.tif" : "Wave Files (*.wav)|*.wav";
    // This reference is used for the suggested name only, before the dialog opens. Calls may come
    // or go while it waits, so neither this nor r may be used after it.
    const IncomingRowData& data = IncomingModel->Row(row);
    choice.FileName =
        fax ? "Fax From " + SafeFileNamePart(data.Texts[1].toStdString()) + ".tif"
            : "Message From " + SafeFileNamePart(data.Texts[0].toStdString()) + ".wav";
    choice.DefaultExtension = "pbb";
    const std::string target = OpenFileDialog(&window_, choice);
    if (target.empty()) return;
    // The record may have gone while the dialog was open.
    const RXCALL* again = IncomingModel->RecordOf(h);
    if (!again) return;
    CTFile file;
    file.ShowErrors = 1;
    // The folder is remembered only after a successful copy, so a failed target is not offered the
    // next time.
    if (file.Copy(platform::diskPath(RXCALL::FieldText(again->MessageFile)), target))
        window_.Setup().WriteString(folderValue, CTFile::FolderOf(target));
}

void IncomingHistory::SaveAsMP3MenuClick() {
    const std::uint64_t h = FocusedIncomingRow();
    const int row = h ? IncomingModel->RowOf(h) : -1;
    const RXCALL* r = IncomingModel->RecordOf(h);
    if (row < 0 || !r) return;
    TMakeMP3Form* form = nullptr;
    if (!SafeCreateForm(form, &window_)) return;
    form->setAttribute(Qt::WA_DeleteOnClose, true);
    // The user's own documents folder (the home folder without one); a shared temporary
    // folder, where others can plant the name, is not offered even where it was stored before.
    std::string documents = CTFile::DocumentsFolder();
    if (documents.empty() || !QFileInfo(QString::fromStdString(documents)).isDir())
        documents = QDir::homePath().toStdString();
    std::string folder = window_.Setup().ReadString("SaveMP3Path", documents);
    if (QDir(QString::fromStdString(folder)) == QDir(QString::fromStdString(CTFile::TempFolder())))
        folder = documents;
    form->Mp3File = platform::joinPath(
        folder, "Message From " + SafeFileNamePart(IncomingModel->Row(row).Texts[0].toStdString()) +
                    ".mp3");
    form->Bitrate = window_.Setup().ReadInt("Bitrate", "48");
    // The source path is taken from the record before the dialog opens, and the record is not
    // needed again after that.
    form->WaveFile = platform::diskPath(RXCALL::FieldText(r->MessageFile));
    ExecModal(form);
    const std::string made = CTFile::FolderOf(form->GetOutputFileName());
    // With no output folder to report, the stored one stays as it was.
    if (!made.empty()) window_.Setup().WriteString("SaveMP3Path", made);
}

// =============================================================================================
// window_.Notes() and marks

void IncomingHistory::NoteMenuClick() {
    const std::vector<std::uint64_t> selected = SelectedIncomingRows();
    if (selected.empty()) return;
    // With several calls selected the note belongs to the topmost one.
    const std::uint64_t h = selected.front();
    RXCALL* r = IncomingModel->RecordOf(h);
    if (!r) return;
    std::string text = RXCALL::FieldText(r->Note);
    bool ok = false;
    if (NoteEditor) {
        ok = NoteEditor(text);
    } else {
        TGetTextForm* form = nullptr;
        if (SafeCreateForm(form, &window_)) {
            form->setWindowTitle("Notes");
            form->MaxLength = 319;
            form->Text = text;
            ok = form->ShowModal() == QDialog::Accepted;
            text = form->Text;
            delete form;
        }
    }
    // Looked up again because the editor may have been open for a long time and the record may be
    // gone; the earlier pointer must not be used any further.
    r = IncomingModel->RecordOf(h);
    if (!ok || !r) return;
    // Line breaks become single spaces, so the note stays on one line in its column and in
    // exports.
    RXCALL::SetField(r->Note, CTString::ReplaceAll(text, "\r\n", " "));
    SaveCallHistory();
    const int row = IncomingModel->RowOf(h);
    if (row >= 0) {
        // Shows the new note at once without a refresh of the whole list. The row's key is not
        // updated, so the next refresh sees that the record differs and makes the row again.
        IncomingModel->EditRow(row).Texts[6] = q(RXCALL::FieldText(r->Note));
        IncomingModel->RowChanged(row);
    }
}

void IncomingHistory::RestoreToNewClick() {
    // Read from the item's data, which the pop-up set from the focused row; all selected calls
    // then get that same mark. Data that was never set reads as 0.
    const int heard = RestoreToNewMenu->data().toInt() == 1 ? 1 : 0;
    for (std::uint64_t h : SelectedIncomingRows())
        if (RXCALL* r = IncomingModel->RecordOf(h)) r->Heard = heard;
    SaveCallHistory();
    // Works out the state pictures and new-message counts again. A selected call without a message
    // is set back to heard there, so it cannot become new.
    UpdateIncomingList();
    markMailboxCounts();
}

// =============================================================================================
// Deleting

void IncomingHistory::DeleteCallerButtonClick() {
    if (::ShowAppMessageOnce("DelCaller", window_.GetString(54), 1) != 1) return;
    // The loop runs over a list of handles taken once. Deleting a call shifts the rows below it,
    // which would upset a walk by row number, but handles are not affected.
    for (std::uint64_t h : SelectedIncomingRows())
        if (CallRecordNode* node = CallRecords.FindByHandle(h)) DeleteIncomingCall(node);
    UpdateHistoryButtons();
    UpdateIncomingList();
    SaveCallHistory();
    markMailboxCounts();
}

void IncomingHistory::DeleteAllClick() {
    if (::ShowAppMessageOnce("DelAllCaller", window_.GetString(55), 1) != 1) return;
    CCaller caller(window_.Profile());
    // Takes the rows in view, so with one mailbox chosen the calls of the others are kept, as are
    // those held back behind a password.
    std::vector<std::uint64_t> handles = IncomingRowsInViewOrder();
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        CallRecordNode* node = CallRecords.FindByHandle(*it);
        if (!node) continue;
        // The message file goes first, because its name is in the record that the next line
        // removes.
        caller.DeleteMessageFile(&node->Record);
        RemoveCallRecord(node);
    }
    UpdateHistoryButtons();
    UpdateIncomingList();
    SaveCallHistory();
    markMailboxCounts();
}

void IncomingHistory::RemoveMessagesButtonClick() {
    if (::ShowAppMessageOnce("DelMsg", window_.GetString(56), 1) != 1) return;
    CCaller caller(window_.Profile());
    // Affects the rows in view. The calls stay in the list; just their messages are removed.
    for (std::uint64_t h : IncomingRowsInViewOrder()) {
        const int row = IncomingModel->RowOf(h);
        RXCALL* r = IncomingModel->RecordOf(h);
        if (row < 0 || !r) continue;
        const int state = IncomingModel->Row(row).StateImage;
        if (state < 1 || state > 5) continue;
        caller.DeleteMessageFile(r);
        // Shows the row as having no message, and the cleared key below makes the refresh rebuild
        // it even if its other contents are unchanged.
        IncomingModel->EditRow(row).StateImage = 0;
        IncomingModel->EditRow(row).Key = 0; // made again by the refresh below
    }
    UpdateIncomingList();
}

// =============================================================================================
// Calling back and the phone book

void IncomingHistory::CallCallerButtonClick() {
    const std::vector<std::uint64_t> selected = SelectedIncomingRows();
    if (selected.empty()) return;
    const int row = IncomingModel->RowOf(selected.front());
    const RXCALL* r = IncomingModel->RecordOf(selected.front());
    if (row < 0 || !r) return;
    // The shown name may come from the phone book, while the number is the one received with the
    // call, unless the entry found below has its own.
    const std::string name = IncomingModel->Row(row).Texts[1].toStdString();
    std::string number = IncomingModel->Row(row).Texts[2].toStdString();
    // The entry's own number when the phone book knows the caller.
    if (auto* store = dynamic_cast<CContacts*>(phoneBook()); store && !r->NoPhoneBookLookup)
        if (const CContact* entry =
                store->FindCaller(RXCALL::FieldText(r->RawName), RXCALL::FieldText(r->Number)))
            if (!entry->Number.empty()) number = entry->Number;
    // Without a hook nothing is dialled and the request is just logged.
    if (!QueueCallBack) {
        window_.Log("no list of calls to place: " + name);
        return;
    }
    // Name and number are each cut to 63 before they are handed on.
    QueueCallBack(CTString::CutText(name, 63), CTString::CutText(number, 63));
}

void IncomingHistory::EditCallerPhoneBookButtonClick() {
    const std::uint64_t h = FocusedIncomingRow();
    const RXCALL* r = IncomingModel->RecordOf(h);
    if (!r || !PhoneBookPage) return;
    const std::string rawName = RXCALL::FieldText(r->RawName);
    const std::string number = RXCALL::FieldText(r->Number);
    if (PhoneBookNameOf(r, nullptr)) {
        // The refresh is scheduled for now and not run directly, and only when EditCaller reports
        // a change.
        if (PhoneBookPage->EditCaller(rawName, number)) window_.ScheduleIncomingRefresh(now());
        return;
    }
    // True when the number holds at least one digit from 1 to 9. A text such as "Private" or a
    // number of zeros only gives false.
    const bool byNumber =
        std::any_of(number.begin(), number.end(), [](char c) { return c >= '1' && c <= '9'; });
    PhoneBookPage->AddNewCaller(rawName, number, byNumber);
}

// =============================================================================================
// Copying, viewing, printing, selecting

void IncomingHistory::CopyToClipboardClick() {
    // Goes through IncomingRows, so the texts are the ones shown, in the order of the view and
    // limited by the selection taken at this moment.
    ExportListViewSelection(IncomingRows(*this), "");
}

void IncomingHistory::SelectAllMenuClick() {
    ListView1->selectAll();
}

void IncomingHistory::ViewListInProgram(QTreeView* view, bool spreadsheet) {
    // One fixed file name for each program, in the program folder; the two differ so that a text
    // export and a spreadsheet export do not share a file.
    const std::string file = platform::joinPath(
        platform::programFolder(), spreadsheet ? "ExportCallExcel.txt" : "ExportCallNotepad.txt");
    ListExportOptions options;
    // Asked for in the spreadsheet export alone: caller-ID text or a note may begin with a
    // character such as "=", which a spreadsheet takes as the start of a formula.
    options.FormulaGuard = spreadsheet;
    bool written = false;
    // The part's own list is exported from its model; any other view passed in goes through the
    // general CItemViewRows.
    if (view == ListView1) {
        written = ExportListViewSelection(IncomingRows(*this), file, options);
    } else {
        written = ExportListViewSelection(CItemViewRows(view), file, options);
    }
    // When nothing was written no program is opened, as the file could be absent or left from an
    // earlier export.
    if (!written) return;
    CShell shell(true);
    if (spreadsheet)
        shell.OpenInSpreadsheet(file);
    else
        shell.OpenInNotepad(file);
}

void IncomingHistory::IncomingViewNotepadClick() {
    ViewListInProgram(ListView1, false);
}

void IncomingHistory::IncomingViewExcelMenuClick() {
    ViewListInProgram(ListView1, true);
}

void IncomingHistory::CallDetailsMenuClick() {
    // Shows the notes of the topmost selected call. The record is looked up by handle, so a call
    // that has gone opens nothing.
    const std::vector<std::uint64_t> selected = SelectedIncomingRows();
    if (selected.empty() || !window_.Notes()) return;
    if (const RXCALL* r = IncomingModel->RecordOf(selected.front()))
        window_.Notes()->ShowFile(CCaller::NotesFileName(*r));
}

void IncomingHistory::PrintHistoryListClick() {
    CMPrint().PrintListView(ListView1);
}

void IncomingHistory::LookupLinkClick() {
    const std::vector<std::uint64_t> selected = SelectedIncomingRows();
    if (selected.empty()) return;
    const int row = IncomingModel->RowOf(selected.front());
    if (row < 0) return;
    // Uses the number as shown in the row. The pop-up made its CWebLookup without a number, merely
    // to get the site's name for the caption.
    CWebLookup(window_.Profile(), IncomingModel->Row(row).Texts[2].toStdString()).Open();
}
