/*
 * Presents a modem on a serial port as one telephone line, plus a phone device where the modem has
 * a speakerphone. Link owns the port: its repeating poll reads bytes, splits them into result
 * lines, DLE codes and audio, sends queued commands one at a time and gathers events. SerialModem
 * keeps the applications, the opens and the single call; answers and events are posted through the
 * clock before they touch that state. Link::mu guards what both sides share, and the alive_ token
 * stops late posts from using a destroyed object. The first lineOpen probes the modem, and calls
 * build on what it found.
 */
#include "platform/tapi/serialmodem.h"

#include "platform/clock.h"
#include "platform/tapi/faxmodem.h"
#include "platform/tapi/lineaudio.h"
#include "platform/tapi/mediaport.h"
#include "platform/tapi/simmedia.h"
#include "platform/text.h"

// spandsp's headers depend on their order: telephony.h first.
// clang-format off
extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
}
// clang-format on

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::tapi {

namespace {
// The high word is the major number and the low word the minor, so these bounds are 1.3 and 2.2.
// Negotiation succeeds when the asked range overlaps them.
constexpr std::uint32_t kLowestVersion = 0x00010003;
constexpr std::uint32_t kHighestVersion = 0x00020002;
constexpr std::uint32_t kVoiceModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
// The unit passed to and from MediaPort: a buffer given to pushFrame or pullFrame holds this many
// samples.
constexpr std::size_t kFrame = MediaPort::kFrameSamples;
constexpr std::size_t kMaxLine = 256;     // a longer line from the modem is cut
constexpr std::size_t kMaxOut = 32768;    // bytes waiting for the port
constexpr int kPollMs = 10;
constexpr int kLeadFrames = 3;            // what a transmit stream keeps ahead
constexpr int kSilentFramesToListen = 10; // half duplex: back to listening after 200 ms quiet
constexpr char DLE = 0x10;
constexpr char ETX = 0x03;

// The order is the preference: lineOpen keeps the lowest non-zero kind the modem lists. With 8-bit
// linear (2) and u-law (3) on offer, 2 wins, so a new kind needs a number that fits its rank.
enum SampleKind { kNone = 0, kLinear16 = 1, kLinear8 = 2, kULaw = 3, kALaw = 4 };

// Capital letters only. The modem's codes 'b' and 'd' mean busy and dial tone, and taking small
// letters here would make onDle report them as digits. lineGenerateDigits raises its input to
// capitals before it asks.
bool isDtmf(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#';
}

// The numbers a "=?" reply lists: "0,1,8", "(0-2),(5)", "0,1.0,8".
std::vector<int> listedNumbers(const std::vector<std::string>& lines) {
    // A character other than a digit, '-' or '.' ends a token. "(0-2),(5)" gives 0, 1, 2 and 5;
    // "0,1.0,8" gives 0 and 8, because a token with a dot is left out.
    std::vector<int> out;
    for (const auto& line : lines) {
        std::string token;
        auto flush = [&] {
            if (token.empty()) return;
            auto dash = token.find('-');
            // std::stoi throws on an empty half, as in "3-", and on a number too large for int.
            // Such a token is skipped and the rest of the reply still counts. A range yields at
            // most 64 numbers: "0-100" gives 0 to 63.
            try {
                if (dash != std::string::npos) {
                    const int a = std::stoi(token.substr(0, dash));
                    const int b = std::stoi(token.substr(dash + 1));
                    // Counted in 64 bits: a range that ends at the largest int must not wrap.
                    for (std::int64_t i = a; i <= b && i - a < 64; ++i)
                        out.push_back(static_cast<int>(i));
                } else if (token.find('.') == std::string::npos) {
                    out.push_back(std::stoi(token));
                }
            } catch (...) {
            }
            token.clear();
        };
        for (char c : line) {
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.')
                token += c;
            else
                flush();
        }
        // A line may end in a digit with nothing behind it, so the last token is still waiting
        // here.
        flush();
    }
    return out;
}

bool lists(const std::vector<std::string>& lines, int n) {
    auto v = listedNumbers(lines);
    return std::find(v.begin(), v.end(), n) != v.end();
}

// A final result ends the command in flight; onLine keeps other lines as part of the answer.
// CONNECT is matched by its beginning because a speed may follow, as in "CONNECT 9600". The others
// must match whole and in capitals.
bool isFinal(const std::string& line) {
    static const char* finals[] = {"OK", "ERROR", "VCON", "BUSY", "NO CARRIER", "NO DIALTONE",
                                   "NO DIAL TONE", "NO ANSWER", "DELAYED", "BLACKLISTED"};
    for (const char* f : finals)
        if (line == f) return true;
    return line.rfind("CONNECT", 0) == 0;
}

// "RING" (distinctive: "RING A"), or a caller-ID report "KEY = value".
bool isUnsolicited(const std::string& line) {
    if (line == "RING" || line.rfind("RING ", 0) == 0) return true;
    // The key counts only if '=' follows, with or without blanks: "NAME = X" is a report, "NAMES"
    // is not. onLine sorts these out even while a command is waiting, so they do not end up in its
    // answer.
    static const char* keys[] = {"NMBR", "NAME", "DATE", "TIME", "MESG", "DDN_NMBR"};
    for (const char* k : keys) {
        std::size_t n = std::strlen(k);
        if (line.rfind(k, 0) != 0) continue;
        std::size_t i = n;
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i < line.size() && line[i] == '=') return true;
    }
    return false;
}

// 8-bit linear is unsigned with 128 as silence: byte 144 gives (144 - 128) * 256 = 4096, and
// encodeFrame turns 4096 back into (4096 >> 8) + 128 = 144. 16-bit audio does not come here, since
// sample() joins its two bytes itself.
std::int16_t decodeByte(int kind, unsigned char b) {
    switch (kind) {
    case kULaw:
        return ulaw_to_linear(b);
    case kALaw:
        return alaw_to_linear(b);
    default:
        return static_cast<std::int16_t>((int{b} - 128) * 256);
    }
}

// Appends n samples to out, low byte first for 16 bits. A data byte equal to DLE is doubled,
// because a single DLE starts a control code in the stream: sample 0x0010 goes out as 10 10 00.
// The result can thus be up to twice the plain size.
void encodeFrame(int kind, const std::int16_t* s, std::size_t n, std::string& out) {
    auto put = [&out](unsigned char b) {
        out += static_cast<char>(b);
        if (b == static_cast<unsigned char>(DLE)) out += DLE; // shielded
    };
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
        case kLinear16: {
            auto v = static_cast<std::uint16_t>(s[i]);
            put(static_cast<unsigned char>(v & 0xFF));
            put(static_cast<unsigned char>(v >> 8));
            break;
        }
        case kULaw:
            put(linear_to_ulaw(s[i]));
            break;
        case kALaw:
            put(linear_to_alaw(s[i]));
            break;
        default:
            put(static_cast<unsigned char>((s[i] >> 8) + 128));
        }
    }
}

// A speed missing from the table gets B115200, as 115200 itself does; an odd value raises no
// error.
speed_t speedConstant(unsigned speed) {
    switch (speed) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B115200;
    }
}
} // namespace

// Takes digits, the letters A to D and the dial modifiers, in either case. An empty number is
// refused, and so are ';', '+' and CR, because lineMakeCall puts the text straight into an ATD
// command. P and T pass at any place, but lineMakeCall interprets only a leading one.
bool isDialable(const std::string& number) {
    if (number.empty()) return false;
    for (char c : number) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'D') || u == '*' || u == '#' ||
                  u == ',' || u == 'W' || u == '@' || u == '!' || u == 'P' || u == 'T' || u == ' ';
        if (!ok) return false;
    }
    return true;
}

// =============================================================================================
// The port: everything that touches the device, run on the clock's device timers.

struct SerialModem::Link : std::enable_shared_from_this<Link> {
    // Decides how feed() reads incoming bytes. Command takes text lines and DLE codes, Rx and
    // Duplex take audio, and Tx takes DLE codes only. Ending follows our own stop and discards
    // audio until DLE ETX. Fax keeps the bytes raw for the session. Outside Command, ordinary
    // commands wait in the queue.
    enum class Mode { Command, Rx, Tx, Duplex, Ending, Fax };
    // answered is false when the deadline passed or the port closed, so it is tested before final
    // is trusted to mean something. lines holds what came ahead of the final result.
    struct Reply {
        bool answered = false;
        std::string final;
        std::vector<std::string> lines;
    };
    using Done = std::function<void(const Reply&)>;
    // One queued request. done, if set, gets one Reply: the modem's, or an unanswered one after a
    // timeout or when the port closes. It is called without mu held, so it may submit further
    // commands.
    struct Cmd {
        std::string text; // without the CR; for a stop the raw bytes
        bool stop = false;
        bool stream = false;
        Mode streamMode = Mode::Command;
        int timeoutMs = 3000;
        bool fax = false;  // its CONNECT hands the port to the fax call (class 1 ATA / ATD)
        bool raw = false;  // the text goes as it is, without a CR
        bool lenient = false; // no answer in time counts as answered
        Done done;
    };
    // What the port has to report apart from command answers. Line and Failure carry text, Dle
    // carries code. Events gather under mu until onEvents takes them.
    struct Event {
        enum Kind { Line, Dle, StreamEnd, Failure, GenerateDone } kind;
        std::string text;
        char code = 0;
    };

    std::string device;
    int stallMs = 2000;
    std::shared_ptr<MediaPort> port;

    // Guards the state below. It is not recursive: the ...Locked methods, feed() and what feed()
    // calls expect it held, while submit(), stop(), isOpen() and takeEvents() take it themselves.
    std::mutex mu;
    int fd = -1;
    bool running = false;
    bool failedFlag = false;
    bool probed = false;
    bool numeric = true; // until ATE0V1: numeric results may come
    Mode mode = Mode::Command;
    // Commands go out in order, one at a time. inFlight is the one whose answer is awaited, and
    // deadline is the clock tick at which it counts as unanswered.
    std::deque<Cmd> queue;
    std::optional<Cmd> inFlight;
    std::int64_t deadline = 0;
    Reply reply;
    std::string lineBuf;
    // The last byte was a lone DLE, so the next one is a code, even if it arrives with the next
    // read.
    bool dle = false;
    std::string out;
    // The tick since which waiting output has made no progress; -1 while nothing is stuck.
    std::int64_t outStuckSince = -1;
    int kind = kLinear8;
    bool halfDuplex = false;
    bool callAudio = false; // the call wants a stream; half duplex switches only then
    bool switching = false;
    // The voice call the stream belongs to, 0 for none. completeLocked begins the media port with
    // it.
    std::uint64_t serial = 0;
    // The received samples of a frame not yet full. oddByte keeps the low byte of a 16-bit sample
    // until its high byte comes; -1 means none.
    std::vector<std::int16_t> heard;
    int oddByte = -1;
    bool skipLf = false;
    // Set when a stream's CONNECT arrives. Half duplex compares the time since then with
    // framesPulled to find how many frames are due.
    std::int64_t streamStart = 0;
    std::int64_t lastStreamByte = 0;
    std::uint64_t framesPulled = 0;
    int silentFrames = 0;
    // Sound already taken from the line while the modem was still listening. It goes out first
    // once the modem transmits.
    std::deque<std::vector<std::int16_t>> pendingTx;
    std::vector<std::int16_t> gen;
    std::size_t genPos = 0;
    std::vector<Event> events;
    std::function<void()> notify; // posts the events' handling to the UI thread
    TimerHandle timer = 0;
    // The fax call's data path: what the modem sent from its CONNECT on, and what the fax
    // session wrote before the CONNECT came.
    std::uint64_t faxSerial = 0; // the call the path belongs to; 0: none
    bool faxPending = false;     // ATA / ATD in class 1 sent, CONNECT not yet in
    std::string faxIn;
    std::string faxHeld;

