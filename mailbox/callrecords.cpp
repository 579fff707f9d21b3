/*
 * Keeps calls in a linked list plus two maps, by handle and by record address, which must change
 * together whenever a node comes or goes. The maps serve membership and handle lookups without a
 * walk; a search by id goes through the list from the oldest. One list can be registered for the
 * whole process, and it withdraws itself when destroyed.
 */
#include "mailbox/callrecords.h"

#include <limits>
#include <unordered_set>

namespace {
CCallRecordList* processRecords = nullptr;
// Handles of every list of the process come from one counter.
std::uint64_t lastHandle = 0;
} // namespace

CCallRecordList* ProcessCallRecords() {
    return processRecords;
}

void SetProcessCallRecords(CCallRecordList* records) {
    processRecords = records;
}

CCallRecordList::~CCallRecordList() {
    // Another list may have been registered since; that one stays in force.
    if (processRecords == this) processRecords = nullptr;
    Clear();
}

CallRecordNode* CCallRecordList::link(CallRecordNode* after, CallRecordNode* node) {
    if (after) {
        node->next_ = after->next_;
        after->next_ = node;
    } else {
        node->next_ = first_;
        first_ = node;
    }
    // No successor means a new tail, which also covers the first node put into an empty list.
    if (!node->next_) last_ = node;
    ++count_;
    // Neither a position nor unique: after three appends and one removal, the next node gets 3
    // again.
    node->Serial = static_cast<std::int32_t>(count_);
    // Counts before use, so the first handle is 1 and 0 stays free to mean "no record".
    node->handle_ = ++lastHandle;
    byHandle_.emplace(node->handle_, node);
    byRecord_.emplace(&node->Record, node);
    return node;
}

CallRecordNode* CCallRecordList::Append() {
    return link(last_, new CallRecordNode());
}

CallRecordNode* CCallRecordList::InsertAfter(CallRecordNode* after) {
    if (after && !Contains(&after->Record)) return nullptr;
    return link(after, new CallRecordNode());
}

CallRecordNode* CCallRecordList::Remove(CallRecordNode* node) {
    if (!node || !byRecord_.count(&node->Record)) return nullptr;
    // Links run only forward, so the predecessor has to be found by walking from the first node.
    // It stays null when the first node is removed.
    CallRecordNode* previous = nullptr;
    CallRecordNode* n = first_;
    while (n && n != node) {
        previous = n;
        n = n->next_;
    }
    if (!n) return nullptr;
    CallRecordNode* next = n->next_;
    if (previous)
        previous->next_ = next;
    else
        first_ = next;
    // Removing the only node leaves both ends null.
    if (last_ == n) last_ = previous;
    --count_;
    // Both keys are read from the node, so the maps are updated before it is freed.
    byHandle_.erase(n->handle_);
    byRecord_.erase(&n->Record);
    delete n;
    return next;
}

void CCallRecordList::Clear() {
    CallRecordNode* n = first_;
    while (n) {
        CallRecordNode* next = n->next_;
        delete n;
        n = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
    byHandle_.clear();
    byRecord_.clear();
}

CallRecordNode* CCallRecordList::NodeOf(const RXCALL* record) const {
    if (!record) return nullptr;
    auto it = byRecord_.find(record);
    return it == byRecord_.end() ? nullptr : it->second;
}

CallRecordNode* CCallRecordList::FindByHandle(std::uint64_t handle) const {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? nullptr : it->second;
}

std::uint64_t CCallRecordList::HandleOf(const RXCALL* record) const {
    CallRecordNode* node = NodeOf(record);
    return node ? node->handle_ : 0;
}

CallRecordNode* CCallRecordList::FindById(std::int32_t id) const {
    for (CallRecordNode* n = first_; n; n = n->next_)
        if (n->Record.MessageId == id) return n;
    return nullptr;
}

std::int32_t CCallRecordList::NextFreeId(std::int32_t candidate) const {
    std::unordered_set<std::int32_t> used;
    used.reserve(count_);
    for (CallRecordNode* n = first_; n; n = n->next_)
        used.insert(n->Record.MessageId);
    // Ids name notes files and mail jobs: keep them positive.
    std::int32_t id = candidate > 0 ? candidate : 1;
    // With 5 and 6 in use, candidate 5 gives 7. The largest id is followed by 1, since adding to
    // it would overflow.
    while (used.count(id))
        id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    return id;
}
