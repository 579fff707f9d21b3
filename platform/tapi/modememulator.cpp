/*
 * Emulates a voice and fax modem on a pseudo-terminal and plays the far end of its calls in real
 * time. A worker thread serves the terminal: on each pass it parses the DTE's bytes as commands or
 * audio, adds stream or fax output that has fallen due, and flushes one shared output queue.
 * Scripting and observing methods run on other threads and reach the same state under mu_, so the
 * helpers that run() calls expect the lock to be held and must not take it again. AT+FCLASS=1
 * hands the dialogue to a Class1Line until a voice or reset command takes it back. The caller
 * functions at the end use only the modem's public methods, polling the hook state and received
 * audio to choose the next step.
 */
#include "platform/tapi/modememulator.h"

#include "platform/tapi/class1line.h"
#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace platform::tapi {

namespace {
constexpr char DLE = 0x10;
constexpr char ETX = 0x03;
constexpr std::size_t kFrame = 160; // 20 ms at 8000 Hz

// Steady time, so a change of the system clock neither stalls nor floods the paced streams. Only
// differences between two values mean anything.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// open() needs no lock here because the worker starts only after it; keep that order.
ModemEmulator::ModemEmulator(std::string linkPath, ModemEmulatorOptions options)
    : link_(std::move(linkPath)), options_(std::move(options)) {
    open();
    thread_ = std::thread([this] { run(); });
}

// The join must come before the lock: run() takes mu_ on each pass, so joining while holding it
// could deadlock. Once the worker has ended, the descriptors can be closed without a read in
// progress.
ModemEmulator::~ModemEmulator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mu_);
    closeMaster();
    ::unlink(link_.c_str());
}

// Expects mu_ held, or no worker yet, and both descriptors closed. If openpty() fails, master_
// stays -1 and run() idles. The master is made non-blocking because run() reads until nothing is
// left while holding mu_; a blocking read would lock out the scripting threads.
void ModemEmulator::open() {
    int m = -1, s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(s, &t);
    ::cfmakeraw(&t); // nothing echoed or translated before the DTE sets the port up
    ::tcsetattr(s, TCSANOW, &t);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    char name[128] = {};
    ::ttyname_r(s, name, sizeof name);
    // symlink() cannot replace an existing name, so the link is made under a temporary name and
    // renamed over the real one. A program opening link_ finds either the old target or the new
    // one, not a gap.
    std::string tmp = link_ + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) == 0) ::rename(tmp.c_str(), link_.c_str());
    master_ = m;
    // The slave is kept open here too, so the master does not see a hang-up when the DTE closes
    // and reopens its port.
    slave_ = s;
    mode_ = Mode::Command;
    echo_ = true;
    offHook_ = false;
    line_.clear();
    pendingOut_.clear();
    toSend_.clear();
}

// Resetting both to -1 makes a second call harmless and tells run() to leave the terminal alone.
void ModemEmulator::closeMaster() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

void ModemEmulator::unplug() {
    std::lock_guard lock(mu_);
    closeMaster();
    ::unlink(link_.c_str());
}

// Closing first means plug() without an earlier unplug() does not leak the old pair of
// descriptors.
void ModemEmulator::plug() {
    std::lock_guard lock(mu_);
    closeMaster();
    open();
}

// Only queues; run() does the writing. Replies, events and audio share this one queue, so they
// reach the DTE in the order they were added. What is still queued is dropped when open() makes a
// new terminal.
void ModemEmulator::writeOut(const std::string& bytes) {
    pendingOut_ += bytes;
}

void ModemEmulator::respond(const std::string& text) {
    writeOut("\r\n" + text + "\r\n");
}

