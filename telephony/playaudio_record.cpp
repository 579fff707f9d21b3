// Recording with the player: a wave file from a wave-in device, the level of every buffer
// watched for silence, and a recording that silence stopped cut back (or deleted when it held
// nothing but silence). Times are whole seconds of the clock, the seconds the wave object
// counts its elapsed time in, so a cut comes out the same however buffers are timed; the length
// limit is the wave object's and counts the sound in the file.

#include "telephony/playaudio.h"

#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "platform/safeformat.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kStopWaitLimitMs = 10000;
constexpr std::int64_t kStopWaitStepMs = 50;
constexpr std::uint32_t kAdjustingMaxSeconds = 120;
constexpr int kFirstBufferPeak = 2000;
constexpr int kRedrawMarginSeconds = 5;

} // namespace

bool CPlayAudio::StartRecording(const std::string& path, std::int32_t maxSeconds) {
    const std::weak_ptr<int> token = m_Token;
    try {
        m_nRecordMax = maxSeconds;
        m_tLatestSilence = 0;
        m_bStopping = false;
        m_bDoneFired = false;
        m_bStoppedBySilence = false;
        m_bRecordedSound = false;
        m_tRecordStart = nowSeconds();
        m_tRecordEnd = 0;
        m_tSilenceStart = 0;
        if (!MakeWave()) return false;
        m_RecordFile = path;
        m_nMaxPeak = 0;
        m_tLastResample = nowSeconds();
        m_pWave->m_bNoFile = m_bMonitorOnly;
        m_bRecording = m_pWave->RecordToFile(m_nWaveInId, path,
                                             std::uint32_t(std::max<std::int32_t>(0, maxSeconds)));
        if (token.expired()) return false;
        if (!m_bRecording)
            ReportError(1, m_pWave->GetLastError());
        else if (debugLogOn())
            Log(platform::safeFormat("Record %s max %d", path.c_str(), maxSeconds));
        return m_bRecording;
    } catch (...) {
        if (!token.expired()) ReportError(1, "!E");
        return false;
    }
}

bool CPlayAudio::StopRecording() {
    if (!m_bRecording) return false;
    const std::weak_ptr<int> token = m_Token;
    try {
        m_bStopping = true;
        m_tSilenceStart = 0;
        if (m_pWave) {
            Log("StopRecording");
            m_pWave->m_bStopRequest = true;
            // The wave object stops at its next buffer; the close may arrive inside this wait,
            // and with it the done callback, which may end the player.
            const std::int64_t until = now() + kStopWaitLimitMs;
            while (m_bRecording && now() < until) {
                platform::clock().waitDispatching(kStopWaitStepMs);
                if (token.expired()) return true;
            }
        } else {
            m_bRecording = false;
        }
        RestoreWaveVolume();
        m_bStopping = false;
        return true;
    } catch (...) {
        if (!token.expired()) {
            m_bStopping = false;
            ReportError(1, "!E");
        }
        return false;
    }
}

std::int32_t CPlayAudio::RecordedSeconds() const {
    if (m_tRecordStart == 0) return 0;
    const std::int64_t end = m_bRecording || m_tRecordEnd == 0 ? nowSeconds() : m_tRecordEnd;
    return std::int32_t(end - m_tRecordStart);
}

bool CPlayAudio::OpenListenDevice(int waveOutId) {
    if (!MakeWave()) return false;
    if (m_pWave->OpenOutputStream(waveOutId)) return true;
    ReportError(1, "Failed to open stream " + m_pWave->GetLastError());
    return false;
}

void CPlayAudio::SetSilenceThreshold(int percent) {
    m_nThreshold = percent;
    m_dThresholdFactor = percent * 0.01;
}

