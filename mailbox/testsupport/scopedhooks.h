#pragma once

// The scoped filler of the mailboxes' hooks: it puts recording fakes in force for one scope and
// puts back the hooks it found when it goes. Fillers nest (the inner one restores the outer
// one's).

#include "mailbox/hooks.h"
#include "mailbox/seams.h"
#include "mailbox/testsupport/fakes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ScopedMailboxHooks {
public:
    // In force: the fakes below for the question, the computer, the message dialog, the fax
    // viewer, the automation events, the message backup, the YAC text and the remote-option
    // dialog; every other member empty (its default).
    ScopedMailboxHooks();
    // In force: exactly these hooks.
    explicit ScopedMailboxHooks(MailboxHooks hooks);
    ~ScopedMailboxHooks();
    ScopedMailboxHooks(const ScopedMailboxHooks&) = delete;
    ScopedMailboxHooks& operator=(const ScopedMailboxHooks&) = delete;

    // Puts one member in force (an empty value restores its default).
    template <class T, class V> void set(T MailboxHooks::*member, V&& value) {
        edit([&](MailboxHooks& hooks) { hooks.*member = T(std::forward<V>(value)); });
    }
    // Changes the hooks in force.
    void edit(const std::function<void(MailboxHooks&)>& change);

    // Answers of the Yes/No question (Yes while true) and the questions asked.
    bool answerYes = true;
    std::vector<std::string> questions;

    std::int64_t availableMemory = 512'000'000;
    std::int64_t freeDisk = 20'000'000'000;

    // The message dialog's result and the requests it was shown with.
    int playResult = 1;
    std::vector<PlayMessageRequest> played;
    // The faxes shown.
    std::vector<std::string> faxesShown;

    // The automation events ("GreetingStart", ..., "NewMessage|real|friendly|...").
    std::vector<std::string> events;

    // The message backups made by the factory.
    mailboxfakes::BackupJournal backups;
    // The YAC hook gives "<settings>|MSG=<message>"; the remote-option dialog answers OK.

private:
    MailboxHooks previous_;
};
