/*
 * Plays and speaks announcements for an owner that listens through callbacks. PlaySay cuts a text
 * into a play list, and PlayItem starts one entry as a wave, a spoken text or a pause. The end of
 * that entry comes back as a wave event, a speech event or a clock step, which moves the list on
 * until FireDone reports the end. Repeats and the wait after speech share one timer, whose ticks
 * are handed to the UI thread. A callback may destroy the player, so code that goes on after one
 * keeps a weak copy of m_Token and checks it before touching members.
 */
#include "telephony/playaudio.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "platform/audio.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/text.h"
#include "telephony/hooks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

namespace {

constexpr int kRepeatPauseMs = 500;
constexpr int kListEndPauseMs = 1200;
constexpr int kMaxDelaySeconds = 5;
// After an attempt to load speech, LoadSpeech answers null for this long before it tries again.
constexpr int kSpeechRetryMs = 10000;
// Together with kStopWaitMs this bounds how long Stop waits for speech to end: 4 waits of 300 ms,
// 1200 ms in all.
constexpr int kStopWaits = 4;
constexpr int kStopWaitMs = 300;
constexpr int kSpeakSettleMs = 200;
constexpr int kBoxSeconds = 30;
constexpr const char* kRepeatMark = "<!repeat>";
constexpr const char* kDelayTag = "<delay=";

// The extension of a name without its dot, in lower case; "" when it has none.
std::string extensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
    // A dot in a folder name starts no extension: in "a.b/note" the dot is at 1 and the slash at
    // 3, so the result is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return platform::text::asciiLower(name.substr(dot + 1));
}

std::string filePart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits into lines at CR, LF or CR LF, leaving out every blank line.
std::vector<std::string> nonBlankLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string_view line : platform::text::splitLines(text))
        if (!CTString::IsBlank(line)) lines.emplace_back(line);
    return lines;
}

} // namespace

// PostTelephonyEvent lets a sink's exception through, so it is caught here. Otherwise it would
// leave speechEvent before OnSpeechEnded ran, and the play list would stand still.
void FireAutomationSpeakDone() {
    try {
        PostTelephonyEvent(TelephonyEvent::SpeakDone);
    } catch (...) {
        WriteDebugLine("\t!ETriggerOnSpeakDone");
    }
}

// --- Gain -------------------------------------------------------------------------------------

void CPlayAudio::WaveGain::SetVolume(int percent) {
    // Negative values count as silence. The level is a percentage that becomes a factor, so 50
    // gives a gain of 0.5.
    level_ = percent < 0 ? 0 : percent;
    ApplyToOutput();
}

// Without a wave object or window this does nothing, but level_ keeps the choice. The play methods
// call it again once the device has started, so a volume set earlier still takes effect.
void CPlayAudio::WaveGain::ApplyToOutput() {
    // The wave object's outputs report to its window, so the gain follows every play of it.
    if (!p_.m_pWave || !p_.m_pWave->WindowHandle()) return;
    platform::host().setOutputGain(p_.m_pWave->WindowHandle(), level_ / 100.0);
}

// --- Construction -----------------------------------------------------------------------------

CPlayAudio::CPlayAudio() {
    m_BeepFile = platform::findDataFile("System Sounds/beep.wav");
    m_pTimer = std::make_unique<TimerThread>();
    m_pTimer->callback = &CPlayAudio::OnTimer;
    m_pTimer->user = this;
    // The player owns the thread object: the destructor waits for the thread and then deletes it,
    // so the thread must not delete itself. The interval of 0 below leaves the timer idle until
    // armTimer sets one.
    m_pTimer->FreeOnTerminate = false;
    m_pTimer->SetInterval(0);
    m_pTimer->Resume();
    MakeWave();
}

CPlayAudio::~CPlayAudio() {
    // The owner's callbacks go first, so nothing the rest of the destructor stops or restores can
    // call into an owner that is letting go of the player.
    m_Callbacks.done = nullptr;
    m_Callbacks.recognition = nullptr;
    m_Callbacks.level = nullptr;
    m_Callbacks.waveInData = nullptr;
    m_pUser = nullptr;
    try {
        RestoreWaveVolume();
        RestoreSpeechVolume();
    } catch (...) {
    }
    // The thread has to be finished before any member goes, because OnTimer reads the player on
    // that thread. Steps it has already posted hold a weak token and do nothing once the player is
    // gone.
    if (m_pTimer) {
        m_pTimer->callback = nullptr;
        m_pTimer->Terminate();
        m_pTimer->Resume();
        m_pTimer->WaitFor();
        m_pTimer.reset();
    }
    cancelDelay();
    m_PlayList.clear();
    // A shared speech object belongs to someone else and is only unhooked; the player's own one is
    // destroyed.
    if (m_bSharedSpeech)
        removeSpeechCallbacks();
    else
        destroyOwnSpeech();
    m_pSpeech = nullptr;
    // The wave object may report while it stops; nothing reaches this player any more.
    if (m_pWaveCallbacks) *m_pWaveCallbacks = CtWaveCallbacks{};
    // The wave object was built with a raw pointer to the callback table, so it must go before
    // m_pWaveCallbacks.
    m_pWave.reset();
    m_pWaveCallbacks.reset();
    m_pWaveMixer.reset();
    m_pSpeechMixer.reset();
    m_Alive.reset();
}

