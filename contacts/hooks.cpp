/*
 * Holds one process-wide set of replaceable callbacks and the questions and choosers that consult
 * it. Each function takes a copy of the set under a mutex and calls the hook from that copy, with
 * the lock already released. Without a hook it shows a Qt dialog or message box, and the three
 * choosers return an empty result in an unattended run instead.
 */
#include "contacts/hooks.h"

#include "foundation/gui/modal.h"
#include "foundation/gui/msgbox.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QStringList>

#include <mutex>
#include <utility>

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}

ContactsHooks& current() {
    static ContactsHooks hooks;
    return hooks;
}

} // namespace

void SetContactsHooks(ContactsHooks hooks) {
    // Declared outside the locked block so that the old callbacks are destroyed after the mutex is
    // released. If their destruction called back into these functions under the lock, it would
    // deadlock.
    ContactsHooks old;
    {
        std::lock_guard lock(hooksMutex());
        old = std::exchange(current(), std::move(hooks));
    }
}

ContactsHooks GetContactsHooks() {
    std::lock_guard lock(hooksMutex());
    return current();
}

bool AskContactsQuestion(const std::string& text) {
    if (const ContactsQuestionHook hook = GetContactsHooks().question) return hook(text);
    return ShowMsgBox(text, 0, "Yes", MsgBoxDefault::Ok, "No") == MsgBoxResult::Ok;
}

std::string ChooseContactsFile(QWidget* parent, const std::string& startFolder,
                               const std::string& title, const std::string& filter) {
    if (const ContactsFileChooserHook hook = GetContactsHooks().chooseFile) {
        ContactsFileChoice choice;
        choice.StartFolder = startFolder;
        choice.Title = title;
        choice.Filter = filter;
        return hook(parent, choice);
    }
    if (UnattendedRun()) return {};
    // "Description|pattern|..." as Qt's "Description (pattern);;...".
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    // \"Text Files|*.txt;*.csv\" becomes \"Text Files (*.txt *.csv)\". The parts are taken in
    // pairs, so a last description without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    QFileDialog dialog(parent, QString::fromStdString(title), QString::fromStdString(startFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

std::optional<QColor> ChooseContactsColour(QWidget* parent, const QColor& current) {
    if (const auto hook = GetContactsHooks().chooseColour) return hook(parent, current);
    if (UnattendedRun()) return std::nullopt;
    const QColor chosen =
        QColorDialog::getColor(current, parent, {}, QColorDialog::DontUseNativeDialog);
    // Qt reports a cancelled colour dialog as an invalid colour.
    if (!chosen.isValid()) return std::nullopt;
    return chosen;
}

std::optional<QFont> ChooseContactsFont(QWidget* parent, const QFont& current) {
    if (const auto hook = GetContactsHooks().chooseFont) return hook(parent, current);
    if (UnattendedRun()) return std::nullopt;
    bool ok = false;
    const QFont chosen =
        QFontDialog::getFont(&ok, current, parent, {}, QFontDialog::DontUseNativeDialog);
    // The font dialog returns a font even when cancelled, so only ok tells whether one was chosen.
    if (!ok) return std::nullopt;
    return chosen;
}
