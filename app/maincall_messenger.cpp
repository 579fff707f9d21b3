// Messenger control: the mailbox and greeting a call gets, the messenger made with the line,
// the audio devices and the caller, its reports turned into call records, and the close of the
// call afterwards; the mailbox window's and the phone-book frame's callbacks; conversation
// recording.

#include "app/maincall.h"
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

std::int64_t now() {
    return platform::clock().unixTime();
}

} // namespace

// =============================================================================================
// Starting the messenger

std::string MainCall::ChooseMailbox(const std::optional<PhoneBookEntry>& entry,
                                    std::string& callerName, std::string& greeting,
                                    bool& greetingOnly) {
    // Later choices overwrite earlier ones here, so the strongest comes last: the phone-book
    // entry's mailbox gives way to an exclusive one, and either gives way to a forced one. A
    // matched pattern counts only where none of these has named a mailbox.
    std::string guid;
    // An automatically answered recording call takes just the configured mailbox; name, greeting
    // and greetingOnly stay as StartMailboxSession set them. With AutoFaxOn set as well, the full
    // choice below runs.
    if (state_.AutoAnswered && !state_.AutoFaxOn) {
        guid = window_.Setup().ReadString("AutoRecGUID", "");
        window_.Note(27);
    } else {
        if (entry) {
            callerName = entry->DisplayName;
            guid = entry->MailBoxGUID;
            if (guid.empty())
                window_.Note(28);
            else
                window_.NoteText(29, guid);
            if (!entry->Greeting.empty()) {
                greeting = entry->Greeting;
                window_.NoteText(267, greeting);
            } else {
                window_.Note(268);
            }
            greetingOnly = (entry->Flags & 16) != 0;
        } else {
            window_.Note(30);
        }
        const std::string exclusive =
            window_.MailBoxForm() ? window_.MailBoxForm()->ExclusiveGUID() : std::string();
        // A forced mailbox serves one call: it is cleared as soon as it is used, or the next
        // caller would land there too. The name and greeting taken from the entry above stay in
        // force.
        if (!state_.ForcedMailbox.empty()) {
            guid = state_.ForcedMailbox;
            state_.ForcedMailbox.clear();
            window_.NoteText(31, guid);
        } else {
            window_.Note(32);
            if (!exclusive.empty()) {
                guid = exclusive;
                window_.NoteText(33, guid);
            } else {
                window_.Note(34);
                if (state_.PatternMatched && state_.Line) {
                    // The person's own mailbox outranks the pattern's, so guid keeps the value the
                    // entry gave it. Without one, the pattern's GUID is taken even if the tree
                    // does not hold it; StartMailboxSession resolves that case.
                    if (entry && !entry->MailBoxGUID.empty()) {
                        window_.Note(63);
                    } else {
                        window_.NoteText(35, patternName_);
                        guid = patternMailboxGUID_;
                        CMailBoxNodes* tree =
                            window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
                        if (CMailBoxNode* box = tree ? tree->FindByGUID(guid) : nullptr)
                            window_.NoteText(42, box->Name);
                        else
                            window_.NoteText(43, guid);
                    }
                } else {
                    window_.Note(36);
                }
            }
        }
        // This runs after the mailbox is settled and leaves it alone: mode bit 16 replaces a
        // greeting from the phone-book entry and forces the hang-up after it.
        if (state_.CallMode & 16) {
            window_.Note(37);
            greetingOnly = true;
            const std::string plus = platform::findDataFile("Greetings/Solicitor-Plus.wav");
            greeting = CTFile::FileExists(platform::diskPath(plus))
                           ? plus
                           : platform::findDataFile("Greetings/Solicitor.wav");
        }
    }
    return guid;
}

// Entry point for the messenger's reports; owner is the MainCall that the setup passed as
// OwnerData. The report is handled first, since the SessionClosed case still reads the messenger
// through state_.Messenger, and the pointer is dropped only afterwards.
void MainCall::OnMessengerEvent(MailBoxIOEvent event, const std::string& text, void* owner) {
    auto* form = static_cast<MainCall*>(owner);
    if (!form) return;
    // An exception must not run back into the messenger that is making the report, and the release
    // below has to happen even if handling the report failed.
    try {
        form->OnSessionEvent(event, text);
    } catch (...) {
        WriteDebugLine("\t!EMessenger");
    }
    if (event == MailBoxIOEvent::SessionClosed) {
        // The messenger is freed once its report has returned.
        if (TMailBoxIOForm* m = form->state_.Messenger) {
            // MessengerActive stays until the line reset: rings right after the call are not
            // counted as a new call.
            form->state_.Messenger = nullptr;
            m->deleteLater();
            // deleteLater waits for the event loop, so the pointer is kept until then and
            // stopMessenger can delete a messenger the loop has not reached. A QPointer turns null
            // when its object dies; such entries are dropped first, which keeps the list from
            // growing call by call.
            std::erase_if(form->letGoMessengers_, [](const auto& p) { return p.isNull(); });
            form->letGoMessengers_.emplace_back(m);
        }
    }
}

