/*
 * Shows 45 speed-dial buttons on three tabs, a hot-key tab and a list of scheduled calls, and
 * passes clicks and due schedules to callbacks. Button data is read from the registry again for
 * each action, with CurrentButton telling the handlers which button is meant. Each list row holds
 * a bare pointer to a schedule owned by Schedules, so rows and schedules have to be replaced
 * together. The timer, the editor and the menu handlers all work on that one list and write it to
 * ScheduleFile. The profile has to be set before speed dials or schedules are loaded, as both take
 * it from the form.
 */
#include "contacts/speeddialform.h"

#include "contacts/hooks.h"
#include "contacts/hotkeyform.h"
#include "contacts/speeddial.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr const char* kScheduleFilter = "Dovrin Schedule file (*.sbkup)|*.sbkup";

// Without an installed hook the result is empty, which the callers treat like a cancelled choice.
std::string chooseFile(QWidget* owner, const ContactsFileChoice& choice) {
    if (const ContactsFileChooserHook hook = GetContactsHooks().chooseFile)
        return hook(owner, choice);
    return {};
}

// The hint of a button without a number.
constexpr const char* kEmptyHint = "Right click for menu";

// A speed-dial button that, while it has no label, says in the placeholder colour how to give it
// one: fifteen blank buttons tell a new user nothing.
class SpeedDialButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The normal button is drawn first, so the hint lies on top of its background.
        QPushButton::paintEvent(event);
        if (!text().isEmpty()) return;
        QStyleOptionButton option;
        initStyleOption(&option);
        // The contents area less two pixels on the left and right; the hint is shortened with dots
        // to this width so that it does not run over the frame.
        const QRect room =
            style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(2, 0, -2, 0);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(room, Qt::AlignCenter,
                         fontMetrics().elidedText(QString::fromLatin1(kEmptyHint), Qt::ElideRight,
                                                  room.width()));
    }
};

// Keeps the closing slash: "C:/bk/a.sbkup" gives "C:/bk/". A name without a forward slash gives an
// empty string.
std::string folderOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

} // namespace

