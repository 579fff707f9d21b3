// The answer policy: each ring decides whether the call is answered now, later (the timed
// auto-answer) or not at all; the ring to answer on with the priority of who set it; the
// numLock_ flash of a ring and the "Don't Answer" switch.

#include "app/maincall.h"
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

std::string lowerCase(std::string text) {
    // The character goes in as unsigned because std::tolower is undefined for negative values,
    // which a signed char above 127 would give.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Tells a sound file from text to be spoken. The length check must come first: on a shorter string
// size() - 4 would wrap round and substr would throw.
bool hasWavExtension(const std::string& path) {
    if (path.size() < 4) return false;
    return lowerCase(path.substr(path.size() - 4)) == ".wav";
}

} // namespace

std::string MainCall::ExpandCallerTags(const std::string& text) {
    // Caller ID is outside input: the tag expander puts name and number in as plain words.
    CCallerTags tags;
    tags.CallerName = lowerCase(state_.CallerNameText);
    tags.Number = state_.CallerNumberText;
    return tags.ExpandTags(text);
}

// Runs once a ring: restarts the timed commands, announces the ring, then decides whether to
// answer. The first flag matters only to the ring sound; the counting and the answer decision run
// either way.
void MainCall::AnswerPolicyRing(bool first) {
    FlashNumLock(false);
    ++state_.RingCount;
    if (state_.RingCount == 1 && window_.Notes() && window_.Notes()->Count() > 0) {
        window_.Notes()->NotesFileName.clear();
        window_.Notes()->Clear();
        window_.Note(1);
    }
    // The timed auto-answer: every ring moves the answer to "AutoTime" seconds after it.
    if (state_.AutoRecOn || state_.AutoFaxOn) {
        std::int64_t delay = window_.Setup().ReadInt("AutoTime", "6");
        if (delay != 0 && !state_.TestCall) {
            // Half of DRRBLength is added when distinctive ring is on, and the sum is cut to whole
            // seconds: 6 and 4 give 8, while 6 and 5 give 8.5 and so 8.
            if (state_.Line && state_.Line->m_bDistinctiveRing)
                delay =
                    std::int64_t(double(delay) + window_.Setup().ReadInt("DRRBLength", "4") / 2.0);
            // The answer queued by the previous ring has to go first, or it would come due while
            // the phone is still ringing.
            state_.CommandQueue.RemoveCode(CCmdQue::kAnswer);
            QueueLineCommand(delay, CCmdQue::kAnswer);
        }
    }
    if (state_.RingCount == 1) state_.RingSoundMissingNoted = false;
    if (first && state_.RingCount >= window_.Setup().ReadInt("StartRing", "1")) {
        CAudioPreset preset(window_.Setup().ReadString("AP_Ring", "Personal Sounds\\ring.wav"));
        const bool wave = hasWavExtension(preset.POS);
        // A .wav setting becomes a file path; anything else is text to be spoken, in which the
        // caller's name and number replace the tags.
        preset.POS = wave ? SoundFilePath(preset.POS) : ExpandCallerTags(preset.POS);
        window_.NoteText(12, preset.POS);
        if (preset.USE && !preset.POS.empty()) {
            // A missing sound is said once a call, not tried by the queue at every ring.
            if (!wave || CTFile::FileExists(preset.POS)) {
                PlayOrSayAnnounce(preset.Format(), 0, 5);
            } else if (!state_.RingSoundMissingNoted) {
                state_.RingSoundMissingNoted = true;
                window_.NoteText(14, preset.POS);
            }
        }
    }
    menu_.AnswerHangupMenu->setText("Answer");
    menu_.TakeMessageMenu->setEnabled(true);
    menu_.BlockCallerMenu->setEnabled(true);
    // Each ring pushes the hang-up back to 20 seconds from now, so it comes due only after the
    // ringing has stopped for that long.
    state_.CommandQueue.RemoveCode(CCmdQue::kHangUp);
    QueueLineCommand(20, CCmdQue::kHangUp);
    if (state_.RingCount == 1 && window_.Setup().ReadInt("MonitorON", "0") != 0) {
        WakeScreenSaver();
        SetMonitorPower(true);
        window_.Note(13);
        window_.UpdateControls();
    }
    std::string text;
    bool answer = false;
    // If a setting or a text format throws, the call is left ringing: answer falls back to false
    // and the status shows whatever text was built before.
    try {
        // The order sets precedence: the "Don't Answer" switch beats everything, then a line
        // already answered, then a ring setting of zero or less, which means never.
        if (menu_.DontAnswerMenu->isChecked()) {
            text = platform::safeFormat(window_.GetString(69), state_.RingCount);
        } else if (state_.Line && state_.Line->m_bAnswered) {
            text = platform::safeFormat(window_.GetString(70), state_.RingCount);
        } else if (state_.RingToAnswer <= 0) {
            text = platform::safeFormat(window_.GetString(66), state_.RingCount);
        } else {
            text =
                platform::safeFormat(window_.GetString(68), state_.RingCount, state_.RingToAnswer);
            // A setting of 1 does not look at the ring count: the call is taken only once caller
            // ID has arrived, so the caller is known when the messenger starts.
            if (state_.RingToAnswer == 1) {
                answer = state_.GotCallerID;
            } else if (state_.RingCount >= state_.RingToAnswer) {
                answer = true;
            } else if (window_.Setup().ReadInt("TollSave", "0") != 0 &&
                       window_.Setup().ReadInt("TollRing", "2") == state_.RingCount &&
                       state_.NewMessageCount > 0) {
                // The toll saver answers early when new messages wait. With RingToAnswer 4,
                // TollRing 2 and one new message, ring 2 answers; with no new message, rings 2 and
                // 3 pass and ring 4 answers.
                text = platform::safeFormat(window_.GetString(67), state_.RingCount);
                answer = true;
            }
        }
    } catch (...) {
        answer = false;
    }
    window_.NoteText(-1, text);
    window_.SetStatus(text);
    // Comes last, after the note and status are written, because taking the message changes the
    // state this text was built from.
    if (answer) TakeMessageMenuClick();
}

