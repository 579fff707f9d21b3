/*
 * Puts mail hooks in force for one scope: the constructors save the current hooks before setting
 * new ones, and the destructor puts the saved ones back, so nested objects must end in reverse
 * order.
 */
#include "MAPI/testsupport/scopedhooks.h"

ScopedMapiHooks::ScopedMapiHooks() : previous_(GetMapiHooks()) {
    MapiHooks fakes;
    // The sink holds this object's address, so the object must stay in place while the hooks are
    // in force.
    fakes.log = [this](const std::string& line) { log.push_back(line); };
    SetMapiHooks(std::move(fakes));
}

ScopedMapiHooks::ScopedMapiHooks(MapiHooks hooks) : previous_(GetMapiHooks()) {
    SetMapiHooks(std::move(hooks));
}

ScopedMapiHooks::~ScopedMapiHooks() {
    SetMapiHooks(std::move(previous_));
}

void ScopedMapiHooks::edit(const std::function<void(MapiHooks&)>& change) {
    MapiHooks hooks = GetMapiHooks();
    change(hooks);
    SetMapiHooks(std::move(hooks));
}
