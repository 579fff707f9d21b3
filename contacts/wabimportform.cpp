/*
 * Copies contacts from the e-mail reader into the phone book through a dialog with two steps.
 * Gathering turns each contact into one record per wanted kind of number and shows the records as
 * list rows, which the user can sort and remove. Importing then reads the rows, not the records,
 * and either replaces the whole book, merges into entries it can match, or simply adds. The phone
 * book must be handed over before the import step, and it stays the caller's. The options and the
 * window's placement are read at the first show and written back when the dialog ends.
 */
#include "contacts/wabimportform.h"

#include "contacts/contact.h"
#include "contacts/contacts.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/xmlwrap.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailoxserver.h"
#include "platform/safeformat.h"
#include "platform/text.h"
#include "telephony/hooks.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& q) {
    return q.toStdString();
}

// The row's kind is stored as item data in column 0, so it moves with the row when the list is
// sorted and is still there for ImportClick to choose a folder.
constexpr int kKindRole = Qt::UserRole;
constexpr int kHintMs = 20000;
constexpr const char* kDoneText = "%d item(s) added/modified to Dovrin's phone book.";
constexpr const char* kBaseFolder = "From Address Book";
constexpr const char* kEditHint = "You can edit this description";

// The sizes are compared first because std::equal is given no end for b. The bytes are taken as
// unsigned char because std::tolower is undefined for negative values other than EOF.
bool equalFolded(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string digitsOf(const std::string& number) {
    std::string out;
    for (char c : number)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// A null result means that the kind has no sub folder of its own, as with home numbers;
// ImportClick then leaves the entry in the base folder.
const char* kindFolder(int kind) {
    switch (kind) {
    case kImportHomeFax: return "Home Fax";
    case kImportMobile: return "Cell";
    case kImportOffice: return "Office";
    case kImportOfficeFax: return "Office Fax";
    case kImportPager: return "Pager";
    default: return nullptr;
    }
}

// Every caller entry of the book in tree order (no folders, no common folders' records).
void forEachEntry(CTreeNode* node, const std::function<bool(CContact*)>& fn) {
    // A std::function is used so that the lambda can call itself. A true result from fn passes up
    // through each level and ends the whole walk, which is how the two searches below stop at
    // their first match.
    std::function<bool(CTreeNode*)> walk = [&](CTreeNode* parent) {
        for (int i = 0; i < parent->ChildCount(); ++i) {
            CTreeNode* child = parent->GetChild(i);
            if (CContacts::IsFolder(child)) {
                if (walk(child)) return true;
                continue;
            }
            if (CContact* record = CContacts::RecordOf(child);
                record && !record->IsCommonFolder() && fn(record))
                return true;
        }
        return false;
    };
    walk(node);
}

// The entry identified by name whose name is this one, letter case aside.
CContact* entryNamed(CContacts& store, const std::string& name) {
    const std::string wanted = platform::text::trim(name, platform::text::kCSpace);
    // A blank name matches nothing; without this test it would match the first name-keyed entry
    // whose own name is blank.
    if (wanted.empty()) return nullptr;
    CContact* found = nullptr;
    forEachEntry(store.Root(), [&](CContact* c) {
        if (c->Key != 1 ||
            !equalFolded(platform::text::trim(c->RealName, platform::text::kCSpace), wanted))
            return false;
        found = c;
        return true;
    });
    return found;
}

// The entry identified by number whose number has the same digits; wildcard entries never.
CContact* entryNumbered(CContacts& store, const std::string& number) {
    // Comparing digits only makes "(555) 010-1234" and "555-010-1234" equal, both being
    // 5550101234. A country code still counts: "+1 555 010 1234" gives 15550101234 and does not
    // match them.
    const std::string wanted = digitsOf(number);
    // A number with no digits would otherwise match the first number-keyed entry that has none
    // either.
    if (wanted.empty()) return nullptr;
    CContact* found = nullptr;
    forEachEntry(store.Root(), [&](CContact* c) {
        // Wildcards must be ruled out before the digits are compared: "555*" reduces to 555 and
        // would pass for the plain number 555.
        if (c->Key != 0 || c->Number.find_first_of("?*") != std::string::npos ||
            digitsOf(c->Number) != wanted)
            return false;
        found = c;
        return true;
    });
    return found;
}

} // namespace

// =============================================================================================
// The records

CImportRecord* CImportRecords::Add(const CImportRecord& record) {
    auto* copy = new CImportRecord(record);
    // The copy also takes over the source's link, which would tie this list to nodes it does not
    // own.
    copy->Next = nullptr;
    if (tail_)
        tail_->Next = copy;
    else
        head_ = copy;
    tail_ = copy;
    ++count_;
    return copy;
}

// Deletes the records, so pointers returned by Add are invalid afterwards. Both ends and the count
// are reset, because the next Add would otherwise write through a tail that is gone.
void CImportRecords::Clear() {
    while (head_) {
        CImportRecord* next = head_->Next;
        delete head_;
        head_ = next;
    }
    tail_ = nullptr;
    count_ = 0;
}

// =============================================================================================
// The window

TWABImportForm::TWABImportForm(QWidget* parent) : QDialog(parent) {
    setObjectName("WABImportForm");
    setWindowTitle("Dovrin's Windows Address Book Importer");
    buildControls();
}

TWABImportForm::~TWABImportForm() = default;

void TWABImportForm::buildControls() {
    auto check = [this](const char* name, const QString& caption) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(name);
        return box;
    };
    auto radio = [](const char* name, const QString& caption, QWidget* parent) {
        auto* button = new QRadioButton(caption, parent);
        button->setObjectName(name);
        return button;
    };
    auto edit = [this](const char* name, const char* text) {
        auto* line = new QLineEdit(text, this);
        line->setObjectName(name);
        line->setToolTip(kEditHint);
        return line;
    };

    HowGroup = new QGroupBox("How to get names from my Windows address book", this);
    HowGroup->setObjectName("HowGroup");
    ImportAll = radio("ImportAll", "Import all entries from my address book", HowGroup);
    NumbersOnly = radio("NumbersOnly",
                        "Only import names that have a phone number. Select the numbers you want "
                        "to import.",
                        HowGroup);
    HomeNumber = check("HomeNumber", "Home phone");
    HDPhone = edit("HDPhone", "Home phone");
    HomeFax = check("HomeFax", "Home fax");
    HDFax = edit("HDFax", "Home Fax");
    HomeMobile = check("HomeMobile", "Mobile");
    HDMobile = edit("HDMobile", "Cell Phone");
    BusinessNumber = check("BusinessNumber", "Office phone");
    BDPhone = edit("BDPhone", "Office Phone");
    BusinessFax = check("BusinessFax", "Office fax");
    BDHome = edit("BDHome", "Office Fax");
    BusinessPager = check("BusinessPager", "Pager");
    BDPager = edit("BDPager", "Pager");
    auto* how = new QVBoxLayout(HowGroup);
    how->addWidget(ImportAll);
    how->addWidget(NumbersOnly);
    auto* numbers = new QGridLayout;
    const std::pair<QCheckBox*, QLineEdit*> rows[] = {
        {HomeNumber, HDPhone},     {HomeFax, HDFax},   {HomeMobile, HDMobile},
        {BusinessNumber, BDPhone}, {BusinessFax, BDHome}, {BusinessPager, BDPager},
    };
    // The first three pairs fill the left half of the grid and the last three the right half. For
    // i = 4, the office fax, the box goes to row 1, column 2 and its description to row 1, column
    // 3.
    for (int i = 0; i < 6; ++i) {
        numbers->addWidget(rows[i].first, i % 3, (i / 3) * 2);
        numbers->addWidget(rows[i].second, i % 3, (i / 3) * 2 + 1);
    }
    how->addLayout(numbers);
    connect(NumbersOnly, &QRadioButton::toggled, this, [this] { updateNumberChecks(); });
    connect(ImportAll, &QRadioButton::toggled, this, [this] { updateNumberChecks(); });

    AddDescriptions = check("AddDescriptions", "Add description to business and mobile numbers.");
    SubFolders = check("SubFolders", "Create sub folders for numbers other than home.");

    ImportGroup = new QGroupBox(this);
    ImportGroup->setObjectName("ImportGroup");
    RemoveNames = radio("RemoveNames",
                        "Remove all names from my Dovrin phonebook before importing. ", ImportGroup);
    MergeNames = radio("MergeNames",
                       "Merge the names but if the name cannot be found then add it.", ImportGroup);
    auto* importLayout = new QVBoxLayout(ImportGroup);
    importLayout->addWidget(RemoveNames);
    importLayout->addWidget(MergeNames);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setHeaderLabels({"Name", "Number", "Greeting", "Notify Sound"});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int c = 0; c < 4; ++c)
        ListView1->setColumnWidth(c, 120);
    // The header takes clicks, but the tree's own sorting is not switched on; SortByColumn does
    // the ordering, always ascending, so there is no direction to indicate.
    ListView1->header()->setSectionsClickable(true);
    ListView1->header()->setSortIndicatorShown(false);
    connect(ListView1->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    RemoveFromList1 = PopupMenu1->addAction("Remove from this list ");
    RemoveFromList1->setObjectName("RemoveFromList1");
    RemoveFromList1->setShortcut(QKeySequence::Delete);
    // With this context, and with the action added to the list itself below, the Delete key acts
    // only while the list or one of its children has the focus. It does not take the key from the
    // description fields.
    RemoveFromList1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ListView1->addAction(RemoveFromList1);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The menu entry is brought up to date just before it shows, in addition to the update on
        // each selection change.
        updateMenu();
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
    });
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { updateMenu(); });
    connect(RemoveFromList1, &QAction::triggered, this, [this] { RemoveFromListClick(); });

    GetNamesButton = formkit::button("GetNamesButton", "Get names from address book", this);
    ImportButton = formkit::button("ImportButton", "Import to Dovrin", this);
    CloseButton = formkit::button("CloseButton", "Close", this);
    HelpButton = formkit::button("HelpButton", "Help", this, "help-contents");
    // There is nothing to import yet; addRow and gatherFromReader enable the button later.
    ImportButton->setEnabled(false);
    connect(GetNamesButton, &QPushButton::clicked, this, [this] { GetNamesClick(); });
    connect(ImportButton, &QPushButton::clicked, this, [this] { ImportClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseClick(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpClick(); });
    QDialogButtonBox* buttons = formkit::buttonRow(this, {
                                                             {GetNamesButton, QDialogButtonBox::ActionRole},
                                                             {ImportButton, QDialogButtonBox::AcceptRole},
                                                             {CloseButton, QDialogButtonBox::RejectRole},
                                                             {HelpButton, QDialogButtonBox::HelpRole},
                                                         });

    auto* layout = new QVBoxLayout;
    layout->addWidget(HowGroup);
    layout->addWidget(AddDescriptions);
    layout->addWidget(SubFolders);
    layout->addWidget(ImportGroup);
    layout->addWidget(ListView1, 1);
    layout->addWidget(buttons);
    formkit::setDesignedLayout(this, layout, QSize(520, 560));

    // Hints stay 20 s on this window's controls only.
    for (QWidget* w : findChildren<QWidget*>())
        w->setToolTipDuration(kHintMs);
    setToolTipDuration(kHintMs);
    updateMenu();
}

