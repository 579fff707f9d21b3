// Messenger control: the mailbox and greeting a call gets, the messenger made with the line,
// the audio devices and the caller, its reports turned into call records, and the close of the
// call afterwards; the mailbox window's and the phone-book frame's callbacks; conversation
// recording.

#include "app/mainform.h"
#include "app/notifydispatch.h"

#include "app/appservices.h"
#include "contacts/contacts.h"
#include "foundation/core/datetime.h"
#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/tfile.h"
#include "mailbox/caller.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/ctapi.h"
#include "telephony/playorsayque.h"
#include "telephony/wavedevice.h"

#include <QAction>
#include <QColor>
#include <QTreeView>

#include <cstring>

namespace {

// Deadlines in this code, such as BackupStartAt and IncomingRefreshAt, are this value plus an
// offset in seconds, so they follow whatever clock platform::clock() supplies.
std::int64_t now() {
    return platform::clock().unixTime();
}

} // namespace

// =============================================================================================
// Starting the messenger

std::string TMainForm::ChooseMailbox(const std::optional<PhoneBookEntry>& entry,
                                     std::string& callerName, std::string& greeting,
                                     bool& greetingOnly) {
    // The mailbox is settled by overwriting guid, so a later source beats an earlier one: the
    // phone-book entry first, then the pattern if the entry names no mailbox, then the exclusive
    // mailbox, then the forced one. An entry naming A while B is exclusive gives B. An empty
    // result is allowed: the caller then falls back to the active mailbox.
    std::string guid;
    // An automatically answered call that is not for a fax goes straight to its configured
    // mailbox. Caller name, greeting and greetingOnly keep the values passed in, and the phone
    // book, the forced and exclusive mailboxes, the pattern and the mode 16 greeting are not
    // looked at.
    if (Call.AutoAnswered && !Call.AutoFaxOn) {
        guid = Setup.ReadString("AutoRecGUID", "");
        Note(27);
    } else {
        if (entry) {
            callerName = entry->DisplayName;
            guid = entry->MailBoxGUID;
            if (guid.empty())
                Note(28);
            else
                NoteText(29, guid);
            if (!entry->Greeting.empty()) {
                greeting = entry->Greeting;
                NoteText(267, greeting);
            } else {
                Note(268);
            }
            // Tests the single bit 16, so other flags may be set beside it: 18 (16 + 2) gives
            // true, 15 gives false.
            greetingOnly = (entry->Flags & 16) != 0;
        } else {
            Note(30);
        }
        const std::string exclusive = MailBoxForm ? MailBoxForm->ExclusiveGUID() : std::string();
        if (!Call.ForcedMailbox.empty()) {
            guid = Call.ForcedMailbox;
            // Cleared as soon as it is used, so a forced mailbox holds for one session and the
            // next call is routed normally.
            Call.ForcedMailbox.clear();
            NoteText(31, guid);
        } else {
            Note(32);
            if (!exclusive.empty()) {
                guid = exclusive;
                NoteText(33, guid);
            } else {
                Note(34);
                if (Call.PatternMatched && Call.Line) {
                    // guid already holds the entry's own mailbox here, and a matching pattern must
                    // not replace it. The pattern decides only for callers without an entry or
                    // whose entry names no mailbox.
                    if (entry && !entry->MailBoxGUID.empty()) {
                        Note(63);
                    } else {
                        NoteText(35, PatternName);
                        guid = PatternMailboxGUID;
                        CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
                        // The lookup only chooses which note is written. A pattern mailbox that is
                        // not in the tree is still returned, and StartMailboxSession deals with
                        // it.
                        if (CMailBoxNode* box = tree ? tree->FindByGUID(guid) : nullptr)
                            NoteText(42, box->Name);
                        else
                            NoteText(43, guid);
                    }
                } else {
                    Note(36);
                }
            }
        }
        // Runs after the mailbox is settled and changes only the greeting side: it replaces an
        // entry's own greeting and forces a hang-up after it, while guid stays as chosen. The
        // plain Solicitor.wav is the fallback when the Plus file is not on disk.
        if (Call.CallMode & 16) {
            Note(37);
            greetingOnly = true;
            const std::string plus = platform::findDataFile("Greetings/Solicitor-Plus.wav");
            greeting = CTFile::FileExists(platform::diskPath(plus))
                           ? plus
                           : platform::findDataFile("Greetings/Solicitor.wav");
        }
    }
    return guid;
}