// Input is handled before the ticks and the flush, so the reply to a command can leave in the same
// pass that read it.
void ModemEmulator::run() {
    while (!stop_) {
        {
            std::lock_guard lock(mu_);
            if (master_ >= 0) {
                unsigned char buf[4096];
                for (;;) {
                    ssize_t n = ::read(master_, buf, sizeof buf);
                    // Nothing waiting and a read error both end the loop; the next pass tries
                    // again.
                    if (n <= 0) break;
                    for (ssize_t i = 0; i < n; ++i)
                        onByte(buf[i]);
                }
                streamTick();
                faxTick();
                while (!pendingOut_.empty()) {
                    ssize_t w = ::write(master_, pendingOut_.data(), pendingOut_.size());
                    // A full terminal buffer ends the flush. Only the bytes written are erased, so
                    // the rest goes out in order on a later pass.
                    if (w <= 0) break;
                    pendingOut_.erase(0, static_cast<std::size_t>(w));
                }
            }
        }
        // Sleeps outside the locked block, which gives the other threads their chance at mu_.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

// Turns samples into stream bytes in the format AT+VSM chose: 16-bit goes low byte first, 8-bit is
// unsigned around 128, so -32768, 0 and 32767 become 0, 128 and 255.
std::string ModemEmulator::encode(const std::vector<std::int16_t>& samples) const {
    std::string out;
    auto put = [&out](unsigned char b) {
        out += static_cast<char>(b);
        // A data byte equal to DLE is doubled so that the DTE does not take it for an event. The
        // 16-bit sample 0x1010 therefore goes out as four 0x10 bytes.
        if (b == static_cast<unsigned char>(DLE)) out += DLE;
    };
    for (std::int16_t s : samples) {
        if (sixteen_) {
            auto v = static_cast<std::uint16_t>(s);
            put(static_cast<unsigned char>(v & 0xFF));
            put(static_cast<unsigned char>(v >> 8));
        } else {
            put(static_cast<unsigned char>((s >> 8) + 128));
        }
    }
    return out;
}

// Sends one 160-sample frame for each 20 ms that has passed, catching up after a late pass. With
// the next frame due at 1000 and the time now 1045, frames go out for 1000, 1020 and 1040, and the
// next is due at 1060. A due time of 0 means the stream has just begun, so its first frame goes at
// once.
void ModemEmulator::streamTick() {
    if (mode_ != Mode::Rx && mode_ != Mode::Duplex) return;
    std::int64_t now = nowMs();
    if (nextFrameMs_ == 0) nextFrameMs_ = now;
    while (nextFrameMs_ <= now) {
        nextFrameMs_ += 20;
        // The due time has already moved on, so unmuting does not release a burst of overdue
        // frames. Queued audio stays in toSend_.
        if (mute_) continue;
        std::vector<std::int16_t> frame(kFrame, 0);
        // When the queue runs dry the rest of the frame stays zero, so the stream carries silence
        // instead of stopping.
        for (std::size_t i = 0; i < kFrame && !toSend_.empty(); ++i) {
            frame[i] = toSend_.front();
            toSend_.pop_front();
        }
        writeOut(encode(frame));
    }
}

// Takes one byte at a time, so lines, DLE pairs and 16-bit samples may be split across reads;
// line_, dle_ and oddByte_ carry the unfinished part.
void ModemEmulator::onByte(unsigned char c) {
    auto ch = static_cast<char>(c);
    if (faxMode_) return faxByte(ch);
    if (mode_ == Mode::Command) {
        if (ch == '\r') {
            std::string l = line_;
            line_.clear();
            // The line is echoed whole when its CR arrives, and before onCommand() runs. The echo
            // thus precedes the reply, and ATE0 is itself still echoed.
            if (echo_ && !deaf_) writeOut(l + "\r");
            if (!l.empty()) onCommand(l);
        } else if (ch != '\n' && line_.size() < 1024) {
            line_ += ch;
        }
        return;
    }
    if (dle_) {
        dle_ = false;
        if (ch == DLE) {
            // shielded data byte: falls through as a sample below
        } else {
            // DLE ! or DLE ETX ends the stream. When the modem was sending, it closes its own
            // stream with DLE ETX before the OK; after a pure transmit only the OK follows. Other
            // DLE codes from the DTE are dropped.
            if (ch == '!' || ch == ETX) {
                if (mode_ != Mode::Tx) writeOut(std::string{DLE, ETX});
                mode_ = Mode::Command;
                nextFrameMs_ = 0;
                // Throws away half a 16-bit sample, which would otherwise shift the byte pairs of
                // the next stream.
                oddByte_ = -1;
                if (!deaf_) respond("OK");
            }
            return;
        }
    } else if (ch == DLE) {
        dle_ = true;
        return;
    }
    // Placed after the DLE handling, so the DTE can still end a receive.
    if (mode_ == Mode::Rx) return; // data from the DTE only while it transmits
    if (sixteen_) {
        // -1 means no low byte is waiting. The bytes 0x34 then 0x12 give the sample 0x1234.
        if (oddByte_ < 0) {
            oddByte_ = c;
            return;
        }
        received_.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(oddByte_) |
                                                      (static_cast<std::uint16_t>(c) << 8)));
        oddByte_ = -1;
    } else {
        // The reverse of the 8-bit form in encode(): 0, 128 and 255 become -32768, 0 and 32512.
        received_.push_back(static_cast<std::int16_t>((int{c} - 128) * 256));
    }
}

