// The messenger's clockwork: stopping the timers and the audio, the stop and close timers, the
// two steps that finish a message, the reports to the owner with the copies for further
// mailboxes, and the close.

#include "mailbox/mailboxioform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxioform_window.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/text.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"


namespace {

// The GUIDs of a list split at blanks, ";" and ","; at most 32 characters each; each once.
std::vector<std::string> guidList(const std::string& text) {
    // Text before a separator is one entry, and a separator right after another finds current
    // empty and adds nothing. "A1; a1,B2" gives A1 and B2: the blank after ";" flushes nothing,
    // and a1 matches A1 because case is ignored.
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (current.empty()) return;
        // The cut comes before the comparison, so two entries that differ only after their 32nd
        // character count as one.
        if (current.size() > 32) current.resize(32);
        bool seen = false;
        for (const std::string& g : out)
            seen = seen || CTString::EqualsNoCase(g, current);
        if (!seen) out.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == ';' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
            flush();
        } else {
            current += c;
        }
    }
    // The last entry has no separator behind it and would be lost without this flush.
    flush();
    return out;
}

} // namespace

// --- Timers and audio ----------------------------------------------------------------------------

void TMailBoxIOForm::StopTimers() {
    // StopTimer and SayQueTimer are left running here; formClose stops them itself.
    QuestionTimer.stop();
    ToneMatchTimer.stop();
    RecordMessageTimer.stop();
    ResetTonesTimer.stop();
    StartGreetingTimer.stop();
    RXFaxTimer.stop();
    // CloseIn(0) cancels a pending close, so a method that wants the messenger to close has to
    // call CloseIn after StopTimers, not before. Once Stopping is set, the pending close is left
    // as it is.
    if (!Stopping) CloseIn(0);
}

// Sets or moves the one deadline for the close; a later call replaces the earlier one. After a
// final deadline, or once closeTimer has begun, further calls are ignored, so nothing can postpone
// the close.
void TMailBoxIOForm::CloseIn(std::int64_t ms, bool final) {
    if (CloseFinal) return;
    CloseFinal = final;
    CloseTimer.start(ms);
    // Zero means no close at all, not a close at once: the timer is started and stopped again
    // before it can fire.
    if (ms == 0) CloseTimer.stop();
}

// Silences both players and ends a running recording, but files and reports nothing. The form may
// be gone when this returns, so callers test their own token before they touch a member.
void TMailBoxIOForm::StopAudio() {
    const std::weak_ptr<bool> alive = token();
    try {
        StopTimers();
        if (Line) Line->IgnoreDisconnects(false);
        PcAudio->Stop();
        // The level and wave callbacks go before the recording is stopped, so that none of them
        // runs into the form while the recording is being closed.
        LineAudio->m_Callbacks.level = nullptr;
        LineAudio->m_Callbacks.waveInData = nullptr;
        if (LineAudio->IsRecording()) LineAudio->StopRecording();
        if (alive.expired()) return;
        LineAudio->Stop();
    } catch (...) {
    }
}

void TMailBoxIOForm::Stop() {
    if (Stopping) return;
    const std::weak_ptr<bool> alive = token();
    // Set before StopAudio, because StopTimers reads it and would otherwise cancel a close already
    // pending. It also turns a second Stop into a no-op.
    Stopping = true;
    ShowStatus("Stopping");
    StopAudio();
    if (alive.expired()) return;
    // A fax still coming in ends by itself once the line is gone, and its window then reports
    // the pages that came whole: the messenger waits for that report.
    CloseIn(FaxWindow && !DoneSet ? kFaxReportWaitMs : 3000);
}

void TMailBoxIOForm::StopButtonClick() {
    // The button only starts the timer, so the stopping runs in stopTimer half a second later and
    // not inside the click. StartFaxReceive takes the same route when it rejects a fax.
    StopTimer.start(500);
}

void TMailBoxIOForm::stopTimer() {
    const std::weak_ptr<bool> alive = token();
    try {
        StopTimer.stop();
        // rxFaxTimer tests this after it has pumped messages, so a stop that arrives during that
        // wait keeps the fax window from being opened.
        StopRequested = true;
        DebugLine("StopTimer");
        if (window_) {
            w_->StopButton->setEnabled(false);
            w_->IsFaxButton->setEnabled(false);
        }
        StopTimers();
        closeQuestionWindow();
        if (LineAudio->IsRecording()) LineAudio->StopRecording();
        if (alive.expired()) return;
        clearLineCallbacks();
        LineAudio->Stop();
        PcAudio->m_Callbacks.done = nullptr;
        PcAudio->Stop();
        // AbortFax detaches the fax window's reports, so this path does not wait for them. The
        // close is set before the owner is told, because the owner may destroy the form in that
        // call; nothing is touched afterwards, and no token test is needed.
        if (FaxWindow) {
            AbortFax();
            CloseIn(4000);
            ReportEvent(MailBoxIOEvent::Stopped, "");
            return;
        }
        ReportEvent(MailBoxIOEvent::Stopped, "");
        if (alive.expired()) return;
        CloseIn(4000);
        ShowStatus("Stopping");
    } catch (...) {
        // A failed step must not leave the messenger open, so the close is still scheduled, after
        // 2 seconds instead of 4.
        if (alive.expired()) return;
        CloseIn(2000);
    }
}

