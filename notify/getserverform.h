#pragma once

// The LAN target dialog: the tree of targets with their selection, the message template and a
// test send; it edits one target file.

#include "notify/netclass.h"
#include "notify/netnotify.h"
#include "platform/clock.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TGetServerForm : public QDialog {
    Q_OBJECT
public:
    explicit TGetServerForm(QWidget* parent = nullptr);
    ~TGetServerForm() override;

    // 1 the ring notification, 2 a mailbox's or a remote option's notification.
    void SetMode(int mode) { Mode = mode; }
    // The dialog works on a copy; its TargetFile is the file edited.
    void SetNotify(const CNetNotify& notify);

    QToolButton* RefreshButton = nullptr;
    QToolButton* TestButton = nullptr;
    QToolButton* DetailsButton = nullptr;
    QGroupBox* MessageGroup = nullptr;
    QPlainTextEdit* TemplateMemo = nullptr;
    QPushButton* DefaultButton = nullptr;
    QGroupBox* TargetsGroup = nullptr;
    QTreeWidget* TargetsTree = nullptr;
    QLabel* NoteLabel = nullptr;
    QPlainTextEdit* DetailsMemo = nullptr;
    QLabel* LegendLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    // Names the selected targets a refresh no longer found.
    QLabel* DroppedLabel = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;
    QMenu* TreeMenu = nullptr;
    QAction* SelectItem = nullptr;
    QAction* DeleteItem = nullptr;
    QAction* AddHostItem = nullptr;
    QAction* RemoveHostItem = nullptr;

    int Mode = 1;
    std::unique_ptr<CNetNotify> Notify;
    // Where OK saves (empty: Notify's TargetFile); read first when it exists.
    std::string WorkFile;
    CNetworkContainer Container;
    // Asks for a typed host's name (tests answer it); empty: the text prompt.
    std::function<bool(std::string& name)> AskHostName;

    void RefreshClick();
    void TestClick();
    void DetailsClick();
    void DefaultClick();
    void OKClick();
    void SelectClick();
    void DeleteClick();
    void AddHostClick();
    void RemoveHostClick();
    // The typed host joins the domain "hosts" and the file's extra names.
    void AddHost(const std::string& name);

    // The node of a tree row, and the row of a node.
    CNetEnums* NodeOf(QTreeWidgetItem* item) const;
    QTreeWidgetItem* ItemOf(const CNetEnums* node) const;
    bool Enumerating() const { return enumerating_; }
    // The threads the dialog started that still run.
    int RunningThreads() const { return static_cast<int>(threads_.size()); }
    // The dropped targets of the last refresh.
    std::vector<std::string> Dropped;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    std::string text(int n) const;
    std::string defaultTemplate() const;
    void fillTree();
    void addItems(QTreeWidgetItem* parent, CNetEnums& node);
    void updateStates();
    void updateButtons();
    void updateMenu();
    void addDetail(const std::string& line);
    void startThread(const std::shared_ptr<CNetThread>& thread);
    void netEvent(int type, int step, const std::string& text, CNetRequestItem* request);
    void takeNetwork(CNetRequestItem* request);
    void stopThreads();

    bool shownOnce_ = false;
    bool enumerating_ = false;
    platform::Timer populateTimer_;
    std::vector<std::shared_ptr<CNetThread>> threads_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
