/*
 * Runs the removal steps behind one dialog, gathering what went wrong as lines of text instead of
 * stopping at the first failure. OK starts the fax printer remover when asked, then finish() runs
 * the remaining steps, directly or from a timer. The steps append to Failures, which finish() logs
 * and shows in one box before closing. File deletion first compares resolved paths and gives up
 * when the data folder turns out to be the root, home, program or resource folder.
 */
#include "setup/uninstallform.h"

#include "foundation/core/log.h"
#include "foundation/core/process.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/service.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/msgbox.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/paths.h"
#include "platform/servicemanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Resolves links and relative parts, so that two spellings of one folder compare equal. Gives an
// empty string when the path does not resolve, for example because it does not exist; the root
// itself stays "/".
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return {};
    std::string out = buffer;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The names in a folder, without "." and "..".
std::vector<std::string> namesIn(const std::string& folder) {
    // The whole list is read before it is returned, so callers can delete entries while they walk
    // it. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

const char* kRootAdvice = "This needs root: run \"dovrin uninstall\" as root (for example with "
                          "sudo) to remove it.";

} // namespace

TUninstallForm::TUninstallForm(QWidget* parent) : QDialog(parent) {
    setObjectName("UninstallForm");
    setWindowTitle("Uninstall Dovrin");
    setWindowFlag(Qt::Tool);
    auto* layout = new QVBoxLayout(this);
    RemoveEntriesButton =
        named(new QCheckBox("Remove registry entries also"), "RemoveEntriesButton");
    RemoveEntriesButton->setToolTip("Removes all Dovrin settings");
    RegistryNote = named(new QLabel("This removes the settings of every Pellix program, of every "
                                    "profile, for this user and for the whole computer."),
                         "RegistryNote");
    RegistryNote->setWordWrap(true);
    DeleteFilesButton =
        named(new QCheckBox("Remove greeting, messages images etc."), "DeleteFilesButton");
    DeleteFilesButton->setToolTip("Delete files created by Dovrin");
    RemoveFaxPrintersButton =
        named(new QCheckBox("Remove fax printers"), "RemoveFaxPrintersButton");
    RemoveFaxPrintersButton->setToolTip("Removes the Dovrin Fax (if installed)");
    RemoveFaxPrintersButton->setVisible(!FaxPrinterRemover().empty());
    BitBtn1 = named(new QPushButton("OK"), "BitBtn1");
    BitBtn1->setToolTip("Uninstall Dovrin Pro");
    BitBtn1->setDefault(true);
    layout->addWidget(RemoveEntriesButton);
    layout->addWidget(RegistryNote);
    layout->addWidget(DeleteFilesButton);
    layout->addWidget(RemoveFaxPrintersButton);
    layout->addWidget(BitBtn1, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

// Looks afresh at each call. The remover must be a regular file, or a link to one, that this user
// may execute; anything else counts as not installed.
std::string TUninstallForm::FaxPrinterRemover() {
    const std::string program = platform::joinPath(platform::executableFolder(), "dormisk");
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(program.c_str(), X_OK) != 0)
        return {};
    return program;
}

// Returns before the work is done when the remover was started: running_ stays true through the
// wait, so another click does nothing, and afterwards Done refuses. The isVisible test is also
// false while the dialog itself is not on screen, so the remover is not started then.
void TUninstallForm::BitBtn1Click() {
    if (running_ || Done) return;
    running_ = true;
    BitBtn1->setEnabled(false);
    Failures.clear();
    if (RemoveFaxPrintersButton->isVisible() && RemoveFaxPrintersButton->isChecked() &&
        RemoveFaxPrinters()) {
        // The remover works on its own; the other steps follow after its time.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        platform::Timer::singleShot(kFaxPrinterWaitMs, [this] {
            QApplication::restoreOverrideCursor();
            finish();
        });
        return;
    }
    finish();
}

// True means the remover was started, not that it has finished, which is why the caller waits a
// fixed 4 seconds. False covers a remover that is gone, which adds no line, and one that failed to
// start, which does.
bool TUninstallForm::RemoveFaxPrinters() {
    const std::string program = FaxPrinterRemover();
    if (program.empty()) return false;
    const int error = platform::startDetached(program, {"ALL"}, platform::executableFolder());
    if (error == 0) return true;
    Failures.push_back("The fax printers were not removed: " + program + " could not be started (" +
                       std::strerror(error) + ").");
    return false;
}