// Builds the wave object on the first call and reuses it later, so every play method can call this
// first. The callbacks are set again on each call. An exception is turned into false.
bool CPlayAudio::MakeWave() {
    try {
        if (!m_pWave) {
            m_nBeepHz = 200;
            m_nBeepMs = 1000;
            // The stored setting is read only while the member is still 0, so a value set
            // beforehand wins over the profile.
            if (m_nSilenceSeconds == 0) {
                CRegistry reg;
                reg.SetSubKey(m_Profile);
                m_nSilenceSeconds = reg.ReadInt("Silence", "8");
            }
            m_pWaveCallbacks = std::make_unique<CtWaveCallbacks>();
            m_pWave = std::make_unique<CtWave>(m_pWaveCallbacks.get());
            m_pWave->m_pUser = this;
        }
        m_pWaveCallbacks->OnWaveOutOpen = &CPlayAudio::OnWaveOutOpen;
        m_pWaveCallbacks->OnWaveOutDone = &CPlayAudio::OnWaveOutDone;
        m_pWaveCallbacks->OnWaveOutClose = &CPlayAudio::OnWaveOutClose;
        m_pWaveCallbacks->OnWaveInOpen = &CPlayAudio::OnWaveInOpen;
        m_pWaveCallbacks->OnWaveInData = &CPlayAudio::OnWaveInData;
        m_pWaveCallbacks->OnWaveInClose = &CPlayAudio::OnWaveInClose;
        m_pWaveCallbacks->OnWaveError = &CPlayAudio::OnWaveError;
        // Playbacks end with RestoreWaveVolume, so a chosen volume has to be applied again before
        // the next one.
        if (m_pWaveMixer) m_pWaveMixer->Apply();
        return true;
    } catch (...) {
        return false;
    }
}

// --- Speech -----------------------------------------------------------------------------------

TSAPIX* CPlayAudio::LoadSpeech() {
    if (m_pSpeech) return m_pSpeech;
    // Keeps a missing speech library from being loaded and reported again for every text. After an
    // attempt at 1000 ms, a call at 10999 returns null at once and a call at 11000 tries again.
    if (m_bSpeechLoadTried && now() - m_tSpeechLoad < kSpeechRetryMs) return nullptr;
    m_bSpeechLoadTried = true;
    m_tSpeechLoad = now();
    try {
        if (!m_pOwnSpeech) m_pOwnSpeech = std::make_unique<TSAPIX>(&platform::host(), this);
        TSAPIX& s = *m_pOwnSpeech;
        s.m_nVersion = m_nSapiVersion;
        s.m_bPhoneLine = m_bPhoneLine;
        s.m_nWaveOutId = m_nWaveOutId;
        s.m_nWaveInId = m_nWaveInId;
        s.LoadSettings(m_Profile);
        if (!s.Load()) {
            // The half-made object goes before the report, because the owner's error callback may
            // destroy the player; after the report no member is touched.
            destroyOwnSpeech();
            ReportError(1, "Failed to load speech");
            return nullptr;
        }
        m_pSpeech = m_pOwnSpeech.get();
        return m_pSpeech;
    } catch (...) {
        destroyOwnSpeech();
        ReportError(1, "!E loading speech");
        return nullptr;
    }
}

// Asking can load the speech library, with the delay and the error report that a failed load
// brings.
bool CPlayAudio::HasSpeech() {
    return m_pSpeech || LoadSpeech();
}

void CPlayAudio::UseSpeech(TSAPIX* speech) {
    // Takes over a speech object that the caller keeps owning; the player's own object is stopped
    // and destroyed unless it is the very one passed in. Null gives a shared object back.
    if (speech) {
        if (m_pOwnSpeech && m_pOwnSpeech.get() != speech) {
            m_pOwnSpeech->Stop();
            destroyOwnSpeech();
        }
        m_pSpeech = speech;
        m_bSharedSpeech = true;
        return;
    }
    // Playback stops while the object is still attached, then the callbacks come off and the
    // pointer is dropped. m_bSharedSpeech stays set, so a later Speak reports "Speech not loaded"
    // instead of loading an object of its own.
    if (m_bSharedSpeech && m_pSpeech) {
        const std::weak_ptr<int> token = m_Token;
        Stop();
        if (token.expired()) return;
        removeSpeechCallbacks();
        m_pSpeech = nullptr;
    }
}

bool CPlayAudio::IsSpeaking() {
    return m_pSpeech && m_pSpeech->IsSpeaking();
}

void CPlayAudio::removeSpeechCallbacks() {
    // Another player may have taken over a shared object since; m_pOwner tells whose callbacks are
    // in place, and only this player's own are removed.
    if (!m_pSpeech || m_pSpeech->m_pOwner != this) return;
    m_pSpeech->OnSpeechEvent = nullptr;
    m_pSpeech->OnRecognition = nullptr;
}

void CPlayAudio::destroyOwnSpeech() {
    // m_pSpeech may point at the object about to be destroyed and must not dangle. When it points
    // at a shared object it is left as it is.
    if (m_pSpeech == m_pOwnSpeech.get()) m_pSpeech = nullptr;
    try {
        m_pOwnSpeech.reset();
    } catch (...) {
    }
}

// --- Volumes ----------------------------------------------------------------------------------

