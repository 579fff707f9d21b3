/*
 * Acts on single received calls and trims the list of them. Trimming, and playing when the dialog
 * answers 2, both end in DeleteMessageFile, which removes a file only if InMessagesFolder accepts
 * it and then blanks the path. A record can vanish while a dialog is open or when its row is
 * removed, so records are collected beforehand or looked up again afterwards.
 */
#include "mailbox/caller.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "mailbox/callrecords.h"
#include "mailbox/seams.h"
#include "platform/paths.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// A message path comes from the history file, which anyone may edit: only a regular file that
// really lies in the data folder's "Messages" is ever removed for a record.
bool InMessagesFolder(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = fs::path(platform::diskPath(file));
    // symlink_status does not follow a link, so a link is refused even when it points to a regular
    // file; a missing file fails here too.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    // Resolves ".." and linked folders, so the comparison below is between real locations and not
    // spellings.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path folder =
        fs::canonical(fs::path(platform::joinPath(platform::programFolder(), "Messages")), ec);
    if (ec) return false;
    // With the folder /d/Messages, /d/Messages/a.wav gives "a.wav" and passes, while /d/x.wav
    // gives "../x.wav" and fails on its first part. Files in subfolders pass as well.
    const fs::path relative = real.lexically_relative(folder);
    if (relative.empty()) return false;
    const std::string first = relative.begin()->string();
    return first != ".." && first != ".";
}

} // namespace

RXCALL* CCaller::FindRecordById(const CCallRecordList* records, std::int32_t id) {
    if (!records) return nullptr;
    CallRecordNode* node = records->FindById(id);
    return node ? &node->Record : nullptr;
}

std::string CCaller::NotesFileName(const RXCALL& record) {
    return platform::joinPath(platform::programFolder(),
                              "Messages/Notes-" + std::to_string(record.MessageId) + ".txt");
}

bool CCaller::NotesExist(const RXCALL& record) {
    return CTFile::FileExists(NotesFileName(record));
}

bool CCaller::DeleteNotes(const RXCALL& record) {
    std::string name = NotesFileName(record);
    if (!CTFile::FileExists(name)) return false;
    CTFile file;
    return file.Delete(name);
}

void CCaller::DeleteMessageFile(RXCALL* record) {
    if (!record) return;
    CRegSetup settings;
    settings.SetProfile(profile_);
    bool toTrash = settings.ReadInt("Msg2RecycleBin", "0") != 0;

    std::string file = RXCALL::FieldText(record->MessageFile);
    bool removed = false;
    if (!file.empty() && CTFile::FileExists(file) && InMessagesFolder(file)) {
        CTFile f;
        removed = toTrash ? f.MoveToRecycleBin(file) : f.Delete(file);
    }
    // Stays 0 when there was no file, it was refused or the removal failed; the path is cleared in
    // all these cases.
    record->MessageMissing = removed ? 1 : 0;
    std::memset(record->MessageFile, 0, sizeof record->MessageFile);
}

void CCaller::DeleteItemMessage(IncomingCallRow* item) {
    if (!item) return;
    DeleteMessageFile(item->Record());
}

void CCaller::TrimHistory(IncomingCallRows* view, int maximum, const CCallRecordList* records) {
    if (!view || !records) return;
    if (maximum < 0) maximum = 0;
    std::size_t count = records->Count();
    if (count <= static_cast<std::size_t>(maximum)) return;

    // Taken first: removing a row may free its record.
    std::vector<const RXCALL*> excess;
    // With 12 records and a maximum of 10 this is 2, and the loop takes the two oldest; a maximum
    // of 0 or less takes them all.
    std::size_t take = count - static_cast<std::size_t>(maximum);
    for (CallRecordNode& node : *records) {
        if (excess.size() == take) break;
        excess.push_back(&node.Record);
    }
    for (const RXCALL* record : excess) {
        IncomingCallRow* item = view->FindItem(record);
        // A record without a row is passed over and keeps its message, so fewer than take rows may
        // go.
        if (!item) continue;
        // Comes before RemoveItem because the record is reached through the row.
        DeleteItemMessage(item);
        view->RemoveItem(item);
    }
}

int CCaller::PlayItem(IncomingCallRow* item, bool quitButton) {
    if (!item) return 0;
    RXCALL* record = item->Record();
    if (!record) return 0;

    if (record->Kind == kRxFax) {
        // Only the name is used from the stored path; the fax is opened from the data folder's
        // "Messages".
        std::string name = CTFile::NameOf(RXCALL::FieldText(record->MessageFile));
        ViewFaxFile(profile_, platform::joinPath(platform::programFolder(), "Messages/" + name));
        record->Heard = 1;
        return 1;
    }

    PlayMessageRequest request;
    request.Caller = item->CallerText();
    request.CalledFrom = RXCALL::FieldText(record->Number);
    request.When = RXCALL::FieldText(record->When);
    request.Profile = profile_;
    request.QuitButton = quitButton;
    request.MessageFile = RXCALL::FieldText(record->MessageFile);
    // The dialog is modal: calls may come and go (and the list be trimmed) while it plays, so
    // the record is looked up again by its handle afterwards, and the row is not used again.
    const CCallRecordList* records = ProcessCallRecords();
    // 0 means there is no process list or the record is not in it. Such a record is not looked up
    // again, so it must outlive the dialog.
    const std::uint64_t handle = records ? records->HandleOf(record) : 0;
    int result = ShowPlayMessage(request);
    if (handle) {
        // The list is fetched anew because it may have been destroyed or replaced while the dialog
        // was open.
        records = ProcessCallRecords();
        CallRecordNode* node = records ? records->FindByHandle(handle) : nullptr;
        // The call was removed meanwhile: the dialog's result is still returned, but there is
        // nothing left to mark or delete.
        if (!node) return result;
        record = &node->Record;
    }
    record->Heard = 1;
    if (result == 2) DeleteMessageFile(record);
    return result;
}

std::string CCaller::ResultText(const RXCALL& record) {
    std::string text;
    if (record.Kind == kRxFax) {
        text = RXCALL::FieldText(record.FaxErrorText);
        if (text.empty() && record.FaxFailed) text = "Unknown fax error";
    }
    // The comma goes in only when text is already there, so a fax error or an earlier outcome
    // comes first and the order of the tests below is the order of the words.
    auto add = [&text](const std::string& word) {
        if (!text.empty()) text += ", ";
        text += word;
    };
    const std::uint32_t flags = record.ResultFlags;
    if (flags & kRxHungUp) add("Hung up ");
    if (flags & kRxNeverAnswered) add("Never answered ");
    if (flags & kRxPaged) add("Paged ");
    if (flags & kRxEmailSent) add("Email success");
    if (flags & kRxConversationRecorded) add("Rec. Conversation");
    if (flags & kRxEmailFailed) {
        std::string reason = RXCALL::FieldText(record.MailErrorText);
        add(reason.empty() ? "Failed Email" : "Failed Email " + reason);
    }
    if (flags & kRxPageFailed) add("Failed Page");
    if (flags & kRxMessageTaken) add("Took message");
    // A taken message hides "too short", and either of them hides "Rejected fax" below: with too
    // short and rejected both set, only the removed message is named.
    if ((flags & kRxMessageTooShort) && !(flags & kRxMessageTaken))
        add("Removed message(too short)");
    if ((flags & kRxFaxRejected) && !(flags & (kRxMessageTaken | kRxMessageTooShort)))
        add("Rejected fax");
    // The fax and mail error texts come from the record as stored, so breaks are removed from the
    // joined text.
    return CTString::RemoveLineBreaks(text);
}
