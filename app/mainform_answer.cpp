// The answer policy: each ring decides whether the call is answered now, later (the timed
// auto-answer) or not at all; the ring to answer on with the priority of who set it; the
// NumLock flash of a ring and the "Don't Answer" switch.

#include "app/mainform.h"

#include "app/appservices.h"
#include "app/numlock.h"

#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxform.h"
#include "mailbox/tags.h"
#include "platform/safeformat.h"
#include "telephony/audiopreset.h"
#include "telephony/playorsayque.h"
#include "telephony/ringpattern.h"

#include <QAction>
#include <QLabel>

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// The cast through unsigned char matters because std::tolower is undefined for negative values,
// which a plain char can hold for letters outside ASCII.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Looks only at the last four characters, in either case: "RING.WAV" gives ".wav" and matches. The
// length test comes first because size() - 4 would wrap around for a shorter path and substr would
// throw.
bool hasWavExtension(const std::string& path) {
    if (path.size() < 4) return false;
    return lowerCase(path.substr(path.size() - 4)) == ".wav";
}

} // namespace

// Expands the tags in a ring text with the current call's name and number. The name is lower-cased
// first, the number goes in as it is.
std::string TMainForm::ExpandCallerTags(const std::string& text) {
    // Caller ID is outside input: the tag expander puts name and number in as plain words.
    CCallerTags tags;
    tags.CallerName = lowerCase(Call.CallerNameText);
    tags.Number = Call.CallerNumberText;
    return tags.ExpandTags(text);
}

// Runs once per ring: counts it, moves the timed answer and hang-up, plays the ring sound and then
// decides whether to take the call. The count goes up before anything reads it, so the first ring
// is 1 in all the tests below. The first argument only governs the ring sound; the answer decision
// ignores it.
void TMainForm::AnswerPolicyRing(bool first) {
    FlashNumLock(false);
    ++Call.RingCount;
    // Only the first ring starts the notes afresh, so that entries of an earlier call don't mix
    // with this one. Later rings add to the same list.
    if (Call.RingCount == 1 && Notes && Notes->Count() > 0) {
        Notes->NotesFileName.clear();
        Notes->Clear();
        Note(1);
    }
    // The timed auto-answer: every ring moves the answer to "AutoTime" seconds after it.
    if (Call.AutoRecOn || Call.AutoFaxOn) {
        // An AutoTime of 0 turns the timed answer off, and test calls never get one.
        std::int64_t delay = Setup.ReadInt("AutoTime", "6");
        if (delay != 0 && !Call.TestCall) {
            // A distinctive ring adds half of DRRBLength to the delay. With the defaults that is 6
            // + 4 / 2.0 = 8; with a length of 3 the sum 7.5 is cut to 7.
            if (Call.Line && Call.Line->m_bDistinctiveRing)
                delay = std::int64_t(double(delay) + Setup.ReadInt("DRRBLength", "4") / 2.0);
            // The answer queued by the ring before is taken out first; otherwise the call would
            // still be answered at the earlier time.
            Call.CommandQueue.RemoveCode(CCmdQue::kAnswer);
            QueueLineCommand(delay, CCmdQue::kAnswer);
        }
    }
    // Cleared at the first ring, so the note about a missing sound can appear again for the next
    // call.
    if (Call.RingCount == 1) Call.RingSoundMissingNoted = false;
    if (first && Call.RingCount >= Setup.ReadInt("StartRing", "1")) {
        CAudioPreset preset(Setup.ReadString("AP_Ring", "Personal Sounds\\ring.wav"));
        // The preset's text has two meanings: ending in .wav it is a sound file and gets a path,
        // anything else is words to speak, with the caller tags expanded. Only the file form is
        // checked for existence below.
        const bool wave = hasWavExtension(preset.POS);
        preset.POS = wave ? SoundFilePath(preset.POS) : ExpandCallerTags(preset.POS);
        NoteText(12, preset.POS);
        if (preset.USE && !preset.POS.empty()) {
            // A missing sound is said once a call, not tried by the queue at every ring.
            if (!wave || CTFile::FileExists(preset.POS)) {
                PlayOrSayAnnounce(preset.Format(), 0, 5);
            } else if (!Call.RingSoundMissingNoted) {
                Call.RingSoundMissingNoted = true;
                NoteText(14, preset.POS);
            }
        }
    }
    AnswerHangupMenu->setText("Answer");
    TakeMessageMenu->setEnabled(true);
    BlockCallerMenu->setEnabled(true);
    // Each ring replaces the pending hang-up, so it falls due 20 seconds after the latest ring and
    // not after the first. A caller who gives up thus ends the call without a further event.
    Call.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    QueueLineCommand(20, CCmdQue::kHangUp);
    if (Call.RingCount == 1 && Setup.ReadInt("MonitorON", "0") != 0) {
        WakeScreenSaver();
        SetMonitorPower(true);
        Note(13);
        UpdateControls();
    }
    std::string text;
    bool answer = false;
    try {
        // The order of the cases is the rule: "Don't Answer" wins over everything, then a line
        // already answered, then a ring of 0 or less, which means never. In these three cases
        // answer stays false and only the status text differs.
        if (DontAnswerMenu->isChecked()) {
            text = platform::safeFormat(GetString(69), Call.RingCount);
        } else if (Call.Line && Call.Line->m_bAnswered) {
            text = platform::safeFormat(GetString(70), Call.RingCount);
        } else if (Call.RingToAnswer <= 0) {
            text = platform::safeFormat(GetString(66), Call.RingCount);
        } else {
            text = platform::safeFormat(GetString(68), Call.RingCount, Call.RingToAnswer);
            // With a ring of 1 the count is not looked at; the call is taken on a ring that finds
            // the caller ID already there.
            if (Call.RingToAnswer == 1) {
                answer = Call.GotCallerID;
            } else if (Call.RingCount >= Call.RingToAnswer) {
                // At or past the chosen ring, not exactly on it, so a ring to answer that is
                // lowered during the call still takes effect.
                answer = true;
            } else if (Setup.ReadInt("TollSave", "0") != 0 &&
                       Setup.ReadInt("TollRing", "2") == Call.RingCount &&
                       Call.NewMessageCount > 0) {
                // The toll saver answers early when new messages wait. With a ring of 4, TollRing
                // 2 and one new message the call is taken on ring 2; with no new message it waits
                // for ring 4. The ring must equal TollRing, and the case above comes first, so a
                // TollRing beyond the chosen ring has no effect.
                text = platform::safeFormat(GetString(67), Call.RingCount);
                answer = true;
            }
        }
    } catch (...) {
        // A failure while building the text or reading a setting means the call is not taken on
        // this ring; the status is still updated with whatever text was ready.
        answer = false;
    }
    NoteText(-1, text);
    SetStatus(text);
    if (answer) TakeMessageMenuClick();
}

