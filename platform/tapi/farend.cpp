/*
 * Plays the other party on one line of a simulated modem: it rings, sends caller ID, keys, tones
 * and faxes, hangs up, and measures what the program sent back. Timed actions go through at(),
 * which runs them now or hands them to the modem's timers, and they read the line's state when
 * they run. That state is the modem's lines_ entry, where a caller is either waiting for the line
 * to open or present as call. Audio passes through the media port of the same entry.
 */
#include "platform/tapi/farend.h"

#include "platform/tapi/farfax.h"

#include "platform/clock.h"
#include "platform/tapi/simmedia.h"
#include "platform/tapi/simmodem.h"

#include <QMetaMethod>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::tapi {

namespace {
std::vector<std::int16_t> toneSamples(double hz, int ms, int peak) {
    // At 8000 samples a second 20 ms gives 160 samples; a zero or negative time gives none.
    std::size_t n = ms <= 0 ? 0 : static_cast<std::size_t>(ms) * MediaPort::kRate / 1000;
    std::vector<std::int16_t> out(n);
    peak = std::clamp(peak, 0, 32767);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>(
            std::lround(peak * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) /
                                        MediaPort::kRate)));
    return out;
}
} // namespace

// line is used as an index into the modem's lines_, so it must be a line the modem has.
FarEnd::FarEnd(SimModem& modem, int line) : modem_(modem), line_(line) {
    setObjectName(QStringLiteral("FarEnd%1").arg(line));
}

// A negative or past time runs fn at once, before at() returns. With the clock at 1000, when 1500
// waits 500 and when 900 does not wait. The delayed functions here capture this, so the FarEnd
// must live until they have run.
void FarEnd::at(qint64 when, std::function<void()> fn) {
    std::int64_t now = clock().ticks();
    if (when < 0 || when <= now)
        fn();
    else
        modem_.after(when - now, std::move(fn));
}

void FarEnd::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&FarEnd::heardAudio)) updateAudioReports();
}

void FarEnd::disconnectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&FarEnd::heardAudio)) updateAudioReports();
}

// Asks Qt afresh instead of switching the flag, because one receiver may leave while another still
// listens.
void FarEnd::updateAudioReports() {
    modem_.lines_[static_cast<std::size_t>(line_)].media->reportAudio =
        isSignalConnected(QMetaMethod::fromSignal(&FarEnd::heardAudio));
}

// Returns the call's serial, or 0 when the caller hears busy or the modem does not present the
// call. The serial lets a delayed action tell this caller from a later one.
std::uint64_t FarEnd::offerNow(uint privilege, const std::string& app, uint mediaMode) {
    auto& m = modem_;
    auto& l = m.lines_[static_cast<std::size_t>(line_)];
    const bool lineInUse = l.call && l.call->state != LINECALLSTATE_IDLE && l.call->open != 0;
    // The last caller hung up and the line is not on hook yet: the exchange rings the next one
    // as for a closed line, and the program opens the line again after its call.
    const bool lastCallerGone = lineInUse && (l.call->state & LINECALLSTATE_DISCONNECTED);
    if (l.waiting || (lineInUse && !lastCallerGone))
        return 0; // one call at a time: the caller hears busy
    SimModem::Call c;
    c.serial = m.nextSerial_++;
    c.privilege = privilege;
    c.mediaMode = mediaMode;
    c.appName = app;
    if (lastCallerGone || !m.openForLine(line_)) {
        // The exchange rings a line nobody has open; the call is offered once it opens.
        l.waiting = c;
        return c.serial;
    }
    // c has been moved from by then, so the serial is read from the line's call.
    return m.present(line_, std::move(c)) ? l.call->serial : 0;
}

void FarEnd::offer(uint privilege, const QString& appName, uint mediaMode, qint64 when) {
    std::string app = appName.toStdString();
    at(when, [this, privilege, app, mediaMode] { offerNow(privilege, app, mediaMode); });
}