void CPlayAudio::SetWaveVolume(int percent) {
    // The value -1 means "leave the volume alone". The mixer is made on the first real choice, so
    // a player that was never given a volume has nothing to apply or restore.
    if (percent != -1) {
        if (!m_pWaveMixer) m_pWaveMixer = std::make_unique<CSetMixer>(&m_WaveGain);
        m_pWaveMixer->SetVolume(percent);
        return;
    }
    // Leave alone from now on, and give back what an earlier choice changed.
    if (m_pWaveMixer) {
        m_pWaveMixer->SetVolume(-1);
        m_pWaveMixer->Restore();
    }
}

void CPlayAudio::SetSpeechVolume(int percent) {
    // Same rule as for waves, but the level takes another way: speak passes m_SpeechGain.Volume()
    // along with the text.
    if (percent != -1) {
        if (!m_pSpeechMixer) m_pSpeechMixer = std::make_unique<CSetMixer>(&m_SpeechGain);
        m_pSpeechMixer->SetVolume(percent);
        return;
    }
    if (m_pSpeechMixer) {
        m_pSpeechMixer->SetVolume(-1);
        m_pSpeechMixer->Restore();
    }
}

void CPlayAudio::RestoreWaveVolume() {
    if (m_pWaveMixer) m_pWaveMixer->Restore();
}

void CPlayAudio::RestoreSpeechVolume() {
    if (m_pSpeechMixer) m_pSpeechMixer->Restore();
}

// --- Playing ----------------------------------------------------------------------------------

std::string CPlayAudio::FindAudioFile(const std::string& name) {
    // Looks in three places: the path as given, then its file name under "Greetings", then under
    // "Messages" in the program folder. A missing "x/hello.wav" is thus sought as
    // "Greetings/hello.wav". The last path is returned unchecked, so a file found nowhere shows up
    // as a load or read error in the caller.
    const std::string given = platform::diskPath(name);
    if (!given.empty() && CTFile::FileExists(given)) return given;
    const std::string file = filePart(given);
    const std::string greeting = platform::findDataFile("Greetings/" + file);
    if (CTFile::FileExists(greeting)) return greeting;
    return platform::joinPath(platform::programFolder(), "Messages/" + file);
}

std::int32_t CPlayAudio::PlayWave(const std::string& path) {
    return playWave(path, true);
}

// Starts one wave on the device; its end arrives later through waveOutDone. firstPlay is false for
// a repeat, which must keep m_nPlayCount or the repeats would never run out. Returns 0 on failure,
// which the list code takes as "skip this item".
std::int32_t CPlayAudio::playWave(const std::string& path, bool firstPlay) {
    try {
        const std::string file = FindAudioFile(path);
        // Only the device stops: the repeat state and the list go on, and no done is reported
        // for an item that merely gives way to the next.
        if (m_pWave) m_pWave->Stop();
        m_bPlaying = false;
        if (firstPlay) m_nPlayCount = 1;
        m_CurrentItem = file;
        MakeWave();
        m_dStartFraction = 0;
        m_nLength = m_pWave->FileSeconds(file);
        if (debugLogOn()) {
            platform::WaveFormatEx f;
            std::uint32_t seconds = 0;
            if (m_pWave->ReadFileHeader(file, &f, &seconds))
                Log(platform::safeFormat("%s %ldkhz %dBit %d Seconds %s", filePart(file),
                                         f.samplesPerSec, f.bitsPerSample, seconds,
                                         f.channels == 1 ? "Mono" : "Stereo"));
        }
        if (!m_pWave->Load(file)) {
            ReportError(1, platform::safeFormat("!Failed to load wave file %s %s", file,
                                                m_pWave->GetLastError()));
            return 0;
        }
        if (m_Callbacks.playStarted) m_Callbacks.playStarted(m_pUser, file, int(m_nLength));
        if (!m_pWave->Play(m_nWaveOutId, false)) {
            ReportError(1, platform::safeFormat("!Failed to play wave file %s %s", file,
                                                m_pWave->GetLastError()));
            return 0;
        }
        m_WaveGain.ApplyToOutput();
        // Set only after the device has accepted the wave, since waveOutDone ignores an end that
        // comes while this is false.
        m_bPlaying = true;
        // The length in seconds plus 30 percent, cut to a whole number: 5 gives 6.5 and so 6.
        return std::int32_t(m_nLength * 1.3);
    } catch (...) {
        ReportError(1, "!E");
        return 0;
    }
}

// Starts part of the way into a file. Unlike playWave it takes the path as it stands, without
// FindAudioFile, and returns the plain length. The start fraction and the start time are kept for
// PlayProgress.
std::int32_t CPlayAudio::PlayWaveFrom(const std::string& path, double startFraction) {
    try {
        MakeWave();
        m_nPlayCount = 1;
        m_CurrentItem = path;
        m_dStartFraction = startFraction;
        m_nLength = m_pWave->FileSeconds(path);
        if (!m_pWave->Load(path)) {
            ReportError(1, platform::safeFormat("!Failed to load wave file %s\r%s", path,
                                                m_pWave->GetLastError()));
            return 0;
        }
        if (m_Callbacks.playStarted) m_Callbacks.playStarted(m_pUser, path, int(m_nLength));
        if (!m_pWave->PlayFromFraction(m_nWaveOutId, startFraction)) {
            ReportError(1, platform::safeFormat("!Failed to play wave file %s\r%s", path,
                                                m_pWave->GetLastError()));
            return 0;
        }
        m_WaveGain.ApplyToOutput();
        m_tPlayStart = now();
        m_bPlaying = true;
        return std::int32_t(m_nLength);
    } catch (const std::exception& e) {
        ReportError(1, std::string("!E ") + e.what());
        return 0;
    } catch (...) {
        ReportError(1, "!E ");
        return 0;
    }
}

