#pragma once

// The speech front end: the one object through which the program speaks text. It loads the
// speech library's engine (DVS5) or, failing that, an engine of the older speech interface,
// with the configured voice; turns the program's pause tags into engine pauses; speaks
// asynchronously on a chosen output device; keeps the voice list and the speech settings; and
// hands the engine's events to its owner.
//
// Both engines are reached through backends, so the fallback order and every error text can be
// driven in tests. The older interface has no engine on this system: its backend fails to
// create the engine enumerator, with the error a missing engine has always given.

#include "speech/dvs5.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An interface or class identifier of the older speech interface.
struct SpeechGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0, data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const SpeechGuid&) const = default;
};

inline constexpr SpeechGuid kIID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr SpeechGuid kIID_ITTSBufNotifySink = {
    0xE4963D40, 0xC743, 0x11CD, {0x80, 0xE5, 0x00, 0xAA, 0x00, 0x3E, 0x4B, 0x50}};

// Results of the older interface, numbered as its callers know them.
namespace sapi4 {
using Result = std::int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kNoInterface = std::int32_t(0x80004002);
inline constexpr Result kFail = std::int32_t(0x80004005);
inline constexpr Result kClassNotRegistered = std::int32_t(0x80040154);
inline constexpr Result kDeviceBusy = std::int32_t(0x80040203);
inline constexpr Result kInvalidChar = std::int32_t(0x80040208);
inline constexpr Result kQueueFull = std::int32_t(0x8004020A);
inline constexpr Result kBadDevice = std::int32_t(0x80040301);
inline constexpr Result kWaveDeviceNotSupported = std::int32_t(0x80040312);
inline constexpr Result kSyncNotAllowed = std::int32_t(0x80040321);
inline constexpr Result kOutOfMemory = std::int32_t(0x8007000E);
inline constexpr Result kInvalidArg = std::int32_t(0x80070057);

// Mode features: the mode is made for telephone audio.
inline constexpr std::uint32_t kFeatureTelephone = 0x200;
} // namespace sapi4

// One mode (voice) of an engine of the older interface.
struct Sapi4ModeInfo {
    SpeechGuid engineId;
    SpeechGuid modeId;
    std::string mfgName;
    std::string productName;
    std::string modeName;
    std::string speaker;
    std::uint32_t features = 0;
    std::uint32_t interfaces = 0;
    std::uint16_t languageId = 0;
};

// The buffer notification sink of the older interface: told when a text starts and ends.
// Not reference-counted.
class CTestBufNotify {
public:
    // (flag, user value, extra): the done callback's flag is 1 when the text was aborted; the
    // started callback's is 0.
    using Callback = void (*)(int flag, std::int32_t user, void* extra);

    CTestBufNotify() = default;
    virtual ~CTestBufNotify() = default;

    virtual sapi4::Result QueryInterface(const SpeechGuid& iid, void** object);
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual sapi4::Result TextDataDone(std::uint64_t timeStamp, std::uint32_t flags);
    virtual sapi4::Result TextDataStarted(std::uint64_t timeStamp);
    virtual sapi4::Result BookMark(std::uint64_t timeStamp, std::uint32_t mark);
    virtual sapi4::Result WordPosition(std::uint64_t timeStamp, std::uint32_t position);

    Callback m_pDoneCallback = nullptr;
    Callback m_pStartedCallback = nullptr;
    bool m_bSpeaking = false;
    std::int32_t m_nUser = 0;
    void* m_pExtra = nullptr;
};

// --- The older interface's backend -------------------------------------------------------

namespace sapi4 {

// An open engine.
class Engine {
public:
    virtual ~Engine() = default;
    // Queues the text; the sink hears its start and end.
    virtual Result TextData(int charSet, std::uint32_t flags, const std::u16string& text,
                            std::size_t bytes, CTestBufNotify* sink, const SpeechGuid& sinkIid) = 0;
    virtual Result AudioReset() = 0;
};

// The multimedia audio destination an engine speaks into.
class AudioDestination {
public:
    virtual ~AudioDestination() = default;
    virtual Result DeviceNumSet(int device) = 0;
};

// The engine enumerator's find interface.
class Finder {
public:
    virtual ~Finder() = default;
    // A mode matching the wanted one (all fields empty: any).
    virtual Result Find(const Sapi4ModeInfo& wanted, Sapi4ModeInfo& found) = 0;
    virtual Result Select(const SpeechGuid& modeId, std::unique_ptr<Engine>& engine,
                          const std::shared_ptr<AudioDestination>& audio) = 0;
};

// The engine enumerator's mode list.
class ModeEnum {
public:
    virtual ~ModeEnum() = default;
    virtual Result Reset() = 0;
    // Up to count modes; fetched tells how many.
    virtual Result Next(unsigned count, Sapi4ModeInfo* modes, unsigned* fetched) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Result CreateFinder(std::unique_ptr<Finder>& finder) = 0;
    virtual Result CreateAudioDestination(std::shared_ptr<AudioDestination>& audio) = 0;
    virtual Result CreateModeEnum(std::unique_ptr<ModeEnum>& modes) = 0;
};

// The backend in use: the installed one, else this system's, which has no engine.
Backend& backend();
// Installs a backend (tests); nullptr restores this system's.
void setBackend(Backend* backend);

} // namespace sapi4

