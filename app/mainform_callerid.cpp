// Caller identification: the call's record made at caller ID, the caller's phone-book entry and
// its instructions (ring, hang up, greeting only, personal sound), the announcement on the PC,
// the caller-ID pop-up, the YAC and LAN broadcasts; blocking a caller, the family message and
// the simulated test call.

#include "app/mainform.h"

#include "app/incominglist.h"
#include "contacts/contacts.h"
#include "foundation/core/datetime.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/twindow.h"
#include "foundation/gui/modal.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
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

// Cuts spaces, tabs and line ends from both sides. Text made only of those gives an empty string,
// because the first search then finds nothing.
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
    static const char* const kShared[] = {"Unknown",     "PRIVATE", "ANONYMOUS", "OUT OF AREA",
                                          "UNAVAILABLE", "Blocked"};
    // Both sides are trimmed or upper-cased before the comparison, so " private " matches
    // "PRIVATE" and "BLOCKED" matches "Blocked". The whole name must match: "Unknown Smith" counts
    // as a name of its own.
    const std::string upper = [&] {
        std::string u = trimmed(name);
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

// One digit from 1 to 9 is enough. An empty number or one of zeros alone, such as "000-000-0000",
// names nobody, while "000-000-0001" passes.
bool isRealNumber(const std::string& number) {
    return std::any_of(number.begin(), number.end(),
                       [](char c) { return c >= '1' && c <= '9'; });
}

} // namespace

// Decides whether a caller can be blocked and by what: Key 1 for the name, Key 0 for the number.
// "Smith" gives {true, 1} whatever the number, "Unknown" with "555-1234" gives {true, 0}, and
// "PRIVATE" without a number gives {false, 0}, which BlockCallerClick refuses.
BlockKey TMainForm::BlockKeyFor(const std::string& rawName, const std::string& number) {
    const std::string name = trimmed(rawName);
    // A withheld-caller name is shared by many callers: only the number names this one.
    if (!name.empty() && !isSharedCallerName(name)) return {true, 1};
    if (isRealNumber(number)) return {true, 0};
    return {false, 0};
}

// The cast gives null when there is no phone book or it is of another class, so callers have to
// test the result.
CContacts* TMainForm::Contacts() {
    return dynamic_cast<CContacts*>(Incoming().phoneBook());
}

// =============================================================================================
// Caller ID

void TMainForm::CallerIDArrived(bool present, const std::string& name, const std::string& number) {
    // An exception while storing or noting the caller ID is swallowed here, so that CallerActions
    // below still runs and the call still gets its record.
    try {
        Log("MName: " + name);
        Log("MNumb: " + number);
        RXCALL::SetField(Call.CallerIdBuffer.Name, name);
        RXCALL::SetField(Call.CallerIdBuffer.Number, number);
        Call.GotCallerID = true;
        NoteText(present ? 55 : 56, platform::safeFormat("%s @ %s", name, number));
    } catch (...) {
    }
    CallerActions();
}

void TMainForm::CallerActions() {
    // Caller ID that arrives again during the same call only updates the record and its row.
    // Without this early return the call would get a second record, be counted twice in the phone
    // book and be announced twice.
    if (Call.CurrentCallRow != 0 && Call.CurrentCallRecord) {
        ApplyCallerID(*Call.CurrentCallRecord);
        Incoming().RefreshIncomingRow(*Call.CurrentCallRecord);
        NoteText(57, platform::safeFormat("%s @ %s", RXCALL::FieldText(Call.CurrentCallRecord->Name),
                                          RXCALL::FieldText(Call.CurrentCallRecord->Number)));
        return;
    }
    CallRecordNode* node = Incoming().NewCallRecord();
    if (!node) return;
    RXCALL& record = node->Record;
    Call.CurrentCallRecord = &record;
    record.Time = std::int32_t(platform::clock().unixTime());
    // Ties the notes to this call: both the tag and the file name come from the new record.
    if (Notes) {
        Notes->Tag = record.MessageId;
        Notes->NotesFileName = CCaller::NotesFileName(record);
    }
    // The order matters. ApplyCallerID fills the raw name and number that the phone-book lookup
    // reads, and the lookup may change the name and the result flags, so the record is appended to
    // the history file only after both.
    ApplyCallerID(record);
    const bool entryHasMailbox = ApplyPhoneBookEntry(record);
    AppendCallRecord(record);
    Call.CurrentCallRow = AddIncomingRow(record);
    // The configured list length is forced into 5 to 2000 before older calls are trimmed: a
    // setting of 0 keeps 5, and 5000 keeps 2000.
    CCaller(Profile).TrimHistory(
        Incoming().Model(), std::clamp(Setup.Record().CallListMax, 5, 2000), &Incoming().Records());
    // The view shows the proxy's rows, not the model's, so the new call's model row has to be
    // mapped before it is scrolled to and selected. A negative row means that the call is not in
    // the model.
    if (Incoming().Model() && Incoming().Proxy() && Incoming().ListView()) {
        const int row = Incoming().Model()->RowOf(Call.CurrentCallRow);
        if (row >= 0) {
            const QModelIndex index =
                Incoming().Proxy()->mapFromSource(Incoming().Model()->index(row, 0));
            Incoming().ListView()->scrollTo(index);
            Incoming().ListView()->setCurrentIndex(index);
        }
    }
    // When the call should be answered at ring 1 and that ring has already been counted, OnRing is
    // called from here instead of waiting for another ring. On a line with distinctive ring this
    // is done only if the caller's entry names a mailbox.
    if (Call.RingCount == 1 && Call.RingToAnswer == 1) {
        const bool distinctive = Call.Line && Call.Line->m_bDistinctiveRing;
        if (!distinctive || entryHasMailbox) {
            Log("forceing answer");
            OnRing(false);
        }
    }
}

