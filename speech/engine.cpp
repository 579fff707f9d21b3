/*
 * Turns SSML into samples and boundary events through espeak-ng, and runs queued jobs on one
 * shared thread. The two halves use separate locks: synthMutex_ covers the synthesiser and the
 * voice lists, mutex_ covers the job queue and the thread's state. A synthesis sets voice and
 * parameters, publishes its SynthRun in g_run, and espeak then calls synthCallback, which feeds
 * the sink until the text ends or the sink refuses. For the thread, attach must come first. Then
 * post queues work, loop takes it in order, and the last detach ends the loop.
 */
#include "speech/engine.h"

#include "speech/internal.h"

#include "platform/utf8.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace dvs5 {

std::vector<VoiceInfo>
describeVoices(const std::vector<std::pair<std::string, std::string>>& voices) {
    // Names are counted in a first pass, so that the first of two namesakes gets its identifier
    // too: "English" with the identifiers a and b gives "English [a]" and "English [b]".
    std::map<std::string, int> count;
    for (const auto& [name, id] : voices)
        ++count[name];
    std::vector<VoiceInfo> out;
    out.reserve(voices.size());
    for (const auto& [name, id] : voices) {
        std::string d = count[name] > 1 ? name + " [" + id + "]" : name;
        out.push_back({std::string(cutText(d, 79)), id});
    }
    return out;
}

// The scale is exponential: ten steps triple or third the speed. Rate 0 gives 175, 5 gives 303 and
// 10 gives 525. Rate -10 would give 58, which is raised to the slowest speed that espeak takes.
int engineWordsPerMinute(int rate) {
    const int r = std::clamp(rate, -10, 10);
    const int wpm = int(std::lround(175.0 * std::pow(3.0, r / 10.0)));
    return std::max(wpm, espeakRATE_MINIMUM);
}

// Maps -10..10 linearly onto espeak's 0..100: -10 gives 0, 0 gives 50, 10 gives 100. A pitch of 50
// is clamped first and also gives 100.
int enginePitch(int pitch) {
    return 50 + 5 * std::clamp(pitch, -10, 10);
}

// ---------------------------------------------------------------------------------------------
// Synthesis

namespace {

// What the synthesiser's callback works on; one synthesis at a time.
struct SynthRun {
    SynthSink* sink = nullptr;
    const Markup* markup = nullptr;
    std::vector<std::uint32_t> charStart; // byte offset in the SSML of each character
    // Set when the sink refuses audio; synthesize then reports success whatever espeak returned.
    bool stopped = false;

    // Byte of the caller's text for a character index of the SSML.
    std::uint32_t sourceOf(long charIndex) const {
        if (markup->source.empty()) return 0;
        std::size_t byte = charIndex < 0 ? 0
                           : std::size_t(charIndex) < charStart.size()
                               ? charStart[std::size_t(charIndex)]
                               : markup->ssml.size();
        // An index past the last character became ssml.size() above. The clamp turns it into the
        // last entry of the map, so a word that ends with the text still finds a position.
        byte = std::min(byte, markup->source.size() - 1);
        return markup->source[byte];
    }
};

// Set only while synthMutex_ is held, so the callback sees at most one run.
SynthRun* g_run = nullptr;

int synthCallback(short* wav, int count, espeak_EVENT* events) {
    SynthRun* run = g_run;
    // A result other than 0 tells espeak to abandon the synthesis.
    if (!run || run->stopped) return 1;
    // Events go to the sink before the samples that came in the same call. They are read even when
    // wav is null.
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        int code = 0;
        if (e->type == espeakEVENT_WORD)
            code = 16;
        else if (e->type == espeakEVENT_SENTENCE)
            code = 4;
        if (!code) continue; // clause ends, marks, phonemes
        // espeak counts characters from 1, the table from 0: text_position 1 is entry 0.
        const long first = long(e->text_position) - 1;
        const std::uint32_t from = run->sourceOf(first);
        // The length is taken between two mapped positions, not from espeak's character count,
        // because the caller's text has other bytes than the SSML. A sentence event has length 0.
        const std::uint32_t to = code == 16 ? run->sourceOf(first + e->length) : from;
        run->sink->event(code, std::uint64_t(std::max(0, e->sample)), from,
                         to > from ? to - from : 0);
    }
    if (wav && count > 0 &&
        !run->sink->audio(reinterpret_cast<const std::int16_t*>(wav), std::size_t(count))) {
        run->stopped = true;
        return 1;
    }
    return 0;
}

// Notes each byte that begins a character. For "aéb" in UTF-8 the result is 0, 1, 3, since é takes
// two bytes.
std::vector<std::uint32_t> characterStarts(const std::string& s) {
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!platform::utf8::isContinuation(s[i])) out.push_back(std::uint32_t(i));
    return out;
}

} // namespace

Engine& Engine::instance() {
    static Engine* engine = new Engine; // lives as long as the process: the thread may still run
    return *engine;
}

Engine::Engine() = default;