// --- The speech library's backend --------------------------------------------------------

// What the front end uses of the speech library's object (the library's CSAPI5 in production).
class Sapi5Object {
public:
    virtual ~Sapi5Object() = default;
    virtual bool InitializeTTS() = 0;
    virtual void SetCallback(CSAPI5_CALLBACK callback) = 0;
    virtual bool SetAudioOut(int format, int device) = 0;
    virtual int CountVoices() = 0;
    virtual bool GetVoice(int index, char* buffer, int length) = 0;
    virtual bool SetVoice(const char* name) = 0;
    virtual int GetCurrentVoice(char* buffer, int length) = 0;
    virtual void SetPitch(int pitch) = 0;
    virtual void SetSpeed(int rate) = 0;
    virtual void SetVolume(int volume) = 0;
    virtual int SetNotifyFlags(int flags) = 0;
    virtual bool Speak(const char* text) = 0;
    virtual bool SpeakAndWait(const char* text) = 0;
    virtual bool StopSpeaking() = 0;
    virtual bool Speaking() = 0;
    virtual std::string GetLastError() = 0;
};

// The objects are made by TelephonyHooks::sapi5 (tests), else by the speech library.

// --- The front end -----------------------------------------------------------------------

class TSAPIX : public CTestBufNotify {
public:
    // (event, user value, owner)
    using StateCallback = void (*)(int event, std::int32_t user, void* owner);
    // (event, params or null, user value, owner)
    using EventCallback = void (*)(int event, CALLBACK_PARAMS* params, std::int32_t user,
                                   void* owner);
    // (11, extra, text, owner)
    using RecognitionCallback = void (*)(int event, void* extra, const char* text, void* owner);

    static constexpr int kMaxSapi4Modes = 30;

    // instance: the audio host handed to the speech library.
    TSAPIX(void* instance, void* owner);
    ~TSAPIX() override;
    TSAPIX(const TSAPIX&) = delete;
    TSAPIX& operator=(const TSAPIX&) = delete;

    // The speech settings under the object's own profile ("Default"); the name is not used.
    void LoadSettings(const std::string& profile);
    void SaveSettings();

    bool Load();
    bool LoadVoice(const std::string& voiceName);
    bool LoadSapi5(const std::string& voiceName);
    bool LoadSapi4(const std::string& voiceName);
    bool SelectVoice(const std::string& voiceName);
    const std::vector<std::string>& Voices();
    std::string CurrentVoice();
    std::uint32_t VoiceFeatures(int index) const;

    // Speaks asynchronously. gainPercent scales the volume of this utterance only (the call
    // audio's own level), 100 leaving it as set.
    bool Speak(const std::string& text, int gainPercent = 100);
    bool SpeakAndWait(const std::string& text);
    bool IsSpeaking();
    bool Stop();

    bool Unload();
    void UnloadSapi4();
    void UnloadSapi5();

    std::unique_ptr<sapi4::Engine> OpenSapi4Engine(const Sapi4ModeInfo& wanted);
    std::string ExpandDelays(const std::string& text) const;
    void ReportError(const std::string& step, const std::string& reason);

    // The library's callback; routes one event to the owner.
    static void DispatchEvent(int event, CALLBACK_PARAMS* params, void* extra, const char* text,
                              const char* properties, void* object, CSAPI5* sender);

    bool HasSapi5() const { return m_pSapi5 != nullptr; }
    bool HasSapi4() const { return m_pSapi4Engine != nullptr; }

    // Owners write these directly before loading or speaking.
    void* m_pOwner;
    bool m_bPhoneLine = false;
    bool m_bShowErrors = false;
    std::int32_t m_nPitch = 110;
    std::int32_t m_nSpeed = 110;
    std::int32_t m_nVolume = 100;
    std::int32_t m_nVersion = 5;
    std::int32_t m_nSapi5EventMask = 27; // start, end, viseme, word
    void* m_hInstance;
    std::string m_LastError;
    std::string m_Profile = "Default";
    std::string m_VoiceName;
    CTestBufNotify m_Sink;
    std::int32_t m_nWaveOutId = -1;
    std::int32_t m_nWaveInId = -1;
    std::string m_Sapi4ModeName;
    std::array<Sapi4ModeInfo, kMaxSapi4Modes> m_Sapi4Modes{};

    // The owner's callbacks (the inherited sink fields are not the owner's).
    StateCallback OnSpeechStart = nullptr;
    StateCallback OnSpeechDone = nullptr;
    EventCallback OnSpeechEvent = nullptr;
    RecognitionCallback OnRecognition = nullptr;

private:
    static void sapi4Started(int flag, std::int32_t user, void* extra);
    static void sapi4Done(int flag, std::int32_t user, void* extra);

    std::unique_ptr<sapi4::Engine> m_pSapi4Engine;
    std::unique_ptr<Sapi5Object> m_pSapi5;
    std::vector<std::string> m_Voices;
};