// Only the pointers are kept, so the book and the folder must outlive the import. The folder may
// be null; ImportClick then uses its own base folder.
void TWABImportForm::SetPhoneBook(CContacts* store, CTreeNode* folder) {
    store_ = store;
    folder_ = folder;
}

// --- Settings ------------------------------------------------------------------------------------

void TWABImportForm::showEvent(QShowEvent* event) {
    // Settings are read once, before the first show, so a later show keeps what the user has
    // changed meanwhile. The flag also tells done that there are values worth saving.
    if (!settingsRead_) {
        settingsRead_ = true;
        readSettings();
    }
    QDialog::showEvent(event);
}

void TWABImportForm::readSettings() {
    CRegistry reg;
    reg.SetSubKey("WABImport");
    reg.WriteString("Version", "1.0");
    // The geometry the window has now serves as the default for each stored value, so with no
    // stored values it opens as it was laid out.
    const QRect at = geometry();
    const int left = reg.ReadInt("Left", std::to_string(at.x()));
    const int top = reg.ReadInt("Top", std::to_string(at.y()));
    const int width = reg.ReadInt("Width", std::to_string(at.width()));
    const int height = reg.ReadInt("Height", std::to_string(at.height()));
    // A stored size of zero or less is ignored together with its position. KeepOnScreen follows,
    // since the stored position may belong to a screen arrangement that has changed.
    if (width > 0 && height > 0) setGeometry(left, top, width, height);
    CTWindow().KeepOnScreen(this);
    for (int c = 0; c < 4; ++c) {
        const int w = reg.ReadInt("Column" + std::to_string(c), std::to_string(ListView1->columnWidth(c)));
        if (w > 0) ListView1->setColumnWidth(c, w);
    }
    const auto flag = [&reg](const char* name, const char* def) {
        return reg.ReadInt(name, def) != 0;
    };
    // RemoveNames wins when both flags are stored as 1. When both are 0, neither button is
    // checked, and ImportClick then adds each row as a new entry without looking for a match.
    if (flag("RemoveNames", "0"))
        RemoveNames->setChecked(true);
    else
        MergeNames->setChecked(flag("MergeNames", "1"));
    if (flag("ImportAll", "0"))
        ImportAll->setChecked(true);
    else
        NumbersOnly->setChecked(flag("NumbersOnly", "1"));
    AddDescriptions->setChecked(flag("AddDescriptions", "1"));
    SubFolders->setChecked(flag("SubFolders", "1"));
    HomeNumber->setChecked(flag("HomeNumber", "1"));
    HomeFax->setChecked(flag("HomeFax", "0"));
    HomeMobile->setChecked(flag("HomeMobile", "1"));
    BusinessNumber->setChecked(flag("BusinessNumber", "1"));
    BusinessFax->setChecked(flag("BusinessFax", "0"));
    BusinessPager->setChecked(flag("BusinessPager", "0"));
    HDPhone->setText(q(reg.ReadStringDefault("HDPhone", "Home phone")));
    HDFax->setText(q(reg.ReadStringDefault("HDFax", "Home Fax")));
    HDMobile->setText(q(reg.ReadStringDefault("HDMobile", "Cell Phone")));
    BDPhone->setText(q(reg.ReadStringDefault("BDPhone", "Office Phone")));
    BDHome->setText(q(reg.ReadStringDefault("BDHome", "Office Fax")));
    BDPager->setText(q(reg.ReadStringDefault("BDPager", "Pager")));
    // The home description's hint on the five others too.
    for (QLineEdit* e : {HDFax, HDMobile, BDPhone, BDHome, BDPager})
        e->setToolTip(HDPhone->toolTip());
    // The toggled signal comes only when a button changes state. If NumbersOnly was off and stays
    // off, nothing has fired, so the number boxes are set here explicitly.
    updateNumberChecks();
}

