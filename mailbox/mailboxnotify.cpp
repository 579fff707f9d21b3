/*
 * Settles the record of a finished message and queues the notifications it leads to. FinishMessage
 * decides what becomes of the recording, composes the log text and checks whether the caller is
 * one to notify about; AddForMessage then applies the mailbox's flags and times and queues one
 * entry that carries all its ways. Special commands and fax jobs enter the same queue without
 * those checks. The queue owns its entries and numbers them from one rising counter.
 * LogAndBackupMessage works apart from the queue: it copies the message, writes the call logs and
 * announces it to automation.
 */
#include "mailbox/mailboxnotify.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "mailbox/caller.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/remote.h"
#include "mailbox/timeframes.h"
#include "platform/safeformat.h"
#include "platform/text.h"

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string ioString(int n) {
    CINIValuesDVP table("TMailBoxIOForm");
    return table.ReadNumbered(n);
}

// The ";"-separated items of a text, each cut to the given length.
std::vector<std::string> splitItems(const std::string& text, std::size_t maximum) {
    std::vector<std::string> items;
    for (const std::string& part : platform::text::split(text, ';')) {
        // Trimming comes before the test, so a part of blanks counts as empty: "a; ;b" gives "a"
        // and "b".
        std::string item = CTString::Trim(part);
        if (!item.empty()) items.push_back(CTString::CutText(item, maximum));
    }
    return items;
}

// A dial string takes only what a phone dials: the caller's number comes from caller ID, which
// the caller controls, and must not bring pauses, flash or other dial commands with it.
std::string dialDigits(const std::string& number) {
    std::string out;
    for (char c : number)
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') out.push_back(c);
    return out;
}

// The recipients of an e-mail settings text, joined by ",": what the summary of an e-mail
// option shows, read through the notification subsystem's hooks.
std::string mailRecipients(const std::string& mailSettings) {
    CRemote option;
    option.SetType(SendEMail);
    option.SetValue(0, mailSettings);
    return option.Summary();
}

std::string dateTimeText(TDateTime moment) {
    return QLocale::system().toString(moment.ToQDateTime(), QLocale::ShortFormat).toStdString();
}

} // namespace

// --- CMailBoxNotify ------------------------------------------------------------------------------

CMailBoxNotify::CMailBoxNotify() : DueTime(TDateTime::Now()) {}

const std::vector<std::string>& CMailBoxNotify::CollectFaxFiles(const CCallRecordList* records,
                                                                const std::string& guids) {
    // The list is set even when nothing is found, so "collected, but none" differs from "not set",
    // and the return below can rely on a value. Files of an earlier call are dropped.
    FaxFiles.emplace();
    for (const std::string& guid : splitItems(guids, 32)) {
        if (!records) break;
        for (const CallRecordNode& node : *records) {
            const RXCALL& r = node.Record;
            // Only faxes not yet heard are taken, and further down only those whose file still
            // exists. They come out in the order of the GUIDs and, within one GUID, in record
            // order; a GUID named twice brings its files twice.
            if (r.Kind != kRxFax || r.Heard != 0) continue;
            if (!CTString::EqualsNoCase(RXCALL::FieldText(r.MailBoxGUID), guid)) continue;
            std::string file = RXCALL::FieldText(r.MessageFile);
            if (!file.empty() && CTFile::FileExists(file)) FaxFiles->push_back(file);
        }
    }
    return *FaxFiles;
}

const std::vector<std::string>& CMailBoxNotify::SetFaxFiles(const std::string& text) {
    // The names are taken as given; unlike CollectFaxFiles, this does not look whether the files
    // exist.
    FaxFiles = splitItems(text, 260);
    return *FaxFiles;
}

// --- CMailBoxNotifies: list ----------------------------------------------------------------------

CMailBoxNotify* CMailBoxNotifies::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[std::size_t(index)].get();
}

CMailBoxNotify* CMailBoxNotifies::Add(std::unique_ptr<CMailBoxNotify> notify) {
    if (!notify) return nullptr;
    // The key is set here whatever the caller put in. As the counter only goes up, an old key does
    // not come to mean a newer entry.
    notify->Key = ++nextKey_;
    items_.push_back(std::move(notify));
    // The list stores owning pointers, so the address stays good when the list grows, until the
    // entry itself is removed.
    return items_.back().get();
}

