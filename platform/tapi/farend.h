#pragma once

// The far end of one line of the simulated voice modem: what a test, a script or a person does
// at the other end of the line (offer a call, rings, caller ID, keys, audio, hang-up, scripted
// outgoing calls) and what it observes of the local side (the call, the phone device, the
// digits generated, the audio the line sent and the touch tones in it).

#include "platform/tapi/lineprovider.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::tapi {

class FarFax;
struct FarFaxResult;
class SimModem;

// How far-end keys reach the line.
enum KeyMode : int {
    KeysAsEvents = 1, // LINE_MONITORDIGITS only, no audio
    KeysInband = 2,   // tones in the audio only; the modem's detector does not report them
    KeysBoth = 3,     // tones in the audio, reported by the modem's detector as they are heard
};

// A generated digit, flash ("!") or pause (",") with when it started and ended on the line.
struct DigitRecord {
    char digit = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A touch tone decoded from audio, with the time it was recognised.
struct HeardDigit {
    char digit = 0;
    std::int64_t time = 0;
};

// The current (or last) call of a line.
struct SimCallView {
    CallHandle handle = 0;
    std::uint32_t state = 0;
    std::uint32_t mode = 0;
    std::uint32_t privilege = 0;
    std::uint32_t mediaMode = 0;
    std::uint32_t bearerMode = 0;
    std::uint32_t monitoredDigits = 0;
    std::uint32_t monitoredMedia = 0;
    bool outbound = false;
    std::string dialString;
    LineCallParams params;
};

struct SimPhoneView {
    bool open = false;
    std::uint32_t speakerHookSwitchMode = PHONEHOOKSWITCHMODE_ONHOOK;
    std::uint32_t volume = 0;
    std::uint32_t gain = 0;
};

// The far end of one line. Each action takes plain values and happens now, or at a clock time
// (ticks in ms) when `at` is not negative; each observation is also a signal.
class FarEnd : public QObject {
    Q_OBJECT
public:
    FarEnd(SimModem& modem, int line);

    int line() const { return line_; }

public slots:
    // A call comes in, giving the local side the privilege (OWNER or MONITOR) for the media mode.
    // On a line nobody has open the call waits (its rings are not reported) and is offered once
    // the line opens; it waits until then or until the caller hangs up.
    void offer(uint privilege = LINECALLPRIVILEGE_OWNER, const QString& appName = QString(),
               uint mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE, qint64 at = -1);
    void ring(qint64 at = -1);
    // A caller rings as an exchange rings a line: the call is offered with its caller ID (none
    // when both are empty) and rings at once and after each gap, as long as it is not answered
    // and has not ended. While the line is not open the call waits, its rings unseen; a caller
    // whose last ring finds the line still closed gives up.
    void ringIn(const QByteArray& name, const QByteArray& number, const QList<int>& gapsMs,
                qint64 at = -1);
    void rings(int count, int intervalMs, qint64 at = -1);
    // Rings separated by the given gaps (the first ring at `at`).
    void ringCadence(const QList<int>& gapsMs, qint64 at = -1);
    // The call's caller ID changes; the name is delivered when flags hold LINECALLPARTYID_NAME,
    // the number when they hold LINECALLPARTYID_ADDRESS. Both are bytes as a modem reports
    // them: any encoding, invalid UTF-8 and control bytes included.
    void callerId(const QByteArray& name, const QByteArray& number,
                  uint flags = LINECALLPARTYID_NAME | LINECALLPARTYID_ADDRESS, qint64 at = -1);
    // The caller ID changes, but reading the call's information fails with the code.
    void callerIdUnreadable(int code = LINEERR_OPERATIONFAILED, qint64 at = -1);
    // The call's media mode changes (LINE_CALLINFO), or the modem reports the media it heard
    // (LINE_MONITORMEDIA, while media monitoring is on).
    void mediaChange(uint mediaMode, qint64 at = -1);
    void mediaReport(uint mediaMode, qint64 at = -1);
    // The caller presses keys: each tone lasts onMs, with offMs after it.
    void keys(const QString& digits, int mode = KeysAsEvents, int onMs = 100, int offMs = 100,
              qint64 at = -1);
    // Any call state; privilege 0 keeps the call's privilege.
    void setCallState(uint state, uint mode = 0, uint privilege = 0, qint64 at = -1);
    void hangUp(uint disconnectMode = LINEDISCONNECTMODE_NORMAL, qint64 at = -1);
    // The provider closes the line / asks every application to re-initialise.
    void closeLine(qint64 at = -1);
    void reinit(qint64 at = -1);
    // Any message; toCall: to the call's handle, else to the line's.
    void rawMessage(uint msg, qint64 p1, qint64 p2, qint64 p3, bool toCall = true, qint64 at = -1);
    void rawPhoneMessage(uint msg, qint64 p1, qint64 p2, qint64 p3, qint64 at = -1);

