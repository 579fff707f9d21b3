#pragma once

// What the library's own files (and its tests) reach of a CSAPI5 beyond its interface.

#include "speech/dvs5.h"

namespace dvs5 {
class AudioOut;
struct Utterance;
} // namespace dvs5

struct CSAPI5Access {
    static platform::Host& host(CSAPI5& o) { return *static_cast<platform::Host*>(o.m_hInstance); }
    static std::int32_t lastErrorCode(const CSAPI5& o) { return o.m_nLastError; }
    static int audioOutFormat(const CSAPI5& o) { return o.m_nAudioOutFormat; }
    static int audioOutDevice(const CSAPI5& o) { return o.m_nAudioOutDevice; }
    static int audioInDevice(const CSAPI5& o) { return o.m_nAudioInDevice; }
    static int audioInFormat(const CSAPI5& o) { return o.m_nAudioInFormat; }
    static bool waitFlag(const CSAPI5& o) { return o.m_bWait; }
    static bool recoActive(const CSAPI5& o) { return o.m_bRecoActive; }
    static int pitch(const CSAPI5& o) { return o.m_nPitch; }
    static int rate(const CSAPI5& o) { return o.m_nRate; }
    static int volume(const CSAPI5& o) { return o.m_nVolume; }
    static CContext* grammars(const CSAPI5& o) { return o.m_pGrammars; }
    static platform::TargetId speechWindow(const CSAPI5& o) { return o.m_hSpeechWnd; }
    static platform::TargetId recoWindow(const CSAPI5& o) { return o.m_hRecoWnd; }
    static std::shared_ptr<dvs5::RecoContext> recoContext(const CSAPI5& o) {
        return o.m_cpRecoContext;
    }

    // Library internals, defined with the object.
    static void deliverSpeechEvents(CSAPI5& o);
    static void speechDone(CSAPI5& o, platform::WaveBuffer* buffer);
    static void audioInData(CSAPI5& o, platform::AudioHandle handle, platform::WaveBuffer* buffer);
    static bool activateRecognition(CSAPI5& o);
    static bool ensureRecoWindow(CSAPI5& o);
    static std::int32_t queueSpeech(CSAPI5& o, const char* text,
                                    std::shared_ptr<dvs5::Utterance>* utterance,
                                    std::shared_ptr<dvs5::AudioOut>* output);
    static void clearSpeaking(CSAPI5& o);
    static bool alive(const CSAPI5* o);
    static void refreshSearch(CSAPI5& o);
    // _DestroySAPI5: at once, or once the object's frames have returned.
    static void destroy(CSAPI5* o);

    // Counts a frame of the object on the stack: while one is there, a destroy waits. A frame
    // that may end the object deletes it on the way out when a destroy came meanwhile.
    class Frame {
    public:
        Frame(CSAPI5& o, bool mayEnd) : o_(o), mayEnd_(mayEnd) { ++o_.m_nDepth; }
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        CSAPI5& o_;
        bool mayEnd_;
    };
    static bool destroyPending(const CSAPI5& o) { return o.m_bDestroyPending; }
};
