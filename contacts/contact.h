#pragma once

// One record of the phone book: a caller entry (how a caller is recognised and treated) or the
// settings record of a common folder, whose chosen fields are imposed on the entries filed
// under it. Records live in the nodes of the phone book's item tree (contacts.h).

#include "telephony/audiopreset.h"

#include <cstdint>
#include <string>
#include <string_view>

class CTreeNode;

// Bits of CContact::Flags.
enum ContactRecordFlags : std::int32_t {
    kContactCommonFolder = 1, // the record is a common folder's settings record
    kContactMember = 2,       // the entry is a member of a common folder
};

// Bits of CContact::Action.
enum ContactActions : std::int32_t {
    kActionHangUp = 2,
    kActionNotifyMe = 4,
    kActionNeverNotify = 8,
    kActionGreetingOnly = 16, // play the greeting and hang up without taking a message
};

// Bits of CCommonGroup::GRPS: the fields a common folder imposes.
enum CommonGroupFields : std::int32_t {
    kImposeIdentity = 1,  // Key, RealName, Number
    kImposeName = 2,      // CName
    kImposeMailbox = 4,   // GUID
    kImposeHandling = 8,  // Action 2 and 16, Ring
    kImposeGreeting = 16, // Greeting
    kImposeSound = 32,    // the sound preset
    kImposeNotify = 64,   // Action 4 and 8
};

class CCommonGroup {
public:
    // The two lines "GUID=..." and "GRPS=...", as stored in the item "Grp". A missing GRPS
    // reads as 0, "(null)" as an empty GUID.
    void Parse(std::string_view text);
    std::string Format() const;
    void Assign(const CCommonGroup& other);

    std::string GUID; // ThisGUID of the common folder; empty for none
    std::int32_t GRPS = 28;
};

class CContact {
public:
    // An empty record with a new identifier.
    CContact();
    // A copy of the other record (all but ThisGUID, mark and source) with a new identifier;
    // with none an empty record.
    explicit CContact(const CContact* other);
    // An empty record without an identifier, to be filled from a file.
    struct FromFile {};
    explicit CContact(FromFile);
    CContact(const CContact&) = delete;
    CContact& operator=(const CContact&) = delete;

    // Fills the record from the node's items, and writes it into them (an item of the same
    // name in any letter case keeps its place; missing ones are appended).
    void ReadItems(CTreeNode* node);
    void WriteItems(CTreeNode* node);

    bool IsCommonFolder() const { return (Flags & kContactCommonFolder) != 0; }
    bool IsMember() const { return (Flags & kContactMember) != 0; }
    void SetCommonFolder(bool on);
    void SetMember(bool on);

    std::uint32_t Mark = 0; // duplicate-report colour, never stored
    std::int32_t Flags = 0;
    std::int32_t Key = 0; // 0: identified by Number; 1: by RealName
    std::int32_t Action = 0;
    std::int32_t ID = 0;
    std::int32_t Ring = 0;
    std::int32_t Called = 0;
    std::string ThisGUID;
    std::string CName;
    std::string Number;
    std::string Company;
    std::string RealName;
    std::string GUID; // mailbox of this caller; empty: the main mailbox
    std::string Greeting;
    std::string SndFile;
    CAudioPreset Sound;
    CCommonGroup Group;
    // Only in the temporary copy of a wildcard lookup: the entry that matched. Not owned.
    CContact* Source = nullptr;

private:
    void copyFrom(const CContact& other);
};

// A new record identifier: 32 upper-case hexadecimal digits of a random UUID. Identifiers are
// opaque text, so the shorter ones of older files keep working beside them.
std::string NewContactId();

// Imposes the common folder's fields on the entry; with no folder the entry stops being a
// member. A record that is no common folder's changes nothing.
void ApplyCommonFolder(CContact* entry, const CContact* folder);
