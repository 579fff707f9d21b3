#pragma once

// The speech engine library DVS5: one exported class, CSAPI5, and its two factories. This header
// is shared by the library and its importers.
//
// The instance handed to _CreateSAPI5 is the importer's audio host (platform::host()): the
// process's device layer with its message targets, waits and converter. Every call and every
// callback runs on the owner's thread; speech and recognition events arrive as messages to the
// object's hidden "TSpeak" targets, which the owner's message loop dispatches.

#include "platform/audio.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#define DVS5_API __attribute__((visibility("default")))

// Event codes handed to the callback.
enum CSAPI5_EVENT : int {
    SAPI5_EVENT_START = 1,         // speech started; params
    SAPI5_EVENT_END = 2,           // speech ended; params
    SAPI5_EVENT_SENTENCE = 4,      // sentence boundary; params
    SAPI5_EVENT_VISEME = 8,        // viseme; params
    SAPI5_EVENT_WORD = 16,         // word boundary; params
    SAPI5_EVENT_PHRASE_START = 10, // a spoken phrase began; params
    SAPI5_EVENT_RECOGNITION = 11,  // a phrase was recognised; params, extra, text, properties
    SAPI5_EVENT_DEBUG = 100,       // debug text; text
};

struct CALLBACK_PARAMS {
    std::int16_t wParam = 0;
    std::int32_t lParam = 0;
};

class CSAPI5;

// event, params (or null), extra, text (or null), properties (or null), user data, object.
using CSAPI5_CALLBACK = void (*)(int event, CALLBACK_PARAMS* params, void* extra, const char* text,
                                 const char* properties, void* userData, CSAPI5* object);

namespace dvs5 {
class AudioIn;
class AudioOut;
class Grammar;
class RecoContext;
class Recognizer;
class Voice;

// One semantic property of a recognised phrase, with its children and its next sibling.
struct PhraseProperty {
    std::string name;
    std::string value; // the value text; when empty, the words stand for it
    std::string words; // the words of the phrase that the property covers
    std::unique_ptr<PhraseProperty> firstChild;
    std::unique_ptr<PhraseProperty> next;
};

// A recognised phrase.
struct RecoResult {
    std::string text;
    std::string rule;
    std::unique_ptr<PhraseProperty> properties; // the first property, or none
};
} // namespace dvs5

// One node of an object's list of grammars.
class CContext {
public:
    explicit CContext(std::intptr_t grammarId) : id(grammarId) {}

    std::intptr_t id;                       // chosen by the caller; also the grammar's own id
    bool active = false;                    // recognition runs with this grammar
    std::shared_ptr<dvs5::Grammar> grammar; // none when it could not be made
    CContext* next = nullptr;
};

class DVS5_API CSAPI5 {
public:
    // The owner's event callback; the owner may assign it at any time.
    CSAPI5_CALLBACK callback;

    CSAPI5(void* instance, void* userData);
    ~CSAPI5();
    CSAPI5(const CSAPI5&) = delete;
    CSAPI5& operator=(const CSAPI5&) = delete;

    void Close();
    void SetThis(void* userData);
    void SetDebug(bool on);
    const char* GetName() const;
    void SetName(const char* name);
    std::int32_t SetError(std::int32_t code, const char* text);
    const char* GetLastError() const;
    void DebugMsg(const char* text);
    void DoCallBack(int event, CALLBACK_PARAMS* params, void* extra, const char* text,
                    const char* properties);
    unsigned short RegisterTSpeakClass();
    static std::intptr_t SapiWndProc(platform::TargetId window, unsigned message,
                                     std::uintptr_t wParam, std::intptr_t lParam);

    // Speaking.
    bool InitializeTTS();
    std::int32_t _InitializeTTS();
    void CloseTTS();
    bool SetAudioOut(int format, int device);
    // Free the record with FreeWaveFormat.
    platform::WaveFormatEx* GetBestWaveFormat(int device);
    int CountVoices();
    bool GetVoice(int index, char* buffer, int length);
    bool SetVoice(const char* name);
    int GetCurrentVoice(char* buffer, int length);
    void SetPitch(int pitch);
    void SetSpeed(int rate);
    void SetVolume(int volume);
    int SetNotifyFlags(int flags);
    bool Speak(const char* text);
    bool SpeakAndWait(const char* text);
    bool StopSpeaking();
    bool Speaking();

