// The phone book frame's entry list: view settings, colours and font, sorting, type-ahead and
// search, the list menu's states, the exports, the imports of older files and the lookup items.

#include "contacts/contacttreeframe.h"

#include "contacts/contacts.h"
#include "contacts/contacttreeframe_p.h"
#include "contacts/hooks.h"
#include "contacts/lookupsetupform.h"
#include "contacts/weblookup.h"
#include "foundation/core/convertxml.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/core/xmlwrap.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/listexport.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/mprint.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <charconv>

using contactframe::q;

namespace {

// Column count of the entry list. The row colouring, the stored widths and the range check on the
// sort column depend on it, so it has to change together with the list's columns.
constexpr int kColumns = 3;
constexpr int kDefaultFolderWidth = 145;
constexpr std::int64_t kTypeAheadResetMs = 1000;

// Takes the whole text or nothing: an empty text, "12x" or a number out of range gives the
// fallback. The value is read in 64 bits so that signed and unsigned 32-bit numbers both fit; "-1"
// is accepted and becomes 0xFFFFFFFF.
std::uint32_t parseNumber(const std::string& text, std::uint32_t fallback) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < INT32_MIN ||
        value > UINT32_MAX)
        return fallback;
    return static_cast<std::uint32_t>(value);
}

// Agree over the length of the shorter text, letter case aside.
bool startsAlike(const QString& rowText, const QString& typed) {
    // A row shorter than the typed text can still match: "Al" agrees with "alb" over two
    // characters. An empty cell gives n = 0 and agrees with anything.
    const int n = std::min(rowText.size(), typed.size());
    return rowText.left(n).compare(typed.left(n), Qt::CaseInsensitive) == 0;
}

void setRowColour(QTreeWidgetItem* row, const QColor& colour) {
    // The background is held per cell, so each column has to be set to colour the full row.
    for (int c = 0; c < kColumns; ++c)
        row->setBackground(c, colour);
}

} // namespace

// Opens the settings on first use under the profile set at that moment. A later change of profile_
// has no effect until settings_ is reset, as LoadSettings does; pointers returned earlier are
// dangling after that reset.
CRegistry* TContactTreeFrame::settings() {
    if (!settings_) {
        settings_ = std::make_unique<CRegistry>();
        settings_->SetSubKey(profile_);
    }
    return settings_.get();
}

void TContactTreeFrame::connectViewMenus() {
    // The list's events reach this frame's eventFilter before the list handles them.
    LocalPhoneBookList->installEventFilter(this);
    // Without clickable sections the header does not emit sectionClicked, and a click on a column
    // title would not sort.
    LocalPhoneBookList->header()->setSectionsClickable(true);
    // A stored width down to 10 shows as stored.
    LocalPhoneBookList->header()->setMinimumSectionSize(10);
    connect(LocalPhoneBookList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { LocalPhoneBookListColumnClick(column); });
    connect(LocalPhoneBookList, &QTreeWidget::itemSelectionChanged, this,
            [this] { UpdateButtons(); });
    // The folder pane's width is stored while the user drags the handle. SaveSettings does not
    // write it, so this is where a new width gets kept.
    connect(Splitter4, &QSplitter::splitterMoved, this, [this](int, int) {
        settings()->WriteString("ContactGWidth", std::to_string(Panel2->width()));
    });
    connect(SearchEdit, &QLineEdit::returnPressed, this, [this] { SearchButtonClick(); });
    connect(SearchButton, &QAction::triggered, this, [this] { SearchButtonClick(); });
    connect(ListViewMenu, &QMenu::aboutToShow, this, [this] { ListViewMenuPopup(); });
    // The hook and the shading can change after this connection is made, so both are read afresh
    // each time the menu opens.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        TreeWABImportMenu->setVisible(static_cast<bool>(GetContactsHooks().importAddressBook));
        ShadeMenu->setChecked(shade_);
    });
    connect(BackgroundMenu, &QAction::triggered, this, [this] { BackgroundClick(); });
    connect(FontMenu, &QAction::triggered, this, [this] { FontClick(); });
    connect(ShadeMenu, &QAction::triggered, this, [this] { ShadeClick(); });
    connect(CopyMenu, &QAction::triggered, this, [this] { CopyClick(); });
    connect(NotepadMenu, &QAction::triggered, this, [this] { NotepadClick(); });
    connect(ExcelMenu, &QAction::triggered, this, [this] { ExcelClick(); });
    connect(PrintMenu, &QAction::triggered, this, [this] { PrintClick(); });
    connect(LookupItemMenu, &QAction::triggered, this, [this] { LookupItemClick(); });
    connect(LookupSetupMenu, &QAction::triggered, this, [this] { LookupSetupClick(); });
    for (QAction* a : {WABImportMenu, TreeWABImportMenu})
        connect(a, &QAction::triggered, this, [this] { AddressBookImportClick(); });
    for (QAction* a : {OldPhoneBookMenu, TreeOldPhoneBookMenu})
        connect(a, &QAction::triggered, this, [this] { OldPhoneBookClick(); });
    for (QAction* a : {OldFaxNumbersMenu, TreeOldFaxNumbersMenu})
        connect(a, &QAction::triggered, this, [this] { OldFaxNumbersClick(); });
    UpdateButtons();
}

