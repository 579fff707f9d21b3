#pragma once

// One fax to send to one recipient, or one call placed by the scheduler, with its do-not-call
// window and its status; and the list of such items the fax recipients dialog hands over.

#include "contacts/tocallitem.h"
#include "foundation/core/datetime.h"

#include <cstdint>
#include <string>

// The values every new item starts from: the fixed sub-key "Fax" of the settings key, the same
// for all profiles, read each time an item is made.
struct FaxDefaults {
    std::string Banner;
    std::string RecipientCompany;
    std::string Comments;
    std::string FromCompany;
    std::string CoverPage;
    std::int32_t Retries = 10;
    std::string RecipientName;
    std::string Subject = "New Fax";
    std::string FromFaxNumber;
    std::string FromVoiceNumber;
    bool HiResolution = false;

    // Reads the values; "CoverPage", "Retry", "Subject" and "Resolution" get their defaults
    // written back when missing or empty.
    static FaxDefaults Read();
};

class CToDialItem : public ToCallItem {
public:
    // Status codes (the fax send window sets the others).
    static constexpr std::int32_t kWaiting = 0;
    static constexpr std::int32_t kSending = 1;
    static constexpr std::int32_t kFailedEngine = 3;
    static constexpr std::int32_t kSent = 4;
    static constexpr std::int32_t kFailed = 5;
    static constexpr std::int32_t kCancelled = 6;
    // Kinds.
    static constexpr std::int32_t kUnset = 0;
    static constexpr std::int32_t kFax = 1;
    static constexpr std::int32_t kScheduledCall = 2;

    // Kind 0, no window, the fax defaults, due in 5 seconds, "Waiting".
    CToDialItem();
    // Kind, texts (not Note or StatusText), Retries, SendTime and HiResolution; no window, no
    // note, "Waiting", not in a list.
    CToDialItem(const CToDialItem& other);
    CToDialItem& operator=(const CToDialItem&) = delete;
    ~CToDialItem() override = default;

    // Keep the time of day of the argument only.
    void SetDNDFrom(TDateTime when);
    void SetDNDTo(TDateTime when);
    // 0 "Waiting", 1 "Sending"; any other code keeps the text.
    void SetStatus(std::int32_t code);

    // ToCallItem
    int Kind() const override { return KindValue; }
    std::string StatusText() const override { return StatusTextValue; }
    std::string Note() const override { return NoteText; }
    void SetNote(const std::string& note) override { NoteText = note; }
    bool IsCallAllowedNow() const override;
    TDateTime NextAllowedTime() const override;
    std::string FaxFile() const override { return FaxFileName; }

    // The same against a given moment (the two above use now).
    bool IsCallAllowedAt(TDateTime now) const;
    TDateTime NextAllowedTimeAt(TDateTime now) const;

    std::int32_t Status = kWaiting;
    std::int32_t KindValue = kUnset;
    TDateTime DNDFrom;
    TDateTime DNDTo;
    std::string NoteText;
    std::string FromName;
    std::string RecipientNumber;
    std::string FaxFileName;
    std::string Banner;
    std::string RecipientCompany;
    std::string FromCompany;
    std::string CoverPage;
    std::string RecipientName;
    std::string Subject;
    std::string FromFaxNumber;
    std::string FromVoiceNumber;
    std::string Comments;
    std::string StatusTextValue = "Waiting";
    std::int32_t Retries = 10;
    TDateTime SendTime;
    bool HiResolution = false;
    // The next item of a CToDial; null at the tail and outside a list.
    CToDialItem* Next = nullptr;
};

// A singly linked list that owns its items; items are appended as copies.
class CToDial {
public:
    CToDial() = default;
    ~CToDial();
    CToDial(const CToDial&) = delete;
    CToDial& operator=(const CToDial&) = delete;

    // Appends a copy of the item; the new count.
    std::int32_t Add(const CToDialItem& item);
    // The item at the 0-based index; null outside the list. The list keeps it.
    CToDialItem* Item(std::int32_t index) const;
    std::int32_t Count() const { return count_; }

private:
    CToDialItem* head_ = nullptr;
    CToDialItem* tail_ = nullptr;
    std::int32_t count_ = 0;
};