void TMailBoxIOForm::closeTimer() {
    const std::weak_ptr<bool> alive = token();
    try {
        // From here on CloseIn does nothing, so neither StopTimers in formClose nor a late event
        // can set a new deadline while the close runs.
        CloseFinal = true;
        CloseTimer.stop();
        ShowStatus("CloseTimer");
        LineAudio->m_Callbacks.done = nullptr;
        LineAudio->m_Callbacks.error = nullptr;
        LineAudio->m_Callbacks.level = nullptr;
        LineAudio->m_Callbacks.waveInData = nullptr;
        // In fax mode the players are left alone at this point; formClose stops them later in
        // either case.
        if (!FaxMode) {
            LineAudio->Stop();
            PcAudio->Stop();
        }
        // The note is added before Close, since formClose may still file the message and would
        // file it without the text. An existing note "x" becomes "x," followed by prompt 52; an
        // empty one gets no comma.
        if (HungUpAfterGreeting) {
            std::string note = RXCALL::FieldText(Call.Note);
            if (!note.empty()) note += ",";
            note += PromptText(52);
            RXCALL::SetField(Call.Note, note);
        }
        Close();
    } catch (...) {
        if (alive.expired()) return;
        // Cleared first, because CloseIn returns at once while it is set and the second attempt
        // would not be scheduled.
        CloseFinal = false;
        CloseIn(2000);
    }
}

// --- Finishing a message -------------------------------------------------------------------------

void TMailBoxIOForm::SetDone(int kind, const std::string& digits) {
    const std::weak_ptr<bool> alive = token();
    try {
        // Set before the work, so that formClose does not file the message again even if a step
        // below throws. StartFaxReceive clears it when the fax needs a record of its own after a
        // cut message.
        DoneSet = true;
        showImage1(false);
        Call.Kind = kind;
        // Without a list from outside, the form makes its own on first use and keeps it, because
        // ReportEvent adds the notifications for copies to the same list. Profile and notes are
        // set again on each use, as they may have changed.
        CMailBoxNotifies* list = Notifies;
        if (!list) {
            if (!ownNotifies_) ownNotifies_ = std::make_unique<CMailBoxNotifies>();
            ownNotifies_->SetProfile(Profile);
            ownNotifies_->Notes = Notes;
            list = ownNotifies_.get();
        }
        LinePlayerState player;
        player.TrimSilence = LineAudio->m_bTrimSilence;
        player.SilenceSeconds = LineAudio->m_nSilenceSeconds;
        player.CallerGone = callerGone();
        player.RecordedSound = LineAudio->RecordedSound();
        const bool kept = list->FinishMessage(&Call, Contact ? &*Contact : nullptr,
                                              platform::text::trim(digits), false, NotifySuppressed,
                                              RecordMode != 0, &EventTexts, &player, Mailbox);
        if (alive.expired()) return;
        if (kept) RunRemoteOptions(2, "0");
        if (alive.expired()) return;
        ShowStatus(list->Count() > 0 ? "Notifications added" : "Notification not added");
    } catch (...) {
        if (!alive.expired()) DebugLine("\t!E Set Done");
    }
}

// Files the message first and reports it second: the report reads the kind that SetDone puts into
// Call and may need the list it creates. The mailbox's flags then decide how the call goes on.
void TMailBoxIOForm::CallDone(int kind, const std::string& digits) {
    const std::weak_ptr<bool> alive = token();
    try {
        SetDone(kind, digits);
        if (alive.expired()) return;
        ReportEvent(MailBoxIOEvent::MessageTaken, "");
        if (alive.expired()) return;
        // Cleared after filing, which takes these texts, so that they do not turn up again in a
        // later message of the same call.
        EventTexts.clear();
        const std::int32_t flags = Mailbox ? Mailbox->RecordingFlags : kRecDoneHangUp;
        // The order decides when several flags are set: hanging up wins over the post link, and
        // the post link over waiting. Without a mailbox the flags are those for hanging up, so the
        // post link branch can use Mailbox without a test.
        if (flags & kRecDoneHangUp) {
            CloseIn(1000);
        } else if (flags & kRecDonePostLink) {
            GoToMailbox(Mailbox->PostLink);
            if (alive.expired()) return;
            StartGreetingTimer.start(GreetingDelay);
        } else if (flags & kRecDoneWait) {
            CloseIn(15000);
        } else {
            StartGreetingTimer.start(15000);
        }
    } catch (...) {
        if (!alive.expired()) DebugLine("\t!E Call Done");
    }
}