    // Recognition.
    bool InitializeReco(std::intptr_t grammarId, bool shared);
    std::int32_t _InitializeReco(std::intptr_t grammarId, bool shared);
    void CloseReco();
    bool SetAudioIn(int format, int device);
    bool NewGrammar(std::intptr_t id);
    CContext* AddGrammar(std::intptr_t id);
    CContext* GetGrammar(std::intptr_t id);
    bool DeleteGrammar(std::intptr_t id);
    void ClearGrammars();
    bool LoadGrammarFile(std::intptr_t id, const char* fileName, bool isStatic);
    bool LoadRuleFromFile(std::intptr_t id, const char* folder, const char* fileName);
    bool ModifyGrammarFile(std::intptr_t id, const char* ruleName, const char* word, bool clear);
    bool StartGrammar(std::intptr_t id);
    bool StopGrammar(std::intptr_t id);
    bool SetAllRules(std::intptr_t id, bool on);
    bool SetRuleState(std::intptr_t id, const char* ruleName, bool on);
    bool StartReco(std::intptr_t id, int mode);
    bool StopReco(std::intptr_t id);
    bool RecoActive(std::intptr_t id);
    void OnRecognition(int event);
    static void RecoCallBack(std::uintptr_t wParam, std::intptr_t lParam);
    int GetProperties(const dvs5::RecoResult* result);
    const char* GetLastProperties() const;
    void EnumProperties(const dvs5::RecoResult* result, const dvs5::PhraseProperty* first,
                        std::string& buffer);
    char* NewAnswer(std::size_t length);
    char* NewRule(std::size_t length);
    bool WaitForAnswer(std::int64_t ms);
    bool _AskQuestion(const char* question, char* answer, int answerLength, char* rule,
                      int ruleLength, std::int64_t ms);
    bool AskQuestion(const char* question, char* answer, int answerLength, char* rule,
                     int ruleLength, std::int64_t ms, const char* ruleName);
    bool AskQuestion(const char* question, char* answer, int answerLength, char* rule,
                     int ruleLength, std::int64_t ms);
    bool AskDictationQuestion(const char* question, char* answer, int answerLength,
                              std::int64_t ms);
    bool GetAnswer(char* answer, int answerLength, char* rule, int ruleLength, std::int64_t ms);
    int CountRecoProfiles();
    bool GetRecoProfile(int index, char* buffer, int length);
    bool SetRecoProfile(std::intptr_t id, const char* topic);
    int GetResource(const char* name, char* buffer, int length);

    // Outside text that goes into a spoken text is escaped, so that it is spoken as it stands
    // and never read as markup.
    static std::string EscapeText(std::string_view text) {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
                break;
            }
        }
        return out;
    }

    // Frees a record from GetBestWaveFormat.
    static void FreeWaveFormat(platform::WaveFormatEx* format) { std::free(format); }

private:
    friend struct CSAPI5Access; // the library's own helpers and its tests

    void* m_pUserData;
    bool m_bWait;
    bool m_bRecoActive;
    bool m_bQuestion;
    bool m_bDebug;
    std::int32_t m_nPitch;
    std::int32_t m_nRate;
    std::int32_t m_nVolume;
    std::int32_t m_nLastError;
    std::int32_t m_nRecoMode;
    std::int32_t m_nAudioInDevice;
    std::int32_t m_nAudioOutDevice;
    std::int32_t m_nAudioInFormat;
    std::int32_t m_nAudioOutFormat;
    std::int32_t m_nNotifyFlags;
    void* m_hInstance;
    platform::TargetId m_hSpeechWnd;
    platform::TargetId m_hRecoWnd;
    std::int32_t m_nSpeaking;
    char* m_pAnswer;
    char* m_pRule;
    char* m_pProperties;
    char m_szLastError[256];
    char m_szCurrentVoice[80];
    char m_szName[80];
    void* m_hRuleState;
    CContext* m_pGrammars;
    std::shared_ptr<dvs5::AudioOut> m_cpAudioOut;
    std::shared_ptr<dvs5::AudioIn> m_cpAudioIn;
    std::shared_ptr<dvs5::Voice> m_cpContextVoice;
    std::shared_ptr<dvs5::Voice> m_cpVoice;
    std::shared_ptr<dvs5::Recognizer> m_cpRecognizer;
    std::shared_ptr<dvs5::RecoContext> m_cpRecoContext;

    // Callbacks and message handlers on the stack; _DestroySAPI5 waits for them to return.
    int m_nDepth;
    bool m_bDestroyPending;
};

extern "C" {
// A new object, or null (also for a null instance).
DVS5_API CSAPI5* _CreateSAPI5(void* instance, void* userData);
// Destroys the object; null is ignored. Called from inside one of the object's callbacks, it
// takes effect once the callback has returned.
DVS5_API void _DestroySAPI5(CSAPI5* object);
}
