#pragma once

// The simulated voice modem: a line provider whose lines have a far end that a test, a script
// or a person drives (offer a call, rings, caller ID, keys, audio, hang-up, scripted outgoing
// calls, injected failures) and that records what the local side did (every request with its
// arguments, result and time; dialled strings, generated digits and flashes; the audio sent into
// the line with its touch tones decoded; the phone device's state).
//
// Everything runs on the process clock: far-end actions, replies and messages on the UI thread
// (timers and queued calls), the call audio in 20 ms frames on the clock's device timers. On the
// manual clock, advance() runs all of it in time order.

#include "platform/tapi/farend.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/mediaport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::tapi {

struct SimMedia;
class SimLineDevices;

// The provider's operations, for recording and failure injection.
enum class Op {
    LineInitialize,
    LineShutdown,
    LineNegotiateAPIVersion,
    LineGetDevCaps,
    LineOpen,
    LineClose,
    LineSetStatusMessages,
    LineGetID,
    LineConfigProvider,
    LineConfigDialog,
    LineAccept,
    LineAnswer,
    LineDrop,
    LineMakeCall,
    LineSetCallParams,
    LineGenerateDigits,
    LineMonitorDigits,
    LineMonitorMedia,
    LineGetCallStatus,
    LineGetCallInfo,
    PhoneInitialize,
    PhoneShutdown,
    PhoneNegotiateAPIVersion,
    PhoneGetDevCaps,
    PhoneOpen,
    PhoneClose,
    PhoneSetHookSwitch,
    PhoneGetStatus,
    PhoneSetVolume,
    PhoneSetGain,
};
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::PhoneSetGain) + 1;
// "lineOpen", "phoneSetGain", ...
const char* opName(Op op);

// One request the local side made.
struct OpRecord {
    Op op{};
    int line = -1; // the line (or phone) device index it concerned, -1 when none
    std::int64_t time = 0;
    std::int32_t result = 0;
    std::map<std::string, std::int64_t> args;
    std::map<std::string, std::string> text;
    // For asynchronous requests: the result its reply carried, once sent.
    std::optional<std::int32_t> replyResult;
    std::int64_t replyTime = -1;

    std::int64_t arg(const std::string& name) const;
    std::string str(const std::string& name) const;
};

struct PhoneSpec {
    std::string name = "Simulated Voice Modem Phone";
    bool micSpeaker = true; // the speaker hook switch has the microphone-and-speaker mode
    bool volume = true;     // the speaker has a volume control
    bool gain = true;       // the speaker has a gain control
};

struct LineSpec {
    // The device's name; none: its name cannot be read.
    std::optional<std::string> name = std::string("Simulated Voice Modem");
    bool capsReadable = true;
    bool negotiates = true;
    std::uint32_t mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                               LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX;
    std::uint32_t defaultDigitDuration = 100; // ms; the pause after a digit is as long
    std::uint32_t minDigitDuration = 50;
    std::uint32_t maxDigitDuration = 250;
    std::uint32_t flashMs = 500;
    std::uint32_t pauseMs = 1000; // "," in generated digits
    std::string portName = "COM3";
    std::uint32_t portNameFormat = STRINGFORMAT_ASCII;
    std::optional<PhoneSpec> phone = PhoneSpec{};
};

enum class FailWhen {
    Now,     // the call itself returns the code
    InReply, // an asynchronous call returns its id; the reply carries the code
};

class SimModem : public LineProvider {
public:
    explicit SimModem(std::vector<LineSpec> lines = {LineSpec{}});
    ~SimModem() override;
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    int lineCount() const { return static_cast<int>(lines_.size()); }
    FarEnd& farEnd(int line);
    MediaPort& mediaPort(int line);
    std::shared_ptr<MediaPort> sharedMediaPort(int line);
    const LineSpec& spec(int line) const;

