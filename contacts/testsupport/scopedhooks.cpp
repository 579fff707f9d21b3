/*
 * Swaps the shared contacts hooks for the lifetime of one object and then puts back what was
 * there; nested scopes must therefore end in reverse order of their start.
 */
#include "contacts/testsupport/scopedhooks.h"

#include <utility>

ScopedContactsHooks::ScopedContactsHooks() : previous_(GetContactsHooks()) {
    ContactsHooks fakes;
    fakes.question = [this](const std::string& text) {
        questions.push_back(text);
        // With answers {false}, the first question gets No and the second Yes.
        if (answers.empty()) return true;
        const bool yes = answers.front();
        answers.erase(answers.begin());
        return yes;
    };
    fakes.showCallerIdPopup = [this](const std::string& name, const std::string& number,
                                     int seconds, const std::string& profile) {
        popups.push_back({name, number, seconds, profile});
    };
    SetContactsHooks(std::move(fakes));
}

ScopedContactsHooks::ScopedContactsHooks(ContactsHooks hooks) : previous_(GetContactsHooks()) {
    SetContactsHooks(std::move(hooks));
}

ScopedContactsHooks::~ScopedContactsHooks() {
    SetContactsHooks(std::move(previous_));
}

void ScopedContactsHooks::edit(const std::function<void(ContactsHooks&)>& change) {
    // Only the copy changes until SetContactsHooks puts it in force.
    ContactsHooks hooks = GetContactsHooks();
    change(hooks);
    SetContactsHooks(std::move(hooks));
}
