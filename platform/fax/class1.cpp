/*
 * Carries a fax call between spandsp's T.30 engine and a Class 1 modem. The engine's callbacks
 * send nothing to the modem: they record the wanted transmit and receive and queue frames. step()
 * feeds in the modem's bytes, then drive() compares those wishes with the modem's state and issues
 * the next command, frame or stretch of data. While a result is outstanding the state is Waiting
 * and drive() does nothing; onResult() moves it on. Finished sends are counted in steps_, and
 * reportSteps() passes them to the engine, whose callbacks may then set the next wish.
 */
#include "platform/fax/class1.h"

#include "platform/tapi/faxmodem.h"
#include "platform/text.h"

#include <spandsp.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace platform::fax {

namespace {
constexpr char DLE = 0x10;
constexpr char ETX = 0x03;
constexpr char CAN = 0x18;
constexpr std::size_t kMaxLine = 256;
constexpr std::size_t kMaxFrame = 300;   // a V.21 frame with its check sequence
constexpr int kLeadMs = 300;             // image data sent ahead of the line
constexpr std::size_t kMaxPending = 2048; // bytes waiting for the modem
constexpr int kAnswerMs = 10000;         // a command the modem answers at once
constexpr int kRetryMs = 100;
constexpr std::size_t kEcmPreamble = 32; // flag octets            // before a receive that found nothing is asked again

// Each run of digits is a number and any other character separates, so "3,24,48" gives 3, 24 and
// 48, while "24-48" gives just its two ends. Runs of more than four digits are dropped, which also
// keeps stoi within range.
std::set<int> numbers(const std::string& list) {
    std::set<int> out;
    std::string token;
    auto flush = [&] {
        if (token.empty() || token.size() > 4) {
            token.clear();
            return;
        }
        out.insert(std::stoi(token));
        token.clear();
    };
    for (char c : list) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            token += c;
        else
            flush();
    }
    // The last number has no separator after it to store it.
    flush();
    return out;
}

// Doubles each DLE so that data can't be mistaken for the DLE ETX that ends a stream: 41 10
// becomes 41 10 10. The end mark is left to the callers, as sendData() shields one stream in
// several pieces.
std::string shield(const std::uint8_t* data, std::size_t n) {
    std::string out;
    out.reserve(n + n / 16 + 2);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<char>(data[i]);
        out += c;
        if (c == DLE) out += DLE;
    }
    return out;
}

} // namespace

int Class1Modems(const std::string& transmitList, const std::string& receiveList) {
    const std::set<int> t = numbers(transmitList), r = numbers(receiveList);
    auto both = [&](std::initializer_list<int> codes) {
        return std::all_of(codes.begin(), codes.end(),
                           [&](int c) { return t.count(c) && r.count(c); });
    };
    // The engine steps down through a family's rates, so a family counts only when whole.
    int modems = 0;
    if (both({24, 48})) modems |= T30_SUPPORT_V27TER;
    if (both({72, 96})) modems |= T30_SUPPORT_V29;
    // V.17 has a long and a short training code for each of its four rates, hence eight.
    if (both({73, 74, 97, 98, 121, 122, 145, 146})) modems |= T30_SUPPORT_V17;
    return modems;
}

// A result of 0 makes drive() end the call. Only V.17 has separate short training codes, one above
// the long ones: 14400 gives 145, or 146 with shortTrain. The other families ignore the flag.
int Class1ModulationCode(int t30Modem, int bitRate, bool shortTrain) {
    switch (t30Modem) {
    case T30_MODEM_V27TER:
        return bitRate == 2400 ? 24 : bitRate == 4800 ? 48 : 0;
    case T30_MODEM_V29:
        return bitRate == 7200 ? 72 : bitRate == 9600 ? 96 : 0;
    case T30_MODEM_V17: {
        const int base = bitRate == 7200    ? 73
                         : bitRate == 9600  ? 97
                         : bitRate == 12000 ? 121
                         : bitRate == 14400 ? 145
                                            : 0;
        return base == 0 ? 0 : base + (shortTrain ? 1 : 0);
    }
    default:
        return 0;
    }
}