    // --- Observation ---------------------------------------------------------------------
    // The most recent requests, oldest first: at most kKeptOps, so that a program that runs
    // for days on the simulated line does not grow with every call.
    static constexpr std::size_t kKeptOps = 1024;
    const std::deque<OpRecord>& ops() const { return ops_; }
    std::vector<OpRecord> ops(Op op) const;
    const OpRecord* lastOp(Op op) const;
    std::size_t count(Op op) const;
    void clearOps() {
        dropped_ += ops_.size();
        ops_.clear();
    }
    bool lineIsOpen(int line) const;

    // --- Failures and timing -------------------------------------------------------------
    // The next `times` calls of the operation (negative: every call until cleared) fail with
    // the code, at once or in their reply.
    void failNext(Op op, std::int32_t code, FailWhen when = FailWhen::Now, int times = 1);
    void failEvery(Op op, std::int32_t code, FailWhen when = FailWhen::Now) {
        failNext(op, code, when, -1);
    }
    void clearFailures();
    // Time from an asynchronous request to its reply (default 0: the next dispatch).
    void setReplyDelay(Op op, std::int64_t ms);
    // Time from an answer's reply to the connected state (default 0).
    void setAnswerDelay(std::int64_t ms) { answerDelayMs_ = ms; }
    // lineMonitorMedia with exactly this set of modes gives LINEERR_INVALMEDIAMODE.
    void refuseMediaSet(int line, std::uint32_t modes);
    // The string format lineGetID uses for the device class.
    void setIdFormat(int line, const std::string& deviceClass, std::uint32_t format);
    // What lineGetID gives for a device class (the line's voice devices register theirs).
    void setDeviceId(int line, const std::string& deviceClass, std::uint32_t id);
    void clearDeviceId(int line, const std::string& deviceClass);

    // The configuration windows: (device, "provider" or the device class, parent) -> result.
    // Unset: LINEERR_OPERATIONUNAVAIL.
    using ConfigHook = std::function<std::int32_t(int line, const std::string& what, void* parent)>;
    void setConfigHook(ConfigHook hook) { configHook_ = std::move(hook); }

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

private:
    friend class FarEnd;

    struct App {
        std::uint32_t handle = 0;
        bool phone = false;
        std::string name;
        std::shared_ptr<TapiCallback> callback;
    };
    struct Open {
        LineHandle handle = 0;
        LineApp app = 0;
        int line = 0;
        std::uintptr_t instance = 0;
        std::uint32_t privileges = 0;
        std::uint32_t mediaModes = 0;
        std::uint32_t lineStates = 0;
        std::uint32_t addressStates = 0;
    };
    struct Call {
        CallHandle handle = 0;
        LineHandle open = 0;
        std::uint64_t serial = 0;
        std::uint32_t state = 0;
        std::uint32_t mode = 0;
        std::uint32_t privilege = 0;
        std::uint32_t mediaMode = 0;
        std::uint32_t bearerMode = LINEBEARERMODE_VOICE;
        std::uint32_t rate = 0;
        std::uint32_t monitoredDigits = 0;
        std::uint32_t monitoredMedia = 0;
        bool outbound = false;
        std::string appName;
        std::string dialString;
        LineCallParams params;
        std::uint32_t callerIDFlags = 0;
        std::string callerIDName;
        std::string callerID;
        std::int32_t infoError = 0;
        int rings = 0;
        std::vector<std::uint64_t> timers; // scripted steps, cancelled when the call ends
    };
    struct Script {
        std::int32_t replyResult = 0;
        std::int64_t replyDelay = 0;
        std::vector<std::array<std::int64_t, 3>> steps; // after ms, state, mode
    };
    struct PhoneOpenState {
        PhoneHandle handle = 0;
        PhoneApp app = 0;
        std::uintptr_t instance = 0;
    };
    struct Line {
        LineSpec spec;
        std::unique_ptr<FarEnd> farEnd;
        std::shared_ptr<MediaPort> port;
        std::shared_ptr<SimMedia> media;
        std::optional<Call> call;
        // A caller ringing while the line is not open: offered once it opens.
        std::optional<Call> waiting;
        std::optional<Script> script;
        std::set<std::uint32_t> refusedMedia;
        std::map<std::string, std::uint32_t> idFormats;
        std::map<std::string, std::uint32_t> deviceIds;
        std::vector<std::string> dialed;
        // The phone device of the line.
        std::optional<PhoneOpenState> phoneOpen;
        std::uint32_t hookSwitch = PHONEHOOKSWITCHMODE_ONHOOK;
        std::uint32_t volume = 0x8000;
        std::uint32_t gain = 0x8000;
    };
    struct Failure {
        std::int32_t code = 0;
        FailWhen when = FailWhen::Now;
        int times = 0;
    };
    struct Queued {
        LineHandle open = 0; // messages of a line the application closed are dropped
        TapiMessage message;
    };

