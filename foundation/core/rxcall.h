#pragma once

// One received call: the 1460-byte record of the incoming call history. The history file holds
// these records back to back, little-endian, exactly as they lie in memory. Text fields hold
// UTF-8, NUL-terminated inside their field; read them with FieldText and write them with
// SetField so that a full field never runs into the next one, file paths with SetPath so that
// one is never cut.

#include "foundation/core/ctstring.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// Result bits of RXCALL::ResultFlags.
enum RxCallResult : std::uint32_t {
    kRxHungUp = 0x0002,
    kRxPaged = 0x0004,
    kRxEmailSent = 0x0008,
    kRxEmailFailed = 0x0010,
    kRxPageFailed = 0x0200,
    kRxMessageTaken = 0x0400,
    kRxMessageTooShort = 0x0800,
    kRxFaxRejected = 0x1000,
    kRxNeverAnswered = 0x2000,
    kRxConversationRecorded = 0x8000,
};

// Values of RXCALL::Kind.
enum RxCallKind : std::int32_t {
    kRxVoice = 1,
    kRxFax = 2,
};

struct RXCALL {
    char When[32];             // display text of the moment the record was made
    char Number[32];           // the caller's number as shown
    char Name[64];             // the caller's name as shown
    std::int32_t Heard;        // 0 new, 1 heard, 3 to be dropped
    std::uint32_t ResultFlags; // RxCallResult bits
    std::uint8_t Reserved1[4]; //
    std::int32_t Time;         // seconds since 1970 (UTC)
    char MessageFile[516];     // full path of the recording or fax image
    std::int32_t Kind;         // RxCallKind
    char FaxErrorText[128];    //
    std::uint8_t FaxFailed;    //
    std::uint8_t NoPhoneBookLookup;
    std::uint8_t Reserved2; //
    std::uint8_t MessageMissing;
    std::uint8_t Notified;      //
    std::uint8_t Reserved3[3];  //
    std::int32_t FaxPages;      //
    std::int32_t Length;        // message length in seconds
    std::int32_t MessageId;     // Time plus the serial number at creation
    std::int32_t PlaybackCount; //
    std::int32_t PlaybackNumber;
    char RawName[64];        // the name as caller ID delivered it
    char Note[320];          //
    char MailErrorText[128]; //
    char MailBoxGUID[68];    //
    char Digits[60];         // the caller's answer to the touch-tone question

    // The text of a field, up to its first NUL or its end.
    template <std::size_t N> static std::string FieldText(const char (&field)[N]) {
        return std::string(field, ::strnlen(field, N));
    }
    // Whether text fits the field whole, with its NUL.
    template <std::size_t N> static bool FieldFits(const char (&)[N], std::string_view text) {
        return text.size() < N && text.find('\0') == std::string_view::npos;
    }
    // Writes text cut at a character boundary to fit with its NUL; the rest of the field is
    // zeroed. True when the whole text went in.
    template <std::size_t N> static bool SetField(char (&field)[N], std::string_view text) {
        std::string cut = CTString::CutText(text.substr(0, text.find('\0')), N - 1);
        std::memset(field, 0, N);
        std::memcpy(field, cut.data(), cut.size());
        return cut.size() == text.size();
    }
    // Writes a file path whole, or empties the field and returns false when it does not fit:
    // a cut path would name another file, which a later delete would remove.
    template <std::size_t N> static bool SetPath(char (&field)[N], std::string_view path) {
        const bool fits = FieldFits(field, path);
        std::memset(field, 0, N);
        if (fits) std::memcpy(field, path.data(), path.size());
        return fits;
    }
    // The report of a path that SetPath refused.
    static std::string PathTooLongText(std::string_view path) {
        return "the path is too long for the call record: " + std::string(path);
    }
};

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");
static_assert(std::is_standard_layout_v<RXCALL> && std::is_trivially_copyable_v<RXCALL>);
static_assert(sizeof(RXCALL) == 1460);
static_assert(offsetof(RXCALL, When) == 0);
static_assert(offsetof(RXCALL, Number) == 32);
static_assert(offsetof(RXCALL, Name) == 64);
static_assert(offsetof(RXCALL, Heard) == 128);
static_assert(offsetof(RXCALL, ResultFlags) == 132);
static_assert(offsetof(RXCALL, Reserved1) == 136);
static_assert(offsetof(RXCALL, Time) == 140);
static_assert(offsetof(RXCALL, MessageFile) == 144);
static_assert(offsetof(RXCALL, Kind) == 660);
static_assert(offsetof(RXCALL, FaxErrorText) == 664);
static_assert(offsetof(RXCALL, FaxFailed) == 792);
static_assert(offsetof(RXCALL, NoPhoneBookLookup) == 793);
static_assert(offsetof(RXCALL, Reserved2) == 794);
static_assert(offsetof(RXCALL, MessageMissing) == 795);
static_assert(offsetof(RXCALL, Notified) == 796);
static_assert(offsetof(RXCALL, Reserved3) == 797);
static_assert(offsetof(RXCALL, FaxPages) == 800);
static_assert(offsetof(RXCALL, Length) == 804);
static_assert(offsetof(RXCALL, MessageId) == 808);
static_assert(offsetof(RXCALL, PlaybackCount) == 812);
static_assert(offsetof(RXCALL, PlaybackNumber) == 816);
static_assert(offsetof(RXCALL, RawName) == 820);
static_assert(offsetof(RXCALL, Note) == 884);
static_assert(offsetof(RXCALL, MailErrorText) == 1204);
static_assert(offsetof(RXCALL, MailBoxGUID) == 1332);
static_assert(offsetof(RXCALL, Digits) == 1400);