// Sets the ring to answer on if the caller's priority is not below that of the last setter. After
// a ring pattern set it with 1, a request with 0 is refused and noted, while another with 1 is
// accepted. Priority -1 passes regardless and is then stored, so any later request of 0 or more
// passes too. A connected line keeps its values.
void TMainForm::ApplyAnswerRing(int ring, int priority) {
    if (Call.Line && Call.Line->IsConnected()) return;
    if (priority != -1 && priority < Call.RingPriority) {
        NoteText(62, std::to_string(ring));
        return;
    }
    const int old = Call.RingToAnswer;
    Call.RingToAnswer = ring;
    Call.RingPriority = priority;
    // Without a line the ring has still been stored above; only the panel says that it can't be
    // used yet.
    if (!Call.Line) {
        SetStatusPanel(0, "NA", 8);
        StatusPanelHint(0, "Ring to answer on but your not connected");
    } else if (DontAnswerMenu->isChecked()) {
        SetStatusPanel(0, "OFF", 8);
        StatusPanelHint(0, "Don't answer is enabled");
        Call.RingToAnswer = 0;
        Note(58);
    } else if (ring != 0) {
        const int tollRing = Setup.ReadInt("TollRing", "2");
        // The panel keeps showing the chosen ring and only the hint tells of the toll saver: with
        // a ring of 4 and TollRing 2 the panel reads 4 and the hint names ring 2.
        if (Setup.ReadInt("TollSave", "0") != 0 && Call.NewMessageCount > 0) {
            SetStatusPanel(0, std::to_string(ring), 6);
            // The hint names the ring the toll saver really answers on.
            StatusPanelHint(0, platform::safeFormat("Toll saver is active will answer on ring %d",
                                                    tollRing));
            Note(59);
        } else {
            SetStatusPanel(0, std::to_string(ring), 8);
            StatusPanelHint(0, "Default ring to answer on");
        }
    } else {
        SetStatusPanel(0, "Never", 8);
    }
    if (Call.RingToAnswer != old) {
        NoteText(15, platform::safeFormat("%d to %d", old, Call.RingToAnswer));
        Call.RingToAnswer = ring;
    }
}

