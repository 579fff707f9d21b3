#pragma once

// The contacts chooser: the address book's containers, contacts and addresses on the left, the
// chosen ones on the right; OK hands the chosen contacts, each once, to the owner. It has a mail
// session of its own and fills half a second after it was made.

#include "MAPI/mapilists.h"
#include "platform/clock.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class CMAPIEX;
class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TContactsForm : public QWidget {
public:
    // (event, contact, Param1, Param2, Param3, owner data)
    using EventCallback = std::function<void(int, const CMAPIContactNode*, int, int,
                                             const std::string&, void*)>;
    static constexpr int kAddEvent = 3;

    explicit TContactsForm(QWidget* parent = nullptr);
    ~TContactsForm() override;

    QWidget* Panel1 = nullptr;
    QWidget* TreeView1Panel = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QPushButton* AddButton = nullptr;
    QWidget* Panel4 = nullptr;
    QWidget* TreeView2Panel = nullptr;
    QTreeWidget* TreeView2 = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QMenu* TreeView1Menu = nullptr;
    QAction* AddMenu = nullptr;
    QAction* TreeView1PropertiesMenu = nullptr;
    QMenu* TreeView2Menu = nullptr;
    QAction* Delete1 = nullptr;
    platform::Timer PopulateContactsTimer;

    std::unique_ptr<CMAPIEX> Session;
    std::unique_ptr<CMAPIContactNodes> SourceContacts;
    // The chosen contacts after OK: every contact once (by entry id), containers flattened.
    std::unique_ptr<CMAPIContactNodes> ChosenContacts;
    EventCallback Callback;
    void* OwnerData = nullptr;

    void PopulateContactsTimerTimer();
    void FillSourceTree(QTreeWidgetItem* parent, CMAPIContactNodes& nodes);
    void AddContactItem(QTreeWidgetItem* parent, CMAPIContactNode& node);
    QTreeWidgetItem* FindTreeItem(QTreeWidget* tree, const std::string& entryIdText) const;
    void AddMenuClick();
    void AddToChosen(const CMAPIContactNode& node, QTreeWidgetItem* parent);
    void Delete1Click();
    void OKButtonClick();
    void TreeView1PropertiesMenuClick();
    void TreeView1MenuPopup();
    // Siblings only: containers first, then the texts byte by byte.
    static bool TreeView1Less(const QTreeWidgetItem* a, const QTreeWidgetItem* b);
    void SortSourceTree();

    // The node of an item (none for an address item).
    CMAPIContactNode* NodeOf(const QTreeWidgetItem* item) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fire(int event, const CMAPIContactNode* contact, int p1);
    void forgetChosen(QTreeWidgetItem* item);
    QTreeWidgetItem* addAddressItems(QTreeWidgetItem* item, const CMAPIContactNode& node);
    std::map<const QTreeWidgetItem*, CMAPIContactNode*> sourceNodes_;
    std::map<const QTreeWidgetItem*, std::unique_ptr<CMAPIContactNode>> chosenNodes_;
    bool closing_ = false;
};

// The details dialog of one contact: its name, the four numbers and its addresses. True after
// OK with the node edited.
bool RunContactDetailsDialog(CMAPIContactNode& node);
