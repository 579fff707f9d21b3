#pragma once

// One call, page or fax the main program places: the record of a to-call row and of the
// outgoing history file "TX Calls.log". 624 bytes, little-endian; texts are NUL-terminated
// inside their field. Write texts with SetField (cut at a character boundary) and paths with
// SetPath (whole or not at all).

#include "foundation/core/datetime.h"
#include "foundation/core/rxcall.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct TOCALL {
    char Name[64];
    char Number[64];
    char MessageFile[260];
    char StatusText[128];
    char MailBoxGUID[20];
    std::int32_t Tries;
    std::int32_t RetryMinutes;
    std::int32_t Id;
    std::int32_t SessionDelay;
    std::int32_t Kind;
    std::int32_t MaxTries;
    std::int32_t Result;
    std::int32_t Reserved1;
    TDateTime DueTime;
    TDateTime ConnectTime;
    TDateTime EndTime;
    double FirstPeriodCost;
    double SecondPeriodCost;
    std::uint8_t NoCharge;
    std::uint8_t PlayFile;
    std::uint8_t DialAsIs;
    std::uint8_t DigitsOffOnConnect;
    std::uint8_t TimedHangup;
    std::uint8_t Paged;
    std::uint8_t IsFax;
    std::uint8_t FaxSent;
    std::uint8_t Satisfied;
    std::uint8_t RecordCall;
    std::uint8_t Reserved2[2];
    // The item of a to-call row is kept by the row, not in the record: 0 on disk.
    std::uint32_t ItemSlot;

    template <std::size_t N> static std::string FieldText(const char (&field)[N]) {
        return RXCALL::FieldText(field);
    }
    template <std::size_t N> static bool SetField(char (&field)[N], std::string_view text) {
        return RXCALL::SetField(field, text);
    }
    template <std::size_t N> static bool SetPath(char (&field)[N], std::string_view path) {
        return RXCALL::SetPath(field, path);
    }
};

// Results of a record.
enum ToCallResult : std::int32_t {
    kToCallWaiting = 0,
    kToCallCalling = 1,
    kToCallRetry = 3,
    kToCallDone = 4,
    kToCallFailed = 5,
    kToCallAborted = 6,
};

static_assert(std::is_standard_layout_v<TOCALL> && std::is_trivially_copyable_v<TOCALL>);
static_assert(sizeof(TDateTime) == 8);
static_assert(sizeof(TOCALL) == 624);
static_assert(offsetof(TOCALL, Name) == 0);
static_assert(offsetof(TOCALL, Number) == 64);
static_assert(offsetof(TOCALL, MessageFile) == 128);
static_assert(offsetof(TOCALL, StatusText) == 388);
static_assert(offsetof(TOCALL, MailBoxGUID) == 516);
static_assert(offsetof(TOCALL, Tries) == 536);
static_assert(offsetof(TOCALL, RetryMinutes) == 540);
static_assert(offsetof(TOCALL, Id) == 544);
static_assert(offsetof(TOCALL, SessionDelay) == 548);
static_assert(offsetof(TOCALL, Kind) == 552);
static_assert(offsetof(TOCALL, MaxTries) == 556);
static_assert(offsetof(TOCALL, Result) == 560);
static_assert(offsetof(TOCALL, Reserved1) == 564);
static_assert(offsetof(TOCALL, DueTime) == 568);
static_assert(offsetof(TOCALL, ConnectTime) == 576);
static_assert(offsetof(TOCALL, EndTime) == 584);
static_assert(offsetof(TOCALL, FirstPeriodCost) == 592);
static_assert(offsetof(TOCALL, SecondPeriodCost) == 600);
static_assert(offsetof(TOCALL, NoCharge) == 608);
static_assert(offsetof(TOCALL, PlayFile) == 609);
static_assert(offsetof(TOCALL, DialAsIs) == 610);
static_assert(offsetof(TOCALL, DigitsOffOnConnect) == 611);
static_assert(offsetof(TOCALL, TimedHangup) == 612);
static_assert(offsetof(TOCALL, Paged) == 613);
static_assert(offsetof(TOCALL, IsFax) == 614);
static_assert(offsetof(TOCALL, FaxSent) == 615);
static_assert(offsetof(TOCALL, Satisfied) == 616);
static_assert(offsetof(TOCALL, RecordCall) == 617);
static_assert(offsetof(TOCALL, Reserved2) == 618);
static_assert(offsetof(TOCALL, ItemSlot) == 620);

// The item data role of a to-call row that holds its state image (Qt::UserRole + 1).
inline constexpr int kToCallStateRole = 0x0100 + 1;
