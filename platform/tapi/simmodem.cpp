/*
 * Acts as a telephony provider in memory: line and phone functions in the manner of Windows TAPI,
 * working on simulated lines. An entry point asks injected for a planned failure before it checks
 * its arguments, does its work and leaves a record. Operations with a reply go through async,
 * which returns a request id and later queues the reply and runs the state change. Messages reach
 * an application through send and deliverOne. setCallState keeps a call's state, audio and timers
 * in step. Calls are told apart by serial, so late timers and events miss a newer call.
 */
#include "platform/tapi/simmodem.h"

#include "platform/clock.h"
#include "platform/tapi/simlines.h"
#include "platform/tapi/simmedia.h"

#include <algorithm>
#include <cctype>

namespace platform::tapi {

namespace {
constexpr std::uint32_t kLowestVersion = 0x00010003;
// Versions carry the major number in the high word and the minor in the low one, so plain integer
// comparison orders them: 1.3 is the lowest taken and 2.2 the highest.
constexpr std::uint32_t kHighestVersion = 0x00020002;
constexpr std::uint32_t kProviderId = 1;
constexpr std::uint32_t kCommHandleBase = kSimCommHandleBase;

// States in which the call carries audio, and in which digits can be generated.
constexpr std::uint32_t kAudioStates =
    LINECALLSTATE_CONNECTED | LINECALLSTATE_DIALTONE | LINECALLSTATE_DIALING |
    LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY | LINECALLSTATE_PROCEEDING | LINECALLSTATE_ONHOLD;
// A busy line still carries audio, but lineGenerateDigits refuses to send digits into it.
constexpr std::uint32_t kGenerateStates = kAudioStates & ~LINECALLSTATE_BUSY;
constexpr std::uint32_t kKnownLineStates = 0x01FFFFFF;
constexpr std::uint32_t kKnownAddressStates = 0x000001FF;

bool phoneOp(Op op) {
    // Depends on the order of Op: PhoneInitialize and what follows it are the phone operations, so
    // a new line operation belongs before it.
    return static_cast<std::size_t>(op) >= static_cast<std::size_t>(Op::PhoneInitialize);
}

// Lower-case letters pass, as SimMedia::generate raises them too. '!' is a flash and ',' a pause,
// each with its length from the line's spec and not from the caller's duration.
bool validGenerateDigit(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#' || c == '!' ||
           c == ',';
}

std::string littleEndian32(std::uint32_t v) {
    std::string s(4, '\0');
    // Lowest byte first whatever the host's own order: 0x5101 becomes 01 51 00 00.
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

} // namespace

const char* opName(Op op) {
    // Indexed by the value of Op, so the names must stand in the order of the enumerators; a name
    // put in the wrong place shifts the ones after it without an error.
    static constexpr std::array<const char*, kOpCount> names = {
        "lineInitialize",
        "lineShutdown",
        "lineNegotiateAPIVersion",
        "lineGetDevCaps",
        "lineOpen",
        "lineClose",
        "lineSetStatusMessages",
        "lineGetID",
        "lineConfigProvider",
        "lineConfigDialog",
        "lineAccept",
        "lineAnswer",
        "lineDrop",
        "lineMakeCall",
        "lineSetCallParams",
        "lineGenerateDigits",
        "lineMonitorDigits",
        "lineMonitorMedia",
        "lineGetCallStatus",
        "lineGetCallInfo",
        "phoneInitialize",
        "phoneShutdown",
        "phoneNegotiateAPIVersion",
        "phoneGetDevCaps",
        "phoneOpen",
        "phoneClose",
        "phoneSetHookSwitch",
        "phoneGetStatus",
        "phoneSetVolume",
        "phoneSetGain",
    };
    auto i = static_cast<std::size_t>(op);
    return i < names.size() ? names[i] : "?";
}

std::int64_t OpRecord::arg(const std::string& name) const {
    auto it = args.find(name);
    return it == args.end() ? 0 : it->second;
}

std::string OpRecord::str(const std::string& name) const {
    auto it = text.find(name);
    return it == text.end() ? std::string() : it->second;
}

// =============================================================================================
// SimModem: set-up and helpers

SimModem::SimModem(std::vector<LineSpec> specs) {
    lines_.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        Line l;
        l.spec = std::move(specs[i]);
        l.port = std::make_shared<MediaPort>();
        // Held by a shared_ptr because SimMedia takes a weak pointer to itself for its timers.
        l.media = std::make_shared<SimMedia>(l.port, l.spec);
        int index = static_cast<int>(i);
        std::weak_ptr<bool> weak = alive_;
        l.media->onEvents = [this, weak, index] {
            // onEvents fires on the media thread. The post moves the work to the UI thread, where
            // calls and opens are handled, and the token keeps a late post from touching a
            // destroyed modem.
            clock().post([this, weak, index] {
                if (auto alive = weak.lock()) onMediaEvents(index);
            });
        };
        lines_.push_back(std::move(l));
        lines_.back().farEnd = std::make_unique<FarEnd>(*this, index);
    }
    // Comes last: its constructor walks all lines, shares their ports and stores wave ids in them
    // through setDeviceId.
    lineDevices_ = std::make_unique<SimLineDevices>(*this);
}

SimModem::~SimModem() {
    // Goes first, while the lines it was built on still stand; its destructor unregisters the comm
    // handles and detaches the audio.
    lineDevices_.reset();
    alive_.reset(); // queued calls and timers that still run find the modem gone
    for (auto& l : lines_)
        l.media->stop();
    // timers_ holds the handles still pending, as a timer takes its own out when it runs.
    for (auto h : timers_)
        clock().cancel(h);
}

FarEnd& SimModem::farEnd(int line) {
    // at() throws std::out_of_range for a line that does not exist; the next three accessors do
    // the same.
    return *lines_.at(static_cast<std::size_t>(line)).farEnd;
}

MediaPort& SimModem::mediaPort(int line) {
    return *lines_.at(static_cast<std::size_t>(line)).port;
}

std::shared_ptr<MediaPort> SimModem::sharedMediaPort(int line) {
    return lines_.at(static_cast<std::size_t>(line)).port;
}

const LineSpec& SimModem::spec(int line) const {
    return lines_.at(static_cast<std::size_t>(line)).spec;
}

std::vector<OpRecord> SimModem::ops(Op op) const {
    // Copies, so the result outlives later trimming of the log. Records already trimmed by record
    // are not found here, nor by lastOp and count.
    std::vector<OpRecord> out;
    for (const auto& r : ops_)
        if (r.op == op) out.push_back(r);
    return out;
}

const OpRecord* SimModem::lastOp(Op op) const {
    // The pointer goes stale once record drops this entry; until then additions at the back of the
    // deque do not move it.
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it)
        if (it->op == op) return &*it;
    return nullptr;
}

std::size_t SimModem::count(Op op) const {
    return static_cast<std::size_t>(
        std::count_if(ops_.begin(), ops_.end(), [op](const OpRecord& r) { return r.op == op; }));
}

bool SimModem::lineIsOpen(int line) const {
    return std::any_of(opens_.begin(), opens_.end(),
                       [line](const auto& o) { return o.second.line == line; });
}

void SimModem::failNext(Op op, std::int32_t code, FailWhen when, int times) {
    // times counts the calls that fail: 2 hits the next two, a negative value stays until
    // clearFailures, and 0 plans nothing. A new plan for an operation replaces the earlier one.
    failures_[static_cast<std::size_t>(op)] = {code, when, times};
}

void SimModem::clearFailures() {
    failures_ = {};
}

void SimModem::setReplyDelay(Op op, std::int64_t ms) {
    // Negative delays become 0. lineMakeCall uses this value only when no script is waiting for
    // the line, as a script brings its own delay.
    replyDelays_[static_cast<std::size_t>(op)] = std::max<std::int64_t>(0, ms);
}

void SimModem::refuseMediaSet(int line, std::uint32_t modes) {
    // Kept as a whole mask: refusing two modes together does not refuse either of them alone,
    // because lineMonitorMedia looks for the exact value.
    lines_.at(static_cast<std::size_t>(line)).refusedMedia.insert(modes);
}

void SimModem::setIdFormat(int line, const std::string& deviceClass, std::uint32_t format) {
    lines_.at(static_cast<std::size_t>(line)).idFormats[deviceClass] = format;
}

