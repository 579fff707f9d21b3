#pragma once

// The tree of LAN targets (domains, hosts, listeners), the target file that stores it with the
// message template, and the requests of a network worker.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CNetEnums {
public:
    enum : std::int32_t { kNone = 0, kDomain = 1, kServer = 2, kShare = 4, kRoot = 8, kNetwork = 32 };
    enum : std::int32_t { kNotSelected = -1, kSelected = 1, kCovered = -2, kDeletable = 3 };

    CNetEnums() = default;
    virtual ~CNetEnums();
    CNetEnums(const CNetEnums&) = delete;
    CNetEnums& operator=(const CNetEnums&) = delete;

    std::int32_t Kind = kNone;
    std::int32_t State = kNotSelected;
    std::string Name;
    std::int32_t Spare = 0;
    CNetEnums* Parent = nullptr;

    // Stores the text with every backslash removed.
    void SetName(const std::string& text);
    CNetEnums* AddChild();
    void SetStateAll(std::int32_t state);
    // Adds the number of descendants (not this node) with that state.
    void CountState(std::int32_t state, int& counter) const;
    // Deletes every descendant whose kind shares a bit with the mask, with its subtree.
    void RemoveKinds(std::int32_t mask);
    void DeleteChild(int index);
    int IndexOf(const CNetEnums* node) const;
    CNetEnums* Item(int index) const;
    int Count() const { return static_cast<int>(children_.size()); }
    // This node or the first one below it with the name (without case) and kind of the given.
    CNetEnums* FindSame(const CNetEnums* node);
    // Copies name, kind, state and the whole subtree of the node (null only clears).
    void Assign(const CNetEnums* node);
    virtual void Clear();

private:
    std::vector<std::unique_ptr<CNetEnums>> children_;
};

// The root of the tree and the LAN-notify target file.
class CNetworkContainer : public CNetEnums {
public:
    ~CNetworkContainer() override;

    std::string FileVersion;
    std::string Version = "1.0";
    std::string MessageTemplate;
    // Extra names kept with the file: the typed hosts.
    std::vector<std::string> UserText;

    bool Save(const std::string& fileName) const;
    bool Load(const std::string& fileName);
};

class CNetRequestItem {
public:
    std::int32_t Result = 0; // 0 not done, 1 succeeded, 2 failed
    std::string Kind;        // "netsend", "dnsname" or "network"
    std::string Target;
    std::string Text;
    std::string ResultText;
    std::unique_ptr<CNetEnums> Tree;
};

class CNetRequestItems {
public:
    CNetRequestItem* Add();
    void Delete(int index);
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    CNetRequestItem* Item(int index) const;

private:
    std::vector<std::unique_ptr<CNetRequestItem>> items_;
};
