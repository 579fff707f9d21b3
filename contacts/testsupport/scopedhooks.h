#pragma once

// The scoped filler of the phone book's hooks: recording fakes in force for one scope, the
// hooks it found put back when it goes.

#include "contacts/hooks.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ScopedContactsHooks {
public:
    // In force: a question that records its text and answers from the script (Yes once the
    // script is used up), and a caller-ID pop-up that records what it would show.
    ScopedContactsHooks();
    // In force: exactly these hooks.
    explicit ScopedContactsHooks(ContactsHooks hooks);
    ~ScopedContactsHooks();
    ScopedContactsHooks(const ScopedContactsHooks&) = delete;
    ScopedContactsHooks& operator=(const ScopedContactsHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T ContactsHooks::*member, V&& value) {
        edit([&](ContactsHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(ContactsHooks&)>& change);

    std::vector<bool> answers; // taken from the front
    std::vector<std::string> questions;
    // The caller-ID pop-ups asked for.
    struct Popup {
        std::string name, number;
        int seconds = 0;
        std::string profile;
    };
    std::vector<Popup> popups;

private:
    ContactsHooks previous_;
};
