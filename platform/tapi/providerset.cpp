/*
 * Joins several providers into one by translating application handles and device numbers and
 * forwarding each request. Initialising creates an application in the members and records their
 * handles and device counts under one new handle. Requests that name a device go through route(),
 * which finds the member and its own device number. Requests that name a line, call or phone go
 * through byHandle(), which goes by the handle's numeric range and passes the handle on unchanged.
 * An application must therefore be initialised before a device can be addressed.
 */
#include "platform/tapi/providerset.h"

namespace platform::tapi {

ProviderSet::ProviderSet(std::vector<Member> members) : members_(std::move(members)) {}

// Shared by lines and phones; the phone flag picks the member's method and the family of error
// codes. Nothing is written to the outputs unless the whole call succeeds.
std::int32_t ProviderSet::initialize(bool phone, std::uint32_t* appOut,
                                     const std::string& appName, const TapiCallback& callback,
                                     std::uint32_t* numDevs) {
    if (!appOut || !numDevs || !callback)
        return phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
    App a;
    a.phone = phone;
    std::uint32_t total = 0;
    std::int32_t firstError = 0;
    // The callback is handed to each member as it is, so messages go straight from the member to
    // the application.
    for (auto& m : members_) {
        std::uint32_t sub = 0, n = 0;
        std::int32_t r = phone ? m.provider->phoneInitialize(&sub, appName, callback, &n)
                               : m.provider->lineInitialize(&sub, appName, callback, &n);
        // One failing member does not fail the set. It is entered with handle 0 and no devices,
        // which keeps both lists as long as members_, and route() and the shutdowns index them by
        // member. If the first of two members fails and the second has 2 devices, the total is 2
        // and the result is 0.
        if (r < 0) {
            if (firstError == 0) firstError = r;
            sub = 0;
            n = 0;
        }
        a.sub.push_back(sub);
        a.devices.push_back(n);
        total += n;
    }
    bool any = false;
    // A member counts as usable by its non-zero application handle, not by its device count, so a
    // set with no devices at all can still be initialised.
    for (auto s : a.sub)
        any = any || s != 0;
    // With no usable member the first error is returned, as it came first in member order; without
    // any error, as in an empty set, it is the NODEVICE code.
    if (!any) return firstError != 0 ? firstError : (phone ? PHONEERR_NODEVICE : LINEERR_NODEVICE);
    std::uint32_t h = nextApp_++;
    apps_[h] = a;
    *appOut = h;
    *numDevs = total;
    return 0;
}

LineProvider* ProviderSet::route(std::uint32_t app, std::uint32_t device, std::uint32_t* subApp,
                                 std::uint32_t* subDevice) {
    // Walks the members and takes off each one's device count. With counts 2 and 1, device 2 is
    // not below 2, becomes 0, and is below 1: the second member's device 0. A member that failed
    // has count 0 and is passed over.
    auto it = apps_.find(app);
    if (it == apps_.end()) return nullptr;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        std::uint32_t n = it->second.devices[i];
        if (device < n) {
            *subApp = it->second.sub[i];
            *subDevice = device;
            return members_[i].provider;
        }
        device -= n;
    }
    return nullptr;
}

LineProvider* ProviderSet::byHandle(std::uint32_t handle) {
    // The upper bound does not belong to the range: with [1000, 2000) and [2000, 3000), handle
    // 2000 goes to the second member. A handle outside the ranges gives null, which callers turn
    // into the error for its kind.
    for (auto& m : members_)
        if (handle >= m.handleLow && handle < m.handleHigh) return m.provider;
    return nullptr;
}

std::int32_t ProviderSet::lineInitialize(LineApp* app, const std::string& appName,
                                         TapiCallback callback, std::uint32_t* numDevs) {
    return initialize(false, app, appName, callback, numDevs);
}

std::int32_t ProviderSet::lineShutdown(LineApp app) {
    auto it = apps_.find(app);
    // Line and phone applications share one map and one handle counter, so the kind is tested as
    // well: a phone handle is refused here.
    if (it == apps_.end() || it->second.phone) return LINEERR_INVALAPPHANDLE;
    // Members that failed to initialise hold 0 and are skipped. The members' results are not
    // looked at; the application is gone from the set in any case.
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (it->second.sub[i]) members_[i].provider->lineShutdown(it->second.sub[i]);
    apps_.erase(it);
    return 0;
}

std::int32_t ProviderSet::lineNegotiateAPIVersion(LineApp app, std::uint32_t device,
                                                  std::uint32_t low, std::uint32_t high,
                                                  std::uint32_t* version) {
    std::uint32_t a = 0, d = 0;
    // Tested apart from route(), whose null does not tell an unknown application from a device out
    // of range.
    if (!apps_.count(app)) return LINEERR_INVALAPPHANDLE;
    LineProvider* p = route(app, device, &a, &d);
    return p ? p->lineNegotiateAPIVersion(a, d, low, high, version) : LINEERR_BADDEVICEID;
}

