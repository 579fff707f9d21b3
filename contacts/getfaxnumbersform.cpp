/*
 * Runs the dialog that collects who a fax goes to, the sender's details and the cover options,
 * then turns them into one dial item per recipient. FormShow fills the controls from the registry
 * key of the profile, so Profile and FaxFiles must be set before it runs. Recipients live only as
 * rows of RecipientsList, while previous recipients are objects owned by previous_ that the rows
 * of PreviousList point to. SendButtonClick saves the settings, merges the fax files into one
 * document, copies it per recipient and gathers the items in toDial_. Closing by either route ends
 * in FormClose, which stores the window geometry.
 */
#include "contacts/getfaxnumbersform.h"

#include "contacts/contact.h"
#include "contacts/contacttreeframe.h"
#include "foundation/core/filename.h"
#include "foundation/core/hooks.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faximport.h"
#include "foundation/gui/listexport.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Data role, on column 0 of a PreviousList row, that carries the address of the row's CFaxItem as
// a quintptr. The row does not own that object; previous_ does.
constexpr int kItemRole = Qt::UserRole + 7;
// Caps PreviousList and also fixes the number of registry slots, Prev01 to Prev10. FormShow and
// SendButtonClick both loop up to it, so a smaller value would leave the higher slots neither read
// nor deleted.
constexpr int kMaxPrevious = 10;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }

// The file name made exclusively: a name another send already holds is never reused.
std::string createFreeFile(const std::string& folder, const std::string& stem) {
    // The folder and stem are joined as they are, so folder must end with a separator. An error
    // from creating the directories is not checked here because the open below then fails and
    // yields the empty result.
    std::error_code ec;
    fs::create_directories(platform::diskPath(folder), ec);
    // The plain stem is tried first, then numbered ones: with fax100.tif taken, the next tries are
    // fax100-1.tif and fax100-2.tif.
    for (int n = 0; n < 100000; ++n) {
        const std::string name =
            folder + stem + (n ? "-" + std::to_string(n) : std::string()) + ".tif";
        // O_EXCL makes the test for existence and the creation one step, so two sends running at
        // once cannot both get the same name.
        const int fd = ::open(platform::diskPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::close(fd);
            // The empty file stays on disk to hold the name, and the caller has to overwrite it.
            // The name is returned without diskPath applied, so it must go through diskPath again
            // for each disk access.
            return name;
        }
        // Only a taken name is worth another try. Other errors, such as a missing folder or no
        // permission, would hit the next name too, so they end the search at once.
        if (errno != EEXIST) return {};
    }
    return {};
}

// A text value of name=value lines; "" when missing or "(null)".
std::string valueOf(const std::string& text, const std::string& name) {
    // The CR LF pair stands first in the pattern so that it counts as one line break rather than
    // two.
    for (const QString& line : q(text).split(QRegularExpression("\r\n|\n|\r"))) {
        // Only the first equals sign separates, so NUMBER=12=3 gives 12=3. The name is trimmed and
        // compared without regard to case, but the value keeps its spaces. The first matching line
        // wins.
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed().compare(q(name), Qt::CaseInsensitive) != 0) continue;
        const QString value = line.mid(eq + 1);
        return value.compare("(null)", Qt::CaseInsensitive) == 0 ? std::string() : s(value);
    }
    return {};
}

// Builds the flat, multi-column list used for both recipients and previous recipients. Whole rows
// are selected and several can be selected at once, which the delete and add commands rely on. The
// parent owns the returned view.
QTreeWidget* listView(const QStringList& columns, const QList<int>& widths, QWidget* parent) {
    auto* view = new QTreeWidget(parent);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setHeaderLabels(columns);
    for (int i = 0; i < widths.size(); ++i)
        view->setColumnWidth(i, widths[i]);
    return view;
}

} // namespace

// =============================================================================================
// CFaxItem

std::string CFaxItem::ToText() const {
    // Writes the form that FromText reads back, one field per line. A field must not hold a line
    // break, since the text after it would be read as a separate line.
    return "NAME=" + Name + "\r\nNUMBER=" + Number + "\r\nCOMPANY=" + Company + "\r\n";
}

// Sets all three fields, so one that the text lacks becomes empty instead of keeping its earlier
// value.
void CFaxItem::FromText(const std::string& text) {
    Name = valueOf(text, "NAME");
    Number = valueOf(text, "NUMBER");
    Company = valueOf(text, "COMPANY");
}

// =============================================================================================
// TItemPropertiesForm

