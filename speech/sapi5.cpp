// CSAPI5: the object, its errors and callbacks, its hidden targets, and speaking.

#include "speech/dvs5.h"

#include "speech/access.h"
#include "speech/engine.h"
#include "speech/internal.h"
#include "speech/recognizer.h"
#include "speech/speaker.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

using dvs5::failed;
using dvs5::scripted;
using dvs5::Step;

namespace {

// Objects that exist, so that a message or a destroy naming a gone one does nothing.
std::mutex g_liveMutex;
// Holds bare addresses that are compared and never followed. The constructor adds its object and
// the destructor removes it, both under g_liveMutex.
std::set<const CSAPI5*> g_live;
// The process's message targets (the hosts share them) and the target that carries deferred
// destroys.
platform::MessageTargets* g_targets = nullptr;
// Zero until the first deferred destroy; postReap makes the target on demand and makes a new one
// if the old one no longer exists.
platform::TargetId g_reaper = 0;

// Looks up the address without touching the object, so it may be asked about a pointer whose
// object has already been deleted.
bool alive(const CSAPI5* o) {
    std::lock_guard lock(g_liveMutex);
    return g_live.count(o) != 0;
}

void destroyNow(CSAPI5* o) {
    try {
        delete o;
    } catch (...) {
        // A failure while it goes is dropped.
    }
}

// The pointer travels in lParam, and SapiWndProc checks it against the live set again, because the
// object may have gone by other means before the message is handled.
void postReap(CSAPI5* o) {
    if (!g_targets) return;
    if (!g_reaper || !g_targets->exists(g_reaper)) g_reaper = g_targets->create("TSpeak");
    if (g_reaper) g_targets->post(g_reaper, dvs5::kMsgReap, 0, reinterpret_cast<std::intptr_t>(o));
}

// Mono, 16 bit, at the engine's own rate; queueSpeech uses it when no output has been bound with
// SetAudioOut.
const platform::WaveFormatEx kEngineFormat = platform::pcmFormat(dvs5::kEngineRate, 1, 16);

} // namespace

CSAPI5Access::Frame::~Frame() {
    // Only the outermost frame ends the object: with two frames open, the inner one brings the
    // depth to 1 and returns here, the outer one brings it to 0 and goes on.
    if (--o_.m_nDepth > 0 || !o_.m_bDestroyPending) return;
    CSAPI5* o = &o_;
    // A frame may delete at once only where nothing reads the object after the frame closes.
    // DoCallBack still reads m_bDebug afterwards, so it passes false and takes the posted route.
    if (mayEnd_)
        destroyNow(o);
    else
        postReap(o); // the caller below still uses the object; a queued message ends it
}

// ---------------------------------------------------------------------------------------------
// Factories and life cycle

extern "C" CSAPI5* _CreateSAPI5(void* instance, void* userData) {
    if (!instance) return nullptr;
    try {
        return new CSAPI5(instance, userData);
    } catch (...) {
        // The function has C linkage, so a failed construction is reported as null and no
        // exception reaches the caller.
        return nullptr;
    }
}

extern "C" void _DestroySAPI5(CSAPI5* object) {
    CSAPI5Access::destroy(object);
}

bool CSAPI5Access::alive(const CSAPI5* o) {
    return ::alive(o);
}

void CSAPI5Access::destroy(CSAPI5* o) {
    // The live set is asked before any member is read, so null and a second destroy of the same
    // object both end here.
    if (!o || !alive(o)) return;
    if (o->m_nDepth > 0) {
        // Inside one of its own callbacks: it goes once they have returned.
        o->m_bDestroyPending = true;
        // Only the mark is set; the Frame destructor that brings m_nDepth to 0 finds it and ends
        // the object.
        return;
    }
    destroyNow(o);
}

CSAPI5::CSAPI5(void* instance, void* userData)
    : callback(nullptr), m_pUserData(userData), m_bWait(false), m_bRecoActive(false),
      m_bQuestion(false), m_bDebug(false), m_nPitch(0), m_nRate(0), m_nVolume(100), m_nLastError(0),
      m_nRecoMode(0), m_nAudioInDevice(-1), m_nAudioOutDevice(-1), m_nAudioInFormat(6),
      m_nAudioOutFormat(6), m_nNotifyFlags(3), m_hInstance(instance), m_hSpeechWnd(0),
      m_hRecoWnd(0), m_nSpeaking(0), m_pAnswer(nullptr), m_pRule(nullptr),
      m_pProperties(nullptr), m_szLastError{}, m_szCurrentVoice{}, m_szName{},
      m_hRuleState(nullptr), m_pGrammars(nullptr), m_nDepth(0), m_bDestroyPending(false) {
    // Thrown before the steps below, which all need the host.
    if (!instance) throw std::invalid_argument("CSAPI5 needs the audio host");
    RegisterTSpeakClass();
    dvs5::Engine::instance().attach(CSAPI5Access::host(*this));
    // Entered last: when a constructor throws, the destructor does not run, so an address added
    // earlier would stay in the set for good.
    std::lock_guard lock(g_liveMutex);
    g_live.insert(this);
}

