#pragma once

// What several windows do with one received call: find it by its id, name and test its notes
// file, delete its message (to the desktop's trash when the profile asks for it), keep the
// incoming list to a maximum length, play the message or show the fax, and put the call's
// outcome into words. Made on the stack for each use.

#include "foundation/core/rxcall.h"

#include <cstdint>
#include <string>

class CCallRecordList;
class IncomingCallRow;
class IncomingCallRows;

class CCaller {
public:
    CCaller() : CCaller("Default") {}
    explicit CCaller(std::string profile) : profile_(std::move(profile)) {}

    const std::string& Profile() const { return profile_; }

    // The first record of the list (oldest first) whose record id is the id, or none.
    static RXCALL* FindRecordById(const CCallRecordList* records, std::int32_t id);

    // "Messages/Notes-<id>.txt" in the data folder.
    static std::string NotesFileName(const RXCALL& record);
    static bool NotesExist(const RXCALL& record);
    // True when the notes file was there and is deleted now.
    static bool DeleteNotes(const RXCALL& record);

    // Deletes the record's message file, to the trash when "Msg2RecycleBin" is on. The
    // message-missing byte tells whether a file was removed; the whole path field is zeroed.
    void DeleteMessageFile(RXCALL* record);
    void DeleteItemMessage(IncomingCallRow* item);

    // Keeps the view to the maximum: the rows of the oldest records beyond it lose their
    // messages and leave the view. The records themselves are left to the view's owner.
    void TrimHistory(IncomingCallRows* view, int maximum, const CCallRecordList* records);

    // Shows a fax (result 1) or plays a voice message in the message dialog (its result); the
    // record counts as heard afterwards. A dialog result of 2 (erased) deletes the message.
    int PlayItem(IncomingCallRow* item, bool quitButton);

    // The call's outcome in words: "Hung up , Took message", "Unknown fax error, Rejected fax".
    static std::string ResultText(const RXCALL& record);

private:
    std::string profile_;
};
