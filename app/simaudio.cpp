/*
 * Turns wave files and text into the line's samples and writes such samples back as a wave file.
 * Speech comes in the same way as a file: SpeakToLineSamples has espeak-ng write a wave file and
 * hands it to ReadLineWave, which converts it where its format differs. The functions share no
 * state, and on failure they return false with the reason in error.
 */
#include "app/simaudio.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/tfile.h"
#include "platform/audio.h"
#include "platform/cmdline.h"

#include <QTemporaryDir>

#include <cstring>

bool ReadLineWave(const std::string& path, std::vector<std::int16_t>& samples, std::string& error) {
    samples.clear();
    CtWave wave;
    if (!wave.Load(path)) {
        error = wave.GetLastError().empty() ? "cannot read " + path : wave.GetLastError();
        return false;
    }
    platform::WaveFormatEx from{};
    // The smaller of the two sizes is copied: a short format block leaves the remaining fields
    // zero, and a longer one does not run past the structure.
    std::memcpy(&from, wave.FormatBlock(),
                std::min<std::size_t>(wave.FormatSize(), sizeof(platform::WaveFormatEx)));
    const platform::WaveFormatEx to = platform::pcmFormat(kLineRate, 1, 16);
    std::vector<std::uint8_t> bytes;
    if (platform::sameFormat(from, to)) {
        bytes.assign(wave.Data(), wave.Data() + wave.DataSize());
    } else {
        auto converter = platform::createConverter(from, to, platform::ConvertQuality::Good);
        if (!converter) {
            error = path + " holds no PCM audio that can be converted";
            return false;
        }
        converter->convert(wave.Data(), wave.DataSize(), bytes);
        converter->flush(bytes);
    }
    // An odd last byte is dropped: 5 bytes give 2 samples, and only 4 bytes are copied.
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return true;
}

bool WriteLineWave(const std::string& path, const std::vector<std::int16_t>& samples,
                   std::string& error) {
    const std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    CTFile file;
    if (file.Open(path, kFileWriteNew) == kNoFileHandle) {
        error = file.ErrorText();
        return false;
    }
    CtWave wave;
    if (!wave.WriteFileHeader(file, platform::pcmFormat(kLineRate, 1, 16), dataSize)) {
        error = wave.GetLastError();
        return false;
    }
    // With no samples the write is skipped, and a file holding just the header counts as success.
    if (dataSize > 0 &&
        file.Write(samples.data(), dataSize) != static_cast<std::int64_t>(dataSize)) {
        error = file.ErrorText();
        return false;
    }
    return true;
}

bool SpeakToLineSamples(const std::string& text, std::vector<std::int16_t>& samples,
                        std::string& error) {
    // The folder and the wave file in it go when this object leaves scope, on each return path, so
    // the samples must be read before then.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        error = "no temporary folder";
        return false;
    }
    const std::string wav = folder.filePath("say.wav").toStdString();
    std::string output;
    // The text is one argument after "--": it is never read as an option.
    const int status = platform::runProgram("espeak-ng", {"-w", wav, "--", text}, &output);
    if (status != 0) {
        error = status < 0 ? "espeak-ng cannot be started" : "espeak-ng failed: " + output;
        return false;
    }
    return ReadLineWave(wav, samples, error);
}
