/*
 * Runs the mailbox window: a tree view whose rows point at nodes held by tree_, which is loaded
 * from and saved to mailboxFile_. Open() sets the file and an empty tree, and leaves the loading
 * to the window's timer, which later also refreshes pictures, recounts messages and starts the
 * greeting check. Rows go before nodes whenever the tree is replaced. Code that waits on a dialog
 * compares loadCount_ or looks the GUID up again before it uses a mailbox. Log-ons are moments
 * stored in the mailboxes, and they steer both the pictures and the password questions.
 */
#include "mailbox/mailboxform.h"

#include "foundation/core/convertxml.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/filename.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "mailbox/callrecords.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/text.h"
#include "telephony/playorsayque.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One moment for the whole process, not one per window, handed out by reference so that the load
// and the timer can set it. 0 means that no check is due.
std::int64_t& greetingCheckMoment() {
    static std::int64_t moment = 0;
    return moment;
}

// Moments in this unit are Unix seconds from this one clock, so they can be compared and
// subtracted. 0 is kept free to mean "none".
std::int64_t now() {
    return platform::clock().unixTime();
}

// An empty result means that no file was chosen, whether the dialog was cancelled or the run is
// unattended.
std::string defaultFileChooser(QWidget* owner, const MailBoxFileRequest& request) {
    if (UnattendedRun()) {
        WriteDebugLine("OTHR:Open dialog \"" + request.Title + "\" answered Cancel");
        return {};
    }
    // Qt splits masks at blanks: a mask that names a file with blanks matches them as "?".
    std::string filter;
    // Descriptions and masks alternate between the bars, so an odd part is a mask. "My box|my
    // box.xml" keeps the blank in part 0 and becomes "My box|my?box.xml" because part 1 is a mask.
    int part = 0;
    for (char c : request.Filter) {
        if (c == '|') ++part;
        filter += (c == ' ' && part % 2 == 1) ? '?' : c;
    }
    QFileDialog dialog(owner, QString::fromStdString(request.Title),
                       QString::fromStdString(request.StartFolder), QtFileFilter(filter));
    dialog.setObjectName("RestoreDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (ExecModal(&dialog) != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.front().toStdString();
}

// The colour passed in is the one the dialog starts with, and it is left as it was unless the
// dialog is accepted.
bool defaultColorChooser(QWidget* owner, QColor& color) {
    if (UnattendedRun()) return false;
    QColorDialog dialog(color, owner);
    dialog.setObjectName("ColorDialog1");
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (ExecModal(&dialog) != QDialog::Accepted) return false;
    color = dialog.selectedColor();
    return color.isValid();
}

// The answer goes to entry only on OK. The caller then holds its own copy of the password and has
// to overwrite it, as LogOn does.
bool defaultPasswordPrompt(QWidget* owner, const std::string& caption, std::string& entry) {
    TGetTextForm* form = NewGetTextForm(owner);
    if (!form) return false;
    form->Password = true;
    form->Caption = caption;
    const bool ok = form->ShowModal() == QDialog::Accepted;
    if (ok) entry = form->Text;
    // The characters are overwritten first because clear() alone just sets the length to zero and
    // leaves them in the buffer.
    std::fill(form->Text.begin(), form->Text.end(), '\0');
    form->Text.clear();
    return ok;
}

// 0x00BBGGRR.
std::int32_t colorValue(const QColor& c) {
    // Red 255, green 128 and blue 0 give 255 + 128 * 256 = 33023.
    return std::int32_t(c.red()) | (std::int32_t(c.green()) << 8) | (std::int32_t(c.blue()) << 16);
}
// The reverse of colorValue. Bits above the lowest 24 are ignored.
QColor colorOf(std::int32_t value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// "MBTreeColor" as written; the form's white when it is no number.
bool parseColor(const std::string& text, std::int32_t& value) {
    try {
        std::size_t used = 0;
        long long v = std::stoll(text, &used, 10);
        // The whole text must be the number: "123abc" stops after 3 of 6 characters and is
        // refused. Empty text and numbers too large for the type make stoll throw, which also ends
        // in false. In these cases value is untouched, so the caller can put its default there
        // beforehand.
        if (used != text.size()) return false;
        value = std::int32_t(v);
        return true;
    } catch (...) {
        return false;
    }
}

// The file a greeting line names as the players find it: the path itself (a relative one in
// the program folder), else the shipped greeting of that name; "" when there is none.
std::string existingGreeting(const std::string& line) {
    std::string path = platform::diskPath(line);
    // The rule for relative paths is applied after diskPath, so it sees the path in the form the
    // disk uses.
    if (!path.empty() && path.front() != '/')
        path = platform::joinPath(platform::programFolder(), path);
    if (CTFile::FileExists(path)) return path;
    // Just the last part of the path counts here: a missing "sub/hello.wav" is looked for as
    // "Greetings/hello.wav".
    const std::string shipped = platform::findDataFile("Greetings/" + CTFile::NameOf(path));
    return CTFile::FileExists(shipped) ? shipped : std::string();
}

// A state picture of 16 by 16 pixels drawn at the screen's pixel ratio, so it is sharp on a
// high-density screen.
QPixmap statePixmap(int stateImage, qreal ratio) {
    // The size is in device pixels, while the drawing below uses 16 by 16 logical ones. At a ratio
    // of 2 the pixmap is 32 by 32 and a circle 12 wide covers 24 pixels. The ratio must be set
    // before the painter is opened, or the drawing would fill one corner.
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (stateImage) {
    case 1: // not active now: a grey clock
        p.setPen(QPen(Qt::darkGray, 1.5));
        p.setBrush(Qt::lightGray);
        p.drawEllipse(2, 2, 12, 12);
        p.drawLine(8, 8, 8, 4);
        p.drawLine(8, 8, 11, 8);
        break;
    case 2: // protected: a padlock
        p.setPen(QPen(QColor(120, 90, 0), 1.5));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the
        // ellipse, the shackle of the lock.
        p.drawArc(4, 1, 8, 9, 0, 180 * 16);
        p.setBrush(QColor(230, 180, 30));
        p.drawRect(3, 7, 10, 7);
        break;
    case 3: // exclusive: a red diamond
        p.setPen(Qt::darkRed);
        p.setBrush(Qt::red);
        p.drawPolygon(QPolygon({QPoint(8, 1), QPoint(15, 8), QPoint(8, 15), QPoint(1, 8)}));
        break;
    case 4: // active: a green dot
        p.setPen(Qt::darkGreen);
        p.setBrush(QColor(40, 190, 40));
        p.drawEllipse(2, 2, 12, 12);
        break;
    // State 0 and unknown states give a fully transparent picture.
    default:
        break;
    }
    return pixmap;
}

// The legend: as high as its rows, which wrap at its width.
class TLegendListView : public QListWidget {
public:
    explicit TLegendListView(QWidget* parent) : QListWidget(parent) {
        setWordWrap(true);
        setResizeMode(QListView::Adjust);
        // Without scroll bars, rows outside the widget could not be reached, so the height from
        // sizeHint() has to cover them.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Takes the larger of a row's hint and its laid-out height, so that a caption wrapped onto a
    // second line is counted in full. Three rows of 20 with a frame of 1 and no spacing give 60 +
    // 2 = 62.
    QSize sizeHint() const override {
        int rows = 0;
        for (int i = 0; i < count(); ++i)
            rows += std::max(sizeHintForRow(i), visualItemRect(item(i)).height());
        return {QListWidget::sizeHint().width(), rows + 2 * frameWidth() + 2 * spacing()};
    }
    // A minimum width of 0 lets the window become narrower than the captions, which then wrap. The
    // height may not shrink below the rows.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QListWidget::resizeEvent(event);
        // Wrapping depends on the width alone. A new height usually comes from the layout itself,
        // so reporting it back would just start another round.
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }
};

} // namespace

// Returns a copy, so callers can read the due moment but not move it.
std::int64_t MailBoxGreetingCheckMoment() {
    return greetingCheckMoment();
}

// Reached from the other units of the window.
namespace mailboxform {

// A chooser set in the hooks replaces the default entirely, including its test for an unattended
// run.
std::string ChooseFile(QWidget* owner, const MailBoxFileRequest& request) {
    const MailBoxFileChooser chooser = GetMailboxHooks().fileChooser;
    return chooser ? chooser(owner, request) : defaultFileChooser(owner, request);
}

bool ChooseColor(QWidget* owner, QColor& color) {
    const MailBoxColorChooser chooser = GetMailboxHooks().colorChooser;
    return chooser ? chooser(owner, color) : defaultColorChooser(owner, color);
}

// Returns null when no factory is set, when it throws and when it yields nothing, with the same
// log line for the three cases. Callers have to test the result.
std::unique_ptr<MailboxImportDialog> MakeImportForm() {
    WriteDebugLine("OTHR:Creating form MailboxImportForm");
    try {
        if (const MailboxImportFactory factory = GetMailboxHooks().mailboxImport)
            if (auto form = factory()) return form;
    } catch (...) {
    }
    WriteDebugLine("OTHR:Failed CreateForm");
    return nullptr;
}

} // namespace mailboxform

// --- Tree items ----------------------------------------------------------------------------------

TMailBoxTreeItem::TMailBoxTreeItem(CTreeNode* data, const std::string& text) : data_(data) {
    setText(0, QString::fromStdString(text));
}

std::string TMailBoxTreeItem::Text() const {
    return text(0).toStdString();
}

// Resolved from the node at each call. The callers here test the result for null before they use
// it.
CMailBoxNode* TMailBoxTreeItem::MailBox() const {
    return CMailBoxNodes::MailboxOf(data_);
}

// Null for a top-level row. The cast relies on the tree holding no rows of another class.
TMailBoxTreeItem* TMailBoxTreeItem::ParentItem() const {
    return static_cast<TMailBoxTreeItem*>(parent());
}

// Qt calls this while it sorts, and the window's TreeView1Compare decides the order. A row that is
// not in a TMailBoxTreeWidget has no window to ask and counts as not smaller.
bool TMailBoxTreeItem::operator<(const QTreeWidgetItem& other) const {
    auto* tree = dynamic_cast<TMailBoxTreeWidget*>(treeWidget());
    if (!tree) return false;
    return tree->Form()->TreeView1Compare(this, static_cast<const TMailBoxTreeItem*>(&other)) < 0;
}

// --- Window --------------------------------------------------------------------------------------

TMailBoxForm::TMailBoxForm(QWidget* parent) : QWidget(parent) {
    setObjectName("MailBoxForm");
    nextRefresh_ = now() + kImageRefreshSeconds;
    buildControls();
    buildMenus();
    // Started last, because a tick uses the tree view and the menus that the two build steps
    // create.
    UpdateTreeTime.setOnTimer([this] { UpdateTreeImagesTimeTimer(); });
    UpdateTreeTime.start(kTimerMs);
}

TMailBoxForm::~TMailBoxForm() {
    // Stopped first, so that no tick finds the tree half taken down.
    UpdateTreeTime.stop();
    try {
        CRegistry reg = settings();
        reg.WriteString("MBSort", std::to_string(sortMode_));
        // isVisibleTo() tells whether the panel itself is switched on. isVisible() would report
        // false as soon as the window is hidden and so store the wrong choice.
        reg.WriteString("HelpPanel", Panel2->isVisibleTo(this) ? "1" : "0");
    } catch (...) {
    }
    try {
        // Clearing the view changes the current row and so reaches TreeView1Change, hence the
        // flag. The rows go before tree_ because they point at its nodes.
        loading_ = true;
        TreeView1->Clear();
        tree_.reset();
        // The copy is deleted on an orderly close. That is what lets Open() take a copy it finds
        // as the trace of a run that ended otherwise.
        const std::string backup = backupPath();
        if (!backup.empty() && CTFile::FileExists(backup)) {
            CTFile file;
            file.Delete(backup);
        }
    } catch (...) {
    }
}

void TMailBoxForm::buildControls() {
    setToolTip("Right click for menu");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* header = new QHBoxLayout(Panel1);
    header->setContentsMargins(4, 2, 4, 2);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setPixmap(statePixmap(4, devicePixelRatioF()));
    Label1 = new QLabel("Mailboxes", Panel1);
    Label1->setObjectName("Label1");
    header->addWidget(Image1);
    header->addWidget(Label1, 1);
    layout->addWidget(Panel1);

    TreeView1 = new TMailBoxTreeWidget(this);
    formkit::keepViewWidth(TreeView1); // as wide as its captions, so none is cut
    layout->addWidget(TreeView1, 1);

    LegendListView = new TLegendListView(this);
    LegendListView->setObjectName("LegendListView");
    QPalette legend = LegendListView->palette();
    // 16777152 is 0xFFFFC0 in the order blue, green, red: red 192, green 255, blue 255, a pale
    // cyan.
    legend.setColor(QPalette::Base, colorOf(16777152));
    LegendListView->setPalette(legend);
    LegendListView->setSelectionMode(QAbstractItemView::NoSelection);
    LegendListView->setContextMenuPolicy(Qt::CustomContextMenu);
    LegendListView->hide();
    layout->addWidget(LegendListView);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    auto* help = new QVBoxLayout(Panel2);
    help->setContentsMargins(2, 2, 2, 2);
    // One paragraph that wraps at the window's width and is as high as it needs.
    Memo1 = formkit::textMemo("Memo1", Panel2);
    Memo1->setPlainText("To change your greeting, and other properties right click on one of the "
                        "mailboxes above and select properties");
    help->addWidget(Memo1);
    // Hidden until Open() has read the "HelpPanel" setting.
    Panel2->hide();
    layout->addWidget(Panel2);

    // Below the tree, 5 pixels above the window's bottom edge, while a log-on is in force.
    LogOutButton = formkit::button("LogOutButton", "Log Off", this);
    LogOutButton->setToolTip("Log off, you will need to re-enter your password.");
    LogOutButton->hide();
    connect(LogOutButton, &QPushButton::clicked, this, [this] { LogOffButtonClick(); });
    auto* logOff = new QHBoxLayout;
    logOff->setContentsMargins(0, 0, 0, 5);
    logOff->addStretch(1);
    logOff->addWidget(LogOutButton);
    logOff->addStretch(1);
    layout->addLayout(logOff);

    // This signal also comes when code moves the current row, and with a null row when the tree is
    // emptied, so the handler must accept both.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                TreeView1Change(static_cast<TMailBoxTreeItem*>(current));
            });
}

