#pragma once

// The one file chooser of the main program: the save and open questions of the lists, the fax
// pages and the dialogs go through OpenFileDialog. By default it is a non-native QFileDialog;
// tests put a chooser of their own in. Unattended runs without a chooser choose nothing.

#include <functional>
#include <string>

class QWidget;

struct FileChoice {
    std::string StartFolder;
    std::string Title;
    // "Wave Files (*.wav)|*.wav": descriptions and patterns joined by vertical bars.
    std::string Filter;
    std::string FileName;         // proposed name
    std::string DefaultExtension; // without the dot
    bool Save = false;            // a save question (asks before overwriting)
};

using FileChooserHook = std::function<std::string(QWidget* owner, const FileChoice& choice)>;
// Puts a chooser in force (empty: the default).
void SetFileChooser(FileChooserHook chooser);

// The chosen file, "" when none was chosen.
std::string OpenFileDialog(QWidget* owner, const FileChoice& choice);
std::string OpenFileDialog(const std::string& startFolder, const std::string& title,
                           const std::string& filter);
// Asks in the folder kept under the registry value name (settings key) and keeps the folder of
// the chosen file there.
std::string BrowseForFile(const std::string& valueName, const std::string& title,
                          const std::string& filter);