    // Cuts the fax session off: with faxSerial at 0, its writes are ignored and its reads come
    // back empty. Nothing is sent to the modem, so ending a transfer that still runs is up to
    // hangUpModem.
    void leaveFaxLocked() {
        if (mode == Mode::Fax) mode = Mode::Command;
        faxSerial = 0;
        faxPending = false;
        faxIn.clear();
        faxHeld.clear();
    }

    // --- Set-up --------------------------------------------------------------------------
    // Opens the device; 0 or the errno.
    int openDevice(unsigned speed) {
        // O_NONBLOCK keeps open() from waiting for carrier and lets reads return at once, which
        // matters because the poll reads with mu held. O_NOCTTY keeps the port from becoming the
        // process's controlling terminal.
        int f = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (f < 0) return errno;
        ::ioctl(f, TIOCEXCL);
        termios t{};
        // A device that is not a terminal fails here and is used without line settings.
        if (::tcgetattr(f, &t) == 0) {
            ::cfmakeraw(&t);
            // CLOCAL ignores the modem's carrier signal, so a far end that hangs up does not hang
            // up the port as well. CRTSCTS lets the hardware pace the bytes, which audio needs in
            // both directions.
            t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
            t.c_cflag &= ~(CSTOPB | PARENB);
            ::cfsetispeed(&t, speedConstant(speed));
            ::cfsetospeed(&t, speedConstant(speed));
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            ::tcsetattr(f, TCSANOW, &t);
            ::tcflush(f, TCIOFLUSH);
        }
        std::lock_guard lock(mu);
        fd = f;
        running = true;
        failedFlag = false;
        return 0;
    }

    void start() {
        // The timer holds a weak reference, so a scheduled poll does not keep a dropped Link
        // alive. This sets only the first one; poll() schedules its successor as long as running
        // is true.
        std::weak_ptr<Link> weak = weak_from_this();
        std::lock_guard lock(mu);
        timer = clock().scheduleDevice(kPollMs, [weak] {
            if (auto self = weak.lock()) self->poll();
        });
    }

    void stop() {
        // The callbacks are gathered under the lock and called after it, since they may call
        // submit() and take mu again. By then running is false, so a command they submit is
        // answered as unanswered too.
        std::vector<Done> dones;
        {
            std::lock_guard lock(mu);
            closeLocked(dones);
        }
        Reply none;
        for (auto& d : dones)
            if (d) d(none);
    }

    bool isOpen() {
        std::lock_guard lock(mu);
        return fd >= 0;
    }

    // Shared by stop() and failLocked(). It moves the waiting callbacks into dones, the one in
    // flight first, and the caller must run them once mu is free; otherwise a hang-up or an answer
    // would wait forever. The events stay, so that a Failure can still be read.
    void closeLocked(std::vector<Done>& dones) {
        running = false;
        if (timer) clock().cancelDevice(timer);
        timer = 0;
        if (fd >= 0) ::close(fd);
        fd = -1;
        mode = Mode::Command;
        callAudio = false;
        if (inFlight) dones.push_back(std::move(inFlight->done));
        inFlight.reset();
        for (auto& c : queue)
            dones.push_back(std::move(c.done));
        queue.clear();
        out.clear();
        pendingTx.clear();
        gen.clear();
        probed = false;
        leaveFaxLocked();
    }

    // One lost port can show itself several times in a single poll, so only the first failure
    // counts until openDevice() clears the flag. The port closes here at once, while the
    // applications hear of it later through the Failure event.
    void failLocked(const std::string& reason, std::vector<Done>& dones) {
        if (failedFlag) return;
        failedFlag = true;
        closeLocked(dones);
        events.push_back({Event::Failure, reason, 0});
    }

    // --- Commands ------------------------------------------------------------------------
    void submit(Cmd c) {
        std::lock_guard lock(mu);
        submitLocked(std::move(c));
    }
    void submitLocked(Cmd c) {
        if (!running) {
            // Answered as unanswered at once, outside the lock.
            if (c.done) {
                auto d = std::move(c.done);
                clock().scheduleDevice(0, [d] { d(Reply{}); });
            }
            return;
        }
        queue.push_back(std::move(c));
    }
    // A stop is queued like a command and answered OK at once if no stream runs when its turn
    // comes. Callers can therefore queue it without knowing the mode.
    void stopStreamLocked() {
        Cmd c;
        c.stop = true;
        submitLocked(std::move(c));
    }
    // Only asks for the stream. The mode changes when the modem's CONNECT arrives, in
    // completeLocked; after an ERROR it stays Command.
    void startStreamLocked(Mode m, Done done = {}) {
        Cmd c;
        c.text = m == Mode::Duplex ? "AT+VTR" : m == Mode::Tx ? "AT+VTX" : "AT+VRX";
        c.stream = true;
        c.streamMode = m;
        c.done = std::move(done);
        submitLocked(std::move(c));
    }

    bool streaming() const {
        return mode == Mode::Rx || mode == Mode::Tx || mode == Mode::Duplex;
    }

    // Works through the queue until a command is in flight. The text is only appended to out,
    // which poll() writes in the same pass. Callbacks of stops that need no work go into completed
    // and run after the lock is released.
    void sendNextLocked(std::int64_t now, std::vector<std::pair<Done, Reply>>& completed) {
        while (!inFlight && !queue.empty()) {
            Cmd& head = queue.front();
            if (head.stop) {
                if (!streaming()) { // nothing to stop
                    Reply r;
                    r.answered = true;
                    r.final = "OK";
                    completed.emplace_back(std::move(head.done), r);
                    queue.pop_front();
                    continue;
                }
                // The stop goes behind audio already waiting in out, so frames queued earlier are
                // still sent ahead of it.
                if (mode == Mode::Tx) {
                    out += DLE;
                    out += ETX;
                    mode = Mode::Command; // the modem answers OK
                } else {
                    out += DLE;
                    out += '!';
                    mode = Mode::Ending; // DLE ETX, then OK
                }
                lastStreamByte = now;
            } else {
                // During a stream the text would be taken for audio. What stands behind this
                // command waits as well, so a caller that needs the stream ended queues the stop
                // first.
                if (mode != Mode::Command) return; // waits for the stream to end
                out += head.text;
                if (!head.raw) out += '\r';
            }
            inFlight = std::move(head);
            queue.pop_front();
            // The deadline starts when the command goes out, so the time it spent in the queue
            // does not count against it.
            reply = Reply{};
            deadline = now + inFlight->timeoutMs;
        }
    }

    // Ends the command in flight, which must exist. A CONNECT changes the mode right here, in the
    // middle of feed(), so bytes that follow it in the same read are already taken as audio or fax
    // data.
    void completeLocked(const std::string& final,
                        std::vector<std::pair<Done, Reply>>& completed, std::int64_t now) {
        reply.answered = true;
        reply.final = final;
        if (final.rfind("CONNECT", 0) == 0 && inFlight->stream) {
            mode = inFlight->streamMode;
            streamStart = now;
            lastStreamByte = now;
            // The pace is counted anew for each stream. A count left over from the last one would
            // hold half-duplex audio back until the clock had caught up with it.
            framesPulled = 0;
            silentFrames = 0;
            heard.clear();
            oddByte = -1;
            skipLf = true; // the result's own line end is no audio
            if (port && serial) port->begin(serial);
        }
        // If the call was hung up meanwhile, leaveFaxLocked() has cleared faxPending, and a late
        // CONNECT no longer hands the port over.
        if (final.rfind("CONNECT", 0) == 0 && inFlight->fax && faxPending) {
            // From here on the port is the fax session's; what it wrote meanwhile goes now.
            mode = Mode::Fax;
            faxPending = false;
            skipLf = true;
            out += faxHeld;
            faxHeld.clear();
        }
        if (inFlight->text == "ATE0V1") numeric = false;
        completed.emplace_back(std::move(inFlight->done), reply);
        inFlight.reset();
    }

    void onLine(const std::string& line, std::vector<std::pair<Done, Reply>>& completed,
                std::int64_t now) {
        // With echo on, the modem repeats the command in front of its answer. The repeat is
        // dropped here, or it would be stored as a line of the reply.
        if (inFlight && !inFlight->stop &&
            platform::text::asciiUpper(line) == platform::text::asciiUpper(inFlight->text))
            return; // echo
        if (isUnsolicited(line)) {
            events.push_back({Event::Line, line, 0});
            return;
        }
        std::string final = line;
        // Until ATE0V1 is through, "0" counts as OK and "4" as ERROR. Later a bare number is an
        // ordinary reply line, for instance a list with a single entry.
        if (numeric && (line == "0" || line == "4")) final = line == "0" ? "OK" : "ERROR";
        if (inFlight) {
            if (isFinal(final))
                completeLocked(final, completed, now);
            else
                reply.lines.push_back(line);
            return;
        }
        // With no command waiting, the line goes to onUnsolicited, which logs what it cannot use.
        events.push_back({Event::Line, line, 0});
    }

    void onDleCode(char c) {
        if (c == ETX) return;
        events.push_back({Event::Dle, {}, c});
    }