// Built anew at each call, so a Profile assigned after construction takes effect.
CRegistry TMailBoxForm::settings() const {
    CRegistry reg;
    reg.SetSubKey(Profile);
    return reg;
}

// A missing callback and one that throws both count as the answer 0, so a listener cannot break
// off the work of the window.
std::int32_t TMailBoxForm::send(MailBoxFormEvent event, const std::string& text,
                                CMailBoxNode* mailbox) {
    if (!Callback) return 0;
    try {
        return Callback(event, text, mailbox, OwnerValue);
    } catch (...) {
        return 0;
    }
}

// The copy lies beside the mailbox file: "box.xml" gives "box.bkup". With no file open the result
// is empty, which the destructor tests before it deletes.
std::string TMailBoxForm::backupPath() const {
    return mailboxFile_.empty() ? std::string() : CTFile::ChangeExtension(mailboxFile_, "bkup");
}

// --- Open and load -------------------------------------------------------------------------------

void TMailBoxForm::Open(const std::string& path) {
    mailboxFile_ = path;
    const std::string backup = backupPath();
    // SaveMailBoxes refreshes the copy after a successful save, so equal files mean there is
    // nothing to restore and no question is asked.
    if (CTFile::FileExists(backup) && CTFile::FilesDiffer(backup, mailboxFile_)) {
        // A copy left by a run that did not close the window. Restoring it also undoes a
        // restore of the user's data made just before such a run ended.
        if (ShowMsgBox(IniMiscString("33"), 40, "YES", MsgBoxDefault::Ok, "NO") ==
            MsgBoxResult::Ok) {
            CTFile file;
            file.ShowErrors = 1;
            file.Copy(backup, mailboxFile_);
        }
    }

    // The rows are removed while their nodes still exist. loading_ covers the change of current
    // row that this causes.
    loading_ = true;
    TreeView1->Clear();
    tree_.reset();
    tree_ = std::make_unique<CMailBoxNodes>();
    tree_->SetProfile(Profile);
    copiedGuid_.clear();
    loading_ = false;

    // The mailboxes are not read here: the first tick in the next clock second or later calls
    // LoadMailBoxes. Until then the tree is present but empty.
    loadMoment_ = now() + 1;

    CRegistry reg = settings();
    CFontX fonts;
    fonts.Profile = Profile;
    fonts.ValueName = "MBTree";
    if (StoredFont* font = fonts.GetFont("MBTree")) {
        TreeView1->setFont(font->ToQFont());
        QPalette palette = TreeView1->palette();
        palette.setColor(QPalette::Text, font->ToQColor());
        TreeView1->setPalette(palette);
    }
    // The colour now shown serves twice: as the default when nothing is stored, and as the value
    // that stays when parseColor refuses the stored text.
    std::int32_t color = TreeColor();
    parseColor(reg.ReadStringDefault("MBTreeColor", std::to_string(color)), color);
    SetTreeColor(color);
    shade_ = reg.ReadInt("MBShade", "1") != 0;
    LegendMenu->setChecked(reg.ReadInt("ShowLegend", "1") != 0);
    Panel2->setVisible(reg.ReadInt("HelpPanel", "1") != 0);
}

