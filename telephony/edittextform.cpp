/*
 * Runs the text editing window: a memo, a sortable list of tags and a spoken preview. EditText
 * creates the form and sets Tags, Speech, PlayOnly and Text before it is shown, because the first
 * show event fills the controls from them. A preview puts the expanded text into the memo and
 * keeps the original in SavedText until a timer, the end of the speech or the closing of the
 * window puts it back. SpeakAllPosition links the player's done callback to the next tag of a
 * Speak All run. Closing restores the original before EditText reads the memo.
 */
#include "telephony/edittextform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/seams.h"
#include "foundation/core/shell.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "platform/text.h"
#include "telephony/edittags.h"
#include "telephony/hooks.h"
#include "telephony/playaudio.h"
#include "telephony/recordwaveform.h"
#include "telephony/tsapix.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

// One settings profile holds the window placement, the highlighting choice and the address behind
// the voices button.
constexpr const char* kPlacementKey = "EText";
constexpr const char* kTagMimeType = "application/x-dovrin-tag";
constexpr const char* kProVoicesValue = "ProVoicesURL";
constexpr const char* kProVoicesDefault =
    "https://github.com/espeak-ng/espeak-ng/blob/master/docs/voices.md";
constexpr const char* kSpeechRequired =
    "Speech is required. Enable speech on speech tab in main setup.";

// wordsBefore and wordBounds both split words by this test. They have to agree, or a word number
// from one would select another word in the other.
bool isBlank(QChar c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The number of words that end within the first count characters.
int wordsBefore(const QString& text, qsizetype count) {
    // A word is counted when the blank after it is reached. For "one two", a count of 3 gives 0
    // and a count of 4 gives 1, so the result is also the index of the word that starts at count.
    int words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < count && i < text.size(); ++i) {
        if (isBlank(text[i])) {
            if (inWord) ++words;
            inWord = false;
        } else {
            inWord = true;
        }
    }
    return words;
}

// The start and end of word number index (0 the first); false when there are fewer words.
bool wordBounds(const QString& text, int index, qsizetype& start, qsizetype& end) {
    // Starting at -1 makes the first word number 0. In "one two", index 1 gives start 4 and end 7,
    // the end being one past the last letter. When the word does not exist, start and end stay
    // untouched.
    int word = -1;
    for (qsizetype i = 0; i < text.size();) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i >= text.size()) break;
        const qsizetype from = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        if (++word == index) {
            start = from;
            end = i;
            return true;
        }
    }
    return false;
}

QString toQ(const std::string& s) {
    return QString::fromStdString(s);
}

// The user pointer is the form that startPreview stored in the player. The destructor clears it,
// together with the callbacks, before the form goes away.
void onPlayerDone(void* user, int) {
    if (auto* form = static_cast<TEditTextForm*>(user)) form->OnSpeakDone();
}

// A null text is passed on as an empty one, since a std::string must not be built from a null
// pointer.
void onPlayerSpeechEvent(void* user, int event, CALLBACK_PARAMS*, const char* text) {
    if (auto* form = static_cast<TEditTextForm*>(user)) form->SpeechEvent(event, text ? text : "");
}

// The tag list: a drag carries the dragged tag's name in a type of our own, so only a drop
// from this list counts as a tag.
class TTagsListView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

    // A few rows: the text being edited gets the room.
    QSize sizeHint() const override {
        const int rows = 5;
        // An empty list has no row to measure and sizeHintForRow gives -1, so the font height plus
        // 4 serves as the lower limit. With a font 16 pixels high a row counts as at least 20, and
        // five rows as 100.
        const int row = std::max(fontMetrics().height() + 4, sizeHintForRow(0));
        return {QTreeWidget::sizeHint().width(),
                header()->sizeHint().height() + rows * row + 2 * frameWidth()};
    }

protected:
    QStringList mimeTypes() const override { return {kTagMimeType, "text/plain"}; }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        // Without data Qt starts no drag. Otherwise the drag takes over the new object, so it is
        // not deleted here.
        if (items.isEmpty()) return nullptr;
        auto* data = new QMimeData;
        const QString name = items.first()->text(0);
        data->setData(kTagMimeType, name.toUtf8());
        // The plain text copy lets other drop targets take the tag's name; the memo of this form
        // looks for the tag type.
        data->setText(name);
        return data;
    }
};

constexpr int kTagColumnWidth = 120;

// The tool bar's buttons: one icon size, the caption under the picture.
constexpr QSize kToolIconSize(24, 24);

QToolButton* toolButton(const char* name, const char* caption, const QIcon& icon, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(icon);
    b->setIconSize(kToolIconSize);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return b;
}

QAction* menuItem(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
}

} // namespace