CMailBoxNotify* CMailBoxNotifies::FindByKey(std::uint64_t key) const {
    // Entries marked Deleted are still found until PurgeDeleted has run.
    for (const auto& n : items_)
        if (n->Key == key) return n.get();
    return nullptr;
}

void CMailBoxNotifies::Clear() {
    while (!items_.empty()) {
        try {
            items_.erase(items_.begin());
        } catch (...) {
        }
    }
}

void CMailBoxNotifies::PurgeDeleted() {
    try {
        // The remaining entries keep their order and keys, but their positions move up, so an
        // index held from before may now mean another entry; a key does not.
        items_.erase(
            std::remove_if(items_.begin(), items_.end(), [](const auto& n) { return n->Deleted; }),
            items_.end());
    } catch (...) {
    }
}

// --- Notes and settings --------------------------------------------------------------------------

void CMailBoxNotifies::debugLine(const std::string& text) const {
    WriteDebugLine("NTFY: " + text);
}

std::string CMailBoxNotifies::note(int n, const std::string& text, bool withText) {
    std::string line;
    // The number -1 means that the text is the note itself; other numbers pick a text from the
    // notes table. The line is built even without Notes, because the debug log and the caller, who
    // may keep it as Reason, need it.
    if (n == -1) {
        line = text;
    } else {
        CINIFile table("notes.ini");
        table.SetSection("TMainForm");
        std::string format = table.ReadNumbered(n);
        line = withText ? platform::safeFormat(format, text) : format;
    }
    if (Notes) {
        try {
            if (n == -1)
                Notes->AddNoteText(text);
            else if (withText)
                Notes->AddNoteFormat(n, text);
            else
                Notes->AddNote(n);
        } catch (...) {
            // A note window that throws is given up: later notes go to the debug log only, and the
            // work on the message goes on.
            Notes = nullptr;
        }
    }
    debugLine(line);
    return line;
}

int CMailBoxNotifies::profileInt(const std::string& name, const std::string& defaultText) const {
    // The settings are opened anew on each call, so nothing is cached here and a change shows at
    // the next read.
    CRegSetup settings;
    settings.SetProfile(Profile);
    return settings.ReadInt(name, defaultText);
}

// --- Finishing a message -------------------------------------------------------------------------