bool MainCall::StartMailboxSession(const std::string& name, const std::string& number, int mode,
                                   bool test) {
    // A refused start leaves the call state alone: the ring hang-up still ends the call.
    if (state_.Messenger) return false;
    if (const auto& training = window_.Links().RingTrainingBlockLength;
        training && training(window_))
        return false;
    state_.MessengerActive = true;
    window_.Note(25);
    state_.CommandQueue.Clear();
    // Announcements stay off while the session runs; the SessionClosed report turns them back on.
    PlayOrSayEnable(false);
    TMailBoxIOForm* m = nullptr;
    try {
        m = new TMailBoxIOForm();
    } catch (...) {
        window_.Log("the messenger could not be made");
        return false;
    }
    state_.Messenger = m;
    // Remembers which call this session belongs to. If callGeneration_ differs at SessionClosed,
    // the usual line reset is not scheduled: a session begun in generation 7 and closed in 8 must
    // not reset a line that may hold the next caller.
    sessionGeneration_ = callGeneration_;
    // Both flags may be left over from an earlier placed call. With placedSession_ still true and
    // the other false, MessageTaken would drop this caller's message.
    placedSession_ = placedSessionFiled_ = false;
    MessengerSetup setup;
    setup.OwnerData = this;
    setup.OwnerCallback = &MainCall::OnMessengerEvent;
    setup.Line = state_.Line.get();
    setup.Speech = window_.Speech();
    setup.LocalCall = test;
    setup.Profile = window_.Profile();
    setup.Contacts = window_.Incoming().phoneBook();
    setup.Notifies = window_.Notifies();
    setup.Notes = window_.Notes();
    setup.CallerNumber = number;
    setup.CallerName = name;
    CWaveDevice pc(window_.Profile());
    setup.PcRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = pc.OutputDeviceId();
    // A test has no caller on a line, so the computer's own devices double as the line's; the same
    // happens when no line is open.
    if (test || !state_.Line) {
        setup.LineRecordDevice = setup.PcRecordDevice;
        setup.LinePlayDevice = setup.PcPlayDevice;
    } else {
        setup.LineRecordDevice = state_.Line->GetDeviceID("wave/in");
        setup.LinePlayDevice = state_.Line->GetDeviceID("wave/out");
    }
    CMailBoxNodes* tree = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    setup.MailboxTree = tree;
    window_.Log(".");
    window_.NoteText(26, platform::safeFormat("%s @ %s", name, number));

    PhoneBookLookup* book = window_.Incoming().phoneBook();
    setup.Contact = book ? book->CallerEntry(name, number) : std::nullopt;
    std::string callerName = name;
    std::string greeting;
    bool greetingOnly = false;
    std::string guid = ChooseMailbox(setup.Contact, callerName, greeting, greetingOnly);
    setup.CallerName = callerName;
    setup.GreetingOverride = greeting;
    setup.HangUpAfterGreeting = greetingOnly;

    CMailBoxNode* mailbox = tree ? tree->FindByGUID(guid) : nullptr;
    if (!mailbox && !guid.empty()) window_.NoteText(40, guid);
    // A GUID that is not in the tree falls back to the active mailbox, so the call is still taken.
    // With no active mailbox either, the unresolved GUID is passed on in the setup.
    if (!mailbox) {
        window_.Note(38);
        mailbox = window_.MailBoxForm() ? window_.MailBoxForm()->ActiveMailBox() : nullptr;
    }
    if (mailbox) {
        setup.StartMailboxGUID = mailbox->GUID;
        window_.NoteText(39, mailbox->Name);
    } else {
        setup.StartMailboxGUID = guid;
    }
    // The mode argument counts only for calls that were not answered automatically. With
    // AutoAnswered and AutoFaxOn both set, a passed 0 still becomes mode 1, and that in turn sets
    // FaxMode below.
    if (state_.AutoAnswered)
        sessionMode_ = state_.AutoFaxOn ? 1 : 5;
    else
        sessionMode_ = mode;
    // Mode 5 records at once; mode 6 records the conversation without silence detection.
    if (sessionMode_ == 5) setup.RecordMode |= kRecordAtOnce;
    if (sessionMode_ == 6) setup.RecordMode |= kRecordAtOnce | kRecordNoSilence | kRecordNeverFax;
    setup.FaxMode = state_.FaxPending || sessionMode_ == 1;
    sessionMailboxGUID_ = setup.StartMailboxGUID;
    m->Setup(setup);
    m->SetNotify(true);
    if (state_.CurrentCallRecord) m->SetCallRecord(state_.CurrentCallRecord);
    // With the main window hidden the messenger stays hidden too; TMainForm::showEvent brings a
    // running one up when the window appears.
    if (window_.isVisible()) m->Show();
    window_.Note(41);
    m->Start();
    return true;
}

