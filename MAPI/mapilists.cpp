/*
 * Implements the owning lists and the deep copies behind the address-book tree, and the layout of
 * entry identifiers. An identifier holds four leading bytes and then the store's id: SetStoreId
 * writes that layout, and StoreId and EntryIdText skip the same four bytes. A node owns its
 * children through a list, so copying a node copies the subtree and destroying it destroys the
 * subtree. Flatten relies on such copies to turn the tree into one list of contacts.
 */
#include "MAPI/mapilists.h"

#include "MAPI/textfold.h"

#include <cstring>

EListError::EListError(long index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

mapi_TEntryid& mapi_TEntryid::operator=(const mapi_TEntryid& other) {
    if (this != &other) Assign(other.Data.get(), other.Size);
    return *this;
}

void mapi_TEntryid::Clear() {
    Text.clear();
    Size = 0;
    Data.reset();
}

// The old buffer goes first, so bytes must not point into this object's own Data; operator= skips
// self-assignment for that reason. Size takes count even when bytes is null, and IsValid then
// reports false because Data is null.
void mapi_TEntryid::Assign(const void* bytes, std::uint32_t count) {
    Data.reset();
    Size = count;
    if (bytes && count) {
        Data = std::make_unique<std::uint8_t[]>(count);
        std::memcpy(Data.get(), bytes, count);
    }
}

void mapi_TEntryid::SetStoreId(const std::string& id) {
    std::string bytes(4, '\0');
    bytes += id;
    Assign(bytes.data(), std::uint32_t(bytes.size()));
}

std::string mapi_TEntryid::StoreId() const {
    if (!IsValid() || Size <= 4) return {};
    return std::string(reinterpret_cast<const char*>(Data.get()) + 4, Size - 4);
}

std::string EntryIdText(const void* bytes, std::uint32_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    if (!bytes || count <= 4) return out;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.reserve(std::size_t(count - 4) * 2);
    // The bytes 0, 0, 0, 0, 0x61, 0x31 give "6131".
    for (std::uint32_t i = 4; i < count; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
    return out;
}

std::string EntryIdText(const mapi_TEntryid& id) { return EntryIdText(id.Data.get(), id.Size); }

CMAPIFolder* CMAPIFolders::Get(int index) const {
    if (index < 0) throw EListError(index);
    return index < Count() ? items_[std::size_t(index)].get() : nullptr;
}

CMAPIContactNode::CMAPIContactNode() : Children(std::make_unique<CMAPIContactNodes>()) {}

// Delegating to the default constructor creates Children before CopyFrom clears and fills it.
CMAPIContactNode::CMAPIContactNode(const CMAPIContactNode& other) : CMAPIContactNode() {
    CopyFrom(other);
}

CMAPIContactNode::~CMAPIContactNode() {
    try {
        Children.reset();
    } catch (...) {
    }
}

void CMAPIContactNode::CopyFrom(const CMAPIContactNode& other) {
    if (this == &other) return;
    EntryIdText = other.EntryIdText;
    ParentEntryIdText = other.ParentEntryIdText;
    IsContainer = other.IsContainer;
    Folder = other.Folder;
    DisplayName = other.DisplayName;
    HomeNumber = other.HomeNumber;
    MobileNumber = other.MobileNumber;
    OfficeNumber = other.OfficeNumber;
    EMailAddresses = other.EMailAddresses;
    BusinessFaxNumber = other.BusinessFaxNumber;
    // The old children are destroyed before other's are read, so other must not be a node below
    // this one.
    Children->Clear();
    for (int i = 0; i < other.Children->Count(); ++i) Children->AddCopy(*other.Children->Items(i));
}

bool IsPlausibleAddress(const std::string& text) {
    const auto at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= text.size()) return false;
    if (text.find('@', at + 1) != std::string::npos) return false;
    // Read as unsigned, bytes from 0x80 up pass, so non-ASCII addresses are kept.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

int CMAPIContactNode::AddEMailAddress(const std::string& text) {
    if (text.empty()) return 0;
    const std::string folded = FoldCase(text);
    for (const auto& known : EMailAddresses)
        if (FoldCase(known) == folded) return 0;
    if (!IsPlausibleAddress(text)) return 0;
    EMailAddresses.push_back(text);
    return 1;
}

CMAPIContactNodes::~CMAPIContactNodes() { Clear(); }

void CMAPIContactNodes::Clear() { items_.clear(); }

CMAPIContactNode* CMAPIContactNodes::Get(int index) const {
    if (index < 0) throw EListError(index);
    return index < Count() ? items_[std::size_t(index)].get() : nullptr;
}

void CMAPIContactNodes::AddCopy(const CMAPIContactNode& node) {
    Add(std::make_unique<CMAPIContactNode>(node));
}

CMAPIContactNode* CMAPIContactNodes::AddContainer(const std::string& name) {
    auto* node = AddNew();
    node->IsContainer = true;
    node->DisplayName = name;
    return node;
}

namespace {

// Appends copies of the contacts below the container to out, depth first, and empties it.
void harvest(CMAPIContactNode& container, CMAPIContactNodes& out) {
    auto& children = *container.Children;
    int i = 0;
    while (i < children.Count()) {
        CMAPIContactNode* child = children.Items(i);
        if (child->IsContainer) {
            harvest(*child, out);
            // The next child slides into slot i, so only a contact moves i on.
            children.Delete(i);
        } else {
            out.AddCopy(*child);
            ++i;
        }
    }
}

} // namespace

void CMAPIContactNodes::Flatten() {
    int i = 0;
    while (i < Count()) {
        CMAPIContactNode* node = Items(i);
        if (node->IsContainer) {
            // The copies land at the end of the list being walked, so slot i still holds the
            // container until it is deleted. Container A holding x, followed by contact b, becomes
            // A, b, x and then b, x.
            harvest(*node, *this);
            Delete(i);
        } else {
            ++i;
        }
    }
}
