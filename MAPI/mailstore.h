#pragma once

// The mail-store layer under the session: a store is a tree of folders holding messages. Two
// back ends implement it (Maildir folders, IMAP); the session walks the tree once and applies
// one search rule to what either gives back.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Folder kinds as the session classifies folders.
enum FolderKind : std::uint8_t {
    kFolderInbox = 0,
    kFolderOutbox = 1,
    kFolderSent = 2,
    kFolderTrash = 3,
    kFolderContacts = 5,
    kFolderOtherItems = 9,
    kFolderMail = 10,
    kFolderUnknown = 11,
};

struct StoreFolder {
    std::string id;   // the store's own name of the folder (a directory, a mailbox name)
    std::string name; // display name
    std::uint8_t kind = kFolderMail; // the class of the folder: mail (10) or contacts (5)
    std::vector<StoreFolder> children;
};

// The child of that name among siblings, added with the store's id when there is none yet.
StoreFolder& ChildFolder(std::vector<StoreFolder>& siblings, const std::string& id,
                         const std::string& name);
// Sorts a folder tree by name, case folded, at every level.
void SortFolderTree(std::vector<StoreFolder>& folders);

// One listed message as the store knows it without its body.
struct Envelope {
    std::string id;      // unique within the folder and its life
    std::string from;    // sender's display name, else the address
    std::string to;      // display texts of the recipients
    std::string cc;
    std::string bcc;
    std::string subject;
    std::string foldedFrom;    // name and address of the sender, case folded
    std::string foldedTo;      // names and addresses of the To recipients, case folded
    std::string foldedSubject;
    std::int64_t delivered = 0; // seconds since 1970; 0 when unknown
    bool unread = false;
    bool plainText = true; // the body a reader gets comes from a text/plain part (not HTML)
};

// The well-known folders of a store by their ids ("" when the store has none).
struct SpecialFolderIds {
    std::string inbox, outbox, sent, trash;
};

class MailStore {
public:
    virtual ~MailStore() = default;

    // The folder tree below the top of the store (the inbox among the top folders). False with
    // a reason when the store cannot be read.
    virtual bool readFolders(std::vector<StoreFolder>& top, std::string& reason) = 0;
    virtual SpecialFolderIds specialFolders() = 0;
    // Every message of the folder with its flags as they are now.
    virtual bool listMessages(const std::string& folderId, std::vector<const Envelope*>& out,
                              std::string& reason) = 0;
    // Ids of the folder's messages whose body may hold the folded text; the store may answer
    // every id (the caller checks each body).
    virtual bool bodyCandidates(const std::string& folderId, const std::string& text,
                                std::vector<std::string>& ids, std::string& reason) = 0;
    // The whole message as stored; false when it is gone. Never marks it read.
    virtual bool readMessage(const std::string& folderId, const std::string& messageId,
                             std::string& raw) = 0;
    // Files a whole message into the folder as read; false with a reason where the store
    // cannot.
    virtual bool appendMessage(const std::string& folderId, const std::string& raw,
                               std::string& reason) {
        (void)folderId, (void)raw;
        reason = "The store keeps no copies";
        return false;
    }
};