Class1FrontEnd::Class1FrontEnd(bool calling, std::shared_ptr<tapi::FaxModemLink> link)
    : link_(std::move(link)) {
    // The call's CONNECT left the modem in V.21 HDLC: receiving for a caller, sending for the
    // answerer (its CED went out with the answer).
    modem_ = calling ? Modem::HdlcRx : Modem::HdlcTx;
    ecmTx_ = hdlc_tx_init(nullptr, 0, 2, 0, &Class1FrontEnd::onEcmUnderflow, this);
    t30_ = t30_init(nullptr, calling ? 1 : 0, &Class1FrontEnd::onSetRx, this,
                    &Class1FrontEnd::onSetTx, this, &Class1FrontEnd::onSendHdlc, this);
    // Deframed ECM frames go from the receiver straight to the engine, so the engine must exist
    // first. The 1 has frames with a bad check sequence reported too.
    if (t30_) ecmRx_ = hdlc_rx_init(nullptr, 0, 1, 5, &t30_hdlc_accept, t30_);
    // A null t30_ is the one sign of a failed start, and step() then returns at once. Whichever
    // framers were made are left for the destructor.
    if (!t30_ || !ecmTx_ || !ecmRx_) {
        if (t30_) t30_free(t30_);
        t30_ = nullptr;
    }
}

Class1FrontEnd::~Class1FrontEnd() {
    if (t30_) t30_free(t30_);
    if (ecmTx_) hdlc_tx_free(ecmTx_);
    if (ecmRx_) hdlc_rx_free(ecmRx_);
}

// --- The engine's side: these only note what it wants; step() does it -----------------------

void Class1FrontEnd::onSetRx(void* user, int type, int rate, int shortTrain, int hdlc) {
    auto* self = static_cast<Class1FrontEnd*>(user);
    // The modem has nothing to receive in these states, so they are folded into NONE and drive()
    // needs to test only that.
    if (type == T30_MODEM_CNG || type == T30_MODEM_CED || type == T30_MODEM_DONE)
        type = T30_MODEM_NONE;
    self->rx_ = Want{type, rate, shortTrain != 0, hdlc != 0};
}

void Class1FrontEnd::onSetTx(void* user, int type, int rate, int shortTrain, int hdlc) {
    auto* self = static_cast<Class1FrontEnd*>(user);
    // An end mark belongs to the transmit before this one; left set, it would cut the new one
    // short.
    self->hdlcEnd_ = false;
    switch (type) {
    case T30_MODEM_CED:
        // Sent by the modem as it answered.
        ++self->steps_;
        self->tx_ = {};
        self->txDue_ = false;
        return;
    case T30_MODEM_CNG: // sent by the modem as it dialled
    case T30_MODEM_NONE:
    case T30_MODEM_DONE:
        self->tx_ = {};
        self->txDue_ = false;
        return;
    default:
        break;
    }
    self->tx_ = Want{type, rate, shortTrain != 0, hdlc != 0};
    self->txDue_ = true;
    // Frames the engine gave before this (queued until the far carrier ended) are this
    // transmit's: an ECM block's first frame goes to the framer.
    if (hdlc && type != T30_MODEM_V21 && type != T30_MODEM_PAUSE) {
        for (const auto& f : self->frames_)
            hdlc_tx_frame(self->ecmTx_, f.data(), f.size());
        self->frames_.clear();
        self->leadSilence_ = true;
    } else if (type != T30_MODEM_V21 && type != T30_MODEM_PAUSE) {
        self->leadSilence_ = true;
    }
}

void Class1FrontEnd::onSendHdlc(void* user, const std::uint8_t* msg, int len) {
    auto* self = static_cast<Class1FrontEnd*>(user);
    // An empty message is the engine's mark that no more frames follow. drive() or sendData() acts
    // on it once the queued frames are out.
    if (len <= 0 || !msg) {
        self->hdlcEnd_ = true;
        return;
    }
    // A frame may come before the transmit it belongs to (the engine waits for the far carrier
    // to end); only an ECM block's frames follow their own high-speed transmit.
    const bool ecm = self->tx_.hdlc && self->tx_.type != T30_MODEM_V21 &&
                     self->tx_.type != T30_MODEM_PAUSE;
    if (ecm)
        hdlc_tx_frame(self->ecmTx_, msg, static_cast<std::size_t>(len));
    else
        self->frames_.emplace_back(msg, msg + len);
}

// The framer calls this from inside hdlc_tx_get() when it runs out of frame data. The step is only
// counted here; reporting it at once would let the engine add a frame while the framer is still
// running. sendData() reports it after the call returns.
void Class1FrontEnd::onEcmUnderflow(void* user) {
    ++static_cast<Class1FrontEnd*>(user)->steps_;
}