// Starts the session of a call the program itself placed. ChooseMailbox has no say here: mailbox,
// greeting, number and start delay come from the outgoing record. Without such a record, or with a
// messenger already there, it returns false and changes nothing.
bool MainCall::StartPlacedSession() {
    TOCALL* record = window_.Outgoing().CallingRecord();
    if (!record || state_.Messenger) return false;
    PlayOrSayEnable(false);
    window_.Note(235);
    auto* m = new TMailBoxIOForm();
    state_.Messenger = m;
    sessionGeneration_ = callGeneration_;
    MessengerSetup setup;
    setup.OwnerData = this;
    setup.OwnerCallback = &MainCall::OnMessengerEvent;
    setup.Line = state_.Line.get();
    setup.Speech = window_.Speech();
    setup.Profile = window_.Profile();
    setup.Contacts = window_.Incoming().phoneBook();
    setup.Notifies = window_.Notifies();
    setup.Notes = window_.Notes();
    CWaveDevice pc(window_.Profile());
    setup.PcRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = pc.OutputDeviceId();
    if (state_.Line) {
        setup.LineRecordDevice = state_.Line->GetDeviceID("wave/in");
        setup.LinePlayDevice = state_.Line->GetDeviceID("wave/out");
    }
    CMailBoxNodes* tree = window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
    setup.MailboxTree = tree;
    setup.PlayDelay = record->SessionDelay;
    setup.GreetingOverride = TOCALL::FieldText(record->MessageFile);
    setup.StartMailboxGUID = TOCALL::FieldText(record->MailBoxGUID);
    setup.CallerNumber = TOCALL::FieldText(record->Number);
    const bool notification = record->Kind == 4;
    // MessageTaken reads this flag together with the next one. Kind 5 with RecordCall gives true
    // and true, and its message becomes a call record; Kind 4 gives true and false, and the report
    // ends in a log line.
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
        setup.CallerName = box ? box->Name : std::string();
        setup.RecordChoice = 0;
    } else {
        setup.CallerName = TOCALL::FieldText(record->Name);
        if (record->Kind == 5 && record->RecordCall) setup.RecordMode |= kRecordAtOnce;
    }
    m->Setup(setup);
    m->SetNotify(!notification);
    if (window_.isVisible()) m->Show();
    m->Start();
    return true;
}

// =============================================================================================
// The messenger's reports

void MainCall::adoptMessengerRecord(RXCALL& record, const RXCALL& messenger) {
    // The record keeps its identity: its id names its own notes and mail jobs, and a messenger
    // that made its own record (a placed call) knows no caller.
    const RXCALL made = record;
    // Everything is taken from the messenger first, then the kept fields are put back from made,
    // the copy of the old contents. MessageId is restored without a test, the others only where
    // the messenger left them empty.
    record = messenger;
    record.MessageId = made.MessageId;
    // A Name left empty by the messenger takes the record's earlier text, while a Number it filled
    // stays. The copy is as long as the whole fixed field, so field and mine must be the same
    // member of both records.
    auto keep = [](auto& field, const auto& mine) {
        if (RXCALL::FieldText(field).empty()) std::memcpy(field, mine, sizeof field);
    };
    keep(record.Name, made.Name);
    keep(record.RawName, made.RawName);
    keep(record.Number, made.Number);
    keep(record.When, made.When);
    if (record.Time == 0) record.Time = made.Time;
}

