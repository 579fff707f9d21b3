// Caller identification: the call's record made at caller ID, the caller's phone-book entry and
// its instructions (ring, hang up, greeting only, personal sound), the announcement on the PC,
// the caller-ID pop-up, the YAC and LAN broadcasts; blocking a caller, the family message and
// the simulated test call.

#include "app/maincall.h"
#include "app/mainform.h"

#include "app/incominglist.h"
#include "contacts/contacts.h"
#include "foundation/core/datetime.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "mailbox/caller.h"
#include "mailbox/hooks.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnodes.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/audiopreset.h"
#include "telephony/callerid.h"
#include "telephony/playorsayque.h"
#include "telephony/recordwaveform.h"
#include "telephony/wavedevice.h"

#include <QAction>
#include <QPointer>
#include <QTreeView>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

// Text made up of blanks, tabs and line ends alone comes back empty, so the callers test empty()
// to find a missing name. Inner spaces stay: "  Ann Lee\r\n" gives "Ann Lee".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string nowText() {
    std::string text;
    CCallerID::NowText(text);
    return text;
}

// Names caller ID gives callers whose number is withheld: many different callers share them.
bool isSharedCallerName(const std::string& name) {
    // Both sides are upper-cased before the compare, so entries may be written in any case. The
    // whole trimmed name has to match: " private " is shared, "Private Clinic" is not.
    static const char* const kShared[] = {"Unknown",     "PRIVATE",     "ANONYMOUS",
                                          "OUT OF AREA", "UNAVAILABLE", "Blocked"};
    const std::string upper = [&] {
        std::string u = trimmed(name);
        // toupper is defined for unsigned char values and EOF. Passing a negative char from a
        // non-ASCII name straight in would be undefined behaviour.
        std::transform(u.begin(), u.end(), u.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        return u;
    }();
    for (const char* shared : kShared) {
        std::string s = shared;
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        if (upper == s) return true;
    }
    return false;
}

// A digit from 1 to 9 is required, so empty text and the placeholder "000-000-0000" count as no
// number.
bool isRealNumber(const std::string& number) {
    return std::any_of(number.begin(), number.end(), [](char c) { return c >= '1' && c <= '9'; });
}

} // namespace

// Tells whether a caller can be blocked and by what: Key 1 is the name, Key 0 the number. "Ann
// Lee" gives {true, 1} whatever the number; "PRIVATE" with "555-0100" gives {true, 0}; an empty
// name with "000-000-0000" gives {false, 0}.
BlockKey MainCall::BlockKeyFor(const std::string& rawName, const std::string& number) {
    const std::string name = trimmed(rawName);
    // A withheld-caller name is shared by many callers: only the number names this one.
    if (!name.empty() && !isSharedCallerName(name)) return {true, 1};
    if (isRealNumber(number)) return {true, 0};
    return {false, 0};
}

// Null when the phone book is absent or is not a CContacts; code that uses the result has to test
// it.
CContacts* MainCall::Contacts() {
    return dynamic_cast<CContacts*>(window_.Incoming().phoneBook());
}

// =============================================================================================
// Caller ID

void MainCall::CallerIDArrived(bool present, const std::string& name, const std::string& number) {
    // A failure while logging or storing the texts is swallowed, so that CallerActions still runs
    // and the call gets its record.
    try {
        window_.Log("MName: " + name);
        window_.Log("MNumb: " + number);
        RXCALL::SetField(state_.CallerIdBuffer.Name, name);
        RXCALL::SetField(state_.CallerIdBuffer.Number, number);
        state_.GotCallerID = true;
        window_.NoteText(present ? 55 : 56, platform::safeFormat("%s @ %s", name, number));
    } catch (...) {
    }
    CallerActions();
}

