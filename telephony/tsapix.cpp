/*
 * Speaks text through one of two engines, the speech library or the older interface, and holds at
 * most one of them open, since loading one first unloads the other. A load takes its order from
 * m_nVersion, opens an engine, picks the voice and then reads the settings that fit that engine.
 * Speak hands pitch, speed and volume over again with every text, because owners write those
 * fields directly. Events from both engines meet in DispatchEvent, the older engine's by way of
 * m_Sink and two small adapters. Unload has to run while m_Sink still exists, as an engine may
 * hold a pointer to it.
 */
#include "telephony/tsapix.h"

#include "foundation/core/registry.h"
#include "foundation/gui/msgbox.h"
#include "platform/audio.h"
#include "platform/safeformat.h"
#include "telephony/hooks.h"

#include <QString>

#include <cctype>
#include <cstring>

namespace {

// SAPI 5 stream formats: 8 kHz 16-bit mono on a telephone line, 44.1 kHz 16-bit mono on the PC.
constexpr int kPhoneFormat = 6;
constexpr int kPcFormat = 34;
// Includes the terminator, so a voice name has at most 79 characters.
constexpr int kVoiceBuffer = 80;

// The casts matter: std::tolower is undefined for negative values, which a plain char above 127
// can be.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An empty value fails, so "<delay=>" gives no pause, and so do "-5" and "1.5". The digits are
// passed on as text and never converted, so a long number can't overflow here.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Supplies the reason part of Speak's error text. Codes not listed, such as kBadDevice, come out
// as "unknown".
const char* speakFailureReason(sapi4::Result r) {
    switch (r) {
    case sapi4::kFail:
        return "EFail";
    case sapi4::kDeviceBusy:
        return "Device busy";
    case sapi4::kInvalidChar:
        return "Invalid char";
    case sapi4::kQueueFull:
        return "Que full";
    case sapi4::kOutOfMemory:
        return "Out of memory";
    case sapi4::kInvalidArg:
        return "Invalid arg";
    default:
        return "unknown";
    }
}

// --- The older interface on this system: no engine is registered -----------------------------

class NoSapi4 final : public sapi4::Backend {
public:
    // The out pointer is cleared as well, so a caller never keeps an engine finder from before.
    // OpenSapi4Engine stops at this failure and doesn't get as far as the audio destination.
    sapi4::Result CreateFinder(std::unique_ptr<sapi4::Finder>& finder) override {
        finder.reset();
        return sapi4::kClassNotRegistered;
    }
    sapi4::Result CreateAudioDestination(std::shared_ptr<sapi4::AudioDestination>& a) override {
        a.reset();
        return sapi4::kClassNotRegistered;
    }
    sapi4::Result CreateModeEnum(std::unique_ptr<sapi4::ModeEnum>& modes) override {
        modes.reset();
        return sapi4::kClassNotRegistered;
    }
};

// Not owned: an installed backend must stay alive until it is replaced. Null selects NoSapi4.
sapi4::Backend* g_sapi4 = nullptr;

// --- The speech library ----------------------------------------------------------------------

class Dvs5Object final : public Sapi5Object {
public:
    // Takes ownership of the object, which must not be null, as the calls below use it unchecked;
    // makeSapi5 tests it first.
    explicit Dvs5Object(CSAPI5* o) : o_(o) {}
    // Inside one of the object's callbacks the library defers the destruction until it returns.
    ~Dvs5Object() override { _DestroySAPI5(o_); }