void TWABImportForm::writeSettings() {
    CRegistry reg;
    reg.SetSubKey("WABImport");
    const auto flag = [&reg](const char* name, bool on) { reg.WriteString(name, on ? "1" : "0"); };
    reg.WriteString("Version", "1.0");
    const QRect at = geometry();
    reg.WriteString("Left", std::to_string(at.x()));
    reg.WriteString("Top", std::to_string(at.y()));
    reg.WriteString("Width", std::to_string(at.width()));
    reg.WriteString("Height", std::to_string(at.height()));
    for (int c = 0; c < 4; ++c)
        reg.WriteString("Column" + std::to_string(c), std::to_string(ListView1->columnWidth(c)));
    flag("RemoveNames", RemoveNames->isChecked());
    flag("MergeNames", MergeNames->isChecked());
    flag("ImportAll", ImportAll->isChecked());
    flag("NumbersOnly", NumbersOnly->isChecked());
    flag("AddDescriptions", AddDescriptions->isChecked());
    flag("SubFolders", SubFolders->isChecked());
    flag("HomeNumber", HomeNumber->isChecked());
    flag("HomeFax", HomeFax->isChecked());
    flag("HomeMobile", HomeMobile->isChecked());
    flag("BusinessNumber", BusinessNumber->isChecked());
    flag("BusinessFax", BusinessFax->isChecked());
    flag("BusinessPager", BusinessPager->isChecked());
    reg.WriteString("HDPhone", s(HDPhone->text()));
    reg.WriteString("HDFax", s(HDFax->text()));
    reg.WriteString("HDMobile", s(HDMobile->text()));
    reg.WriteString("BDPhone", s(BDPhone->text()));
    reg.WriteString("BDHome", s(BDHome->text()));
    reg.WriteString("BDPager", s(BDPager->text()));
}