    // Takes one data byte already freed of its DLE shielding. For 16 bits the low byte comes
    // first: 0x34 and then 0x12 give 0x1234. oddByte carries the first half over when a read ends
    // between the two.
    void sample(unsigned char b) {
        if (kind == kLinear16) {
            if (oddByte < 0) {
                oddByte = b;
                return;
            }
            heard.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(oddByte) |
                                                      (static_cast<std::uint16_t>(b) << 8)));
            oddByte = -1;
        } else {
            heard.push_back(decodeByte(kind, b));
        }
        // Only whole frames go on. A part left over when the stream ends is cleared by the next
        // stream's CONNECT.
        if (heard.size() < kFrame) return;
        if (mode == Mode::Rx || mode == Mode::Duplex) {
            if (port) port->pushFrame(heard.data());
            if (mode == Mode::Duplex) pullOne(); // the modem's clock paces both ways
        }
        heard.clear();
    }

    // One frame of what the line plays, with generated digits mixed in; true when not silent.
    bool takeFrame(std::int16_t* frame) {
        // The port is asked for its frame even while digits play, so its audio moves on in step
        // and the two are added together.
        if (port)
            port->pullFrame(frame);
        else
            std::fill(frame, frame + kFrame, std::int16_t{0});
        bool loud = false;
        if (genPos < gen.size()) {
            // The sum is held to 16 bits: 30000 + 10000 gives 32767 instead of wrapping to a
            // negative value. Digits that end inside a frame leave the rest of it to the port's
            // audio. GenerateDone is raised when the last sample is taken, which is before the
            // modem has played it.
            for (std::size_t i = 0; i < kFrame && genPos < gen.size(); ++i, ++genPos)
                frame[i] = static_cast<std::int16_t>(
                    std::clamp(int{frame[i]} + int{gen[genPos]}, -32768, 32767));
            loud = true;
            if (genPos >= gen.size()) {
                gen.clear();
                genPos = 0;
                events.push_back({Event::GenerateDone, {}, 0});
            }
        }
        // A sample beyond 64 in either direction counts as sound, which keeps faint noise from
        // turning a half-duplex modem around. Digits are loud whatever their level.
        for (std::size_t i = 0; i < kFrame && !loud; ++i)
            if (frame[i] > 64 || frame[i] < -64) loud = true;
        return loud;
    }

    // The frame is taken even when out is full, and is then dropped. Playback so keeps real time
    // instead of falling behind a port that takes no data.
    void pullOne() {
        std::int16_t frame[kFrame];
        takeFrame(frame);
        ++framesPulled;
        if (out.size() < kMaxOut) encodeFrame(kind, frame, kFrame, out);
    }

    // Sorts raw bytes by mode, looked at anew for each byte because a result line or DLE ETX can
    // change it in the middle of a read. What must last between reads lives in lineBuf, dle,
    // skipLf and oddByte, so a code cut in two by a read is still understood.
    void feed(const unsigned char* data, std::size_t n,
              std::vector<std::pair<Done, Reply>>& completed, std::int64_t now) {
        for (std::size_t i = 0; i < n; ++i) {
            auto c = static_cast<char>(data[i]);
            if (mode == Mode::Fax) {
                if (skipLf) {
                    skipLf = false;
                    if (c == '\n') continue; // the end of the CONNECT line
                }
                // At most 1 MiB waits for the session. Further bytes are dropped until its read()
                // empties the buffer.
                if (faxIn.size() < (1u << 20)) faxIn += c;
                continue;
            }
            if (mode == Mode::Command) {
                if (dle) {
                    dle = false;
                    onDleCode(c);
                } else if (c == DLE) {
                    dle = true;
                } else if (c == '\r' || c == '\n') {
                    // CR and LF each end a line, so the second of a pair finds the buffer empty
                    // and does nothing.
                    if (!lineBuf.empty())
                        onLine(platform::text::trim(lineBuf, platform::text::kBlanks), completed,
                               now);
                    lineBuf.clear();
                } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
                           lineBuf.size() < kMaxLine) {
                    lineBuf += c; // control characters are dropped, long lines cut
                }
            } else if (mode == Mode::Tx) {
                // While we transmit, the modem reports events such as digits as DLE codes; other
                // bytes are ignored.
                if (dle) {
                    dle = false;
                    if (c != DLE) onDleCode(c);
                } else if (c == DLE) {
                    dle = true;
                }
            } else {
                lastStreamByte = now;
                // CONNECT is complete at its CR, which already changed the mode, so the LF behind
                // it arrives here. Taken as audio, it would become the first half of a 16-bit
                // sample and shift the samples after it by one byte.
                if (skipLf) {
                    skipLf = false;
                    if (c == '\n') continue;
                }
                if (dle) {
                    dle = false;
                    // DLE DLE stands for a single data byte of value 0x10, the reverse of what
                    // encodeFrame does.
                    if (c == DLE) {
                        sample(data[i]);
                    } else if (c == ETX) {
                        // In Ending the DLE ETX answers our own stop. In Rx or Duplex the modem
                        // ended the stream by itself, which onEvents treats as the line having
                        // gone.
                        bool asked = mode == Mode::Ending;
                        mode = Mode::Command;
                        lineBuf.clear();
                        if (!asked) events.push_back({Event::StreamEnd, {}, 0});
                    } else {
                        onDleCode(c);
                    }
                } else if (c == DLE) {
                    dle = true;
                } else if (mode != Mode::Ending) {
                    sample(data[i]);
                }
            }
        }
    }

    // Turns a modem that cannot send and receive at once between the two. It runs on each poll but
    // rests while a switch is under way: switching stays set until the new stream is answered, so
    // the stop and start are not queued twice.
    void halfDuplexLocked(std::int64_t now) {
        if (!halfDuplex || !callAudio || switching) return;
        // With 20 ms frames, due is 3 at 65 ms after the stream began. Listening takes frames up
        // to 3, sending up to 3 + kLeadFrames = 6, so the modem has a reserve when a poll comes
        // late.
        auto due = static_cast<std::uint64_t>((now - streamStart) / MediaPort::kFrameMs);
        if (mode == Mode::Rx) {
            // Listening: what the line plays decides when to talk.
            while (framesPulled < due) {
                std::vector<std::int16_t> f(kFrame);
                bool loud = takeFrame(f.data());
                ++framesPulled;
                // The frame that caused the switch is kept, or the sound would lose its beginning.
                // Frames that are not loud are let go, since the modem cannot play them while it
                // listens.
                if (loud) {
                    pendingTx.push_back(std::move(f));
                    switching = true;
                    stopStreamLocked();
                    std::weak_ptr<Link> weak = weak_from_this();
                    startStreamLocked(Mode::Tx, [weak](const Reply&) {
                        // Runs without mu held, hence the lock. The answer does not matter: after
                        // a refusal or a closed port the flag must be cleared as well, or no
                        // switch would ever follow.
                        if (auto s = weak.lock()) {
                            std::lock_guard l(s->mu);
                            s->switching = false;
                        }
                    });
                    return;
                }
            }
        } else if (mode == Mode::Tx) {
            // Frames saved while listening go ahead of new ones, so the sound stays in order.
            while (!pendingTx.empty()) {
                encodeFrame(kind, pendingTx.front().data(), kFrame, out);
                pendingTx.pop_front();
            }
            while (framesPulled < due + kLeadFrames && out.size() < kMaxOut) {
                std::int16_t f[kFrame];
                bool loud = takeFrame(f);
                ++framesPulled;
                encodeFrame(kind, f, kFrame, out);
                // One loud frame starts the count again, so the short gaps in speech do not turn
                // the modem around.
                silentFrames = loud ? 0 : silentFrames + 1;
                if (silentFrames >= kSilentFramesToListen) {
                    switching = true;
                    silentFrames = 0;
                    stopStreamLocked();
                    std::weak_ptr<Link> weak = weak_from_this();
                    startStreamLocked(Mode::Rx, [weak](const Reply&) {
                        if (auto s = weak.lock()) {
                            std::lock_guard l(s->mu);
                            s->switching = false;
                        }
                    });
                    return;
                }
            }
        }
    }

    // One pass over the port: read, look for a lost port, time out the command in flight, turn
    // half duplex, send the next command, write, look for stalls. Reading comes ahead of the
    // timeout so that an answer already waiting still counts. Callbacks run after mu is released
    // because they may take it again.
    void poll() {
        std::vector<std::pair<Done, Reply>> completed;
        std::vector<Done> dropped;
        bool tell = false;
        {
            std::lock_guard lock(mu);
            if (!running || fd < 0) return;
            std::int64_t now = clock().ticks();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 0);
            unsigned char buf[4096];
            for (;;) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    feed(buf, static_cast<std::size_t>(n), completed, now);
                    if (!running) break;
                    continue;
                }
                // A raw port without data reads 0; a vanished one fails (EIO) or hangs up.
                if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                failLocked(device + " vanished", dropped);
                break;
            }
            // Tested after the reads, so the last bytes sent before a hang-up have already been
            // handled.
            if (running && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                failLocked(device + " vanished", dropped);
            if (running && inFlight && now >= deadline) {
                // No reply in time: the command is answered as unanswered.
                Reply none;
                // Used for the bytes that end a fax transfer: a modem with nothing to end may stay
                // silent, and the hang-up must go on regardless.
                if (inFlight->lenient) {
                    none.answered = true;
                    none.final = "OK";
                }
                completed.emplace_back(std::move(inFlight->done), none);
                inFlight.reset();
                // The modem did not finish its stream. If the mode stayed at Ending, ordinary
                // commands would wait for it without end.
                if (mode == Mode::Ending) mode = Mode::Command;
            }
            if (running) {
                // Half duplex goes first, so that a stop it queues can be sent in the same pass.
                halfDuplexLocked(now);
                sendNextLocked(now, completed);
                if (!out.empty()) {
                    ssize_t w = ::write(fd, out.data(), out.size());
                    // A partial write leaves the rest for the next poll and restarts the stall
                    // clock, so a slow port is not mistaken for a stuck one.
                    if (w > 0) {
                        out.erase(0, static_cast<std::size_t>(w));
                        outStuckSince = out.empty() ? -1 : now;
                    } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
                               errno != EINTR) {
                        failLocked(device + " vanished", dropped);
                    } else if (outStuckSince < 0) {
                        outStuckSince = now;
                    }
                } else {
                    outStuckSince = -1;
                }
                if (running && outStuckSince >= 0 && now - outStuckSince > stallMs)
                    failLocked("the modem on " + device + " takes no data", dropped);
                // A modem that is receiving sends samples even when the line is quiet, so stallMs
                // without a byte is taken as a dead modem. Tx is left out, because there the modem
                // may have nothing to say.
                if (running && (mode == Mode::Rx || mode == Mode::Duplex || mode == Mode::Ending) &&
                    now - lastStreamByte > stallMs)
                    failLocked("no audio from " + device, dropped);
            }
            tell = !events.empty();
            if (running) {
                std::weak_ptr<Link> weak = weak_from_this();
                timer = clock().scheduleDevice(kPollMs, [weak] {
                    if (auto self = weak.lock()) self->poll();
                });
            }
        }
        for (auto& [done, r] : completed)
            if (done) done(r);
        for (auto& d : dropped)
            if (d) d(Reply{});
        if (tell && notify) notify();
    }

    // Swaps the list out, so that onEvents can work through it without holding mu.
    std::vector<Event> takeEvents() {
        std::lock_guard lock(mu);
        std::vector<Event> e;
        e.swap(events);
        return e;
    }
};

// =============================================================================================
// The fax call's data path: the port's bytes from the class 1 CONNECT on, for the session.

namespace {
// The fax session's end of the port. It holds the Link weakly and remembers its call's serial.
// Once faxSerial differs, because the call was hung up or another one began, writes are ignored,
// reads are empty and isOpen() is false, so an old session cannot disturb the next call.
class SerialFaxLink final : public FaxModemLink {
public:
    SerialFaxLink(std::weak_ptr<SerialModem::Link> link, std::uint64_t serial, std::string ftm,
                  std::string frm)
        : link_(std::move(link)), serial_(serial), ftm_(std::move(ftm)), frm_(std::move(frm)) {}

    void write(const std::string& bytes) override {
        auto l = link_.lock();
        if (!l) return;
        std::lock_guard lock(l->mu);
        if (l->faxSerial != serial_) return;
        if (l->mode == SerialModem::Link::Mode::Fax)
            l->out += bytes;
        else if (l->faxPending)
            l->faxHeld += bytes; // before the CONNECT: goes right after it
    }
    std::string read() override {
        auto l = link_.lock();
        if (!l) return {};
        std::lock_guard lock(l->mu);
        if (l->faxSerial != serial_) return {};
        std::string out;
        out.swap(l->faxIn);
        return out;
    }
    std::size_t pending() const override {
        auto l = link_.lock();
        if (!l) return 0;
        std::lock_guard lock(l->mu);
        // Counts bytes not yet written to the port, including those held back until CONNECT. What
        // the driver or the modem still buffers is not included.
        return l->faxSerial == serial_ ? l->out.size() + l->faxHeld.size() : 0;
    }
    bool isOpen() const override {
        auto l = link_.lock();
        if (!l) return false;
        std::lock_guard lock(l->mu);
        // Open already while CONNECT is awaited, so the session can start early; what it writes by
        // then is held back.
        return l->running && l->faxSerial == serial_ &&
               (l->faxPending || l->mode == SerialModem::Link::Mode::Fax);
    }
    std::string transmitModulations() const override { return ftm_; }
    std::string receiveModulations() const override { return frm_; }

private:
    std::weak_ptr<SerialModem::Link> link_;
    const std::uint64_t serial_;
    const std::string ftm_, frm_;
};
} // namespace