// --- Reports -------------------------------------------------------------------------------------

void TMailBoxIOForm::ReportEvent(MailBoxIOEvent event, const std::string& text) {
    // Noted even without an owner callback, since formClose uses it to tell whether a call with no
    // new file still needs a record.
    if (event == MailBoxIOEvent::MessageTaken) messageReported_ = true;
    if (!OwnerCallback) return;
    const std::weak_ptr<bool> alive = token();
    // Exceptions from the owner end here. The result is false once the owner has destroyed the
    // form during the call, and the caller must then return without touching a member.
    auto report = [&](MailBoxIOEvent e, const std::string& t) {
        try {
            OwnerCallback(e, t, OwnerData);
        } catch (...) {
        }
        return !alive.expired();
    };
    try {
        if (event != MailBoxIOEvent::MessageTaken) {
            report(event, text);
            return;
        }
        if (ListenOnly) return;
        const std::string original = RXCALL::FieldText(Call.MessageFile);
        const bool exists = !original.empty() && CTFile::FileExists(original);
        // For such a mailbox a call without a message file is reported as DropRecord in place of
        // MessageTaken.
        if (mailboxOtherFlag(kMbKeepOnlyWithMessage) && !exists) {
            ShowStatus("No message removing from list");
            report(MailBoxIOEvent::DropRecord, text);
            return;
        }
        bool reported = false;
        if (exists && Mailbox) {
            // Call is the one record for all reports: it is rewritten for each GUID, reported, and
            // put back after the loop. What it holds for a copy is valid only while that report
            // runs.
            const std::string originalNote = RXCALL::FieldText(Call.Note);
            const std::string originalGuid = RXCALL::FieldText(Call.MailBoxGUID);
            const std::vector<std::string> guids = guidList(Mailbox->CopyTo);
            int number = 0;
            for (const std::string& guid : guids) {
                // The number counts each entry, the own mailbox included. With "B;A" in mailbox A
                // and file m.wav, B gets c1-m.wav as MessageTaken and A then gets m.wav as
                // MessageCopy. If A is not in the list, it gets no report.
                ++number;
                if (CTString::EqualsNoCase(guid, Mailbox->GUID)) {
                    // The own mailbox's report names the recorded message, also after copies.
                    RXCALL::SetField(Call.MessageFile, original);
                    RXCALL::SetField(Call.Note, originalNote);
                    RXCALL::SetField(Call.MailBoxGUID, originalGuid);
                } else {
                    const std::string copy = platform::joinPath(
                        CTFile::FolderOf(original),
                        platform::safeFormat("c%d-%s", number, CTFile::NameOf(original)));
                    // A copy whose path the record cannot hold is not made: its record names
                    // no file rather than a cut path.
                    if (RXCALL::SetPath(Call.MessageFile, copy)) {
                        CTFile file;
                        file.Copy(original, copy);
                    } else {
                        AddEventText(RXCALL::PathTooLongText(copy));
                    }
                    RXCALL::SetField(Call.Note, "copied from " + Mailbox->Name);
                    // The copy's record belongs to its mailbox, so its notification does not
                    // take the place of the own mailbox's pending one.
                    RXCALL::SetField(Call.MailBoxGUID, guid);
                    CMailBoxNode* target =
                        MailboxTree ? MailboxTree->FindByGUID(guid) : FindMailboxByGUID(guid);
                    // A GUID that finds no mailbox still has its copy made and reported; only the
                    // notification is left out.
                    if (target) {
                        const std::string notice =
                            CallerName + "(copied from mailbox " + Mailbox->Name + ")";
                        bool notify = (target->NotifyFlags & kNotifyEveryCaller) ||
                                      ((target->NotifyFlags & kNotifyPhoneBookCallers) && Contact.has_value());
                        // The contact's own flag overrides both mailbox flags. NotifySuppressed,
                        // which ForwardCall sets, blocks the notification after that.
                        if (Contact && (Contact->Flags & kContactNeverNotify)) notify = false;
                        if (notify && NotifySuppressed == 0) {
                            CMailBoxNotifies* list = Notifies ? Notifies : ownNotifies_.get();
                            if (list &&
                                list->AddForMessage(target, &Call, false, notice, typedDigits())) {
                                ShowStatus("Spin-off notification added");
                            } else {
                                ShowStatus("NOT notifying: " + (list ? list->Reason : ""));
                            }
                        }
                    }
                }
                if (!report(number == 1 ? MailBoxIOEvent::MessageTaken
                                        : MailBoxIOEvent::MessageCopy,
                            guid))
                    return;
                reported = true;
            }
            RXCALL::SetField(Call.MessageFile, original);
            RXCALL::SetField(Call.Note, originalNote);
            RXCALL::SetField(Call.MailBoxGUID, originalGuid);
        }
        // Reached without a report when there is no file, no mailbox, or no GUID in CopyTo; the
        // message is then reported once, with Call unchanged.
        if (!reported) report(MailBoxIOEvent::MessageTaken, Mailbox ? Mailbox->GUID : "");
    } catch (...) {
    }
}