void TMailBoxForm::LoadMailBoxes() {
    if (!tree_) return;
    // Dialogs that were opened before this load compare the count afterwards. A difference tells
    // them that their mailbox pointers may be stale, although tree_ is still the same object.
    ++loadCount_;
    ApplyListLook();
    loading_ = true;
    try {
        // Old mailboxes are converted only while the new file does not exist, so later loads
        // cannot overwrite it. A conversion that fails is logged and the load goes on.
        if (!CTFile::FileExists(mailboxFile_)) {
            CFileName names;
            if (names.SetProfile(Profile) && CTFile::FileExists(names.OldMailBoxes)) {
                try {
                    CConvertXML convert;
                    if (convert.ConvertOldMailBoxes(names.OldMailBoxes, mailboxFile_, 0))
                        WriteDebugLine("OTHR:Converted " + names.OldMailBoxes);
                } catch (const std::exception& e) {
                    WriteDebugLine(std::string("OTHR:Old mailboxes not converted: ") + e.what());
                }
            }
        }
        TreeView1->Clear();
        tree_->Load(mailboxFile_);
        // Moved paths exist just in memory at this point. The flag marks the tree as changed, and
        // nothing is written here.
        if (RelocateOnLoad && tree_->RelocateFiles()) tree_->ModifiedFlag = true;
        tree_->FillTreeView(TreeView1);
        TreeView1->expandAll();
        // The pictures need the rows that FillTreeView has just made, and the stored sort order is
        // applied to the finished rows last.
        UpdateTreeImages();
        sortMode_ = settings().ReadInt("MBSort", "1");
        SortTree();
    } catch (...) {
        WriteDebugLine("\t!EMBFORM:LoadMailBoxes");
    }
    // Reached after a failed load too, so the check is scheduled and loading_ is lowered in either
    // case.
    greetingCheckMoment() = now() + kGreetingCheckSeconds;
    loading_ = false;
    ShareLogOns();
}

