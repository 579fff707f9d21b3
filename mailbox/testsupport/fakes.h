#pragma once

// Stand-ins for what the mailboxes use of the higher subsystems: the incoming list view, the
// phone book, the message backup and the mailbox window's tree view. The hooks are filled by
// ScopedMailboxHooks (mailbox/testsupport/scopedhooks.h).

#include "mailbox/mailboxnodes.h"
#include "mailbox/seams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mailboxfakes {

// --- Incoming list view ------------------------------------------------------------------

class FakeListItem : public IncomingCallRow {
public:
    FakeListItem(RXCALL* record, std::string caller)
        : record_(record), caller_(std::move(caller)) {}
    RXCALL* Record() const override { return record_; }
    std::string CallerText() const override { return caller_; }
    bool Selected = false;

private:
    RXCALL* record_;
    std::string caller_;
};

class FakeIncomingListView : public IncomingCallRows {
public:
    FakeListItem* AddItem(RXCALL* record, const std::string& caller = {});
    IncomingCallRow* FindItem(const RXCALL* record) override;
    void RemoveItem(IncomingCallRow* item) override;
    std::vector<IncomingCallRow*> SelectedItems() override;

    int Count() const { return static_cast<int>(items_.size()); }
    FakeListItem* Item(int index) const { return items_[std::size_t(index)].get(); }
    // Called with the record of every row removed (the main window's deletion handler).
    std::function<void(RXCALL*)> OnRemove;

private:
    std::vector<std::unique_ptr<FakeListItem>> items_;
};

// --- Phone book --------------------------------------------------------------------------

class FakeContacts : public PhoneBookLookup {
public:
    // An entry found by this number (or, when the number is empty, by this name).
    PhoneBookEntry* Add(const std::string& name, const std::string& number, std::uint32_t flags,
                        const std::string& mailboxGuid = {});
    std::optional<PhoneBookEntry> CallerEntry(const std::string& name,
                                              const std::string& number) override;

private:
    struct Entry {
        std::string name;
        std::string number;
        std::unique_ptr<PhoneBookEntry> contact;
    };
    std::vector<Entry> entries_;
};

// --- Message backup ----------------------------------------------------------------------

// Every call of every backup object goes into one shared journal, in order:
// "make <name>", "settings <text>", "copy <file>", "log <file> <text>".
struct BackupJournal {
    std::vector<std::string> calls;
    // What CopyMessage answers (for every object); "" means nothing copied.
    std::string copyTarget = "/backup/msg.wav";
    // LFILE of a settings text "LFILE=<file>"; else this.
    std::string defaultLogFile = "calls.log";
};

class FakeBackup : public MessageBackup {
public:
    explicit FakeBackup(BackupJournal& journal) : journal_(journal) {}
    void ReadSettings(const std::string& settingsText) override;
    std::string CopyMessage(const RXCALL& call) override;
    int AppendLogLine(const RXCALL& call, const std::string& text, const std::string& mailboxName,
                      const std::string& logFile) override;
    std::string LogFile() const override { return logFile_; }

private:
    BackupJournal& journal_;
    std::string logFile_;
};

// --- Mailbox tree view -------------------------------------------------------------------

class FakeViewNode : public CMailboxViewNode {
public:
    CTreeNode* Data() const override { return data; }
    std::string Text() const override { return text; }
    std::string text;
    CTreeNode* data = nullptr;
    FakeViewNode* parent = nullptr;
    std::vector<FakeViewNode*> children;
};

class FakeMailboxTreeView : public CMailboxTreeView {
public:
    void Clear() override;
    CMailboxViewNode* AddNode(CMailboxViewNode* parent, const std::string& text,
                              CTreeNode* data) override;
    std::vector<CMailboxViewNode*> Children(CMailboxViewNode* parent) const override;
    void MoveNode(CMailboxViewNode* node, CMailboxViewNode* newParent) override;

    // The texts as an outline: "A(B,C),D".
    std::string Outline() const;
    FakeViewNode* Find(const std::string& text) const;

private:
    std::vector<std::unique_ptr<FakeViewNode>> nodes_;
    std::vector<FakeViewNode*> top_;
};

} // namespace mailboxfakes