// --- Close ---------------------------------------------------------------------------------------

void TMailBoxIOForm::Close() {
    // Steps below can dispatch messages or call the owner, and either may ask for the close again;
    // the flag lets formClose run once.
    if (closing_) return;
    closing_ = true;
    formClose();
}

void TMailBoxIOForm::formClose() {
    const std::weak_ptr<bool> alive = token();
    try {
        StopTimers();
        if (Line) Line->IgnoreDisconnects(false);
        clearLineCallbacks();
        // A recording still running is closed first, so the message below has its file.
        LineAudio->m_Callbacks.level = nullptr;
        LineAudio->m_Callbacks.waveInData = nullptr;
        if (LineAudio->IsRecording()) LineAudio->StopRecording();
        if (alive.expired()) return;
        LineAudio->Stop();
        PcAudio->m_Callbacks.done = nullptr;
        PcAudio->Stop();
        closeQuestionWindow();
        FinishRemoteMessages();
        if (alive.expired()) return;
        if (LocalCall) askKeepSilenceSettings();
        // Files what no earlier step has filed, for instance when the caller hung up while
        // recording. The recording was stopped above, so its file is complete.
        if (!DoneSet && CurrentNode) {
            // A greeting or file being recorded over the phone is no message of the call.
            if (RemoteRecording) RXCALL::SetField(Call.MessageFile, "");
            // A caller who left a message and moved on to a mailbox where he left none: the
            // call was filed with its message, and files no second row.
            const bool nothingNew =
                messageReported_ && RXCALL::FieldText(Call.MessageFile).empty();
            if (!nothingNew) {
                SetDone(kRxVoice, typedDigits());
                if (alive.expired()) return;
                ReportEvent(MailBoxIOEvent::MessageTaken, "");
                if (alive.expired()) return;
            }
        }
    } catch (...) {
        // After a failure the close goes on: the timers are still stopped and the owner still gets
        // SessionClosed.
        if (alive.expired()) return;
    }
    // Stopped once more, because filing and reporting may have started some of them, and because
    // StopTimers leaves CloseTimer alone when Stopping or CloseFinal is set.
    for (platform::Timer* t :
         {&ResetTonesTimer, &StartGreetingTimer, &RecordMessageTimer, &CloseTimer, &RXFaxTimer,
          &ToneMatchTimer, &StopTimer, &QuestionTimer, &SayQueTimer})
        t->stop();
    if (window_) window_->hide();
    // Set before the report, so that the form already counts as closed while the owner handles it;
    // a keypad key still queued is then dropped.
    closed_ = true;
    ReportEvent(MailBoxIOEvent::SessionClosed, "Closing");
    if (alive.expired()) return;
    // The handle only names the call's media channel, which the fax session holds itself.
    CommHandle = -1;
}

void TMailBoxIOForm::formDestroy() {
    try {
        AddNote(244);
    } catch (...) {
    }
    // Expires the tokens before the players are stopped, so that a queued call or a method still
    // waiting further up the stack sees that the form is gone.
    alive_.reset();
    for (CPlayAudio* player : {LineAudio.get(), PcAudio.get(), ExtraPlayer.get()}) {
        if (!player) continue;
        // Emptied before Stop, so that stopping a player calls nothing back into the form. Each
        // Stop has its own try, and one that fails does not keep the next player from being
        // stopped.
        player->m_Callbacks = CPlayAudioCallbacks{};
        try {
            player->Stop();
        } catch (...) {
        }
    }
    ExtraPlayer.reset();
    Question.reset();
    Forward.reset();
}