TItemPropertiesForm::TItemPropertiesForm(CFaxItem* item, QWidget* parent)
    : QDialog(parent), item_(item) {
    setObjectName("ItemPropertiesForm");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The form may delete itself on closing, so it has to be created with new and must not be
    // touched once its modal run has ended. The item is only borrowed and must outlive the form.
    setAttribute(Qt::WA_DeleteOnClose, true);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel("Quick fax allows you to specify a fax recipient without having to add "
                        "them to your fax phonebook.",
                        this);
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    auto* form = new QFormLayout;
    NameEdit = new QLineEdit(this);
    NumberEdit = new QLineEdit(this);
    CompanyEdit = new QLineEdit(this);
    form->addRow("Persons Name:", NameEdit);
    form->addRow("Their Fax Number:", NumberEdit);
    form->addRow("Company:", CompanyEdit);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton("OK", this);
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    if (item_) {
        NameEdit->setText(q(item_->Name));
        NumberEdit->setText(q(item_->Number));
        CompanyEdit->setText(q(item_->Company));
    }
    connect(OKButton, &QPushButton::clicked, this, &TItemPropertiesForm::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The edits reach the item only here. Cancel goes straight to reject and leaves the caller's item
// as it was.
void TItemPropertiesForm::OKButtonClick() {
    if (item_) {
        item_->Name = s(NameEdit->text());
        item_->Number = s(NumberEdit->text());
        item_->Company = s(CompanyEdit->text());
    }
    accept();
}

// =============================================================================================
// TGetFaxNumbersForm: construction

TGetFaxNumbersForm::TGetFaxNumbersForm(QWidget* parent) : QDialog(parent) {
    setObjectName("GetFaxNumbersForm");
    setWindowTitle("Send Fax To");
    auto* layout = new QVBoxLayout(this);

    auto* tools = new QHBoxLayout;
    ViewButton = new QToolButton(this);
    ViewButton->setText("View");
    QuickFaxButton = new QToolButton(this);
    QuickFaxButton->setText("Quick Fax");
    tools->addWidget(ViewButton);
    tools->addWidget(QuickFaxButton);
    tools->addStretch();
    layout->addLayout(tools);

    PageControl = new QTabWidget(this);
    layout->addWidget(PageControl, 1);

    // The phone book and the recipients.
    auto* bookTab = new QWidget;
    auto* bookLayout = new QVBoxLayout(bookTab);
    auto* split = new QSplitter(Qt::Vertical, bookTab);
    Frame = new TContactTreeFrame(split);
    auto* lower = new QWidget(split);
    auto* lowerLayout = new QHBoxLayout(lower);
    auto* toGroup = new QGroupBox("Send this fax to these people ", lower);
    auto* toLayout = new QVBoxLayout(toGroup);
    RecipientsList = listView({"Name", "Number", "Company"}, {150, 120, 150}, toGroup);
    RecipientsList->setObjectName("RecipientsList");
    RecipientsList->setAcceptDrops(true);
    toLayout->addWidget(RecipientsList);
    auto* prevGroup = new QGroupBox("You previously sent to these people ", lower);
    auto* prevLayout = new QVBoxLayout(prevGroup);
    PreviousList = listView({"Name", "Number"}, {120, 100}, prevGroup);
    PreviousList->setObjectName("PreviousList");
    prevLayout->addWidget(PreviousList);
    lowerLayout->addWidget(toGroup, 2);
    lowerLayout->addWidget(prevGroup, 1);
    bookLayout->addWidget(split);
    PageControl->addTab(bookTab, "Recipients");

    // Your Information.
    auto* youTab = new QWidget;
    auto* you = new QFormLayout(youTab);
    NameEdit = new QLineEdit(youTab);
    FaxNumEdit = new QLineEdit(youTab);
    VoiceNumEdit = new QLineEdit(youTab);
    CompanyMemo = new QPlainTextEdit(youTab);
    you->addRow("Name:", NameEdit);
    you->addRow("Fax number:", FaxNumEdit);
    you->addRow("Voice number:", VoiceNumEdit);
    you->addRow("Company:", CompanyMemo);
    PageControl->addTab(youTab, "Your Information");

    // This Fax.
    auto* faxTab = new QWidget;
    auto* fax = new QFormLayout(faxTab);
    SendCoverCheck = new QCheckBox("Yes send a cover page", faxTab);
    OnlyCoverCheck = new QCheckBox("Only send cover page", faxTab);
    fax->addRow(SendCoverCheck);
    fax->addRow(OnlyCoverCheck);
    auto* coverRow = new QHBoxLayout;
    CoverEdit = new QLineEdit(faxTab);
    EditCoverButton = new QPushButton("Edit", faxTab);
    BrowseCoverButton = new QPushButton("Browse", faxTab);
    coverRow->addWidget(CoverEdit, 1);
    coverRow->addWidget(EditCoverButton);
    coverRow->addWidget(BrowseCoverButton);
    fax->addRow("Cover page:", coverRow);
    SubjectEdit = new QLineEdit(faxTab);
    fax->addRow("Subject:", SubjectEdit);
    CommentsMemo = new QPlainTextEdit(faxTab);
    fax->addRow("Comments:", CommentsMemo);
    auto* bannerRow = new QHBoxLayout;
    BannerEdit = new QLineEdit(faxTab);
    SeeTagsButton = new QPushButton("See tags", faxTab);
    DefaultBannerButton = new QPushButton("Default", faxTab);
    bannerRow->addWidget(BannerEdit, 1);
    bannerRow->addWidget(SeeTagsButton);
    bannerRow->addWidget(DefaultBannerButton);
    fax->addRow("Banner Text:", bannerRow);
    HiResCheck = new QCheckBox("Send using high resolution", faxTab);
    fax->addRow(HiResCheck);
    auto* whenRow = new QHBoxLayout;
    TimePicker = new QTimeEdit(faxTab);
    DatePicker = new QDateEdit(faxTab);
    DatePicker->setCalendarPopup(true);
    whenRow->addWidget(TimePicker);
    whenRow->addWidget(DatePicker);
    fax->addRow("When to send:", whenRow);
    PageControl->addTab(faxTab, "This Fax");

    auto* buttons = new QHBoxLayout;
    SendButton = new QPushButton("Send", this);
    CancelButton = new QPushButton("Cancel", this);
    HelpButton = new QPushButton("Help", this);
    buttons->addStretch();
    buttons->addWidget(SendButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(HelpButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Menus.
    RecipientsMenu = new QMenu(this);
    // Adds one menu entry and returns its action, so that a caller can enable or disable it later.
    // An empty key sequence means no shortcut. The context object ends the connection when it is
    // destroyed.
    auto add = [](QMenu* m, const char* caption, const QKeySequence& key, auto slot, QObject* ctx) {
        QAction* a = m->addAction(caption);
        if (!key.isEmpty()) a->setShortcut(key);
        QObject::connect(a, &QAction::triggered, ctx, slot);
        return a;
    };
    add(RecipientsMenu, "Quick Fax", QKeySequence(Qt::Key_Insert), [this] { QuickFaxClick(); }, this);
    add(RecipientsMenu, "Import Numbers From Text File", {}, [this] {
        const std::string file =
            chooseFile("TextFiles", "Add names from text file", "Text Files|*.txt", false);
        if (!file.empty()) ImportNumbersFromTextFile(file);
    }, this);
    QAction* exportItem = add(RecipientsMenu, "Export This List To Text File", {},
                              [this] { ExportListClick(); }, this);
    add(RecipientsMenu, "Delete", QKeySequence(Qt::Key_Delete), [this] { DeleteRecipientsClick(); },
        this);
    add(RecipientsMenu, "Properties", QKeySequence(Qt::Key_F2),
        [this] { RecipientPropertiesClick(); }, this);
    // The state is worked out each time the menu opens, so the code that changes the list need not
    // keep the export entry up to date.
    connect(RecipientsMenu, &QMenu::aboutToShow, this,
            [this, exportItem] { exportItem->setEnabled(RecipientsList->topLevelItemCount() > 0); });
    RecipientsList->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view Qt gives this position in viewport coordinates, so it is mapped through
    // the viewport. Mapping through the list itself would be off by the height of the header.
    connect(RecipientsList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        RecipientsMenu->popup(RecipientsList->viewport()->mapToGlobal(at));
    });

    PreviousMenu = new QMenu(this);
    QAction* p1 = add(PreviousMenu, "Add To Send List", QKeySequence(Qt::Key_Insert),
                      [this] { AddPreviousToSendListClick(); }, this);
    QAction* p2 = add(PreviousMenu, "Delete", QKeySequence(Qt::Key_Delete),
                      [this] { DeletePreviousClick(); }, this);
    QAction* p3 = add(PreviousMenu, "Properties", QKeySequence(Qt::Key_F2),
                      [this] { PreviousPropertiesClick(); }, this);
    // These three commands work on the selection and would do nothing without one, so they are
    // greyed out together when no row is selected.
    connect(PreviousMenu, &QMenu::aboutToShow, this, [this, p1, p2, p3] {
        const bool on = !PreviousList->selectedItems().isEmpty();
        for (QAction* a : {p1, p2, p3})
            a->setEnabled(on);
    });
    PreviousList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PreviousList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PreviousMenu->popup(PreviousList->viewport()->mapToGlobal(at));
    });
    connect(PreviousList, &QTreeWidget::itemDoubleClicked, this,
            [this] { AddPreviousToSendListClick(); });

    connect(ViewButton, &QToolButton::clicked, this, [this] { ViewFilesClick(); });
    connect(QuickFaxButton, &QToolButton::clicked, this, [this] { QuickFaxClick(); });
    // The clicked signal fires for user actions but not for setChecked. Code that sets these boxes
    // therefore has to call UpdateCoverControls itself, as FormShow does, and UpdateCoverControls
    // can change a box without calling itself again.
    connect(SendCoverCheck, &QCheckBox::clicked, this, [this] { UpdateCoverControls(); });
    connect(OnlyCoverCheck, &QCheckBox::clicked, this, [this] { UpdateCoverControls(); });
    connect(CoverEdit, &QLineEdit::textChanged, this, [this] { UpdateCoverControls(); });
    connect(BrowseCoverButton, &QPushButton::clicked, this, [this] { BrowseCoverClick(); });
    connect(EditCoverButton, &QPushButton::clicked, this, [this] { EditCoverClick(); });
    connect(DefaultBannerButton, &QPushButton::clicked, this, [this] { DefaultBannerClick(); });
    connect(SeeTagsButton, &QPushButton::clicked, this, [this] { tell(SeeTagsText()); });
    connect(HelpButton, &QPushButton::clicked, this, [] {
        if (const auto& help = GetFoundationHooks().showHelp) help("Sending_Fax");
    });
    connect(SendButton, &QPushButton::clicked, this, [this] { SendButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Watching the model covers every way rows come and go: typed, imported, taken from the phone
    // book or deleted. None of those methods has to update the Send button itself.
    connect(RecipientsList->model(), &QAbstractItemModel::rowsInserted, this,
            [this] { updateButtons(); });
    connect(RecipientsList->model(), &QAbstractItemModel::rowsRemoved, this,
            [this] { updateButtons(); });
    // The list starts empty and has sent no signal yet, so this call is what disables Send at
    // first.
    updateButtons();
}

TGetFaxNumbersForm::~TGetFaxNumbersForm() = default;

std::string TGetFaxNumbersForm::settingsKey() const { return Profile + "\\SendFax"; }

// Returns true for OK. When the Ask hook is set it answers in place of the message box; tell,
// editItem and chooseFile have hooks of the same kind, which lets the form run without showing
// those windows.
bool TGetFaxNumbersForm::ask(const std::string& text) {
    if (Ask) return Ask(text);
    return ShowMsgBox(text, 0, "OK", MsgBoxDefault::Cancel, "Cancel") == MsgBoxResult::Ok;
}

void TGetFaxNumbersForm::tell(const std::string& text) {
    if (Tell) {
        Tell(text);
        return;
    }
    ShowMsgBox(text, 0, "OK", MsgBoxDefault::Ok, "");
}

// Returns true only when the user accepts. Callers act on the item only in that case, so a
// cancelled edit adds or changes nothing.
bool TGetFaxNumbersForm::editItem(CFaxItem& item) {
    if (EditItem) return EditItem(item);
    auto* form = new TItemPropertiesForm(&item, this);
    form->setWindowTitle("Quick Fax Properties");
    return ExecModal(form) == QDialog::Accepted;
}

// Returns the chosen file, or an empty string on cancel. valueName is the registry value that
// remembers the folder between uses, and it is written only after a file was picked.
std::string TGetFaxNumbersForm::chooseFile(const std::string& valueName, const std::string& title,
                                           const std::string& filter, bool save) {
    if (BrowseFileHook) return BrowseFileHook(valueName, title, filter);
    CRegistry reg;
    const std::string folder = reg.ReadStringDefault(valueName, CTFile().AppFolder());
    // Turns the caption and pattern pair into Qt's filter form: "Fax|*.tif;*.pdf" becomes "Fax
    // (*.tif *.pdf)".
    const QString pattern = q(filter).section('|', 1);
    const QString qtFilter = q(filter).section('|', 0, 0) + " (" + pattern.split(';').join(' ') + ")";
    const QString file = save ? QFileDialog::getSaveFileName(this, q(title), q(folder), qtFilter)
                              : QFileDialog::getOpenFileName(this, q(title), q(folder), qtFilter);
    if (!file.isEmpty()) reg.WriteString(valueName, s(QFileInfo(file).absolutePath()));
    return s(file);
}

void TGetFaxNumbersForm::updateButtons() {
    SendButton->setEnabled(RecipientsList->topLevelItemCount() > 0);
}

// =============================================================================================
// Showing and closing

void TGetFaxNumbersForm::FormShow() {
    CRegistry reg;
    reg.SetSubKey(settingsKey());
    HiResCheck->setChecked(reg.ReadInt("Resolution", "0") != 0);
    NameEdit->setText(q(reg.ReadStringDefault("Name", "")));
    FaxNumEdit->setText(q(reg.ReadStringDefault("FaxNum", "")));
    VoiceNumEdit->setText(q(reg.ReadStringDefault("VoiceNum", "")));
    // The company is stored with a CR LF after each line. "A\r\nB\r\n" becomes "A\nB\n" and then
    // loses its last break, so the memo shows two lines and not a third, empty one. The default of
    // a lone line end gives an empty memo.
    QString company = q(reg.ReadStringDefault("Company", "\r\n"));
    company.replace("\r\n", "\n");
    if (company.endsWith('\n')) company.chop(1);
    CompanyMemo->setPlainText(company);
    CoverEdit->setText(q(reg.ReadStringDefault("Cover", "")));
    SendCoverCheck->setChecked(reg.ReadInt("SendCover", "1") != 0);
    OnlyCoverCheck->setChecked(reg.ReadInt("OnlySendCover", "0") != 0);
    // The time to send starts at the present moment and is not restored from the settings, so an
    // old time cannot come back.
    const QDateTime now = platform::clock().localDateTime();
    TimePicker->setTime(now.time());
    DatePicker->setDate(now.date());
    const int left = reg.ReadInt("MLeft", std::to_string(x()));
    const int top = reg.ReadInt("MTop", std::to_string(y()));
    const int width = reg.ReadInt("MWidth", std::to_string(std::max(this->width(), 600)));
    const int height = reg.ReadInt("MHeight", std::to_string(std::max(this->height(), 500)));
    // The 200 pixel minimum keeps a damaged or tiny stored size from making the window unusable.
    setGeometry(left, top, std::max(200, width), std::max(200, height));
    // A stored place can lie on a monitor that is no longer connected. If the window does not
    // touch the usable screen area at all it is moved to the top left corner, keeping its size.
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        if (!area.intersects(geometry())) move(area.topLeft());
    }
    const int groupHeight = std::max(80, reg.ReadInt("THeight", "160"));
    RecipientsList->parentWidget()->setMinimumHeight(groupHeight);

    // Needed because setChecked above sends no clicked signal; without it the enabled states would
    // not match the loaded values.
    UpdateCoverControls();
    // With no document to send, a cover page is all that can go, so both boxes are ticked. The
    // call between them enables the second box again, which the earlier update disabled if the
    // stored setting had the cover off.
    if (FaxFiles.empty()) {
        SendCoverCheck->setChecked(true);
        UpdateCoverControls();
        OnlyCoverCheck->setChecked(true);
        ViewButton->setEnabled(false);
    }

    // The phone book: the profile's one store, as the main window and the schedule editor see it.
    Frame->HostMode = 2;
    // New names go in above the first row now visible in the list, where the user can see them.
    // With an empty list there is no such row, and -1 makes them go to the end. A double click in
    // the phone book does the same.
    Frame->OnAddToSendFaxList = [this] {
        QTreeWidgetItem* top = RecipientsList->itemAt(0, 0);
        AddFromPhoneBook(top ? RecipientsList->indexOfTopLevelItem(top) : -1);
    };
    Frame->OnListDoubleClick = Frame->OnAddToSendFaxList;
    Frame->LoadSettings(Profile);
    CFileName names;
    names.SetProfile(Profile);
    Frame->LoadPhoneBook(names.Contacts);
    if (Frame->LocalPhoneBookList) {
        PreviousList->setPalette(Frame->LocalPhoneBookList->palette());
        Frame->LocalPhoneBookList->setToolTip(
            "Double click or drag names to send fax box below or right click for menu");
    }

    // Reads the slots in ascending order, so the oldest entry lands in row 0, the one AddPrevious
    // drops first. Empty slots are skipped, which closes gaps: with only Prev01 and Prev03 filled,
    // they become rows 0 and 1.
    for (int i = 1; i <= kMaxPrevious; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Prev%02d", i);
        const std::string text = reg.ReadString(name);
        if (text.empty()) continue;
        auto item = std::make_unique<CFaxItem>();
        item->FromText(text);
        AddPrevious(std::move(item));
    }
    setAcceptDrops(true);
}

// Can be reached twice for one closing, since QDialog's close handling may itself go through done.
// The flag makes the first call the only one that saves. The sender and cover settings are not
// stored here but on Send, so Cancel discards changes to them.
void TGetFaxNumbersForm::FormClose() {
    if (closed_) return;
    closed_ = true;
    CRegistry reg;
    reg.SetSubKey(settingsKey());
    reg.WriteString("MLeft", std::to_string(x()));
    reg.WriteString("MTop", std::to_string(y()));
    reg.WriteString("MWidth", std::to_string(width()));
    reg.WriteString("MHeight", std::to_string(height()));
    if (Frame) Frame->SaveSettings();
}

void TGetFaxNumbersForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

void TGetFaxNumbersForm::done(int result) {
    // Runs before the base class hides the window, so the position and size saved are those the
    // user last saw. accept and reject both pass through done.
    FormClose();
    QDialog::done(result);
}

// =============================================================================================
// Cover page and banner

void TGetFaxNumbersForm::UpdateCoverControls() {
    const bool cover = SendCoverCheck->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{CoverEdit, SubjectEdit, CommentsMemo,
                                                      BannerEdit, BrowseCoverButton})
        w->setEnabled(cover);
    // Sending only the cover makes no sense without a cover, so the second box is cleared as well
    // as disabled.
    if (!cover) {
        OnlyCoverCheck->setChecked(false);
        OnlyCoverCheck->setEnabled(false);
    } else {
        OnlyCoverCheck->setEnabled(true);
        // The cover page templates: "Generic" ships with the program.
        if (CoverEdit->text().isEmpty() && !platform::findDataFile("CoverPages/Generic.html").empty()) {
            // Setting the text would send textChanged, which is connected to this very method. The
            // blocker avoids that nested call.
            const QSignalBlocker block(CoverEdit);
            CoverEdit->setText("Generic");
        }
    }
    // The button shows only while the typed name leads to an existing template, so it appears and
    // vanishes as the user types.
    EditCoverButton->setVisible(!CoverEdit->text().isEmpty() && !coverTemplateFile().empty());
}

// Resolves the cover field to a file, or to an empty string when it is blank or nothing is found.
// An absolute path is used as it stands; a bare name such as Generic is looked up as
// CoverPages/Generic.html.
std::string TGetFaxNumbersForm::coverTemplateFile() const {
    const std::string name = s(CoverEdit->text());
    if (name.empty()) return {};
    if (QFileInfo(q(name)).isAbsolute()) return CTFile::FileExists(name) ? name : std::string();
    return platform::findDataFile("CoverPages/" + name + ".html");
}

void TGetFaxNumbersForm::BrowseCoverClick() {
    // The folder is remembered under the profile's own key, not under its SendFax subkey and not
    // where chooseFile keeps its folders.
    CRegistry profileKey;
    profileKey.SetSubKey(Profile);
    const std::string folder =
        profileKey.ReadStringDefault("BrowseCover", CTFile().AppFolder() + "CoverPages");
    const std::string file =
        BrowseFileHook ? BrowseFileHook("BrowseCover", "Cover page", "Fax Cover Page|*.html")
                       : s(QFileDialog::getOpenFileName(this, "Cover page", q(folder),
                                                        "Fax Cover Page (*.html)"));
    if (file.empty()) return;
    profileKey.WriteString("BrowseCover", s(QFileInfo(q(file)).absolutePath()));
    // The send window finds cover templates by name in the cover page folders.
    const QFileInfo info(q(file));
    const std::string byName = platform::findDataFile("CoverPages/" + s(info.fileName()));
    // A template found in the cover page folders is kept by its bare name, so Letter.html shows as
    // Letter, and coverTemplateFile adds the ending again. A file from elsewhere keeps its full
    // path.
    CoverEdit->setText(byName.empty() ? q(file) : info.completeBaseName());
}

void TGetFaxNumbersForm::EditCoverClick() {
    const std::string file = coverTemplateFile();
    if (file.empty()) return;
    // One argument, never a command line around the name.
    CShell().OpenFile(file, {});
}

void TGetFaxNumbersForm::DefaultBannerClick() {
    BannerEdit->setText(q(CINIValuesDVP("TSetup").ReadString("STR1")));
}

// Builds the help text from the default banner, with its tags replaced by the values now in the
// form. Blank fields fall back to sample values so that the example still shows what each tag
// yields. The form itself is not changed.
std::string TGetFaxNumbersForm::SeeTagsText() const {
    CINIValuesDVP strings("TSetup");
    QString example = q(strings.ReadString("STR1"));
    const QString name = NameEdit->text().isEmpty() ? "John Smith" : NameEdit->text();
    const QString number = FaxNumEdit->text().isEmpty() ? "555-555-1234" : FaxNumEdit->text();
    example.replace("<name>", name);
    example.replace("<fax number>", number);
    example.replace("<date-time>",
                    platform::clock().localDateTime().toString("yyyy-MM-dd hh:mm"));
    return strings.ReadString("STR2") + "\n" + "Example: " + s(example);
}

void TGetFaxNumbersForm::ViewFilesClick() {
    for (const std::string& f : FaxFiles)
        CShell().ViewFax(Profile, f);
}

// =============================================================================================
// Recipients

bool TGetFaxNumbersForm::AddRecipient(const CFaxItem& item) {
    // A recipient counts as present when both name and number match exactly; the company is
    // ignored. Ann and Bob with the same number are both kept, and SendButtonClick asks about them
    // later. Returns false when nothing was added.
    for (int i = 0; i < RecipientsList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = RecipientsList->topLevelItem(i);
        if (s(row->text(0)) == item.Name && s(row->text(1)) == item.Number) return false;
    }
    InsertRecipient(-1, item);
    return true;
}

// Makes no check for duplicates. A negative row, or one at or past the end, appends. The list
// takes ownership of the new row.
void TGetFaxNumbersForm::InsertRecipient(int beforeRow, const CFaxItem& item) {
    auto* row = new QTreeWidgetItem({q(item.Name), q(item.Number), q(item.Company)});
    if (beforeRow < 0 || beforeRow >= RecipientsList->topLevelItemCount())
        RecipientsList->addTopLevelItem(row);
    else
        RecipientsList->insertTopLevelItem(beforeRow, row);
}

void TGetFaxNumbersForm::AddFromPhoneBook(int beforeRow) {
    int at = beforeRow;
    for (const CContact* entry : Frame->SelectedEntries()) {
        if (!entry) continue;
        InsertRecipient(at, {entry->CName, entry->Number, entry->Company});
        // Moving on after each insert keeps the entries in order: A and B inserted at row 3 land
        // in rows 3 and 4. Without it B would end up above A. A value of -1 stays as it is, so
        // each entry is appended.
        if (at >= 0) ++at;
    }
}

void TGetFaxNumbersForm::QuickFaxClick() {
    CFaxItem item;
    if (editItem(item)) AddRecipient(item);
}

void TGetFaxNumbersForm::RecipientPropertiesClick() {
    QTreeWidgetItem* row = RecipientsList->currentItem();
    // The current row can be unselected, for instance after a Ctrl click, so it is used only if it
    // is also selected. Otherwise the first selected row is edited.
    if (!row || !row->isSelected()) {
        const QList<QTreeWidgetItem*> sel = RecipientsList->selectedItems();
        row = sel.isEmpty() ? nullptr : sel.first();
    }
    if (!row) return;
    CFaxItem item{s(row->text(0)), s(row->text(1)), s(row->text(2))};
    if (!editItem(item)) return;
    row->setText(0, q(item.Name));
    row->setText(1, q(item.Number));
    row->setText(2, q(item.Company));
}

void TGetFaxNumbersForm::DeleteRecipientsClick() {
    // Deleting a tree item also takes it out of the view. selectedItems returns a separate list,
    // so the loop is not disturbed by the rows going away, and the model's signal updates the Send
    // button.
    qDeleteAll(RecipientsList->selectedItems());
}

int TGetFaxNumbersForm::ImportNumbersFromTextFile(const std::string& file) {
    // The adapter hands the importer the list widget itself, so imported rows do not pass through
    // AddRecipient and its check for duplicates.
    CItemViewRows rows(RecipientsList);
    return ImportNamesFromTextFile(rows, file);
}

void TGetFaxNumbersForm::ExportListClick() {
    CItemViewRows rows(RecipientsList);
    NamesExportServices services;
    // The export code has no dialog of its own here; it calls back to chooseFile, where true
    // selects the save dialog instead of the open one.
    services.chooseFile = [this](const std::string& valueName, const std::string& title,
                                 const std::string& filter) {
        return chooseFile(valueName, title, filter, true);
    };
    ExportNamesToTextFile(rows, services);
}

// =============================================================================================
// Previous recipients

CFaxItem* TGetFaxNumbersForm::PreviousItem(int row) const {
    // Gives a borrowed pointer, valid until the entry is deleted or pushed out of the list. A row
    // out of range gives null, which SendButtonClick uses to find the slots that have no entry.
    const QTreeWidgetItem* item = PreviousList->topLevelItem(row);
    return item ? reinterpret_cast<CFaxItem*>(item->data(0, kItemRole).value<quintptr>()) : nullptr;
}

void TGetFaxNumbersForm::AddPrevious(std::unique_ptr<CFaxItem> item) {
    if (!item) return;
    // An entry with the same name and number keeps its place and the new object is discarded, so
    // sending to someone again does not move them to the newer end.
    for (int i = 0; i < PreviousList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = PreviousList->topLevelItem(i);
        if (s(row->text(0)) == item->Name && s(row->text(1)) == item->Number) return;
    }
    for (int i = 0; i < PreviousList->topLevelItemCount(); ++i) {
        if (PreviousItem(i) == item.get()) {
            QTreeWidgetItem* row = PreviousList->topLevelItem(i);
            row->setText(0, q(item->Name));
            row->setText(1, q(item->Number));
            item.release(); // the row keeps carrying it
            return;
        }
    }
    // Row 0 is the oldest. Its pointer must be read before the row is deleted, because it is the
    // only link to the object in previous_ that has to be freed as well.
    if (PreviousList->topLevelItemCount() >= kMaxPrevious) {
        CFaxItem* first = PreviousItem(0);
        delete PreviousList->takeTopLevelItem(0);
        std::erase_if(previous_, [first](const auto& p) { return p.get() == first; });
    }
    auto* row = new QTreeWidgetItem({q(item->Name), q(item->Number)});
    // The address is taken before ownership moves into previous_. It stays valid when that vector
    // grows, since only the unique_ptr objects are moved and not the CFaxItem they hold.
    row->setData(0, kItemRole, QVariant::fromValue(quintptr(item.get())));
    PreviousList->addTopLevelItem(row);
    previous_.push_back(std::move(item));
}

void TGetFaxNumbersForm::AddPreviousToSendListClick() {
    // Walking the rows instead of the selection adds the people in the order shown, whatever order
    // they were clicked in. Those already in the recipient list are left alone by AddRecipient.
    for (int i = 0; i < PreviousList->topLevelItemCount(); ++i)
        if (PreviousList->topLevelItem(i)->isSelected())
            if (const CFaxItem* item = PreviousItem(i)) AddRecipient(*item);
}

void TGetFaxNumbersForm::DeletePreviousClick() {
    for (QTreeWidgetItem* row : PreviousList->selectedItems()) {
        // The pointer is fetched first because the row that carries it is deleted next. The row
        // goes before the object, so no row is left pointing at freed memory. The registry changes
        // only on Send, so after a Cancel the entry is back next time.
        auto* item = reinterpret_cast<CFaxItem*>(row->data(0, kItemRole).value<quintptr>());
        delete row;
        std::erase_if(previous_, [item](const auto& p) { return p.get() == item; });
    }
}

void TGetFaxNumbersForm::PreviousPropertiesClick() {
    const QList<QTreeWidgetItem*> sel = PreviousList->selectedItems();
    if (sel.isEmpty()) return;
    QTreeWidgetItem* row = sel.first();
    auto* item = reinterpret_cast<CFaxItem*>(row->data(0, kItemRole).value<quintptr>());
    if (!item) return;
    // Edits a copy, so the stored entry stays whole if the dialog is cancelled. The company has no
    // column in this list and is kept only in the object.
    CFaxItem edited = *item;
    if (!editItem(edited)) return;
    *item = edited;
    row->setText(0, q(item->Name));
    row->setText(1, q(item->Number));
}

// =============================================================================================
// Sending

void TGetFaxNumbersForm::SendButtonClick() {
    // 1. Duplicate numbers, each pair asked about; the check never stops the send.
    bool again = true;
    // Each removal shifts the rows and makes the count n stale, so the search starts afresh. With
    // numbers 1, 2, 1 the third row is deleted, and a second pass over two rows finds nothing and
    // ends the loop.
    while (again) {
        again = false;
        const int n = RecipientsList->topLevelItemCount();
        for (int i = 0; i < n && !again; ++i) {
            for (int j = i + 1; j < n; ++j) {
                QTreeWidgetItem* a = RecipientsList->topLevelItem(i);
                QTreeWidgetItem* b = RecipientsList->topLevelItem(j);
                // Numbers are compared as plain text, so 555-1234 and 5551234 do not count as
                // equal.
                if (a->text(1) != b->text(1)) continue;
                const std::string question = platform::safeFormat(
                    "Fax to %s(%s) is the same as %s(%s) do you want to remove the duplicate? "
                    "Click cancel to stop checking.",
                    s(a->text(0)), s(a->text(1)), s(b->text(0)), s(b->text(1)));
                if (!ask(question)) {
                    // Setting i to n ends the outer loop too, and again is still false, so one
                    // Cancel stops the whole check and keeps the remaining duplicates.
                    i = n;
                    break;
                }
                delete b;
                again = true;
                break;
            }
        }
    }

    // 2. The settings.
    CRegistry reg;
    // The settings are stored before any document work, so what the user typed is kept even if the
    // send fails further down.
    reg.SetSubKey(settingsKey());
    reg.WriteString("Resolution", HiResCheck->isChecked() ? "1" : "0");
    reg.WriteString("Name", s(NameEdit->text()));
    reg.WriteString("FaxNum", s(FaxNumEdit->text()));
    reg.WriteString("VoiceNum", s(VoiceNumEdit->text()));
    std::string company;
    // Every line gets a line end, the last one included, in the form FormShow expects. An empty
    // memo still gives one empty line and so a single CR LF. The same text goes into each item as
    // FromCompany.
    for (const QString& line : CompanyMemo->toPlainText().split('\n'))
        company += s(line) + "\r\n";
    reg.WriteString("Company", company);
    reg.WriteString("Cover", s(CoverEdit->text()));
    reg.WriteString("SendCover", SendCoverCheck->isChecked() ? "1" : "0");
    reg.WriteString("OnlySendCover", OnlyCoverCheck->isChecked() ? "1" : "0");
    reg.WriteString("Subject", s(SubjectEdit->text()));
    reg.WriteString("Comments", s(CommentsMemo->toPlainText()));
    reg.WriteString("Banner", s(BannerEdit->text()));

    const bool cover = SendCoverCheck->isChecked();
    const bool onlyCover = cover && OnlyCoverCheck->isChecked();

    // 3. The master document, in a folder of its own; without a readable one nothing goes.
    QTemporaryDir work(QDir::tempPath() + "/dovrin-send-XXXXXX");
    // The temporary folder and the master in it are removed when this method returns, which is why
    // each item needs its own copy elsewhere. An empty name marks a folder that could not be made
    // and is caught in the check below.
    const std::string master = work.isValid() ? s(work.path()) + "/Master.tif" : std::string();
    if (!onlyCover) {
        std::vector<std::string> sources;
        for (const std::string& f : FaxFiles)
            sources.push_back(platform::diskPath(f));
        int pages = 0;
        std::string error;
        // The import is skipped for a cover alone. On failure the method returns without accept,
        // so the dialog stays open with its recipients and the user can try again.
        if (master.empty() ||
            !faximport::ImportFiles(sources, master, HiResCheck->isChecked(), pages, error)) {
            WriteDebugLine("Send fax: " + error);
            tell("The fax files could not be combined into one fax: " + error);
            return;
        }
    }

    // 4. One item, with its own copy of the document, per recipient.
    const std::string sentFolder = CTFile().AppFolder() + "Sent Faxes/";
    // Read once, before the loop, so the file names follow the row: at second 1000 the first two
    // recipients get fax1000.tif and fax1001.tif. createFreeFile adds a suffix if another send
    // already took one of them.
    const std::int64_t second = platform::clock().unixTime();
    const QDateTime when(DatePicker->date(), TimePicker->time());
    std::vector<std::string> made;
    for (int i = 0; i < RecipientsList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = RecipientsList->topLevelItem(i);
        // Done for each recipient in turn, so a long send pushes out the oldest entries: twelve
        // new people leave the last ten. The list reaches the registry only in step 5, after every
        // item has been made.
        AddPrevious(std::make_unique<CFaxItem>(
            CFaxItem{s(row->text(0)), s(row->text(1)), s(row->text(2))}));
        CToDialItem item;
        item.KindValue = CToDialItem::kFax;
        if (cover) {
            item.CoverPage = s(CoverEdit->text());
            item.Subject = s(SubjectEdit->text());
            item.Comments = s(CommentsMemo->toPlainText());
        } else {
            item.CoverPage.clear();
            item.Subject.clear();
            item.Comments.clear();
        }
        item.Banner = s(BannerEdit->text());
        item.HiResolution = HiResCheck->isChecked();
        item.FromName = s(NameEdit->text());
        item.RecipientName = s(row->text(0));
        item.RecipientNumber = s(row->text(1));
        item.RecipientCompany = s(row->text(2));
        if (onlyCover) {
            item.FaxFileName.clear();
        } else {
            const std::string copy = createFreeFile(sentFolder, "fax" + std::to_string(second + i));
            std::error_code ec;
            // createFreeFile has already made an empty file under this name, so the copy must be
            // allowed to overwrite it; a plain copy would fail because the target exists.
            if (copy.empty() ||
                !fs::copy_file(master, platform::diskPath(copy), fs::copy_options::overwrite_existing,
                               ec)) {
                for (const std::string& m : made)
                    fs::remove(platform::diskPath(m), ec);
                if (!copy.empty()) fs::remove(platform::diskPath(copy), ec);
                tell("The fax could not be copied for " + item.RecipientName + ": " + ec.message());
                return;
            }
            made.push_back(copy);
            item.FaxFileName = copy;
        }
        item.SendTime = TDateTime::FromQDateTime(when);
        item.FromFaxNumber = s(FaxNumEdit->text());
        item.FromVoiceNumber = s(VoiceNumEdit->text());
        item.FromCompany = company;
        toDial_.Add(item);
    }

    // 5. The previous recipients.
    for (int i = 1; i <= kMaxPrevious; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Prev%02d", i);
        // Row 0 goes to Prev01, row 1 to Prev02 and so on. Slots past the last row are deleted,
        // otherwise people removed from the list would come back the next time the form is shown.
        if (const CFaxItem* p = PreviousItem(i - 1))
            reg.WriteString(name, p->ToText());
        else
            reg.DeleteValue(name);
    }
    // Closes the dialog through done, which also stores the window position.
    accept();
}

void TGetFaxNumbersForm::dragEnterEvent(QDragEnterEvent* event) {
    // Accepts a drag that carries URLs of whatever kind; whether the first one is a local file is
    // decided at the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TGetFaxNumbersForm::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first dropped item counts, and it must be a local file. Further files in the same
    // drop are not read.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    ImportNumbersFromTextFile(s(urls.first().toLocalFile()));
    event->acceptProposedAction();
}