int ShowAppMessageOnce(const std::string& key, const std::string& text, unsigned flags) {
    // An installed hook takes over completely and gets the key and flags. Without one the key is
    // not used, so the message appears on each call, and the result is 1 for OK and 0 for anything
    // else.
    if (const AppMessageOnceHook hook = GetTelephonyHooks().appMessageOnce)
        return hook(key, text, flags);
    return ShowMsgBox(text, 0, "OK", MsgBoxDefault::Ok, "Cancel") == MsgBoxResult::Ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Find and replace

TFindDialog::TFindDialog(bool replace, QWidget* parent) : QDialog(parent) {
    setObjectName(replace ? "ReplaceDialog1" : "FindDialog1");
    setWindowTitle(replace ? "Replace" : "Find");
    // Not modal, so the user can go on working in the text while the dialog stays open.
    setModal(false);
    auto* fields = new QFormLayout;
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName("FindEdit");
    fields->addRow("Find what:", FindEdit);
    // ReplaceEdit is created just for the replace form of the dialog, which is why ReplaceText
    // tests the pointer and falls back to an empty string.
    if (replace) {
        ReplaceEdit = new QLineEdit(this);
        ReplaceEdit->setObjectName("ReplaceEdit");
        fields->addRow("Replace with:", ReplaceEdit);
    }
    ActionButton = new QPushButton(replace ? "Replace" : "Find Next", this);
    ActionButton->setObjectName("ActionButton");
    ActionButton->setDefault(true);
    auto* close = formkit::button("CancelButton", "Cancel", this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(formkit::buttonRow(this, {{ActionButton, QDialogButtonBox::ActionRole},
                                                {close, QDialogButtonBox::RejectRole}}));
    connect(ActionButton, &QPushButton::clicked, this, [this] {
        if (OnAction) OnAction();
    });
    // Cancel hides the dialog and keeps it alive. The form creates each dialog once and shows it
    // again later, with the last search text still in place.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

std::string TFindDialog::FindText() const {
    return FindEdit->text().toStdString();
}

std::string TFindDialog::ReplaceText() const {
    return ReplaceEdit ? ReplaceEdit->text().toStdString() : std::string();
}

// ---------------------------------------------------------------------------------------------
// The form

TEditTextForm::TEditTextForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TEditTextForm");
    setWindowTitle("Edit Text");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // The window deletes itself when it is closed, so code that goes on after the modal run has to
    // watch it with a QPointer, as EditText does.
    setAttribute(Qt::WA_DeleteOnClose);
    makeControls();
    m_pPlayer = std::make_unique<CPlayAudio>();
    SetTextTimer.setOnTimer([this] { SetTextTimerTimer(); });
    // This has to follow makeControls, because it sets the check mark of the highlighting menu
    // item.
    loadPlacement();
}

TEditTextForm::~TEditTextForm() {
    SetTextTimer.stop();
    if (m_pPlayer) {
        // The callbacks and the user pointer are cleared before Stop, so that stopping cannot call
        // back into a form that is being destroyed. The speech object is let go of before the
        // player itself is deleted.
        m_pPlayer->m_Callbacks = {};
        m_pPlayer->m_pUser = nullptr;
        m_pPlayer->Stop();
        m_pPlayer->UseSpeech(nullptr);
        m_pPlayer.reset();
    }
}

void TEditTextForm::makeControls() {
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");
    File1 = MainMenu->addMenu("&File");
    File1->setObjectName("File1");
    InsertIntoText1 = menuItem(File1, "InsertIntoText1", "Insert File Name...");
    View1 = MainMenu->addMenu("&View");
    View1->setObjectName("View1");
    TagsMenu = menuItem(View1, "TagsMenu", "Tags");
    TagsMenu->setCheckable(true);
    TagsMenu->setChecked(true);
    DynamicHighlightingMenu =
        menuItem(View1, "DynamicHighlightingMenu", "Use Dynamic Highlighting");
    DynamicHighlightingMenu->setCheckable(true);
    // Hidden until FormShow has seen which speech object the form was given.
    DynamicHighlightingMenu->setVisible(false);
    Text1 = MainMenu->addMenu("&Text");
    Text1->setObjectName("Text1");
    PlaySayMenu = menuItem(Text1, "PlaySayMenu", "Play or Say");
    UseDefault1 = menuItem(Text1, "UseDefault1", "Use Default");
    Search1 = MainMenu->addMenu("&Search");
    Search1->setObjectName("Search1");
    Find1 = menuItem(Search1, "Find1", "Find...");
    Replace1 = menuItem(Search1, "Replace1", "Replace...");
    Find1->setShortcut(QKeySequence::Find);
    Replace1->setShortcut(QKeySequence::Replace);
    connect(InsertIntoText1, &QAction::triggered, this, [this] { InsertIntoText1Click(); });
    connect(TagsMenu, &QAction::triggered, this, [this] { TagsMenuClick(); });
    connect(DynamicHighlightingMenu, &QAction::triggered, this,
            [this] { DynamicHighlightingMenuClick(); });
    connect(PlaySayMenu, &QAction::triggered, this, [this] { PlaySayMenuClick(); });
    connect(UseDefault1, &QAction::triggered, this, [this] { UseDefault1Click(); });
    connect(Find1, &QAction::triggered, this, [this] { Find1Click(); });
    connect(Replace1, &QAction::triggered, this, [this] { Replace1Click(); });

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setIconSize(kToolIconSize);
    // The buttons pick their icons by position in this list. Entries 2 and 3 are the play and stop
    // pictures that setSpeakPicture swaps, so a new name belongs at the end unless the indexes
    // below change too.
    const QList<QIcon> icons =
        formkit::iconSet({"document-open", "view-list-details", "media-playback-start",
                          "media-playback-stop", "document-revert", "web-browser"});
    m_PlayIcon = icons[2];
    m_StopIcon = icons[3];
    BrowseFileButton = toolButton("BrowseFileButton", "Insert File", icons[0], this);
    TagsButton = toolButton("TagsButton", "Tags", icons[1], this);
    TagsButton->setCheckable(true);
    TagsButton->setChecked(true);
    SpeakButton = toolButton("SpeakButton", "Play or Say", m_PlayIcon, this);
    DefaultButton = toolButton("DefaultButton", "Use Default", icons[4], this);
    ProVoicesButton = toolButton("ProVoicesButton", "Get Professional Voices", icons[5], this);
    // The returned actions are kept because a widget in a tool bar is shown or hidden through its
    // action, not through the widget itself. FormShow does this with them.
    m_BrowseEntry = ToolBar1->addWidget(BrowseFileButton);
    m_TagsSeparator = ToolBar1->addSeparator();
    m_TagsEntry = ToolBar1->addWidget(TagsButton);
    ToolBar1->addSeparator();
    m_SpeakEntry = ToolBar1->addWidget(SpeakButton);
    m_DefaultEntry = ToolBar1->addWidget(DefaultButton);
    ToolBar1->addSeparator();
    m_ProVoicesEntry = ToolBar1->addWidget(ProVoicesButton);
    connect(BrowseFileButton, &QToolButton::clicked, this, [this] { InsertIntoText1Click(); });
    connect(TagsButton, &QToolButton::clicked, this, [this] { TagsMenuClick(); });
    connect(SpeakButton, &QToolButton::clicked, this, [this] { PlaySayMenuClick(); });
    connect(DefaultButton, &QToolButton::clicked, this, [this] { UseDefault1Click(); });
    connect(ProVoicesButton, &QToolButton::clicked, this, [this] { ProVoicesButtonClick(); });

    auto* tags = new TTagsListView(this);
    TagsListView = tags;
    TagsListView->setObjectName("TagsListView");
    TagsListView->setColumnCount(2);
    TagsListView->setHeaderLabels({"Tag", "Description"});
    TagsListView->setColumnWidth(0, kTagColumnWidth);
    TagsListView->setRootIsDecorated(false);
    TagsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TagsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    TagsListView->setSortingEnabled(true);
    TagsListView->sortByColumn(0, Qt::AscendingOrder);
    TagsListView->setDragEnabled(true);
    TagsListView->setDragDropMode(QAbstractItemView::DragOnly);
    TagsListView->setToolTip("Right click for menu or drag and drop tag into edit window. Have "
                             "a tag you would like added? Let us know");
    TagsListView->setContextMenuPolicy(Qt::CustomContextMenu);
    TagsListView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    CopyMenu = menuItem(PopupMenu1, "CopyMenu", "Copy");
    Speak1 = menuItem(PopupMenu1, "Speak1", "Speak");
    SpeakAllMenu = menuItem(PopupMenu1, "SpeakAllMenu", "Speak All");
    connect(CopyMenu, &QAction::triggered, this, [this] { CopyMenuClick(); });
    connect(Speak1, &QAction::triggered, this, [this] { Speak1Click(); });
    connect(SpeakAllMenu, &QAction::triggered, this, [this] { SpeakAllMenuClick(); });
    // The items are enabled or disabled for the current selection before the menu appears. The
    // position comes in viewport coordinates, so the viewport has to map it to the screen.
    connect(TagsListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1Popup();
        PopupMenu1->popup(TagsListView->viewport()->mapToGlobal(at));
    });

    Memo1 = new QTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setAcceptRichText(false);
    Memo1->setToolTip("Right click for menu");
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Drag and drop events reach the viewport of a text edit, not the edit itself, so the filter
    // has to sit there for eventFilter to see them.
    Memo1->viewport()->installEventFilter(this);

    MemoMenu = new QMenu(this);
    MemoMenu->setObjectName("MemoMenu");
    CutMenu = menuItem(MemoMenu, "CutMenu", "Cut");
    Copy1Menu = menuItem(MemoMenu, "Copy1Menu", "Copy");
    PasteMenu = menuItem(MemoMenu, "PasteMenu", "Paste");
    SelectAllMenu = menuItem(MemoMenu, "SelectAllMenu", "Select All");
    MemoMenu->addSeparator();
    InsertFile2 = menuItem(MemoMenu, "InsertFile2", "Insert File");
    PlaySelectedMenu = menuItem(MemoMenu, "PlaySelectedMenu", "Play Selected");
    EditWaveFileMenu = menuItem(MemoMenu, "EditWaveFileMenu", "Edit Wave File");
    EditWaveFileMenu->setEnabled(false);
    connect(CutMenu, &QAction::triggered, this, [this] { CutMenuClick(); });
    connect(Copy1Menu, &QAction::triggered, this, [this] { Copy1MenuClick(); });
    connect(PasteMenu, &QAction::triggered, this, [this] { PasteMenuClick(); });
    connect(SelectAllMenu, &QAction::triggered, this, [this] { SelectAllMenuClick(); });
    connect(PlaySelectedMenu, &QAction::triggered, this, [this] { PlaySelectedMenuClick(); });
    connect(EditWaveFileMenu, &QAction::triggered, this, [this] { EditWaveFileMenuClick(); });
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        MemoMenuPopup();
        MemoMenu->popup(Memo1->viewport()->mapToGlobal(at));
    });

    Panel = new QWidget(this);
    Panel->setObjectName("Panel");
    OKButton = formkit::button("OKButton", "OK", Panel);
    CancelButton = formkit::button("CancelButton", "Cancel", Panel);
    HelpButton = formkit::button("HelpButton", "Help", Panel, "help-contents");
    // The placement is saved while the window is still open with its final size; done then closes
    // it.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        OKButtonClick();
        done(QDialog::Accepted);
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    auto* panel = new QVBoxLayout(Panel);
    panel->addWidget(formkit::buttonRow(Panel, {{OKButton, QDialogButtonBox::AcceptRole},
                                                {CancelButton, QDialogButtonBox::RejectRole},
                                                {HelpButton, QDialogButtonBox::HelpRole}}));

    // The text being edited takes the room the tag list leaves.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu);
    layout->addWidget(ToolBar1);
    layout->addWidget(TagsListView);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel);

    // Both dialogs are children of the form and go away with it, so the captured this stays valid
    // for as long as they can call OnAction.
    FindDialog1 = new TFindDialog(false, this);
    FindDialog1->OnAction = [this] { FindDialog1Find(); };
    ReplaceDialog1 = new TFindDialog(true, this);
    ReplaceDialog1->OnAction = [this] { ReplaceDialog1Replace(); };

    OpenDialog = new QFileDialog(this);
    OpenDialog->setObjectName("OpenDialog");
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also accepts a name that does not exist yet; InsertIntoText1Click tells the user
    // about it and inserts it all the same.
    OpenDialog->setFileMode(QFileDialog::AnyFile);
    OpenDialog->setNameFilter(QtFileFilter("Wave Files|*.wav|Text Files|*.txt"));
    OpenDialog->setWindowTitle("Insert File");
}

