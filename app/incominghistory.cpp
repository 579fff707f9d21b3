// The incoming call records of the main window and their file "RX Call History.log": new
// records, loading (also merged with the list in memory), saving, and the removal of a record
// alone or with its message and notes files.

#include "app/incominghistory.h"

#include "app/incominglist.h"
#include "app/mainform.h"
#include "app/raisedflag.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "mailbox/caller.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnodes.h"
#include "platform/paths.h"
#include "platform/safeformat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

namespace {

std::int64_t now() {
    return platform::clock().unixTime();
}

using CallKey = std::tuple<std::int32_t, std::string, std::string>;

CallKey keyOf(const RXCALL& r) {
    return {r.Time, RXCALL::FieldText(r.Number), RXCALL::FieldText(r.RawName)};
}

// The last part of a stored path, "\" or "/" separated.
std::string bareName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

IncomingHistory::IncomingHistory(TMainForm& window) : window_(window) {
    // The window's record list is the process's before anything can load or look calls up.
    SetProcessCallRecords(&CallRecords);
}

IncomingHistory::~IncomingHistory() {
    DropRows();
}

void IncomingHistory::DropRows() {
    if (IncomingModel) {
        IncomingModel->OnRowDeleted = nullptr;
        IncomingModel->SetRows({});
    }
}

std::string IncomingHistory::CallHistoryFile() const {
    return window_.FileNames().RXCallHistory;
}

CallRecordNode* IncomingHistory::NewCallRecord() {
    const std::int32_t time = static_cast<std::int32_t>(now());
    CallRecordNode* node = CallRecords.Append();
    RXCALL& r = node->Record;
    r.Kind = kRxVoice;
    r.Time = time;
    // The id names the notes file and the mail jobs of the call: it must be new to the list and
    // to the "Messages" folder, also after calls were deleted.
    r.MessageId = CallRecords.NextFreeId(time + node->Serial);
    while (CCaller::NotesExist(r))
        r.MessageId = CallRecords.NextFreeId(r.MessageId == INT32_MAX ? 1 : r.MessageId + 1);
    r.Notified = 0;
    node->InPhoneBook = false;
    return node;
}

int IncomingHistory::LoadCallHistory(const std::string& fileName, bool merge) {
    if (!merge) ClearCallRecords();
    // Each load counts its own records: a merge after a full load still takes the calls it
    // brings (the trim below keeps the list to its maximum).
    LoadedCalls = 0;
    CTFile file;
    if (file.Open(fileName, kFileRead) == kNoFileHandle) {
        // A file that is there but cannot be read is never saved over with this list.
        if (fileName == CallHistoryFile()) historyReadable_ = !CTFile::FileExists(fileName);
        return 0;
    }
    if (fileName == CallHistoryFile()) historyReadable_ = true;

    std::set<CallKey> listed;
    if (merge)
        for (const CallRecordNode& n : CallRecords)
            listed.insert(keyOf(n.Record));

    const std::string messages = platform::joinPath(platform::programFolder(), "Messages");
    int taken = 0;
    RXCALL r;
    while (file.Read(&r, sizeof r) == static_cast<std::int64_t>(sizeof r)) {
        if (RXCALL::FieldText(r.RawName).empty()) {
            if (!RXCALL::FieldText(r.Name).empty()) {
                std::memcpy(r.RawName, r.Name, sizeof r.Name);
                r.RawName[sizeof r.RawName - 1] = 0;
            } else {
                RXCALL::SetField(r.RawName, "?");
                RXCALL::SetField(r.Name, "?");
            }
        }
        if (merge && listed.count(keyOf(r))) continue;
        if (RXCALL::FieldText(r.Number).empty()) RXCALL::SetField(r.Number, "000-000-0000");
        const std::string message = RXCALL::FieldText(r.MessageFile);
        if (!message.empty()) {
            r.MessageMissing = 0;
            if (!CTFile::FileExists(platform::diskPath(message))) {
                const std::string moved = platform::joinPath(messages, bareName(message));
                if (!RXCALL::SetPath(r.MessageFile, moved) || !CTFile::FileExists(moved))
                    r.MessageMissing = 1;
            }
        }
        r.Notified = 1;
        CallRecordNode* node = CallRecords.Append();
        node->Record = r;
        ++taken;
        if (++LoadedCalls > kMaxLoadedCalls) break;
    }
    file.Close();

    int maximum = window_.Setup().Record().CallListMax;
    if (maximum <= 0) maximum = kMaxLoadedCalls;
    CCaller(window_.Profile()).TrimHistory(IncomingModel, maximum, &CallRecords);
    return taken;
}

bool IncomingHistory::SaveCallHistory() {
    const std::string fileName = CallHistoryFile();
    if (!historyReadable_ && std::filesystem::is_regular_file(fileName)) {
        window_.Log("history not saved: the file was not read");
        return false;
    }
    std::string data;
    data.reserve(std::min<std::size_t>(CallRecords.Count(), kMaxLoadedCalls + 1) * sizeof(RXCALL));
    int written = 0;
    for (const CallRecordNode& n : CallRecords) {
        data.append(reinterpret_cast<const char*>(&n.Record), sizeof n.Record);
        if (++written > kMaxLoadedCalls) break;
    }
    const platform::FileWriteResult result = platform::writeFileReplacing(fileName, data);
    if (!result) {
        const std::string reason = std::strerror(result.error);
        window_.Log("history not saved: " + std::string(result.step) + " " + reason);
        window_.ask({platform::safeFormat(window_.GetString(17), fileName, reason), 30, "OK",
                     MsgBoxDefault::Ok, ""});
        return false;
    }
    if (HistoryFileChanged) HistoryFileChanged(fileName);
    return true;
}

CallRecordNode* IncomingHistory::RemoveCallRecord(CallRecordNode* node) {
    if (!node) return nullptr;
    if (window_.Call().State().CurrentCallRecord == &node->Record) {
        window_.Call().State().CurrentCallRecord = nullptr;
        window_.Call().State().CurrentCallRow = 0;
    }
    {
        RaisedFlag quiet(Deleting);
        if (IncomingModel) IncomingModel->RemoveRow(node->Handle());
    }
    try {
        return CallRecords.Remove(node);
    } catch (...) {
        // The other records stay linked: the next save must not lose them.
        WriteDebugLine("\t!RemoveCIDL");
        return nullptr;
    }
}

void IncomingHistory::ClearCallRecords() {
    {
        RaisedFlag quiet(Deleting);
        if (IncomingModel) IncomingModel->SetRows({});
    }
    window_.Call().State().CurrentCallRecord = nullptr;
    window_.Call().State().CurrentCallRow = 0;
    CallRecords.Clear();
    LoadedCalls = 0;
}

void IncomingHistory::DeleteIncomingCall(CallRecordNode* node) {
    if (!node || !CallRecords.Contains(&node->Record)) return;
    RaisedFlag quiet(Deleting);
    CCaller caller(window_.Profile());
    caller.DeleteMessageFile(&node->Record);
    CCaller::DeleteNotes(node->Record);
    RemoveCallRecord(node);
    markMailboxCounts();
}

void IncomingHistory::markMailboxCounts() {
    if (window_.MailBoxForm() && window_.MailBoxForm()->MailBoxes())
        window_.MailBoxForm()->MailBoxes()->RecountFlag = true;
}
