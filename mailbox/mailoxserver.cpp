#include "mailbox/mailoxserver.h"

#include "foundation/core/log.h"

namespace {

MailoxServerFactory& factoryStore() {
    static MailoxServerFactory factory;
    return factory;
}

} // namespace

void SetMailoxServerFactory(MailoxServerFactory factory) {
    factoryStore() = std::move(factory);
}

std::unique_ptr<IDVMailox> CreateMailoxServer() {
    try {
        const MailoxServerFactory& make = factoryStore();
        if (!make) return nullptr;
        std::unique_ptr<IDVMailox> server = make();
        if (!server || server->CanUse() == 0) return nullptr;
        return server;
    } catch (...) {
        WriteDebugLine("\t!ECreateMailoxServer");
        return nullptr;
    }
}
