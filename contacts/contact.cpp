/*
 * Moves phone book records between memory and the items of a tree node, and lets a common folder
 * impose its fields on an entry. ReadItems and WriteItems name the same items, so a field added to
 * one needs the other, and copyFrom as well. Copies get an identifier of their own.
 * ApplyCommonFolder changes just the entry handed to it and knows nothing of the indexes in
 * CContacts, so the caller brings those up to date.
 */
#include "contacts/contact.h"

#include "foundation/core/stringliststore.h"
#include "foundation/core/xmlwrap.h"

#include <QUuid>

// --- CCommonGroup ------------------------------------------------------------------------

void CCommonGroup::Parse(std::string_view text) {
    const CStringListStore lines(text);
    GUID = lines.GetValue("GUID");
    GRPS = lines.GetInt("GRPS");
}

std::string CCommonGroup::Format() const {
    return "GUID=" + GUID + "\r\nGRPS=" + std::to_string(GRPS) + "\r\n";
}

void CCommonGroup::Assign(const CCommonGroup& other) {
    GUID = other.GUID;
    GRPS = other.GRPS;
}

// --- CContact ----------------------------------------------------------------------------

CContact::CContact() : ThisGUID(NewContactId()) {}

CContact::CContact(const CContact* other) : ThisGUID(NewContactId()) {
    if (other) copyFrom(*other);
}

CContact::CContact(FromFile) {}

// Leaves ThisGUID alone: with two records under one identifier, CContacts::FindByGuid would find
// just the first.
void CContact::copyFrom(const CContact& other) {
    CName = other.CName;
    Number = other.Number;
    Company = other.Company;
    RealName = other.RealName;
    GUID = other.GUID;
    Greeting = other.Greeting;
    SndFile = other.SndFile;
    Sound.Assign(other.Sound);
    Key = other.Key;
    Action = other.Action;
    ID = other.ID;
    Ring = other.Ring;
    Called = other.Called;
    Flags = other.Flags;
    Group.Assign(other.Group);
}

void CContact::SetCommonFolder(bool on) {
    // Touches the one bit: Flags 3 switched off gives 3 & ~1 = 2, still a member.
    Flags = on ? (Flags | kContactCommonFolder) : (Flags & ~kContactCommonFolder);
}

void CContact::SetMember(bool on) {
    Flags = on ? (Flags | kContactMember) : (Flags & ~kContactMember);
}

void CContact::ReadItems(CTreeNode* node) {
    if (!node) return;
    CName = node->GetString("CName");
    if (CName.empty()) CName = node->GetString("Name");
    RealName = node->GetString("RealName");
    ThisGUID = node->GetString("ThisGUID");
    GUID = node->GetString("GUID");
    Number = node->GetString("Number");
    Company = node->GetString("Company");
    Greeting = node->GetString("Greeting");
    SndFile = node->GetString("SndFile");
    // Without a stored preset, Sound keeps the values it had.
    if (const std::string preset = node->GetString("APSndFile"); !preset.empty())
        Sound.Parse(preset);
    // A node without "Grp" ends with GRPS 0, not with the 28 of a new record.
    Group.Parse(node->GetString("Grp"));
    Key = node->GetInt("Key");
    Action = node->GetInt("Action");
    ID = node->GetInt("ID");
    Ring = node->GetInt("Ring");
    Called = node->GetInt("Called");
    Flags = node->GetInt("Flags");

    // RealName is the lookup key when Key is 1, so both names are filled here: CName "Ann" with no
    // RealName gives "Ann" twice.
    if (CName.empty() && RealName.empty()) {
        CName = RealName = "Unknown?";
    } else if (RealName.empty()) {
        RealName = CName;
    } else if (CName.empty()) {
        CName = RealName;
    }
}

void CContact::WriteItems(CTreeNode* node) {
    if (!node) return;
    // A folder stays a folder when its record stops being a common folder's.
    node->AddItem("IsFolder", IsCommonFolder() || node->UserNumber != 0 ? "1" : "0");
    node->AddItem("CName", CName);
    node->AddItem("RealName", RealName);
    node->AddItem("ThisGUID", ThisGUID);
    node->AddItem("GUID", GUID);
    node->AddItem("Number", Number);
    node->AddItem("Company", Company);
    node->AddItem("Greeting", Greeting);
    node->AddItem("SndFile", SndFile);
    node->AddItem("APSndFile", Sound.Format());
    node->AddItem("Grp", Group.Format());
    node->AddItem("Key", std::to_string(Key));
    node->AddItem("Action", std::to_string(Action));
    node->AddItem("ID", std::to_string(ID));
    node->AddItem("Ring", std::to_string(Ring));
    node->AddItem("Called", std::to_string(Called));
    node->AddItem("Flags", std::to_string(Flags));
}

std::string NewContactId() {
    // Id128 leaves out braces and hyphens. The letter case matters, since FindByGuid compares
    // identifiers exactly.
    return QUuid::createUuid().toString(QUuid::Id128).toUpper().toStdString();
}

// When kImposeIdentity is set, the fields that make the lookup key change, so an entry in the
// phone book needs CContacts::Reindex afterwards.
void ApplyCommonFolder(CContact* entry, const CContact* folder) {
    if (!entry) return;
    if (!folder) {
        // Only the membership ends; values imposed earlier stay in the entry.
        entry->SetMember(false);
        entry->Group.GUID.clear();
        return;
    }
    if (!folder->IsCommonFolder()) return;
    entry->SetMember(true);
    entry->Group.GRPS = folder->Group.GRPS;
    // The folder's own identifier, not its GUID, which names a mailbox.
    entry->Group.GUID = folder->ThisGUID;

    // The default GRPS of 28 is 4 + 8 + 16: mailbox, handling and greeting.
    const std::int32_t grps = folder->Group.GRPS;
    if (grps & kImposeIdentity) {
        entry->Key = folder->Key;
        entry->RealName = folder->RealName;
        entry->Number = folder->Number;
    }
    if (grps & kImposeName) entry->CName = folder->CName;
    if (grps & kImposeMailbox) entry->GUID = folder->GUID;
    if (grps & kImposeHandling) {
        constexpr std::int32_t bits = kActionHangUp | kActionGreetingOnly;
        // Swaps just these two bits: entry 20 (16 + 4) and folder 2 give (20 & ~18) | 2 = 6, so
        // the notify bit survives.
        entry->Action = (entry->Action & ~bits) | (folder->Action & bits);
        entry->Ring = folder->Ring;
    }
    if (grps & kImposeGreeting) entry->Greeting = folder->Greeting;
    if (grps & kImposeSound) entry->Sound.Assign(folder->Sound);
    if (grps & kImposeNotify) {
        constexpr std::int32_t bits = kActionNotifyMe | kActionNeverNotify;
        entry->Action = (entry->Action & ~bits) | (folder->Action & bits);
    }
}
