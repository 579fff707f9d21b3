#pragma once

// The line and phone devices of the machine, in the shape telephony programs expect: devices
// with capabilities, lines and calls by handle, asynchronous requests answered later by a
// REPLY message, and messages with three parameters. Typed structs stand where the old API used
// variable-size buffers.
//
// Results: 0 (or a value) on success, a negative LINEERR_/PHONEERR_ code on failure, or, for the
// asynchronous operations, a positive request id whose LINE_REPLY / PHONE_REPLY message carries
// the outcome. Every operation is called on the UI thread. Messages reach the callback given at
// initialisation on the UI thread, queued: never inside the call that caused them.

#include "platform/tapi/tapidefs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::tapi {

// One message: LINE_xxx or PHONE_xxx, the device handle it concerns (a line, call or phone
// handle, or 0), the callback instance of the open it belongs to, and its three parameters.
// Signed results (LINE_REPLY's parameter 2) are sign-extended.
struct TapiMessage {
    std::uint32_t msg = 0;
    std::uint32_t device = 0;
    std::uintptr_t instance = 0;
    std::int64_t p1 = 0;
    std::int64_t p2 = 0;
    std::int64_t p3 = 0;
};
using TapiCallback = std::function<void(const TapiMessage&)>;

struct LineDialParams {
    std::uint32_t dialPause = 0;       // ms
    std::uint32_t dialSpeed = 0;       // ms between digits
    std::uint32_t digitDuration = 0;   // ms of one tone; 0 = the device's default
    std::uint32_t waitForDialtone = 0; // ms
};

struct LineDevCaps {
    std::optional<std::string> lineName; // none when the device has no readable name
    std::string providerInfo;
    std::uint32_t permanentLineId = 0;
    std::uint32_t stringFormat = STRINGFORMAT_ASCII;
    std::uint32_t bearerModes = 0;
    std::uint32_t mediaModes = 0;
    std::uint32_t maxRate = 0;
    std::uint32_t generateDigitModes = 0;
    std::uint32_t monitorDigitModes = 0;
    std::uint32_t lineStates = 0;
    LineDialParams minDialParams;
    LineDialParams maxDialParams;
    LineDialParams defaultDialParams;
};

// What lineMakeCall is given; 0 fields mean the device's defaults.
struct LineCallParams {
    std::uint32_t bearerMode = 0;
    std::uint32_t minRate = 0;
    std::uint32_t maxRate = 0;
    std::uint32_t mediaMode = 0;
    LineDialParams dialParams;
};

struct LineCallStatus {
    std::uint32_t callState = 0;
    std::uint32_t callStateMode = 0;
    std::uint32_t callPrivilege = 0;
    std::uint32_t callFeatures = 0;
};

struct LineCallInfo {
    LineHandle line = 0;
    std::uint32_t bearerMode = 0;
    std::uint32_t rate = 0;
    std::uint32_t mediaMode = 0;
    std::uint32_t callStates = 0;
    std::uint32_t origin = 0;
    std::uint32_t callerIDFlags = 0;
    std::optional<std::string> callerID;     // the number; none when not delivered
    std::optional<std::string> callerIDName; // none when not delivered
    std::string appName;                     // the application that owns the call
    std::string displayableAddress;
};

// A variable string of lineGetID: its format and its bytes.
struct VarString {
    std::uint32_t format = STRINGFORMAT_ASCII;
    std::string data;
};

struct PhoneCaps {
    std::string phoneName;
    std::uint32_t hookSwitchDevs = 0;
    std::uint32_t speakerHookSwitchModes = 0;
    std::uint32_t volumeFlags = 0; // hook-switch devices with a volume control
    std::uint32_t gainFlags = 0;   // hook-switch devices with a gain control
};

struct PhoneStatus {
    std::uint32_t speakerHookSwitchMode = 0;
    std::uint32_t speakerVolume = 0; // 0..0xFFFF
    std::uint32_t speakerGain = 0;   // 0..0xFFFF
    std::string ownerName;
};

class LineProvider {
public:
    virtual ~LineProvider() = default;