// --- The modem's side --------------------------------------------------------------------------

void Class1FrontEnd::step(int elapsedMs) {
    if (!t30_ || ended_) return;
    now_ += elapsedMs;
    if (!link_ || !link_->isOpen()) {
        fail();
        return;
    }
    feed(link_->read());
    // A reported step can make the engine ask for more, and drive() can finish a step without the
    // modem, so the two alternate until no step is left. The bound keeps one call from running on
    // without end; steps left over are reported later.
    for (int i = 0; i < 64 && !ended_; ++i) {
        drive();
        if (steps_ == 0) break;
        reportSteps();
    }
    if (ended_) return;
    // Frh and Frm wait for the far end's carrier, which may take any time, so the engine's own
    // timers limit them. The other waits concern the modem alone and get kAnswerMs.
    if (modem_ == Modem::Waiting && wait_ != Wait::Frh && wait_ != Wait::Frm &&
        now_ - waitSince_ > kAnswerMs) {
        fail(); // the modem stopped answering
        return;
    }
    // The engine counts time in samples at 8000 a second, 8 to the millisecond: 20 ms is 160. A
    // timer that runs out may ask for a new transmit or receive, so the loop below acts on it in
    // this same call.
    t30_timer_update(t30_, elapsedMs * 8);
    for (int i = 0; i < 64 && !ended_; ++i) {
        drive();
        if (steps_ == 0) break;
        reportSteps();
    }
}

void Class1FrontEnd::reportSteps() {
    while (steps_ > 0 && !ended_) {
        // Lowered before the call, because the engine's callbacks can raise it again from inside.
        --steps_;
        t30_front_end_status(t30_, T30_FRONT_END_SEND_STEP_COMPLETE);
    }
}

void Class1FrontEnd::fail() {
    if (ended_) return;
    // Set before t30_terminate(), so that whatever the engine still asks for is not acted on and a
    // second failure does nothing.
    ended_ = true;
    if (t30_) t30_terminate(t30_);
}

void Class1FrontEnd::command(const std::string& text, Wait wait) {
    commands_.push_back(text);
    link_->write(text + "\r");
    modem_ = Modem::Waiting;
    wait_ = wait;
    waitSince_ = now_;
    line_.clear();
}

void Class1FrontEnd::abortReceive() {
    // Any character ends a receive; the modem answers OK.
    link_->write(std::string(1, CAN));
    modem_ = Modem::Waiting;
    wait_ = Wait::Abort;
    waitSince_ = now_;
    dle_ = false;
    line_.clear();
}

void Class1FrontEnd::flushRx() {
    if (rxData_.empty()) return;
    t30_non_ecm_put_chunk(t30_, rxData_.data(), static_cast<int>(rxData_.size()));
    rxData_.clear();
}

void Class1FrontEnd::feed(const std::string& bytes) {
    for (char c : bytes) {
        if (ended_) return;
        // The state is tested anew for each byte, since one read can hold a CONNECT line, the
        // data, its DLE ETX and the result after it.
        if (modem_ == Modem::HdlcRx || modem_ == Modem::DataRx) {
            // onResult() runs at the CR, so the LF of "CONNECT\r\n" arrives when the state is
            // already a receive and would become the first data byte. Only the first byte is
            // checked, so a later 0x0a is kept as data.
            if (skipLf_) {
                skipLf_ = false;
                if (c == '\n') continue; // the end of the CONNECT line
            }
            bool data = false;
            // After a DLE, a second one stands for a single data byte 0x10 and ETX ends the
            // stream. With any other byte the pair is dropped.
            if (dle_) {
                dle_ = false;
                if (c == DLE) {
                    data = true;
                } else if (c == ETX) {
                    onFrameEnd();
                    continue;
                }
            } else if (c == DLE) {
                dle_ = true;
            } else {
                data = true;
            }
            if (!data) continue;
            const auto b = static_cast<std::uint8_t>(c);
            if (modem_ == Modem::HdlcRx) {
                // Bytes beyond the limit are dropped, but the loop still watches for the end mark.
                if (rxFrame_.size() < kMaxFrame) rxFrame_.push_back(b);
            } else if (dataRxHdlc_) {
                // The modem puts the first bit on the line lowest in a byte, while the deframer
                // takes it from the top: 0x01 becomes 0x80.
                hdlc_rx_put_byte(ecmRx_, bit_reverse8(b));
            } else {
                rxData_.push_back(b);
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\n' && skipLf_) {
                skipLf_ = false;
                continue;
            }
            // CR, LF or CR LF each end one line; the LF of a pair is skipped by the test above.
            skipLf_ = c == '\r';
            const std::string line = platform::text::trim(line_, platform::text::kBlanks);
            line_.clear();
            if (!line.empty()) onResult(line);
            continue;
        }
        skipLf_ = false;
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && line_.size() < kMaxLine)
            line_ += c;
    }
    if (modem_ == Modem::DataRx && !dataRxHdlc_) flushRx();
}

