#pragma once

// The player that every part of the program uses to make sound on a telephone line or on the
// PC: wave files, spoken text, play lists built from one text ("++" between the pieces, pause
// tags, a repeat mark), beeps, and recording with silence detection. It works on one wave
// object and one speech object and reports to its owner through a table of plain callbacks.
//
// Everything runs on the UI thread: the timer thread's steps (replays, next items, the end of
// a list) are posted there. Owners never delete a player inside one of its callbacks; they post
// the delete, and the player re-checks that it still exists after each wait that dispatches.

#include "foundation/core/ctwave.h"
#include "platform/clock.h"
#include "telephony/audiopreset.h"
#include "telephony/timerthread.h"
#include "telephony/tsapix.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The speak-done event of the main window's automation object (TelephonyEvent::SpeakDone);
// without a sink nothing happens. What the sink throws is swallowed.
void FireAutomationSpeakDone();

// The owner's callbacks; each may be null.
struct CPlayAudioCallbacks {
    // (user, reason): 1 wave played, 2 recording closed, 3 speech or list finished.
    void (*done)(void* user, int reason) = nullptr;
    // (event, extra, text, user)
    void (*recognition)(int event, void* extra, const char* text, void* user) = nullptr;
    // (user, value): the recording level report.
    void (*level)(void* user, int value) = nullptr;
    // (user, event, params, text): every speech event (text null), and 9999 with the text about
    // to be spoken.
    void (*speechEvent)(void* user, int event, CALLBACK_PARAMS* params, const char* text) = nullptr;
    // (user, bytes, count): every recorded buffer.
    void (*waveInData)(void* user, const std::uint8_t* bytes, std::uint32_t count) = nullptr;
    // (user, path, seconds): a wave file starts to play.
    void (*playStarted)(void* user, const std::string& path, int seconds) = nullptr;
    // (user, code, 0, text): every reported error.
    void (*error)(void* user, int code, int zero, const std::string& text) = nullptr;
};

class CPlayAudio {
public:
    enum DoneReason : int { kWavePlayed = 1, kRecordingClosed = 2, kSpeechFinished = 3 };

    CPlayAudio();
    ~CPlayAudio();
    CPlayAudio(const CPlayAudio&) = delete;
    CPlayAudio& operator=(const CPlayAudio&) = delete;

    // --- Settings the owner writes before use
    void* m_pUser = nullptr;
    std::int32_t m_nWaveOutId = -1;
    std::int32_t m_nWaveInId = -1;
    std::string m_Profile = "Default";
    bool m_bPhoneLine = false;
    bool m_bShowErrors = false;
    std::int32_t m_nSapiVersion = 5;
    // 0 once; n > 0 a wave item n times, a spoken item n + 1 times, 500 ms apart; -1 a wave
    // item endlessly, 500 ms apart (music on hold).
    std::int32_t m_nRepeat = 0;
    std::string m_BeepFile;
    std::int32_t m_nBeepHz = 200;
    std::int32_t m_nBeepMs = 1000;
    CPlayAudioCallbacks m_Callbacks;

    // --- Recording settings
    bool m_bSilenceDetect = false;
    bool m_bTrimSilence = true;
    bool m_bMonitorOnly = false;
    bool m_bAdjusting = false;
    std::int32_t m_nSilenceSeconds = 10;
    std::int32_t m_nThreshold = 75;
    std::int32_t m_nMaxPeak = 0;
    std::string m_RecordFile;
    std::int32_t m_nRecordMax = 0;

    // --- Recording (on the wave-in device m_nWaveInId)
    bool StartRecording(const std::string& path, std::int32_t maxSeconds);
    // Waits (dispatching, at most 10 s) for the close; may be called from the level callback.
    bool StopRecording();
    std::int32_t RecordedSeconds() const;
    bool IsRecording() const { return m_bRecording; }
    // Whether any buffer of the last recording rose to the silence threshold.
    bool RecordedSound() const { return m_bRecordedSound; }
    // Plays the recording on that wave-out device while it is made.
    bool OpenListenDevice(int waveOutId);
    void SetSilenceThreshold(int percent);
    // The peak of one buffer of 8- or 16-bit samples, on the 16-bit scale.
    static int BufferPeak(const std::uint8_t* bytes, std::uint32_t count, int bits);

    // --- Construction and speech
    bool MakeWave();
    TSAPIX* LoadSpeech();
    bool HasSpeech();
    // A shared speech object that the player uses and does not own; null detaches it.
    void UseSpeech(TSAPIX* speech);
    bool IsSpeaking();
    // A wave is playing (not yet done or stopped).
    bool IsPlaying() const { return m_bPlaying; }
    TSAPIX* Speech() const { return m_pSpeech; }

    // --- Volumes (percent, -1 = leave alone / restore)
    void SetWaveVolume(int percent);
    void SetSpeechVolume(int percent);
    void RestoreWaveVolume();
    void RestoreSpeechVolume();

    // --- Playing
    std::int32_t PlayWave(const std::string& path);
    std::int32_t PlayWaveFrom(const std::string& path, double startFraction);
    double PlayProgress();
    bool PlayWaveAndWait(const std::string& path);
    bool PlayBeep();
    int Speak(const std::string& text);
    std::int32_t SpeakFile(const std::string& path);
    std::int32_t PlaySay(const std::string& text);
    std::int32_t PlaySayWithPause(const std::string& text);
    std::int32_t PlayPreset(const CAudioPreset& preset);
    bool PlayOrSayAndWait(const std::string& pathOrText);
    void Stop();
    std::string FindAudioFile(const std::string& name);