    // --- Lines -------------------------------------------------------------------------------
    virtual std::int32_t lineInitialize(LineApp* app, const std::string& appName,
                                        TapiCallback callback, std::uint32_t* numDevs) = 0;
    virtual std::int32_t lineShutdown(LineApp app) = 0;
    virtual std::int32_t lineNegotiateAPIVersion(LineApp app, std::uint32_t device,
                                                 std::uint32_t low, std::uint32_t high,
                                                 std::uint32_t* version) = 0;
    virtual std::int32_t lineGetDevCaps(LineApp app, std::uint32_t device, std::uint32_t version,
                                        LineDevCaps* caps) = 0;
    virtual std::int32_t lineOpen(LineApp app, std::uint32_t device, LineHandle* line,
                                  std::uint32_t version, std::uintptr_t instance,
                                  std::uint32_t privileges, std::uint32_t mediaModes) = 0;
    virtual std::int32_t lineClose(LineHandle line) = 0;
    virtual std::int32_t lineSetStatusMessages(LineHandle line, std::uint32_t lineStates,
                                               std::uint32_t addressStates) = 0;
    // select is LINECALLSELECT_LINE (the line) or LINECALLSELECT_CALL (the call).
    virtual std::int32_t lineGetID(LineHandle line, std::uint32_t address, CallHandle call,
                                   std::uint32_t select, const std::string& deviceClass,
                                   VarString* id) = 0;
    // Configuration windows; parent is the caller's window or null.
    virtual std::int32_t lineConfigProvider(void* parent, std::uint32_t providerId) = 0;
    virtual std::int32_t lineConfigDialog(std::uint32_t device, void* parent,
                                          const std::string& deviceClass) = 0;

    // --- Calls -------------------------------------------------------------------------------
    virtual std::int32_t lineAccept(CallHandle call) = 0;                // async
    virtual std::int32_t lineAnswer(CallHandle call) = 0;                // async
    virtual std::int32_t lineDrop(CallHandle call) = 0;                  // async
    virtual std::int32_t lineMakeCall(LineHandle line, CallHandle* call, // async
                                      const std::string& destAddress, std::uint32_t countryCode,
                                      const LineCallParams* params) = 0;
    virtual std::int32_t lineSetCallParams(CallHandle call, std::uint32_t bearerMode, // async
                                           std::uint32_t minRate, std::uint32_t maxRate,
                                           const LineDialParams* dialParams) = 0;
    // Digits 0-9, A-D, * and #; "!" is a hook flash and "," a pause. Ends with LINE_GENERATE.
    virtual std::int32_t lineGenerateDigits(CallHandle call, std::uint32_t digitMode,
                                            const std::string& digits, std::uint32_t duration) = 0;
    virtual std::int32_t lineMonitorDigits(CallHandle call, std::uint32_t digitModes) = 0;
    virtual std::int32_t lineMonitorMedia(CallHandle call, std::uint32_t mediaModes) = 0;
    virtual std::int32_t lineGetCallStatus(CallHandle call, LineCallStatus* status) = 0;
    virtual std::int32_t lineGetCallInfo(CallHandle call, LineCallInfo* info) = 0;

    // --- Phones ------------------------------------------------------------------------------
    virtual std::int32_t phoneInitialize(PhoneApp* app, const std::string& appName,
                                         TapiCallback callback, std::uint32_t* numDevs) = 0;
    virtual std::int32_t phoneShutdown(PhoneApp app) = 0;
    virtual std::int32_t phoneNegotiateAPIVersion(PhoneApp app, std::uint32_t device,
                                                  std::uint32_t low, std::uint32_t high,
                                                  std::uint32_t* version) = 0;
    virtual std::int32_t phoneGetDevCaps(PhoneApp app, std::uint32_t device, std::uint32_t version,
                                         PhoneCaps* caps) = 0;
    virtual std::int32_t phoneOpen(PhoneApp app, std::uint32_t device, PhoneHandle* phone,
                                   std::uint32_t version, std::uintptr_t instance,
                                   std::uint32_t privilege) = 0;
    virtual std::int32_t phoneClose(PhoneHandle phone) = 0;
    virtual std::int32_t phoneSetHookSwitch(PhoneHandle phone, std::uint32_t hookSwitchDevs,
                                            std::uint32_t mode) = 0; // async
    virtual std::int32_t phoneGetStatus(PhoneHandle phone, PhoneStatus* status) = 0;
    virtual std::int32_t phoneSetVolume(PhoneHandle phone, std::uint32_t hookSwitchDev,
                                        std::uint32_t volume) = 0; // async
    virtual std::int32_t phoneSetGain(PhoneHandle phone, std::uint32_t hookSwitchDev,
                                      std::uint32_t gain) = 0; // async
};

// The process's provider: the one installed with setProvider, else the process's own simulated
// voice modem with one line, "Simulated Voice Modem", and a phone device (made on first use).
LineProvider& provider();
// Installs a provider for the process (tests); nullptr restores the process's own.
void setProvider(LineProvider* provider);

} // namespace platform::tapi