// Runs in one of two ways. If the call already has a row and a record, a further caller ID just
// rewrites its texts and redraws the row; the phone book is not consulted and nothing is announced
// or appended again. Otherwise the record is made here and taken through every step.
void MainCall::CallerActions() {
    if (state_.CurrentCallRow != 0 && state_.CurrentCallRecord) {
        ApplyCallerID(*state_.CurrentCallRecord);
        window_.Incoming().RefreshIncomingRow(*state_.CurrentCallRecord);
        window_.NoteText(
            57, platform::safeFormat("%s @ %s", RXCALL::FieldText(state_.CurrentCallRecord->Name),
                                     RXCALL::FieldText(state_.CurrentCallRecord->Number)));
        return;
    }
    CallRecordNode* node = window_.Incoming().NewCallRecord();
    if (!node) return;
    RXCALL& record = node->Record;
    // The state keeps a bare pointer into the node, so the node must stay in the incoming list's
    // records for as long as this is the current call.
    state_.CurrentCallRecord = &record;
    record.Time = std::int32_t(platform::clock().unixTime());
    if (window_.Notes()) {
        window_.Notes()->Tag = record.MessageId;
        window_.Notes()->NotesFileName = CCaller::NotesFileName(record);
    }
    // The order matters. ApplyCallerID fills the name and number that the phone-book search uses;
    // the search may then change Name and ResultFlags; and the append comes after both, because it
    // writes the record as it stands at that moment.
    ApplyCallerID(record);
    const bool entryHasMailbox = ApplyPhoneBookEntry(record);
    AppendCallRecord(record);
    state_.CurrentCallRow = AddIncomingRow(record);
    // Trimming follows the insertion, so the new call is in the list when the limit is applied.
    // The limit is held between 5 and 2000: a setting of 0 gives 5, one of 9000 gives 2000.
    CCaller(window_.Profile())
        .TrimHistory(window_.Incoming().Model(),
                     std::clamp(window_.Setup().Record().CallListMax, 5, 2000),
                     &window_.Incoming().Records());
    if (window_.Incoming().Model() && window_.Incoming().Proxy() && window_.Incoming().ListView()) {
        // CurrentCallRow is a handle, not a position, so the row is looked up again after the
        // trim. The view shows the proxy, hence the mapping from the model's index before
        // scrolling.
        const int row = window_.Incoming().Model()->RowOf(state_.CurrentCallRow);
        if (row >= 0) {
            const QModelIndex index = window_.Incoming().Proxy()->mapFromSource(
                window_.Incoming().Model()->index(row, 0));
            window_.Incoming().ListView()->scrollTo(index);
            window_.Incoming().ListView()->setCurrentIndex(index);
        }
    }
    // When the call is to be answered on ring one and that ring has already been counted, waiting
    // for another would answer late, so the ring step is run again now. With distinctive ring on,
    // this is done just for callers whose phone-book entry has a GUID.
    if (state_.RingCount == 1 && state_.RingToAnswer == 1) {
        const bool distinctive = state_.Line && state_.Line->m_bDistinctiveRing;
        if (!distinctive || entryHasMailbox) {
            window_.Log("forceing answer");
            OnRing(false);
        }
    }
}

// Name and RawName start out equal. The phone book may later replace Name, while RawName keeps
// what caller ID sent, for searching, blocking and test calls. A blank name becomes "Unknown",
// which isSharedCallerName recognises, so such a caller is blocked by number.
void MainCall::ApplyCallerID(RXCALL& record) {
    const std::string number = CCallerID().Format(RXCALL::FieldText(state_.CallerIdBuffer.Number));
    std::string name = RXCALL::FieldText(state_.CallerIdBuffer.Name);
    if (trimmed(name).empty()) name = "Unknown";
    RXCALL::SetField(record.RawName, trimmed(RXCALL::FieldText(record.RawName)));
    RXCALL::SetField(record.Number, trimmed(RXCALL::FieldText(record.Number)));
    RXCALL::SetField(record.RawName, name);
    RXCALL::SetField(record.Name, name);
    RXCALL::SetField(record.When, nowText());
    RXCALL::SetField(record.Number, number);
}

