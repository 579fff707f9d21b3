#pragma once

// Message targets: endpoints that take (message, wParam, lParam) the way hidden windows do.
// A target is made from a registered class whose procedure handles every message; messages
// posted from any thread reach the procedure on the UI thread, in the order they were posted,
// through the clock's queued calls (so on a test clock they arrive inside advance() and the
// dispatching waits, never inside a wait that does not dispatch). Free of Qt.

#include <cstdint>
#include <string_view>

namespace platform {

// Names a target; 0 is none. Numbers are never reused, so a stale one simply names nothing.
using TargetId = std::uint64_t;
using TargetProc = std::intptr_t (*)(TargetId target, unsigned message, std::uintptr_t wParam,
                                     std::intptr_t lParam);

// Messages that destroying a target sends to its procedure.
inline constexpr unsigned kMsgDestroy = 0x0002;
inline constexpr unsigned kMsgNcDestroy = 0x0082;

class MessageTargets {
public:
    virtual ~MessageTargets() = default;

    // A class name may be registered once; false when it already is.
    virtual bool registerClass(std::string_view name, TargetProc proc) = 0;
    // False when the name is not registered. Targets made earlier keep their procedure.
    virtual bool unregisterClass(std::string_view name) = 0;
    virtual bool classRegistered(std::string_view name) const = 0;

    // A new target of the class; 0 when the class is not registered.
    virtual TargetId create(std::string_view className) = 0;
    // Sends kMsgDestroy and kMsgNcDestroy, then the target is gone; messages still queued for it
    // are dropped. False when it did not exist.
    virtual bool destroy(TargetId target) = 0;
    virtual bool exists(TargetId target) const = 0;

    // The target's one slot of user data (null after create).
    virtual void setUserData(TargetId target, void* data) = 0;
    virtual void* userData(TargetId target) const = 0;

    // Queues a message; safe from any thread. False when the target does not exist.
    virtual bool post(TargetId target, unsigned message, std::uintptr_t wParam,
                      std::intptr_t lParam) = 0;
    // Calls the procedure at once on the calling thread (the UI thread); 0 when it does not exist.
    virtual std::intptr_t send(TargetId target, unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam) = 0;

    // What a procedure returns for a message it does not handle.
    static std::intptr_t defaultProc(TargetId, unsigned, std::uintptr_t, std::intptr_t) {
        return 0;
    }
};

// The targets of the process.
MessageTargets& messageTargets();

} // namespace platform