    // Records a request; returns its serial number (see opAt).
    std::size_t record(Op op, int line, std::int32_t result,
                       std::map<std::string, std::int64_t> args = {},
                       std::map<std::string, std::string> text = {});
    // Takes the failure injected for the operation, if any: the code the call answers at once,
    // 0 when none is injected or it fails in the reply (its code then goes to *reply). A
    // synchronous operation has no reply to fail in: it answers every failure at once.
    std::int32_t injected(Op op, std::int32_t* reply = nullptr);
    // Runs fn on the UI thread after ms (timers the modem cancels when it goes).
    std::uint64_t after(std::int64_t ms, std::function<void()> fn);
    void cancelTimer(std::uint64_t handle);

    App* app(std::uint32_t handle, bool phone);
    Open* open(LineHandle handle);
    Open* openForLine(int line);
    Call* call(CallHandle handle, int* line = nullptr);
    int phoneLine(std::uint32_t phoneDevice) const;
    PhoneOpenState* phoneOpen(PhoneHandle handle, int* line);

    // Queues a message for the application; it is delivered by a queued call.
    void send(LineApp app, LineHandle open, const TapiMessage& message);
    void sendToOpen(const Open& o, std::uint32_t msg, std::uint32_t device, std::int64_t p1,
                    std::int64_t p2, std::int64_t p3, bool tagged = true);
    void deliverOne(std::uint32_t app);
    // Starts an asynchronous request: returns its id and sends its reply after the delay, then
    // runs `then` with the reply's result.
    std::int32_t async(Op op, std::size_t record, std::uint32_t app, LineHandle open,
                       PhoneHandle phone, std::int32_t result, std::int64_t delay,
                       std::function<void(std::int32_t)> then = {});

    void setCallState(int line, std::uint32_t state, std::uint32_t mode, std::uint32_t privilege);
    // Offers the caller's call to the line's open with the privilege that open grants; false
    // when it grants none.
    bool present(int line, Call caller);
    void closeOpen(LineHandle handle, bool byProvider);
    void sendToPhone(int line, std::uint32_t msg, std::int64_t p1, std::int64_t p2,
                     std::int64_t p3);
    void startMedia(int line);
    void stopMedia(int line);
    void runScript(int line, const Script& script, std::uint64_t serial);
    void deliverKey(int line, char digit);
    void onMediaEvents(int line);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Line> lines_;
    std::unique_ptr<SimLineDevices> lineDevices_; // the lines' voice devices and fax channels
    std::map<std::uint32_t, App> apps_;
    std::map<LineHandle, Open> opens_;
    std::map<std::uint32_t, std::deque<Queued>> queues_;
    // The record of a serial number, or none once it was dropped.
    OpRecord* opAt(std::size_t serial);

    std::deque<OpRecord> ops_;
    std::size_t dropped_ = 0; // records dropped from the front of ops_
    std::array<Failure, kOpCount> failures_{};
    std::array<std::int64_t, kOpCount> replyDelays_{};
    std::int64_t answerDelayMs_ = 0;
    std::set<std::uint64_t> timers_;
    ConfigHook configHook_;
    std::uint32_t nextHandle_ = 0x100;
    std::int32_t nextRequest_ = 1;
    std::uint64_t nextSerial_ = 1;
};

} // namespace platform::tapi
