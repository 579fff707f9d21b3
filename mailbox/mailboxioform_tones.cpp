// The messenger's touch tones: the tone buffer and its guards, acting on the typed tones, the
// remote options, programs for a caller's command, the touch-tone questions and their answers,
// saying typed digits back, recording a greeting or file over the phone, and the hand-over to
// the remote-message reading.

#include "mailbox/mailboxioform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/ctwave.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxioform_window.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/messengerseams.h"
#include "mailbox/remote.h"
#include "mailbox/tonequestionform.h"
#include "platform/computer.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/audiopreset.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"

#include <QLayout>

#include <cstdlib>
#include <filesystem>

namespace {

// Times are in milliseconds, apart from kRemoteRecordSeconds. The Close values are handed to
// CloseIn as the limit after which a call left alone is ended: 480000 is eight minutes, 240000
// four minutes and 60000 one minute.
constexpr std::int64_t kSayBackMs = 300;
constexpr std::int64_t kQuestionDelayMs = 500;
constexpr std::int64_t kQuestionCloseMs = 480000;
constexpr std::int64_t kAfterToneCloseMs = 240000;
constexpr std::int64_t kAfterOptionCloseMs = 60000;
constexpr std::int64_t kNotUnderstoodGreetingMs = 6000;
constexpr std::int64_t kBackInTheMailboxCloseMs = 25000;
constexpr std::int64_t kProgramStopMs = 60000;
constexpr std::int32_t kRemoteRecordSeconds = 120;

// The question window and the message reader report through plain functions that carry the form as
// a void pointer. The cast is valid because both are given "this" of a TMailBoxIOForm, in
// questionTimer and in ListenToMessages.
TMailBoxIOForm* formOf(void* owner) {
    return static_cast<TMailBoxIOForm*>(owner);
}

std::string systemSound(const std::string& name) {
    return platform::findDataFile("System Sounds/" + name);
}

// The host name resolved to its first IPv4 address.
bool resolveLocalAddress(std::string& address) {
    const std::string found = platform::localIPv4Address();
    if (found.empty()) return false;
    address = found;
    return true;
}

// A stored file name in the form used on disk; a relative one lives in the program folder.
std::string recordingPath(const std::string& stored) {
    // An absolute path is used as it stands once its folder has been made, so that the recording
    // can be created there. Anything else goes through dataWritePath.
    const std::string disk = platform::diskPath(stored);
    if (std::filesystem::path(disk).is_absolute()) {
        platform::makeFolders(CTFile::FolderOf(disk));
        return disk;
    }
    return platform::dataWritePath(disk);
}

void remoteMessagesEvent(int event, const std::string& text, void* owner) {
    formOf(owner)->OnRemoteMessagesDone(event, text);
}

} // namespace

// Called by the question window when it ends. Id, Answered and Answer are copied here because the
// posted work runs later, when the window may be gone. A null QuestionWindow means the question
// was already dropped, and then nothing is reported.
void TMailBoxIOForm::questionDone(int, const std::string&, void* owner) {
    TMailBoxIOForm* form = formOf(owner);
    TToneQuestionForm* window = form->QuestionWindow;
    if (!window) return;
    const int id = window->Id;
    const bool answered = window->Answered;
    const std::string answer = window->Answer;
    form->QuestionWindow = nullptr;
    // The window is closing; the answer is acted on once it is out of its close.
    std::weak_ptr<bool> alive = form->Alive();
    // The lambda holds the form as a raw pointer, so the weak token has to be tested before the
    // form is touched: the form may be destroyed between the post and the run.
    platform::clock().post([form, alive, id, answered, answer] {
        if (!alive.expired()) form->OnQuestionDone(id, answered, answer);
    });
}

// --- Helpers -------------------------------------------------------------------------------------

ToneMatchState TMailBoxIOForm::toneState() const {
    // Takes a snapshot for the matching functions, which work on this state and not on the form.
    // MsgCodeMatched is true when the access code was already entered for the current mailbox; the
    // gate keeps that by the mailbox's GUID, so it does not carry over to another mailbox.
    ToneMatchState state;
    state.CurrentNode = CurrentNode;
    state.PreviousMailbox = PreviousMailbox;
    state.Digits = ToneBuffer;
    state.MsgCodeMatched = Mailbox && RemoteGate.IsUnlocked(Mailbox->GUID);
    return state;
}

// Writes the notes that the matching functions hand back. A note without text is written by its
// number alone.
void TMailBoxIOForm::addToneNotes(const std::vector<ToneNote>& notes) {
    for (const ToneNote& note : notes) {
        if (note.Text.empty()) {
            AddNote(note.Number);
        } else if (note.Number == 550 || note.Number == 560) {
            // These carry the typed tones.
            const bool code =
                Mailbox && !Mailbox->MsgCode.empty() && Mailbox->MatchesMsgCode(note.Text, true);
            // If the text could still be the start of the access code it is replaced by stars of
            // the same length, so "123" is noted as "***".
            AddNoteFormat(note.Number, code ? std::string(note.Text.size(), '*') : note.Text);
        } else {
            AddNoteFormat(note.Number, note.Text);
        }
    }
}

// Says prompt n when speech is in use, otherwise plays the named file from the system sounds. The
// wait flag is passed on unchanged in both cases.
bool TMailBoxIOForm::promptOrSound(int n, const char* sound, bool wait) {
    if (UseSpeech) return PlaySayXS(PromptText(n), wait);
    return PlaySayXS(systemSound(sound), wait);
}

// Gives the shared notification list if the form has one, otherwise a list of its own made on
// first use. The profile and notes of the own list are set again on each call because the form's
// values can change after the list was made. The form keeps ownership, so callers must not delete
// the result.
CMailBoxNotifies* TMailBoxIOForm::notifyList() {
    if (Notifies) return Notifies;
    if (!ownNotifies_) ownNotifies_ = std::make_unique<CMailBoxNotifies>();
    ownNotifies_->SetProfile(Profile);
    ownNotifies_->Notes = Notes;
    return ownNotifies_.get();
}