void MainCall::OnSessionEvent(MailBoxIOEvent event, const std::string& text) {
    TMailBoxIOForm* m = state_.Messenger;
    try {
        switch (event) {
        case MailBoxIOEvent::Log:
            window_.Log(text);
            break;
        case MailBoxIOEvent::MessageTaken: {
            if (!m) break;
            if (placedSession_ && !placedSessionFiled_) {
                window_.Log("the placed call's session is not filed in the incoming history");
                break;
            }
            const MessengerSetup& setup = m->SetupInUse();
            // An earlier message of this session has already let its record go; a new one is then
            // opened under the same caller, so that a second message does not overwrite the first.
            if (!state_.CurrentCallRecord) StartCallRecord(setup.CallerName, setup.CallerNumber);
            RXCALL* r = state_.CurrentCallRecord;
            if (!r) break;
            adoptMessengerRecord(*r, *m->CallRecord());
            // Here text carries the mailbox GUID. It is set after the adoption, which copies the
            // messenger's own MailBoxGUID over the record.
            RXCALL::SetField(r->MailBoxGUID, text);
            const std::string file = RXCALL::FieldText(r->MessageFile);
            if (!file.empty() && CTFile::FileExists(platform::diskPath(file))) {
                if (!state_.MessengerIsTest) window_.Setup().WriteString("Working", "1");
                if (r->Kind == kRxFax) {
                    const std::string copy = window_.Setup().ReadString("CopyFaxGUID", "");
                    CMailBoxNodes* tree =
                        window_.MailBoxForm() ? window_.MailBoxForm()->MailBoxes() : nullptr;
                    if (!copy.empty() && tree && tree->FindByGUID(copy))
                        RXCALL::SetField(r->MailBoxGUID, copy);
                }
                BackupDataFile(file);
            }
            state_.CurrentCallRecord = nullptr;
            break;
        }
        case MailBoxIOEvent::DropRecord:
            if (state_.CurrentCallRow != 0) {
                window_.Incoming().LogAndBackupNewCalls();
                if (CallRecordNode* node =
                        window_.Incoming().Records().NodeOf(state_.CurrentCallRecord)) {
                    // The shared pointer is cleared before the removal, so nothing that runs
                    // during RemoveCallRecord can reach the record through it.
                    state_.CurrentCallRecord = nullptr;
                    window_.Incoming().RemoveCallRecord(node);
                }
                state_.CurrentCallRow = 0;
                state_.CurrentCallRecord = nullptr;
            }
            break;
        case MailBoxIOEvent::SessionClosed: {
            // Once shutting down, the shutdown itself files the call: nothing is armed again.
            if (shutdownDone_) break;
            std::vector<std::string> dials;
            bool dontReconnect = false;
            if (m) {
                dontReconnect = m->State().DontReconnect;
                // Actions beginning with DIAL= are follow-up calls. The prefix is five characters,
                // so DIAL=5550100 yields 5550100 from substr(5) below; an action with nothing
                // dialable behind the prefix is not queued.
                for (const std::string& action : m->State().Actions)
                    if (action.rfind("DIAL=", 0) == 0) dials.push_back(action);
            }
            // Follow-up numbers come from the owner's options: only the dial alphabet is kept.
            for (const std::string& dial : dials) {
                const std::string number = CTAPI::DialableOnly(dial.substr(5));
                if (!number.empty())
                    window_.Outgoing().QueueCall("Mailbox call", number, TDateTime::Now(), false);
            }
            // A caller who asked for no reconnection gets a reset delay of 300000 instead of 3000,
            // a hundred times as long, on a line that is closed first. A test skips this, which is
            // why MessengerIsTest is cleared only further down.
            if (dontReconnect && !state_.MessengerIsTest) {
                window_.Log(
                    "the caller asked not to be called back for now; the line stays closed");
                CloseLine();
                ScheduleLineReset(300000);
            } else if (callGeneration_ == sessionGeneration_) {
                // Not when the line was closed or opened since the call began: that made it
                // ready already, and it may hold the next caller now.
                ScheduleLineReset(3000);
            }
            PlayOrSayEnable(true);
            state_.MessengerIsTest = false;
            // The end-of-call steps in MessengerWindowCloseTimerTimer run a little later, outside
            // this report; finishLastCall runs them at once if the line is due to open first.
            messengerCloseTimer_->start(1500);
            break;
        }
        case MailBoxIOEvent::Stopped:
            // With a fax pending the call goes on to the fax receiver, so its record is left as it
            // is. Otherwise a record still held here was not released by MessageTaken, and its
            // message file name is emptied.
            if (state_.FaxPending) {
                rxFaxTimer_->start(1000);
            } else {
                if (state_.CurrentCallRecord)
                    RXCALL::SetField(state_.CurrentCallRecord->MessageFile, "");
                if (state_.Line && menu_.MainUseSpeakerphoneMenu->isChecked())
                    state_.SpeakerOnAt = now();
            }
            break;
        case MailBoxIOEvent::ForceFax:
            window_.Log("Forcing fax");
            RequestFaxReceive();
            break;
        case MailBoxIOEvent::MessageCopy: {
            if (!m) break;
            const MessengerSetup& setup = m->SetupInUse();
            // A fresh record is started without asking for the current one, unlike in
            // MessageTaken: the copy is a second entry with the same contents but its own
            // MessageId, filed under the mailbox in text.
            RXCALL* r = StartCallRecord(setup.CallerName, setup.CallerNumber);
            if (r) {
                adoptMessengerRecord(*r, *m->CallRecord());
                RXCALL::SetField(r->MailBoxGUID, text);
            }
            state_.CurrentCallRecord = nullptr;
            break;
        }
        }
    } catch (...) {
        window_.Log("\t!EONMBIOMSG");
    }
}