void TWABImportForm::done(int result) {
    // accept and reject both end here, so the options are saved whether or not anything was
    // imported. A dialog that was never shown has not read its settings, and saving would
    // overwrite the stored ones with the controls' initial state.
    if (settingsRead_) writeSettings();
    QDialog::done(result);
}

void TWABImportForm::updateNumberChecks() {
    // Disabling a box keeps its tick, and TakeContact reads the ticks in either mode.
    const bool on = NumbersOnly->isChecked();
    for (QCheckBox* box : {HomeNumber, HomeFax, HomeMobile, BusinessNumber, BusinessFax, BusinessPager})
        box->setEnabled(on);
}

void TWABImportForm::updateMenu() {
    RemoveFromList1->setEnabled(!ListView1->selectedItems().isEmpty());
}

// --- Gathering -----------------------------------------------------------------------------------

std::string TWABImportForm::CleanNumber(const std::string& number) {
    std::string out;
    for (char c : number) {
        // Opening brackets and spaces are dropped and a closing bracket becomes a dash: "(555)
        // 010-1234" turns into "555-010-1234". Other characters pass unchanged, so "+" and
        // existing dashes stay.
        if (c == '(' || c == ' ') continue;
        out += c == ')' ? '-' : c;
    }
    return platform::text::trim(out, platform::text::kCSpace);
}

