#pragma once

// Fills the seams that the lower subsystems declare with the program's own parts. Called once
// at start-up, after the application object exists.
void FillSeams();

class PhoneBookLookup;
// The main window's phone book, in which the messengers look callers up; none before the
// window has loaded it.
PhoneBookLookup* MainPhoneBook();

struct MainFormHooks;
// The main window's links to the rest of the program; the automation's are its own.
void FillMainWindowLinks(MainFormHooks& main);
// The notification pass's LAN notifications: a run each, its result into the call record.
void FillLanNotifyHooks(MainFormHooks& hooks);
