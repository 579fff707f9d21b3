// The messenger's recording: the record timer, recording for the automation method, the
// player's reports while recording, the level graph and the silence controls.

#include "mailbox/mailboxioform.h"

#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxioform_window.h"
#include "mailbox/mailboxnode.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"

#include <QPainter>
#include <QPixmap>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every callback below gets the pointer that setupRecording stored in m_pUser. The cast is
// unchecked, so these functions may only be installed on a player whose m_pUser is a messenger.
TMailBoxIOForm* formOf(void* user) {
    return static_cast<TMailBoxIOForm*>(user);
}

void recordDone(void* user, int reason) {
    // The player reports from inside its close; the messenger acts once the player is out of it.
    TMailBoxIOForm* form = formOf(user);
    // The posted task can run after the messenger is destroyed. The raw pointer is therefore used
    // only once this weak token shows that it is still alive.
    std::weak_ptr<bool> alive = form->Alive();
    platform::clock().post([form, alive, reason] {
        if (!alive.expired()) form->OnRecordDone(reason);
    });
}

void playError(void* user, int, int, const std::string& text) {
    formOf(user)->OnPlayError(text);
}

// Unlike recordDone, this report is not posted: OnRecordLevel runs inside the player's own call.
void recordLevel(void* user, int value) {
    formOf(user)->OnRecordLevel(value);
}

void recordData(void* user, const std::uint8_t* bytes, std::uint32_t count) {
    formOf(user)->OnRecordData(bytes, count);
}

} // namespace

// Without a line, or on a local call, this is false, so such recordings are never refused for a
// missing connection.
bool TMailBoxIOForm::callerGone() const {
    return Line && !LocalCall && !Line->IsConnected();
}

// --- Message files -------------------------------------------------------------------------------

std::string TMailBoxIOForm::newMessageFile(std::string* error) {
    const std::string folder = platform::joinPath(
        ProgramFolder.empty() ? platform::programFolder() : ProgramFolder, "Messages");
    platform::makeFolders(folder);
    const std::string base =
        platform::safeFormat("msg%ld", static_cast<long>(platform::clock().unixTime()));
    // Two recordings in one second (two profiles, or an automation recording beside a call)
    // must not share a file: the name is taken by creating the file, the next free one on a
    // collision.
    for (int n = 0; n < 10000; ++n) {
        // The first try has no number and later ones append it to the time: msg1700000000.wav,
        // then msg17000000001.wav, and so on.
        const std::string path =
            platform::joinPath(folder, base + (n ? std::to_string(n) : std::string()) + ".wav");
        // O_CREAT with O_EXCL makes the existence check and the creation one atomic step. The
        // empty file stays behind as the claim on the name until the recording fills it or a
        // failed start removes it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any failure other than a taken name, such as a missing folder or denied access, would
        // meet the next number too, so the search ends here. A path is returned even then, so
        // callers must judge success by the error text.
        if (errno != EEXIST) {
            if (error) *error = platform::safeFormat("%s: %s", path, std::strerror(errno));
            return path;
        }
    }
    if (error) *error = "no free message file name";
    return platform::joinPath(folder, base + ".wav");
}

// Prepares the player for a recording, on top of whatever its last use left in these fields. The
// silence length is not among them: the caller sets m_nSilenceSeconds beforehand or accepts the
// value already there.
void TMailBoxIOForm::setupRecording(CPlayAudio& player, bool silence, bool trim, bool monitorOnly) {
    player.m_Profile = Profile;
    player.m_nWaveOutId = LinePlayDevice;
    player.m_nWaveInId = LineRecordDevice;
    player.m_bPhoneLine = true;
    player.m_pUser = this;
    player.m_bSilenceDetect = silence;
    player.m_bTrimSilence = trim;
    player.m_bMonitorOnly = monitorOnly;
    player.m_Callbacks.done = &recordDone;
    player.m_Callbacks.error = &playError;
    player.m_Callbacks.level = &recordLevel;
    player.m_Callbacks.waveInData = &recordData;
}

