/*
 * In-memory test doubles for the call list, the contacts, the backup and the mailbox tree view.
 * The list, the contacts and the tree own their objects through unique pointers and hand out raw
 * ones, which stay valid while the containers grow. The backup touches no files: it writes its
 * calls into a journal in the order they arrive and answers with values set there or with a
 * constant.
 */
#include "mailbox/testsupport/fakes.h"

#include <algorithm>

namespace mailboxfakes {

// --- FakeIncomingListView ------------------------------------------------------------------------

FakeListItem* FakeIncomingListView::AddItem(RXCALL* record, const std::string& caller) {
    items_.push_back(std::make_unique<FakeListItem>(record, caller));
    return items_.back().get();
}

// Compares addresses, so a copy of a record with the same content is not found.
IncomingCallRow* FakeIncomingListView::FindItem(const RXCALL* record) {
    for (auto& item : items_)
        if (item->Record() == record) return item.get();
    return nullptr;
}

void FakeIncomingListView::RemoveItem(IncomingCallRow* item) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [item](const auto& i) { return i.get() == item; });
    // A row that is not in the list is ignored, and the callback does not run.
    if (it == items_.end()) return;
    // Read before the erase, which destroys the row. The callback runs afterwards, so a lookup
    // from inside it no longer finds the row.
    RXCALL* record = (*it)->Record();
    items_.erase(it);
    if (OnRemove) OnRemove(record);
}

// Returns the rows in list order; they still belong to the list.
std::vector<IncomingCallRow*> FakeIncomingListView::SelectedItems() {
    std::vector<IncomingCallRow*> selected;
    for (auto& item : items_)
        if (item->Selected) selected.push_back(item.get());
    return selected;
}

// --- FakeContacts --------------------------------------------------------------------------------

PhoneBookEntry* FakeContacts::Add(const std::string& name, const std::string& number,
                                  std::uint32_t flags, const std::string& mailboxGuid) {
    // The contact lives on the heap, so the returned pointer survives the move into entries_ and
    // later growth.
    Entry entry{name, number, std::make_unique<PhoneBookEntry>()};
    entry.contact->DisplayName = name;
    entry.contact->Flags = flags;
    entry.contact->MailBoxGUID = mailboxGuid;
    entries_.push_back(std::move(entry));
    return entries_.back().contact.get();
}

std::optional<PhoneBookEntry> FakeContacts::CallerEntry(const std::string& name,
                                                        const std::string& number) {
    // A number decides first. The name counts just for entries without a number, so one added with
    // "100" is not found by name when the call comes from "200". The result is a copy, and
    // changing it does not alter the entry.
    for (auto& e : entries_)
        if (!e.number.empty() && e.number == number) return *e.contact;
    for (auto& e : entries_)
        if (e.number.empty() && e.name == name) return *e.contact;
    return std::nullopt;
}

// --- FakeBackup ----------------------------------------------------------------------------------

void FakeBackup::ReadSettings(const std::string& settingsText) {
    journal_.calls.push_back("settings " + settingsText);
    const std::string key = "LFILE=";
    std::size_t at = settingsText.find(key);
    if (at != std::string::npos) {
        std::size_t end = settingsText.find_first_of("\r\n", at);
        // The value runs to the end of its line, or of the text if no line break follows. In
        // "LFILE=a.txt" with a line break behind it, at is 0 and end is 11, which leaves 11 - 0 -
        // 6 = 5 characters.
        logFile_ = settingsText.substr(
            at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    } else if (logFile_.empty()) {
        // Used when no log file is known yet. Settings without the key keep the file from an
        // earlier call.
        logFile_ = journal_.defaultLogFile;
    }
}

std::string FakeBackup::CopyMessage(const RXCALL& call) {
    journal_.calls.push_back("copy " + RXCALL::FieldText(call.MessageFile));
    return journal_.copyTarget;
}

int FakeBackup::AppendLogLine(const RXCALL&, const std::string& text, const std::string& mailbox,
                              const std::string& logFile) {
    // Records the file passed in, not logFile_, and ignores the call record.
    journal_.calls.push_back("log " + logFile + " " + mailbox + " " + text);
    return 1;
}

// --- FakeMailboxTreeView -------------------------------------------------------------------------

void FakeMailboxTreeView::Clear() {
    // Both lists have to go together, because top_ holds raw pointers to nodes that nodes_ owns.
    top_.clear();
    nodes_.clear();
}

CMailboxViewNode* FakeMailboxTreeView::AddNode(CMailboxViewNode* parent, const std::string& text,
                                               CTreeNode* data) {
    // The nodes are owned by one flat list, and the tree is made of raw pointers among them.
    // Moving the unique pointer at the end does not change the address already given to the parent
    // or to top_.
    auto node = std::make_unique<FakeViewNode>();
    node->text = text;
    node->data = data;
    node->parent = static_cast<FakeViewNode*>(parent);
    if (node->parent)
        node->parent->children.push_back(node.get());
    else
        top_.push_back(node.get());
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

// A null parent asks for the top level.
std::vector<CMailboxViewNode*> FakeMailboxTreeView::Children(CMailboxViewNode* parent) const {
    const auto& list = parent ? static_cast<FakeViewNode*>(parent)->children : top_;
    return std::vector<CMailboxViewNode*>(list.begin(), list.end());
}

void FakeMailboxTreeView::MoveNode(CMailboxViewNode* n, CMailboxViewNode* newParent) {
    auto* node = static_cast<FakeViewNode*>(n);
    // Must be taken before the parent changes, or the node would stay in its old list. It then
    // becomes the last child of its new parent, or the last top node if that is null.
    auto& from = node->parent ? node->parent->children : top_;
    from.erase(std::remove(from.begin(), from.end(), node), from.end());
    node->parent = static_cast<FakeViewNode*>(newParent);
    (node->parent ? node->parent->children : top_).push_back(node);
}

std::string FakeMailboxTreeView::Outline() const {
    // A lambda cannot call itself by name, so it receives itself as self. Two top nodes A and D,
    // with B and C below A, give "A(B,C),D".
    auto write = [](auto& self, const std::vector<FakeViewNode*>& list) -> std::string {
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out += ",";
            out += list[i]->text;
            if (!list[i]->children.empty()) out += "(" + self(self, list[i]->children) + ")";
        }
        return out;
    };
    return write(write, top_);
}

// Searches in the order the nodes were added, which MoveNode does not change, so with equal texts
// the oldest node is found.
FakeViewNode* FakeMailboxTreeView::Find(const std::string& text) const {
    for (const auto& node : nodes_)
        if (node->text == text) return node.get();
    return nullptr;
}

} // namespace mailboxfakes
