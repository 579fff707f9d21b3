/*
 * Puts the lines of the simulated modem on the session bus and turns client requests into actions
 * of the line's far end. A request is checked for the caller's user first, then for its arguments,
 * then for the state of the line, as far as each applies, before it reaches the far end. What the
 * far end notices goes the other way, as signals connected in the SimModemLine constructor. SimBus
 * owns the line objects, which hold a reference to the modem, so the modem must outlive them.
 */
#include "app/simbus.h"

#include "app/simaudio.h"
#include "foundation/core/log.h"
#include "platform/automation/automation.h"
#include "platform/tapi/farfax.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QFile>

#include <algorithm>

using platform::tapi::FarEnd;
using platform::tapi::SimModem;
using namespace platform::tapi;

namespace {

void log(const std::string& text) {
    WriteDebugLine("SIMB: " + text);
}

// Only capital A to D pass, so Keys turns down "12a" as a whole.
bool isKey(QChar c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

} // namespace

// The far end's signals are passed on as this object's own signals. The digit needs a lambda
// because it goes out as a string of one character instead of a QChar. With this object as the
// receiver, the connections end when it is destroyed.
SimModemLine::SimModemLine(SimModem& modem, int line, QObject* parent)
    : QObject(parent), modem_(modem), line_(line) {
    FarEnd& f = modem_.farEnd(line_);
    connect(&f, &FarEnd::dialed, this, &SimModemLine::Dialed);
    connect(&f, &FarEnd::answered, this, &SimModemLine::Answered);
    connect(&f, &FarEnd::dropped, this, &SimModemLine::Dropped);
    connect(&f, &FarEnd::stateChanged, this, &SimModemLine::StateChanged);
    connect(&f, &FarEnd::heardDigit, this,
            [this](QChar digit, qint64 at) { emit HeardDigit(QString(digit), at); });
}

void SimModemLine::SendFax(const QByteArray& tiff) {
    if (!allowed()) return;
    // refuse and invalid return nothing, so "return invalid(...)" sends the error and leaves the
    // slot in one statement.
    if (tiff.isEmpty() || tiff.size() > kMaxFaxBytes) return invalid("a TIFF file of up to 20 MB");
    if (!faxFolder_.isValid()) return refuse("no folder for the fax");
    const QString path = faxFolder_.filePath("send.tif");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(tiff) != tiff.size())
        return refuse("the fax cannot be stored");
    // The far end is given a path, not the bytes, so the file is closed first to get buffered data
    // written out.
    f.close();
    far().sendFax(path.toStdString());
}

void SimModemLine::ReceiveFax() {
    if (!allowed()) return;
    if (!faxFolder_.isValid()) return refuse("no folder for the fax");
    const QString path = faxFolder_.filePath("received.tif");
    // Removes the file of an earlier receive; otherwise FaxResult could hand out old pages when
    // this receive leaves no file.
    QFile::remove(path);
    far().receiveFax(path.toStdString());
}

int SimModemLine::FaxResult(QString& text, QByteArray& tiff) {
    if (!allowed()) return -1;
    const FarFaxResult r = far().faxResult();
    text = QString::fromStdString(r.text);
    // The text is already set here, so a client polling a running machine gets it along with the
    // -1.
    if (!r.done) return -1;
    // Bytes are returned only when the result names this line's own receive file; after a send,
    // tiff stays as it was.
    if (r.file == faxFolder_.filePath("received.tif").toStdString()) {
        QFile f(QString::fromStdString(r.file));
        if (f.open(QIODevice::ReadOnly)) tiff = f.read(kMaxFaxBytes);
    }
    // A result of -1 means the machine still runs, so a finished one with a negative code is
    // reported as 255 to keep the two apart.
    return r.code < 0 ? 255 : r.code;
}

FarEnd& SimModemLine::far() const {
    return modem_.farEnd(line_);
}

// Each slot calls this before anything else and returns at once, with an empty value or -1 where
// it has a result, when the answer is false.
bool SimModemLine::allowed() {
    if (platform::automation::callerAllowed(*this)) return true;
    log("line " + std::to_string(line_) + ": refused a call from " +
        message().service().toStdString() + " (another user)");
    return false;
}