// The order in which the tabs are added matters: 0 to 2 are the button groups, 3 the hot keys and
// 4 the scheduler. Stored captions are looked up by this index, so a tab inserted in between would
// shift the saved names.
TSpeedDialForm::TSpeedDialForm(QWidget* parent) : QWidget(parent) {
    setObjectName("SpeedDialForm");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PageControl1);

    SpeedDialMenu = new QMenu(this);
    SpeedDialMenu->setObjectName("SpeedDialMenu");
    EditSpeedDial = SpeedDialMenu->addAction("Edit");
    EditSpeedDial->setObjectName("EditSpeedDial");
    ClearSpeedDial = SpeedDialMenu->addAction("Clear");
    ClearSpeedDial->setObjectName("ClearSpeedDial");
    // Runs just before the menu appears, so its captions fit the button that was right-clicked.
    connect(SpeedDialMenu, &QMenu::aboutToShow, this, [this] { SpeedDialMenuPopup(); });
    connect(EditSpeedDial, &QAction::triggered, this, [this] { EditSpeedDialClick(); });
    connect(ClearSpeedDial, &QAction::triggered, this, [this] { ClearSpeedDialClick(); });

    for (int page = 0; page < 3; ++page) {
        auto* tab = new QWidget(PageControl1);
        tab->setObjectName(QString("TabSheet%1").arg(page + 1));
        auto* grid = new QGridLayout(tab);
        for (int i = 0; i < 15; ++i) {
            // Numbers run on across the pages from 1 to 45: page 2 with i 4 gives 2 * 15 + 4 + 1 =
            // 35.
            const int n = page * 15 + i + 1;
            auto* b = new SpeedDialButton(tab);
            b->setObjectName(QString("SD%1").arg(n));
            b->setAutoDefault(false);
            b->setContextMenuPolicy(Qt::CustomContextMenu);
            // The filter sees a mouse press before the button does, so CurrentButton is already
            // right when the context menu asks for it.
            b->installEventFilter(this);
            connect(b, &QPushButton::clicked, this, [this, n] {
                // Set here as well, so a click that comes without a mouse press or focus change
                // still dials its own button.
                CurrentButton = n;
                SDClick();
            });
            connect(b, &QWidget::customContextMenuRequested, this,
                    [this, b](const QPoint& p) { SpeedDialMenu->popup(b->mapToGlobal(p)); });
            // Fills columns from top to bottom, five buttons each: i 7 goes to row 2, column 1.
            grid->addWidget(b, i % 5, i / 5);
            // The index is the button number itself, so slot 0 stays null.
            SD[std::size_t(n)] = b;
        }
        PageControl1->addTab(tab, QString("Group %1").arg(page + 1));
    }

    auto* hotKeyPage = new QWidget(PageControl1);
    hotKeyPage->setObjectName("HotKeySheet");
    auto* hotKeyLayout = new QVBoxLayout(hotKeyPage);
    hotKeyLayout->setContentsMargins(0, 0, 0, 0);
    PageControl1->addTab(hotKeyPage, "Hot Key Dialer");

    auto* schedulePage = new QWidget(PageControl1);
    schedulePage->setObjectName("SchedulerSheet");
    auto* scheduleLayout = new QVBoxLayout(schedulePage);
    CallScheduleListView = new QTreeWidget(schedulePage);
    CallScheduleListView->setObjectName("CallScheduleListView");
    CallScheduleListView->setRootIsDecorated(false);
    CallScheduleListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    CallScheduleListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CallScheduleListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CallScheduleListView->setToolTip("Right click for menu");
    CallScheduleListView->setHeaderLabels({"Name", "Type", "Next Run", "Last Run", ""});
    CallScheduleListView->setContextMenuPolicy(Qt::CustomContextMenu);
    scheduleLayout->addWidget(CallScheduleListView);
    PageControl1->addTab(schedulePage, "Call Scheduler");

    ScheduleMenu = new QMenu(this);
    ScheduleMenu->setObjectName("ScheduleMenu");
    QMenu* newMenu = ScheduleMenu->addMenu("New Schedule");
    newMenu->setObjectName("NewScheduleMenu");
    const std::pair<const char*, std::int32_t> kinds[] = {
        {"One time only", CScheduleTime::kOnce},  {"Daily", CScheduleTime::kDaily},
        {"Weekly", CScheduleTime::kWeekly},       {"Monthly", CScheduleTime::kMonthly},
        {"Yearly", CScheduleTime::kYearly},       {"I will define times", CScheduleTime::kAnyTime},
        {"Blind Date", CScheduleTime::kBlindDate}};
    for (const auto& [caption, kind] : kinds) {
        QAction* a = newMenu->addAction(caption);
        // The kind's value, taken as a character, makes the object name distinct for each entry.
        a->setObjectName(QString("New%1").arg(QChar(char(kind))));
        // The capture makes its own copy, as the lambda outlives the loop and a structured binding
        // cannot be captured plainly in C++17.
        connect(a, &QAction::triggered, this, [this, kind = kind] { NewScheduleClick(kind); });
    }
    // A new schedule where it is seen: the list is empty at first.
    auto* newButton = new QToolButton(schedulePage);
    newButton->setObjectName("NewScheduleButton");
    newButton->setText(newMenu->title());
    // The same menu object serves the context menu and this button, so both offer the same kinds.
    newButton->setMenu(newMenu);
    newButton->setPopupMode(QToolButton::InstantPopup);
    newButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* newRow = new QHBoxLayout;
    newRow->addWidget(newButton);
    newRow->addStretch(1);
    scheduleLayout->addLayout(newRow);
    EnableMenu = ScheduleMenu->addAction("Disable");
    EnableMenu->setObjectName("EnableMenu");
    connect(EnableMenu, &QAction::triggered, this, [this] { EnableClick(); });
    QMenu* backupMenu = ScheduleMenu->addMenu("Backup Restore");
    QAction* backup = backupMenu->addAction("Backup");
    backup->setObjectName("BackupMenu");
    connect(backup, &QAction::triggered, this, [this] { BackupClick(); });
    QAction* restore = backupMenu->addAction("Restore");
    restore->setObjectName("RestoreMenu");
    connect(restore, &QAction::triggered, this, [this] { RestoreClick(); });
    DeleteMenu = ScheduleMenu->addAction("Delete");
    DeleteMenu->setObjectName("DeleteMenu");
    DeleteMenu->setShortcut(QKeySequence(Qt::Key_Delete));
    // Limits the key to the list it is added to below; pressing Delete on another tab does not
    // remove schedules.
    DeleteMenu->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(DeleteMenu, &QAction::triggered, this, [this] { DeleteClick(); });
    TestMenu = ScheduleMenu->addAction("Test");
    TestMenu->setObjectName("TestMenu");
    connect(TestMenu, &QAction::triggered, this, [this] { TestClick(); });
    PropertiesMenu = ScheduleMenu->addAction("Properties");
    PropertiesMenu->setObjectName("PropertiesMenu");
    PropertiesMenu->setShortcut(QKeySequence(Qt::Key_F2));
    PropertiesMenu->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(PropertiesMenu, &QAction::triggered, this, [this] { PropertiesClick(); });
    // The short-cut keys work without the menu.
    CallScheduleListView->addAction(DeleteMenu);
    CallScheduleListView->addAction(PropertiesMenu);
    connect(ScheduleMenu, &QMenu::aboutToShow, this, [this] { ScheduleMenuPopup(); });
    connect(CallScheduleListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) {
                // An item view reports this position relative to its viewport, not to the outer
                // widget; mapping from the widget would shift the menu by the header's height.
                ScheduleMenu->popup(CallScheduleListView->viewport()->mapToGlobal(p));
            });

    PageMenu = new QMenu(this);
    PageMenu->setObjectName("PageMenu");
    RenamePage = PageMenu->addAction("Rename");
    RenamePage->setObjectName("RenamePage");
    connect(PageMenu, &QMenu::aboutToShow, this, [this] {
        // Renews the caption at each opening, since the current tab and its name may have changed.
        RenamePage->setText("Rename " + PageControl1->tabText(PageControl1->currentIndex()));
    });
    connect(RenamePage, &QAction::triggered, this, [this] { RenamePageClick(); });
    PageControl1->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PageControl1->tabBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) {
                const int tab = PageControl1->tabBar()->tabAt(p);
                // A right click does not switch tabs by itself, and renaming works on the current
                // tab. A click beside the tabs gives -1 and keeps the current one.
                if (tab >= 0) PageControl1->setCurrentIndex(tab);
                PageMenu->popup(PageControl1->tabBar()->mapToGlobal(p));
            });

    // If the form cannot be created the tab stays empty; the other methods test HotKeyForm before
    // using it.
    if (SafeCreateForm(HotKeyForm, hotKeyPage)) hotKeyLayout->addWidget(HotKeyForm);

    Timer1.setOnTimer([this] { Timer1Timer(); });
    // The first check comes after ten seconds, and that tick then sets the one-minute rhythm.
    Timer1.start(kFirstTickMs);
}