// Applies the caller's entry to the call and returns whether that entry has a GUID. An exception
// ends the steps with a note but does not reach CallerActions, so the call is still stored and
// listed.
bool MainCall::ApplyPhoneBookEntry(RXCALL& record) {
    bool entryHasMailbox = false;
    try {
        // The scheduled ring is set first, so a caller without an entry, or with Ring 0, does not
        // inherit the ring of an earlier caller.
        SetAnswerRing(ScheduledAnswerRing(), 0);
        bool announce = window_.Setup().Record().SayCallerEarly != 0;
        std::string announcement;
        window_.NoteText(16, platform::safeFormat("%s @ %s", RXCALL::FieldText(record.Name),
                                                  RXCALL::FieldText(record.Number)));
        CContacts* book = Contacts();
        CContact* entry = book ? book->FindCaller(RXCALL::FieldText(record.RawName),
                                                  RXCALL::FieldText(record.Number))
                               : nullptr;
        std::optional<PhoneBookEntry> seen;
        if (entry) {
            // An entry that points to a Source has the call counted there; without one the count
            // goes to the entry itself.
            CContact* stored = entry->Source ? entry->Source : entry;
            ++stored->Called;
            RXCALL::SetField(record.Name, entry->CName);
            state_.CallerNameText = entry->CName;
            window_.NoteText(17, platform::safeFormat("%s @ %s", entry->CName, entry->Number));
            // A personal sound switches the announcement on even when SayCallerEarly is off, and
            // takes the place of the general AP_SayOnCall setting.
            if (entry->Sound.USE && !entry->Sound.POS.empty()) {
                announcement = CAudioPreset(entry->Sound).Format();
                announce = true;
            }
            // Action is a bit mask and hanging up has priority: an entry with both 2 and 16 is
            // hung up. Mode 4 is answered on ring one and makes OnCallConnected queue the hang-up;
            // the entry's own Ring is then passed over.
            if (entry->Action & 2) {
                state_.CallMode = 4;
                SetAnswerRing(1, 2);
                window_.Note(18);
                record.ResultFlags |= 2;
            } else if (entry->Action & 16) {
                window_.Note(19);
                state_.CallMode = 1;
            }
            if (state_.CallMode != 4) {
                if (entry->Ring != 0) {
                    state_.EntryRingSet = 1;
                    window_.NoteText(51, std::to_string(entry->Ring));
                    // Ring 0 in an entry means that it has no ring setting, so 14 is the stored
                    // value that passes 0 on. A stored 3 passes 3.
                    SetAnswerRing(entry->Ring == 14 ? 0 : entry->Ring, 2);
                } else {
                    window_.NoteText(20, std::to_string(state_.RingToAnswer));
                }
            }
            entryHasMailbox = !entry->GUID.empty();
            seen = PhoneBookEntry{entry->CName, std::uint32_t(entry->Action), entry->GUID,
                                  entry->Greeting};
        } else {
            state_.CallerNameText = RXCALL::FieldText(record.Name);
            window_.NoteText(21, platform::safeFormat("%s @ %s", RXCALL::FieldText(record.Name),
                                                      RXCALL::FieldText(record.Number)));
        }
        state_.CallerNumberText = RXCALL::FieldText(record.Number);
        if (announce) {
            if (announcement.empty()) announcement = window_.Setup().ReadString("AP_SayOnCall", "");
            CAudioPreset preset(announcement);
            // Tags are expanded before the test for ".wav", since the expanded text decides: a
            // name ending in .wav, in either case, is turned into a sound path, and anything else
            // is left as text.
            preset.POS = ExpandCallerTags(preset.POS);
            if (QString::fromStdString(preset.POS).endsWith(".wav", Qt::CaseInsensitive))
                preset.POS = SoundFilePath(preset.POS);
            window_.NoteText(22, preset.POS);
            if (preset.USE && !preset.POS.empty()) PlayOrSayAnnounce(preset.Format(), 0, 5);
        } else {
            window_.Note(23);
        }
        if (window_.Setup().ReadInt("Restore on Call", "1") != 0 && window_.TrayIcon() &&
            !window_.isVisible()) {
            window_.Note(24);
            window_.ScheduleWindowRestore(platform::clock().unixTime());
        }
        window_.SetStatus(
            platform::safeFormat(window_.GetString(68), state_.RingCount, state_.RingToAnswer));
        IncomingCallActions(&record, seen ? &*seen : nullptr);
    } catch (...) {
        window_.NoteText(-1, "\tPerform Action Failed");
    }
    return entryHasMailbox;
}

// Appends the raw bytes of the record, so the file is a run of blocks of sizeof(RXCALL). Changing
// the layout of RXCALL makes existing files unreadable, and binary mode keeps line-end translation
// from shifting the blocks. If the file can't be opened, that is logged and the call goes on.
void MainCall::AppendCallRecord(const RXCALL& record) {
    const std::string path = window_.Incoming().CallHistoryFile();
    if (path.empty()) return;
    std::ofstream out(platform::diskPath(path), std::ios::binary | std::ios::app);
    if (!out) {
        window_.Log("the call history could not be opened for the new call: " + path);
        return;
    }
    out.write(reinterpret_cast<const char*>(&record), sizeof(RXCALL));
}

