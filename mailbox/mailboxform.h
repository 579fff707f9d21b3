#pragma once

// The mailbox window: the profile's mailbox tree with captions, pictures and state images, the
// timed password log-on, the commands that make, copy and delete mailboxes, the new-message
// alerts of the announcement queue, the greeting check, and the reports to the main window.
// Messages dragged from the incoming call list are copied or moved onto a mailbox; mailboxes
// are moved by dragging them inside the tree; older mailbox files and call histories are
// imported; and one mailbox can be made per wave file of a folder.

#include "foundation/core/registry.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/seams.h"
#include "platform/clock.h"

#include <QPoint>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QTextEdit;
class QPushButton;
class TMailBoxForm;
class TSAPIX;

// --- Dialogs the window opens, made by the settings dialogs through MailboxHooks
// ------------------

// The mailbox properties dialog. The window sets the fields, then shows it; 1 means the user
// accepted and the changes are in the mailbox, anything else leaves the mailbox as it was.
class MailboxPropertiesDialog {
public:
    virtual ~MailboxPropertiesDialog() = default;
    virtual int ShowModal() = 0;

    CMailBoxNode* MailBox = nullptr;
    CMailBoxNodes* MailBoxes = nullptr;
    std::string Profile;
    TSAPIX* Speech = nullptr;
    int WaveOutId = -1;
    int WaveInId = 0;
    int Level = 0; // of the mailbox's node in the tree view; 0 for a main mailbox
};
// Without MailboxHooks::mailBoxProperties the properties command does nothing.

// "Auto generate mailboxes based on file": on OK (1) Folder holds the chosen folder.
class MailboxImportDialog {
public:
    virtual ~MailboxImportDialog() = default;
    virtual int ShowModal() = 0;

    std::string Folder;
};

// --- Choosers and the password prompt ------------------------------------------------------------

// An open-file question (MailboxHooks::fileChooser): the chosen file, "" when cancelled.
struct MailBoxFileRequest {
    std::string Title;
    std::string Filter; // "Old Mailbox File(*.cmb)|*.cmb"
    std::string StartFolder;
};

// --- Drag and drop
// --------------------------------------------------------------------------------

// Calls dragged from the incoming list: the records' ids, in list order.
inline constexpr const char* kCallRecordsMimeType = "application/x-dovrin-call-records";
// A mailbox dragged inside the tree: this process, the window and the mailbox's GUID.
inline constexpr const char* kMailboxMimeType = "application/x-dovrin-mailbox";

// What the incoming list puts into its drag.
QMimeData* NewCallRecordsMimeData(const std::vector<std::int32_t>& ids);
// The ids of a call drag; empty for any other data.
std::vector<std::int32_t> CallRecordIds(const QMimeData* data);
// What the tree puts into the drag of one of its mailboxes.
QMimeData* NewMailboxMimeData(const TMailBoxForm* form, const std::string& guid);

// --- The tree view
// ---------------------------------------------------------------------------------

class TMailBoxTreeWidget;

// One row of the tree: its mailbox's item node and a state image (0 = none, 1 to 4).
class TMailBoxTreeItem : public QTreeWidgetItem, public CMailboxViewNode {
public:
    TMailBoxTreeItem(CTreeNode* data, const std::string& text);
    CTreeNode* Data() const override { return data_; }
    std::string Text() const override;
    CMailBoxNode* MailBox() const;
    TMailBoxTreeItem* ParentItem() const;

    int StateImage = 0;
    int ImageIndex = -1;

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    CTreeNode* data_;
};

class TMailBoxTreeWidget : public QTreeWidget, public CMailboxTreeView {
    Q_OBJECT
public:
    explicit TMailBoxTreeWidget(TMailBoxForm* form);

    void Clear() override;
    CMailboxViewNode* AddNode(CMailboxViewNode* parent, const std::string& text,
                              CTreeNode* data) override;
    std::vector<CMailboxViewNode*> Children(CMailboxViewNode* parent) const override;
    void MoveNode(CMailboxViewNode* node, CMailboxViewNode* newParent) override;

    // Every row in view order, depth first.
    std::vector<TMailBoxTreeItem*> AllItems() const;
    TMailBoxTreeItem* TopItem() const;
    TMailBoxTreeItem* Selected() const;
    TMailBoxTreeItem* ItemAtPoint(const QPoint& viewportPoint) const;
    TMailBoxForm* Form() const { return form_; }

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TMailBoxForm* form_;
};

// --- The window
// -------------------------------------------------------------------------------------