TSpeedDialForm::~TSpeedDialForm() {
    // Stopped before the list is emptied, so no tick can walk schedules that are going away.
    Timer1.stop();
    if (Schedules) Schedules->Clear();
}

// Only stores the name and passes it on. Buttons and schedules on screen stay as they are until
// LoadSpeedDials and LoadSchedules are called.
void TSpeedDialForm::SetProfile(const std::string& profile) {
    Profile = profile;
    if (HotKeyForm) HotKeyForm->SetProfile(profile);
}

void TSpeedDialForm::ShowForm(bool visible) {
    setVisible(visible);
    if (HotKeyForm) HotKeyForm->setVisible(visible);
}

void TSpeedDialForm::LoadSchedules(const std::string& path) {
    ScheduleFile = path;
    // The list object is created once and reused; a later call with another path only refills it.
    if (!Schedules) Schedules = std::make_unique<CScheduleTimes>();
    // Handed over before the reload, so the list has its profile by the time the file is read.
    Schedules->Profile = Profile;
    ReloadSchedules();
}

void TSpeedDialForm::LoadSpeedDials() {
    TTGetSpeedDial record;
    // Also copies the older product's buttons on the profile's first use, so they show up in this
    // same pass. The record is a dialog that is never shown and only serves to read the registry.
    record.SetProfile(Profile);
    for (int n = 1; n <= TTGetSpeedDial::kButtons; ++n) {
        record.LoadButton(n);
        QPushButton* b = SD[std::size_t(n)];
        b->setText(QString::fromStdString(record.Label));
        b->setToolTip(record.Number.empty() ? QString::fromLatin1(kEmptyHint)
                                            : QString::fromStdString(record.Number));
    }
    PageControl1->setToolTip(SD[1]->toolTip());
    CRegSetup setup;
    setup.SetProfile(Profile);
    for (int i = 0; i < PageControl1->count(); ++i) {
        // Counts from 0 although the default captions count from 1: "Speed Tab 0" belongs to
        // "Group 1". The hot-key and scheduler tabs are included as 3 and 4.
        const std::string name = "Speed Tab " + std::to_string(i);
        // The present caption is the default, so a tab that was never renamed keeps its text.
        PageControl1->setTabText(i, QString::fromStdString(setup.ReadString(
                                        name, PageControl1->tabText(i).toStdString())));
    }
    if (HotKeyForm && HotKeyForm->isHidden()) HotKeyForm->show();
}