// With false the light toggles each time, which makes the flash of a ring. With true it toggles
// only if it differs from Call.NumLockWasOn, which puts the remembered state back. Does nothing
// until ConnectAnswerControls has made the light.
void TMainForm::FlashNumLock(bool onlyWhenChanged) {
    if (Setup.ReadInt("FlashNumLock", "1") == 0 || !NumLock) return;
    if (!onlyWhenChanged || NumLock->IsOn() != Call.NumLockWasOn) NumLock->Toggle();
}

// For callers other than the menu item itself. setChecked does not emit triggered, so the
// follow-up has to be called here.
void TMainForm::DontAnswerMenuClick() {
    DontAnswerMenu->setChecked(!DontAnswerMenu->isChecked());
    DontAnswerChanged();
}

// Expects the check mark to be in its new state already. The scheduled ring is then requested with
// priority 0, and ApplyAnswerRing reads the check mark to choose what the panel shows.
void TMainForm::DontAnswerChanged() {
    AnswerButtonHint = DontAnswerMenu->isChecked() ? "Answer however Do Not Answer is enabled"
                                                   : "Answer the phone but don't take a message";
    UpdateControls();
    SetAnswerRing(ScheduledAnswerRing(), 0);
}

// An index without a panel is ignored; the test for negative values must come before the cast to
// an unsigned type.
void TMainForm::StatusPanelHint(int index, const std::string& hint) {
    if (index < 0 || index >= int(statusPanels_.size())) return;
    statusPanels_[std::size_t(index)]->setToolTip(QString::fromStdString(hint));
}

std::string TMainForm::StatusPanelHintText(int index) const {
    if (index < 0 || index >= int(statusPanels_.size())) return {};
    return statusPanels_[std::size_t(index)]->toolTip().toStdString();
}

void TMainForm::ConnectAnswerControls() {
    NumLock = MakeNumLockLight();
    // The item is checkable: its check mark has changed when it triggers.
    connect(DontAnswerMenu, &QAction::triggered, this, &TMainForm::DontAnswerChanged);
    connect(BlockCallerMenu, &QAction::triggered, this, &TMainForm::BlockCallerMenuClick);
    connect(RecordConversationMenu, &QAction::triggered, this,
            &TMainForm::RecordConversationMenuClick);
    connect(FamilyMessageMenu, &QAction::triggered, this, &TMainForm::FamilyMessageMenuClick);
    // This item is looked up by name and may be absent, in which case nothing is connected.
    if (Incoming().MenuItem("BlockMenu"))
        connect(Incoming().MenuItem("BlockMenu"), &QAction::triggered, this,
                &TMainForm::BlockCallerClick);
    MessengerWindowCloseTimer->setOnTimer([this] { MessengerWindowCloseTimerTimer(); });
}

// Installs the functions through which the rest of the main window reaches the answer code.
// LoadCallHistory is set only if nobody set it before; the other hooks are overwritten. The
// lambdas capture nothing and get the form as an argument, so they hold no pointer to a window.
void FillAnswerHooks(MainFormHooks& hooks) {
    // The history the calls are added to, read at start-up (a history not read is never saved
    // over).
    if (!hooks.LoadCallHistory)
        hooks.LoadCallHistory = [](TMainForm& f) {
            f.Incoming().LoadCallHistory(f.Incoming().CallHistoryFile(), false);
            f.Incoming().FillIncomingList(f.MailBoxForm ? f.MailBoxForm->SelectedGUID()
                                                        : std::string());
        };
    hooks.OnRing = [](TMainForm& f, bool first) { f.AnswerPolicyRing(first); };
    hooks.SetAnswerRing = [](TMainForm& f, int ring, int priority) {
        f.ApplyAnswerRing(ring, priority);
    };
    hooks.OnCallerID = [](TMainForm& f, bool present, const std::string& name,
                          const std::string& number) { f.CallerIDArrived(present, name, number); };
    hooks.StartCallRecord = [](TMainForm& f, const std::string& name, const std::string& number) {
        f.StartCallRecord(name, number);
    };
    hooks.StartMailboxSession = [](TMainForm& f, const std::string& name,
                                   const std::string& number, int mode, bool test) {
        f.StartMailboxSession(name, number, mode, test);
    };
    hooks.StartRecordConversation = [](TMainForm& f, const std::string& name,
                                       const std::string& number) {
        f.StartRecordConversation(name, number);
    };
    hooks.StartSession = [](TMainForm& f) { f.StartPlacedSession(); };
    hooks.MessengerEvent = [](TMainForm& f, MailBoxIOEvent event, const std::string& text) {
        f.OnSessionEvent(event, text);
    };
    hooks.MailBoxWindowEvent = [](TMainForm& f, MailBoxFormEvent event, const std::string& text,
                                  CMailBoxNode* mailbox) {
        return f.MailBoxWindowEvent(event, text, mailbox);
    };
}

