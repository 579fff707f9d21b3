#pragma once

// The audio side of the simulated modem's lines: every line gets its voice devices and its fax
// channel (LineAudio), whose ids lineGetID gives for "wave/out", "wave/in" and "comm/datamodem";
// and the modem listens on each call for the far end's fax calling tone (CNG), which it reports
// as LINE_MONITORMEDIA with G3FAX while the application monitors G3 fax.

#include "platform/tapi/lineaudio.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::tapi {

class FarEnd;
class SimModem;

// The first comm handle; line n has this plus n.
inline constexpr std::uint32_t kSimCommHandleBase = 0x5100;

class SimLineDevices {
public:
    explicit SimLineDevices(SimModem& modem);
    ~SimLineDevices();
    SimLineDevices(const SimLineDevices&) = delete;
    SimLineDevices& operator=(const SimLineDevices&) = delete;

    LineAudio& line(int index) { return *lines_.at(static_cast<std::size_t>(index)); }

private:
    SimModem& modem_;
    std::vector<std::shared_ptr<LineAudio>> lines_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The far end's fax machine calls: the CNG tone (1100 Hz, half a second on, three seconds off)
// for `ms`, queued after what the far end sends already.
void sendFaxCallingTone(FarEnd& farEnd, int ms, qint64 at = -1);
// The samples of that tone.
std::vector<std::int16_t> faxCallingTone(int ms);

} // namespace platform::tapi