void SimModem::setDeviceId(int line, const std::string& deviceClass, std::uint32_t id) {
    lines_.at(static_cast<std::size_t>(line)).deviceIds[deviceClass] = id;
}

void SimModem::clearDeviceId(int line, const std::string& deviceClass) {
    lines_.at(static_cast<std::size_t>(line)).deviceIds.erase(deviceClass);
}

// Appends to the log and returns a serial number rather than an index, because the front of the
// log is cut at kKeptOps. With 5 entries dropped and 3 kept, the newest has serial 5 + 3 - 1 = 7.
std::size_t SimModem::record(Op op, int line, std::int32_t result,
                             std::map<std::string, std::int64_t> args,
                             std::map<std::string, std::string> text) {
    OpRecord r;
    r.op = op;
    r.line = line;
    r.time = clock().ticks();
    r.result = result;
    r.args = std::move(args);
    r.text = std::move(text);
    ops_.push_back(std::move(r));
    if (ops_.size() > kKeptOps) {
        ops_.pop_front();
        ++dropped_;
    }
    return dropped_ + ops_.size() - 1;
}

OpRecord* SimModem::opAt(std::size_t serial) {
    // With 5 dropped, serial 4 gives null and serial 7 is ops_[2]. The second test also catches a
    // serial not handed out yet.
    if (serial < dropped_ || serial - dropped_ >= ops_.size()) return nullptr;
    return &ops_[serial - dropped_];
}

// Decides whether a planned failure strikes this call. A nonzero return is the error to give at
// once; with FailWhen::InReply the function returns 0 and puts the code into *reply, which async
// later delivers. The plan is used up here, even if the caller then fails on its own argument
// checks.
std::int32_t SimModem::injected(Op op, std::int32_t* reply) {
    Failure& f = failures_[static_cast<std::size_t>(op)];
    if (f.times == 0 || f.code == 0) return 0;
    if (f.times > 0) --f.times;
    bool inReply = f.when == FailWhen::InReply;
    if (!phoneOp(op)) {
        switch (op) {
        case Op::LineAccept:
        case Op::LineAnswer:
        case Op::LineDrop:
        case Op::LineMakeCall:
        case Op::LineSetCallParams:
            break;
        default:
            inReply = false; // synchronous operations have no reply to fail in
        }
    } else if (op != Op::PhoneSetHookSwitch && op != Op::PhoneSetVolume && op != Op::PhoneSetGain) {
        inReply = false;
    }
    if (!inReply) return f.code;
    if (reply) *reply = f.code;
    return 0;
}

// Runs fn after ms unless the modem is gone by then. timers_ lists what is pending, for the
// destructor.
std::uint64_t SimModem::after(std::int64_t ms, std::function<void()> fn) {
    // The callback needs its own handle to leave timers_, but the handle exists only after
    // schedule returns; the shared cell carries it over.
    auto cell = std::make_shared<TimerHandle>(0);
    std::weak_ptr<bool> weak = alive_;
    TimerHandle h = clock().schedule(ms, [this, weak, cell, fn = std::move(fn)] {
        auto alive = weak.lock();
        if (!alive) return;
        timers_.erase(*cell);
        fn();
    });
    *cell = h;
    timers_.insert(h);
    return h;
}

void SimModem::cancelTimer(std::uint64_t handle) {
    // Handles of timers that already ran may come here from a call's list; erasing a key that is
    // missing leaves timers_ as it was.
    clock().cancel(handle);
    timers_.erase(handle);
}

SimModem::App* SimModem::app(std::uint32_t handle, bool phone) {
    auto it = apps_.find(handle);
    // Line and phone applications share apps_; the flag keeps a handle from lineInitialize from
    // working in the phone functions and the other way round.
    if (it == apps_.end() || it->second.phone != phone) return nullptr;
    return &it->second;
}

SimModem::Open* SimModem::open(LineHandle handle) {
    auto it = opens_.find(handle);
    return it == opens_.end() ? nullptr : &it->second;
}

// Handles come from a rising counter, so walking the ordered map from its end meets the newest
// open first.
SimModem::Open* SimModem::openForLine(int line) {
    // The latest open of the device takes its calls.
    for (auto it = opens_.rbegin(); it != opens_.rend(); ++it)
        if (it->second.line == line) return &it->second;
    return nullptr;
}

// Finds a call by handle as long as the open that owns it is still there. closeOpen and a failed
// lineMakeCall set open to 0, which ends the handle; an idle call still resolves, so its status
// can be read.
SimModem::Call* SimModem::call(CallHandle handle, int* line) {
    if (handle == 0) return nullptr;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto& c = lines_[i].call;
        if (c && c->handle == handle && c->open != 0 && opens_.count(c->open)) {
            if (line) *line = static_cast<int>(i);
            return &*c;
        }
    }
    return nullptr;
}

int SimModem::phoneLine(std::uint32_t phoneDevice) const {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!lines_[i].spec.phone) continue;
        if (n++ == phoneDevice) return static_cast<int>(i);
    }
    return -1;
}

SimModem::PhoneOpenState* SimModem::phoneOpen(PhoneHandle handle, int* line) {
    if (handle == 0) return nullptr;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto& p = lines_[i].phoneOpen;
        if (p && p->handle == handle) {
            if (line) *line = static_cast<int>(i);
            return &*p;
        }
    }
    return nullptr;
}

void SimModem::send(LineApp appHandle, LineHandle openTag, const TapiMessage& message) {
    // Each queued message gets one posted deliverOne, which takes the front of the queue, so an
    // application receives its messages in the order they were sent.
    queues_[appHandle].push_back({openTag, message});
    std::weak_ptr<bool> weak = alive_;
    clock().post([this, weak, appHandle] {
        if (auto alive = weak.lock()) deliverOne(appHandle);
    });
}

void SimModem::sendToOpen(const Open& o, std::uint32_t msg, std::uint32_t device, std::int64_t p1,
                          std::int64_t p2, std::int64_t p3, bool tagged) {
    // The tag ties the message to the open: deliverOne drops it if that line is closed by then.
    // LINE_CLOSE goes untagged, since its open is gone when it arrives.
    send(o.app, tagged ? o.handle : 0, TapiMessage{msg, device, o.instance, p1, p2, p3});
}

void SimModem::sendToPhone(int line, std::uint32_t msg, std::int64_t p1, std::int64_t p2,
                           std::int64_t p3) {
    auto& p = lines_[static_cast<std::size_t>(line)].phoneOpen;
    if (!p) return;
    send(p->app, 0, TapiMessage{msg, p->handle, p->instance, p1, p2, p3});
}

void SimModem::deliverOne(std::uint32_t appHandle) {
    auto q = queues_.find(appHandle);
    if (q == queues_.end() || q->second.empty()) return;
    Queued item = q->second.front();
    // Removed before the tests below can return, so that one post still uses up one message.
    q->second.pop_front();
    if (item.open != 0 && !opens_.count(item.open)) return; // the application closed the line
    auto a = apps_.find(appHandle);
    if (a == apps_.end()) return;
    std::shared_ptr<TapiCallback> callback = a->second.callback; // it may shut the app down
    if (!callback || !*callback) return;
    try {
        (*callback)(item.message);
    } catch (...) {
        // The application's own business; the provider carries on.
    }
}

// Completes an operation that already passed its checks: hands out a request id now, and after
// delay queues the reply and runs then with the same result. If the line or phone was closed in
// between, neither happens.
std::int32_t SimModem::async(Op op, std::size_t index, std::uint32_t appHandle, LineHandle openTag,
                             PhoneHandle phone, std::int32_t result, std::int64_t delay,
                             std::function<void(std::int32_t)> then) {
    std::int32_t id = nextRequest_;
    // Ids wrap to 1 and so stay positive; 0 and the negative TAPI error codes keep their own
    // meaning as return values.
    nextRequest_ = nextRequest_ >= 0x7FFFFFF0 ? 1 : nextRequest_ + 1;
    if (OpRecord* r = opAt(index)) {
        r->result = id;
        r->args["requestId"] = id;
    }
    bool isPhone = phoneOp(op);
    after(delay,
          [this, index, id, appHandle, openTag, phone, isPhone, result, then = std::move(then)] {
              // Looks the record up again, because the log may have been cut since; comparing the
              // id makes sure it is the same request.
              if (OpRecord* r = opAt(index); r && r->arg("requestId") == id) {
                  r->replyResult = result;
                  r->replyTime = clock().ticks();
              }
              std::uintptr_t instance = 0;
              if (isPhone) {
                  int line = -1;
                  auto* p = phoneOpen(phone, &line);
                  if (!p) return; // closed meanwhile: the request went with it
                  instance = p->instance;
              } else if (openTag != 0) {
                  auto* o = open(openTag);
                  if (!o) return;
                  instance = o->instance;
              }
              // Queued before then runs, so the application sees the reply ahead of the state
              // messages that then causes.
              send(appHandle, openTag,
                   TapiMessage{isPhone ? PHONE_REPLY : LINE_REPLY, 0, instance, id, result, 0});
              if (then) then(result);
          });
    return id;
}