// The record must belong to a node of the incoming list. A result of 0 means no row, and with it
// CallerActions treats the call as not yet listed.
std::uint64_t MainCall::AddIncomingRow(RXCALL& record) {
    CallRecordNode* node = window_.Incoming().Records().NodeOf(&record);
    if (!node || !window_.Incoming().Model()) return 0;
    window_.Incoming().Model()->InsertTop(node->Handle());
    window_.Incoming().RefreshIncomingRow(record);
    window_.Incoming().UpdateIncomingList();
    return node->Handle();
}

// Reads from the source model, so the sorting of the view has no effect. A row that is no longer
// in the list gives empty text.
std::string MainCall::IncomingRowText(std::uint64_t handle, int column) const {
    if (!window_.Incoming().Model() || handle == 0) return {};
    const int row = window_.Incoming().Model()->RowOf(handle);
    if (row < 0) return {};
    return window_.Incoming().Model()->index(row, column).data().toString().toStdString();
}

// Makes a record for a call that has no caller ID to work from: no phone-book search, no
// announcement and no append to the history file. Once its row is set, a caller ID that comes
// later updates this record instead of making a second one.
RXCALL* MainCall::StartCallRecord(const std::string& name, const std::string& number) {
    CallRecordNode* node = window_.Incoming().NewCallRecord();
    if (!node) return nullptr;
    RXCALL& r = node->Record;
    r.Time = std::int32_t(platform::clock().unixTime());
    RXCALL::SetField(r.Name, name);
    RXCALL::SetField(r.RawName, name);
    RXCALL::SetField(r.When, nowText());
    RXCALL::SetField(r.Number, number);
    r.ResultFlags = 0;
    r.Heard = 0;
    state_.CurrentCallRow = AddIncomingRow(r);
    state_.CurrentCallRecord = &r;
    return &r;
}

// The event is raised even without a record; everything after it needs one. The hooks are
// optional, and a missing hook skips its pop-up or broadcast. The entry pointer refers to a local
// of the calling method and must not be kept.
void MainCall::IncomingCallActions(RXCALL* record, const PhoneBookEntry* entry) {
    const MainFormHooks& hooks = window_.Links();
    window_.Events().OnCallerID(record ? RXCALL::FieldText(record->Name) : std::string(),
                                state_.CallerNameText, state_.CallerNumberText);
    if (!record) return;
    const std::string display = entry ? entry->DisplayName : RXCALL::FieldText(record->Name);
    const std::string number = RXCALL::FieldText(record->Number);
    if ((window_.Setup().Record().Flags4 & 8) && hooks.ShowCallerIdPopup)
        hooks.ShowCallerIdPopup(window_, display, number, window_.Setup().Record().FlashSeconds,
                                window_.Profile());
    const MailboxHooks& mailbox = GetMailboxHooks();
    if (window_.Setup().ReadInt("UseYac", "0") != 0 && mailbox.broadcastYac) {
        // "~" separates the name from the number in the listeners' text.
        std::string name = display;
        // "Ann~Lee" with "555-0100" is therefore sent as "@CALLAnnLee~555-0100", with a single
        // separator.
        std::erase(name, '~');
        const std::string message = platform::safeFormat("@CALL%s~%s", name, number);
        const std::string settings = window_.Setup().ReadString("Yac", "");
        const std::string withMessage =
            mailbox.yacTextWithMessage ? mailbox.yacTextWithMessage(settings, message) : settings;
        // The lambda holds its own copy of the message, so it can still be called after this
        // method has returned.
        mailbox.broadcastYac(withMessage, [message](const std::string&) { return message; });
    }
    if (window_.Setup().ReadInt("RingNetNotify", "0") != 0 && mailbox.startLan) {
        LanNotifyRequest request;
        request.Id = record->MessageId;
        request.Time = TDateTime::Now().value;
        request.TargetFile = window_.Setup().ReadString("RingNetNotifyFile", "");
        request.CallerName = display;
        request.Number = number;
        request.MailboxName = "?";
        request.ResultText = std::to_string(state_.RingToAnswer);
        mailbox.startLan(request);
    }
}

// =============================================================================================
// Blocking, the family message and test calls

void MainCall::BlockCallerButtonClick() {
    state_.CallMode |= 16;
    TakeMessageMenuClick();
}