// Holds the fax link for channels opened during a fax call. The channel hook shares this object
// instead of pointing at the SerialModem, so it does not depend on the modem's lifetime. The
// methods here release its mutex before they take Link::mu.
struct SerialModem::FaxPath {
    std::mutex mu;
    std::shared_ptr<FaxModemLink> link;
};

// =============================================================================================
// Set-up

SerialModem::SerialModem(SerialModemConfig config) : config_(std::move(config)) {
    port_ = std::make_shared<MediaPort>();
    audio_ = LineAudio::create(port_, lineName());
    faxPath_ = std::make_shared<FaxPath>();
    audio_->setChannelHook([path = faxPath_](MediaChannel& channel) {
        std::lock_guard lock(path->mu);
        if (path->link) channel.setFaxModem(path->link);
    });
    std::weak_ptr<bool> weak = alive_;
    audio_->setFaxToneHandler([this, weak](std::uint64_t serial) {
        // The token is tested when the post runs, not when the tone is heard, since the modem may
        // be destroyed between the two.
        clock().post([this, weak, serial] {
            if (!weak.expired()) reportFaxTone(serial);
        });
    });
    registerCommHandle(kCommHandle, audio_);
}

SerialModem::~SerialModem() {
    unregisterCommHandle(kCommHandle, audio_.get());
    // Goes ahead of closePort(): closing answers the waiting commands, and the posts made by their
    // callbacks must find the token gone.
    alive_.reset();
    if (giveUpTimer_) clock().cancel(giveUpTimer_);
    closePort();
    if (audio_) audio_->detach();
}

std::string SerialModem::lineName() const {
    return "Voice Modem (" + config_.device + ")";
}

bool SerialModem::portOpen() const {
    return link_ && link_->isOpen();
}

void SerialModem::log(const std::string& text) const {
    if (config_.log) config_.log(text);
}

// The fax link goes first, so that a channel opened now does not get it. stop() then answers the
// waiting commands as unanswered. The posted parts of answer, dial and hang-up compare link_ with
// the link they captured, and so do not report a wanted close as a failure.
void SerialModem::closePort() {
    {
        std::lock_guard path(faxPath_->mu);
        faxPath_->link.reset();
    }
    if (link_) {
        link_->stop();
        link_.reset();
    }
    port_->end();
}

// Delivers through the clock's queue instead of from inside the method that caused the message.
// The application is looked up on delivery, so one that has shut down by then gets nothing.
void SerialModem::send(LineApp appHandle, const TapiMessage& message) {
    std::weak_ptr<bool> weak = alive_;
    clock().post([this, weak, appHandle, message] {
        if (weak.expired()) return;
        auto a = apps_.find(appHandle);
        if (a == apps_.end()) return;
        // These four pass without an open line. A request made just before lineClose still gets
        // its reply, LINE_CLOSE announces the very end of the open, and phones have no entry in
        // opens_.
        if (message.msg != LINE_CLOSE && message.msg != LINE_REPLY && message.msg != PHONE_REPLY &&
            message.msg != PHONE_STATE) {
            // Messages of a line the application closed meanwhile are dropped.
            bool open = std::any_of(opens_.begin(), opens_.end(), [&](const auto& o) {
                return o.second.app == appHandle && o.second.instance == message.instance;
            });
            if (!open) return;
        }
        // This copy keeps the callback alive if it shuts its own application down while it runs.
        // Exceptions it throws end here and do not reach the clock.
        std::shared_ptr<TapiCallback> cb = a->second.callback;
        if (!cb || !*cb) return;
        try {
            (*cb)(message);
        } catch (...) {
        }
    });
}

void SerialModem::sendToOpens(std::uint32_t msg, std::uint32_t device, std::int64_t p1,
                              std::int64_t p2, std::int64_t p3, bool onlyOwner) {
    for (const auto& [h, o] : opens_) {
        if (onlyOwner && call_ && call_->open != h) continue;
        send(o.app, TapiMessage{msg, device ? device : h, o.instance, p1, p2, p3});
    }
}

void SerialModem::reply(LineApp app, std::uintptr_t instance, std::int32_t id,
                        std::int32_t result) {
    send(app, TapiMessage{LINE_REPLY, 0, instance, id, result, 0});
}

// Ids for lines and phones come from one counter. It starts again at kHandleBase before it reaches
// the largest signed value, because a negative result would read as an error.
std::int32_t SerialModem::nextRequest() {
    std::int32_t id = nextRequest_++;
    if (nextRequest_ >= 0x7FFFFFF0) nextRequest_ = static_cast<std::int32_t>(kHandleBase);
    return id;
}

// Finds the single call by its handle; 0, an old handle or an idle call gives null. The pointer
// leads into call_, so it must not be used after setCallState() with IDLE or after the call's line
// is closed.
SerialModem::Call* SerialModem::call(CallHandle handle) {
    if (!call_ || handle == 0 || call_->handle != handle || call_->state == LINECALLSTATE_IDLE)
        return nullptr;
    return &*call_;
}

// Picks the open that gets an incoming call: the newest owner, as handles count up and the walk
// starts at the highest, or else the newest open of whatever privilege. With an owner at handle 10
// and a monitor at 12, the call goes to 10.
SerialModem::Open* SerialModem::ownerOpen() {
    for (auto it = opens_.rbegin(); it != opens_.rend(); ++it)
        if (it->second.privileges & LINECALLPRIVILEGE_OWNER) return &it->second;
    return opens_.empty() ? nullptr : &opens_.rbegin()->second;
}

// Records the state and queues LINE_CALLSTATE while call_ still holds the handle; the privilege
// goes along with OFFERING only. IDLE then ends the call: call_ is emptied and the ring timer
// stopped, so a caller must not touch the call afterwards.
void SerialModem::setCallState(std::uint32_t state, std::uint32_t mode) {
    if (!call_) return;
    call_->state = state;
    call_->mode = mode;
    auto it = opens_.find(call_->open);
    if (it != opens_.end())
        send(it->second.app, TapiMessage{LINE_CALLSTATE, call_->handle, it->second.instance,
                                         state, mode, state == LINECALLSTATE_OFFERING
                                                          ? call_->privilege
                                                          : 0});
    if (state == LINECALLSTATE_IDLE) {
        call_.reset();
        {
            // A fax path belongs to its call only: the next call's channels are audio again.
            std::lock_guard path(faxPath_->mu);
            faxPath_->link.reset();
        }
        if (giveUpTimer_) clock().cancel(giveUpTimer_);
        giveUpTimer_ = 0;
    }
}

// =============================================================================================
// What the modem reports

void SerialModem::onEvents() {
    if (!link_) return;
    // The copy keeps this Link alive through the loop, since an event can close the port. Events
    // remaining after that belong to the closed port and are dropped.
    auto link = link_;
    for (const auto& e : link->takeEvents()) {
        switch (e.kind) {
        case Link::Event::Line:
            onUnsolicited(e.text);
            break;
        case Link::Event::Dle:
            onDle(e.code);
            break;
        case Link::Event::StreamEnd:
            log("the modem ended the stream");
            onDle('l'); // the line went: the modem stops streaming
            break;
        case Link::Event::GenerateDone:
            if (call_) {
                auto it = opens_.find(call_->open);
                if (it != opens_.end())
                    send(it->second.app,
                         TapiMessage{LINE_GENERATE, call_->handle, it->second.instance,
                                     LINEGENERATETERM_DONE, 0, clock().ticks()});
            }
            break;
        case Link::Event::Failure:
            failed(e.text);
            return;
        }
        if (link_ != link) return; // closed meanwhile
    }
}

// The modem does not say that a caller gave up; the rings just stop. Each ring restarts this
// timer, and ringGiveUpMs without one ends the call. The serial keeps a late timer from ending a
// newer call. No command is sent, because an unanswered modem is still on hook.
void SerialModem::armGiveUp() {
    if (giveUpTimer_) clock().cancel(giveUpTimer_);
    std::weak_ptr<bool> weak = alive_;
    std::uint64_t serial = call_ ? call_->serial : 0;
    giveUpTimer_ = clock().schedule(config_.ringGiveUpMs, [this, weak, serial] {
        if (weak.expired()) return;
        giveUpTimer_ = 0;
        if (!call_ || call_->serial != serial) return;
        if (call_->state != LINECALLSTATE_OFFERING && call_->state != LINECALLSTATE_ACCEPTED)
            return;
        setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        setCallState(LINECALLSTATE_IDLE, 0);
    });
}

void SerialModem::onUnsolicited(const std::string& line) {
    if (line == "RING" || line.rfind("RING ", 0) == 0) {
        onDle('R');
        return;
    }
    // "NMBR = 5551234" splits into the key NMBR and the value 5551234. Without '=' the whole line
    // is the key and the value is empty.
    auto eq = line.find('=');
    std::string key = platform::text::trim(
        line.substr(0, eq == std::string::npos ? line.size() : eq), platform::text::kBlanks);
    std::string value = eq == std::string::npos
                            ? std::string()
                            : platform::text::trim(line.substr(eq + 1), platform::text::kBlanks);
    if (key == "NMBR" || key == "NAME") {
        std::uint32_t flag = key == "NMBR" ? LINECALLPARTYID_ADDRESS : LINECALLPARTYID_NAME;
        // Caller ID may arrive ahead of the ring that creates the call. It then waits in the
        // pending fields, which onDle moves into the new call. With a call present it is entered
        // there and announced by LINE_CALLINFO.
        std::uint32_t* flags = call_ ? &call_->callerIDFlags : &pendingCidFlags_;
        std::string& target = key == "NMBR" ? (call_ ? call_->callerID : pendingCid_)
                                            : (call_ ? call_->callerIDName : pendingCidName_);
        // P marks a withheld number and O one from out of area. They set a flag and leave the text
        // alone, so the letter is not shown as the caller's number.
        if (value == "P") {
            *flags |= LINECALLPARTYID_BLOCKED;
        } else if (value == "O") {
            *flags |= LINECALLPARTYID_OUTOFAREA;
        } else {
            target = value;
            *flags |= flag;
        }
        if (call_) {
            auto it = opens_.find(call_->open);
            if (it != opens_.end())
                send(it->second.app, TapiMessage{LINE_CALLINFO, call_->handle, it->second.instance,
                                                 LINECALLINFOSTATE_CALLERID, 0, 0});
        }
        return;
    }
    if (key == "DATE" || key == "TIME" || key == "MESG" || key == "DDN_NMBR") return;
    log("ignored from the modem: " + line);
}

