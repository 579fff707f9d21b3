/*
 * Runs one telephone line through a TAPI provider: it finds and opens a modem, answers, dials and
 * hangs up, and reports to an owner through m_pCallbacks. A request to the provider returns an id
 * at once; PutRequest() notes it and OnReply() later matches the result to it. Call states arrive
 * in LineCallback() and go on to handlers such as OnCallState(). The handlers share m_hCall, which
 * is 0 without a call, and the flags that decide whether a disconnect is passed on at once, held
 * back or looked at again later.
 */
#include "telephony/ctapi.h"

#include "foundation/core/ctstring.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "telephony/tapierrors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace platform::tapi;

namespace {
constexpr const char* kAppName = "DovrinPro";

// The start of a UTF-8 text cut to at most `size` bytes at a character boundary.
std::string cutText(const std::string& text, int size) {
    // Converted to size_t, a negative size would become a huge one, so it counts as 0.
    if (size < 0) size = 0;
    return std::string(platform::utf8::cut(text, static_cast<std::size_t>(size)));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string mediaModeNames(std::uint32_t modes) {
    static constexpr std::pair<std::uint32_t, const char*> names[] = {
        {LINEMEDIAMODE_G3FAX, " G3FAX"},
        {LINEMEDIAMODE_G4FAX, " G4FAX"},
        {LINEMEDIAMODE_UNKNOWN, " UNKNOWN"},
        {LINEMEDIAMODE_INTERACTIVEVOICE, " INTERACTIVE VOICE"},
        {LINEMEDIAMODE_AUTOMATEDVOICE, " AUTOMATED VOICE"},
        {LINEMEDIAMODE_DATAMODEM, " DATAMODEM"},
        {LINEMEDIAMODE_TDD, " TDD"},
        {LINEMEDIAMODE_DIGITALDATA, " DIGITAL DATA"},
        {LINEMEDIAMODE_TELETEX, " TELETEX"},
        {LINEMEDIAMODE_VIDEOTEX, " VIDEOTEX"},
        {LINEMEDIAMODE_TELEX, " TELEX"},
        {LINEMEDIAMODE_MIXED, " MIXED"},
        {LINEMEDIAMODE_ADSI, " ADSI"},
        {LINEMEDIAMODE_VOICEVIEW, " VOICEVIEW"},
    };
    // The names bring their own leading blank: "Media Modes INTERACTIVE VOICE DATAMODEM". Bits
    // without a name are left out, and 0 gives the title alone.
    std::string out = "Media Modes";
    for (const auto& [bit, name] : names)
        if (modes & bit) out += name;
    return out;
}
} // namespace

// =============================================================================================
// Construction

CTAPI::CTAPI(LineProvider* provider)
    : provider_(provider ? provider : &platform::tapi::provider()) {
    ResetCall();
}

// ShutdownLine() still hangs up and raises events on its way, so the callback pointers are cleared
// before it. The pending disconnect check is cancelled because it refers to this object.
CTAPI::~CTAPI() {
    m_pCallbacks = nullptr; // no events during teardown
    m_pRingPatternCallback = nullptr;
    CancelCallerIDDelivery();
    if (m_hEarlyDisconnectCheck) platform::clock().cancel(m_hEarlyDisconnectCheck);
    m_pSampleWindow.reset();
    m_EndedWindows.clear();
    ShutdownLine();
    ShutdownPhone();
    alive_.reset(); // messages still queued for this engine find it gone
}

// Clock ticks are milliseconds. The added 1 keeps early times away from 0, which m_tConnected uses
// for "no time set": ticks 0 to 999 give 1, and 1000 gives 2.
std::int64_t CTAPI::NowSeconds() {
    return platform::clock().ticks() / 1000 + 1;
}

// =============================================================================================
// Events

void CTAPI::RaiseEvent(int code, const std::string& text) {
    CTAPICallbacks* callbacks = m_pCallbacks;
    if (!callbacks || !callbacks->OnLineEvent) return;
    // Events with the log code stop here while logging is off; the other codes still go out.
    if (code == kEvLog && !m_bLog) return;
    try {
        callbacks->OnLineEvent(code, text.c_str(), m_pUser);
    } catch (...) {
        // The owner's failure is its own; the engine carries on.
    }
}

void CTAPI::RaisePhoneEvent(int code, const std::string& text) {
    CTAPICallbacks* callbacks = m_pCallbacks;
    if (!callbacks || !callbacks->OnPhoneEvent) return;
    try {
        callbacks->OnPhoneEvent(code, text.c_str(), m_pUser);
    } catch (...) {
    }
}

// Raises an event and then looks whether alive_ still stands, using a weak reference taken
// beforehand because a member must not be read once the object is gone. On false the caller has to
// return without touching a member.
bool CTAPI::Raise(int code, const std::string& text) {
    std::weak_ptr<bool> alive = alive_;
    RaiseEvent(code, text);
    return !alive.expired();
}

// Other clock work is dispatched during the wait, so the call may end meanwhile. Besides the
// result, which is meant as in Raise(), a caller has to check m_hCall again before using it.
bool CTAPI::Wait(std::int64_t ms) {
    std::weak_ptr<bool> alive = alive_;
    platform::clock().waitDispatching(ms);
    return !alive.expired();
}

void CTAPI::ReportTapiError(const std::string& operation, const std::string& reason) {
    // The text is built before m_LastError is set, because reason may refer to m_LastError itself,
    // as it does in DialDigits().
    std::string text = fmt::format("TAPI error during {}. Reason: {}", operation, reason);
    m_LastError = text;
    RaiseEvent(kEvTapiError, text);
}

// Gives two forms of one error: the reason goes into m_LastError and the message is returned. A
// caller that assigns the result to m_LastError keeps the message instead.
std::string CTAPI::TapiErrorText(int operation, std::int32_t code) {
    m_LastError = TapiErrorReason(operation, code);
    return TapiErrorMessage(operation, code);
}

std::string CTAPI::PhoneErrorText(int function, std::int32_t code) {
    m_LastError = PhoneErrorMessage(function, code);
    return m_LastError;
}

std::string CTAPI::ReplyErrorText(std::int32_t code) {
    return TapiReplyErrorText(code);
}

// =============================================================================================
// Set-up and modems

std::int32_t CTAPI::InitLine() {
    // 1 means already initialized, 0 newly initialized and a negative value failed, so callers
    // test for less than 0 rather than for non-zero.
    if (m_hLineApp != 0) return 1;
    LineApp app = 0;
    std::uint32_t devices = 0;
    std::weak_ptr<bool> weak = alive_;
    std::int32_t r = provider_->lineInitialize(
        &app, kAppName,
        [this, weak](const TapiMessage& m) {
            // The weak reference is captured by value, so a message that comes in after alive_ is
            // gone is dropped without touching this.
            if (auto alive = weak.lock()) LineCallback(m);
        },
        &devices);
    if (r < 0) {
        m_LastError = TapiErrorText(kErrLineInit, r);
        Log(m_LastError);
        return r;
    }
    m_hLineApp = app;
    m_dwNumDevs = devices;
    Log(fmt::format("Init Line OK # Modems={}", devices));
    return 0;
}

std::int32_t CTAPI::InitPhone() {
    // Unlike InitLine(), this returns 0 both when the phone side was ready before and when it has
    // just been started.
    if (m_hPhoneApp != 0) return 0;
    PhoneApp app = 0;
    std::uint32_t devices = 0;
    std::weak_ptr<bool> weak = alive_;
    std::int32_t r = provider_->phoneInitialize(
        &app, kAppName,
        [this, weak](const TapiMessage& m) {
            if (auto alive = weak.lock()) PhoneCallback(m);
        },
        &devices);
    if (r < 0) {
        Log(PhoneErrorText(kErrCanBeSpeakerPhone, r));
        return r;
    }
    m_hPhoneApp = app;
    m_dwNumPhoneDevs = devices;
    return 0;
}

std::int32_t CTAPI::DeviceCaps(int device, LineDevCaps& caps) {
    // Starts the line side on first use, so names and capabilities can be asked for before a line
    // is opened.
    if (m_hLineApp == 0) {
        std::int32_t r = InitLine();
        if (r < 0) return r;
    }
    // Checked before the cast below, which would turn -1 into a very large device number.
    if (device < 0) return LINEERR_BADDEVICEID;
    std::uint32_t version = 0;
    auto dev = static_cast<std::uint32_t>(device);
    std::int32_t r =
        provider_->lineNegotiateAPIVersion(m_hLineApp, dev, kApiVersion14, kApiVersion14, &version);
    if (r < 0) return r;
    return provider_->lineGetDevCaps(m_hLineApp, dev, version, &caps);
}

const std::vector<std::string>& CTAPI::ModemNames() {
    // The list is built once and then handed out by reference, so devices added later do not show
    // up in it.
    if (m_ModemNames) return *m_ModemNames;
    if (m_hLineApp == 0 && m_dwNumDevs == 0) InitLine();
    std::vector<std::string> names;
    for (std::uint32_t dev = 0; dev < m_dwNumDevs; ++dev) {
        std::string name;
        // A device whose name cannot be read is left out, so a position in this list is not a
        // device number. FindModem() keeps a gap for such a device instead.
        if (LineName(static_cast<int>(dev), name) >= 0) names.push_back(name);
    }
    m_ModemNames = std::move(names);
    return *m_ModemNames;
}

// Returns the length of the name in bytes, or a negative TAPI error with name empty. The name is
// cut to size at a character boundary.
std::int32_t CTAPI::LineName(int device, std::string& name, int size) {
    name.clear();
    LineDevCaps caps;
    std::int32_t r = DeviceCaps(device, caps);
    if (r < 0) return r;
    if (!caps.lineName) return LINEERR_OPERATIONFAILED;
    name = cutText(*caps.lineName, size);
    return static_cast<std::int32_t>(name.size());
}

int CTAPI::FindModem(const std::string& modemName) {
    Log("Looking for " + modemName);
    if (m_hLineApp == 0) InitLine();
    // An entry without a name keeps its place, so an index into names is also the device number.
    std::vector<std::optional<std::string>> names;
    for (std::uint32_t dev = 0; dev < m_dwNumDevs; ++dev) {
        std::string name;
        if (LineName(static_cast<int>(dev), name) < 0) {
            Log(fmt::format("\t!GetModemName for {}", dev));
            names.emplace_back();
            continue;
        }
        if (name == modemName) {
            Log("Got it");
            return static_cast<int>(dev);
        }
        names.emplace_back(name);
    }

    Log("\t!Device # trying harder");
    int best = -1;
    std::size_t bestCount = 0;
    // No exact match, so the name with the longest common start wins, among the first 20 devices.
    // Looking for "Voice Modem #2" with the devices "Fax Modem" and "Voice Modem", the common
    // starts are 0 and 11 characters, so device 1 is taken.
    for (std::size_t dev = 0; dev < names.size() && dev < 20; ++dev) {
        if (!names[dev]) continue;
        const std::string& name = *names[dev];
        Log("Checking " + name);
        std::size_t n = 0;
        while (n < name.size() && n < modemName.size() && name[n] == modemName[n])
            ++n;
        // Strictly greater: among equals the first device wins, and a name with no common start is
        // not a match, which leaves -1.
        if (n > bestCount) {
            bestCount = n;
            best = static_cast<int>(dev);
        }
    }
    if (best >= 0) Log(fmt::format("Got it {}", best));
    return best;
}

bool CTAPI::IsVoiceModem(int device) {
    LineDevCaps caps;
    if (DeviceCaps(device, caps) < 0) {
        Log("\t!GetModemCaps !voice");
        return false;
    }
    // One of the two voice modes is enough. A device that cannot be asked counts as not voice.
    if (caps.mediaModes & (LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_INTERACTIVEVOICE)) {
        Log("Is voice modem");
        return true;
    }
    Log("Not voice modem");
    return false;
}

// =============================================================================================
// Open and close

std::int32_t CTAPI::OpenLine(int device) {
    // State of the previous call goes first, before the first step that can fail, so a failed open
    // does not leave old counts or caller data behind.
    CancelCallerIDDelivery();
    m_bMediaReported = false;
    ResetCall();
    m_nDevice = -1;
    m_bOffered = false;
    m_bDialTone = false;
    m_bCallerIDPresent = false;
    m_nAnswerAttempts = 0;
    m_nDisconnects = 0;
    m_bAnswered = false;
    m_bDisconnected = false;
    m_bFaxPassThrough = false;
    m_tConnected = NowSeconds();
    m_bDigitReporting = false;
    // Marked busy while the line is being opened, and cleared once lineOpen has succeeded.
    m_bLineBusy = true;
    IgnoreDisconnects(false);

    if (m_hLineApp == 0) {
        std::int32_t r = InitLine();
        if (r < 0) return r;
    }
    if (m_hLine != 0) {
        // Opened again without a close (after the provider closed it, say): the old handle
        // goes, so the line is never open twice.
        provider_->lineClose(m_hLine);
        m_hLine = 0;
        m_hCall = 0;
    }

    std::uint32_t version = 0;
    std::int32_t r =
        device < 0
            ? LINEERR_BADDEVICEID
            : provider_->lineNegotiateAPIVersion(m_hLineApp, static_cast<std::uint32_t>(device),
                                                 kApiVersion14, kApiVersion14, &version);
    if (r < 0) {
        m_LastError = "\t!NegAPI";
        Log(m_LastError);
        return r;
    }
    m_dwAPIVersion = version;
    // The high half is the major and the low half the minor number: 0x00010004 is logged as 1.4.
    Log(fmt::format("Negotiated API to {}.{}", version >> 16, version & 0xFFFF));

    auto dev = static_cast<std::uint32_t>(device);
    std::uint32_t mediaModes = 0;
    LineDevCaps caps;
    // Failing to get the capabilities does not stop the open; the media modes then stay 0.
    if (provider_->lineGetDevCaps(m_hLineApp, dev, version, &caps) >= 0) {
        Log(mediaModeNames(caps.mediaModes));
        // Fax detection is asked for on each call; the line itself is opened without fax modes.
        mediaModes = caps.mediaModes & ~(LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX);
    }

    platform::tapi::LineHandle line = 0;
    // Owner privilege lets the engine control calls; monitor privilege lets it also hear of calls
    // that another application owns, which OnCallState() reports separately.
    r = provider_->lineOpen(m_hLineApp, dev, &line, version, reinterpret_cast<std::uintptr_t>(this),
                            LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER, mediaModes);
    if (r < 0) {
        ReportTapiError("Open modem", TapiErrorText(kErrLineOpen, r));
        Raise(kEvOpenFailed, "\t!openline");
        return r;
    }
    m_hLine = line;
    m_nDevice = device;
    // Kept apart from m_nDevice, which the next OpenLine() sets to -1 at its start. OnReply() uses
    // it to open the same device again after a failed call.
    m_nReopenDevice = device;
    LineName(device, m_LineName);
    m_bLineBusy = false;
    if (!Raise(kEvLineOpen, m_LineName)) return 0;

    r = provider_->lineSetStatusMessages(
        m_hLine, LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED,
        LINEADDRESSSTATE_OTHER | LINEADDRESSSTATE_DEVSPECIFIC | LINEADDRESSSTATE_INUSEONE);
    // The line is already open and announced to the owner here; -1 says that its status messages
    // could not be asked for.
    if (r < 0) {
        Log(TapiErrorText(kErrSetStatusMessages, r));
        Log("!Set Status Messages");
        return -1;
    }
    Log("Set Status Messages OK");
    return 0;
}

int CTAPI::CloseLine() {
    CancelCallerIDDelivery();
    if (m_hLine != 0) {
        // The owner hears of the closing while the handle is still valid. With no line open the
        // event is left out, and the rest still clears the state.
        if (!Raise(kEvClosing, "Closing Line... just a moment")) return 1;
        provider_->lineClose(m_hLine);
    }
    // Emptied together with the line, so a late reply to one of these requests finds no entry and
    // counts as unknown.
    for (auto& slot : m_Requests)
        slot = TapiRequestSlot{std::string(), 0, 0};
    ClosePhone();
    m_hLine = 0;
    m_hCall = 0;
    m_bLineBusy = false;
    return 1;
}

int CTAPI::ShutdownLine() {
    if (m_hLineApp != 0) {
        // Done before lineShutdown, since dropping the call needs a handle that does not outlive
        // the shutdown.
        HangUp();
        RaiseEvent(kEvClosing, "Shutting down line ... just a moment");
        provider_->lineShutdown(m_hLineApp);
        m_hLineApp = 0;
        m_hLine = 0;
        m_hCall = 0;
    }
    return 1;
}

int CTAPI::ShutdownPhone() {
    if (m_hPhoneApp != 0) provider_->phoneShutdown(m_hPhoneApp);
    m_hPhoneApp = 0;
    m_hPhone = 0;
    return 1;
}

int CTAPI::ClosePhone() {
    if (m_hPhone != 0) {
        Log("Closing phone");
        provider_->phoneClose(m_hPhone);
        m_hPhone = 0;
    }
    return 1;
}

int CTAPI::ConfigProvider(void* parentWindow, const std::string& modemName) {
    if (m_hLine == 0) {
        int device = FindModem(modemName);
        if (device < 0) return 0;
        if (OpenLine(device) != 0) {
            // A modem that cannot be opened (its port is missing) is the one whose set-up the
            // user most needs: its device's own configuration window is shown instead.
            if (provider_->lineConfigDialog(static_cast<std::uint32_t>(device), parentWindow,
                                            "COMM") == 0)
                return 1;
            m_LastError = "Failed to bring up window. Double click the phone and modems icon in "
                          "control panel instead";
            return 0;
        }
    }
    // Asked for with the line open, because the lookup needs a line or call handle. -1 is the
    // failure value of GetDeviceID().
    std::int32_t id = GetDeviceID("tapi/providerid");
    if (id == -1) return 0;
    if (provider_->lineConfigProvider(parentWindow, static_cast<std::uint32_t>(id)) < 0) {
        m_LastError = "Failed to bring up window. Double click the phone and modems icon in "
                      "control panel instead";
        return 0;
    }
    return 1;
}

bool CTAPI::ConfigDialog(void* parentWindow, const std::string& modemName) {
    int device = FindModem(modemName);
    if (device < 0) return false;
    return provider_->lineConfigDialog(static_cast<std::uint32_t>(device), parentWindow, "COMM") ==
           0;
}

std::int32_t CTAPI::GetDeviceID(const std::string& deviceClass) {
    // With a call the device is looked up for that call, otherwise for the line as a whole.
    VarString id;
    std::int32_t r =
        m_hCall != 0
            ? provider_->lineGetID(m_hLine, 0, m_hCall, LINECALLSELECT_CALL, deviceClass, &id)
            : provider_->lineGetID(m_hLine, 0, 0, LINECALLSELECT_LINE, deviceClass, &id);
    if (r < 0) {
        m_LastError = TapiErrorText(kErrLineGetID, r);
        Log(m_LastError);
        return -1;
    }
    std::int32_t value = -1;
    // In an ASCII answer the digits are joined and the rest is dropped, so "COM3" gives 3. Without
    // a digit the value stays -1.
    if (id.format == STRINGFORMAT_ASCII) {
        std::string digits;
        for (char c : id.data)
            if (isDigit(c)) digits += c;
        if (!digits.empty())
            value = static_cast<std::int32_t>(std::strtol(digits.c_str(), nullptr, 10));
    } else if (id.format == STRINGFORMAT_BINARY && id.data.size() >= 4) {
        // The four bytes are low byte first, so the loop starts at the highest: 02 01 00 00 gives
        // 258. The cast to unsigned char keeps a byte of 0x80 or more from spreading its sign over
        // the upper bits.
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(id.data[static_cast<std::size_t>(i)]);
        value = static_cast<std::int32_t>(v);
    }
    Log(fmt::format("{} = {}", deviceClass, value));
    return value;
}

// =============================================================================================
// Line messages

void CTAPI::LineCallback(const TapiMessage& m) {
    // Entry point for the provider's line messages. It sorts them by kind; the ones with more to
    // decide go to their own handlers, the others become an event or a log entry here.
    try {
        switch (m.msg) {
        case LINE_ADDRESSSTATE:
            Log("Address State");
            break;
        case LINE_CALLINFO:
            OnCallInfo(m.device, m.p1);
            break;
        case LINE_CALLSTATE:
            OnCallState(m.device, static_cast<std::uint32_t>(m.p1),
                        static_cast<std::uint32_t>(m.p2), static_cast<std::uint32_t>(m.p3));
            break;
        case LINE_CLOSE:
            // Per-call counters are cleared, but m_hLine is left set; OpenLine() closes that old
            // handle before opening again.
            m_bLineBusy = false;
            m_bCallerIDDelivered = false;
            m_nRingCount = 0;
            m_tFirstRing = 0;
            RaiseEvent(kEvLineClose, "Line Close");
            break;
        case LINE_DEVSPECIFIC:
            RaiseEvent(kEvAccepted, "Device Specific");
            break;
        case LINE_DEVSPECIFICFEATURE:
            RaiseEvent(kEvSpecificFeature, "Specific Feature");
            break;
        case LINE_GATHERDIGITS:
            RaiseEvent(kEvGatheringDigits, "Gathering Digits");
            break;
        case LINE_GENERATE:
            Log("sent tone");
            break;
        case LINE_LINEDEVSTATE:
            OnLineDevState(m.p1, m.p2, m.p3);
            break;
        case LINE_MONITORDIGITS:
            OnMonitorDigits(m.p1);
            break;
        case LINE_MONITORMEDIA:
            OnMonitorMedia(m.p1);
            break;
        case LINE_MONITORTONE:
            RaiseEvent(kEvMonitorTone, "Line Monitor Tone");
            break;
        case LINE_REPLY:
            OnReply(static_cast<std::int32_t>(m.p1), static_cast<std::int32_t>(m.p2));
            break;
        case LINE_REQUEST:
            RaiseEvent(kEvLineRequest, "Line Request");
            break;
        default:
            break;
        }
    } catch (...) {
        // A message that cannot be handled is dropped; the next one is.
    }
}

void CTAPI::OnCallState(std::uint32_t call, std::uint32_t state, std::uint32_t mode,
                        std::uint32_t privilege) {
    switch (state) {
    case LINECALLSTATE_IDLE:
        if (call == m_hCall) m_bFaxPassThrough = false; // granted for a call that is over
        if (!Raise(kEvCallIdle, "Call State Idle")) return;
        // Our call is over: the line is closed and the owner opens it again. A monitored call
        // of another application going idle leaves the line alone.
        if (call == m_hCall && m_hCall != 0) CloseLine();
        break;
    case LINECALLSTATE_OFFERING:
        // Set before the privilege is looked at, so it also notes a call offered to another
        // application.
        m_bOffered = true;
        if (privilege & LINECALLPRIVILEGE_OWNER) {
            if (!Raise(kEvOwnCall, "We have control of this call")) return;
            // The first call is kept. A second one offered meanwhile is announced but neither
            // accepted nor stored.
            if (m_hCall != 0) return;
            m_hCall = call;
            // A disconnect held back for an earlier call must not end this one.
            m_bDisconnectIgnored = false;
            std::int32_t id = provider_->lineAccept(call);
            // A positive result is the id of a request whose outcome comes later in OnReply().
            // Without one there is nothing to wait for, and the call is kept all the same.
            if (id > 0) {
                Log("lineAccept OK");
                PutRequest(id, kReqAccept, "lineAccept");
            } else {
                Log("\t!lineAccept");
            }
            // Media monitoring belongs to a call, so the fax choice made earlier is applied now
            // that there is one.
            MonitorMedia(m_bDetectFax);
        } else if (m_hCall == 0) {
            RaiseEvent(kEvOtherApplication, OfferingAppName(call));
        }
        break;
    case LINECALLSTATE_ACCEPTED:
        m_bLineBusy = true;
        RaiseEvent(kEvAccepted, "Call State Accepted");
        break;
    case LINECALLSTATE_DIALTONE:
        if (m_hCall != 0) RaiseEvent(kEvDialTone, "Dial tone");
        break;
    case LINECALLSTATE_DIALING:
        if (m_hCall != 0) RaiseEvent(kEvDialing, "Call State Dialing");
        break;
    case LINECALLSTATE_BUSY:
        // The privilege comes with a state only when it changed: a call this engine placed
        // reports busy with none.
        if (privilege == LINECALLPRIVILEGE_OWNER || (m_hCall != 0 && call == m_hCall))
            RaiseEvent(kEvBusy, "Call State Busy");
        break;
    case LINECALLSTATE_CONNECTED:
        m_bLineBusy = true;
        // Answer() has disconnects ignored until this state; from here on they count again.
        m_bIgnoreDisconnects = false;
        if ((privilege & LINECALLPRIVILEGE_OWNER) || m_hCall != 0) {
            // Starts the three-second window in which OnDisconnected() holds a disconnect back for
            // a second look.
            m_tConnected = NowSeconds();
            RaiseEvent(kEvConnected, "Connected");
        }
        break;
    case LINECALLSTATE_PROCEEDING:
        RaiseEvent(kEvProceeding, "Call State Proceeding");
        break;
    case LINECALLSTATE_DISCONNECTED:
        if (call == m_hCall) m_bFaxPassThrough = false;
        OnDisconnected(mode);
        break;
    default:
        Log(fmt::format("Unknown Call State {}", state));
        break;
    }
}

std::string CTAPI::DisconnectModeText(std::uint32_t mode) {
    switch (mode) {
    case LINEDISCONNECTMODE_NORMAL:
        return "Remote Party Disconnected";
    case LINEDISCONNECTMODE_UNKNOWN:
        return "Unknown reason";
    case LINEDISCONNECTMODE_REJECT:
        return "Remote Party rejected call";
    case LINEDISCONNECTMODE_PICKUP:
        return "Call was picked up on another phone";
    case LINEDISCONNECTMODE_FORWARDED:
        return "Forwarded";
    case LINEDISCONNECTMODE_BUSY:
        return "Busy";
    case LINEDISCONNECTMODE_NOANSWER:
        return "No Answer";
    case LINEDISCONNECTMODE_BADADDRESS:
        return "Bad Address";
    case LINEDISCONNECTMODE_UNREACHABLE:
        return "Unreachable";
    case LINEDISCONNECTMODE_CONGESTION:
        return "Congestion";
    case LINEDISCONNECTMODE_INCOMPATIBLE:
        return "Incompatible";
    case LINEDISCONNECTMODE_UNAVAIL:
        return "Unavailable";
    case LINEDISCONNECTMODE_NODIALTONE:
        return "No Dial Tone";
    default:
        return "Unknown";
    }
}

void CTAPI::OnDisconnected(std::uint32_t mode) {
    // Counted even when the disconnect is ignored below. Until OpenLine() resets the count,
    // IsCallAlive() no longer goes by the connected state.
    ++m_nDisconnects;
    std::string text = "Disconnected reason=" + DisconnectModeText(mode);
    Log(text);
    // Without a call of its own the engine logs the disconnect and goes no further.
    if (m_hCall == 0) return;
    // Tested before the ignore flags, so a missing dial tone is reported as a failed call even
    // while disconnects are being ignored.
    if (mode == LINEDISCONNECTMODE_NODIALTONE) {
        RaiseEvent(kEvMakeCallFailed, text);
        return;
    }
    if (m_bIgnoreDisconnects) {
        Log("Ignoring this disconnect");
        // Remembered, so that IgnoreDisconnects(false) can have the call looked at again and
        // DisconnectHeldBack() can tell of it.
        m_bDisconnectIgnored = true;
        return;
    }
    // Connected at tick 5400, m_tConnected is 6. A disconnect is then held back while NowSeconds()
    // is below 9, that is up to tick 7999, and the check is due at tick 8000, which is (6 + 2) *
    // 1000.
    if (m_bIgnoreEarlyDisconnect && m_tConnected != 0 && NowSeconds() < m_tConnected + 3) {
        // The first tick at which NowSeconds() reaches the connected time + 3.
        const std::int64_t windowEnd = (m_tConnected + 2) * 1000;
        m_tConnected = 0; // only one is ignored this way
        Log("Ignoring Disconnect");
        // A line glitch reconnects within the window; a caller who hung up stays gone, and
        // that disconnect must still reach the owner once the window is over.
        const std::uint32_t call = m_hCall;
        std::weak_ptr<bool> weak = alive_;
        // One check at a time: an older one still waiting is replaced.
        if (m_hEarlyDisconnectCheck) platform::clock().cancel(m_hEarlyDisconnectCheck);
        m_hEarlyDisconnectCheck = platform::clock().schedule(
            std::max<std::int64_t>(0, windowEnd - platform::clock().ticks()), [this, weak, call] {
                if (weak.expired()) return;
                m_hEarlyDisconnectCheck = 0;
                CheckEarlyDisconnect(call);
            });
        return;
    }
    SendDisconnect();
}

void CTAPI::SendDisconnect() {
    Log("********* sending disconnect********");
    // Set before the event, so the owner sees it in the callback. DirectDial() stops on it, and a
    // pending CheckEarlyDisconnect() does not report the same disconnect twice.
    m_bDisconnected = true;
    RaiseEvent(kEvDisconnected, "0");
}

void CTAPI::CheckEarlyDisconnect(std::uint32_t call) {
    // Another call, or the disconnect already went out (a second one came in the window).
    if (call == 0 || call != m_hCall || m_bDisconnected) return;
    // Asks the provider for the state now. If the line has reconnected, or the state cannot be
    // read, nothing is sent.
    if ((CallState(call) & LINECALLSTATE_DISCONNECTED) == 0) return;
    Log("Still disconnected after disconnects were ignored");
    // Ignoring may have been turned on since the check was scheduled. The disconnect is then held
    // back again until it is turned off.
    if (m_bIgnoreDisconnects) {
        Log("Ignoring this disconnect");
        m_bDisconnectIgnored = true;
        return;
    }
    SendDisconnect();
}

void CTAPI::OnReply(std::int32_t requestId, std::int32_t result) {
    std::string name;
    int code = FindRequest(requestId, &name);
    // Freed before the events and the reopening below, so the slot is available again for requests
    // made there. The name was copied out by FindRequest().
    ClearRequest(requestId);
    std::string success = fmt::format("Success: {}:{}", name, requestId);
    switch (code) {
    case kReqFaxPassThrough:
        if (result == 0)
            m_bFaxPassThrough = true;
        else
            Log(fmt::format("\tFailed to {}:{} Reason: {}", name, requestId,
                            ReplyErrorText(result)));
        break;
    case kReqAnswer:
        if (result == 0) {
            m_bCallerIDDelivered = true; // no caller ID after the answer
            m_nRingCount = 0;
            // The owner hears of an answered call from this reply, not from Answer() itself, which
            // just places the request.
            RaiseEvent(kEvAnswered, name);
        } else {
            RaiseEvent(kEvAnswerFailed, ReplyErrorText(result));
        }
        break;
    case kReqMakeCall:
        if (result == 0) {
            RaiseEvent(kEvRequestSucceeded, success);
        } else {
            // The owner is told first; then the line is closed and the same device opened again,
            // which also resets the state of the failed call.
            if (!Raise(kEvMakeCallFailed, "\t!makecall")) return;
            CloseLine();
            OpenLine(m_nReopenDevice);
        }
        break;
    case kReqAccept:
        if (result == 0) RaiseEvent(kEvRequestSucceeded, success);
        break;
    default:
        // Requests without a case of their own, and ids not found in the table, end here; the
        // latter carry the name "Unknown".
        if (result == 0)
            RaiseEvent(kEvRequestSucceeded, success);
        else
            Log(fmt::format("\tFailed to {}:{} Reason: {}", name, requestId,
                            ReplyErrorText(result)));
        break;
    }
}

// =============================================================================================
// Calls

std::int32_t CTAPI::Answer() {
    try {
        ++m_nAnswerAttempts;
        // The first attempt goes out at once. The second and third wait half a second before
        // trying again, and a fourth gives up and reports a disconnect. OpenLine() sets the count
        // back to 0.
        if (m_nAnswerAttempts > 1) {
            if (m_nAnswerAttempts > 3) {
                Log("Max answer attempts exceeded");
                m_bDisconnected = true;
                m_bIgnoreDisconnects = false;
                RaiseEvent(kEvDisconnected, "0");
                return 0;
            }
            if (!Wait(500)) return 0;
            if (m_hCall == 0) {
                Log("\t!AnswerLine");
                return 0; // the call went while we waited
            }
        }
        // Disconnects are ignored until the connected state; the time is kept so that the
        // call counts as alive while it is being answered.
        IgnoreDisconnects(true);
        std::int32_t r = provider_->lineAnswer(m_hCall);
        if (r < 0) {
            ReportTapiError("Answering call", ReplyErrorText(r));
            return r;
        }
        m_bAnswered = true;
        m_bLineBusy = true;
        // The result of lineAnswer is a request id, and the outcome comes in OnReply() as
        // kEvAnswered or kEvAnswerFailed.
        PutRequest(r, kReqAnswer, "Answer Line");
        Log("Should answer soon");
        return r;
    } catch (...) {
        Log("\t!AnswerLine");
        return 0;
    }
}

std::int32_t CTAPI::DigitDuration() {
    // 0 leaves the tone length to the provider's default, as TAPI defines it. That is also the
    // answer when no device is open or its capabilities cannot be read.
    if (!m_bUseMaxDigitDuration || m_nDevice < 0) return 0;
    LineDevCaps caps;
    if (DeviceCaps(m_nDevice, caps) < 0) return 0;
    auto duration = static_cast<std::int32_t>(caps.maxDialParams.digitDuration);
    Log(fmt::format("MaxDTMF={}", duration));
    return duration;
}

int CTAPI::PlaceCall(const std::string& number, bool fax) {
    try {
        std::string prepared = PrepareDialString(number);
        // "P" in a TAPI dial string selects pulse dialing.
        std::string dial = m_bPulse ? "P " + prepared : prepared;
        Log(dial);
        // Tests prepared and not dial, since with pulse dialing dial would still hold "P ".
        if (prepared.empty()) {
            // Nothing to dial: no request, and the line stays free for the next call.
            m_LastError = "There is no number to dial.";
            RaiseEvent(kEvDialResult, fmt::format("Error dialing {}", dial));
            return 0;
        }
        LineCallParams params;
        params.minRate = 9600;
        params.maxRate = 115200;
        params.mediaMode = fax ? LINEMEDIAMODE_G3FAX : LINEMEDIAMODE_INTERACTIVEVOICE;
        params.dialParams.digitDuration = static_cast<std::uint32_t>(DigitDuration());

        platform::tapi::CallHandle call = 0;
        std::int32_t r = provider_->lineMakeCall(m_hLine, &call, dial, 0, &params);
        if (r >= 0) {
            m_hCall = call;
            m_bDisconnectIgnored = false;
            m_bLineBusy = true;
            // m_hCall is already set, so the owner can ask about the call inside this event. 1
            // means that the provider took the request; whether the call could be made follows in
            // OnReply().
            if (!Raise(kEvDialResult, fmt::format("Dialing {}", dial))) return 1;
            PutRequest(r, kReqMakeCall, "Line Make Call");
            return 1;
        }
        RaiseEvent(kEvDialResult, fmt::format("Error dialing {}", dial));
        m_LastError = TapiErrorText(kErrMakeCall, r);
        return 0;
    } catch (...) {
        Log("\t!EPlaceCall");
        return 0;
    }
}

int CTAPI::DialDigits(const std::string& text) {
    try {
        std::string digits = PrepareDialString(text);
        // Reporting of digits is off while the engine hands over its own tones, and on again
        // whether or not that worked.
        m_bDigitReporting = false;
        std::int32_t r = provider_->lineGenerateDigits(m_hCall, LINEDIGITMODE_DTMF, digits,
                                                       static_cast<std::uint32_t>(DigitDuration()));
        m_bDigitReporting = true;
        if (r < 0) {
            m_LastError = TapiErrorText(kErrDialDigits, r);
            ReportTapiError(fmt::format("Dialing \"{}\"", digits), m_LastError);
            return 0;
        }
        m_bLineBusy = true;
        if (m_bLog) RaiseEvent(kEvOwnCall, fmt::format("Dialing \"{}\"", digits));
        return 1;
    } catch (...) {
        Log("\t!EDial");
        return 0;
    }
}

bool CTAPI::DirectDial(const std::string& text) {
    // Cleared first, so the test at the end of the loop sees a disconnect that came during this
    // dialing and not an older one.
    m_bDisconnected = false;
    std::string digits = PrepareDialString(text);
    bool result = false;
    std::string failure;
    // One character at a time with a pause after it, so the owner can follow the progress and a
    // lost call stops the dialing. "5,5" takes 500 ms, then 1000 and 500 ms for the comma, then
    // 500 ms: 2.5 seconds in all.
    for (char c : digits) {
        Log(fmt::format("DirectDial {}", c));
        if (c == '!') {
            if (!HookFlash()) {
                // Without the flash the rest of the string would go to the wrong party.
                failure = m_LastError;
                ReportTapiError("Dialing", "the hook flash failed.");
                result = false;
                break;
            }
            if (!Raise(kEvDialProgress, "(flash)")) return false;
            if (!Wait(500)) return false;
        } else if (c == ',') {
            if (!Wait(1000)) return false;
            if (!Raise(kEvDialProgress, ",")) return false;
        } else if (c == '.') {
            // A full stop ends the string: what follows it is not dialed, and the result so far
            // stands.
            if (!Wait(500)) return false;
            RaiseEvent(kEvDialProgress, "(Hangup)");
            break;
        } else {
            std::int32_t r =
                provider_->lineGenerateDigits(m_hCall, LINEDIGITMODE_DTMF, std::string(1, c),
                                              static_cast<std::uint32_t>(DigitDuration()));
            if (r < 0) {
                failure = TapiErrorText(kErrDialDigits, r);
                m_LastError = failure;
                result = false;
                break;
            }
            m_bLineBusy = true;
            if (!Raise(kEvDialProgress, std::string(1, c))) return false;
            // True needs at least one generated digit: "5," gives true, but a string of commas
            // alone gives false. A later failure sets it back.
            result = true;
        }
        if (!Wait(500)) return false;
        if (m_bDisconnected || m_hCall == 0) {
            ReportTapiError("Dialing", "the call was disconnected while dialing.");
            result = false;
            break;
        }
    }
    if (!failure.empty())
        Log(fmt::format("\tDirectDial failed dialing {} {}", digits, failure));
    else
        Log("\tDirectDial " + digits);
    return result;
}

int CTAPI::HookFlash() {
    try {
        // In a TAPI digit string "!" stands for a hook flash. DirectDial() calls this when it
        // meets that character.
        std::int32_t r = provider_->lineGenerateDigits(m_hCall, LINEDIGITMODE_DTMF, "!",
                                                       static_cast<std::uint32_t>(DigitDuration()));
        if (r < 0) {
            m_LastError = TapiErrorText(kErrDialDigits, r);
            Log("Flash failed");
            return 0;
        }
        Log("Flash OK");
        return 1;
    } catch (...) {
        Log("\t!HookFlash");
        return 0;
    }
}

int CTAPI::HangUp() {
    // With no call there is nothing to drop, and success is reported all the same. m_hCall stays
    // set here; the idle state that follows leads to CloseLine().
    if (m_hCall != 0 && provider_->lineDrop(m_hCall) < 0) {
        Log("\t!Hangup");
        return 0;
    }
    RaiseEvent(kEvHungUp, "Hangup success");
    return 1;
}

void CTAPI::IgnoreDisconnects(bool on) {
    if (on) {
        Log("Ignoring disconnects");
        m_bIgnoreDisconnects = true;
        // IsCallAlive() measures from here how long disconnects have been ignored.
        m_tIgnoreStart = NowSeconds();
    } else {
        Log("Not ignoring disconnects");
        if (m_bIgnoreDisconnects) m_tIgnoreStart = 0;
        m_bIgnoreDisconnects = false;
        if (m_bDisconnectIgnored) {
            // The caller hung up while a greeting played: the call ends now, not at the next
            // check. Posted, since the caller of this is often a step of the call itself.
            m_bDisconnectIgnored = false;
            // The call is noted now and compared when the posted check runs, so a call that has
            // replaced it by then is not ended by mistake.
            const std::uint32_t call = m_hCall;
            std::weak_ptr<bool> weak = alive_;
            platform::clock().post([this, weak, call] {
                if (!weak.expired()) CheckEarlyDisconnect(call);
            });
        }
    }
}

bool CTAPI::IsCallAlive() {
    // A connected call counts as alive until its first disconnect. After that, or before the
    // connection, it counts as alive just while disconnects are being ignored.
    if (m_nDisconnects == 0 && IsConnected()) return true;
    if (m_bIgnoreDisconnects) {
        // The limit is 600 whole seconds, ten minutes, so a forgotten ignore flag does not keep a
        // dead call alive without end.
        if (NowSeconds() - m_tIgnoreStart < 601) return true;
        Log("Ignoring too long");
        return false;
    }
    return false;
}

bool CTAPI::DisconnectHeldBack() {
    // The flag alone is not enough, since the line may have reconnected; the provider has to
    // report the call as disconnected or idle as well.
    if (!m_bDisconnectIgnored || m_hCall == 0) return false;
    return (CallState(m_hCall) & (LINECALLSTATE_DISCONNECTED | LINECALLSTATE_IDLE)) != 0;
}

bool CTAPI::HoldsUnansweredCall() {
    // A fax pass-through counts as connected in IsConnected(), so it is not an unanswered call
    // here.
    if (m_hCall == 0 || m_bFaxPassThrough) return false;
    LineCallStatus status;
    if (provider_->lineGetCallStatus(m_hCall, &status) < 0) return false;
    // States of a call on its way in or out before it is connected. A failed query gives false, as
    // no such call can be shown to exist.
    return (status.callState & (LINECALLSTATE_OFFERING | LINECALLSTATE_ACCEPTED |
                                LINECALLSTATE_DIALTONE | LINECALLSTATE_DIALING |
                                LINECALLSTATE_PROCEEDING | LINECALLSTATE_RINGBACK)) != 0;
}

bool CTAPI::IsConnected() {
    if (m_bFaxPassThrough) return true;
    if (m_hCall == 0) return false;
    LineCallStatus status;
    if (provider_->lineGetCallStatus(m_hCall, &status) < 0) return false;
    return (status.callState & LINECALLSTATE_CONNECTED) != 0;
}

bool CTAPI::IsCallOwner() {
    if (m_hCall == 0) return false;
    LineCallStatus status;
    if (provider_->lineGetCallStatus(m_hCall, &status) < 0) return false;
    return (status.callPrivilege & LINECALLPRIVILEGE_OWNER) != 0;
}

std::uint32_t CTAPI::CallState(std::uint32_t call) {
    // 0 stands both for no call and for a failed query. It has no state bit set, so the mask tests
    // of the callers come out false.
    if (call == 0) return 0;
    LineCallStatus status;
    std::int32_t r = provider_->lineGetCallStatus(call, &status);
    if (r < 0) {
        m_LastError = TapiErrorText(kErrCallStatus, r);
        Log(m_LastError);
        return 0;
    }
    return status.callState;
}

void CTAPI::MonitorMedia(bool fax) {
    // Stored even without a call; OnCallState() applies it when the next call is offered.
    m_bDetectFax = fax;
    if (m_hCall == 0) return;
    std::string text = "lineMonitorMedia";
    bool ok;
    if (fax) {
        text += " for fax";
        // Both fax kinds are asked for together first. A provider that refuses the pair may accept
        // one of them, so they are then tried singly, and the first success ends the chain.
        ok = provider_->lineMonitorMedia(m_hCall, LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX) >= 0 ||
             provider_->lineMonitorMedia(m_hCall, LINEMEDIAMODE_G3FAX) >= 0 ||
             provider_->lineMonitorMedia(m_hCall, LINEMEDIAMODE_G4FAX) >= 0;
    } else {
        text += " no fax auto voice only";
        ok = provider_->lineMonitorMedia(m_hCall, LINEMEDIAMODE_AUTOMATEDVOICE) >= 0;
    }
    Log(text + (ok ? " OK" : " FAILED"));
}

std::string CTAPI::OfferingAppName(std::uint32_t call) {
    LineCallInfo info;
    if (provider_->lineGetCallInfo(call, &info) < 0) return "Unknown";
    std::string name = CTString::Trim(info.appName);
    return name.empty() ? "Unknown" : name;
}

// =============================================================================================
// Dial strings

char CTAPI::KeypadDigit(char c) {
    // Letters become the digits of a telephone keypad: "CALL" gives 2255. Since "w" would turn
    // into 9, the way to get a "w" into the dial string is to write "~".
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'Z') {
        static constexpr char keys[] = "22233344455566677778889999";
        return keys[u - 'A'];
    }
    if (c == '~') return 'w';
    return c;
}

