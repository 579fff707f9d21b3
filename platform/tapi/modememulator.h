#pragma once

// A voice modem of our own on a pseudo-terminal, for tests and for trying the serial line by
// hand: it answers the AT and AT+V commands the serial provider sends, streams DLE-shielded
// 8000 Hz audio in 8-bit or 16-bit linear, and is scripted from outside (rings, caller ID,
// touch tones, audio, hang-up, garbage, a modem that stops answering or vanishes). The device
// is a symbolic link to the pty's slave; unplug() closes the master, plug() points the link at
// a new pty. It runs on a thread of its own in real time.

#include "platform/tapi/farfax.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::tapi {

class Class1Line;

struct ModemEmulatorOptions {
    bool voice = true;       // AT+FCLASS=? lists 8
    bool linear16 = true;    // AT+VSM=? lists 16-bit linear
    bool linear8 = true;     // AT+VSM=? lists 8-bit linear
    bool duplex = true;      // AT+VTR is there
    bool speakerphone = false;
    std::string fclassList;  // what AT+FCLASS=? lists; empty: by `fax` and `voice`
    bool fax = true;         // AT+FCLASS=? lists 1: AT+FCLASS=1 turns it into a Class 1 modem
    std::string maker = "Dovrin Test Labs";
    std::string model = "Loopback VM-2";
};

class ModemEmulator {
public:
    ModemEmulator(std::string linkPath, ModemEmulatorOptions options = {});
    ~ModemEmulator();
    ModemEmulator(const ModemEmulator&) = delete;
    ModemEmulator& operator=(const ModemEmulator&) = delete;

    const std::string& link() const { return link_; }

    // --- Scripting (any thread) ----------------------------------------------------------
    void ring();
    // The caller-ID report: "NMBR = ..." and "NAME = ..." lines ("P" blocked, "O" out of area).
    void callerId(const std::string& number, const std::string& name);
    // Bytes as they stand, in any mode.
    void sendRaw(const std::string& bytes);
    // A DLE-shielded event (a touch tone, 'b' busy, 'd' dial tone, 'l' loop current break).
    void sendDle(char code);
    // Audio to stream to the DTE while receiving, after what is queued.
    void sendAudio(const std::vector<std::int16_t>& samples);
    // The far end hangs up: the hang-up sign in the stream.
    void hangUp(char code = 'b');
    // What ATD answers ("VCON", "BUSY", "NO DIALTONE", "NO ANSWER", ...).
    void setDialResult(const std::string& result);
    // Stops answering commands (true) / answers again.
    void setDeaf(bool deaf);
    // Stops sending stream data (a stuck stream).
    void setMuteStream(bool mute);
    void unplug();
    void plug();

    // --- Fax (Class 1, spandsp's T.31 with a fax machine on the line) ---------------------
    // The machine on the line: it calls and sends `file` (farSends), or it answers the call
    // the program places in class 1 and receives into `file`. Without one a class 1 call finds
    // nobody.
    void setFaxPeer(bool farSends, const std::string& file, bool ecm = true);
    // The calling fax machine's CNG while the call is in voice mode (1100 Hz, 0.5 s in 3.5 s),
    // with the modem's <DLE>c report before the first burst when dleReport.
    void sendCng(bool dleReport);
    // The fax machine hangs up (the line drops).
    void faxHangUp();
    bool faxMode() const;
    // How the machine's exchange went (done once it ended).
    FarFaxResult faxResult() const;

    // --- Observation ---------------------------------------------------------------------
    std::vector<std::string> commands() const;
    bool saw(const std::string& command) const;
    std::size_t countOf(const std::string& command) const;
    // Audio the DTE sent while transmitting (from the sample at `from` on).
    std::vector<std::int16_t> received(std::size_t from = 0) const;
    std::vector<std::string> dialled() const;
    // Samples of sendAudio() not streamed yet.
    std::size_t audioQueued() const;
    bool offHook() const;
    bool streaming() const;
    // Waits up to ms (real time) for pred to hold; checked every few ms.
    bool waitFor(const std::function<bool()>& pred, int ms) const;

private:
    enum class Mode { Command, Rx, Tx, Duplex };