// Copies the buffered caller ID into the record. RawName keeps the name as caller ID gave it,
// which is what later phone-book lookups use, while Name may be replaced by the contact's name. A
// blank name becomes "Unknown", and the number is stored in its formatted form.
void TMainForm::ApplyCallerID(RXCALL& record) {
    const std::string number = CCallerID().Format(RXCALL::FieldText(Call.CallerIdBuffer.Number));
    std::string name = RXCALL::FieldText(Call.CallerIdBuffer.Name);
    if (trimmed(name).empty()) name = "Unknown";
    RXCALL::SetField(record.RawName, trimmed(RXCALL::FieldText(record.RawName)));
    RXCALL::SetField(record.Number, trimmed(RXCALL::FieldText(record.Number)));
    RXCALL::SetField(record.RawName, name);
    RXCALL::SetField(record.Name, name);
    RXCALL::SetField(record.When, nowText());
    RXCALL::SetField(record.Number, number);
}

bool TMainForm::ApplyPhoneBookEntry(RXCALL& record) {
    // Declared outside the try block, so that the answer already found survives an exception in a
    // later step, such as the announcement.
    bool entryHasMailbox = false;
    try {
        // Starts from the ring the schedule gives. The caller's own entry may replace it further
        // down.
        SetAnswerRing(ScheduledAnswerRing(), 0);
        bool announce = Setup.Record().SayCallerEarly != 0;
        std::string announcement;
        NoteText(16, platform::safeFormat("%s @ %s", RXCALL::FieldText(record.Name),
                                          RXCALL::FieldText(record.Number)));
        CContacts* book = Contacts();
        CContact* entry = book ? book->FindCaller(RXCALL::FieldText(record.RawName),
                                                  RXCALL::FieldText(record.Number))
                               : nullptr;
        std::optional<PhoneBookEntry> seen;
        if (entry) {
            // A found entry may point to another one through Source. The call is then counted on
            // that one and not on the entry returned by the lookup.
            CContact* stored = entry->Source ? entry->Source : entry;
            ++stored->Called;
            RXCALL::SetField(record.Name, entry->CName);
            Call.CallerNameText = entry->CName;
            NoteText(17, platform::safeFormat("%s @ %s", entry->CName, entry->Number));
            // A personal sound turns the announcement on for this caller even when announcing
            // callers early is switched off in the setup.
            if (entry->Sound.USE && !entry->Sound.POS.empty()) {
                announcement = CAudioPreset(entry->Sound).Format();
                announce = true;
            }
            // Bit 2 (hang up) is tested before bit 16 (greeting only), so an entry with both,
            // Action 18, is hung up on. Hanging up asks for ring 1 and marks the record's result
            // flags.
            if (entry->Action & 2) {
                Call.CallMode = 4;
                SetAnswerRing(1, 2);
                Note(18);
                record.ResultFlags |= 2;
            } else if (entry->Action & 16) {
                Note(19);
                Call.CallMode = 1;
            }
            // A caller to be hung up on keeps the ring set above. The entry's own Ring must not
            // replace it.
            if (Call.CallMode != 4) {
                if (entry->Ring != 0) {
                    Call.EntryRingSet = 1;
                    NoteText(51, std::to_string(entry->Ring));
                    // Ring 0 in an entry means that it has no ring of its own, so 14 is the value
                    // by which an entry asks for 0. For example, 3 is passed on as 3 and 14 as 0.
                    SetAnswerRing(entry->Ring == 14 ? 0 : entry->Ring, 2);
                } else {
                    NoteText(20, std::to_string(Call.RingToAnswer));
                }
            }
            entryHasMailbox = !entry->GUID.empty();
            // Holds the entry's values for IncomingCallActions below. It stays empty for an
            // unknown caller, and a null pointer is passed then.
            seen = PhoneBookEntry{entry->CName, std::uint32_t(entry->Action), entry->GUID,
                                  entry->Greeting};
        } else {
            Call.CallerNameText = RXCALL::FieldText(record.Name);
            NoteText(21, platform::safeFormat("%s @ %s", RXCALL::FieldText(record.Name),
                                              RXCALL::FieldText(record.Number)));
        }
        // Has to be set before IncomingCallActions, whose first hook reads this text and
        // CallerNameText.
        Call.CallerNumberText = RXCALL::FieldText(record.Number);
        if (announce) {
            // The general announcement from the setup is used only when the caller has no sound of
            // his own.
            if (announcement.empty()) announcement = Setup.ReadString("AP_SayOnCall", "");
            CAudioPreset preset(announcement);
            // Tags are expanded first, so the test for ".wav" sees the final text. Only a name
            // with that ending is turned into a sound file path; anything else stays as it is.
            preset.POS = ExpandCallerTags(preset.POS);
            if (QString::fromStdString(preset.POS).endsWith(".wav", Qt::CaseInsensitive))
                preset.POS = SoundFilePath(preset.POS);
            NoteText(22, preset.POS);
            if (preset.USE && !preset.POS.empty()) PlayOrSayAnnounce(preset.Format(), 0, 5);
        } else {
            Note(23);
        }
        const MainFormHooks& hooks = GetMainFormHooks();
        // Notes the time for the restore only when the setting is on, the hook reports the tray
        // and the window is hidden. Without the InTray hook nothing is noted.
        if (Setup.ReadInt("Restore on Call", "1") != 0 && hooks.InTray && hooks.InTray(*this) &&
            !isVisible()) {
            Note(24);
            WindowRestoreAt = platform::clock().unixTime();
        }
        SetStatus(platform::safeFormat(GetString(68), Call.RingCount, Call.RingToAnswer));
        // Still inside the try block: an exception from a pop-up or broadcast hook ends in a note,
        // and CallerActions goes on to append the record and add its row.
        IncomingCallActions(&record, seen ? &*seen : nullptr);
    } catch (...) {
        NoteText(-1, "\tPerform Action Failed");
    }
    return entryHasMailbox;
}