// Gives the tool bar action that shows or hides a button, or null for a button that is not on this
// tool bar.
QAction* TEditTextForm::ToolBarEntry(QToolButton* button) const {
    if (button == BrowseFileButton) return m_BrowseEntry;
    if (button == TagsButton) return m_TagsEntry;
    if (button == SpeakButton) return m_SpeakEntry;
    if (button == DefaultButton) return m_DefaultEntry;
    if (button == ProVoicesButton) return m_ProVoicesEntry;
    return nullptr;
}

void TEditTextForm::loadPlacement() {
    CRegSetup store;
    store.SetProfile(kPlacementKey);
    // A maximized window takes no position or size from the store.
    if (store.ReadInt("Max", "0") != 0) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        const int left = store.ReadInt("Left", "0");
        const int top = store.ReadInt("Top", "0");
        const int width = store.ReadInt("Width", "530");
        const int height = store.ReadInt("Height", "340");
        const std::vector<QRect> screens = CTWindow::ScreenRects();
        const QSize screen = screens.empty() ? QSize(1024, 768) : screens.front().size();
        // The placement is dropped when no more than about 10 pixels would be visible. With a left
        // of -525 and a width of 530 the right edge is at 5, which is not above 10, so the window
        // goes to the top left corner in its default size.
        const bool off = left - 10 >= screen.width() || left + width <= 10 || top + height <= 10 ||
                         top - 10 > screen.height();
        if (off || width <= 0 || height <= 0) {
            move(0, 0);
            resize(kDefaultWidth, kDefaultHeight);
        } else {
            move(left, top);
            resize(width, height);
        }
    }
    DynamicHighlightingMenu->setChecked(store.ReadInt("DynamicHi", "0") != 0);
}

