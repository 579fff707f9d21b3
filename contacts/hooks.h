#pragma once

// Every seam through which the phone book reaches the user and the rest of the program, in one
// struct. The main program fills it once at start-up; tests fill it with the scoped filler of
// contacts/testsupport. A member left empty keeps its documented default.

#include <functional>
#include <string>

// A Yes/No question to the user; true for Yes. By default the foundation's message box.
using ContactsQuestionHook = std::function<bool(const std::string& text)>;

struct ContactsHooks {
    ContactsQuestionHook question;
    // The caller-ID pop-up of the entry dialog's "See Flash", not modal, closing itself after
    // the seconds. Empty: no pop-up.
    std::function<void(const std::string& name, const std::string& number, int seconds,
                       const std::string& profile)>
        showCallerIdPopup;
};

void SetContactsHooks(ContactsHooks hooks);
ContactsHooks GetContactsHooks();

// Runs the question hook, or the default box.
bool AskContactsQuestion(const std::string& text);