// --- Settings and colours -------------------------------------------------------------------

void TContactTreeFrame::LoadSettings(const std::string& profile) {
    // The profile must be set before the reset below, because the next call of settings() opens
    // the key of whatever profile_ holds then.
    profile_ = profile.empty() ? "Default" : profile;
    settings_.reset();
    CRegistry* reg = settings();
    shade_ = reg->ReadInt("ContactSH", "1") != 0;
    sortColumn_ = reg->ReadInt("ContactSortCol", "0");
    reversed_ = reg->ReadInt("ContactSortAsd", "0") != 0;
    // With no stored font GetFont gives null and the tree keeps the font it has.
    CFontX fonts;
    fonts.Profile = profile_;
    if (StoredFont* font = fonts.GetFont("ContactsFont")) TreeView1->setFont(font->ToQFont());
    // The colour is stored as a decimal number with red in the low byte. A missing or unreadable
    // value gives white, 0xFFFFFF.
    colour_ = parseNumber(reg->ReadStringDefault("ContactBC", std::to_string(0xFFFFFFu)), 0xFFFFFF);
    // A stored width of zero or less leaves the splitter as it is.
    const int folderWidth = reg->ReadInt("ContactGWidth", std::to_string(kDefaultFolderWidth));
    if (folderWidth > 0) {
        // Leaves at least 100 pixels for the other pane, even when the splitter is still narrow:
        // with a width of 100 and a folder width of 145 the total is 245, split into 145 and 100.
        const int total = std::max(Splitter4->width(), folderWidth + 100);
        Splitter4->setSizes({folderWidth, total - folderWidth});
    }
    SearchEdit->setText(q(reg->ReadString("ContactSearch")));
    for (int c = 0; c < kColumns; ++c) {
        // The column's present width is the default, so a profile without stored widths changes
        // nothing.
        const int width = reg->ReadInt(platform::safeFormat("ContactC%dW", c),
                                       std::to_string(LocalPhoneBookList->columnWidth(c)));
        // A column stored at 4 pixels or less comes back at 10, so it does not vanish: 3 becomes
        // 10, while 60 stays 60.
        LocalPhoneBookList->setColumnWidth(c, width <= 4 ? 10 : width);
    }
    // Has to come after shade_ and colour_ are read, since ApplyColours writes both back to the
    // profile and would otherwise overwrite the stored values with old ones.
    ApplyColours();
}

// Writes just the column widths and a modified store. Sort order, colours, search text and pane
// width are stored at the moment they change.
void TContactTreeFrame::SaveSettings() {
    for (int c = 0; c < kColumns; ++c)
        settings()->WriteString(platform::safeFormat("ContactC%dW", c),
                                std::to_string(LocalPhoneBookList->columnWidth(c)));
    if (store_ && store_->Modified()) store_->Save();
}

// Red is the lowest byte, then green, then blue, so 0x0000FF is red. The top byte is ignored.
QColor TContactTreeFrame::ColourOf(std::uint32_t number) {
    return QColor(int(number & 0xFF), int((number >> 8) & 0xFF), int((number >> 16) & 0xFF));
}