void TUninstallForm::finish() {
    // Made before the settings go: making the store makes its key.
    CRegSetup startEntry;
    if (RemoveEntriesButton->isChecked()) RemoveRegistryEntries();
    if (DeleteFilesButton->isChecked()) DeleteFiles();
    RemoveService();
    startEntry.SetAutoStart(false);
    // Set before the box opens, so a click that arrives while it is up cannot start the steps
    // again.
    Done = true;
    running_ = false;
    for (const std::string& line : Failures)
        WriteDebugLine("UNINSTALL: " + line);
    if (!Failures.empty()) {
        std::string text = "Dovrin was uninstalled, except for:";
        for (const std::string& line : Failures)
            text += "\r\n\r\n" + line;
        ShowMsgBox(text, 0, "OK", MsgBoxDefault::Ok, "");
    }
    close();
}

void TUninstallForm::RemoveRegistryEntries() {
    const struct {
        HKEY root;
        const char* name;
    } roots[] = {{HKEY_LOCAL_MACHINE, "for the whole computer"},
                 {HKEY_CURRENT_USER, "of this user"}};
    for (const auto& r : roots) {
        // A root without the key has nothing to remove and is not a failure. An empty
        // DeleteKeyTree counts as a refusal, so the line is added in that case too.
        if (!CRegistry::KeyExists(kMakerKey, r.root)) continue;
        if (DeleteKeyTree && DeleteKeyTree(r.root, kMakerKey)) continue;
        std::string line =
            std::string("The settings ") + r.name + " (" + kMakerKey + ") could not be removed.";
        if (r.root == HKEY_LOCAL_MACHINE && !CProcess::IsAdministrator())
            line += std::string(" ") + kRootAdvice;
        Failures.push_back(line);
    }
}

void TUninstallForm::DeleteFiles() {
    const std::string app = CTFile().AppFolder();
    const std::string real = realPath(app);
    const char* home = std::getenv("HOME");
    const std::string homeReal = home ? realPath(home) : std::string();
    const std::string exe = realPath(platform::executableFolder());
    const std::string res = realPath(platform::resourceFolder());
    // An unresolved folder ends here as well, so base below is built from a real absolute path.
    // Example: if the data folder is a link to the home folder, real and homeReal are equal and
    // nothing is deleted, though the two names differ.
    if (real.empty() || real == "/" || (!homeReal.empty() && real == homeReal) || real == exe ||
        real == res) {
        Failures.push_back("No files were deleted: the data folder " + app +
                           " is not a folder of Dovrin's own.");
        return;
    }
    const std::string base = real + "/";
    // Reads errno, so it must be called straight after the call that failed.
    auto failed = [this](const std::string& path) {
        Failures.push_back("Cannot delete " + path + ": " + std::strerror(errno));
    };
    for (const char* name : kFolders) {
        const std::string folder = base + name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) continue; // a link or a file of that name is left alone
        const std::string fr = realPath(folder);
        if (fr == exe || fr == res) continue;
        bool keepsFolders = false;
        for (const std::string& entry : namesIn(folder)) {
            const std::string path = folder + "/" + entry;
            struct stat est {};
            if (::lstat(path.c_str(), &est) != 0) continue;
            if (S_ISDIR(est.st_mode)) {
                keepsFolders = true; // sub-folders stay, and so does the folder
                continue;
            }
            if (::unlink(path.c_str()) != 0) failed(path); // a link goes, never what it names
        }
        // Example: "Messages" holding a.wav and a folder "old" loses a.wav, keeps "old" and stays
        // itself, with no line added. A file that could not be deleted makes this rmdir fail too,
        // which adds a second line for the folder.
        if (!keepsFolders && ::rmdir(folder.c_str()) != 0) failed(folder);
    }
    for (const std::string& entry : namesIn(real)) {
        bool listed = false;
        for (const char* pattern : kPatterns)
            listed = listed || CTFile::PatternMatches(pattern, entry);
        if (!listed) continue;
        const std::string path = base + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0) failed(path);
    }
}

void TUninstallForm::RemoveService() {
    CService service;
    // False can mean that the service is absent or that the question failed; the branch below
    // tells them apart by ErrorText, and an empty text adds no line.
    if (service.Exists(kServiceName)) {
        if (!service.Stop(kServiceName))
            Failures.push_back("The service " + std::string(kServiceName) +
                               " could not be stopped: " + service.ErrorText());
        // Tried even when the stop failed, so one run can add a line for each.
        if (!service.Delete(kServiceName))
            Failures.push_back("The service " + std::string(kServiceName) +
                               " could not be removed: " + service.ErrorText() +
                               (CProcess::IsAdministrator() ? "" : std::string(" ") + kRootAdvice));
        // Gives the service manager time to let go of the unit before the next steps.
        platform::clock().sleep(1000);
    } else if (platform::systemdRunning() && !service.ErrorText().empty() &&
               !CProcess::IsAdministrator()) {
        // Not root: whether the service is installed cannot even be asked.
        Failures.push_back("The service " + std::string(kServiceName) + " was not checked. " +
                           kRootAdvice);
    }
}
