// The schedule editor: construction, the showing steps, OK and the store into the schedule.

#include "contacts/selecttimeform.h"
#include "contacts/selecttimeform_p.h"

#include "contacts/contact.h"
#include "contacts/contacttreeframe.h"
#include "foundation/core/cttime.h"
#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "widgets/greetingframe.h"
#include "widgets/picktimedialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>



using namespace selecttime;

namespace {

// The people list: accepts the phone book frame's entries.
class ToCallList : public QTreeWidget {
public:
    // The form pointer is borrowed: the list makes no decision of its own about drops and hands
    // each one to the form. Drops are switched on for the viewport too, because that inner widget
    // is what receives the drag events of an item view.
    ToCallList(TSelectTimeForm* form, QWidget* parent) : QTreeWidget(parent), form_(form) {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (form_->AcceptsDrop(event->source(), event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // Repeats the check of the enter event, since the item view's own move handler would judge the
    // data by the types its model knows and could refuse the phone book's entries.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (form_->AcceptsDrop(event->source(), event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // Does not call the base class, so the tree inserts nothing by itself; the form adds the rows.
    // The check is made once more because the drop is what changes the list.
    void dropEvent(QDropEvent* event) override {
        if (!form_->AcceptsDrop(event->source(), event->mimeData())) {
            event->ignore();
            return;
        }
        // Forces a copy whatever action was proposed, so that the source has no reason to remove
        // the dragged entries from the phone book.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        form_->DropEntries(event->source(), event->mimeData(), event->position().toPoint());
    }

private:
    TSelectTimeForm* form_;
};

// Lets through digits and the empty text, with no limit on length or value. Ranges therefore have
// to be enforced when the text is read, as StoreSchedule does for the delay. The parent owns the
// validator.
QValidator* digitsOnly(QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression("[0-9]*"), parent);
}

QLabel* caption(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    return label;
}

} // namespace

// --- Construction ------------------------------------------------------------------------------

TSelectTimeForm::TSelectTimeForm(QWidget* parent) : QDialog(parent) {
    // The constructor builds widgets and connections without any schedule data. The caller sets
    // Profile, Schedule, MailBoxes and Speech afterwards, and Prepare then fills the pages from
    // them.
    setObjectName("TSelectTimeForm");
    setWindowTitle("Schedule Properties");
    // The dialog frees itself once closed, so code that runs it has to watch the pointer, as
    // EditScheduleInEditor does with its QPointer.
    setAttribute(Qt::WA_DeleteOnClose, true);

    auto* layout = new QVBoxLayout;
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    layout->addWidget(PageControl1, 1);
    // Each build step appends its own tab, so the order of these three calls is the order of the
    // pages.
    buildGeneral();
    buildWho();
    buildOptions();

    ButtonPanel = new QWidget(this);
    ButtonPanel->setObjectName("ButtonPanel");
    auto* buttons = new QHBoxLayout(ButtonPanel);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(5);
    OKButton = formkit::button("OKButton", "OK", ButtonPanel);
    CancelButton = formkit::button("CancelButton", "Cancel", ButtonPanel);
    HelpButton = formkit::button("HelpButton", "Help", ButtonPanel);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    // Centred as a group, 5 pixels apart (the stretches place them).
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(HelpButton);
    buttons->addStretch(1);
    layout->addWidget(ButtonPanel);
    formkit::setDesignedLayout(this, layout, QSize(560, 550));

    // OK goes through OKClick, which can refuse and keep the dialog open. Cancel rejects directly,
    // without StoreSchedule or savePlace, so the widgets' contents are dropped and the window
    // place is not recorded.
    connect(OKButton, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpClick(); });
}

TSelectTimeForm::~TSelectTimeForm() = default;

// Builds the groups of all the schedule kinds at once, because the kind is not known yet during
// construction. LoadFromSchedule later shows the one that fits.
void TSelectTimeForm::buildGeneral() {
    GeneralTab = new QWidget(PageControl1);
    GeneralTab->setObjectName("GeneralTab");
    PageControl1->addTab(GeneralTab, "General");
    auto* layout = new QVBoxLayout(GeneralTab);

    EnabledButton = new QCheckBox("Enabled", GeneralTab);
    EnabledButton->setObjectName("EnabledButton");
    layout->addWidget(EnabledButton);

    NameEdit = new QLineEdit(GeneralTab);
    NameEdit->setObjectName("NameEdit");
    NameEdit->setToolTip("Optional name you want to call this schedule");
    layout->addWidget(caption("Name of this schedule", GeneralTab));
    layout->addWidget(NameEdit);

    MailBoxesComboBox = new QComboBox(GeneralTab);
    MailBoxesComboBox->setObjectName("MailBoxesComboBox");
    MailBoxesComboBox->setToolTip(
        "When the person answers Dovrin needs to jump to a mailbox in the event they want to "
        "leave a message or you want some response from them. What mailbox should Dovrin jump "
        "to?");
    layout->addWidget(caption("Mailbox to jump to", GeneralTab));
    layout->addWidget(MailBoxesComboBox);

    DelayEdit = new QLineEdit(GeneralTab);
    DelayEdit->setObjectName("DelayEdit");
    // The validator keeps out signs and letters but not a value outside the limits named in the
    // tooltip; StoreSchedule clamps it.
    DelayEdit->setValidator(digitsOnly(DelayEdit));
    DelayEdit->setToolTip(
        "Time is in milliseconds to wait after dialing to begin playing message. 1000 is 1 "
        "second 8000 is 8 seconds etc value can't be below 1000 or greater than 60000 default is "
        "10000");
    layout->addWidget(caption("Time to wait after dialing to play message", GeneralTab));
    layout->addWidget(DelayEdit);

    MessageGroup = new QGroupBox("Message to play/say ", GeneralTab);
    MessageGroup->setObjectName("MessageGroup");
    auto* messageLayout = new QVBoxLayout(MessageGroup);
    GreetingFrame = new TTGreetingFrame(MessageGroup);
    GreetingFrame->setObjectName("GreetingFrame");
    GreetingFrame->ShowVolume(false);
    messageLayout->addWidget(GreetingFrame);
    layout->addWidget(MessageGroup);

    KindPanel = new QWidget(GeneralTab);
    KindPanel->setObjectName("KindPanel");
    auto* panelLayout = new QVBoxLayout(KindPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(KindPanel, 1);

    // 'A', 'D', 'E'
    YearlyGroup = new QGroupBox("When it starts ", KindPanel);
    YearlyGroup->setObjectName("YearlyGroup");
    auto* yearly = new QHBoxLayout(YearlyGroup);
    // Date and time of day are edited in two widgets and joined into one moment by StoreSchedule.
    // The once, monthly and yearly kinds share this pair.
    YearlyDatePicker = new QDateEdit(YearlyGroup);
    YearlyDatePicker->setObjectName("YearlyDatePicker");
    YearlyDatePicker->setCalendarPopup(true);
    YearlyTimePicker = new QTimeEdit(YearlyGroup);
    YearlyTimePicker->setObjectName("YearlyTimePicker");
    YearlyTimePicker->setDisplayFormat("HH:mm:ss");
    yearly->addWidget(YearlyDatePicker);
    yearly->addWidget(YearlyTimePicker);
    yearly->addStretch(1);

    // 'B'
    DailyGroup = new QGroupBox("When ", KindPanel);
    DailyGroup->setObjectName("DailyGroup");
    auto* daily = new QVBoxLayout(DailyGroup);
    auto* dailyRow = new QHBoxLayout;
    // This widget holds the date of the daily schedule, and DailyDateTimePicker below holds its
    // time of day. StoreSchedule reads them in those roles, so the two must not be swapped.
    DailyTimePicker = new QDateEdit(DailyGroup);
    DailyTimePicker->setObjectName("DailyTimePicker");
    DailyTimePicker->setCalendarPopup(true);
    DailyDateTimePicker = new QTimeEdit(DailyGroup);
    DailyDateTimePicker->setObjectName("DailyDateTimePicker");
    DailyDateTimePicker->setDisplayFormat("HH:mm:ss");
    dailyRow->addWidget(DailyTimePicker);
    dailyRow->addWidget(DailyDateTimePicker);
    dailyRow->addStretch(1);
    daily->addLayout(dailyRow);
    AltRescheduleEdit = new QLineEdit(DailyGroup);
    AltRescheduleEdit->setObjectName("AltRescheduleEdit");
    AltRescheduleEdit->setValidator(digitsOnly(AltRescheduleEdit));
    SpeedButton1 = formkit::button("SpeedButton1", "...", DailyGroup);
    daily->addWidget(caption("Days to wait before rescheduling", DailyGroup));
    daily->addLayout(formkit::fieldRow(nullptr, AltRescheduleEdit, SpeedButton1));
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });

    // 'C'
    WeeklyGroup = new QGroupBox("When ", KindPanel);
    WeeklyGroup->setObjectName("WeeklyGroup");
    auto* weekly = new QHBoxLayout(WeeklyGroup);
    WeeklyListBox = new QListWidget(WeeklyGroup);
    WeeklyListBox->setObjectName("WeeklyListBox");
    WeeklyListBox->setSelectionMode(QAbstractItemView::MultiSelection);
    // The row number is the position in the schedule's Days string, with Sunday at 0: "0100000"
    // means Monday. Reordering or sorting these rows would change the meaning of schedules already
    // stored.
    for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday ", "Thursday", "Friday",
                            "Saturday"})
        WeeklyListBox->addItem(QString::fromLatin1(day));
    WeeklyDateTimePicker = new QTimeEdit(WeeklyGroup);
    WeeklyDateTimePicker->setObjectName("WeeklyDateTimePicker");
    WeeklyDateTimePicker->setDisplayFormat("HH:mm:ss");
    weekly->addWidget(WeeklyListBox, 1);
    weekly->addWidget(WeeklyDateTimePicker, 0, Qt::AlignTop);

    // 'F', 'G'
    BlindDateGroupBox = new QGroupBox("Times to call", KindPanel);
    BlindDateGroupBox->setObjectName("BlindDateGroupBox");
    auto* blind = new QVBoxLayout(BlindDateGroupBox);
    ListView1 = new QTreeWidget(BlindDateGroupBox);
    ListView1->setObjectName("ListView1");
    ListView1->setHeaderHidden(true);
    ListView1->setColumnCount(2);
    ListView1->setRootIsDecorated(false);
    ListView1->setFont(formkit::fixedFont());
    ListView1->setToolTip("Times to call. Right click for menu");
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    blind->addWidget(ListView1, 1);
    auto* timeButtons = new QHBoxLayout;
    AddTimeButton = formkit::button("AddTimeButton", "Add a time", BlindDateGroupBox);
    DeleteTimeButton = formkit::button("DeleteTimeButton", "Delete time", BlindDateGroupBox);
    EditTimeButton = formkit::button("EditTimeButton", "Edit time", BlindDateGroupBox);
    timeButtons->addWidget(AddTimeButton);
    timeButtons->addWidget(DeleteTimeButton);
    timeButtons->addWidget(EditTimeButton);
    timeButtons->addStretch(1);
    blind->addLayout(timeButtons);
    // Parented to the form rather than the list; the actions are shared between this menu and the
    // list's keyboard shortcuts.
    TimesMenu = new QMenu(this);
    TimesMenu->setObjectName("TimesMenu");
    AddTimeMenu = TimesMenu->addAction("Add");
    AddTimeMenu->setObjectName("AddTimeMenu");
    AddTimeMenu->setShortcut(Qt::Key_Insert);
    DeleteTimeMenu = TimesMenu->addAction("Delete");
    DeleteTimeMenu->setObjectName("DeleteTimeMenu");
    DeleteTimeMenu->setShortcut(Qt::Key_Delete);
    EditTimeMenu = TimesMenu->addAction("Edit");
    EditTimeMenu->setObjectName("EditTimeMenu");
    EditTimeMenu->setShortcut(Qt::Key_F2);
    // The shortcuts are limited to the widget that holds the actions. Delete is also the shortcut
    // of the people list, so a window-wide context would make the key ambiguous between the two
    // lists.
    for (QAction* a : {AddTimeMenu, DeleteTimeMenu, EditTimeMenu})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // An action reacts to its key through the widgets it was added to, so being in the popup menu
    // is not enough for Insert, Delete and F2 to work while the list has the focus.
    ListView1->addActions({AddTimeMenu, DeleteTimeMenu, EditTimeMenu});
    connect(AddTimeButton, &QPushButton::clicked, this, [this] { AddTimeClick(); });
    connect(DeleteTimeButton, &QPushButton::clicked, this, [this] { DeleteTimeClick(); });
    connect(EditTimeButton, &QPushButton::clicked, this, [this] { EditTimeClick(); });
    connect(AddTimeMenu, &QAction::triggered, this, [this] { AddTimeClick(); });
    connect(DeleteTimeMenu, &QAction::triggered, this, [this] { DeleteTimeClick(); });
    connect(EditTimeMenu, &QAction::triggered, this, [this] { EditTimeClick(); });
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateTimeButtons(); });
    // The same update that follows a selection change runs before the menu opens. The point
    // arrives in viewport coordinates, hence the mapping through the viewport and not through the
    // list itself.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        UpdateTimeButtons();
        TimesMenu->popup(ListView1->viewport()->mapToGlobal(p));
    });

    // The groups share one panel and start hidden, so a form without a loaded schedule shows none
    // of them.
    for (QGroupBox* group : {YearlyGroup, DailyGroup, WeeklyGroup, BlindDateGroupBox}) {
        panelLayout->addWidget(group);
        group->hide();
    }
}