// The inverse of ColourOf; alpha is dropped. Red 255, green 128, blue 0 gives 0x0080FF, which is
// 33023.
std::uint32_t TContactTreeFrame::ColourNumber(const QColor& colour) {
    return std::uint32_t(colour.red()) | (std::uint32_t(colour.green()) << 8) |
           (std::uint32_t(colour.blue()) << 16);
}

// Scales each channel by 15/16, rounded down, but never below 128, and keeps the top byte. White
// 0xFFFFFF gives 0xEFEFEF (255 * 0.9375 = 239.06). Because of the lower limit a dark background
// gets a lighter shade: black gives 0x808080.
std::uint32_t TContactTreeFrame::ShadeColour(std::uint32_t colour) {
    std::uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        auto part = static_cast<std::uint32_t>(((colour >> shift) & 0xFF) * 0.9375);
        out |= std::max<std::uint32_t>(part, 128) << shift;
    }
    return out;
}

// The one place that brings both views in line with shade_, colour_ and the stored font. The click
// handlers change a value and then call this, which also stores the shading and the background.
void TContactTreeFrame::ApplyColours() {
    CRegistry* reg = settings();
    reg->WriteString("ContactSH", shade_ ? "1" : "0");
    reg->WriteString("ContactBC", std::to_string(colour_));
    CFontX fonts;
    fonts.Profile = profile_;
    if (StoredFont* font = fonts.GetFont("ContactsFont")) TreeView1->setFont(font->ToQFont());
    for (QWidget* view :
         {static_cast<QWidget*>(TreeView1), static_cast<QWidget*>(LocalPhoneBookList)}) {
        QPalette palette = view->palette();
        // The base colour fills the area below the last row; the rows themselves get their own
        // backgrounds further down.
        palette.setColor(QPalette::Base, ColourOf(colour_));
        view->setPalette(palette);
    }
    // The entry list has no font setting of its own and follows the folder tree, so this must come
    // after the tree's font is set.
    LocalPhoneBookList->setFont(TreeView1->font());
    // While shading is off shadeColour_ may be out of date. Nothing reads it then, and ShadeClick
    // comes through here when shading is turned on again.
    if (shade_) shadeColour_ = ShadeColour(colour_);
    ShadeMenu->setChecked(shade_);
    LocalPhoneBookListCustomDrawItem();
}

// Colours all rows, not a single one. Shading goes by position, so this has to run again after
// each sort or refill, or the stripes would move along with their rows.
void TContactTreeFrame::LocalPhoneBookListCustomDrawItem() {
    for (int i = 0; i < LocalPhoneBookList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = LocalPhoneBookList->topLevelItem(i);
        const CContact* entry = EntryOf(row);
        // An entry's own mark wins over the shading. Zero means no mark, so black cannot serve as
        // one. Among the unmarked rows 0, 2, 4 and so on are shaded.
        if (entry && entry->Mark != 0)
            setRowColour(row, ColourOf(entry->Mark));
        else if (shade_ && i % 2 == 0)
            setRowColour(row, ColourOf(shadeColour_));
        else
            setRowColour(row, ColourOf(colour_));
    }
    LocalPhoneBookList->viewport()->update();
}

void TContactTreeFrame::BackgroundClick() {
    const std::optional<QColor> chosen = ChooseContactsColour(this, ColourOf(colour_));
    // No colour means the dialog was cancelled; nothing is changed or stored.
    if (!chosen) return;
    colour_ = ColourNumber(*chosen);
    ApplyColours();
}

void TContactTreeFrame::FontClick() {
    const std::optional<QFont> chosen = ChooseContactsFont(this, TreeView1->font());
    if (!chosen) return;
    StoredFont stored;
    stored.SetFromQFont(*chosen);
    CFontX fonts;
    fonts.ValueName = "ContactsFont";
    fonts.Profile = profile_;
    fonts.SaveFont(stored);
    // ApplyColours reads the stored font back and copies the tree's font to the list. Setting it
    // here keeps the choice in place even if no stored font is found.
    TreeView1->setFont(*chosen);
    ApplyColours();
}

void TContactTreeFrame::ShadeClick() {
    shade_ = !shade_;
    ApplyColours();
}