// A maximized window writes just its flag, which leaves the last normal position and size in the
// store. A minimized one writes neither, as its coordinates say nothing useful. The highlighting
// choice is written in each case.
void TEditTextForm::savePlacement() {
    CRegSetup store;
    store.SetProfile(kPlacementKey);
    if (isMaximized()) {
        store.WriteString("Max", "1");
    } else if (!isMinimized()) {
        store.WriteString("Max", "0");
        store.WriteString("Left", std::to_string(x()));
        store.WriteString("Top", std::to_string(y()));
        store.WriteString("Width", std::to_string(width()));
        store.WriteString("Height", std::to_string(height()));
    }
    store.WriteString("DynamicHi", DynamicHighlightingMenu->isChecked() ? "1" : "0");
}

void TEditTextForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get more than one show event. Filling the controls again would overwrite the
    // user's edits with the text the form started with.
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

void TEditTextForm::FormShow() {
    setAcceptDrops(true);
    // A missing tag object and an empty one are treated alike: the list, its menu item and its
    // tool bar button with the separator all disappear.
    const bool haveTags = Tags && Tags->Count() >= 1;
    TagsMenu->setVisible(haveTags);
    m_TagsEntry->setVisible(haveTags);
    m_TagsSeparator->setVisible(haveTags);
    TagsListView->clear();
    if (haveTags) {
        // Sorting is off while rows are added, so that the list is not put in order again after
        // each one; it is sorted once at the end.
        TagsListView->setSortingEnabled(false);
        for (int i = 0; i < Tags->Count(); ++i)
            new QTreeWidgetItem(TagsListView,
                                {toQ(Tags->TagName(i)), toQ(Tags->TagDescription(i))});
        TagsListView->setSortingEnabled(true);
        TagsListView->sortByColumn(0, Qt::AscendingOrder);
        // The tag column is 120 pixels or as wide as its longest tag.
        TagsListView->resizeColumnToContents(0);
        TagsListView->setColumnWidth(0, std::max(kTagColumnWidth, TagsListView->columnWidth(0)));
    }
    TagsListView->setVisible(haveTags && TagsMenu->isChecked());
    UseDefault1->setVisible(Tags && !Tags->DefaultText().empty());
    m_DefaultEntry->setVisible(!PlayOnly && Tags);
    // The highlighting choice is offered just for a speech object that reports version 5. Its
    // check mark is still loaded and saved when the item is hidden.
    DynamicHighlightingMenu->setVisible(Speech && Speech->m_nVersion == 5);
    // In play-only mode the text can be heard but not changed: inserting, defaults and Cancel are
    // removed, and eventFilter refuses drops while the memo is read-only.
    if (PlayOnly) {
        File1->menuAction()->setVisible(false);
        m_BrowseEntry->setVisible(false);
        m_DefaultEntry->setVisible(false);
        CancelButton->hide();
        Memo1->setReadOnly(true);
    }
    QString text = toQ(Text);
    // The pair has to be replaced first. If the single CR were handled before it, each CR LF would
    // turn into two line breaks.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    Memo1->setPlainText(text);
    // A placement smaller than what the window needs opens at its size hint.
    if (!isMaximized()) {
        // Width and height are raised separately: a stored 530 by 700 with a hint of 600 by 400
        // opens as 600 by 700. The result is then limited to the first screen, if one is reported.
        const QSize want = size().expandedTo(sizeHint());
        const std::vector<QRect> screens = CTWindow::ScreenRects();
        resize(screens.empty() ? want : want.boundedTo(screens.front().size()));
    }
}

void TEditTextForm::OKButtonClick() {
    // A play-only window leaves the stored placement alone.
    if (PlayOnly) return;
    savePlacement();
}

void TEditTextForm::HelpButtonClick() {
    ShowHelp("EditTextWindow");
}

void TEditTextForm::done(int result) {
    // OK, Cancel, Escape and the close box all end here. The clean-up comes first, so the memo
    // holds the user's own text again by the time the modal call returns.
    FormClose();
    QDialog::done(result);
}