// For requests the line's state does not allow, while invalid is for bad arguments. Both log in
// any case, but reply only when the slot was called over D-Bus, since a direct C++ call has no
// message to answer.
void SimModemLine::refuse(const std::string& text) {
    log("line " + std::to_string(line_) + " refused: " + text);
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(kSimModemRefused), QString::fromStdString(text));
}

void SimModemLine::invalid(const std::string& text) {
    log("line " + std::to_string(line_) + " invalid request: " + text);
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QString::fromStdString(text));
}

// A call still waiting for the line to open counts as a call. One that is idle or disconnected
// does not, even while the far end still returns it, so a new Offer can follow it.
bool SimModemLine::hasCall() const {
    if (far().waiting()) return true;
    auto call = far().call();
    return call && call->state != LINECALLSTATE_IDLE && call->state != LINECALLSTATE_DISCONNECTED;
}

void SimModemLine::Offer(const QString& name, const QString& number, int rings,
                         const QList<int>& cadence) {
    if (!allowed()) return;
    // The caller ID limits count UTF-8 bytes, not characters: 32 times "ä" makes 64 bytes and is
    // turned down, as 63 is the limit.
    const QByteArray nameBytes = name.toUtf8(), numberBytes = number.toUtf8();
    if (rings < 1 || rings > kMaxRings)
        return invalid("rings must be 1 to " + std::to_string(kMaxRings));
    if (std::size_t(nameBytes.size()) > kMaxCallerIdBytes ||
        std::size_t(numberBytes.size()) > kMaxCallerIdBytes)
        return invalid("caller ID texts hold at most " + std::to_string(kMaxCallerIdBytes) +
                       " bytes");
    if (cadence.size() > kMaxRings) return invalid("the cadence is too long");
    for (int gap : cadence)
        if (gap < kMinGapMs || gap > kMaxGapMs)
            return invalid("ring gaps must be " + std::to_string(kMinGapMs) + " to " +
                           std::to_string(kMaxGapMs) + " ms");
    if (hasCall()) return refuse("a call is in progress");

    // There is one gap fewer than there are rings, and a short cadence starts over: 4 rings with a
    // cadence of 2000 and 4000 give 2000, 4000, 2000. A single ring gives an empty list.
    QList<int> gaps;
    for (int i = 1; i < rings; ++i)
        gaps.append(cadence.isEmpty() ? kDefaultGapMs : cadence[(i - 1) % cadence.size()]);
    far().ringIn(nameBytes, numberBytes, gaps);
    // The result of ringIn is seen only in the line's state, so hasCall is asked again to tell the
    // client whether the call was taken.
    if (!hasCall()) return refuse("the line took no call");
    log("line " + std::to_string(line_) + ": call offered, " + std::to_string(rings) + " rings" +
        (far().waiting() ? ", ringing until the line is free" : ""));
}

void SimModemLine::Keys(const QString& digits) {
    if (!allowed()) return;
    if (digits.isEmpty() || std::size_t(digits.size()) > kMaxKeys)
        return invalid("keys: 1 to " + std::to_string(kMaxKeys) + " of 0-9 * # A-D");
    // All keys are checked before any is sent, so one bad character means that no tone reaches the
    // call.
    for (QChar c : digits)
        if (!isKey(c)) return invalid("keys: only 0-9 * # A-D");
    if (!hasCall()) return refuse("there is no call");
    far().keys(digits, platform::tapi::KeysBoth);
}

void SimModemLine::SendSamples(const QList<short>& samples) {
    if (!allowed()) return;
    if (std::size_t(samples.size()) > kMaxLineSamples)
        return invalid("at most ten minutes of audio at a time");
    if (!hasCall()) return refuse("there is no call");
    far().sendSamples(samples);
}

void SimModemLine::Say(const QString& text) {
    if (!allowed()) return;
    const std::string t = text.toStdString();
    if (t.empty() || t.size() > kMaxSayBytes)
        return invalid("say: 1 to " + std::to_string(kMaxSayBytes) + " bytes of text");
    // Checked before the speech is made, so espeak-ng is not started when there is no call to hear
    // it.
    if (!hasCall()) return refuse("there is no call");
    std::vector<std::int16_t> samples;
    std::string error;
    if (!SpeakToLineSamples(t, samples, error)) return refuse(error);
    far().sendSamples(QList<short>(samples.begin(), samples.end()));
}

void SimModemLine::HangUp() {
    if (!allowed()) return;
    if (!hasCall()) return refuse("there is no call");
    far().hangUp();
}