// Builds one MessengerSetup from the line, the devices, the caller and the choice made by
// ChooseMailbox, then hands it to a new messenger and starts it. True means Start was called; the
// outcome arrives later through OnSessionEvent. One messenger at a time is the rule, which is why
// a second start is refused while Call.Messenger is set.
bool TMainForm::StartMailboxSession(const std::string& name, const std::string& number, int mode,
                                    bool test) {
    // A refused start leaves the call state alone: the ring hang-up still ends the call.
    if (Call.Messenger) return false;
    // An optional hook that can refuse the start by returning true. It is asked before anything in
    // Call is changed, so a refusal needs no undoing.
    if (const auto& training = GetMainFormHooks().RingTrainingBlockLength;
        training && training(*this))
        return false;
    Call.MessengerActive = true;
    Note(25);
    Call.CommandQueue.Clear();
    // Stays off while the messenger has the call; the SessionClosed branch of OnSessionEvent
    // switches it on again.
    PlayOrSayEnable(false);
    TMailBoxIOForm* m = nullptr;
    try {
        m = new TMailBoxIOForm();
    } catch (...) {
        Log("the messenger could not be made");
        return false;
    }
    Call.Messenger = m;
    // Remembers which opening of the line this session belongs to. If callGeneration_ is 7 here
    // and 8 when the session closes, the line was reopened or closed meanwhile and SessionClosed
    // leaves it alone.
    sessionGeneration_ = callGeneration_;
    // Both flags may be left over from a placed call. If they stayed set, the MessageTaken branch
    // could refuse to file this caller's message.
    placedSession_ = placedSessionFiled_ = false;
    MessengerSetup setup;
    setup.OwnerData = this;
    setup.OwnerCallback = &TMainForm::OnMessengerEvent;
    setup.Line = Call.Line.get();
    setup.Speech = Speech();
    setup.LocalCall = test;
    setup.Profile = Profile;
    setup.Contacts = Incoming().phoneBook();
    setup.Notifies = Notifies.get();
    setup.Notes = Notes.get();
    setup.CallerNumber = number;
    setup.CallerName = name;
    CWaveDevice pc(Profile);
    setup.PcRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = pc.OutputDeviceId();
    // A test has no telephone audio, so the PC's microphone and speakers also stand in for the
    // line's devices. The same branch keeps GetDeviceID from being called without a line.
    if (test || !Call.Line) {
        setup.LineRecordDevice = setup.PcRecordDevice;
        setup.LinePlayDevice = setup.PcPlayDevice;
    } else {
        setup.LineRecordDevice = Call.Line->GetDeviceID("wave/in");
        setup.LinePlayDevice = Call.Line->GetDeviceID("wave/out");
    }
    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
    setup.MailboxTree = tree;
    Log(".");
    NoteText(26, platform::safeFormat("%s @ %s", name, number));

    PhoneBookLookup* book = Incoming().phoneBook();
    setup.Contact = book ? book->CallerEntry(name, number) : std::nullopt;
    // Starts as the name that came with the call. ChooseMailbox replaces it only when a phone-book
    // entry was found, so an unknown caller keeps the original name.
    std::string callerName = name;
    std::string greeting;
    bool greetingOnly = false;
    std::string guid = ChooseMailbox(setup.Contact, callerName, greeting, greetingOnly);
    setup.CallerName = callerName;
    setup.GreetingOverride = greeting;
    setup.HangUpAfterGreeting = greetingOnly;

    // Three outcomes follow: the chosen mailbox is in the tree and is used; it is missing or guid
    // is empty, and the active mailbox takes its place; or there is no active mailbox either, and
    // the raw guid is passed on, possibly empty.
    CMailBoxNode* mailbox = tree ? tree->FindByGUID(guid) : nullptr;
    if (!mailbox && !guid.empty()) NoteText(40, guid);
    if (!mailbox) {
        Note(38);
        mailbox = MailBoxForm ? MailBoxForm->ActiveMailBox() : nullptr;
    }
    if (mailbox) {
        setup.StartMailboxGUID = mailbox->GUID;
        NoteText(39, mailbox->Name);
    } else {
        setup.StartMailboxGUID = guid;
    }
    // Automatic answering overrides the mode argument: 1 when a fax is expected, 5 otherwise. For
    // example, mode 0 with AutoAnswered set and AutoFaxOn clear becomes 5 and records at once.
    if (Call.AutoAnswered)
        SessionMode = Call.AutoFaxOn ? 1 : 5;
    else
        SessionMode = mode;
    // Mode 5 records at once; mode 6 records the conversation without silence detection.
    if (SessionMode == 5) setup.RecordMode |= kRecordAtOnce;
    if (SessionMode == 6) setup.RecordMode |= kRecordAtOnce | kRecordNoSilence | kRecordNeverFax;
    // Evaluated after SessionMode is final, because an automatic fax answer becomes mode 1 only
    // just above.
    setup.FaxMode = Call.FaxPending || SessionMode == 1;
    SessionMailboxGUID = setup.StartMailboxGUID;
    m->Setup(setup);
    m->SetNotify(true);
    // A record already begun for this call is passed on before Start, so that the messenger has it
    // from the first moment. Without one, MessageTaken creates the record later.
    if (Call.CurrentCallRecord) m->SetCallRecord(Call.CurrentCallRecord);
    // With the main window hidden, as it is in the tray, the session runs without showing its own
    // window.
    if (isVisible()) m->Show();
    Note(41);
    m->Start();
    return true;
}