// Puts a space before every character so that speech reads the digits one by one and not as a
// number: "12#" becomes " 1 2 Pound".
std::string TMailBoxIOForm::DigitsToWords(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '#') {
            out += " Pound";
        } else if (c == '*') {
            out += " Star";
        } else {
            out += ' ';
            out += c;
        }
    }
    return out;
}

// --- Touch tones ---------------------------------------------------------------------------------

void TMailBoxIOForm::ToneReceived(char tone) {
    // Takes each key of the call and gives it to the first taker in this order: a running
    // question, the message reader, the end of a phone recording, then the mailbox's options by
    // way of ToneBuffer. The order of the tests decides who gets the key, so a new state must be
    // placed with care. Stopping a recording or acting on tones can destroy the form; the token is
    // tested after such calls, before any member is used.
    const std::weak_ptr<bool> alive = token();
    try {
        // A key proves that somebody is on the line, so the count of greetings played to a silent
        // caller starts over.
        GreetingPasses = 0;
        // Tones that could still be the access code stay out of the notes and the log.
        const bool secret = Mailbox && !Mailbox->MsgCode.empty() &&
                            Mailbox->MatchesMsgCode(ToneBuffer + tone, true);
        // Both the new tone and the buffer are masked. With "1" in the buffer and 2 typed, the
        // note reads 2 all tones="12", or * all tones="**" if this could be the access code.
        const char shown = secret ? '*' : tone;
        const std::string buffer = secret ? std::string(ToneBuffer.size(), '*') : ToneBuffer;
        AddNoteFormat(225, buffer.empty() ? platform::safeFormat("%c", shown)
                                          : platform::safeFormat("%c all tones=\"%s%c\"", shown,
                                                                 buffer, shown));
        if (debugLogOn()) DebugLine(platform::safeFormat("Received tone %c", shown));
        // After a stop (the owner's or the stop timer's), and once the close is pinned (the
        // goodbye after the last failed entry or greeting pass), no key acts: not even the
        // access code.
        if (Stopping || StopRequested || closing_ || CloseFinal) return;

        // In this recording mode a key is noted and stops the timers, but it never reaches
        // ToneBuffer and so cannot choose an option.
        if (RecordMode & kRecordNoSilence) {
            AddNote(226);
            StopTimers();
            return;
        }
        if (QuestionWindow) {
            AddNote(227);
            // The panel is updated before the key is passed on, because the key may complete the
            // answer and questionDone then clears QuestionWindow.
            setPanel1(QuestionWindow->Answer + tone);
            QuestionWindow->Key(std::string(1, tone));
            return;
        }
        // While a call is forwarded or dialled out the keys are not meant for the mailbox, so they
        // are noted and dropped.
        if (Forward || DialingOut) {
            AddNote(228);
            return;
        }
        if (mailboxOtherFlag(kMbRejectTones)) {
            AddNote(229);
            return;
        }

        // Read before the timers are stopped, because a tone that comes too early starts the
        // greeting timer again with this same interval.
        const std::int64_t greetingInterval = StartGreetingTimer.interval();
        StopTimers();
        if (mailboxOtherFlag(kMbEchoTones)) {
            // Each tone is queued as an entry of its own and is said later by sayQueTimer, which
            // keeps this method from waiting on speech.
            SayBackDigits.push_back(std::string(1, tone));
            SayQueTimer.start(kSayBackMs);
        }
        TonesReceived = true;

        // GreetingDue has three meanings: 0 is no wait, 1 marks that an earlier call of this
        // method is still stopping the audio, and a larger value is the clock tick at which the
        // greeting begins. With 1, the tone is just added to the buffer. If 2 arrives while 1 is
        // being handled, the outer call goes on to match "12".
        if (GreetingDue == 1) {
            ToneBuffer += tone;
            AddNote(230);
            return;
        }
        const std::int64_t now = platform::clock().ticks();
        // For example, with the clock at 10000, the greeting due at 12000 and an interval of 3000,
        // the tone is dropped and the greeting is now due at 13000.
        if (GreetingDue > now) {
            // The greeting has not begun: the tone is dropped and the wait starts again.
            AddNote(231);
            StartGreetingTimer.start(greetingInterval);
            GreetingDue = now + greetingInterval;
            return;
        }
        GreetingDue = 0;
        ToneBuffer += tone;
        setPanel1(secret ? std::string(ToneBuffer.size(), '*') : ToneBuffer);
        // The reader acts on single keys, so nothing may pile up in ToneBuffer, where it would be
        // matched as an option after the reading. The # key ends the reading; the other keys go to
        // the reader.
        if (RemoteMessages) {
            ToneBuffer.clear();
            setPanel1(std::string(1, tone));
            AddNote(232);
            if (tone == '#') {
                FinishRemoteMessages();
            } else {
                RemoteMessages->ToneReceived(tone);
            }
            return;
        }

        Ending = false;
        // From here until the value goes back to 0, a tone that arrives during the stops below is
        // added to the buffer by the test above and does not start a second round of stopping. The
        // catch block resets it too, as a value left at 1 would make every later tone wait for a
        // match that never comes.
        GreetingDue = 1;
        // Remembered before the stop, since afterwards the player no longer tells whether this key
        // ended a recording.
        const bool wasRecording = LineAudio->IsRecording();
        if (wasRecording) {
            AddNote(233);
            LineAudio->StopRecording();
            if (alive.expired()) return;
        }
        // The callbacks go before the players are stopped, so that the stop does not set off a
        // done handler left by the interrupted playback.
        clearLineCallbacks();
        // With tone echo on, the timer was started above. The audio is then left to finish, and
        // sayQueTimer waits for it before saying the new digits.
        if (!SayQueTimer.running()) {
            if (Line) Line->IgnoreDisconnects(false);
            AddNote(234);
            LineAudio->Stop();
            PcAudio->Stop();
        }
        GreetingDue = 0;
        if (RemoteRecording) {
            // The tone that ends a recording over the phone leaves the mark to the recording's
            // end, which is handled once the player has closed the file.
            if (!wasRecording) RemoteRecording = false;
            // The key has done its work by ending the recording. It is cleared so that it does not
            // also choose an option.
            ToneBuffer.clear();
            setPanel1("");
            return;
        }
        if (CurrentNode) {
            // A single match is acted on at once. With none or several, or if the action was
            // refused, the tones stay in the buffer and ToneMatchTimer gives the caller ToneDelay
            // milliseconds to type more.
            if (CountToneMatches(CurrentNode, ToneBuffer) == 1) {
                if (ActOnTones()) return;
                if (alive.expired()) return;
            }
            AddNote(557);
        }
        ToneMatchTimer.start(ToneDelay);
        AddNoteFormat(563, secret ? std::string(ToneBuffer.size(), '*') : ToneBuffer);
        CloseIn(kAfterToneCloseMs);
    } catch (...) {
        if (alive.expired()) return;
        GreetingDue = 0;
        DebugLine("\t!E ToneReceived");
    }
}

