#pragma once

// Every seam through which the notification senders and the fax windows reach the rest of the
// program, in one struct: the start of the mail sender, the dial-up object of "Send Mail Setup",
// the fax viewer and the fax sessions. The main program fills it once at start-up; tests fill it
// with the scoped filler of notify/testsupport. A member left empty keeps its documented default.

#include <functional>
#include <memory>
#include <string>

class FaxViewerLink;
class IRas;
namespace platform::fax {
class FaxSession;
}

// Starts the mail sender, or makes a running one read the queue; false with the reason.
using MailSenderLauncher = std::function<bool(std::string& reason)>;
// The dial-up object the "Send Mail Setup" dialog lists entries with.
using SendMailRasFactory = std::function<std::unique_ptr<IRas>()>;
// Opens a viewer for the profile; null when the viewer clients cannot be made ready.
using FaxViewerOpener = std::function<std::unique_ptr<FaxViewerLink>(const std::string& profile)>;
// A new fax session for a fax window.
using FaxSessionFactory = std::function<std::unique_ptr<platform::fax::FaxSession>()>;

struct NotifyHooks {
    // CMailNotify::StartMailSender. Empty: LaunchMailSender.
    MailSenderLauncher mailSender;
    // The "Send Mail Setup" dialog's dial-up entries. Empty: CRas.
    SendMailRasFactory sendMailRas;
    // The fax windows' viewer (OpenFaxViewer). Empty: no viewer can be opened ("Viewer not
    // installed").
    FaxViewerOpener faxViewer;
    // The fax windows' sessions (NewFaxSession). Empty: platform::fax::MakeFaxSession.
    FaxSessionFactory faxSession;
};

// Puts the hooks in force for the whole process (any thread).
void SetNotifyHooks(NotifyHooks hooks);
// A copy of the hooks in force.
NotifyHooks GetNotifyHooks();