// The stream is over but its result line is still to come. An HDLC frame is held back, because
// that line tells whether its check sequence was right. Image data is flushed now, so that it
// reaches the engine before the carrier-down that RxEnd reports.
void Class1FrontEnd::onFrameEnd() {
    if (modem_ == Modem::HdlcRx) {
        modem_ = Modem::Waiting;
        wait_ = Wait::FrameResult;
    } else {
        flushRx();
        modem_ = Modem::Waiting;
        wait_ = Wait::RxEnd;
    }
    waitSince_ = now_;
    line_.clear();
}

void Class1FrontEnd::onResult(const std::string& line) {
    if (modem_ != Modem::Waiting) return; // an unasked line (NO CARRIER after a drop): the engine's timers deal with it
    // A prefix match, so a CONNECT with something after it counts as well.
    const bool connect = line.rfind("CONNECT", 0) == 0;
    const bool ok = line == "OK";
    const bool error = line == "ERROR";
    const bool noCarrier = line == "NO CARRIER";
    const bool fcerror = line == "+FCERROR" || line == "+F4";
    if (!connect && !ok && !error && !noCarrier && !fcerror) return; // echo or noise
    switch (wait_) {
    case Wait::Fth:
        if (!connect) return fail();
        modem_ = Modem::HdlcTx;
        break;
    case Wait::Ftm:
        if (!connect) return fail();
        modem_ = Modem::DataTx;
        dataStart_ = now_;
        dataSent_ = 0;
        if (dataTxHdlc_) {
            // Flags ahead of the block, for the far receiver to find the framing.
            link_->write(std::string(kEcmPreamble, '\x7e'));
            // Counted as sent, because the flags take line time too and sendData() paces by this
            // total.
            dataSent_ = kEcmPreamble;
        }
        break;
    case Wait::Fts:
        if (!ok) return fail();
        modem_ = Modem::Command;
        ++steps_;
        break;
    // This silence was added by drive(), not asked for by the engine, so no step is counted as it
    // is for Fts.
    case Wait::FtsLead:
        if (!ok) return fail();
        modem_ = Modem::Command;
        break;
    case Wait::Frame:
        // CONNECT means the modem keeps the carrier and wants another frame; OK means it ended the
        // carrier after a final frame. The frame has gone out in both cases.
        if (connect) {
            modem_ = Modem::HdlcTx;
        } else if (ok) {
            modem_ = Modem::Command;
        } else {
            return fail();
        }
        ++steps_;
        break;
    case Wait::TxEnd:
        if (!ok) return fail();
        modem_ = Modem::Command;
        ++steps_;
        break;
    case Wait::Frh:
        if (connect) {
            modem_ = Modem::HdlcRx;
            rxFrame_.clear();
            dle_ = false;
            // A null buffer marks the length as a status code. The engine must see the carrier and
            // the framing before the first frame.
            t30_hdlc_accept(t30_, nullptr, SIG_STATUS_CARRIER_UP, 1);
            t30_hdlc_accept(t30_, nullptr, SIG_STATUS_FRAMING_OK, 1);
        } else {
            modem_ = Modem::Command;
            // The engine isn't told of an empty receive; its timers decide when to give up. The
            // pause keeps the modem from being asked again in a tight loop.
            retryAt_ = now_ + kRetryMs;
        }
        break;
    case Wait::Frm:
        if (connect) {
            modem_ = Modem::DataRx;
            dle_ = false;
            rxData_.clear();
            if (dataRxHdlc_)
                hdlc_rx_put_bit(ecmRx_, SIG_STATUS_TRAINING_SUCCEEDED);
            else
                t30_non_ecm_put_bit(t30_, SIG_STATUS_TRAINING_SUCCEEDED);
        } else {
            // +FCERROR: the far end sends V.21 instead (it gave up on the training and
            // repeats its command); that frame comes first.
            if (fcerror) hdlcOnce_ = true;
            modem_ = Modem::Command;
            retryAt_ = fcerror ? now_ : now_ + kRetryMs;
        }
        break;
    case Wait::FrameResult: {
        modem_ = Modem::Command;
        // The least whole frame is address, control, one command byte and two check bytes. Bit
        // 0x10 of the control byte marks the last frame: 0x13 has it, 0x03 does not. The check
        // bytes are cut off, so 7 bytes in give 5 to the engine, and a bad frame is passed on
        // marked as bad.
        const bool good = ok && rxFrame_.size() >= 5;
        const bool final = rxFrame_.size() >= 2 && (rxFrame_[1] & 0x10);
        const int len = rxFrame_.size() >= 2 ? static_cast<int>(rxFrame_.size()) - 2 : 0;
        if (len > 0) t30_hdlc_accept(t30_, rxFrame_.data(), len, good ? 1 : 0);
        rxFrame_.clear();
        // Without the final bit more frames follow on the same carrier, so the engine hears of no
        // carrier loss and drive() asks for the next one.
        if (final || noCarrier) t30_hdlc_accept(t30_, nullptr, SIG_STATUS_CARRIER_DOWN, 1);
        break;
    }
    case Wait::RxEnd:
        modem_ = Modem::Command;
        if (dataRxHdlc_)
            hdlc_rx_put_bit(ecmRx_, SIG_STATUS_CARRIER_DOWN);
        else
            t30_non_ecm_put_bit(t30_, SIG_STATUS_CARRIER_DOWN);
        break;
    case Wait::Abort:
        // The CONNECT crossed the CAN on its way, so a receive has started after all. wait_ stays
        // Abort until the result of this second CAN.
        if (connect) {
            link_->write(std::string(1, CAN)); // connected meanwhile: end that too
            return;
        }
        modem_ = Modem::Command;
        break;
    case Wait::None:
        break;
    }
}

