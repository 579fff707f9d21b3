#pragma once

// What the notification senders put into the mailboxes' hooks: the remote options' YAC sender
// and summary, the machine's address for "<myip>" and the YAC settings text with a message of
// its own. The main program fills them at start-up; tests fill them the same way.

#include <functional>

struct MailboxHooks;
struct LanNotifyRequest;
class CDoNetNotify;

void FillNotifyMailboxHooks(MailboxHooks& hooks);

// A LAN notification run for a prepared request; onFinished gets the run on the UI thread when
// it has finished. False when no sending thread was started.
bool StartLanNotifyRequest(const LanNotifyRequest& request,
                           std::function<void(CDoNetNotify& run)> onFinished);
// The real back ends of the network layer: hosts from the service browser, our LAN messages.
void FillNetBackends();