bool TSpeedDialForm::eventFilter(QObject* watched, QEvent* event) {
    // Focus covers selection by keyboard, the press covers the mouse, including the right button.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress) {
        for (int n = 1; n <= TTGetSpeedDial::kButtons; ++n)
            if (watched == SD[std::size_t(n)]) CurrentButton = n;
    }
    // The event is only observed; passing it on lets the button still react to it.
    return QWidget::eventFilter(watched, event);
}

void TSpeedDialForm::SDClick() {
    // CurrentButton is -1 until a button has been focused, pressed or clicked.
    if (CurrentButton < 1) return;
    TTGetSpeedDial record;
    record.SetProfile(Profile);
    // Read again from the registry because the button face carries only the label. An empty button
    // is not held back: the callback then gets empty strings.
    record.LoadButton(CurrentButton);
    if (OnDialButton) OnDialButton(SpeedDialRecord{record.Label, record.Number}, UserValue);
}

void TSpeedDialForm::SpeedDialMenuPopup() {
    TTGetSpeedDial record;
    record.SetProfile(Profile);
    record.LoadButton(CurrentButton);
    // A button counts as empty only when both values lack text; one with just a number still
    // offers Edit and Clear.
    if (!CTString::HasText(record.Label.c_str()) && !CTString::HasText(record.Number.c_str())) {
        EditSpeedDial->setText("Add Speed Dial To Button");
        ClearSpeedDial->setVisible(false);
    } else {
        EditSpeedDial->setText(QString::fromStdString("Edit \"" + record.Label + "\""));
        ClearSpeedDial->setText("Clear This Button");
        ClearSpeedDial->setVisible(true);
    }
}

void TSpeedDialForm::EditSpeedDialClick() {
    if (CurrentButton < 1) return;
    TTGetSpeedDial* dialog = nullptr;
    if (!SafeCreateForm(dialog, this)) return;
    // The profile comes before the load, because the dialog builds the button's key from it.
    dialog->SetProfile(Profile);
    dialog->LoadButton(CurrentButton);
    // On OK the dialog has already moved its edits into Label and Number, so these can be saved
    // directly. On Cancel neither the registry nor the button changes.
    if (ExecModal(dialog) == QDialog::Accepted) {
        dialog->SaveButton(CurrentButton, dialog->Label, dialog->Number);
        QPushButton* b = SD[std::size_t(CurrentButton)];
        b->setText(QString::fromStdString(dialog->Label));
        b->setToolTip(QString::fromStdString(dialog->Number));
    }
    // The form is the dialog's parent, so without this each edit would leave a dialog alive until
    // the form itself is destroyed.
    delete dialog;
}

void TSpeedDialForm::ClearSpeedDialClick() {
    if (CurrentButton < 1) return;
    TTGetSpeedDial record;
    record.SetProfile(Profile);
    // The key stays and both values become empty strings, which the menu then recognises as an
    // empty button.
    record.SaveButton(CurrentButton, "", "");
    SD[std::size_t(CurrentButton)]->setText({});
}

