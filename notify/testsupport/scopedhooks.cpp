/*
 * Keeps the hooks found at construction and puts them back at destruction, so nested objects must
 * go in reverse order.
 */
#include "notify/testsupport/scopedhooks.h"

ScopedNotifyHooks::ScopedNotifyHooks() : previous_(GetNotifyHooks()) {
    NotifyHooks fakes;
    // Holds a pointer to this object and reads senderFailure at each start, so a test can change
    // it in between.
    fakes.mailSender = [this](std::string& reason) {
        ++senderStarts;
        if (senderFailure.empty()) return true;
        reason = senderFailure;
        return false;
    };
    SetNotifyHooks(std::move(fakes));
}

ScopedNotifyHooks::ScopedNotifyHooks(NotifyHooks hooks) : previous_(GetNotifyHooks()) {
    SetNotifyHooks(std::move(hooks));
}

ScopedNotifyHooks::~ScopedNotifyHooks() {
    SetNotifyHooks(std::move(previous_));
}

void ScopedNotifyHooks::edit(const std::function<void(NotifyHooks&)>& change) {
    NotifyHooks hooks = GetNotifyHooks();
    change(hooks);
    SetNotifyHooks(std::move(hooks));
}