// The outgoing counterpart of StartMailboxSession. The called record supplies the mailbox, message
// file, number and delay, so ChooseMailbox plays no part and phone-book or pattern routing cannot
// redirect the call. It does nothing when no record is being called or a messenger already exists.
bool TMainForm::StartPlacedSession() {
    TOCALL* record = Outgoing().CallingRecord();
    if (!record || Call.Messenger) return false;
    PlayOrSayEnable(false);
    Note(235);
    auto* m = new TMailBoxIOForm();
    Call.Messenger = m;
    sessionGeneration_ = callGeneration_;
    MessengerSetup setup;
    setup.OwnerData = this;
    setup.OwnerCallback = &TMainForm::OnMessengerEvent;
    setup.Line = Call.Line.get();
    setup.Speech = Speech();
    setup.Profile = Profile;
    setup.Contacts = Incoming().phoneBook();
    setup.Notifies = Notifies.get();
    setup.Notes = Notes.get();
    CWaveDevice pc(Profile);
    setup.PcRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = pc.OutputDeviceId();
    if (Call.Line) {
        setup.LineRecordDevice = Call.Line->GetDeviceID("wave/in");
        setup.LinePlayDevice = Call.Line->GetDeviceID("wave/out");
    }
    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
    setup.MailboxTree = tree;
    setup.PlayDelay = record->SessionDelay;
    setup.GreetingOverride = TOCALL::FieldText(record->MessageFile);
    setup.StartMailboxGUID = TOCALL::FieldText(record->MailBoxGUID);
    setup.CallerNumber = TOCALL::FieldText(record->Number);
    // Kind 4 is the call that tells an owner about messages. It changes the caller name, the
    // recording choice and the SetNotify argument below.
    const bool notification = record->Kind == 4;
    // Read together with placedSessionFiled_ in MessageTaken: a placed session that is not marked
    // as filed leaves no record in the incoming history.
    placedSession_ = true;
    // Only a scheduled call that asks to be recorded shows up in the incoming history.
    placedSessionFiled_ = record->Kind == 5 && record->RecordCall;
    setup.PlacedCall = true;
    setup.NotificationCall = notification;
    setup.HangUpAfterGreeting = false;
    if (notification) {
        // The owner is called about his messages: the mailbox answers as its own caller, he
        // keys its code to hear them, and nothing he says is taken as a message.
        CMailBoxNode* box = tree ? tree->FindByGUID(setup.StartMailboxGUID) : nullptr;
        // Without a tree or a matching mailbox the name is left empty; the call still goes ahead.
        setup.CallerName = box ? box->Name : std::string();
        setup.RecordChoice = 0;
    } else {
        setup.CallerName = TOCALL::FieldText(record->Name);
        if (record->Kind == 5 && record->RecordCall) setup.RecordMode |= kRecordAtOnce;
    }
    m->Setup(setup);
    m->SetNotify(!notification);
    if (isVisible()) m->Show();
    m->Start();
    return true;
}

// =============================================================================================
// The messenger's reports

