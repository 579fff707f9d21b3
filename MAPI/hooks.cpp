#include "MAPI/hooks.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

MapiHooks& current() {
    static MapiHooks hooks;
    return hooks;
}

} // namespace

void SetMapiHooks(MapiHooks hooks) {
    MapiHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
    // The old hooks may hold objects whose destruction calls back in; they go outside the lock.
}

MapiHooks GetMapiHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}