void MainCall::BlockCallerClick() {
    const std::uint64_t handle = window_.Incoming().FocusedIncomingRow();
    RXCALL* record =
        window_.Incoming().Model() ? window_.Incoming().Model()->RecordOf(handle) : nullptr;
    CContacts* book = Contacts();
    if (!record || !book) return;
    const std::string rawName = trimmed(RXCALL::FieldText(record->RawName));
    const std::string number = RXCALL::FieldText(record->Number);
    const BlockKey key = BlockKeyFor(rawName, number);
    if (!key.Block) {
        window_.Log("a caller without a number or a name of its own cannot be blocked");
        return;
    }
    CContact entry;
    // The name can be empty here just when the number is the key. A withheld caller keeps its
    // shared name, such as "PRIVATE", but is matched by number through Key 0.
    entry.CName = rawName.empty() ? "Blocked Caller" : rawName;
    entry.Key = key.Key;
    // The user's own solicitor greetings first, then the shipped ones.
    const std::string plus = platform::findDataFile("Greetings/Solicitor-Plus.wav");
    const std::string plain = platform::findDataFile("Greetings/Solicitor.wav");
    if (CTFile::FileExists(platform::diskPath(plus))) {
        entry.Greeting = plus;
        entry.Action = 16;
    } else if (CTFile::FileExists(platform::diskPath(plain))) {
        entry.Greeting = plain;
        entry.Action = 16;
    } else {
        // With neither greeting on disk there is nothing to play, so the user is told and the
        // entry hangs up (2) instead of playing a greeting (16).
        window_.PostBox({window_.GetString(77), 0, "OK", MsgBoxDefault::Ok, ""});
        entry.Action = 2;
    }
    entry.RealName = entry.CName;
    entry.Number = number;
    entry.Ring = 1;
    CTreeNode* folder = book->FindFolder("Blocked");
    if (!folder) folder = book->AddFolder(nullptr, "Blocked");
    book->AddContact(folder, &entry);
    book->Save();
}

