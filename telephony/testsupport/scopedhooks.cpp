/*
 * Keeps the hooks found at construction in previous_ and moves them back on destruction, so nested
 * objects must end in reverse order. The default constructor's fakes write into this object's own
 * vectors.
 */
#include "telephony/testsupport/scopedhooks.h"

ScopedTelephonyHooks::ScopedTelephonyHooks() : previous_(GetTelephonyHooks()) {
    TelephonyHooks fakes;
    fakes.events = [this](TelephonyEvent event, const std::vector<std::string>& texts) {
        events.push_back({event, texts});
    };
    fakes.openServiceNote = [this](const std::string& path) {
        opened.push_back(path);
        return openAnswer;
    };
    SetTelephonyHooks(std::move(fakes));
}

ScopedTelephonyHooks::ScopedTelephonyHooks(TelephonyHooks hooks) : previous_(GetTelephonyHooks()) {
    SetTelephonyHooks(std::move(hooks));
}

ScopedTelephonyHooks::~ScopedTelephonyHooks() {
    SetTelephonyHooks(std::move(previous_));
}

// Edits a copy and installs it whole; members that change leaves alone stay in force.
void ScopedTelephonyHooks::edit(const std::function<void(TelephonyHooks&)>& change) {
    TelephonyHooks hooks = GetTelephonyHooks();
    change(hooks);
    SetTelephonyHooks(std::move(hooks));
}