// Called only after StartRecording has succeeded, so these notes describe a recording that is
// really running.
void TMailBoxIOForm::startRecordNotes(const std::string& file, bool silence, bool trim,
                                      std::int32_t maxSeconds) {
    AddNote(254);
    AddNoteFormat(255, file);
    if (silence) {
        AddNoteFormat(256, std::to_string(LineAudio->m_nSilenceSeconds));
    } else {
        AddNote(257);
    }
    if (Line && Line->m_bIgnoreDisconnects) AddNote(258);
    if (trim) AddNoteFormat(262, std::to_string(LineAudio->m_nSilenceSeconds));
    AddNoteFormat(259, std::to_string(maxSeconds));
}

// --- The record timer ----------------------------------------------------------------------------

void TMailBoxIOForm::recordMessageTimer() {
    // Playing the beep, starting the player and sleeping can each end with this messenger
    // destroyed. After each of them the token is tested before any member is touched, and the
    // catch block does the same.
    const std::weak_ptr<bool> alive = token();
    try {
        RecordMessageTimer.stop();
        if (Stopping || closing_) return;
        // With recording turned off the call is finished as a voice call at once, before either
        // player or the line is touched.
        if (RecordChoice == 0) {
            AddNote(293);
            CallDone(kRxVoice, "");
            return;
        }
        showImage1(true);
        const std::int32_t recordingFlags = Mailbox ? Mailbox->RecordingFlags : 0;
        bool silence = (recordingFlags & kRecSilenceDetection) != 0;
        bool ignoring = false;
        if (Line) {
            // When disconnects are ignored, a hang-up no longer ends the recording, so silence
            // detection is forced on. Otherwise it would run on to the time limit.
            ignoring = (recordingFlags & kRecSilenceOnly) != 0;
            Line->IgnoreDisconnects(ignoring);
            if (ignoring) silence = true;
        }
        PcAudio->Stop();
        // The callbacks go before the stop, so that ending the earlier playback is not reported to
        // its old handlers as a normal finish.
        clearLineCallbacks();
        LineAudio->Stop();
        const bool trim = (recordingFlags & kRecTrimSilence) != 0;
        std::int32_t maxSeconds = Mailbox ? Mailbox->MaxRecord : 240;
        bool monitorOnly = false;

        // Forwarding takes precedence over RecordMode, and both skip the beep. Their limits of
        // 3600 and 14400 seconds, one and four hours, replace the mailbox's own.
        if (Forward) {
            monitorOnly = Forward->SilenceDetection != 1;
            Forward->StartTime = static_cast<std::int32_t>(platform::clock().unixTime());
            ShowStatus("monitoring forwarded call");
            LineAudio->m_nSilenceSeconds = Settings.ReadInt("FwdSilence", "45");
            maxSeconds = 3600;
        } else if (RecordMode != 0) {
            AddNote(289);
            // This overrides the mailbox flags handled above: neither silence nor a hang-up ends
            // the recording, which leaves the time limit or an explicit stop.
            if (RecordMode & kRecordNoSilence) {
                silence = false;
                if (Line) Line->IgnoreDisconnects(true);
                AddNote(290);
            }
            maxSeconds = 14400;
        } else {
            LineAudio->m_nSilenceSeconds = Settings.ReadInt("Silence", "8");
            if (mailboxOtherFlag(kMbNoBeepAfterGreeting)) {
                AddNote(278);
                ShowStatus("Not playing beep");
            } else {
                ShowStatus("playing beep");
                AddNoteFormat(276, LineAudio->m_BeepFile);
                // The recording settings are applied only after the beep, so the end of the beep
                // cannot arrive as the end of a recording.
                setupLinePlayer();
                LineAudio->PlayBeep();
                if (alive.expired()) return;
                if (Stopping || closing_) return;
            }
        }
        if (callerGone()) {
            // Gone during the beep (its disconnect ignored or still to come): a recording
            // would only take the dead line's silence.
            AddNoteFormat(-1, "The caller hung up before the recording");
            Stop();
            return;
        }
        setupRecording(*LineAudio, silence, trim, monitorOnly);

        ShowStatus("Recording message");
        std::string error;
        std::string file;
        if (monitorOnly) {
            // Monitoring writes nothing. The name is one no recording takes, so the player's trim
            // or the message's end can never delete another call's message of the same second.
            file = platform::joinPath(
                platform::joinPath(ProgramFolder, "Messages"),
                platform::safeFormat("msg%ld-monitor.wav",
                                     static_cast<long>(platform::clock().unixTime())));
        } else {
            file = newMessageFile(&error);
        }
        // An earlier error from newMessageFile is kept, since it is the first cause. The path
        // error is used only when the name itself was obtained but does not fit the call record.
        if (!RXCALL::SetPath(Call.MessageFile, file) && error.empty())
            error = RXCALL::PathTooLongText(file);
        // An error found so far skips the player altogether and falls through to the failure steps
        // below.
        const bool started = error.empty() && LineAudio->StartRecording(file, maxSeconds);
        if (alive.expired()) return;
        if (started) {
            startRecordNotes(file, silence, trim, maxSeconds);
            if (EchoRecording) LineAudio->OpenListenDevice(PcPlayDevice);
            return;
        }
        // Removes the empty file that newMessageFile created to claim the name. A file that
        // already holds data is kept, and monitoring created none.
        if (!monitorOnly && CTFile::FileSize(file) == 0) ::unlink(file.c_str());
        const std::string text = (RecordMode != 0 && !FaxMode) ? PromptText(60) : PromptText(61);
        AddEventText(text);
        // LastError is asked only when no error was found before the player was started; otherwise
        // it could describe something unrelated.
        ShowStatus(
            platform::safeFormat("%s %s", text, error.empty() ? LineAudio->LastError() : error));
        platform::clock().sleep(4000);
        if (alive.expired()) return;
        StopTimer.start(500);
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\tE RecordMessageTimer");
        CloseIn(2000);
    }
}

