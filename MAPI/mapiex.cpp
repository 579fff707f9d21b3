/*
 * Joins a mail store and a contacts folder into one flat folder list and answers message searches
 * and contact reads and edits from it. The constructor chooses the account and opens its store;
 * OpenStore then walks the folder trees and records them in m_FolderInfos. Later calls find their
 * folder there by name or id text and pass its StoreId to m_lpStore or m_lpContacts. Pointers into
 * m_FolderInfos hold only until the store is reopened or unloaded. Contact edits are written to
 * the card first and then read back into the node.
 */
#include "MAPI/mapiex.h"

#include "MAPI/imapstore.h"
#include "MAPI/maildirstore.h"
#include "MAPI/mailoxlog.h"
#include "MAPI/mimetext.h"
#include "MAPI/textfold.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/datetime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// Two invalid ids do not count as equal, so a special folder the store lacks cannot match a folder
// without an id.
bool sameId(const mapi_TEntryid& a, const mapi_TEntryid& b) {
    return a.IsValid() && b.IsValid() && a.Size == b.Size &&
           std::memcmp(a.Data.get(), b.Data.get(), a.Size) == 0;
}

bool folderExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The leading decimal number of a text: blanks, one sign, digits; 0 without digits.
long leadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Further digits are skipped once the value reaches 10000000, so it cannot overflow:
        // 9999999 may still take one more digit, which makes 99999999 the largest result.
        if (value < 10000000) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

// The prefixes keep a mail folder and a contacts folder apart when both stores use the same id.
// ClassifyFolder compares whole ids, so LoadSpecialFolderIds and ReadFolderTree must use the same
// mail prefix.
constexpr const char* kMailPrefix = "mail:";
constexpr const char* kContactsPrefix = "contacts:";

} // namespace

// Returns null for an invalid location or when the IMAP store does not open. A Maildir store is
// created without a check here; OpenStore sees trouble with it when it reads the folders.
std::unique_ptr<MailStore> OpenMailStore(const MailAccount& account, std::string& reason) {
    const StoreLocation loc = ParseStoreLocation(account.store, account.security, reason);
    switch (loc.kind) {
    case StoreLocation::Maildir:
        return std::make_unique<MaildirStore>(loc.folder);
    case StoreLocation::Imap:
        return ImapStore::Open(loc, account, reason);
    case StoreLocation::Invalid:
        break;
    }
    return nullptr;
}

CMAPIEX::CMAPIEX() : m_pFolders(std::make_unique<CMAPIFolders>()) {
    FindMailClients();
    if (!IsUsable()) {
        m_LastError = "No mail store configured";
        return;
    }
    OpenStore(0, m_strStore, m_strProfile);
}

CMAPIEX::~CMAPIEX() = default;

// Tells only that an account was chosen, not that its store could be opened.
bool CMAPIEX::IsUsable() const { return m_bAccountFound; }

void CMAPIEX::FindMailClients() {
    if (m_bClientsChecked) return;
    m_bClientsChecked = true;
    // Accounts that do not load are left out of the store list.
    for (const auto& name : MailAccountNames())
        if (auto account = LoadMailAccount(name))
            m_Stores.push_back(mapi_TStoreInfo{name, account->store, 2});
    const std::string chosen = DefaultMailAccountName();
    if (auto account = LoadMailAccount(chosen)) {
        m_Account = *account;
        m_bAccountFound = true;
    } else {
        m_Account = BuiltInMailAccount();
        // The built-in account counts only if its folder exists. Its store text must begin with
        // "maildir:", which is cut off here, so "maildir:/a/b" tests "/a/b".
        m_bAccountFound = folderExists(m_Account.store.substr(std::strlen("maildir:")));
    }
    m_strProfile = m_Account.name;
    m_strStore = m_Account.store;
}

// Drops the stores and the folder list, which ends the life of every mapi_TFolderInfo pointer
// handed out before. Clearing storeAsked_ makes the next OpenStore open again even for the same
// names. m_pFolders and m_InboxName stay until OpenStore clears them.
void CMAPIEX::UnloadMAPILibrary() {
    m_bSpecialFoldersLoaded = false;
    m_FolderInfos.clear();
    m_strOpenStore.clear();
    m_lpStore.reset();
    m_lpContacts.reset();
    m_strSessionProfile.clear();
    storeAsked_ = false;
}