void FarEnd::ringIn(const QByteArray& name, const QByteArray& number, const QList<int>& gapsMs,
                    qint64 when) {
    std::string n = name.toStdString(), num = number.toStdString();
    std::vector<int> gaps(gapsMs.begin(), gapsMs.end());
    at(when, [this, n, num, gaps] {
        const std::uint64_t caller =
            offerNow(LINECALLPRIVILEGE_OWNER, std::string(), LINEMEDIAMODE_INTERACTIVEVOICE);
        if (caller == 0) return;
        if (!n.empty() || !num.empty())
            callerId(QByteArray::fromStdString(n), QByteArray::fromStdString(num));
        // The caller's rings go on until the call is answered or ends; a line that is not open
        // does not hear them, and a caller whose last ring found it closed gives up.
        auto ringOnce = [this, caller](bool last) {
            // Matches the serial, so rings left over from this caller never sound for a later one.
            auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
            if (l.waiting && l.waiting->serial == caller) {
                if (last) l.waiting.reset();
                return;
            }
            if (l.call && l.call->serial == caller && l.call->open != 0 &&
                (l.call->state & (LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED)))
                ring();
        };
        // Without gaps the first ring is also the last.
        ringOnce(gaps.empty());
        std::int64_t t = 0;
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            // Gaps add up from the first ring: 2000 and 4000 ring at 0, 2000 and 6000. A negative
            // gap counts as 0.
            t += std::max(gaps[i], 0);
            const bool last = i + 1 == gaps.size();
            modem_.after(t, [ringOnce, last] { ringOnce(last); });
        }
    });
}

void FarEnd::ring(qint64 when) {
    at(when, [this] {
        auto& m = modem_;
        auto& l = m.lines_[static_cast<std::size_t>(line_)];
        int count = 0;
        // The count sent is the one before this ring, so a call's first ring carries 0; without a
        // live call it stays 0.
        if (l.call && l.call->state != LINECALLSTATE_IDLE) count = l.call->rings++;
        for (const auto& [h, o] : m.opens_)
            if (o.line == line_ && (o.lineStates & LINEDEVSTATE_RINGING))
                m.sendToOpen(o, LINE_LINEDEVSTATE, o.handle, LINEDEVSTATE_RINGING, 1, count);
    });
}

void FarEnd::rings(int count, int intervalMs, qint64 when) {
    // The times are reckoned from one start: three rings 2000 apart from 1000 come at 1000, 3000
    // and 5000.
    std::int64_t start = when < 0 ? clock().ticks() : when;
    for (int i = 0; i < count; ++i)
        ring(start + std::int64_t{i} * intervalMs);
}

void FarEnd::ringCadence(const QList<int>& gapsMs, qint64 when) {
    std::int64_t t = when < 0 ? clock().ticks() : when;
    ring(t);
    // One ring more than there are gaps: 500 and 3000 from 0 ring at 0, 500 and 3500.
    for (int gap : gapsMs) {
        t += gap;
        ring(t);
    }
}

void FarEnd::callerId(const QByteArray& name, const QByteArray& number, uint flags, qint64 when) {
    std::string n = name.toStdString(), num = number.toStdString();
    at(when, [this, n, num, flags] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        // A waiting call has not been presented to a program, so the details are stored with it
        // and no message is sent.
        if (l.waiting) {
            l.waiting->callerIDFlags = flags;
            l.waiting->callerIDName = n;
            l.waiting->callerID = num;
            l.waiting->infoError = 0;
            return;
        }
        if (!l.call || l.call->state == LINECALLSTATE_IDLE) return;
        l.call->callerIDFlags = flags;
        l.call->callerIDName = n;
        l.call->callerID = num;
        l.call->infoError = 0;
        if (auto* o = modem_.open(l.call->open))
            modem_.sendToOpen(*o, LINE_CALLINFO, l.call->handle, LINECALLINFOSTATE_CALLERID, 0, 0);
    });
}

void FarEnd::callerIdUnreadable(int code, qint64 when) {
    at(when, [this, code] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        if (l.waiting) {
            // TAPI's error codes are negative, so zero or a positive code is replaced; 0 in
            // infoError is what callerId stores for readable details.
            l.waiting->infoError = code < 0 ? code : LINEERR_OPERATIONFAILED;
            return;
        }
        if (!l.call || l.call->state == LINECALLSTATE_IDLE) return;
        l.call->infoError = code < 0 ? code : LINEERR_OPERATIONFAILED;
        if (auto* o = modem_.open(l.call->open))
            modem_.sendToOpen(*o, LINE_CALLINFO, l.call->handle, LINECALLINFOSTATE_CALLERID, 0, 0);
    });
}