class TMailBoxForm : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kTimerMs = 3000;
    static constexpr std::int64_t kImageRefreshSeconds = 60;
    static constexpr std::int64_t kLogOnSeconds = 900;
    static constexpr std::int64_t kPromptBlockSeconds = 3;
    static constexpr std::int64_t kGreetingCheckSeconds = 5;
    static constexpr int kPasswordTries = 15;

    // Sort modes ("MBSort").
    static constexpr int kSortByName = 1;
    static constexpr int kSortByKey = 2;

    explicit TMailBoxForm(QWidget* parent = nullptr);
    // Writes "MBSort" and "HelpPanel", destroys the tree (which saves itself when changed) and
    // deletes the backup copy of the mailboxes file.
    ~TMailBoxForm() override;

    // Set by the owner before Open.
    void* OwnerValue = nullptr;
    std::string Profile = "Default";
    int WaveInId = 0;
    int WaveOutId = -1;
    TSAPIX* Speech = nullptr; // not owned
    MailBoxFormCallback Callback = nullptr;
    // The main window's incoming call list, the source of dragged calls (not owned).
    IncomingCallRows* IncomingList = nullptr;
    // Set by the owner once the program folder is known: each load points greetings and
    // pictures at the data folder (the data may come from another folder or a restore).
    bool RelocateOnLoad = false;

    // Keeps the path, offers the backup copy when it differs, makes a new empty tree and
    // reads the window's settings; the first timer tick after now + 1 loads the tree.
    void Open(const std::string& path);
    // Reloads the tree from the file (after a restore of the user's data).
    void LoadMailBoxes();
    CMailBoxNodes* MailBoxes() const { return tree_.get(); }
    CMailBoxNode* ActiveMailBox();
    void RefreshTree() { UpdateTreeImages(); }

    const std::string& SelectedGUID() const { return selectedGuid_; }
    const std::string& ExclusiveGUID() const { return exclusiveGuid_; }
    const std::string& MailBoxFile() const { return mailboxFile_; }
    // 0x00BBGGRR; 0 while the shade is off.
    std::int32_t ShadeColor() const { return shadeColor_; }
    bool ShadeOn() const { return shade_; }
    int SortMode() const { return sortMode_; }
    // The tree's background as 0x00BBGGRR.
    std::int32_t TreeColor() const;
    void SetTreeColor(std::int32_t color);
    // The shade of a background colour: each of the three colour bytes times 0.9375, at least
    // 128, the top byte kept.
    static std::int32_t ShadeOf(std::int32_t color);

    // Operations.
    void UpdateTreeImages();
    void UpdateLegend();
    void RefreshCaptions();
    void UpdateAlert(CMailBoxNode* mailbox, bool force);
    void ApplyListLook();
    bool SaveMailBoxes();
    void CheckGreetings();
    bool EditProperties(TMailBoxTreeItem* item);
    bool PasswordOK(TMailBoxTreeItem* item, bool withoutPrompt);
    bool LogOn(TMailBoxTreeItem* item, bool withoutPrompt);
    void SetLoggedOn(bool on, TMailBoxTreeItem* item);
    void LogOff(bool all);
    void ShareLogOns();
    void DropInheritedSecurity(TMailBoxTreeItem* item);
    void CopyOrMoveMessages(bool copy);
    void SortTree();

    // Event handlers.
    void TreeView1Change(TMailBoxTreeItem* item);
    int TreeView1Compare(const TMailBoxTreeItem* a, const TMailBoxTreeItem* b) const;
    void TreeView1DblClick();
    void TreeView1KeyPress(char key);
    // Whether the node under the mouse may be selected.
    bool TreeView1MouseDown(TMailBoxTreeItem* item);
    bool TreeView1DragOver(const QMimeData* data, const QPoint& point);
    void TreeView1DragDrop(const QMimeData* data, const QPoint& point);
    void PopupMenu1Popup();
    void NewMailBoxMenuClick();
    void NewMainMailboxMenuClick();
    void DeleteMenuClick();
    void ExclusivelyActiveMenuClick();
    void LogOffMenuClick() { LogOff(true); }
    void StopAudioNotificationMenuClick();
    void CopyMenuClick();
    void PasteMenuClick();
    void ColorMenuClick();
    void UseAlternateShadeMenuClick();
    void FontMenuClick();
    void LegendMenuClick();
    void SortByNameMenuClick();
    void SortByKeyMenuClick();
    void TestMenuClick();
    void ForceToVoiceMailNowClick();
    void ImportOldMailboxesMenuClick();
    void OldCallHistoryMenuClick();
    void AutoCreateMenuClick();
    void PropertiesMenuClick();
    void LogOffButtonClick() { LogOff(true); }
    void Copy1Click() { CopyOrMoveMessages(true); }
    void Move1Click() { CopyOrMoveMessages(false); }
    void UpdateTreeImagesTimeTimer();

    // Controls, named as objectName.
    QWidget* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    TMailBoxTreeWidget* TreeView1 = nullptr;
    QListWidget* LegendListView = nullptr;
    QWidget* Panel2 = nullptr;
    QTextEdit* Memo1 = nullptr;
    QPushButton* LogOutButton = nullptr;
    platform::Timer UpdateTreeTime;

    QMenu* PopupMenu1 = nullptr;
    QMenu* New1 = nullptr;
    QAction* NewMailBoxMenu = nullptr;
    QAction* NewMainMailboxMenu = nullptr;
    QAction* DeleteMenu = nullptr;
    QAction* ExclusivelyActiveMenu = nullptr;
    QAction* LogOffMenu = nullptr;
    QAction* StopAudioNotificationMenu = nullptr;
    QAction* CopyMenu = nullptr;
    QAction* PasteMenu = nullptr;
    QMenu* View1 = nullptr;
    QMenu* Color = nullptr;
    QAction* ColorMenu = nullptr;
    QAction* UseAlternateShadeMenu = nullptr;
    QAction* FontMenu = nullptr;
    QAction* LegendMenu = nullptr;
    QMenu* Sort1 = nullptr;
    QAction* SortByNameMenu = nullptr;
    QAction* SortByKeyMenu = nullptr;
    QAction* TestMenu = nullptr;
    QAction* ForceToVoiceMailNow = nullptr;
    QMenu* Import1 = nullptr;
    QAction* ImportOldMailboxesMenu = nullptr;
    QAction* OldCallHistoryMenu = nullptr;
    QAction* AutoCreateMenu = nullptr;
    QAction* PropertiesMenu = nullptr;
    QMenu* LegendPopupMenu = nullptr;
    QAction* Hide1 = nullptr;
    QMenu* DragDropMenu = nullptr;
    QAction* Copy1 = nullptr;
    QAction* Move1 = nullptr;

    // The state images 1 to 4.
    // The state picture (1 to 4) drawn at the pixel ratio.
    static QIcon StateIcon(int stateImage, qreal ratio = 1.0);
    // A row's decoration: the state slot and the picture slot, 16 pixels each, filled or empty.
    static constexpr int kSlot = 16;
    static QPixmap Decoration(int stateImage, const QImage* picture, qreal ratio);

