// The speech library's synthesis of about 2000 words into memory, at the synthesiser's own rate
// and at 8 kHz 16-bit mono (the telephone format), beside the synthesiser's command writing the
// same text with the same voice and rate to a wave file. Target: ours at the synthesiser's rate
// takes at most 1.25 times the command's time.

#include "speech/engine.h"
#include "speech/markup.h"

#include "platform/audio.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kVoice = "gmw/en";

std::string prose() {
    static const char* const sentences[] = {
        "The caller left a message for the sales office at a quarter past nine.",
        "Please press one to hear your new messages, or two to record a greeting.",
        "Your call is important to us, so stay on the line and we will be with you shortly.",
        "The fax machine answered after the second ring and received three pages.",
        "At the tone, say your name and the number where you can be reached today.",
    };
    std::string text;
    int words = 0;
    for (int i = 0; words < 2000; ++i) {
        const std::string s = sentences[i % 5];
        text += s + " ";
        for (char c : s)
            words += c == ' ';
        ++words;
    }
    return text;
}

const std::string& text() {
    static const std::string t = prose();
    return t;
}

class MemorySink final : public dvs5::SynthSink {
public:
    explicit MemorySink(const platform::WaveFormatEx* to) {
        if (to)
            conv_ = platform::createConverter(platform::pcmFormat(dvs5::kEngineRate, 1, 16), *to,
                                              platform::ConvertQuality::Fast);
    }
    bool audio(const std::int16_t* samples, std::size_t count) override {
        const auto* p = reinterpret_cast<const std::uint8_t*>(samples);
        if (conv_)
            conv_->convert(p, count * 2, bytes_);
        else
            bytes_.insert(bytes_.end(), p, p + count * 2);
        return true;
    }
    void event(int, std::uint64_t, std::uint32_t, std::uint32_t) override { ++events_; }
    std::size_t finish() {
        if (conv_) conv_->flush(bytes_);
        return bytes_.size();
    }

private:
    std::unique_ptr<platform::SampleConverter> conv_;
    std::vector<std::uint8_t> bytes_;
    std::size_t events_ = 0;
};

void synthesize(benchmark::State& state, const platform::WaveFormatEx* to, std::uint32_t rate) {
    dvs5::SpeechSettings settings;
    settings.voice = kVoice;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const dvs5::Markup markup = dvs5::translateMarkup(text());
        MemorySink sink(to);
        if (dvs5::Engine::instance().synthesize(markup, settings, sink) != 0) {
            state.SkipWithError("the synthesiser failed");
            return;
        }
        bytes = sink.finish();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["audio_s"] = double(bytes) / 2.0 / rate;
}

void BM_Synth22050(benchmark::State& state) {
    synthesize(state, nullptr, dvs5::kEngineRate);
}

void BM_SynthFormat6(benchmark::State& state) {
    const platform::WaveFormatEx f = platform::pcmFormat(8000, 1, 16);
    synthesize(state, &f, 8000);
}

void BM_EspeakCommand(benchmark::State& state) {
    char dir[] = "/tmp/dvs5benchXXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string input = std::string(dir) + "/text.txt", wav = std::string(dir) + "/out.wav";
    std::ofstream(input) << text();
    for (auto _ : state) {
        const char* argv[] = {"espeak-ng", "-v",        kVoice, "-s",          "175",
                              "-w",        wav.c_str(), "-f",   input.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, const_cast<char* const*>(argv),
                         environ) != 0) {
            state.SkipWithError("espeak-ng is not installed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("espeak-ng failed");
            break;
        }
    }
    std::remove(wav.c_str());
    std::remove(input.c_str());
    rmdir(dir);
}

BENCHMARK(BM_Synth22050)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SynthFormat6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EspeakCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each benchmark's time for the comparison at the end.
class Reporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto ours = reporter.times.find("BM_Synth22050/iterations:5/real_time");
    auto theirs = reporter.times.find("BM_EspeakCommand/iterations:5/real_time");
    if (ours != reporter.times.end() && theirs != reporter.times.end() && theirs->second > 0) {
        const double ratio = ours->second / theirs->second;
        std::printf(
            "DVS5 at 22050 Hz: %.1f ms, espeak-ng -w: %.1f ms, ratio %.2f (target 1.25): %s\n",
            ours->second, theirs->second, ratio, ratio <= 1.25 ? "met" : "MISSED");
    }
    return 0;
}
