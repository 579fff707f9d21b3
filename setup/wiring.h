#pragma once

// What the settings subsystem puts into the mailboxes' hooks: the message backup copies and the
// call log. The main program fills them at start-up; tests fill them the same way.

struct MailboxHooks;

void FillSetupMailboxHooks(MailboxHooks& hooks);
