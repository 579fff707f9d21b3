/*
 * Turns captured audio into recognition events. AudioIn cycles a small set of buffers through the
 * input device and copies out what was recorded; Recognizer::decode() converts that to the
 * decoder's format, feeds it in and watches for speech to begin and end; RecoContext queues the
 * resulting events and posts a message to a window. A command or dictation search must be chosen
 * and listening turned on before audio has any effect. A generation number, raised at each
 * listening change, lets audio from an earlier session be rejected.
 */
#include "speech/recognizer.h"

#include "speech/internal.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>

#include <algorithm>
#include <sstream>

#ifndef DVS5_MODEL_DIR
// Must be a string literal, since installed() builds a std::string from it.
#define DVS5_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace dvs5 {

// ---------------------------------------------------------------------------------------------
// RecoContext

void RecoContext::setWindow(platform::Host* host, platform::TargetId window) {
    // Host and window change under one lock, so push() cannot pair an old host with a new window.
    std::lock_guard lock(mutex_);
    host_ = host;
    window_ = window;
}

void RecoContext::push(RecoEvent event) {
    platform::Host* host;
    platform::TargetId window;
    {
        std::lock_guard lock(mutex_);
        // The event is queued even when no window is set; pop() can still fetch it.
        events_.push_back(std::move(event));
        host = host_;
        window = window_;
    }
    // Posted after the lock is released, so the host is not called with the queue locked.
    if (host && window) host->targets().post(window, kMsgRecognition, 0, 0);
}

bool RecoContext::pop(RecoEvent& event) {
    std::lock_guard lock(mutex_);
    // A normal outcome, not an error: clear() removes events but does not withdraw messages
    // already posted for them.
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

void RecoContext::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// ---------------------------------------------------------------------------------------------
// Grammar

JsgfRule* Grammar::workingRule(const std::string& name) {
    for (auto& r : working)
        if (r.name == name) return &r;
    return nullptr;
}

bool Grammar::hasCommittedRule(const std::string& name) const {
    return std::any_of(committed.begin(), committed.end(),
                       [&](const JsgfRule& r) { return r.name == name; });
}

// Keeps each name in active at most once, in order of activation; repeating a call changes
// nothing. The name is not checked against the rules.
void Grammar::setActive(const std::string& name, bool on) {
    auto it = std::find(active.begin(), active.end(), name);
    if (on && it == active.end()) active.push_back(name);
    if (!on && it != active.end()) active.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Recognizer

ModelPaths ModelPaths::installed() {
    const std::string dir = std::string(DVS5_MODEL_DIR) + "/en-us";
    return {dir + "/en-us", dir + "/cmudict-en-us.dict", dir + "/en-us.lm.bin"};
}

namespace {
// Has to agree with the "-samprate" passed in create() and with the int16 samples decode() hands
// over.
const platform::WaveFormatEx kDecoderFormat = platform::pcmFormat(16000, 1, 16);
} // namespace

std::shared_ptr<Recognizer> Recognizer::create(std::int32_t& code) {
    // A nonzero code from this step ends creation before the decoder is touched.
    code = scripted(Step::CreateRecognizer);
    if (code) return nullptr;
    // A null stream turns off the decoder library's logging.
    err_set_logfp(nullptr);
    const ModelPaths paths = ModelPaths::installed();
    // No search is configured here, so decode() ignores audio until useCommands() or
    // useDictation() succeeds.
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", paths.acoustic.c_str(), "-dict",
                    paths.dictionary.c_str(), "-samprate", "16000", nullptr);
    if (!config) {
        code = kFail;
        return nullptr;
    }
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
        cmd_ln_free_r(config);
        code = kFail;
        return nullptr;
    }
    std::shared_ptr<Recognizer> r(new Recognizer);
    // The decoder holds its own reference to the configuration; this one is kept for reading "-lw"
    // later and is released in the destructor.
    r->decoder_ = ps;
    r->config_ = config;
    return r;
}

Recognizer::~Recognizer() {
    if (decoder_) ps_free(static_cast<ps_decoder_t*>(decoder_));
    if (config_) cmd_ln_free_r(static_cast<cmd_ln_t*>(config_));
}

// Takes no lock itself; useCommands() calls it with mutex_ held. The pronunciation returned is
// allocated for the caller, hence the ckd_free().
bool Recognizer::known(const std::string& word) {
    char* pron = ps_lookup_word(static_cast<ps_decoder_t*>(decoder_), word.c_str());
    if (!pron) return false;
    ckd_free(pron);
    return true;
}

