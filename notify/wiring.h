#pragma once

// What the notification senders put into the mailboxes' hooks: the remote options' YAC sender
// and summary, the machine's address for "<myip>" and the YAC settings text with a message of
// its own. The main program fills them at start-up; tests fill them the same way.

struct MailboxHooks;

void FillNotifyMailboxHooks(MailboxHooks& hooks);
