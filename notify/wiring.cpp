#include "notify/wiring.h"

#include "mailbox/hooks.h"
#include "notify/socket.h"
#include "notify/yacsetup.h"

void FillNotifyMailboxHooks(MailboxHooks& hooks) {
    hooks.broadcastYac = [](const std::string& settings,
                            const std::function<std::string(const std::string&)>& expand) {
        return BroadcastYac(settings, expand);
    };
    hooks.yacMessage = [](const std::string& settings) { return CYacSetup(settings).Message; };
    hooks.yacTextWithMessage = [](const std::string& settings, const std::string& message) {
        return YacSettingsWithMessage(settings, message);
    };
    hooks.localAddress = [](std::string& address) {
        const std::string found = CSocket().ResolveAddress("");
        if (found.empty()) return false;
        address = found;
        return true;
    };
}