// Counts what the given buffer could match from the given node, and writes the notes of the
// matching as a side effect. The current node and ToneBuffer are replaced in a copy of the state,
// so the form itself does not change. The leading :: is needed because this method hides the free
// function of the same name.
int TMailBoxIOForm::CountToneMatches(CTreeNode* node, const std::string& buffer) {
    if (!MailboxTree) return 0;
    ToneMatchState state = toneState();
    state.CurrentNode = node;
    state.Digits = buffer;
    const ToneMatchCount count = ::CountToneMatches(*MailboxTree, state);
    addToneNotes(count.Notes);
    return count.Count;
}

// Carries out what ToneBuffer stands for. False means that nothing was done and the tones are
// still in the buffer, so the callers go on waiting. True means that the tones were used up or
// that the form is gone; callers must return at once in that case without touching a member.
bool TMailBoxIOForm::ActOnTones() {
    const std::weak_ptr<bool> alive = token();
    if (ToneBuffer.empty() || !CurrentNode || !MailboxTree) return false;
    const ToneAction action = ChooseToneAction(*MailboxTree, toneState());
    addToneNotes(action.Notes);
    for (const CRemote* refused : action.Refused)
        DebugLine("Remote option " + refused->TypeName() + " needs the access code first");

    switch (action.Kind) {
    case ToneActionKind::None:
        return false;
    case ToneActionKind::Options: {
        // A copy, because options can clear ToneBuffer while they run, as RecordNow does, and
        // RunRemoteOptions takes its digits by reference.
        const std::string digits = ToneBuffer;
        // False if no option was allowed to run. The buffer is then left alone, so that the entry
        // can still be completed or counted as failed.
        if (!RunRemoteOptions(0, digits)) return false;
        if (alive.expired()) return true;
        ToneBuffer.clear();
        setPanel1("");
        // A window reading messages or e-mail guards the call itself for as long as it reads.
        if (!RemoteMessages) CloseIn(kAfterOptionCloseMs);
        return true;
    }
    case ToneActionKind::MsgCode:
        ToneBuffer.clear();
        setPanel1("");
        if (Mailbox) RemoteGate.Unlock(Mailbox->GUID);
        // Must be set before ListenOnly. It remembers that the code, and not the call itself,
        // switched to listening, so OnRemoteMessagesDone knows whether to bring the caller back to
        // the menu. If ListenOnly was already true, this stays false and the call keeps listening.
        listenByCode_ = !ListenOnly;
        ListenOnly = true;
        ListenToMessages(nullptr);
        return true;
    // The three kinds of move differ just in how the target was chosen; the code below enters it
    // in the same way for each.
    case ToneActionKind::ChildMailbox:
    case ToneActionKind::ToPrevious:
    case ToneActionKind::GlobalMailbox:
        break;
    }

    CMailBoxNode* target = action.Target;
    if (!target) return false;
    AddNoteFormat(559, target->Caption());
    // Everything that belongs to the old mailbox is ended before the new one is entered: the typed
    // tones, the timers for recording and for clearing tones, the callbacks and the playback.
    // Otherwise they could still act on the new mailbox. The listening flags are cleared as well,
    // so the caller arrives in normal mode.
    ToneBuffer.clear();
    setPanel1("");
    RecordMessageTimer.stop();
    ResetTonesTimer.stop();
    clearLineCallbacks();
    LineAudio->Stop();
    PcAudio->Stop();
    ListenOnly = false;
    listenByCode_ = false;
    const std::string guid = target->GUID;
    CMailBoxNode* entered = GoToMailbox(guid);
    if (alive.expired()) return true;
    // Entering a mailbox by tones gives the call its notifications back.
    if (entered) NotifySuppressed = 0;
    // True even if the mailbox could not be entered: the tones are used up and must not be matched
    // a second time.
    return true;
}

// Runs when the caller has paused after a tone. ToneReceived acts at once on a single match only;
// this method takes what has been typed so far as complete. If it still leads to nothing,
// ResetTonesTimer is started to give the entry up.
void TMailBoxIOForm::toneMatchTimer() {
    const std::weak_ptr<bool> alive = token();
    try {
        ToneMatchTimer.stop();
        ResetTonesTimer.stop();
        if (!CurrentNode || RemoteMessages || Stopping || closing_) return;
        const bool secret =
            Mailbox && !Mailbox->MsgCode.empty() && Mailbox->MatchesMsgCode(ToneBuffer, true);
        AddNoteFormat(561, secret ? std::string(ToneBuffer.size(), '*') : ToneBuffer);
        if (ActOnTones()) return;
        if (alive.expired()) return;
        // With the default setting this is 2900 + 100 = 3000 milliseconds. A tone typed in that
        // time is added to the same entry.
        const std::int64_t ms = Settings.ReadInt("ResetTonesTimer", "2900") + 100;
        ResetTonesTimer.start(ms);
        AddNoteFormat(562, std::to_string(ms));
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E ToneMatchTimer");
        CloseIn(3000);
    }
}

