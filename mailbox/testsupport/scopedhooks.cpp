/*
 * Swaps the mailbox hooks in force for fakes that record into this object's own fields, and swaps
 * the old ones back on destruction. Either constructor saves the current set in previous_ before
 * installing its own, so nested objects must end in reverse order. Later changes go through edit,
 * which leaves previous_ alone.
 */
#include "mailbox/testsupport/scopedhooks.h"

ScopedMailboxHooks::ScopedMailboxHooks() : previous_(GetMailboxHooks()) {
    MailboxHooks fakes;
    // The fakes capture this, so they may be called only while this object lives. Answers are read
    // at call time, so a test can change them midway.
    fakes.question = [this](const std::string& text) {
        questions.push_back(text);
        return answerYes;
    };
    fakes.availableMemory = [this] { return availableMemory; };
    fakes.freeDisk = [this](const std::string&) { return freeDisk; };
    fakes.playMessage = [this](const PlayMessageRequest& request) {
        played.push_back(request);
        return playResult;
    };
    fakes.viewFax = [this](const std::string&, const std::string& file) {
        faxesShown.push_back(file);
        return true;
    };
    fakes.events = [this](MailboxEvent event, const std::vector<std::string>& texts) {
        static const char* const names[] = {"GreetingStart", "GreetingDone", "RecordStart",
                                            "RecordDone", "NewMessage"};
        // Indexed by the enum's value, so the names must keep the order of MailboxEvent.
        std::string line = names[int(event)];
        for (const std::string& text : texts)
            line += "|" + text;
        events.push_back(line);
    };
    fakes.messageBackup = [this](const std::string&, const std::string& name) {
        backups.calls.push_back("make " + name);
        return std::make_unique<mailboxfakes::FakeBackup>(backups);
    };
    fakes.yacTextWithMessage = [](const std::string& settings, const std::string& message) {
        return settings + "|MSG=" + message;
    };
    fakes.remoteProperties = [](void*, CMailBoxNodes*, CRemote*, CMailBoxNode*, TSAPIX*) { return true; };
    SetMailboxHooks(std::move(fakes));
}

ScopedMailboxHooks::ScopedMailboxHooks(MailboxHooks hooks) : previous_(GetMailboxHooks()) {
    SetMailboxHooks(std::move(hooks));
}

ScopedMailboxHooks::~ScopedMailboxHooks() {
    SetMailboxHooks(std::move(previous_));
}

void ScopedMailboxHooks::edit(const std::function<void(MailboxHooks&)>& change) {
    // Works on a copy, so a change that throws leaves the hooks in force as they were.
    MailboxHooks hooks = GetMailboxHooks();
    change(hooks);
    SetMailboxHooks(std::move(hooks));
}
