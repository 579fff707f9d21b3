#pragma once

// What the e-mail reader reads from its mail store, kept in three small families of owning
// lists: messages, the folders offered to clients, and the address book as a tree of
// containers and contacts. A list owns its items; a node moved into another list is copied.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The error of an index outside a list.
class EListError : public std::out_of_range {
public:
    explicit EListError(long index);
};

// An owned copy of one entry identifier: four flag bytes (zero here) and the store's own id.
struct mapi_TEntryid {
    std::string Text; // always empty
    std::uint32_t Size = 0;
    std::unique_ptr<std::uint8_t[]> Data;

    mapi_TEntryid() = default;
    mapi_TEntryid(const mapi_TEntryid& other) { Assign(other.Data.get(), other.Size); }
    mapi_TEntryid& operator=(const mapi_TEntryid& other);
    mapi_TEntryid(mapi_TEntryid&&) noexcept = default;
    mapi_TEntryid& operator=(mapi_TEntryid&&) noexcept = default;

    bool IsValid() const { return Size != 0 && Data != nullptr; }
    void Clear();
    // Frees the old bytes and copies count bytes (null bytes give a null Data).
    void Assign(const void* bytes, std::uint32_t count);
    // Four zero flag bytes followed by the store's id.
    void SetStoreId(const std::string& id);
    // The store's id: the bytes after the four flag bytes.
    std::string StoreId() const;
};

// The identifier as lower-case hex of every byte after the first four ("" for four or fewer).
std::string EntryIdText(const mapi_TEntryid& id);
std::string EntryIdText(const void* bytes, std::uint32_t count);

// A simple owning list of the system's list classes.
template <class T>
class CMAPIList {
public:
    CMAPIList() = default;
    virtual ~CMAPIList() = default;
    CMAPIList(const CMAPIList&) = delete;
    CMAPIList& operator=(const CMAPIList&) = delete;

    int Count() const { return int(items_.size()); }
    // The item at index; an index outside the list raises EListError.
    T* Items(int index) const {
        if (index < 0 || index >= Count()) throw EListError(index);
        return items_[std::size_t(index)].get();
    }
    // Appends an item the list then owns.
    T* Add(std::unique_ptr<T> item) {
        items_.push_back(std::move(item));
        return items_.back().get();
    }
    // Takes the item at index out of the list (the caller owns it).
    std::unique_ptr<T> Extract(int index) {
        if (index < 0 || index >= Count()) throw EListError(index);
        auto item = std::move(items_[std::size_t(index)]);
        items_.erase(items_.begin() + index);
        return item;
    }
    // Removes and destroys the item at index.
    void Delete(int index) { Extract(index); }
    virtual void Clear() { items_.clear(); }

protected:
    std::vector<std::unique_ptr<T>> items_;
};

class CMAPIMessage {
public:
    std::string From;        // the sender's display name (else the address)
    std::string Subject;
    std::string Body;        // filled on demand
    std::string To;          // display text of the To recipients; for sending one a line
    std::string Bcc;
    std::string Cc;
    std::string Folder;      // display name of the folder it was read from
    std::string Attachments; // files to attach when sending, one a line
    double DateTime = 0;     // delivery time as a local date serial; 0 when unknown
    mapi_TEntryid EntryId;
};

class CMAPIMessages : public CMAPIList<CMAPIMessage> {
public:
    ~CMAPIMessages() override { Clear(); }
    // The message at index; an index outside the list raises EListError.
    CMAPIMessage* Get(int index) const { return Items(index); }
    CMAPIMessage* AddNew() { return Add(std::make_unique<CMAPIMessage>()); }
};

class CMAPIFolder {
public:
    std::string Name;
    std::uint8_t Kind = 9;
};

class CMAPIFolders : public CMAPIList<CMAPIFolder> {
public:
    ~CMAPIFolders() override { Clear(); }
    // The folder at index, none at or past the end; a negative index raises EListError.
    CMAPIFolder* Get(int index) const;
    CMAPIFolder* AddNew() { return Add(std::make_unique<CMAPIFolder>()); }
};

class CMAPIContactNodes;

class CMAPIContactNode {
public:
    CMAPIContactNode();
    CMAPIContactNode(const CMAPIContactNode& other);
    CMAPIContactNode& operator=(const CMAPIContactNode&) = delete;
    ~CMAPIContactNode();

    std::unique_ptr<CMAPIContactNodes> Children;
    bool IsContainer = false;
    int RowIndex = -1;
    std::vector<std::string> EMailAddresses;
    std::string Folder;
    std::string DisplayName;
    std::string HomeNumber;
    std::string MobileNumber;
    std::string OfficeNumber;
    std::string BusinessFaxNumber;
    std::string EntryIdText;
    std::string ParentEntryIdText;
    mapi_TEntryid EntryId;

    // Copies the texts, the flag and the addresses and replaces the children with deep copies
    // of other's; RowIndex and EntryId are not copied.
    void CopyFrom(const CMAPIContactNode& other);
    // 1 when the address was added: a non-empty local part, one "@", a domain without blanks
    // (and not already in the list, compared without case); else 0.
    int AddEMailAddress(const std::string& text);
    void SetContainer(bool flag) { IsContainer = flag; }
};

// True for an address that AddEMailAddress keeps.
bool IsPlausibleAddress(const std::string& text);

class CMAPIContactNodes : public CMAPIList<CMAPIContactNode> {
public:
    ~CMAPIContactNodes() override;
    // The node at index, none at or past the end; a negative index raises EListError.
    CMAPIContactNode* Get(int index) const;
    CMAPIContactNode* AddNew() { return Add(std::make_unique<CMAPIContactNode>()); }
    // Appends a deep copy of the node.
    void AddCopy(const CMAPIContactNode& node);
    CMAPIContactNode* AddContainer(const std::string& name);
    // Turns the tree into the flat list of copies of its contacts, in order of discovery.
    void Flatten();
    void Clear() override;
};
