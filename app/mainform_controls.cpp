// The main window's pages, controls, menus, actions and timers.

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/notifydispatch.h"

#include "foundation/gui/formkit.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <tuple>

namespace {

// Builds a flat, multi-select table out of a tree widget and gives it to parent, which owns it.
// The header labels come before the widths because they create the columns that the widths apply
// to.
QTreeWidget* listView(const char* name, const QStringList& columns, const std::vector<int>& widths,
                      QWidget* parent) {
    auto* view = new QTreeWidget(parent);
    view->setObjectName(name);
    view->setRootIsDecorated(false);
    // Lets the view measure one row and reuse that height for the rest, so rows added later must
    // not differ in height.
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setHeaderLabels(columns);
    // Stops at the shorter of the two lists: a surplus width is dropped, and a column without a
    // width keeps the default. For example, three columns with two widths leave the third at its
    // default.
    for (std::size_t i = 0; i < widths.size() && int(i) < columns.size(); ++i)
        view->setColumnWidth(int(i), widths[i]);
    return view;
}

// The bar is an ordinary child widget. Callers put it into a page's layout themselves, so it does
// not become one of the main window's dockable tool bars.
QToolBar* toolBar(const char* name, QWidget* parent) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(name);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return bar;
}

// The action is created and owned by the bar, so the returned pointer is valid only as long as the
// bar lives.
QAction* toolAction(QToolBar* bar, const char* name, const QString& caption, const char* icon) {
    QAction* a = bar->addAction(formkit::themeIcon(icon), caption);
    a->setObjectName(name);
    return a;
}