// A tick does at most one job, in the order load, picture refresh, recount, greeting check.
// Whatever else is due waits for a later tick.
void TMailBoxForm::UpdateTreeImagesTimeTimer() {
    const std::int64_t t = now();
    if (loadMoment_ != 0 && t >= loadMoment_) {
        // Cleared before the work, so that one call of Open() leads to one load.
        loadMoment_ = 0;
        LoadMailBoxes();
        TMailBoxTreeItem* top = TreeView1->TopItem();
        // The top mailbox is selected by itself only when it has no password. A protected one
        // stays unselected until the user picks it.
        if (isVisible() && top && top->MailBox() && !(top->MailBox()->SecurityFlags & kSecPassword))
            TreeView1->setCurrentItem(top);
        return;
    }
    if (t >= nextRefresh_) {
        // Counted from this tick and not from the missed moment, so a long pause leads to one
        // refresh and not to a series of them.
        nextRefresh_ = t + kImageRefreshSeconds;
        UpdateTreeImages();
        return;
    }
    if (tree_ && tree_->RecountFlag) {
        tree_->CountMessages();
        // The new counts show up in the captions, and RefreshCaptions also starts or removes the
        // alerts that depend on them.
        RefreshCaptions();
        return;
    }
    if (greetingCheckMoment() != 0 && t >= greetingCheckMoment()) {
        // Cleared first because CheckGreetings waits in message boxes. A tick during such a box
        // would otherwise start a second check.
        greetingCheckMoment() = 0;
        CheckGreetings();
    }
}

CMailBoxNode* TMailBoxForm::ActiveMailBox() {
    return tree_ ? tree_->ActiveMailbox(true) : nullptr;
}

// --- Images, legend, captions, alerts ------------------------------------------------------------

QIcon TMailBoxForm::StateIcon(int stateImage, qreal ratio) {
    return QIcon(statePixmap(stateImage, ratio));
}

