#pragma once

// Two fax sessions joined back to back on the real (or time-scaled) clock, for the stress tests
// and the benchmarks: the device thread carries the frames between the two channels.

#include "platform/clock.h"
#include "platform/fax/faxsession.h"
#include "platform/tapi/lineaudio.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform::fax::testsupport {

// Every 20 ms each channel's frame is heard by the other, on the device thread, until halted.
struct FaxWire : std::enable_shared_from_this<FaxWire> {
    std::shared_ptr<tapi::MediaChannel> a = std::make_shared<tapi::MediaChannel>(1);
    std::shared_ptr<tapi::MediaChannel> b = std::make_shared<tapi::MediaChannel>(1);

    void tick() {
        std::weak_ptr<FaxWire> weak = weak_from_this();
        platform::clock().scheduleDevice(tapi::MediaPort::kFrameMs, [weak] {
            if (auto self = weak.lock()) self->step();
        });
    }
    void halt() {
        std::lock_guard lock(m_);
        stopped_ = true;
    }

private:
    void step() {
        {
            std::lock_guard lock(m_);
            if (stopped_) return;
        }
        constexpr std::size_t n = tapi::MediaChannel::kFrameSamples;
        std::int16_t fa[n] = {}, fb[n] = {};
        a->mixInto(fa, n);
        b->mixInto(fb, n);
        b->heard(fa);
        a->heard(fb);
        tick();
    }
    std::mutex m_;
    bool stopped_ = false;
};

// A call that is connected at once to one end of the wire.
class WireDialer : public FaxDialer {
public:
    explicit WireDialer(std::shared_ptr<tapi::MediaChannel> c) : c_(std::move(c)) {}
    bool PlaceCall(const std::string&, std::string&) override { return true; }
    State CallState() const override { return State::Connected; }
    std::string EndReason() const override { return {}; }
    std::shared_ptr<tapi::MediaChannel> Channel() override { return c_; }
    void HangUp() override {}

private:
    std::shared_ptr<tapi::MediaChannel> c_;
};

} // namespace platform::fax::testsupport
