#pragma once

// An IMAP store through libetpan: STARTTLS or TLS with the server's certificate checked before
// the password is sent (plain login only to this machine unless the account allows it),
// folders from LIST with their special-use flags (asked with LIST (SPECIAL-USE) where the
// server offers it), envelopes and flags fetched once per folder and UIDVALIDITY and then only
// for new UIDs, bodies with BODY.PEEK so reading marks nothing. Every network step gives up
// after the time-out (30 s). A connection that drops fails its request and is opened again,
// with the same time-out, by the next one.

#include "MAPI/mailaccount.h"
#include "MAPI/mailstore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // Files the message as read, arrived now (the copy of a sent message).
    bool appendMessage(const std::string& folderId, const std::string& raw,
                       std::string& reason) override;

    // Makes a folder (tests).
    bool create(const std::string& folderId, std::string& reason);
    // Stores a message in a folder with its flags and arrival time (tests).
    bool append(const std::string& folderId, const std::string& message, bool seen,
                std::int64_t internalDate, std::string& reason);

private:
    ImapStore() = default;
    // Connects, secures and logs in on a fresh session.
    bool connectAndLogin(std::string& reason);
    // Before a request: opens the connection again when the last one dropped.
    bool ready(std::string& reason);
    // After a failed step: a lost connection is opened again by the next request.
    int checked(int code);
    bool examine(const std::string& mailbox, std::string& reason);
    // The folders with the special-use flags the server names when asked for them; false
    // when it offers no such listing.
    bool specialUseFlags(std::map<std::string, std::vector<std::string>>& flags);
    std::string error(const char* step, int code) const;

    struct FolderCache {
        std::uint32_t uidValidity = 0;
        std::uint32_t maxUid = 0;
        std::map<std::uint32_t, Envelope> byUid;
    };

    mailimap* imap_ = nullptr;
    bool dropped_ = false;
    StoreLocation location_;
    MailAccount account_; // kept for opening the connection again
    int timeoutSeconds_ = 30;
    std::string host_;
    SpecialFolderIds special_;
    std::map<std::string, FolderCache> cache_;
};