// Shortens a greeting to its file name only when it lies directly in the program's Greetings
// folder, letter case aside. One from elsewhere, or from a subfolder, keeps its full path so that
// it can be told apart.
std::string TContactTreeFrame::GreetingText(const std::string& greeting) const {
    if (greeting.empty()) return {};
    const std::string folder = platform::joinPath(platform::programFolder(), "Greetings") + "/";
    if (QString::compare(q(CTFile::FolderOf(greeting)), q(folder), Qt::CaseInsensitive) == 0)
        return CTFile::NameOf(greeting);
    return greeting;
}

// --- Sorting ----------------------------------------------------------------------------------

int TContactTreeFrame::LocalPhoneBookListCompare(const QTreeWidgetItem* a,
                                                 const QTreeWidgetItem* b) const {
    // A row without an entry has nothing to compare and counts as equal.
    if (!EntryOf(a) || !EntryOf(b)) return 0;
    // sortColumn_ comes from the stored settings and may be out of range. All rows then compare
    // equal, and the stable sort leaves their order alone.
    if (sortColumn_ < 0 || sortColumn_ >= kColumns) return 0;
    const int result = CContacts::CompareKeys(a->text(sortColumn_).toStdString(),
                                              b->text(sortColumn_).toStdString());
    // Turning the sign leaves equal rows equal, so ties keep their existing order in both
    // directions.
    return reversed_ ? -result : result;
}

// Sorts by taking every row out and putting it back. That loses the current row and the selection,
// so both are noted first and restored afterwards. The colours are not redone here; the caller has
// to do that.
void TContactTreeFrame::SortList() {
    QTreeWidget* list = LocalPhoneBookList;
    QTreeWidgetItem* current = list->currentItem();
    QList<QTreeWidgetItem*> selected = list->selectedItems();
    QList<QTreeWidgetItem*> rows;
    {
        // Silences only the list widget's own signals, so UpdateButtons does not run for each step
        // while rows are out of the list. The model beneath still keeps the view up to date.
        const QSignalBlocker block(list);
        while (list->topLevelItemCount() > 0)
            rows.push_back(list->takeTopLevelItem(0));
        std::stable_sort(rows.begin(), rows.end(),
                         [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
                             return LocalPhoneBookListCompare(a, b) < 0;
                         });
        list->addTopLevelItems(rows);
        // NoUpdate makes the row current without selecting it; a current row that was not selected
        // stays that way.
        if (current) list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
        for (QTreeWidgetItem* row : selected)
            row->setSelected(true);
    }
}

void TContactTreeFrame::LocalPhoneBookListColumnClick(int column) {
    // A newly chosen column starts in descending order, and each further click on it flips the
    // direction.
    if (column != sortColumn_) {
        sortColumn_ = column;
        reversed_ = true;
    } else {
        reversed_ = !reversed_;
    }
    settings()->WriteString("ContactSortAsd", reversed_ ? "1" : "0");
    settings()->WriteString("ContactSortCol", std::to_string(sortColumn_));
    SortList();
    // The rows have changed places, so the stripes must be laid out again.
    LocalPhoneBookListCustomDrawItem();
}

// --- Type-ahead and search ------------------------------------------------------------------

QTreeWidgetItem* TContactTreeFrame::FindRowByPrefix(const std::string& text, int column) const {
    QTreeWidget* list = LocalPhoneBookList;
    QTreeWidgetItem* focused = list->currentItem();
    // The search is relative to the current row; without one there is no match.
    if (!focused) return nullptr;
    const int count = list->topLevelItemCount();
    const int at = list->indexOfTopLevelItem(focused);
    const QString typed = q(text);
    // Starts below the current row and wraps round, without testing the current row itself. With 5
    // rows and row 3 current, the order is 4, 0, 1, 2. A list of one row never matches.
    for (int step = 1; step < count; ++step) {
        QTreeWidgetItem* row = list->topLevelItem((at + step) % count);
        if (startsAlike(row->text(column), typed)) return row;
    }
    return nullptr;
}

