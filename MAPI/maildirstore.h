#pragma once

// A Maildir++ store: the root folder is the inbox, every ".A.B" folder beside it is "B" below
// "A". A message is unread while it is in new/ or has no "S" flag; its delivery time is the
// file's modification time. Reading never renames a message. Envelopes are parsed once per
// file and kept; each listing only reads the directories again.

#include "MAPI/mailstore.h"

#include <functional>
#include <map>
#include <string_view>
#include <string>
#include <unordered_map>

class MaildirStore : public MailStore {
public:
    explicit MaildirStore(std::string root);

    bool readFolders(std::vector<StoreFolder>& top, std::string& reason) override;
    SpecialFolderIds specialFolders() override;
    bool listMessages(const std::string& folderId, std::vector<const Envelope*>& out,
                      std::string& reason) override;
    bool bodyCandidates(const std::string& folderId, const std::string& text,
                        std::vector<std::string>& ids, std::string& reason) override;
    bool readMessage(const std::string& folderId, const std::string& messageId,
                     std::string& raw) override;
    bool appendMessage(const std::string& folderId, const std::string& raw,
                       std::string& reason) override;

    const std::string& root() const { return root_; }

private:
    struct Entry {
        std::string file; // path below the folder: "new/<name>" or "cur/<name>"
        Envelope envelope;
        bool seen = false; // met by the current listing
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Folder {
        std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries; // by unique name
    };

    bool scan(const std::string& folderId, Folder& folder, std::string& reason);

    std::string root_;
    SpecialFolderIds special_;
    std::map<std::string, Folder> folders_;
};
