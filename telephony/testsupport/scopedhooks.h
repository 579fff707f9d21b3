#pragma once

// The scoped filler of telephony's hooks: it puts fakes in force for one scope and puts back
// the hooks it found when it goes. Fillers nest (the inner one restores the outer one's).

#include "telephony/hooks.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct RecordedTelephonyEvent {
    TelephonyEvent event;
    std::vector<std::string> texts;
};

class ScopedTelephonyHooks {
public:
    // In force: a sink that records every event in events (so no desktop beep), and a service
    // note opener that records the path in opened and answers openAnswer; every other member
    // empty (its default).
    ScopedTelephonyHooks();
    // In force: exactly these hooks.
    explicit ScopedTelephonyHooks(TelephonyHooks hooks);
    ~ScopedTelephonyHooks();
    ScopedTelephonyHooks(const ScopedTelephonyHooks&) = delete;
    ScopedTelephonyHooks& operator=(const ScopedTelephonyHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T TelephonyHooks::*member, V&& value) {
        edit([&](TelephonyHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(TelephonyHooks&)>& change);

    // How many of the recorded events are of that kind.
    int count(TelephonyEvent event) const {
        return int(
            std::count_if(events.begin(), events.end(),
                          [event](const RecordedTelephonyEvent& e) { return e.event == event; }));
    }

    std::vector<RecordedTelephonyEvent> events;
    std::vector<std::string> opened;
    bool openAnswer = true;

private:
    TelephonyHooks previous_;
};