// Lays out the phone book on the left and the people list with the manual entry fields on the
// right. Both halves get stretch 1, so they share the spare width evenly.
void TSelectTimeForm::buildWho() {
    WhoTab = new QWidget(PageControl1);
    WhoTab->setObjectName("WhoTab");
    PageControl1->addTab(WhoTab, "Who to call");
    auto* layout = new QHBoxLayout(WhoTab);

    PhoneBookGroup = new QGroupBox("Your phone book ", WhoTab);
    PhoneBookGroup->setObjectName("PhoneBookGroup");
    auto* bookLayout = new QVBoxLayout(PhoneBookGroup);
    ContactFrame = new TContactTreeFrame(PhoneBookGroup);
    bookLayout->addWidget(ContactFrame);
    // The phone book takes the room the people list leaves: its tree's own width would make the
    // dialog far wider than its other pages.
    PhoneBookGroup->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A width policy of Ignored makes the layout disregard the minimum size hint as well. Setting
    // it as an explicit minimum keeps the phone book from being squeezed to nothing.
    PhoneBookGroup->setMinimumWidth(PhoneBookGroup->minimumSizeHint().width());
    layout->addWidget(PhoneBookGroup, 1);

    auto* right = new QVBoxLayout;
    PeopleGroup =
        new QGroupBox("People to call (drag and drop names from phonebook here) ", WhoTab);
    PeopleGroup->setObjectName("PeopleGroup");
    auto* peopleLayout = new QVBoxLayout(PeopleGroup);
    // The list gets the form as well as its parent widget, because it asks the form whether a drag
    // is acceptable and lets it insert the dropped entries.
    ToCallListView = new ToCallList(this, PeopleGroup);
    ToCallListView->setObjectName("ToCallListView");
    ToCallListView->setColumnCount(3);
    ToCallListView->setHeaderLabels({"Name", "Number", ""});
    // The third column stays out of sight. Name and number in columns 0 and 1 are what
    // StoreSchedule reads back from each row.
    ToCallListView->setColumnHidden(2, true);
    ToCallListView->setRootIsDecorated(false);
    ToCallListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ToCallListView->setToolTip("The people/numers you want to call. Right click for menu");
    ToCallListView->setContextMenuPolicy(Qt::CustomContextMenu);
    peopleLayout->addWidget(ToCallListView);
    right->addWidget(PeopleGroup, 1);

    PeopleMenu = new QMenu(this);
    PeopleMenu->setObjectName("PeopleMenu");
    DeletePeopleMenu = PeopleMenu->addAction("Delete");
    DeletePeopleMenu->setObjectName("DeletePeopleMenu");
    DeletePeopleMenu->setShortcut(Qt::Key_Delete);
    // Limited to the people list for the same reason as in the times list: both use the Delete
    // key.
    DeletePeopleMenu->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ToCallListView->addAction(DeletePeopleMenu);
    ChangeNumberMenu = PeopleMenu->addAction("Change Number");
    ChangeNumberMenu->setObjectName("ChangeNumberMenu");
    ImportMenu = PeopleMenu->addAction("Import Tab Delimited File");
    ImportMenu->setObjectName("ImportMenu");
    connect(DeletePeopleMenu, &QAction::triggered, this, [this] { DeletePeopleClick(); });
    connect(ChangeNumberMenu, &QAction::triggered, this, [this] { ChangeNumberClick(); });
    connect(ImportMenu, &QAction::triggered, this, [this] { ImportClick(); });
    connect(ToCallListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        PeopleMenuPopup();
        PeopleMenu->popup(ToCallListView->viewport()->mapToGlobal(p));
    });
    // The menu's state is brought up to date on selection changes as well as before the popup,
    // because the Delete shortcut can be pressed without ever opening the menu.
    connect(ToCallListView, &QTreeWidget::itemSelectionChanged, this,
            [this] { PeopleMenuPopup(); });

    ManualGroup = new QGroupBox("Add someone not in your phone book ", WhoTab);
    ManualGroup->setObjectName("ManualGroup");
    auto* manual = new QVBoxLayout(ManualGroup);
    ManualNameEdit = new QLineEdit(ManualGroup);
    ManualNameEdit->setObjectName("ManualNameEdit");
    ManualAddEdit = new QLineEdit(ManualGroup);
    ManualAddEdit->setObjectName("ManualAddEdit");
    manual->addLayout(formkit::fieldRow(caption("Name", ManualGroup), ManualNameEdit));
    manual->addLayout(formkit::fieldRow(caption("Number", ManualGroup), ManualAddEdit));
    auto* manualButtons = new QHBoxLayout;
    AddButton = formkit::button("AddButton", "Add", ManualGroup);
    AddButton->setToolTip("Add this number to the list");
    // Starts disabled because both fields are empty. ManualEditChange is run on each change of
    // either field and once more at the end of LoadFromSchedule.
    AddButton->setEnabled(false);
    FileButton = formkit::button("FileButton", "File", ManualGroup);
    FileButton->setToolTip(
        "Import name and numbers from a tab delimited file where each line of the file is in "
        "the form NAME t NUMBER where t is a tab character");
    manualButtons->addStretch(1);
    manualButtons->addWidget(AddButton);
    manualButtons->addWidget(FileButton);
    manual->addLayout(manualButtons);
    right->addWidget(ManualGroup);
    layout->addLayout(right, 1);

    connect(ManualNameEdit, &QLineEdit::textChanged, this, [this] { ManualEditChange(); });
    connect(ManualAddEdit, &QLineEdit::textChanged, this, [this] { ManualEditChange(); });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    // The File button and the Import entry of the people menu run the same import.
    connect(FileButton, &QPushButton::clicked, this, [this] { ImportClick(); });

    // The frame's host handlers.
    ContactFrame->OnListDoubleClick = [this] {
        // A tree can keep a current item after its selection was cleared, so the current row is
        // passed as the place for the new entries just when something is selected; otherwise null
        // is passed. The frame's own double-click handling follows after the entries were added.
        const QList<QTreeWidgetItem*> selected = ToCallListView->selectedItems();
        AddEntries(ContactFrame->SelectedEntries(),
                   selected.isEmpty() ? nullptr : ToCallListView->currentItem());
        ContactFrame->ListDoubleClick();
    };
    ContactFrame->OnAddToSendFaxList = [this] {
        // Passes the row showing at the top of the list as the place for the new entries; for an
        // empty list itemAt gives null.
        AddEntries(ContactFrame->SelectedEntries(), ToCallListView->itemAt(0, 0));
    };
}

