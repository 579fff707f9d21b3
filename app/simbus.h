#pragma once

// The simulated line from outside: each line of the simulated modem is an object
// /org/pellix/SimModem/<line> with the interface org.pellix.SimModem on the session bus, under
// the bus name of the run. A script or the dvsim tool offers calls with caller ID and ring
// cadence, presses keys, sends audio or speech into the line, hangs up, scripts the answer to
// the next outgoing call, and reads what the line played; the far end's observations come back
// as signals. The program never opens a file a client names: clients send and receive samples.

#include <QByteArray>
#include <QDBusContext>
#include <QList>
#include <QTemporaryDir>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

namespace platform::tapi {
class FarEnd;
class SimModem;
} // namespace platform::tapi

inline constexpr const char* kSimModemInterface = "org.pellix.SimModem";
inline constexpr const char* kSimModemPathPrefix = "/org/pellix/SimModem/";
// The error of a request the line's state does not allow.
inline constexpr const char* kSimModemRefused = "org.pellix.SimModem.Error.Refused";

// One line's object.
class SimModemLine : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pellix.SimModem")
public:
    SimModemLine(platform::tapi::SimModem& modem, int line, QObject* parent = nullptr);

    int line() const { return line_; }

    // Limits of the requests.
    static constexpr int kMaxRings = 50;
    static constexpr int kMinGapMs = 100;
    static constexpr int kMaxGapMs = 60000;
    static constexpr int kDefaultGapMs = 6000;
    static constexpr std::size_t kMaxCallerIdBytes = 63;
    static constexpr std::size_t kMaxKeys = 64;
    static constexpr std::size_t kMaxSayBytes = 2000;
    static constexpr int kMaxFaxBytes = 20 * 1024 * 1024;

public slots:
    // A call comes in with caller ID and rings `rings` times; cadence holds the gaps between
    // rings in ms, repeated as needed (empty: 6000 ms each). On a line that is not open it
    // rings unseen and is offered once the line opens, unless its last ring came first.
    Q_SCRIPTABLE void Offer(const QString& name, const QString& number, int rings,
                            const QList<int>& cadence);
    // Touch tones in the call's audio, each 100 ms with 100 ms after it.
    Q_SCRIPTABLE void Keys(const QString& digits);
    // 8000 Hz 16-bit samples into the line, after what was sent before (at most ten minutes).
    Q_SCRIPTABLE void SendSamples(const QList<short>& samples);
    // The text spoken by espeak-ng into the line.
    Q_SCRIPTABLE void Say(const QString& text);
    // The caller hangs up.
    Q_SCRIPTABLE void HangUp();
    // The next call the line places is answered, busy, never answered or finds no dial tone.
    Q_SCRIPTABLE void ScriptOutgoing(const QString& outcome);
    // The audio the line played during the current (or last) call: its last ten minutes.
    Q_SCRIPTABLE QList<short> Captured();
    // The line and its call as name/value pairs (the call RINGING while it waits for the line
    // to open).
    Q_SCRIPTABLE QVariantMap Status();
    // The far end's fax machine sends the TIFF-F file's bytes on the next (or current) call,
    // or answers the line's next call and receives.
    Q_SCRIPTABLE void SendFax(const QByteArray& tiff);
    Q_SCRIPTABLE void ReceiveFax();
    // Where the machine got to: -1 while it runs, else the protocol's completion code (0 for
    // success), its text and, after a receive, the file's bytes.
    Q_SCRIPTABLE int FaxResult(QString& text, QByteArray& tiff);

signals:
    Q_SCRIPTABLE void Dialed(const QString& dialString);
    Q_SCRIPTABLE void Answered();
    Q_SCRIPTABLE void Dropped();
    Q_SCRIPTABLE void StateChanged(uint state, uint mode);
    Q_SCRIPTABLE void HeardDigit(const QString& digit, qlonglong at);

private:
    // False, with AccessDenied sent, for a caller that runs as another user.
    bool allowed();
    // Sends the error reply; the caller returns.
    void refuse(const std::string& text);
    void invalid(const std::string& text);
    bool hasCall() const;
    platform::tapi::FarEnd& far() const;

    platform::tapi::SimModem& modem_;
    int line_;
    QTemporaryDir faxFolder_; // the machine's files, the program's own
};

// Every simulated line of a modem on the session bus.
class SimBus {
public:
    SimBus() = default;
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Exports the lines of the modem (the process's provider when it is the simulated modem and
    // none is given). False (logged) without a session bus or a simulated modem.
    bool Export(platform::tapi::SimModem* modem = nullptr);
    void Unexport();
    std::size_t LineCount() const { return lines_.size(); }

    static std::string LinePath(int line);

private:
    std::vector<std::unique_ptr<SimModemLine>> lines_;
};
