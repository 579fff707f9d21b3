#pragma once

// Conversion of the data files of earlier versions into the current ones: the old binary phone
// book and the old fax phone book into the phone book document, old mailbox and schedule files
// into their documents, and old incoming call histories into the current history, with the
// recorded messages copied into "Messages". Old files are Windows-1252 and use Windows paths;
// "C:\Program Files\Dovrin\" in them stands for the folder of the old file being converted,
// and everything written is UTF-8 with "/" paths. A file already in the data folder is never
// replaced by an old one.

#include "foundation/core/rxcall.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// One entry of the old binary phone book (668 bytes, no header).
struct OldPhoneBookRecord {
    char CName[32];
    char Number[32];
    char SndFile[260];
    std::int32_t Action;
    char Key;
    char RealName[35];
    std::int32_t Called;
    std::uint8_t Unused1[8];
    char Greeting[260];
    char Ring;
    std::uint8_t Unused2[3];
    std::int32_t ID;
    char GUID[24];
};

static_assert(std::is_standard_layout_v<OldPhoneBookRecord> &&
              std::is_trivially_copyable_v<OldPhoneBookRecord>);
static_assert(sizeof(OldPhoneBookRecord) == 668);
static_assert(offsetof(OldPhoneBookRecord, CName) == 0);
static_assert(offsetof(OldPhoneBookRecord, Number) == 32);
static_assert(offsetof(OldPhoneBookRecord, SndFile) == 64);
static_assert(offsetof(OldPhoneBookRecord, Action) == 324);
static_assert(offsetof(OldPhoneBookRecord, Key) == 328);
static_assert(offsetof(OldPhoneBookRecord, RealName) == 329);
static_assert(offsetof(OldPhoneBookRecord, Called) == 364);
static_assert(offsetof(OldPhoneBookRecord, Unused1) == 368);
static_assert(offsetof(OldPhoneBookRecord, Greeting) == 376);
static_assert(offsetof(OldPhoneBookRecord, Ring) == 636);
static_assert(offsetof(OldPhoneBookRecord, Unused2) == 637);
static_assert(offsetof(OldPhoneBookRecord, ID) == 640);
static_assert(offsetof(OldPhoneBookRecord, GUID) == 644);

// One record of the older incoming call history (832 bytes). The name field ends where the
// heard flag begins; of the message path the first 514 bytes are carried over.
struct OldRxCallRecord {
    char When[32];
    char Number[32];
    char Name[24];
    std::int32_t Heard;
    std::uint32_t ResultFlags;
    std::int32_t Time;
    char MessageFile[516];
    std::int32_t Kind;
    char FaxErrorText[128];
    std::uint8_t FaxFailed;
    std::uint8_t Unused1[3];
    std::int32_t FaxPages;
    std::uint8_t Unused2[12];
    char RawName[64];
};

static_assert(std::is_standard_layout_v<OldRxCallRecord> &&
              std::is_trivially_copyable_v<OldRxCallRecord>);
static_assert(sizeof(OldRxCallRecord) == 832);
static_assert(offsetof(OldRxCallRecord, Name) == 64);
static_assert(offsetof(OldRxCallRecord, Heard) == 88);
static_assert(offsetof(OldRxCallRecord, ResultFlags) == 92);
static_assert(offsetof(OldRxCallRecord, Time) == 96);
static_assert(offsetof(OldRxCallRecord, MessageFile) == 100);
static_assert(offsetof(OldRxCallRecord, Kind) == 616);
static_assert(offsetof(OldRxCallRecord, FaxErrorText) == 620);
static_assert(offsetof(OldRxCallRecord, FaxFailed) == 748);
static_assert(offsetof(OldRxCallRecord, FaxPages) == 752);
static_assert(offsetof(OldRxCallRecord, RawName) == 768);

class CConvertXML {
public:
    // The most records one history import appends.
    static constexpr int kMaxImportedCalls = 2000;

    // The old binary phone book as the folder "My Numbers" of a new phone book document.
    // A file whose size is no whole number of entries is refused with a box, before anything
    // is written. True when the document was written.
    bool ConvertOldPhoneBook(const std::string& oldPath, const std::string& xmlPath);
    // The old fax phone book merged into the phone book document as the folder "Fax Numbers".
    // True when the merged document was written.
    bool ConvertOldFaxNumbers(const std::string& oldPath, const std::string& phoneBookPath);
    // Old schedule and mailbox files as documents: each node below the old root becomes a node
    // below the document's root (with rootCopy the old root itself becomes the one node).
    // False when the old file cannot be opened or the document not written; a damaged old
    // file raises COldXmlError (oldxml.h). Mailbox passwords are stored scrambled.
    bool ConvertOldSchedules(const std::string& oldPath, const std::string& xmlPath, int rootCopy);
    bool ConvertOldMailBoxes(const std::string& oldPath, const std::string& xmlPath, int rootCopy);
    // Appends the records of an old history (832-byte or current records) to the current
    // history, at most kMaxImportedCalls of them, copying each message from "Messages" beside
    // the old file into the data folder's "Messages" under a name that is free. False, with
    // the current history untouched, when either file cannot be used.
    bool ImportOldMessages(const std::string& oldHistoryPath, const std::string& historyPath);
};