    // The next outgoing call: its reply (result and delay) and its states, each a time after
    // the reply. Without a script an outgoing call is answered: DIALING, PROCEEDING after 1 s,
    // CONNECTED after 2 s.
    void scriptReply(int result, qint64 delayMs = 0);
    void scriptState(qint64 afterMs, uint state, uint mode = 0);

    // Audio the far end sends into the line (queued after what it sent before).
    void sendTone(double hz, int ms, int peak = 8000, qint64 at = -1);
    void sendSilence(int ms, qint64 at = -1);
    void sendNoise(int peak, int ms, qint64 at = -1);
    void sendSamples(const QList<qint16>& samples, qint64 at = -1);
    // A 500 Hz tone whose largest sample is exactly `peak`.
    void sendPeak(int peak, int ms, qint64 at = -1);

public:
    // The far end's fax machine: it sends the TIFF-F file over the line's next call (or the
    // current one), as a calling machine does, or answers and receives into the file. A new
    // one replaces the last; stopFax takes it off the line.
    void sendFax(const std::string& file);
    void receiveFax(const std::string& file);
    void stopFax();
    // Where the machine got to; not done and code -1 while it runs or without one.
    FarFaxResult faxResult() const;

    // --- Observations --------------------------------------------------------------------
    // A caller rings while the line is not open.
    bool waiting() const;
    std::optional<SimCallView> call() const;
    SimPhoneView phone() const;
    // Digits, flashes and pauses the local side generated on the line.
    std::vector<DigitRecord> generated() const;
    // Touch tones decoded from the audio the line sent to the far end.
    std::vector<HeardDigit> heardDigits() const;
    // Touch tones the modem's detector found in the audio the far end sent.
    std::vector<HeardDigit> detectedDigits() const;
    // The audio the line sent during the current (or last) call, and when its first sample was.
    std::vector<std::int16_t> sentAudio() const;
    std::int64_t sentAudioStart() const;
    // Share of the sent audio's energy between the times (ms) at the frequency, 0..1.
    double toneShare(double hz, std::int64_t fromMs, std::int64_t toMs) const;
    // True when that share is at least 0.5 and the audio is not near silence.
    bool heardTone(double hz, std::int64_t fromMs, std::int64_t toMs) const;
    std::vector<std::string> dialedStrings() const;

signals:
    void dialed(const QString& dialString);
    void answered();
    void dropped();
    void stateChanged(uint state, uint mode);
    void heardAudio(qint64 at, int peak);
    void heardDigit(QChar digit, qint64 at);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    friend class SimModem;
    void at(qint64 at, std::function<void()> fn);
    // Offers a call now; the caller's serial, 0 when the line took none (busy, or no open
    // that takes it).
    std::uint64_t offerNow(uint privilege, const std::string& app, uint mediaMode);
    void updateAudioReports();

    void startFax(bool sending, const std::string& file);

    SimModem& modem_;
    int line_;
    std::shared_ptr<FarFax> fax_;
};

} // namespace platform::tapi