void MainCall::MessengerWindowCloseTimerTimer() {
    // Stopping first makes the timer fire once, and lets finishLastCall, which tests running(),
    // skip steps that are already under way.
    messengerCloseTimer_->stop();
    if (shutdownDone_) return;
    try {
        window_.Incoming().LogAndBackupNewCalls();
        window_.Outgoing().EndCall(true);
        state_.CurrentCallRecord = nullptr;
        state_.CallStart = 0;
        window_.Notifications().NotificationTimer()->setInterval(4000);
        state_.LineHandedToFax = false;
        window_.Incoming().FillIncomingList(
            window_.MailBoxForm() ? window_.MailBoxForm()->SelectedGUID() : "");
        window_.Incoming().saveCallHistory();
    } catch (...) {
        window_.Log("\t!EMsgWinCloseTimer");
    }
}

// =============================================================================================
// The mailbox window and the phone-book frame

std::int32_t MainCall::MailBoxWindowEvent(MailBoxFormEvent event, const std::string& text,
                                          CMailBoxNode*) {
    // The result matters for CanForceCall, which answers 1 or 0; the other events return 0. An
    // event without a case of its own just has its text logged, if there is any.
    switch (event) {
    case MailBoxFormEvent::TestMailBox: {
        // A mailbox test runs the ordinary session with an invented caller. The flag keeps the
        // Working setting unwritten and skips the long line closure afterwards, and the final true
        // argument selects the computer's audio devices.
        state_.MessengerIsTest = true;
        state_.Answered = true;
        RXCALL* r = StartCallRecord("Test Caller", "123-456-7890");
        if (r && window_.Notes()) {
            window_.Notes()->Tag = r->MessageId;
            window_.Notes()->NotesFileName = CCaller::NotesFileName(*r);
        }
        if (r)
            StartMailboxSession(RXCALL::FieldText(r->RawName), RXCALL::FieldText(r->Number), 0,
                                true);
        return 0;
    }
    case MailBoxFormEvent::HistoryImported:
        window_.Incoming().LoadCallHistory(window_.Incoming().CallHistoryFile(), false);
        window_.Incoming().FillIncomingList(text);
        return 0;
    case MailBoxFormEvent::ListLookChanged:
        if (window_.MailBoxForm()) {
            // 0x00BBGGRR, as the mailbox window keeps it.
            const std::int32_t shade = window_.MailBoxForm()->ShadeColor();
            // A shade of 0x00F0E0D0 gives red 0xD0, green 0xE0 and blue 0xF0, lowest byte first.
            // With shading off, a default QColor, which Qt treats as invalid, is passed.
            window_.Incoming().SetAlternateRowColor(
                window_.MailBoxForm()->ShadeOn()
                    ? QColor(shade & 0xFF, (shade >> 8) & 0xFF, (shade >> 16) & 0xFF)
                    : QColor());
            window_.Incoming().ListView()->setFont(window_.MailBoxForm()->TreeView1->font());
        }
        if (window_.StartupDone()) window_.Incoming().ListView()->viewport()->update();
        return 0;
    case MailBoxFormEvent::SaveHistory:
        window_.Incoming().SaveCallHistory();
        return 0;
    case MailBoxFormEvent::ForceCallHere:
        // The same test as CanForceCall. ChooseMailbox later consumes ForcedMailbox, and mode 1
        // lets TakeMessage start a session instead of queueing a hang-up; when the line is not
        // connected, TakeMessageMenuClick has it answered first.
        if (!state_.Messenger && state_.Line) {
            state_.ForcedMailbox = text;
            state_.CallMode = 1;
            if (state_.Line->IsConnected())
                TakeMessage();
            else
                TakeMessageMenuClick();
        }
        return 0;
    case MailBoxFormEvent::MailBoxesSaved:
        window_.ScheduleBackupStart(now() + 120);
        return 0;
    case MailBoxFormEvent::CanForceCall:
        return !state_.Messenger && state_.Line ? 1 : 0;
    default:
        if (!text.empty()) window_.Log(text);
        return 0;
    }
}