// Moves a call to a new state and brings message, audio and timers in line with it. A privilege of
// 0 means unchanged, and goes out as 0 in the message's third parameter. Without a call on the
// line nothing happens.
void SimModem::setCallState(int line, std::uint32_t state, std::uint32_t mode,
                            std::uint32_t privilege) {
    Line& l = lines_[static_cast<std::size_t>(line)];
    if (!l.call) return;
    Call& c = *l.call;
    c.state = state;
    c.mode = mode;
    if (privilege != 0) c.privilege = privilege;
    if (auto* o = open(c.open)) sendToOpen(*o, LINE_CALLSTATE, c.handle, state, mode, privilege);
    // start does nothing if the same call is already running, so going from dialing to connected
    // keeps the recording in one piece.
    if (state & kAudioStates)
        l.media->start(c.serial);
    else
        l.media->stop();
    if (state == LINECALLSTATE_IDLE) {
        // An idle call takes no more steps, so what its script or lineAnswer still has scheduled
        // is cancelled. The call itself stays for status queries until it is replaced.
        for (auto h : c.timers)
            cancelTimer(h);
        c.timers.clear();
    }
    // Last, when the call is already in its new state, since a slot may call back into the modem.
    emit l.farEnd->stateChanged(state, mode);
}

// Offers an incoming call to the newest open of the line and returns false if that open cannot
// have it, which leaves a waiting call for a later lineOpen. Owner rights need three things: the
// call allows them, the open asked for them, and their media modes overlap. Failing that, an open
// that asked to monitor gets the call as a monitor.
bool SimModem::present(int line, Call c) {
    Open* o = openForLine(line);
    if (!o) return false;
    std::uint32_t p = 0;
    if ((c.privilege & LINECALLPRIVILEGE_OWNER) && (o->privileges & LINECALLPRIVILEGE_OWNER) &&
        (c.mediaMode & o->mediaModes))
        p = LINECALLPRIVILEGE_OWNER;
    else if (o->privileges & LINECALLPRIVILEGE_MONITOR)
        p = LINECALLPRIVILEGE_MONITOR;
    if (p == 0) return false;
    c.handle = nextHandle_++;
    c.open = o->handle;
    c.privilege = p;
    Line& l = lines_[static_cast<std::size_t>(line)];
    l.call = std::move(c);
    // The slots that run in here may end the call, so what follows looks it up again.
    setCallState(line, LINECALLSTATE_OFFERING, 0, p);
    // Caller ID that came while the line was closed is there with the offer.
    if (l.call && (l.call->callerIDFlags != 0 || l.call->infoError != 0))
        if (Open* now = open(l.call->open))
            sendToOpen(*now, LINE_CALLINFO, l.call->handle, LINECALLINFOSTATE_CALLERID, 0, 0);
    return true;
}

// Ends an open and takes its call with it. The application gets no idle message for the call; the
// far end is told by signals instead. byProvider is for a close the application did not ask for,
// which it learns by LINE_CLOSE.
void SimModem::closeOpen(LineHandle handle, bool byProvider) {
    Open* o = open(handle);
    if (!o) return;
    Line& l = lines_[static_cast<std::size_t>(o->line)];
    if (byProvider) sendToOpen(*o, LINE_CLOSE, o->handle, 0, 0, 0, /*tagged=*/false);
    bool dropped = false;
    if (l.call && l.call->open == handle) {
        if (l.call->state != LINECALLSTATE_IDLE) {
            for (auto h : l.call->timers)
                cancelTimer(h);
            l.call->timers.clear();
            l.media->stop();
            // Set directly and not by setCallState, which would send LINE_CALLSTATE to the open
            // being closed.
            l.call->state = LINECALLSTATE_IDLE;
            dropped = true;
        }
        // From here call() no longer finds the handle.
        l.call->open = 0;
    }
    // Erased before the signals, so that slots already see the line closed; o is invalid from here
    // on.
    opens_.erase(handle);
    if (dropped) {
        emit l.farEnd->stateChanged(LINECALLSTATE_IDLE, 0);
        emit l.farEnd->dropped();
    }
}

// Schedules the steps of a call all at once, each delay counted from now and not from the step
// before: the default steps 0, 1000 and 2000 give dialing at once, proceeding after one second and
// connected after two.
void SimModem::runScript(int line, const Script& script, std::uint64_t serial) {
    Line& l = lines_[static_cast<std::size_t>(line)];
    if (!l.call || l.call->serial != serial) return;
    for (const auto& step : script.steps) {
        auto state = static_cast<std::uint32_t>(step[1]);
        auto mode = static_cast<std::uint32_t>(step[2]);
        auto h = after(step[0], [this, line, serial, state, mode] {
            auto& c = lines_[static_cast<std::size_t>(line)].call;
            // The serial tells this call from a newer one on the same line; an idle or closed call
            // takes no further steps.
            if (!c || c->serial != serial || c->state == LINECALLSTATE_IDLE || c->open == 0) return;
            setCallState(line, state, mode, 0);
        });
        // Kept with the call, so that setCallState and closeOpen can cancel the steps left.
        l.call->timers.push_back(h);
    }
}

void SimModem::deliverKey(int line, char digit) {
    auto& c = lines_[static_cast<std::size_t>(line)].call;
    if (!c || c->state == LINECALLSTATE_IDLE) return;
    // An application gets digits only after lineMonitorDigits asked for DTMF or its end; pulse
    // alone brings none here.
    if (!(c->monitoredDigits & (LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND))) return;
    if (auto* o = open(c->open))
        sendToOpen(*o, LINE_MONITORDIGITS, c->handle, static_cast<unsigned char>(digit),
                   LINEDIGITMODE_DTMF, clock().ticks());
}

void SimModem::onMediaEvents(int line) {
    Line& l = lines_[static_cast<std::size_t>(line)];
    // takeEvents empties the list, so of several posts the first takes what is there and the later
    // ones may find nothing.
    for (const auto& e : l.media->takeEvents()) {
        // Events can outlast their call. Digits and ends of generation must not be reported to a
        // newer call, hence the serial; the far end's signals go out regardless.
        bool current = l.call && l.call->serial == e.serial;
        switch (e.kind) {
        case SimMedia::EventKind::GenerateDone:
        case SimMedia::EventKind::GenerateCancelled:
            if (current) {
                if (auto* o = open(l.call->open))
                    sendToOpen(*o, LINE_GENERATE, l.call->handle,
                               e.kind == SimMedia::EventKind::GenerateDone
                                   ? LINEGENERATETERM_DONE
                                   : LINEGENERATETERM_CANCEL,
                               0, e.time);
            }
            break;
        case SimMedia::EventKind::HeardDigit:
            emit l.farEnd->heardDigit(QChar(e.digit), e.time);
            break;
        case SimMedia::EventKind::DetectedDigit:
            if (current) deliverKey(line, e.digit);
            break;
        case SimMedia::EventKind::Audio:
            emit l.farEnd->heardAudio(e.time, e.peak);
            break;
        }
    }
}

// =============================================================================================
// Lines

std::int32_t SimModem::lineInitialize(LineApp* appOut, const std::string& appName,
                                      TapiCallback callback, std::uint32_t* numDevs) {
    // The pattern of the entry points from here on: a planned failure goes before the argument
    // checks, output is written only when result is 0, and the call is recorded whether or not it
    // worked.
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineInitialize))
        result = code;
    else if (!appOut || !numDevs || !callback)
        result = LINEERR_INVALPOINTER;
    if (result == 0) {
        App a;
        a.handle = nextHandle_++;
        a.name = appName;
        a.callback = std::make_shared<TapiCallback>(std::move(callback));
        apps_[a.handle] = a;
        *appOut = a.handle;
        *numDevs = static_cast<std::uint32_t>(lines_.size());
    }
    record(Op::LineInitialize, -1, result, {{"numDevs", result == 0 ? lines_.size() : 0}},
           {{"appName", appName}});
    return result;
}

