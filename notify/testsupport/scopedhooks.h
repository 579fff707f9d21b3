#pragma once

// The scoped filler of the notification senders' hooks: it puts fakes in force for one scope and
// puts back the hooks it found when it goes. Fillers nest (the inner one restores the outer one's).

#include "notify/hooks.h"

#include <functional>
#include <string>
#include <utility>

class ScopedNotifyHooks {
public:
    // In force: a mail sender start that counts in senderStarts and fails with senderFailure
    // when that is set (so no sender program starts); every other member empty (its default).
    ScopedNotifyHooks();
    // In force: exactly these hooks.
    explicit ScopedNotifyHooks(NotifyHooks hooks);
    ~ScopedNotifyHooks();
    ScopedNotifyHooks(const ScopedNotifyHooks&) = delete;
    ScopedNotifyHooks& operator=(const ScopedNotifyHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T NotifyHooks::*member, V&& value) {
        edit([&](NotifyHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(NotifyHooks&)>& change);

    int senderStarts = 0;
    std::string senderFailure;

private:
    NotifyHooks previous_;
};
