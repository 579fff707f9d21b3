#pragma once

// What the library's parts share: result codes, stream format numbers, the failure script that
// tests use, and text helpers.

#include "platform/audio.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dvs5 {

// Result codes, numbered as the speech interface numbers them.
constexpr std::int32_t hresult(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFail = hresult(0x80004005);
inline constexpr std::int32_t kPointer = hresult(0x80004003);
inline constexpr std::int32_t kOutOfMemory = hresult(0x8007000E);
inline constexpr std::int32_t kInvalidArg = hresult(0x80070057);
inline constexpr std::int32_t kInvalidFlags = hresult(0x80045004);
inline constexpr std::int32_t kDeviceBusy = hresult(0x80045006);
inline constexpr std::int32_t kEngineBusy = hresult(0x80045014);
// Our own code for a device that cannot take the format.
inline constexpr std::int32_t kDeviceNotSupported = 101;

constexpr bool failed(std::int32_t hr) {
    return hr < 0;
}

// The message of each class of target.
inline constexpr unsigned kMsgSpeech = 0x0400;          // speech events are waiting
inline constexpr unsigned kMsgRecognition = 0x0400 + 1; // recognition events are waiting
inline constexpr unsigned kMsgReap = 0x0400 + 2;        // a deferred destroy

// Stream format numbers: 4 is 8 kHz 8-bit mono, then 8-bit stereo, 16-bit mono and 16-bit stereo
// for each rate of 8, 11, 12, 16, 22, 24, 32, 44 and 48 kHz (4 to 39).
bool streamFormat(int number, platform::WaveFormatEx& format);

// The steps that can fail, for the failure script.
enum class Step {
    CreateVoice,
    SetInterest,
    NotifyWindow,
    Speak,
    Purge,
    EnumVoices,
    CountVoices,
    VoiceItem,
    SetVoice,
    GetVoiceToken,
    CreateAudioOut,
    SetDeviceId,
    SetOutput,
    CreateRecognizer,
    CreateContext,
    RecoInterest,
    AudioOptions,
    CreateGrammar,
    LoadDictation,
    ContextVoice,
    CreateAudioIn,
    InputDeviceId,
    InputFormat,
    SetInput,
    RecoNotifyWindow,
    DictationState,
    RecoState,
    EnumProfiles,
    CountProfiles,
    Count_
};

// Tests script failures of single steps: the next `times` runs of the step give the code
// (a negative count: until cleared).
void scriptFailure(Step step, std::int32_t code, int times = 1);
void clearFailures();
// The scripted code for this run of the step, else 0.
std::int32_t scripted(Step step);

// Tests see every text that reaches the synthesiser.
void setSynthObserver(std::function<void(const std::string& ssml)> observer);
void observeSynth(const std::string& ssml);

// Copies a text into a caller's buffer of `length` bytes: at most length - 1 bytes and a NUL,
// cut at a character boundary. False for a null buffer or a length below 1.
bool copyText(std::string_view text, char* buffer, int length);
// The longest prefix of at most `bytes` bytes that ends at a character boundary.
std::string_view cutText(std::string_view text, std::size_t bytes);
// Replaces byte sequences that are not UTF-8 with blanks.
std::string validUtf8(std::string_view text);

} // namespace dvs5