// Changes the call's own media mode and announces it, unlike mediaReport, which leaves the mode
// alone and sends only when the call's media is monitored.
void FarEnd::mediaChange(uint mediaMode, qint64 when) {
    at(when, [this, mediaMode] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        if (l.waiting) {
            l.waiting->mediaMode = mediaMode;
            return;
        }
        if (!l.call || l.call->state == LINECALLSTATE_IDLE) return;
        l.call->mediaMode = mediaMode;
        if (auto* o = modem_.open(l.call->open))
            modem_.sendToOpen(*o, LINE_CALLINFO, l.call->handle, LINECALLINFOSTATE_MEDIAMODE, 0, 0);
    });
}

void FarEnd::mediaReport(uint mediaMode, qint64 when) {
    at(when, [this, mediaMode] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        if (!l.call || l.call->state == LINECALLSTATE_IDLE || l.call->monitoredMedia == 0) return;
        if (auto* o = modem_.open(l.call->open))
            modem_.sendToOpen(*o, LINE_MONITORMEDIA, l.call->handle, mediaMode, 0, clock().ticks());
    });
}

void FarEnd::keys(const QString& digits, int mode, int onMs, int offMs, qint64 when) {
    std::string d = digits.toStdString();
    onMs = std::max(onMs, 0);
    offMs = std::max(offMs, 0);
    if (mode == KeysAsEvents) {
        std::int64_t start = when < 0 ? clock().ticks() : when;
        for (std::size_t i = 0; i < d.size(); ++i) {
            char digit = d[i];
            // A digit is reported at the end of its key press: with onMs 100, offMs 50 and start 0
            // the digits of "12" arrive at 100 and 250.
            std::int64_t t = start + static_cast<std::int64_t>(i) * (onMs + offMs) + onMs;
            at(t, [this, digit] { modem_.deliverKey(line_, digit); });
        }
        return;
    }
    // The other modes queue the whole string in the media port, which is told whether the mode is
    // KeysInband.
    at(when, [this, d, mode, onMs, offMs] {
        modem_.lines_[static_cast<std::size_t>(line_)].media->appendKeys(d, onMs, offMs,
                                                                         mode == KeysInband);
    });
}

void FarEnd::setCallState(uint state, uint mode, uint privilege, qint64 when) {
    at(when, [this, state, mode, privilege] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        if (!l.call || l.call->open == 0) return;
        modem_.setCallState(line_, state, mode, privilege);
    });
}

void FarEnd::hangUp(uint disconnectMode, qint64 when) {
    at(when, [this, disconnectMode] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        if (l.waiting) {
            l.waiting.reset(); // the caller gave up before the line opened
            return;
        }
        // A call that is already disconnected or idle is left alone, so a second hang-up sends no
        // second disconnect.
        if (!l.call || l.call->open == 0 || l.call->state == LINECALLSTATE_IDLE ||
            l.call->state == LINECALLSTATE_DISCONNECTED)
            return;
        // The call's pending timers are cancelled before the state changes, so none of them fires
        // on a call that has been disconnected.
        for (auto h : l.call->timers)
            modem_.cancelTimer(h);
        l.call->timers.clear();
        modem_.setCallState(line_, LINECALLSTATE_DISCONNECTED, disconnectMode, 0);
    });
}

void FarEnd::closeLine(qint64 when) {
    at(when, [this] {
        // Handles are gathered first, because closeOpen may change opens_ while it is being
        // walked.
        std::vector<LineHandle> mine;
        for (const auto& [h, o] : modem_.opens_)
            if (o.line == line_) mine.push_back(h);
        for (auto h : mine)
            modem_.closeOpen(h, true);
    });
}

// Goes to the line applications and skips the phone ones; the device is 0 because the message
// concerns TAPI as a whole, not one line.
void FarEnd::reinit(qint64 when) {
    at(when, [this] {
        for (const auto& [h, a] : modem_.apps_)
            if (!a.phone)
                modem_.send(h, 0, TapiMessage{LINE_LINEDEVSTATE, 0, 0, LINEDEVSTATE_REINIT, 0, 0});
    });
}

void FarEnd::rawMessage(uint msg, qint64 p1, qint64 p2, qint64 p3, bool toCall, qint64 when) {
    at(when, [this, msg, p1, p2, p3, toCall] {
        auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
        // With toCall but no open call, the message goes to the line's open handle instead.
        if (toCall && l.call && l.call->open != 0) {
            if (auto* o = modem_.open(l.call->open))
                modem_.sendToOpen(*o, msg, l.call->handle, p1, p2, p3);
        } else if (auto* o = modem_.openForLine(line_)) {
            modem_.sendToOpen(*o, msg, o->handle, p1, p2, p3);
        }
    });
}