bool CMailBoxNotifies::FinishMessage(RXCALL* call, const PhoneBookEntry* entry,
                                     const std::string& digits, bool keepPending, int reasonNote,
                                     bool conversation, std::vector<std::string>* eventTexts,
                                     const LinePlayerState* player, CMailBoxNode* mailbox) {
    if (!call) return false;
    // This turns true only for a voice recording that lasts at least a second, reaches the minimum
    // length and stays on disk. It is the return value and says nothing about whether a
    // notification was queued.
    bool kept = false;

    // 1.
    if (mailbox) RXCALL::SetField(call->MailBoxGUID, mailbox->GUID);
    note(272);

    // 2.
    if (call->Kind == kRxVoice) {
        std::string file = RXCALL::FieldText(call->MessageFile);
        if (!file.empty() && player && player->CallerGone && !player->RecordedSound &&
            CTFile::FileExists(file)) {
            // The dead line's silence after a hang-up is no message, however long and
            // whatever the trimming left of it.
            CTFile f;
            if (f.Delete(file)) {
                note(-1, "The caller hung up without a sound: the recording is deleted");
                // With the name cleared, the test below fails and the record's file field is
                // emptied too. If the deletion fails, the name stays and the recording is treated
                // like any other.
                file.clear();
            }
        }
        if (!file.empty() && CTFile::FileExists(file)) {
            CtWave wave;
            const std::int32_t length = static_cast<std::int32_t>(wave.FileSeconds(file));
            call->Length = length;
            noteWith(266, std::to_string(length));
            // Below one second the record counts as taken and keeps its file name, but the steps
            // for a full message are skipped: hiding, the minimum length and normalizing.
            if (length < 1) {
                call->ResultFlags |= kRxMessageTaken;
            } else {
                // The file of a password-protected mailbox is hidden before the length is judged,
                // so it is hidden even if the deletion below fails.
                if (mailbox && (mailbox->SecurityFlags & kSecPassword)) {
                    CTFile f;
                    f.SetAttributes(file, kFileAttrHidden);
                }
                // Zero marks the message as unheard, which is what the mailbox counts look for.
                call->Heard = 0;
                const std::int32_t minimum = mailbox ? mailbox->MinRecord : 0;
                // With a minimum of 5, a recording of 3 seconds is deleted and one of exactly 5 is
                // kept. Without a mailbox the minimum is 0 and nothing is too short.
                if (length < minimum) {
                    CTFile f;
                    if (f.Delete(file)) {
                        // The whole field is emptied so that the record names no deleted file.
                        // AddForMessage reads the empty field as a call without a message.
                        std::memset(call->MessageFile, 0, sizeof call->MessageFile);
                        call->ResultFlags |= kRxMessageTooShort;
                        noteWith(205, std::to_string(minimum));
                    } else {
                        // The file could not be deleted, so it is still there and the record goes
                        // on naming it as a taken message. The log text tells of it, and kept
                        // stays false.
                        call->ResultFlags |= kRxMessageTaken;
                        if (eventTexts) eventTexts->push_back(ioString(51));
                    }
                } else {
                    if (conversation) {
                        call->ResultFlags |= kRxConversationRecorded;
                        note(-1, ioString(50));
                    } else {
                        call->ResultFlags |= kRxMessageTaken;
                    }
                    // On unless the profile turns it off. It comes last, so no work is spent on a
                    // recording that is about to be deleted.
                    if (profileInt("Normalize", "1") != 0) {
                        note(206);
                        wave.NormalizeFile(file);
                    }
                    kept = true;
                }
            }
        } else {
            // No file is on disk, so the record must not name one. The note tells apart a
            // recording that silence trimming may have removed from one that was not made.
            std::memset(call->MessageFile, 0, sizeof call->MessageFile);
            if (player && player->TrimSilence)
                noteWith(249, std::to_string(player->SilenceSeconds));
            else
                note(207);
        }
    }

    // 3. The log text: at most 319 characters; a text that does not fit is left out.
    std::string log;
    if (eventTexts) {
        // The digits join the caller's own list, so the caller sees them afterwards. As they come
        // last, they are the first to find no room in a full log.
        if (!digits.empty()) eventTexts->push_back(ioString(44) + digits);
        for (std::size_t i = 0; i < eventTexts->size(); ++i) {
            const std::string& text = (*eventTexts)[i];
            // The 2 leaves room for a comma and the end. With 300 characters in the log, a text of
            // 17 fits (319) and one of 18 does not (320). A text left out does not end the loop,
            // since a shorter one may still fit.
            if (text.size() >= 318 || log.size() + text.size() + 2 >= 320) continue;
            log += text;
            if (i + 1 < eventTexts->size() && log.size() + 1 < 320) log += ",";
        }
    }
    // Without event texts the log is empty, and this clears what the note field held.
    RXCALL::SetField(call->Note, log);

    // 4.
    std::string name = RXCALL::FieldText(call->RawName);
    if (entry && !entry->DisplayName.empty()) name = entry->DisplayName;

    // 5.
    bool notify = false;
    // A reason given by the caller rules out a notification: its note is written and the mailbox's
    // flags are not looked at.
    if (reasonNote != 0) {
        note(reasonNote);
    } else {
        note(211);
        const std::int32_t flags = mailbox ? mailbox->NotifyFlags : 0;
        // The order matters: a contact marked for no notification wins even over a mailbox that
        // notifies for every caller. Without a mailbox the flags are 0 and the last branch is
        // taken.
        if (entry && (entry->Flags & kContactNeverNotify)) {
            noteWith(287, name);
        } else if (flags & kNotifyEveryCaller) {
            noteWith(212, mailbox->Name);
            notify = true;
        } else if (flags & kNotifyPhoneBookCallers) {
            note(213);
            // In this mode a caller without a phone book entry brings no notification, and one
            // with an entry does so only if the contact is marked for it.
            if (!entry) {
                note(322);
            } else if (entry->Flags & kContactNotify) {
                note(321);
                notify = true;
            } else {
                note(320);
            }
        } else {
            note(319);
        }
    }

    // 6.
    if (notify && AddForMessage(mailbox, call, keepPending, name, digits))
        note(-1, "Notifications added");
    return kept;
}

// --- Deciding and building notifications ---------------------------------------------------------