// One icon of the window's image list: a round lamp in the colour, at two pixel ratios.
QIcon lampIcon(const QColor& color) {
    QIcon icon;
    // Margin and outline grow with the size, so the lamp keeps its look. At 16 the margin is 2,
    // the circle 12 across and the pen 1.5 wide; at 64 they are 8, 48 and 4.5. Half the pen falls
    // outside the circle, 0.75 and 2.25 pixels here, which the margin has room for.
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined contents, so without this the corners around the circle could
        // show garbage.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color.darker(160), size / 16.0 + 0.5));
        p.setBrush(color);
        const double m = size / 8.0;
        p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
        // Painting has to be finished before the icon takes its copy of the pixmap; a pixmap
        // should not be copied while a painter is still active on it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Sets the interval to 0 and starts nothing. The handler is attached separately through
// setOnTimer, as buildTimers does.
TFormTimer::TFormTimer(const char* name, QObject* parent) : QObject(parent) {
    setObjectName(name);
    timer_.setInterval(0);
}

// Creates the window's widgets and hands them in groups to the parts that run them. It has to come
// first: buildMenus connects to StatusLabel, and makeToolBar fills MainToolBarFrame. The incoming,
// outgoing and fax parts must already exist, since they are called from here.
void TMainForm::buildControls() {
    auto* central = new QWidget(this);
    central->setObjectName("MainPanel");
    centralLayout_ = new QVBoxLayout(central);
    centralLayout_->setContentsMargins(2, 2, 2, 2);
    centralLayout_->setSpacing(2);
    setCentralWidget(central);

    CriticalLabel = formkit::valueLabel("CriticalLabel", central);
    CriticalLabel->setToolTip("Click to hide");
    CriticalLabel->setWordWrap(true);
    CriticalLabel->setStyleSheet("QLabel { color: #b00000; font-weight: bold; }");
    // A label has no clicked signal, so the window watches the label's events and can react to a
    // click in its own event filter.
    CriticalLabel->installEventFilter(this);
    // A hidden widget takes no room in the layout, so the pages start at full height until the
    // label is shown.
    CriticalLabel->hide();
    centralLayout_->addWidget(CriticalLabel);

    MainToolBarFrame = new QWidget(central);
    MainToolBarFrame->setObjectName("MainToolBarFrame");
    // The layout installs itself on the widget and is owned by it, so no pointer is kept.
    // makeToolBar reaches it again through layout().
    new QHBoxLayout(MainToolBarFrame);
    MainToolBarFrame->layout()->setContentsMargins(0, 0, 0, 0);
    centralLayout_->addWidget(MainToolBarFrame);

    // The status line: placed above or below the pages by "StatusB".
    Panel7 = new QWidget(central);
    Panel7->setObjectName("Panel7");
    auto* statusRow = new QHBoxLayout(Panel7);
    statusRow->setContentsMargins(4, 0, 4, 0);
    ServiceImage = new QLabel(Panel7);
    ServiceImage->setObjectName("ServiceImage");
    ServiceImage->setToolTip("Running as a service");
    // Uses the desktop theme's icon when there is one; otherwise the drawn blue lamp takes its
    // place, so the label is not left blank on a system without that theme entry.
    ServiceImage->setPixmap(
        QIcon::fromTheme("system-run", lampIcon(QColor(70, 110, 200))).pixmap(16, 16));
    ServiceImage->hide();
    statusRow->addWidget(ServiceImage);
    StatusLabel = formkit::valueLabel("StatusLabel", Panel7);
    // With this policy a right click emits customContextMenuRequested, which buildMenus connects
    // to the pop-up. With the default policy that signal would not be sent.
    StatusLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    StatusLabel->installEventFilter(this);
    statusRow->addWidget(StatusLabel, 1);

    PageControl1 = formkit::pageControl("PageControl1", central);
    // The status line starts above the pages, which agrees with the tick buildMenus puts on
    // MainStatusBarTopMenu. The stretch of 1 on the pages gives them the spare height.
    centralLayout_->addWidget(Panel7);
    centralLayout_->addWidget(PageControl1, 1);

    // --- Incoming Call History ---------------------------------------------------------------
    HistoryTab = new QWidget;
    HistoryTab->setObjectName("HistoryTab");
    auto* historyLayout = new QVBoxLayout(HistoryTab);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    Splitter3 = new QSplitter(Qt::Horizontal, HistoryTab);
    Splitter3->setObjectName("Splitter3");
    // Keeps the user from dragging the splitter until one side vanishes.
    Splitter3->setChildrenCollapsible(false);
    MailBoxPanel = new QWidget(Splitter3);
    MailBoxPanel->setObjectName("MailBoxPanel");
    formkit::makeDockPanel(MailBoxPanel);
    auto* incoming = new QWidget(Splitter3);
    incoming->setObjectName("IncomingPanel");
    auto* incomingLayout = new QVBoxLayout(incoming);
    incomingLayout->setContentsMargins(0, 0, 0, 0);
    ToolBar3 = toolBar("ToolBar3", incoming);
    incomingLayout->addWidget(ToolBar3);
    // The tool bar has to exist by now because BuildControls receives it along with the parent.
    // The widget it returns takes the spare height between the tool bar and the status bar.
    incomingLayout->addWidget(incoming_->BuildControls(incoming, ToolBar3), 1);
    StatusBar1 = new QStatusBar(incoming);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    incoming_->BuildPanels(StatusBar1);
    incomingLayout->addWidget(StatusBar1);
    // Splitter children are numbered in the order they were created, so 0 is MailBoxPanel and 1
    // the call list. Only the list grows when the window widens. Creating the two in another order
    // would move the stretch to the wrong side.
    Splitter3->setStretchFactor(1, 1);
    historyLayout->addWidget(Splitter3);
    // The page was made without a parent; addTab takes it over. Tabs are appended, so the order of
    // these calls in the method is the order the user sees.
    PageControl1->addTab(HistoryTab, "Incoming Call History");

    // --- Phone Book: its frame is made by the phone-book part ---------------------------------
    PhoneBookTab = new QWidget;
    PhoneBookTab->setObjectName("PhoneBookTab");
    formkit::makeDockPanel(PhoneBookTab);
    // The page is added while still empty, which fixes its place between the two call histories no
    // matter when its frame arrives.
    PageControl1->addTab(PhoneBookTab, "Phone Book");

    // --- Outgoing Call History ---------------------------------------------------------------
    OCHTab = new QWidget;
    OCHTab->setObjectName("OCHTab");
    auto* ochLayout = new QVBoxLayout(OCHTab);
    ochLayout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, OCHTab);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    // Collects pointers from two pages, this one and the Dialer, so it is handed over only after
    // both are built.
    OutgoingCalls::Controls oc;
    oc.TreeView1 = new QTreeWidget(Splitter1);
    oc.TreeView1->setObjectName("TreeView1");
    oc.TreeView1->setHeaderHidden(true);
    auto* outgoing = new QWidget(Splitter1);
    outgoing->setObjectName("OutgoingPanel");
    auto* outgoingLayout = new QVBoxLayout(outgoing);
    outgoingLayout->setContentsMargins(0, 0, 0, 0);
    ToolBar1 = toolBar("ToolBar1", outgoing);
    oc.DeleteToCallButton = toolAction(ToolBar1, "DeleteToCallButton", "Delete", "edit-delete");
    oc.DeleteToCallButton->setToolTip("Delete selected calls to dial from the list.");
    oc.CallOutgoingButton = toolAction(ToolBar1, "CallOutgoingButton", "Call", "call-start");
    oc.PauseCallsButton = toolAction(ToolBar1, "PauseCallsButton", "Pause", "media-playback-pause");
    oc.PauseCallsButton->setCheckable(true);
    oc.PauseCallsButton->setToolTip("Pause sending calls");
    outgoingLayout->addWidget(ToolBar1);
    oc.ToCallListView =
        listView("ToCallListView",
                 {"Name", "Number To Dial", "When", "Time Remaining", "Status", "Attempt", "Note"},
                 {120, 110, 120, 100, 90, 60, 150}, outgoing);
    outgoingLayout->addWidget(oc.ToCallListView, 1);
    oc.PlaceCallHistoryList = listView(
        "PlaceCallHistoryList", {"Name", "Number Dialed", "Status", "Date", "Length", "Cost"},
        {120, 110, 90, 130, 60, 60}, outgoing);
    outgoingLayout->addWidget(oc.PlaceCallHistoryList, 2);
    auto* totals = new QGridLayout;
    // Adds one caption and value pair and returns the value label. Each logical column takes two
    // grid columns: total(1, 1, ...) puts the caption in row 1, column 2 and the value in row 1,
    // column 3. The value shows 0 until it is first updated.
    const auto total = [&](int row, int column, const char* caption, const char* name) {
        totals->addWidget(new QLabel(caption, outgoing), row, column * 2);
        QLabel* value = formkit::valueLabel(name, outgoing);
        value->setText("0");
        totals->addWidget(value, row, column * 2 + 1);
        return value;
    };
    oc.TotalCostLabel = total(0, 0, "Total Cost:", "TotalCostLabel");
    oc.TotalLengthLabel = total(1, 0, "Total Time:", "TotalLengthLabel");
    oc.MeanCostLabel = total(0, 1, "Avg Call Cost:", "MeanCostLabel");
    oc.MeanLengthLabel = total(1, 1, "Avg. Call Time:", "MeanLengthLabel");
    // Columns 1 and 3 hold the values. Stretching only these keeps the captions at their natural
    // width, next to their numbers.
    totals->setColumnStretch(1, 1);
    totals->setColumnStretch(3, 1);
    outgoingLayout->addLayout(totals);
    Splitter1->setStretchFactor(1, 1);
    ochLayout->addWidget(Splitter1);
    PageControl1->addTab(OCHTab, "Outgoing Call History");

    // --- Dialer ---------------------------------------------------------------------------------
    DialerTab = new QWidget;
    DialerTab->setObjectName("DialerTab");
    auto* dialerLayout = new QHBoxLayout(DialerTab);
    GroupBox1 = new QGroupBox("Direct Dial ", DialerTab);
    GroupBox1->setObjectName("GroupBox1");
    auto* direct = new QVBoxLayout(GroupBox1);
    oc.NumberToDial = new QComboBox(GroupBox1);
    oc.NumberToDial->setObjectName("NumberToDial");
    oc.NumberToDial->setEditable(true);
    oc.NumberToDial->setMinimumContentsLength(16);
    direct->addWidget(oc.NumberToDial);
    auto* dialButtons = new QHBoxLayout;
    oc.DialButton = formkit::button("DialDigitsButton", "Dial", GroupBox1);
    oc.DialButton->setDefault(true);
    oc.EraseButton = formkit::button("ClearButton", "Erase", GroupBox1);
    oc.NumberToDial->setToolTip("Enter a number to dial. Letters are OK");
    dialButtons->addWidget(oc.DialButton);
    dialButtons->addWidget(oc.EraseButton);
    direct->addLayout(dialButtons);
    Panel4 = new QWidget(GroupBox1);
    Panel4->setObjectName("Panel4");
    formkit::makeDockPanel(Panel4);
    direct->addWidget(Panel4, 1);
    dialerLayout->addWidget(GroupBox1);
    GroupBox2 = new QGroupBox("Speed Dial - Call Scheduler ", DialerTab);
    GroupBox2->setObjectName("GroupBox2");
    formkit::makeDockPanel(GroupBox2);
    dialerLayout->addWidget(GroupBox2, 1);
    PageControl1->addTab(DialerTab, "Dialer    ");
    oc.Pages = PageControl1;
    oc.DialerTab = DialerTab;
    // Runs only now that the fields from both pages are filled in; a control added to oc below
    // this call would not reach the outgoing part.
    Outgoing().ConnectOutgoingControls(oc);

    // --- Faxes To Send --------------------------------------------------------------------------
    FaxOutbox::Controls fax;
    fax.Page = new QWidget;
    fax.Page->setObjectName("ToSendFaxPage");
    auto* faxLayout = new QVBoxLayout(fax.Page);
    faxLayout->setContentsMargins(0, 0, 0, 0);
    fax.ToolBar = toolBar("ToolBar4", fax.Page);
    // The results of this call and the next are not kept, so these two actions can be found later
    // only through the tool bar, for instance by object name. Renaming them can break such a
    // lookup without a compile error.
    toolAction(fax.ToolBar, "SendFaxesButton", "Send", "mail-send");
    toolAction(fax.ToolBar, "ClearFaxesButton", "Clear", "edit-clear");
    fax.RestoreButton = toolAction(fax.ToolBar, "RestoreFaxesButton", "Restore", "edit-undo");
    faxLayout->addWidget(fax.ToolBar);
    fax.List = listView("SendFaxListView", {"Faxes to send", "Pages", "Date"}, {250, 60, 140},
                        fax.Page);
    fax.List->setAcceptDrops(true);
    faxLayout->addWidget(fax.List, 1);
    PageControl1->addTab(fax.Page, "Faxes To Send");
    fax.Pages = PageControl1;
    FaxOut().ConnectFaxControls(fax);

    StatusBar4 = new QStatusBar(this);
    StatusBar4->setObjectName("StatusBar4");
    setStatusBar(StatusBar4);
    // Panels 0 to 3: the answer setting, the call's time, its cost, the reopen countdown.
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        auto* panel = new QLabel(StatusBar4);
        panel->setObjectName(QString("StatusPanel%1").arg(i));
        // An unset property would read as 0 when converted to a number, so -1 keeps a fresh panel
        // distinct from one whose glyph is 0.
        panel->setProperty("glyph", -1);
        // Permanent widgets are added left to right and are not covered by temporary messages, so
        // a panel's index in statusPanels_ is also its position on the bar.
        StatusBar4->addPermanentWidget(panel);
        statusPanels_[i] = panel;
    }
}

