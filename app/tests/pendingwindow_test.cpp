// The pending-notification window on the main window's queue: its rows, "Delete" and
// "Execute Now", and a queue that a pass changed under it.

#include "app/tests/notifyfixture.h"

#include "notify/notificationqueform.h"

#include <QAction>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

using namespace notifytest;

namespace {

// Reaches the window through the main window's own menu action and reads its rows back as plain
// strings. The queue is reached through form_ as well, so a test can compare the two directly.
class PendingWindow : public NotifyFormTest {
protected:
    // The expectations here do not end the test, so a null result still comes back: each caller
    // asserts on the pointer before using it.
    TNotificationQueForm* open() {
        form_->findChild<QAction*>("PendingNotificationsMenu")->trigger();
        TNotificationQueForm* w = form_->Notifications().NotificationQueForm();
        EXPECT_NE(w, nullptr);
        EXPECT_TRUE(w && w->isVisible());
        return w;
    }
    static std::vector<std::string> rowTexts(TNotificationQueForm* w, int row) {
        std::vector<std::string> out;
        QTreeWidgetItem* item = w->ListView1->topLevelItem(row);
        for (int c = 0; c < w->ListView1->columnCount(); ++c)
            out.push_back(item->text(c).toStdString());
        return out;
    }
    static void select(TNotificationQueForm* w, int row) {
        QTreeWidgetItem* item = w->ListView1->topLevelItem(row);
        w->ListView1->setCurrentItem(item);
        item->setSelected(true);
    }
};

} // namespace

TEST_F(PendingWindow, RowsJoinTheKindsAndAlwaysShowTheTimeUnderWhen) {
    struct Row {
        const char* name;
        std::function<void(CMailBoxNotify&)> kinds;
        const char* type;
    } const table[] = {
        {"e-mail and LAN", [](CMailBoxNotify& n) { n.EMail = n.LAN = true; }, "EMail, LAN"},
        {"a pager only", [](CMailBoxNotify& n) { n.Pager = true; }, ""},
        {"all six kinds",
         [](CMailBoxNotify& n) {
             // Setting all six at once pins the order of the names: Phone is set first here but
             // comes fifth in the text.
             n.Phone = n.EMail = n.FaxForward = n.Special = n.LAN = n.YAC = true;
         },
         "EMail, LAN, YAC, Special, Phone, Fax Forward"},
    };
    // The entries go in in table order with the same offset, and the loop below relies on it:
    // index i means the same entry in the table, the queue and the list.
    for (const Row& row : table)
        add(row.kinds, 3600);
    TNotificationQueForm* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ListView1->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(table[i].name);
        // Built from the queue entry's own DueTime in the system locale, so the expected text
        // depends on neither the locale setting nor the time of the run.
        const std::string when =
            QLocale::system()
                .toString(form_->Notifies()->Items(i)->DueTime.ToQDateTime(), QLocale::ShortFormat)
                .toStdString();
        EXPECT_EQ(rowTexts(w, i), (std::vector<std::string>{"Main", table[i].type, when, ""}));
    }
    EXPECT_EQ(w->ListView1->headerItem()->text(2).toStdString(), "When");
}

TEST_F(PendingWindow, DeleteOnTheLastRowLeavesListAndQueueEmpty) {
    addPhone("5551001", 3600);
    TNotificationQueForm* w = open();
    ASSERT_NE(w, nullptr);
    // Called directly in place of opening the menu. It sets the enabled states from the selection
    // of that moment, so it is called again after select.
    w->PopupMenu1Popup();
    EXPECT_FALSE(w->Delete1->isEnabled()) << "no row selected";
    EXPECT_FALSE(w->ExecuteNow1->isEnabled());
    select(w, 0);
    w->PopupMenu1Popup();
    EXPECT_TRUE(w->Delete1->isEnabled());
    w->Delete1->trigger();
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(form_->Notifies()->Count(), 0);
}

TEST_F(PendingWindow, ExecuteNowIsSentByTheNextTimerRun) {
    addPhone("5551001", 3600);
    TNotificationQueForm* w = open();
    ASSERT_NE(w, nullptr);
    select(w, 0);
    w->ExecuteNow1->trigger();
    EXPECT_EQ(form_->Notifies()->Count(), 1) << "sent by the timer, not by the window";
    EXPECT_EQ(rows(), 0);
    // The interval equals the step of the clock below, so it has to be set before the clock moves.
    form_->Notifications().NotificationTimer()->setInterval(NotifyDispatch::kNotifyRetryMs);
    clock_.advance(NotifyDispatch::kNotifyRetryMs);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(form_->Notifies()->Count(), 0);
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 0) << "refreshed after the timer ran";
}

TEST_F(PendingWindow, APassThatFreesAShownItemLeavesTheWindowSound) {
    TNotificationQueForm* w = open();
    ASSERT_NE(w, nullptr);
    for (QAction* command : {w->ExecuteNow1, w->Delete1}) {
        SCOPED_TRACE(command->text().toStdString());
        // The round before leaves 5551002 queued; without this the second round would start with
        // three entries and fail the count of two.
        form_->Notifies()->Clear();
        addPhone("5551001");       // due: the pass takes it
        addPhone("5551002", 3600); // stays
        w->ShowNotifications(form_->Notifies());
        ASSERT_EQ(w->ListView1->topLevelItemCount(), 2);
        // A pass outside the timer: the window still shows the sent one.
        form_->Notifications().DispatchNotifications();
        // Queue and list are now out of step: list row 0 is the sent 5551001, queue index 0 is
        // 5551002. A command that went by row number would hit the wrong entry.
        ASSERT_EQ(form_->Notifies()->Count(), 1);
        select(w, 0);
        command->trigger();
        ASSERT_EQ(form_->Notifies()->Count(), 1) << "the stale row touched nothing";
        EXPECT_EQ(form_->Notifies()->Items(0)->Number, "5551002");
        EXPECT_GT(form_->Notifies()->Items(0)->DueTime, TDateTime::Now());
        ASSERT_EQ(w->ListView1->topLevelItemCount(), 1) << "the window shows the queue now";
    }
    // Closing forgets the window.
    w->BitBtn1->click();
    // Delivers the pending deferred deletes, which otherwise wait for an event loop; only then is
    // the pointer checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form_->Notifications().NotificationQueForm(), nullptr);
}