std::int32_t SimModem::lineShutdown(LineApp appHandle) {
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineShutdown))
        result = code;
    else if (!app(appHandle, false))
        result = LINEERR_INVALAPPHANDLE;
    if (result == 0) {
        // Handles are collected first, because closeOpen erases from opens_ and would invalidate
        // the loop's iterator.
        std::vector<LineHandle> mine;
        for (const auto& [h, o] : opens_)
            if (o.app == appHandle) mine.push_back(h);
        for (auto h : mine)
            closeOpen(h, false);
        apps_.erase(appHandle);
        queues_.erase(appHandle);
    }
    record(Op::LineShutdown, -1, result, {{"app", appHandle}});
    return result;
}

std::int32_t SimModem::lineNegotiateAPIVersion(LineApp appHandle, std::uint32_t device,
                                               std::uint32_t low, std::uint32_t high,
                                               std::uint32_t* version) {
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineNegotiateAPIVersion))
        result = code;
    else if (!app(appHandle, false))
        result = LINEERR_INVALAPPHANDLE;
    else if (device >= lines_.size())
        result = LINEERR_BADDEVICEID;
    else if (!version)
        result = LINEERR_INVALPOINTER;
    else if (!lines_[device].spec.negotiates || low > high || high < kLowestVersion ||
             low > kHighestVersion)
        result = LINEERR_INCOMPATIBLEAPIVERSION;
    // The highest version both sides know: an offer of 1.4 to 3.0 gives 2.2, one of 1.3 to 2.0
    // gives 2.0. Ranges that do not overlap were refused above.
    if (result == 0) *version = std::min(high, kHighestVersion);
    record(Op::LineNegotiateAPIVersion, device < lines_.size() ? static_cast<int>(device) : -1,
           result, {{"device", device}, {"low", low}, {"high", high}});
    return result;
}

std::int32_t SimModem::lineGetDevCaps(LineApp appHandle, std::uint32_t device,
                                      std::uint32_t version, LineDevCaps* caps) {
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineGetDevCaps))
        result = code;
    else if (!app(appHandle, false))
        result = LINEERR_INVALAPPHANDLE;
    else if (device >= lines_.size())
        result = LINEERR_BADDEVICEID;
    else if (version < kLowestVersion || version > kHighestVersion)
        result = LINEERR_INCOMPATIBLEAPIVERSION;
    else if (!caps)
        result = LINEERR_INVALPOINTER;
    else if (!lines_[device].spec.capsReadable)
        result = LINEERR_OPERATIONFAILED;
    if (result == 0) {
        const LineSpec& s = lines_[device].spec;
        *caps = LineDevCaps{};
        caps->lineName = s.name;
        caps->providerInfo = "Simulated voice modem";
        caps->permanentLineId = 0x1000 + device;
        caps->bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_DATA | LINEBEARERMODE_PASSTHROUGH;
        caps->mediaModes = s.mediaModes;
        caps->maxRate = 115200;
        caps->generateDigitModes = LINEDIGITMODE_DTMF;
        caps->monitorDigitModes = LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND;
        caps->lineStates = LINEDEVSTATE_OTHER | LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED |
                           LINEDEVSTATE_DISCONNECTED | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE |
                           LINEDEVSTATE_REINIT;
        // The third value is the digit duration. lineMakeCall refuses durations outside these
        // limits, while lineGenerateDigits pulls them to the nearer one.
        caps->minDialParams = {0, 0, s.minDigitDuration, 0};
        caps->maxDialParams = {2000, 0, s.maxDigitDuration, 10000};
        caps->defaultDialParams = {s.pauseMs, 0, s.defaultDigitDuration, 2000};
    }
    record(Op::LineGetDevCaps, device < lines_.size() ? static_cast<int>(device) : -1, result,
           {{"device", device}, {"version", version}});
    return result;
}

std::int32_t SimModem::lineOpen(LineApp appHandle, std::uint32_t device, LineHandle* line,
                                std::uint32_t version, std::uintptr_t instance,
                                std::uint32_t privileges, std::uint32_t mediaModes) {
    std::int32_t result = 0;
    // LINECALLPRIVILEGE_NONE is itself a bit, so a caller who wants no calls must still pass it; 0
    // is refused.
    constexpr std::uint32_t kPrivileges =
        LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
    if (const std::int32_t code = injected(Op::LineOpen))
        result = code;
    else if (!app(appHandle, false))
        result = LINEERR_INVALAPPHANDLE;
    else if (device >= lines_.size())
        result = LINEERR_BADDEVICEID;
    else if (!line)
        result = LINEERR_INVALPOINTER;
    else if (version < kLowestVersion || version > kHighestVersion)
        result = LINEERR_INCOMPATIBLEAPIVERSION;
    else if (privileges == 0 || (privileges & ~kPrivileges))
        result = LINEERR_INVALPRIVSELECT;
    else if ((mediaModes & ~lines_[device].spec.mediaModes) ||
             ((privileges & LINECALLPRIVILEGE_OWNER) && mediaModes == 0))
        result = LINEERR_INVALMEDIAMODE;
    if (result == 0) {
        Open o;
        o.handle = nextHandle_++;
        o.app = appHandle;
        o.line = static_cast<int>(device);
        o.instance = instance;
        o.privileges = privileges;
        // An owner has at least one mode here, which present compares with the call's; a monitor
        // may have none.
        o.mediaModes = mediaModes;
        opens_[o.handle] = o;
        *line = o.handle;
    }
    record(Op::LineOpen, device < lines_.size() ? static_cast<int>(device) : -1, result,
           {{"device", device},
            {"version", version},
            {"privileges", privileges},
            {"mediaModes", mediaModes},
            {"line", result == 0 ? *line : 0}});
    // A caller who rang while the line was closed is offered to it now.
    if (result == 0) {
        // Comes after the record, so the log has the open before anything the offer causes. The
        // caller keeps waiting if this open's privileges or media modes do not fit.
        auto& waiting = lines_[device].waiting;
        if (waiting && present(static_cast<int>(device), *waiting)) waiting.reset();
    }
    return result;
}

std::int32_t SimModem::lineClose(LineHandle handle) {
    std::int32_t result = 0;
    Open* o = open(handle);
    // Read now for the record, since closeOpen makes o invalid.
    int line = o ? o->line : -1;
    if (const std::int32_t code = injected(Op::LineClose))
        result = code;
    else if (!o)
        result = LINEERR_INVALLINEHANDLE;
    if (result == 0) closeOpen(handle, false);
    record(Op::LineClose, line, result, {{"line", handle}});
    return result;
}

std::int32_t SimModem::lineSetStatusMessages(LineHandle handle, std::uint32_t lineStates,
                                             std::uint32_t addressStates) {
    std::int32_t result = 0;
    Open* o = open(handle);
    if (const std::int32_t code = injected(Op::LineSetStatusMessages))
        result = code;
    else if (!o)
        result = LINEERR_INVALLINEHANDLE;
    else if (lineStates & ~kKnownLineStates)
        result = LINEERR_INVALLINESTATE;
    else if (addressStates & ~kKnownAddressStates)
        result = LINEERR_INVALADDRESSSTATE;
    if (result == 0) {
        // Both masks replace the earlier ones, and only once both have passed; a bad address mask
        // leaves the line mask as it was too.
        o->lineStates = lineStates;
        o->addressStates = addressStates;
    }
    record(Op::LineSetStatusMessages, o ? o->line : -1, result,
           {{"lineStates", lineStates}, {"addressStates", addressStates}});
    return result;
}