double CPlayAudio::PlayProgress() {
    // Without a length there is nothing to divide by, so the progress is 0.
    if (m_nLength == 0) return 0;
    const double total = double(m_nLength) * 1000;
    // Worked out from the clock, not asked from the device. A 20 second file started at 0.25
    // counts 5000 ms as already played; 5 seconds later that is 10000 of 20000, or 0.5. The cap at
    // 1.0 covers calls after the end.
    const double done = std::trunc(m_dStartFraction * total) + double(now() - m_tPlayStart);
    return std::min(done / total, 1.0);
}

// Goes straight to the wave object: no folder search, no play list, and m_bPlaying is not set. If
// nothing else was playing, waveOutDone therefore ignores an end reported for this file.
bool CPlayAudio::PlayWaveAndWait(const std::string& path) {
    try {
        MakeWave();
        Log("Play&Wait");
        return m_pWave->PlayFileAndWait(path, m_nWaveOutId);
    } catch (...) {
        ReportError(1, "!E");
        return false;
    }
}

bool CPlayAudio::PlayBeep() {
    try {
        // The beep takes the device: what plays stops first (its owner hears it end), as
        // a new wave does, rather than running on under the beep.
        if (m_bPlaying) {
            const std::weak_ptr<int> token = m_Token;
            Stop();
            // Stop reports to the owner, who may destroy the player there.
            if (token.expired()) return false;
        }
        MakeWave();
        Log("PlayBeepEX");
        bool played = false;
        // The beep file comes first; if it is missing or will not play, a tone is generated from
        // m_nBeepHz and m_nBeepMs. An error is reported only when both fail.
        if (CTFile::FileExists(m_BeepFile) && m_pWave->PlayFileAndWait(m_BeepFile, m_nWaveOutId)) {
            Log("Played beep file " + m_BeepFile);
            played = true;
        } else {
            Log("\t!No beep file " + m_BeepFile);
            if (m_pWave->PlayTone(m_nWaveOutId, m_nBeepHz, m_nBeepMs)) {
                Log("Manually generated beep");
                played = true;
            } else {
                ReportError(1, platform::safeFormat("Failed to generate beep %dhz %dms", m_nBeepHz,
                                                    m_nBeepMs));
            }
        }
        // MakeWave above applied the chosen wave volume; no later step gives it back for a beep.
        RestoreWaveVolume();
        return played;
    } catch (...) {
        ReportError(1, "!E");
        return false;
    }
}

int CPlayAudio::Speak(const std::string& text) {
    return speak(text, true);
}

int CPlayAudio::speak(const std::string& text, bool firstPlay) {
    try {
        // A replay keeps its count: the end of a short text may arrive inside the wait below.
        if (firstPlay) m_nPlayCount = 0;
        m_CurrentItem = text;
        // A step still waiting from the item before must not fire into the new text.
        clearTimer();
        TSAPIX* speech = m_pSpeech;
        // A player set up for shared speech does not load its own object when the shared one has
        // been withdrawn.
        if (!speech && m_bSharedSpeech) {
            ReportError(1, "Speech not loaded");
            return 0;
        }
        if (!speech) speech = LoadSpeech();
        if (!speech) return 0; // the load failure has been reported
        if (m_pSpeechMixer) m_pSpeechMixer->Apply();
        if (speech->IsSpeaking()) speech->Stop();
        // Device and profile settings are handed over before every text, since a shared object may
        // have last spoken for another player with other settings.
        speech->m_bPhoneLine = m_bPhoneLine;
        speech->m_nWaveOutId = m_nWaveOutId;
        speech->m_nWaveInId = m_nWaveInId;
        speech->LoadSettings(m_Profile);
        speech->OnRecognition = &CPlayAudio::OnRecognition;
        speech->OnSpeechEvent = &CPlayAudio::OnSpeechEvent;
        // Marks the callbacks as this player's, which is what removeSpeechCallbacks checks before
        // taking them off.
        speech->m_pOwner = this;
        m_bDoneFired = false;
        const std::weak_ptr<int> token = m_Token;
        if (m_Callbacks.speechEvent) {
            // Tells the owner which text is about to be spoken. This is the call that carries a
            // text; the events passed on by speechEvent have null there.
            m_Callbacks.speechEvent(m_pUser, 9999, nullptr, text.c_str());
            if (token.expired()) return 0;
        }
        if (!speech->Speak(text, m_SpeechGain.Volume())) {
            ReportError(1, "Failed to speak " + speech->m_LastError);
            return 0;
        }
        Log(platform::safeFormat("Saying: \"%s...\"", CTString::CutText(text, 40)));
        // Messages are dispatched during this wait, so the speech may end, the next item may start
        // or the player may be destroyed inside it. That is why only a constant is returned
        // afterwards.
        platform::clock().waitDispatching(kSpeakSettleMs);
        return 1;
    } catch (...) {
        ReportError(1, "Play Text");
        return 0;
    }
}