// Gives up an entry that led to nothing: the buffer is emptied, the failure is counted, and the
// caller is told to try again unless this was the last attempt. With an empty buffer it stops the
// timers and sets the new close limit, and no failure is counted.
void TMailBoxIOForm::resetTonesTimer() {
    const std::weak_ptr<bool> alive = token();
    try {
        StopTimers();
        ResetTonesTimer.stop();
        CloseIn(kAfterOptionCloseMs);
        if (Stopping || closing_) return;
        if (!ToneBuffer.empty()) {
            // Copied before the buffer is cleared, because the spoken reply repeats the digits to
            // the caller.
            const std::string typed = ToneBuffer;
            ToneBuffer.clear();
            setPanel1("");
            // The failure must be counted before entryNotUnderstood, which reads the new count
            // from the gate and starts the goodbye when the limit is reached.
            const bool last = RemoteGate.EntryFailed();
            entryNotUnderstood();
            // After the last failure the goodbye is already under way, and a prompt to try again
            // would talk over it.
            if (last || alive.expired() || Stopping) return;
            if (UseSpeech) {
                PlaySayXS(platform::safeFormat(PromptText(13), DigitsToWords(typed)), false);
            } else {
                PlaySayXS(systemSound("tryagain.wav"), false);
            }
            if (alive.expired()) return;
            // Leaves six seconds for the reply, which is played without waiting, before the
            // greeting starts again.
            StartGreetingTimer.start(kNotUnderstoodGreetingMs);
        }
        ToneBuffer.clear();
        setPanel1("");
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E ResetTonesTimer");
        CloseIn(3000);
    }
}

// One typed entry that matched nothing; the last one allowed ends the call as a silent
// caller's third greeting pass does.
void TMailBoxIOForm::entryNotUnderstood() {
    const int failed = RemoteGate.FailedEntries();
    const std::string text = platform::safeFormat("Entry not understood (%d of %d)", failed,
                                                  CRemoteGate::kFailedEntryLimit);
    // If AddNoteFormat gives back no text, the line goes to the debug log, so the failed entry
    // leaves a trace either way.
    if (AddNoteFormat(-1, text).empty()) DebugLine(text);
    if (failed < CRemoteGate::kFailedEntryLimit) return;
    Ending = true;
    // The second argument pins the close. ToneReceived then ignores further keys, so the caller
    // cannot stop the goodbye by typing.
    CloseIn(5000, true);
    if (UseSpeech) {
        PlayGreeting(PromptText(28));
    } else {
        PlaySayXS(platform::findDataFile("System Sounds/Bye Bye.wav"), true);
    }
}

void TMailBoxIOForm::sayQueTimer() {
    try {
        // Digits are said one after the other: the timer waits while the line speaks.
        if (LineAudio->IsSpeaking()) return;
        SayQueTimer.stop();
        if (SayBackDigits.empty() || Stopping || closing_) return;
        // All waiting digits are said in one go. The entries "1" and "2" are joined by a line
        // break and become " 1 \n 2" in DigitsToWords.
        std::string text;
        for (const std::string& line : SayBackDigits) {
            if (!text.empty()) text += "\n";
            text += line;
        }
        // Emptied before the speech starts, so that digits typed while it plays are kept for the
        // next round.
        SayBackDigits.clear();
        PlaySayXS(DigitsToWords(text), false);
    } catch (...) {
        DebugLine("\t!E SayQueTimer");
    }
}

// --- Remote options ------------------------------------------------------------------------------

bool TMailBoxIOForm::RunRemoteOptions(int invocation, const std::string& digits) {
    // Runs, in list order, each option of the mailbox that fits the way it was invoked and the
    // digits. The result tells whether one was run, not whether it succeeded. An owner option
    // skipped for want of the access code does not count as found.
    const std::weak_ptr<bool> alive = token();
    CMailBoxNode* mailbox = Mailbox;
    if (!mailbox) return false;
    const bool unlocked = RemoteGate.IsUnlocked(mailbox->GUID);
    bool found = false;
    int start = 0;
    // Find moves start to the option it found. The increment below steps past it; without it the
    // same option would be found again and again.
    while (CRemote* option = mailbox->Remotes.Find(&start, invocation, false, digits)) {
        ++start;
        // Owner options by key wait for the access code.
        if (invocation == ByKey && IsOwnerRemoteOption(option->Type) && !unlocked) continue;
        found = true;
        const std::string name = option->TypeName();
        AddNoteFormat(558, name);
        const bool done = RunRemoteOption(option);
        // The form is gone, so neither the event text nor the loop condition may be touched. The
        // caller sees the same through its own token.
        if (alive.expired()) return true;
        if (done) AddEventText(name);
        // An option that left the mailbox or ended the call ends the list too.
        if (Mailbox != mailbox || Stopping || closing_) break;
    }
    return found;
}