// The state picture takes the left slot and the mailbox's own picture the right one. A state of 0
// or a missing picture leaves its slot transparent.
QPixmap TMailBoxForm::Decoration(int stateImage, const QImage* picture, qreal ratio) {
    // Every row has both slots, filled or not, so the texts start in one column and the rows are
    // equally high.
    QPixmap both(QSize(2 * kSlot, kSlot) * ratio);
    both.setDevicePixelRatio(ratio);
    both.fill(Qt::transparent);
    QPainter p(&both);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (stateImage > 0) p.drawPixmap(0, 0, statePixmap(stateImage, ratio));
    if (picture && !picture->isNull())
        p.drawImage(QRectF(kSlot, 0, kSlot, kSlot),
                    picture->scaled(QSize(kSlot, kSlot) * ratio, Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation));
    p.end();
    return both;
}

void TMailBoxForm::applyItemLook(TMailBoxTreeItem* item) {
    // Stays null for an index outside the list of pictures, and the row then shows just its state.
    const QImage* picture = nullptr;
    if (tree_ && item->ImageIndex >= 0 &&
        item->ImageIndex < static_cast<int>(tree_->Pictures().size()))
        picture = &tree_->Pictures()[std::size_t(item->ImageIndex)];
    const qreal ratio = TreeView1->devicePixelRatioF();
    // Rows with the same state, picture and pixel ratio share one icon. cacheKey() changes with
    // the content of an image, so a replaced picture gets a new entry.
    const auto key = std::make_tuple(item->StateImage, picture ? picture->cacheKey() : 0, ratio);
    auto found = decorations_.find(key);
    if (found == decorations_.end()) {
        // Emptying the cache does not harm rows already drawn: they hold their own QIcon, whose
        // data is shared by reference count.
        if (decorations_.size() >= 256) decorations_.clear(); // pictures replaced many times
        found =
            decorations_.emplace(key, QIcon(Decoration(item->StateImage, picture, ratio))).first;
    }
    item->setIcon(0, found->second);
}

void TMailBoxForm::UpdateTreeImages() {
    if (!tree_) return;
    try {
        CMailBoxNode* active = ActiveMailBox();
        // Expired log-ons are ended before the loop, so a mailbox whose time has run out gets its
        // padlock in this same pass.
        LogOff(false);
        for (TMailBoxTreeItem* item : TreeView1->AllItems()) {
            CMailBoxNode* mailbox = item->MailBox();
            if (!mailbox) continue;
            // The first match wins: not active now, then the active mailbox, then locked.
            // Exclusive is tested separately and overrides them, so an exclusive mailbox outside
            // its hours goes from 1 to 3.
            int state = 0;
            if (!mailbox->IsActiveNow())
                state = 1;
            else if (mailbox == active)
                state = 4;
            else if ((mailbox->SecurityFlags & kSecPassword) && mailbox->LogOnMoment == 0)
                state = 2;
            // Derived afresh from exclusiveGuid_ on each pass. The test for an empty one keeps a
            // mailbox without a GUID from matching "none".
            mailbox->Exclusive = !exclusiveGuid_.empty() && mailbox->GUID == exclusiveGuid_;
            if (mailbox->Exclusive) state = 3;
            item->StateImage = state;
            item->ImageIndex = mailbox->PictureIndex;
            applyItemLook(item);
        }
        // The legend reads the StateImage values set in the loop, so it has to follow it.
        UpdateLegend();
    } catch (...) {
        send(MailBoxFormEvent::Log, "\tE!UpdTreeImg");
    }
}

void TMailBoxForm::UpdateLegend() {
    if (!LegendMenu->isChecked()) {
        LegendListView->hide();
        return;
    }
    LegendListView->clear();
    // One legend row for each state in use, in the order in which the tree first shows it.
    std::vector<int> seen;
    for (TMailBoxTreeItem* item : TreeView1->AllItems()) {
        const int state = item->StateImage;
        if (state <= 0 || std::find(seen.begin(), seen.end(), state) != seen.end()) continue;
        seen.push_back(state);
        // -1 stands where rows have a picture key. A tree row without a picture uses 0, and its
        // icon is two slots wide, so without the difference the legend could get that wider icon.
        const auto key = std::make_tuple(state, qint64(-1), LegendListView->devicePixelRatioF());
        auto icon = decorations_.find(key);
        if (icon == decorations_.end())
            icon = decorations_.emplace(key, StateIcon(state, std::get<2>(key))).first;
        // The text is found under the state plus 10: state 2 reads entry "12". Passing the list as
        // parent also adds the row to it.
        auto* row = new QListWidgetItem(
            icon->second, QString::fromStdString(IniMiscString(std::to_string(state + 10))),
            LegendListView);
        row->setData(Qt::UserRole, state);
    }
    LegendListView->setVisible(!seen.empty());
    LegendListView->updateGeometry();
}

void TMailBoxForm::RefreshCaptions() {
    // Each row shows its own mailbox's caption (rows and the list of mailboxes are in
    // different orders once the view is sorted).
    try {
        for (TMailBoxTreeItem* item : TreeView1->AllItems()) {
            CMailBoxNode* mailbox = item->MailBox();
            if (!mailbox) continue;
            item->setText(0, QString::fromStdString(mailbox->Caption()));
            // Not forced, so an alert already waiting keeps its moment and recounting does not
            // bring it forward.
            UpdateAlert(mailbox, false);
        }
        TreeView1->viewport()->update();
    } catch (...) {
    }
}

