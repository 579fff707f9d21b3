/*
 * Asks the hooks for the reader's factory on every call and gives callers one null result to test;
 * a server that CanUse refuses is destroyed here.
 */
#include "mailbox/mailoxserver.h"

#include "foundation/core/log.h"
#include "mailbox/hooks.h"

std::unique_ptr<IDVMailox> CreateMailoxServer() {
    try {
        const MailoxServerFactory make = GetMailboxHooks().mailoxServer;
        if (!make) return nullptr;
        std::unique_ptr<IDVMailox> server = make();
        if (!server || server->CanUse() == 0) return nullptr;
        return server;
    } catch (...) {
        WriteDebugLine("\t!ECreateMailoxServer");
        return nullptr;
    }
}
