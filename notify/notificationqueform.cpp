/*
 * Shows the pending notifications in a list and lets the user make one due at once or delete it.
 * ShowNotifications rebuilds the rows from the queue, and the menu handlers change the queue entry
 * and then call it again. Rows carry the entry's key, not a pointer, so a click looks the entry up
 * afresh and copes with one that has left the queue meanwhile. Sending is not done here; executing
 * an entry just moves its due time.
 */
#include "notify/notificationqueform.h"

#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/listcolumns.h"
#include "mailbox/mailboxnotify.h"

#include <QAction>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

namespace {

constexpr QSize kDesignedSize(430, 260);
constexpr int kKeyRole = Qt::UserRole + 1;

} // namespace

TNotificationQueForm::TNotificationQueForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TNotificationQueForm");
    setWindowTitle("Pending Notifications");
    setWindowFlag(Qt::Window, true);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({"Mailbox", "Type", "When", ""});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }");
    ListView1->header()->setStretchLastSection(true);
    // The empty last column only fills the room the others leave.
    ListView1->header()->resizeSection(3, ListView1->header()->minimumSectionSize());
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    ExecuteNow1 = PopupMenu1->addAction("Execute Now");
    ExecuteNow1->setObjectName("ExecuteNow1");
    Delete1 = PopupMenu1->addAction("Delete");
    Delete1->setObjectName("Delete1");
    Delete1->setShortcut(QKeySequence::Delete);
    // The shortcut works while the list or a child of it has the focus; that needs the action on
    // the list too, not just in the menu.
    Delete1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ListView1->addAction(Delete1);
    connect(ExecuteNow1, &QAction::triggered, this, [this] { ExecuteNow1Click(); });
    connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position arrives in viewport coordinates, below the header, so the viewport does the
        // mapping.
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    // The Delete key works without the menu being opened, so the actions must also follow the
    // selection.
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { PopupMenu1Popup(); });

    BitBtn1 = formkit::button("BitBtn1", "OK", this);
    BitBtn2 = formkit::button("BitBtn2", "Help", this);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });

    auto* content = new QVBoxLayout;
    content->addWidget(ListView1, 1);
    content->addWidget(formkit::buttonRow(this, {{BitBtn1, QDialogButtonBox::AcceptRole},
                                                 {BitBtn2, QDialogButtonBox::HelpRole}}));
    formkit::setDesignedLayout(this, content, kDesignedSize);
    // No row exists yet, so this starts with both actions disabled.
    PopupMenu1Popup();
}

TNotificationQueForm::~TNotificationQueForm() = default;

std::string TNotificationQueForm::KindsText(const CMailBoxNotify& n) {
    std::string text;
    // The table fixes the order of the names: Phone and EMail set give "EMail, Phone", and no flag
    // gives an empty text.
    const std::pair<bool, const char*> kinds[] = {
        {n.EMail, "EMail"},     {n.LAN, "LAN"},   {n.YAC, "YAC"},
        {n.Special, "Special"}, {n.Phone, "Phone"}, {n.FaxForward, "Fax Forward"},
    };
    for (const auto& [on, name] : kinds) {
        if (!on) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::vector<std::string> TNotificationQueForm::RowTexts(const CMailBoxNotify& n) {
    const QString when = QLocale::system().toString(n.DueTime.ToQDateTime(), QLocale::ShortFormat);
    // In the order of the header labels; the last text belongs to the empty filler column.
    return {n.MailboxName, KindsText(n), when.toStdString(), ""};
}

void TNotificationQueForm::ShowNotifications(CMailBoxNotifies* queue) {
    // Read before the clear, which deletes the rows. 0 stands for no selection, so a row with key
    // 0 would not be selected again.
    const std::uint64_t selected = [this] {
        const QTreeWidgetItem* row = ListView1->currentItem();
        return row && row->isSelected() ? row->data(0, kKeyRole).toULongLong() : 0ull;
    }();
    ListView1->clear();
    queue_ = queue;
    if (queue_) {
        // Purging before the loop keeps entries that Delete1Click has marked out of the new rows.
        queue_->PurgeDeleted();
        for (int i = 0; i < queue_->Count(); ++i) {
            const CMailBoxNotify* n = queue_->Items(i);
            QStringList texts;
            for (const std::string& t : RowTexts(*n))
                texts << QString::fromStdString(t);
            auto* row = new QTreeWidgetItem(ListView1, texts);
            row->setData(0, kKeyRole, QVariant::fromValue<qulonglong>(n->Key));
            if (selected != 0 && n->Key == selected) {
                ListView1->setCurrentItem(row);
                row->setSelected(true);
            }
        }
    }
    // Each text whole: the kinds of one notification can make a long "Type".
    for (int c = 0; c < 3; ++c)
        ListView1->resizeColumnToContents(c);
    // And never narrower than the headers and a date in the list's format.
    FitListColumns(ListView1, {{2, ShortDateTimeSamples()}});
    // The list as wide as those columns, so none of them hides behind a scroll bar.
    int reach = 2 * ListView1->frameWidth() +
                ListView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ListView1);
    for (int c = 0; c < ListView1->columnCount(); ++c)
        reach += ListView1->columnWidth(c);
    // Caps the width at nine tenths of the screen: 1728 on one 1920 wide.
    if (const QScreen* screen = this->screen())
        reach = std::min(reach, screen->availableGeometry().width() * 9 / 10);
    ListView1->setMinimumWidth(reach);
    PopupMenu1Popup();
}

// Null without a queue or a selected row. A current row alone isn't enough, since Qt can keep an
// item current while it is unselected.
CMailBoxNotify* TNotificationQueForm::selectedNotify() const {
    const QTreeWidgetItem* row = ListView1->currentItem();
    if (!row || !row->isSelected() || !queue_) return nullptr;
    return queue_->FindByKey(row->data(0, kKeyRole).toULongLong());
}

void TNotificationQueForm::PopupMenu1Popup() {
    const QTreeWidgetItem* row = ListView1->currentItem();
    // Judged by the row, not the queue; an entry gone meanwhile is dealt with on the click.
    const bool on = row && row->isSelected();
    ExecuteNow1->setEnabled(on);
    Delete1->setEnabled(on);
}

void TNotificationQueForm::ExecuteNow1Click() {
    CMailBoxNotify* n = selectedNotify();
    if (!n) {
        // Sent or dropped since the list was filled: show the queue as it is now.
        ShowNotifications(queue_);
        return;
    }
    n->DueTime = TDateTime::Now();
    // Refreshed ahead of the box, so the new time is already in the list when it appears.
    ShowNotifications(queue_);
    ShowPlainBox(kExecuteNowText, windowTitle().toStdString(), kBoxSystemModal);
}

void TNotificationQueForm::Delete1Click() {
    // Marks the entry instead of erasing it; the refresh then purges the queue. If the entry is
    // already gone, the refresh alone drops the row.
    if (CMailBoxNotify* n = selectedNotify()) n->Deleted = true;
    ShowNotifications(queue_);
}

void TNotificationQueForm::BitBtn1Click() {
    // Nothing is left to save: the menu actions have already changed the queue.
    close();
}

void TNotificationQueForm::BitBtn2Click() {
    // When no help could be shown, the topic goes to the debug log.
    if (!ShowHelp(kHelpTopic)) WriteDebugLine("help topic " + std::string(kHelpTopic));
}