void TMainForm::adoptMessengerRecord(RXCALL& record, const RXCALL& messenger) {
    // The record keeps its identity: its id names its own notes and mail jobs, and a messenger
    // that made its own record (a placed call) knows no caller.
    const RXCALL made = record;
    // Copies the whole record, which is why the old one was saved first: the id and any field the
    // messenger left blank can then be put back.
    record = messenger;
    record.MessageId = made.MessageId;
    // Fills a field only if the messenger left it empty. A messenger name of "" with "Test Caller"
    // in the old record gives "Test Caller"; a name the messenger did set stays. The copy length
    // is the target field's size, so both arguments must be the same member of RXCALL.
    auto keep = [](auto& field, const auto& mine) {
        if (RXCALL::FieldText(field).empty()) std::memcpy(field, mine, sizeof field);
    };
    keep(record.Name, made.Name);
    keep(record.RawName, made.RawName);
    keep(record.Number, made.Number);
    keep(record.When, made.When);
    if (record.Time == 0) record.Time = made.Time;
}

// Turns the messenger's reports into call records and line actions. The text argument depends on
// the event: a log line for Log, a mailbox GUID for MessageTaken and MessageCopy. MessageTaken
// files the record, while SessionClosed arranges the line reset and starts the timer that ends the
// call. Exceptions stop here and are logged, so they do not travel back into the messenger.
void TMainForm::OnSessionEvent(MailBoxIOEvent event, const std::string& text) {
    TMailBoxIOForm* m = Call.Messenger;
    try {
        switch (event) {
        case MailBoxIOEvent::Log:
            Log(text);
            break;
        case MailBoxIOEvent::MessageTaken: {
            if (!m) break;
            if (placedSession_ && !placedSessionFiled_) {
                Log("the placed call's session is not filed in the incoming history");
                break;
            }
            const MessengerSetup& setup = m->SetupInUse();
            if (!Call.CurrentCallRecord) StartCallRecord(setup.CallerName, setup.CallerNumber);
            RXCALL* r = Call.CurrentCallRecord;
            if (!r) break;
            adoptMessengerRecord(*r, *m->CallRecord());
            // Must follow adoptMessengerRecord, which overwrites the mailbox field along with the
            // rest of the record.
            RXCALL::SetField(r->MailBoxGUID, text);
            const std::string file = RXCALL::FieldText(r->MessageFile);
            if (!file.empty() && CTFile::FileExists(platform::diskPath(file))) {
                if (!Call.MessengerIsTest) Setup.WriteString("Working", "1");
                if (r->Kind == kRxFax) {
                    // A received fax can be redirected to one configured mailbox. If that mailbox
                    // is no longer in the tree, the fax stays in the one the messenger reported.
                    const std::string copy = Setup.ReadString("CopyFaxGUID", "");
                    CMailBoxNodes* tree = MailBoxForm ? MailBoxForm->MailBoxes() : nullptr;
                    if (!copy.empty() && tree && tree->FindByGUID(copy))
                        RXCALL::SetField(r->MailBoxGUID, copy);
                }
                BackupDataFile(file);
            }
            // The record is finished. Letting go of it keeps a later Stopped event from blanking
            // its MessageFile, and makes the next message start a record of its own.
            Call.CurrentCallRecord = nullptr;
            break;
        }
        case MailBoxIOEvent::DropRecord:
            if (Call.CurrentCallRow != 0) {
                // Done while the record still exists, before it is taken out of the list below.
                LogAndBackupNewCalls();
                if (CallRecordNode* node = Incoming().Records().NodeOf(Call.CurrentCallRecord)) {
                    // Cleared before the removal, so that Call does not point at a removed record
                    // while RemoveCallRecord runs. The second clearing below covers a record that
                    // had no node in the list.
                    Call.CurrentCallRecord = nullptr;
                    Incoming().RemoveCallRecord(node);
                }
                Call.CurrentCallRow = 0;
                Call.CurrentCallRecord = nullptr;
            }
            break;
        case MailBoxIOEvent::SessionClosed: {
            // Once shutting down, the shutdown itself files the call: nothing is armed again.
            if (shutdownDone_) break;
            // Collects the follow-up calls the session asked for. An action such as
            // "DIAL=555-0100" is kept whole here and loses its five-character prefix when the
            // number is queued.
            std::vector<std::string> dials;
            bool dontReconnect = false;
            if (m) {
                dontReconnect = m->State().DontReconnect;
                for (const std::string& action : m->State().Actions)
                    if (action.rfind("DIAL=", 0) == 0) dials.push_back(action);
            }
            // Follow-up numbers come from the owner's options: only the dial alphabet is kept.
            for (const std::string& dial : dials) {
                const std::string number = CTAPI::DialableOnly(dial.substr(5));
                // A number with nothing dialable in it comes out empty and is dropped instead of
                // being queued.
                if (!number.empty())
                    Outgoing().QueueCall("Mailbox call", number, TDateTime::Now(), false);
            }
            // The long pause is 300000, a hundred times the usual 3000. A test session never takes
            // this branch, whatever the mailbox asked for.
            if (dontReconnect && !Call.MessengerIsTest) {
                Log("the caller asked not to be called back for now; the line stays closed");
                CloseLine();
                ScheduleLineReset(300000);
            } else if (callGeneration_ == sessionGeneration_) {
                // Not when the line was closed or opened since the call began: that made it
                // ready already, and it may hold the next caller now.
                ScheduleLineReset(3000);
            }
            PlayOrSayEnable(true);
            // Reset only after the reconnect decision above has read it; otherwise a test could
            // close the real line.
            Call.MessengerIsTest = false;
            // The rest of the clean-up waits 1.5 seconds and is done by
            // MessengerWindowCloseTimerTimer.
            MessengerWindowCloseTimer->start(1500);
            break;
        }
        case MailBoxIOEvent::Stopped:
            // With a fax pending the call is not over: the fax timer takes it on after a second,
            // and the record is left untouched.
            if (Call.FaxPending) {
                RXFaxTimer->start(1000);
            } else {
                // A record still current at this point was not filed by MessageTaken, so it must
                // not go on naming a message file.
                if (Call.CurrentCallRecord) RXCALL::SetField(Call.CurrentCallRecord->MessageFile, "");
                if (Call.Line && MainUseSpeakerphoneMenu->isChecked()) Call.SpeakerOnAt = now();
            }
            break;
        case MailBoxIOEvent::ForceFax:
            Log("Forcing fax");
            RequestFaxReceive();
            break;
        case MailBoxIOEvent::MessageCopy: {
            if (!m) break;
            const MessengerSetup& setup = m->SetupInUse();
            // Unlike MessageTaken, this starts a new record even if one is current, so each copy
            // gets its own entry and its own id.
            RXCALL* r = StartCallRecord(setup.CallerName, setup.CallerNumber);
            if (r) {
                adoptMessengerRecord(*r, *m->CallRecord());
                RXCALL::SetField(r->MailBoxGUID, text);
            }
            Call.CurrentCallRecord = nullptr;
            break;
        }
        }
    } catch (...) {
        Log("\t!EONMBIOMSG");
    }
}