std::int32_t ProviderSet::lineGetDevCaps(LineApp app, std::uint32_t device, std::uint32_t version,
                                         LineDevCaps* caps) {
    std::uint32_t a = 0, d = 0;
    if (!apps_.count(app)) return LINEERR_INVALAPPHANDLE;
    LineProvider* p = route(app, device, &a, &d);
    return p ? p->lineGetDevCaps(a, d, version, caps) : LINEERR_BADDEVICEID;
}

// The handle the member writes to line is passed on untouched. It has to lie in that member's
// range, or later calls with it would not find the way back.
std::int32_t ProviderSet::lineOpen(LineApp app, std::uint32_t device, LineHandle* line,
                                   std::uint32_t version, std::uintptr_t instance,
                                   std::uint32_t privileges, std::uint32_t mediaModes) {
    std::uint32_t a = 0, d = 0;
    if (!apps_.count(app)) return LINEERR_INVALAPPHANDLE;
    LineProvider* p = route(app, device, &a, &d);
    return p ? p->lineOpen(a, d, line, version, instance, privileges, mediaModes)
             : LINEERR_BADDEVICEID;
}

std::int32_t ProviderSet::lineClose(LineHandle line) {
    LineProvider* p = byHandle(line);
    return p ? p->lineClose(line) : LINEERR_INVALLINEHANDLE;
}

std::int32_t ProviderSet::lineSetStatusMessages(LineHandle line, std::uint32_t lineStates,
                                                std::uint32_t addressStates) {
    LineProvider* p = byHandle(line);
    return p ? p->lineSetStatusMessages(line, lineStates, addressStates)
             : LINEERR_INVALLINEHANDLE;
}

std::int32_t ProviderSet::lineGetID(LineHandle line, std::uint32_t address, CallHandle call,
                                    std::uint32_t select, const std::string& deviceClass,
                                    VarString* id) {
    // select says which of the two handles counts. The other one may be unset, so routing by it
    // could miss the member.
    LineProvider* p = byHandle(select == LINECALLSELECT_CALL ? call : line);
    if (!p)
        return select == LINECALLSELECT_CALL ? LINEERR_INVALCALLHANDLE : LINEERR_INVALLINEHANDLE;
    return p->lineGetID(line, address, call, select, deviceClass, id);
}

std::int32_t ProviderSet::lineConfigProvider(void* parent, std::uint32_t providerId) {
    // Each member knows its own provider id and refuses the others'.
    std::int32_t r = LINEERR_INVALPARAM;
    // LINEERR_INVALPARAM means "not my id" and moves on to the next member. Success or another
    // error ends the search, so a member must not use that code for its own id's troubles, or the
    // search goes on.
    for (auto& m : members_) {
        r = m.provider->lineConfigProvider(parent, providerId);
        if (r != LINEERR_INVALPARAM) return r;
    }
    return r;
}

std::int32_t ProviderSet::lineConfigDialog(std::uint32_t device, void* parent,
                                           const std::string& deviceClass) {
    std::uint32_t offset = device;
    // Devices count as in the first application's view; without one, every member's first.
    if (apps_.empty()) return LINEERR_BADDEVICEID;
    // Handles count up, so the first entry of the map is the oldest application still running.
    const App& a = apps_.begin()->second;
    // The same walk as in route(), but it needs only the member and the device number, not the
    // member's application handle.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (offset < a.devices[i])
            return members_[i].provider->lineConfigDialog(offset, parent, deviceClass);
        offset -= a.devices[i];
    }
    return LINEERR_BADDEVICEID;
}

// Expands to two statements and declares p, so it has to be the whole body of a method, and that
// method's parameter must be named call.
#define DOVRIN_ROUTE_CALL(expr)                                                                  \
    LineProvider* p = byHandle(call);                                                            \
    return p ? p->expr : LINEERR_INVALCALLHANDLE

std::int32_t ProviderSet::lineAccept(CallHandle call) {
    DOVRIN_ROUTE_CALL(lineAccept(call));
}
std::int32_t ProviderSet::lineAnswer(CallHandle call) {
    DOVRIN_ROUTE_CALL(lineAnswer(call));
}
std::int32_t ProviderSet::lineDrop(CallHandle call) {
    DOVRIN_ROUTE_CALL(lineDrop(call));
}
std::int32_t ProviderSet::lineSetCallParams(CallHandle call, std::uint32_t bearerMode,
                                            std::uint32_t minRate, std::uint32_t maxRate,
                                            const LineDialParams* dialParams) {
    DOVRIN_ROUTE_CALL(lineSetCallParams(call, bearerMode, minRate, maxRate, dialParams));
}
std::int32_t ProviderSet::lineGenerateDigits(CallHandle call, std::uint32_t digitMode,
                                             const std::string& digits, std::uint32_t duration) {
    DOVRIN_ROUTE_CALL(lineGenerateDigits(call, digitMode, digits, duration));
}
std::int32_t ProviderSet::lineMonitorDigits(CallHandle call, std::uint32_t digitModes) {
    DOVRIN_ROUTE_CALL(lineMonitorDigits(call, digitModes));
}
std::int32_t ProviderSet::lineMonitorMedia(CallHandle call, std::uint32_t mediaModes) {
    DOVRIN_ROUTE_CALL(lineMonitorMedia(call, mediaModes));
}
std::int32_t ProviderSet::lineGetCallStatus(CallHandle call, LineCallStatus* status) {
    DOVRIN_ROUTE_CALL(lineGetCallStatus(call, status));
}
std::int32_t ProviderSet::lineGetCallInfo(CallHandle call, LineCallInfo* info) {
    DOVRIN_ROUTE_CALL(lineGetCallInfo(call, info));
}
#undef DOVRIN_ROUTE_CALL