std::int32_t SimModem::lineGetID(LineHandle handle, std::uint32_t address, CallHandle callHandle,
                                 std::uint32_t select, const std::string& deviceClass,
                                 VarString* id) {
    // select says which handle counts: the line handle for LINE and ADDRESS, the call handle for
    // CALL. Each way ends in a line index, from which the id is looked up.
    std::int32_t result = 0;
    int line = -1;
    if (const std::int32_t code = injected(Op::LineGetID)) {
        result = code;
    } else if (!id) {
        result = LINEERR_INVALPOINTER;
    } else if (select == LINECALLSELECT_LINE) {
        if (Open* o = open(handle))
            line = o->line;
        else
            result = LINEERR_INVALLINEHANDLE;
    } else if (select == LINECALLSELECT_CALL) {
        if (!call(callHandle, &line)) result = LINEERR_INVALCALLHANDLE;
    } else if (select == LINECALLSELECT_ADDRESS) {
        if (Open* o = open(handle))
            line = o->line;
        else
            result = LINEERR_INVALLINEHANDLE;
        if (result == 0 && address != 0) result = LINEERR_INVALADDRESSID;
    } else {
        result = LINEERR_INVALCALLSELECT;
    }

    if (result == 0) {
        Line& l = lines_[static_cast<std::size_t>(line)];
        // A class fills number for a plain id or text for ready-made bytes. If both stay empty,
        // there is no such device.
        std::optional<std::uint32_t> number;
        std::optional<std::string> text;
        std::uint32_t format = STRINGFORMAT_BINARY;
        if (deviceClass == "tapi/line") {
            number = static_cast<std::uint32_t>(line);
        } else if (deviceClass == "tapi/phone") {
            if (l.spec.phone) {
                std::uint32_t n = 0;
                for (int i = 0; i < line; ++i)
                    if (lines_[static_cast<std::size_t>(i)].spec.phone) ++n;
                number = n;
            }
        } else if (deviceClass == "tapi/providerid") {
            number = kProviderId;
        } else if (deviceClass == "comm/datamodem") {
            // The handle of the data channel, then the device's name.
            text = littleEndian32(kCommHandleBase + static_cast<std::uint32_t>(line)) +
                   l.spec.name.value_or("") + std::string(1, '\0');
        } else if (deviceClass == "comm/datamodem/portname") {
            text = l.spec.portName;
            format = l.spec.portNameFormat;
        } else if (auto it = l.deviceIds.find(deviceClass); it != l.deviceIds.end()) {
            // Ids stored by setDeviceId, among them the wave devices of SimLineDevices. The fixed
            // classes above are tested first, so an entry cannot override them.
            number = it->second;
        }
        if (!number && !text) {
            // A class that exists but has no device on this line is told apart from a name that
            // means nothing.
            bool known = deviceClass == "tapi/phone" || deviceClass == "wave/in" ||
                         deviceClass == "wave/out" || deviceClass == "comm";
            result = known ? LINEERR_NODEVICE : LINEERR_INVALDEVICECLASS;
        } else {
            if (auto it = l.idFormats.find(deviceClass); it != l.idFormats.end())
                format = it->second;
            // Number 3 becomes the bytes 03 00 00 00 in binary format and the text "3" in another.
            // For text the format is only a label; the bytes stay as they are.
            VarString v;
            v.format = format;
            if (number)
                v.data = format == STRINGFORMAT_BINARY ? littleEndian32(*number)
                                                       : std::to_string(*number);
            else
                v.data = *text;
            *id = v;
        }
    }
    record(Op::LineGetID, line, result, {{"select", select}, {"call", callHandle}},
           {{"deviceClass", deviceClass}});
    return result;
}

std::int32_t SimModem::lineConfigProvider(void* parent, std::uint32_t providerId) {
    // The hook plays the provider's dialog and its return value becomes the result; -1 says that
    // no single line is meant. Without a hook the operation is unavailable.
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineConfigProvider))
        result = code;
    else if (providerId != kProviderId)
        result = LINEERR_INVALPARAM;
    else
        result = configHook_ ? configHook_(-1, "provider", parent) : LINEERR_OPERATIONUNAVAIL;
    record(Op::LineConfigProvider, -1, result, {{"providerId", providerId}});
    return result;
}

std::int32_t SimModem::lineConfigDialog(std::uint32_t device, void* parent,
                                        const std::string& deviceClass) {
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineConfigDialog))
        result = code;
    else if (device >= lines_.size())
        result = LINEERR_BADDEVICEID;
    else
        result = configHook_ ? configHook_(static_cast<int>(device), deviceClass, parent)
                             : LINEERR_OPERATIONUNAVAIL;
    record(Op::LineConfigDialog, device < lines_.size() ? static_cast<int>(device) : -1, result,
           {{"device", device}}, {{"deviceClass", deviceClass}});
    return result;
}

// =============================================================================================
// Calls

std::int32_t SimModem::lineAccept(CallHandle handle) {
    // The checks and the request id come at once, while the change to accepted waits for the
    // reply. The same shape serves lineAnswer, lineDrop and the other functions that end in async.
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineAccept, &reply))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (c->state != LINECALLSTATE_OFFERING)
        result = LINEERR_INVALCALLSTATE;
    else if (!(c->privilege & LINECALLPRIVILEGE_OWNER))
        result = LINEERR_NOTOWNER;
    // Recorded before async, which writes the request id and later the reply into this very entry.
    auto index = record(Op::LineAccept, line, result, {{"call", handle}});
    if (result != 0) return result;
    // Cannot be null: call() only returns a call whose open exists.
    Open* o = open(c->open);
    std::uint64_t serial = c->serial;
    return async(Op::LineAccept, index, o->app, o->handle, 0, reply,
                 replyDelays_[static_cast<std::size_t>(Op::LineAccept)],
                 [this, line, serial](std::int32_t r) {
                     // By now the caller may have given up or a new call may be on the line, so
                     // everything is tested again.
                     auto& cc = lines_[static_cast<std::size_t>(line)].call;
                     if (r != 0 || !cc || cc->serial != serial ||
                         cc->state != LINECALLSTATE_OFFERING)
                         return;
                     setCallState(line, LINECALLSTATE_ACCEPTED, 0, 0);
                 });
}

std::int32_t SimModem::lineAnswer(CallHandle handle) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineAnswer, &reply))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (c->state != LINECALLSTATE_OFFERING && c->state != LINECALLSTATE_ACCEPTED)
        result = LINEERR_INVALCALLSTATE;
    else if (!(c->privilege & LINECALLPRIVILEGE_OWNER))
        result = LINEERR_NOTOWNER;
    auto index = record(Op::LineAnswer, line, result, {{"call", handle}});
    if (result != 0) return result;
    Open* o = open(c->open);
    std::uint64_t serial = c->serial;
    return async(
        Op::LineAnswer, index, o->app, o->handle, 0, reply,
        replyDelays_[static_cast<std::size_t>(Op::LineAnswer)],
        [this, line, serial](std::int32_t r) {
            auto& cc = lines_[static_cast<std::size_t>(line)].call;
            if (r != 0 || !cc || cc->serial != serial) return;
            if (cc->state != LINECALLSTATE_OFFERING && cc->state != LINECALLSTATE_ACCEPTED) return;
            emit lines_[static_cast<std::size_t>(line)].farEnd->answered();
            // The far end hears of the answer first; the call connects answerDelayMs_ later,
            // unless it left the offering or accepted state.
            auto h = after(answerDelayMs_, [this, line, serial] {
                auto& c2 = lines_[static_cast<std::size_t>(line)].call;
                if (!c2 || c2->serial != serial || c2->open == 0 ||
                    (c2->state != LINECALLSTATE_OFFERING && c2->state != LINECALLSTATE_ACCEPTED))
                    return;
                setCallState(line, LINECALLSTATE_CONNECTED, 0, 0);
            });
            cc->timers.push_back(h);
        });
}

std::int32_t SimModem::lineDrop(CallHandle handle) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineDrop, &reply))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (c->state == LINECALLSTATE_IDLE)
        result = LINEERR_INVALCALLSTATE;
    else if (!(c->privilege & LINECALLPRIVILEGE_OWNER))
        result = LINEERR_NOTOWNER;
    auto index = record(Op::LineDrop, line, result, {{"call", handle}});
    if (result != 0) return result;
    Open* o = open(c->open);
    std::uint64_t serial = c->serial;
    return async(Op::LineDrop, index, o->app, o->handle, 0, reply,
                 replyDelays_[static_cast<std::size_t>(Op::LineDrop)],
                 [this, line, serial](std::int32_t r) {
                     auto& cc = lines_[static_cast<std::size_t>(line)].call;
                     if (r != 0 || !cc || cc->serial != serial || cc->state == LINECALLSTATE_IDLE ||
                         cc->open == 0)
                         return;
                     // Cancels the call's timers and stops its audio as well; the handle stays
                     // valid in the idle state until the line closes or another call takes its
                     // place.
                     setCallState(line, LINECALLSTATE_IDLE, 0, 0);
                     emit lines_[static_cast<std::size_t>(line)].farEnd->dropped();
                 });
}

