/*
 * Keeps the one telephony provider that the rest of the program talks to, and turns message and
 * call state numbers into text. A lookup returns the installed provider, or a simulated modem
 * built on first use when none is installed. The installed pointer is atomic, so setting and
 * looking up may happen on different threads. The name functions share no state with it.
 */
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"

#include <atomic>

namespace platform::tapi {

namespace {
// Not owned: nothing here deletes the provider. Null means that the simulated modem is used.
std::atomic<LineProvider*> g_installed{nullptr};
} // namespace

LineProvider& provider() {
    // The pointer is loaded once and then used, so a setProvider() in between cannot turn a tested
    // pointer into null.
    if (LineProvider* p = g_installed.load()) return *p;
    // Without another provider the program runs on one simulated line with a phone device. It
    // lives as long as the process: its last timers may still be cancelled during exit, after
    // the clock's own statics would be gone.
    static SimModem* own = new SimModem;
    // The language runs the static's initialiser once even if several threads arrive together, so
    // they share one modem.
    return *own;
}

// Passing null goes back to the simulated modem. References handed out earlier still point to the
// old provider, so it must outlive their use.
void setProvider(LineProvider* p) {
    g_installed.store(p);
}

// Returns string literals, so the result needs no freeing and is not null even for an unknown
// number.
const char* messageName(std::uint32_t message) {
    switch (message) {
    case LINE_ADDRESSSTATE:
        return "LINE_ADDRESSSTATE";
    case LINE_CALLINFO:
        return "LINE_CALLINFO";
    case LINE_CALLSTATE:
        return "LINE_CALLSTATE";
    case LINE_CLOSE:
        return "LINE_CLOSE";
    case LINE_DEVSPECIFIC:
        return "LINE_DEVSPECIFIC";
    case LINE_DEVSPECIFICFEATURE:
        return "LINE_DEVSPECIFICFEATURE";
    case LINE_GATHERDIGITS:
        return "LINE_GATHERDIGITS";
    case LINE_GENERATE:
        return "LINE_GENERATE";
    case LINE_LINEDEVSTATE:
        return "LINE_LINEDEVSTATE";
    case LINE_MONITORDIGITS:
        return "LINE_MONITORDIGITS";
    case LINE_MONITORMEDIA:
        return "LINE_MONITORMEDIA";
    case LINE_MONITORTONE:
        return "LINE_MONITORTONE";
    case LINE_REPLY:
        return "LINE_REPLY";
    case LINE_REQUEST:
        return "LINE_REQUEST";
    case PHONE_BUTTON:
        return "PHONE_BUTTON";
    case PHONE_CLOSE:
        return "PHONE_CLOSE";
    case PHONE_DEVSPECIFIC:
        return "PHONE_DEVSPECIFIC";
    case PHONE_REPLY:
        return "PHONE_REPLY";
    case PHONE_STATE:
        return "PHONE_STATE";
    case LINE_CREATE:
        return "LINE_CREATE";
    case PHONE_CREATE:
        return "PHONE_CREATE";
    case LINE_REMOVE:
        return "LINE_REMOVE";
    case PHONE_REMOVE:
        return "PHONE_REMOVE";
    default:
        return "(unknown message)";
    }
}

// Expects one state, not a mask: two states joined with | match no case and give "(unknown
// state)".
const char* callStateName(std::uint32_t state) {
    switch (state) {
    case LINECALLSTATE_IDLE:
        return "IDLE";
    case LINECALLSTATE_OFFERING:
        return "OFFERING";
    case LINECALLSTATE_ACCEPTED:
        return "ACCEPTED";
    case LINECALLSTATE_DIALTONE:
        return "DIALTONE";
    case LINECALLSTATE_DIALING:
        return "DIALING";
    case LINECALLSTATE_RINGBACK:
        return "RINGBACK";
    case LINECALLSTATE_BUSY:
        return "BUSY";
    case LINECALLSTATE_SPECIALINFO:
        return "SPECIALINFO";
    case LINECALLSTATE_CONNECTED:
        return "CONNECTED";
    case LINECALLSTATE_PROCEEDING:
        return "PROCEEDING";
    case LINECALLSTATE_ONHOLD:
        return "ONHOLD";
    case LINECALLSTATE_CONFERENCED:
        return "CONFERENCED";
    case LINECALLSTATE_ONHOLDPENDCONF:
        return "ONHOLDPENDCONF";
    case LINECALLSTATE_ONHOLDPENDTRANSFER:
        return "ONHOLDPENDTRANSFER";
    case LINECALLSTATE_DISCONNECTED:
        return "DISCONNECTED";
    case LINECALLSTATE_UNKNOWN:
        return "UNKNOWN";
    default:
        return "(unknown state)";
    }
}

} // namespace platform::tapi
