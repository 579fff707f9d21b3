#pragma once

// "Uninstall Dovrin": what goes with the program besides it. On OK, in this order: the fax
// printers (through "dormisk" beside the program, when it is installed), the settings of every
// program of the maker in both registry roots, the data files and folders the program made, and
// always the service and the log-on start entry, both of which would start a removed program.
// Nothing is followed through a link and nothing outside the data folder is deleted; what could
// not be done is said in one closing box.

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "foundation/core/registry.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TUninstallForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kMakerKey = "Software\\Pellix";
    static constexpr const char* kServiceName = "DovrinService";
    static constexpr std::int64_t kFaxPrinterWaitMs = 4000;
    static constexpr const char* kFolders[] = {"Backups", "Faxes To Send", "Greetings", "Messages",
                                               "Sent Faxes"};
    static constexpr const char* kPatterns[] = {"*.cmb", "*.tif", "*.dat", "*.log", "*.wav",
                                                "*.xml", "*.run", "*.pb",  "*.txt"};

    explicit TUninstallForm(QWidget* parent = nullptr);

    // The steps, in order (the log-on start entry goes with the service); OK runs them all and
    // closes.
    void BitBtn1Click();
    bool RemoveFaxPrinters();
    void RemoveRegistryEntries();
    void DeleteFiles();
    void RemoveService();

    // What could not be done, one line each; shown in the closing box.
    std::vector<std::string> Failures;
    // True once the steps ran.
    bool Done = false;

    // The fax-printer remover beside the program ("" when it is not installed).
    static std::string FaxPrinterRemover();
    // Deletes a key tree of one root; tests put a refusing one in.
    std::function<bool(HKEY root, const std::string& keyPath)> DeleteKeyTree =
        &CRegistry::DeleteKeyTree;

    QCheckBox* RemoveEntriesButton = nullptr;
    QCheckBox* DeleteFilesButton = nullptr;
    QCheckBox* RemoveFaxPrintersButton = nullptr;
    QLabel* RegistryNote = nullptr;
    QPushButton* BitBtn1 = nullptr;

private:
    void finish();
    bool running_ = false;
};