CSAPI5::~CSAPI5() {
    {
        // Removed before anything is closed. Messages that arrive during the teardown then find no
        // live object, and a destroy call from a debug callback inside Close does nothing.
        std::lock_guard lock(g_liveMutex);
        g_live.erase(this);
    }
    delete[] m_pProperties;
    m_pProperties = nullptr;
    // Close can call the owner and the platform; swallowing a failure here lets the releases below
    // still run.
    try {
        Close();
    } catch (...) {
    }
    delete[] m_pAnswer;
    delete[] m_pRule;
    m_pAnswer = m_pRule = nullptr;
    m_cpAudioOut.reset();
    m_cpAudioIn.reset();
    m_cpContextVoice.reset();
    m_cpVoice.reset();
    m_cpRecognizer.reset();
    m_cpRecoContext.reset();
    // Pairs with attach in the constructor and comes last, after the voice, outputs and recognizer
    // have been let go.
    dvs5::Engine::instance().detach();
}

void CSAPI5::Close() {
    CloseTTS();
    CloseReco();
}

void CSAPI5::SetThis(void* userData) {
    m_pUserData = userData;
}

void CSAPI5::SetDebug(bool on) {
    // The flag is set before the message because DebugMsg sends nothing while it is off; switching
    // debugging off is therefore silent.
    m_bDebug = on;
    if (on) DebugMsg("Debug ON");
}

const char* CSAPI5::GetName() const {
    return m_szName;
}

void CSAPI5::SetName(const char* name) {
    dvs5::copyText(name ? name : "", m_szName, int(sizeof m_szName));
}

// Hands the code back so that callers can record and return a failure in one statement. A text
// that does not fit with its terminator is not stored and the previous one stays, but the debug
// message still carries the new text.
std::int32_t CSAPI5::SetError(std::int32_t code, const char* text) {
    m_nLastError = code;
    if (!text) text = "";
    if (std::strlen(text) < sizeof m_szLastError)
        dvs5::copyText(text, m_szLastError, int(sizeof m_szLastError));
    DebugMsg(text);
    return code;
}

const char* CSAPI5::GetLastError() const {
    return m_szLastError;
}

// This is a call to the owner, who may call back into the object, so members can have changed by
// the time it returns.
void CSAPI5::DebugMsg(const char* text) {
    if (m_bDebug) DoCallBack(SAPI5_EVENT_DEBUG, nullptr, nullptr, text, nullptr);
}

void CSAPI5::DoCallBack(int event, CALLBACK_PARAMS* params, void* extra, const char* text,
                        const char* properties) {
    if (callback) {
        // Raises the depth for the length of the callback, so a destroy from inside it is only
        // marked and this method can go on using its members.
        CSAPI5Access::Frame frame(*this, false);
        try {
            callback(event, params, extra, text, properties, m_pUserData, this);
        } catch (...) {
            // The owner's failure is not ours to report.
        }
    }
    // The nested call carries the debug event, not the recognition event, so it does not come back
    // to this line.
    if (m_bDebug && event == SAPI5_EVENT_RECOGNITION)
        DebugMsg(("Recognized \"" + std::string(text ? text : "") + "\"").c_str());
}

// Run by each constructor. It also sets g_targets, without which SapiWndProc ignores messages and
// postReap posts nothing.
unsigned short CSAPI5::RegisterTSpeakClass() {
    platform::MessageTargets& targets = CSAPI5Access::host(*this).targets();
    g_targets = &targets;
    return targets.registerClass("TSpeak", &CSAPI5::SapiWndProc) ? 1 : 0;
}