// Places a call: checks, stores it on the line and gives out its handle at once, then lets the
// reply start the script that walks it through its states. One call fits on a line, so a call that
// is neither idle nor closed makes the result LINEERR_CALLUNAVAIL.
std::int32_t SimModem::lineMakeCall(LineHandle handle, CallHandle* callOut,
                                    const std::string& destAddress, std::uint32_t countryCode,
                                    const LineCallParams* params) {
    Open* o = open(handle);
    int line = o ? o->line : -1;
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineMakeCall, &reply)) {
        result = code;
    } else if (!o) {
        result = LINEERR_INVALLINEHANDLE;
    } else if (!callOut) {
        result = LINEERR_INVALPOINTER;
    } else if (!(o->privileges & LINECALLPRIVILEGE_OWNER)) {
        result = LINEERR_INVALCALLPRIVILEGE;
    } else if (auto& existing = lines_[static_cast<std::size_t>(line)].call;
               existing && existing->state != LINECALLSTATE_IDLE && existing->open != 0) {
        result = LINEERR_CALLUNAVAIL;
    } else if (params) {
        const LineSpec& s = lines_[static_cast<std::size_t>(line)].spec;
        // Zero means not given for the duration and the maximum rate and skips their checks. A
        // minimum of 9600 with a maximum of 300 is refused, with a maximum of 0 it is not.
        if (params->mediaMode & ~s.mediaModes)
            result = LINEERR_INVALMEDIAMODE;
        else if (params->dialParams.digitDuration != 0 &&
                 (params->dialParams.digitDuration < s.minDigitDuration ||
                  params->dialParams.digitDuration > s.maxDigitDuration))
            result = LINEERR_INVALCALLPARAMS;
        else if (params->maxRate != 0 && params->minRate > params->maxRate)
            result = LINEERR_INVALRATE;
    }
    std::map<std::string, std::int64_t> args{{"countryCode", countryCode},
                                             {"hasParams", params ? 1 : 0}};
    if (params) {
        args["bearerMode"] = params->bearerMode;
        args["minRate"] = params->minRate;
        args["maxRate"] = params->maxRate;
        args["mediaMode"] = params->mediaMode;
        args["digitDuration"] = params->dialParams.digitDuration;
    }
    auto index = record(Op::LineMakeCall, line, result, args, {{"destAddress", destAddress}});
    if (result != 0) return result;

    Line& l = lines_[static_cast<std::size_t>(line)];
    Script script;
    if (l.script) {
        // A script serves one call; the next goes back to the default steps unless a new one is
        // set.
        script = *l.script;
        l.script.reset();
    } else {
        script.replyDelay = replyDelays_[static_cast<std::size_t>(Op::LineMakeCall)];
        script.steps = {{0, LINECALLSTATE_DIALING, 0},
                        {1000, LINECALLSTATE_PROCEEDING, 0},
                        {2000, LINECALLSTATE_CONNECTED, 0}};
    }
    // A failure planned by failNext goes before the result in the script.
    if (reply == 0) reply = script.replyResult;

    Call c;
    c.handle = nextHandle_++;
    c.open = o->handle;
    c.serial = nextSerial_++;
    c.privilege = LINECALLPRIVILEGE_OWNER;
    c.outbound = true;
    // A mask of 0 counts as not given and becomes a voice call, as does a missing params.
    c.mediaMode = params && params->mediaMode ? params->mediaMode : LINEMEDIAMODE_INTERACTIVEVOICE;
    c.bearerMode = params && params->bearerMode ? params->bearerMode : LINEBEARERMODE_VOICE;
    c.dialString = destAddress;
    if (params) c.params = *params;
    // Replaces an idle or closed call. The handle is usable before the reply, though the script
    // starts only after it.
    l.call = c;
    *callOut = c.handle;
    l.dialed.push_back(destAddress);
    emit l.farEnd->dialed(QString::fromStdString(destAddress));

    std::uint64_t serial = c.serial;
    return async(Op::LineMakeCall, index, o->app, o->handle, 0, reply, script.replyDelay,
                 [this, line, serial, script](std::int32_t r) {
                     auto& cc = lines_[static_cast<std::size_t>(line)].call;
                     if (!cc || cc->serial != serial) return;
                     if (r != 0) {
                         // With open at 0 call() no longer finds the handle, and the idle state
                         // frees the line for the next lineMakeCall. No call state message goes
                         // out; the reply says it all.
                         cc->open = 0; // the call never came to be
                         cc->state = LINECALLSTATE_IDLE;
                         return;
                     }
                     runScript(line, script, serial);
                 });
}

std::int32_t SimModem::lineSetCallParams(CallHandle handle, std::uint32_t bearerMode,
                                         std::uint32_t minRate, std::uint32_t maxRate,
                                         const LineDialParams* dialParams) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    // Exactly one of these bits is wanted. x & (x - 1) clears the lowest set bit, so 8 gives 8 & 7
    // = 0 and passes, while 9 gives 9 & 8 = 8 and is refused.
    constexpr std::uint32_t kBearers =
        LINEBEARERMODE_VOICE | LINEBEARERMODE_DATA | LINEBEARERMODE_PASSTHROUGH;
    if (const std::int32_t code = injected(Op::LineSetCallParams, &reply))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (c->state == LINECALLSTATE_IDLE)
        result = LINEERR_INVALCALLSTATE;
    else if (!(c->privilege & LINECALLPRIVILEGE_OWNER))
        result = LINEERR_NOTOWNER;
    else if (bearerMode == 0 || (bearerMode & ~kBearers) || (bearerMode & (bearerMode - 1)))
        result = LINEERR_INVALBEARERMODE;
    else if (maxRate != 0 && minRate > maxRate)
        result = LINEERR_INVALRATE;
    auto index = record(Op::LineSetCallParams, line, result,
                        {{"call", handle},
                         {"bearerMode", bearerMode},
                         {"minRate", minRate},
                         {"maxRate", maxRate},
                         {"digitDuration", dialParams ? dialParams->digitDuration : 0}});
    if (result != 0) return result;
    Open* o = open(c->open);
    std::uint64_t serial = c->serial;
    return async(Op::LineSetCallParams, index, o->app, o->handle, 0, reply,
                 replyDelays_[static_cast<std::size_t>(Op::LineSetCallParams)],
                 [this, line, serial, bearerMode, maxRate](std::int32_t r) {
                     auto& cc = lines_[static_cast<std::size_t>(line)].call;
                     if (r != 0 || !cc || cc->serial != serial) return;
                     // Set only when the reply succeeds, so lineGetCallInfo shows the old values
                     // until then.
                     cc->bearerMode = bearerMode;
                     cc->rate = maxRate;
                 });
}

std::int32_t SimModem::lineGenerateDigits(CallHandle handle, std::uint32_t digitMode,
                                          const std::string& digits, std::uint32_t duration) {
    int line = -1;
    Call* c = call(handle, &line);
    // No reply belongs to this function: it returns 0 at once, and LINE_GENERATE follows when
    // SimMedia has finished or cancelled the digits.
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineGenerateDigits))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (!(c->state & kGenerateStates))
        result = LINEERR_INVALCALLSTATE;
    else if (digitMode != LINEDIGITMODE_DTMF && digitMode != LINEDIGITMODE_PULSE)
        result = LINEERR_INVALDIGITMODE;
    else if (!std::all_of(digits.begin(), digits.end(), validGenerateDigit))
        result = LINEERR_INVALPARAM;
    if (result == 0) {
        Line& l = lines_[static_cast<std::size_t>(line)];
        // An empty string gets this far because all_of is true for no characters.
        if (digits.empty()) {
            l.media->cancelGenerate(); // an empty string ends a generation in progress
        } else {
            // 0 asks for the default; other values are pulled into the line's range. With limits
            // of 50 and 200, a duration of 20 becomes 50 and 500 becomes 200.
            std::uint32_t on = duration == 0 ? l.spec.defaultDigitDuration
                                             : std::clamp(duration, l.spec.minDigitDuration,
                                                          l.spec.maxDigitDuration);
            l.media->generate(digits, on);
        }
    }
    record(Op::LineGenerateDigits, line, result,
           {{"call", handle}, {"digitMode", digitMode}, {"duration", duration}},
           {{"digits", digits}});
    return result;
}