    bool InitializeTTS() override { return o_->InitializeTTS(); }
    void SetCallback(CSAPI5_CALLBACK callback) override { o_->callback = callback; }
    bool SetAudioOut(int format, int device) override { return o_->SetAudioOut(format, device); }
    int CountVoices() override { return o_->CountVoices(); }
    bool GetVoice(int index, char* buffer, int length) override {
        return o_->GetVoice(index, buffer, length);
    }
    bool SetVoice(const char* name) override { return o_->SetVoice(name); }
    int GetCurrentVoice(char* buffer, int length) override {
        return o_->GetCurrentVoice(buffer, length);
    }
    void SetPitch(int pitch) override { o_->SetPitch(pitch); }
    void SetSpeed(int rate) override { o_->SetSpeed(rate); }
    void SetVolume(int volume) override { o_->SetVolume(volume); }
    int SetNotifyFlags(int flags) override { return o_->SetNotifyFlags(flags); }
    bool Speak(const char* text) override { return o_->Speak(text); }
    bool SpeakAndWait(const char* text) override { return o_->SpeakAndWait(text); }
    bool StopSpeaking() override { return o_->StopSpeaking(); }
    bool Speaking() override { return o_->Speaking(); }
    // A null text becomes an empty one, because building a std::string from null is undefined.
    std::string GetLastError() override {
        const char* e = o_->GetLastError();
        return e ? e : "";
    }

private:
    CSAPI5* o_;
};

// A test factory replaces the library completely: if it returns null, the library isn't tried.
// LoadSapi5 passes its TSAPIX as userData, and DispatchEvent casts its object argument back to
// that same type.
std::unique_ptr<Sapi5Object> makeSapi5(void* instance, void* userData) {
    if (const Sapi5Factory f = GetTelephonyHooks().sapi5) return f(instance, userData);
    CSAPI5* o = _CreateSAPI5(instance, userData);
    if (!o) return nullptr;
    return std::make_unique<Dvs5Object>(o);
}

} // namespace

// Looked up anew for each engine that is opened, so setBackend affects the next OpenSapi4Engine
// and not an engine already open.
sapi4::Backend& sapi4::backend() {
    static NoSapi4 none;
    return g_sapi4 ? *g_sapi4 : none;
}

void sapi4::setBackend(Backend* b) {
    g_sapi4 = b;
}

// --- CTestBufNotify ------------------------------------------------------------------------

sapi4::Result CTestBufNotify::QueryInterface(const SpeechGuid& iid, void** object) {
    if (!object) return sapi4::kInvalidArg;
    if (iid == kIID_IUnknown || iid == kIID_ITTSBufNotifySink) {
        *object = this;
        // No reference is added: the sink is a member of its TSAPIX and lives exactly as long.
        return sapi4::kOk;
    }
    *object = nullptr;
    return sapi4::kNoInterface;
}

std::uint32_t CTestBufNotify::AddRef() {
    return 1;
}

// The count never reaches zero, so an engine that releases the sink can't cause its deletion.
std::uint32_t CTestBufNotify::Release() {
    return 1;
}

sapi4::Result CTestBufNotify::TextDataDone(std::uint64_t, std::uint32_t flags) {
    // Cleared before the callback, so an owner that asks IsSpeaking from its done handler already
    // gets false. Flags above 1 still clear it but aren't reported.
    m_bSpeaking = false;
    if (m_pDoneCallback && flags <= 1) m_pDoneCallback(int(flags), m_nUser, m_pExtra);
    return sapi4::kOk;
}

sapi4::Result CTestBufNotify::TextDataStarted(std::uint64_t) {
    m_bSpeaking = true;
    if (m_pStartedCallback) m_pStartedCallback(0, m_nUser, m_pExtra);
    return sapi4::kOk;
}

// Bookmarks and word positions are accepted and dropped, so with the older engine the owner hears
// of starts and ends alone.
sapi4::Result CTestBufNotify::BookMark(std::uint64_t, std::uint32_t) {
    return sapi4::kOk;
}

sapi4::Result CTestBufNotify::WordPosition(std::uint64_t, std::uint32_t) {
    return sapi4::kOk;
}

// --- TSAPIX --------------------------------------------------------------------------------

TSAPIX::TSAPIX(void* instance, void* owner)
    : m_pOwner(owner), m_hInstance(instance ? instance : &platform::host()) {}

TSAPIX::~TSAPIX() {
    m_Voices.clear();
    Unload();
}

void TSAPIX::LoadSettings(const std::string&) {
    CRegistry reg;
    reg.SetSubKey(m_Profile);
    m_VoiceName = reg.ReadString("Speech Engine");
    m_nVolume = reg.ReadInt("TTSVolume", "100");
    const int version = reg.ReadInt("SAPIV", "5");
    // The preferred version; once an engine is loaded the version is the loaded one, so that
    // pause tags keep the form that engine reads.
    if (!m_pSapi5 && !m_pSapi4Engine) m_nVersion = version;
    // Pitch and speed are stored separately for the two engines. The choice depends on the loaded
    // object, not on m_nVersion, so with nothing loaded the older engine's values are read.
    if (m_pSapi5) {
        m_nPitch = reg.ReadInt("Pitch5", "0");
        m_nSpeed = reg.ReadInt("Speed5", "0");
    } else {
        m_nPitch = reg.ReadInt("Pitch", "120");
        m_nSpeed = reg.ReadInt("Speed", "140");
    }
}

