#pragma once

// One call, page or fax the main program places: the record of a to-call row and of the
// outgoing history file "TX Calls.log". 624 bytes, little-endian; texts are NUL-terminated
// inside their field.

#include <cstddef>
#include <cstdint>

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
    double DueTime;
    double ConnectTime;
    double EndTime;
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
};
static_assert(sizeof(TOCALL) == 624);
// The item data role of a to-call row that holds its state image (Qt::UserRole + 1).
inline constexpr int kToCallStateRole = 0x0100 + 1;
static_assert(offsetof(TOCALL, MailBoxGUID) == 516);
static_assert(offsetof(TOCALL, Tries) == 536);
static_assert(offsetof(TOCALL, DueTime) == 568);
static_assert(offsetof(TOCALL, ConnectTime) == 576);
static_assert(offsetof(TOCALL, FirstPeriodCost) == 592);
static_assert(offsetof(TOCALL, SecondPeriodCost) == 600);
static_assert(offsetof(TOCALL, NoCharge) == 608);
static_assert(offsetof(TOCALL, Satisfied) == 616);
static_assert(offsetof(TOCALL, ItemSlot) == 620);