void CMAPIEX::OpenStore(std::uint32_t, const std::string& store, const std::string& profile) {
    // Lookups call this each time, so an unchanged store and profile must cost nothing. A failed
    // attempt counts as asked too and is not repeated until the names change or UnloadMAPILibrary
    // runs.
    if (storeAsked_ && m_strSessionProfile == profile && m_strOpenStore == store) return;
    UnloadMAPILibrary();
    storeAsked_ = true;
    m_strSessionProfile = profile;
    m_strOpenStore = store;
    m_pFolders->Clear();
    m_InboxName.clear();

    MailAccount account = m_Account;
    if (profile != m_Account.name) {
        // A profile that cannot be loaded falls back to the session account's settings, still
        // combined with the store passed in.
        if (auto other = LoadMailAccount(profile)) account = *other;
    }
    account.store = store;

    std::string reason;
    // An opener set in the hooks replaces the normal choice between Maildir and IMAP completely.
    const MailStoreOpener opener = GetMapiHooks().mailStore;
    m_lpStore = opener ? opener(account, reason) : OpenMailStore(account, reason);
    if (!m_lpStore) {
        m_LastError = reason;
        WriteMailoxLog("Cannot open the mail store: " + reason);
    }
    // Set up even when the mail store failed, so contacts stay usable without mail.
    m_lpContacts = std::make_unique<ContactFolder>(account.contacts);

    ++walks_;
    if (m_lpStore) {
        std::vector<StoreFolder> top;
        if (m_lpStore->readFolders(top, reason)) {
            ReadFolderTree(top, 0, &m_FolderInfos, "", false, false, "");
        } else {
            m_LastError = reason;
            WriteMailoxLog("Cannot read the mail folders: " + reason);
        }
    }
    // Contacts are added after the mail folders, so a search of the list by name meets a mail
    // folder first.
    if (m_lpContacts->exists())
        ReadFolderTree(m_lpContacts->readContainers(), 0, &m_FolderInfos, "", false, true, "");
}

void CMAPIEX::LoadSpecialFolderIds() {
    if (m_bSpecialFoldersLoaded) return;
    for (auto& id : m_SpecialFolders) id.Clear();
    // Set before the store is checked, so without a store the cleared ids stand and the work is
    // not repeated for each folder.
    m_bSpecialFoldersLoaded = true;
    if (!m_lpStore) return;
    const SpecialFolderIds ids = m_lpStore->specialFolders();
    // The order must follow FolderKind 0 to 3 (inbox, outbox, sent, trash), because ClassifyFolder
    // returns the array index as the kind.
    const std::string* known[4] = {&ids.inbox, &ids.outbox, &ids.sent, &ids.trash};
    for (int i = 0; i < 4; ++i)
        if (!known[i]->empty()) m_SpecialFolders[std::size_t(i)].SetStoreId(kMailPrefix + *known[i]);
}

// A match with a special folder wins over the kind the store gave; otherwise that kind is kept.
std::uint8_t CMAPIEX::ClassifyFolder(const mapi_TEntryid& id, const StoreFolder& folder) {
    LoadSpecialFolderIds();
    if (id.IsValid())
        for (std::size_t i = 0; i < m_SpecialFolders.size(); ++i)
            if (sameId(id, m_SpecialFolders[i])) return std::uint8_t(i);
    return folder.kind;
}

