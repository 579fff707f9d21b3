#pragma once

// A tree of named text values kept in memory and stored as an XML document. Every node element
// holds one element per item (its name as the element name, its value as the text), then one
// "CHILD" element per child node. Saves go through a temporary file and a rename, so a failed
// save keeps the old file; a file that could not be read is never saved over (see ReadStatus).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One name/value pair. Names are compared without regard to ASCII letter case.
class CTreeItem {
public:
    CTreeItem() = default;
    CTreeItem(std::string name, std::string value)
        : Name(std::move(name)), Value(std::move(value)) {}

    // The value as a decimal integer; 0 when it is not one.
    int AsInt() const;
    // The value as a decimal fraction with "." or ","; 0.0 when it is not one.
    double AsFloat() const;

    std::string Name;
    std::string Value;
};

class CTreeNode {
public:
    CTreeNode() = default;
    ~CTreeNode();
    CTreeNode(const CTreeNode&) = delete;
    CTreeNode& operator=(const CTreeNode&) = delete;

    // Items.
    CTreeItem* GetTagItem(std::string_view name);
    CTreeItem* GetItem(int index);
    int ItemCount() const { return static_cast<int>(items_.size()); }
    // Sets the value of the item of that name (which keeps its spelling) or appends a new one.
    // None when the name cannot be an element name ("a b", "", "CHILD").
    CTreeItem* AddItem(std::string_view name, std::string_view value);
    bool SetItem(std::string_view name, std::string_view value);
    // Appends an item with no name and no value; an item still without a name is not saved.
    CTreeItem* NewItem();
    std::string GetString(std::string_view name) const;
    int GetInt(std::string_view name) const;
    // Missing: the default. Empty: the default, which is also stored in the item.
    int GetIntValue(std::string_view name, int defaultValue);
    double GetFloat(std::string_view name) const;
    void SetName(std::string_view name) { AddItem("Name", name); }
    std::string GetName() const { return GetString("Name"); }
    void ClearItems();

    // Children. A node taken out with RemoveChild belongs to the caller, who either deletes it
    // or hands it to InsertChild of another node.
    CTreeNode* AddChild();
    // Puts a free node (made with new, or taken out with RemoveChild) first among the children
    // and takes ownership of it. None for a node that still belongs somewhere, or for this node
    // or one of its ancestors.
    CTreeNode* InsertChild(CTreeNode* node);
    CTreeNode* GetChild(int index);
    int ChildCount() const { return static_cast<int>(children_.size()); }
    bool RemoveChild(CTreeNode* node);
    bool DeleteChild(CTreeNode* node);
    void ClearChildren();

    // This node or the first one below it (depth first, in child order) with that user data.
    CTreeNode* FindData(const void* data);
    // The node whose child list holds the node: this one or the first one below it.
    CTreeNode* FindParent(const CTreeNode* node);

    // Free for the owner; not saved.
    void* UserData = nullptr;
    std::int32_t UserNumber = 0;
    // The element name of the node in the file.
    std::string Tag = "CHILD";

private:
    friend class CXMLWrap;
    friend struct XMLTreeIO;

    CTreeItem* findItem(std::string_view name) const;
    CTreeItem* appendItem(std::string_view name, std::string_view value);
    CTreeNode* appendChild(std::unique_ptr<CTreeNode> node);

    std::vector<std::unique_ptr<CTreeNode>> children_;
    std::vector<std::unique_ptr<CTreeItem>> items_;
    CTreeNode* parent_ = nullptr;
    // Set while something (a parent or a wrapper) owns the node.
    bool owned_ = false;
};

// What the last ReadXML of a wrapper found.
enum class XMLReadStatus {
    None,    // nothing read yet
    Loaded,  // the file was read into the tree
    Missing, // no file, an empty file, or a document without content
    Damaged, // a file that could not be read: never saved over (rename it aside first)
};

class CXMLWrap {
public:
    CXMLWrap();
    ~CXMLWrap();
    CXMLWrap(const CXMLWrap&) = delete;
    CXMLWrap& operator=(const CXMLWrap&) = delete;

    // The root node, tagged "ROOT" until a file says otherwise.
    CTreeNode* Root() { return root_.get(); }
    const CTreeNode* Root() const { return root_.get(); }

    // Destroys every child and item of the root; the root keeps its tag.
    void Clear();
    CTreeNode* FindData(const void* data);
    // None for the root itself.
    CTreeNode* FindParent(const CTreeNode* node);
    // Deletes the node with its subtree from its parent; false when it is not in the tree.
    bool DeleteNode(CTreeNode* node);

    // Writes the tree to the file through a temporary file in the same folder (mode 0600) and
    // a rename. False, with the old file untouched, when anything fails, and while the file is
    // one that this wrapper read as damaged.
    bool SaveXML(const std::string& fileName);
    // Reads the file into the tree; without keep the tree is emptied first. With keep the
    // file's child nodes come after the ones in the tree, its root items update or extend the
    // root's items, and its root tag replaces the root's tag. A failed read leaves the tree
    // empty (unchanged with keep); ReadStatus tells a missing file from a damaged one.
    bool ReadXML(const std::string& fileName, bool keep = false);
    XMLReadStatus ReadStatus() const { return readStatus_; }
    // Adds the document of the other file under the root of the file (only its first child
    // element when the other root is "ROOT") and saves the file. The tree is emptied; the text
    // is not used.
    bool Combine(const std::string& fileName, const std::string& otherFileName,
                 const std::string& text = {});

private:
    friend struct XMLTreeIO;
    struct FileId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const FileId&) const = default;
    };
    bool isDamagedFile(const std::string& path) const;

    std::unique_ptr<CTreeNode> root_;
    XMLReadStatus readStatus_ = XMLReadStatus::None;
    // Files this wrapper read as damaged, while they stay as they were.
    std::vector<FileId> damaged_;
};

// Moves a file that a wrapper read as damaged aside, as "<file>.bad-<yyyyMMdd-HHmmss>" (local
// time of the program's clock), so that it is never saved over and the user can look at it;
// logs the move with the kind of document ("mailboxes", "phone book"). The new name, or "" when
// it could not be moved.
std::string MoveDamagedFileAside(const std::string& fileName, const std::string& what);