void FarEnd::rawPhoneMessage(uint msg, qint64 p1, qint64 p2, qint64 p3, qint64 when) {
    at(when, [this, msg, p1, p2, p3] { modem_.sendToPhone(line_, msg, p1, p2, p3); });
}

// Takes effect at once, not through at(). The script is created on first use and shared with
// scriptState, so the two may be called in either order.
void FarEnd::scriptReply(int result, qint64 delayMs) {
    auto& s = modem_.lines_[static_cast<std::size_t>(line_)].script;
    if (!s) s.emplace();
    s->replyResult = result;
    s->replyDelay = std::max<qint64>(0, delayMs);
}

void FarEnd::scriptState(qint64 afterMs, uint state, uint mode) {
    auto& s = modem_.lines_[static_cast<std::size_t>(line_)].script;
    if (!s) s.emplace();
    s->steps.push_back({std::max<qint64>(0, afterMs), state, mode});
}

void FarEnd::sendTone(double hz, int ms, int peak, qint64 when) {
    at(when, [this, hz, ms, peak] {
        modem_.lines_[static_cast<std::size_t>(line_)].media->appendFar(toneSamples(hz, ms, peak));
    });
}

void FarEnd::sendSilence(int ms, qint64 when) {
    at(when, [this, ms] {
        modem_.lines_[static_cast<std::size_t>(line_)].media->appendFar(
            std::vector<std::int16_t>(ms <= 0 ? 0 : std::size_t(ms) * MediaPort::kRate / 1000, 0));
    });
}

void FarEnd::sendNoise(int peak, int ms, qint64 when) {
    at(when, [this, peak, ms] {
        std::size_t n = ms <= 0 ? 0 : std::size_t(ms) * MediaPort::kRate / 1000;
        std::vector<std::int16_t> out(n);
        int p = std::clamp(peak, 0, 32767);
        // The seed depends only on the length, so the same call gives the same noise in each run.
        std::uint32_t state = 0x12345678u ^ static_cast<std::uint32_t>(n);
        for (auto& s : out) {
            state = state * 1664525u + 1013904223u;
            // Maps the number to -p..p: for p 100 the remainder by 201 is 0 to 200, less 100. The
            // upper 16 bits are used because the low bits of a multiply-and-add generator repeat
            // quickly. At p 32767 the range still fits 16 bits.
            int v = static_cast<int>((state >> 16) % static_cast<std::uint32_t>(2 * p + 1)) - p;
            s = static_cast<std::int16_t>(v);
        }
        modem_.lines_[static_cast<std::size_t>(line_)].media->appendFar(out);
    });
}

void FarEnd::sendSamples(const QList<qint16>& samples, qint64 when) {
    std::vector<std::int16_t> v(samples.begin(), samples.end());
    at(when, [this, v] { modem_.lines_[static_cast<std::size_t>(line_)].media->appendFar(v); });
}

void FarEnd::startFax(bool sending, const std::string& file) {
    fax_ = std::make_shared<FarFax>(sending, file);
    // The media port's callback holds only a weak pointer, so it does not keep the machine alive;
    // once the machine is gone the callback writes silence.
    std::weak_ptr<FarFax> weak = fax_;
    modem_.lines_[static_cast<std::size_t>(line_)].media->setFarMachine(
        [weak](const std::int16_t* heard, std::int16_t* out, std::size_t count) {
            if (auto f = weak.lock())
                f->process(heard, out, count);
            else
                std::fill(out, out + count, std::int16_t{0});
        });
}

void FarEnd::sendFax(const std::string& file) { startFax(true, file); }
void FarEnd::receiveFax(const std::string& file) { startFax(false, file); }

// Drops the result with the machine, so faxResult must be read before this.
void FarEnd::stopFax() {
    modem_.lines_[static_cast<std::size_t>(line_)].media->setFarMachine(nullptr);
    fax_.reset();
}

FarFaxResult FarEnd::faxResult() const { return fax_ ? fax_->result() : FarFaxResult{}; }

void FarEnd::sendPeak(int peak, int ms, qint64 when) {
    // 500 Hz at 8000 Hz puts a sample on every crest, so the peak is reached exactly.
    sendTone(500.0, ms, peak, when);
}

