#pragma once

// The speed-dial and scheduler form in the main window: made in the group box "Speed Dial - Call
// Scheduler ", its button and schedule callbacks sent to the window's receivers, the dial hot
// key's presses to the window's hot-key dial, and its schedules read again after a restore.

struct MainFormHooks;

void FillSpeedDialHooks(MainFormHooks& main);
// The phone book's file questions go through the program's one file chooser.
void FillContactsFileChooser();