// Records the line as typed, even when deaf, then matches an upper-case copy. The first match
// wins, so each "=?" query must stand before the prefix test for the same command, which would
// swallow it.
void ModemEmulator::onCommand(const std::string& raw) {
    commands_.push_back(raw);
    if (deaf_) return;
    std::string cmd = platform::text::asciiUpper(raw);
    auto ok = [this] { respond("OK"); };
    if (cmd == "AT" || cmd == "ATV1" || cmd == "ATQ0") return ok();
    if (cmd == "ATZ" || cmd == "AT&F") {
        echo_ = true;
        offHook_ = false;
        return ok();
    }
    if (cmd.rfind("ATE0", 0) == 0) {
        echo_ = false;
        return ok();
    }
    // With the default options the list is "0,1,2,8".
    if (cmd == "AT+FCLASS=?") {
        respond(!options_.fclassList.empty()
                    ? options_.fclassList
                    : std::string("0") + (options_.fax ? ",1" : "") + ",2" +
                          (options_.voice ? ",8" : ""));
        return ok();
    }
    if (cmd == "AT+FCLASS=1" && options_.fax) {
        enterFax();
        // No reply is written here: what class1_ has to say is fetched by faxTick().
        class1_->fromDte("AT+FCLASS=1\r", 12);
        return;
    }
    if (cmd == "AT+FCLASS=8") return options_.voice ? ok() : respond("ERROR");
    if (cmd.rfind("AT+FCLASS=", 0) == 0) return ok();
    if (!options_.voice && cmd.rfind("AT+V", 0) == 0) return respond("ERROR");
    if (cmd == "AT+VSM=?") {
        if (options_.linear8) respond("1,\"8-BIT LINEAR\",8,0,(8000),(0),(0)");
        if (options_.linear16) respond("128,\"16-BIT LINEAR\",16,0,(8000),(0),(0)");
        respond("130,\"ULAW\",8,0,(8000),(0),(0)");
        return ok();
    }
    if (cmd.rfind("AT+VSM=", 0) == 0) {
        std::string v = cmd.substr(7);
        // atoi() stops at the comma, so "128,8000" selects 128. The choice sets sixteen_, which
        // governs both encode() and the decoding in onByte().
        int n = std::atoi(v.c_str());
        if (n == 128 && options_.linear16) {
            sixteen_ = true;
            return ok();
        }
        if (n == 1 && options_.linear8) {
            sixteen_ = false;
            return ok();
        }
        return respond("ERROR");
    }
    if (cmd == "AT+VLS=?") {
        respond(options_.speakerphone ? "0,1,5,6" : "0,1,5");
        return ok();
    }
    if (cmd.rfind("AT+VLS=", 0) == 0) {
        // Any parameter but "0" counts as off-hook. The caller functions take this flag as the
        // sign that the call was answered.
        offHook_ = cmd.substr(7) != "0";
        return ok();
    }
    if (cmd == "AT+VTR=?") return options_.duplex ? ok() : respond("ERROR");
    if (cmd == "AT+VCID=?") {
        respond("(0-2)");
        return ok();
    }
    if (cmd.rfind("AT+VCID=", 0) == 0) return ok();
    if (cmd == "AT+GMI") {
        respond(options_.maker);
        return ok();
    }
    if (cmd == "AT+GMM") {
        respond(options_.model);
        return ok();
    }
    if (cmd == "AT+VTR" || cmd == "AT+VRX" || cmd == "AT+VTX") {
        if (cmd == "AT+VTR" && !options_.duplex) return respond("ERROR");
        // CONNECT is queued before the mode changes, so it precedes the first frame. The resets
        // below keep an earlier stream's timing, pending DLE or half sample out of this one.
        respond("CONNECT");
        mode_ = cmd == "AT+VTR" ? Mode::Duplex : cmd == "AT+VRX" ? Mode::Rx : Mode::Tx;
        nextFrameMs_ = 0;
        dle_ = false;
        oddByte_ = -1;
        return;
    }
    if (cmd.rfind("ATD", 0) == 0) {
        // Cut from the raw line to keep its case: "ATDT5551234" is stored as "T5551234". Only the
        // results VCON and OK take the line off-hook.
        dialled_.push_back(raw.substr(3));
        offHook_ = dialResult_ == "VCON" || dialResult_ == "OK";
        return respond(dialResult_);
    }
    if (cmd == "ATH0" || cmd == "ATH") {
        offHook_ = false;
        return ok();
    }
    respond("ERROR");
}