bool Recognizer::useCommands(std::unique_ptr<CommandSearch> search, std::string& error) {
    std::lock_guard lock(mutex_);
    auto* ps = static_cast<ps_decoder_t*>(decoder_);
    dictation_ = false;
    // With no commands search_ becomes empty, which makes decode() drop incoming audio.
    if (!search || search->empty()) {
        commands_.reset();
        search_.clear();
        return true;
    }
    for (const auto& w : search->words()) {
        if (!known(w)) {
            error = "The word \"" + w + "\" is not in the dictionary";
            return false;
        }
    }
    const std::string previous = search_;
    // A fresh name lets the new search be registered beside the old one, which is unset only once
    // the new one is selected: "commands3" takes over, then "commands2" goes.
    const std::string name = "commands" + std::to_string(++searchCount_);
    // The grammar goes in as our own compiled form: the decoder's text entry loses its parse.
    const float lw = float(cmd_ln_float32_r(static_cast<cmd_ln_t*>(config_), "-lw"));
    auto* fsg = static_cast<fsg_model_t*>(search->decoderGrammar(ps_get_logmath(ps), lw));
    const bool set = fsg && ps_set_fsg(ps, name.c_str(), fsg) >= 0;
    if (fsg) fsg_model_free(fsg); // the decoder keeps its own reference
    if (!set || ps_set_search(ps, name.c_str()) < 0) {
        error = "The grammar could not be compiled";
        return false;
    }
    // The prefix test spares "dictation", which stays registered because lmLoaded_ promises it can
    // be selected again without loading.
    if (!previous.empty() && previous.rfind("commands", 0) == 0)
        ps_unset_search(ps, previous.c_str());
    search_ = name;
    commands_ = std::move(search);
    return true;
}

bool Recognizer::useDictation(std::string& error) {
    std::lock_guard lock(mutex_);
    auto* ps = static_cast<ps_decoder_t*>(decoder_);
    // The language model is loaded on first use and then kept for the decoder's lifetime.
    if (!lmLoaded_) {
        const std::string lm = ModelPaths::installed().languageModel;
        if (ps_set_lm_file(ps, "dictation", lm.c_str()) < 0) {
            error = "The language model could not be loaded";
            return false;
        }
        lmLoaded_ = true;
    }
    if (ps_set_search(ps, "dictation") < 0) {
        error = "The language model could not be used";
        return false;
    }
    if (!search_.empty() && search_.rfind("commands", 0) == 0) ps_unset_search(ps, search_.c_str());
    commands_.reset();
    search_ = "dictation";
    dictation_ = true;
    return true;
}

bool Recognizer::dictation() const {
    std::lock_guard lock(mutex_);
    return dictation_;
}

void Recognizer::setListening(bool on, std::shared_ptr<RecoContext> context) {
    std::lock_guard lock(mutex_);
    // Blocks captured under the old number are now refused by decode(): audio tagged 4 is dropped
    // once this reaches 5.
    ++generation_;
    if (uttStarted_) ps_end_utt(static_cast<ps_decoder_t*>(decoder_)); // its result is dropped
    uttStarted_ = false;
    inSpeech_ = false;
    if (converter_) converter_->reset();
    listening_ = on;
    if (on) context_ = std::move(context);
}

