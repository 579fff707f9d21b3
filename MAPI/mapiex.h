#pragma once

// The mail session of the e-mail reader. One object reads the configured account, opens its
// mail store (a Maildir or an IMAP server) and its vCard folder, walks their folders once and
// keeps what the walk learnt; every later request works from that: folders are found again by
// their display name, messages by their entry identifier. Members keep the system's names.

#include "MAPI/contactfolder.h"
#include "MAPI/hooks.h"
#include "MAPI/mailaccount.h"
#include "MAPI/mailstore.h"
#include "MAPI/mapilists.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One account as the session lists it.
struct mapi_TStoreInfo {
    std::string Profile; // the account's name ("" for the built-in one)
    std::string Store;   // its store text
    std::uint8_t Kind = 2;
};

// One folder met by the walk.
struct mapi_TFolderInfo {
    std::int32_t Depth = 0;
    std::string Name;
    std::string Path; // display names from the top, joined by "\"
    std::uint8_t Kind = kFolderUnknown;
    mapi_TEntryid EntryId;
    std::string StoreId;           // the folder's own name in its store or vCard folder
    bool IsContacts = false;       // a container of the vCard folder
    std::string ParentEntryIdText; // the parent folder's entry identifier as text
};

// The rule of one search as both back ends apply it.
struct MailSearchRule {
    int Type = 0;            // 1, 2, 4, 8, 16, 32; 0 for none
    std::string FoldedText;  // the search text, case folded
    std::string Text;        // as given
    std::int64_t Since = 0;  // type 32: delivered at or after (seconds since 1970)
};

// The production opener: a MaildirStore or a logged-in ImapStore.
std::unique_ptr<MailStore> OpenMailStore(const MailAccount& account, std::string& reason);

class CMAPIEX {
public:
    CMAPIEX();
    ~CMAPIEX();
    CMAPIEX(const CMAPIEX&) = delete;
    CMAPIEX& operator=(const CMAPIEX&) = delete;

    // True when the account in use exists (without accounts: when ~/Maildir exists).
    bool IsUsable() const;
    // Lists the accounts into m_Stores, once per object.
    void FindMailClients();
    // Opens the account's store and walks its folders; nothing when that pair is open. Never
    // asks for anything; a failure leaves no store and its reason in m_LastError.
    void OpenStore(std::uint32_t hwnd, const std::string& store, const std::string& profile);
    // Closes the store and forgets the walk.
    void UnloadMAPILibrary();

    // Folders, reading and searching.
    void LoadSpecialFolderIds();
    std::uint8_t ClassifyFolder(const mapi_TEntryid& id, const StoreFolder& folder);
    // Walks the folders below one; belowInbox is set for everything under the inbox.
    void ReadFolderTree(const std::vector<StoreFolder>& folders, std::int32_t depth,
                        std::vector<mapi_TFolderInfo>* target, const std::string& path,
                        bool belowInbox, bool contacts, const std::string& parentIdText);
    // The first folder of the walk with that display name, or none.
    const mapi_TFolderInfo* OpenFolder(const std::string& name);
    // The messages of the named folder that the search lets through; none when the folder is
    // not found or cannot be read. The caller owns the list.
    CMAPIMessages* FindMessages(int type, const std::string& text, const std::string& folder);
    CMAPIMessages* ReadMessages(const mapi_TFolderInfo& folder, int type, const std::string& text,
                                const std::string& folderName);
    // True when the type builds a condition.
    bool BuildSearchRestriction(int type, MailSearchRule& rule, const std::string& text);
    // Reads the body of a listed message; false when its folder or the message is gone.
    bool ReadMessageBody(CMAPIMessage& message);

    // Address-book contacts.
    CMAPIContactNodes* BuildContactTree();
    CMAPIContactNodes* BuildContactList();
    // Fills the container's children from its folder; false when the folder cannot be read.
    bool ReadContainerContents(CMAPIContactNode& container, const mapi_TFolderInfo& folder);
    bool PopulateContact(CMAPIContactNode& node, const ContactRow& row,
                         const std::string& parentIdText);
    // Columns: 0 entry id, 1 parent entry id, 3 display name, 4 home, 5 mobile, 6 office,
    // 7 business fax, 9 on the e-mail addresses in order.
    std::string GetFolderItemValue(const ContactRow& row, int column,
                                   const std::string& parentIdText);
    static CMAPIContactNode* FindContactNode(CMAPIContactNodes& nodes, const std::string& text);
    // Reads the contact again from its folder, found by its key (not its row).
    bool UpdateContact(CMAPIContactNode& node, const mapi_TFolderInfo& folder);
    void RefreshContact(CMAPIContactNode& node);
    // Writes the contact's name, numbers and addresses back into its card (every other line
    // stays) and reads it again.
    bool WriteContactDetails(CMAPIContactNode& node);
    void ReportFailure(const std::string& operation, const std::string& reason);

    // Hands the message on through the account's sender; false with m_LastError.
    bool SendSimpleMail(CMAPIMessage& message);
    // The details dialog of a contact: 1 after OK (the card is written back and read again),
    // 0 after Cancel, -1 when its folder cannot be read.
    int ShowContactDetails(CMAPIContactNode& node);

    // How many times the folders were walked (once per object).
    int WalkCount() const { return walks_; }

    std::string m_strProfile; // the account chosen at construction
    std::string m_strStore;   // its store text
    std::vector<mapi_TStoreInfo> m_Stores;
    bool m_bClientsChecked = false;
    bool m_bSpecialFoldersLoaded = false;
    std::string m_LastError;
    std::string m_InboxName;
    std::unique_ptr<CMAPIFolders> m_pFolders;
    std::unique_ptr<MailStore> m_lpStore;
    std::unique_ptr<ContactFolder> m_lpContacts;
    std::string m_strSessionProfile;
    std::string m_strOpenStore;
    std::vector<mapi_TFolderInfo> m_FolderInfos;
    // Inbox, Outbox, Sent, Trash, then five that no store here has (calendar, contacts,
    // journal, notes, tasks).
    std::array<mapi_TEntryid, 9> m_SpecialFolders;
    MailAccount m_Account;
    bool m_bAccountFound = false;

private:
    const mapi_TFolderInfo* contactFolderFor(const CMAPIContactNode& node);
    int walks_ = 0;
    bool storeAsked_ = false;
};