// =============================================================================================
// Distinctive ring

void TMainForm::OnRingPatternCallback(int stage, RingPattern* record, void* user) {
    // The user pointer must be the TMainForm itself, as the cast cannot check it. Calls without
    // one, or during closing, are dropped.
    auto* form = static_cast<TMainForm*>(user);
    if (!form || form->closing_) return;
    // The engine's record is only valid during the call.
    std::optional<RingPattern> copy;
    if (record) copy = *record;
    form->OnRingPattern(stage, copy ? &*copy : nullptr);
}

// Stages below 98 report a matched pattern and act on the call; 98 and 99 only write the measured
// intervals to the notes. Exceptions end here and don't travel back into the caller.
void TMainForm::OnRingPattern(int stage, const RingPattern* data) {
    try {
        const auto& training = GetMainFormHooks().RingTrainingBlockLength;
        // Training is tested before the null check because its sample comes from the line when
        // there is one, so it works even if data is null. Returning here keeps a training ring
        // from changing the answer ring or hanging up.
        if (training && training(*this)) {
            // The measured sample goes to the training dialog, nothing else happens.
            const RingPattern* sample = Call.Line ? Call.Line->CurrentRingPattern() : data;
            if (stage == 98 && sample)
                if (const auto& take = GetMainFormHooks().RingTrainingSample) take(*this, *sample);
            return;
        }
        if (!data) {
            Note(9);
            return;
        }
        const std::string name = RecordText(data->Name);
        if (stage < 98) {
            NoteText(10, name);
            Call.PatternMatched = true;
            PatternName = name;
            PatternMailboxGUID = RecordText(data->MailboxGUID);
            // Never-answer wins over the fax flag, and both win over AnswerOnRing. A pattern with
            // none of these leaves the ring to answer as it is.
            if (data->Flags & RingPattern::kNeverAnswer) {
                Note(246);
                QueueLineCommand(0, CCmdQue::kHangUp);
            } else if (data->Flags & RingPattern::kFaxLine) {
                Note(11);
                RequestFaxReceive();
            } else if (data->AnswerOnRing != 0) {
                NoteText(247, std::to_string(data->AnswerOnRing));
                // A ring marked by EntryRingSet is kept; otherwise the pattern asks with priority
                // 1, above the 0 of the schedule.
                if (!Call.EntryRingSet) SetAnswerRing(data->AnswerOnRing, 1);
                // The pattern may be known only after the ring it asks for: with AnswerOnRing 2
                // and two rings counted, 2 >= 2 runs the ring step at once instead of waiting for
                // another ring.
                if (Call.RingCount >= Call.RingToAnswer) OnRing(false);
            } else {
                NoteText(248, std::to_string(Call.RingToAnswer));
            }
        } else if (stage == 98) {
            NoteText(264, platform::safeFormat("%d-%d-%d", data->Interval1, data->Interval2,
                                               data->Interval3));
        } else if (stage == 99) {
            // DRVariance is a percentage of the first interval, cut to a whole number: 20 with an
            // interval of 1234 gives 246. It is used only in the note.
            const int variance =
                int(Setup.ReadInt("DRVariance", "20") * 0.01 * double(data->Interval1));
            NoteText(263, platform::safeFormat("%s %d-%d-%d v=%d", name, data->Interval1,
                                               data->Interval2, data->Interval3, variance));
        }
    } catch (...) {
    }
}
