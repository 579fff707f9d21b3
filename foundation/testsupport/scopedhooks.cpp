/*
 * Saves the hooks in force, installs others and puts the saved ones back on destruction, so nested
 * objects must end in reverse order.
 */
#include "foundation/testsupport/scopedhooks.h"

ScopedFoundationHooks::ScopedFoundationHooks() : previous_(GetFoundationHooks()) {
    FoundationHooks fakes;
    // Captures this, so the object must outlive the hook; boxAnswer is read at each box and may
    // change during a test.
    fakes.plainBox = [this](const std::string& text, const std::string& title, unsigned flags) {
        boxes.push_back({text, title, flags});
        return boxAnswer;
    };
    SetFoundationHooks(std::move(fakes));
}

ScopedFoundationHooks::ScopedFoundationHooks(FoundationHooks hooks)
    : previous_(GetFoundationHooks()) {
    SetFoundationHooks(std::move(hooks));
}

ScopedFoundationHooks::~ScopedFoundationHooks() {
    SetFoundationHooks(std::move(previous_));
}

void ScopedFoundationHooks::edit(const std::function<void(FoundationHooks&)>& change) {
    FoundationHooks hooks = GetFoundationHooks();
    change(hooks);
    SetFoundationHooks(std::move(hooks));
}
