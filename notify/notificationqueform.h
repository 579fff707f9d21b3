#pragma once

// The window "Pending Notifications": the notifications that wait in the main window's queue,
// one row each, with "Execute Now" (due at once) and "Delete". A row refers to its notification
// by the notification's key, looked up in the queue before a command acts, since a dispatch pass
// may have freed it meanwhile.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class CMailBoxNotifies;
class CMailBoxNotify;
class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;

class TNotificationQueForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kExecuteNowText =
        "It may take a minute or so for the notification to actually execute.";
    static constexpr const char* kHelpTopic = "PendingNotificationWindow";

    explicit TNotificationQueForm(QWidget* parent = nullptr);
    ~TNotificationQueForm() override;

    // Fills the list from the queue (not owned; it must outlive the window or be handed in
    // again), after its deleted notifications are freed.
    void ShowNotifications(CMailBoxNotifies* queue);

    void ExecuteNow1Click();
    void Delete1Click();
    void PopupMenu1Popup();
    void BitBtn1Click();
    void BitBtn2Click();

    // The texts of one row: "Mailbox", "Type" (the kinds joined by ", "), "When" and the
    // column without caption.
    static std::vector<std::string> RowTexts(const CMailBoxNotify& notify);
    // The kinds that are set, in the window's order.
    static std::string KindsText(const CMailBoxNotify& notify);

    QTreeWidget* ListView1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* ExecuteNow1 = nullptr;
    QAction* Delete1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Help

private:
    // The selected row's notification, or null (also when it has left the queue).
    CMailBoxNotify* selectedNotify() const;
    CMailBoxNotifies* queue_ = nullptr;
};