// Call this while an engine is loaded. Without one CurrentVoice returns an empty name, which would
// replace the stored voice, and after Unload the version written would be 0.
void TSAPIX::SaveSettings() {
    CRegistry reg;
    reg.SetSubKey(m_Profile);
    reg.WriteString("SAPIV", std::to_string(m_nVersion));
    reg.WriteString("Speech Engine", CurrentVoice());
    reg.WriteString("TTSVolume", std::to_string(m_nVolume));
    reg.WriteString(m_pSapi5 ? "Pitch5" : "Pitch", std::to_string(m_nPitch));
    reg.WriteString(m_pSapi5 ? "Speed5" : "Speed", std::to_string(m_nSpeed));
}

bool TSAPIX::Load() {
    return LoadVoice(m_VoiceName);
}

bool TSAPIX::LoadVoice(const std::string& voiceName) {
    // Any name containing "decide" stands for no choice of voice, and the engine keeps its own
    // default.
    const std::string name = voiceName.find("decide") != std::string::npos ? "" : voiceName;
    m_Voices.clear();
    // m_nVersion is tested once, before the loads below change it. With 5 and no speech library,
    // both LoadSapi5 calls fail and LoadSapi4 gives the result.
    if (m_nVersion == 5) return LoadSapi5(name) || LoadSapi5("") || LoadSapi4(name);
    return LoadSapi4(name) || LoadSapi4("") || LoadSapi5(name);
}

bool TSAPIX::LoadSapi5(const std::string& voiceName) {
    try {
        UnloadSapi4();
        // An object already loaded is kept; it just gets the callback, device and voice again.
        if (!m_pSapi5) {
            m_pSapi5 = makeSapi5(m_hInstance, this);
            if (!m_pSapi5 || !m_pSapi5->InitializeTTS()) {
                // Also destroys an object that was made but failed to initialize, so HasSapi5
                // doesn't report it.
                UnloadSapi5();
                return false;
            }
        }
        m_pSapi5->SetCallback(&TSAPIX::DispatchEvent);
        m_pSapi5->SetAudioOut(m_bPhoneLine ? kPhoneFormat : kPcFormat, m_nWaveOutId);
        // The result is ignored: an unknown voice leaves the engine on its current one and the
        // load still succeeds.
        if (!voiceName.empty()) m_pSapi5->SetVoice(voiceName.c_str());
        // Must come after the object exists, so that Pitch5 and Speed5 are read. It replaces the
        // volume, pitch, speed and m_VoiceName an owner set before loading.
        LoadSettings(m_Profile);
        m_nVersion = 5;
        return true;
    } catch (...) {
        ReportError("loadv5", "\tE");
        try {
            m_pSapi5.reset();
        } catch (...) {
        }
        return false;
    }
}

bool TSAPIX::LoadSapi4(const std::string& voiceName) {
    try {
        UnloadSapi5();
        if (!m_pSapi4Engine) {
            // Empty fields match any mode, so an engine is open before the named voice is tried.
            // If SelectVoice then finds no match, this one stays in use and the load succeeds.
            m_pSapi4Engine = OpenSapi4Engine(Sapi4ModeInfo{});
            if (!m_pSapi4Engine) return false;
        }
        if (!voiceName.empty()) SelectVoice(voiceName);
        LoadSettings(m_Profile);
        m_nVersion = 4;
        return true;
    } catch (...) {
        ReportError("loadv4", "\tE");
        return false;
    }
}

