// Sample conversion between PCM formats: channels first (so the rate converter works on as few
// channels as the target has), then the rate through libsoxr, then the sample width. Every
// buffer is kept between calls, so a stream converts without allocating once it runs.

#include "platform/audio.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace platform {

bool convertibleFormat(const WaveFormatEx& f) {
    return f.formatTag == kFormatTagPcm && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
           (f.channels == 1 || f.channels == 2) && f.samplesPerSec >= 1000 &&
           f.samplesPerSec <= 192000 && f.blockAlign == f.channels * f.bitsPerSample / 8;
}

namespace {

static_assert(std::endian::native == std::endian::little, "wave samples are little-endian");

// Frames handed to the rate converter at a time: bounds the work buffers whatever a caller
// passes in one call.
constexpr std::size_t kBlockFrames = 8192;

class PcmConverter final : public SampleConverter {
public:
    PcmConverter(const WaveFormatEx& from, const WaveFormatEx& to, ConvertQuality quality)
        : from_(from), to_(to) {
        // 16-bit samples that need no channel change go to the resampler as they are.
        direct_ = from.bitsPerSample == 16 && from.channels == to.channels;
        if (from.samplesPerSec == to.samplesPerSec) return;
        ratio_ = double(to.samplesPerSec) / double(from.samplesPerSec);
        soxr_io_spec_t io = soxr_io_spec(direct_ ? SOXR_INT16_I : SOXR_FLOAT32_I,
                                         to.bitsPerSample == 16 ? SOXR_INT16_I : SOXR_FLOAT32_I);
        io.flags = SOXR_NO_DITHER; // the same input always gives the same samples
        // Medium keeps the telephone band (to 3.4 kHz of 8 kHz audio) flat, at the cost of
        // the low setting; high is for files, where a few percent of time do not matter.
        soxr_quality_spec_t q =
            soxr_quality_spec(quality == ConvertQuality::Fast ? SOXR_MQ : SOXR_HQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_ = soxr_create(double(from.samplesPerSec), double(to.samplesPerSec), to.channels,
                            &error, &io, &q, &rt);
        if (error) {
            soxr_delete(soxr_);
            soxr_ = nullptr;
        }
    }
    ~PcmConverter() override {
        if (soxr_) soxr_delete(soxr_);
    }
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    bool valid() const { return from_.samplesPerSec == to_.samplesPerSec || soxr_ != nullptr; }

    const WaveFormatEx& from() const override { return from_; }
    const WaveFormatEx& to() const override { return to_; }

    void convert(const std::uint8_t* in, std::size_t bytes,
                 std::vector<std::uint8_t>& out) override {
        std::size_t frames = bytes / from_.blockAlign;
        while (frames > 0) {
            const std::size_t n = std::min(frames, kBlockFrames);
            const void* samples = in;
            if (!direct_ || !soxr_) {
                decode(in, n);
                samples = work_.data();
            }
            if (!soxr_)
                encode(work_.data(), n, out);
            else
                resample(samples, n, out);
            in += n * from_.blockAlign;
            frames -= n;
        }
    }

    void flush(std::vector<std::uint8_t>& out) override {
        if (!soxr_) return;
        resample(nullptr, 0, out);
        soxr_clear(soxr_);
    }

    void reset() override {
        if (soxr_) soxr_clear(soxr_);
    }

    std::size_t heldFrames() const override {
        // The resampler's delay is exact; its fraction never comes out.
        return soxr_ ? std::size_t(std::max(0.0, soxr_delay(soxr_))) : 0;
    }

private:
    // Whole frames of the source into floats with the target's channel count.
    void decode(const std::uint8_t* in, std::size_t frames) {
        const unsigned inCh = from_.channels, outCh = to_.channels;
        work_.resize(frames * outCh);
        float* w = work_.data();
        if (from_.bitsPerSample == 16) {
            auto at = [in](std::size_t i) {
                std::int16_t v;
                std::memcpy(&v, in + 2 * i, 2);
                return float(v) * (1.0f / 32768.0f);
            };
            if (inCh == outCh) {
                for (std::size_t i = 0; i < frames * inCh; ++i)
                    w[i] = at(i);
            } else if (inCh == 1) { // mono to stereo
                for (std::size_t i = 0; i < frames; ++i)
                    w[2 * i] = w[2 * i + 1] = at(i);
            } else { // stereo to mono
                for (std::size_t i = 0; i < frames; ++i)
                    w[i] = 0.5f * (at(2 * i) + at(2 * i + 1));
            }
        } else {
            auto at = [in](std::size_t i) { return float(int(in[i]) - 128) * (1.0f / 128.0f); };
            if (inCh == outCh) {
                for (std::size_t i = 0; i < frames * inCh; ++i)
                    w[i] = at(i);
            } else if (inCh == 1) {
                for (std::size_t i = 0; i < frames; ++i)
                    w[2 * i] = w[2 * i + 1] = at(i);
            } else {
                for (std::size_t i = 0; i < frames; ++i)
                    w[i] = 0.5f * (at(2 * i) + at(2 * i + 1));
            }
        }
    }

    // Floats of the target's channel count into its sample width, appended to out.
    void encode(const float* samples, std::size_t frames, std::vector<std::uint8_t>& out) const {
        const std::size_t n = frames * to_.channels;
        const std::size_t at = out.size();
        if (to_.bitsPerSample == 16) {
            out.resize(at + 2 * n);
            std::uint8_t* p = out.data() + at;
            for (std::size_t i = 0; i < n; ++i) {
                const float v = std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f);
                const auto s = static_cast<std::int16_t>(std::lrint(v));
                std::memcpy(p + 2 * i, &s, 2);
            }
        } else {
            out.resize(at + n);
            std::uint8_t* p = out.data() + at;
            for (std::size_t i = 0; i < n; ++i) {
                const float v = std::clamp(samples[i] * 128.0f, -128.0f, 127.0f);
                p[i] = static_cast<std::uint8_t>(std::lrint(v) + 128);
            }
        }
    }

    // Feeds frames (null: the end of the input) and appends all the resampler gives. 16-bit
    // output goes straight into out; 8-bit output comes as floats first.
    void resample(const void* in, std::size_t frames, std::vector<std::uint8_t>& out) {
        const unsigned ch = to_.channels;
        const std::size_t room = std::size_t(std::ceil(double(frames) * ratio_)) + 256;
        const std::size_t sampleBytes = direct_ ? 2 : sizeof(float);
        const auto* p = static_cast<const std::uint8_t*>(in);
        std::size_t left = frames;
        for (;;) {
            std::size_t used = 0, made = 0;
            if (to_.bitsPerSample == 16) {
                const std::size_t at = out.size();
                out.resize(at + room * ch * 2);
                soxr_process(soxr_, p, left, &used, out.data() + at, room, &made);
                out.resize(at + made * ch * 2);
            } else {
                res_.resize(room * ch);
                soxr_process(soxr_, p, left, &used, res_.data(), room, &made);
                encode(res_.data(), made, out);
            }
            if (p) {
                p += used * ch * sampleBytes;
                left -= used;
                if (left == 0) return; // the rest comes with the next input
            } else if (made < room) {
                return; // drained
            }
            if (used == 0 && made == 0) return;
        }
    }

    WaveFormatEx from_, to_;
    soxr_t soxr_ = nullptr;
    double ratio_ = 1.0;
    bool direct_ = false;
    std::vector<float> work_, res_;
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
