// CSAPI5: recognition, grammars and spoken questions.

#include "speech/dvs5.h"

#include "speech/access.h"
#include "speech/engine.h"
#include "speech/internal.h"
#include "speech/jsgf.h"
#include "speech/recognizer.h"
#include "speech/speaker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

using dvs5::scripted;
using dvs5::Step;

namespace {

// Gives the first node with the id, or null when there is none or the list is empty.
CContext* findNode(CContext* head, std::intptr_t id) {
    for (CContext* c = head; c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

// Id 0 stands for the first grammar.
CContext* nodeOrFirst(CContext* head, std::intptr_t id) {
    // Starting, stopping and the rule switches look up their grammar this way. RecoActive, loading
    // and deleting use findNode, where 0 is an id like any other.
    return id == 0 ? head : findNode(head, id);
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    // An empty file counts as read and gives an empty text; only a real input error makes this
    // false.
    return !in.bad();
}

// The words of a text as grammar tokens: split at blanks, without the characters that would make
// them markup of the grammar, in lower case.
std::vector<std::string> grammarTokens(std::string_view text) {
    // Dropped characters do not split a word: "Say (Hello) now" gives say, hello, now, while "a|b"
    // gives the single token ab.
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) out.push_back(std::move(cur));
        // A moved-from string has no specified content, so it is emptied explicitly before the
        // next word.
        cur.clear();
    };
    for (char c : text) {
        // The cast matters for bytes above 127: a negative char is not a valid argument for
        // isspace or tolower.
        if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else if (std::string_view("|()[]*+;=<>\"{}/\\#").find(c) == std::string_view::npos) {
            cur += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    flush();
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Making and closing

std::int32_t CSAPI5::_InitializeReco(std::intptr_t grammarId, bool shared) {
    (void)shared; // recognition runs in the process either way
    // As with speaking, 0 means recognition was already set up, 1 that it was made now, and a
    // failure code anything else.
    if (m_cpRecognizer) return 0;
    DebugMsg("Initializing recognition engine");
    ClearGrammars();
    std::int32_t hr = 0;
    std::shared_ptr<dvs5::Recognizer> recognizer = dvs5::Recognizer::create(hr);
    if (!recognizer) return SetError(hr ? hr : dvs5::kFail, "Can't create recognizer");
    // Stored at once, so each later failure leaves some parts in place; InitializeReco removes
    // them with CloseReco.
    m_cpRecognizer = std::move(recognizer);
    DebugMsg("SAPI recognizer has been created");
    if ((hr = scripted(Step::CreateContext)))
        return SetError(hr, "Could not create recognition context");
    m_cpRecoContext = std::make_shared<dvs5::RecoContext>();
    DebugMsg("SAPI contect has been created");
    if ((hr = scripted(Step::RecoInterest)))
        return SetError(hr, "Could not set interest in SAPI events");
    DebugMsg("Event interests have been set");
    if ((hr = scripted(Step::AudioOptions)))
        return SetError(hr, "Could not set audio options to retain recognized audio");
    DebugMsg("Audio options have been set");
    // Must follow the creation of the context, because NewGrammar refuses to work without one. It
    // has recorded its own error, so only a code is returned.
    if (!NewGrammar(grammarId)) return dvs5::kFail;
    if ((hr = scripted(Step::ContextVoice)))
        return SetError(hr, "Could not create a TTS voice for speaking over the phone");
    m_cpContextVoice = std::make_shared<dvs5::Voice>();
    const dvs5::VoiceInfo def = dvs5::Engine::instance().defaultVoice();
    m_cpContextVoice->identifier = def.identifier;
    m_cpContextVoice->description = def.description;
    DebugMsg("Voice created");
    if ((hr = scripted(Step::CreateAudioIn)))
        return SetError(hr, "Can't create speech recording object");
    m_cpAudioIn = std::make_shared<dvs5::AudioIn>(CSAPI5Access::host(*this));
    // The recording object starts with the format and device remembered from the last successful
    // SetAudioIn, or with the constructor's defaults.
    dvs5::streamFormat(m_nAudioInFormat, m_cpAudioIn->format);
    m_cpAudioIn->device = m_nAudioInDevice;
    DebugMsg("SAPI audio IN object has accepted the audio IN device");
    return 1;
}

bool CSAPI5::InitializeReco(std::intptr_t grammarId, bool shared) {
    if (dvs5::failed(_InitializeReco(grammarId, shared))) {
        DebugMsg("Failed to initialize recognition engine");
        CloseReco();
        return false;
    }
    DebugMsg("recognition engine initialized");
    return true;
}

void CSAPI5::CloseReco() {
    // Cleared first, so that audioInData discards recorded data from here on.
    m_bRecoActive = false;
    ClearGrammars();
    // Listening ends before the device is closed. Decoding jobs already posted hold their own
    // reference to the recognizer, so releasing it below does not pull it from under them.
    if (m_cpRecognizer) m_cpRecognizer->setListening(false, nullptr);
    if (m_cpAudioIn) m_cpAudioIn->close();
    if (m_hRecoWnd) {
        platform::MessageTargets& targets = CSAPI5Access::host(*this).targets();
        if (targets.exists(m_hRecoWnd)) targets.destroy(m_hRecoWnd);
        m_hRecoWnd = 0;
    }
    // The speaking output stays bound: closing recognition is not closing speech.
    m_cpAudioIn.reset();
    m_cpRecognizer.reset();
    m_cpRecoContext.reset();
    m_cpContextVoice.reset();
    DebugMsg("Recognition closed");
}

// Works only after InitializeReco, which creates the recording object and the recognizer.
bool CSAPI5::SetAudioIn(int format, int device) {
    if (!m_cpAudioIn || !m_cpRecognizer) {
        SetError(0, "Recognition not initalized");
        return false;
    }
    // Recording stops here and is not resumed, whether the new settings are accepted or not;
    // StartReco opens the device again.
    m_cpAudioIn->close();
    platform::WaveFormatEx wfx;
    if (!dvs5::streamFormat(format, wfx) ||
        CSAPI5Access::host(*this).openInput(nullptr, device, wfx, {}, platform::kOpenQuery) !=
            platform::kAudioOk) {
        SetError(dvs5::kDeviceNotSupported, "Device not supported");
        return false;
    }
    const int oldDevice = m_cpAudioIn->device;
    const platform::WaveFormatEx oldFormat = m_cpAudioIn->format;
    // Puts back both settings, because a later step can fail after an earlier one has changed
    // something: if the format is refused, the new device has already been stored.
    auto refuse = [&](std::int32_t hr, const char* text) {
        m_cpAudioIn->device = oldDevice;
        m_cpAudioIn->format = oldFormat;
        SetError(hr, text);
        return false;
    };
    if (std::int32_t hr = scripted(Step::InputDeviceId))
        return refuse(hr, "Can't set recording device");
    m_cpAudioIn->device = device;
    if (std::int32_t hr = scripted(Step::InputFormat))
        return refuse(hr, "Can't set recognition sample format");
    m_cpAudioIn->format = wfx;
    if (std::int32_t hr = scripted(Step::SetInput)) {
        return refuse(hr, hr == dvs5::kInvalidArg ? "Invalid arg to SetInput"
                          : hr == dvs5::kEngineBusy
                              ? "Can't set input engine busy"
                              : "Speech recognizer refused recording settings.");
    }
    // Remembered only once everything has been accepted, since StartReco passes these two values
    // back to this method on every start.
    m_nAudioInDevice = device;
    m_nAudioInFormat = format;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Grammars

bool CSAPI5::NewGrammar(std::intptr_t id) {
    // An id that is already in the list is a success, and the existing grammar is left as it is.
    if (findNode(m_pGrammars, id)) return true;
    // The node joins the list before its grammar exists. After a failure it can stay there without
    // one, which is why the methods below test node->grammar as well as the node.
    CContext* node = AddGrammar(id);
    std::int32_t hr = m_cpRecoContext ? scripted(Step::CreateGrammar) : dvs5::kFail;
    if (hr) {
        SetError(hr, "Could not create dictation grammar");
        return false;
    }
    auto grammar = std::make_shared<dvs5::Grammar>();
    grammar->id = std::int64_t(id);
    node->grammar = grammar;
    if ((hr = scripted(Step::LoadDictation))) {
        SetError(hr, "Could not load dictation");
        return false;
    }
    grammar->dictationLoaded = true;
    return true;
}

CContext* CSAPI5::AddGrammar(std::intptr_t id) {
    auto* node = new CContext(id);
    // Walks the links themselves, not the nodes, so an empty list needs no special case. New nodes
    // go to the end, which keeps the first grammar first and so keeps the meaning of id 0.
    CContext** tail = &m_pGrammars;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return node;
}

CContext* CSAPI5::GetGrammar(std::intptr_t id) {
    CContext* node = findNode(m_pGrammars, id);
    // Callers can return on null without reporting the failure themselves.
    if (!node) SetError(0, "no context in GetGrammar");
    return node;
}

bool CSAPI5::DeleteGrammar(std::intptr_t id) {
    // Holding the address of the link allows the node to be cut out without tracking its
    // predecessor, at the head as well as in the middle.
    for (CContext** link = &m_pGrammars; *link; link = &(*link)->next) {
        if ((*link)->id != id) continue;
        CContext* node = *link;
        *link = node->next;
        delete node;
        // The rule state points into some grammar's working rules. It is dropped without checking
        // whose, so that it cannot outlast the deleted grammar.
        m_hRuleState = nullptr;
        return true;
    }
    return false;
}

void CSAPI5::ClearGrammars() {
    while (m_pGrammars) {
        // The next pointer is read before its node is deleted.
        CContext* next = m_pGrammars->next;
        delete m_pGrammars;
        m_pGrammars = next;
    }
    m_hRuleState = nullptr;
    DebugMsg("Grammars cleared");
}

bool CSAPI5::LoadGrammarFile(std::intptr_t id, const char* fileName, bool isStatic) {
    (void)isStatic; // every grammar can be edited
    CContext* node = GetGrammar(id);
    if (!node) return false;
    if (!node->grammar) {
        SetError(0, "Recognition not initalized");
        return false;
    }
    dvs5::Grammar& g = *node->grammar;
    // Loading leaves the grammar disabled, even when the file is refused, so StartGrammar must
    // follow before its rules are listened for.
    g.enabled = false;
    std::string text, why = "The file cannot be read";
    std::vector<dvs5::JsgfRule> rules;
    // Evaluated left to right: when reading fails, the parser does not run and the preset reason
    // is the one reported.
    if (!fileName || !readFile(fileName, text) || !dvs5::parseJsgf(text, rules, why)) {
        DebugMsg(why.c_str());
        SetError(dvs5::kFail, "Error in grammar file or grammar file does not exists");
        return false;
    }
    // Working copy and committed rules start out equal. ModifyGrammarFile then changes only the
    // working copy, and StartGrammar carries the changes over.
    g.working = rules;
    g.committed = std::move(rules);
    // Every public rule begins active; private ones can only be used by other rules and are not
    // listed.
    g.active.clear();
    for (const auto& r : g.committed)
        if (r.isPublic) g.active.push_back(r.name);
    // It pointed into the working rules that were just replaced.
    m_hRuleState = nullptr;
    return true;
}

bool CSAPI5::LoadRuleFromFile(std::intptr_t id, const char* folder, const char* fileName) {
    CContext* node = findNode(m_pGrammars, id);
    // Nothing is recorded as the last error in this method; a reason goes out, at most, as a debug
    // message.
    if (!node || !node->grammar || !folder || !fileName) return false;
    std::string path = std::string(folder);
    // Adds a separator only when needed: "rules" and "a.gram" give "rules/a.gram", while an empty
    // folder leaves the bare file name.
    if (!path.empty() && path.back() != '/') path += '/';
    path += fileName;
    std::string text, why;
    std::vector<dvs5::JsgfRule> rules;
    if (!readFile(path, text) || !dvs5::parseJsgf(text, rules, why)) {
        if (!why.empty()) DebugMsg(why.c_str());
        return false;
    }
    dvs5::Grammar& g = *node->grammar;
    // The merge is done on a copy, so a set that does not validate leaves the grammar untouched.
    std::vector<dvs5::JsgfRule> merged = g.working;
    for (const auto& r : rules) {
        // A rule of the same name is replaced in place, others are appended: working rules a and b
        // with a file holding b and c give a, the new b, and c.
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const dvs5::JsgfRule& m) { return m.name == r.name; });
        if (it != merged.end())
            *it = r;
        else
            merged.push_back(r);
    }
    // The whole merged set is checked, not just the file, because rules can refer to one another
    // across the two.
    if (!dvs5::validateRules(merged, why)) {
        DebugMsg(why.c_str());
        return false;
    }
    // The merge began from the working copy, so earlier uncommitted edits by ModifyGrammarFile
    // become effective here too.
    g.working = merged;
    g.committed = std::move(merged);
    for (const auto& r : rules)
        if (r.isPublic) g.setActive(r.name, true);
    m_hRuleState = nullptr;
    // If commands are being listened for, the new rules are heard from now on without another
    // StartGrammar.
    CSAPI5Access::refreshSearch(*this);
    return true;
}

// Adds words to a rule as a further alternative, in the working copy only; recognition hears the
// change after StartGrammar commits it.
bool CSAPI5::ModifyGrammarFile(std::intptr_t id, const char* ruleName, const char* word,
                               bool clear) {
    CContext* node = GetGrammar(id);
    if (!node) return false;
    if (!node->grammar) {
        SetError(0, "Recognition not initalized");
        return false;
    }
    dvs5::JsgfRule* rule = ruleName ? node->grammar->workingRule(ruleName) : nullptr;
    if (!rule) {
        SetError(dvs5::kFail, "Failed to get rule");
        return false;
    }
    m_hRuleState = rule;
    // Done before the words are examined, so a call with clear set and no usable word still
    // empties the rule.
    if (clear) rule->body.clear();
    const std::vector<std::string> tokens = grammarTokens(word ? word : "");
    if (tokens.empty()) {
        SetError(dvs5::kInvalidArg, "Failed to add word to grammar");
        return false;
    }
    std::string sequence;
    for (const auto& t : tokens)
        sequence += (sequence.empty() ? "" : " ") + t;
    // The old body is bracketed so that it stays one alternative. Adding "No Thanks" to a rule
    // "yes" gives "(yes) | no thanks"; adding "maybe" next gives "((yes) | no thanks) | maybe".
    rule->body = rule->body.empty() ? sequence : "(" + rule->body + ") | " + sequence;
    return true;
}

bool CSAPI5::StartGrammar(std::intptr_t id) {
    CContext* node = GetGrammar(id);
    if (!node) return false;
    if (!node->grammar) {
        SetError(0, "Recognition not initalized");
        return false;
    }
    dvs5::Grammar& g = *node->grammar;
    std::string why;
    // Checked before anything is committed, so a faulty edit leaves the committed rules and the
    // running search as they were.
    if (!dvs5::validateRules(g.working, why)) {
        DebugMsg(why.c_str());
        SetError(dvs5::kFail, "Failed to enable grammar");
        return false;
    }
    g.committed = g.working;
    // Active names without a committed rule are dropped, and the rest keep their order of
    // activation.
    std::vector<std::string> still;
    for (const auto& name : g.active)
        if (g.hasCommittedRule(name)) still.push_back(name);
    g.active = std::move(still);
    g.enabled = true;
    CSAPI5Access::refreshSearch(*this);
    return true;
}

bool CSAPI5::StopGrammar(std::intptr_t id) {
    CContext* node = GetGrammar(id);
    if (!node || !node->grammar) {
        SetError(dvs5::kFail, "Failed to disable grammar");
        return false;
    }
    // Rules and active names are kept, so StartGrammar brings back the same selection.
    node->grammar->enabled = false;
    CSAPI5Access::refreshSearch(*this);
    return true;
}

bool CSAPI5::SetAllRules(std::intptr_t id, bool on) {
    CContext* node = nodeOrFirst(m_pGrammars, id);
    if (!node || !node->grammar) {
        SetError(dvs5::kFail, on ? "Failed to enable all rules." : "Failed to disable all rules.");
        return false;
    }
    dvs5::Grammar& g = *node->grammar;
    // Emptied in both cases; when switching on, the list is rebuilt from the committed public
    // rules, so no name appears twice.
    g.active.clear();
    if (on)
        for (const auto& r : g.committed)
            if (r.isPublic) g.active.push_back(r.name);
    CSAPI5Access::refreshSearch(*this);
    return true;
}

bool CSAPI5::SetRuleState(std::intptr_t id, const char* ruleName, bool on) {
    CContext* node = nodeOrFirst(m_pGrammars, id);
    // Only a public rule that has been committed can be switched. An unknown, private or missing
    // name leaves this null and ends in the error below.
    const dvs5::JsgfRule* rule = nullptr;
    if (node && node->grammar && ruleName)
        for (const auto& r : node->grammar->committed)
            if (r.name == ruleName && r.isPublic) rule = &r;
    if (!rule) {
        SetError(dvs5::kFail, "Failed to set rule state");
        return false;
    }
    node->grammar->setActive(ruleName, on);
    CSAPI5Access::refreshSearch(*this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Listening

namespace {
// Gathers the committed rules and active names of every enabled grammar in the list, not just of
// the one that was started. Null comes with a reason in why.
std::unique_ptr<dvs5::CommandSearch> commandSearch(CContext* head, std::string& why) {
    std::vector<dvs5::RuleSet> sets;
    for (CContext* c = head; c; c = c->next)
        if (c->grammar && c->grammar->enabled)
            sets.push_back({c->grammar->committed, c->grammar->active});
    return dvs5::CommandSearch::build(sets, why);
}
} // namespace

bool CSAPI5Access::ensureRecoWindow(CSAPI5& o) {
    platform::MessageTargets& targets = host(o).targets();
    // An existing target is reused; it already carries this object as its user data.
    if (o.m_hRecoWnd && targets.exists(o.m_hRecoWnd)) return true;
    o.m_hRecoWnd = targets.create("TSpeak");
    if (o.m_hRecoWnd) targets.setUserData(o.m_hRecoWnd, &o);
    const std::int32_t hr = o.m_hRecoWnd ? scripted(Step::RecoNotifyWindow) : dvs5::kFail;
    if (hr) {
        o.SetError(hr, "Failed to set notify window message");
        // A target that cannot be used is removed at once, so the next call starts afresh and does
        // not take it for a working one.
        if (o.m_hRecoWnd) targets.destroy(o.m_hRecoWnd);
        o.m_hRecoWnd = 0;
        return false;
    }
    // The context needs the target to tell the owner's thread that events are waiting.
    if (o.m_cpRecoContext) o.m_cpRecoContext->setWindow(&host(o), o.m_hRecoWnd);
    o.DebugMsg("Recognition callback window created");
    return true;
}

bool CSAPI5Access::activateRecognition(CSAPI5& o) {
    // Sends the detailed reason as a debug message and records one common error text; its false is
    // the result of the whole method.
    auto fail = [&](std::int32_t hr, const std::string& why) {
        if (!why.empty()) o.DebugMsg(why.c_str());
        o.SetError(hr, "Failed to activate speech recognition state.");
        return false;
    };
    // The target is created only when the other parts are present, because || stops at the first
    // missing one.
    if (!o.m_cpRecognizer || !o.m_cpAudioIn || !o.m_cpRecoContext || !ensureRecoWindow(o))
        return fail(dvs5::kFail, {});
    if (std::int32_t hr = scripted(Step::RecoState)) return fail(hr, {});
    std::string why;
    bool ok;
    // Mode 1 is dictation with the language model; every other mode listens for the rules of the
    // enabled grammars.
    if (o.m_nRecoMode == 1) {
        ok = o.m_cpRecognizer->useDictation(why);
    } else {
        auto search = commandSearch(o.m_pGrammars, why);
        ok = search && o.m_cpRecognizer->useCommands(std::move(search), why);
    }
    if (!ok) return fail(dvs5::kFail, why);
    // Removes results of an earlier session before new audio can add any, so an old phrase is not
    // taken for a new answer.
    o.m_cpRecoContext->clear();
    // Opened before listening is switched on: if the device fails, the recognizer stays off.
    if (int code = o.m_cpAudioIn->open(o.m_hRecoWnd))
        return fail(dvs5::openFailureCode(code), host(o).errorText(code));
    o.m_cpRecognizer->setListening(true, o.m_cpRecoContext);
    return true;
}

void CSAPI5Access::refreshSearch(CSAPI5& o) {
    // While commands are listened for, a change of the rules takes effect at once.
    if (!o.m_bRecoActive || o.m_nRecoMode == 1 || !o.m_cpRecognizer) return;
    std::string why;
    // The recognizer accepts another search only while it is not listening. The phrase being
    // spoken at this moment is lost.
    o.m_cpRecognizer->setListening(false, nullptr);
    auto search = commandSearch(o.m_pGrammars, why);
    // A failure is reported only as a debug message. If the rules cannot be built, the recognizer
    // keeps its previous search and listening resumes with it.
    if (!search || !o.m_cpRecognizer->useCommands(std::move(search), why)) o.DebugMsg(why.c_str());
    o.m_cpRecognizer->setListening(true, o.m_cpRecoContext);
}

void CSAPI5Access::audioInData(CSAPI5& o, platform::AudioHandle handle,
                               platform::WaveBuffer* buffer) {
    if (!o.m_cpAudioIn || !o.m_cpRecognizer) return;
    std::vector<std::uint8_t> bytes;
    // take() stands first because it also returns the buffer to the device; tested after
    // m_bRecoActive, it would be skipped and the device would run short of buffers.
    if (!o.m_cpAudioIn->take(handle, buffer, bytes) || !o.m_bRecoActive || bytes.empty()) return;
    std::shared_ptr<dvs5::Recognizer> recognizer = o.m_cpRecognizer;
    // Read now, on the owner's thread, and sent along with the audio: if listening is switched off
    // before the job runs, decode can tell that the data belongs to an earlier session.
    const std::uint64_t generation = recognizer->generation();
    const platform::WaveFormatEx format = o.m_cpAudioIn->format;
    platform::Host* h = &host(o);
    // The job captures the recognizer and the audio but not the object, which may be closed before
    // the engine thread gets to it.
    dvs5::Engine::instance().post([recognizer, bytes = std::move(bytes), format, generation, h] {
        recognizer->decode(bytes, format, generation, *h);
    });
}

bool CSAPI5::StartReco(std::intptr_t id, int mode) {
    DebugMsg("Starting speech recognition");
    CContext* node = nodeOrFirst(m_pGrammars, id);
    if (!node) {
        DebugMsg("Can't start speech recognition ... no context");
        return false;
    }
    // Ends a session in progress and frees the device. It also resets the mode to 0, so the new
    // mode has to be stored after it.
    StopReco(id);
    // Checks the remembered device again on every start, since it may have gone since it was set.
    if (!SetAudioIn(m_nAudioInFormat, m_nAudioInDevice)) return false;
    if (!CSAPI5Access::ensureRecoWindow(*this)) return false;
    m_nRecoMode = mode;
    if (mode == 1) {
        // Dictation also needs a grammar whose dictation was loaded by NewGrammar or
        // SetRecoProfile.
        std::int32_t hr = node->grammar && node->grammar->dictationLoaded
                              ? scripted(Step::DictationState)
                              : dvs5::kFail;
        if (hr) {
            SetError(hr, "Failed to activate dictation state");
            return false;
        }
        node->grammar->dictationActive = true;
        DebugMsg("Dictation state set");
    } else {
        DebugMsg("Will use command control from grammar file");
    }
    if (!CSAPI5Access::activateRecognition(*this)) return false;
    // Both flags are set only after activation has succeeded, so a failed start leaves recognition
    // marked as off.
    node->active = true;
    m_bRecoActive = true;
    DebugMsg("Speech recognition is now active");
    return true;
}

// Works equally when nothing is running and when the id is unknown: recognition stops for the
// whole object, and only the flags of the node depend on the id.
bool CSAPI5::StopReco(std::intptr_t id) {
    DebugMsg("Stopping recognition");
    m_nRecoMode = 0;
    m_bRecoActive = false;
    if (m_cpRecognizer) m_cpRecognizer->setListening(false, nullptr);
    // Phrases recognised but not yet delivered are dropped.
    if (m_cpRecoContext) m_cpRecoContext->clear();
    if (CContext* node = nodeOrFirst(m_pGrammars, id)) {
        node->active = false;
        if (node->grammar) node->grammar->dictationActive = false;
    }
    if (m_cpAudioIn) m_cpAudioIn->close();
    return true;
}

bool CSAPI5::RecoActive(std::intptr_t id) {
    // An exact lookup: after StartReco(0, ...) the state must be asked for under the first
    // grammar's real id.
    CContext* node = findNode(m_pGrammars, id);
    return node && node->active;
}

void CSAPI5::OnRecognition(int event) {
    (void)event;
    // Own reference, so the queue survives a callback that closes recognition.
    std::shared_ptr<dvs5::RecoContext> context = m_cpRecoContext;
    if (!context) return;
    // Every waiting event, not just one: a notification may stand for several.
    dvs5::RecoEvent e;
    while (context->pop(e)) {
        if (e.id == dvs5::kEventPhraseStart) {
            // During a question the owner hears neither the start of a phrase nor the result
            // through the callback; the result goes to the waiting call.
            if (!m_bQuestion) {
                CALLBACK_PARAMS params;
                DoCallBack(SAPI5_EVENT_PHRASE_START, &params, nullptr, nullptr, nullptr);
            }
        } else if (e.id == dvs5::kEventRecognition) {
            const bool dictation = m_nRecoMode == 1;
            if (!dictation && e.rule.empty()) continue; // only phrases of a rule count
            // Cut to 79 characters so that, with its terminator, it fits the 80 that NewRule
            // reserves below.
            const std::string rule(dvs5::cutText(e.rule, 79));
            dvs5::RecoResult result;
            result.text = e.text;
            result.rule = rule;
            // Must run before the callback, which is passed m_pProperties; it also discards the
            // text of the previous phrase.
            GetProperties(&result);
            if (m_bQuestion) {
                // One more than the text for the terminator: "yes" takes 4 bytes. A non-null
                // m_pAnswer is also what ends the loop in WaitForAnswer.
                dvs5::copyText(e.text, NewAnswer(e.text.size() + 1), int(e.text.size() + 1));
                dvs5::copyText(rule, NewRule(80), 80);
                if (m_bDebug) DebugMsg(("Recognized \"" + e.text + "\"").c_str());
            } else {
                CALLBACK_PARAMS params;
                // The rule name goes in the extra argument, null in dictation. Text and rule
                // belong to this pass of the loop, so the owner must copy what it wants to keep.
                DoCallBack(SAPI5_EVENT_RECOGNITION, &params,
                           dictation ? nullptr : const_cast<char*>(rule.c_str()), e.text.c_str(),
                           m_pProperties);
            }
        }
        // Stops when the callback has destroyed the object or when recognition was closed or set
        // up anew, since the events left belong to the old context.
        if (m_bDestroyPending || m_cpRecoContext != context) break;
    }
}

void CSAPI5::RecoCallBack(std::uintptr_t wParam, std::intptr_t lParam) {
    (void)wParam;
    auto* o = reinterpret_cast<CSAPI5*>(lParam);
    // The pointer comes in as a plain number, so it is checked against the live objects before
    // use.
    if (CSAPI5Access::alive(o)) o->OnRecognition(0);
}

// ---------------------------------------------------------------------------------------------
// Properties

int CSAPI5::GetProperties(const dvs5::RecoResult* result) {
    // Frees the text of the previous result, so a pointer from GetLastProperties holds only until
    // the next recognition. Without properties the pointer stays null and the length is 0.
    delete[] m_pProperties;
    m_pProperties = nullptr;
    if (!result || !result->properties) return 0;
    std::string text;
    EnumProperties(result, result->properties.get(), text);
    m_pProperties = new char[text.size() + 1];
    std::memcpy(m_pProperties, text.c_str(), text.size() + 1);
    return int(text.size());
}

const char* CSAPI5::GetLastProperties() const {
    return m_pProperties;
}

void CSAPI5::EnumProperties(const dvs5::RecoResult* result, const dvs5::PhraseProperty* first,
                            std::string& buffer) {
    // A property without a value of its own is represented by the words that were spoken for it.
    auto valueOf = [](const dvs5::PhraseProperty& p) {
        return p.value.empty() ? p.words : p.value;
    };
    // Siblings color=red, color=blue and size=big give color="red blue" size="big".
    for (const dvs5::PhraseProperty* p = first; p;) {
        // Siblings of one name in a row make one pair.
        std::vector<const dvs5::PhraseProperty*> run{p};
        std::string value = valueOf(*p);
        const dvs5::PhraseProperty* q = p->next.get();
        // Only neighbours are merged: names in the order a, b, a give three pairs.
        for (; q && q->name == p->name; q = q->next.get()) {
            run.push_back(q);
            value += " " + valueOf(*q);
        }
        if (!buffer.empty()) buffer += ' ';
        buffer += p->name + "=\"" + value + "\"";
        // Children follow the pair of their parents, each level written by the same method into
        // the same buffer.
        for (const auto* r : run)
            if (r->firstChild) EnumProperties(result, r->firstChild.get(), buffer);
        // Goes on behind the run, whose members have all been written.
        p = q;
    }
}

// ---------------------------------------------------------------------------------------------
// Questions

char* CSAPI5::NewAnswer(std::size_t length) {
    delete[] m_pAnswer;
    // Zero-filled and at least one character long, so it is a valid empty string even for length
    // 0. The earlier answer is freed, and pointers to it end with it.
    m_pAnswer = new char[std::max<std::size_t>(length, 1)]();
    return m_pAnswer;
}

char* CSAPI5::NewRule(std::size_t length) {
    // Same terms as NewAnswer: the old text is freed and the new one begins empty.
    delete[] m_pRule;
    m_pRule = new char[std::max<std::size_t>(length, 1)]();
    return m_pRule;
}

bool CSAPI5::WaitForAnswer(std::int64_t ms) {
    CSAPI5Access::Frame frame(*this, true);
    DebugMsg("Waiting for answer");
    platform::Host& host = CSAPI5Access::host(*this);
    // A negative time counts as 0, which means an answer is looked for once without waiting.
    const std::int64_t end = host.ticks() + std::max<std::int64_t>(ms, 0);
    for (;;) {
        // Recognition may be stopped or the object destroyed by a callback during the wait, and
        // then no answer can come any more.
        if (!m_bRecoActive || m_pAnswer || m_bDestroyPending) break;
        const std::int64_t now = host.ticks();
        if (now >= end) break;
        // Messages are dispatched during the wait; that is how SapiWndProc reaches OnRecognition
        // and the answer gets stored on this same thread. A step is at most 20 ms, and with 7 ms
        // left it is 7.
        host.waitDispatching(std::min<std::int64_t>(20, end - now));
    }
    return m_pAnswer != nullptr;
}

bool CSAPI5::_AskQuestion(const char* question, char* answer, int answerLength, char* rule,
                          int ruleLength, std::int64_t ms) {
    CSAPI5Access::Frame frame(*this, true);
    // Tested before anything is changed, so a question asked from inside a callback does not
    // disturb the one that is waiting.
    if (m_bQuestion) return false; // one question at a time
    if (m_bDebug && question) DebugMsg(("QUESTION=\"" + std::string(question) + "\"").c_str());
    // From here until the wait ends, OnRecognition stores results with NewAnswer and NewRule and
    // does not call the owner.
    m_bQuestion = true;
    // The caller's buffers are made empty strings first, so they are readable even when no answer
    // comes.
    if (answer && answerLength > 0) answer[0] = '\0';
    if (rule && ruleLength > 0) rule[0] = '\0';
    // An answer left from the previous question would end the wait at once.
    delete[] m_pAnswer;
    delete[] m_pRule;
    m_pAnswer = m_pRule = nullptr;
    WaitForAnswer(ms);
    m_bQuestion = false;
    if (!m_pAnswer || m_bDestroyPending) return false;
    dvs5::copyText(m_pAnswer, answer, answerLength);
    if (m_pRule) dvs5::copyText(m_pRule, rule, ruleLength);
    return true;
}

namespace {
// Called after _AskQuestion has returned; the stored answer and rule are still there, as they are
// freed only by the next question, the next answer or the destructor.
void debugAnswer(CSAPI5& o, bool answered, const char* answer, const char* rule) {
    if (answered)
        o.DebugMsg(("ANSWER=" + std::string(answer ? answer : "") +
                    " RULE=" + std::string(rule ? rule : ""))
                       .c_str());
    else
        o.DebugMsg("No answer");
}
} // namespace

bool CSAPI5::AskQuestion(const char* question, char* answer, int answerLength, char* rule,
                         int ruleLength, std::int64_t ms, const char* ruleName) {
    CSAPI5Access::Frame frame(*this, true);
    // Recording is closed before the question is spoken, so that the spoken question is not picked
    // up as an answer.
    StopReco(0);
    if (!SpeakAndWait(question)) return false;
    // Leaves the named rule as the only active one of the first grammar, so other phrases of that
    // grammar are not accepted as answers.
    SetAllRules(0, false);
    // A rule that cannot be activated is announced aloud. Its name goes through EscapeText because
    // spoken text is read as markup.
    if (!SetRuleState(0, ruleName, true)) {
        const std::string text =
            "Failed to set rule, " + EscapeText(ruleName ? ruleName : "") + ".";
        SpeakAndWait(text.c_str());
        return false;
    }
    // Any mode other than 1 selects commands, so 2 listens for the rules.
    if (!StartReco(0, 2)) return false;
    const bool ok = _AskQuestion(question, answer, answerLength, rule, ruleLength, ms);
    debugAnswer(*this, ok, m_pAnswer, m_pRule);
    // The other rules were switched off above and are not switched on again; whoever needs them
    // afterwards has to activate them.
    SetRuleState(0, ruleName, false);
    StopReco(0);
    return ok;
}

// The form without a rule name listens for whichever rules are active at the time and leaves that
// selection alone.
bool CSAPI5::AskQuestion(const char* question, char* answer, int answerLength, char* rule,
                         int ruleLength, std::int64_t ms) {
    CSAPI5Access::Frame frame(*this, true);
    StopReco(0);
    // Listening starts only after the question has been spoken to its end.
    if (!SpeakAndWait(question) || !StartReco(0, 2)) return false;
    const bool ok = _AskQuestion(question, answer, answerLength, rule, ruleLength, ms);
    debugAnswer(*this, ok, m_pAnswer, m_pRule);
    StopReco(0);
    return ok;
}

bool CSAPI5::AskDictationQuestion(const char* question, char* answer, int answerLength,
                                  std::int64_t ms) {
    CSAPI5Access::Frame frame(*this, true);
    StopReco(0);
    if (!SpeakAndWait(question) || !StartReco(0, 1)) return false;
    // In dictation no rule is matched, so no rule buffer is passed.
    const bool ok = _AskQuestion(question, answer, answerLength, nullptr, 0, ms);
    StopReco(0);
    return ok;
}

// Speaks nothing and waits for the next phrase, for owners who have put the question in some other
// way.
bool CSAPI5::GetAnswer(char* answer, int answerLength, char* rule, int ruleLength,
                       std::int64_t ms) {
    CSAPI5Access::Frame frame(*this, true);
    // Set by hand because activateRecognition does not set it; without it WaitForAnswer would end
    // at once and audioInData would discard the recording.
    m_bRecoActive = true;
    CSAPI5Access::activateRecognition(*this);
    const bool ok = _AskQuestion(nullptr, answer, answerLength, rule, ruleLength, ms);
    StopReco(0);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Profiles and resources

int CSAPI5::CountRecoProfiles() {
    // Recognition has no per-speaker profiles.
    if (scripted(Step::EnumProfiles) || scripted(Step::CountProfiles)) return 0;
    return 0;
}

bool CSAPI5::GetRecoProfile(int index, char* buffer, int length) {
    (void)index;
    (void)buffer;
    (void)length;
    if (std::int32_t hr = scripted(Step::EnumProfiles)) {
        SetError(hr, "Failed to enumerate speech recognition profiles");
        return false;
    }
    if (std::int32_t hr = scripted(Step::CountProfiles)) {
        SetError(hr, "Failed to get speech recognition count");
        return false;
    }
    // CountRecoProfiles gives 0, so no index can be valid.
    SetError(0, "Index out of bounds");
    return false;
}

bool CSAPI5::SetRecoProfile(std::intptr_t id, const char* topic) {
    CContext* node = findNode(m_pGrammars, id);
    // Accepted only while recognition is running for exactly this id; 0 does not mean the first
    // grammar here.
    if (!node || !RecoActive(id) || !node->grammar) return false;
    if (!topic || !*topic) {
        // A null or empty topic selects ordinary dictation; a named one is refused below.
        node->grammar->dictationLoaded = true; // the general language model
        return true;
    }
    SetError(dvs5::kFail, "Dictation topics are not available");
    return false;
}

int CSAPI5::GetResource(const char* name, char* buffer, int length) {
    (void)name;
    (void)buffer;
    (void)length;
    // The buffer is left untouched, and 0 says that nothing was copied.
    return 0;
}
