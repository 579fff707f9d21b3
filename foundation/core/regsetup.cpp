/*
 * Holds one settings record in memory with the path of its key, and moves it to and from the store
 * as a single binary value. LoadProfile switches the path, reads over the held record and turns
 * legacy fields into named values; SaveProfile, and WriteValues when asked for the record, write
 * it back unless the last load failed. SetProfile switches the path without reading, so a save
 * after it puts the held record under the new key. Named values go through a short-lived CRegistry
 * on the same path. The root is fixed at construction, so the process-wide root must be chosen
 * earlier.
 */
#include "foundation/core/regsetup.h"

#include "foundation/core/process.h"
#include "platform/registry.h"
#include "platform/safeformat.h"
#include "platform/utf8.h"
#include "platform/version.h"

#include <algorithm>
#include <cstdio>

namespace reg = platform::registry;

namespace {

constexpr const char* kAutostartName = "Dovrin";

// The settings key followed by the profile (without trailing separators) and "\".
std::string profileKey(const std::string& profile) {
    // Trimming makes "Office" and "Office\" the same key; a text of nothing but separators ends up
    // at the settings key itself.
    std::string name = profile;
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    if (name.empty()) return CRegistry::kSettingsKey;
    return std::string(CRegistry::kSettingsKey) + name + "\\";
}

// Needs no look at the process-wide root: root_ comes from an accessor that has already resolved 0
// to a real root.
reg::Root storeRoot(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? reg::Root::Machine : reg::Root::User;
}

// Clamping keeps a large part recognisable: 300 is stored as 255, where a plain cast would give
// 44.
std::uint8_t versionByte(int part) {
    return static_cast<std::uint8_t>(std::clamp(part, 0, 255));
}

} // namespace

void SetRecordText(char* field, std::size_t size, std::string_view text) {
    // Without this, size - 1 would wrap round to a huge length.
    if (size == 0) return;
    // Do not leave half of a multi-byte character behind.
    const std::size_t n = platform::utf8::cutPoint(text, size - 1);
    std::memcpy(field, text.data(), n);
    // Zeroing the tail supplies the closing NUL and also clears what a longer earlier text left
    // behind, which would otherwise be stored with the record.
    std::memset(field + n, 0, size - n);
}

// loadFailed_ starts out false, so the defaults can be saved before any profile has been loaded.
CRegSetup::CRegSetup() : keyPath_(CRegistry::kSettingsKey), root_(CRegistry().RootKey()) {
    SetDefaults(record_);
    reg::createKey(storeRoot(root_), keyPath_);
}

// Made afresh for each call, so it follows keyPath_ after a profile change. keyPath_ is never
// empty, which keeps CRegistry::KeyPath from throwing.
CRegistry CRegSetup::accessor() const {
    CRegistry r(root_);
    r.SetBasePath(keyPath_);
    return r;
}

bool CRegSetup::ProfileExists(const std::string& profile) {
    // Only a store that answers "not there" says so: a failed read must not make the caller
    // create the profile anew over its record.
    reg::Value v;
    return reg::readValue(storeRoot(root_), profileKey(profile), kRecordName, v) !=
           reg::Status::NotFound;
}

// Does not look for an existing record; callers ask ProfileExists first if one must be kept.
bool CRegSetup::CreateProfile(const std::string& profile) {
    SETUP_RECORD record;
    SetDefaults(record);
    return WriteProfileRecord(profile, record);
}

// The path changes even when the key cannot be made. loadFailed_ is left alone, so after a failed
// load the record stays unsaveable here too, until a LoadProfile succeeds.
std::string CRegSetup::SetProfile(const std::string& profile) {
    keyPath_ = profileKey(profile);
    if (reg::createKey(storeRoot(root_), keyPath_) != reg::Status::Ok) return "";
    return keyPath_;
}

