/*
 * Runs spandsp's fax terminal one audio frame at a time: the constructor prepares a sender or a
 * receiver, process feeds it what was heard and takes what it transmits, and result copies out how
 * far it got. The two spandsp handlers write into result_ from within those calls, while process
 * holds mutex_. A completion code of zero or more ends the session, and later frames are silence.
 */
#include "platform/tapi/farfax.h"

#include <spandsp.h>

namespace platform::tapi {

namespace {
int onPhaseD(t30_state_t* s, void* user, int) {
    auto* r = static_cast<FarFaxResult*>(user);
    t30_stats_t stats{};
    t30_get_transfer_statistics(s, &stats);
    // One direction stays at zero, so the larger count is this machine's: 3 sent and 0 received
    // gives 3.
    r->pages = stats.pages_tx > stats.pages_rx ? stats.pages_tx : stats.pages_rx;
    return T30_ERR_OK;
}
void onPhaseE(t30_state_t* s, void* user, int code) {
    auto* r = static_cast<FarFaxResult*>(user);
    t30_stats_t stats{};
    t30_get_transfer_statistics(s, &stats);
    r->pages = stats.pages_tx > stats.pages_rx ? stats.pages_tx : stats.pages_rx;
    r->code = code;
    r->text = t30_completion_code_to_str(code);
}
} // namespace

FarFax::FarFax(bool sending, std::string file, bool ecm) : sending_(sending) {
    result_.file = std::move(file);
    fax_ = fax_init(nullptr, sending ? 1 : 0);
    if (!fax_) {
        result_.done = true;
        result_.text = "The fax machine cannot start";
        return;
    }
    fax_set_transmit_on_idle(fax_, 1);
    t30_state_t* t30 = fax_get_t30_state(fax_);
    t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
    t30_set_ecm_capability(t30, ecm ? 1 : 0);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION |
                                            T30_SUPPORT_T4_2D_COMPRESSION |
                                            T30_SUPPORT_T6_COMPRESSION);
    t30_set_tx_ident(t30, sending ? "555 0142" : "555 0143");
    if (sending)
        t30_set_tx_file(t30, result_.file.c_str(), -1, -1);
    else
        t30_set_rx_file(t30, result_.file.c_str(), -1);
    // spandsp keeps these pointers to result_, so the object must stay at its address.
    t30_set_phase_d_handler(t30, &onPhaseD, &result_);
    t30_set_phase_e_handler(t30, &onPhaseE, &result_);
}

FarFax::~FarFax() {
    std::lock_guard lock(mutex_);
    if (fax_) fax_free(fax_);
}

void FarFax::process(const std::int16_t* heard, std::int16_t* out, std::size_t count) {
    std::lock_guard lock(mutex_);
    // Zeroed first, so that each early return leaves silence in out.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = 0;
    if (!fax_ || result_.done) return;
    std::int16_t in[320];
    const std::size_t n = count > 320 ? 320 : count;
    for (std::size_t i = 0; i < n; ++i)
        in[i] = heard[i];
    fax_rx(fax_, in, static_cast<int>(n));
    // fax_rx may have just ended the session through onPhaseE; then nothing more is sent.
    if (result_.code < 0) fax_tx(fax_, out, static_cast<int>(n));
    if (result_.code >= 0) {
        fax_free(fax_); // closes the file
        fax_ = nullptr;
        result_.done = true;
    }
}

FarFaxResult FarFax::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

} // namespace platform::tapi