void TEditTextForm::FormClose() {
    // A second call does nothing, so each closing path may call this.
    if (closed_) return;
    closed_ = true;
    SetTextTimer.stop();
    // Cleared before the player stops, so that a step of Speak All that is already posted finds 0
    // and speaks nothing.
    SpeakAllPosition = 0;
    stopPlayer();
    // The speech object is shared: once closed, this window has no claim on it.
    if (m_pPlayer) m_pPlayer->UseSpeech(nullptr);
    // stopPlayer keeps the done callback from running, so OnSpeakDone does not put the text back
    // here. Without this step EditText would return the expanded preview instead of what the user
    // wrote.
    if (SavedText) {
        Memo1->setPlainText(toQ(*SavedText));
        SavedText.reset();
    }
    FindDialog1->hide();
    ReplaceDialog1->hide();
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string TEditTextForm::LineBreaksToBlanks(const std::string& text) {
    // CR LF becomes one blank, while separate breaks give one blank each: "a\r\nb\n\nc" turns into
    // "a b  c", with two blanks before the c.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.push_back(' ');
        } else if (text[i] == '\n') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string TEditTextForm::OneLineText(const TEditTextForm* form) {
    // A null form gives an empty text.
    return form ? LineBreaksToBlanks(form->memoText()) : std::string();
}

std::string TEditTextForm::memoText() const {
    return Memo1->toPlainText().toStdString();
}

// Looks for a single file name in the text and returns it when the cursor is not past the dot of
// its extension; otherwise the result is empty. A double backslash is tried first, then a drive
// letter, then "/". The cursor counts bytes from 0, not characters. In "hi /tmp/a.wav" the start
// is 3 and the dot is at 9, so cursors 0 to 9 give "/tmp/a.wav" and 10 gives nothing.
std::string TEditTextForm::FileNameAt(const std::string& text, int cursor) {
    const auto npos = std::string::npos;
    std::size_t start = text.find("\\\\");
    if (start == npos) {
        const std::size_t drive = text.find(":\\");
        if (drive != npos && drive > 0) start = drive - 1;
    }
    if (start == npos) {
        // A path of this system: from the start of the word that holds the first "/".
        const std::size_t slash = text.find('/');
        if (slash != npos) {
            start = slash;
            while (start > 0 && !isBlankByte(text[start - 1]))
                --start;
        }
    }
    if (start == npos) return "";
    // The search runs on a lower-case copy, so ".WAV" is found too, while the name itself is cut
    // from the original text with its own spelling.
    const std::string lower = platform::text::asciiLower(text);
    // ".txt" is tried just when no ".wav" follows the start, so a wave file later in the text wins
    // over an earlier text file.
    std::size_t extension = lower.find(".wav", start);
    if (extension == npos) extension = lower.find(".txt", start);
    if (extension == npos) return "";
    if (cursor < 0 || std::size_t(cursor) > extension) return "";
    // The 4 is the length of the extension, dot included.
    const std::string name = text.substr(start, extension + 4 - start);
    for (char c : name)
        if (c != '/' && !CTFile::IsValidNameChar(c)) return "";
    return name;
}

void TEditTextForm::insertAtCursor(const std::string& piece) {
    // Leaving early matters: inserting an empty piece would still delete the selection.
    if (piece.empty()) return;
    Memo1->textCursor().insertText(toQ(piece));
}

void TEditTextForm::InsertFileName(const std::string& name) {
    std::string piece;
    // A name that FileNameAt does not recognise, such as one without a path or with another
    // extension, leaves piece empty, and the text stays unchanged.
    if (!FileNameAt(name, 0).empty()) {
        const QTextCursor cursor = Memo1->textCursor();
        const QString all = Memo1->toPlainText();
        // The text on both sides of the selection is examined, because the insertion replaces the
        // selection itself. Trimming lets a "++" count even when blanks lie between it and the
        // cursor.
        const std::string before = CTString::Trim(all.left(cursor.selectionStart()).toStdString());
        const std::string after = CTString::Trim(all.mid(cursor.selectionEnd()).toStdString());
        const bool separatedBefore = before.empty() || before.ends_with("++");
        // "++" joins file names and spoken text. At the end of "Hello" the name goes in as " ++
        // /a.wav"; in front of "Hello" it goes in as " /a.wav ++ ". A "++" that already stands on
        // one side is not doubled.
        if (!after.empty() && !after.starts_with("++")) {
            piece = separatedBefore ? " " + name + " ++ " : " ++ " + name + " ++ ";
        } else if (cursor.selectionStart() == 0) {
            piece = name;
        } else {
            piece = separatedBefore ? " " + name : " ++ " + name;
        }
    }
    // Straight into the text: the user's clipboard stays as it was.
    insertAtCursor(piece);
}

// ---------------------------------------------------------------------------------------------
// Preview

void TEditTextForm::setSpeakPicture(bool stop) {
    // The flag is more than a record of the icon: PlaySayMenuClick reads it to decide whether a
    // click stops the preview or starts one.
    m_bStopPicture = stop;
    SpeakButton->setIcon(stop ? m_StopIcon : m_PlayIcon);
}

void TEditTextForm::stopPlayer() {
    if (!m_pPlayer) return;
    // The done callback is taken off for the length of Stop, so a deliberate stop does not run
    // OnSpeakDone from inside the player. Callers that want that step, such as StopSpeaking, run
    // it themselves.
    auto done = m_pPlayer->m_Callbacks.done;
    m_pPlayer->m_Callbacks.done = nullptr;
    m_pPlayer->Stop();
    m_pPlayer->m_Callbacks.done = done;
}

bool TEditTextForm::Speak(const std::string& text) {
    if (!Speech) {
        ShowMsgBox(kSpeechRequired, 0, "OK", MsgBoxDefault::Ok, "");
        return false;
    }
    // Whatever is still playing ends first, and a running Speak All ends with it.
    StopSpeaking();
    return startPreview(text, false);
}

// Expands the tags and hands the result to the player; true means that playing has begun. Speech
// is used without a test, so callers have to check it first, as Speak and SpeakAllMenuClick do.
bool TEditTextForm::startPreview(const std::string& text, bool fromSpeakAll) {
    std::string spoken = Tags ? Tags->ExpandTags(text) : text;
    // An empty text is spoken as the word "empty", so the user hears that the tag has no value at
    // present.
    if (spoken.empty()) spoken = "empty";
    CPlayAudio& p = *m_pPlayer;
    p.m_Profile = Speech->m_Profile;
    p.m_nWaveOutId = Speech->m_nWaveOutId;
    if (p.Speech() != Speech) p.UseSpeech(Speech);
    // The user pointer and callbacks are set before PlaySay, so that events during the start
    // already reach this form.
    p.m_pUser = this;
    p.m_Callbacks.done = &onPlayerDone;
    p.m_Callbacks.speechEvent = &onPlayerSpeechEvent;
    if (p.PlaySay(spoken) != 0) {
        SpeakButton->setText("Stop");
        return true;
    }
    // When nothing starts, no done callback is awaited, so the finishing step runs here. In a
    // Speak All run it is left out, because the loop in speakNextTag goes straight on to the next
    // tag.
    if (!fromSpeakAll) OnSpeakDone();
    return false;
}

bool TEditTextForm::StopSpeaking() {
    // Between two tags of a Speak All run the player can be idle, so the position is tested as
    // well as the play list and the speech.
    if (SpeakAllPosition != 0 || !m_pPlayer->PlayList().empty() || m_pPlayer->IsSpeaking()) {
        // This has to be 0 before OnSpeakDone runs, which would otherwise post the next tag. The
        // return value tells whether there was something to stop.
        SpeakAllPosition = 0;
        stopPlayer();
        OnSpeakDone();
        return true;
    }
    return false;
}

void TEditTextForm::OnSpeakDone() {
    SpeakButton->setText("Play");
    // Whichever comes first, this or the timer, restores the text and empties SavedText, so the
    // later one changes nothing.
    if (SavedText) {
        Memo1->setPlainText(toQ(*SavedText));
        SavedText.reset();
    }
    if (SpeakAllPosition > 0) {
        // The next tag starts once the player has finished with this one.
        QPointer<TEditTextForm> self(this);
        platform::clock().post([self] {
            if (self && self->SpeakAllPosition > 0) self->speakNextTag();
        });
        return;
    }
    if (Memo1->isVisible() && Memo1->isEnabled()) Memo1->setFocus();
}

void TEditTextForm::speakNextTag() {
    // The position counts from 1 and 0 means that no run is active, hence the minus 1 for the row.
    // Tags are spoken in the order in which the list is sorted at that moment, not in that of the
    // tag object.
    while (SpeakAllPosition > 0 && SpeakAllPosition <= TagsListView->topLevelItemCount()) {
        QTreeWidgetItem* item = TagsListView->topLevelItem(SpeakAllPosition - 1);
        TagsListView->setCurrentItem(item);
        TagsListView->scrollToItem(item);
        const int position = SpeakAllPosition;
        const bool started = startPreview(item->text(0).toStdString(), true);
        if (SpeakAllPosition != position) return; // stopped meanwhile
        // The position moves on before the wait, so the done callback continues with the following
        // tag. A tag that does not start is passed over by the loop. With three tags the last one
        // leaves 4 here, and the next call ends the run.
        ++SpeakAllPosition;
        if (started) return;
    }
    // Every tag has been spoken, the last one too.
    SpeakAllPosition = 0;
    if (Memo1->isVisible()) Memo1->setFocus();
}

// Follows the speech in the memo. Event 9999 brings a piece of text and sets WordIndex to its
// first word, each event 16 selects the word at WordIndex and moves on by one, and event 2 removes
// the selection and brings back the play picture.
void TEditTextForm::SpeechEvent(int event, const std::string& text) {
    const bool highlighting = DynamicHighlightingMenu->isChecked();
    const QString memo = Memo1->toPlainText();
    if (event == 9999) {
        if (!highlighting) return;
        const QString piece = toQ(text);
        // ReferenceText is the previewed text with each line break turned into one blank, so a
        // position in it fits the same memo text. For "Hi there you" and the piece "there you" the
        // position is 3 and WordIndex becomes 1. A piece that is not found gives -1, which makes
        // event 16 do nothing.
        const qsizetype at = piece.isEmpty() ? -1 : toQ(ReferenceText).indexOf(piece);
        WordIndex = at < 0 ? -1 : wordsBefore(memo, at);
    } else if (event == 16) {
        if (!highlighting || WordIndex == -1) return;
        qsizetype start = 0, end = 0;
        if (wordBounds(memo, WordIndex, start, end)) {
            QTextCursor cursor(Memo1->document());
            cursor.setPosition(int(start));
            // KeepAnchor stretches the selection from the start of the word to its end.
            cursor.setPosition(int(end), QTextCursor::KeepAnchor);
            Memo1->setTextCursor(cursor);
        }
        ++WordIndex;
    } else if (event == 2) {
        QTextCursor cursor = Memo1->textCursor();
        cursor.clearSelection();
        Memo1->setTextCursor(cursor);
        setSpeakPicture(false);
        // The player has already told the automation clients that the speech is done.
    }
}

void TEditTextForm::PlaySayMenuClick() {
    // Read before the stop, because an event 2 arriving while the player stops would reset the
    // flag, and the click would then start a new preview.
    const bool showedStop = m_bStopPicture;
    // This has to come before SavedText is set below. Otherwise the stop inside Speak would find
    // the old preview running, and OnSpeakDone would remove the new one from the memo at once.
    StopSpeaking();
    if (showedStop) {
        setSpeakPicture(false);
        return;
    }
    std::string text = memoText();
    // The question is put at most once for each window, whatever the answer, and not at all when
    // the text already holds the marker.
    if (RepeatQuestion && text.find("<!repeat>") == std::string::npos && !Asked) {
        Asked = true;
        if (ShowMsgBox("Do you want this message to repeat?", 0, "Yes", MsgBoxDefault::Cancel,
                       "No") == MsgBoxResult::Ok) {
            text = LineBreaksToBlanks(text + " ++ <!repeat>");
            Memo1->setPlainText(toQ(text));
        }
    }
    // Taken after the repeat marker may have been added, so the marker stays in the text when the
    // preview is taken away.
    SavedText = text;
    // The memo shows the expanded text for this time at the longest, even if the speech goes on
    // after it.
    SetTextTimer.start(kSetTextMs);
    if (Tags) {
        QTextCursor cursor = Memo1->textCursor();
        // With a selection just the tags inside it are expanded in place, and the rest of the memo
        // stays as it is.
        if (cursor.hasSelection()) {
            const std::string selected = cursor.selection().toPlainText().toStdString();
            cursor.insertText(toQ(Tags->ExpandTags(selected)));
        } else {
            Memo1->setPlainText(toQ(Tags->ExpandTags(text)));
        }
    } else {
        Memo1->setPlainText(toQ(LineBreaksToBlanks(text)));
    }
    const std::string shown = memoText();
    // Has to be ready before Speak, since event 9999 searches it as soon as the speech begins.
    ReferenceText = LineBreaksToBlanks(shown);
    // If nothing starts, the play picture stays, so the next click tries again instead of
    // stopping.
    if (Speak(shown)) setSpeakPicture(true);
}

void TEditTextForm::SetTextTimerTimer() {
    // One start of the timer stands for one restore; stopping it here keeps it from firing again.
    SetTextTimer.stop();
    if (SavedText) {
        Memo1->setPlainText(toQ(*SavedText));
        SavedText.reset();
    }
}

std::string TEditTextForm::selectedTagName() const {
    QTreeWidgetItem* item = TagsListView->currentItem();
    // The current row of a list can be unselected, so both conditions are needed before its name
    // counts as chosen.
    if (!item || !item->isSelected()) return "";
    return item->text(0).toStdString();
}

void TEditTextForm::Speak1Click() {
    const std::string name = selectedTagName();
    // startPreview expands the name, so the user hears the tag's present value.
    if (!name.empty()) Speak(name);
}

void TEditTextForm::SpeakAllMenuClick() {
    // Checked here because speakNextTag calls startPreview directly and so goes around the test in
    // Speak. One message appears instead of one for each tag.
    if (!Speech) {
        ShowMsgBox(kSpeechRequired, 0, "OK", MsgBoxDefault::Ok, "");
        return;
    }
    StopSpeaking();
    // Set after StopSpeaking, which puts it back to 0 when something was playing.
    SpeakAllPosition = 1;
    speakNextTag();
}

void TEditTextForm::PlaySelectedMenuClick() {
    // Going through selection() keeps line breaks as ordinary newlines; selectedText() would give
    // Unicode paragraph separators.
    const QString selected = Memo1->textCursor().selection().toPlainText();
    if (!selected.isEmpty()) Speak(selected.toStdString());
}

// ---------------------------------------------------------------------------------------------
// Menus

void TEditTextForm::PopupMenu1Popup() {
    const bool selected = !selectedTagName().empty();
    CopyMenu->setEnabled(selected);
    // Speaking needs the speech object as well as a chosen tag; copying needs just the tag.
    Speak1->setEnabled(selected && Speech);
    SpeakAllMenu->setEnabled(TagsListView->topLevelItemCount() > 0 && Speech);
}

void TEditTextForm::CopyMenuClick() {
    const std::string name = selectedTagName();
    if (!name.empty()) QApplication::clipboard()->setText(toQ(name));
}

void TEditTextForm::CutMenuClick() {
    Memo1->cut();
}

void TEditTextForm::Copy1MenuClick() {
    Memo1->copy();
}

void TEditTextForm::PasteMenuClick() {
    Memo1->paste();
}

void TEditTextForm::SelectAllMenuClick() {
    Memo1->selectAll();
}

void TEditTextForm::MemoMenuPopup() {
    const QTextCursor cursor = Memo1->textCursor();
    PlaySelectedMenu->setEnabled(cursor.hasSelection());
    const QString all = Memo1->toPlainText();
    // FileNameAt counts UTF-8 bytes while the cursor counts UTF-16 units. After "é " the cursor is
    // at 2 but the byte offset is 3, so the text before the cursor is converted and measured.
    const int bytes = int(all.left(cursor.position()).toUtf8().size());
    const std::string name = FileNameAt(all.toStdString(), bytes);
    // Only a wave file opens in the wave recorder: recording into a text file would destroy it.
    if (!name.empty() && CTFile::HasExtension(name, "wav")) {
        // Kept for EditWaveFileMenuClick, which opens this file. It is found anew each time the
        // menu opens and emptied when no wave file fits.
        m_EditWaveFile = name;
        EditWaveFileMenu->setEnabled(true);
        EditWaveFileMenu->setText(toQ("Edit " + CTFile::NameOf(name)));
    } else {
        m_EditWaveFile.clear();
        EditWaveFileMenu->setEnabled(false);
        EditWaveFileMenu->setText("Edit Wave File");
    }
}

void TEditTextForm::EditWaveFileMenuClick() {
    if (m_EditWaveFile.empty()) return;
    TRecordWaveForm* recorder = nullptr;
    if (!SafeCreateForm(recorder, this)) return;
    // The recorder gets the same wave device numbers as the speech object; without speech it keeps
    // its own settings.
    if (Speech) {
        recorder->WaveOutId = Speech->m_nWaveOutId;
        recorder->WaveInId = Speech->m_nWaveInId;
    }
    recorder->RecordToFile = true;
    recorder->MaxSeconds = 90;
    recorder->SetWaveFile(m_EditWaveFile);
    ExecModal(recorder);
}

void TEditTextForm::TagsMenuClick() {
    // The menu item and the button have each toggled just their own check mark. The list's
    // visibility decides, and both marks are set from it so that they agree. setChecked raises
    // neither triggered nor clicked, so this does not call itself.
    const bool show = !TagsListView->isVisible();
    TagsListView->setVisible(show);
    TagsMenu->setChecked(show);
    TagsButton->setChecked(show);
}

void TEditTextForm::DynamicHighlightingMenuClick() {
    // The action has toggled its own check already; the menu item is the one state.
}

void TEditTextForm::UseDefault1Click() {
    // Replaces the whole text, and setPlainText also clears the undo history, so the earlier text
    // cannot be brought back with Undo.
    if (Tags) Memo1->setPlainText(toQ(Tags->DefaultText()));
}

void TEditTextForm::ProVoicesButtonClick() {
    CRegSetup store;
    store.SetProfile(kPlacementKey);
    // An address stored in the profile takes the place of the built-in one.
    CShell(true).OpenURL(store.ReadString(kProVoicesValue, kProVoicesDefault));
}

// ---------------------------------------------------------------------------------------------
// Find and replace

void TEditTextForm::Find1Click() {
    FindDialog1->show();
    FindDialog1->raise();
}

void TEditTextForm::Replace1Click() {
    ReplaceDialog1->show();
    ReplaceDialog1->raise();
}

void TEditTextForm::FindDialog1Find() {
    const QString find = toQ(FindDialog1->FindText());
    const QString all = Memo1->toPlainText();
    const QTextCursor cursor = Memo1->textCursor();
    // The search goes on behind a selection, so repeated clicks walk through the matches. In "a b
    // a" the search for "a" finds 0, then starts at 1 and finds 4, then starts at 5 and beeps.
    // Without a selection it starts at the top.
    const qsizetype from = cursor.hasSelection() ? cursor.selectionEnd() : 0;
    // An empty search text counts as not found, since indexOf would match it at once.
    const qsizetype at = find.isEmpty() ? -1 : all.indexOf(find, from, Qt::CaseSensitive);
    if (at < 0) {
        QApplication::beep();
        return;
    }
    if (Memo1->isVisible()) Memo1->setFocus();
    QTextCursor match(Memo1->document());
    match.setPosition(int(at));
    match.setPosition(int(at + find.size()), QTextCursor::KeepAnchor);
    Memo1->setTextCursor(match);
}

void TEditTextForm::ReplaceDialog1Replace() {
    const QString find = toQ(ReplaceDialog1->FindText());
    const QString all = Memo1->toPlainText();
    // Each click replaces one match, the first in the whole text, wherever the cursor is.
    const qsizetype at = find.isEmpty() ? -1 : all.indexOf(find, 0, Qt::CaseSensitive);
    if (at < 0) {
        QApplication::beep();
        return;
    }
    QTextCursor match(Memo1->document());
    match.setPosition(int(at));
    match.setPosition(int(at + find.size()), QTextCursor::KeepAnchor);
    // The insertion takes the place of the selected match and leaves the cursor behind the new
    // text, where the memo's own cursor is then put.
    match.insertText(toQ(ReplaceDialog1->ReplaceText()));
    Memo1->setTextCursor(match);
}

// ---------------------------------------------------------------------------------------------
// Inserting file names, dragging and dropping

void TEditTextForm::InsertIntoText1Click() {
    // Any answer but 1 calls the insertion off before the file dialog opens.
    if (ShowAppMessageOnce("TTSInsertFile",
                           "This will insert a file name at the cursor position allowing you to "
                           "use speech AND wave file together.",
                           0) != 1)
        return;
    if (ExecModal(OpenDialog) != QDialog::Accepted) return;
    const QStringList files = OpenDialog->selectedFiles();
    if (files.isEmpty()) return;
    const std::string file = files.first().toStdString();
    if (!CTFile::FileExists(file))
        ShowAppMessageOnce("TETFCreateFile", "You know this file does not exists ... right?", 0);
    InsertFileName(file);
}

void TEditTextForm::FilesDropped(const std::vector<std::string>& files) {
    if (files.empty()) return;
    // Moving to the end also drops the selection, so dropped files are added after the text and
    // replace nothing. The first file of the drop is the one used.
    QTextCursor cursor = Memo1->textCursor();
    cursor.movePosition(QTextCursor::End);
    Memo1->setTextCursor(cursor);
    InsertFileName(files.front());
    QApplication::beep();
}

bool TEditTextForm::Memo1DragOver(const QMimeData* data) const {
    // Plain text does not count as a tag, even if it looks like one. A null pointer is accepted
    // and gives false.
    return data && data->hasFormat(kTagMimeType);
}

void TEditTextForm::Memo1DragDrop(const QMimeData* data) {
    if (!Memo1DragOver(data)) return;
    // The tag goes in at the cursor, in place of the selection; the clipboard is left alone.
    insertAtCursor(QString::fromUtf8(data->data(kTagMimeType)).toStdString());
}

namespace {
std::vector<std::string> localFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data || !data->hasUrls()) return files;
    // Addresses that do not point to local files, such as web links, are left out, so a drop with
    // nothing else counts as having no files.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    return files;
}
} // namespace