std::int32_t CPlayAudio::SpeakFile(const std::string& path) {
    const std::string file = FindAudioFile(path);
    Log("Speak file: " + file);
    CTFile f;
    const std::string text = f.ReadTextFile(file);
    if (f.TakeErrorCode() != 0) {
        const std::string e = platform::safeFormat("Failed to speak file %s. Reason: %s",
                                                   filePart(file), f.ErrorText());
        Log(e);
        ReportError(1, e);
        return 0;
    }
    // The file's content is spoken as one text: "++" and pause tags inside it are not split into
    // items. It also becomes m_CurrentItem, so a repeat does not read the file again.
    return Speak(text);
}

std::int32_t CPlayAudio::PlaySay(const std::string& text) {
    try {
        // LoadPlayList refuses to load over a list that still has items, so the old one is emptied
        // first.
        m_PlayList.clear();
        m_nPlayIndex = 0;
        if (!LoadPlayList(text)) return 0;
        m_bDoneFired = false; // a new playback: its end or its stop is reported
        return startList();
    } catch (...) {
        return 0;
    }
}

std::int32_t CPlayAudio::startList() {
    // A failing item of a list is skipped, the first one too.
    const std::weak_ptr<int> token = m_Token;
    for (;;) {
        const std::int32_t r = PlayItem();
        if (token.expired() || r) return r;
        // When the last item fails too, the caller learns it from the 0; no done is reported here,
        // unlike at the end of a list that got going.
        if (m_nPlayIndex + 1 >= int(m_PlayList.size())) {
            m_PlayList.clear();
            m_nPlayIndex = 0;
            return 0;
        }
        ++m_nPlayIndex;
    }
}

std::int32_t CPlayAudio::PlaySayWithPause(const std::string& text) {
    // With -1, waveOutDone arms kTimerHoldAgain after each end, so a wave plays again after a 500
    // ms pause until Stop sets m_nRepeat back to 0.
    m_nRepeat = -1;
    m_RememberedText = text;
    return PlaySay(text);
}

std::int32_t CPlayAudio::PlayPreset(const CAudioPreset& preset) {
    try {
        // A preset that is switched off plays nothing and leaves the volumes untouched.
        if (!preset.USE) return 0;
        MakeWave();
        // One volume serves both ways of output, because the list may mix waves and speech. It is
        // set before PlaySay, which applies it as the items start; -1 leaves the volumes alone.
        SetWaveVolume(preset.VOL);
        SetSpeechVolume(preset.VOL);
        return PlaySay(preset.POS);
    } catch (...) {
        return 0;
    }
}

bool CPlayAudio::PlayOrSayAndWait(const std::string& pathOrText) {
    // The whole argument is one file or one text here; it does not pass through the play list, so
    // "++" and tags are not split.
    if (extensionOf(pathOrText) == "wav") return PlayWaveAndWait(pathOrText);
    TSAPIX* speech = m_pSpeech ? m_pSpeech : (m_bSharedSpeech ? nullptr : LoadSpeech());
    if (!speech) return false;
    if (speech->HasSapi5()) return speech->SpeakAndWait(pathOrText);
    ReportError(1, "Failed to speak. " + speech->m_LastError);
    return false;
}

void CPlayAudio::Stop() {
    const std::weak_ptr<int> token = m_Token;
    // List, repeats, timer and pause are cleared before any device is stopped, so an end event
    // that arrives during the stop finds nothing to repeat or move on to.
    m_RememberedText.clear();
    m_nRepeat = 0;
    m_nPlayCount = 1;
    clearTimer();
    cancelDelay();
    // The list ends here, whatever item it was on (playing never stops the player itself, so
    // nothing needs a list to outlive a stop).
    m_PlayList.clear();
    m_nPlayIndex = 0;
    m_bPlaying = false;
    // Without this, the end that stopping may cause would reach OnSpeechEnded and arm the timer
    // again.
    removeSpeechCallbacks();
    if (m_pWave) {
        m_pWave->Stop();
        // FireDone reports once per playback, so when this call gets through, the one with 3
        // further down stays silent unless a new playback has begun in between.
        FireDone(1);
        if (token.expired()) return;
    }
    if (m_pSpeech) {
        try {
            m_pSpeech->Stop();
            // The waits dispatch messages, so other code can load a new list or withdraw the
            // speech object meanwhile. Hence the list is emptied in each round and m_pSpeech is
            // tested again.
            for (int i = 0; i < kStopWaits && m_pSpeech && m_pSpeech->IsSpeaking(); ++i) {
                m_PlayList.clear();
                m_nPlayIndex = 0;
                platform::clock().waitDispatching(kStopWaitMs);
                if (token.expired()) return;
            }
            FireDone(3);
            if (token.expired()) return;
        } catch (...) {
            ReportError(1, "!E");
        }
    }
    RestoreWaveVolume();
    RestoreSpeechVolume();
}

// --- The play list ----------------------------------------------------------------------------