// Appends the record's bytes as they lie in memory, so the file grows by sizeof(RXCALL) for each
// call and any change to that structure changes the file's format. An empty path means that
// nothing is written, and a file that can't be opened is only logged.
void TMainForm::AppendCallRecord(const RXCALL& record) {
    const std::string path = Incoming().CallHistoryFile();
    if (path.empty()) return;
    std::ofstream out(platform::diskPath(path), std::ios::binary | std::ios::app);
    if (!out) {
        Log("the call history could not be opened for the new call: " + path);
        return;
    }
    out.write(reinterpret_cast<const char*>(&record), sizeof(RXCALL));
}

// The record must be one held in Incoming().Records(), because its node is found by the record's
// address. Returns the node's handle, or 0 when there is no node or no list model; CallerActions
// reads a row of 0 as no current call.
std::uint64_t TMainForm::AddIncomingRow(RXCALL& record) {
    CallRecordNode* node = Incoming().Records().NodeOf(&record);
    if (!node || !Incoming().Model()) return 0;
    Incoming().Model()->InsertTop(node->Handle());
    Incoming().RefreshIncomingRow(record);
    Incoming().UpdateIncomingList();
    return node->Handle();
}

// Reads the column from the source model, so the order in which the view shows the rows doesn't
// matter. An unknown handle gives an empty string.
std::string TMainForm::IncomingRowText(std::uint64_t handle, int column) const {
    if (!Incoming().Model() || handle == 0) return {};
    const int row = Incoming().Model()->RowOf(handle);
    if (row < 0) return {};
    return Incoming().Model()->index(row, column).data().toString().toStdString();
}