std::string CRegSetup::LoadProfile(const std::string& profile) {
    keyPath_ = profileKey(profile);
    const reg::Root root = storeRoot(root_);
    // Until a load succeeds the held record is not the stored one, so it is not saved over it.
    loadFailed_ = true;
    if (reg::createKey(root, keyPath_) != reg::Status::Ok) {
        std::fprintf(stderr, "settings: %s cannot be opened; the settings in use are kept\n",
                     keyPath_.c_str());
        return "0";
    }

    reg::Value v;
    const reg::Status read = reg::readValue(root, keyPath_, kRecordName, v);
    if (read == reg::Status::Failed) {
        std::fprintf(stderr,
                     "settings: \"%s\" of %s cannot be read; the settings in use are kept and "
                     "not saved over it\n",
                     kRecordName, keyPath_.c_str());
        return "0";
    }
    // A missing record counts as loaded: the held record stays as it is and may be saved under the
    // new key.
    loadFailed_ = false;
    if (read == reg::Status::Ok) {
        // A value of 1000 bytes replaces bytes 0 to 999 of the held record; the fields after them
        // keep what they held before the load, which need not be the defaults.
        if (v.kind == reg::Kind::Binary && v.data.size() <= sizeof record_) {
            // A shorter record (an older program's) fills only its length.
            std::memcpy(&record_, v.data.data(), v.data.size());
        } else {
            std::fprintf(stderr,
                         "settings: \"%s\" of %s is not a settings record (%s, %zu bytes); "
                         "it is left as it is and the settings in use are kept\n",
                         kRecordName, keyPath_.c_str(),
                         v.kind == reg::Kind::Binary ? "binary" : "text", v.data.size());
        }
    }

    // The legacy fields become named values once per profile; the record is not saved here. A
    // marker that cannot be read is no "not yet": the values are not written over.
    CRegistry r = accessor();
    reg::Value marker;
    // The marker is read twice because ReadInt gives 0 both for "not moved yet" and for a failed
    // read; only the status tells them apart.
    if (reg::readValue(root, keyPath_, "REG031001", marker) != reg::Status::Failed &&
        r.ReadInt("REG031001", "0") == 0) {
        r.WriteString("REG031001", "1");
        r.WriteString("ACodes", RecordText(record_.LegacyAreaCodes));
        r.WriteString("PreDial", RecordText(record_.LegacyPreDial));
        // An empty prefix becomes "1" in the held record as well, so the next save stores it there
        // too.
        if (RecordText(record_.LegacyLDPrefix).empty()) SetRecordText(record_.LegacyLDPrefix, "1");
        r.WriteString("LDPrefix", RecordText(record_.LegacyLDPrefix));
        // A one-bit signed field: set reads as -1.
        r.WriteString("10Digit", (record_.Flags4 & SETUP_RECORD::kTenDigit) ? "-1" : "0");
    }
    return keyPath_;
}

bool CRegSetup::SaveProfile() {
    if (loadFailed_) {
        std::fprintf(stderr, "settings: the record of %s was not read, so it is not saved over\n",
                     keyPath_.c_str());
        return false;
    }
    // The full record is written, so a shorter one from an older program grows to 3960 bytes on
    // its first save.
    return accessor().WriteBinary(kRecordName, &record_, sizeof record_);
}

// Uses neither keyPath_ nor loadFailed_, so another profile can be written without leaving the
// current one, even after a failed load.
bool CRegSetup::WriteProfileRecord(const std::string& profile, const SETUP_RECORD& record) {
    reg::Value v{reg::Kind::Binary,
                 std::string(reinterpret_cast<const char*>(&record), sizeof record)};
    return reg::writeValue(storeRoot(root_), profileKey(profile), kRecordName, v) ==
           reg::Status::Ok;
}

void CRegSetup::SetDefaults(SETUP_RECORD& r) {
    // Must come first: it zeroes the reserved bytes, the last two version bytes and every field
    // not set below.
    std::memset(&r, 0, sizeof r);
    r.Version[0] = versionByte(platform::kVersionMajor);
    r.Version[1] = versionByte(platform::kVersionMinor);
    r.Flags4 = SETUP_RECORD::kShowCallerFlash | SETUP_RECORD::kFlags4Unread;
    r.Flags5 = SETUP_RECORD::kMinimizeToTray | SETUP_RECORD::kShowHints;
    r.Flags6 = SETUP_RECORD::kFlags6Unread;
    r.FlashSeconds = 5;
    r.RingCount = 4;
    r.CallListMax = 2000;
    SetRecordText(r.LegacyRingSound, platform::safeFormat("%s\\ring.wav", "Personal Sounds"));
    SetRecordText(r.UnreadText1128, "88");
    // Hours 8 to 17 inclusive are switched on, ten slots on each of the seven days.
    for (auto& day : r.LegacyAnswerGrid)
        for (int hour = 8; hour <= 17; ++hour)
            day[hour] = 1;
    r.Unread1548 = 60;
    // The access code of a new mailbox without its "#", then room for three codes.
    SetRecordText(r.LegacyCodes[0], "817");
    // Each entry has four bytes, so three characters and the NUL fill it exactly. Entry 1 stays
    // empty.
    SetRecordText(r.LegacyCodes[2], "999");
    SetRecordText(r.LegacyCodes[3], "0");
    r.FirstMinutes = 20;
    // Both rates start out equal, so the 20-minute limit makes no difference to the cost until one
    // of them is changed.
    r.FirstRate = 0.1;
    r.LaterRate = 0.1;
    for (int i = 0; i < 6; ++i)
        r.OutColumns[i] = -1;
    r.TreeWidth = 160;
}