// Builds the page whose two check boxes for response and recording become bits of the schedule's
// Flags, while the do-not-call choice is kept as a pair of times.
void TSelectTimeForm::buildOptions() {
    OptionsTab = new QWidget(PageControl1);
    OptionsTab->setObjectName("OptionsTab");
    PageControl1->addTab(OptionsTab, "Options");
    auto* layout = new QVBoxLayout(OptionsTab);

    RequiresResponseGroup = new QGroupBox("Response required ", OptionsTab);
    RequiresResponseGroup->setObjectName("RequiresResponseGroup");
    // The group's own check mark is the setting: checked is stored as kResponseRequired.
    RequiresResponseGroup->setCheckable(true);
    RequiresResponseGroup->setToolTip(
        "If you want to make sure the person gets the message check this option then tell the "
        "person, somewhere in your message, to hit any key otherwise they will be called again.");
    auto* response = new QHBoxLayout(RequiresResponseGroup);
    CallBackLabel = caption("If no response then call them back in", RequiresResponseGroup);
    CallBackLabel->setObjectName("CallBackLabel");
    CallBackMinutesEdit = new QLineEdit(RequiresResponseGroup);
    CallBackMinutesEdit->setObjectName("CallBackMinutesEdit");
    CallBackMinutesEdit->setValidator(digitsOnly(CallBackMinutesEdit));
    MaxTryLabel = caption("minutes and the maximum times to try is", RequiresResponseGroup);
    MaxTryLabel->setObjectName("MaxTryLabel");
    MaxTryEdit = new QLineEdit(RequiresResponseGroup);
    MaxTryEdit->setObjectName("MaxTryEdit");
    MaxTryEdit->setValidator(digitsOnly(MaxTryEdit));
    // Both take a few digits: as wide as those, so the row keeps to the dialog's width.
    for (QLineEdit* edit : {CallBackMinutesEdit, MaxTryEdit})
        edit->setFixedWidth(formkit::textWidth(edit, "00000"));
    response->addWidget(CallBackLabel);
    response->addWidget(CallBackMinutesEdit);
    response->addWidget(MaxTryLabel);
    response->addWidget(MaxTryEdit);
    layout->addWidget(RequiresResponseGroup);
    // The group's check box enables only the four controls, as the response rule says.
    connect(RequiresResponseGroup, &QGroupBox::toggled, this, [this] { ResponseClick(); });

    DNCGroup = new QGroupBox("Use Do Not Call Times ", OptionsTab);
    DNCGroup->setObjectName("DNCGroup");
    // The schedule has no flag for this check mark. StoreSchedule expresses "off" by zeroing both
    // times.
    DNCGroup->setCheckable(true);
    DNCGroup->setToolTip(
        "If you are calling several people it might take some time to call them all and could "
        "run into the nighttime hours. If you want to pause calling for some period of time "
        "specify it here.");
    auto* dnc = new QVBoxLayout(DNCGroup);
    DNCFromTime = new QTimeEdit(DNCGroup);
    DNCFromTime->setObjectName("DNCFromTime");
    DNCFromTime->setDisplayFormat("HH:mm");
    DNCToTime = new QTimeEdit(DNCGroup);
    DNCToTime->setObjectName("DNCToTime");
    DNCToTime->setDisplayFormat("HH:mm");
    dnc->addLayout(formkit::fieldRow(
        caption("Never call anyone in my Who To Call List if the time is after:", DNCGroup),
        DNCFromTime));
    dnc->addLayout(formkit::fieldRow(
        caption("Instead wait until this time to continue:", DNCGroup), DNCToTime));
    layout->addWidget(DNCGroup);

    RecordCallButton = new QCheckBox("Record the call", OptionsTab);
    RecordCallButton->setObjectName("RecordCallButton");
    RecordCallButton->setToolTip("Check this if you want to record the call. The call will show "
                                 "up in the incomming call history list");
    layout->addWidget(RecordCallButton);
    layout->addStretch(1);
}

