/*
 * Declares a provider made of other providers, itself usable wherever a single one is. It keeps a
 * fixed list of members and, for each application, what each member returned when it was
 * initialised. Application handles and device numbers are the set's own and are translated on the
 * way in. Line, call and phone handles stay the members' own and only serve to choose the member.
 */
#pragma once

// Several line providers as one: their line devices (and phone devices) one after another,
// each request routed to the provider of the device or of the handle it names. The members'
// handles and request ids lie in disjoint ranges, so messages reach the application as the
// member sent them.

#include "platform/tapi/lineprovider.h"

#include <cstdint>
#include <map>
#include <vector>

namespace platform::tapi {

class ProviderSet : public LineProvider {
public:
    // One provider and the handles it gives out. The ranges of two members must not overlap, since
    // byHandle() takes the first that fits.
    struct Member {
        LineProvider* provider = nullptr;
        // Its handles lie in [handleLow, handleHigh).
        std::uint32_t handleLow = 0;
        // With both bounds left at 0 the range is empty, and requests by handle do not reach the
        // member.
        std::uint32_t handleHigh = 0;
    };
    // The providers are held as plain pointers and are not deleted here, so they must live longer
    // than the set. The order of the members fixes the order of the devices.
    explicit ProviderSet(std::vector<Member> members);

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
    // Goes by provider id instead of by device or handle, so the members are asked in turn.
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
    // What one lineInitialize() or phoneInitialize() produced. Both lists run parallel to
    // members_, one entry for each member, whether it succeeded or not.
    struct App {
        bool phone = false;
        std::vector<std::uint32_t> sub; // the member's app handle, 0 where it failed
        // Device counts as they were at initialisation. They are not refreshed, so an
        // application's device numbers keep their meaning while it runs.
        std::vector<std::uint32_t> devices;
    };
    // The member and its device number for a device of the set; null when out of range.
    LineProvider* route(std::uint32_t app, std::uint32_t device, std::uint32_t* subApp,
                        std::uint32_t* subDevice);
    // Null when the handle lies in no member's range.
    LineProvider* byHandle(std::uint32_t handle);
    // The common part of both initialise methods. It returns 0, or a negative error when no member
    // could be used.
    std::int32_t initialize(bool phone, std::uint32_t* app, const std::string& appName,
                            const TapiCallback& callback, std::uint32_t* numDevs);

    // Set in the constructor and not changed afterwards; the lists in App depend on its length and
    // order.
    std::vector<Member> members_;
    // Line and phone applications together, by the set's own handle.
    std::map<std::uint32_t, App> apps_;
    // The next application handle, counted up so that a handle is not given out twice. It is
    // compared only with the keys of apps_ and is not passed to a member.
    std::uint32_t nextApp_ = 0x7F000000;
};

} // namespace platform::tapi