int CRegSetup::ReadInt(const std::string& name, const std::string& defaultText) {
    return accessor().ReadInt(name, defaultText);
}

// The names differ between the classes: this one writes a missing default back, while ReadValue
// below is the counterpart of CRegistry::ReadString.
std::string CRegSetup::ReadString(const std::string& name, const std::string& defaultText) {
    return accessor().ReadStringDefault(name, defaultText);
}

std::string CRegSetup::ReadValue(const std::string& name) {
    return accessor().ReadString(name);
}

std::string CRegSetup::WriteString(const std::string& name, const std::string& value) {
    return accessor().WriteString(name, value);
}

bool CRegSetup::WriteValues(const std::vector<std::pair<std::string, std::string>>& values,
                            bool withRecord) {
    // Texts alone may still be written after a failed load, since they do not carry the unread
    // record.
    if (withRecord && loadFailed_) return false;
    std::vector<reg::NamedValue> batch;
    batch.reserve(values.size() + 1);
    for (const auto& [name, text] : values)
        batch.push_back({name, {reg::Kind::String, text}});
    if (withRecord)
        batch.push_back({kRecordName,
                         {reg::Kind::Binary,
                          std::string(reinterpret_cast<const char*>(&record_), sizeof record_)}});
    return reg::createKeyWithValues(storeRoot(root_), keyPath_, batch, false) == reg::Status::Ok;
}

// The length of a shorter value is not reported and the rest of the buffer keeps its contents, so
// callers should fill the buffer beforehand.
bool CRegSetup::ReadBinary(const std::string& name, void* buffer, std::size_t size) {
    return accessor().ReadBinary(name, buffer, size);
}

int CRegSetup::WriteBinary(const std::string& name, const void* buffer, std::size_t size) {
    return accessor().WriteBinary(name, buffer, size) ? 1 : 0;
}

namespace {
// For the key path "K" and the list "Calls" the base path is "K\Calls\Columns\", with or without a
// separator after "K".
CRegistry columnsAccessor(HKEY root, const std::string& keyPath, const std::string& name) {
    std::string path = keyPath;
    if (!path.empty() && path.back() != '\\') path += '\\';
    CRegistry r(root);
    r.SetBasePath(path + name + "\\Columns\\");
    return r;
}
} // namespace

// Three widths are written as the values "0", "1" and "2". Higher numbers left from a longer list
// are not removed.
void CRegSetup::SaveListColumns(const std::string& keyPath, const std::string& name,
                                const std::vector<int>& widths) {
    CRegistry r = columnsAccessor(root_, keyPath, name);
    for (std::size_t i = 0; i < widths.size(); ++i)
        r.WriteString(std::to_string(i), std::to_string(widths[i]));
}

// The result has as many entries as presentWidths, whatever the store holds. A missing width is
// written back from the present one, while stored text that is no integer comes back as 0.
std::vector<int> CRegSetup::LoadListColumns(const std::string& keyPath, const std::string& name,
                                            const std::vector<int>& presentWidths) {
    CRegistry r = columnsAccessor(root_, keyPath, name);
    std::vector<int> widths;
    widths.reserve(presentWidths.size());
    for (std::size_t i = 0; i < presentWidths.size(); ++i)
        widths.push_back(r.ReadInt(std::to_string(i), std::to_string(presentWidths[i])));
    return widths;
}

bool CRegSetup::SetAutoStart(bool on) {
    // The start entry is the user's, whatever root the settings use.
    bool removed = reg::deleteAutostart(kAutostartName) == reg::Status::Ok;
    // The old entry is removed in both cases. When switching on, the write alone decides the
    // result; when switching off, the removal does.
    if (on) return reg::writeAutostart(kAutostartName, CProcess::ProgramFile()) == reg::Status::Ok;
    return removed;
}
