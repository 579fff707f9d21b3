/*
 * Turns a FileChoice into one chosen path, with an empty string standing for cancel. The
 * three-string OpenFileDialog and BrowseForFile both fill a FileChoice without an owner and end in
 * the OpenFileDialog that takes it, which picks the installed hook or the built-in dialog at each
 * call. The hook is process-wide state, so a change affects callers from then on. BrowseForFile
 * also reads its start folder from the registry and writes it back.
 */
#include "app/filechooser.h"

#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"

#include <QFileDialog>

namespace {

FileChooserHook& chooserStore() {
    static FileChooserHook chooser;
    return chooser;
}

// "Text Files|*.txt|All|*" as Qt name filters: "Text Files (*.txt)", "All (*)".
QStringList nameFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    // Parts are taken in pairs, so a last description without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = parts[i + 1].replace(';', ' ');
        const QString description = parts[i];
        // A description that already has a parenthesis is used as it is and its pattern part
        // ignored: "Wave Files (*.wav)|*.wav" gives "Wave Files (*.wav)". Otherwise
        // "Sound|*.wav;*.mp3" gives "Sound (*.wav *.mp3)", as Qt separates patterns by spaces.
        out << (description.contains('(') ? description : description + " (" + pattern + ")");
    }
    // A filter without a bar makes no pair and goes to Qt whole.
    if (out.isEmpty() && !filter.empty()) out << QString::fromStdString(filter);
    return out;
}

std::string defaultChooser(QWidget* owner, const FileChoice& choice) {
    // A modal dialog would wait forever with nobody there to answer it.
    if (UnattendedRun()) return {};
    QFileDialog dialog(owner, QString::fromStdString(choice.Title),
                       QString::fromStdString(choice.StartFolder));
    dialog.setObjectName(choice.Save ? "SaveDialog1" : "OpenDialog1");
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(choice.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(choice.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!choice.Save) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilters(nameFilters(choice.Filter));
    if (!choice.DefaultExtension.empty())
        dialog.setDefaultSuffix(QString::fromStdString(choice.DefaultExtension));
    if (!choice.FileName.empty()) dialog.selectFile(QString::fromStdString(choice.FileName));
    if (ExecModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

} // namespace

void SetFileChooser(FileChooserHook chooser) {
    chooserStore() = std::move(chooser);
}

std::string OpenFileDialog(QWidget* owner, const FileChoice& choice) {
    // An empty std::function tests false, which leads to the default dialog.
    if (const FileChooserHook& chooser = chooserStore()) return chooser(owner, choice);
    return defaultChooser(owner, choice);
}

std::string OpenFileDialog(const std::string& startFolder, const std::string& title,
                           const std::string& filter) {
    FileChoice choice;
    choice.StartFolder = startFolder;
    choice.Title = title;
    choice.Filter = filter;
    return OpenFileDialog(nullptr, choice);
}

std::string BrowseForFile(const std::string& valueName, const std::string& title,
                          const std::string& filter) {
    CRegistry registry;
    FileChoice choice;
    choice.StartFolder = registry.ReadStringDefault(valueName, CTFile().AppFolder());
    choice.Title = title;
    choice.Filter = filter;
    // A file to read: an open question, which never asks to replace the file just picked.
    const std::string file = OpenFileDialog(nullptr, choice);
    // Cancelling keeps the folder stored earlier.
    if (!file.empty()) registry.WriteString(valueName, CTFile::FolderOf(file));
    return file;
}
