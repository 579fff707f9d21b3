// Speech into a wave file, against the commands a user would run instead, on about 2000 words
// of prose (the word count can be given):
// - in the telephone format (8000 Hz 16-bit mono): the speech library's synthesis converted in
//   blocks as it comes, as the speaker does for a line, against
//   `espeak-ng --stdout | sox - -r 8000 out.wav`;
// - at the synthesiser's own rate (22050 Hz): against `espeak-ng -w out.wav`.
// Same voice and rate on both sides. Goal: at most 1.1 times the commands' time. The real-time
// factor (seconds of speech per second of synthesis) shows how far the speaking thread keeps
// ahead of a line. Beside it the whole-process ratio: this program run as `dvs5_synth --speak`
// (start, load the engine, speak, write, exit) against the commands.
//
//   dvs5_synth [--pairs N] [words]
//   dvs5_synth --speak TEXTFILE RATE OUTPUT     (one wave of the text; exit 0 when written)

#include "bench/paired.h"
#include "speech/engine.h"
#include "speech/markup.h"

#include "platform/audio.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kVoice = "gmw/en";

std::string prose(int wanted) {
    static const char* const sentences[] = {
        "The caller left a message for the sales office at a quarter past nine.",
        "Please press one to hear your new messages, or two to record a greeting.",
        "Your call is important to us, so stay on the line and we will be with you shortly.",
        "The fax machine answered after the second ring and received three pages.",
        "At the tone, say your name and the number where you can be reached today.",
    };
    std::string text;
    int words = 0;
    for (int i = 0; words < wanted; ++i) {
        const std::string s = sentences[i % 5];
        text += s + " ";
        for (char c : s)
            words += c == ' ';
        ++words;
    }
    return text;
}

void put16(std::string& s, std::uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, std::uint16_t(v & 0xffff));
    put16(s, std::uint16_t(v >> 16));
}

std::string waveHeader(std::uint32_t rate, std::uint32_t dataBytes) {
    std::string h = "RIFF";
    put32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, 1);
    put32(h, rate);
    put32(h, rate * 2);
    put16(h, 2);
    put16(h, 16);
    h += "data";
    put32(h, dataBytes);
    return h;
}

// What the speaker does with the synthesiser's audio: each piece through the converter as it
// comes, on into buffers of a fixed size, here written to the file as they fill (as the peer's
// commands write theirs) rather than kept whole.
class WaveSink final : public dvs5::SynthSink {
public:
    WaveSink(std::uint32_t rate, const std::string& path)
        : rate_(rate), file_(std::fopen(path.c_str(), "wb")) {
        if (rate != dvs5::kEngineRate)
            conv_ = platform::createConverter(platform::pcmFormat(dvs5::kEngineRate, 1, 16),
                                              platform::pcmFormat(rate, 1, 16),
                                              platform::ConvertQuality::Fast);
        pending_.reserve(2 * kBlock);
        const std::string header = waveHeader(rate, 0);
        ok_ = file_ && std::fwrite(header.data(), 1, header.size(), file_) == header.size();
    }
    ~WaveSink() override {
        if (file_) std::fclose(file_);
    }
    WaveSink(const WaveSink&) = delete;
    WaveSink& operator=(const WaveSink&) = delete;

    bool audio(const std::int16_t* samples, std::size_t count) override {
        const auto* p = reinterpret_cast<const std::uint8_t*>(samples);
        if (conv_)
            conv_->convert(p, count * 2, pending_);
        else
            pending_.insert(pending_.end(), p, p + count * 2);
        return pending_.size() < kBlock || put();
    }
    void event(int, std::uint64_t, std::uint32_t, std::uint32_t) override {}
    // The seconds of speech written, or a negative number when the file could not be.
    double finish() {
        if (conv_) conv_->flush(pending_);
        if (!put() || std::fseek(file_, 0, SEEK_SET) != 0) return -1;
        const std::string header = waveHeader(rate_, std::uint32_t(written_));
        ok_ = std::fwrite(header.data(), 1, header.size(), file_) == header.size();
        ok_ = std::fclose(file_) == 0 && ok_;
        file_ = nullptr;
        return ok_ ? double(written_) / 2 / rate_ : -1;
    }

private:
    static constexpr std::size_t kBlock = 256 * 1024;

    bool put() {
        if (!ok_) return false;
        ok_ = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
        written_ += pending_.size();
        pending_.clear();
        return ok_;
    }

    std::uint32_t rate_;
    std::FILE* file_;
    bool ok_ = false;
    std::unique_ptr<platform::SampleConverter> conv_;
    std::vector<std::uint8_t> pending_;
    std::size_t written_ = 0;
};

