#pragma once

// The phone book of one profile: a tree of folders and entries (CContact) held as an item
// tree stored in the profile's "Contacts.xml", and two sorted indexes (numbers, names) through
// which every incoming call is matched to an entry. The process keeps one store per profile
// (ForProfile), shared by every window that shows the phone book and by the mailboxes; it
// signals each change so that the holders stay in step. User-interface thread only.
//
// Keys: an entry identified by number (Key 0) is indexed under its number key (the characters
// '0'-'9', '?' and '*' of Number); one identified by name under its RealName without blanks
// at the ends. Keys order by group (empty, then beginning with '?' or '*', then the rest), then
// by bytes with ASCII letters folded. Keys that hold '?' or '*' are wildcard keys: exact
// lookups never see them, the wildcard stage tries them all in that order. Among equal keys
// the entry read first answers.

#include "contacts/contact.h"
#include "foundation/core/xmlwrap.h"
#include "mailbox/seams.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CVersion;
class CFileName;
class QTreeWidget;
class QTreeWidgetItem;

class CContacts : public QObject, public PhoneBookLookup {
    Q_OBJECT
public:
    enum class KeyKind { Number, Name };

    // Data roles of the items FillTree and ListDuplicates make: the folder node or the entry
    // (as a pointer), and the state image (1: a common folder).
    static constexpr int kDataRole = 0x0100;       // Qt::UserRole
    static constexpr int kStateImageRole = 0x0101; // Qt::UserRole + 1

    CContacts();
    ~CContacts() override;

    // The process's one store of the profile, loaded on first use; older phone books of the
    // profile are converted first when it has no "Contacts.xml" yet. A profile that cannot name
    // a file gives a store of its own that is tied to no file.
    static std::shared_ptr<CContacts> ForProfile(const std::string& profile);
    // The process's one store of the file, loaded on first use.
    static std::shared_ptr<CContacts> ForFile(const std::string& path);
    // Converts the profile's older phone books into its phone book when that does not exist.
    static void ConvertOlderFiles(const CFileName& names);

    // Loads the file (a missing or empty one gives the folder "My Contacts"; a damaged one is
    // moved aside as "<file>.bad-<yyyyMMdd-HHmmss>" and reported). Always 1.
    int Load(const std::string& path);
    // Loads the file last loaded again.
    int Reload();
    // 1 when written, else 0 (the modified flag then stays set). Without a path: the file last
    // loaded.
    int Save(const std::string& path);
    int Save();
    const std::string& FileName() const { return path_; }
    bool Modified() const { return modified_; }
    void SetModified(bool on) { modified_ = on; }

    CTreeNode* Root() { return xml_.Root(); }
    // The record of a node (entry or common folder), or none; whether a node is a folder.
    static CContact* RecordOf(const CTreeNode* node);
    static bool IsFolder(const CTreeNode* node);

    // A folder after the node (under its parent; under the root when none), and a folder
    // under the node (the root when none).
    CTreeNode* AddFolder(CTreeNode* node, const std::string& name);
    CTreeNode* AddChildFolder(CTreeNode* node, const std::string& name);
    // A copy of the template (new ThisGUID) filed under the folder, or under the first
    // top-level folder ("Numbers" made when there is none); indexed, not saved.
    CContact* AddContact(CTreeNode* folder, const CContact* templ);
    bool DeleteContact(CContact* entry);
    // A copy of the record (new ThisGUID) becomes the folder's settings record, in place of the
    // one it had; the copy, or none when the node is no folder.
    CContact* SetFolderRecord(CTreeNode* folder, const CContact* record);
    // Destroys every record of the subtree, then the subtree.
    bool DeleteNode(CTreeNode* node);
    void Clear();
    // Moves the dragged folder (asking through ContactsHooks::question when the target is a
    // top-level folder); false when nothing moved.
    bool MoveFolder(QTreeWidgetItem* dragged, QTreeWidgetItem* target);
    // After the entry's key or key text changed.
    void Reindex(CContact* entry);
    // Tells the holders that the node (or its record) changed.
    void NotifyChanged(CTreeNode* node);

    // The caller's entry: by number first when the number holds a digit other than 0, else by
    // name first; then the wildcard keys. An entry of the store, the temporary copy (valid
    // until the next lookup that reaches the wildcard stage, a delete or a reload), or none.
    CContact* FindCaller(const std::string& name, const std::string& number);
    CContact* FindByName(const std::string& name);
    CContact* FindByNumber(const std::string& number);
    CContact* FindWildcard(const std::string& name, const std::string& number);
    // The temporary copy of the last wildcard match, or none.
    const CContact* TemporaryCopy() const { return temporary_.get(); }
    // The search key matches the index key: position by position, letters folded; '?' of the
    // index key matches any one character, '*' any rest; a search key matches the keys it
    // begins. Only the index key carries wildcards.
    static bool Match(const std::string& searchKey, const std::string& indexKey);
    static std::string NumberKey(const std::string& number);
    static std::string NameKey(const std::string& realName);
    // The one order of both indexes (<0, 0, >0).
    static int CompareKeys(const std::string& a, const std::string& b);

    CContact* FindByGuid(const std::string& id);
    CTreeNode* FindFolder(const std::string& name);
    CTreeNode* FindNode(const CContact* record);
    CTreeNode* FindParent(const CTreeNode* node);

    bool HasDuplicates(KeyKind kind);
    // Rows: caption, number, reason; data the entry. Returns the list's number of rows.
    int ListDuplicates(QTreeWidget* list, KeyKind kind, bool clearMarks);
    void ClearMarks();
    void FillTree(QTreeWidget* tree);

    // The mailboxes' seam: the caller's entry as a value the messenger keeps for the call.
    std::optional<PhoneBookEntry> CallerEntry(const std::string& name,
                                              const std::string& number) override;

signals:
    // After every change below the node (the root for a load).
    void Changed(CTreeNode* node);
    // Before the node's subtree and its records are freed.
    void AboutToRemove(CTreeNode* node);
    void AboutToReload();
    void Reloaded();

private:
    struct IndexEntry {
        std::string key;
        CContact* entry;
    };
    using Index = std::vector<IndexEntry>;

    void readNode(CTreeNode* node, CTreeNode* parent);
    void index(CContact* entry);
    void unindex(const CContact* entry);
    void sortIndexes();
    CContact* findExact(const Index& list, const std::string& key, std::int32_t wantedKey) const;
    void freeRecords(CTreeNode* node);
    void dropTemporary() { temporary_.reset(); }
    CTreeNode* newFolder(CTreeNode* parent, const std::string& name);

    CXMLWrap xml_;
    std::string path_;
    bool modified_ = false;
    bool loading_ = false;
    std::unique_ptr<CVersion> version_;
    std::unordered_map<const CContact*, std::unique_ptr<CContact>> records_;
    Index numbers_, numberWildcards_, names_, nameWildcards_;
    std::unique_ptr<CContact> temporary_;
};