// Takes synthMutex_ itself, so callers run it before they lock; the mutex is not recursive. A
// failure found here stays in status_ and is not tried again.
void Engine::init() {
    std::call_once(initOnce_, [this] {
        std::lock_guard lock(synthMutex_);
        const int rate =
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 50, nullptr, espeakINITIALIZE_DONT_EXIT);
        // Covers a failed start, which returns -1, and any other sample rate, since sinks count on
        // kEngineRate.
        if (rate != int(kEngineRate)) {
            status_ = kFail;
            return;
        }
        espeak_SetSynthCallback(synthCallback);
        std::vector<std::pair<std::string, std::string>> found;
        if (const espeak_VOICE** list = espeak_ListVoices(nullptr)) {
            for (; *list; ++list) {
                const espeak_VOICE* v = *list;
                if (!v->name || !v->identifier) continue;
                // Voices of the outside diphone synthesiser need a program we do not ship.
                if (std::strncmp(v->identifier, "mb/", 3) == 0) continue;
                found.emplace_back(v->name, v->identifier);
            }
        }
        installed_ = describeVoices(found);
        if (installed_.empty()) {
            status_ = kFail;
            return;
        }
        // Without this voice the index stays 0, the first installed one.
        for (std::size_t i = 0; i < installed_.size(); ++i)
            if (installed_[i].identifier == "gmw/en") defaultIndex_ = i;
    });
}

std::int32_t Engine::status() {
    init();
    return status_;
}

std::vector<VoiceInfo> Engine::voices() {
    init();
    std::lock_guard lock(synthMutex_);
    return testVoices_ ? *testVoices_ : installed_;
}

VoiceInfo Engine::defaultVoice() {
    init();
    std::lock_guard lock(synthMutex_);
    const auto& list = testVoices_ ? *testVoices_ : installed_;
    if (list.empty()) return {};
    // defaultIndex_ belongs to installed_ and may lie outside a test's list, so that list offers
    // its first voice.
    return testVoices_ ? list.front() : list[defaultIndex_];
}

void Engine::setVoicesForTest(std::optional<std::vector<VoiceInfo>> voices) {
    init();
    std::lock_guard lock(synthMutex_);
    testVoices_ = std::move(voices);
}

std::int32_t Engine::synthesize(const Markup& markup, const SpeechSettings& settings,
                                SynthSink& sink) {
    init();
    std::lock_guard lock(synthMutex_);
    if (status_) return status_;
    std::string voice =
        settings.voice.empty() ? installed_[defaultIndex_].identifier : settings.voice;
    // The voice is loaded only when it changes. After a failed load the name is cleared, so the
    // next call loads again instead of relying on an uncertain state.
    if (voice != loadedVoice_) {
        if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
            loadedVoice_.clear();
            return kFail;
        }
        loadedVoice_ = voice;
    }
    espeak_SetParameter(espeakRATE, engineWordsPerMinute(settings.rate), 0);
    espeak_SetParameter(espeakPITCH, enginePitch(settings.pitch), 0);
    espeak_SetParameter(espeakVOLUME, std::clamp(settings.volume, 0, 100), 0);
    // Runs under synthMutex_: an observer that asks this engine for its voices would deadlock.
    observeSynth(markup.ssml);

    SynthRun run;
    run.sink = &sink;
    run.markup = &markup;
    run.charStart = characterStarts(markup.ssml);
    g_run = &run;
    const espeak_ERROR r =
        espeak_Synth(markup.ssml.c_str(), markup.ssml.size() + 1, 0, POS_CHARACTER, 0,
                     espeakCHARS_UTF8 | espeakSSML, nullptr, nullptr);
    // Cleared before run goes out of scope, so the global never points to a dead stack object.
    g_run = nullptr;
    if (run.stopped) return kOk;
    if (r == EE_OK) return kOk;
    return r == EE_BUFFER_FULL ? kEngineBusy : kFail;
}

// ---------------------------------------------------------------------------------------------
// The engine thread

void Engine::attach(platform::Host& host) {
    std::unique_lock lock(mutex_);
    ++users_;
    // Later users share the running thread and the host of the first one.
    if (state_ != State::Stopped) return;
    host_ = &host;
    stop_ = false;
    wake_.reset();
    state_ = State::Starting;
    thread_ = std::thread([this] { loop(); });
    // Once it is idle the thread only takes work through its wait, where the clock sees it.
    cv_.wait(lock, [this] { return state_ != State::Starting; });
}

void Engine::detach() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // Only the last user goes on; a surplus call is ignored. Jobs still queued are dropped
        // unrun, while one already running is finished before the join returns.
        if (users_ == 0 || --users_ > 0) return;
        stop_ = true;
        jobs_.clear();
        // Moved out so that the join happens without mutex_, which the loop needs in order to end.
        thread = std::move(thread_);
    }
    wake_.set();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    state_ = State::Stopped;
}

void Engine::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Stopped || stop_) {
        lock.unlock();
        job(); // nobody attached: the caller's own thread does it
        return;
    }
    jobs_.push_back(std::move(job));
    if (state_ == State::Idle) {
        state_ = State::Waking;
        wake_.set();
    }
    // Hand over only to a thread that is awake, so the clock cannot move on without it. A busy
    // thread takes the job before it waits again.
    if (state_ == State::Waking) {
        // Waits for the count to change, not for a state: the thread may have done the job and be
        // idle again before this caller gets to look.
        const std::uint64_t asleep = wakeups_;
        cv_.wait(lock, [&] { return wakeups_ != asleep || state_ == State::Stopped; });
    }
}

void Engine::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_) break;
        if (jobs_.empty()) {
            state_ = State::Idle;
            cv_.notify_all();
            platform::Host* host = host_;
            // Released during the wait and during each job, so that others can post. A job may
            // post too: the state is then Running, so it does not wait for itself.
            lock.unlock();
            host->waitSignal(wake_, -1);
            lock.lock();
            state_ = State::Running;
            ++wakeups_;
            cv_.notify_all();
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job that throws loses only itself.
        }
        lock.lock();
    }
    state_ = State::Running; // ended: nothing waits for a wake-up any more
    ++wakeups_;
    cv_.notify_all();
}

} // namespace dvs5