// Handles the modem's one-letter reports. A text RING is passed on as 'R' and a stream that ended
// by itself as 'l', so each has a single path whichever way the modem told it.
void SerialModem::onDle(char code) {
    if (code == 'R') {
        // The first ring creates the call; with no line open it is ignored. Later rings find call_
        // set and only count up.
        if (!call_) {
            Open* o = ownerOpen();
            if (!o) return;
            auto handle = std::find_if(opens_.begin(), opens_.end(),
                                       [o](const auto& p) { return &p.second == o; })
                              ->first;
            Call c;
            c.handle = nextHandle_++;
            c.open = handle;
            c.serial = nextSerial_++;
            c.privilege = (o->privileges & LINECALLPRIVILEGE_OWNER) ? LINECALLPRIVILEGE_OWNER
                                                                    : LINECALLPRIVILEGE_MONITOR;
            c.callerIDFlags = pendingCidFlags_;
            c.callerID = pendingCid_;
            c.callerIDName = pendingCidName_;
            // Cleared, so that a next caller without an ID does not inherit this one.
            pendingCidFlags_ = 0;
            pendingCid_.clear();
            pendingCidName_.clear();
            call_ = c;
            // Messages are only queued here, so the application cannot end the call yet and call_
            // is still set below.
            setCallState(LINECALLSTATE_OFFERING, 0);
        }
        if (call_->state != LINECALLSTATE_OFFERING && call_->state != LINECALLSTATE_ACCEPTED)
            return;
        int count = call_->rings++;
        // Ring messages go to each open that asked for them through lineSetStatusMessages, not
        // only to the one that holds the call.
        for (const auto& [h, o] : opens_)
            if (o.lineStates & LINEDEVSTATE_RINGING)
                send(o.app, TapiMessage{LINE_LINEDEVSTATE, h, o.instance, LINEDEVSTATE_RINGING, 1,
                                        count});
        armGiveUp();
        return;
    }
    if (isDtmf(code)) {
        // Digits count only in a connected call for which lineMonitorDigits asked for DTMF; others
        // are dropped. Key down and key up are not told apart, so a digit gives one message,
        // marked as DTMF.
        if (call_ && call_->state == LINECALLSTATE_CONNECTED &&
            (call_->monitoredDigits & (LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND))) {
            auto it = opens_.find(call_->open);
            if (it != opens_.end())
                send(it->second.app,
                     TapiMessage{LINE_MONITORDIGITS, call_->handle, it->second.instance,
                                 static_cast<unsigned char>(code), LINEDIGITMODE_DTMF,
                                 clock().ticks()});
        }
        return;
    }
    if (code == 'b' || code == 'd' || code == 'l') {
        // Busy or dial tone on the line, or the loop current broke: the far end hung up.
        if (!call_ || call_->onHook || call_->state == LINECALLSTATE_OFFERING ||
            call_->state == LINECALLSTATE_DISCONNECTED)
            return;
        // Set ahead of the hang-up, so that a lineDrop from the application finds the line on hook
        // and does not queue a second one. The call stays in DISCONNECTED until the application
        // drops it.
        call_->onHook = true;
        setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        hangUpModem({});
        return;
    }
    if (code == 'c') {
        // The modem heard the caller's fax calling tone.
        if (call_) reportFaxTone(call_->serial);
        return;
    }
    if (code == 's' || code == 'q' || code == 'e' || code == 'u' || code == 'X' ||
        code == '.' || code == '/' || code == '~') {
        log(std::string("modem reports DLE ") + code);
        return;
    }
    log(std::string("unknown DLE code from the modem: ") +
        (std::isprint(static_cast<unsigned char>(code)) ? std::string(1, code)
                                                        : std::to_string(int(code))));
}

// Winds up after a lost or silent modem: the call goes to DISCONNECTED, unless it was there
// already, and then IDLE, the port closes, and each open gets LINE_CLOSE. An application has to
// open the line again, which probes the modem anew.
void SerialModem::failed(const std::string& reason) {
    log(reason);
    if (call_ && call_->state != LINECALLSTATE_IDLE) {
        if (call_->state != LINECALLSTATE_DISCONNECTED)
            setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
        setCallState(LINECALLSTATE_IDLE, 0);
    }
    call_.reset();
    closePort();
    std::vector<LineHandle> gone;
    for (const auto& [h, o] : opens_) {
        send(o.app, TapiMessage{LINE_CLOSE, h, o.instance, 0, 0, 0});
        gone.push_back(h);
    }
    // The opens go once the call's last messages are out (they are dropped without an open).
    std::weak_ptr<bool> weak = alive_;
    clock().post([this, weak, gone] {
        if (weak.expired()) return;
        for (auto h : gone)
            opens_.erase(h);
    });
}

// Queues the hang-up and returns; then runs from a post once the modem has answered or failed.
// Stopping the stream, ending a fax transfer and going on hook are queued together. The return to
// voice class and the reset string follow from the answer's callback. Without a port, then runs at
// once.
void SerialModem::hangUpModem(std::function<void()> then) {
    port_->end();
    auto link = link_;
    if (!link) {
        if (then) then();
        return;
    }
    std::weak_ptr<bool> weak = alive_;
    ++hangUps_;
    // hangUps_ counts the hang-ups under way, so that lineClose leaves the port open for them. The
    // last one closes it if closeWhenOnHook_ is set and no line has been opened since.
    auto done = [this, weak, link, then](bool ok) {
        clock().post([this, weak, link, then, ok] {
            if (weak.expired()) return;
            --hangUps_;
            // A missing answer counts as a failure only for the port still in use; a port closed
            // or replaced meanwhile is left alone.
            if (!ok && link_ == link) failed("no reply from " + config_.device);
            if (then) then();
            if (closeWhenOnHook_ && hangUps_ == 0 && opens_.empty()) {
                closeWhenOnHook_ = false;
                closePort();
            }
        });
    };
    std::string reset = config_.resetString;
    bool voice = probe_.voice;
    {
        std::lock_guard path(faxPath_->mu);
        faxPath_->link.reset();
    }
    std::lock_guard lock(link->mu);
    // Read ahead of leaveFaxLocked(), which clears both.
    const bool fax = link->faxSerial != 0 || link->mode == Link::Mode::Fax;
    // The port is the line's again; a voice stream still running stops first.
    link->leaveFaxLocked();
    link->stopStreamLocked();
    if (fax) {
        // A transfer may still run: CAN ends a receive, DLE ETX a transmit; then on hook and
        // back to voice.
        Link::Cmd end;
        end.text = std::string{'\x18', DLE, ETX};
        end.raw = true;
        end.lenient = true;
        end.timeoutMs = 500;
        link->submitLocked(std::move(end));
    }
    // With callAudio off, halfDuplexLocked does not start another stream behind the stop. The old
    // call's digits and saved frames go too, or the next call would play them.
    link->callAudio = false;
    link->serial = 0;
    link->gen.clear();
    link->genPos = 0;
    link->pendingTx.clear();
    Link::Cmd hang;
    // After a fax the modem is still in class 1, so it goes on hook by ATH0 instead of the voice
    // command.
    hang.text = voice && !fax ? "AT+VLS=0" : "ATH0";
    std::weak_ptr<Link> wl = link;
    hang.done = [wl, reset, done, fax, voice](const Link::Reply& r) {
        auto l = wl.lock();
        // Only silence fails the hang-up. After an ERROR, ATH0 is sent, and whatever answer that
        // gets is accepted.
        if (!l || !r.answered) return done(false);
        auto finish = [wl, reset, done, fax, voice](const Link::Reply& r2) {
            auto l2 = wl.lock();
            if (!l2 || !r2.answered) return done(false);
            if (fax && voice) {
                Link::Cmd back;
                back.text = "AT+FCLASS=8";
                l2->submit(std::move(back));
            }
            if (reset.empty()) return done(true);
            Link::Cmd rs;
            rs.text = reset;
            rs.done = [done](const Link::Reply& r3) { done(r3.answered); };
            l2->submit(std::move(rs));
        };
        if (r.final == "ERROR") {
            Link::Cmd h0;
            h0.text = "ATH0";
            h0.done = finish;
            l->submit(std::move(h0));
        } else {
            Link::Reply ok;
            ok.answered = true;
            finish(ok);
        }
    };
    link->submitLocked(std::move(hang));
}

void SerialModem::startStream() {
    if (!link_ || !call_) return;
    auto link = link_;
    const std::uint64_t serial = call_->serial;
    // The call carries audio from its connection on: what the line plays meanwhile waits for the
    // stream instead of going by unheard while the modem sets it up. A stream that does not
    // start lets it go by again.
    port_->begin(serial);
    std::lock_guard lock(link->mu);
    // Set before the stream is asked for, because completeLocked begins the port with this serial
    // when CONNECT arrives.
    link->serial = serial;
    link->callAudio = true;
    // Without duplex the stream starts by listening, and halfDuplexLocked turns the modem when
    // there is something to play.
    link->halfDuplex = !probe_.duplex;
    link->startStreamLocked(probe_.duplex ? Link::Mode::Duplex : Link::Mode::Rx,
                            [port = port_, serial](const Link::Reply& r) {
                                // The serial is compared because a newer call may have begun the
                                // port since; its audio must not be ended here.
                                if (r.final.rfind("CONNECT", 0) != 0 &&
                                    port->callSerial() == serial)
                                    port->end();
                            });
}

// Both the audio's tone detector and the modem's DLE c lead here, so faxReported limits it to one
// message a call. A tone heard before lineMonitorMedia asked for fax does not use that message up.
void SerialModem::reportFaxTone(std::uint64_t serial) {
    if (!call_ || call_->serial != serial || call_->faxReported || call_->fax) return;
    if (!(call_->monitoredMedia & LINEMEDIAMODE_G3FAX)) return;
    call_->faxReported = true;
    auto it = opens_.find(call_->open);
    if (it != opens_.end())
        send(it->second.app, TapiMessage{LINE_MONITORMEDIA, call_->handle, it->second.instance,
                                         LINEMEDIAMODE_G3FAX, 0, clock().ticks()});
}

// The answered voice call becomes a fax: the stream stops, the modem turns to class 1 and
// answers there; its CONNECT hands the port to the session, which may start meanwhile.
void SerialModem::startFaxAnswer() {
    if (!link_ || !call_ || call_->fax) return;
    log("the call goes to fax: answering in class 1");
    // From here on reportFaxTone() stays quiet for this call, and a second request to turn it to
    // fax does nothing.
    call_->fax = true;
    auto link = link_;
    const std::uint64_t serial = call_->serial;
    {
        std::lock_guard path(faxPath_->mu);
        faxPath_->link = std::make_shared<SerialFaxLink>(link, serial, probe_.ftm, probe_.frm);
    }
    std::weak_ptr<bool> weak = alive_;
    std::lock_guard lock(link->mu);
    link->callAudio = false;
    link->gen.clear();
    link->genPos = 0;
    link->pendingTx.clear();
    // Queued ahead of the class change, because ordinary commands wait for as long as a stream
    // runs.
    link->stopStreamLocked();
    // From here on the session's writes are accepted and held until the CONNECT that answers ATA.
    link->faxSerial = serial;
    link->faxPending = true;
    if (!config_.faxReceiveInit.empty()) {
        Link::Cmd init;
        init.text = config_.faxReceiveInit;
        link->submitLocked(std::move(init));
    }
    Link::Cmd fclass;
    fclass.text = "AT+FCLASS=1";
    link->submitLocked(std::move(fclass));
    Link::Cmd answer;
    answer.text = "ATA";
    answer.fax = true;
    answer.timeoutMs = 30000; // the answer tone, then the modem's own set-up
    answer.done = [this, weak, link, serial](const Link::Reply& r) {
        clock().post([this, weak, link, serial, r] {
            if (weak.expired() || link_ != link) return;
            // CONNECT needs nothing more, as completeLocked has already handed the port over.
            // Another result, or none, ends the call and puts the modem on hook.
            if (r.final.rfind("CONNECT", 0) == 0 || !call_ || call_->serial != serial) return;
            log("no fax connection: " + (r.answered ? r.final : std::string("no reply")));
            call_->onHook = true;
            setCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
            hangUpModem({});
        });
    };
    link->submitLocked(std::move(answer));
}

// =============================================================================================
// Lines

std::int32_t SerialModem::lineInitialize(LineApp* appOut, const std::string& appName,
                                         TapiCallback callback, std::uint32_t* numDevs) {
    // Only registers the application. The port stays closed until lineOpen, so one device is
    // reported whether or not a modem is there.
    if (!appOut || !numDevs || !callback) return LINEERR_INVALPOINTER;
    App a;
    a.name = appName;
    a.callback = std::make_shared<TapiCallback>(std::move(callback));
    std::uint32_t h = nextHandle_++;
    apps_[h] = a;
    *appOut = h;
    *numDevs = 1;
    return 0;
}

