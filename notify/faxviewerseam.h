#pragma once

// How the fax windows show a fax in the fax viewer: through the viewer client, which the main
// program puts in. Until it does no viewer can be opened ("Viewer not installed").

#include <functional>
#include <memory>
#include <string>

// One open viewer that follows a growing fax file.
class FaxViewerLink {
public:
    virtual ~FaxViewerLink() = default;
    // Watches the file; "x" makes the viewer look at the watched file again at once.
    virtual bool MonitorFile(const std::string& file) = 0;
};

// Opens a viewer for the profile; null when the viewer clients cannot be made ready.
using FaxViewerOpener = std::function<std::unique_ptr<FaxViewerLink>(const std::string& profile)>;

void SetFaxViewerOpener(FaxViewerOpener opener);
// Null without an opener, when it fails or throws.
std::unique_ptr<FaxViewerLink> OpenFaxViewer(const std::string& profile);
