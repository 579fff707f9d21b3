#include "mailbox/hooks.h"

#include "foundation/core/log.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

MailboxHooks& current() {
    static MailboxHooks hooks;
    return hooks;
}

// The name the main window's log knows the event by.
const char* triggerName(MailboxEvent event) {
    switch (event) {
    case MailboxEvent::GreetingStart:
        return "TriggerOnGreetingStart";
    case MailboxEvent::GreetingDone:
        return "TriggerOnGreetingDone";
    case MailboxEvent::RecordStart:
        return "TriggerOnRecordStart";
    case MailboxEvent::RecordDone:
        return "TriggerOnRecordDone";
    case MailboxEvent::NewMessage:
        return "TriggerOnNewMessage";
    }
    return "TriggerOnEvent";
}

} // namespace

void SetMailboxHooks(MailboxHooks hooks) {
    MailboxHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
    // The old hooks may hold objects whose destruction calls back in; they go outside the lock.
}

MailboxHooks GetMailboxHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}

void PostMailboxEvent(MailboxEvent event, const std::vector<std::string>& texts) {
    const MailboxEventSink sink = GetMailboxHooks().events;
    if (!sink) return;
    try {
        sink(event, texts);
    } catch (...) {
        WriteDebugLine(std::string("\t!E") + triggerName(event));
    }
}