bool CMailBoxNotifies::AddForMessage(CMailBoxNode* mailbox, RXCALL* call, bool keepPending,
                                     const std::string& name, const std::string& digits) {
    // After a true return Reason is empty; after a false one it holds the note that explains the
    // refusal.
    Reason.clear();
    debugLine("Checking notify flags");

    auto refuse = [this]() {
        debugLine("No notify reason: " + Reason);
        return false;
    };

    if (!mailbox) {
        Reason = note(318);
        return refuse();
    }
    const std::int32_t flags = mailbox->NotifyFlags;
    // Several causes can hold at once. Each writes its note, and Reason keeps the last one. Being
    // outside the notify time is only reported here as an extra; without an off switch it delays
    // the notification further down instead of refusing it.
    if (mailbox->NotifyOff || (flags & kNotifyOff)) {
        if (mailbox->NotifyOff) Reason = note(301);
        if (!mailbox->IsNotifyTime()) Reason = note(302);
        if (flags & kNotifyOff) {
            // This tells a mailbox that is switched off although a way is set up from one that has
            // no way at all.
            const bool configured =
                flags & (kNotifyByCall | kNotifyEMail | kNotifyLAN | kNotifyYAC);
            Reason = note(configured ? 303 : 323);
        }
        return refuse();
    }

    // Without a call the checks run as for a voice call that left no message.
    const std::int32_t kind = call ? call->Kind : kRxVoice;
    const bool hasMessage = call && !RXCALL::FieldText(call->MessageFile).empty();
    bool yes = false;
    if (kind == kRxFax && (flags & kNotifyNotForFax)) {
        Reason = note(304);
    } else if (hasMessage) {
        note(305);
        // These flags only choose a note here. FinishMessage has already used them to decide, and
        // a recorded message gives yes either way.
        if (flags & kNotifyEveryCaller)
            note(306);
        else if (flags & kNotifyPhoneBookCallers)
            note(307);
        yes = true;
    } else {
        note(308);
        // A call without a recording still notifies unless this flag forbids it.
        if (flags & kNotifyNotWithoutMessage)
            Reason = note(309);
        else
            yes = true;
    }
    // This comes after the message test so that it can take back the yes given there.
    if (kind == kRxVoice && (flags & kNotifyNotForVoice)) {
        Reason = note(310);
        yes = false;
    }
    if (!yes) return refuse();

    // 5. When it is due.
    note(311);
    auto notify = std::make_unique<CMailBoxNotify>();
    notify->MailboxName = mailbox->Name;
    if (!mailbox->IsNotifyTime()) {
        const TDateTime next = mailbox->NotifyTimeFrames().NextActiveTime();
        // A time of 0.0 means that no active time lies ahead, so the notification could not become
        // due and is not queued.
        if (next.value == 0.0) {
            Reason = note(328);
            return false;
        }
        // A new notification is due at once; outside the notify time it waits for the next active
        // moment. If the next frame opens at 8:00, a call at 3:00 is queued for 8:00.
        notify->DueTime = next;
        noteWith(329, dateTimeText(next));
    }
    notify->Digits = digits;
    notify->CallerName = name;

    // 6. The ways.
    int ways = 0;
    // One notification can carry several ways, and each adds one to the count that is tested
    // below.
    if (flags & kNotifyLAN) {
        note(311);
        notify->LAN = true;
        LanNotifyRequest lan;
        lan.TargetFile = mailbox->LANNotifyFile;
        lan.CallerName = name;
        lan.MailboxName = mailbox->Name;
        lan.Time = TDateTime::Now().value;
        if (call) {
            lan.Id = call->MessageId;
            lan.Number = RXCALL::FieldText(call->Number);
            lan.MessageFile = RXCALL::FieldText(call->MessageFile);
            lan.ResultText = CCaller::ResultText(*call);
            // Only a taken message has a length worth telling. FinishMessage stored it in the
            // record before coming here.
            if (call->ResultFlags & kRxMessageTaken)
                lan.ResultText +=
                    "\r\nThe message is " + std::to_string(call->Length) + " seconds long.";
        }
        notify->LanNotify = lan;
        ++ways;
    }
    // Phone and pager both use the Number field, so only one can apply; with both flags set the
    // phone wins.
    if (flags & kNotifyPhone) {
        noteWith(313, mailbox->NotifyPreDial);
        notify->Phone = true;
        notify->Pager = false;
        notify->Number = mailbox->NotifyPreDial;
        ++ways;
    } else if (flags & kNotifyPager) {
        notify->Pager = true;
        notify->Number = mailbox->NotifyPreDial;
        // The commas make the dialer wait for the pager service before the data is sent. "12"
        // becomes "12,,,,,", while "12,," already ends in a pause and is left as it is.
        if (CTString::LastChar(notify->Number) != ',') notify->Number += ",,,,,";
        // Only the caller's number is reduced to digits. The mailbox's own closing part is added
        // unchanged, so it may hold dial commands: "555-01" with "#" gives "55501#".
        notify->PagerData = dialDigits(call ? RXCALL::FieldText(call->Number) : std::string()) +
                            mailbox->NotifyPostDial;
        noteWith(314, "Number:" + notify->Number + " Data:" + notify->PagerData);
        ++ways;
    }
    if (flags & kNotifyEMail) {
        notify->EMail = true;
        notify->MailSettings = mailbox->MailObj;
        noteWith(315, mailRecipients(mailbox->MailObj));
        ++ways;
    }
    if (flags & kNotifyYAC) {
        notify->YAC = true;
        // A text for a display: the number stays as it is written.
        const std::string message =
            ExpandMailboxTags(mailbox, call, name, false, IniMiscString("26"));
        // The text goes into SpecialText, but Special stays false, so a newer message can still
        // replace this entry.
        notify->SpecialText = YacTextWithMessage(mailbox->NotifyYac, message);
        note(325);
        ++ways;
    }

    // 7.
    if (ways == 0) {
        // The mailbox allows notifying but no way is chosen, so there is nothing to queue and the
        // pending entry is not touched.
        Reason = noteWith(317, keepPending ? "1" : "0");
        return refuse();
    }

    // 8. A newer message notification replaces the pending one of the same mailbox; a fax
    // forward or a special command queued during the call stays.
    if (call) notify->SetCallRecord(*call);
    // The mailbox is compared through the copied call record. Only the first match goes; entries
    // marked Deleted are passed over and left to PurgeDeleted. Replacing this late means that a
    // refused notification does not cost the pending one.
    if (!keepPending) {
        const std::string guid = RXCALL::FieldText(notify->Call.MailBoxGUID);
        auto old = std::find_if(items_.begin(), items_.end(), [&guid](const auto& n) {
            return !n->Deleted && !n->FaxForward && !n->Special &&
                   CTString::EqualsNoCase(RXCALL::FieldText(n->Call.MailBoxGUID), guid);
        });
        if (old != items_.end()) {
            items_.erase(old);
            noteWith(316, mailbox->Name);
        }
    }
    // The replacement gets a new key, so a key held for the replaced entry finds nothing any more.
    notify->Key = ++nextKey_;
    items_.push_back(std::move(notify));
    return true;
}

