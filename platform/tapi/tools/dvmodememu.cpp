// dvmodememu: a voice modem emulator on a pseudo-terminal, to try the serial line by hand.
//
//   dvmodememu LINK [--rings N] [--every MS] [--number NMBR] [--name NAME] [--8bit]
//                   [--half-duplex] [--message MS] [--hold MS]
//
// Serves the modem behind the symbolic link LINK (point "ModemDevice" at it), waits until a
// program has set it up, rings it N times with the caller ID after the first ring, and once
// the call is answered sends a 600 Hz tone of --message ms as the caller's message, then hangs
// up after --hold ms. Every command it is sent is printed.

#include "platform/tapi/modememulator.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}
void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "usage: dvmodememu LINK [--rings N] [--every MS] [--number NMBR] "
                     "[--name NAME] [--8bit] [--half-duplex] [--message MS] [--hold MS]\n");
        return 2;
    }
    std::string link = argv[1];
    int rings = 4, every = 6000, messageMs = 3000, holdMs = 15000;
    std::string number = "5551234", name = "TEST CALLER";
    platform::tapi::ModemEmulatorOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--rings")
            rings = std::atoi(next().c_str());
        else if (a == "--every")
            every = std::atoi(next().c_str());
        else if (a == "--number")
            number = next();
        else if (a == "--name")
            name = next();
        else if (a == "--8bit")
            options.linear16 = false;
        else if (a == "--half-duplex")
            options.duplex = false;
        else if (a == "--message")
            messageMs = std::atoi(next().c_str());
        else if (a == "--hold")
            holdMs = std::atoi(next().c_str());
        else {
            std::fprintf(stderr, "dvmodememu: unknown option %s\n", a.c_str());
            return 2;
        }
    }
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
    // Set up: the program has sent its on-hook command after the voice set-up.
    while (!g_stop && !modem.saw("AT+VLS=0")) {
        show();
        sleepMs(50);
    }
    for (int r = 0; r < rings && !g_stop && !modem.offHook(); ++r) {
        std::printf("-> RING %d\n", r + 1);
        modem.ring();
        if (r == 0) modem.callerId(number, name);
        for (int t = 0; t < every && !g_stop && !modem.offHook(); t += 50) {
            show();
            sleepMs(50);
        }
    }
    if (modem.offHook() && !g_stop) {
        std::printf("-- answered\n");
        while (!g_stop && !modem.streaming())
            sleepMs(20);
        sleepMs(2000);
        std::vector<std::int16_t> tone(static_cast<std::size_t>(messageMs) * 8);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(
                8000 * std::sin(2 * std::numbers::pi * 600 * double(i) / 8000));
        modem.sendAudio(tone);
        for (int t = 0; t < holdMs && !g_stop && modem.offHook(); t += 50) {
            show();
            sleepMs(50);
        }
        if (modem.offHook()) {
            std::printf("-> hang-up\n");
            modem.hangUp('b');
        }
        for (int t = 0; t < 2000 && !g_stop; t += 50) {
            show();
            sleepMs(50);
        }
    }
    show();
    std::printf("received %zu samples from the line\n", modem.received().size());
    return 0;
}