// Keeps at most one queue entry per mailbox, found by its GUID. Without unread messages, with
// alerts off or stopped, or outside the notify time, the entry is removed.
void TMailBoxForm::UpdateAlert(CMailBoxNode* mailbox, bool force) {
    CPlayOrSayQue* queue = PlayOrSayQue();
    if (!queue || !mailbox) return;
    if (mailbox->UnreadCount > 0 && mailbox->AlertMsg.USE && mailbox->IsNotifyTime() &&
        !mailbox->AlertStopped) {
        PlayOrSayItemPtr item = queue->FindByKey(mailbox->GUID);
        if (!item) {
            item = queue->NewItem();
            // A new alert is due in 5 seconds, even when forced. force makes an entry that is
            // already waiting due at once.
            item->m_tDue = now() + 5;
            item->m_Key = mailbox->GUID;
        } else if (force) {
            item->m_tDue = now();
        }
        // The sound is passed on through its text form into a separate preset, so setting USE and
        // POS below leaves the mailbox's own AlertMsg as it is.
        CAudioPreset source;
        source.Assign(mailbox->AlertMsg);
        CAudioPreset copy;
        copy.Parse(source.Format());
        copy.USE = true;
        copy.POS = mailbox->AlertText();
        item->m_Sound.Assign(copy);
    } else {
        queue->RemoveByKey(mailbox->GUID);
    }
}

// The view's palette is where the colour is kept. There is no second copy to hold in step.
std::int32_t TMailBoxForm::TreeColor() const {
    return colorValue(TreeView1->palette().color(QPalette::Base));
}

void TMailBoxForm::SetTreeColor(std::int32_t color) {
    QPalette palette = TreeView1->palette();
    palette.setColor(QPalette::Base, colorOf(color));
    TreeView1->setPalette(palette);
}

std::int32_t TMailBoxForm::ShadeOf(std::int32_t color) {
    auto part = [color](int shift) {
        // Each part is cut to 15/16 but not below 128: 255 gives 239, while 100 gives 93 and is
        // raised to 128. So white 16777215 becomes 15724527, and dark colours get lighter. No part
        // can exceed 239 and spill into its neighbour.
        int v = static_cast<int>(((color >> shift) & 0xFF) * 0.9375);
        return std::int32_t(std::max(v, 128)) << shift;
    };
    return (color & std::int32_t(0xFF000000)) | part(0) | part(8) | part(16);
}

void TMailBoxForm::ApplyListLook() {
    try {
        const std::int32_t color = TreeColor();
        settings().WriteString("MBTreeColor", std::to_string(color));
        // 0 marks "no shading". ShadeOf cannot return it, as its parts are at least 128.
        shadeColor_ = shade_ ? ShadeOf(color) : 0;
        send(MailBoxFormEvent::ListLookChanged, selectedGuid_);
    } catch (...) {
    }
}

// The copy and the event follow only a successful save, so a failed one leaves the last good copy
// alone.
bool TMailBoxForm::SaveMailBoxes() {
    if (!tree_) return false;
    if (tree_->Save(mailboxFile_)) {
        CTFile file;
        file.Copy(mailboxFile_, backupPath());
        send(MailBoxFormEvent::MailBoxesSaved, mailboxFile_);
        return true;
    }
    ShowMsgBox("Failed to save mailboxes", 30, "OK", MsgBoxDefault::Ok, "");
    return false;
}

// --- Greeting check ------------------------------------------------------------------------------

void TMailBoxForm::CheckGreetings() {
    if (!tree_) return;
    try {
        CINIValuesDVP strings("TMailBoxForm");
        const std::string greetings =
            platform::joinPath(platform::programFolder(), "Greetings") + "/";
        // The boxes below wait, and the tree may be reloaded meanwhile: each mailbox is looked
        // up afresh by its GUID, and only its texts are used after a box.
        std::vector<std::string> guids;
        for (TMailBoxTreeItem* item : TreeView1->AllItems())
            if (CMailBoxNode* mailbox = item->MailBox()) guids.push_back(mailbox->GUID);
        for (const std::string& guid : guids) {
            CMailBoxNode* mailbox = tree_ ? tree_->FindByGUID(guid) : nullptr;
            if (!mailbox || mailbox->Greeting.empty()) continue;
            const std::string name = mailbox->Name;
            // "++" separates the lines of a greeting: "hello.wav++bye.txt" is checked as two
            // files. Lines with neither ending are passed over.
            const std::string lines = CTString::ReplaceAll(mailbox->Greeting, "++", "\n");
            for (const std::string& part : platform::text::split(lines, '\n')) {
                std::string line = CTString::Trim(part);
                const bool text = CTFile::HasExtension(line, "txt");
                const bool wave = CTFile::HasExtension(line, "wav");
                if (!text && !wave) continue;
                // A bare name lies in "Greetings".
                if (line.find('\\') == std::string::npos && line.find('/') == std::string::npos)
                    line = greetings + line;
                const std::string found = existingGreeting(line);
                if (found.empty()) {
                    const std::string message =
                        platform::safeFormat(strings.ReadNumbered(702), name, line);
                    // Cancel ends the check for the remaining mailboxes too, while OK goes on with
                    // the next line.
                    if (ShowMsgBox(message, 40, "OK", MsgBoxDefault::Ok, "Cancel") ==
                        MsgBoxResult::Cancel)
                        return;
                    continue;
                }
                // A text file just has to exist. The format test below is for wave files.
                if (!wave) continue;
                CtWave reader;
                platform::WaveFormatEx format;
                std::uint32_t seconds = 0;
                // A header that cannot be read is passed over without a message.
                if (reader.ReadFileHeader(found, &format, &seconds) == 0) continue;
                // Expected are one channel, 8000 samples a second and 16 bits. A mono file with
                // 16000 samples leads to the question.
                if (format.channels > 1 || format.samplesPerSec != 8000 ||
                    format.bitsPerSample != 16) {
                    const std::string message =
                        platform::safeFormat(strings.ReadNumbered(701), name);
                    // Yes opens the page on converting wave files.
                    if (ShowMsgBox(message, 40, "YES", MsgBoxDefault::Ok, "NO") == MsgBoxResult::Ok)
                        ShowHelp("Convertwavefiles");
                }
            }
        }
    } catch (...) {
        WriteDebugLine("\t!EMBFORM:CheckGreetings");
    }
}

