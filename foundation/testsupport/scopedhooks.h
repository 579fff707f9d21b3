#pragma once

// The scoped filler of the foundation's hooks: it puts fakes in force for one scope and puts
// back the hooks it found when it goes. Fillers nest (the inner one restores the outer one's).

#include "foundation/core/hooks.h"
#include "foundation/core/seams.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct RecordedBox {
    std::string text;
    std::string title;
    unsigned flags = 0;
};

class ScopedFoundationHooks {
public:
    // In force: a plain box that records each box in boxes and answers boxAnswer; every other
    // member empty (its default).
    ScopedFoundationHooks();
    // In force: exactly these hooks.
    explicit ScopedFoundationHooks(FoundationHooks hooks);
    ~ScopedFoundationHooks();
    ScopedFoundationHooks(const ScopedFoundationHooks&) = delete;
    ScopedFoundationHooks& operator=(const ScopedFoundationHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T FoundationHooks::*member, V&& value) {
        edit([&](FoundationHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(FoundationHooks&)>& change);

    std::vector<RecordedBox> boxes;
    int boxAnswer = kBoxResultOk;

private:
    FoundationHooks previous_;
};