std::string CTAPI::PrepareDialString(const std::string& text) {
    // A dial string starts with ignoring turned off, which also lets an earlier held-back
    // disconnect be checked. The tag "<xb>" turns it on again.
    IgnoreDisconnects(false);

    std::string untagged;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            // A closed tag is taken out whether or not it is known. A "<" without a ">" stays in
            // the text like another character.
            std::size_t end = text.find('>', i + 1);
            if (end != std::string::npos) {
                const std::string tag = platform::text::asciiLower(text.substr(i, end - i + 1));
                if (tag == "<xb>") IgnoreDisconnects(true);
                i = end;
                continue;
            }
        }
        untagged += text[i];
    }

    std::string s;
    // Blanks and hyphens go before the extension test, so "1212 x 55" is seen as "1212x55" too.
    for (char c : untagged)
        if (c != '-' && c != ' ') s += c;

    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "9-555-1212x55": the extension marker waits, it is not a keypad letter.
        if (s[i] == 'x' && i > 0 && i + 1 < s.size() && isDigit(s[i - 1]) && isDigit(s[i + 1])) {
            out += ',';
            continue;
        }
        out += KeypadDigit(s[i]);
    }
    return out;
}

std::string CTAPI::DialableOnly(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            std::size_t end = text.find('>', i + 1);
            if (end != std::string::npos) {
                i = end; // a tag would steer the engine; a number from outside has none
                continue;
            }
            // A "<" that is not closed is dropped, but the text after it is still looked at.
            continue;
        }
        // Commas stay as pauses. "!", "." and "~", which steer the dialing, are dropped: "555!12."
        // gives "55512".
        if (isDigit(c) || isAsciiLetter(c) || c == '*' || c == '#' || c == '+' || c == ',' ||
            c == ' ' || c == '-')
            out += c;
    }
    return out;
}

