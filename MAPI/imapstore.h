#pragma once

// An IMAP store through libetpan: STARTTLS or TLS with the server's certificate checked before
// the password is sent (plain login only to this machine unless the account allows it),
// folders from LIST with their special-use flags, envelopes and flags fetched once per folder
// and UIDVALIDITY and then only for new UIDs, bodies with BODY.PEEK so reading marks nothing.
// Every network step gives up after the time-out (30 s).

#include "MAPI/mailaccount.h"
#include "MAPI/mailstore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct mailimap;

class ImapStore : public MailStore {
public:
    // Connects and logs in; none with a reason (never holding the password) when it cannot.
    static std::unique_ptr<ImapStore> Open(const StoreLocation& location,
                                           const MailAccount& account, std::string& reason,
                                           int timeoutSeconds = 30);
    ~ImapStore() override;

    bool readFolders(std::vector<StoreFolder>& top, std::string& reason) override;
    SpecialFolderIds specialFolders() override;
    bool listMessages(const std::string& folderId, std::vector<const Envelope*>& out,
                      std::string& reason) override;
    bool bodyCandidates(const std::string& folderId, const std::string& text,
                        std::vector<std::string>& ids, std::string& reason) override;
    bool readMessage(const std::string& folderId, const std::string& messageId,
                     std::string& raw) override;

    // Makes a folder (tests).
    bool create(const std::string& folderId, std::string& reason);
    // Stores a message in a folder with its flags and arrival time (tests).
    bool append(const std::string& folderId, const std::string& message, bool seen,
                std::int64_t internalDate, std::string& reason);

private:
    ImapStore() = default;
    bool examine(const std::string& mailbox, std::string& reason);
    std::string error(const char* step, int code) const;

    struct FolderCache {
        std::uint32_t uidValidity = 0;
        std::uint32_t maxUid = 0;
        std::map<std::uint32_t, Envelope> byUid;
    };

    mailimap* imap_ = nullptr;
    std::string host_;
    SpecialFolderIds special_;
    std::map<std::string, FolderCache> cache_;
};
