#pragma once

// Starting other programs on the user's behalf: documents and commands, web addresses, new
// e-mails, texts in the text editor, lists in the spreadsheet, the program associated with a
// file type and the fax viewer of the user's choice. Make one on the stack for each action.
//
// Programs are started from argument vectors, never through a shell. Documents, addresses and
// mail links go to the desktop's opener (xdg-open) as one argument, and it is never waited for.
// A failure is kept as one text beginning "Failed to " and, with error boxes on, shown at once.

#include <string>
#include <vector>

// The result codes of a start request; a code of 32 or less is a failure.
enum ShellResult : int {
    kShellOutOfResources = 0,
    kShellFileNotFound = 2,
    kShellPathNotFound = 3,
    kShellBadFormat = 11,
    kShellSharingViolation = 26,
    kShellAssociationIncomplete = 27,
    kShellDdeTimeout = 28,
    kShellDdeFailed = 29,
    kShellDdeBusy = 30,
    kShellNoAssociation = 31,
    kShellUnknownError = 32, // any failure the table has no reason for
    kShellStarted = 42,
};

class CShell {
public:
    CShell();
    explicit CShell(bool showErrors);

    // Keeps "Failed to <action>(<target>) Reason:<reason>" and shows it when boxes are on;
    // returns the text's length.
    int ReportError(int resultCode, const std::string& action, const std::string& target);
    // The reason text of a result code.
    static std::string ReasonText(int resultCode);

    // Opens a document, folder or address, or starts a program. The first double-quoted part
    // of the command is the file and the text after it the parameters; without such a part the
    // whole command is the file.
    bool Open(const std::string& command);
    // Opens one file, folder or address: a program is started with these arguments; anything
    // else goes to the desktop's opener, and the arguments are not used.
    bool OpenFile(const std::string& file, const std::vector<std::string>& arguments);
    // The file and the parameter words of a command as Open reads it. The words are split as a
    // shell would split them, but no shell ever sees them.
    struct Command {
        std::string file;
        std::vector<std::string> arguments;
    };
    static Command SplitCommand(const std::string& command);
    // Opens the address in the browser; "http://" goes in front unless it begins with a scheme.
    bool OpenURL(const std::string& address);
    // A new e-mail in the mail program; the texts are percent-encoded ("%XX" escapes written by
    // the caller, such as "%0A", are kept).
    bool SendMail(const std::string& address, const std::string& subject, const std::string& body);
    // The file in the desktop's text editor (the application of plain text).
    bool OpenInNotepad(const std::string& file);
    // The file in the spreadsheet program (that of "*.xls", else that of CSV); not checked.
    bool OpenInSpreadsheet(const std::string& file);
    // The command of the program associated with a file name or pattern ("*.xls"), up to its
    // file argument; "" when there is none.
    static std::string AssociatedProgram(const std::string& fileName);
    // The same for a MIME type.
    static std::string ProgramForMimeType(const std::string& mimeType);
    static std::string CoverPageEditor();
    // Shows a fax file with the viewer chosen by the profile's "FView" setting.
    bool ViewFax(const std::string& profile, const std::string& faxFile);
    // "" on this system.
    static std::string WindowsVersionName();

    const std::string& ErrorText() const { return errorText_; }

    // The arguments of a command text with the file put in: every "%1" inside an argument is
    // replaced by the file, else the file is added as one more argument.
    static std::vector<std::string> CommandWithFile(const std::string& command,
                                                    const std::string& file);
    // A mailto: address, percent-encoded.
    static std::string MailToAddress(const std::string& address, const std::string& subject,
                                     const std::string& body);
    // The address as it is opened: "http://" in front unless it begins with a scheme.
    static std::string BrowserAddress(const std::string& address);

private:
    // Hands a target to the desktop's opener; a result code.
    int openWithDesktop(const std::string& target);
    // Starts a command text with the file; a result code.
    static int startWithFile(const std::string& command, const std::string& file);

    bool showErrors_ = false;
    std::string errorText_;
};