bool CPlayAudio::LoadPlayList(const std::string& text) {
    if (text == "<clear>") {
        m_PlayList.clear();
        m_nPlayIndex = 0;
        return true;
    }
    // Guards a list in use; the caller has to clear it first.
    if (!m_PlayList.empty()) {
        ReportError(1, "No init string");
        return false;
    }
    // Each pause tag and each repeat mark on a line of its own; "++" separates the pieces.
    std::string s;
    s.reserve(text.size() + 16);
    const std::string delay = kDelayTag, repeat = kRepeatMark;
    // Rewrites the text so that every separator becomes a line break, then splits it by lines.
    // "Hi<delay=2>Bob++a.wav<!repeat>" gives five items: "Hi", "<delay=2>", "Bob", "a.wav" and
    // "<!repeat>". Line breaks already in the text split it as well, and blank pieces vanish.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, delay.size(), delay) == 0) {
            const std::size_t close = text.find('>', i + delay.size());
            // A delay tag that is never closed is not cut out; its characters are copied below as
            // ordinary text.
            if (close != std::string::npos) {
                s += '\n';
                s.append(text, i, close + 1 - i);
                s += '\n';
                i = close + 1;
                continue;
            }
        }
        if (text.compare(i, repeat.size(), repeat) == 0) {
            s += '\n';
            s += repeat;
            s += '\n';
            i += repeat.size();
            continue;
        }
        // Two plus signs are taken at a time, so "a+++b" becomes "a" and "+b"; a single plus stays
        // in the text.
        if (text.compare(i, 2, "++") == 0) {
            s += '\n';
            i += 2;
            continue;
        }
        s += text[i++];
    }
    m_PlayList = nonBlankLines(s);
    m_nPlayIndex = 0;
    m_bPassStarted = false;
    return true;
}

int CPlayAudio::DelayOf(const std::string& item) {
    const std::string delay = kDelayTag;
    // The shortest valid tag is the 7 characters of "<delay=", one digit and ">", so 9 in all. For
    // "<delay=3>" the number below is the one character at position 7.
    if (item.size() < delay.size() + 2 || item.compare(0, delay.size(), delay) != 0 ||
        item.back() != '>')
        return -1;
    const std::string number = item.substr(delay.size(), item.size() - delay.size() - 1);
    // Only digits count: "<delay=1.5>" gives -1, and PlayItem then treats the item as text.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    // Leading zeros aside, more than one digit past "5" is always at the limit.
    const std::size_t first = number.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    // Besides applying the limit, this keeps std::stoi from a number too long for an int, on which
    // it would throw. "007" has one digit left after its zeros and gives 7, limited to 5; "12"
    // gives 5 as well.
    if (number.size() - first > 2) return kMaxDelaySeconds;
    return std::min(std::stoi(number.substr(first)), kMaxDelaySeconds);
}

// Starts the item at m_nPlayIndex and returns nonzero when it got going, 0 when it did not. Moving
// past a failed item is left to startList, PlayNextOrFinish or the timer step; only blank items
// are passed over here.
std::int32_t CPlayAudio::PlayItem() {
    try {
        std::string item;
        if (m_nPlayIndex >= 0 && m_nPlayIndex < int(m_PlayList.size()))
            item = CTString::Trim(m_PlayList[std::size_t(m_nPlayIndex)]);
        // A mark behind other items sends the list back to item 0, so what follows the mark is not
        // reached. m_bPassStarted records whether anything started since the last return; it is
        // cleared for each new pass.
        if (item == kRepeatMark) {
            if (m_nPlayIndex != 0) {
                if (!m_bPassStarted) {
                    // Nothing of the whole pass could start: playing it again would never end.
                    m_PlayList.clear();
                    m_nPlayIndex = 0;
                    return 0;
                }
                m_bPassStarted = false;
                m_nPlayIndex = 0;
                item = CTString::Trim(m_PlayList[0]);
            } else {
                item.clear(); // a mark at the start repeats nothing
            }
        }

        const int delay = DelayOf(item);
        if (delay >= 0) {
            const int ms = delay * 1000;
            // With more items to come, the speech end that led here is not the end of the
            // announcement; speechEvent sees this flag and does not pass that event on.
            if (m_nPlayIndex + 1 < int(m_PlayList.size())) m_bSkipSpeechEnd = true;
            cancelDelay();
            const std::weak_ptr<int> token = m_Token;
            m_hDelayStep = platform::clock().schedule(ms, [this, token] {
                if (token.expired()) return;
                // The step has run, so its handle is dropped; otherwise cancelDelay would later
                // cancel a step that no longer exists.
                m_hDelayStep = 0;
                PlayNextOrFinish(1);
            });
            m_bPassStarted = true;
            // Zero means failure to the callers, so "<delay=0>" returns 1. Its step still goes
            // through the clock.
            return ms > 0 ? ms : 1;
        }

        if (item.empty()) {
            // Reached for a repeat mark at the very start: the list goes on with the item behind
            // it.
            if (m_nPlayIndex + 1 < int(m_PlayList.size())) {
                ++m_nPlayIndex;
                return PlayItem();
            }
            ReportError(1, "Nothing to PlaySay");
            return 0;
        }

        // The ending of the whole item decides, so "See msg.wav" is taken for a file name and not
        // spoken. PlainSpokenText breaks up such endings in values from outside.
        const std::string ext = extensionOf(item);
        const std::weak_ptr<int> token = m_Token;
        std::int32_t r;
        if (ext == "txt")
            r = SpeakFile(item);
        else if (ext == "wav")
            r = PlayWave(item);
        else
            r = Speak(item);
        if (r && !token.expired()) m_bPassStarted = true;
        return r;
    } catch (...) {
        ReportError(1, "!E");
        m_PlayList.clear();
        m_nPlayIndex = 0;
        return 0;
    }
}