void ModemEmulator::ring() {
    std::lock_guard lock(mu_);
    if (faxMode_)
        class1_->ring();
    else
        respond("RING");
}

// =============================================================================================
// Fax

void ModemEmulator::enterFax() {
    // A Class1Line whose call is still up is kept, so repeating AT+FCLASS=1 does not drop the
    // call. Otherwise a new one is built from the settings of setFaxPeer(), which must therefore
    // be made beforehand.
    faxMode_ = true;
    if (!class1_ || !class1_->callUp()) {
        class1_ = std::make_unique<Class1Line>(peerSet_ ? peerSends_ : true, peerFile_, peerEcm_);
        class1_->fromDte("ATE0\r", 5); // the program turned echo off already
        // Fetches and discards the output of this internal ATE0, so the DTE does not see a reply
        // to a command it did not send.
        class1_->takeToDte();
    }
    nextFaxMs_ = nowMs();
}

// Hangs up before copying the result, so faxResult_ holds the state after the call was dropped.
// The half-typed line is cleared because both modes share line_.
void ModemEmulator::leaveFax() {
    if (class1_) {
        if (class1_->callUp()) class1_->hangUp();
        faxResult_ = class1_->result();
    }
    faxMode_ = false;
    offHook_ = false;
    line_.clear();
}

void ModemEmulator::faxByte(char c) {
    // Outside command mode the bytes are passed straight on. In command mode they are gathered
    // into a line first, so that the command can be recorded and intercepted before class1_ gets
    // it.
    if (!class1_->commandMode()) {
        class1_->fromDte(&c, 1);
        return;
    }
    if (c == '\n') return;
    if (c != '\r') {
        // Control characters (a CAN that ended a receive) are no part of a command.
        if (static_cast<unsigned char>(c) >= 0x20 && line_.size() < 1024) line_ += c;
        return;
    }
    const std::string l = line_;
    line_.clear();
    if (l.empty()) return;
    commands_.push_back(l);
    if (deaf_) return;
    const std::string cmd = platform::text::asciiUpper(l);
    // Back to the voice modem: the modem's own commands.
    if ((cmd.rfind("AT+FCLASS=", 0) == 0 && cmd != "AT+FCLASS=1" && cmd != "AT+FCLASS=?") ||
        cmd == "ATZ" || cmd == "AT&F" || cmd.rfind("AT+V", 0) == 0) {
        leaveFax();
        // onCommand() records the line again; without this removal countOf() would count it twice.
        commands_.pop_back();
        return onCommand(l);
    }
    // class1_ answers these commands itself, so offHook_ is set here to keep offHook() right for
    // the threads watching it.
    if (cmd.rfind("ATD", 0) == 0) {
        dialled_.push_back(l.substr(3));
        offHook_ = true;
    } else if (cmd == "ATA") {
        offHook_ = true;
    } else if (cmd.rfind("ATH", 0) == 0) {
        offHook_ = false;
    }
    const std::string bytes = l + "\r";
    class1_->fromDte(bytes.data(), bytes.size());
}

// Advances class1_ one step per 20 ms of real time, at most 50 steps (one second) a pass. If it is
// 3 s behind, one second is made up and the line below drops the other two.
void ModemEmulator::faxTick() {
    if (!faxMode_ || !class1_) return;
    const std::int64_t now = nowMs();
    for (int n = 0; nextFaxMs_ <= now && n < 50; ++n) {
        class1_->advance();
        nextFaxMs_ += 20;
    }
    if (nextFaxMs_ <= now) nextFaxMs_ = now; // behind: catch up, not in a burst
    writeOut(class1_->takeToDte());
    // Before a connection faxResult_ is left alone, so a new line without a call does not
    // overwrite it.
    if (class1_->everConnected()) faxResult_ = class1_->result();
    if (class1_->everConnected() && !class1_->callUp()) offHook_ = false;
}

