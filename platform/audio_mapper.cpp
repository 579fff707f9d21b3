// Sample conversion between PCM formats: channels first (so the rate converter works on as few
// channels as the target has), then the rate through libsamplerate, then the sample width.

#include "platform/audio.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace platform {

bool convertibleFormat(const WaveFormatEx& f) {
    return f.formatTag == kFormatTagPcm && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
           (f.channels == 1 || f.channels == 2) && f.samplesPerSec >= 1000 &&
           f.samplesPerSec <= 192000 && f.blockAlign == f.channels * f.bitsPerSample / 8;
}

namespace {

class PcmConverter final : public SampleConverter {
public:
    PcmConverter(const WaveFormatEx& from, const WaveFormatEx& to, ConvertQuality quality)
        : from_(from), to_(to) {
        if (from.samplesPerSec != to.samplesPerSec) {
            int error = 0;
            int type = quality == ConvertQuality::Fast ? SRC_SINC_FASTEST : SRC_SINC_MEDIUM_QUALITY;
            src_ = src_new(type, to.channels, &error);
            ratio_ = double(to.samplesPerSec) / double(from.samplesPerSec);
        }
    }
    ~PcmConverter() override {
        if (src_) src_delete(src_);
    }
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    bool valid() const { return from_.samplesPerSec == to_.samplesPerSec || src_ != nullptr; }

    const WaveFormatEx& from() const override { return from_; }
    const WaveFormatEx& to() const override { return to_; }

    void convert(const std::uint8_t* in, std::size_t bytes,
                 std::vector<std::uint8_t>& out) override {
        std::size_t frames = bytes / from_.blockAlign;
        if (frames == 0) return;
        decode(in, frames);
        if (!src_)
            encode(in_.data(), frames, out);
        else
            resample(frames, false, out);
    }

    void flush(std::vector<std::uint8_t>& out) override {
        if (!src_) return;
        in_.clear();
        resample(0, true, out);
        src_reset(src_);
    }

    void reset() override {
        if (src_) src_reset(src_);
    }

private:
    // Whole frames of the source into floats with the target's channel count.
    void decode(const std::uint8_t* in, std::size_t frames) {
        const unsigned inCh = from_.channels, outCh = to_.channels;
        std::size_t samples = frames * inCh;
        work_.resize(samples);
        if (from_.bitsPerSample == 16) {
            for (std::size_t i = 0; i < samples; ++i) {
                auto v = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
                work_[i] = float(v) * (1.0f / 32768.0f);
            }
        } else {
            for (std::size_t i = 0; i < samples; ++i)
                work_[i] = float(int(in[i]) - 128) * (1.0f / 128.0f);
        }
        in_.resize(frames * outCh);
        if (inCh == outCh) {
            std::copy(work_.begin(), work_.end(), in_.begin());
        } else if (inCh == 1) { // mono to stereo
            for (std::size_t i = 0; i < frames; ++i)
                in_[2 * i] = in_[2 * i + 1] = work_[i];
        } else { // stereo to mono
            for (std::size_t i = 0; i < frames; ++i)
                in_[i] = 0.5f * (work_[2 * i] + work_[2 * i + 1]);
        }
    }

    void encode(const float* samples, std::size_t frames, std::vector<std::uint8_t>& out) {
        std::size_t n = frames * to_.channels;
        std::size_t at = out.size();
        if (to_.bitsPerSample == 16) {
            out.resize(at + 2 * n);
            std::uint8_t* p = out.data() + at;
            for (std::size_t i = 0; i < n; ++i) {
                long v = std::lrint(samples[i] * 32768.0f);
                v = std::clamp(v, -32768L, 32767L);
                p[2 * i] = static_cast<std::uint8_t>(v & 0xff);
                p[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
            }
        } else {
            out.resize(at + n);
            std::uint8_t* p = out.data() + at;
            for (std::size_t i = 0; i < n; ++i) {
                long v = std::lrint(samples[i] * 128.0f) + 128;
                p[i] = static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
            }
        }
    }

    void resample(std::size_t frames, bool endOfInput, std::vector<std::uint8_t>& out) {
        const unsigned ch = to_.channels;
        const std::size_t outCap = std::size_t(double(frames) * ratio_) + 256;
        res_.resize(outCap * ch);
        SRC_DATA d{};
        d.data_in = in_.data();
        d.input_frames = static_cast<long>(frames);
        d.src_ratio = ratio_;
        d.end_of_input = endOfInput ? 1 : 0;
        for (;;) {
            d.data_out = res_.data();
            d.output_frames = static_cast<long>(outCap);
            if (src_process(src_, &d) != 0) return;
            encode(res_.data(), std::size_t(d.output_frames_gen), out);
            d.data_in += d.input_frames_used * ch;
            d.input_frames -= d.input_frames_used;
            if (d.input_frames_used == 0 && d.output_frames_gen == 0) return;
            if (d.input_frames == 0 && !endOfInput) return;
        }
    }

    WaveFormatEx from_, to_;
    SRC_STATE* src_ = nullptr;
    double ratio_ = 1.0;
    std::vector<float> work_, in_, res_;
};

} // namespace

std::unique_ptr<SampleConverter> createConverter(const WaveFormatEx& from, const WaveFormatEx& to,
                                                 ConvertQuality quality) {
    if (!convertibleFormat(from) || !convertibleFormat(to)) return nullptr;
    auto c = std::make_unique<PcmConverter>(from, to, quality);
    if (!c->valid()) return nullptr;
    return c;
}

} // namespace platform