// Makes a record from a given name and number and turns it into the current call. Unlike
// CallerActions it does no phone-book lookup, announces nothing and appends nothing to the history
// file. The returned pointer refers to the record inside the list's node, so it must not be
// deleted by the caller.
RXCALL* TMainForm::StartCallRecord(const std::string& name, const std::string& number) {
    CallRecordNode* node = Incoming().NewCallRecord();
    if (!node) return nullptr;
    RXCALL& r = node->Record;
    r.Time = std::int32_t(platform::clock().unixTime());
    RXCALL::SetField(r.Name, name);
    RXCALL::SetField(r.RawName, name);
    RXCALL::SetField(r.When, nowText());
    RXCALL::SetField(r.Number, number);
    r.ResultFlags = 0;
    r.Heard = 0;
    Call.CurrentCallRow = AddIncomingRow(r);
    Call.CurrentCallRecord = &r;
    return &r;
}

void TMainForm::IncomingCallActions(RXCALL* record, const PhoneBookEntry* entry) {
    const MainFormHooks& hooks = GetMainFormHooks();
    // Runs before the test for a missing record, so the hook hears of the caller ID even then,
    // with an empty first name.
    if (hooks.FireOnCallerID)
        hooks.FireOnCallerID(*this, record ? RXCALL::FieldText(record->Name) : std::string(),
                             Call.CallerNameText, Call.CallerNumberText);
    if (!record) return;
    // The phone book's display name goes before the record's name in the pop-up and in both
    // broadcasts.
    const std::string display = entry ? entry->DisplayName : RXCALL::FieldText(record->Name);
    const std::string number = RXCALL::FieldText(record->Number);
    if ((Setup.Record().Flags4 & 8) && hooks.ShowCallerIdPopup)
        hooks.ShowCallerIdPopup(*this, display, number, Setup.Record().FlashSeconds, Profile);
    const MailboxHooks& mailbox = GetMailboxHooks();
    if (Setup.ReadInt("UseYac", "0") != 0 && mailbox.broadcastYac) {
        // "~" separates the name from the number in the listeners' text.
        std::string name = display;
        std::erase(name, '~');
        // With the name "Smith~Co" and the number "555-1234" the listeners get
        // "@CALLSmithCo~555-1234": the one "~" left is the separator.
        const std::string message = platform::safeFormat("@CALL%s~%s", name, number);
        const std::string settings = Setup.ReadString("Yac", "");
        const std::string withMessage = mailbox.yacTextWithMessage
                                            ? mailbox.yacTextWithMessage(settings, message)
                                            : settings;
        // The lambda holds its own copy of the message, so it doesn't depend on this method's
        // local variables.
        mailbox.broadcastYac(withMessage, [message](const std::string&) { return message; });
    }
    if (Setup.ReadInt("RingNetNotify", "0") != 0 && mailbox.startLan) {
        LanNotifyRequest request;
        request.Id = record->MessageId;
        request.Time = TDateTime::Now().value;
        request.TargetFile = Setup.ReadString("RingNetNotifyFile", "");
        request.CallerName = display;
        request.Number = number;
        // No mailbox is looked up at this point, so a question mark goes out as its name. The
        // result text carries the ring at which the call will be answered.
        request.MailboxName = "?";
        request.ResultText = std::to_string(Call.RingToAnswer);
        mailbox.startLan(request);
    }
}

// =============================================================================================
// Blocking, the family message and test calls

void TMainForm::BlockCallerButtonClick() {
    // Adds the bit to the present call mode and keeps the others. It has to be set before the
    // message is taken, so that the step started next finds it.
    Call.CallMode |= 16;
    TakeMessageMenuClick();
}