void CPlayAudio::PlayNextOrFinish(int reason) {
    const std::weak_ptr<int> token = m_Token;
    try {
        // Items that fail to start are skipped. Once one starts, this returns, and that item's own
        // end leads back here.
        while (m_nPlayIndex + 1 < int(m_PlayList.size())) {
            ++m_nPlayIndex;
            const std::int32_t r = PlayItem();
            if (token.expired() || r) return;
        }
        // The reason tells which output finished: 1 comes from waves and pauses, 3 from the steps
        // after speech.
        if (reason == 1) RestoreWaveVolume();
        if (reason == 3) RestoreSpeechVolume();
        // The list is emptied before the report, so the owner can start a new playback from the
        // done callback without it being wiped afterwards.
        m_PlayList.clear();
        m_nPlayIndex = 0;
        FireDone(reason);
    } catch (...) {
        if (!token.expired()) ReportError(1, "!E");
    }
}

// --- Events -----------------------------------------------------------------------------------

void CPlayAudio::OnWaveOutOpen(void* user) {
    // The wave callbacks are static, so the player comes in as the user pointer that MakeWave
    // stored in the wave object.
    auto* p = static_cast<CPlayAudio*>(user);
    if (!p) return;
    p->m_tActivity = p->now();
    // A wave started directly with PlayWave, without PlaySay, also gets its end reported because
    // of this.
    p->m_bDoneFired = false;
}

void CPlayAudio::OnWaveOutDone(void* user) {
    if (auto* p = static_cast<CPlayAudio*>(user)) p->waveOutDone();
}

void CPlayAudio::waveOutDone() {
    // The end of a wave that was stopped is no one's: the player has moved on.
    if (!m_bPlaying) return;
    m_bPlaying = false;
    m_tActivity = now();
    // Repeats of the current wave come before the next list item. With m_nRepeat at 3 the count
    // starts at 1, two timer steps raise it to 3, and after three plays the list moves on.
    if (m_nRepeat == -1)
        armTimer(kTimerHoldAgain, kRepeatPauseMs);
    else if (m_nRepeat > 0 && m_nPlayCount < m_nRepeat)
        armTimer(kTimerPlayAgain, kRepeatPauseMs);
    else
        PlayNextOrFinish(1);
}

void CPlayAudio::OnWaveOutClose(void* user) {
    if (auto* p = static_cast<CPlayAudio*>(user)) p->m_tActivity = p->now();
}

void CPlayAudio::OnWaveInOpen(void* user) {
    if (auto* p = static_cast<CPlayAudio*>(user)) p->m_tActivity = p->now();
}

void CPlayAudio::OnWaveInData(const std::uint8_t* bytes, std::uint32_t count, void* user) {
    if (auto* p = static_cast<CPlayAudio*>(user)) p->waveInData(bytes, count);
}

void CPlayAudio::OnWaveInClose(void* user) {
    if (auto* p = static_cast<CPlayAudio*>(user)) p->waveInClose();
}

void CPlayAudio::OnWaveError(void* user, const std::string& text) {
    auto* p = static_cast<CPlayAudio*>(user);
    if (!p) return;
    p->m_tActivity = p->now();
    p->ReportError(1, text);
}

void CPlayAudio::OnRecognition(int event, void* extra, const char* text, void* player) {
    auto* p = static_cast<CPlayAudio*>(player);
    if (p && p->m_Callbacks.recognition) p->m_Callbacks.recognition(event, extra, text, p->m_pUser);
}

void CPlayAudio::OnSpeechEvent(int event, CALLBACK_PARAMS* params, std::int32_t, void* player) {
    if (auto* p = static_cast<CPlayAudio*>(player)) p->speechEvent(event, params);
}

// On a speech end the automation event goes out first, then the list moves on, and the owner hears
// of it last. By then the next item may already be running.
void CPlayAudio::speechEvent(int event, CALLBACK_PARAMS* params) {
    const std::weak_ptr<int> token = m_Token;
    try {
        if (event == SAPI5_EVENT_END) {
            FireAutomationSpeakDone();
            if (token.expired()) return;
            OnSpeechEnded();
            if (token.expired()) return;
            if (m_bSkipSpeechEnd) {
                m_bSkipSpeechEnd = false;
                return;
            }
        }
        if (m_Callbacks.speechEvent) m_Callbacks.speechEvent(m_pUser, event, params, nullptr);
    } catch (...) {
        if (!token.expired()) ReportError(1, "!E");
    }
}

void CPlayAudio::OnSpeechEnded() {
    if (m_nRepeat > 0 && m_nPlayCount < m_nRepeat) {
        armTimer(kTimerSpeakAgain, kRepeatPauseMs);
        return;
    }
    // The index moves on before the start, so an item that fails is not tried again: the timer
    // step continues with the one after it. At the end of the list the same timer leads to the
    // done report after 1200 ms.
    if (m_nPlayIndex + 1 < int(m_PlayList.size())) {
        const std::weak_ptr<int> token = m_Token;
        ++m_nPlayIndex;
        const std::int32_t started = PlayItem();
        if (token.expired() || started) return;
    }
    armTimer(kTimerNext, kListEndPauseMs);
}

