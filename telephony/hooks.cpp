#include "telephony/hooks.h"

#include <QApplication>

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

TelephonyHooks& current() {
    static TelephonyHooks hooks;
    return hooks;
}

} // namespace

void SetTelephonyHooks(TelephonyHooks hooks) {
    TelephonyHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
    // The old hooks may hold objects whose destruction calls back in; they go outside the lock.
}

TelephonyHooks GetTelephonyHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}

void PostTelephonyEvent(TelephonyEvent event, const std::vector<std::string>& texts) {
    const TelephonyEventSink sink = GetTelephonyHooks().events;
    if (sink)
        sink(event, texts);
    else
        TelephonyEventDefault(event, texts);
}

void TelephonyEventDefault(TelephonyEvent event, const std::vector<std::string>&) {
    switch (event) {
    case TelephonyEvent::DuplicateAnnouncement:
        // The desktop's beep needs the application of a program with windows.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
        break;
    case TelephonyEvent::SpeakDone:
        break;
    }
}