// Records for the automation method: no beep, no trimming, and the caller's time limit in place of
// the mailbox's. False means the messenger is gone or an exception was caught. A recording that
// fails to start still returns true, after showing the error and scheduling the close.
bool TMailBoxIOForm::RecordMessage(const std::string& path, std::int32_t maxSeconds,
                                   bool silenceFlag) {
    const std::weak_ptr<bool> alive = token();
    try {
        RecordMessageTimer.stop();
        bool ignoring = false;
        if (Line) {
            // The mailbox's silence-only flag outranks the caller's silenceFlag, for with
            // disconnects ignored silence must be able to end the recording.
            ignoring = Mailbox && (Mailbox->RecordingFlags & kRecSilenceOnly);
            Line->IgnoreDisconnects(ignoring);
        }
        clearLineCallbacks();
        LineAudio->Stop();
        PcAudio->Stop();
        const bool silence = ignoring ? true : silenceFlag;
        setupRecording(*LineAudio, silence, false, false);
        ShowStatus("COM Recording message");
        std::string error;
        const std::string file = path.empty() ? newMessageFile(&error) : path;
        if (!RXCALL::SetPath(Call.MessageFile, file) && error.empty())
            error = RXCALL::PathTooLongText(file);
        // Clients are told before the player starts, and their handlers may destroy the messenger,
        // hence the test that follows.
        FireAutomationRecordStart();
        if (alive.expired()) return false;
        const bool started = error.empty() && LineAudio->StartRecording(file, maxSeconds);
        if (alive.expired()) return false;
        if (started) {
            startRecordNotes(file, silence, false, maxSeconds);
        } else {
            // Only a file named and created here is removed. A path supplied by the caller is left
            // alone, even when empty.
            if (path.empty() && CTFile::FileSize(file) == 0) ::unlink(file.c_str());
            const std::string text =
                "Failed rec. " + (error.empty() ? LineAudio->LastError() : error);
            AddEventText(text);
            ShowStatus(text);
            platform::clock().sleep(1000);
            if (alive.expired()) return false;
            CloseIn(1000);
        }
        if (EchoRecording && started) LineAudio->OpenListenDevice(PcPlayDevice);
        return true;
    } catch (...) {
        if (alive.expired()) return false;
        DebugLine("\tE COM Record Message");
        CloseIn(2000);
        return false;
    }
}

// --- The player's reports ------------------------------------------------------------------------