// Does nothing once the line is connected, since the ring to answer on no longer matters for that
// call.
void MainCall::ApplyAnswerRing(int ring, int priority) {
    if (state_.Line && state_.Line->IsConnected()) return;
    // A lower priority than the stored one is noted and refused; an equal or higher one replaces
    // it. So a matched ring pattern (1) overrides the schedule (0), but not the other way round.
    // Priority -1 gets past the check and, once stored, lets any later priority of -1 or above in.
    if (priority != -1 && priority < state_.RingPriority) {
        window_.NoteText(62, std::to_string(ring));
        return;
    }
    const int old = state_.RingToAnswer;
    state_.RingToAnswer = ring;
    state_.RingPriority = priority;
    // The ring is already stored at this point, so it applies when a line is opened later; only
    // the panel shows that there is none.
    if (!state_.Line) {
        window_.SetStatusPanel(0, "NA", 8);
        window_.StatusPanelHint(0, "Ring to answer on but your not connected");
    } else if (menu_.DontAnswerMenu->isChecked()) {
        window_.SetStatusPanel(0, "OFF", 8);
        window_.StatusPanelHint(0, "Don't answer is enabled");
        state_.RingToAnswer = 0;
        window_.Note(58);
    } else if (ring != 0) {
        const int tollRing = window_.Setup().ReadInt("TollRing", "2");
        if (window_.Setup().ReadInt("TollSave", "0") != 0 && state_.NewMessageCount > 0) {
            window_.SetStatusPanel(0, std::to_string(ring), 6);
            // The hint names the ring the toll saver really answers on.
            window_.StatusPanelHint(
                0, platform::safeFormat("Toll saver is active will answer on ring %d", tollRing));
            window_.Note(59);
        } else {
            window_.SetStatusPanel(0, std::to_string(ring), 8);
            window_.StatusPanelHint(0, "Default ring to answer on");
        }
    } else {
        window_.SetStatusPanel(0, "Never", 8);
    }
    if (state_.RingToAnswer != old) {
        window_.NoteText(15, platform::safeFormat("%d to %d", old, state_.RingToAnswer));
        state_.RingToAnswer = ring;
    }
}

void MainCall::FlashNumLock(bool onlyWhenChanged) {
    if (window_.Setup().ReadInt("FlashNumLock", "1") == 0 || !numLock_) return;
    // With false the light flips at every ring. With true it flips only if it differs from
    // NumLockWasOn, which puts it back after an odd number of flips and leaves it alone after an
    // even one.
    if (!onlyWhenChanged || numLock_->IsOn() != state_.NumLockWasOn) numLock_->Toggle();
}

void MainCall::DontAnswerMenuClick() {
    menu_.DontAnswerMenu->setChecked(!menu_.DontAnswerMenu->isChecked());
    // Needed because setChecked does not emit triggered, so the connected handler does not run for
    // a change made here.
    DontAnswerChanged();
}

void MainCall::DontAnswerChanged() {
    answerButtonHint_ = menu_.DontAnswerMenu->isChecked()
                            ? "Answer however Do Not Answer is enabled"
                            : "Answer the phone but don't take a message";
    window_.UpdateControls();
    // The ring is worked out afresh from the schedule and passed with priority 0, so it gives way
    // to one set with a higher priority.
    SetAnswerRing(ScheduledAnswerRing(), 0);
}

