#pragma once

// The scoped filler of the mail session's hooks: it puts hooks in force for one scope and puts
// back the hooks it found when it goes. Fillers nest (the inner one restores the outer one's).

#include "MAPI/hooks.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ScopedMapiHooks {
public:
    // In force: a log sink that records each line in log; every other member empty (its
    // default).
    ScopedMapiHooks();
    // In force: exactly these hooks.
    explicit ScopedMapiHooks(MapiHooks hooks);
    ~ScopedMapiHooks();
    ScopedMapiHooks(const ScopedMapiHooks&) = delete;
    ScopedMapiHooks& operator=(const ScopedMapiHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T MapiHooks::*member, V&& value) {
        edit([&](MapiHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(MapiHooks&)>& change);

    // The request log's lines, written on any thread: read them when the writers are done.
    std::vector<std::string> log;

private:
    MapiHooks previous_;
};
