/*
 * Gives the mailboxes a factory that builds a CBackup and hands its ownership to the caller.
 */
#include "setup/wiring.h"

#include "mailbox/hooks.h"
#include "setup/messagebackup.h"

#include <memory>

void FillSetupMailboxHooks(MailboxHooks& hooks) {
    hooks.messageBackup = [](const std::string& profile, const std::string& name) {
        return std::unique_ptr<MessageBackup>(std::make_unique<CBackup>(profile, name));
    };
}