std::unique_ptr<sapi4::Engine> TSAPIX::OpenSapi4Engine(const Sapi4ModeInfo& wanted) {
    sapi4::Backend& b = sapi4::backend();
    std::unique_ptr<sapi4::Finder> finder;
    if (b.CreateFinder(finder) != sapi4::kOk || !finder) {
        ReportError("Co Create", "Can't Initalize speech engine.");
        return nullptr;
    }
    Sapi4ModeInfo found;
    if (finder->Find(wanted, found) != sapi4::kOk) {
        ReportError("Find", "Can't find a speech engine.");
        return nullptr;
    }
    // Set before the later steps that can still fail, which is why SelectVoice saves the old name
    // and puts it back.
    m_Sapi4ModeName = found.modeName;

    std::shared_ptr<sapi4::AudioDestination> audio;
    if (b.CreateAudioDestination(audio) != sapi4::kOk || !audio) {
        ReportError("Open", "Can't Initalize audio");
        return nullptr;
    }
    const sapi4::Result set = audio->DeviceNumSet(m_nWaveOutId);
    const char* deviceReason = nullptr;
    // Declared outside the switch because deviceReason may point into its characters until the
    // error is reported.
    std::string badDevice;
    switch (set) {
    case sapi4::kFail:
        deviceReason = "E fail";
        break;
    case sapi4::kDeviceBusy:
        deviceReason = "Device busy";
        break;
    case sapi4::kBadDevice:
        badDevice = platform::safeFormat("Bad device %d", m_nWaveOutId);
        deviceReason = badDevice.c_str();
        break;
    case sapi4::kWaveDeviceNotSupported:
        deviceReason = "Wave device not supported";
        break;
    case sapi4::kSyncNotAllowed:
        deviceReason = "Sync not allowed";
        break;
    // Success and codes not listed above both leave deviceReason null, and opening goes on.
    default:
        break;
    }
    if (deviceReason) {
        ReportError("Set device", deviceReason);
        return nullptr;
    }

    // Filled once per load, since LoadVoice empties the list; changing the voice keeps it. Failing
    // to list the modes doesn't stop the engine from opening.
    if (m_Voices.empty()) {
        std::unique_ptr<sapi4::ModeEnum> modes;
        if (b.CreateModeEnum(modes) == sapi4::kOk && modes) {
            modes->Reset();
            m_Sapi4Modes.fill(Sapi4ModeInfo{});
            unsigned fetched = 0;
            modes->Next(kMaxSapi4Modes, m_Sapi4Modes.data(), &fetched);
            // The array holds 30 modes, so a reported 40 is cut to 30 before the loop reads them.
            // Entries keep the same index in m_Voices and m_Sapi4Modes, which VoiceFeatures relies
            // on.
            if (fetched > unsigned(kMaxSapi4Modes)) fetched = kMaxSapi4Modes;
            for (unsigned i = 0; i < fetched; ++i)
                m_Voices.push_back(m_Sapi4Modes[i].modeName);
        }
    }

    std::unique_ptr<sapi4::Engine> engine;
    if (finder->Select(found.modeId, engine, audio) != sapi4::kOk || !engine) {
        ReportError("Select", "Can't Select an audio device.");
        return nullptr;
    }
    return engine;
}

bool TSAPIX::SelectVoice(const std::string& voiceName) {
    if (m_pSapi5) return m_pSapi5->SetVoice(voiceName.c_str());
    // The voice in use is not opened again, whatever the case of its name.
    if (equalsNoCase(voiceName, m_Sapi4ModeName)) return true;
    // The new engine is opened before the old one goes, so a name that matches no voice leaves
    // the engine in use as it was.
    Sapi4ModeInfo wanted;
    wanted.modeName = voiceName;
    const std::string oldMode = m_Sapi4ModeName;
    std::unique_ptr<sapi4::Engine> engine = OpenSapi4Engine(wanted);
    if (!engine) {
        m_Sapi4ModeName = oldMode;
        return false;
    }
    try {
        m_pSapi4Engine.reset();
    } catch (...) {
    }
    m_pSapi4Engine = std::move(engine);
    return true;
}

// Returns a reference to the member, which a later call or load changes; copy it to keep it. For
// the speech library the list is rebuilt every time, and voices it can't name are skipped, so
// positions may differ from the library's indexes.
const std::vector<std::string>& TSAPIX::Voices() {
    if (m_pSapi5) {
        m_Voices.clear();
        const int count = m_pSapi5->CountVoices();
        for (int i = 0; i < count; ++i) {
            char buffer[kVoiceBuffer] = {};
            if (m_pSapi5->GetVoice(i, buffer, kVoiceBuffer)) m_Voices.emplace_back(buffer);
        }
    }
    return m_Voices;
}

std::string TSAPIX::CurrentVoice() {
    if (m_pSapi5) {
        char buffer[kVoiceBuffer] = {};
        m_pSapi5->GetCurrentVoice(buffer, kVoiceBuffer);
        // Ends the text even if the library filled the whole buffer.
        buffer[kVoiceBuffer - 1] = '\0';
        return buffer;
    }
    if (m_pSapi4Engine) return m_Sapi4ModeName;
    return "";
}