private:
    std::int32_t send(MailBoxFormEvent event, const std::string& text,
                      CMailBoxNode* mailbox = nullptr);
    void buildControls();
    void buildMenus();
    CRegistry settings() const;
    TMailBoxTreeItem* itemOf(const CMailBoxNode* mailbox) const;
    void applyItemLook(TMailBoxTreeItem* item);
    void deleteItem(TMailBoxTreeItem* item);
    void newMailbox(bool below);
    bool isAccessible(const CMailBoxNode* mailbox) const;
    int itemLevel(const TMailBoxTreeItem* item) const;
    std::string backupPath() const;

    bool loading_ = false;
    bool shade_ = true;
    int sortMode_ = kSortByName;
    std::int64_t lastLogOn_ = 0;
    // Counts the tree loads: rows and mailboxes held across a modal wait are stale after one.
    std::uint64_t loadCount_ = 0;
    std::int64_t nextRefresh_ = 0;
    std::int64_t loadMoment_ = 0;
    std::string mailboxFile_;
    std::string selectedGuid_;
    std::string exclusiveGuid_;
    std::unique_ptr<CMailBoxNodes> tree_;
    std::string copiedGuid_; // the remembered node, by its mailbox
    QPoint dropPoint_;
    std::vector<std::int32_t> droppedIds_;
    std::int32_t shadeColor_ = 0;
    // Each look is drawn once: Qt's pixmap cache keeps every pixmap painted in a view, so a new
    // one per refresh would pile up there. By state, picture (-1 for the legend's state pictures)
    // and pixel ratio.
    std::map<std::tuple<int, qint64, qreal>, QIcon> decorations_;
};

// The moment of the next greeting check (seconds since 1970), 0 for none; one per process.
std::int64_t MailBoxGreetingCheckMoment();