void Class1FrontEnd::drive() {
    if (ended_) return;
    switch (modem_) {
    case Modem::Waiting:
        return;
    case Modem::HdlcTx:
        if (txDue_ && tx_.type == T30_MODEM_V21) txDue_ = false; // already sending HDLC
        if (!frames_.empty()) {
            const auto frame = std::move(frames_.front());
            frames_.pop_front();
            std::string out = shield(frame.data(), frame.size());
            out += DLE;
            out += ETX;
            link_->write(out);
            modem_ = Modem::Waiting;
            wait_ = Wait::Frame;
            waitSince_ = now_;
            return;
        }
        // A V.21 wish was cleared above, so txDue_ here means a pause or a high-speed transmit,
        // which can't start while this carrier is up.
        if (hdlcEnd_ || txDue_) {
            // Nothing more to frame: an empty frame ends the carrier.
            const bool step = hdlcEnd_;
            hdlcEnd_ = false;
            link_->write(std::string{DLE, ETX});
            modem_ = Modem::Waiting;
            wait_ = step ? Wait::TxEnd : Wait::Abort;
            waitSince_ = now_;
        }
        return;
    case Modem::DataTx:
        sendData();
        return;
    case Modem::HdlcRx:
        if (rxFrame_.empty() && !dle_ && (txDue_ || rx_.type != T30_MODEM_V21) && !hdlcOnce_)
            abortReceive();
        return;
    case Modem::DataRx:
        // The modem takes no command while it receives, so the receive has to be ended before the
        // next wish can be sent.
        if (txDue_ || rx_.type == T30_MODEM_NONE || rx_.type == T30_MODEM_V21) abortReceive();
        return;
    case Modem::Command:
        break;
    }
    // A due transmit goes ahead of any receive and does not wait for retryAt_.
    if (txDue_) {
        txDue_ = false;
        if (tx_.type == T30_MODEM_PAUSE) {
            // For a pause the rate field holds milliseconds, and AT+FTS counts in units of 10 ms:
            // 75 gives 7, and anything under 10 is raised to 1.
            command("AT+FTS=" + std::to_string(std::max(1, tx_.rate / 10)), Wait::Fts);
        } else if (tx_.type == T30_MODEM_V21) {
            command("AT+FTH=3", Wait::Fth);
        } else if (leadSilence_) {
            // The gap the far end needs to turn to the high-speed receiver.
            leadSilence_ = false;
            // Marked due again so that, after the silence's OK, the next pass comes through here
            // with leadSilence_ clear and sends AT+FTM.
            txDue_ = true;
            command("AT+FTS=8", Wait::FtsLead);
        } else {
            const int code = Class1ModulationCode(tx_.type, tx_.rate, tx_.shortTrain);
            if (code == 0) return fail();
            // Kept apart from tx_, which the engine may overwrite while this data is still going
            // out.
            dataTxHdlc_ = tx_.hdlc;
            dataRate_ = tx_.rate;
            command("AT+FTM=" + std::to_string(code), Wait::Ftm);
        }
        return;
    }
    if (hdlcEnd_ && tx_.type == T30_MODEM_V21) {
        // The last frame's OK ended the carrier already.
        hdlcEnd_ = false;
        tx_ = {};
        ++steps_;
        return;
    }
    if (now_ < retryAt_) return;
    if (rx_.type == T30_MODEM_V21 || hdlcOnce_) {
        hdlcOnce_ = false;
        command("AT+FRH=3", Wait::Frh);
    } else if (rx_.type != T30_MODEM_NONE) {
        const int code = Class1ModulationCode(rx_.type, rx_.rate, rx_.shortTrain);
        if (code == 0) return fail();
        dataRxHdlc_ = rx_.hdlc;
        // Clears what an earlier block may have left half deframed.
        if (dataRxHdlc_) hdlc_rx_restart(ecmRx_);
        command("AT+FRM=" + std::to_string(code), Wait::Frm);
    }
}

