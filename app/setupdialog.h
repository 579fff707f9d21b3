#pragma once

// The main window's settings dialog: opening it modally with the window's speech, mailboxes and
// line, and the ring training between the dialog and the window's line.

struct MainFormHooks;

// RunSetupDialog and the ring-training hooks.
void FillSetupDialogHooks(MainFormHooks& hooks);
// The editors the settings dialogs open from the main program: the ring pattern's properties
// and the caller's flash window.
void FillSetupEditors();