// Returns true when the key was used here. The reset timer is stopped first so that the typed text
// cannot be cleared halfway through.
bool TContactTreeFrame::LocalPhoneBookListKeyDown(QKeyEvent* event) {
    SearchResetTimer->stop();
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Goes through the menu action, so the key and the menu share one path. Shift with Delete
    // counts as well; Ctrl and Alt do not.
    if (key == Qt::Key_Delete && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        DeleteContactMenu->trigger();
        return true;
    }
    // Function keys and Ctrl+A are reported as unused and do not add to the typed text.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return false;
    if (key == Qt::Key_A && (mods & Qt::ControlModifier)) return false;
    bool used = false;
    // The typed character, not the key's code: the keypad's digits are digits.
    const QString text = event->text();
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && text.size() == 1 &&
        (text[0].isLetterOrNumber() || text[0] == ' ')) {
        typeAhead_ += text.toStdString();
        // A letter or digit counts as used even when no row matches. A space counts only when it
        // leads to a row, so it can be part of a name without otherwise being swallowed.
        used = text[0] != ' ';
        if (QTreeWidgetItem* row = FindRowByPrefix(typeAhead_, 0)) {
            // The old selection is cleared first, so the row found ends up as the only one
            // selected.
            LocalPhoneBookList->clearSelection();
            LocalPhoneBookList->scrollToItem(row);
            LocalPhoneBookList->setCurrentItem(row);
            row->setSelected(true);
            used = true;
        }
    }
    // Each key that gets this far restarts the wait. "s" and then "m" within a second look for
    // "sm"; after a longer pause "m" starts a new search.
    SearchResetTimer->start(kTypeAheadResetMs);
    return used;
}

void TContactTreeFrame::SearchResetTimerTimer() {
    // Stopping the timer makes it fire once per pause, whether or not it is set to repeat.
    SearchResetTimer->stop();
    typeAhead_.clear();
}