// --- Timer steps ------------------------------------------------------------------------------

void CPlayAudio::armTimer(int code, int ms) {
    // There is one timer, so arming replaces whatever was waiting. The new generation makes steps
    // posted earlier stale. A late tick of the old arming that reads the new generation is still
    // held back, by its code or by m_tTimerDue.
    m_nTimerCode = code;
    m_bTimerArmed = true;
    m_tTimerDue = now() + ms;
    ++m_nTimerGeneration;
    m_pTimer->argument = code;
    m_pTimer->SetInterval(ms);
}

void CPlayAudio::clearTimer() {
    m_bTimerArmed = false;
    // Stopping the interval does not recall a tick that is already posted; the changed generation
    // makes timerStep drop it.
    ++m_nTimerGeneration;
    if (m_pTimer) m_pTimer->SetInterval(0);
}

void CPlayAudio::OnTimer(void* player, int code) {
    // On the timer thread: handed to the UI thread, which clears the interval (one shot) when
    // the step is still the one armed; clearing it here could clear a newer arming. The player
    // ends this thread before it goes, so it exists here; the step checks again on the UI
    // thread.
    auto* p = static_cast<CPlayAudio*>(player);
    if (!p) return;
    const std::uint64_t generation = p->m_nTimerGeneration.load();
    const std::weak_ptr<int> token = p->m_Token;
    platform::clock().post([p, token, code, generation] {
        if (!token.expired()) p->timerStep(code, generation);
    });
}

void CPlayAudio::timerStep(int code, std::uint64_t generation) {
    // Drops a step that was disarmed or replaced while it waited in the queue.
    if (!m_bTimerArmed || generation != m_nTimerGeneration.load() || code != m_nTimerCode) return;
    m_pTimer->SetInterval(0);
    // The thread counts in steps; a re-armed wait may end early, never late.
    if (now() < m_tTimerDue) {
        const std::weak_ptr<int> token = m_Token;
        // Waits out the rest: armed at 1000 for 500 ms, a tick at 1450 runs again 50 ms later. The
        // same checks apply then, so a new arming in between still cancels it.
        platform::clock().schedule(m_tTimerDue - now(), [this, token, code, generation] {
            if (!token.expired()) timerStep(code, generation);
        });
        return;
    }
    // Cleared before the step runs, because the step can arm the timer again when a short item
    // ends at once; clearing it afterwards would lose that arming.
    m_bTimerArmed = false;
    switch (code) {
    case kTimerSpeakAgain:
        ++m_nPlayCount;
        speak(m_CurrentItem, false);
        break;
    case kTimerPlayAgain:
        ++m_nPlayCount;
        playWave(m_CurrentItem, false);
        break;
    case kTimerHoldAgain:
        // The hold may have been lifted during the pause; then the list goes on instead. The count
        // is not raised, as -1 has no limit.
        if (m_nRepeat == -1 && !m_CurrentItem.empty()) {
            playWave(m_CurrentItem, false);
        } else {
            PlayNextOrFinish(3);
        }
        break;
    case kTimerNext:
        PlayNextOrFinish(3);
        break;
    default:
        break;
    }
}

void CPlayAudio::cancelDelay() {
    if (m_hDelayStep) {
        platform::clock().cancel(m_hDelayStep);
        m_hDelayStep = 0;
    }
}

// --- Reporting --------------------------------------------------------------------------------

bool CPlayAudio::debugLogOn() const {
    CLog* log = CLog::ProcessLog();
    return log && log->Enabled();
}

void CPlayAudio::Log(const std::string& text) {
    if (debugLogOn()) WriteDebugLine("CADO: " + text);
    // A leading "!" asks for a message box. ReportError puts "Audio error. " in front of its text,
    // so its call to Log shows no box and the error is not shown twice.
    if (m_bShowErrors && !text.empty() && text[0] == '!')
        ShowMsgBox(text, kBoxSeconds, "OK", MsgBoxDefault::Ok, "");
}

int CPlayAudio::ReportError(int code, const std::string& text) {
    // Code and text are stored before the callback, so the owner can read them from the player
    // there. What the callback throws is dropped, and if it destroyed the player, only the local
    // code is used.
    m_nLastErrorCode = code;
    m_LastError = "Audio error. " + text;
    Log(m_LastError);
    const std::weak_ptr<int> token = m_Token;
    if (m_Callbacks.error) {
        try {
            m_Callbacks.error(m_pUser, code, 0, m_LastError);
        } catch (...) {
        }
        if (token.expired()) return code;
    }
    if (m_bShowErrors) ShowMsgBox(m_LastError, kBoxSeconds, "OK", MsgBoxDefault::Ok, "");
    return code;
}

void CPlayAudio::FireDone(int reason) {
    // One report per playback, however many ends and stops arrive. PlaySay, speak and
    // OnWaveOutOpen make the next report possible.
    if (m_bDoneFired) return;
    // Set before the call, so an owner that calls Stop from its done callback is not called a
    // second time. The player may be gone when the callback returns; nothing here touches it after
    // that.
    m_bDoneFired = true;
    if (!m_Callbacks.done) return;
    try {
        m_Callbacks.done(m_pUser, reason);
    } catch (...) {
        // The owner's fault stays with the owner.
    }
}