// The last step of a session, started by SessionClosed. Stopping the timer first makes it fire
// once. After shutdown it does nothing, because the shutdown files the call itself.
void TMainForm::MessengerWindowCloseTimerTimer() {
    MessengerWindowCloseTimer->stop();
    if (shutdownDone_) return;
    try {
        // Comes before EndCall and before CurrentCallRecord is cleared, so the new calls are
        // logged while the call's state is still in place.
        LogAndBackupNewCalls();
        Outgoing().EndCall(true);
        Call.CurrentCallRecord = nullptr;
        Call.CallStart = 0;
        Notifications().NotificationTimer()->setInterval(4000);
        Call.LineHandedToFax = false;
        // The list is refilled for the mailbox selected now, which need not be the one that took
        // the call. An empty GUID is passed when there is no mailbox window.
        Incoming().FillIncomingList(MailBoxForm ? MailBoxForm->SelectedGUID() : "");
        saveCallHistory();
    } catch (...) {
        Log("\t!EMsgWinCloseTimer");
    }
}

// =============================================================================================
// The mailbox window and the phone-book frame

std::int32_t TMainForm::MailBoxWindowEvent(MailBoxFormEvent event, const std::string& text,
                                           CMailBoxNode*) {
    // Only CanForceCall uses the return value as an answer, 1 or 0; the other events return 0.
    switch (event) {
    case MailBoxFormEvent::TestMailBox: {
        // Set before the session starts and cleared by SessionClosed. In between it keeps
        // MessageTaken from writing the Working setting and a "do not reconnect" request from
        // closing the line.
        Call.MessengerIsTest = true;
        Call.Answered = true;
        RXCALL* r = StartCallRecord("Test Caller", "123-456-7890");
        if (r && Notes) {
            // The notes must be tied to the new record before StartMailboxSession, which passes
            // Notes on to the messenger.
            Notes->Tag = r->MessageId;
            Notes->NotesFileName = CCaller::NotesFileName(*r);
        }
        if (r) StartMailboxSession(RXCALL::FieldText(r->RawName), RXCALL::FieldText(r->Number),
                                   0, true);
        return 0;
    }
    case MailBoxFormEvent::HistoryImported:
        Incoming().LoadCallHistory(Incoming().CallHistoryFile(), false);
        Incoming().FillIncomingList(text);
        return 0;
    case MailBoxFormEvent::ListLookChanged:
        if (MailBoxForm) {
            // 0x00BBGGRR, as the mailbox window keeps it.
            const std::int32_t shade = MailBoxForm->ShadeColor();
            // The lowest byte is red, so 0x00F0E0D0 becomes red 208, green 224, blue 240. With
            // shading off an invalid QColor is passed, meaning no colour.
            Incoming().SetAlternateRowColor(
                MailBoxForm->ShadeOn()
                    ? QColor(shade & 0xFF, (shade >> 8) & 0xFF, (shade >> 16) & 0xFF)
                    : QColor());
            Incoming().ListView()->setFont(MailBoxForm->TreeView1->font());
        }
        if (StartupDone) Incoming().ListView()->viewport()->update();
        return 0;
    case MailBoxFormEvent::SaveHistory:
        Incoming().SaveCallHistory();
        return 0;
    case MailBoxFormEvent::ForceCallHere:
        // The same condition CanForceCall reports, tested again because a messenger may have
        // started or the line gone since the question was asked.
        if (!Call.Messenger && Call.Line) {
            // Must be in place before the message is taken: ChooseMailbox ranks it above the other
            // sources it weighs.
            Call.ForcedMailbox = text;
            // Replaces the whole mode. Bit 16 is clear in 1, so this value does not bring in the
            // solicitor greeting.
            Call.CallMode = 1;
            if (Call.Line->IsConnected())
                TakeMessage();
            else
                TakeMessageMenuClick();
        }
        return 0;
    case MailBoxFormEvent::MailBoxesSaved:
        // Each save moves the start time: saves at 1000 and 1060 leave it at 1180, not 1120.
        BackupStartAt = now() + 120;
        return 0;
    case MailBoxFormEvent::CanForceCall:
        return !Call.Messenger && Call.Line ? 1 : 0;
    default:
        if (!text.empty()) Log(text);
        return 0;
    }
}