void TSpeedDialForm::RenamePageClick() {
    const int index = PageControl1->currentIndex();
    if (index < 0) return;
    // The dialog frees itself when it closes.
    QPointer<TGetTextForm> dialog(NewGetTextForm(this));
    if (!dialog) return;
    dialog->Text = PageControl1->tabText(index).toStdString();
    dialog->MaxLength = 256;
    // The second test catches a dialog that was destroyed while it was open; the QPointer is null
    // then and Text could no longer be read.
    if (dialog->ShowModal() != QDialog::Accepted || !dialog) return;
    const std::string caption = dialog->Text;
    PageControl1->setTabText(index, QString::fromStdString(caption));
    CRegSetup setup;
    setup.SetProfile(Profile);
    // Uses the same zero-based name that LoadSpeedDials reads, so the caption returns the next
    // time the profile is loaded.
    setup.WriteString("Speed Tab " + std::to_string(index), caption);
}

// ---- Scheduler list

CScheduleTime* TSpeedDialForm::ScheduleOf(QTreeWidgetItem* row) {
    // A null row, or one without stored data, gives null. The pointer is not owned by the row and
    // is valid only while the schedule remains in Schedules.
    return row ? reinterpret_cast<CScheduleTime*>(row->data(0, kScheduleRole).value<quintptr>())
               : nullptr;
}

// Copies the schedule's present state into the row; it has to be called again after a change, as
// rows do not follow their schedule by themselves.
void TSpeedDialForm::fillRow(QTreeWidgetItem* row) {
    const CScheduleTime* s = ScheduleOf(row);
    if (!s) return;
    row->setText(0, QString::fromStdString(s->Name));
    row->setText(1, QString::fromStdString(s->KindName()));
    row->setText(2, QString::fromStdString(s->NextRunText()));
    row->setText(3, QString::fromStdString(s->LastRunText()));
    row->setData(0, kStateImageRole, s->Enabled ? kEnabledImage : kDisabledImage);
}

QTreeWidgetItem* TSpeedDialForm::addRow(CScheduleTime* schedule) {
    auto* row = new QTreeWidgetItem;
    // Stored before fillRow, which finds the schedule through this value.
    row->setData(0, kScheduleRole, QVariant::fromValue(reinterpret_cast<quintptr>(schedule)));
    // Each row goes to the top, so the list shows the reverse of the stored order: A, B, C appear
    // as C, B, A. A new schedule therefore comes first.
    CallScheduleListView->insertTopLevelItem(0, row);
    fillRow(row);
    return row;
}

// Throws away the objects in memory and reads the file again, so unsaved changes are lost and
// every CScheduleTime pointer kept from before is invalid. An exception is logged and does not
// leave this method.
void TSpeedDialForm::ReloadSchedules() {
    if (!Schedules) return;
    try {
        Schedules->Clear();
        // The rows still hold pointers to the schedules just cleared, so they go at once, before
        // anything can read them.
        CallScheduleListView->clear();
        Schedules->Load(ScheduleFile);
        for (int i = 0; i < Schedules->Count(); ++i)
            addRow(Schedules->Item(i));
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("\t!EReloadSchedules ") + e.what());
    } catch (...) {
        WriteDebugLine("\t!EReloadSchedules");
    }
    // Schedules brought in by a restore run although the timer had stopped for an empty list.
    if (Schedules->Count() > 0 && !Timer1.running()) Timer1.start(kAfterEditMs);
}

void TSpeedDialForm::RefreshRows() {
    for (int i = 0; i < CallScheduleListView->topLevelItemCount(); ++i)
        fillRow(CallScheduleListView->topLevelItem(i));
}

// Returns the rows from top to bottom, so front() in the callers is the topmost selected one. The
// vector is a snapshot that stays usable while rows are taken out of the list.
std::vector<QTreeWidgetItem*> TSpeedDialForm::selectedRows() const {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < CallScheduleListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = CallScheduleListView->topLevelItem(i);
        if (row->isSelected()) rows.push_back(row);
    }
    return rows;
}

void TSpeedDialForm::save() {
    if (Schedules) Schedules->Save(ScheduleFile);
}

void TSpeedDialForm::ScheduleMenuPopup() {
    const std::vector<QTreeWidgetItem*> rows = selectedRows();
    const bool any = !rows.empty();
    const CScheduleTime* first = any ? ScheduleOf(rows.front()) : nullptr;
    // The topmost selected row decides the caption for the whole selection. With no selection it
    // reads "Disable" and is greyed out below.
    EnableMenu->setText(!first || first->Enabled ? "Disable" : "Enable");
    for (QAction* a : {EnableMenu, DeleteMenu, TestMenu, PropertiesMenu})
        a->setEnabled(any);
}