void TEditTextForm::dragEnterEvent(QDragEnterEvent* event) {
    // This covers the window outside the memo; drags over the memo are handled in eventFilter.
    if (!localFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        QDialog::dragEnterEvent(event);
}

void TEditTextForm::dropEvent(QDropEvent* event) {
    const std::vector<std::string> files = localFiles(event->mimeData());
    if (files.empty()) {
        QDialog::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    FilesDropped(files);
}

bool TEditTextForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Memo1->viewport()) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const QMimeData* data = drag->mimeData();
        if (Memo1->isReadOnly()) {
            drag->ignore();
        } else if (Memo1DragOver(data) || !localFiles(data).empty()) {
            drag->acceptProposedAction();
        } else {
            drag->ignore();
        }
        // Returning true keeps the event from the text edit, which would otherwise apply its own
        // drop rules and insert plain text or paths by itself.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        if (Memo1->isReadOnly()) {
            drop->ignore();
        } else if (Memo1DragOver(data)) {
            drop->acceptProposedAction();
            Memo1DragDrop(data);
        } else if (const std::vector<std::string> files = localFiles(data); !files.empty()) {
            drop->acceptProposedAction();
            FilesDropped(files);
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

// ---------------------------------------------------------------------------------------------

int EditText(const std::string& text, CTagList* tags, TSAPIX* speech, std::string& result) {
    TEditTextForm* form = nullptr;
    if (!SafeCreateForm(form)) return 0;
    // Becomes null if the form is deleted during the modal run, so the code after it can tell
    // whether the form may still be read.
    QPointer<TEditTextForm> guard(form);
    form->Tags = tags;
    form->Speech = speech;
    // result works in both directions: on entry "playonly", in any case, asks for a window without
    // editing; on return it holds the outcome. When the window is cancelled it keeps its entry
    // value.
    form->PlayOnly = QString::fromStdString(result).compare("playonly", Qt::CaseInsensitive) == 0;
    // A text that ends in ".txt" is taken as the path of a file to edit, and result then returns
    // that path instead of the content.
    const bool textFile = CTFile::HasExtension(text, "txt");
    // The whole file: what is shown is what is written back.
    form->Text = textFile ? CTFile::ReadAllText(text) : text;
    const int modal = ExecModal(form);
    if (!guard || modal != QDialog::Accepted) return 0;
    // A play-only window counts as accepted but writes nothing and leaves result as it was.
    if (form->PlayOnly) return 1;
    // Line breaks become blanks, so the result is one line, in the file as well.
    const std::string edited = TEditTextForm::OneLineText(form);
    if (textFile) {
        CTFile file;
        file.ShowErrors = 1;
        if (file.Open(text, kFileWriteNew) != kNoFileHandle) {
            const std::int64_t written = file.Write(edited.data(), edited.size());
            // This reports a write that took fewer bytes than given; a negative count does not go
            // through here.
            if (written >= 0 && written != std::int64_t(edited.size()))
                file.ReportOwnError("Write", "The disk took only part of the text");
            file.Close();
        }
        result = text;
    } else {
        result = edited;
    }
    return 1;
}