// Records a tree depth first, each parent before its children, which BuildContactTree relies on.
// Ids, paths and the below-inbox state are handed down through the parameters.
void CMAPIEX::ReadFolderTree(const std::vector<StoreFolder>& folders, std::int32_t depth,
                             std::vector<mapi_TFolderInfo>* target, const std::string& path,
                             bool belowInbox, bool contacts, const std::string& parentIdText) {
    if (!target) return;
    for (const StoreFolder& child : folders) {
        mapi_TFolderInfo info;
        info.Depth = depth;
        info.Name = child.name;
        info.Path = path + child.name;
        info.StoreId = child.id;
        info.IsContacts = contacts;
        info.ParentEntryIdText = parentIdText;
        info.EntryId.SetStoreId((contacts ? kContactsPrefix : kMailPrefix) + child.id);
        info.Kind = contacts ? std::uint8_t(kFolderContacts) : ClassifyFolder(info.EntryId, child);
        // Outbox, sent, trash and other kinds are recorded only below the inbox. A folder passed
        // over here takes its whole subtree with it, since the recursion comes after the skip.
        const bool recorded = info.Kind == kFolderInbox || info.Kind == kFolderContacts ||
                              info.Kind == kFolderMail || belowInbox;
        if (!recorded) continue;
        CMAPIFolder* folder = m_pFolders->AddNew();
        folder->Name = info.Name;
        folder->Kind = info.Kind;
        if (info.Kind == kFolderInbox) m_InboxName = info.Name;
        // These values are taken before info is moved into the list, because the recursion still
        // needs them afterwards.
        const std::string idText = EntryIdText(info.EntryId);
        const std::uint8_t kind = info.Kind;
        // A folder "Work" below "Inbox" gets the path "Inbox\Work".
        const std::string childPath = info.Path + "\\";
        target->push_back(std::move(info));
        if (!child.children.empty())
            ReadFolderTree(child.children, depth + 1, target, childPath,
                           belowInbox || kind == kFolderInbox, contacts, idText);
    }
}

// Matches the display name exactly, not the path, so of several folders with one name the first
// recorded is returned. The pointer refers into m_FolderInfos and must not be kept across a
// reopening.
const mapi_TFolderInfo* CMAPIEX::OpenFolder(const std::string& name) {
    OpenStore(0, m_strStore, m_strProfile);
    for (const auto& info : m_FolderInfos)
        if (info.Name == name) return &info;
    return nullptr;
}

bool CMAPIEX::BuildSearchRestriction(int type, MailSearchRule& rule, const std::string& text) {
    rule = MailSearchRule{};
    switch (type) {
    case 1:
        rule.Type = 1;
        return true;
    case 2:
    case 4:
    case 8:
    case 16:
        rule.Type = type;
        rule.Text = text;
        // Folded once here because each envelope or body is compared with it in folded form.
        rule.FoldedText = FoldCase(text);
        return true;
    case 32: {
        // Local midnight of the day that many days back.
        const long days = leadingNumber(text);
        // With "7" the search starts at midnight seven days ago. Text without a leading number
        // counts as 0, so it starts at today's midnight, and "-1" starts at tomorrow's.
        const TDateTime boundary = TDateTime::Now().DateOnly() - double(days);
        rule.Type = 32;
        rule.Since = boundary.ToUnixSeconds();
        return true;
    }
    default:
        return false;
    }
}

// Returns null when the folder is unknown or cannot be read, but an empty list when nothing
// matches. The list is newly allocated and not kept here, so the caller owns it.
CMAPIMessages* CMAPIEX::FindMessages(int type, const std::string& text, const std::string& folder) {
    const mapi_TFolderInfo* info = OpenFolder(folder);
    if (!info) return nullptr;
    return ReadMessages(*info, type, text, folder);
}