    void open();
    void closeMaster();
    void run();
    void onByte(unsigned char c);
    void onCommand(const std::string& line);
    void respond(const std::string& text); // "\r\n<text>\r\n"
    void writeOut(const std::string& bytes);
    void streamTick();
    void faxTick();
    void faxByte(char c);
    void enterFax();
    void leaveFax();
    std::string encode(const std::vector<std::int16_t>& samples) const;

    const std::string link_;
    const ModemEmulatorOptions options_;
    mutable std::mutex mu_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int master_ = -1;
    int slave_ = -1;
    Mode mode_ = Mode::Command;
    bool echo_ = true;
    bool deaf_ = false;
    bool mute_ = false;
    bool offHook_ = false;
    bool sixteen_ = false;
    bool dle_ = false;
    int oddByte_ = -1;
    std::string line_;
    std::string pendingOut_;
    std::deque<std::int16_t> toSend_;
    std::vector<std::int16_t> received_;
    std::vector<std::string> commands_;
    std::vector<std::string> dialled_;
    std::string dialResult_ = "VCON";
    std::int64_t nextFrameMs_ = 0;
    std::unique_ptr<Class1Line> class1_;
    bool faxMode_ = false;
    bool peerSet_ = false;
    bool peerSends_ = true;
    std::string peerFile_;
    bool peerEcm_ = true;
    std::int64_t nextFaxMs_ = 0;
    FarFaxResult faxResult_;
};

// A person calling the emulated modem, as dvmodememu plays one: once a program has set the
// modem up (its on-hook command after the voice set-up), it rings, gives the caller ID after the
// first ring, and once answered waits for the beep in what the line plays (a tone at beepHz for
// 300 ms or more), then speaks its message (a 600 Hz tone) and hangs up after holdMs unless the
// line hung up first. With afterMs not negative it speaks that long after the answer instead.
struct EmulatedCaller {
    int rings = 4;
    int everyMs = 6000;
    std::string number = "5551234";
    std::string name = "TEST CALLER";
    int messageMs = 3000;
    int holdMs = 15000; // from the start of the message
    double beepHz = 200;
    int afterMs = -1;
};

enum class CallerResult {
    NotAnswered, // the rings went unanswered
    HungUpOnIt,  // the line hung up before the caller spoke
    Spoke,       // the message was spoken
    Stopped,     // poll() said stop
};

// Plays the caller in real time on this thread. poll() runs every 20 ms while the caller waits;
// true stops it. say() gets a line for each step.
CallerResult playCaller(ModemEmulator& modem, const EmulatedCaller& caller,
                        const std::function<bool()>& poll,
                        const std::function<void(const std::string&)>& say);

// A fax machine calling the emulated modem, as dvmodememu --fax-send plays one: once a program
// has set the modem up it rings, and once answered sends the file. Answered in voice mode (the
// program's AT+VLS=1) it sends its CNG (and the modem reports <DLE>c with dleReport) until the
// program turns the modem to class 1 and answers there.
struct EmulatedFaxCaller {
    int rings = 4;
    int everyMs = 6000;
    std::string file;
    bool ecm = true;
    bool dleReport = false;
    int limitMs = 300000; // the whole exchange
};

enum class FaxCallerResult {
    NotAnswered, // the rings went unanswered, or the program never turned to fax
    Done,        // the exchange ended (faxResult() says how)
    Stopped,     // poll() said stop
};

// Plays the calling fax machine in real time on this thread; poll() runs every 20 ms.
FaxCallerResult playFaxCaller(ModemEmulator& modem, const EmulatedFaxCaller& caller,
                              const std::function<bool()>& poll,
                              const std::function<void(const std::string&)>& say);
// The answering fax machine: waits for the program to call in class 1 and receives into file.
FaxCallerResult awaitFaxCall(ModemEmulator& modem, const std::string& file, bool ecm,
                             int limitMs, const std::function<bool()>& poll,
                             const std::function<void(const std::string&)>& say);

} // namespace platform::tapi