int CMailBoxNotifies::AddSpecial(CMailBoxNode* mailbox, const std::string& text) {
    // A special command passes none of the message checks: it ignores the mailbox's notify flags
    // and times and is due from its creation. The mailbox gives only its name and may be null.
    auto notify = std::make_unique<CMailBoxNotify>();
    notify->Special = true;
    notify->SpecialText = text;
    if (mailbox) notify->MailboxName = mailbox->Name;
    notify->Key = ++nextKey_;
    items_.push_back(std::move(notify));
    return 1;
}

int CMailBoxNotifies::AddFaxForward(CMailBoxNode* mailbox, const CCallRecordList* records,
                                    const std::string& faxNumber, const RXCALL* call) {
    auto notify = std::make_unique<CMailBoxNotify>();
    notify->FaxForward = true;
    notify->Number = faxNumber;
    if (call) notify->SetCallRecord(*call);
    if (mailbox) {
        notify->MailboxName = mailbox->Name;
        // The mailbox can list several message GUIDs, so faxes filed under each of them go along.
        // The names are collected now; a fax that arrives later is not part of this job.
        notify->CollectFaxFiles(records, mailbox->MsgGUID);
    } else {
        // An empty list rather than an unset one, as CollectFaxFiles would leave it.
        notify->FaxFiles.emplace();
    }
    notify->Key = ++nextKey_;
    items_.push_back(std::move(notify));
    return 1;
}