bool FarEnd::waiting() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].waiting.has_value();
}

// A copy taken at this moment; later changes to the call do not reach it. A call in the idle state
// is still returned while the line holds it.
std::optional<SimCallView> FarEnd::call() const {
    const auto& c = modem_.lines_[static_cast<std::size_t>(line_)].call;
    if (!c) return std::nullopt;
    SimCallView v;
    v.handle = c->handle;
    v.state = c->state;
    v.mode = c->mode;
    v.privilege = c->privilege;
    v.mediaMode = c->mediaMode;
    v.bearerMode = c->bearerMode;
    v.monitoredDigits = c->monitoredDigits;
    v.monitoredMedia = c->monitoredMedia;
    v.outbound = c->outbound;
    v.dialString = c->dialString;
    v.params = c->params;
    return v;
}

SimPhoneView FarEnd::phone() const {
    const auto& l = modem_.lines_[static_cast<std::size_t>(line_)];
    return SimPhoneView{l.phoneOpen.has_value(), l.hookSwitch, l.volume, l.gain};
}

std::vector<DigitRecord> FarEnd::generated() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].media->generated();
}

std::vector<HeardDigit> FarEnd::heardDigits() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].media->heard();
}

std::vector<HeardDigit> FarEnd::detectedDigits() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].media->detected();
}

std::vector<std::int16_t> FarEnd::sentAudio() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].media->sent();
}

std::int64_t FarEnd::sentAudioStart() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].media->sentStart();
}

// Gives the share of the window's energy at hz, from 0 to 1, with the Goertzel recurrence, which
// finds one frequency without a full transform. A start below 0 counts as nothing sent.
double FarEnd::toneShare(double hz, std::int64_t fromMs, std::int64_t toMs) const {
    auto samples = sentAudio();
    std::int64_t start = sentAudioStart();
    if (start < 0 || toMs <= fromMs) return 0.0;
    auto index = [&](std::int64_t ms) {
        // Turns a clock time into a sample index held inside the recording: with start 1000 and
        // 8000 samples a second, 1100 gives 800.
        std::int64_t i = (ms - start) * MediaPort::kRate / 1000;
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(i, 0, std::int64_t(samples.size())));
    };
    std::size_t a = index(fromMs), b = index(toMs);
    if (b <= a) return 0.0;
    double w = 2.0 * std::numbers::pi * hz / MediaPort::kRate;
    double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = a; i < b; ++i) {
        double x = samples[i];
        double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    if (energy <= 0) return 0.0;
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2; // |X(hz)|^2
    double n = static_cast<double>(b - a);
    // For a pure tone of amplitude A over n samples, power is (n*A/2)^2 and energy n*A^2/2, so the
    // result is 1: n 800 and A 1000 give 2 * 1.6e11 / (800 * 4e8). Two equally strong tones give
    // about 0.5 each. A window that cuts a cycle can stray a little, hence the clamp.
    return std::clamp(2.0 * power / (n * energy), 0.0, 1.0);
}

bool FarEnd::heardTone(double hz, std::int64_t fromMs, std::int64_t toMs) const {
    auto samples = sentAudio();
    std::int64_t start = sentAudioStart();
    if (start < 0) return false;
    // The window is cut to what was recorded; if nothing is left the answer is false.
    std::int64_t a = std::max<std::int64_t>(0, (fromMs - start) * MediaPort::kRate / 1000);
    std::int64_t b = std::min<std::int64_t>(std::int64_t(samples.size()),
                                            (toMs - start) * MediaPort::kRate / 1000);
    if (b <= a) return false;
    double energy = 0;
    for (std::int64_t i = a; i < b; ++i)
        energy += double(samples[std::size_t(i)]) * samples[std::size_t(i)];
    double rms = std::sqrt(energy / double(b - a));
    // The level is tested as well because a share says nothing about loudness: a sine of peak 100
    // has an rms near 71 and fails, one of peak 200 has about 141 and passes. The tone must then
    // hold at least half of the energy.
    return rms >= 100.0 && toneShare(hz, fromMs, toMs) >= 0.5;
}

std::vector<std::string> FarEnd::dialedStrings() const {
    return modem_.lines_[static_cast<std::size_t>(line_)].dialed;
}

} // namespace platform::tapi