// --- Properties ----------------------------------------------------------------------------------

int TMailBoxForm::itemLevel(const TMailBoxTreeItem* item) const {
    // A top-level row, and also a null one, has level 0.
    int level = 0;
    for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

bool TMailBoxForm::EditProperties(TMailBoxTreeItem* item) {
    CMailBoxNode* mailbox = item ? item->MailBox() : nullptr;
    if (!mailbox || !tree_) return false;
    WriteDebugLine("OTHR:Creating form MailBoxPropertiesForm");
    std::unique_ptr<MailboxPropertiesDialog> form;
    try {
        if (const MailBoxPropertiesFactory factory = GetMailboxHooks().mailBoxProperties)
            form = factory();
    } catch (...) {
    }
    if (!form) {
        WriteDebugLine("OTHR:Failed CreateForm");
        return false;
    }
    // The three values cover different changes during the dialog: the pointer a replaced tree, the
    // count a reload into the same tree, and the GUID a mailbox that is gone.
    CMailBoxNodes* tree = tree_.get();
    const std::string guid = mailbox->GUID;
    const std::uint64_t loads = loadCount_;
    // The dialog gets the live mailbox and tree, not copies, so they must outlive it unchanged in
    // address.
    form->MailBox = mailbox;
    form->MailBoxes = tree;
    form->Profile = Profile;
    form->Speech = Speech;
    form->WaveOutId = WaveOutId;
    form->WaveInId = WaveInId;
    form->Level = itemLevel(item);
    int result = 0;
    try {
        result = form->ShowModal();
    } catch (...) {
        // A dialog that throws counts as cancelled, so nothing is saved.
        result = 0;
    }
    form.reset();
    bool ok = false;
    // The tree may have been reloaded while the dialog waited.
    if (result == 1 && tree_.get() == tree && loadCount_ == loads &&
        tree_->FindByGUID(guid) == mailbox) {
        // Done before saving, so that the file already holds the children without the protection
        // their parent has given up.
        DropInheritedSecurity(item);
        SaveMailBoxes();
        mailbox->PictureIndex = tree_->AddPicture(mailbox->Image);
        tree_->SetCurrentPicture(mailbox->PictureIndex);
        UpdateTreeImages();
        UpdateAlert(mailbox, true);
        send(MailBoxFormEvent::MailBoxSelected, selectedGuid_);
        ok = true;
    }
    // Runs after the dialog whether it was accepted, cancelled or failed.
    PlayOrSayEnable(true);
    return ok;
}

// --- Log-on --------------------------------------------------------------------------------------

bool TMailBoxForm::PasswordOK(TMailBoxTreeItem* item, bool withoutPrompt) {
    try {
        // With no row, tree or mailbox there is nothing to protect, so the answer is true. An
        // exception answers false.
        if (!item || !tree_) return true;
        CMailBoxNode* mailbox = item->MailBox();
        if (!mailbox) return true;
        const int flags = mailbox->SecurityFlags & (kSecPassword | kSecThroughParent);
        if (!(flags & kSecPassword)) return true;
        if (!(flags & kSecThroughParent)) {
            // A mailbox with its own password stays open up to and including kLogOnSeconds after
            // its log-on. LogOff(false) ends it just beyond that, so the two limits agree.
            if (mailbox->LogOnMoment != 0 && now() - mailbox->LogOnMoment <= kLogOnSeconds)
                return true;
            return LogOn(item, withoutPrompt);
        }
        // Protection through the parent is settled on the row directly above. A top-level row has
        // none and is asked for its own password.
        TMailBoxTreeItem* parent = item->ParentItem() ? item->ParentItem() : item;
        CMailBoxNode* parentMailbox = parent->MailBox();
        if (!parentMailbox) return true;
        if (parentMailbox->SecurityFlags & kSecPassword) {
            // The age is not tested here. LogOff(false), called with each picture refresh, sets
            // expired moments back to 0.
            if (parentMailbox->LogOnMoment != 0) return true;
            return LogOn(parent, withoutPrompt);
        }
        // The parent has no password any more, so the protection derived from it lapses. This
        // changes the mailbox in memory and does not save it.
        mailbox->SecurityFlags = 0;
        return true;
    } catch (...) {
        WriteDebugLine("MBFORM:\t!EPasswordOK");
        return false;
    }
}

// With withoutPrompt the pause, the prompt and the comparison are passed over and the mailbox is
// logged on directly.
bool TMailBoxForm::LogOn(TMailBoxTreeItem* item, bool withoutPrompt) {
    CMailBoxNode* mailbox = item ? item->MailBox() : nullptr;
    if (!mailbox) return false;
    if (!withoutPrompt) {
        // After a prompt ends, by success, cancel or too many tries, another one is refused for
        // kPromptBlockSeconds, so repeated row changes do not bring it back at once. LogOff lifts
        // the pause.
        if (lastLogOn_ != 0 && now() - lastLogOn_ < kPromptBlockSeconds) return false;
        const std::string guid = mailbox->GUID;
        const std::uint64_t loads = loadCount_;
        const std::string caption = "Enter password for \"" + mailbox->Name + "\"";
        bool matched = false;
        for (int attempt = 0; attempt < kPasswordTries && !matched; ++attempt) {
            std::string entry;
            const MailBoxPasswordPrompt prompt = GetMailboxHooks().passwordPrompt;
            const bool ok =
                prompt ? prompt(this, caption, entry) : defaultPasswordPrompt(this, caption, entry);
            if (!ok) {
                lastLogOn_ = now();
                return false;
            }
            // The tree may have changed while the prompt waited.
            if (!tree_ || loadCount_ != loads || tree_->FindByGUID(guid) != mailbox) return false;
            std::string password = mailbox->GetPassword();
            // Upper and lower case count as equal. Both texts are overwritten after each try,
            // matched or not.
            matched = CTString::EqualsNoCase(entry, password);
            std::fill(entry.begin(), entry.end(), '\0');
            std::fill(password.begin(), password.end(), '\0');
        }
        if (!matched) {
            lastLogOn_ = now();
            return false;
        }
    }
    LogOutButton->show();
    // The moment must be set before the pictures are drawn, or the padlock would stay. lastLogOn_
    // comes after UpdateTreeImages because that calls LogOff(false), which sets it to 0.
    SetLoggedOn(true, item);
    UpdateTreeImages();
    lastLogOn_ = now();
    send(MailBoxFormEvent::MailBoxSelected, selectedGuid_);
    return true;
}

void TMailBoxForm::SetLoggedOn(bool on, TMailBoxTreeItem* item) {
    CMailBoxNode* mailbox = item ? item->MailBox() : nullptr;
    // A mailbox without security flags ends the call here, so its children are not touched either.
    if (!mailbox || mailbox->SecurityFlags == 0) return;
    const std::int64_t moment = on ? now() : 0;
    mailbox->LogOnMoment = moment;
    // A lambda cannot call itself by name, so it receives itself as an argument. It goes on below
    // children that do not take part, since deeper rows may be protected through their parent.
    auto walk = [&](auto& self, TMailBoxTreeItem* node) -> void {
        for (int i = 0; i < node->childCount(); ++i) {
            auto* child = static_cast<TMailBoxTreeItem*>(node->child(i));
            CMailBoxNode* m = child->MailBox();
            if (m && (m->SecurityFlags & kSecThroughParent)) m->LogOnMoment = moment;
            self(self, child);
        }
    };
    walk(walk, item);
}

void TMailBoxForm::LogOff(bool all) {
    // Without a tree there is nobody to log off. The known file is opened again, which also
    // schedules a load.
    if (!tree_) {
        WriteDebugLine("MBFORM:!Mailboxes");
        if (!mailboxFile_.empty()) Open(mailboxFile_);
        return;
    }
    try {
        int counted = 0;
        const std::int64_t t = now();
        for (TMailBoxTreeItem* item : TreeView1->AllItems()) {
            CMailBoxNode* mailbox = item->MailBox();
            if (!mailbox) continue;
            if (all || (mailbox->LogOnMoment != 0 && t - mailbox->LogOnMoment > kLogOnSeconds)) {
                // Under "all" each mailbox counts, so the event is sent even when nobody was
                // logged on. Otherwise just expired log-ons count.
                if (mailbox->LogOnMoment != 0 || all) ++counted;
                SetLoggedOn(false, item);
            }
        }
        if (counted > 0) {
            // Sent once after the loop, however many log-ons ended, and not at all when none did.
            send(MailBoxFormEvent::MailBoxSelected, selectedGuid_);
            LogOutButton->hide();
        }
        lastLogOn_ = 0;
    } catch (...) {
        send(MailBoxFormEvent::Log, "\tE!LogOff");
    }
}

// Hands log-on moments down the tree after a load. Parent and child must both have a password that
// works through the parent.
void TMailBoxForm::ShareLogOns() {
    auto walk = [](auto& self, TMailBoxTreeItem* node) -> void {
        CMailBoxNode* mailbox = node->MailBox();
        const int both = kSecPassword | kSecThroughParent;
        for (int i = 0; i < node->childCount(); ++i) {
            auto* child = static_cast<TMailBoxTreeItem*>(node->child(i));
            CMailBoxNode* m = child->MailBox();
            if (mailbox && m && (mailbox->SecurityFlags & both) == both &&
                (m->SecurityFlags & both) == both)
                m->LogOnMoment = mailbox->LogOnMoment;
            self(self, child);
        }
    };
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i)
        walk(walk, static_cast<TMailBoxTreeItem*>(TreeView1->topLevelItem(i)));
}

void TMailBoxForm::DropInheritedSecurity(TMailBoxTreeItem* item) {
    if (!item) return;
    CMailBoxNode* mailbox = item->MailBox();
    for (int i = 0; i < item->childCount(); ++i) {
        auto* child = static_cast<TMailBoxTreeItem*>(item->child(i));
        CMailBoxNode* m = child->MailBox();
        if (mailbox && m && !(mailbox->SecurityFlags & kSecPassword) &&
            (m->SecurityFlags & kSecThroughParent)) {
            // Cleared before going deeper. The child then counts as a parent without a password,
            // so the change runs down a whole chain of mailboxes protected through their parents.
            m->SecurityFlags = 0;
            m->LogOnMoment = 0;
        }
        DropInheritedSecurity(child);
    }
}