// Walks the folder and all its subfolders and adds a row for each entry whose name or number
// contains the text, letter case aside. Rows are appended in the order of the walk; clearing the
// list beforehand is up to the caller.
void TContactTreeFrame::SearchIn(CTreeNode* node, const std::string& text) {
    if (!node) return;
    const QString wanted = q(text);
    for (int i = 0; i < node->ChildCount(); ++i) {
        CTreeNode* child = node->GetChild(i);
        if (CContacts::IsFolder(child)) {
            SearchIn(child, text);
            continue;
        }
        CContact* entry = CContacts::RecordOf(child);
        if (!entry) continue;
        if (!q(entry->CName).contains(wanted, Qt::CaseInsensitive) &&
            !q(entry->Number).contains(wanted, Qt::CaseInsensitive))
            continue;
        // Passing the list as parent appends the row and makes the list its owner.
        auto* row = new QTreeWidgetItem(LocalPhoneBookList);
        // The row holds a bare pointer to the store's record and does not own it, so it must not
        // be used once that record is gone. It is set before RefreshRow, which is given nothing
        // but the row.
        row->setData(0, CContacts::kDataRole,
                     QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
        RefreshRow(row);
    }
}

void TContactTreeFrame::SearchButtonClick() {
    const std::string text = SearchEdit->text().toStdString();
    settings()->WriteString("ContactSearch", text);
    // An empty search ends the search view and shows the selected folder again. The empty text has
    // been stored by then, so the old search does not return with the next LoadSettings.
    if (text.empty() || !store_) {
        FillList(SelectedFolder());
        return;
    }
    LocalPhoneBookList->clear();
    // Searches the whole phone book from its root, whichever folder is selected.
    SearchIn(store_->Root(), text);
    LocalPhoneBookListCustomDrawItem();
    UpdateButtons();
}

// --- Menu states ----------------------------------------------------------------------------

void TContactTreeFrame::ListViewMenuPopup() {
    const QList<QTreeWidgetItem*> selected = LocalPhoneBookList->selectedItems();
    QTreeWidgetItem* focused = LocalPhoneBookList->currentItem();
    const auto count = selected.size();
    // The row the captions name: the current row if it is selected, otherwise the first selected
    // one. The current row can lie outside the selection, for instance after Ctrl and click
    // deselects it.
    QTreeWidgetItem* one = focused && focused->isSelected() ? focused
                           : count > 0                      ? selected.front()
                                                            : nullptr;
    const std::string caption = one ? one->text(0).toStdString() : std::string();
    const std::string focusedCaption = focused ? focused->text(0).toStdString() : caption;

    LookupItemMenu->setVisible(count > 0);
    // The lookup is made without a number because only the site's name is needed for the caption.
    if (count > 0)
        LookupItemMenu->setText(q(caption + " using " + CWebLookup(profile_, "").SiteName()));
    ViewSelectedMenu->menuAction()->setEnabled(count > 0);
    TestThisPersonCallingMenu->setEnabled(count == 1);
    if (count >= 2) {
        ContactPropertiesMenu->setText("Properties Selected Phone Book Entries...");
        DeleteContactMenu->setText("Delete Selected Phone Book Entries");
        CopyMenu->setText("Copy Selected Phone Book Entries");
    } else if (count == 1) {
        ContactPropertiesMenu->setText(q("Properties \"" + caption + "\"..."));
        DeleteContactMenu->setText(q("Delete \"" + caption + "\""));
        CopyMenu->setText(q("Copy \"" + focusedCaption + "\""));
    } else {
        ContactPropertiesMenu->setText("Properties...");
        DeleteContactMenu->setText("Delete");
        CopyMenu->setText("Copy");
    }
    for (QAction* a : {ContactPropertiesMenu, DeleteContactMenu, CopyMenu})
        a->setEnabled(count > 0);
    if (focused)
        CallContactMenu->setText(q("Call \"" + focused->text(0).toStdString() + "\"..."));
    else
        CallContactMenu->setText("Call");
    // Offered only when the system has a program registered for spreadsheet files.
    ExcelMenu->setEnabled(!CShell::AssociatedProgram("*.xls").empty());
    // Must stay last: in host modes 2 and 3 it disables the test call item, which may have been
    // enabled above for a single selected row.
    UpdateButtons();
}

void TContactTreeFrame::UpdateButtons() {
    const bool any = !LocalPhoneBookList->selectedItems().isEmpty();
    // In these two host modes calling is switched off whatever is selected, and the item that adds
    // to the fax list is shown instead.
    if (HostMode == 2 || HostMode == 3) {
        CallContactMenu->setEnabled(false);
        TestThisPersonCallingMenu->setEnabled(false);
        CallPhoneBookEntryButton->setEnabled(false);
        AddToSendFaxListMenu->setVisible(true);
    } else {
        // "Call" needs a row to call.
        CallContactMenu->setEnabled(LocalPhoneBookList->currentItem() != nullptr);
        // The button goes by the selection, while the menu item above goes by the current row; the
        // two can differ.
        CallPhoneBookEntryButton->setEnabled(any);
    }
    EditPhoneBookItem->setEnabled(any);
    DeletePhoneBookEntryButton->setEnabled(any);
    const bool addressBook = static_cast<bool>(GetContactsHooks().importAddressBook);
    ToolButton9->setVisible(addressBook);
    WABImportMenu->setVisible(addressBook);
    TreeWABImportMenu->setVisible(addressBook);
}

// --- Exports ------------------------------------------------------------------------------------

std::string TContactTreeFrame::NotepadFile() {
    return platform::dataWritePath("PhoneListNotepad.txt");
}

std::string TContactTreeFrame::ExcelFile() {
    return platform::dataWritePath("PhoneListExcel.txt");
}

void TContactTreeFrame::CopyClick() {
    ExportListViewSelection(CItemViewRows(LocalPhoneBookList), "");
}

namespace {

// Tells the user about a failed write itself, so callers need only skip opening the file when this
// returns false.
bool exportTo(QTreeWidget* list, const std::string& file, bool spreadsheet) {
    ListExportOptions options;
    // A spreadsheet may evaluate a cell that looks like a formula, while a text editor shows it as
    // it is, so only the spreadsheet export asks for the guard.
    options.FormulaGuard = spreadsheet;
    if (ExportListViewSelection(CItemViewRows(list), file, options)) return true;
    ShowMsgBox("Failed to write " + file, 0, "OK", MsgBoxDefault::Ok, "");
    return false;
}

} // namespace

void TContactTreeFrame::NotepadClick() {
    const std::string file = NotepadFile();
    if (exportTo(LocalPhoneBookList, file, false)) CShell(true).OpenInNotepad(file);
}

void TContactTreeFrame::ExcelClick() {
    const std::string file = ExcelFile();
    if (exportTo(LocalPhoneBookList, file, true)) CShell(true).OpenInSpreadsheet(file);
}

void TContactTreeFrame::PrintClick() {
    CMPrint().PrintListView(LocalPhoneBookList);
}

// --- Imports ------------------------------------------------------------------------------------

bool TContactTreeFrame::afterImport(bool ok) {
    if (!store_) return false;
    // Every frame on the store refills from the file.
    store_->Reload();
    // The reload above also runs after a failed import, so the frames show what the file really
    // holds. Only a successful import is announced as a change.
    if (ok) changed();
    return ok;
}

void TContactTreeFrame::AddressBookImportClick() {
    const auto hook = GetContactsHooks().importAddressBook;
    if (!hook || !store_) return;
    if (!hook(this, *store_, SelectedFolder())) return;
    // The hook works on the store in memory, and afterImport reloads from the file. Without this
    // save the imported entries would be lost in the reload.
    store_->Save();
    afterImport(true);
}

void TContactTreeFrame::OldPhoneBookClick() {
    const std::string file =
        ChooseContactsFile(this, platform::programFolder(), "Import old Dovrin phone book",
                           "Old PhoneBook (*.pb)|*.pb");
    if (!file.empty()) ImportOldPhoneBook(file);
}

void TContactTreeFrame::OldFaxNumbersClick() {
    const std::string file =
        ChooseContactsFile(this, platform::programFolder(), "Import old Dovrin fax numbers",
                           "Fax Numbers|faxnumbers.xml");
    if (!file.empty()) ImportOldFaxNumbers(file);
}

bool TContactTreeFrame::ImportOldPhoneBook(const std::string& oldFile) {
    if (!store_ || path_.empty()) return false;
    // The import changes the file, and afterImport then reloads it, which would discard unsaved
    // edits. They are saved first, and a failed save stops the import.
    if (store_->Modified() && !store_->Save()) return false;
    // The converter writes a document of its own; it is added to the phone book from a folder
    // only this user can read.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        ShowMsgBox("Failed to make a temporary folder for the import", 0, "OK", MsgBoxDefault::Ok,
                   "");
        return false;
    }
    // The folder and this file are removed when the function returns, on the early returns too.
    const std::string converted = folder.path().toStdString() + "/oldphonebook.xml";
    // A failed conversion has not touched the phone book yet, so there is nothing to reload.
    if (!CConvertXML().ConvertOldPhoneBook(oldFile, converted)) return false;
    const bool ok = CXMLWrap().Combine(path_, converted);
    if (!ok) WriteDebugLine("OTHR:The old phone book could not be added to " + path_);
    return afterImport(ok);
}