    // --- The play list
    bool LoadPlayList(const std::string& text);
    std::int32_t PlayItem();
    void PlayNextOrFinish(int reason);
    // The seconds of a delay item ("<delay=N>", at most 5), or -1 when the item is none.
    static int DelayOf(const std::string& item);
    const std::vector<std::string>& PlayList() const { return m_PlayList; }

    // --- Reporting
    void Log(const std::string& text);
    int ReportError(int code, const std::string& text);
    void FireDone(int reason);
    int LastErrorCode() const { return m_nLastErrorCode; }
    const std::string& LastError() const { return m_LastError; }

    // Timer steps: 1 speak again, 2 play the wave again, 3 next item or finish, 6 the wave
    // again while it repeats endlessly.
    enum TimerCode : int {
        kTimerSpeakAgain = 1,
        kTimerPlayAgain = 2,
        kTimerNext = 3,
        kTimerHoldAgain = 6
    };

private:
    // The level of one of the player's own outputs, which its volume setter drives.
    class WaveGain final : public CGainOutput {
    public:
        explicit WaveGain(CPlayAudio& p) : p_(p) {}
        int Volume() const override { return level_; }
        void SetVolume(int percent) override;
        void ApplyToOutput();

    private:
        CPlayAudio& p_;
        int level_ = 100;
    };
    class SpeechGain final : public CGainOutput {
    public:
        int Volume() const override { return level_; }
        void SetVolume(int percent) override { level_ = percent < 0 ? 0 : percent; }

    private:
        int level_ = 100;
    };

    // Wave object callbacks.
    static void OnWaveOutOpen(void* user);
    static void OnWaveOutDone(void* user);
    static void OnWaveOutClose(void* user);
    static void OnWaveInOpen(void* user);
    static void OnWaveInData(const std::uint8_t* bytes, std::uint32_t count, void* user);
    static void OnWaveInClose(void* user);
    static void OnWaveError(void* user, const std::string& text);
    // Speech object callbacks.
    static void OnSpeechEvent(int event, CALLBACK_PARAMS* params, std::int32_t user, void* player);
    static void OnRecognition(int event, void* extra, const char* text, void* player);
    // The timer thread's callback (on its own thread).
    static void OnTimer(void* player, int code);

    std::int32_t playWave(const std::string& path, bool firstPlay);
    int speak(const std::string& text, bool firstPlay);
    void waveOutDone();
    void speechEvent(int event, CALLBACK_PARAMS* params);
    void OnSpeechEnded();
    void waveInData(const std::uint8_t* bytes, std::uint32_t count);
    void waveInClose();
    std::int64_t nowSeconds() const { return platform::clock().unixTime(); }
    void armTimer(int code, int ms);
    void clearTimer();
    void timerStep(int code, std::uint64_t generation);
    void cancelDelay();
    std::int32_t startList();
    void removeSpeechCallbacks();
    void destroyOwnSpeech();
    bool debugLogOn() const;
    std::int64_t now() const { return platform::clock().ticks(); }

    std::unique_ptr<CtWaveCallbacks> m_pWaveCallbacks;
    std::unique_ptr<CtWave> m_pWave;
    TSAPIX* m_pSpeech = nullptr;
    std::unique_ptr<TSAPIX> m_pOwnSpeech;
    bool m_bSharedSpeech = false;
    bool m_bSpeechLoadTried = false;
    std::int64_t m_tSpeechLoad = 0;
    WaveGain m_WaveGain{*this};
    SpeechGain m_SpeechGain;
    std::unique_ptr<CSetMixer> m_pWaveMixer;
    std::unique_ptr<CSetMixer> m_pSpeechMixer;

    std::vector<std::string> m_PlayList;
    int m_nPlayIndex = 0;
    bool m_bPassStarted = false; // an item of the list started since it began or last repeated
    std::string m_CurrentItem;
    std::string m_RememberedText;
    int m_nPlayCount = 1;
    bool m_bPlaying = false;
    bool m_bDoneFired = false;
    bool m_bSkipSpeechEnd = false;
    std::int64_t m_tPlayStart = 0;
    double m_dStartFraction = 0;
    std::uint32_t m_nLength = 0;
    std::int64_t m_tActivity = 0;
    int m_nLastErrorCode = 0;
    std::string m_LastError;

    // Recording, in whole seconds of the clock (the seconds the wave object counts in).
    double m_dThresholdFactor = 0.75;
    bool m_bRecording = false;
    bool m_bStopping = false;
    bool m_bStoppedBySilence = false;
    bool m_bRecordedSound = false;
    std::int64_t m_tRecordStart = 0;
    std::int64_t m_tRecordEnd = 0;
    std::int64_t m_tSilenceStart = 0; // 0 while there is sound
    std::int64_t m_tLatestSilence = 0;
    std::int64_t m_tLastResample = 0;

    std::unique_ptr<TimerThread> m_pTimer;
    int m_nTimerCode = 0;
    bool m_bTimerArmed = false;
    std::int64_t m_tTimerDue = 0;
    std::atomic<std::uint64_t> m_nTimerGeneration{0};
    platform::TimerHandle m_hDelayStep = 0;

    // Expires when the player goes; posted steps and waits check it.
    std::shared_ptr<int> m_Alive = std::make_shared<int>(0);
    const std::weak_ptr<int> m_Token = m_Alive;
};