void TWABImportForm::GetNamesClick() {
    // Records and rows are emptied together, so a second run starts afresh instead of adding to
    // the first. Rows the user had removed can therefore come back.
    Records.Clear();
    ListView1->clear();
    updateMenu();
    gatherFromReader();
}

void TWABImportForm::zeroContactsBox() {
    // The hook may be unset, which counts as not started by the service. The answer only selects
    // which of two message texts is shown.
    const auto& byService = GetTelephonyHooks().startedByService;
    const bool service = byService && byService();
    ShowMsgBox(IniMiscString(service ? "28" : "27"), 0, "OK", MsgBoxDefault::Ok, "");
}

// The e-mail reader's contacts, which also hold the desktop's address book (its vCard folder):
// that one is not read a second time.
bool TWABImportForm::gatherFromReader() {
    // The reader is held for this call only and released on each return. No reader, a failed
    // GetContacts and an empty contact list all show the same box; the log line tells the first
    // two apart.
    std::unique_ptr<IDVMailox> reader = CreateMailoxServer();
    if (!reader) {
        WriteDebugLine("OTHR:Address book import: the e-mail reader cannot be reached");
        zeroContactsBox();
        return false;
    }
    long count = 0;
    if (!reader->GetContacts(count)) {
        WriteDebugLine("OTHR:Address book import: GetContacts failed: " + reader->get_LastError());
        zeroContactsBox();
        return false;
    }
    if (count <= 0) {
        zeroContactsBox();
        return false;
    }
    for (long i = 0; i < count; ++i) {
        MAPIContact contact;
        // One unreadable contact is logged and skipped, so it does not cost the user the rest of
        // the list.
        if (!reader->GetContact(i, contact)) {
            WriteDebugLine("OTHR:Address book import: contact " + std::to_string(i) +
                           " skipped: " + reader->get_LastError());
            continue;
        }
        if (contact.IsFolder != 0) continue;
        TakeContact(contact);
    }
    ImportButton->setEnabled(true);
    return true;
}

void TWABImportForm::TakeContact(const MAPIContact& contact) {
    // The display name is the base of each row's name, so a contact without one gives no rows at
    // all.
    const std::string base = platform::text::trim(contact.DisplayName, platform::text::kCSpace);
    if (base.empty()) return;
    struct Kind {
        int kind;
        bool wanted;
        const std::string& number;
        QLineEdit* description;
    };
    // The home fax kind takes the office fax number of a contact that has an office number.
    static const std::string kNone;
    // Each line pairs a kind with its tick, its number and its description field; number is a
    // reference into contact, so the table must not outlive this call. The home line alone does
    // not test for an empty number: under "Import all" it lets a contact without a home number
    // through as a name-only row. The other kinds need a number in either mode.
    const Kind kinds[] = {
        {kImportHome, HomeNumber->isChecked(), contact.HomeNumber, HDPhone},
        {kImportHomeFax, HomeFax->isChecked() && !contact.OfficeNumber.empty() &&
                             !contact.BusinessFaxNumber.empty(),
         contact.BusinessFaxNumber, HDFax},
        {kImportMobile, HomeMobile->isChecked() && !contact.MobileNumber.empty(),
         contact.MobileNumber, HDMobile},
        {kImportOffice, BusinessNumber->isChecked() && !contact.OfficeNumber.empty(),
         contact.OfficeNumber, BDPhone},
        {kImportOfficeFax, BusinessFax->isChecked() && !contact.BusinessFaxNumber.empty(),
         contact.BusinessFaxNumber, BDHome},
    };
    for (const Kind& k : kinds) {
        if (!k.wanted) continue;
        CImportRecord record;
        record.Kind = k.kind;
        record.Name = base;
        // The description becomes part of the name: "Ann Lee" with "Cell Phone" is listed, and
        // later matched and stored, as "Ann Lee Cell Phone".
        if (AddDescriptions->isChecked()) record.Name += " " + s(k.description->text());
        record.Number = k.number;
        // This mostly concerns the home kind, the one that can get here without a number.
        if (record.Number.empty() && NumbersOnly->isChecked()) continue;
        // Add stores a copy, so the cleaned number is written to that stored record, and the row
        // is made from it.
        CImportRecord* added = Records.Add(record);
        added->Number = CleanNumber(added->Number);
        addRow(*added);
    }
}