void TMainForm::OnContactFrameEvent(int code) {
    // Only code 1 asks for a refresh. A further event moves the time on again, so a quick burst of
    // changes shares one refresh time.
    if (code == 1) IncomingRefreshAt = now() + 1;
}

// =============================================================================================
// Recording a conversation

void TMainForm::RecordConversationMenuClick() {
    if (!Call.Line) {
        postBox({GetString(23), 0, "OK", MsgBoxDefault::Ok, ""});
        return;
    }
    if (Call.Line->IsConnected()) {
        // A call can be connected without a record yet. The placeholder gives the recording
        // something to belong to.
        if (!Call.CurrentCallRecord) StartCallRecord("Unknown", "000-000-0000");
        if (Call.CurrentCallRecord)
            StartRecordConversation(RXCALL::FieldText(Call.CurrentCallRecord->Name),
                                    RXCALL::FieldText(Call.CurrentCallRecord->Number));
    } else {
        const MsgBoxResult answer = ask({GetString(8), 0, "Yes", MsgBoxDefault::Ok, "No"});
        if (answer == MsgBoxResult::Ok) {
            // Nothing is recorded on this path: the line is only told to place the configured
            // call, and mode 64 marks it.
            Call.Line->PlaceCall(Setup.ReadString("ToIdleState", "!"));
            Call.CallMode = 64;
        }
    }
    RecordConversationMenu->setEnabled(false);
}

void TMainForm::StartRecordConversation(const std::string& name, const std::string& number) {
    // Covers callers that arrive without a record; the menu command has already tried to make one.
    // These placeholder values go into the record only, while the session gets the name and number
    // passed in.
    if (!Call.CurrentCallRecord) StartCallRecord("Recorded call", "123-456-7890");
    Call.RecordingConversation = true;
    if (Call.Line) {
        // The line is set up before the messenger starts, so that a reported disconnect does not
        // end the recording at its outset.
        Call.Line->MonitorMedia(false);
        Call.Line->IgnoreDisconnects(true);
        Call.Line->SpeakerPhone(2);
    }
    Note(50);
    // Mode 6 records at once, without silence detection and never as a fax. It applies only when
    // Call.AutoAnswered is clear, since StartMailboxSession otherwise picks the mode itself.
    StartMailboxSession(name, number, 6, false);
}
