#pragma once

// A voice modem on a serial device as a line provider: one line driven with the AT+V voice
// commands (answer, DLE-shielded 8000 Hz audio both ways, DLE touch tones, caller ID from the
// modem's report, hang-up signs), with voice devices of its own over a media port, so the
// engine above sees the same kind of line as the simulated modem's.
//
// The port is polled every 10 ms on the clock's device timers; what the modem reports reaches
// the UI thread as queued calls. A device that vanishes or a modem that stops answering ends
// the call and closes the line (LINE_CLOSE) with the reason in the log hook; opening again
// works once the device is back.

#include "platform/tapi/lineprovider.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::tapi {

class LineAudio;
class MediaPort;

struct SerialModemConfig {
    std::string device;      // the serial device's path
    unsigned speed = 115200; // bits per second
    std::string resetString; // sent at open and after each call; empty: none
    // Sent before the modem turns to class 1 for a fax received / sent; empty: none.
    std::string faxReceiveInit;
    std::string faxSendInit;
    std::function<void(const std::string&)> log;
    // Limits (ms).
    int replyTimeoutMs = 3000; // one command
    int dialTimeoutMs = 60000; // ATD until the call is up
    int ringGiveUpMs = 8000;   // no further ring: the caller gave up
    int stallMs = 2000;        // a silent stream or a stuck send queue
};

class SerialModem : public LineProvider {
public:
    // Handles and request ids of this provider start here, above the simulated modem's.
    static constexpr std::uint32_t kHandleBase = 0x40000000;
    static constexpr std::uint32_t kProviderId = 2;
    // The comm handle lineGetID gives for "comm/datamodem": the call's channel, with the
    // modem's fax data path once the call is a fax.
    static constexpr std::uint32_t kCommHandle = 0x5200;

    explicit SerialModem(SerialModemConfig config);
    ~SerialModem() override;
    SerialModem(const SerialModem&) = delete;
    SerialModem& operator=(const SerialModem&) = delete;

    // "Voice Modem (<device>)".
    std::string lineName() const;
    const SerialModemConfig& config() const { return config_; }
    // The provider's configuration window (device and speed); unset: LINEERR_OPERATIONUNAVAIL.
    using ConfigHook = std::function<std::int32_t(void* parent)>;
    void setConfigHook(ConfigHook hook) { configHook_ = std::move(hook); }
    bool portOpen() const;

    // --- LineProvider ----------------------------------------------------------------------
    std::int32_t lineInitialize(LineApp* app, const std::string& appName, TapiCallback callback,
                                std::uint32_t* numDevs) override;
    std::int32_t lineShutdown(LineApp app) override;
    std::int32_t lineNegotiateAPIVersion(LineApp app, std::uint32_t device, std::uint32_t low,
                                         std::uint32_t high, std::uint32_t* version) override;
    std::int32_t lineGetDevCaps(LineApp app, std::uint32_t device, std::uint32_t version,
                                LineDevCaps* caps) override;
    std::int32_t lineOpen(LineApp app, std::uint32_t device, LineHandle* line,
                          std::uint32_t version, std::uintptr_t instance, std::uint32_t privileges,
                          std::uint32_t mediaModes) override;
    std::int32_t lineClose(LineHandle line) override;
    std::int32_t lineSetStatusMessages(LineHandle line, std::uint32_t lineStates,
                                       std::uint32_t addressStates) override;
    std::int32_t lineGetID(LineHandle line, std::uint32_t address, CallHandle call,
                           std::uint32_t select, const std::string& deviceClass,
                           VarString* id) override;
    std::int32_t lineConfigProvider(void* parent, std::uint32_t providerId) override;
    std::int32_t lineConfigDialog(std::uint32_t device, void* parent,
                                  const std::string& deviceClass) override;
    std::int32_t lineAccept(CallHandle call) override;
    std::int32_t lineAnswer(CallHandle call) override;
    std::int32_t lineDrop(CallHandle call) override;
    std::int32_t lineMakeCall(LineHandle line, CallHandle* call, const std::string& destAddress,
                              std::uint32_t countryCode, const LineCallParams* params) override;
    std::int32_t lineSetCallParams(CallHandle call, std::uint32_t bearerMode, std::uint32_t minRate,
                                   std::uint32_t maxRate,
                                   const LineDialParams* dialParams) override;
    std::int32_t lineGenerateDigits(CallHandle call, std::uint32_t digitMode,
                                    const std::string& digits, std::uint32_t duration) override;
    std::int32_t lineMonitorDigits(CallHandle call, std::uint32_t digitModes) override;
    std::int32_t lineMonitorMedia(CallHandle call, std::uint32_t mediaModes) override;
    std::int32_t lineGetCallStatus(CallHandle call, LineCallStatus* status) override;
    std::int32_t lineGetCallInfo(CallHandle call, LineCallInfo* info) override;
    std::int32_t phoneInitialize(PhoneApp* app, const std::string& appName, TapiCallback callback,
                                 std::uint32_t* numDevs) override;
    std::int32_t phoneShutdown(PhoneApp app) override;
    std::int32_t phoneNegotiateAPIVersion(PhoneApp app, std::uint32_t device, std::uint32_t low,
                                          std::uint32_t high, std::uint32_t* version) override;
    std::int32_t phoneGetDevCaps(PhoneApp app, std::uint32_t device, std::uint32_t version,
                                 PhoneCaps* caps) override;
    std::int32_t phoneOpen(PhoneApp app, std::uint32_t device, PhoneHandle* phone,
                           std::uint32_t version, std::uintptr_t instance,
                           std::uint32_t privilege) override;
    std::int32_t phoneClose(PhoneHandle phone) override;
    std::int32_t phoneSetHookSwitch(PhoneHandle phone, std::uint32_t hookSwitchDevs,
                                    std::uint32_t mode) override;
    std::int32_t phoneGetStatus(PhoneHandle phone, PhoneStatus* status) override;
    std::int32_t phoneSetVolume(PhoneHandle phone, std::uint32_t hookSwitchDev,
                                std::uint32_t volume) override;
    std::int32_t phoneSetGain(PhoneHandle phone, std::uint32_t hookSwitchDev,
                              std::uint32_t gain) override;