// Carries out one option; what the values v0 and v1 hold depends on its type. The result decides
// whether RunRemoteOptions adds the option's name to the event text, so it is not purely success
// or failure: repeating the greeting and saying the menu return false although they did their
// work.
bool TMailBoxIOForm::RunRemoteOption(CRemote* option) {
    const std::weak_ptr<bool> alive = token();
    if (!option) return false;
    try {
        const std::string v0 = option->GetValue(0);
        const std::string v1 = option->GetValue(1);
        switch (option->Type) {
        case RemoteOptionType::GoToMailBox: {
            // Looked up separately to tell two failures apart: a GUID that is not in the tree gets
            // a spoken prompt, while a known mailbox that could not be entered just returns false.
            const bool known = MailboxTree && MailboxTree->FindByGUID(v0);
            CMailBoxNode* entered = GoToMailbox(v0);
            if (alive.expired()) return false;
            if (!known) {
                PlaySayXS(PromptText(3), false);
                return false;
            }
            if (entered) StartGreetingTimer.start(GreetingDelay);
            return entered != nullptr;
        }
        case RemoteOptionType::SpeakerPhone:
            if (Line && Line->CanBeSpeakerPhone()) {
                AddEventText(PromptText(54));
                Line->SpeakerPhone(2);
                if (!PumpMessages(2000)) return false;
                if (!Line->SpeakerPhone(1)) promptOrSound(4, "error.wav", false);
                return true;
            }
            PlaySayXS("Modem is not a speakerphone.", false);
            return false;
        case RemoteOptionType::Hangup:
            // The call is stopped through the timer a second later, not from here, so that this
            // method and the option loop above it can finish first.
            StopTimer.start(1000);
            // A value other than zero holds back the call's notifications. Each place that sets
            // one uses its own number, 280 to 284 here; entering a mailbox by tones sets it back
            // to 0.
            NotifySuppressed = 280;
            return true;
        case RemoteOptionType::ToggleNotify:
            if (!Mailbox) return false;
            // Zero means that notifications are on; any other value is turned back to zero.
            Mailbox->NotifyOff = Mailbox->NotifyOff ? 0 : 1;
            if (Mailbox->NotifyOff == 0) {
                AddEventText(PromptText(55));
                promptOrSound(5, "notifyon.wav", false);
            } else {
                AddEventText(PromptText(56));
                promptOrSound(6, "notifyoff.wav", false);
            }
            return true;
        case RemoteOptionType::RecordNow:
            ToneBuffer.clear();
            // Recording starts from the timer a second later, once the option loop has ended.
            RecordMessageTimer.start(1000);
            return true;
        case RemoteOptionType::ForwardFax: {
            if (!Mailbox) return false;
            // This object is used for counting the mailbox's faxes; nothing is queued yet. The
            // forwarding is added in actOnAnswer, under question 33, when the caller has typed a
            // number.
            CMailBoxNotify counter;
            const int faxes =
                int(counter.CollectFaxFiles(ProcessCallRecords(), Mailbox->MsgGUID).size());
            if (faxes > 0) {
                // One fax uses prompt 16 as it is; three faxes put the 3 into prompt 17.
                const std::string count =
                    faxes == 1 ? PromptText(16) : platform::safeFormat(PromptText(17), faxes);
                AskQuestion(count + " ++ " + PromptText(15), PromptText(18), 33, true,
                            Settings.ReadInt("RequiredFaxDigits", "10"));
            } else {
                PlaySayXS(PromptText(12), false);
                if (alive.expired()) return false;
                StartGreetingTimer.start(10000);
            }
            return true;
        }
        case RemoteOptionType::DontReconnect:
            DontReconnect = true;
            NotifySuppressed = 283;
            StopTimers();
            if (UseSpeech) PlaySayXS(PromptText(11), false);
            if (alive.expired()) return false;
            // The prompt is started without waiting, so the stop is put off by twelve seconds to
            // let it be heard.
            StopTimer.start(12000);
            return true;
        case RemoteOptionType::GetStatus:
            NotifySuppressed = 281;
            StopTimers();
            if (Mailbox) PlaySayXS(Mailbox->StatusText(ProcessCallRecords()), false);
            return true;
        case RemoteOptionType::RunProgram: {
            // Two command words, <myip> and <reboot>, are handled here in any letter case and are
            // not started as programs. Any other command is run at once, or after a question if it
            // has a place for the caller's digits.
            const std::string command = CTString::Trim(v0);
            if (CTString::EqualsNoCase(command, "<myip>")) {
                std::string address;
                // A hook, if one is set, takes the place of the platform lookup.
                const auto local = GetMailboxHooks().localAddress;
                const bool resolved = local ? local(address) : resolveLocalAddress(address);
                if (resolved) {
                    // The dots are spelled out with a pause after each, so "10.0" is said as "10
                    // dot, 0".
                    PlaySayXS(platform::safeFormat(PromptText(7),
                                                   CTString::ReplaceEvery(address, ".", " dot, ")),
                              false);
                } else {
                    PlaySayXS(PromptText(8), false);
                }
                if (alive.expired()) return false;
                StopTimer.start(kProgramStopMs);
            } else if (CTString::EqualsNoCase(command, "<reboot>")) {
                // Nothing is restarted here. The request is queued in actOnAnswer, under question
                // 34, and only if the caller answers.
                AskQuestion(PromptText(20), "System will be rebooted", 34, true, 0);
            } else if (HasDigitsPlaceholder(v0)) {
                // The answer arrives after this method has returned, so the option is kept in
                // RemoteOption until question 37 is dealt with.
                RemoteOption = option;
                AskQuestion(PromptText(45), PromptText(46), 37, true, 0);
            } else {
                RunProgram(option, "");
            }
            return true;
        }
        case RemoteOptionType::DialThis:
            NotifySuppressed = 282;
            StopTimers();
            // If the second value is a number other than zero, the dialling is queued as an action
            // and announced. Otherwise the digits are dialled on the present line right away.
            if (std::atoi(v1.c_str()) != 0) {
                const std::string number = CTString::SpeakableNumber(v0);
                Actions.push_back("DIAL=" + number);
                PlaySayXS(platform::safeFormat(PromptText(66), number), false);
            } else if (Line) {
                Line->DialDigits(v0);
            }
            return true;
        case RemoteOptionType::ForwardCall:
            // The second and third values are flags: atoi gives 0 for empty or non-numeric text,
            // which counts as false.
            return ForwardCall(v0, std::atoi(v1.c_str()) != 0,
                               std::atoi(option->GetValue(2).c_str()) != 0);
        case RemoteOptionType::PlayOrSayHere: {
            EchoPrompts = false;
            CAudioPreset preset(v0);
            PcExtraPlayer().PlayPreset(preset);
            return true;
        }
        case RemoteOptionType::RepeatGreeting:
            StopTimers();
            StartGreetingTimer.start(GreetingDelay);
            return false;
        case RemoteOptionType::ReadUnreadEMail:
        case RemoteOptionType::ReadTodaysEMail:
        case RemoteOptionType::SearchEMail:
            ListenToMessages(option);
            return true;
        case RemoteOptionType::RecordGreeting:
        case RemoteOptionType::RecordFile:
            recordOverPhone(option);
            return true;
        case RemoteOptionType::SayMenu:
            if (Mailbox) PlaySayXS(Mailbox->Remotes.MenuText(), false);
            return false;
        case RemoteOptionType::LANNotify: {
            LanNotifyRequest request;
            request.Id = Call.MessageId;
            request.TargetFile = v0;
            request.CallerName = CallerName;
            request.Number = CallerNumber;
            request.MailboxName = Mailbox ? Mailbox->Name : std::string();
            request.MessageFile = RXCALL::FieldText(Call.MessageFile);
            const auto startLan = GetMailboxHooks().startLan;
            // A hook that is not set counts as a failed start, and the caller hears prompt 41. The
            // e-mail and YAC options below treat their hooks the same way.
            const bool started = startLan && startLan(request);
            PlaySayXS(PromptText(started ? 40 : 41), true);
            return true;
        }
        case RemoteOptionType::SendEMail: {
            const auto sendMail = GetMailboxHooks().sendMail;
            const bool started =
                sendMail && sendMail(v0, Call, CallerName, Mailbox ? Mailbox->Name : std::string());
            PlaySayXS(PromptText(started ? 42 : 43), true);
            if (alive.expired()) return false;
            StartGreetingTimer.start(GreetingDelay);
            return true;
        }
        case RemoteOptionType::YACMessage: {
            CMailBoxNode* mailbox = Mailbox;
            const RXCALL* call = &Call;
            const std::string name = RXCALL::FieldText(Call.Name);
            // The function holds pointers to the mailbox and to this form's Call, not copies, so
            // it may be used only while both exist. The name is copied.
            auto expand = [mailbox, call, name](const std::string& message) {
                return ExpandMailboxTags(mailbox, call, name, true, message);
            };
            const auto broadcastYac = GetMailboxHooks().broadcastYac;
            const bool sent = broadcastYac && broadcastYac(v1, expand);
            PlaySayXS(PromptText(sent ? 67 : 68), true);
            return sent;
        }
        default:
            return false;
        }
    } catch (...) {
        if (alive.expired()) return false;
        PlaySayXS("Exception doing remote option.", false);
        return false;
    }
}