// Takes effect when enterFax() next builds a line; a call in progress keeps its peer. The result
// is cleared so that an earlier exchange is not mistaken for this one.
void ModemEmulator::setFaxPeer(bool farSends, const std::string& file, bool ecm) {
    std::lock_guard lock(mu_);
    peerSet_ = true;
    peerSends_ = farSends;
    peerFile_ = file;
    peerEcm_ = ecm;
    faxResult_ = {};
}

void ModemEmulator::sendCng(bool dleReport) {
    std::lock_guard lock(mu_);
    // Goes straight to the output queue because encode() would double the DLE and turn the event
    // into data. The tone waits in toSend_ and is heard only while the modem streams to the DTE.
    if (dleReport) writeOut(std::string{DLE, 'c'});
    for (int i = 0; i < 4000; ++i) // 0.5 s of 1100 Hz
        toSend_.push_back(static_cast<std::int16_t>(
            6000 * std::sin(2 * std::numbers::pi * 1100 * double(i) / 8000)));
    toSend_.insert(toSend_.end(), 24000, 0); // 3 s quiet
}

void ModemEmulator::faxHangUp() {
    std::lock_guard lock(mu_);
    if (class1_) class1_->hangUp();
}

bool ModemEmulator::faxMode() const {
    std::lock_guard lock(mu_);
    return faxMode_;
}

FarFaxResult ModemEmulator::faxResult() const {
    std::lock_guard lock(mu_);
    return faxResult_;
}

void ModemEmulator::callerId(const std::string& number, const std::string& name) {
    std::lock_guard lock(mu_);
    writeOut("\r\nDATE = 0101\r\nTIME = 1200\r\nNMBR = " + number + "\r\nNAME = " + name +
             "\r\n");
}

void ModemEmulator::sendRaw(const std::string& bytes) {
    std::lock_guard lock(mu_);
    writeOut(bytes);
}

void ModemEmulator::sendDle(char code) {
    std::lock_guard lock(mu_);
    writeOut(std::string{DLE, code});
}

void ModemEmulator::sendAudio(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(mu_);
    toSend_.insert(toSend_.end(), samples.begin(), samples.end());
}

// Drops audio not yet streamed, so no leftover speech follows the sign. offHook_ stays as it is:
// the program must react to the sign and hang up itself.
void ModemEmulator::hangUp(char code) {
    std::lock_guard lock(mu_);
    toSend_.clear();
    writeOut(std::string{DLE, code});
}

void ModemEmulator::setDialResult(const std::string& result) {
    std::lock_guard lock(mu_);
    dialResult_ = result;
}

void ModemEmulator::setDeaf(bool deaf) {
    std::lock_guard lock(mu_);
    deaf_ = deaf;
}

void ModemEmulator::setMuteStream(bool mute) {
    std::lock_guard lock(mu_);
    mute_ = mute;
}

std::vector<std::string> ModemEmulator::commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

// Compares whole lines with their case as sent: "at+vls=0" does not match "AT+VLS=0".
bool ModemEmulator::saw(const std::string& command) const {
    return countOf(command) > 0;
}

std::size_t ModemEmulator::countOf(const std::string& command) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(commands_.begin(), commands_.end(), command));
}

std::vector<std::int16_t> ModemEmulator::received(std::size_t from) const {
    std::lock_guard lock(mu_);
    // Lets a reader poll with a growing offset: at or past the end it gets an empty vector, and no
    // iterator is formed beyond the data.
    if (from >= received_.size()) return {};
    return std::vector<std::int16_t>(received_.begin() + static_cast<std::ptrdiff_t>(from),
                                     received_.end());
}

std::vector<std::string> ModemEmulator::dialled() const {
    std::lock_guard lock(mu_);
    return dialled_;
}

std::size_t ModemEmulator::audioQueued() const {
    std::lock_guard lock(mu_);
    return toSend_.size();
}

bool ModemEmulator::offHook() const {
    std::lock_guard lock(mu_);
    return offHook_;
}

bool ModemEmulator::streaming() const {
    std::lock_guard lock(mu_);
    return mode_ != Mode::Command;
}