std::intptr_t CSAPI5::SapiWndProc(platform::TargetId window, unsigned message,
                                  std::uintptr_t wParam, std::intptr_t lParam) {
    // Handled before the user data is looked up, because the reaper target has none: the object is
    // named by lParam.
    if (message == dvs5::kMsgReap) {
        auto* o = reinterpret_cast<CSAPI5*>(lParam);
        // All three conditions are tested again on arrival. If a frame is open at this moment, the
        // object is left to that frame's destructor.
        if (alive(o) && o->m_bDestroyPending && o->m_nDepth == 0) destroyNow(o);
        return 0;
    }
    // Answered without a lookup, so destroying a target from CloseTTS or CloseReco does not open a
    // frame on the object that is closing it.
    if (message == platform::kMsgDestroy || message == platform::kMsgNcDestroy || !g_targets)
        return 0;
    auto* o = static_cast<CSAPI5*>(g_targets->userData(window));
    if (!o || !alive(o))
        return platform::MessageTargets::defaultProc(window, message, wParam, lParam);
    // Nothing below uses the object once the switch returns, so a destroy requested by a callback
    // can be carried out as this frame closes.
    CSAPI5Access::Frame frame(*o, true);
    switch (message) {
    case dvs5::kMsgSpeech:
        CSAPI5Access::deliverSpeechEvents(*o);
        return 0;
    case dvs5::kMsgRecognition:
        o->OnRecognition(0);
        return 0;
    case platform::kMsgWaveOutDone:
        CSAPI5Access::speechDone(*o, reinterpret_cast<platform::WaveBuffer*>(lParam));
        return 0;
    case platform::kMsgWaveInData:
        CSAPI5Access::audioInData(*o, platform::AudioHandle(wParam),
                                  reinterpret_cast<platform::WaveBuffer*>(lParam));
        return 0;
    default:
        return platform::MessageTargets::defaultProc(window, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------------
// Events

void CSAPI5Access::speechDone(CSAPI5& o, platform::WaveBuffer* buffer) {
    // Takes the events when the voice is already closed: the output must still get its buffer
    // back, but nobody is left to hear about it.
    std::deque<dvs5::SpeechEvent> scratch;
    auto& events = o.m_cpVoice ? o.m_cpVoice->events : scratch;
    const std::size_t before = events.size();
    bool mine = o.m_cpAudioOut && o.m_cpAudioOut->done(buffer, events);
    // The bound output is asked first. The default one can exist beside it, since SetAudioOut does
    // not remove it, and is tried only when the buffer was not the bound output's.
    if (!mine && o.m_cpVoice && o.m_cpVoice->defaultOut)
        o.m_cpVoice->defaultOut->done(buffer, events);
    // Posted only if this buffer added events. One message is enough for several, because
    // deliverSpeechEvents empties the whole queue.
    if (o.m_cpVoice && events.size() > before && o.m_hSpeechWnd)
        host(o).targets().post(o.m_hSpeechWnd, dvs5::kMsgSpeech, 0, 0);
}

void CSAPI5Access::deliverSpeechEvents(CSAPI5& o) {
    // Own reference, so the queue outlives a callback that closes speaking.
    std::shared_ptr<dvs5::Voice> voice = o.m_cpVoice;
    if (!voice) return;
    while (!voice->events.empty()) {
        const dvs5::SpeechEvent e = voice->events.front();
        // Taken off before the callback runs; a nested delivery then goes on with the next event
        // and does not repeat this one.
        voice->events.pop_front();
        // A filtered event is dropped before m_nSpeaking is touched, so Speaking() follows only
        // the events the owner asked for. With flags of 2, an event of code 1 is skipped.
        if (!(o.m_nNotifyFlags & e.code)) continue;
        if (e.code == SAPI5_EVENT_START) o.m_nSpeaking = 1;
        if (e.code == SAPI5_EVENT_END) o.m_nSpeaking = 0;
        // While m_bWait is set by SpeakAndWait, events still update m_nSpeaking but are not
        // reported.
        if (o.callback && !o.m_bWait) {
            CALLBACK_PARAMS params{e.wParam, e.lParam};
            try {
                o.callback(e.code, &params, nullptr, nullptr, nullptr, o.m_pUserData, &o);
            } catch (...) {
                // Dropped: the next events still reach the owner.
            }
        }
        // The callback may have destroyed the object or closed or replaced its voice; what is left
        // in this queue then no longer concerns the owner.
        if (o.m_bDestroyPending || o.m_cpVoice != voice) break;
    }
}

// ---------------------------------------------------------------------------------------------
// Speaking

std::int32_t CSAPI5::_InitializeTTS() {
    // 0 means there was a voice already, 1 that this call made one; other values are error codes.
    if (m_cpVoice) return 0;
    std::int32_t hr = dvs5::Engine::instance().status();
    if (!hr) hr = scripted(Step::CreateVoice);
    if (hr) return SetError(hr, "Could not create a TTS voice on the local machine");
    auto voice = std::make_shared<dvs5::Voice>();
    const dvs5::VoiceInfo def = dvs5::Engine::instance().defaultVoice();
    voice->identifier = def.identifier;
    voice->description = def.description;
    // Stored before the remaining steps, so a later failure leaves a half-made state that
    // InitializeTTS clears with CloseTTS.
    m_cpVoice = voice;
    if ((hr = scripted(Step::SetInterest))) return SetError(hr, "Could not set events (interests)");
    platform::MessageTargets& targets = CSAPI5Access::host(*this).targets();
    m_hSpeechWnd = targets.create("TSpeak");
    // SapiWndProc finds the object through this value; without it the target's messages would go
    // to the default procedure.
    if (m_hSpeechWnd) targets.setUserData(m_hSpeechWnd, this);
    hr = m_hSpeechWnd ? scripted(Step::NotifyWindow) : dvs5::kFail;
    if (hr) return SetError(hr, "Could not set window notification message");
    return 1;
}

bool CSAPI5::InitializeTTS() {
    const std::int32_t hr = _InitializeTTS();
    if (hr != 0 && hr != 1) {
        DebugMsg("Failed to initialize TTS");
        CloseTTS();
        return false;
    }
    DebugMsg("TTS now initialized");
    return true;
}

void CSAPI5::CloseTTS() {
    if (m_cpVoice) {
        // Waiting events are dropped and both outputs stopped while the voice still exists, since
        // the default output belongs to it. The bound output is stopped but kept for the next
        // InitializeTTS.
        m_cpVoice->events.clear();
        if (m_cpAudioOut) m_cpAudioOut->stop();
        if (m_cpVoice->defaultOut) m_cpVoice->defaultOut->stop();
        m_cpVoice.reset();
    }
    m_nSpeaking = 0;
    if (m_hSpeechWnd) {
        platform::MessageTargets& targets = CSAPI5Access::host(*this).targets();
        if (targets.exists(m_hSpeechWnd)) targets.destroy(m_hSpeechWnd);
        m_hSpeechWnd = 0;
    }
}

bool CSAPI5::SetAudioOut(int format, int device) {
    if (m_cpAudioOut && m_cpAudioOut->device() == device) {
        DebugMsg("Audio device already set");
        return true;
    }
    platform::Host& host = CSAPI5Access::host(*this);
    platform::WaveFormatEx wfx;
    // The query flag only asks whether the device takes the format; no handle is passed and
    // nothing is opened.
    if (!dvs5::streamFormat(format, wfx) ||
        host.openOutput(nullptr, device, wfx, {}, platform::kOpenQuery) != platform::kAudioOk) {
        SetError(dvs5::kDeviceNotSupported, "Device not supported");
        return false;
    }
    DebugMsg("Audio device supports our format");
    if (std::int32_t hr = scripted(Step::CreateAudioOut)) {
        DebugMsg("Failed to create a SAPI audio object");
        SetError(hr, "Failed to create audio out object");
        return false;
    }
    // Built beside the current output and put in its place only after every step has succeeded, so
    // a refusal leaves the old output working.
    auto out = std::make_shared<dvs5::AudioOut>(host, device, wfx);
    DebugMsg("SAPI audio object created");
    if (std::int32_t hr = scripted(Step::SetDeviceId)) {
        SetError(hr, "Failed to set device ID");
        return false;
    }
    DebugMsg("SAPI audio object accepted the audio out device");
    // A voice is required, so InitializeTTS has to come before this call.
    std::int32_t hr = m_cpVoice ? scripted(Step::SetOutput) : dvs5::kPointer;
    if (hr) {
        SetError(hr, "Failed to set voice output");
        return false;
    }
    // What was being said on the old output ends with it.
    bool stopped = m_cpAudioOut && m_cpAudioOut->stop();
    // stop() stands on the left of the || so that it runs even when the bound output has already
    // reported a stop.
    if (m_cpVoice->defaultOut) stopped = m_cpVoice->defaultOut->stop() || stopped;
    if (stopped) {
        m_cpVoice->events.clear();
        m_nSpeaking = 0;
    }
    m_cpAudioOut = std::move(out);
    DebugMsg("Voice will now use this audio device");
    m_nAudioOutDevice = device;
    m_nAudioOutFormat = format;
    return true;
}

platform::WaveFormatEx* CSAPI5::GetBestWaveFormat(int device) {
    platform::Host& host = CSAPI5Access::host(*this);
    // Tries the format ids from 35 down to 4 and returns the first the device accepts: if 35 and
    // 34 are refused and 33 is taken, the answer is 33. Null means none was accepted or memory ran
    // out.
    for (int f = 35; f >= 4; --f) {
        platform::WaveFormatEx wfx;
        if (!dvs5::streamFormat(f, wfx)) continue;
        if (host.openOutput(nullptr, device, wfx, {}, platform::kOpenQuery) != platform::kAudioOk)
            continue;
        // Allocated with malloc and handed over, so the receiver must release it with free.
        auto* out = static_cast<platform::WaveFormatEx*>(std::malloc(sizeof wfx));
        if (out) std::memcpy(static_cast<void*>(out), &wfx, sizeof wfx);
        return out;
    }
    return nullptr;
}

int CSAPI5::CountVoices() {
    if (scripted(Step::EnumVoices) || scripted(Step::CountVoices)) return 0;
    return int(dvs5::Engine::instance().voices().size());
}

bool CSAPI5::GetVoice(int index, char* buffer, int length) {
    if (std::int32_t hr = scripted(Step::EnumVoices)) {
        SetError(hr, "Failed to enumerate voices");
        return false;
    }
    if (std::int32_t hr = scripted(Step::CountVoices)) {
        SetError(hr, "Failed to count voices");
        return false;
    }
    const auto voices = dvs5::Engine::instance().voices();
    // With three voices the valid indexes are 0 to 2.
    if (index < 0 || std::size_t(index) >= voices.size()) {
        SetError(0, "Index out of bounds");
        return false;
    }
    if (scripted(Step::VoiceItem)) {
        SetError(0, "Failed to get voice item");
        return false;
    }
    if (!dvs5::copyText(voices[std::size_t(index)].description, buffer, length)) {
        SetError(0, "!EGetVoice");
        return false;
    }
    return true;
}

bool CSAPI5::SetVoice(const char* name) {
    if (!name) return false;
    if (std::int32_t hr = scripted(Step::EnumVoices)) {
        SetError(hr, "Failed to enumerate voices");
        return false;
    }
    if (std::int32_t hr = scripted(Step::CountVoices)) {
        SetError(hr, "Failed to get voice count");
        return false;
    }
    for (const auto& v : dvs5::Engine::instance().voices()) {
        if (scripted(Step::VoiceItem)) continue;
        // The name must equal the whole description, including case. If none matches, the result
        // is false and the last error is not changed.
        if (v.description != name) continue;
        std::int32_t hr = m_cpVoice ? scripted(Step::SetVoice) : dvs5::kPointer;
        if (hr) {
            SetError(hr, "Failed to set voice");
            return false;
        }
        m_cpVoice->identifier = v.identifier;
        m_cpVoice->description = v.description;
        dvs5::copyText(v.description, m_szCurrentVoice, int(sizeof m_szCurrentVoice));
        return true;
    }
    return false;
}

int CSAPI5::GetCurrentVoice(char* buffer, int length) {
    m_szCurrentVoice[0] = '\0';
    if (!m_cpVoice) {
        SetError(0, "!EGetCurrentVoice");
        return 0;
    }
    if (scripted(Step::GetVoiceToken)) return 0;
    dvs5::copyText(m_cpVoice->description, m_szCurrentVoice, int(sizeof m_szCurrentVoice));
    const int n = int(std::strlen(m_szCurrentVoice));
    // Copied only when the length exceeds the text by at least two: a 10-character name needs 12.
    // Otherwise the buffer is left alone, and the length is returned either way.
    if (buffer && n < length - 1) dvs5::copyText(m_szCurrentVoice, buffer, length);
    return n;
}

void CSAPI5::SetPitch(int pitch) {
    // Values outside the range are pulled to its edge, so 80 becomes 50. Like speed and volume,
    // the pitch is copied into an utterance when it is queued and does not alter speech already
    // waiting.
    m_nPitch = std::clamp(pitch, -50, 50);
}

void CSAPI5::SetSpeed(int rate) {
    m_nRate = std::clamp(rate, -30, 30);
}

void CSAPI5::SetVolume(int volume) {
    m_nVolume = std::clamp(volume, 0, 100);
}

int CSAPI5::SetNotifyFlags(int flags) {
    m_nNotifyFlags = flags;
    return m_nNotifyFlags;
}

std::int32_t CSAPI5Access::queueSpeech(CSAPI5& o, const char* text,
                                       std::shared_ptr<dvs5::Utterance>* utterance,
                                       std::shared_ptr<dvs5::AudioOut>* output) {
    std::shared_ptr<dvs5::Voice> voice = o.m_cpVoice;
    if (!voice) return dvs5::kPointer;
    if (std::int32_t hr = scripted(Step::Speak)) return hr;
    std::shared_ptr<dvs5::AudioOut> out = o.m_cpAudioOut;
    if (!out) {
        // Not bound: the default device in the engine's own format.
        if (!voice->defaultOut)
            voice->defaultOut = std::make_shared<dvs5::AudioOut>(
                host(o), platform::kWaveMapper, kEngineFormat, platform::kOpenMapped);
        out = voice->defaultOut;
    }
    auto u = std::make_shared<dvs5::Utterance>();
    u->markup = dvs5::translateMarkup(text);
    // A snapshot: later changes of voice, pitch, speed or volume apply to the next utterance.
    u->settings = {voice->identifier, o.m_nPitch, o.m_nRate, o.m_nVolume};
    // The output is opened on the calling thread, so a device failure reaches the caller and no
    // job is posted.
    if (int code = out->begin(u, o.m_hSpeechWnd)) return dvs5::openFailureCode(code);
    // The job holds its own references, so output and utterance last until synthesis ends even if
    // speaking is closed meanwhile.
    dvs5::Engine::instance().post([out, u] { dvs5::speakOn(*out, *u); });
    if (utterance) *utterance = u;
    if (output) *output = out;
    return dvs5::kOk;
}

bool CSAPI5::Speak(const char* text) {
    if (!text) return false;
    // Lets deliverSpeechEvents call the owner again after an earlier SpeakAndWait.
    m_bWait = false;
    try {
        const std::int32_t hr = CSAPI5Access::queueSpeech(*this, text, nullptr, nullptr);
        if (failed(hr)) {
            SetError(hr, dvs5::speakErrorText(hr));
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CSAPI5::SpeakAndWait(const char* text) {
    if (!text) return false;
    // Holds back the speech callbacks. It is not reset on return, but by the next Speak or
    // StopSpeaking.
    m_bWait = true;
    try {
        std::shared_ptr<dvs5::Utterance> u;
        std::shared_ptr<dvs5::AudioOut> out;
        if (failed(CSAPI5Access::queueSpeech(*this, text, &u, &out))) return false;
        platform::Host& host = CSAPI5Access::host(*this);
        int quiet = 0;
        for (;;) {
            if (u->cancelled) return false;
            // The end marker is the last buffer of the utterance; once the device is done with it,
            // everything before it has been played.
            const platform::WaveBuffer* end = u->endMarker.load();
            if (end && end->done()) break;
            if (u->finished && !end) return false; // the end could not be queued
            // One wait lasts up to 500 ms, so 20 in a row without a signal make the ten seconds
            // below. Any signal starts the count again.
            if (host.waitSignal(out->signal(), 500)) {
                quiet = 0;
                continue;
            }
            // Ten seconds after synthesis without one buffer played: the device is stuck.
            if (u->finished && ++quiet >= 20) {
                out->stop();
                return false;
            }
        }
        // The device is free when this returns, not only once the done messages are handled:
        // the owner may play or speak on it right away.
        out->release();
        return !failed(u->result);
    } catch (...) {
        return false;
    }
}

bool CSAPI5::StopSpeaking() {
    // A local guard, so the speaking and waiting flags are cleared on every way out, including a
    // refused purge and an exception.
    struct Clear {
        CSAPI5& o;
        ~Clear() { CSAPI5Access::clearSpeaking(o); }
    } clear{*this};
    if (!m_cpVoice) return true;
    try {
        if (scripted(Step::Purge)) return false;
        m_cpVoice->events.clear();
        if (m_cpAudioOut) m_cpAudioOut->stop();
        if (m_cpVoice->defaultOut) m_cpVoice->defaultOut->stop();
        return true;
    } catch (...) {
        return false;
    }
}

void CSAPI5Access::clearSpeaking(CSAPI5& o) {
    o.m_nSpeaking = 0;
    o.m_bWait = false;
}

bool CSAPI5::Speaking() {
    return m_nSpeaking != 0;
}