// --- Showing -----------------------------------------------------------------------------------

void TSelectTimeForm::showEvent(QShowEvent* event) {
    // Covers a form shown without the opener. EditScheduleInEditor prepares the form itself
    // beforehand, inside its exception handler. The filling comes before the base call so that the
    // page is complete when it appears.
    if (!prepared_) Prepare();
    QDialog::showEvent(event);
}

void TSelectTimeForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceButtons();
}

// Accepting, rejecting and closing the window all end here, so the column widths are kept after
// Cancel too. An unprepared form is left out: it never loaded the settings and would overwrite the
// stored ones with defaults.
void TSelectTimeForm::done(int result) {
    // The frame's column widths (its entries are saved with every change).
    if (prepared_) ContactFrame->SaveSettings();
    // Comes last because it closes the dialog, which starts its deletion.
    QDialog::done(result);
}

void TSelectTimeForm::PlaceButtons() {
    // The button row's layout centres the three buttons; nothing to move by hand.
    if (ButtonPanel) ButtonPanel->updateGeometry();
}

// Loads everything the dialog shows, once. Profile, Schedule, MailBoxes and Speech must be set
// before the call, since a second call returns at once and would not pick up later changes.
void TSelectTimeForm::Prepare() {
    if (prepared_) return;
    // Set before the work starts, so that a show event arriving during the loading does not begin
    // it again.
    prepared_ = true;
    // The phone book frame as the schedule editor's picker.
    ContactFrame->HostMode = 3;
    ContactFrame->SetSpeech(Speech);
    loadPlace();
    CFileName names;
    // The profile decides which phone book file is opened: the file name object yields the
    // contacts path for it.
    names.SetProfile(Profile);
    ContactFrame->LoadSettings(Profile);
    ContactFrame->LoadPhoneBook(names.Contacts);
    LoadFromSchedule();
    // Run directly because the group emits toggled just when its check mark changes. If the
    // schedule's flag equals the state the box already had, no signal comes and the four controls
    // would keep their old state.
    ResponseClick();
}