void TMailBoxIOForm::OnRecordDone(int reason) {
    const std::weak_ptr<bool> alive = token();
    // The automation clients hear of the end of a recording once, not of the player's later
    // stops.
    if (reason == CPlayAudio::kRecordingClosed) {
        // An exception from a client's handler is dropped here so that it cannot keep the call
        // from being finished below.
        try {
            FireAutomationRecordDone();
        } catch (...) {
        }
    }
    if (alive.expired()) return;
    try {
        // A stopped or closing messenger takes no next step (another mailbox, a question, a
        // greeting would cancel the close); the close finishes the call.
        if (StopRequested || closing_) {
            // A close already scheduled keeps its time; a late report from the player must not
            // push it back.
            if (!closing_ && !CloseTimer.running()) CloseIn(4000);
            return;
        }
        if (Ending) {
            CloseIn(6000);
            return;
        }
        // The stopping and ending cases above react to any reason, but the steps from here on
        // belong to a closed recording only.
        if (reason != CPlayAudio::kRecordingClosed) return;
        // The recording is over: what plays next (the beep, a prompt) reports elsewhere.
        clearLineCallbacks();
        AddNote(203);
        ShowStatus("Done recording message");
        if (RemoteRecording) {
            OnRemoteRecordingDone();
            return;
        }
        if (Forward) {
            if (UseSpeech) PlaySayXS(PromptText(2), false);
            if (alive.expired()) return;
            CloseIn(4000);
            SetDone(kRxVoice, typedDigits());
            if (alive.expired()) return;
            // The close sees the call finished and would not report it: the monitored
            // conversation is filed here.
            ReportEvent(MailBoxIOEvent::MessageTaken, "");
            return;
        }
        // The closing beep is left out in any RecordMode, and otherwise when the mailbox flag says
        // so. All three branches then finish through CallDone with the digits typed so far.
        if (RecordMode != 0) {
            AddNote(279);
        } else if (mailboxOtherFlag(kMbNoBeepAfterRecording)) {
            AddNote(277);
        } else {
            AddNoteFormat(276, LineAudio->m_BeepFile);
            LineAudio->PlayBeep();
            if (alive.expired()) return;
        }
        CallDone(kRxVoice, typedDigits());
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E OnRecordDone");
        CloseIn(3000);
    }
}

// A set done callback is the sign that the player's end is being waited for. Without one the error
// is only noted and the call takes no step.
void TMailBoxIOForm::OnPlayError(const std::string& text) {
    AddNoteFormat(-1, text);
    if (LineAudio->m_Callbacks.done) DoOnGreetingDone(false);
}

// Zero and above report silence, -1 means recording and -2 resampling. Other negative values leave
// the text empty, so the status is cleared apart from the adjusting hint.
void TMailBoxIOForm::OnRecordLevel(int n) {
    std::string text;
    if (n == 0 || n == 1) AddNoteFormat(261, std::to_string(n));
    if (n >= 0) {
        text = "Silence detected " + std::to_string(n);
        if (Forward && n <= 3 && !QuestionWindow && !QuestionTimer.running())
            AskQuestion(PromptText(26), PromptText(27), 35, false, -1);
    } else if (n == -2) {
        text = "Resampling";
    } else if (n == -1) {
        text = "Recording message";
        // This is a starts-with test. Repeated reports do not set the status again, even when the
        // adjusting hint follows the text.
        if (status_.rfind(text, 0) == 0) return;
    }
    if (AdjustingSilence) text += " (Adjusting press stop when finished)";
    ShowStatus(text);
}