// Builds the command line from the option's first value and the caller's digits, then starts it.
// Digits are empty when the command has no place for them. A command that cannot be built and one
// that cannot be started both end in the same error message to the caller.
bool TMailBoxIOForm::RunProgram(CRemote* option, const std::string& digits) {
    const std::weak_ptr<bool> alive = token();
    AddEventText(PromptText(57));
    if (!option) {
        AddNote(274);
        return false;
    }
    std::string error;
    bool started = false;
    if (std::optional<ProgramCommand> command =
            RunProgramCommand(option->GetValue(0), digits, &error)) {
        started = LaunchProgram(*command, error);
    }
    if (started) {
        promptOrSound(9, "programstarted.wav", false);
    } else {
        DebugLine("RunProgram: " + error);
        if (UseSpeech) {
            PlaySayXS(platform::safeFormat(PromptText(10), error), true);
        } else {
            PlaySayXS(systemSound("error.wav"), true);
        }
    }
    if (alive.expired()) return started;
    // The call is stopped a minute later whether or not the program started.
    StopTimer.start(kProgramStopMs);
    return started;
}

// --- Questions -----------------------------------------------------------------------------------

void TMailBoxIOForm::AskQuestion(const std::string& prompt, const std::string& confirmation, int id,
                                 bool flag, int length) {
    // Stores the question and starts a short timer, so the option that asks it can return first.
    // questionTimer then opens the window, ToneReceived feeds it keys, questionDone collects the
    // result, and actOnAnswer chooses what to do by id. There is one Question object, so asking
    // again before the timer runs replaces the earlier question.
    if (!Question) Question = std::make_unique<QUESTION>();
    Question->Prompt = prompt;
    Question->Confirmation = confirmation;
    Question->Id = id;
    Question->Flag = flag;
    Question->Length = length;
    Question->Timeout = 4000;
    CloseIn(kQuestionCloseMs);
    DebugLine("About to ask question: " + prompt);
    QuestionTimer.start(kQuestionDelayMs);
}

void TMailBoxIOForm::questionTimer() {
    const std::weak_ptr<bool> alive = token();
    try {
        StopTimers();
        // One question at a time: a window that is already open keeps the line.
        if (QuestionWindow || !Question || Stopping || closing_) return;
        StopAudio();
        if (alive.expired()) return;
        // Other events run during this one-second wait. They may stop the call or open another
        // question, so everything is tested again before the line is used.
        if (!PumpMessages(1000) || Stopping || StopRequested || closing_ || QuestionWindow) return;
        setupLinePlayer();
        // Emptied after setupLinePlayer, so that the messenger's own handlers do not react to the
        // playback of the question.
        LineAudio->m_Callbacks = CPlayAudioCallbacks{};
        LineAudio->Stop();
        // A question that never ends must not keep the line.
        CloseIn(kQuestionCloseMs);

        TToneQuestionForm* form = nullptr;
        if (!window_ || !SafeCreateForm(form, w_->Panel3)) {
            DebugLine("No question window");
            // Without a window the question counts as not answered, which lets actOnAnswer lead
            // the caller on and does not leave the line silent.
            OnQuestionDone(Question->Id, false, "");
            return;
        }
        form->OwnerValue = this;
        form->OnDone = &questionDone;
        form->Question = Question->Prompt;
        form->Confirmation = Question->Confirmation;
        form->ConfirmFlag = Question->Flag;
        form->RequiredLength = Question->Length;
        form->SetTimeout(Question->Timeout);
        form->Player = LineAudio.get();
        // The id comes back through questionDone and is all that ties the answer to the option
        // that asked.
        form->Id = Question->Id;
        QuestionWindow = form;
        // Below the level graph in the panel's layout; it shows whenever the tools do.
        formkit::dock(w_->Panel3, form);
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E QuestionTimer");
        CloseIn(3000);
    }
}