bool TContactTreeFrame::ImportOldFaxNumbers(const std::string& oldFile) {
    if (!store_ || path_.empty()) return false;
    if (store_->Modified() && !store_->Save()) return false;
    // Unlike the old phone book, these numbers are converted straight into the phone book's own
    // file. A failure may therefore come after the file was changed, and it still goes through
    // afterImport.
    const bool ok = CConvertXML().ConvertOldFaxNumbers(oldFile, path_);
    if (!ok) WriteDebugLine("OTHR:The old fax numbers could not be added to " + path_);
    return afterImport(ok);
}

// --- Lookup -------------------------------------------------------------------------------------

void TContactTreeFrame::LookupItemClick() {
    QTreeWidgetItem* row = LocalPhoneBookList->currentItem();
    // Chooses the row as ListViewMenuPopup does for its caption, so the lookup opens for the entry
    // the menu named.
    if (!row || !row->isSelected()) {
        const QList<QTreeWidgetItem*> selected = LocalPhoneBookList->selectedItems();
        row = selected.isEmpty() ? nullptr : selected.front();
    }
    // Reached with a null row when nothing is selected, so EntryOf has to accept null.
    const CContact* entry = EntryOf(row);
    if (!entry) return;
    CWebLookup(profile_, entry->Number).Open();
}

void TContactTreeFrame::LookupSetupClick() {
    TLookupSetupForm form(this);
    // Lookups are made per profile, so the form needs the same profile as LookupItemClick before
    // it is run.
    form.SetProfile(profile_);
    ExecModal(&form);
}
