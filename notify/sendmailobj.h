#pragma once

// One set of e-mail notification settings with its recipients, as a mailbox or a remote
// option keeps it: one line of 21 tab-separated fields (the settings text).

#include <memory>
#include <string>
#include <vector>

// One recipient.
class CToAddress {
public:
    // Flags 1 and the placeholder address.
    CToAddress();
    // From an entry "<flags>|<address>".
    explicit CToAddress(const std::string& entry);

    // With a bar: flags = the number before the first bar, address = the rest; else flags 0 and
    // the whole text as the address.
    void FromText(const std::string& text);
    std::string ToText() const;

    int Queued = 0;      // 1 once the notifier put it into a mail job
    std::string Address; //
    int Flags = 1;       // bit 0: gets the recording or fax attached

    static constexpr const char* kPlaceholder = "someone@example.com";
};

// The recipients; owns them.
class CToAddresses {
public:
    std::size_t Count() const { return items_.size(); }
    CToAddress* Item(std::size_t index) const;
    CToAddress* Add(const std::string& entry);
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<CToAddress>> items_;
};

class CSendMailObj {
public:
    CSendMailObj();
    explicit CSendMailObj(const std::string& settingsText);
    ~CSendMailObj();
    CSendMailObj(const CSendMailObj&) = delete;
    CSendMailObj& operator=(const CSendMailObj&) = delete;

    // Every field to its default; the recipients stay.
    void SetDefaults();
    std::string ToText() const;
    // Replaces every field and the recipients with those of the text; 1.
    int FromText(const std::string& text);
    // Copies every field; the source's recipients are added behind this object's own.
    void Assign(const CSendMailObj& source);

    std::string GetPassword() const;
    void SetPassword(const std::string& plain);
    std::string GetRASPassword() const;
    void SetRASPassword(const std::string& plain);

    // Field 10: the entries joined by ";".
    std::string RecipientsText() const;
    // Adds the entries of a field-10 text; the count afterwards.
    int SetRecipients(const std::string& text);

    bool MakeMP3 = true;
    bool AttachFax = true;
    bool Authenticate = true;
    bool RASUseConnection = false;
    bool OldRecipientForm = false;
    int BitRate = 48;
    int MaxSize = 200000;
    int Port = 25;
    int MaxTry = 5;
    int SendType = 1; // bit 0 SMTP, bit 1 MAPI, bit 2 extended MAPI
    std::string Subject;
    std::string Body;
    std::string MP3Ext;
    std::string Server;
    std::string UserName;
    std::string From;
    std::string Password; // stored form (ScrambledText)
    std::string RASConnectionName;
    std::string RASUserName;
    std::string RASPassword; // stored form
    CToAddresses Recipients;

    static constexpr const char* kDefaultSubject = "Call notification: <name> <number> at <time>";
    static constexpr const char* kDefaultBody = "<name> called from <number> at <time>.";
};

// The leading decimal number of a text (an optional sign first); 0 when there is none.
int LeadingNumber(const std::string& text);
