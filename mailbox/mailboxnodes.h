#pragma once

// The mailboxes of one profile: a list for quick walks, an XML item tree whose nesting is the
// mailbox hierarchy (main mailboxes on top, sub mailboxes below) and which is stored as
// "MailBoxes.xml", an index from GUID to mailbox, and the small pictures the mailbox window
// shows. The tree made last is the process-wide tree that FindMailboxByGUID searches.

#include "foundation/core/xmlwrap.h"
#include "mailbox/mailboxnode.h"

#include <QImage>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CCallRecordList;

// One node of the tree view that shows the mailboxes; it carries its mailbox's item node.
class CMailboxViewNode {
public:
    virtual ~CMailboxViewNode() = default;
    virtual CTreeNode* Data() const = 0;
    virtual std::string Text() const = 0;
};

// The mailbox window's tree view as the mailbox tree fills and changes it.
class CMailboxTreeView {
public:
    virtual ~CMailboxTreeView() = default;
    virtual void Clear() = 0;
    // A new node with the text and data, the last child of the parent (top level for none).
    virtual CMailboxViewNode* AddNode(CMailboxViewNode* parent, const std::string& text,
                                      CTreeNode* data) = 0;
    // The children of a node in view order (the top level for none).
    virtual std::vector<CMailboxViewNode*> Children(CMailboxViewNode* parent) const = 0;
    // Moves the node with its subtree to the end of the parent's children (top level for none).
    virtual void MoveNode(CMailboxViewNode* node, CMailboxViewNode* newParent) = 0;
};

class CMailBoxNodes {
public:
    // Empty; becomes the process-wide tree.
    CMailBoxNodes();
    // Saves first when modified; no longer the process-wide tree.
    ~CMailBoxNodes();
    CMailBoxNodes(const CMailBoxNodes&) = delete;
    CMailBoxNodes& operator=(const CMailBoxNodes&) = delete;

    // The tree made last that still exists, or none.
    static CMailBoxNodes* ProcessTree();

    // The profile whose settings new mailboxes read ("Default" until set).
    void SetProfile(const std::string& profile) { profile_ = profile; }
    const std::string& Profile() const { return profile_; }

    // Frees the pictures, destroys every mailbox, empties the item tree and the index.
    void Clear();
    // Reads the file. A missing or empty file, or one without mailboxes, gives the two start
    // mailboxes, saved to the file; a damaged file is first renamed aside. Always true.
    bool Load(const std::string& fileName);
    // Writes the file; a tree without mailboxes is an empty file. False on failure.
    bool Save(const std::string& fileName);

    int Count() const { return static_cast<int>(list_.size()); }
    // None when the index is not below the count.
    CMailBoxNode* Items(int index) const;
    CMailBoxNode* FindByGUID(const std::string& guid) const;

    // A new mailbox below the parent node (a main mailbox for none); its node.
    CTreeNode* NewMailbox(CTreeNode* parent);
    // Takes the mailbox out of the list and the index and destroys it; false when it is not
    // in the list.
    bool RemoveMailbox(CMailBoxNode* mailbox);
    // Removes the node's mailbox and those of its whole subtree, then the node with its
    // subtree; false for none or a node that is not in the tree.
    bool DeleteMailbox(CTreeNode* node);
    // Moves the dragged mailbox below the target (asking whether it is meant as a sub mailbox
    // when the target is a main mailbox); false when either has no parent, or when the target
    // is the dragged mailbox or lies below it.
    bool MoveMailbox(CMailboxTreeView* view, CMailboxViewNode* dragged, CMailboxViewNode* target);

    void FillTreeView(CMailboxTreeView* view);
    CMailboxViewNode* AddToTreeView(CMailboxTreeView* view, CTreeNode* node);
    // The view node that carries the item node, or none.
    static CMailboxViewNode* FindViewNode(CMailboxTreeView* view, const CTreeNode* node);

    // The picture index for a picture file, -1 for none.
    int AddPicture(const std::string& fileName);
    // Picture 0 shows this picture (the default picture for an index below 0).
    void SetCurrentPicture(int index);
    // Picture 0 is the current picture; 32 by 32 pixels each. Empty while no mailbox has one.
    const std::vector<QImage>& Pictures() const { return pictures_; }
    const std::vector<std::string>& PictureNames() const { return pictureNames_; }

    // Recounts every mailbox's unheard messages among the process's call records.
    void CountMessages();
    void CountMessages(const CCallRecordList* records);
    // The main mailbox active now, the one that takes a call that names no mailbox: among the
    // main mailboxes in the file's order, a date range or a weekly time that is not always
    // active wins at once; else, with the fallback, the first one active at all times. The
    // mailbox window marks this one and the messenger starts in it; how a view sorts its rows
    // does not change it.
    CMailBoxNode* ActiveMailbox(bool fallback);
    // Points greetings and pictures at copies in the data folder's "Greetings" and "Images";
    // true when a path changed.
    bool RelocateFiles();
    // The items a combo box lists for the mailboxes, in list order ("This mailbox" for the
    // mailbox of thisGuid); the index of the last one whose GUID is the wanted one, -1 for none.
    int FillComboBox(const std::string& thisGuid, std::vector<std::string>& items,
                     const std::string& wantedGuid) const;

    CXMLWrap& XML() { return *xml_; }
    CTreeNode* Root() { return xml_->Root(); }
    // The item node that carries the mailbox, or none.
    CTreeNode* NodeOf(const CMailBoxNode* mailbox);
    static CMailBoxNode* MailboxOf(const CTreeNode* node);

    // Set by the main window when its call records change; cleared by CountMessages.
    bool RecountFlag = false;
    // Set by the owner after a change; cleared by every save.
    bool ModifiedFlag = false;
    // The root item "addstr", kept and written back.
    std::string RootText;
    // The file of the last load.
    std::string FileName;
    // The view filled last (not owned).
    CMailboxTreeView* TreeView = nullptr;

private:
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    void readNode(CTreeNode* node);
    void makeStartMailboxes();
    void uniqueGuid(CMailBoxNode* mailbox);
    void collectMailboxes(CTreeNode* node, std::vector<CMailBoxNode*>& out);
    void freePictures();

    std::string profile_ = "Default";
    std::vector<std::unique_ptr<CMailBoxNode>> list_;
    std::map<std::string, CMailBoxNode*, NoCase> index_;
    std::unique_ptr<CXMLWrap> xml_;
    QImage defaultPicture_;
    bool picturesMade_ = false;
    std::vector<QImage> pictures_;
    std::vector<std::string> pictureNames_;
};

// The mailbox of the GUID in the process-wide tree; none without a tree.
CMailBoxNode* FindMailboxByGUID(const std::string& guid);
