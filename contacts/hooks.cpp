#include "contacts/hooks.h"

#include "foundation/gui/msgbox.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

ContactsHooks& current() {
    static ContactsHooks hooks;
    return hooks;
}

} // namespace

void SetContactsHooks(ContactsHooks hooks) {
    ContactsHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
}

ContactsHooks GetContactsHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}

bool AskContactsQuestion(const std::string& text) {
    if (const ContactsQuestionHook hook = GetContactsHooks().question) return hook(text);
    return ShowMsgBox(text, 0, "Yes", MsgBoxDefault::Ok, "No") == MsgBoxResult::Ok;
}