CMAPIMessages* CMAPIEX::ReadMessages(const mapi_TFolderInfo& folder, int type,
                                     const std::string& text, const std::string& folderName) {
    // OpenFolder can also return a contacts folder, which holds no messages.
    if (folder.IsContacts || !m_lpStore) return nullptr;
    MailSearchRule rule;
    BuildSearchRestriction(type, rule, text);
    std::vector<const Envelope*> envelopes;
    std::string reason;
    if (!m_lpStore->listMessages(folder.StoreId, envelopes, reason)) {
        WriteMailoxLog("Cannot read the folder " + folderName + ": " + reason);
        return nullptr;
    }
    std::vector<const Envelope*> found;
    // A body search with empty text takes the other branch, where type 16 has no case and so each
    // message matches.
    if (rule.Type == 16 && !rule.FoldedText.empty()) {
        std::vector<std::string> candidates;
        if (!m_lpStore->bodyCandidates(folder.StoreId, rule.Text, candidates, reason)) {
            WriteMailoxLog("Cannot search the folder " + folderName + ": " + reason);
            return nullptr;
        }
        // The binary search below needs the ids in order; the store promises none.
        std::sort(candidates.begin(), candidates.end());
        std::string raw;
        for (const Envelope* e : envelopes) {
            if (!std::binary_search(candidates.begin(), candidates.end(), e->id)) continue;
            // A message that has gone since the folder was listed is left out without failing the
            // search.
            if (!m_lpStore->readMessage(folder.StoreId, e->id, raw)) continue;
            // The store's candidates and this look at the raw message only narrow the choice. The
            // comparison with the folded body text below decides.
            if (!BodyMayContain(raw, rule.FoldedText)) continue;
            if (ContainsFolded(FoldCase(MessageBodyText(raw)), rule.FoldedText))
                found.push_back(e);
        }
    } else {
        for (const Envelope* e : envelopes) {
            bool match = true;
            switch (rule.Type) {
            case 1: match = e->unread; break;
            case 2: match = ContainsFolded(e->foldedFrom, rule.FoldedText); break;
            case 4: match = ContainsFolded(e->foldedTo, rule.FoldedText); break;
            case 8: match = ContainsFolded(e->foldedSubject, rule.FoldedText); break;
            // A message with an unknown delivery time is never found by date.
            case 32: match = e->delivered != 0 && e->delivered >= rule.Since; break;
            default: break;
            }
            if (match) found.push_back(e);
        }
    }
    std::sort(found.begin(), found.end(), [](const Envelope* a, const Envelope* b) {
        // Oldest first, with the id deciding between equal times so that the order is repeatable.
        // Unknown times are 0 and so come before any later than 1970.
        return a->delivered != b->delivered ? a->delivered < b->delivered : a->id < b->id;
    });
    auto* list = new CMAPIMessages;
    for (const Envelope* e : found) {
        CMAPIMessage* m = list->AddNew();
        m->Folder = folderName;
        // This is the store's bare id without the "mail:" prefix, because ReadMessageBody passes
        // it straight back to the store.
        m->EntryId.SetStoreId(e->id);
        m->Subject = e->subject;
        m->To = e->to;
        m->Cc = e->cc;
        m->Bcc = e->bcc;
        m->From = e->from;
        // DateTime keeps its initial value when the time is unknown or cannot be converted.
        if (e->delivered != 0)
            if (const auto local = TDateTime::FromUnixSeconds(e->delivered))
                m->DateTime = local->value;
    }
    return list;
}

// Finds the folder again by the name stored in the message, so the message must come from the
// session's own store. Body is changed only on success.
bool CMAPIEX::ReadMessageBody(CMAPIMessage& message) {
    const mapi_TFolderInfo* folder = OpenFolder(message.Folder);
    if (!folder || folder->IsContacts || !m_lpStore) return false;
    std::string raw;
    if (!m_lpStore->readMessage(folder->StoreId, message.EntryId.StoreId(), raw)) return false;
    message.Body = MessageBodyText(raw);
    return true;
}

CMAPIContactNodes* CMAPIEX::BuildContactTree() {
    auto* top = new CMAPIContactNodes;
    OpenStore(0, m_strStore, m_strProfile);
    for (const auto& info : m_FolderInfos) {
        // Both tests are needed: a mail store may itself report the contacts kind, but only
        // folders from the contacts store have cards to read.
        if (info.Kind != kFolderContacts || !info.IsContacts) continue;
        auto container = std::make_unique<CMAPIContactNode>();
        container->IsContainer = true;
        container->DisplayName = info.Name;
        container->EntryIdText = EntryIdText(info.EntryId);
        container->ParentEntryIdText = info.ParentEntryIdText;
        // A container whose cards cannot be read is left out. Containers below it then find no
        // parent and are placed at the top.
        if (!ReadContainerContents(*container, info)) continue;
        // Parents are recorded before their children, so a parent that was kept is already in the
        // tree here.
        CMAPIContactNode* parent = FindContactNode(*top, info.ParentEntryIdText);
        (parent ? *parent->Children : *top).Add(std::move(container));
    }
    return top;
}

// Flattens the freshly built tree in place; the caller owns the result.
CMAPIContactNodes* CMAPIEX::BuildContactList() {
    CMAPIContactNodes* list = BuildContactTree();
    list->Flatten();
    return list;
}

