/*
 * Gives each line of a modem its LineAudio: the constructor builds one on the line's media port,
 * stores its wave ids in the modem and registers it under a comm handle, and the destructor takes
 * the registrations back. A fax tone heard by a LineAudio is posted through the clock and ends as
 * a media report at the far end. The two free functions render the calling tone with spandsp and
 * queue it as far-end audio.
 */
#include "platform/tapi/simlines.h"

#include "platform/clock.h"
#include "platform/tapi/simmodem.h"

// spandsp's headers depend on their order: telephony.h first.
// clang-format off
extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/modem_connect_tones.h>
}
// clang-format on

#include <QList>

namespace platform::tapi {

SimLineDevices::SimLineDevices(SimModem& modem) : modem_(modem) {
    for (int i = 0; i < modem.lineCount(); ++i) {
        std::string name = modem.spec(i).name.value_or("Simulated line");
        if (modem.lineCount() > 1) name += " " + std::to_string(i + 1);
        auto audio = LineAudio::create(modem.sharedMediaPort(i), name);
        modem.setDeviceId(i, "wave/out", static_cast<std::uint32_t>(audio->outputDeviceId()));
        modem.setDeviceId(i, "wave/in", static_cast<std::uint32_t>(audio->inputDeviceId()));
        registerCommHandle(kSimCommHandleBase + static_cast<std::uint32_t>(i), audio);

        std::weak_ptr<bool> alive = alive_;
        SimModem* sim = &modem;
        audio->setFaxToneHandler([alive, sim, i](std::uint64_t) {
            // Heard on the media thread; reported from the UI thread like every line message.
            clock().post([alive, sim, i] {
                // The post can still be waiting when the destructor resets alive_; sim must not be
                // touched then.
                if (alive.expired()) return;
                FarEnd& far = sim->farEnd(i);
                auto call = far.call();
                if (call && (call->monitoredMedia & LINEMEDIAMODE_G3FAX))
                    far.mediaReport(LINEMEDIAMODE_G3FAX);
            });
        });
        lines_.push_back(std::move(audio));
    }
}

SimLineDevices::~SimLineDevices() {
    // Goes first, so that tone reports already posted find the token expired.
    alive_.reset();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        unregisterCommHandle(kSimCommHandleBase + static_cast<std::uint32_t>(i), lines_[i].get());
        lines_[i]->detach();
    }
}

std::vector<std::int16_t> faxCallingTone(int ms) {
    std::vector<std::int16_t> out;
    if (ms <= 0) return out;
    out.resize(static_cast<std::size_t>(ms) * MediaPort::kRate / 1000);
    modem_connect_tones_tx_state_t* tx =
        modem_connect_tones_tx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG);
    std::size_t made = 0;
    while (made < out.size()) {
        // Asks for at most one second at a time; if spandsp gives nothing, the loop ends and the
        // rest of out stays at the zeros of the resize.
        int n = modem_connect_tones_tx(
            tx, out.data() + made,
            static_cast<int>(std::min<std::size_t>(out.size() - made, MediaPort::kRate)));
        if (n <= 0) break;
        made += static_cast<std::size_t>(n);
    }
    modem_connect_tones_tx_free(tx);
    return out;
}

void sendFaxCallingTone(FarEnd& farEnd, int ms, qint64 at) {
    std::vector<std::int16_t> tone = faxCallingTone(ms);
    farEnd.sendSamples(QList<qint16>(tone.begin(), tone.end()), at);
}

} // namespace platform::tapi