// Usable only after buildControls has made the box. The Dialer page keeps ownership, so callers
// may fill the panel but must not delete it.
QWidget* TMainForm::SpeedDialPanel() const {
    return GroupBox2;
}

// Works in a fixed order: create the items, set their starting states, connect the click handlers,
// and last connect the change signal. It needs StatusLabel from buildControls, and buildTimers and
// makeToolBar in turn need the actions made here.
void TMainForm::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    // Creates an action owned by its menu and records it in menuActions_, the list that the change
    // signal is connected from at the end. An item added to a menu without this helper would not
    // refresh the status line when it changes.
    auto add = [this](QMenu* menu, const char* name, const QString& caption,
                      const QKeySequence& key = {}) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        if (!key.isEmpty()) a->setShortcut(key);
        menuActions_.push_back(a);
        return a;
    };
    // The parent is given for ownership only: addMenu shows a menu but does not take it over, so
    // each one needs both the parent here and a separate addMenu call.
    auto menu = [](QWidget* parent, const char* name, const QString& caption) {
        auto* m = new QMenu(caption, parent);
        m->setObjectName(name);
        return m;
    };

    QMenu* file = menu(bar, "File1", "&File");
    bar->addMenu(file);
    MainBackupRestoreMenu = add(file, "MainBackupRestoreMenu", "Backup/Restore");
    file->addSeparator();
    ExitMenu = add(file, "ExitMenu", "Exit");

    QMenu* view = menu(bar, "View1", "&View");
    bar->addMenu(view);
    MainShowCaptionsMenu = add(view, "MainShowCaptionsMenu", "Button Labels");
    MainFlatButtonsMenu = add(view, "MainFlatButtonsMenu", "Flat Buttons");
    QMenu* skin = menu(view, "Skin1", "Skin");
    view->addMenu(skin);
    UseSkins1 = add(skin, "UseSkins1", "Use Skins", QKeySequence(Qt::Key_F7));
    SkinFile1 = add(skin, "SkinFile1", "Choose Skin");
    QMenu* label = menu(view, "NewMessagesLabel1", "New Messages Label");
    view->addMenu(label);
    NewMessagesLabelMenu = add(label, "NewMessagesLabelMenu", "Font");
    QMenu* status = menu(view, "StatusBar2", "Status Bar");
    view->addMenu(status);
    QMenu* alignment = menu(status, "Alignment1", "Alignment");
    status->addMenu(alignment);
    MainStatusBarTopMenu = add(alignment, "MainStatusBarTopMenu", "Top");
    MainStatusBarBottomMenu = add(alignment, "MainStatusBarBottomMenu", "Bottom");
    MainStatusBarFontMenu = add(status, "MainStatusBarFontMenu", "Font");
    // The action is not stored in a member, so other code has to find it by its object name or
    // through menuActions_.
    add(view, "PendingNotificationsMenu", "Pending Notifications");
    DebugMenu = add(view, "DebugMenu", "Debug Window");

    QMenu* modem = menu(bar, "Modem1", "&Modem");
    bar->addMenu(modem);
    ConnectMenu = add(modem, "ConnectMenu", "Connect");
    MainUseSpeakerphoneMenu = add(modem, "MainUseSpeakerphoneMenu", "Use Speakerphone");

    QMenu* call = menu(bar, "Call1", "&Call");
    bar->addMenu(call);
    AnswerHangupMenu = add(call, "AnswerHangupMenu", "Answer");
    TakeMessageMenu = add(call, "TakeMessageMenu", "Take Message");
    BlockCallerMenu = add(call, "BlockCallerMenu", "Block");
    FlashMenu = add(call, "FlashMenu", "Flash");
    HoldMenu = add(call, "HoldMenu", "Hold");

    QMenu* options = menu(bar, "Options1", "&Options");
    bar->addMenu(options);
    MainSettingsMenu = add(options, "MainSettingsMenu", "Main Settings", QKeySequence("Ctrl+O"));
    HoldButtonSettingsMenu =
        add(options, "HoldButtonSettingsMenu", "Hold Button Settings", QKeySequence("Ctrl+H"));
    ListenToNewMessagesMenu =
        add(options, "ListenToNewMessagesMenu", "Listen To New Messages", QKeySequence("Ctrl+L"));
    DontAnswerMenu = add(options, "DontAnswerMenu", "Don't Answer");
    DontAnswerMenu->setToolTip("Don't answer but show caller  ID");
    RecordConversationMenu =
        add(options, "RecordConversationMenu", "Record Call", QKeySequence("Ctrl+R"));
    FamilyMessageMenu = add(options, "FamilyMessageMenu", "Family Message", QKeySequence("Ctrl+F"));
    ReStartasServiceMenu = add(options, "ReStartasServiceMenu", "Restart As Service");

    QMenu* help = menu(bar, "Help1", "&Help");
    bar->addMenu(help);
    MainHelpMenu = add(help, "MainHelpMenu", "Dovrin Pro");
    TroubleshootingMenu = add(help, "TroubleshootingMenu", "Troubleshooting");
    DovrinProWeb1 = add(help, "DovrinProWeb1", "Dovrin Web Site");
    GetProVoices1 = add(help, "GetProVoices1", "Get Professional Voices");

    for (QAction* a : {MainShowCaptionsMenu, MainFlatButtonsMenu, UseSkins1, MainStatusBarTopMenu,
                       MainStatusBarBottomMenu, DebugMenu, ConnectMenu, MainUseSpeakerphoneMenu,
                       DontAnswerMenu, RecordConversationMenu})
        a->setCheckable(true);
    // The design states: the call items, Connect and Record Call disabled; four ticks set.
    for (QAction* a : {AnswerHangupMenu, TakeMessageMenu, BlockCallerMenu, FlashMenu, HoldMenu,
                       ConnectMenu, RecordConversationMenu})
        a->setEnabled(false);
    // Must follow the setCheckable loop, since a tick means nothing on an item that is not
    // checkable. Top and Bottom are not joined in an action group, so Qt does not clear one when
    // the other is ticked; that is left to the code that changes them.
    for (QAction* a :
         {MainShowCaptionsMenu, MainFlatButtonsMenu, MainStatusBarTopMenu, MainUseSpeakerphoneMenu})
        a->setChecked(true);
    ReStartasServiceMenu->setVisible(false);

    // The status line's pop-up shares the alignment and font items.
    StatusBarMenu = new QMenu(this);
    StatusBarMenu->setObjectName("StatusBarMenu");
    // These are the same action objects as in the View menu, so ticks and enabled states match in
    // both places and one connection serves both.
    StatusBarMenu->addAction(MainStatusBarTopMenu);
    StatusBarMenu->addAction(MainStatusBarBottomMenu);
    StatusBarMenu->addAction(MainStatusBarFontMenu);
    // The signal reports the point in the label's own coordinates, while popup expects screen
    // coordinates, hence the mapping.
    connect(StatusLabel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { StatusBarMenu->popup(StatusLabel->mapToGlobal(at)); });
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName("TrayMenu");

    connect(ExitMenu, &QAction::triggered, this, &TMainForm::ExitMenuClick);
    connect(ListenToNewMessagesMenu, &QAction::triggered, this,
            [this] { incoming_->ListenToNewMessagesMenuClick(); });
    connect(MainStatusBarFontMenu, &QAction::triggered, this,
            &TMainForm::MainStatusBarFontMenuClick);
    connect(SkinFile1, &QAction::triggered, this, &TMainForm::SkinFile1Click);
    connect(MainSettingsMenu, &QAction::triggered, this, &TMainForm::MainSettingsMenuClick);
    connect(ReStartasServiceMenu, &QAction::triggered, this, &TMainForm::ReStartasServiceMenuClick);
    // The handlers of checked items toggle the mark themselves, as when they are called from
    // code: the mark a click already toggled is put back first.
    auto toggles = [this](QAction* a, void (TMainForm::*handler)()) {
        connect(a, &QAction::triggered, this, [this, a, handler] {
            {
                // Blocks the action's signals so that putting the mark back does not run
                // MainMenu1Change on a state that is about to change again. The inner braces end
                // the block before the handler runs, so the handler's own change is still
                // announced.
                const QSignalBlocker quiet(a);
                a->setChecked(!a->isChecked());
            }
            (this->*handler)();
        });
    };
    // Does the same for handlers that belong to MainCall. Call() is evaluated at each click, not
    // when the connection is made.
    auto callToggles = [this](QAction* a, void (MainCall::*handler)()) {
        connect(a, &QAction::triggered, this, [this, a, handler] {
            {
                const QSignalBlocker quiet(a);
                a->setChecked(!a->isChecked());
            }
            (Call().*handler)();
        });
    };
    toggles(MainShowCaptionsMenu, &TMainForm::MainShowCaptionsMenuClick);
    toggles(MainFlatButtonsMenu, &TMainForm::MainFlatButtonsMenuClick);
    toggles(MainStatusBarTopMenu, &TMainForm::MainStatusBarTopMenuClick);
    toggles(MainStatusBarBottomMenu, &TMainForm::MainStatusBarBottomMenuClick);
    toggles(UseSkins1, &TMainForm::UseSkins1Click);
    toggles(DebugMenu, &TMainForm::DebugMenuClick);
    // DontAnswerMenu and RecordConversationMenu are checkable too but get no click handler here;
    // buildTimers passes them on to the call part.
    callToggles(MainUseSpeakerphoneMenu, &MainCall::MainUseSpeakerphoneMenuClick);
    callToggles(ConnectMenu, &MainCall::ConnectMenuClick);
    connect(AnswerHangupMenu, &QAction::triggered, this,
            [this] { Call().AnswerHangupMenuClick(); });
    connect(TakeMessageMenu, &QAction::triggered, this, [this] { Call().TakeMessageMenuClick(); });
    connect(FlashMenu, &QAction::triggered, this, [this] { Call().FlashMenuClick(); });
    connect(HoldMenu, &QAction::triggered, this,
            [this] { Call().MainToolBarFrameHoldButtonClick(); });
    connect(HoldButtonSettingsMenu, &QAction::triggered, this, &TMainForm::HoldButtonMenuClick);
    connect(NewMessagesLabelMenu, &QAction::triggered, this, &TMainForm::NewMessagesLabelMenuClick);
    // Every change of a menu item refreshes the status line and the tool bar.
    for (QAction* a : menuActions_)
        connect(a, &QAction::changed, this, &TMainForm::MainMenu1Change);
}