std::uint32_t TSAPIX::VoiceFeatures(int index) const {
    // With no mode data to consult every low bit is set, so a test for kFeatureTelephone (0x200)
    // succeeds.
    if (m_pSapi5 || index < 0 || index >= kMaxSapi4Modes) return 0xFFFF;
    return m_Sapi4Modes[std::size_t(index)].features;
}

std::string TSAPIX::ExpandDelays(const std::string& text) const {
    static const std::string kTag = "<delay=";
    if (text.find(kTag) == std::string::npos) return text;
    std::string out = text;
    for (;;) {
        // Searched from the front each time, so a tag that forms when a removal joins its two
        // halves is checked as well.
        const std::size_t at = out.find(kTag);
        if (at == std::string::npos) break;
        const std::size_t close = out.find('>', at + kTag.size());
        // One unclosed tag returns the original text whole, with earlier tags unexpanded too.
        if (close == std::string::npos) return text;
        const std::string value = out.substr(at + kTag.size(), close - at - kTag.size());
        // Only a number becomes a pause: the value may come from outside and must not reach
        // the engine's markup.
        std::string pause;
        if (allDigits(value))
            pause = m_nVersion < 5 ? " \\Pau=" + value + "\\ " : "<SILENCE MSEC='" + value + "'/>";
        out.replace(at, close + 1 - at, pause);
    }
    return out;
}

