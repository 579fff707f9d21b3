#pragma once

// What the frames and small dialogs put into the lower subsystems' hooks: the "Get Sound" dialog
// of the play-or-say preset editor and the mailbox window's "Auto generate mailboxes" dialog.
// The main program fills them at start-up; tests fill them the same way.

struct MailboxHooks;
struct TelephonyHooks;

void FillWidgetsTelephonyHooks(TelephonyHooks& hooks);
void FillWidgetsMailboxHooks(MailboxHooks& hooks);