std::uint64_t Recognizer::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void Recognizer::decode(const std::vector<std::uint8_t>& bytes,
                        const platform::WaveFormatEx& format, std::uint64_t generation,
                        platform::Host& host) {
    std::lock_guard lock(mutex_);
    // The lock is held for the whole call, so the search and listening state cannot change in the
    // middle of a block.
    if (!listening_ || generation != generation_ || search_.empty() || !context_) return;
    auto* ps = static_cast<ps_decoder_t*>(decoder_);
    const std::vector<std::uint8_t>* pcm = &bytes;
    if (!platform::sameFormat(format, kDecoderFormat)) {
        // The converter is kept between blocks and rebuilt when the source format changes. If
        // creation fails the block is dropped and the next one tries again.
        if (!converter_ || !platform::sameFormat(converterFrom_, format)) {
            converter_ =
                host.createConverter(format, kDecoderFormat, platform::ConvertQuality::Fast);
            converterFrom_ = format;
        }
        if (!converter_) return;
        scratch_.clear();
        converter_->convert(bytes.data(), bytes.size(), scratch_);
        pcm = &scratch_;
    }
    // Less than one 16-bit sample.
    if (pcm->size() < 2) return;
    // Started by the first block to arrive, and again by the first block after a finished phrase.
    if (!uttStarted_) {
        if (ps_start_utt(ps) < 0) return;
        uttStarted_ = true;
        inSpeech_ = false;
    }
    // The length is in samples, so 3200 bytes count as 1600 and an odd last byte is ignored. The
    // two FALSE arguments mean search now and expect more audio.
    ps_process_raw(ps, reinterpret_cast<const int16*>(pcm->data()), pcm->size() / 2, FALSE, FALSE);
    const bool speech = ps_get_in_speech(ps) != 0;
    // Only changes of state are reported. A phrase start is later followed by a recognition or a
    // false recognition, unless setListening() cuts the utterance off.
    if (speech && !inSpeech_) {
        inSpeech_ = true;
        context_->push({kEventPhraseStart, {}, {}});
    } else if (!speech && inSpeech_) {
        // The utterance must end before the hypothesis is read, so that the result is the final
        // one.
        ps_end_utt(ps);
        uttStarted_ = false;
        inSpeech_ = false;
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        std::string text = hyp ? hyp : "";
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty()) {
            context_->push({kEventFalseRecognition, {}, {}});
            return;
        }
        std::string joined;
        for (const auto& w : words)
            joined += (joined.empty() ? "" : " ") + w;
        // In dictation commands_ is null, so the rule name is empty.
        std::string rule = commands_ ? commands_->ruleOf(words) : std::string();
        context_->push({kEventRecognition, std::move(joined), std::move(rule)});
    }
}

// ---------------------------------------------------------------------------------------------
// AudioIn

AudioIn::~AudioIn() {
    close();
}

int AudioIn::open(platform::TargetId window) {
    // Opening twice is harmless to the caller: the running input is kept and success returned.
    if (handle_) return platform::kAudioOk;
    platform::AudioHandle h = 0;
    int code = host_.openInput(&h, device, format, platform::AudioCallback::toTarget(window), 0);
    if (code != platform::kAudioOk) return code;
    // A tenth of a second a buffer, four of them.
    std::uint32_t bytes = std::max<std::uint32_t>(format.avgBytesPerSec / 10, format.blockAlign);
    // Rounded down to whole sample blocks: 22050 bytes a second with a block of 2 gives 2205, then
    // 2204. The max() above ensures at least one block; blockAlign must not be zero.
    bytes -= bytes % format.blockAlign;
    if (buffers_.empty())
        for (int i = 0; i < 4; ++i)
            buffers_.push_back(std::make_unique<Buffer>());
    for (auto& b : buffers_) {
        // Sized before its address goes into the header, since assign() may move the storage.
        b->data.assign(bytes, 0);
        b->header.data = b->data.data();
        b->header.length = bytes;
        b->header.flags = 0;
        if ((code = host_.prepareInput(h, &b->header)) != platform::kAudioOk ||
            (code = host_.addBuffer(h, &b->header)) != platform::kAudioOk)
            break;
    }
    if (code == platform::kAudioOk) code = host_.start(h);
    if (code != platform::kAudioOk) {
        host_.resetInput(h);
        host_.closeInput(h);
        return code;
    }
    // Stored last, so a failed open leaves the object closed and open() can be called again.
    handle_ = h;
    return platform::kAudioOk;
}

void AudioIn::close() {
    if (!handle_) return;
    const platform::AudioHandle h = handle_;
    // Cleared before the reset, so take() refuses buffers from this input and does not queue them
    // again.
    handle_ = 0;
    host_.resetInput(h);
    for (auto& b : buffers_)
        host_.unprepareInput(h, &b->header);
    host_.closeInput(h);
}

bool AudioIn::take(platform::AudioHandle handle, platform::WaveBuffer* buffer,
                   std::vector<std::uint8_t>& bytes) {
    if (!handle_ || handle != handle_) return false;
    // The pointer is only compared with our own headers, so an unknown one is rejected without
    // being read.
    auto it = std::find_if(buffers_.begin(), buffers_.end(),
                           [&](const auto& b) { return &b->header == buffer; });
    if (it == buffers_.end()) return false;
    Buffer& b = **it;
    const std::uint32_t n = std::min(b.header.bytesRecorded.load(), b.header.length);
    // Copied before the buffer is queued again, because the device may then overwrite it.
    bytes.assign(b.data.begin(), b.data.begin() + n);
    host_.addBuffer(handle_, &b.header);
    return true;
}

} // namespace dvs5
