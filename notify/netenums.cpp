/*
 * Keeps a tree in which a node owns its children and points back at its parent, and stores that
 * tree as XML. State changes, counts, kind removal, searches and copies recurse through the child
 * lists; lookups by index or address stop at the direct children. Saving writes the tree onto the
 * same XML root that holds the version, the extra lines and the message template. Loading empties
 * the tree first, then reads those fields before it rebuilds the nodes.
 */
#include "notify/netenums.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/xmlwrap.h"
#include "platform/text.h"

#include <algorithm>

CNetEnums::~CNetEnums() = default;

void CNetEnums::SetName(const std::string& text) {
    Name = text;
    std::erase(Name, '\\');
}

CNetEnums* CNetEnums::AddChild() {
    auto node = std::make_unique<CNetEnums>();
    node->Parent = this;
    // Nodes live on the heap, so the returned pointer stays good when the vector grows; it dies
    // when the node is deleted or the tree cleared.
    children_.push_back(std::move(node));
    return children_.back().get();
}

void CNetEnums::SetStateAll(std::int32_t state) {
    State = state;
    for (auto& child : children_)
        child->SetStateAll(state);
}

// The counter is added to, not reset, because the recursion shares it; set it to 0 before the
// first call.
void CNetEnums::CountState(std::int32_t state, int& counter) const {
    for (const auto& child : children_) {
        if (child->State == state) ++counter;
        child->CountState(state, counter);
    }
}

void CNetEnums::RemoveKinds(std::int32_t mask) {
    // Matching children go first, so the loop below visits just the survivors. Mask 6 (kServer |
    // kShare) removes kinds 2 and 4 and keeps kind 1.
    std::erase_if(children_, [mask](const auto& child) { return (child->Kind & mask) != 0; });
    for (auto& child : children_)
        child->RemoveKinds(mask);
}

void CNetEnums::DeleteChild(int index) {
    if (index >= 0 && index < Count()) children_.erase(children_.begin() + index);
}

int CNetEnums::IndexOf(const CNetEnums* node) const {
    for (int i = 0; i < Count(); ++i)
        if (children_[i].get() == node) return i;
    return -1;
}

CNetEnums* CNetEnums::Item(int index) const {
    return index >= 0 && index < Count() ? children_[index].get() : nullptr;
}

CNetEnums* CNetEnums::FindSame(const CNetEnums* node) {
    if (!node) return nullptr;
    // Host names are not case-sensitive.
    if (Kind == node->Kind && CTString::EqualsNoCase(Name, node->Name)) return this;
    // Depth first: a match deep under the first child wins over a direct second child.
    for (auto& child : children_)
        if (CNetEnums* found = child->FindSame(node)) return found;
    return nullptr;
}

void CNetEnums::Assign(const CNetEnums* node) {
    // Clearing comes before the null test, so null leaves the name, kind and state as they were.
    // It also destroys the old subtree, so the source must not lie inside it.
    children_.clear();
    if (!node) return;
    Name = node->Name;
    Kind = node->Kind;
    State = node->State;
    for (const auto& child : node->children_)
        AddChild()->Assign(child.get());
}

void CNetEnums::Clear() {
    children_.clear();
}

// ---------------------------------------------------------------------------------------------

namespace {

void saveNode(const CNetEnums& node, CTreeNode& out) {
    out.SetItem("Name", node.Name);
    out.SetItem("type", std::to_string(node.Kind));
    out.SetItem("state", std::to_string(node.State));
    for (int i = 0; i < node.Count(); ++i)
        saveNode(*node.Item(i), *out.AddChild());
}

// Appends to the node, so the caller hands over one without children.
void loadNode(CTreeNode& in, CNetEnums& node) {
    node.SetName(in.GetString("Name"));
    node.Kind = in.GetInt("type");
    node.State = in.GetInt("state");
    for (int i = 0; i < in.ChildCount(); ++i)
        loadNode(*in.GetChild(i), *node.AddChild());
}

} // namespace

CNetworkContainer::~CNetworkContainer() = default;

bool CNetworkContainer::Save(const std::string& fileName) const {
    try {
        CXMLWrap xml;
        CTreeNode& root = *xml.Root();
        root.SetItem("version", Version);
        std::string user;
        for (const std::string& line : UserText)
            user += line + "\r\n";
        root.SetItem("usertext", user);
        root.SetItem("MSG", MessageTemplate);
        saveNode(*this, root);
        return xml.SaveXML(fileName);
    } catch (...) {
        return false;
    }
}

bool CNetworkContainer::Load(const std::string& fileName) {
    try {
        Clear();
        CXMLWrap xml;
        if (!xml.ReadXML(fileName)) return false;
        CTreeNode& root = *xml.Root();
        FileVersion = root.GetString("version");
        // Every CR goes, not only the one of a CRLF, as the list has always been read.
        std::string userText = root.GetString("usertext");
        std::erase(userText, '\r');
        const auto lines = platform::text::splitLines(userText);
        UserText.assign(lines.begin(), lines.end());
        MessageTemplate = root.GetString("MSG");
        // The lines and the template are already replaced here, yet the tree stays empty and the
        // caller gets false.
        if (FileVersion.empty()) return false;
        loadNode(root, *this);
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------

CNetRequestItem* CNetRequestItems::Add() {
    items_.push_back(std::make_unique<CNetRequestItem>());
    return items_.back().get();
}

void CNetRequestItems::Delete(int index) {
    if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

CNetRequestItem* CNetRequestItems::Item(int index) const {
    return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}