std::int32_t SerialModem::lineShutdown(LineApp app) {
    auto it = apps_.find(app);
    if (it == apps_.end() || it->second.phone) return LINEERR_INVALAPPHANDLE;
    // The handles are gathered first, because lineClose() erases from opens_ and would upset a
    // loop over it.
    std::vector<LineHandle> mine;
    for (const auto& [h, o] : opens_)
        if (o.app == app) mine.push_back(h);
    for (auto h : mine)
        lineClose(h);
    apps_.erase(app);
    return 0;
}

std::int32_t SerialModem::lineNegotiateAPIVersion(LineApp app, std::uint32_t device,
                                                  std::uint32_t low, std::uint32_t high,
                                                  std::uint32_t* version) {
    if (!apps_.count(app)) return LINEERR_INVALAPPHANDLE;
    if (device != 0) return LINEERR_BADDEVICEID;
    if (!version) return LINEERR_INVALPOINTER;
    // The asked range must overlap ours, and the lower of the two upper ends is chosen: 1.4 to 3.0
    // gives 2.2, and 1.3 to 1.4 gives 1.4.
    if (low > high || high < kLowestVersion || low > kHighestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *version = std::min(high, kHighestVersion);
    return 0;
}

std::int32_t SerialModem::lineGetDevCaps(LineApp app, std::uint32_t device, std::uint32_t version,
                                         LineDevCaps* caps) {
    if (!apps_.count(app)) return LINEERR_INVALAPPHANDLE;
    if (device != 0) return LINEERR_BADDEVICEID;
    if (version < kLowestVersion || version > kHighestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    if (!caps) return LINEERR_INVALPOINTER;
    *caps = LineDevCaps{};
    caps->lineName = lineName();
    caps->providerInfo = probe_.identity.empty() ? "Voice modem on " + config_.device
                                                 : probe_.identity + " on " + config_.device;
    caps->permanentLineId = 0x2000;
    caps->bearerModes = LINEBEARERMODE_VOICE;
    // The modes follow from probe_, which a successful probe in lineOpen fills in; until then they
    // reflect its initial values.
    caps->mediaModes = probe_.voice ? kVoiceModes : LINEMEDIAMODE_DATAMODEM;
    if (probe_.fax) caps->mediaModes |= LINEMEDIAMODE_G3FAX;
    caps->maxRate = config_.speed;
    caps->generateDigitModes = LINEDIGITMODE_DTMF;
    caps->monitorDigitModes = LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND;
    caps->lineStates = LINEDEVSTATE_OTHER | LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED |
                       LINEDEVSTATE_DISCONNECTED | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE;
    // The third values belong together with lineGenerateDigits, which holds a tone between 50 and
    // 250 and takes 100 when none is given. Change both places alike.
    caps->minDialParams = {0, 0, 50, 0};
    caps->maxDialParams = {2000, 0, 250, 10000};
    caps->defaultDialParams = {1000, 0, 100, 2000};
    return 0;
}

std::int32_t SerialModem::lineOpen(LineApp app, std::uint32_t device, LineHandle* line,
                                   std::uint32_t version, std::uintptr_t instance,
                                   std::uint32_t privileges, std::uint32_t mediaModes) {
    constexpr std::uint32_t kPrivileges =
        LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
    if (!apps_.count(app) || apps_[app].phone) return LINEERR_INVALAPPHANDLE;
    if (device != 0) return LINEERR_BADDEVICEID;
    if (!line) return LINEERR_INVALPOINTER;
    if (version < kLowestVersion || version > kHighestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    // At least one privilege is needed, and no bit outside the three known ones.
    if (privileges == 0 || (privileges & ~kPrivileges)) return LINEERR_INVALPRIVSELECT;
    if (mediaModes &
        ~(kVoiceModes | LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_G3FAX))
        return LINEERR_INVALMEDIAMODE;

    closeWhenOnHook_ = false; // opened again: the port stays
    // Only an open that finds the port closed opens and probes it. Further opens share the running
    // Link and what probe_ holds.
    if (!link_ || !link_->isOpen()) {
        if (config_.device.empty()) return LINEERR_NODEVICE;
        auto link = std::make_shared<Link>();
        link->device = config_.device;
        link->stallMs = config_.stallMs;
        link->port = port_;
        if (int err = link->openDevice(config_.speed)) {
            log("cannot open " + config_.device + ": " + std::strerror(err));
            return LINEERR_NODEVICE;
        }
        std::weak_ptr<bool> weak = alive_;
        std::weak_ptr<Link> wl = link;
        // Called from the port's poll, so the work is posted. When the post runs, it does nothing
        // if this object is gone or link_ has become another port.
        link->notify = [this, weak, wl] {
            clock().post([this, weak, wl] {
                if (weak.expired()) return;
                auto l = wl.lock();
                if (l && l == link_) onEvents();
            });
        };
        // The poll has to run before the first question, as it both sends the command and reads
        // the answer. link_ is set now, so that events arriving during the probe pass the test in
        // notify.
        link->start();
        link_ = link;

        // Each command waits for its answer; the first unanswered one ends the open.
        struct Wait {
            Signal signal;
            Link::Reply reply;
        };
        auto ask = [&](const std::string& text, int timeoutMs) -> std::optional<Link::Reply> {
            // Shared with the callback, because an answer may come after the wait has ended. The
            // wait lasts a second longer than the command's own timeout, so as a rule the poll
            // ends it.
            auto w = std::make_shared<Wait>();
            Link::Cmd c;
            c.text = text;
            c.timeoutMs = timeoutMs;
            c.done = [w](const Link::Reply& r) {
                w->reply = r;
                w->signal.set();
            };
            link->submit(std::move(c));
            clock().waitSignal(w->signal, timeoutMs + 1000);
            if (!w->reply.answered) return std::nullopt;
            return w->reply;
        };
        Probe p;
        bool ok = true;
        std::string stuck;
        // Once a question goes unanswered, the later ones are not sent and give an empty Reply, so
        // a dead port costs one timeout instead of one for each question. ERROR is an answer too:
        // it only means that the feature is missing.
        auto need = [&](const std::string& text, int timeoutMs) -> Link::Reply {
            if (!ok) return {};
            auto r = ask(text, timeoutMs);
            if (!r) {
                ok = false;
                stuck = text;
                return {};
            }
            return *r;
        };
        int t = config_.replyTimeoutMs;
        need("AT", t);
        if (!config_.resetString.empty()) need(config_.resetString, t * 2);
        // Turns echo off and asks for results in words, as isFinal() expects. completeLocked
        // compares with this exact text to end the numeric phase, so the two strings must stay
        // alike.
        need("ATE0V1", t);
        auto fclass = need("AT+FCLASS=?", t);
        // Class 8 is voice and class 1 is fax: a list of "0,1,8" gives both, "0,1" fax alone.
        p.voice = fclass.final == "OK" && lists(fclass.lines, 8);
        p.fax = fclass.final == "OK" && lists(fclass.lines, 1);
        if (ok && p.fax) {
            // The modulations are listed in class 1 only.
            auto one = need("AT+FCLASS=1", t);
            auto ftm = need("AT+FTM=?", t);
            auto frm = need("AT+FRM=?", t);
            auto join = [](const std::vector<std::string>& lines) {
                std::string all;
                for (const auto& l : lines)
                    all += (all.empty() ? "" : ",") + l;
                return all;
            };
            p.fax = one.final == "OK" && ftm.final == "OK" && frm.final == "OK";
            p.ftm = join(ftm.lines);
            p.frm = join(frm.lines);
            if (!p.voice) need("AT+FCLASS=0", t);
        }
        auto vsm = need("AT+VSM=?", t);
        auto vls = need("AT+VLS=?", t);
        auto vtr = need("AT+VTR=?", t);
        auto vcid = need("AT+VCID=?", t);
        auto gmi = need("AT+GMI", t);
        auto gmm = need("AT+GMM", t);
        if (ok) {
            for (const auto& l : vsm.lines) {
                std::string u = platform::text::asciiUpper(l);
                // A line such as 128,"8-BIT LINEAR",8 gives kLinear8 and the id 128, the text in
                // front of the first comma, which AT+VSM sends back below. A line with a lower
                // kind replaces an earlier choice, so the order of the modem's list does not
                // matter.
                int k = u.find("16-BIT LINEAR") != std::string::npos  ? kLinear16
                        : u.find("8-BIT LINEAR") != std::string::npos ? kLinear8
                        : (u.find("ULAW") != std::string::npos ||
                           u.find("U-LAW") != std::string::npos)
                            ? kULaw
                        : (u.find("ALAW") != std::string::npos ||
                           u.find("A-LAW") != std::string::npos)
                            ? kALaw
                            : kNone;
                if (k == kNone) continue;
                if (p.sampleFormat == kNone || k < p.sampleFormat) {
                    p.sampleFormat = k;
                    p.vsm = platform::text::trim(l.substr(0, l.find(',')), platform::text::kBlanks);
                }
            }
            if (p.voice && p.sampleFormat == kNone) {
                log("no usable voice format on " + config_.device);
                p.voice = false;
            }
            p.speakerphone = p.voice && vls.final == "OK" && (lists(vls.lines, 6) ||
                                                              lists(vls.lines, 7));
            p.duplex = p.voice && vtr.final == "OK";
            p.callerId = vcid.final == "OK";
            std::string maker = gmi.lines.empty() ? std::string() : gmi.lines.front();
            std::string model = gmm.lines.empty() ? std::string() : gmm.lines.front();
            p.identity = platform::text::trim(maker + " " + model, platform::text::kBlanks);
        }
        // The class is set first, because the +V commands belong to voice mode. The sample id
        // found above is selected at 8000 samples a second, and the modem is left on hook.
        if (ok && p.voice) {
            need("AT+FCLASS=8", t);
            if (p.callerId) need("AT+VCID=1", t);
            need("AT+VSM=" + p.vsm + ",8000", t);
            need("AT+VLS=0", t);
        }
        // link_ is already set, so closePort() has to undo the half-finished open; the next
        // lineOpen then starts from the beginning.
        if (!ok) {
            log("no reply from " + config_.device + " to " + stuck);
            closePort();
            return LINEERR_OPERATIONFAILED;
        }
        probe_ = p;
        {
            std::lock_guard lock(link->mu);
            // Set under the lock, because the poll decodes with it. A modem without a voice format
            // gets a harmless default, as no stream is decoded before a call.
            link->kind = p.sampleFormat == kNone ? kLinear8 : p.sampleFormat;
            link->probed = true;
        }
        link->notify(); // what came during the open
    }

    Open o;
    o.app = app;
    o.instance = instance;
    o.privileges = privileges;
    LineHandle h = nextHandle_++;
    opens_[h] = o;
    *line = h;
    return 0;
}

std::int32_t SerialModem::lineClose(LineHandle handle) {
    auto it = opens_.find(handle);
    if (it == opens_.end()) return LINEERR_INVALLINEHANDLE;
    // Noted before the open is erased. After that, waiting messages for this line are dropped,
    // apart from its replies, and the call ends without an IDLE message.
    bool hadCall = call_ && call_->open == handle;
    opens_.erase(it);
    if (hadCall) {
        // A call still being offered was not answered, so the modem is on hook already.
        bool onHook = call_->onHook || call_->state == LINECALLSTATE_OFFERING;
        call_.reset();
        if (!onHook && link_) {
            std::weak_ptr<bool> weak = alive_;
            hangUpModem([this, weak] {
                // A line opened again during the hang-up keeps the port.
                if (!weak.expired() && opens_.empty()) closePort();
            });
            return 0;
        }
    }
    if (opens_.empty()) {
        // A hang-up under way (a drop just before) goes out first: the modem is left on hook.
        if (hangUps_ > 0)
            closeWhenOnHook_ = true;
        else
            closePort();
    }
    return 0;
}

std::int32_t SerialModem::lineSetStatusMessages(LineHandle handle, std::uint32_t lineStates,
                                                std::uint32_t) {
    auto it = opens_.find(handle);
    if (it == opens_.end()) return LINEERR_INVALLINEHANDLE;
    it->second.lineStates = lineStates;
    return 0;
}

std::int32_t SerialModem::lineGetID(LineHandle handle, std::uint32_t, CallHandle callHandle,
                                    std::uint32_t select, const std::string& deviceClass,
                                    VarString* id) {
    if (!id) return LINEERR_INVALPOINTER;
    if (select == LINECALLSELECT_CALL) {
        if (!call(callHandle)) return LINEERR_INVALCALLHANDLE;
    } else if (!opens_.count(handle)) {
        return LINEERR_INVALLINEHANDLE;
    }
    // Stays empty for a class this line does not offer. A phone needs the speakerphone, and
    // "comm/datamodem" needs a modem that can fax; otherwise the error below says why.
    std::optional<std::uint32_t> number;
    if (deviceClass == "tapi/line")
        number = 0;
    else if (deviceClass == "tapi/providerid")
        number = kProviderId;
    else if (deviceClass == "wave/in")
        number = static_cast<std::uint32_t>(audio_->inputDeviceId());
    else if (deviceClass == "wave/out")
        number = static_cast<std::uint32_t>(audio_->outputDeviceId());
    else if (deviceClass == "tapi/phone" && probe_.speakerphone)
        number = 0;
    if (!number && deviceClass == "comm/datamodem" && probe_.fax) number = kCommHandle;
    if (!number) {
        if (deviceClass == "comm/datamodem" || deviceClass == "comm" ||
            deviceClass == "comm/datamodem/portname")
            return LINEERR_OPERATIONUNAVAIL; // no fax or data over this line
        if (deviceClass == "tapi/phone") return LINEERR_NODEVICE;
        return LINEERR_INVALDEVICECLASS;
    }
    id->format = STRINGFORMAT_BINARY;
    // Four bytes, lowest first whatever the machine's byte order: 258 would be stored as 02 01 00
    // 00.
    id->data.assign(4, '\0');
    for (int i = 0; i < 4; ++i)
        id->data[static_cast<std::size_t>(i)] = static_cast<char>(*number >> (8 * i));
    return 0;
}

std::int32_t SerialModem::lineConfigProvider(void* parent, std::uint32_t providerId) {
    // This code for a foreign id is what lets ProviderSet go on to its next member.
    if (providerId != kProviderId) return LINEERR_INVALPARAM;
    return configHook_ ? configHook_(parent) : LINEERR_OPERATIONUNAVAIL;
}

std::int32_t SerialModem::lineConfigDialog(std::uint32_t device, void* parent,
                                           const std::string&) {
    if (device != 0) return LINEERR_BADDEVICEID;
    return configHook_ ? configHook_(parent) : LINEERR_OPERATIONUNAVAIL;
}

// =============================================================================================
// Calls

std::int32_t SerialModem::lineAccept(CallHandle handle) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (c->state != LINECALLSTATE_OFFERING) return LINEERR_INVALCALLSTATE;
    if (!(c->privilege & LINECALLPRIVILEGE_OWNER)) return LINEERR_NOTOWNER;
    const Open& o = opens_.at(c->open);
    // Nothing goes to the modem, since accepting only marks the call. The reply is queued ahead of
    // the state message.
    std::int32_t id = nextRequest();
    reply(o.app, o.instance, id, 0);
    setCallState(LINECALLSTATE_ACCEPTED, 0);
    return id;
}

std::int32_t SerialModem::lineAnswer(CallHandle handle) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (c->state != LINECALLSTATE_OFFERING && c->state != LINECALLSTATE_ACCEPTED)
        return LINEERR_INVALCALLSTATE;
    if (!(c->privilege & LINECALLPRIVILEGE_OWNER)) return LINEERR_NOTOWNER;
    if (!link_) return LINEERR_OPERATIONFAILED;
    // A copy, because the line may be closed before the modem answers, and its entry is gone then.
    const Open o = opens_.at(c->open);
    std::int32_t id = nextRequest();
    std::uint64_t serial = c->serial;
    std::weak_ptr<bool> weak = alive_;
    auto link = link_;
    Link::Cmd cmd;
    cmd.text = probe_.voice ? "AT+VLS=1" : "ATA";
    cmd.done = [this, weak, link, o, id, serial](const Link::Reply& r) {
        clock().post([this, weak, link, o, id, serial, r] {
            if (weak.expired() || link_ != link) return;
            bool ok = r.answered && r.final != "ERROR";
            reply(o.app, o.instance, id, ok ? 0 : LINEERR_OPERATIONFAILED);
            if (!r.answered) {
                failed("no reply from " + config_.device);
                return;
            }
            // The reply has gone out by now, as the application waits for its id. The call itself
            // changes only if it is still the one that was answered.
            if (!ok || !call_ || call_->serial != serial) return;
            // The rings have stopped because the call was answered, so their absence must no
            // longer end it.
            if (giveUpTimer_) clock().cancel(giveUpTimer_);
            giveUpTimer_ = 0;
            setCallState(LINECALLSTATE_CONNECTED, 0);
            startStream();
        });
    };
    link->submit(std::move(cmd));
    return id;
}

std::int32_t SerialModem::lineDrop(CallHandle handle) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (!(c->privilege & LINECALLPRIVILEGE_OWNER)) return LINEERR_NOTOWNER;
    const Open o = opens_.at(c->open);
    std::int32_t id = nextRequest();
    std::uint64_t serial = c->serial;
    std::weak_ptr<bool> weak = alive_;
    // The reply comes first, then IDLE. The serial keeps a late finish from ending a call that
    // began meanwhile.
    auto finish = [this, weak, o, id, serial] {
        if (weak.expired()) return;
        reply(o.app, o.instance, id, 0);
        if (call_ && call_->serial == serial) setCallState(LINECALLSTATE_IDLE, 0);
    };
    // Worked out before onHook is set below. A call that was only offered or accepted, or that is
    // on hook already, needs no command; finish is then posted, so the application has the id
    // before the reply comes.
    bool offHook = !c->onHook && c->state != LINECALLSTATE_OFFERING &&
                   c->state != LINECALLSTATE_ACCEPTED;
    c->onHook = true;
    if (offHook && link_) {
        hangUpModem(finish);
    } else {
        std::weak_ptr<bool> w2 = alive_;
        clock().post([w2, finish] {
            if (!w2.expired()) finish();
        });
    }
    return id;
}