bool CMAPIEX::ReadContainerContents(CMAPIContactNode& container, const mapi_TFolderInfo& folder) {
    if (!m_lpContacts) return false;
    std::vector<ContactRow> rows;
    std::vector<std::string> problems;
    std::string reason;
    const bool ok = m_lpContacts->readCards(folder.StoreId, rows, problems, reason);
    // Problems are logged even when the read succeeds, since they do not stop the remaining rows
    // from being used.
    for (const auto& p : problems) WriteMailoxLog("Contacts " + folder.Path + ": " + p);
    if (!ok) {
        WriteMailoxLog("Contacts folder " + folder.Path + " skipped: " + reason);
        return false;
    }
    const std::string parentText = EntryIdText(folder.EntryId);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CMAPIContactNode* node = container.Children->AddNew();
        node->Folder = folder.Name;
        // The position in this reading of the folder; UpdateContact sets it again because it can
        // shift when cards change.
        node->RowIndex = int(i);
        PopulateContact(*node, rows[i], parentText);
    }
    return true;
}

// Gives one value of a card by column number. Columns without a case give an empty text, and an
// exception gives "Error" instead of leaving the method.
std::string CMAPIEX::GetFolderItemValue(const ContactRow& row, int column,
                                        const std::string& parentIdText) {
    try {
        switch (column) {
        case 0: {
            mapi_TEntryid id;
            id.SetStoreId(row.key);
            return EntryIdText(id);
        }
        case 1: return parentIdText;
        case 3: return row.card.DisplayName();
        case 4: return MapPhones(row.card.phones).home;
        case 5: return MapPhones(row.card.phones).mobile;
        case 6: return MapPhones(row.card.phones).office;
        case 7: return MapPhones(row.card.phones).fax;
        default:
            // Addresses start at column 9, so column 10 is the second one. The lower bound is
            // tested first because a smaller column would wrap to a huge index in the unsigned
            // cast.
            if (column >= 9 && std::size_t(column - 9) < row.card.emails.size())
                return row.card.emails[std::size_t(column - 9)];
            return {};
        }
    } catch (...) {
        return "Error";
    }
}

// Fills the node from a card but leaves Folder and RowIndex to the callers. Addresses are added to
// those already there, so a node being refilled must have its list cleared first.
bool CMAPIEX::PopulateContact(CMAPIContactNode& node, const ContactRow& row,
                              const std::string& parentIdText) {
    try {
        node.EntryId.SetStoreId(row.key);
        node.DisplayName = GetFolderItemValue(row, 3, parentIdText);
        node.EntryIdText = GetFolderItemValue(row, 0, parentIdText);
        node.ParentEntryIdText = GetFolderItemValue(row, 1, parentIdText);
        const ContactPhones phones = MapPhones(row.card.phones);
        node.HomeNumber = phones.home;
        node.MobileNumber = phones.mobile;
        node.OfficeNumber = phones.office;
        node.BusinessFaxNumber = phones.fax;
        for (const auto& address : row.card.emails) node.AddEMailAddress(address);
        return true;
    } catch (...) {
        m_LastError = "Error populating contact";
        return false;
    }
}

CMAPIContactNode* CMAPIEX::FindContactNode(CMAPIContactNodes& nodes, const std::string& text) {
    // An empty text means there is no parent, so BuildContactTree puts such a container at the
    // top.
    if (text.empty()) return nullptr;
    for (int i = 0; i < nodes.Count(); ++i) {
        CMAPIContactNode* node = nodes.Items(i);
        // Id texts are hexadecimal, so the case of their letters does not matter.
        if (CTString::EqualsNoCase(node->EntryIdText, text)) return node;
        if (node->IsContainer)
            if (CMAPIContactNode* found = FindContactNode(*node->Children, text)) return found;
    }
    return nullptr;
}

