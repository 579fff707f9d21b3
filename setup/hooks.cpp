#include "setup/hooks.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

SetupHooks& current() {
    static SetupHooks hooks;
    return hooks;
}

} // namespace

void SetSetupHooks(SetupHooks hooks) {
    SetupHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
    // The old hooks may hold objects whose destruction calls back in; they go outside the lock.
}

SetupHooks GetSetupHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}
