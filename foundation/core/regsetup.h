#pragma once

// The settings store of one profile: the fixed-size record SETUP_RECORD kept as the binary value
// "Binary" of the profile's key, and the profile's named values, which are read with a default
// that is written back on first read.

#include "foundation/core/registry.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little, "SETUP_RECORD is stored little-endian");

// The profile's settings record, stored byte for byte. Texts are UTF-8, NUL-terminated in their
// field. Fields named Unread... are given their defaults but read by nobody; Legacy... fields are
// moved into named values once per profile. Reserved bytes stay 0.
struct SETUP_RECORD {
    // Bits of Flags4.
    static constexpr std::uint8_t kShowCallerFlash = 0x08; // the caller's flash window
    static constexpr std::uint8_t kFlags4Unread = 0x10;
    static constexpr std::uint8_t kConnectAtStart = 0x20; // open the modem at start
    static constexpr std::uint8_t kTenDigit = 0x40;       // legacy, moved to "10Digit"
    // Bits of Flags5.
    static constexpr std::uint8_t kMinimizeToTray = 0x02;
    static constexpr std::uint8_t kShowHints = 0x40;
    // Bits of Flags6.
    static constexpr std::uint8_t kSpeakerphone = 0x02; // default of "Speakerphone"
    static constexpr std::uint8_t kFlags6Unread = 0x08;

    std::uint8_t Version[4]; // major, minor of the program that made it; 0, 0
    std::uint8_t Flags4;
    std::uint8_t Flags5;
    std::uint8_t Flags6;
    std::uint8_t Reserved7;
    std::int32_t FlashSeconds; // how long the caller's flash window stays up
    std::uint8_t Reserved12[12];
    std::int32_t Unread24;
    std::int32_t RingCount;   // legacy; the main window puts it back to 4 outside 0..10
    std::int32_t CallListMax; // calls kept in the main window's list (5..2000)
    std::int32_t Unread36;
    std::uint8_t Reserved40[36];
    std::int32_t SetupPage; // the setup dialog's page shown last
    std::int32_t Unread80;
    std::int32_t Unread84;
    std::uint8_t Reserved88[24];
    char UnreadText112[260];   // emptied by the setup dialog on every OK
    char LegacyRingSound[260]; // legacy personal ring sound
    std::uint8_t Reserved632[256];
    char LegacyAreaCodes[80]; // moved to "ACodes"
    char LegacyLDPrefix[80];  // moved to "LDPrefix"
    char UnreadText1048[80];
    char UnreadText1128[12];
    char ModemName[80]; // the line device to use, at most 79 bytes; "" = none
    std::uint8_t Reserved1220[16];
    std::uint8_t CallListSort[20];        // per column of the call list: 0 reverse, 1 natural order
    std::uint8_t LegacyAnswerGrid[7][24]; // Sunday first, hours 0..23, 1 = on
    std::uint8_t Reserved1424[124];
    std::int32_t Unread1548;
    std::int32_t LastSortColumn; // the call-list column clicked last
    std::uint8_t Reserved1556[1894];
    char LegacyCodes[4][4]; // legacy touch-tone codes
    std::uint8_t Reserved3466[6];
    std::int32_t FirstMinutes; // minutes of an outgoing call charged at the first rate
    std::uint8_t Reserved3476[4];
    double FirstRate;            // cost per minute during the first minutes
    double LaterRate;            // cost per minute after them
    std::int32_t OutColumns[10]; // outgoing history column widths; -1 = designed width
    std::int32_t TreeWidth;      // the main window's folder tree
    std::uint8_t Reserved3540[4];
    std::uint8_t OutSort[10]; // per column of the outgoing lists: 0 natural, 1 reverse
    std::uint8_t Reserved3554[80];
    std::uint8_t SayCallerEarly; // also say who is calling as soon as possible
    std::uint8_t SpeakOnDial;    // say the number being dialled
    std::uint8_t Reserved3636[270];
    char LegacyPreDial[32]; // moved to "PreDial"
    std::uint8_t Flags3938; // unread
    std::uint8_t Unread3939;
    std::uint8_t Reserved3940[20];
};

static_assert(sizeof(SETUP_RECORD) == 3960);
static_assert(offsetof(SETUP_RECORD, Version) == 0);
static_assert(offsetof(SETUP_RECORD, Flags4) == 4);
static_assert(offsetof(SETUP_RECORD, Flags5) == 5);
static_assert(offsetof(SETUP_RECORD, Flags6) == 6);
static_assert(offsetof(SETUP_RECORD, FlashSeconds) == 8);
static_assert(offsetof(SETUP_RECORD, Unread24) == 24);
static_assert(offsetof(SETUP_RECORD, RingCount) == 28);
static_assert(offsetof(SETUP_RECORD, CallListMax) == 32);
static_assert(offsetof(SETUP_RECORD, Unread36) == 36);
static_assert(offsetof(SETUP_RECORD, SetupPage) == 76);
static_assert(offsetof(SETUP_RECORD, Unread80) == 80);
static_assert(offsetof(SETUP_RECORD, Unread84) == 84);
static_assert(offsetof(SETUP_RECORD, UnreadText112) == 112);
static_assert(offsetof(SETUP_RECORD, LegacyRingSound) == 372);
static_assert(offsetof(SETUP_RECORD, LegacyAreaCodes) == 888);
static_assert(offsetof(SETUP_RECORD, LegacyLDPrefix) == 968);
static_assert(offsetof(SETUP_RECORD, UnreadText1048) == 1048);
static_assert(offsetof(SETUP_RECORD, UnreadText1128) == 1128);
static_assert(offsetof(SETUP_RECORD, ModemName) == 1140);
static_assert(offsetof(SETUP_RECORD, CallListSort) == 1236);
static_assert(offsetof(SETUP_RECORD, LegacyAnswerGrid) == 1256);
static_assert(offsetof(SETUP_RECORD, Unread1548) == 1548);
static_assert(offsetof(SETUP_RECORD, LastSortColumn) == 1552);
static_assert(offsetof(SETUP_RECORD, LegacyCodes) == 3450);
static_assert(offsetof(SETUP_RECORD, FirstMinutes) == 3472);
static_assert(offsetof(SETUP_RECORD, FirstRate) == 3480);
static_assert(offsetof(SETUP_RECORD, LaterRate) == 3488);
static_assert(offsetof(SETUP_RECORD, OutColumns) == 3496);
static_assert(offsetof(SETUP_RECORD, TreeWidth) == 3536);
static_assert(offsetof(SETUP_RECORD, OutSort) == 3544);
static_assert(offsetof(SETUP_RECORD, SayCallerEarly) == 3634);
static_assert(offsetof(SETUP_RECORD, SpeakOnDial) == 3635);
static_assert(offsetof(SETUP_RECORD, LegacyPreDial) == 3906);
static_assert(offsetof(SETUP_RECORD, Flags3938) == 3938);
static_assert(offsetof(SETUP_RECORD, Unread3939) == 3939);