void SimModemLine::ScriptOutgoing(const QString& outcome) {
    if (!allowed()) return;
    FarEnd& f = far();
    if (outcome == "answer") {
        f.scriptReply(0);
        f.scriptState(0, LINECALLSTATE_DIALING);
        f.scriptState(1000, LINECALLSTATE_PROCEEDING);
        f.scriptState(2000, LINECALLSTATE_CONNECTED);
    } else if (outcome == "busy") {
        f.scriptReply(0);
        f.scriptState(0, LINECALLSTATE_DIALING);
        f.scriptState(1000, LINECALLSTATE_BUSY);
    } else if (outcome == "noanswer") {
        f.scriptReply(0);
        f.scriptState(0, LINECALLSTATE_DIALING);
        f.scriptState(1000, LINECALLSTATE_PROCEEDING);
        // The script ends at ringback with no connected or disconnected state after it, which is
        // what makes the call unanswered.
        f.scriptState(2000, LINECALLSTATE_RINGBACK);
    } else if (outcome == "nodialtone") {
        f.scriptReply(0);
        f.scriptState(500, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE);
    } else {
        // The comparison is case-sensitive, so "Busy" ends here too. Nothing has been scripted by
        // then.
        return invalid("the outcome is answer, busy, noanswer or nodialtone");
    }
}

QList<short> SimModemLine::Captured() {
    if (!allowed()) return {};
    const std::vector<std::int16_t> audio = far().sentAudio();
    // Skips the oldest audio: the limit is 4,800,000 samples, so with 5,000,000 recorded the copy
    // starts at 200,000.
    const std::size_t from = audio.size() > kMaxLineSamples ? audio.size() - kMaxLineSamples : 0;
    return QList<short>(audio.begin() + static_cast<std::ptrdiff_t>(from), audio.end());
}

QVariantMap SimModemLine::Status() {
    if (!allowed()) return {};
    QVariantMap s;
    const auto& spec = modem_.spec(line_);
    s["line"] = line_;
    s["name"] = QString::fromStdString(spec.name.value_or(""));
    s["open"] = modem_.lineIsOpen(line_);
    auto call = far().call();
    // A waiting call is asked for first, because it is shown as RINGING with state 0 whatever
    // call() returns.
    if (far().waiting()) {
        s["call"] = QStringLiteral("RINGING");
        s["state"] = 0u;
    } else {
        s["call"] = QString::fromLatin1(call ? platform::tapi::callStateName(call->state) : "NONE");
        s["state"] = call ? call->state : 0u;
    }
    s["outbound"] = call ? call->outbound : false;
    QStringList dialed;
    for (const std::string& d : far().dialedStrings())
        dialed << QString::fromStdString(d);
    s["dialed"] = dialed;
    s["speakerphone"] = far().phone().speakerHookSwitchMode;
    return s;
}

// ---------------------------------------------------------------------------------------------

SimBus::~SimBus() {
    Unexport();
}

std::string SimBus::LinePath(int line) {
    return kSimModemPathPrefix + std::to_string(line);
}

bool SimBus::Export(SimModem* modem) {
    // A repeated Export starts afresh: the old objects leave the bus before the same paths are
    // registered again.
    Unexport();
    if (!modem) modem = dynamic_cast<SimModem*>(&platform::tapi::provider());
    if (!modem) {
        log("the line provider has no simulated lines");
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log("no session bus: the simulated line is not offered");
        return false;
    }
    qDBusRegisterMetaType<QList<short>>();
    for (int i = 0; i < modem->lineCount(); ++i) {
        auto line = std::make_unique<SimModemLine>(*modem, i);
        if (!bus.registerObject(QString::fromStdString(LinePath(i)), line.get(),
                                QDBusConnection::ExportScriptableContents)) {
            log("cannot offer " + LinePath(i) + ": " + bus.lastError().message().toStdString());
            continue;
        }
        // Moving the pointer does not move the object, so the address the bus was given stays
        // right.
        lines_.push_back(std::move(line));
    }
    return !lines_.empty();
}

// The objects are taken off the bus before they are freed. With none exported it returns before
// touching the session bus, so a second call does nothing.
void SimBus::Unexport() {
    if (lines_.empty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const auto& line : lines_)
        if (bus.isConnected()) bus.unregisterObject(QString::fromStdString(LinePath(line->line())));
    lines_.clear();
}