// =============================================================================================
// The request table

void CTAPI::PutRequest(std::int32_t requestId, int code, const std::string& name) {
    for (auto& slot : m_Requests) {
        // An id of 0 or below marks a free slot; ResetCall() and ClearRequest() write -1,
        // CloseLine() writes 0.
        if (slot.requestId > 0) continue;
        slot.requestId = requestId;
        slot.code = code;
        slot.name = cutText(name, 63);
        Log(fmt::format("PutRequest {} {}", requestId, slot.name));
        return;
    }
    // All slots taken: the request is not kept, and its reply counts as unknown.
}

int CTAPI::FindRequest(std::int32_t requestId, std::string* name) const {
    // Free slots hold 0 or -1, so such an id must not be searched for, or it would match an empty
    // slot.
    if (requestId > 0) {
        for (const auto& slot : m_Requests) {
            if (slot.requestId == requestId) {
                if (name) *name = slot.name;
                return slot.code;
            }
        }
    }
    if (name) *name = "Unknown";
    return -1;
}

void CTAPI::ClearRequest(std::int32_t requestId) {
    if (requestId <= 0) return;
    // Just the id is reset; the old code and name stay until the slot is used again, and
    // FindRequest() does not reach them.
    for (auto& slot : m_Requests)
        if (slot.requestId == requestId) slot.requestId = -1;
}

void CTAPI::ResetCall() {
    m_bLineBusy = false;
    m_bCallerIDDelivered = false;
    m_nRingCount = 0;
    m_CallerName.clear();
    m_CallerNumber.clear();
    // Replies to requests of the previous call then count as unknown and are not taken for this
    // one.
    for (auto& slot : m_Requests)
        slot.requestId = -1;
}