void TMailBoxIOForm::closeQuestionWindow() {
    TToneQuestionForm* window = QuestionWindow;
    if (!window) return;
    // The pointer and the callback are cleared before the close, so that closing the window does
    // not report an answer for a question that was dropped.
    QuestionWindow = nullptr;
    window->OnDone = nullptr;
    window->close();
}

void TMailBoxIOForm::OnQuestionDone(int id, bool answered, const std::string& answer) {
    // The answer is posted and may arrive when the call is already ending; starting new prompts or
    // timers would then get in the way of the close.
    if (Stopping || closing_ || closed_) return;
    const std::weak_ptr<bool> alive = token();
    try {
        actOnAnswer(id, answered, answer);
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E OnQuestionDone");
        CloseIn(3000);
    }
}

// Each id stands for the question asked under it, so a new AskQuestion call needs its own case
// here. After an unanswered question the caller is mostly sent back to the greeting.
void TMailBoxIOForm::actOnAnswer(int id, bool answered, const std::string& answer) {
    const std::weak_ptr<bool> alive = token();
    AddNoteFormat(
        -1, platform::safeFormat("Question %d: %s", id, answered ? "answered" : "not answered"));
    switch (id) {
    case 32: // the digit question after the greeting
        if (answered) {
            RXCALL::SetField(Call.Digits, answer);
            CallDone(kRxVoice, answer);
        } else {
            AddEventText(PromptText(23));
            // Without an answer the caller goes back to the mailbox he came from. If there is
            // none, a prompt is played and the call closes six seconds later.
            if (PreviousMailbox) {
                GoToMailbox(PreviousMailbox->GUID);
            } else {
                PlayGreeting(PromptText(22));
                if (alive.expired()) return;
                CloseIn(6000);
            }
        }
        break;
    case 33: // fax forwarding
        if (answered) {
            notifyList()->AddFaxForward(Mailbox, ProcessCallRecords(), answer, &Call);
            CallDone(kRxVoice, answer);
        } else {
            StartGreetingTimer.start(2000);
        }
        break;
    case 34: // reboot
        if (answered) {
            // The typed digits are appended to the command word: answer 55 is queued as
            // "<reboot>55".
            notifyList()->AddSpecial(Mailbox, "<reboot>" + answer);
            AddEventText(PromptText(59));
            CallDone(kRxVoice, answer);
        } else {
            StartGreetingTimer.start(2000);
        }
        break;
    case 35: // keep-alive while a forwarded call is monitored
        // Any answer shows that somebody is still there, and RecordMessageTimer is started again.
        // Without one the call is closed after half a second.
        if (answered) {
            RecordMessageTimer.start(2000);
        } else {
            CloseIn(500);
        }
        break;
    case 36: // after a recording over the phone
        if (!answered) {
            StartGreetingTimer.start(2000);
            break;
        }
        StopTimers();
        // Only 1 leads back to the greeting, with the count of silent passes reset. Any other key
        // says goodbye and closes the call.
        if (answer == "1") {
            GreetingPasses = 0;
            StartGreetingTimer.start(1000);
        } else {
            PlaySayXS("Bye bye.", true);
            if (alive.expired()) return;
            CloseIn(1000);
        }
        break;
    case 37: // a program with the caller's digits
        if (answered) {
            RunProgram(RemoteOption, answer);
            if (alive.expired()) return;
        }
        // Cleared after the run, which still needs the option, and also when no answer came, so
        // that no later step picks up an old option.
        RemoteOption = nullptr;
        StartGreetingTimer.start(2000);
        break;
    case 64: // fax on demand
        if (answered) {
            notifyList()->AddFaxOnDemand(&Call, Mailbox ? Mailbox->FODFiles : std::string(),
                                         answer);
            AddEventText(PromptText(58));
            CallDone(kRxVoice, answer);
        } else {
            // Even without an answer this question finishes the call, with empty digits.
            CallDone(kRxVoice, "");
        }
        break;
    default:
        DebugLine(platform::safeFormat("Answer to an unknown question %d", id));
        break;
    }
}

// --- Recording over the phone --------------------------------------------------------------------

void TMailBoxIOForm::recordOverPhone(CRemote* option) {
    const std::weak_ptr<bool> alive = token();
    if (!Mailbox || !option) return;
    // Kept until OnRemoteRecordingDone, which reads from it whether the file is to be normalized.
    RemoteOption = option;
    const RemoteRecordingTarget target = RemoteRecordingFile(*option, *Mailbox);
    if (target.IsGreeting) {
        // The mailbox takes the new path before anything has been recorded, and the tree is marked
        // as changed.
        Mailbox->Greeting = target.Path;
        if (MailboxTree) MailboxTree->ModifiedFlag = true;
        PlaySayXS(PromptText(34), true);
    } else {
        PlaySayXS(PromptText(35), true);
    }
    if (alive.expired() || Stopping) return;
    setupLinePlayer();
    // The prompt above is played to its end first, so that the beep is the caller's sign to begin
    // speaking.
    LineAudio->PlayBeep();
    if (alive.expired() || Stopping) return;
    StopTimers();
    // The stored path is turned into a disk path for the recording alone; the mailbox keeps the
    // path as given.
    if (RecordMessage(recordingPath(target.Path), kRemoteRecordSeconds, false)) {
        if (alive.expired()) return;
        // Tells ToneReceived that the next key ends this recording and is not a choice from the
        // menu.
        RemoteRecording = true;
    }
}

