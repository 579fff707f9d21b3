#include "foundation/core/hooks.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

FoundationHooks& current() {
    static FoundationHooks hooks;
    return hooks;
}

} // namespace

void SetFoundationHooks(FoundationHooks hooks) {
    FoundationHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
    // The old hooks may hold objects whose destruction calls back in; they go outside the lock.
}

FoundationHooks GetFoundationHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}
