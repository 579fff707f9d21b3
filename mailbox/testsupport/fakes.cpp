#include "mailbox/testsupport/fakes.h"

#include <algorithm>

namespace mailboxfakes {

// --- FakeIncomingListView ------------------------------------------------------------------------

FakeListItem* FakeIncomingListView::AddItem(RXCALL* record, const std::string& caller) {
    items_.push_back(std::make_unique<FakeListItem>(record, caller));
    return items_.back().get();
}

CIncomingListItem* FakeIncomingListView::FindItem(const RXCALL* record) {
    for (auto& item : items_)
        if (item->Record() == record) return item.get();
    return nullptr;
}

void FakeIncomingListView::RemoveItem(CIncomingListItem* item) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [item](const auto& i) { return i.get() == item; });
    if (it == items_.end()) return;
    RXCALL* record = (*it)->Record();
    items_.erase(it);
    if (OnRemove) OnRemove(record);
}

std::vector<CIncomingListItem*> FakeIncomingListView::SelectedItems() {
    std::vector<CIncomingListItem*> selected;
    for (auto& item : items_)
        if (item->Selected) selected.push_back(item.get());
    return selected;
}

// --- FakeContacts --------------------------------------------------------------------------------

CContact* FakeContacts::Add(const std::string& name, const std::string& number, std::uint32_t flags,
                            const std::string& mailboxGuid) {
    Entry entry{name, number, std::make_unique<CContact>()};
    entry.contact->DisplayName = name;
    entry.contact->Flags = flags;
    entry.contact->MailBoxGUID = mailboxGuid;
    entries_.push_back(std::move(entry));
    return entries_.back().contact.get();
}

CContact* FakeContacts::FindCaller(const std::string& name, const std::string& number) {
    for (auto& e : entries_)
        if (!e.number.empty() && e.number == number) return e.contact.get();
    for (auto& e : entries_)
        if (e.number.empty() && e.name == name) return e.contact.get();
    return nullptr;
}

// --- FakeBackup ----------------------------------------------------------------------------------

void FakeBackup::ReadSettings(const std::string& settingsText) {
    journal_.calls.push_back("settings " + settingsText);
    const std::string key = "LFILE=";
    std::size_t at = settingsText.find(key);
    if (at != std::string::npos) {
        std::size_t end = settingsText.find_first_of("\r\n", at);
        logFile_ = settingsText.substr(
            at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    } else if (logFile_.empty()) {
        logFile_ = journal_.defaultLogFile;
    }
}

std::string FakeBackup::CopyMessage(const RXCALL& call) {
    journal_.calls.push_back("copy " + RXCALL::FieldText(call.MessageFile));
    return journal_.copyTarget;
}

int FakeBackup::AppendLogLine(const RXCALL&, const std::string& text, const std::string& mailbox,
                              const std::string& logFile) {
    journal_.calls.push_back("log " + logFile + " " + mailbox + " " + text);
    return 1;
}

// --- FakeMailboxTreeView -------------------------------------------------------------------------

void FakeMailboxTreeView::Clear() {
    top_.clear();
    nodes_.clear();
}

CMailboxViewNode* FakeMailboxTreeView::AddNode(CMailboxViewNode* parent, const std::string& text,
                                               CTreeNode* data) {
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

std::vector<CMailboxViewNode*> FakeMailboxTreeView::Children(CMailboxViewNode* parent) const {
    const auto& list = parent ? static_cast<FakeViewNode*>(parent)->children : top_;
    return std::vector<CMailboxViewNode*>(list.begin(), list.end());
}

void FakeMailboxTreeView::MoveNode(CMailboxViewNode* n, CMailboxViewNode* newParent) {
    auto* node = static_cast<FakeViewNode*>(n);
    auto& from = node->parent ? node->parent->children : top_;
    from.erase(std::remove(from.begin(), from.end(), node), from.end());
    node->parent = static_cast<FakeViewNode*>(newParent);
    (node->parent ? node->parent->children : top_).push_back(node);
}

std::string FakeMailboxTreeView::Outline() const {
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

FakeViewNode* FakeMailboxTreeView::Find(const std::string& text) const {
    for (const auto& node : nodes_)
        if (node->text == text) return node.get();
    return nullptr;
}

// --- FakeSeams -----------------------------------------------------------------------------------

FakeSeams::FakeSeams() {
    SetQuestionHook([this](const std::string& text) {
        questions.push_back(text);
        return answerYes;
    });
    SetAvailableMemoryHook([this] { return availableMemory; });
    SetFreeDiskHook([this](const std::string&) { return freeDisk; });
    SetPlayMessageHook([this](const PlayMessageRequest& request) {
        played.push_back(request);
        return playResult;
    });
    SetViewFaxHook([this](const std::string&, const std::string& file) {
        faxesShown.push_back(file);
        return true;
    });
    AutomationEventHooks hooks;
    hooks.GreetingStart = [this] { events.push_back("GreetingStart"); };
    hooks.GreetingDone = [this] { events.push_back("GreetingDone"); };
    hooks.RecordStart = [this] { events.push_back("RecordStart"); };
    hooks.RecordDone = [this] { events.push_back("RecordDone"); };
    hooks.NewMessage = [this](const std::string& real, const std::string& friendly,
                              const std::string& number, const std::string& file,
                              const std::string& status) {
        events.push_back("NewMessage|" + real + "|" + friendly + "|" + number + "|" + file + "|" +
                         status);
    };
    SetAutomationEventHooks(std::move(hooks));
    SetBackupFactory([this](const std::string&, const std::string& name) {
        backups.calls.push_back("make " + name);
        return std::make_unique<FakeBackup>(backups);
    });
    SetYacTextWithMessageHook([](const std::string& settings, const std::string& message) {
        return settings + "|MSG=" + message;
    });
    SetRemotePropertiesHook([](void*, CRemote*, CMailBoxNode*, TSAPIX*) { return true; });
}

FakeSeams::~FakeSeams() {
    SetQuestionHook(nullptr);
    SetAvailableMemoryHook(nullptr);
    SetFreeDiskHook(nullptr);
    SetPlayMessageHook(nullptr);
    SetViewFaxHook(nullptr);
    SetAutomationEventHooks({});
    SetBackupFactory(nullptr);
    SetYacTextWithMessageHook(nullptr);
    SetRemotePropertiesHook(nullptr);
}

} // namespace mailboxfakes