void Class1FrontEnd::sendData() {
    if (link_->pending() > kMaxPending) return;
    // The line's pace since CONNECT plus the lead, less what was sent. At 9600 bit/s, 1000 ms in:
    // 1200 * 1300 / 1000 = 1560 bytes in total. Doubled DLEs aren't counted, since the modem
    // removes them before the line.
    std::int64_t due = std::int64_t{dataRate_} / 8 * (now_ - dataStart_ + kLeadMs) / 1000 - dataSent_;
    // Limits the burst after a late call; the remainder stays due, because dataSent_ grows only by
    // what was taken.
    due = std::min<std::int64_t>(due, 4096);
    std::string out;
    bool end = false;
    std::uint8_t buf[256];
    while (due > 0 && !end) {
        if (!dataTxHdlc_) {
            const int want = static_cast<int>(std::min<std::int64_t>(due, sizeof buf));
            const int got = std::max(0, t30_non_ecm_get_chunk(t30_, buf, want));
            out += shield(buf, static_cast<std::size_t>(got));
            dataSent_ += got;
            due -= got;
            // Less than asked for means the page is out of data: 100 bytes for a want of 256 ends
            // the transmit.
            end = got < want;
            continue;
        }
        if (hdlcEnd_) {
            end = true;
            break;
        }
        // Small takes, so that the engine is soon asked for the next frame when one runs out and
        // few idle flags fall between them.
        const int want = static_cast<int>(std::min<std::int64_t>(due, 32));
        const int got = std::max(0, hdlc_tx_get(ecmTx_, buf, static_cast<std::size_t>(want)));
        for (int i = 0; i < got; ++i)
            buf[i] = bit_reverse8(buf[i]);
        out += shield(buf, static_cast<std::size_t>(got));
        dataSent_ += got;
        due -= got;
        // A frame went out: the engine gives the next one (or says it is done) at once.
        reportSteps();
        // With nothing taken, due would not fall and the loop would not end; the next step() tries
        // again.
        if (got == 0) break;
    }
    if (end) {
        if (dataTxHdlc_) {
            // Closes the last frame before the carrier drops. 0x7e reads the same in either bit
            // order, so it needs no reversal.
            const std::uint8_t flags[2] = {0x7e, 0x7e};
            out += shield(flags, 2);
            hdlcEnd_ = false;
            hdlc_tx_restart(ecmTx_); // fresh for the next block
        }
        out += DLE;
        out += ETX;
        // The step is counted when the modem's OK arrives, after it has sent what it still holds,
        // and not here.
        modem_ = Modem::Waiting;
        wait_ = Wait::TxEnd;
        waitSince_ = now_;
    }
    if (!out.empty()) link_->write(out);
}

} // namespace platform::fax