void TMailBoxIOForm::OnRemoteRecordingDone() {
    const std::weak_ptr<bool> alive = token();
    // The name has to be read before the field is emptied below, as the rest of this method works
    // on that file.
    const std::string file = RXCALL::FieldText(Call.MessageFile);
    // A greeting or file recorded over the phone is no message of the call.
    RXCALL::SetField(Call.MessageFile, "");
    CtWave wave;
    // A recording of three seconds or less is kept at full length, since little would be left of
    // it.
    if (wave.FileSeconds(file) > 3) wave.TruncateFile(file, -2);
    // Normalizing happens before the playback further down, so the caller hears the file as it
    // will be used.
    if (RemoteOption && RemoteOption->GetValue(1) == "1") {
        ShowStatus("Normalizing recording");
        wave.NormalizeFile(file);
        PlaySayXS(PromptText(39), true);
        if (alive.expired() || Stopping) return;
    }
    RemoteOption = nullptr;
    StopTimers();
    PlaySayXS(PromptText(36), true);
    if (alive.expired() || Stopping) return;
    if (!PumpMessages(300) || Stopping) return;
    // Plays the recording back to the caller, and then question 36 asks how to go on.
    PlaySayXS(file, true);
    if (alive.expired() || Stopping) return;
    AskQuestion(PromptText(37), PromptText(38), 36, false, 1);
    // Comes after AskQuestion, which has just set eight minutes. The shorter limit covers the time
    // until questionTimer opens the window and sets the eight minutes again.
    CloseIn(kBackInTheMailboxCloseMs);
}

// --- Remote message reading ----------------------------------------------------------------------

void TMailBoxIOForm::ListenToMessages(CRemote* option) {
    // Hands both players and the caller's keys to a message reader. The option is null when the
    // access code led here, and is the e-mail option otherwise.
    const std::weak_ptr<bool> alive = token();
    try {
        // One reader at a time; a second request is ignored while the first is reading.
        if (RemoteMessages) return;
        if (ExtraPlayer) ExtraPlayer->Stop();
        NotifySuppressed = 284;
        setupLinePlayer();
        // The reader uses the players itself, so the messenger's handlers are taken off first;
        // otherwise they would act on the end of each message.
        LineAudio->m_Callbacks = CPlayAudioCallbacks{};
        PcAudio->m_Profile = Profile;
        PcAudio->m_nWaveOutId = PcPlayDevice;
        PcAudio->m_nWaveInId = PcRecordDevice;
        PcAudio->m_bPhoneLine = false;
        if (Speech) PcAudio->UseSpeech(Speech);
        PcAudio->m_Callbacks.done = nullptr;
        AddNote(235);
        ShowStatus("Playing messages");
        StopTimers();

        // Without a mailbox no reader is made. The code after the test below relies on this when
        // it uses Mailbox without checking it.
        std::unique_ptr<RemoteMessagesView> form = Mailbox ? MakeRemoteMessageForm() : nullptr;
        if (!form) {
            // Nothing can read the messages: the caller is back in the mailbox.
            DebugLine("No remote message reading");
            // Reported as a finished reading, so that the listening flags and the close limit are
            // put right in one place.
            OnRemoteMessagesDone(kRemoteMessagesDone, "");
            return;
        }
        RemoteMessagesSetup setup;
        setup.Owner = this;
        setup.Callback = &remoteMessagesEvent;
        setup.AtPC = LocalCall;
        setup.PromptEcho = EchoPrompts;
        setup.Monitor = mailboxOtherFlag(kMbEchoRecording);
        // Messages start by themselves on a listening call, which includes entry by the access
        // code, or if the mailbox is set that way.
        setup.AutoPlay = ListenOnly || Mailbox->MsgAutoPlay != 0;
        // The reading window lives inside this messenger: it asks for the line each time.
        setup.Line = [this] { return Line; };
        setup.LineAudio = LineAudio.get();
        setup.PcAudio = PcAudio.get();
        setup.Profile = Profile;
        setup.Contacts = Contacts;
        setup.Option = option;
        setup.Mailbox = Mailbox;
        setup.Tree = MailboxTree;
        setup.Sources = RemoteMessageSources(*Mailbox, MailboxTree);
        form->Setup(setup);
        // Stored before Start, because from then on ToneReceived passes keys to it and
        // OnRemoteMessagesDone expects to find it here.
        RemoteMessages = std::move(form);
        showImage1(false);
        if (window_) {
            if (QWidget* widget = RemoteMessages->Widget()) formkit::dock(w_->Panel3, widget);
        }
        DebugLine("Listening to messages");
        RemoteMessages->Start();
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E ListenToMessages");
    }
}

// Asks the reader to end. The reader is released in OnRemoteMessagesDone, not here, so
// RemoteMessages may still be set after this call.
void TMailBoxIOForm::FinishRemoteMessages() {
    if (RemoteMessages) RemoteMessages->Finish(true);
}

// Receives the reader's reports. A status text is just shown, done brings the caller back to the
// mailbox, and any other event is ignored.
void TMailBoxIOForm::OnRemoteMessagesDone(int event, const std::string& text) {
    const std::weak_ptr<bool> alive = token();
    try {
        if (event == kRemoteMessagesStatus) {
            ShowStatus(text);
            return;
        }
        if (event != kRemoteMessagesDone) return;
        if (RemoteMessages) {
            // The summary must be taken before the reader is released in the next step.
            AddEventText(RemoteMessages->SummaryText());
            // The window is inside its own report; it goes once that has returned.
            std::shared_ptr<RemoteMessagesView> leaving(RemoteMessages.release());
            // The empty function exists to hold the last reference: the reader is deleted when the
            // posted function is dropped. RemoteMessages is already null by now, so new keys go to
            // the mailbox again.
            platform::clock().post([leaving] {});
        }
        AddNote(260);
        ShowStatus("Caller done checking messages");
        // A caller who entered the access code is back in the mailbox's menu; the owner's
        // message-collecting call keeps listening.
        if (listenByCode_) {
            ListenOnly = false;
            listenByCode_ = false;
        }
        // Tested after the flags are restored, so these are right even when the call is ending,
        // but nothing more is played.
        if (Stopping || closing_) return;
        if (UseSpeech) {
            PlaySayXS(platform::safeFormat(PromptText(1), Mailbox ? Mailbox->Name : std::string()),
                      false);
        } else {
            Ending = true;
            PlaySayXS(systemSound("gotomailbox.wav"), true);
        }
        if (alive.expired()) return;
        showImage1(true);
        // The caller has 25 seconds to choose something, with the greeting count starting from
        // zero.
        CloseIn(kBackInTheMailboxCloseMs);
        GreetingPasses = 0;
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E OnRemoteMessagesDone");
    }
}
