/*
 * Runs a software fax modem and a simulated fax machine against each other, one 160-sample frame
 * at a time. fromDte feeds the modem, whose answers come back through onAtTx and wait in toDte_
 * for takeToDte. Its call requests arrive in onControl, which creates the far machine and tells
 * the modem how the call went. advance then carries audio both ways while callUp_ is set.
 */
#include "platform/tapi/class1line.h"

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <cstring>

namespace platform::tapi {

namespace {
constexpr int kFrame = 160;
}

Class1Line::Class1Line(bool farSends, std::string file, bool ecm)
    : farSends_(farSends), file_(std::move(file)), ecm_(ecm) {
    // Done in the body, when the members that the callbacks reach through this exist already.
    t31_ = t31_init(nullptr, &Class1Line::onAtTx, this,
                    &Class1Line::onControl, this, nullptr, nullptr);
    if (t31_) t31_set_transmit_on_idle(t31_, 1);
}

Class1Line::~Class1Line() {
    if (!t31_) return;
    // t31_free leaves its receive queue behind.
    queue_state_t* queue = t31_->rx_queue;
    // Frees the struct that holds rx_queue, so the pointer had to be read before.
    t31_free(t31_);
    if (queue) queue_free(queue);
}

int Class1Line::onAtTx(at_state_s*, void* user, const unsigned char* buf, std::size_t len) {
    static_cast<Class1Line*>(user)->toDte_.append(reinterpret_cast<const char*>(buf), len);
    return static_cast<int>(len);
}

int Class1Line::onControl(t31_state_s* s, void* user, int op, const char* num) {
    auto* self = static_cast<Class1Line*>(user);
    switch (op) {
    case AT_MODEM_CONTROL_CALL:
        self->dialled_.push_back(num ? num : "");
        if (self->farSends_) {
            // Nobody to call: the far machine only calls in.
            t31_call_event(s, AT_CALL_EVENT_NO_ANSWER);
            break;
        }
        // A new machine for the new call; the result of an earlier one is dropped here.
        self->far_ = std::make_unique<FarFax>(false, self->file_, self->ecm_);
        self->callUp_ = self->everUp_ = true;
        t31_call_event(s, AT_CALL_EVENT_CONNECTED);
        break;
    case AT_MODEM_CONTROL_ANSWER:
        if (!self->farSends_) break;
        self->far_ = std::make_unique<FarFax>(true, self->file_, self->ecm_);
        self->callUp_ = self->everUp_ = true;
        t31_call_event(s, AT_CALL_EVENT_ANSWERED);
        break;
    case AT_MODEM_CONTROL_HANGUP:
    case AT_MODEM_CONTROL_ONHOOK:
        // far_ is kept, so result() can still be read after the call.
        self->callUp_ = false;
        break;
    default:
        break;
    }
    return 0;
}

void Class1Line::fromDte(const char* data, std::size_t n) {
    if (!t31_ || n == 0) return;
    t31_at_rx(t31_, data, static_cast<int>(n));
}

std::string Class1Line::takeToDte() {
    std::string out;
    out.swap(toDte_);
    return out;
}

void Class1Line::advance() {
    if (!t31_) return;
    std::int16_t fromModem[kFrame] = {}, toModem[kFrame] = {};
    // The modem's output comes first, because the far machine hears it in this same step. Without
    // a call toModem stays zero and the modem hears silence.
    const int got = t31_tx(t31_, fromModem, kFrame);
    // Fills a short frame with silence: after 100 samples, 100 to 159 are zeroed; a negative count
    // zeroes all 160.
    for (int i = got < 0 ? 0 : got; i < kFrame; ++i)
        fromModem[i] = 0;
    if (callUp_ && far_) far_->process(fromModem, toModem, kFrame);
    t31_rx(t31_, toModem, kFrame);
}

bool Class1Line::commandMode() const {
    if (!t31_) return true;
    const int mode = t31_->at_state.at_rx_mode;
    return mode == AT_MODE_ONHOOK_COMMAND || mode == AT_MODE_OFFHOOK_COMMAND;
}

void Class1Line::ring() {
    if (t31_ && !callUp_) t31_call_event(t31_, AT_CALL_EVENT_ALERTING);
}

void Class1Line::hangUp() {
    if (!callUp_) return;
    callUp_ = false;
    if (t31_) t31_call_event(t31_, AT_CALL_EVENT_HANGUP);
}

FarFaxResult Class1Line::result() const {
    return far_ ? far_->result() : FarFaxResult{};
}

} // namespace platform::tapi
