/*
 * Connects the notification senders to callers that reach them through function slots or a
 * prepared request. The mailbox hooks take plain texts and build the object they need for each
 * call; they capture nothing, so they stay usable after the fill. The LAN request is copied field
 * by field into a CNetNotify, and the network layer gets factories for its back ends.
 */
#include "notify/wiring.h"

#include "mailbox/hooks.h"
#include "mailbox/seams.h"
#include "notify/avahihosts.h"
#include "notify/lanmessage.h"
#include "notify/netnotify.h"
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
    // The remote options' summaries show the target file's template.
    hooks.lanMessageTemplate = [](const std::string& targetFile) {
        CNetworkContainer targets;
        // A target file that cannot be loaded gives an empty template, not an error.
        return targets.Load(targetFile) ? targets.MessageTemplate : std::string();
    };
    hooks.localAddress = [](std::string& address) {
        const std::string found = CSocket().ResolveAddress("");
        // On failure the caller's address stays as it was.
        if (found.empty()) return false;
        address = found;
        return true;
    };
}

bool StartLanNotifyRequest(const LanNotifyRequest& request,
                           std::function<void(CDoNetNotify& run)> onFinished) {
    CNetNotify notify;
    notify.CallId = request.Id;
    // A time of 0 means none was given, and the notification keeps the time it was created with.
    if (request.Time != 0.0) notify.Time = TDateTime(request.Time);
    notify.CallerName = request.CallerName;
    notify.CallerNumber = request.Number;
    notify.MailboxName = request.MailboxName;
    notify.Outcome = request.ResultText;
    notify.MessageFile = request.MessageFile;
    notify.SetTargetFile(request.TargetFile);
    return StartLanNotify(notify, std::move(onFinished));
}

void FillNetBackends() {
    // Changes the shared set in place; each call of a factory makes a new object that belongs to
    // the caller.
    NetBackends& backends = netBackends();
    backends.enumerator = [] { return std::unique_ptr<NetEnumerator>(new AvahiEnumerator); };
    backends.messenger = [] { return std::unique_ptr<NetMessenger>(new LanMessenger); };
}