void TSpeedDialForm::NewScheduleClick(std::int32_t kind) {
    // Creates the list if none has been loaded yet, so a new schedule has a place to go.
    if (!Schedules) LoadSchedules(ScheduleFile);
    CScheduleTime* s = Schedules->NewSchedule();
    s->SetKind(kind);
    switch (kind) {
    case CScheduleTime::kOnce:
        s->Name = "New Schedule";
        break;
    case CScheduleTime::kDaily:
        s->Name = "New daily schedule";
        break;
    case CScheduleTime::kWeekly:
        s->Name = "New weekly schedule";
        break;
    case CScheduleTime::kMonthly:
        s->Name = "New monthly schedule";
        break;
    case CScheduleTime::kYearly:
        s->Name = "New yearly schedule";
        break;
    case CScheduleTime::kBlindDate:
        s->Name = "New blind date schedule";
        break;
    case CScheduleTime::kAnyTime:
        s->Name = "New any time schedule";
        break;
    default:
        break;
    }
    // The schedule is already in the list and visible while its editor is open.
    QTreeWidgetItem* row = addRow(s);
    CallScheduleListView->clearSelection();
    row->setSelected(true);
    CallScheduleListView->setCurrentItem(row);
    if (!EditSchedule(s)) {
        // Cancelled or failed: the schedule and its row are both taken back. The file needs no
        // write, since EditSchedule saves only after success.
        Schedules->Remove(s);
        delete row;
    }
}

// Returns true only if the editor accepted the changes. With no editor installed, or after a
// standard exception, the result is false, and NewScheduleClick then drops its new entry.
bool TSpeedDialForm::EditSchedule(CScheduleTime* schedule) {
    // A tick during the edit could reload the list and destroy the schedule the editor is working
    // on.
    Timer1.stop();
    bool ok = false;
    try {
        if (const ScheduleEditorHook editor = GetContactsHooks().editSchedule) {
            ScheduleEditRequest request;
            request.owner = this;
            request.profile = Profile;
            request.schedule = schedule;
            request.mailboxes = MailBoxes;
            request.speech = Speech;
            ok = editor(request);
        } else {
            WriteDebugLine("OTHR: no schedule editor");
        }
        if (ok) {
            // Saved before the timer starts again, because a tick that runs something reloads the
            // list from the file.
            save();
            RefreshRows();
        }
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("\t!EEditSchedule ") + e.what());
        ok = false;
    }
    // Restarts after acceptance and after cancelling. The short wait of three seconds lets a
    // schedule that has just become due run soon instead of a minute later.
    Timer1.start(kAfterEditMs);
    return ok;
}

void TSpeedDialForm::PropertiesClick() {
    const std::vector<QTreeWidgetItem*> rows = selectedRows();
    if (rows.empty()) return;
    // With several rows selected only the topmost is edited.
    EditSchedule(ScheduleOf(rows.front()));
}

void TSpeedDialForm::DeleteClick() {
    const std::vector<QTreeWidgetItem*> rows = selectedRows();
    if (rows.empty() || !Schedules) return;
    for (QTreeWidgetItem* row : rows) {
        // Removed while the row still exists, as the row is what leads to the schedule. Deleting a
        // QTreeWidgetItem also takes it out of the list.
        Schedules->Remove(ScheduleOf(row));
        delete row;
    }
    // One write after the loop covers the whole selection.
    save();
}

void TSpeedDialForm::EnableClick() {
    const std::vector<QTreeWidgetItem*> rows = selectedRows();
    if (rows.empty()) return;
    // Each schedule flips on its own: with one enabled and one disabled row selected, the two swap
    // states.
    for (QTreeWidgetItem* row : rows)
        if (CScheduleTime* s = ScheduleOf(row)) s->Enabled = s->Enabled ? 0 : 1;
    save();
    RefreshRows();
}