// Has to run after buildMenus, because the actions are passed on as plain pointers and would not
// be set yet. It attaches the timers' handlers but starts neither timer.
void TMainForm::buildTimers() {
    Timer1 = new TFormTimer("Timer1", this);
    StartupTimer = new TFormTimer("StartupTimer", this);
    Timer1->setOnTimer([this] { Timer1Timer(); });
    StartupTimer->setOnTimer([this] { StartupTimerTimer(); });
    // The actions are matched by position, not by name. Since they are all of the same kind, two
    // swapped entries would still compile and tie the wrong menu item to a function.
    Call().ConnectAnswerControls({AnswerHangupMenu, TakeMessageMenu, BlockCallerMenu, FlashMenu,
                                  HoldMenu, DontAnswerMenu, RecordConversationMenu,
                                  FamilyMessageMenu, MainUseSpeakerphoneMenu, ConnectMenu,
                                  MainSettingsMenu});
    Notifications().ConnectNotifyControls();
}

// The position in windowIcons_ selects the state's colour: 0 is grey, 1 green and 2 orange. Code
// that picks an icon by index depends on this order.
void TMainForm::makeIcons() {
    windowIcons_[0] = lampIcon(QColor(150, 150, 150));
    windowIcons_[1] = lampIcon(QColor(40, 170, 60));
    windowIcons_[2] = lampIcon(QColor(240, 150, 20));
}

void TMainForm::makeToolBar() {
    // The hook is tested before it is called, and its result is tested again afterwards. An unset
    // hook and one that returns nothing therefore both end in the plain bar below.
    if (const auto& make = links_.MakeToolBar) toolBarFrame_ = make(*this, MainToolBarFrame);
    if (toolBarFrame_) {
        // Adding the widget to the layout also makes it a child of MainToolBarFrame.
        MainToolBarFrame->layout()->addWidget(toolBarFrame_->Widget());
        return;
    }
    logSkipped("the tool bar frame");
    // Until then the main commands sit in a plain bar that shares the menu's actions.
    QToolBar* bar = toolBar("MainToolBar", MainToolBarFrame);
    for (QAction* a :
         {ConnectMenu, AnswerHangupMenu, TakeMessageMenu, BlockCallerMenu, FlashMenu, HoldMenu})
        bar->addAction(a);
    MainToolBarFrame->layout()->addWidget(bar);
}