// The text of a fixed field: up to its first NUL, or the whole field when there is none.
template <std::size_t N> std::string RecordText(const char (&field)[N]) {
    const void* nul = std::memchr(field, '\0', N);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : N);
}

// Puts a text into a fixed field: cut at a UTF-8 character boundary so that it fits with its
// NUL, and the rest of the field zeroed.
void SetRecordText(char* field, std::size_t size, std::string_view text);
template <std::size_t N> void SetRecordText(char (&field)[N], std::string_view text) {
    SetRecordText(field, N, text);
}

class CRegSetup {
public:
    // Points at the settings key (no profile), made when missing; the record holds the
    // defaults.
    CRegSetup();

    // True when the profile's key holds "Binary", and when the store cannot tell (a failed
    // read), so that the profile is not made anew over a record that may be there.
    bool ProfileExists(const std::string& profile);
    // Makes the profile's key with a default record; the store's own record and key stay.
    // False when the record was not written.
    bool CreateProfile(const std::string& profile);
    // Makes the settings key + text the current key (the settings key itself for ""); reads no
    // record. The key path, or "" when the key cannot be made. The text may be a profile, a
    // path below one ("Office\SendFax") or a fixed name ("Fax").
    std::string SetProfile(const std::string& profile);
    // Makes the profile's key current and reads its record; a path below a profile
    // ("Office\FlashWindow") works as well. Moves the legacy fields into named values once.
    // The key path, or "0" when the key cannot be made or the store fails to read the record
    // (a missing record is no failure); the held record is then left as it was.
    std::string LoadProfile(const std::string& profile);
    // Whether the last LoadProfile failed; the held record is then not saved.
    bool LoadFailed() const { return loadFailed_; }
    // Writes the held record as "Binary" of the current key. False when nothing was written:
    // the store failed, or the last LoadProfile failed (the record would overwrite the stored
    // one with what it did not read).
    bool SaveProfile();
    // Writes a record as "Binary" of the profile's key; false when the store did not take it.
    bool WriteProfileRecord(const std::string& profile, const SETUP_RECORD& record);
    static void SetDefaults(SETUP_RECORD& record);

    // Named values of the current key (as CRegistry reads them).
    int ReadInt(const std::string& name, const std::string& defaultText);
    std::string ReadString(const std::string& name, const std::string& defaultText);
    // The stored text as it is; writes nothing.
    std::string ReadValue(const std::string& name);
    std::string WriteString(const std::string& name, const std::string& value);
    // Writes the named texts of the current key and, when withRecord, the held record, all in
    // one transaction: afterwards either everything is stored or nothing changed. False when
    // the store did not take them (or the last LoadProfile failed and the record was asked for).
    bool WriteValues(const std::vector<std::pair<std::string, std::string>>& values,
                     bool withRecord);
    bool ReadBinary(const std::string& name, void* buffer, std::size_t size);
    int WriteBinary(const std::string& name, const void* buffer, std::size_t size);

    // Column widths of a list under key path + name + "\Columns", values "0", "1", ...
    void SaveListColumns(const std::string& keyPath, const std::string& name,
                         const std::vector<int>& widths);
    // Reads the widths back, the present widths as the defaults.
    std::vector<int> LoadListColumns(const std::string& keyPath, const std::string& name,
                                     const std::vector<int>& presentWidths);
    // The same under the store's current key.
    void SaveListColumns(const std::string& name, const std::vector<int>& widths) {
        SaveListColumns(keyPath_, name, widths);
    }
    std::vector<int> LoadListColumns(const std::string& name,
                                     const std::vector<int>& presentWidths) {
        return LoadListColumns(keyPath_, name, presentWidths);
    }

    // Starts the running program at log-on of the user, or no longer.
    bool SetAutoStart(bool on);

    SETUP_RECORD& Record() { return record_; }
    const SETUP_RECORD& Record() const { return record_; }
    const std::string& KeyPath() const { return keyPath_; }
    HKEY RootKey() const { return root_; }

    // The name under which the record is stored.
    static constexpr const char* kRecordName = "Binary";

private:
    CRegistry accessor() const;

    std::string keyPath_;
    SETUP_RECORD record_;
    HKEY root_;
    bool loadFailed_ = false;
};