// Reads the whole folder again and finds the card by its id text, not by RowIndex, which may be
// out of date. If the card is not found, the node stays as it was.
bool CMAPIEX::UpdateContact(CMAPIContactNode& node, const mapi_TFolderInfo& folder) {
    if (!m_lpContacts) return false;
    std::vector<ContactRow> rows;
    std::vector<std::string> problems;
    std::string reason;
    if (!m_lpContacts->readCards(folder.StoreId, rows, problems, reason)) {
        ReportFailure("UpdateContact", "Failed to read the contacts folder");
        return false;
    }
    const std::string parentText = EntryIdText(folder.EntryId);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!CTString::EqualsNoCase(GetFolderItemValue(rows[i], 0, parentText), node.EntryIdText))
            continue;
        // The card as it is now: addresses removed from it go from the node too.
        node.EMailAddresses.clear();
        node.RowIndex = int(i);
        node.Folder = folder.Name;
        return PopulateContact(node, rows[i], parentText);
    }
    ReportFailure("UpdateContact", "Contact not found");
    return false;
}

// The store is opened first so that m_FolderInfos is filled. The result points into that list.
const mapi_TFolderInfo* CMAPIEX::contactFolderFor(const CMAPIContactNode& node) {
    OpenStore(0, m_strStore, m_strProfile);
    // The container it came from, else the first contacts folder of its name.
    for (const auto& info : m_FolderInfos)
        if (info.IsContacts && !node.ParentEntryIdText.empty() &&
            CTString::EqualsNoCase(EntryIdText(info.EntryId), node.ParentEntryIdText))
            return &info;
    for (const auto& info : m_FolderInfos)
        if (info.IsContacts && info.Name == node.Folder) return &info;
    return nullptr;
}

// If no folder fits, the node stays unchanged and no error is recorded.
void CMAPIEX::RefreshContact(CMAPIContactNode& node) {
    if (const mapi_TFolderInfo* folder = contactFolderFor(node)) UpdateContact(node, *folder);
}

bool CMAPIEX::WriteContactDetails(CMAPIContactNode& node) {
    const mapi_TFolderInfo* folder = contactFolderFor(node);
    if (!folder || !m_lpContacts) {
        ReportFailure("WriteContactDetails", "Contacts folder not found");
        return false;
    }
    // Turns the id text back into the row key. This works because contact ids are made from the
    // bare key, without the prefix that folder ids carry.
    const std::string key = CTString::HexToText(node.EntryIdText);
    // The values go in by position, so their order must match the members of ContactPhones.
    const ContactPhones phones{node.HomeNumber, node.MobileNumber, node.OfficeNumber,
                               node.BusinessFaxNumber};
    std::string reason;
    if (!m_lpContacts->writeCard(folder->StoreId, key, node.DisplayName, phones,
                                 node.EMailAddresses, reason)) {
        ReportFailure("WriteContactDetails", reason);
        return false;
    }
    // Reading the card back makes the node show what was really stored. False from here can also
    // mean that the write succeeded but the card could not be read again.
    return UpdateContact(node, *folder);
}

void CMAPIEX::ReportFailure(const std::string& operation, const std::string& reason) {
    m_LastError = operation + " failed " + reason;
}

// Returns 1 when the changes were written, 0 when there is no dialog or it was cancelled, and -1
// on failure. The node is refreshed first, so editing starts from the card as it is stored now.
int CMAPIEX::ShowContactDetails(CMAPIContactNode& node) {
    const mapi_TFolderInfo* folder = contactFolderFor(node);
    if (!folder || !m_lpContacts || !UpdateContact(node, *folder)) {
        m_LastError = "Failed to open address book";
        return -1;
    }
    const ContactDetailsDialog dialog = GetMapiHooks().contactDetails;
    if (!dialog) return 0;
    // The dialog works on a copy, so cancelling leaves the node's refreshed values untouched.
    CMAPIContactNode edited(node);
    edited.EntryIdText = node.EntryIdText;
    edited.ParentEntryIdText = node.ParentEntryIdText;
    edited.EntryId = node.EntryId;
    if (!dialog(edited)) return 0;
    // Only the editable fields come back. The node keeps its own ids, so the write goes to the
    // same card whatever the dialog did to the copy's ids.
    node.DisplayName = edited.DisplayName;
    node.HomeNumber = edited.HomeNumber;
    node.MobileNumber = edited.MobileNumber;
    node.OfficeNumber = edited.OfficeNumber;
    node.BusinessFaxNumber = edited.BusinessFaxNumber;
    node.EMailAddresses = edited.EMailAddresses;
    return WriteContactDetails(node) ? 1 : -1;
}