std::int32_t SerialModem::lineMakeCall(LineHandle handle, CallHandle* callOut,
                                       const std::string& destAddress, std::uint32_t,
                                       const LineCallParams* params) {
    auto it = opens_.find(handle);
    if (it == opens_.end()) return LINEERR_INVALLINEHANDLE;
    if (!callOut) return LINEERR_INVALPOINTER;
    if (!(it->second.privileges & LINECALLPRIVILEGE_OWNER)) return LINEERR_INVALCALLPRIVILEGE;
    // There is one call at a time, and a DISCONNECTED one still takes the place until the
    // application drops it.
    if (call_) return LINEERR_CALLUNAVAIL;
    const std::uint32_t allowed =
        kVoiceModes | LINEMEDIAMODE_UNKNOWN | (probe_.fax ? LINEMEDIAMODE_G3FAX : 0);
    if (params && (params->mediaMode & ~allowed)) return LINEERR_INVALMEDIAMODE;
    // A fax call is dialled in class 1: its CONNECT is the far machine's answer.
    const bool fax = params && (params->mediaMode & LINEMEDIAMODE_G3FAX);
    // A number from outside must not carry another command (";" or CR) to the modem.
    if (!isDialable(destAddress)) return LINEERR_INVALADDRESS;
    if (!link_) return LINEERR_OPERATIONFAILED;
    Call c;
    c.handle = nextHandle_++;
    c.open = handle;
    c.serial = nextSerial_++;
    c.privilege = LINECALLPRIVILEGE_OWNER;
    c.outbound = true;
    c.fax = fax;
    c.dialString = destAddress;
    call_ = c;
    *callOut = c.handle;
    const Open o = it->second;
    // The reply goes out at once and says only that the request was taken up. How the call fares
    // follows as call states.
    std::int32_t id = nextRequest();
    reply(o.app, o.instance, id, 0);
    setCallState(LINECALLSTATE_DIALING, 0);

    // A leading P or T chooses pulse or tone and is cut off: "P123" is sent as ATDP123; and "123"
    // as ATDT123; with the semicolon. The semicolon returns the modem to command state after
    // dialling. A fax call goes without it, so that the modem carries on to the fax connection.
    std::string number = destAddress;
    bool pulse = !number.empty() && std::toupper(static_cast<unsigned char>(number[0])) == 'P';
    if (!number.empty() && (std::toupper(static_cast<unsigned char>(number[0])) == 'P' ||
                            std::toupper(static_cast<unsigned char>(number[0])) == 'T'))
        number.erase(0, 1);
    std::uint64_t serial = c.serial;
    std::weak_ptr<bool> weak = alive_;
    auto link = link_;
    Link::Cmd cmd;
    cmd.text = std::string(pulse ? "ATDP" : "ATDT") + number + (fax ? "" : ";");
    cmd.timeoutMs = config_.dialTimeoutMs;
    if (fax) {
        {
            std::lock_guard path(faxPath_->mu);
            faxPath_->link = std::make_shared<SerialFaxLink>(link, serial, probe_.ftm, probe_.frm);
        }
        // Init string, class and then the dial command have to be queued in this order. The lock
        // ends with this block, because submit() below takes it again.
        std::lock_guard lock(link->mu);
        link->faxSerial = serial;
        link->faxPending = true;
        if (!config_.faxSendInit.empty()) {
            Link::Cmd init;
            init.text = config_.faxSendInit;
            link->submitLocked(std::move(init));
        }
        Link::Cmd fclass;
        fclass.text = "AT+FCLASS=1";
        link->submitLocked(std::move(fclass));
        cmd.fax = true;
    }
    cmd.done = [this, weak, link, serial, fax](const Link::Reply& r) {
        clock().post([this, weak, link, serial, r, fax] {
            if (weak.expired() || link_ != link) return;
            if (!r.answered) {
                failed("no reply from " + config_.device);
                return;
            }
            if (!call_ || call_->serial != serial) return;
            if (fax && r.final.rfind("CONNECT", 0) == 0) {
                // The channel the session opens is the call's: the port carries it.
                port_->begin(serial);
                setCallState(LINECALLSTATE_CONNECTED, 0);
                return;
            }
            if (!fax && (r.final == "VCON" || r.final == "OK" || r.final.rfind("CONNECT", 0) == 0)) {
                setCallState(LINECALLSTATE_CONNECTED, 0);
                startStream();
                return;
            }
            // In a fax call NO CARRIER is read as no answer, since no fax machine was reached; in
            // a voice call the same result gives UNAVAIL.
            std::uint32_t mode = r.final == "BUSY"            ? LINEDISCONNECTMODE_BUSY
                                 : r.final == "NO DIALTONE" ||
                                         r.final == "NO DIAL TONE"
                                     ? LINEDISCONNECTMODE_NODIALTONE
                                 : r.final == "NO ANSWER" || (fax && r.final == "NO CARRIER")
                                     ? LINEDISCONNECTMODE_NOANSWER
                                     : LINEDISCONNECTMODE_UNAVAIL;
            call_->onHook = true;
            setCallState(LINECALLSTATE_DISCONNECTED, mode);
            hangUpModem({});
        });
    };
    link->submit(std::move(cmd));
    return id;
}