std::int32_t SimModem::lineMonitorDigits(CallHandle handle, std::uint32_t digitModes) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineMonitorDigits))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (c->state == LINECALLSTATE_IDLE)
        result = LINEERR_INVALCALLSTATE;
    else if (digitModes & ~(LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND))
        result = LINEERR_INVALDIGITMODE;
    // Replaces the earlier modes at once; 0 turns the reports off, since deliverKey tests these
    // bits.
    if (result == 0) c->monitoredDigits = digitModes;
    record(Op::LineMonitorDigits, line, result, {{"call", handle}, {"digitModes", digitModes}});
    return result;
}

std::int32_t SimModem::lineMonitorMedia(CallHandle handle, std::uint32_t mediaModes) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineMonitorMedia)) {
        result = code;
    } else if (!c) {
        result = LINEERR_INVALCALLHANDLE;
    } else if (c->state == LINECALLSTATE_IDLE) {
        result = LINEERR_INVALCALLSTATE;
    } else {
        // LINEMEDIAMODE_UNKNOWN may be monitored even on a line that does not list it. A mask
        // given to refuseMediaSet fails even if the line supports the modes in it.
        const Line& l = lines_[static_cast<std::size_t>(line)];
        if (l.refusedMedia.count(mediaModes) ||
            (mediaModes & ~(l.spec.mediaModes | LINEMEDIAMODE_UNKNOWN)))
            result = LINEERR_INVALMEDIAMODE;
    }
    // The fax tone handler of SimLineDevices reads this: without the G3FAX bit a calling tone goes
    // unreported.
    if (result == 0) c->monitoredMedia = mediaModes;
    record(Op::LineMonitorMedia, line, result, {{"call", handle}, {"mediaModes", mediaModes}});
    return result;
}

std::int32_t SimModem::lineGetCallStatus(CallHandle handle, LineCallStatus* status) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineGetCallStatus))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (!status)
        result = LINEERR_INVALPOINTER;
    if (result == 0) *status = LineCallStatus{c->state, c->mode, c->privilege, 0};
    record(Op::LineGetCallStatus, line, result, {{"call", handle}});
    return result;
}

std::int32_t SimModem::lineGetCallInfo(CallHandle handle, LineCallInfo* info) {
    int line = -1;
    Call* c = call(handle, &line);
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::LineGetCallInfo))
        result = code;
    else if (!c)
        result = LINEERR_INVALCALLHANDLE;
    else if (!info)
        result = LINEERR_INVALPOINTER;
    else if (c->infoError != 0)
        result = c->infoError;
    if (result == 0) {
        *info = LineCallInfo{};
        info->line = c->open;
        info->bearerMode = c->bearerMode;
        info->rate = c->rate;
        info->mediaMode = c->mediaMode;
        // The states a call may pass through here, not the one it is in; that comes from
        // lineGetCallStatus.
        info->callStates = kAudioStates | LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING |
                           LINECALLSTATE_ACCEPTED | LINECALLSTATE_DISCONNECTED;
        info->origin = c->outbound ? LINECALLORIGIN_OUTBOUND : LINECALLORIGIN_EXTERNAL;
        info->callerIDFlags = c->callerIDFlags;
        // Name and number are given only with their flag, so a caller whose flags withhold them
        // stays unnamed even if the call holds the text.
        if (c->callerIDFlags & LINECALLPARTYID_NAME) info->callerIDName = c->callerIDName;
        if (c->callerIDFlags & LINECALLPARTYID_ADDRESS) info->callerID = c->callerID;
        info->appName = c->appName;
        info->displayableAddress = c->dialString;
    }
    record(Op::LineGetCallInfo, line, result, {{"call", handle}});
    return result;
}

// =============================================================================================
// Phones

std::int32_t SimModem::phoneInitialize(PhoneApp* appOut, const std::string& appName,
                                       TapiCallback callback, std::uint32_t* numDevs) {
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::PhoneInitialize))
        result = code;
    else if (!appOut || !numDevs || !callback)
        result = PHONEERR_INVALPOINTER;
    std::uint32_t phones = 0;
    for (const auto& l : lines_)
        if (l.spec.phone) ++phones;
    if (result == 0) {
        App a;
        a.handle = nextHandle_++;
        a.phone = true;
        a.name = appName;
        a.callback = std::make_shared<TapiCallback>(std::move(callback));
        apps_[a.handle] = a;
        *appOut = a.handle;
        *numDevs = phones;
    }
    record(Op::PhoneInitialize, -1, result, {{"numDevs", result == 0 ? phones : 0}},
           {{"appName", appName}});
    return result;
}

std::int32_t SimModem::phoneShutdown(PhoneApp appHandle) {
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::PhoneShutdown))
        result = code;
    else if (!app(appHandle, true))
        result = PHONEERR_INVALAPPHANDLE;
    if (result == 0) {
        // Closing the phones also ends their pending requests, as async finds no open phone and
        // sends no reply.
        for (auto& l : lines_)
            if (l.phoneOpen && l.phoneOpen->app == appHandle) l.phoneOpen.reset();
        // Must follow the loop: phoneGetStatus looks up the name of a phone's application in
        // apps_.
        apps_.erase(appHandle);
        queues_.erase(appHandle);
    }
    record(Op::PhoneShutdown, -1, result, {{"app", appHandle}});
    return result;
}

std::int32_t SimModem::phoneNegotiateAPIVersion(PhoneApp appHandle, std::uint32_t device,
                                                std::uint32_t low, std::uint32_t high,
                                                std::uint32_t* version) {
    std::int32_t result = 0;
    // device counts phones, not lines; the record below uses the line index, or -1 when there is
    // no such phone.
    int line = phoneLine(device);
    if (const std::int32_t code = injected(Op::PhoneNegotiateAPIVersion))
        result = code;
    else if (!app(appHandle, true))
        result = PHONEERR_INVALAPPHANDLE;
    else if (line < 0)
        result = PHONEERR_BADDEVICEID;
    else if (!version)
        result = PHONEERR_INVALPOINTER;
    else if (low > high || high < kLowestVersion || low > kHighestVersion)
        result = PHONEERR_INCOMPATIBLEAPIVERSION;
    if (result == 0) *version = std::min(high, kHighestVersion);
    record(Op::PhoneNegotiateAPIVersion, line, result,
           {{"device", device}, {"low", low}, {"high", high}});
    return result;
}

std::int32_t SimModem::phoneGetDevCaps(PhoneApp appHandle, std::uint32_t device,
                                       std::uint32_t version, PhoneCaps* caps) {
    std::int32_t result = 0;
    int line = phoneLine(device);
    if (const std::int32_t code = injected(Op::PhoneGetDevCaps))
        result = code;
    else if (!app(appHandle, true))
        result = PHONEERR_INVALAPPHANDLE;
    else if (line < 0)
        result = PHONEERR_BADDEVICEID;
    else if (version < kLowestVersion || version > kHighestVersion)
        result = PHONEERR_INCOMPATIBLEAPIVERSION;
    else if (!caps)
        result = PHONEERR_INVALPOINTER;
    if (result == 0) {
        // spec.phone is set, because phoneLine returns only lines that have one.
        const PhoneSpec& p = *lines_[static_cast<std::size_t>(line)].spec.phone;
        *caps = PhoneCaps{};
        caps->phoneName = p.name;
        caps->hookSwitchDevs = PHONEHOOKSWITCHDEV_SPEAKER;
        caps->speakerHookSwitchModes = PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MIC |
                                       PHONEHOOKSWITCHMODE_SPEAKER |
                                       (p.micSpeaker ? PHONEHOOKSWITCHMODE_MICSPEAKER : 0);
        // 0 says the phone has no such control, and phoneSetVolume or phoneSetGain then refuses
        // it.
        caps->volumeFlags = p.volume ? PHONEHOOKSWITCHDEV_SPEAKER : 0;
        caps->gainFlags = p.gain ? PHONEHOOKSWITCHDEV_SPEAKER : 0;
    }
    record(Op::PhoneGetDevCaps, line, result, {{"device", device}, {"version", version}});
    return result;
}