// Must run before the first ring, as the policy uses the menu pointers without checking them, and
// only once, since a second call would connect each item twice.
void MainCall::ConnectAnswerControls(const Controls& controls) {
    menu_ = controls;
    numLock_ = MakeNumLockLight();
    // The item is checkable: its check mark has changed when it triggers.
    QObject::connect(menu_.DontAnswerMenu, &QAction::triggered, &window_,
                     [this] { DontAnswerChanged(); });
    // The connections last as long as window_ but the lambdas hold a bare this, so the MainCall
    // has to exist for as long as these items can be triggered.
    QObject::connect(menu_.BlockCallerMenu, &QAction::triggered, &window_,
                     [this] { BlockCallerMenuClick(); });
    QObject::connect(menu_.RecordConversationMenu, &QAction::triggered, &window_,
                     [this] { RecordConversationMenuClick(); });
    QObject::connect(menu_.FamilyMessageMenu, &QAction::triggered, &window_,
                     [this] { FamilyMessageMenuClick(); });
    if (window_.Incoming().MenuItem("BlockMenu"))
        QObject::connect(window_.Incoming().MenuItem("BlockMenu"), &QAction::triggered, &window_,
                         [this] { BlockCallerClick(); });
}

void MainCall::SetNumLock(std::unique_ptr<NumLockLight> light) {
    // Takes ownership, and null turns the flashing off. Call it after ConnectAnswerControls, which
    // puts in its own light.
    numLock_ = std::move(light);
}

// =============================================================================================
// Distinctive ring

void MainCall::OnRingPatternCallback(int stage, RingPattern* record, void* user) {
    auto* form = static_cast<MainCall*>(user);
    // During shutdown the engine's stages are dropped, so no handler touches a window that is
    // being taken down.
    if (!form || form->window_.ShuttingDown()) return;
    // The engine's record is only valid during the call.
    std::optional<RingPattern> copy;
    if (record) copy = *record;
    form->OnRingPattern(stage, copy ? &*copy : nullptr);
}

void MainCall::OnRingPattern(int stage, const RingPattern* data) {
    // Anything thrown is caught here, so that no exception travels back into the engine that made
    // the callback.
    try {
        const auto& training = window_.Links().RingTrainingBlockLength;
        if (training && training(window_)) {
            // The measured sample goes to the training dialog, nothing else happens.
            const RingPattern* sample = state_.Line ? state_.Line->CurrentRingPattern() : data;
            if (stage == 98 && sample)
                if (const auto& take = window_.Links().RingTrainingSample)
                    take(window_, *sample);
            return;
        }
        // A null record at any stage only leaves a note; the ring to answer on and the pattern
        // fields stay as they were.
        if (!data) {
            window_.Note(9);
            return;
        }
        const std::string name = RecordText(data->Name);
        if (stage < 98) {
            window_.NoteText(10, name);
            state_.PatternMatched = true;
            patternName_ = name;
            patternMailboxGUID_ = RecordText(data->MailboxGUID);
            // The pattern's flags are tried in order: never answer wins over fax line, and both
            // win over its own ring number. The hang-up is queued with no delay instead of being
            // run inside the engine's callback.
            if (data->Flags & RingPattern::kNeverAnswer) {
                window_.Note(246);
                QueueLineCommand(0, CCmdQue::kHangUp);
            } else if (data->Flags & RingPattern::kFaxLine) {
                window_.Note(11);
                RequestFaxReceive();
            } else if (data->AnswerOnRing != 0) {
                window_.NoteText(247, std::to_string(data->AnswerOnRing));
                // A nonzero EntryRingSet keeps the ring already chosen. The result can come after
                // the wanted ring has passed: with AnswerOnRing 2 at ring 3, the policy is run
                // again at once instead of waiting for another ring.
                if (!state_.EntryRingSet) SetAnswerRing(data->AnswerOnRing, 1);
                if (state_.RingCount >= state_.RingToAnswer) OnRing(false);
            } else {
                window_.NoteText(248, std::to_string(state_.RingToAnswer));
            }
        } else if (stage == 98) {
            window_.NoteText(264, platform::safeFormat("%d-%d-%d", data->Interval1, data->Interval2,
                                                       data->Interval3));
        } else if (stage == 99) {
            // DRVariance is a percentage of the first interval, cut to a whole number: 20 with an
            // interval of 2018 gives 403. It is used here only for the note.
            const int variance =
                int(window_.Setup().ReadInt("DRVariance", "20") * 0.01 * double(data->Interval1));
            window_.NoteText(263, platform::safeFormat("%s %d-%d-%d v=%d", name, data->Interval1,
                                                       data->Interval2, data->Interval3, variance));
        }
    } catch (...) {
    }
}
