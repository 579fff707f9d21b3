#include "notify/hooks.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

NotifyHooks& current() {
    static NotifyHooks hooks;
    return hooks;
}

} // namespace

void SetNotifyHooks(NotifyHooks hooks) {
    NotifyHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
    // The old hooks may hold objects whose destruction calls back in; they go outside the lock.
}

NotifyHooks GetNotifyHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}
