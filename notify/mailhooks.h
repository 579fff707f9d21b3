#pragma once

// What the e-mail notifier puts into the mailboxes' hooks: the remote option that sends an
// e-mail (a fresh notifier with the option's settings, no result asked) and the recipients of a
// settings text.

struct MailboxHooks;

void FillMailNotifyHooks(MailboxHooks& hooks);
