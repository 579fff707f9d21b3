#pragma once

// What the fax windows use outside themselves: the fax viewer, through the viewer client the main
// program puts in (NotifyHooks::faxViewer; until it does no viewer can be opened, "Viewer not
// installed"), and the fax session (NotifyHooks::faxSession).

#include <memory>
#include <string>

namespace platform::fax {
class FaxSession;
}

// One open viewer that follows a growing fax file.
class FaxViewerLink {
public:
    virtual ~FaxViewerLink() = default;
    // Watches the file; "x" makes the viewer look at the watched file again at once.
    virtual bool MonitorFile(const std::string& file) = 0;
};

// Null without an opener, when it fails or throws.
std::unique_ptr<FaxViewerLink> OpenFaxViewer(const std::string& profile);
// A new session from the hooks' factory, or the session over spandsp without one.
std::unique_ptr<platform::fax::FaxSession> NewFaxSession();
