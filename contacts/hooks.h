#pragma once

// Every seam through which the phone book reaches the user and the rest of the program, in one
// struct. The main program fills it once at start-up; tests fill it with the scoped filler of
// contacts/testsupport. A member left empty keeps its documented default.

#include <QColor>
#include <QFont>

#include <functional>
#include <optional>
#include <string>

class CContacts;
class CMailBoxNodes;
class CScheduleTime;
class CTreeNode;
class QWidget;
class TSAPIX;

// A Yes/No question to the user; true for Yes. By default the foundation's message box.
using ContactsQuestionHook = std::function<bool(const std::string& text)>;

// What the schedule editor is opened with.
struct ScheduleEditRequest {
    QWidget* owner = nullptr;
    std::string profile;
    CScheduleTime* schedule = nullptr;
    CMailBoxNodes* mailboxes = nullptr;
    TSAPIX* speech = nullptr;
};
// Opens the schedule editor modally on the schedule; true after OK. Empty (or throwing): no
// editor, the schedule stays as it was.
using ScheduleEditorHook = std::function<bool(const ScheduleEditRequest& request)>;

// A file question of the phone-book windows (the main program's one file chooser).
struct ContactsFileChoice {
    std::string StartFolder;
    std::string Title;
    std::string Filter; // "Dovrin Schedule file (*.sbkup)|*.sbkup"
    std::string FileName;
    std::string DefaultExtension;
    bool Save = false;
};
// The chosen file, "" for none. Empty: nothing is chosen.
using ContactsFileChooserHook =
    std::function<std::string(QWidget* owner, const ContactsFileChoice& choice)>;

// Starts the browser with one address; false with the reason.
using ContactsWebOpener = std::function<bool(const std::string& address, std::string& errorText)>;

struct ContactsHooks {
    ContactsQuestionHook question;
    // The caller-ID pop-up of the entry dialog's "See Flash", not modal, closing itself after
    // the seconds. Empty: no pop-up.
    std::function<void(const std::string& name, const std::string& number, int seconds,
                       const std::string& profile)>
        showCallerIdPopup;
    ScheduleEditorHook editSchedule;
    ContactsFileChooserHook chooseFile;
    // The dial hot key was pressed.
    std::function<void()> hotKeyPressed;
    // The address-book import window on the frame's store and selected folder; true after OK.
    std::function<bool(QWidget* parent, CContacts& store, CTreeNode* folder)> importAddressBook;
    // The colour and font dialogs of the phone book's view; none when cancelled. Empty: Qt's
    // non-native dialogs.
    std::function<std::optional<QColor>(QWidget* parent, const QColor& current)> chooseColour;
    std::function<std::optional<QFont>(QWidget* parent, const QFont& current)> chooseFont;
    // The web reverse lookup's browser (CWebLookup::Open). Empty: the shell's OpenURL.
    ContactsWebOpener openWebAddress;
};

void SetContactsHooks(ContactsHooks hooks);
ContactsHooks GetContactsHooks();

// Runs the question hook, or the default box.
bool AskContactsQuestion(const std::string& text);
// Run the hooks above, or their defaults (unattended runs choose nothing).
std::string ChooseContactsFile(QWidget* parent, const std::string& startFolder,
                               const std::string& title, const std::string& filter);
std::optional<QColor> ChooseContactsColour(QWidget* parent, const QColor& current);
std::optional<QFont> ChooseContactsFont(QWidget* parent, const QFont& current);