int CMailBoxNotifies::AddFaxOnDemand(const RXCALL* call, const std::string& fileList,
                                     const std::string& faxNumber) {
    auto notify = std::make_unique<CMailBoxNotify>();
    // The same mark as for a forwarded fax, which also keeps a newer message of the mailbox from
    // replacing this job. The difference is where the files come from: a given list, not the
    // unheard faxes.
    notify->FaxForward = true;
    notify->Number = faxNumber;
    if (call) notify->SetCallRecord(*call);
    notify->SetFaxFiles(fileList);
    notify->Key = ++nextKey_;
    items_.push_back(std::move(notify));
    return 1;
}

// --- Call log and backup -------------------------------------------------------------------------

bool CMailBoxNotifies::NeedsLogOrBackup(const CMailBoxNode* mailbox) const {
    // The mailbox's own options settle it first, so the profile is read only when they are off.
    // The options tested are the ones LogAndBackupMessage acts on.
    if (mailbox && (mailbox->AnyOption & (kAnyCallLog | kAnyBackupCopy))) return true;
    return profileInt("MSGLog", "0") != 0 || profileInt("MSGBackup", "0") != 0;
}

bool CMailBoxNotifies::LogAndBackupMessage(RXCALL* call, const PhoneBookEntry* entry,
                                           CMailBoxNode* mailbox) {
    if (!call || !mailbox) return false;
    // The record is marked even when no log or backup is switched on.
    call->Notified = 1;
    std::string name = RXCALL::FieldText(call->RawName);
    if (entry && !entry->DisplayName.empty()) name = entry->DisplayName;

    const bool profileBackup = profileInt("MSGBackup", "0") != 0;
    const bool profileLog = profileInt("MSGLog", "0") != 0;
    const bool mailboxBackup = mailbox->AnyOption & kAnyBackupCopy;
    const bool mailboxLog = mailbox->AnyOption & kAnyCallLog;

    if (mailboxBackup || profileBackup || mailboxLog || profileLog) {
        // Each call log is written with its own settings text: the mailbox's line with the
        // mailbox's LogAndBkup, the profile's with "MSGBkupText".
        std::string profileSettings;
        if (profileBackup || profileLog) {
            CRegSetup settings;
            settings.SetProfile(Profile);
            profileSettings = settings.ReadValue("MSGBkupText");
        }
        std::unique_ptr<MessageBackup> forMailbox, forProfile;
        if (mailboxBackup || mailboxLog) {
            // Mailbox and profile each get an object of their own, since each reads other
            // settings. Either can come back as none, so each use below tests for it.
            forMailbox = MakeBackup(Profile, name);
            if (forMailbox) forMailbox->ReadSettings(mailbox->LogAndBkup);
        }
        if (profileBackup || profileLog) {
            forProfile = MakeBackup(Profile, name);
            if (forProfile) forProfile->ReadSettings(profileSettings);
        }

        // The copies are made before the log lines because the lines name the copy. It stays empty
        // when no copy was wanted or none succeeded.
        std::string target;
        if (mailboxBackup && forMailbox) {
            target = forMailbox->CopyMessage(*call);
            if (target.empty())
                note(208);
            else
                noteWith(209, target);
        }
        if (profileBackup && forProfile) {
            std::string copied = forProfile->CopyMessage(*call);
            if (copied.empty()) {
                note(269);
            } else {
                noteWith(270, copied);
                // With both backups on, the profile's copy is the one named in both logs. If it
                // fails, the mailbox's copy keeps its place.
                target = copied;
            }
        }
        if (mailboxLog && forMailbox) {
            const std::string logFile = forMailbox->LogFile();
            noteWith(210, logFile);
            forMailbox->AppendLogLine(*call, target, mailbox->Name, logFile);
        }
        if (profileLog && forProfile) {
            const std::string logFile = forProfile->LogFile();
            noteWith(271, logFile);
            forProfile->AppendLogLine(*call, target, mailbox->Name, logFile);
        }
    }

    // Automation hears of the message whether or not something was logged, and gets both the name
    // in the record and the name chosen above.
    FireAutomationNewMessage(RXCALL::FieldText(call->Name), name, RXCALL::FieldText(call->Number),
                             RXCALL::FieldText(call->MessageFile), CCaller::ResultText(*call));
    return false;
}