// Seconds of 16-bit mono audio in a wave file of ours or the peer's (the header's data size
// is not trusted: a piped header may not know it).
double waveSeconds(const std::string& path, std::uint32_t rate) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = double(in.tellg());
    return size > 44 ? (size - 44) / 2 / rate : 0;
}

// Our path once: the text through the engine into a wave file; the seconds of speech.
bool speakOnce(const std::string& text, std::uint32_t rate, const std::string& path,
               double& audioSeconds) {
    dvs5::SpeechSettings settings;
    settings.voice = kVoice;
    const dvs5::Markup markup = dvs5::translateMarkup(text);
    WaveSink sink(rate, path);
    if (dvs5::Engine::instance().synthesize(markup, settings, sink) != 0) return false;
    audioSeconds = sink.finish();
    return audioSeconds >= 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--speak") {
        std::ifstream in(argv[2]);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        double seconds = 0;
        return speakOnce(text, std::uint32_t(std::atoi(argv[3])), argv[4], seconds) ? 0 : 1;
    }
    int pairs = 5;
    const int words = int(bench::sizes(argc, argv, {2000}, pairs).front());
    char dirTemplate[] = "/tmp/dvs5benchXXXXXX";
    if (!mkdtemp(dirTemplate)) return 2;
    const std::string dir = dirTemplate;
    const std::string textFile = dir + "/text.txt";
    const std::string text = prose(words);
    std::ofstream(textFile) << text;

    double worst = 0;
    int result = 0;
    std::printf("%d words, voice %s, median of %d pairs\n", words, kVoice, pairs);
    for (const std::uint32_t rate : {8000u, dvs5::kEngineRate}) {
        const std::string ours = dir + "/ours.wav", theirs = dir + "/theirs.wav";
        double audioSeconds = 0;
        auto oursRun = [&](bench::Cost& cost) {
            bool ok = false;
            cost = bench::measure([&] { return speakOnce(text, rate, ours, audioSeconds); }, &ok);
            if (!ok) std::fprintf(stderr, "the synthesis failed\n");
            return ok;
        };
        const std::vector<std::string> espeak = {"espeak-ng", "-v", kVoice,  "-s",
                                                 "175",       "-f", textFile};
        auto peerRun = [&](bench::Cost& cost) {
            std::vector<std::string> say = espeak;
            bool ok;
            if (rate == dvs5::kEngineRate) {
                say.insert(say.end(), {"-w", theirs});
                ok = bench::runCommand(say, cost);
            } else {
                say.push_back("--stdout");
                ok = bench::runPipeline({say, {"sox", "-", "-r", std::to_string(rate), theirs}},
                                        cost);
            }
            if (!ok) std::fprintf(stderr, "the peer failed (are espeak-ng and sox installed?)\n");
            return ok;
        };
        bench::Pairs p;
        if (!bench::runPairs(pairs, oursRun, peerRun, p)) return 2;
        const std::string self = bench::selfPath();
        auto oursProcess = [&](bench::Cost& cost) {
            return bench::runCommand({self, "--speak", textFile, std::to_string(rate), ours}, cost);
        };
        bench::Pairs whole;
        if (!bench::runPairs(pairs, oursProcess, peerRun, whole)) return 2;
        // The same speech: lengths within a second.
        const double peerSeconds = waveSeconds(theirs, rate);
        if (std::abs(peerSeconds - audioSeconds) > 1.0) {
            std::fprintf(stderr, "ours holds %.2f s of speech, the peer's %.2f s\n", audioSeconds,
                         peerSeconds);
            result = 2;
        }
        const std::string what =
            std::to_string(rate) + " Hz wave, " +
            (rate == dvs5::kEngineRate ? "against espeak-ng -w" : "against espeak-ng | sox");
        bench::printPairs(what, p, 1.1);
        std::printf("%-44s %.1f s of speech, real-time factor %.0f\n", "", audioSeconds,
                    audioSeconds / p.oursWall());
        std::printf("%-44s whole process: ours %.3f s, peer %.3f s, ratio %.2f\n", "",
                    whole.oursWall(), whole.theirsWall(), whole.ratio());
        worst = std::max(worst, p.ratio());
    }
    std::remove((dir + "/ours.wav").c_str());
    std::remove((dir + "/theirs.wav").c_str());
    std::remove(textFile.c_str());
    ::rmdir(dir.c_str());
    const int verdict = bench::finish(worst, 1.1);
    return result ? result : verdict;
}