// Restores the window place. The present geometry serves as the default for each value, so with
// nothing stored the window stays where it is, apart from the height rule below.
void TSelectTimeForm::loadPlace() {
    CRegSetup store;
    store.SetProfile(kPlaceKey);
    const int left = store.ReadInt("Left", std::to_string(x()));
    const int top = store.ReadInt("Top", std::to_string(y()));
    const int width = store.ReadInt("Width", std::to_string(this->width()));
    int height = store.ReadInt("Height", std::to_string(this->height()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 0;
    // Raises a small height when the screen has room: 480 on a screen 1080 high becomes 550, while
    // 481 is kept. Without a known screen the height counts as 0 and the stored value stands.
    if (height <= 480 && screenHeight > 400) height = 550;
    // A width or height of zero or less makes the stored place unusable, so position and size are
    // both ignored. Otherwise the size is held to at least the window's minimum.
    if (width > 0 && height > 0) {
        move(left, top);
        resize(std::max(width, minimumWidth()), std::max(height, minimumHeight()));
    }
}

// Stores x() and y(), which include the window frame as move() does, and width() and height(),
// which leave it out as resize() does. The pairs match what loadPlace uses, so the window does not
// drift with each save.
void TSelectTimeForm::savePlace() {
    CRegSetup store;
    store.SetProfile(kPlaceKey);
    store.WriteString("Left", std::to_string(x()));
    store.WriteString("Top", std::to_string(y()));
    store.WriteString("Width", std::to_string(width()));
    store.WriteString("Height", std::to_string(height()));
}

// Shows the given group and hides the other three; null hides all four.
void TSelectTimeForm::showKindGroup(QGroupBox* group) {
    for (QGroupBox* g : {YearlyGroup, DailyGroup, WeeklyGroup, BlindDateGroupBox})
        g->setVisible(g == group);
}

// Copies the schedule into the widgets. Edits are made on the widgets and on calls_, the form's
// own list of times, and StoreSchedule carries them back. Without a schedule the widgets stay as
// built.
void TSelectTimeForm::LoadFromSchedule() {
    if (!Schedule) return;
    CScheduleTime& sc = *Schedule;
    const TDateTime now = TDateTime::Now();
    bool blindDateSetUp = false;
    switch (sc.SType) {
    case CScheduleTime::kOnce:
    case CScheduleTime::kMonthly:
    case CScheduleTime::kYearly:
        showKindGroup(YearlyGroup);
        // Set before the date, because the editor holds any date to its minimum: a schedule whose
        // date was last week shows today.
        YearlyDatePicker->setMinimumDate(toQDate(now));
        // A date part of 0 means that no day was chosen yet, and today is offered instead.
        YearlyDatePicker->setDate(toQDate(sc.DateTime.DateOnly().value > 0 ? sc.DateTime : now));
        YearlyTimePicker->setTime(toQTime(sc.TimeOfDay()));
        break;
    case CScheduleTime::kBlindDate:
    case CScheduleTime::kAnyTime:
        showKindGroup(BlindDateGroupBox);
        calls_.Clear();
        // Copied by way of its text form, since the list owns its calls through unique pointers.
        // Changing calls_ therefore leaves the schedule's own list alone. The Clear above covers a
        // schedule that has no list.
        if (sc.BlindDates) calls_.SetText(sc.BlindDates->Text());
        // An empty list is seeded for the blind-date kind; an any-time schedule opens with an
        // empty list. The flag remembers the seeding so that the matching message can be chosen
        // further down.
        if (calls_.Count() == 0 && sc.SType == CScheduleTime::kBlindDate) {
            SetupBlindDate();
            blindDateSetUp = true;
        }
        FillTimes();
        break;
    case CScheduleTime::kDaily:
        showKindGroup(DailyGroup);
        // Unlike the group above, no minimum date is set here, so an earlier day is shown as
        // stored. StoreSchedule and the next-run rule deal with a moment that has passed.
        DailyTimePicker->setDate(toQDate(sc.DateTime.DateOnly().value > 0 ? sc.DateTime : now));
        DailyDateTimePicker->setTime(toQTime(sc.DateTime));
        // Negative values are shown as 0, as the field's validator allows no minus sign.
        AltRescheduleEdit->setText(QString::number(std::max(sc.AltSched, 0)));
        break;
    case CScheduleTime::kWeekly:
        showKindGroup(WeeklyGroup);
        WeeklyDateTimePicker->setTime(toQTime(sc.DateTime));
        // A Days string shorter than seven characters leaves the remaining weekdays unselected.
        // "0100000" selects Monday alone.
        for (int i = 0; i < WeeklyListBox->count(); ++i)
            WeeklyListBox->item(i)->setSelected(std::size_t(i) < sc.Days.size() &&
                                                sc.Days[std::size_t(i)] == '1');
        break;
    // A schedule of an unknown kind shows no timing group, but the fields common to all kinds are
    // still filled and can be edited.
    default:
        showKindGroup(nullptr);
        break;
    }

    EnabledButton->setChecked(sc.Enabled != 0);
    NameEdit->setText(q(sc.Name));
    GreetingFrame->Speech = Speech;
    // The blind-date message is proposed just when the times were set up a moment ago. A schedule
    // that already had times keeps its own file.
    GreetingFrame->SetGreetingFile(blindDateSetUp ? std::string(kBlindDateMessage) : sc.File);

    fillMailboxes();

    ToCallListView->clear();
    // The loop follows the names; a name without a matching number gets an empty one, so the two
    // lists may differ in length here.
    for (std::size_t i = 0; i < sc.Names.size(); ++i)
        AddPeopleRow(sc.Names[i], i < sc.Numbers.size() ? sc.Numbers[i] : std::string());

    // Flags is a set of bits, tested one by one: a value of 5 checks both boxes, 4 checks
    // recording alone.
    RequiresResponseGroup->setChecked((sc.Flags & CScheduleTime::kResponseRequired) != 0);
    RecordCallButton->setChecked((sc.Flags & CScheduleTime::kRecordCall) != 0);
    CallBackMinutesEdit->setText(QString::number(sc.CallBackMinutes));
    MaxTryEdit->setText(QString::number(sc.MaxTry));

    // Both times must be set for the box to be checked. Otherwise 22:00 to 8:00 is proposed, ready
    // for when the user turns it on.
    const bool dnd = sc.DNDFrom.value != 0 && sc.DNDTo.value != 0;
    DNCGroup->setChecked(dnd);
    DNCFromTime->setTime(dnd ? toQTime(sc.DNDFrom) : QTime(22, 0));
    DNCToTime->setTime(dnd ? toQTime(sc.DNDTo) : QTime(8, 0));

    // Shown held to its range; the schedule keeps its value until OK.
    DelayEdit->setText(QString::number(std::clamp(sc.Delay, kMinDelay, kMaxDelay)));
    // Both handlers are called directly, since loading may have changed neither the manual fields
    // nor the selection, and then no signal would have run them.
    ManualEditChange();
    PeopleMenuPopup();
}

// Keeps the combo box and mailboxGuids_ in step: the GUID of the entry at an index sits at the
// same index in the vector. StoreSchedule depends on this, so entries must be added to or removed
// from both together.
void TSelectTimeForm::fillMailboxes() {
    MailBoxesComboBox->clear();
    mailboxGuids_.clear();
    // Uses the tree handed in by the opener, else the one shared by the process. With neither, the
    // combo box holds at most the entry for a missing mailbox.
    const CMailBoxNodes* tree = MailBoxes ? MailBoxes : CMailBoxNodes::ProcessTree();
    const std::string wanted = Schedule ? Schedule->GUID : std::string();
    std::vector<std::string> items;
    int found = -1;
    if (tree) {
        found = tree->FillComboBox("", items, wanted);
        for (int i = 0; i < int(items.size()); ++i) {
            const CMailBoxNode* mailbox = tree->Items(i);
            // A node that is null still adds an empty GUID; skipping it would shift the entries
            // after it by one.
            mailboxGuids_.push_back(mailbox ? mailbox->GUID : std::string());
        }
    }
    for (const std::string& item : items)
        MailBoxesComboBox->addItem(q(item));
    if (!wanted.empty() && found < 0) {
        // A mailbox that is gone stays itself until the user picks another.
        MailBoxesComboBox->insertItem(0, q(kMissingMailbox));
        // Put at the front to match the entry just inserted. With three mailboxes and a lost one
        // there are four entries, and index 0 still carries the lost GUID, so pressing OK writes
        // the same value back.
        mailboxGuids_.insert(mailboxGuids_.begin(), wanted);
        found = 0;
    }
    // Without a match the first mailbox is preselected, so a schedule that had none gets that one
    // on OK. An empty list leaves the index at -1, which StoreSchedule turns into an empty GUID.
    MailBoxesComboBox->setCurrentIndex(found >= 0 ? found : (items.empty() ? -1 : 0));
}

// --- OK and the store --------------------------------------------------------------------------

void TSelectTimeForm::OKClick() {
    // With no schedule to write to, OK does nothing and the dialog stays open.
    if (!Schedule) return;
    // Comes before the checks, so the window place is kept even when one of them refuses the OK.
    savePlace();
    // The next run of a weekly schedule is found from its selected weekdays, so one without any
    // day is refused. The General page is brought up because the list of days is there.
    if (Schedule->SType == CScheduleTime::kWeekly && WeeklyListBox->selectedItems().isEmpty()) {
        ShowPlainBox("Select at least one day of the week.", "", kBoxOk);
        PageControl1->setCurrentWidget(GeneralTab);
        return;
    }
    // Answering no does not stop the OK; the schedule is then stored disabled.
    if (!EnabledButton->isChecked() && AskContactsQuestion("Enable this schedule?"))
        EnabledButton->setChecked(true);
    // Answering yes cancels this OK and leads to the people page. Answering no stores the schedule
    // with an empty list.
    if (ToCallListView->topLevelItemCount() == 0 &&
        AskContactsQuestion("Nobody to call. Do you want to set who to call now?")) {
        PageControl1->setCurrentWidget(WhoTab);
        return;
    }
    // The schedule must be complete before accept(), because that ends the dialog and the opener
    // then reports the schedule as changed.
    StoreSchedule();
    accept();
}

// Writes the widgets back into the schedule. The timing fields of the kind come first, then the
// common fields, and the next run is worked out last from all of them.
void TSelectTimeForm::StoreSchedule() {
    if (!Schedule) return;
    CScheduleTime& sc = *Schedule;
    const TDateTime now = TDateTime::Now();
    // Must be zeroed here because the bits are added further down with +=. Adding
    // kResponseRequired to a value that already had it would give 2, a different bit. Any bit
    // without a check box is dropped on the way.
    sc.Flags = 0;
    switch (sc.SType) {
    case CScheduleTime::kDaily:
        sc.SetDate(dateOf(DailyTimePicker->date()));
        sc.SetTimeOfDay(timeOf(DailyDateTimePicker->time()));
        // An alternative wait below zero is not kept.
        sc.AltSched = std::max(leadingNumber(AltRescheduleEdit->text()), 0);
        break;
    case CScheduleTime::kBlindDate:
    case CScheduleTime::kAnyTime:
        calls_.Sort();
        // Setting the same kind again makes sure that the list of call times exists. The next line
        // uses BlindDates without a check and relies on this.
        sc.SetKind(sc.SType);
        sc.BlindDates->SetText(calls_.Text());
        // Keeps the time of day and drops the date, since in these kinds the moments to call are
        // in the list.
        sc.DateTime = sc.DateTime.TimeOnly();
        break;
    case CScheduleTime::kWeekly: {
        // Starts with all seven days off, so the string gets its full length even if the stored
        // one was shorter.
        std::string days(7, '0');
        for (int i = 0; i < 7 && i < WeeklyListBox->count(); ++i)
            if (WeeklyListBox->item(i)->isSelected()) days[std::size_t(i)] = '1';
        sc.Days = days;
        // A passed moment, so the next-run rule picks the first selected weekday: today
        // while its time is still ahead, else the next one.
        sc.DateTime =
            TDateTime::Compose(TDateTime::Today() - 1.0, timeOf(WeeklyDateTimePicker->time()));
        break;
    }
    case CScheduleTime::kMonthly:
    case CScheduleTime::kYearly:
    case CScheduleTime::kOnce:
        sc.DateTime = TDateTime::Compose(dateOf(YearlyDatePicker->date()),
                                         timeOf(YearlyTimePicker->time()));
        // A single run cannot be moved to a later period, so a passed moment becomes 30 seconds
        // from now: 08:00 chosen at 09:00 runs at 09:00:30. A day is 1.0, hence the division by
        // 86400. Monthly and yearly moments are left to ComputeNextRun.
        if (sc.SType == CScheduleTime::kOnce && CScheduleTime::IsBeforeNow(sc.DateTime))
            sc.DateTime = now + 30.0 / 86400.0;
        break;
    default:
        break;
    }
    sc.Name = s(NameEdit->text());
    sc.File = GreetingFrame->GetGreetingFile();
    sc.Enabled = EnabledButton->isChecked() ? 1 : 0;
    // A passed daily moment is moved by one day, whatever the days to wait say: today 08:00,
    // stored at 09:00, becomes tomorrow 08:00. A moment further back is still in the past after
    // that and is left to ComputeNextRun.
    if (sc.SType == CScheduleTime::kDaily && CScheduleTime::IsBeforeNow(sc.DateTime))
        sc.DateTime = sc.DateTime + 1.0;

    // Emptied first, as AddPerson appends; without this each OK would add the whole list again.
    // Rows are taken as they stand, including duplicates.
    sc.Names.clear();
    sc.Numbers.clear();
    for (int i = 0; i < ToCallListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ToCallListView->topLevelItem(i);
        sc.AddPerson(s(row->text(0)), s(row->text(1)));
    }

    if (RecordCallButton->isChecked()) sc.Flags += CScheduleTime::kRecordCall;
    if (RequiresResponseGroup->isChecked()) sc.Flags += CScheduleTime::kResponseRequired;
    // These two kinds keep their calls as explicit times, so the call-back fields are stored as 0
    // and what the widgets show for them is ignored.
    if (sc.SType == CScheduleTime::kBlindDate || sc.SType == CScheduleTime::kAnyTime) {
        sc.CallBackMinutes = 0;
        sc.MaxTry = 0;
    } else {
        sc.CallBackMinutes = leadingNumber(CallBackMinutesEdit->text());
        sc.MaxTry = leadingNumber(MaxTryEdit->text());
    }
    // The validator limits the text to digits and not to a range, so the limits are applied here.
    // This is also where a stored delay outside them is corrected for good.
    sc.Delay = std::clamp(leadingNumber(DelayEdit->text()), kMinDelay, kMaxDelay);
    if (DNCGroup->isChecked()) {
        // Times of day without a date, so the pause applies to no particular day.
        sc.DNDFrom = timeOf(DNCFromTime->time());
        sc.DNDTo = timeOf(DNCToTime->time());
    } else {
        // Zero in both is how "off" is recorded; LoadFromSchedule reads it back as an unchecked
        // box.
        sc.DNDFrom = TDateTime();
        sc.DNDTo = TDateTime();
    }
    const int mailbox = MailBoxesComboBox->currentIndex();
    // Checks both ends: the index is -1 for an empty combo box, and the result is then an empty
    // GUID.
    sc.GUID = mailbox >= 0 && mailbox < int(mailboxGuids_.size())
                  ? mailboxGuids_[std::size_t(mailbox)]
                  : std::string();
    // Has to come last, since it works from the kind, the date and the weekdays set above. The
    // weekly branch counts on it: on a Wednesday it stored Tuesday as a passed moment, and this
    // call turns that into the first selected day whose time is still ahead.
    sc.ComputeNextRun();
}

// Sets the four controls from the group's check mark. It is run by each toggle and once by
// Prepare.
void TSelectTimeForm::ResponseClick() {
    const bool on = RequiresResponseGroup->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{CallBackLabel, CallBackMinutesEdit,
                                                      MaxTryLabel, MaxTryEdit})
        w->setEnabled(on);
}

void TSelectTimeForm::HelpClick() {
    // Passes the name of the help topic for this dialog.
    ShowHelp("Call_Scheduler");
}

// --- Seams -------------------------------------------------------------------------------------

TDateTime TSelectTimeForm::pick(const std::string& caption, TDateTime initial) {
    // A PickTime function set on the form replaces the dialog, so a time can be supplied without
    // user input. Otherwise an empty caption chooses the picker without a caption.
    if (PickTime) return PickTime(caption, initial);
    return caption.empty() ? PickDateTime(initial) : PickDateTimeCaptioned(caption, initial);
}

// Asks for a line of text. The argument is both the initial value and the result, and it is
// overwritten just when the user accepts; with false it is unchanged.
bool TSelectTimeForm::askText(std::string& text, const std::string& caption, int maxLength) {
    if (AskText) return AskText(text, caption, maxLength);
    // The dialog frees itself when it closes.
    QPointer<TGetTextForm> dialog(NewGetTextForm(this));
    if (!dialog) return false;
    dialog->Text = text;
    dialog->Caption = caption;
    dialog->MaxLength = maxLength;
    // The pointer is tested again after the dialog ran: it turns null if the dialog was already
    // deleted, and then there is no text left to read, so this counts as a cancel.
    if (dialog->ShowModal() != QDialog::Accepted || !dialog) return false;
    text = dialog->Text;
    return true;
}

int TSelectTimeForm::randomGap() {
    QRandomGenerator* random = Random ? Random : QRandomGenerator::global();
    // The upper end of bounded() is exclusive; adding 1 makes kMaxGap itself a possible result. A
    // generator set in Random, for instance one with a fixed seed, makes the gaps repeatable.
    return static_cast<int>(random->bounded(kMinGap, kMaxGap + 1));
}

// --- The opener --------------------------------------------------------------------------------

bool EditScheduleInEditor(const ScheduleEditRequest& request,
                          const std::function<int(TSelectTimeForm&)>& run) {
    // Returns true just when the dialog was accepted. No schedule, a form that could not be
    // created, Cancel and a caught exception all give false.
    if (!request.schedule) return false;
    TSelectTimeForm* form = nullptr;
    if (!SafeCreateForm(form, request.owner)) return false;
    // Follows the form through the run, because it may delete itself on closing and the raw
    // pointer would then dangle.
    QPointer<TSelectTimeForm> guard(form);
    // These four fields have to be set before Prepare, which reads them once. An empty profile
    // name stands for "Default".
    form->Profile = request.profile.empty() ? std::string("Default") : request.profile;
    form->Schedule = request.schedule;
    form->MailBoxes = request.mailboxes;
    form->Speech = request.speech;
    int result = QDialog::Rejected;
    try {
        // Called here and not left to the show event, so that a failure while loading is caught
        // below, and so that a run function can work with a filled form that is never shown.
        form->Prepare();
        // A run function takes the place of the modal loop and decides the result; the hook passes
        // none, so the user gets the dialog.
        result = run ? run(*form) : ExecModal(form);
    } catch (const std::exception& e) {
        // An exception is logged and treated like Cancel, so it does not reach the code that asked
        // for the editor.
        WriteDebugLine(std::string("\t!EEditSchedule ") + e.what());
        result = QDialog::Rejected;
    }
    // Still set when the form was not closed, as after an exception or a run function that left it
    // open. Deletion is put off to the event loop, because events for the form may still be
    // pending.
    if (guard) {
        // Frees itself as it would after closing.
        guard->hide();
        guard->deleteLater();
    }
    return result == QDialog::Accepted;
}

// Installs the editor as a callback, so code holding the hooks can open it without knowing the
// form class. The function captures nothing and depends on no object's lifetime.
void FillScheduleEditorHook(ContactsHooks& hooks) {
    hooks.editSchedule = [](const ScheduleEditRequest& request) {
        return EditScheduleInEditor(request);
    };
}
