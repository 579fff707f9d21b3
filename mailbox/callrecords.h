#pragma once

// The received calls of the main window: RXCALL records in one singly linked list from the
// oldest (first) to the newest (last). Every node is allocated on its own and keeps its address
// until it is removed, so list rows, the current call and pending notifications may hold the
// address of a record while other records come and go.

#include "foundation/core/rxcall.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>

class CCallRecordList;

struct CallRecordNode {
    RXCALL Record{};
    // The length of the list right after the node was added (1 for the first).
    std::int32_t Serial = 0;
    // Set by the incoming list's refresh when the caller matches a phone-book entry; not stored.
    bool InPhoneBook = false;

    CallRecordNode* Next() const { return next_; }
    // Names the node for its whole life and is never given to another node of the process, so
    // a holder of the handle can tell, after any modal step, whether the node is still there.
    std::uint64_t Handle() const { return handle_; }

private:
    friend class CCallRecordList;
    CallRecordNode* next_ = nullptr;
    std::uint64_t handle_ = 0;
};

class CCallRecordList {
public:
    CCallRecordList() = default;
    ~CCallRecordList();
    CCallRecordList(const CCallRecordList&) = delete;
    CCallRecordList& operator=(const CCallRecordList&) = delete;

    CallRecordNode* First() const { return first_; }
    CallRecordNode* Last() const { return last_; }
    std::size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }

    // A new all-zero node at the end; its serial is the new length of the list.
    CallRecordNode* Append();
    // A new all-zero node right after the given one (at the front for none); its serial is the
    // new length of the list. None when the given node is not in the list.
    CallRecordNode* InsertAfter(CallRecordNode* after);
    // Unlinks and frees the node; the node that followed it, or none (also for a node that is
    // not in the list, which is left alone).
    CallRecordNode* Remove(CallRecordNode* node);
    CallRecordNode* Remove(const RXCALL* record) { return Remove(NodeOf(record)); }
    // Frees every node.
    void Clear();

    // The node that holds the record, or none.
    CallRecordNode* NodeOf(const RXCALL* record) const;
    // The node of the handle, or none once it has been removed.
    CallRecordNode* FindByHandle(std::uint64_t handle) const;
    // The handle of the record's node, 0 when the record is not in the list.
    std::uint64_t HandleOf(const RXCALL* record) const;
    bool Contains(const RXCALL* record) const { return NodeOf(record) != nullptr; }
    // The first node (oldest first) whose record id is the id, or none.
    CallRecordNode* FindById(std::int32_t id) const;
    // The first id from the candidate upward (past the largest id, on from 1) that no record
    // of the list holds.
    std::int32_t NextFreeId(std::int32_t candidate) const;

    // Walks the nodes from the oldest.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CallRecordNode;
        using difference_type = std::ptrdiff_t;
        using pointer = CallRecordNode*;
        using reference = CallRecordNode&;

        iterator() = default;
        explicit iterator(CallRecordNode* node) : node_(node) {}
        reference operator*() const { return *node_; }
        pointer operator->() const { return node_; }
        iterator& operator++() {
            node_ = node_->Next();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator&) const = default;

    private:
        CallRecordNode* node_ = nullptr;
    };
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(); }

private:
    CallRecordNode* link(CallRecordNode* after, CallRecordNode* node);

    CallRecordNode* first_ = nullptr;
    CallRecordNode* last_ = nullptr;
    std::size_t count_ = 0;
    std::unordered_map<std::uint64_t, CallRecordNode*> byHandle_;
    std::unordered_map<const RXCALL*, CallRecordNode*> byRecord_;
};

// The main window's list, made known to the whole process (none until it sets it).
CCallRecordList* ProcessCallRecords();
void SetProcessCallRecords(CCallRecordList* records);