std::int32_t SerialModem::lineSetCallParams(CallHandle handle, std::uint32_t bearerMode,
                                            std::uint32_t, std::uint32_t, const LineDialParams*) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    const Open& o = opens_.at(c->open);
    std::int32_t id = nextRequest();
    reply(o.app, o.instance, id, 0);
    // Pass-through on an answered call hands it to fax: the modem answers it in class 1.
    if (bearerMode == LINEBEARERMODE_PASSTHROUGH && probe_.fax && !c->outbound &&
        c->state == LINECALLSTATE_CONNECTED && !c->onHook)
        startFaxAnswer();
    return id;
}

std::int32_t SerialModem::lineGenerateDigits(CallHandle handle, std::uint32_t digitMode,
                                             const std::string& digits, std::uint32_t duration) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
    if (digitMode != LINEDIGITMODE_DTMF) return LINEERR_INVALDIGITMODE;
    if (digits.find('!') != std::string::npos) return LINEERR_OPERATIONUNAVAIL; // no flash
    // The whole string is checked before a sample is made, so that a bad character in the middle
    // does not leave half of the digits playing.
    for (char ch : digits) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!isDtmf(u) && u != ',') return LINEERR_INVALPARAM;
    }
    // 0 gives the usual 100 ms; other lengths are held between 50 and 250, so 20 becomes 50 and
    // 400 becomes 250.
    int on = duration == 0 ? 100 : std::clamp<int>(static_cast<int>(duration), 50, 250);
    std::vector<std::int16_t> samples;
    for (char ch : digits) {
        if (ch == ',') {
            samples.insert(samples.end(), MediaPort::kRate, 0);
            continue;
        }
        auto t = renderDtmf(std::string(1, ch), on, on);
        samples.insert(samples.end(), t.begin(), t.end());
    }
    if (!link_) return LINEERR_OPERATIONFAILED;
    std::lock_guard lock(link_->mu);
    // Takes the place of digits still playing. takeFrame() mixes the samples into the outgoing
    // audio and raises GenerateDone at their end, from which onEvents makes LINE_GENERATE.
    link_->gen = std::move(samples);
    link_->genPos = 0;
    return 0;
}

std::int32_t SerialModem::lineMonitorDigits(CallHandle handle, std::uint32_t digitModes) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (digitModes & ~(LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND))
        return LINEERR_INVALDIGITMODE;
    // Replaces the earlier choice, so 0 turns the reports off. onDle reads it for each digit.
    c->monitoredDigits = digitModes;
    return 0;
}

std::int32_t SerialModem::lineMonitorMedia(CallHandle handle, std::uint32_t mediaModes) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    const std::uint32_t allowed =
        kVoiceModes | LINEMEDIAMODE_UNKNOWN | (probe_.fax ? LINEMEDIAMODE_G3FAX : 0);
    if (mediaModes & ~allowed) return LINEERR_INVALMEDIAMODE;
    // Of these modes, reportFaxTone() looks at G3FAX; the others are accepted and stored.
    c->monitoredMedia = mediaModes;
    return 0;
}

std::int32_t SerialModem::lineGetCallStatus(CallHandle handle, LineCallStatus* status) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (!status) return LINEERR_INVALPOINTER;
    *status = LineCallStatus{c->state, c->mode, c->privilege, 0};
    return 0;
}

std::int32_t SerialModem::lineGetCallInfo(CallHandle handle, LineCallInfo* info) {
    Call* c = call(handle);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (!info) return LINEERR_INVALPOINTER;
    *info = LineCallInfo{};
    info->line = c->open;
    info->bearerMode = LINEBEARERMODE_VOICE;
    info->mediaMode = c->fax ? LINEMEDIAMODE_G3FAX : LINEMEDIAMODE_INTERACTIVEVOICE;
    info->callStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED |
                       LINECALLSTATE_DIALING | LINECALLSTATE_CONNECTED |
                       LINECALLSTATE_DISCONNECTED;
    info->origin = c->outbound ? LINECALLORIGIN_OUTBOUND : LINECALLORIGIN_EXTERNAL;
    info->callerIDFlags = c->callerIDFlags;
    // The flags decide what is copied: with only LINECALLPARTYID_BLOCKED set, name and number stay
    // empty.
    if (c->callerIDFlags & LINECALLPARTYID_NAME) info->callerIDName = c->callerIDName;
    if (c->callerIDFlags & LINECALLPARTYID_ADDRESS) info->callerID = c->callerID;
    if (opens_.count(c->open)) info->appName = apps_[opens_[c->open].app].name;
    info->displayableAddress = c->dialString;
    return 0;
}

// =============================================================================================
// Phones: the modem's speakerphone, where it has one

std::int32_t SerialModem::phoneInitialize(PhoneApp* appOut, const std::string& appName,
                                          TapiCallback callback, std::uint32_t* numDevs) {
    if (!appOut || !numDevs || !callback) return PHONEERR_INVALPOINTER;
    // Phone applications share apps_ and the handle counter with lines. The phone flag tells them
    // apart, so that each shutdown refuses the other kind. The device count comes from probe_,
    // which lineOpen fills.
    App a;
    a.phone = true;
    a.name = appName;
    a.callback = std::make_shared<TapiCallback>(std::move(callback));
    std::uint32_t h = nextHandle_++;
    apps_[h] = a;
    *appOut = h;
    *numDevs = probe_.speakerphone ? 1 : 0;
    return 0;
}

std::int32_t SerialModem::phoneShutdown(PhoneApp app) {
    auto it = apps_.find(app);
    if (it == apps_.end() || !it->second.phone) return PHONEERR_INVALAPPHANDLE;
    // The phone closes with the application that opened it; another application's phone is left
    // alone.
    if (phone_ && phoneApp_ == app) phone_.reset();
    apps_.erase(it);
    return 0;
}

std::int32_t SerialModem::phoneNegotiateAPIVersion(PhoneApp app, std::uint32_t device,
                                                   std::uint32_t low, std::uint32_t high,
                                                   std::uint32_t* version) {
    if (!apps_.count(app)) return PHONEERR_INVALAPPHANDLE;
    if (device != 0 || !probe_.speakerphone) return PHONEERR_BADDEVICEID;
    if (!version) return PHONEERR_INVALPOINTER;
    if (low > high || high < kLowestVersion || low > kHighestVersion)
        return PHONEERR_INCOMPATIBLEAPIVERSION;
    *version = std::min(high, kHighestVersion);
    return 0;
}

std::int32_t SerialModem::phoneGetDevCaps(PhoneApp app, std::uint32_t device, std::uint32_t,
                                          PhoneCaps* caps) {
    if (!apps_.count(app)) return PHONEERR_INVALAPPHANDLE;
    if (device != 0 || !probe_.speakerphone) return PHONEERR_BADDEVICEID;
    if (!caps) return PHONEERR_INVALPOINTER;
    *caps = PhoneCaps{};
    caps->phoneName = lineName() + " Speakerphone";
    caps->hookSwitchDevs = PHONEHOOKSWITCHDEV_SPEAKER;
    caps->speakerHookSwitchModes = PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MICSPEAKER;
    return 0;
}

std::int32_t SerialModem::phoneOpen(PhoneApp app, std::uint32_t device, PhoneHandle* phone,
                                    std::uint32_t, std::uintptr_t instance, std::uint32_t) {
    if (!apps_.count(app)) return PHONEERR_INVALAPPHANDLE;
    if (device != 0 || !probe_.speakerphone) return PHONEERR_BADDEVICEID;
    if (!phone) return PHONEERR_INVALPOINTER;
    // One phone handle exists at a time, whichever application holds it.
    if (phone_) return PHONEERR_ALLOCATED;
    phone_ = nextHandle_++;
    phoneApp_ = app;
    phoneInstance_ = instance;
    *phone = *phone_;
    return 0;
}

std::int32_t SerialModem::phoneClose(PhoneHandle phone) {
    if (!phone_ || *phone_ != phone) return PHONEERR_INVALPHONEHANDLE;
    phone_.reset();
    return 0;
}

std::int32_t SerialModem::phoneSetHookSwitch(PhoneHandle phone, std::uint32_t hookSwitchDevs,
                                             std::uint32_t mode) {
    if (!phone_ || *phone_ != phone) return PHONEERR_INVALPHONEHANDLE;
    if (hookSwitchDevs != PHONEHOOKSWITCHDEV_SPEAKER) return PHONEERR_INVALHOOKSWITCHDEV;
    if (mode != PHONEHOOKSWITCHMODE_ONHOOK && mode != PHONEHOOKSWITCHMODE_MICSPEAKER)
        return PHONEERR_INVALHOOKSWITCHMODE;
    if (!link_) return PHONEERR_OPERATIONFAILED;
    std::int32_t id = nextRequest();
    std::weak_ptr<bool> weak = alive_;
    // Copied now, because the phone may be closed or opened by another application before the
    // modem answers, and the messages belong to the one that asked.
    PhoneApp app = phoneApp_;
    std::uintptr_t inst = phoneInstance_;
    PhoneHandle ph = phone;
    Link::Cmd cmd;
    // The speakerphone takes the line; on hook it goes back to the telephone line.
    cmd.text = mode == PHONEHOOKSWITCHMODE_MICSPEAKER ? "AT+VLS=6" : "AT+VLS=1";
    cmd.done = [this, weak, app, inst, ph, id, mode](const Link::Reply& r) {
        clock().post([this, weak, app, inst, ph, id, mode, r] {
            if (weak.expired()) return;
            // Only a plain OK changes hookSwitch_, so phoneGetStatus goes on giving the last
            // setting the modem confirmed. The application gets PHONE_REPLY ahead of PHONE_STATE.
            bool ok = r.answered && r.final == "OK";
            send(app, TapiMessage{PHONE_REPLY, 0, inst, id, ok ? 0 : PHONEERR_OPERATIONFAILED, 0});
            if (!ok) return;
            hookSwitch_ = mode;
            send(app, TapiMessage{PHONE_STATE, ph, inst, PHONESTATE_SPEAKERHOOKSWITCH, mode, 0});
        });
    };
    link_->submit(std::move(cmd));
    return id;
}

std::int32_t SerialModem::phoneGetStatus(PhoneHandle phone, PhoneStatus* status) {
    if (!phone_ || *phone_ != phone) return PHONEERR_INVALPHONEHANDLE;
    if (!status) return PHONEERR_INVALPOINTER;
    *status = PhoneStatus{hookSwitch_, 0x8000, 0x8000, apps_[phoneApp_].name};
    return 0;
}

std::int32_t SerialModem::phoneSetVolume(PhoneHandle phone, std::uint32_t, std::uint32_t) {
    // The handle is tested first, so that a wrong handle can be told from a missing control.
    if (!phone_ || *phone_ != phone) return PHONEERR_INVALPHONEHANDLE;
    return PHONEERR_INVALHOOKSWITCHDEV; // no volume control
}

std::int32_t SerialModem::phoneSetGain(PhoneHandle phone, std::uint32_t, std::uint32_t) {
    if (!phone_ || *phone_ != phone) return PHONEERR_INVALPHONEHANDLE;
    return PHONEERR_INVALHOOKSWITCHDEV; // no gain control
}

} // namespace platform::tapi