int CPlayAudio::BufferPeak(const std::uint8_t* bytes, std::uint32_t count, int bits) {
    int lowest = 1048575;
    int highest = 0;
    if (bits == 8) {
        // Unsigned samples around 128, brought to the 16-bit scale the threshold is in.
        for (std::uint32_t i = 0; i < count; ++i) {
            const int v = (int(bytes[i]) - 128) * 256;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    } else {
        for (std::uint32_t i = 0; i + 1 < count; i += 2) {
            const int v = std::int16_t(std::uint16_t(bytes[i] | (bytes[i + 1] << 8)));
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    return std::max(highest, -lowest);
}

void CPlayAudio::waveInData(const std::uint8_t* bytes, std::uint32_t count) {
    const std::weak_ptr<int> token = m_Token;
    try {
        m_tActivity = now();
        if (m_Callbacks.waveInData) {
            m_Callbacks.waveInData(m_pUser, bytes, count);
            if (token.expired()) return;
        }
        if (!m_pWave) return;
        // Whether the caller said anything at all, with or without silence detection.
        if (!m_bRecordedSound &&
            double(BufferPeak(bytes, count, m_pWave->m_nBits)) >= m_dThresholdFactor * 32767.0)
            m_bRecordedSound = true;
        if (!m_bSilenceDetect || m_bStopping) return;
        const std::int64_t t = nowSeconds();
        if (m_bAdjusting) {
            m_pWave->m_nMaxSeconds = kAdjustingMaxSeconds;
        } else if (m_tSilenceStart != 0 && t >= m_tSilenceStart + m_nSilenceSeconds) {
            m_bStoppedBySilence = true;
            Log("Stopping silence time=0");
            StopRecording();
            return;
        } else {
            m_bStoppedBySilence = false;
        }

        int peak = BufferPeak(bytes, count, m_pWave->m_nBits);
        if (m_nMaxPeak == 0) peak = kFirstBufferPeak;
        m_nMaxPeak = std::max(m_nMaxPeak, peak);

        const bool silent = double(peak) < m_dThresholdFactor * 32767.0;
        if (silent) {
            if (m_tSilenceStart == 0) m_tSilenceStart = m_tLatestSilence = t;
        } else {
            m_tSilenceStart = 0;
        }

        if (!m_Callbacks.level) return;
        int value;
        if (m_tSilenceStart != 0) {
            value = int(m_tSilenceStart + m_nSilenceSeconds - t);
            if (m_bAdjusting) value = std::max(value, 0);
        } else if (t - m_tLastResample > m_nSilenceSeconds + kRedrawMarginSeconds) {
            value = -2;
            m_nMaxPeak = peak;
            m_tLastResample = t;
        } else {
            value = -1;
        }
        m_Callbacks.level(m_pUser, value);
    } catch (...) {
        if (!token.expired()) ReportError(1, "!E");
    }
}

void CPlayAudio::waveInClose() {
    const std::weak_ptr<int> token = m_Token;
    try {
        m_tActivity = now();
        m_tRecordEnd = nowSeconds();
        m_bRecording = false;
        if (!m_RecordFile.empty() && m_pWave) {
            const std::string path = m_RecordFile;
            if (!m_pWave->Save(path)) {
                Log("\t!Save: " + path);
            } else {
                Log("recording saved " + path);
                bool deleted = false;
                if (m_bSilenceDetect && m_bTrimSilence) {
                    if (m_bStoppedBySilence) {
                        Log("Removing silence at end of recording");
                        const std::int32_t elapsed = m_pWave->m_nElapsed;
                        // The silence as recorded: from the start of the buffer that began it
                        // to the close, which comes a buffer after the stop.
                        const std::int64_t silent = std::max<std::int64_t>(
                            m_nSilenceSeconds, m_tRecordEnd - (m_tLatestSilence - 1));
                        if (elapsed > silent) {
                            // One second of the silence stays. The silence is found in the
                            // samples: the stop comes a buffer or two after it began, and the
                            // talk ends inside a buffer.
                            if (std::uint32_t(elapsed) < m_pWave->m_nMaxSeconds &&
                                m_pWave->TrimSilentTail(
                                    path, std::int32_t(m_dThresholdFactor * 32767.0), 1000) < 0)
                                m_pWave->TruncateFile(path, -int(silent - 1));
                        } else {
                            Log("Deleting recorded file removing silence <= 0 length");
                            CTFile file;
                            deleted = file.Delete(path);
                        }
                    } else {
                        Log("Would normally remove silence but silence detection never timed "
                            "out.");
                    }
                }
                if (!deleted && debugLogOn())
                    Log(platform::safeFormat("Recording done %s %u seconds", path.c_str(),
                                             m_pWave->FileSeconds(path)));
            }
        }
        if (token.expired()) return;
        PlayNextOrFinish(2);
    } catch (...) {
        if (!token.expired()) ReportError(1, "!E");
    }
}