// Blocks the caller of the focused row by adding a phone-book entry, which ApplyPhoneBookEntry
// acts on at the caller's next call. Nothing happens without a focused record or a phone book.
void TMainForm::BlockCallerClick() {
    const std::uint64_t handle = Incoming().FocusedIncomingRow();
    RXCALL* record = Incoming().Model() ? Incoming().Model()->RecordOf(handle) : nullptr;
    CContacts* book = Contacts();
    if (!record || !book) return;
    // The raw name is used and not the displayed one, because FindCaller is given the raw name
    // when a call comes in.
    const std::string rawName = trimmed(RXCALL::FieldText(record->RawName));
    const std::string number = RXCALL::FieldText(record->Number);
    const BlockKey key = BlockKeyFor(rawName, number);
    if (!key.Block) {
        Log("a caller without a number or a name of its own cannot be blocked");
        return;
    }
    CContact entry;
    // Only a caller blocked by number can have a blank name here, so the entry gets a readable
    // one.
    entry.CName = rawName.empty() ? "Blocked Caller" : rawName;
    entry.Key = key.Key;
    // The user's own solicitor greetings first, then the shipped ones.
    const std::string plus = platform::findDataFile("Greetings/Solicitor-Plus.wav");
    const std::string plain = platform::findDataFile("Greetings/Solicitor.wav");
    // Action 16 plays the greeting only. If neither file exists, the user is shown a box and the
    // entry gets Action 2, so the caller is hung up on instead.
    if (CTFile::FileExists(platform::diskPath(plus))) {
        entry.Greeting = plus;
        entry.Action = 16;
    } else if (CTFile::FileExists(platform::diskPath(plain))) {
        entry.Greeting = plain;
        entry.Action = 16;
    } else {
        postBox({GetString(77), 0, "OK", MsgBoxDefault::Ok, ""});
        entry.Action = 2;
    }
    entry.RealName = entry.CName;
    entry.Number = number;
    // Asks for an answer at the first ring, whatever the general setting is.
    entry.Ring = 1;
    // The folder is made the first time a caller is blocked and found again after that.
    CTreeNode* folder = book->FindFolder("Blocked");
    if (!folder) folder = book->AddFolder(nullptr, "Blocked");
    book->AddContact(folder, &entry);
    book->Save();
}