void TWABImportForm::addRow(const CImportRecord& record) {
    const QString name = q(record.Name), number = q(record.Number);
    // A row with the same name and the same number is not added twice. The comparison is exact,
    // letter case included, and a name with a different number gets its own row. The record stays
    // in Records either way.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListView1->topLevelItem(i);
        if (row->text(0) == name && row->text(1) == number) return;
    }
    auto* row = new QTreeWidgetItem(ListView1);
    row->setText(0, name);
    row->setText(1, number);
    row->setText(2, q(record.Greeting));
    row->setText(3, q(record.NotifySound));
    row->setData(0, kKindRole, record.Kind);
    ImportButton->setEnabled(true);
}

void TWABImportForm::RemoveFromListClick() {
    // selectedItems returns a separate list, so deleting rows does not disturb the loop. Deleting
    // a QTreeWidgetItem also takes it out of its tree. Records is left alone, because the import
    // reads the rows.
    for (QTreeWidgetItem* row : ListView1->selectedItems())
        delete row;
    updateMenu();
}

void TWABImportForm::SortByColumn(int column) {
    // Rows taken out of the tree belong to this vector until they are added back, so an early
    // return between the two loops would leak them and lose them from the list.
    std::vector<QTreeWidgetItem*> rows;
    while (ListView1->topLevelItemCount() > 0)
        rows.push_back(ListView1->takeTopLevelItem(0));
    // Text is compared as UTF-8 bytes: "Zoe" comes before "adam", and "10" before "9". The sort is
    // stable, so sorting by number and then by name keeps equal names in number order.
    std::stable_sort(rows.begin(), rows.end(), [column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return a->text(column).toStdString() < b->text(column).toStdString();
    });
    for (QTreeWidgetItem* row : rows)
        ListView1->addTopLevelItem(row);
}

// --- Importing -----------------------------------------------------------------------------------

std::string TWABImportForm::BackupPath(const CContacts& store) {
    // A book stored as "book.dat" gets "book.dat.bkup". A book without a file name gives an empty
    // path, and ImportClick then writes no copy and mentions none.
    return store.FileName().empty() ? std::string() : store.FileName() + ".bkup";
}

