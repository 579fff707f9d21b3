/*
 * Ties the main window, the settings dialog and ring training together through function hooks.
 * RunSetupDialog lends the dialog the window's objects, runs it modally and keeps it registered in
 * the form only for that time; the training hooks find it through that registration. The editor
 * hooks let the settings code open windows of the main program.
 */
#include "app/setupdialog.h"

#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "app/ringpatternproperitesform.h"
#include "app/showcalleridform.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"
#include "setup/editors.h"
#include "setup/setupform.h"
#include "telephony/ctapi.h"

#include <QPointer>

namespace {

// Null unless a setup dialog is registered and its Training flag is set, so the training hooks do
// nothing at other times.
TSetup* trainingDialog(TMainForm& form) {
    auto* dialog = qobject_cast<TSetup*>(form.SetupDialog());
    return dialog && dialog->Training ? dialog : nullptr;
}

} // namespace

void FillSetupDialogHooks(MainFormHooks& hooks) {
    hooks.RunSetupDialog = [](TMainForm& form) {
        TSetup* dialog = nullptr;
        if (!SafeCreateForm(dialog, &form)) return false;
        dialog->Owner = &form;
        dialog->SetProfile(form.Profile());
        dialog->SharedSpeech = form.Speech();
        dialog->Mailboxes = form.MailBoxForm() ? form.MailBoxForm()->MailBoxes() : nullptr;
        // Training asks the window to reopen its line.
        dialog->ResetLine = [](int, int, void* owner) {
            if (auto* f = static_cast<TMainForm*>(owner)) f->Call().ScheduleLineReset(100);
        };
        // ExecModal runs an event loop in which the training hooks look the dialog up here. The
        // registration must be cleared before the delete, or a later hook would follow a dangling
        // pointer.
        form.SetSetupDialog(dialog);
        const int result = ExecModal(dialog);
        form.SetSetupDialog(nullptr);
        delete dialog;
        // Training left distinctive ring on in the open line with the patterns of before: the
        // line takes the stored patterns now (a changed switch reopens it anyway).
        if (result == QDialog::Accepted && form.Call().State().Line)
            form.Call().State().Line->LoadRingPatterns();
        return result == QDialog::Accepted;
    };
    hooks.RingTrainingBlockLength = [](TMainForm& form) -> std::optional<int> {
        if (TSetup* dialog = trainingDialog(form)) return dialog->RingBlockLength();
        return std::nullopt;
    };
    hooks.RingTrainingReady = [](TMainForm& form) {
        if (TSetup* dialog = trainingDialog(form)) dialog->ShowTrainingState(true, "0");
    };
    hooks.RingTrainingSample = [](TMainForm& form, const RingPattern& sample) {
        if (TSetup* dialog = trainingDialog(form)) dialog->OnTrainingDone(sample);
    };
}

void FillSetupEditors() {
    SetupEditors& editors = setupEditors();
    // An editor that is already set stays, so a second call changes nothing.
    if (!editors.EditRingPattern)
        editors.EditRingPattern = [](QWidget* owner, RingPattern& pattern, CMailBoxNodes& boxes) {
            return ::EditRingPattern(pattern, boxes, owner);
        };
    if (!editors.ShowFlashSample)
        editors.ShowFlashSample = [](const QString& name, const QString& number,
                                     const QString& profile) {
            // 0 seconds means no countdown: the sample stays until it is closed and offers the
            // Font button.
            ShowCallerIdPopup(name, number, 0, profile);
        };
}
