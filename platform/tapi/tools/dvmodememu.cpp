// dvmodememu: a voice modem emulator on a pseudo-terminal, to try the serial line by hand.
//
//   dvmodememu LINK [--rings N] [--every MS] [--number NMBR] [--name NAME] [--8bit]
//                   [--half-duplex] [--message MS] [--hold MS] [--after MS]
//   dvmodememu LINK --fax-send FILE [--rings N] [--every MS] [--no-ecm] [--dle-c]
//   dvmodememu LINK --fax-receive FILE [--no-ecm]
//
// Serves the modem behind the symbolic link LINK (point "ModemDevice" at it), waits until a
// program has set it up, rings it N times with the caller ID after the first ring, and once
// the call is answered waits for the beep (200 Hz) the program plays before it records, or
// --after ms from the answer, then sends a 600 Hz tone of --message ms as the caller's message
// and hangs up --hold ms after its start unless the program hung up first. Every command it is
// sent is printed.
//
// It is a Class 1 fax modem too (AT+FCLASS=1), with a fax machine on its line. --fax-send: the
// machine rings and, once answered, sends the TIFF-F FILE; answered in voice mode it sends its
// calling tone (and with --dle-c the modem reports <DLE>c) until the program turns to fax.
// --fax-receive: the machine answers the fax call the program places and writes what it
// received to FILE. Either ends once the exchange is over.

#include "platform/tapi/modememulator.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "usage: dvmodememu LINK [--rings N] [--every MS] [--number NMBR] "
                     "[--name NAME] [--8bit] [--half-duplex] [--message MS] [--hold MS] "
                     "[--after MS]\n"
                     "       dvmodememu LINK --fax-send FILE [--rings N] [--every MS] [--no-ecm] "
                     "[--dle-c]\n"
                     "       dvmodememu LINK --fax-receive FILE [--no-ecm]\n");
        return 2;
    }
    std::string link = argv[1];
    platform::tapi::EmulatedCaller caller;
    platform::tapi::ModemEmulatorOptions options;
    platform::tapi::EmulatedFaxCaller faxCaller;
    std::string faxSend, faxReceive;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--rings")
            caller.rings = std::atoi(next().c_str());
        else if (a == "--every")
            caller.everyMs = std::atoi(next().c_str());
        else if (a == "--number")
            caller.number = next();
        else if (a == "--name")
            caller.name = next();
        else if (a == "--8bit")
            options.linear16 = false;
        else if (a == "--half-duplex")
            options.duplex = false;
        else if (a == "--message")
            caller.messageMs = std::atoi(next().c_str());
        else if (a == "--hold")
            caller.holdMs = std::atoi(next().c_str());
        else if (a == "--fax-send")
            faxSend = next();
        else if (a == "--fax-receive")
            faxReceive = next();
        else if (a == "--no-ecm")
            faxCaller.ecm = false;
        else if (a == "--dle-c")
            faxCaller.dleReport = true;
        else if (a == "--after")
            caller.afterMs = std::max(0, std::atoi(next().c_str()));
        else {
            std::fprintf(stderr, "dvmodememu: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!faxSend.empty() && !faxReceive.empty()) {
        std::fprintf(stderr, "dvmodememu: --fax-send and --fax-receive exclude each other\n");
        return 2;
    }
    faxCaller.rings = caller.rings;
    faxCaller.everyMs = caller.everyMs;
    faxCaller.file = faxSend;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    platform::tapi::ModemEmulator modem(link, options);
    std::printf("modem on %s\n", link.c_str());
    std::fflush(stdout);
    std::size_t shown = 0;
    auto show = [&] {
        auto cmds = modem.commands();
        for (; shown < cmds.size(); ++shown)
            std::printf("<- %s\n", cmds[shown].c_str());
        std::fflush(stdout);
    };
    auto say = [&](const std::string& step) {
        show();
        std::printf("%s\n", step.c_str());
        std::fflush(stdout);
    };
    if (!faxSend.empty() || !faxReceive.empty()) {
        auto poll = [&] {
            show();
            return g_stop != 0;
        };
        const auto r = !faxSend.empty()
                           ? platform::tapi::playFaxCaller(modem, faxCaller, poll, say)
                           : platform::tapi::awaitFaxCall(modem, faxReceive, faxCaller.ecm,
                                                          24 * 3600 * 1000, poll, say);
        if (r == platform::tapi::FaxCallerResult::NotAnswered) say("-- no fax exchange");
        // The program's end of the call.
        for (int t = 0; t < 2000 && !g_stop; t += 50) {
            show();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto result = modem.faxResult();
        return result.done && result.code == 0 ? 0 : 1;
    }
    const auto result = platform::tapi::playCaller(
        modem, caller,
        [&] {
            show();
            return g_stop != 0;
        },
        say);
    if (result == platform::tapi::CallerResult::Spoke) {
        // The program's end of the call.
        for (int t = 0; t < 2000 && !g_stop; t += 50) {
            show();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else if (result == platform::tapi::CallerResult::NotAnswered) {
        say("-- not answered");
    } else if (result == platform::tapi::CallerResult::HungUpOnIt) {
        say("-- the line hung up before the message");
    }
    show();
    std::printf("received %zu samples from the line\n", modem.received().size());
    return 0;
}
