#pragma once

#include <QString>

#include <functional>
#include <map>
#include <string>

class CBackupLogSettings;
class CMailBoxNodes;
class CSendMailObj;
class CYacSetup;
class QWidget;
struct RingPattern;

// A LAN notification's target file, edited with sample values for the test send.
struct LanTargetsEdit {
    int Mode = 1;       // 1 the ring notification, 2 a mailbox's or a remote option's notification
    QString TargetFile; // the file to edit; after OK the file the edits are meant for
    // Where the editor keeps its edits until the dialog that opened it is accepted (a
    // PendingFiles work file); empty: the editor writes TargetFile itself.
    QString WorkFile;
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
    // E-mail notification settings, edited for the profile; on OK they hold the edits.
    std::function<bool(QWidget* owner, CSendMailObj& settings, const std::string& profile)>
        EditMail;
    // YAC settings kept in a text (no registry value), with the default message.
    std::function<bool(QWidget* owner, CYacSetup& setup, const std::string& defaultMessage)>
        EditYac;
    // Message backup and call-log settings; pages as TSetupBackupMessagesForm's PageBits.
    std::function<bool(QWidget* owner, const std::string& profile, int pages,
                       CBackupLogSettings& settings)>
        EditBackupMessages;
    // The properties of one ring pattern, edited in place; true on OK.
    std::function<bool(QWidget* owner, RingPattern& pattern, CMailBoxNodes& mailboxes)>
        EditRingPattern;
    // The caller's flash window with a sample caller, to place and style it.
    std::function<void(const QString& name, const QString& number, const QString& profile)>
        ShowFlashSample;
};

SetupEditors& setupEditors();

// Files an editor wrote aside for the dialog that opened it: put in place when that dialog is
// accepted, dropped when it is cancelled or goes.
class PendingFiles {
public:
    PendingFiles() = default;
    ~PendingFiles();
    PendingFiles(const PendingFiles&) = delete;
    PendingFiles& operator=(const PendingFiles&) = delete;

    // The work file for the target, beside it (an edit left by an earlier run is dropped).
    QString WorkFileFor(const QString& target);
    // Puts every work file that was written in place of its target; false with the first
    // target that could not be written (the others are still put in place).
    bool Commit(QString* failed = nullptr);
    void Discard();

private:
    std::map<QString, QString> files_; // target -> work file
};
