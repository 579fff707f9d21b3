#pragma once

#include <QString>

#include <functional>

class QWidget;

// A LAN notification's target file, edited with sample values for the test send.
struct LanTargetsEdit {
    int Mode = 1;  // 1 the ring notification, 2 a mailbox's or a remote option's notification
    QString TargetFile;  // the file to edit; after OK the file that was saved
    QString CallerName;
    QString CallerNumber;
    QString MailboxName;
    QString Outcome;
};

// Editors the settings dialogs open that live in other parts of the program. The main program
// fills them at start-up; tests put fakes in. An empty editor is a button that does nothing.
struct SetupEditors {
    // True when the editor closed with OK.
    std::function<bool(QWidget* owner, LanTargetsEdit& edit)> EditLanTargets;
};

SetupEditors& setupEditors();
