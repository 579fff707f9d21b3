/*
 * Saves the SetupHooks value in force, replaces it as a whole, and moves it back on destruction;
 * an edit changes a copy and then sets that copy.
 */
#include "setup/testsupport/scopedhooks.h"

ScopedSetupHooks::ScopedSetupHooks() : ScopedSetupHooks(SetupHooks{}) {}

ScopedSetupHooks::ScopedSetupHooks(SetupHooks hooks) : previous_(GetSetupHooks()) {
    SetSetupHooks(std::move(hooks));
}

ScopedSetupHooks::~ScopedSetupHooks() {
    SetSetupHooks(std::move(previous_));
}

void ScopedSetupHooks::edit(const std::function<void(SetupHooks&)>& change) {
    SetupHooks hooks = GetSetupHooks();
    change(hooks);
    SetSetupHooks(std::move(hooks));
}