std::string MainCall::NewFamilyMessageFile() {
    // One file per message: the name takes the first free serial after the time.
    const std::string folder = window_.ProgramFolder() + "Messages/";
    std::error_code ec;
    // The error is not tested here: if the folder can't be made, the open below fails with
    // something other than EEXIST and the method returns an empty name.
    std::filesystem::create_directories(platform::diskPath(folder), ec);
    const std::int64_t t = platform::clock().unixTime();
    for (int serial = 0; serial < 1000; ++serial) {
        const std::string path = serial == 0
                                     ? platform::safeFormat("%smsg%d.wav", folder, t)
                                     : platform::safeFormat("%smsg%d-%d.wav", folder, t, serial);
        // O_CREAT with O_EXCL tests and creates in one step, so two messages in the same second
        // can't share a name: at time 1000 the first gets msg1000.wav, the next msg1000-1.wav. The
        // empty file left behind reserves the name, and the caller must remove it if nothing is
        // recorded.
        const int fd = ::open(platform::diskPath(path).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

bool MainCall::recordOnPc(const std::string& file) {
    TRecordWaveForm* form = nullptr;
    if (!SafeCreateForm(form)) return false;
    CWaveDevice devices(window_.Profile());
    form->WaveInId = devices.InputDeviceId();
    form->WaveOutId = devices.OutputDeviceId();
    form->RecordToFile = true;
    form->MaxSeconds = 240;
    form->SetWaveFile(file);
    // The form may be deleted while its modal loop runs. The QPointer then turns null and the
    // recording counts as not kept.
    QPointer<TRecordWaveForm> alive(form);
    ExecModal(form);
    const bool kept = alive && form->Result == 1;
    std::error_code ec;
    // A plain WAV header takes 44 bytes, so a file of that size holds no sound. On failure
    // file_size returns the largest value, which would pass the size test; the check of ec, made
    // after it, rules that out.
    return kept && std::filesystem::file_size(platform::diskPath(file), ec) > 44 && !ec;
}

// The record is taken first because it holds the file's path. If no file could be made or the
// recording is not kept, the reserved file and the record are both removed, and no row has been
// added yet.
void MainCall::FamilyMessageMenuClick() {
    CallRecordNode* node = window_.Incoming().NewCallRecord();
    if (!node) return;
    RXCALL& r = node->Record;
    const std::string file = NewFamilyMessageFile();
    bool kept = false;
    if (!file.empty()) {
        RXCALL::SetPath(r.MessageFile, file);
        kept = recordFamilyMessage_ ? recordFamilyMessage_(file) : recordOnPc(file);
    }
    if (kept) {
        r.Time = std::int32_t(platform::clock().unixTime());
        RXCALL::SetField(r.Name, "Family Message");
        RXCALL::SetField(r.RawName, "Family Message");
        RXCALL::SetField(r.When, nowText());
        RXCALL::SetField(r.Number, "000-000-0001");
        r.ResultFlags = 1024;
        r.Heard = 0;
        AddIncomingRow(r);
        window_.Incoming().UpdateIncomingList();
        return;
    }
    std::error_code ec;
    if (!file.empty()) std::filesystem::remove(platform::diskPath(file), ec);
    window_.Incoming().RemoveCallRecord(node);
}

void MainCall::TestCall(const std::string& name, const std::string& number) {
    state_.TestCall = true;
    state_.AnswerRequested = false;
    CContacts* book = Contacts();
    CContact* entry = book ? book->FindCaller(name, number) : nullptr;
    // An entry's own ring goes before the current one. With Ring 0 or no entry, RingToAnswer is
    // used, and a result of 0 or less ends the test with a box.
    const int rings = entry && entry->Ring != 0 ? entry->Ring : state_.RingToAnswer;
    const bool hangUp = entry && (entry->Action & 2);
    if (rings <= 0) {
        window_.PostBox({window_.GetString(64), 0, "OK", MsgBoxDefault::Ok, ""});
        state_.TestCall = false;
        return;
    }
    testCall_ = std::make_unique<TestCallRun>();
    testCall_->Name = name;
    testCall_->Number = number;
    testCall_->Rings = rings;
    testCall_->HangUp = hangUp;
    testCallRing();
}

// One step of the test, run again by its own timer. With three rings, OnRing is called at 0, 3 and
// 6 seconds, caller ID is given at 3 seconds before the second ring, and the call is answered or
// hung up at 9. AnswerRequested ends the ringing at the next step; clearing TestCall ends the
// test.
void MainCall::testCallRing() {
    TestCallRun* run = testCall_.get();
    if (!run) return;
    if (!state_.TestCall) {
        testCallEnd();
        return;
    }
    if (run->Done < run->Rings && !state_.AnswerRequested) {
        OnRing(true);
        ++run->Done;
        std::weak_ptr<bool> alive = alive_;
        // The run is fetched again instead of captured, because it may have ended during the three
        // seconds. Timer is cleared since it has fired and there is nothing left for testCallEnd
        // to cancel.
        run->Timer = platform::clock().schedule(3000, [this, alive] {
            if (alive.expired()) return;
            if (TestCallRun* r = testCall_.get()) {
                r->Timer = 0;
                if (r->Done == 1 && !r->CallerIdGiven) {
                    r->CallerIdGiven = true;
                    OnCallerID(false, r->Name, r->Number);
                }
            }
            testCallRing();
        });
        return;
    }
    if (!run->CallerIdGiven) {
        run->CallerIdGiven = true;
        OnCallerID(false, run->Name, run->Number);
    }
    if (run->HangUp) {
        window_.PostBox({window_.GetString(78), 0, "OK", MsgBoxDefault::Ok, ""});
        state_.ReopenAt = platform::clock().unixTime() + 2;
    } else {
        StartMailboxSession(run->Name, run->Number, 0, true);
    }
    // Comes last, as it destroys the run that the local pointer refers to.
    testCallEnd();
}

// The run is moved out of the member first, so code called from here finds no test in progress. If
// TestCall was cleared in the meantime, the new calls are logged and the line is reset here.
void MainCall::testCallEnd() {
    std::unique_ptr<TestCallRun> run = std::move(testCall_);
    if (run && run->Timer) platform::clock().cancel(run->Timer);
    if (!state_.TestCall) {
        window_.Incoming().LogAndBackupNewCalls();
        ScheduleLineReset(2);
    }
}

void MainCall::TestThisPersonCalling(const std::string& realName, const std::string& number) {
    TestCall(realName, number);
}

void MainCall::TestCallerMenuClick() {
    RXCALL* record =
        window_.Incoming().Model()
            ? window_.Incoming().Model()->RecordOf(window_.Incoming().FocusedIncomingRow())
            : nullptr;
    // RawName is used, not the displayed name, so the phone book is searched with what caller ID
    // gave for the real call.
    if (record) TestCall(RXCALL::FieldText(record->RawName), RXCALL::FieldText(record->Number));
}