// Draws one buffer of 16-bit samples as a trace, applies the stop rule to it and refreshes the
// time display. An odd last byte is ignored.
void TMailBoxIOForm::OnRecordData(const std::uint8_t* data, std::uint32_t count) {
    const int width = kLevelWidth;
    const int half = kLevelHeight / 2;
    image1_.fill(Qt::black);
    QPainter painter(&image1_);
    painter.setPen(Qt::white);
    const std::uint32_t samples = count / 2;
    // Samples per column, rounded: 800 samples on a width of 200 give 4. With fewer samples than
    // half the width it is 0, and every sample is drawn.
    const std::uint32_t k = static_cast<std::uint32_t>(std::lround(double(samples) / width));
    int column = 0;
    QPoint last(0, half);
    // One below the lowest 16-bit value, so the first sample always counts as louder and is drawn.
    int largest = -32769;
    std::uint32_t sinceLast = 0;
    const bool havePeak = LineAudio->m_nMaxPeak > 0;
    // The threshold is a percentage of the upper half. With a half height of 50 and a threshold of
    // 10, the line lies at 50 - 5 = 45.
    const int lineY = half - static_cast<int>(std::lround(half * LineAudio->m_nThreshold / 100.0));
    int drawn = 0;
    bool anyAtOrBelow = false;
    for (std::uint32_t i = 0; i < samples && column < width; ++i) {
        // Joins the low byte and the high byte, then reads them as signed: 0x00 followed by 0x80
        // becomes -32768.
        const int sample =
            std::int16_t(std::uint16_t(data[2 * i] | (std::uint16_t(data[2 * i + 1]) << 8)));
        ++sinceLast;
        const bool louder = sample > largest;
        if (louder) largest = sample;
        // A column is drawn after k samples, or at once for a new maximum of the buffer, so that
        // peaks are not skipped. Those extra columns can fill the width before the buffer ends,
        // and the rest is then not drawn.
        if (sinceLast < k && !louder) continue;
        sinceLast = 0;
        ++column;
        const int y = half - static_cast<int>(std::lround(half * double(sample) / 32767.0));
        const QPoint point(column, y);
        painter.drawLine(last, point);
        last = point;
        // Only the drawn samples count for the stop rule, not the start at half height.
        ++drawn;
        // Rows count downwards, so a larger y is a quieter sample. With the line at 45, a zero
        // sample at 50 is below it and clears the buffer of the stop rule.
        if (y >= lineY) anyAtOrBelow = true;
    }
    // Until the player has a peak above zero, no line is drawn and the stop rule stays off.
    if (havePeak) {
        painter.setPen(Qt::red);
        painter.drawLine(0, lineY, width - 1, lineY);
        // A trace wholly above the threshold line is a line that carries no voice (a stuck
        // level): the call is stopped.
        if (drawn > 0 && !anyAtOrBelow && !StopTimer.running()) StopTimer.start(1000);
    }
    painter.end();
    if (window_) w_->Image1->setPixmap(QPixmap::fromImage(image1_));
    const std::int32_t seconds = LineAudio->RecordedSeconds();
    // For example, 3725 seconds show as 1:2:05; only the seconds are padded.
    setPanel1(platform::safeFormat("Record Time:%d:%d:%02d", seconds / 3600, (seconds / 60) % 60,
                                   seconds % 60));
    // Handed over with each buffer, so a change made by the silence controls reaches the player
    // while it is recording.
    LineAudio->m_bAdjusting = AdjustingSilence;
}

// --- Silence controls ----------------------------------------------------------------------------

void TMailBoxIOForm::SensitivityTrackBarChange(int position) {
    // The scale is reversed: position 90 gives a threshold of 10. The clamp keeps the threshold
    // between 1 and 50, so it never reaches zero.
    sensitivity_ = std::clamp(position, 50, 99);
    LineAudio->SetSilenceThreshold(100 - sensitivity_);
    if (window_) w_->SilencePositionLabel->setText(QString::number(100 - sensitivity_));
    AdjustingSilence = true;
}

// Entries 0 to 10 stand for 5 to 15 seconds; an index outside them, such as -1 for no selection,
// changes nothing.
void TMailBoxIOForm::SilenceTimoutComboBoxChange(int index) {
    if (index < 0 || index > 10) return;
    timeoutIndex_ = index;
    LineAudio->m_nSilenceSeconds = index + 5;
    AdjustingSilence = true;
}

// Asks only if a control differs from the stored settings, whose defaults are position 90 and 8
// seconds (index 3). On a refusal nothing is written, and the next ordinary message recording
// reads the stored silence length again.
void TMailBoxIOForm::askKeepSilenceSettings() {
    const int savedPosition = Settings.ReadInt("Sensitivity3", "90");
    const int savedSeconds = Settings.ReadInt("Silence", "8");
    const int chosenSeconds = timeoutIndex_ + 5;
    if (sensitivity_ == savedPosition && chosenSeconds == savedSeconds) return;
    if (!AskYesNo(PromptText(14))) return;
    Settings.WriteString("Sensitivity3", std::to_string(sensitivity_));
    Settings.WriteString("Silence", std::to_string(chosenSeconds));
}