bool TSAPIX::Speak(const std::string& text, int gainPercent) {
    try {
        const std::string expanded = ExpandDelays(text);
        const int gain = gainPercent < 0 ? 0 : gainPercent;
        // Multiplied in 64 bits so the product can't overflow. Volume 75 at gain 50 gives 37, as
        // the fraction is dropped; a gain above 100 raises the volume.
        const int volume = int(std::int64_t(m_nVolume) * gain / 100);
        if (m_pSapi5) {
            // The owner may have moved the object to another device (a shared object used on
            // the line, then on the PC); the library keeps a device it has already.
            m_pSapi5->SetAudioOut(m_bPhoneLine ? kPhoneFormat : kPcFormat, m_nWaveOutId);
            m_pSapi5->SetPitch(m_nPitch);
            m_pSapi5->SetSpeed(m_nSpeed);
            m_pSapi5->SetVolume(volume);
            m_pSapi5->SetNotifyFlags(m_nSapi5EventMask);
            m_pSapi5->SetCallback(&TSAPIX::DispatchEvent);
            if (!m_pSapi5->Speak(expanded.c_str())) {
                ReportError("Speak", m_pSapi5->GetLastError());
                return false;
            }
            return true;
        }
        if (m_pSapi4Engine) {
            // Maps 0 to 100 onto 0 to 65535: volume 50 gives 32767. This engine takes its settings
            // as tags in front of the text.
            const int units = int(volume * 0.01 * 65535);
            const std::string tagged = platform::safeFormat("\\pit=%d\\ \\spd=%d\\ \\vol=%d\\",
                                                            m_nPitch, m_nSpeed, units) +
                                       expanded;
            m_Sink.m_pStartedCallback = &TSAPIX::sapi4Started;
            m_Sink.m_pDoneCallback = &TSAPIX::sapi4Done;
            m_Sink.m_nUser = 0;
            // Comes back as the adapters' extra argument, from which DispatchEvent finds this
            // object.
            m_Sink.m_pExtra = this;
            const std::u16string wide = QString::fromStdString(tagged).toStdU16String();
            // The length is in bytes, not characters: ten UTF-16 units are passed as 20.
            const sapi4::Result r = m_pSapi4Engine->TextData(
                0, 1, wide, wide.size() * sizeof(char16_t), &m_Sink, kIID_ITTSBufNotifySink);
            if (r == sapi4::kOk) return true;
            ReportError("Speak", speakFailureReason(r));
            return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

// Sends the text as it is: pause tags aren't expanded, and the pitch, speed and volume last given
// to the library stay in force. The older engine has no waiting form, so it returns false.
bool TSAPIX::SpeakAndWait(const std::string& text) {
    if (!m_pSapi5) return false;
    try {
        return m_pSapi5->SpeakAndWait(text.c_str());
    } catch (...) {
        return false;
    }
}

bool TSAPIX::IsSpeaking() {
    if (m_pSapi5) return m_pSapi5->Speaking();
    // Covers the time between the sink's start and done notices, so a text that is queued but not
    // yet started doesn't count.
    return m_Sink.m_bSpeaking;
}

bool TSAPIX::Stop() {
    try {
        if (m_pSapi5) return m_pSapi5->StopSpeaking();
        if (m_pSapi4Engine) {
            // Cleared here so IsSpeaking is false at once, without waiting for a done notice.
            m_Sink.m_bSpeaking = false;
            return m_pSapi4Engine->AudioReset() == sapi4::kOk;
        }
    } catch (...) {
    }
    return false;
}

bool TSAPIX::Unload() {
    // LoadVoice takes 0 as a preference for the older interface; LoadSettings, called while
    // nothing is loaded, restores the stored version.
    m_nVersion = 0;
    // Dropped before the engines, so an end reported during teardown doesn't reach these two
    // handlers. An owner that loads again must set them again.
    OnSpeechStart = nullptr;
    OnSpeechDone = nullptr;
    UnloadSapi4();
    UnloadSapi5();
    return true;
}

void TSAPIX::UnloadSapi4() {
    // Reset only if it names this engine, so a preference for version 5 survives when LoadSapi5
    // clears the older engine away.
    if (m_nVersion == 4) m_nVersion = 0;
    try {
        if (m_pSapi4Engine && m_Sink.m_bSpeaking) m_pSapi4Engine->AudioReset();
    } catch (...) {
    }
    try {
        m_pSapi4Engine.reset();
    } catch (...) {
    }
}

void TSAPIX::UnloadSapi5() {
    if (m_nVersion == 5) m_nVersion = 0;
    try {
        m_pSapi5.reset();
    } catch (...) {
    }
}

void TSAPIX::ReportError(const std::string& step, const std::string& reason) {
    // Kept even when messages are off, so an owner can read the last failure.
    m_LastError = "Error during call to " + step + "\rReason: " + reason;
    if (!m_bShowErrors) return;
    const MsgBoxResult answer = ShowMsgBox(m_LastError + "\rContinue showing these messages?", 30,
                                           "OK", MsgBoxDefault::Ok, "Cancel");
    // Cancel silences later messages from this object until the owner sets the flag again; the
    // failed step isn't affected.
    if (answer == MsgBoxResult::Cancel) m_bShowErrors = false;
}

// Start and end events go first to their own handler and then to OnSpeechEvent as well. The object
// is read again after the first handler returns, so that handler must not destroy it. Exceptions
// from handlers stop here and don't reach the engine.
void TSAPIX::DispatchEvent(int event, CALLBACK_PARAMS* params, void* extra, const char* text,
                           const char*, void* object, CSAPI5*) {
    auto* self = static_cast<TSAPIX*>(object);
    if (!self) return;
    try {
        if (event == SAPI5_EVENT_START && self->OnSpeechStart)
            self->OnSpeechStart(SAPI5_EVENT_START, self->m_nUser, self->m_pOwner);
        else if (event == SAPI5_EVENT_END && self->OnSpeechDone)
            self->OnSpeechDone(SAPI5_EVENT_END, self->m_nUser, self->m_pOwner);
    } catch (...) {
        // The owner's fault stays with the owner.
    }
    if (event == SAPI5_EVENT_RECOGNITION) {
        try {
            if (self->OnRecognition) self->OnRecognition(event, extra, text, self->m_pOwner);
        } catch (...) {
        }
        // Recognition results go to OnRecognition alone, never to OnSpeechEvent.
        return;
    }
    try {
        if (self->OnSpeechEvent) self->OnSpeechEvent(event, params, self->m_nUser, self->m_pOwner);
    } catch (...) {
    }
}

void TSAPIX::sapi4Started(int, std::int32_t, void* extra) {
    DispatchEvent(SAPI5_EVENT_START, nullptr, nullptr, nullptr, nullptr, extra, nullptr);
}

// The flag is dropped, so an aborted text (1) and a finished one (0) look the same to the owner.
void TSAPIX::sapi4Done(int, std::int32_t, void* extra) {
    DispatchEvent(SAPI5_EVENT_END, nullptr, nullptr, nullptr, nullptr, extra, nullptr);
}