void TWABImportForm::ImportClick() {
    if (!store_) {
        WriteDebugLine("OTHR:Address book import: no phone book to import into");
        return;
    }
    CContacts& store = *store_;
    // A node that is not a folder counts as no folder, and the default base folder is used further
    // down.
    CTreeNode* base = folder_ && CContacts::IsFolder(folder_) ? folder_ : nullptr;
    std::string backup;
    if (RemoveNames->isChecked()) {
        // The whole book goes, common folders and "Blocked" too: a copy of it stays beside it.
        backup = BackupPath(store);
        if (!backup.empty()) {
            // Save is used here only to write the copy, so the modified flag is put back to what
            // it was, also when saving fails. The test comes after that and before Clear, so a
            // failed copy leaves the book as it stood.
            const bool wasModified = store.Modified();
            const bool saved = store.Save(backup) == 1;
            store.SetModified(wasModified);
            if (!saved) {
                ShowMsgBox(platform::safeFormat("The phone book could not be copied to \"%s\"; "
                                                "nothing was imported.",
                                                backup),
                           0, "OK", MsgBoxDefault::Ok, "");
                return;
            }
        }
        store.Clear();
        // The folder handed in belonged to the contents just cleared, so neither pointer may be
        // used again, not even by a later click.
        base = nullptr;
        folder_ = nullptr;
    }
    // An existing folder of this name is used again, so repeated imports do not each add another
    // one.
    if (!base) base = store.FindFolder(kBaseFolder);
    if (!base) base = store.AddFolder(nullptr, kBaseFolder);

    // Without merging, no match is looked for, and each row becomes a new entry.
    const bool merge = MergeNames->isChecked() && !RemoveNames->isChecked();
    const int rows = ListView1->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        const QTreeWidgetItem* row = ListView1->topLevelItem(i);
        const int kind = row->data(0, kKindRole).toInt();
        const std::string name = s(row->text(0)), number = s(row->text(1));
        const std::string greeting = s(row->text(2)), sound = s(row->text(3));
        CTreeNode* folder = base;
        // A home number stays in the base folder, as do all rows when sub folders are off.
        // Otherwise a folder of that name already in the book is preferred to a new one under
        // base. The choice matters only for added entries; a merged entry is not moved.
        if (const char* sub = kindFolder(kind); sub && SubFolders->isChecked()) {
            folder = store.FindFolder(sub);
            if (!folder) folder = store.AddChildFolder(base, sub);
        }
        if (merge) {
            // Only what the row carries changes; the entry's own greeting and sound stay.
            if (CContact* entry = entryNamed(store, name)) {
                if (!number.empty()) entry->Number = number;
                if (!greeting.empty()) entry->Greeting = greeting;
                if (!sound.empty()) entry->Sound.Parse(sound);
                // Each edit in place ends with Reindex, after the last field has changed; a new
                // field to merge belongs above it.
                store.Reindex(entry);
                continue;
            }
            // The number is tried only after the name has failed. Here the row's name replaces the
            // entry's: a row "Ann Lee" with 555-010-1234 renames a number-keyed entry stored as
            // "(555) 010-1234" and also gives it the row's spelling of the number.
            if (CContact* entry = entryNumbered(store, number)) {
                entry->CName = name;
                entry->RealName = name;
                entry->Number = number;
                if (!greeting.empty()) entry->Greeting = greeting;
                if (!sound.empty()) entry->Sound.Parse(sound);
                store.Reindex(entry);
                continue;
            }
        }
        CContact entry;
        entry.CName = name;
        entry.RealName = name;
        entry.Number = number;
        entry.Greeting = greeting;
        if (!sound.empty()) entry.Sound.Parse(sound);
        // Key 0 identifies the entry by its number, so a later merge can find it through
        // entryNumbered but not through entryNamed.
        entry.Key = 0;
        entry.Ring = 0;
        entry.Action = kActionNotifyMe;
        entry.ID = 0;
        store.AddContact(folder, &entry);
    }
    // Both calls come after the loop, so the change is announced once for the whole import and not
    // once per row.
    store.SetModified(true);
    store.NotifyChanged(nullptr);

    // The count is the number of rows, whether each was merged or added; it is not the number of
    // new entries.
    std::string text = platform::safeFormat(kDoneText, rows);
    if (!backup.empty())
        text += "\r" + platform::safeFormat("The phone book as it was before is kept in \"%s\".",
                                            backup);
    ShowMsgBox(text, 0, "OK", MsgBoxDefault::Ok, "");
    // Accepting closes the dialog through done, which saves the options, and gives RunWABImport
    // its true result. The early returns above leave the dialog open instead.
    accept();
}

void TWABImportForm::CloseClick() {
    reject();
}

void TWABImportForm::HelpClick() {
    ShowHelp("Import_Windows_Address_Book");
}

// Returns null when the form cannot be created. The caller owns the result even when it has a
// parent.
TWABImportForm* CreateWABForm(QWidget* parent, void* /*unused*/) {
    TWABImportForm* form = nullptr;
    if (!SafeCreateForm(form, parent)) return nullptr;
    return form;
}

bool RunWABImport(QWidget* parent, CContacts& store, CTreeNode* folder) {
    // The unique_ptr destroys the form before this function returns, so its pointer to store does
    // not outlive the call. Qt takes a deleted child off its parent, so the parent does not delete
    // it again.
    std::unique_ptr<TWABImportForm> form(CreateWABForm(parent, nullptr));
    if (!form) return false;
    // This must come before the dialog runs, because ImportClick does nothing but log when it has
    // no book.
    form->SetPhoneBook(&store, folder);
    return ExecModal(form.get()) == QDialog::Accepted;
}
