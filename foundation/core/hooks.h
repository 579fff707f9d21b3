#pragma once

// Every seam through which the foundation reaches the rest of the program, in one struct: the
// windows of plain boxes, of the debug log and of support mail, the fax viewer server and the
// mixer. The main program fills it once at start-up; tests fill it with the scoped filler of
// foundation/testsupport. A member left empty keeps its documented default, so the foundation
// works with nothing filled.

#include <functional>
#include <memory>
#include <string>

class DebugView;
class MixerDevice;

// Shows text in a box with the title and flags (PlainBoxFlags); returns the button pressed.
using PlainBoxHook =
    std::function<int(const std::string& text, const std::string& title, unsigned flags)>;
// Makes a new debug window, already shown. May throw when the window cannot be made.
using DebugViewFactory = std::function<std::shared_ptr<DebugView>()>;
// Opens mixer number `mixerId`; a MixerResult.
using MixerOpener = std::function<int(int mixerId, std::unique_ptr<MixerDevice>& device)>;
// Opens a new mail (address, subject, body with "%0A" line breaks); true when it was opened.
using SupportMailHook = std::function<bool(const std::string& address, const std::string& subject,
                                           const std::string& body)>;
// Shows a fax in the fax viewer server; true when the fax is shown, false when a step failed;
// may throw.
using FaxViewerHook = std::function<bool(const std::string& faxFile)>;
// Opens the help page of a topic; true when it was opened.
using HelpHook = std::function<bool(const std::string& topic)>;

struct FoundationHooks {
    // Plain boxes (ShowPlainBox). Empty: the text goes to the debug log and the answer is OK.
    PlainBoxHook plainBox;
    // The windows of the debug log and the call notes (MakeDebugView). Empty: no window.
    DebugViewFactory debugView;
    // The mixers (CMixer::Open). Empty: the ALSA mixer.
    MixerOpener mixer;
    // The debug window's mail to support. Empty: the shell's mail link (CShell::SendMail).
    SupportMailHook supportMail;
    // The fax viewer server of the "FView" choice 5 (CShell::ViewFax). Empty: that viewer
    // cannot be used.
    FaxViewerHook faxViewer;
    // The help pages (ShowHelp). Empty: the topic goes to the debug log, nothing opens.
    HelpHook showHelp;
};

// Puts the hooks in force for the whole process (any thread).
void SetFoundationHooks(FoundationHooks hooks);
// A copy of the hooks in force.
FoundationHooks GetFoundationHooks();
