/*
 * Keeps a phone book file in memory as an item tree, with a record attached to each entry and to
 * common folders, and answers who a caller is. A node's UserNumber tells a folder from an entry
 * and its UserData points to the record, which records_ owns. Loading builds records and four
 * sorted indexes from the tree; saving writes the records back into the items first. Lookups go
 * from exact number or name to wildcards. Whoever changes an entry's key fields must call Reindex,
 * and a record leaves the indexes before it is freed.
 */
#include "contacts/contacts.h"

#include "contacts/hooks.h"
#include "foundation/core/convertxml.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/seams.h"
#include "foundation/core/tfile.h"
#include "platform/text.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_set>

namespace {

constexpr int kMaxProbes = 200; // an exact lookup never takes more (2^200 keys)
constexpr std::size_t kMaxNumberKey = 66;
constexpr std::uint32_t kMarkColour = 12632256;    // 192, 192, 192
constexpr std::uint32_t kMarkAltColour = 14737632; // 224, 224, 224

char fold(char c) {
    // Folds ASCII letters only, whatever the locale; bytes of UTF-8 letters pass unchanged.
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool isWildcard(char c) {
    return c == '?' || c == '*';
}

bool hasWildcard(const std::string& key) {
    return key.find_first_of("?*") != std::string::npos;
}

// Rank of a key in the sort order: empty keys, then keys that start with a wildcard, then the
// rest. "*5" therefore sorts before "15", and FindWildcard tries it earlier.
int keyGroup(const std::string& key) {
    if (key.empty()) return 0;
    return isWildcard(key[0]) ? 1 : 2;
}

bool equalFolded(const std::string& a, const std::string& b) {
    // Comparing the sizes first is a shortcut: CompareKeys gives 0 only for keys of equal length.
    return a.size() == b.size() && CContacts::CompareKeys(a, b) == 0;
}

// For numbers being looked up: unlike NumberKey it drops wildcards, so a caller's number cannot
// act as a pattern.
std::string digitsOf(const std::string& number) {
    std::string digits;
    for (char c : number)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// Reads back the node pointer that FillTree stored in the item. Not for the rows of
// ListDuplicates, which hold a record pointer under the same role.
void* itemNode(QTreeWidgetItem* item) {
    return item ? reinterpret_cast<void*>(item->data(0, CContacts::kDataRole).value<quintptr>())
                : nullptr;
}

// Visits a node before its descendants, and leaves out the starting node itself; freeRecords
// handles that one separately. The visitor must not add or remove children, as the loop goes by
// position.
template <class F> void walkNodes(CTreeNode* node, const F& visit) {
    for (int i = 0; i < node->ChildCount(); ++i) {
        CTreeNode* child = node->GetChild(i);
        visit(child);
        walkNodes(child, visit);
    }
}

// One store per phone-book file of the process.
std::map<std::string, std::weak_ptr<CContacts>>& sharedStores() {
    // Weak pointers, so the map keeps no store alive: a store goes with its last holder, and its
    // expired slot is swept out at the next request.
    static std::map<std::string, std::weak_ptr<CContacts>> stores;
    return stores;
}

} // namespace

// --- Keys and matching -------------------------------------------------------------------

int CContacts::CompareKeys(const std::string& a, const std::string& b) {
    const int ga = keyGroup(a), gb = keyGroup(b);
    if (ga != gb) return ga < gb ? -1 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether char is signed or not.
        const auto ca = static_cast<unsigned char>(fold(a[i]));
        const auto cb = static_cast<unsigned char>(fold(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Only the index key's wildcards count. "5551234" matches "555*" at the fourth character. The loop
// ends with the search key, so a search key that is the beginning of the index key matches too:
// "555" matches "5551". The other way round it fails: "5551" runs past the end of "555".
bool CContacts::Match(const std::string& searchKey, const std::string& indexKey) {
    // Without this an empty search key would skip the loop and match every index key.
    if (searchKey.empty()) return false;
    for (std::size_t i = 0; i < searchKey.size(); ++i) {
        if (i >= indexKey.size()) return false;
        if (indexKey[i] == '*') return true;
        if (indexKey[i] == '?') continue;
        if (fold(searchKey[i]) != fold(indexKey[i])) return false;
    }
    return true;
}

// Keeps digits and wildcards and drops the punctuation, so "+1 (555) 010-7" becomes "15550107" and
// "555-*" becomes "555*". The key stops at 66 characters.
std::string CContacts::NumberKey(const std::string& number) {
    std::string key;
    for (char c : number) {
        if ((c >= '0' && c <= '9') || isWildcard(c)) key += c;
        if (key.size() == kMaxNumberKey) break;
    }
    return key;
}

std::string CContacts::NameKey(const std::string& realName) {
    return platform::text::trim(realName);
}

// --- The store ---------------------------------------------------------------------------

CContacts::CContacts() = default;

CContacts::~CContacts() {
    // No signals from a store that is going: its holders are going too.
    blockSignals(true);
    Clear();
}

// Looks for an open store before converting, so a phone book already in use is handed out as it
// is.
std::shared_ptr<CContacts> CContacts::ForProfile(const std::string& profile) {
    CFileName names;
    if (!names.SetProfile(profile)) {
        WriteDebugLine("OTHR:No phone book file for the profile " + profile);
        // This store has no path, so Save() returns 0 until a file is loaded, and it is not
        // shared.
        return std::make_shared<CContacts>();
    }
    auto& stores = sharedStores();
    std::erase_if(stores, [](const auto& held) { return held.second.expired(); });
    if (auto it = stores.find(names.Contacts); it != stores.end())
        if (auto store = it->second.lock()) return store;
    ConvertOlderFiles(names);
    return ForFile(names.Contacts);
}

std::shared_ptr<CContacts> CContacts::ForFile(const std::string& path) {
    auto& stores = sharedStores();
    std::erase_if(stores, [](const auto& held) { return held.second.expired(); });
    if (auto it = stores.find(path); it != stores.end())
        if (auto store = it->second.lock()) return store;
    auto store = std::make_shared<CContacts>();
    store->Load(path);
    // Entered after loading; from here on, callers that ask for the same path get this store while
    // someone holds it. The path is compared as text.
    stores[path] = store;
    return store;
}

void CContacts::ConvertOlderFiles(const CFileName& names) {
    CTFile files;
    // An existing phone book ends the conversion, so the older files are not merged into it again
    // at later starts.
    if (files.FileExists(names.Contacts)) return;
    CConvertXML convert;
    // The phone book goes first, because the fax numbers are merged into its result.
    if (!names.PhoneBook.empty() && files.FileExists(names.PhoneBook))
        convert.ConvertOldPhoneBook(names.PhoneBook, names.Contacts);
    if (!names.FaxNumbers.empty() && files.FileExists(names.FaxNumbers)) {
        // The fax numbers merge into a phone book; a first start may have none yet.
        if (!files.FileExists(names.Contacts)) {
            CXMLWrap fresh;
            fresh.Root()->AddChild()->SetName("My Contacts");
            if (!fresh.SaveXML(names.Contacts)) return;
        }
        convert.ConvertOldFaxNumbers(names.FaxNumbers, names.Contacts);
    }
}

CContact* CContacts::RecordOf(const CTreeNode* node) {
    return node ? static_cast<CContact*>(node->UserData) : nullptr;
}

bool CContacts::IsFolder(const CTreeNode* node) {
    return node && node->UserNumber != 0;
}

// Replaces the contents with those of the file and returns 1 even when nothing could be read; the
// phone book then holds just the folder "My Contacts". Record and node pointers from before the
// call are no longer valid.
int CContacts::Load(const std::string& path) {
    // Sent while the old nodes and records still exist.
    emit AboutToReload();
    Clear();
    xml_.Clear();
    path_ = path;
    // Reset before reading, because readNode may set it again for records it had to complete.
    modified_ = false;
    if (!version_) version_ = std::make_unique<CVersion>();

    if (xml_.ReadXML(path)) {
        CTreeNode* root = xml_.Root();
        if (const std::string text = root->GetString("CVersion"); !text.empty()) {
            version_->SetStoredVersion(text);
        } else {
            // Without a version text the version comes from three separate numbers. It must be
            // known before the nodes are read, since readNode compares it.
            version_->StoredMajor = root->GetInt("MajorVer");
            version_->StoredMinor = root->GetInt("MinorVer");
            version_->StoredBuild = root->GetInt("BuildVer");
            version_->StoredRelease = 0;
        }
        // While this is set, index() only appends. One sort at the end replaces a search and an
        // insertion for each entry.
        loading_ = true;
        for (int i = 0; i < root->ChildCount(); ++i)
            readNode(root->GetChild(i), root);
        loading_ = false;
        sortIndexes();
    } else if (xml_.ReadStatus() == XMLReadStatus::Damaged) {
        // Never saved over: the file goes aside for the user, and the phone book starts anew.
        const std::string aside = MoveDamagedFileAside(path, "phone book");
        xml_.Clear();
        ShowPlainBox("The phone book " + path + " could not be read." +
                         (aside.empty() ? std::string(" It was left as it is.")
                                        : " It was moved to " + aside + "."),
                     "", kBoxOk | kBoxIconError);
    }
    // Also covers a new or empty file: there is a folder to put entries in from the start.
    if (xml_.Root()->ChildCount() == 0) newFolder(xml_.Root(), "My Contacts");
    emit Reloaded();
    emit Changed(xml_.Root());
    return 1;
}

int CContacts::Reload() {
    return Load(path_);
}

// Rebuilds what the file does not hold directly: the folder mark, the record and its index entry.
// The parent comes first, so an entry can check the record of the folder it lies in.
void CContacts::readNode(CTreeNode* node, CTreeNode* parent) {
    // Whether the node is a folder: as stored; without "IsFolder", an entry is a node without
    // children that holds a number or a name or more items than a folder has.
    bool folder;
    const std::string flag = node->GetString("IsFolder");
    if (!flag.empty()) {
        folder = CTreeItem("", flag).AsInt() != 0;
    } else {
        const bool entry =
            node->ChildCount() == 0 &&
            (node->GetTagItem("Number") || node->GetTagItem("CName") || node->ItemCount() > 10);
        folder = !entry;
        node->AddItem("IsFolder", folder ? "1" : "0");
    }
    // Both fields are set on every node, as IsFolder and RecordOf rely on them.
    node->UserNumber = folder ? 1 : 0;
    node->UserData = nullptr;

    CContact* record = nullptr;
    if (folder) {
        // An ordinary folder gets no record. A common folder's record is left out of the indexes,
        // so it does not answer for a caller.
        if (node->ItemCount() > 10 && (node->GetInt("Flags") & kContactCommonFolder)) {
            auto made = std::make_unique<CContact>(CContact::FromFile{});
            made->ReadItems(node);
            record = made.get();
            records_[record] = std::move(made);
        }
    } else {
        auto made = std::make_unique<CContact>(CContact::FromFile{});
        made->ReadItems(node);
        // The pointer is taken before the move, which leaves made empty.
        record = made.get();
        records_[record] = std::move(made);
        index(record);
        if (record->IsMember()) {
            const CContact* folderRecord = RecordOf(parent);
            // Membership needs a common folder directly above; elsewhere the stored flag is
            // dropped.
            if (!folderRecord || !folderRecord->IsCommonFolder()) record->SetMember(false);
        }
    }
    if (record) {
        node->UserData = record;
        if (record->ThisGUID.empty()) {
            record->ThisGUID = NewContactId();
            // The new identifier exists only in memory until the next save.
            modified_ = true;
        }
        if (version_->StoredIsOlder() != 0) {
            modified_ = true;
            // For a file of an older version, a sound file named by itself becomes the preset,
            // unless a preset is already in use.
            if (!record->SndFile.empty() && !record->Sound.USE) {
                record->Sound.Parse(record->SndFile);
                record->Sound.USE = true;
            }
        }
        if (record->CName == "Unknown?") record->CName = node->GetString("Name");
    }
    for (int i = 0; i < node->ChildCount(); ++i)
        readNode(node->GetChild(i), node);
}

// The records are the current state and the items just their stored form, so the records are
// written into the items before the file. A failed save returns 0 and leaves modified_ as it was.
int CContacts::Save(const std::string& path) {
    CTreeNode* root = xml_.Root();
    if (root->ChildCount() == 0) newFolder(root, "My Contacts");
    if (!version_) version_ = std::make_unique<CVersion>();
    root->AddItem("CVersion", version_->Text());
    walkNodes(root, [](CTreeNode* node) {
        if (CContact* record = RecordOf(node)) record->WriteItems(node);
    });
    if (!xml_.SaveXML(path)) return 0;
    modified_ = false;
    return 1;
}

int CContacts::Save() {
    if (path_.empty()) return 0;
    return Save(path_);
}

// --- Folders and entries -----------------------------------------------------------------

CTreeNode* CContacts::newFolder(CTreeNode* parent, const std::string& name) {
    CTreeNode* node = parent->AddChild();
    node->SetName(name);
    node->UserNumber = 1;
    return node;
}

// Adds the folder beside the given node, under the same parent. A node without a parent, such as
// the root, gets it as a child, and with no node it goes to the top level.
CTreeNode* CContacts::AddFolder(CTreeNode* node, const std::string& name) {
    CTreeNode* parent = node ? xml_.FindParent(node) : nullptr;
    if (!parent) parent = node ? node : xml_.Root();
    CTreeNode* folder = newFolder(parent, name);
    emit Changed(parent);
    return folder;
}

// Unlike AddFolder, puts the new folder inside the given node.
CTreeNode* CContacts::AddChildFolder(CTreeNode* node, const std::string& name) {
    CTreeNode* parent = node ? node : xml_.Root();
    CTreeNode* folder = newFolder(parent, name);
    emit Changed(parent);
    return folder;
}

// With no folder given, the entry goes into the first top-level folder, or into a new "Numbers" if
// there is none. Without a template the record starts empty. The store owns the returned record.
CContact* CContacts::AddContact(CTreeNode* folder, const CContact* templ) {
    if (!folder) {
        CTreeNode* root = xml_.Root();
        for (int i = 0; i < root->ChildCount() && !folder; ++i)
            if (IsFolder(root->GetChild(i))) folder = root->GetChild(i);
        if (!folder) folder = newFolder(root, "Numbers");
    }
    auto made = std::make_unique<CContact>(templ);
    CContact* entry = made.get();
    records_[entry] = std::move(made);
    CTreeNode* node = folder->AddChild();
    node->UserData = entry;
    // Set before WriteItems, which derives "IsFolder" from it.
    node->UserNumber = 0;
    entry->WriteItems(node);
    index(entry);
    emit Changed(folder);
    return entry;
}

// Frees the records of a node and of everything below it but leaves the nodes, which the caller
// removes.
void CContacts::freeRecords(CTreeNode* node) {
    // One pass over the indexes for the whole subtree: a folder may hold thousands of entries.
    std::unordered_set<const CContact*> going;
    auto collect = [&going](CTreeNode* n) {
        if (const CContact* record = RecordOf(n)) going.insert(record);
    };
    collect(node);
    walkNodes(node, collect);
    if (going.empty()) return;
    // The indexes hold plain pointers, so their entries go before the records do.
    for (Index* list : {&numbers_, &numberWildcards_, &names_, &nameWildcards_})
        std::erase_if(*list, [&going](const IndexEntry& e) { return going.contains(e.entry); });
    auto release = [this](CTreeNode* n) {
        if (CContact* record = RecordOf(n)) {
            // Cleared before the record is freed, so that RecordOf gives null for a node that
            // outlives its record.
            n->UserData = nullptr;
            records_.erase(record);
        }
    };
    release(node);
    walkNodes(node, release);
}

bool CContacts::DeleteNode(CTreeNode* node) {
    // The last wildcard result may point through Source to a record about to be freed.
    dropTemporary();
    if (!node || node == xml_.Root()) return false;
    // Looked up now: after the deletion the node can no longer be asked for its parent.
    CTreeNode* parent = xml_.FindParent(node);
    if (!parent) return false;
    // Receivers can still read the node and its records at this point.
    emit AboutToRemove(node);
    freeRecords(node);
    xml_.DeleteNode(node);
    emit Changed(parent);
    return true;
}

// Returns false for a record that is in no node of the tree. The record of a common folder takes
// the folder and its contents with it.
bool CContacts::DeleteContact(CContact* entry) {
    dropTemporary();
    if (!entry) return false;
    unindex(entry);
    CTreeNode* node = FindNode(entry);
    return node && DeleteNode(node);
}

// The folder gets its own copy of the record, or an empty one when none is given. The copy has a
// new ThisGUID, so members keep the former one in Group.GUID until ApplyCommonFolder runs on them
// again.
CContact* CContacts::SetFolderRecord(CTreeNode* folder, const CContact* record) {
    if (!folder || !IsFolder(folder) || folder == xml_.Root()) return nullptr;
    if (CContact* old = RecordOf(folder)) {
        folder->UserData = nullptr;
        records_.erase(old);
    }
    auto made = std::make_unique<CContact>(record);
    CContact* copy = made.get();
    records_[copy] = std::move(made);
    folder->UserData = copy;
    copy->WriteItems(folder);
    emit Changed(folder);
    return copy;
}

void CContacts::Clear() {
    dropTemporary();
    // Everything goes: the indexes at once, the top-level nodes in one sweep (deleting them one
    // by one searches the indexes and the root's children for each, n² over a large book).
    numbers_.clear();
    numberWildcards_.clear();
    names_.clear();
    nameWildcards_.clear();
    CTreeNode* root = xml_.Root();
    const bool hadNodes = root->ChildCount() > 0;
    // The nodes stay in place during the loop, since freeRecords takes just the records; the
    // positions therefore hold.
    for (int i = 0; i < root->ChildCount(); ++i) {
        CTreeNode* node = root->GetChild(i);
        emit AboutToRemove(node);
        freeRecords(node);
    }
    root->ClearChildren();
    // Records of nodes that were never in the tree (none expected) go too.
    records_.clear();
    if (hadNodes) emit Changed(root);
}

// Dropping on a top-level folder asks the user: yes puts the folder under the target, no puts it
// at the top level. Dropping on a deeper folder makes it a sibling of the target.
bool CContacts::MoveFolder(QTreeWidgetItem* dragged, QTreeWidgetItem* target) {
    auto* node = static_cast<CTreeNode*>(itemNode(dragged));
    auto* onto = static_cast<CTreeNode*>(itemNode(target));
    if (!node || !onto) return false;
    CTreeNode* parent = xml_.FindParent(node);
    CTreeNode* targetParent = xml_.FindParent(onto);
    if (!parent || !targetParent) return false;

    CTreeNode* newParent;
    if (targetParent == xml_.Root()) {
        const std::string question = "Are you trying to make \"" + dragged->text(0).toStdString() +
                                     "\" a SUB MAILBOX of \"" + target->text(0).toStdString() +
                                     "\"";
        newParent = AskContactsQuestion(question) ? onto : xml_.Root();
    } else {
        newParent = targetParent;
    }
    // A folder cannot go into itself or into its own subtree, which would cut that branch off from
    // the root.
    if (newParent == node || node->FindParent(newParent) != nullptr) return false;

    if (!parent->RemoveChild(node)) return false;
    newParent->InsertChild(node);
    // The tree item follows under the target item.
    if (QTreeWidgetItem* from = dragged->parent()) {
        from->removeChild(dragged);
    } else if (QTreeWidget* tree = dragged->treeWidget()) {
        tree->takeTopLevelItem(tree->indexOfTopLevelItem(dragged));
    }
    target->addChild(dragged);
    emit Changed(newParent);
    return true;
}

// --- Indexes -----------------------------------------------------------------------------

void CContacts::index(CContact* entry) {
    const bool byNumber = entry->Key == 0;
    std::string key = byNumber ? NumberKey(entry->Number) : NameKey(entry->RealName);
    Index& list = hasWildcard(key) ? (byNumber ? numberWildcards_ : nameWildcards_)
                                   : (byNumber ? numbers_ : names_);
    if (loading_) {
        list.push_back({std::move(key), entry});
        return;
    }
    // After its equals: the entry that was there first keeps answering.
    auto at = std::upper_bound(
        list.begin(), list.end(), key,
        [](const std::string& k, const IndexEntry& e) { return CompareKeys(k, e.key) < 0; });
    list.insert(at, {std::move(key), entry});
}

// Searches by pointer, not by key, because Number, RealName or Key may already have changed when
// this is called.
void CContacts::unindex(const CContact* entry) {
    for (Index* list : {&numbers_, &numberWildcards_, &names_, &nameWildcards_}) {
        auto it = std::find_if(list->begin(), list->end(),
                               [entry](const IndexEntry& e) { return e.entry == entry; });
        if (it != list->end()) {
            list->erase(it);
            return;
        }
    }
}

// The stable sort leaves equal keys in file order, so the entry that comes first in the file
// answers, as with entries added later.
void CContacts::sortIndexes() {
    for (Index* list : {&numbers_, &numberWildcards_, &names_, &nameWildcards_})
        std::stable_sort(list->begin(), list->end(), [](const IndexEntry& a, const IndexEntry& b) {
            return CompareKeys(a.key, b.key) < 0;
        });
}

// To be called after Key, Number or RealName of an entry has changed; until then lookups use the
// old key. Folder records and records outside the tree are not put back in.
void CContacts::Reindex(CContact* entry) {
    if (!entry) return;
    unindex(entry);
    CTreeNode* node = FindNode(entry);
    if (!node || IsFolder(node)) return;
    index(entry);
    emit Changed(node);
}

void CContacts::NotifyChanged(CTreeNode* node) {
    emit Changed(node ? node : xml_.Root());
}

// Binary search, so the list must be sorted by CompareKeys. An equal key sorts before longer ones
// and wins: with "555" and "5551" in the list, "555" finds the first. If only "5551" is there,
// "555" finds that.
CContact* CContacts::findExact(const Index& list, const std::string& key,
                               std::int32_t wantedKey) const {
    if (key.empty() || list.empty()) return nullptr;
    // The first key not before the search key is the only one that can begin with it.
    auto at = std::lower_bound(
        list.begin(), list.end(), key,
        [](const IndexEntry& e, const std::string& k) { return CompareKeys(e.key, k) < 0; });
    if (at == list.end()) return nullptr;
    // Also checks the entry's present Key, which may have changed since it was indexed.
    const bool wanted = wantedKey == 0 ? at->entry->Key == 0 : at->entry->Key != 0;
    return wanted && Match(key, at->key) ? at->entry : nullptr;
}

CContact* CContacts::FindByNumber(const std::string& number) {
    return findExact(numbers_, digitsOf(number), 0);
}

CContact* CContacts::FindByName(const std::string& name) {
    return findExact(names_, NameKey(name), 1);
}

// Returns a copy of the matching entry that carries the caller's own data, with Source pointing to
// the entry itself. The store owns the copy: it lasts until the next wildcard lookup, deletion or
// clearing. Number patterns go before name patterns, and the first match in index order wins.
CContact* CContacts::FindWildcard(const std::string& name, const std::string& number) {
    dropTemporary();
    try {
        const std::string digits = digitsOf(number);
        for (const IndexEntry& e : numberWildcards_) {
            if (!Match(digits, e.key)) continue;
            temporary_ = std::make_unique<CContact>(e.entry);
            // The caller's number and name replace the pattern, so that "555*" is not shown as the
            // number.
            temporary_->Number = number;
            temporary_->CName = name;
            temporary_->Source = e.entry;
            return temporary_.get();
        }
        for (const IndexEntry& e : nameWildcards_) {
            // The key is not empty here, as it holds at least one wildcard. Keys that start with a
            // control character or a space are passed over.
            if (static_cast<unsigned char>(e.key[0]) <= 32 || !Match(name, e.key)) continue;
            temporary_ = std::make_unique<CContact>(e.entry);
            temporary_->CName = name;
            temporary_->Source = e.entry;
            return temporary_.get();
        }
    } catch (const std::exception& e) {
        WriteDebugLine(std::string("\t!EFindWildcard ") + e.what());
        temporary_.reset();
    }
    return nullptr;
}

// A number counts as known when its digits add up to more than 0. "555-0100" gives 16 and is tried
// by number first; "000" or "Private" gives 0, so the name goes first. The other key is tried next
// and the wildcards last, so an exact entry beats a pattern.
CContact* CContacts::FindCaller(const std::string& name, const std::string& number) {
    int digitSum = 0;
    for (char c : number)
        if (c >= '0' && c <= '9') digitSum += c - '0';
    CContact* found = digitSum > 0 ? FindByNumber(number) : FindByName(name);
    if (!found) found = digitSum > 0 ? FindByName(name) : FindByNumber(number);
    if (!found) found = FindWildcard(name, number);
    return found;
}

// Copies the fields out, so the result outlives the temporary record a wildcard match returns. Its
// Flags come from the record's Action, and its mailbox from GUID, not ThisGUID.
std::optional<PhoneBookEntry> CContacts::CallerEntry(const std::string& name,
                                                     const std::string& number) {
    const CContact* found = FindCaller(name, number);
    if (!found) return std::nullopt;
    PhoneBookEntry entry;
    entry.DisplayName = found->CName;
    entry.Flags = static_cast<std::uint32_t>(found->Action);
    entry.MailBoxGUID = found->GUID;
    entry.Greeting = found->Greeting;
    return entry;
}

// --- Finding records and nodes -----------------------------------------------------------

CContact* CContacts::FindByGuid(const std::string& id) {
    if (id.empty()) return nullptr;
    CContact* found = nullptr;
    std::function<bool(CTreeNode*)> walk = [&](CTreeNode* node) {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            if (CContact* record = RecordOf(child); record && record->ThisGUID == id) {
                found = record;
                return true;
            }
            if (IsFolder(child) && walk(child)) return true;
        }
        return false;
    };
    walk(xml_.Root());
    return found;
}

// Ignores ASCII letter case. Of several folders with the same name the first in depth-first order
// is returned, and a parent is checked before its subfolders.
CTreeNode* CContacts::FindFolder(const std::string& name) {
    CTreeNode* found = nullptr;
    std::function<bool(CTreeNode*)> walk = [&](CTreeNode* node) {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            if (!IsFolder(child)) continue;
            const std::string folderName = child->GetName();
            if (!folderName.empty() && equalFolded(folderName, name)) {
                found = child;
                return true;
            }
            if (walk(child)) return true;
        }
        return false;
    };
    walk(xml_.Root());
    return found;
}

// Searches the tree for the node whose UserData is this record. The copy returned by FindWildcard
// lies in no node; its Source does.
CTreeNode* CContacts::FindNode(const CContact* record) {
    if (!record) return nullptr;
    CTreeNode* node = xml_.FindData(record);
    return node == xml_.Root() ? nullptr : node;
}

CTreeNode* CContacts::FindParent(const CTreeNode* node) {
    return xml_.FindParent(node);
}

// --- Duplicate keys ----------------------------------------------------------------------

namespace {

struct KeyedEntry {
    CContact* entry;
    CTreeNode* folder;
    // The normalised key as the indexes use it, so "555-0100" and "5550100" count as the same.
    std::string key;
};

// Every entry that has a key of the kind, depth first, with the folder that holds it.
std::vector<KeyedEntry> keyedEntries(CTreeNode* root, CContacts::KeyKind kind) {
    std::vector<KeyedEntry> out;
    std::function<void(CTreeNode*)> walk = [&](CTreeNode* folder) {
        for (int i = 0; i < folder->ChildCount(); ++i) {
            CTreeNode* child = folder->GetChild(i);
            if (CContacts::IsFolder(child)) {
                walk(child);
                continue;
            }
            CContact* entry = CContacts::RecordOf(child);
            if (!entry) continue;
            std::string key;
            if (kind == CContacts::KeyKind::Number && entry->Key == 0)
                key = CContacts::NumberKey(entry->Number);
            else if (kind == CContacts::KeyKind::Name && entry->Key == 1)
                key = CContacts::NameKey(entry->RealName);
            // An empty key identifies no caller, so it collides with nothing.
            if (key.empty()) continue;
            out.push_back({entry, folder, std::move(key)});
        }
    };
    walk(root);
    return out;
}

} // namespace

// Sorting brings equal keys side by side, so comparing neighbours is enough. Wildcards are
// compared as plain text here: "555*" duplicates another "555*" but not "5551".
bool CContacts::HasDuplicates(KeyKind kind) {
    std::vector<KeyedEntry> all = keyedEntries(xml_.Root(), kind);
    std::stable_sort(all.begin(), all.end(), [](const KeyedEntry& a, const KeyedEntry& b) {
        return CompareKeys(a.key, b.key) < 0;
    });
    for (std::size_t i = 1; i < all.size(); ++i)
        if (equalFolded(all[i - 1].key, all[i].key)) return true;
    return false;
}

// Adds a row for each entry of a group with the same key; the first row carries the reason.
// Returns the number of rows in the list, including those it already had.
int CContacts::ListDuplicates(QTreeWidget* list, KeyKind kind, bool clearMarks) {
    if (clearMarks) ClearMarks();
    if (!list) return 0;
    const std::vector<KeyedEntry> all = keyedEntries(xml_.Root(), kind);
    auto addRow = [&](const KeyedEntry& e, const std::string& reason) {
        auto* item = new QTreeWidgetItem(list);
        const std::string folderName = e.folder ? e.folder->GetName() : std::string();
        const std::string caption =
            folderName.empty() ? e.entry->CName : e.entry->CName + " (" + folderName + ")";
        item->setText(0, QString::fromStdString(caption));
        item->setText(1, QString::fromStdString(e.entry->Number));
        item->setText(2, QString::fromStdString(reason));
        item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(e.entry)));
    };
    // Neighbouring groups alternate between two greys. Keys A, B, A, B give the first and third
    // entries 192 and the second and fourth 224.
    std::uint32_t colour = kMarkColour;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const KeyedEntry& first = all[i];
        // Already listed with an earlier group. With clearMarks off, marks left by a previous call
        // count here too.
        if (first.entry->Mark != 0) continue;
        bool gave = false;
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const KeyedEntry& other = all[j];
            if (!equalFolded(first.key, other.key)) continue;
            // Marked and listed only once a second entry turns up, so an entry with a unique key
            // gets no row.
            if (!gave) {
                first.entry->Mark = colour;
                const std::string reason =
                    (kind == KeyKind::Number ? "Your using Number " + first.entry->Number
                                             : "Your using Name " + first.key) +
                    " as the key but so is " + other.entry->CName;
                addRow(first, reason);
                gave = true;
            }
            other.entry->Mark = colour;
            addRow(other, "");
        }
        // Changes only after a group was listed, so entries without duplicates do not upset the
        // alternation.
        if (gave) colour = colour == kMarkColour ? kMarkAltColour : kMarkColour;
    }
    return list->topLevelItemCount();
}

void CContacts::ClearMarks() {
    // Goes through the owned records, not the tree, and so reaches folder records too.
    for (auto& [record, owned] : records_)
        owned->Mark = 0;
}

// Shows folders only, nested as in the item tree. Each item holds a plain pointer to its node,
// which MoveFolder reads back, so the items must not be used once their nodes are deleted.
void CContacts::FillTree(QTreeWidget* tree) {
    if (!tree) return;
    tree->clear();
    std::function<void(CTreeNode*, QTreeWidgetItem*)> add = [&](CTreeNode* node,
                                                                QTreeWidgetItem* parent) {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CTreeNode* child = node->GetChild(i);
            if (!IsFolder(child)) continue;
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
            item->setText(0, QString::fromStdString(child->GetName()));
            const CContact* record = RecordOf(child);
            // State 1 marks a common folder, 0 a plain one.
            item->setData(0, kStateImageRole, record && record->IsCommonFolder() ? 1 : 0);
            item->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(child)));
            add(child, item);
        }
    };
    add(xml_.Root(), nullptr);
    tree->expandAll();
}