// Runs pred without holding mu_, since pred will usually call methods that lock it and the mutex
// is not recursive. The last check catches a change during the final sleep, and gives one test
// when ms is zero or less.
bool ModemEmulator::waitFor(const std::function<bool()>& pred, int ms) const {
    auto end = nowMs() + ms;
    while (nowMs() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// =============================================================================================
// The caller

namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kBeepWindow = 400; // 50 ms
constexpr int kBeepWindows = 6;          // 300 ms of the tone make a beep

// True when the window is mostly the tone and not near silence.
bool toneWindow(const std::int16_t* s, std::size_t n, double hz) {
    // Goertzel filter: measures the energy at one frequency with a two-value recurrence, without a
    // full transform.
    const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = s[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(s[i]) * s[i];
    }
    // An RMS level below 200 counts as silence. This also keeps a window of zeros from dividing by
    // zero below.
    if (energy / double(n) < 200.0 * 200.0) return false;
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // The share of the window's energy that lies at hz. For a sine of amplitude A over whole
    // periods, power is (A*n/2)^2 and energy A^2*n/2, which gives 1; 0.6 leaves room for noise.
    return 2.0 * power / (double(n) * energy) >= 0.6;
}

} // namespace

CallerResult playCaller(ModemEmulator& modem, const EmulatedCaller& caller,
                        const std::function<bool()>& poll,
                        const std::function<void(const std::string&)>& say) {
    bool halted = false;
    // Waits up to ms for done(); false when it did not come or poll() said stop (halted).
    auto wait = [&](int ms, const std::function<bool()>& done) {
        // Time is counted in sleeps, not read from the clock, so 6000 ms means 300 passes and
        // lasts slightly longer. done() is asked before poll(), so an event that has happened wins
        // over a stop.
        for (int t = 0; t < ms; t += kPollMs) {
            if (done()) return true;
            if (poll()) {
                halted = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        return done();
    };
    // Set up: the program has sent its on-hook command after the voice set-up.
    while (!modem.saw("AT+VLS=0")) {
        if (poll()) return CallerResult::Stopped;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    auto answered = [&] { return modem.offHook(); };
    for (int r = 0; r < caller.rings && !answered(); ++r) {
        say("-> RING " + std::to_string(r + 1));
        modem.ring();
        // Caller ID is sent once, right after the first ring.
        if (r == 0) modem.callerId(caller.number, caller.name);
        wait(caller.everyMs, answered);
        // wait() also returns false on a plain timeout, so halted is what tells a stop from a ring
        // nobody answered.
        if (halted) return CallerResult::Stopped;
    }
    if (!answered()) return CallerResult::NotAnswered;
    say("-- answered");
    auto gone = [&] { return !modem.offHook(); };

    if (caller.afterMs >= 0) {
        if (wait(caller.afterMs, gone)) return CallerResult::HungUpOnIt;
        if (halted) return CallerResult::Stopped;
    } else {
        // What the line plays from the answer on, listened to in windows of 50 ms.
        std::size_t from = modem.received().size();
        std::vector<std::int16_t> heard;
        // Start of the first window not yet tested. Fewer than 400 samples left over stay in heard
        // until more arrive.
        std::size_t next = 0;
        int run = 0, quiet = 0;
        bool beep = false;
        for (;;) {
            if (gone()) return CallerResult::HungUpOnIt;
            if (poll()) return CallerResult::Stopped;
            std::vector<std::int16_t> more = modem.received(from);
            from += more.size();
            heard.insert(heard.end(), more.begin(), more.end());
            bool ended = false;
            for (; next + kBeepWindow <= heard.size(); next += kBeepWindow) {
                const bool tone = toneWindow(heard.data() + next, kBeepWindow, caller.beepHz);
                if (tone) {
                    // Counts tone windows in a row; one window without the tone starts the count
                    // again, so short bursts do not add up to a beep.
                    if (++run >= kBeepWindows && !beep) {
                        beep = true;
                        say("-- beep");
                    }
                } else {
                    run = 0;
                    if (beep) ended = true;
                }
            }
            // The line plays nothing more once it records (a half-duplex modem stops sending).
            quiet = more.empty() ? quiet + 1 : 0;
            // The beep is over when a window without the tone follows it, or when no audio has
            // come for ten passes, 200 ms. The second test is needed because a stream that stops
            // with the beep leaves no further window to judge.
            if (beep && (ended || quiet * kPollMs >= 200)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }

    say("-> message of " + std::to_string(caller.messageMs) + " ms");
    // 8 samples per millisecond, so 3000 ms makes 24000. A negative length is raised to 0, as
    // converting it to size_t would ask for a huge buffer.
    std::vector<std::int16_t> tone(static_cast<std::size_t>(std::max(caller.messageMs, 0)) * 8);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(
            8000 * std::sin(2 * std::numbers::pi * 600 * double(i) / 8000));
    modem.sendAudio(tone);
    // Returns early if the program hangs up. The result is still Spoke, since the message had been
    // queued.
    wait(caller.holdMs, gone);
    if (halted) return CallerResult::Stopped;
    if (modem.offHook()) {
        say("-> hang-up");
        modem.hangUp('b');
    }
    return CallerResult::Spoke;
}

FaxCallerResult playFaxCaller(ModemEmulator& modem, const EmulatedFaxCaller& caller,
                              const std::function<bool()>& poll,
                              const std::function<void(const std::string&)>& say) {
    auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); };
    while (!modem.saw("AT+VLS=0")) {
        if (poll()) return FaxCallerResult::Stopped;
        sleep();
    }
    // Must come before the first ring: the program may answer with AT+FCLASS=1, and the line built
    // then takes these settings.
    modem.setFaxPeer(true, caller.file, caller.ecm);
    auto answered = [&] { return modem.offHook(); };
    for (int r = 0; r < caller.rings && !answered(); ++r) {
        say("-> RING " + std::to_string(r + 1));
        modem.ring();
        for (int t = 0; t < caller.everyMs && !answered(); t += kPollMs) {
            if (poll()) return FaxCallerResult::Stopped;
            sleep();
        }
    }
    if (!answered()) return FaxCallerResult::NotAnswered;
    say(modem.faxMode() ? "-- answered as a fax" : "-- answered in voice: CNG");
    const auto end = nowMs() + caller.limitMs;
    bool first = true;
    // Zero is already past, so the first CNG goes out on the first voice-mode pass.
    std::int64_t nextCng = 0;
    // Until the program answers in class 1 (or hangs up).
    while (!modem.faxResult().done && nowMs() < end) {
        if (poll()) return FaxCallerResult::Stopped;
        if (!modem.faxMode()) {
            // Going on-hook ends the call only after a CNG has been sent and only in voice mode;
            // in fax mode the loop waits for the result or the time limit.
            if (!modem.offHook() && !first) break; // hung up on the voice call
            if (nowMs() >= nextCng) {
                modem.sendCng(caller.dleReport && first);
                first = false;
                // Matches the 0.5 s of tone and 3 s of silence that sendCng() queues, so a running
                // stream uses up one cycle before the next is added.
                nextCng = nowMs() + 3500;
            }
        }
        sleep();
    }
    const FarFaxResult r = modem.faxResult();
    // Reached on a time-out as well as after a hang-up in voice mode.
    if (!r.done) return FaxCallerResult::NotAnswered;
    say("-- fax sent: " + std::to_string(r.pages) + " pages, " + r.text);
    return FaxCallerResult::Done;
}

FaxCallerResult awaitFaxCall(ModemEmulator& modem, const std::string& file, bool ecm,
                             int limitMs, const std::function<bool()>& poll,
                             const std::function<void(const std::string&)>& say) {
    // Set before the program dials, so that its class 1 line is built with a peer that answers and
    // receives.
    modem.setFaxPeer(false, file, ecm);
    const auto end = nowMs() + limitMs;
    bool told = false;
    while (!modem.faxResult().done && nowMs() < end) {
        if (poll()) return FaxCallerResult::Stopped;
        // Reports the latest dialled number once, and only in fax mode, so a number dialled as a
        // voice call is not announced while the modem is still in voice mode.
        if (!told && !modem.dialled().empty() && modem.faxMode()) {
            say("-- called: " + modem.dialled().back());
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    const FarFaxResult r = modem.faxResult();
    if (!r.done) return FaxCallerResult::NotAnswered;
    say("-- fax received: " + std::to_string(r.pages) + " pages, " + r.text);
    return FaxCallerResult::Done;
}

} // namespace platform::tapi