std::int32_t ProviderSet::lineMakeCall(LineHandle line, CallHandle* call,
                                       const std::string& destAddress, std::uint32_t countryCode,
                                       const LineCallParams* params) {
    // Routed by the line, as the call does not exist yet. The member takes the new call handle
    // from its own range, so the call methods above find the same member again.
    LineProvider* p = byHandle(line);
    return p ? p->lineMakeCall(line, call, destAddress, countryCode, params)
             : LINEERR_INVALLINEHANDLE;
}

// --- Phones ----------------------------------------------------------------------------------

std::int32_t ProviderSet::phoneInitialize(PhoneApp* app, const std::string& appName,
                                          TapiCallback callback, std::uint32_t* numDevs) {
    return initialize(true, app, appName, callback, numDevs);
}

std::int32_t ProviderSet::phoneShutdown(PhoneApp app) {
    auto it = apps_.find(app);
    // The mirror of lineShutdown(): a line application's handle is refused.
    if (it == apps_.end() || !it->second.phone) return PHONEERR_INVALAPPHANDLE;
    for (std::size_t i = 0; i < members_.size(); ++i)
        if (it->second.sub[i]) members_[i].provider->phoneShutdown(it->second.sub[i]);
    apps_.erase(it);
    return 0;
}

std::int32_t ProviderSet::phoneNegotiateAPIVersion(PhoneApp app, std::uint32_t device,
                                                   std::uint32_t low, std::uint32_t high,
                                                   std::uint32_t* version) {
    std::uint32_t a = 0, d = 0;
    if (!apps_.count(app)) return PHONEERR_INVALAPPHANDLE;
    LineProvider* p = route(app, device, &a, &d);
    return p ? p->phoneNegotiateAPIVersion(a, d, low, high, version) : PHONEERR_BADDEVICEID;
}

std::int32_t ProviderSet::phoneGetDevCaps(PhoneApp app, std::uint32_t device,
                                          std::uint32_t version, PhoneCaps* caps) {
    std::uint32_t a = 0, d = 0;
    if (!apps_.count(app)) return PHONEERR_INVALAPPHANDLE;
    LineProvider* p = route(app, device, &a, &d);
    return p ? p->phoneGetDevCaps(a, d, version, caps) : PHONEERR_BADDEVICEID;
}

std::int32_t ProviderSet::phoneOpen(PhoneApp app, std::uint32_t device, PhoneHandle* phone,
                                    std::uint32_t version, std::uintptr_t instance,
                                    std::uint32_t privilege) {
    std::uint32_t a = 0, d = 0;
    if (!apps_.count(app)) return PHONEERR_INVALAPPHANDLE;
    LineProvider* p = route(app, device, &a, &d);
    return p ? p->phoneOpen(a, d, phone, version, instance, privilege) : PHONEERR_BADDEVICEID;
}

std::int32_t ProviderSet::phoneClose(PhoneHandle phone) {
    // Phone handles are looked up in the same ranges as lines and calls, so a member's range has
    // to cover all three kinds.
    LineProvider* p = byHandle(phone);
    return p ? p->phoneClose(phone) : PHONEERR_INVALPHONEHANDLE;
}

std::int32_t ProviderSet::phoneSetHookSwitch(PhoneHandle phone, std::uint32_t hookSwitchDevs,
                                             std::uint32_t mode) {
    LineProvider* p = byHandle(phone);
    return p ? p->phoneSetHookSwitch(phone, hookSwitchDevs, mode) : PHONEERR_INVALPHONEHANDLE;
}

std::int32_t ProviderSet::phoneGetStatus(PhoneHandle phone, PhoneStatus* status) {
    LineProvider* p = byHandle(phone);
    return p ? p->phoneGetStatus(phone, status) : PHONEERR_INVALPHONEHANDLE;
}

std::int32_t ProviderSet::phoneSetVolume(PhoneHandle phone, std::uint32_t hookSwitchDev,
                                         std::uint32_t volume) {
    LineProvider* p = byHandle(phone);
    return p ? p->phoneSetVolume(phone, hookSwitchDev, volume) : PHONEERR_INVALPHONEHANDLE;
}

std::int32_t ProviderSet::phoneSetGain(PhoneHandle phone, std::uint32_t hookSwitchDev,
                                       std::uint32_t gain) {
    LineProvider* p = byHandle(phone);
    return p ? p->phoneSetGain(phone, hookSwitchDev, gain) : PHONEERR_INVALPHONEHANDLE;
}

} // namespace platform::tapi