    // What the last open learnt of the modem (internal, shared with the port).
    struct Probe {
        bool voice = true; // until a probe says otherwise
        bool duplex = false;
        bool speakerphone = false;
        bool callerId = false;
        bool fax = false;     // class 1, with its modulations
        std::string ftm, frm; // the AT+FTM=? and AT+FRM=? answers
        int sampleFormat = 0; // the chosen +VSM entry's kind (see serialmodem.cpp)
        std::string vsm;      // its compression method number
        std::string identity;
    };
    struct Link;
    struct FaxPath;

private:
    struct App {
        bool phone = false;
        std::string name;
        std::shared_ptr<TapiCallback> callback;
    };
    struct Open {
        LineApp app = 0;
        std::uintptr_t instance = 0;
        std::uint32_t privileges = 0;
        std::uint32_t lineStates = 0;
    };
    struct Call {
        CallHandle handle = 0;
        LineHandle open = 0;
        std::uint64_t serial = 0;
        std::uint32_t state = 0;
        std::uint32_t mode = 0;
        std::uint32_t privilege = 0;
        std::uint32_t monitoredDigits = 0;
        std::uint32_t monitoredMedia = 0;
        bool outbound = false;
        bool onHook = false; // the modem hung up already (the far end went)
        bool fax = false;    // in class 1: the port is (or is becoming) the fax session's
        bool faxReported = false;
        int rings = 0;
        std::string dialString;
        std::uint32_t callerIDFlags = 0;
        std::string callerID, callerIDName;
    };

    void send(LineApp app, const TapiMessage& message);
    void sendToOpens(std::uint32_t msg, std::uint32_t device, std::int64_t p1, std::int64_t p2,
                     std::int64_t p3, bool onlyOwner);
    void reply(LineApp app, std::uintptr_t instance, std::int32_t id, std::int32_t result);
    std::int32_t nextRequest();
    void setCallState(std::uint32_t state, std::uint32_t mode);
    Call* call(CallHandle handle);
    Open* ownerOpen();
    void log(const std::string& text) const;
    void closePort();
    void onEvents();
    void onUnsolicited(const std::string& line);
    void onDle(char code);
    void failed(const std::string& reason);
    void armGiveUp();
    void hangUpModem(std::function<void()> then);
    void startStream();
    void startFaxAnswer();
    void reportFaxTone(std::uint64_t serial);

    SerialModemConfig config_;
    ConfigHook configHook_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<MediaPort> port_;
    std::shared_ptr<LineAudio> audio_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<FaxPath> faxPath_; // what the line's channels get while a call is a fax
    Probe probe_;
    std::map<std::uint32_t, App> apps_;
    std::map<LineHandle, Open> opens_;
    std::optional<Call> call_;
    std::uint32_t pendingCidFlags_ = 0;
    std::string pendingCid_, pendingCidName_;
    std::optional<PhoneHandle> phone_;
    PhoneApp phoneApp_ = 0;
    std::uintptr_t phoneInstance_ = 0;
    std::uint32_t hookSwitch_ = PHONEHOOKSWITCHMODE_ONHOOK;
    std::uint64_t giveUpTimer_ = 0;
    int hangUps_ = 0;              // hang-ups sent to the modem and not finished
    bool closeWhenOnHook_ = false; // the last open went meanwhile: the port closes after them
    std::uint32_t nextHandle_ = kHandleBase;
    std::int32_t nextRequest_ = static_cast<std::int32_t>(kHandleBase);
    std::uint64_t nextSerial_ = 1;
};

// True for a number the modem may dial: digits, * # A-D , W @ ! P T and blanks.
bool isDialable(const std::string& number);

} // namespace platform::tapi