// Runs the topmost selected schedule at once, whether or not it is enabled or due. It neither
// marks a run nor saves.
void TSpeedDialForm::TestClick() {
    const std::vector<QTreeWidgetItem*> rows = selectedRows();
    if (rows.empty()) return;
    if (CScheduleTime* s = ScheduleOf(rows.front()); s && OnRunSchedule) {
        try {
            OnRunSchedule(*s, UserValue);
        } catch (...) {
            WriteDebugLine("\t!ETestSchedule");
        }
    }
    // The callback receives the schedule by non-const reference and may have changed what the row
    // shows.
    RefreshRows();
}

void TSpeedDialForm::Timer1Timer() {
    if (!Schedules || Schedules->Count() == 0) {
        // Stops the ticking while there is nothing to run; ReloadSchedules and EditSchedule start
        // it again.
        Timer1.setInterval(0);
        return;
    }
    // Replaces the shorter first or after-edit interval. With one check a minute, a schedule can
    // start up to about a minute after its time.
    Timer1.setInterval(kTickMs);
    bool ran = false;
    for (int i = 0; i < Schedules->Count(); ++i) {
        CScheduleTime* s = Schedules->Item(i);
        if (!s->Enabled || !CScheduleTime::IsKnownKind(s->SType)) continue;
        // A zero date part means no run date is set. Without this test such a schedule would count
        // as long past and run at once.
        if (s->DateTime.DateOnly().value == 0.0 || !CScheduleTime::IsBeforeNow(s->DateTime))
            continue;
        ran = true;
        try {
            if (OnRunSchedule) OnRunSchedule(*s, UserValue);
        } catch (const std::exception& e) {
            WriteDebugLine("\t!ETimer1Timer " + s->Name + ": " + e.what());
        } catch (...) {
            WriteDebugLine("\t!ETimer1Timer " + s->Name);
        }
        // Recorded also after a failure, so that one schedule does not fail on every tick.
        s->MarkRun(TDateTime::Now());
    }
    if (ran) {
        // The order matters: reloading first would read the old file and lose the run marks,
        // leaving the same schedules due again.
        save();
        // Done only after the loop, because it destroys the objects the loop walks over.
        ReloadSchedules();
    }
}

// ---- Backup and restore

void TSpeedDialForm::BackupClick() {
    std::string date = ShortDateText(TDateTime::Today());
    // A slash in the file name would be taken for a folder separator, so d/m/y becomes d-m-y.
    for (char& c : date)
        if (c == '/') c = '-';
    CRegSetup setup;
    setup.SetProfile(Profile);
    CTFile file;
    ContactsFileChoice choice;
    // The program's folder is the starting point until a backup has been made from this profile.
    choice.StartFolder = setup.ReadString("LastMailBoxBkDir", file.AppFolder());
    choice.Title = "Backup Schedule";
    choice.Filter = kScheduleFilter;
    choice.FileName = "Schedule backup file-" + date + ".sbkup";
    choice.DefaultExtension = "sbkup";
    choice.Save = true;
    const std::string chosen = chooseFile(this, choice);
    if (chosen.empty()) return;
    // Remembered before the copy, so the folder is offered again even if copying fails.
    setup.WriteString("LastMailBoxBkDir", folderOf(chosen));
    CTFile copier;
    copier.ShowErrors = 1;
    // Copies the file on disk, not the list in memory; edits, deletions and runs are written there
    // as they happen.
    copier.Copy(ScheduleFile, chosen);
}

void TSpeedDialForm::RestoreClick() {
    CRegSetup setup;
    setup.SetProfile(Profile);
    CTFile file;
    ContactsFileChoice choice;
    // Kept apart from the backup folder, so restoring from one place does not change where the
    // next backup is offered.
    choice.StartFolder = setup.ReadString("LastRestoreMailBoxDir", file.AppFolder());
    choice.Title = "Restore Schedule";
    choice.Filter = kScheduleFilter;
    const std::string chosen = chooseFile(this, choice);
    if (chosen.empty()) return;
    setup.WriteString("LastRestoreMailBoxDir", folderOf(chosen));
    CTFile copier;
    copier.ShowErrors = 1;
    // Replaces the profile's present schedules as a whole; nothing is merged.
    copier.Copy(chosen, ScheduleFile);
    // Has to follow the copy. Until then the list still holds the former schedules, and the next
    // save would write them over the restored file.
    ReloadSchedules();
}