void MainCall::OnContactFrameEvent(int code) {
    if (code == 1) window_.ScheduleIncomingRefresh(now() + 1);
}

// =============================================================================================
// Recording a conversation

void MainCall::RecordConversationMenuClick() {
    if (!state_.Line) {
        window_.PostBox({window_.GetString(23), 0, "OK", MsgBoxDefault::Ok, ""});
        return;
    }
    if (state_.Line->IsConnected()) {
        if (!state_.CurrentCallRecord) StartCallRecord("Unknown", "000-000-0000");
        if (state_.CurrentCallRecord)
            StartRecordConversation(RXCALL::FieldText(state_.CurrentCallRecord->Name),
                                    RXCALL::FieldText(state_.CurrentCallRecord->Number));
    } else {
        const MsgBoxResult answer =
            window_.ask({window_.GetString(8), 0, "Yes", MsgBoxDefault::Ok, "No"});
        if (answer == MsgBoxResult::Ok) {
            state_.Line->PlaceCall(window_.Setup().ReadString("ToIdleState", "!"));
            state_.CallMode = 64;
        }
    }
    menu_.RecordConversationMenu->setEnabled(false);
}

void MainCall::StartRecordConversation(const std::string& name, const std::string& number) {
    if (!state_.CurrentCallRecord) StartCallRecord("Recorded call", "123-456-7890");
    state_.RecordingConversation = true;
    if (state_.Line) {
        state_.Line->MonitorMedia(false);
        state_.Line->IgnoreDisconnects(true);
        state_.Line->SpeakerPhone(2);
    }
    window_.Note(50);
    StartMailboxSession(name, number, 6, false);
}

void MainCall::stopRunningMessenger() {
    TMailBoxIOForm* m = state_.Messenger;
    if (!m) return;
    // Stop and Close can lead to the messenger's deletion; the QPointer turns null then, so alive
    // has to be tested before m is used again.
    QPointer<QObject> alive(m);
    window_.Log("closing the messenger");
    try {
        m->Stop();
        if (alive && state_.Messenger == m) m->Close();
    } catch (...) {
        WriteDebugLine("\t!EStopMessenger");
    }
    // Its reports still come through the main window while it finishes its call record.
    platform::Clock& clock = platform::clock();
    const std::int64_t start = clock.ticks();
    // SessionClosed makes OnMessengerEvent clear state_.Messenger, which ends the loop early. The
    // wait has to keep dispatching events for that report to arrive; a plain sleep would use up
    // the whole time.
    while (alive && state_.Messenger == m && clock.ticks() - start < kMessengerCloseWaitMs)
        clock.waitDispatching(50);
    if (state_.Messenger == m) {
        window_.Log("the messenger did not close in time");
        state_.Messenger = nullptr;
    }
    if (alive) {
        // Detached first, so that a messenger deleted in mid-work cannot report to this object.
        // One that closed in time may still be alive, awaiting its deleteLater; Qt drops that
        // pending event when the object is deleted here.
        m->DetachOwner();
        delete m;
    }
    state_.MessengerActive = false;
}

// Ends the running messenger and those already let go. Closed messengers may still be waiting for
// the event loop to delete them, so they are detached and deleted here; a null entry has been
// deleted already.
void MainCall::stopMessenger() {
    stopRunningMessenger();
    for (QPointer<TMailBoxIOForm>& let : letGoMessengers_) {
        if (!let) continue;
        let->DetachOwner();
        delete let.data();
    }
    letGoMessengers_.clear();
}