std::string TMainForm::NewFamilyMessageFile() {
    // One file per message: the name takes the first free serial after the time.
    const std::string folder = ProgramFolder + "Messages/";
    // An error in creating the folder isn't reported here. Opening the file then fails with
    // something other than EEXIST, and the method returns an empty string.
    std::error_code ec;
    std::filesystem::create_directories(platform::diskPath(folder), ec);
    const std::int64_t t = platform::clock().unixTime();
    for (int serial = 0; serial < 1000; ++serial) {
        // At time 1700000000 the first file is "msg1700000000.wav", the next one in the same
        // second "msg1700000000-1.wav".
        const std::string path = serial == 0
                                     ? platform::safeFormat("%smsg%d.wav", folder, t)
                                     : platform::safeFormat("%smsg%d-%d.wav", folder, t, serial);
        // O_EXCL makes the test and the creation one step, so two messages can't get the same
        // name. The empty file stays behind to reserve the name, readable and writable by its
        // owner only.
        const int fd = ::open(platform::diskPath(path).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Another serial helps only if the name is taken. Any other error, such as a missing
        // folder, would come back for each name.
        if (errno != EEXIST) break;
    }
    return {};
}

bool TMainForm::recordOnPc(const std::string& file) {
    TRecordWaveForm* form = nullptr;
    if (!SafeCreateForm(form)) return false;
    CWaveDevice devices(Profile);
    form->WaveInId = devices.InputDeviceId();
    form->WaveOutId = devices.OutputDeviceId();
    form->RecordToFile = true;
    form->MaxSeconds = 240;
    form->SetWaveFile(file);
    // The form may be deleted while it is shown. The guarded pointer is null then, and the
    // recording counts as not kept.
    QPointer<TRecordWaveForm> alive(form);
    ExecModal(form);
    const bool kept = alive && form->Result == 1;
    std::error_code ec;
    // A plain WAV header takes 44 bytes, so a file of that size or less holds no sound. When the
    // size can't be read, file_size returns the largest value, which would pass the comparison, so
    // the error code is tested as well.
    return kept && std::filesystem::file_size(platform::diskPath(file), ec) > 44 && !ec;
}

// The record and the file are made before recording. If nothing is kept, both are removed again,
// so a cancelled message leaves no trace in the list.
void TMainForm::FamilyMessageMenuClick() {
    CallRecordNode* node = Incoming().NewCallRecord();
    if (!node) return;
    RXCALL& r = node->Record;
    const std::string file = NewFamilyMessageFile();
    bool kept = false;
    if (!file.empty()) {
        RXCALL::SetPath(r.MessageFile, file);
        // RecordFamilyMessage takes the place of the PC recording form when it is set.
        kept = RecordFamilyMessage ? RecordFamilyMessage(file) : recordOnPc(file);
    }
    if (kept) {
        r.Time = std::int32_t(platform::clock().unixTime());
        RXCALL::SetField(r.Name, "Family Message");
        RXCALL::SetField(r.RawName, "Family Message");
        RXCALL::SetField(r.When, nowText());
        RXCALL::SetField(r.Number, "000-000-0001");
        r.ResultFlags = 1024;
        r.Heard = 0;
        // The returned handle is not stored in the call state, so a family message doesn't become
        // the current call.
        AddIncomingRow(r);
        Incoming().UpdateIncomingList();
        return;
    }
    std::error_code ec;
    if (!file.empty()) std::filesystem::remove(platform::diskPath(file), ec);
    Incoming().RemoveCallRecord(node);
}

// Prepares a simulated call with the ring count and the hang-up choice a real call from this
// person would get from the phone book. The rings themselves are played by testCallRing.
void TMainForm::TestCall(const std::string& name, const std::string& number) {
    Call.TestCall = true;
    Call.AnswerRequested = false;
    CContacts* book = Contacts();
    CContact* entry = book ? book->FindCaller(name, number) : nullptr;
    const int rings = entry && entry->Ring != 0 ? entry->Ring : Call.RingToAnswer;
    const bool hangUp = entry && (entry->Action & 2);
    // With no ring to answer at, the simulated call would have no end to ring towards, so the user
    // is told and the test flag is taken back.
    if (rings <= 0) {
        postBox({GetString(64), 0, "OK", MsgBoxDefault::Ok, ""});
        Call.TestCall = false;
        return;
    }
    testCall_ = std::make_unique<TestCallRun>();
    testCall_->Name = name;
    testCall_->Number = number;
    testCall_->Rings = rings;
    testCall_->HangUp = hangUp;
    testCallRing();
}

// One step of the test call, run once by TestCall and then every 3 seconds by its own timer. With
// 3 rings it rings at 0, 3 and 6 seconds, gives the caller ID at 3 seconds just before the second
// ring, and answers at 9 seconds.
void TMainForm::testCallRing() {
    TestCallRun* run = testCall_.get();
    if (!run) return;
    // The flag may have been cleared since the last step, which ends the test without answering.
    if (!Call.TestCall) {
        testCallEnd();
        return;
    }
    if (run->Done < run->Rings && !Call.AnswerRequested) {
        OnRing(true);
        ++run->Done;
        // The timer may fire after the window is gone. The weak pointer shows that without
        // touching the window.
        std::weak_ptr<bool> alive = alive_;
        run->Timer = platform::clock().schedule(3000, [this, alive] {
            if (alive.expired()) return;
            if (TestCallRun* r = testCall_.get()) {
                // The timer has fired, so its number is cleared and testCallEnd doesn't try to
                // cancel it.
                r->Timer = 0;
                // CallerIdGiven makes sure that the caller ID goes out once per test, here or at
                // the answer below.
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
        postBox({GetString(78), 0, "OK", MsgBoxDefault::Ok, ""});
        // No session is started for a hung-up caller; the reopening is set for 2 seconds from now.
        Call.ReopenAt = platform::clock().unixTime() + 2;
    } else {
        StartMailboxSession(run->Name, run->Number, 0, true);
    }
    testCallEnd();
}

void TMainForm::testCallEnd() {
    // Taking the run out first leaves testCall_ empty, so a later step finds nothing to do.
    std::unique_ptr<TestCallRun> run = std::move(testCall_);
    if (run && run->Timer) platform::clock().cancel(run->Timer);
    // Logging the calls and resetting the line are done here only if the test flag has already
    // been cleared. While it is still set, as after starting a mailbox session, neither happens
    // here.
    if (!Call.TestCall) {
        LogAndBackupNewCalls();
        ScheduleLineReset(2);
    }
}

void TMainForm::TestThisPersonCalling(const std::string& realName, const std::string& number) {
    TestCall(realName, number);
}

// Passes the raw name, so the test finds the same phone-book entry as the real call would. Without
// a focused row it does nothing.
void TMainForm::TestCallerMenuClick() {
    RXCALL* record = Incoming().Model()
                         ? Incoming().Model()->RecordOf(Incoming().FocusedIncomingRow())
                         : nullptr;
    if (record) TestCall(RXCALL::FieldText(record->RawName), RXCALL::FieldText(record->Number));
}