std::int32_t SimModem::phoneOpen(PhoneApp appHandle, std::uint32_t device, PhoneHandle* phone,
                                 std::uint32_t version, std::uintptr_t instance,
                                 std::uint32_t privilege) {
    std::int32_t result = 0;
    int line = phoneLine(device);
    if (const std::int32_t code = injected(Op::PhoneOpen))
        result = code;
    else if (!app(appHandle, true))
        result = PHONEERR_INVALAPPHANDLE;
    else if (line < 0)
        result = PHONEERR_BADDEVICEID;
    else if (!phone)
        result = PHONEERR_INVALPOINTER;
    else if (version < kLowestVersion || version > kHighestVersion)
        result = PHONEERR_INCOMPATIBLEAPIVERSION;
    else if (privilege != PHONEPRIVILEGE_OWNER && privilege != PHONEPRIVILEGE_MONITOR)
        result = PHONEERR_INVALPRIVILEGE;
    else if (lines_[static_cast<std::size_t>(line)].phoneOpen)
        result = PHONEERR_ALLOCATED;
    if (result == 0) {
        // One open at a time: a second is refused with PHONEERR_ALLOCATED even if it only
        // monitors. Hook switch, volume and gain live in the line and so outlast the open.
        PhoneOpenState p;
        p.handle = nextHandle_++;
        p.app = appHandle;
        p.instance = instance;
        lines_[static_cast<std::size_t>(line)].phoneOpen = p;
        *phone = p.handle;
    }
    record(Op::PhoneOpen, line, result,
           {{"device", device}, {"version", version}, {"privilege", privilege}});
    return result;
}

std::int32_t SimModem::phoneClose(PhoneHandle handle) {
    std::int32_t result = 0;
    int line = -1;
    auto* p = phoneOpen(handle, &line);
    if (const std::int32_t code = injected(Op::PhoneClose))
        result = code;
    else if (!p)
        result = PHONEERR_INVALPHONEHANDLE;
    // Requests still waiting for this handle get no reply, since async looks the handle up again.
    if (result == 0) lines_[static_cast<std::size_t>(line)].phoneOpen.reset();
    record(Op::PhoneClose, line, result, {{"phone", handle}});
    return result;
}

std::int32_t SimModem::phoneSetHookSwitch(PhoneHandle handle, std::uint32_t hookSwitchDevs,
                                          std::uint32_t mode) {
    int line = -1;
    auto* p = phoneOpen(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::PhoneSetHookSwitch, &reply)) {
        result = code;
    } else if (!p) {
        result = PHONEERR_INVALPHONEHANDLE;
    } else if (hookSwitchDevs != PHONEHOOKSWITCHDEV_SPEAKER) {
        result = PHONEERR_INVALHOOKSWITCHDEV;
    } else {
        const PhoneSpec& ps = *lines_[static_cast<std::size_t>(line)].spec.phone;
        // Modes are compared whole, so a combination of them is not accepted.
        bool known = mode == PHONEHOOKSWITCHMODE_ONHOOK || mode == PHONEHOOKSWITCHMODE_MIC ||
                     mode == PHONEHOOKSWITCHMODE_SPEAKER ||
                     (mode == PHONEHOOKSWITCHMODE_MICSPEAKER && ps.micSpeaker);
        if (!known) result = PHONEERR_INVALHOOKSWITCHMODE;
    }
    auto index = record(Op::PhoneSetHookSwitch, line, result,
                        {{"hookSwitchDevs", hookSwitchDevs}, {"mode", mode}});
    if (result != 0) return result;
    // Open tag 0, as that tag is for lines; for a phone the handle decides whether the reply is
    // still sent.
    return async(Op::PhoneSetHookSwitch, index, p->app, 0, handle, reply,
                 replyDelays_[static_cast<std::size_t>(Op::PhoneSetHookSwitch)],
                 [this, line, mode](std::int32_t r) {
                     if (r != 0) return;
                     // The setting changes with the reply, not with the call, so phoneGetStatus
                     // shows the old mode until then. On a failed reply it stays.
                     lines_[static_cast<std::size_t>(line)].hookSwitch = mode;
                     sendToPhone(line, PHONE_STATE, PHONESTATE_SPEAKERHOOKSWITCH, mode, 0);
                 });
}

std::int32_t SimModem::phoneGetStatus(PhoneHandle handle, PhoneStatus* status) {
    std::int32_t result = 0;
    int line = -1;
    auto* p = phoneOpen(handle, &line);
    if (const std::int32_t code = injected(Op::PhoneGetStatus))
        result = code;
    else if (!p)
        result = PHONEERR_INVALPHONEHANDLE;
    else if (!status)
        result = PHONEERR_INVALPOINTER;
    if (result == 0) {
        // The settings belong to the line, the name to the application that has the phone open;
        // phoneShutdown closes the phone before it erases that application.
        const Line& l = lines_[static_cast<std::size_t>(line)];
        *status = PhoneStatus{l.hookSwitch, l.volume, l.gain, apps_[p->app].name};
    }
    record(Op::PhoneGetStatus, line, result, {{"phone", handle}});
    return result;
}

std::int32_t SimModem::phoneSetVolume(PhoneHandle handle, std::uint32_t hookSwitchDev,
                                      std::uint32_t volume) {
    int line = -1;
    auto* p = phoneOpen(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::PhoneSetVolume, &reply))
        result = code;
    else if (!p)
        result = PHONEERR_INVALPHONEHANDLE;
    else if (hookSwitchDev != PHONEHOOKSWITCHDEV_SPEAKER ||
             !lines_[static_cast<std::size_t>(line)].spec.phone->volume)
        result = PHONEERR_INVALHOOKSWITCHDEV;
    auto index = record(Op::PhoneSetVolume, line, result,
                        {{"hookSwitchDev", hookSwitchDev}, {"volume", volume}});
    if (result != 0) return result;
    // Values above 0xFFFF are cut to it: 0x20000 is stored as 0xFFFF, while the record above keeps
    // the value as passed.
    std::uint32_t v = std::min<std::uint32_t>(volume, 0xFFFF);
    return async(Op::PhoneSetVolume, index, p->app, 0, handle, reply,
                 replyDelays_[static_cast<std::size_t>(Op::PhoneSetVolume)],
                 [this, line, v](std::int32_t r) {
                     if (r != 0) return;
                     lines_[static_cast<std::size_t>(line)].volume = v;
                     // Carries no value, so the application has to ask phoneGetStatus for the new
                     // volume.
                     sendToPhone(line, PHONE_STATE, PHONESTATE_SPEAKERVOLUME, 0, 0);
                 });
}

std::int32_t SimModem::phoneSetGain(PhoneHandle handle, std::uint32_t hookSwitchDev,
                                    std::uint32_t gain) {
    int line = -1;
    auto* p = phoneOpen(handle, &line);
    std::int32_t reply = 0; // what a failure in the reply carries
    std::int32_t result = 0;
    if (const std::int32_t code = injected(Op::PhoneSetGain, &reply))
        result = code;
    else if (!p)
        result = PHONEERR_INVALPHONEHANDLE;
    else if (hookSwitchDev != PHONEHOOKSWITCHDEV_SPEAKER ||
             !lines_[static_cast<std::size_t>(line)].spec.phone->gain)
        result = PHONEERR_INVALHOOKSWITCHDEV;
    // Recorded as passed; the limit of 0xFFFF applies only to the stored gain.
    auto index =
        record(Op::PhoneSetGain, line, result, {{"hookSwitchDev", hookSwitchDev}, {"gain", gain}});
    if (result != 0) return result;
    std::uint32_t g = std::min<std::uint32_t>(gain, 0xFFFF);
    return async(Op::PhoneSetGain, index, p->app, 0, handle, reply,
                 replyDelays_[static_cast<std::size_t>(Op::PhoneSetGain)],
                 [this, line, g](std::int32_t r) {
                     if (r != 0) return;
                     // The gain takes effect only with a reply of success, and PHONE_STATE follows
                     // that reply.
                     lines_[static_cast<std::size_t>(line)].gain = g;
                     sendToPhone(line, PHONE_STATE, PHONESTATE_SPEAKERGAIN, 0, 0);
                 });
}

} // namespace platform::tapi
