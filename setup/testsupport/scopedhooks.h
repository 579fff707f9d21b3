#pragma once

// The scoped filler of the settings subsystem's hooks: it puts hooks in force for one scope and
// puts back the hooks it found when it goes. Fillers nest (the inner one restores the outer one's).

#include "setup/hooks.h"

#include <functional>
#include <utility>

class ScopedSetupHooks {
public:
    // In force: every member empty (its default) until set.
    ScopedSetupHooks();
    // In force: exactly these hooks.
    explicit ScopedSetupHooks(SetupHooks hooks);
    ~ScopedSetupHooks();
    ScopedSetupHooks(const ScopedSetupHooks&) = delete;
    ScopedSetupHooks& operator=(const ScopedSetupHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T SetupHooks::*member, V&& value) {
        edit([&](SetupHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(SetupHooks&)>& change);

private:
    SetupHooks previous_;
};
