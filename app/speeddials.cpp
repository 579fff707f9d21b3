/*
 * Fills the hooks through which the main window makes the speed-dial form, reloads its data and
 * hands it the speech object. Nothing is created until the window calls CreateSpeedDials. The form
 * reports back through two plain callbacks that receive the main window as an untyped pointer. The
 * contacts hooks are a shared set, so they are read, changed and set back as a whole.
 */
#include "app/speeddials.h"

#include "app/filechooser.h"
#include "app/mainform.h"
#include "app/mainformhooks.h"
#include "contacts/hooks.h"
#include "contacts/schedules.h"
#include "contacts/selecttimeform.h"
#include "contacts/speeddialform.h"
#include "contacts/todialitem.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"

#include <QGroupBox>
#include <QPointer>

namespace {

// Looks the form up under its panel on each call instead of keeping a pointer. Without a panel or
// a form it gives null, and the reload and speech hooks then leave the form out.
TSpeedDialForm* speedDialsOf(TMainForm& form) {
    return form.SpeedDialPanel() ? form.SpeedDialPanel()->findChild<TSpeedDialForm*>() : nullptr;
}

// user is the form's UserValue, set in CreateSpeedDials; the cast is right only as long as a
// TMainForm pointer is stored there.
void dialButton(const SpeedDialRecord& record, void* user) {
    static_cast<TMainForm*>(user)->Outgoing().DialSpeedDialButton({record.Label, record.Number});
}

void runSchedule(CScheduleTime& schedule, void* user) {
    OutgoingCalls::ScheduleCall call;
    call.Name = schedule.Name;
    call.ToNumber = schedule.Numbers;
    call.ToName = schedule.Names;
    call.File = schedule.File;
    call.GUID = schedule.GUID;
    call.Delay = schedule.Delay;
    call.Flags = schedule.Flags;
    call.CallBackMinutes = schedule.CallBackMinutes;
    call.MaxTry = schedule.MaxTry;
    call.DNDFrom = schedule.DNDFrom;
    call.DNDTo = schedule.DNDTo;
    call.Called = schedule.Called;
    static_cast<TMainForm*>(user)->Outgoing().RunScheduleCall(call);
    // Called is the one field copied back. Changes RunScheduleCall makes to other fields of the
    // copy are lost, so a new result field needs its own line here.
    schedule.Called = call.Called;
}

} // namespace

void FillSpeedDialHooks(MainFormHooks& main) {
    main.CreateSpeedDials = [](TMainForm& form) {
        TSpeedDialForm* speedDials = nullptr;
        // When the form cannot be made, the schedule item maker and the hot key hook below are not
        // set either.
        if (!SafeCreateForm(speedDials, form.SpeedDialPanel())) return;
        speedDials->SetProfile(form.Profile());
        if (form.SpeedDialPanel()) formkit::dock(form.SpeedDialPanel(), speedDials);
        speedDials->LoadSchedules(form.FileNames().SchedCalls);
        speedDials->UserValue = &form;
        speedDials->OnDialButton = &dialButton;
        speedDials->OnRunSchedule = &runSchedule;
        // Taken once, here: the mailbox form must exist already, or the pointer stays null.
        speedDials->MailBoxes = form.MailBoxForm() ? form.MailBoxForm()->MailBoxes() : nullptr;
        speedDials->Speech = form.Speech();
        speedDials->SetProfile(form.Profile());
        speedDials->LoadSpeedDials();
        speedDials->ShowForm(true);
        // Each scheduled call carries its schedule's do-not-call window.
        form.Outgoing().SetMakeScheduleItem([](const OutgoingCalls::ScheduleCall& schedule) {
            auto item = std::make_shared<CToDialItem>();
            item->KindValue = CToDialItem::kScheduledCall;
            item->SetDNDFrom(schedule.DNDFrom);
            item->SetDNDTo(schedule.DNDTo);
            return std::shared_ptr<ToCallItem>(std::move(item));
        });
        // Starting from the current set keeps hooks filled elsewhere, such as chooseFile; setting
        // a new one would clear them.
        ContactsHooks contacts = GetContactsHooks();
        // The hook can outlive the window. The QPointer turns null when the window is destroyed,
        // and a key press then does nothing.
        contacts.hotKeyPressed = [window = QPointer<TMainForm>(&form)] {
            if (window) window->HotKeyDial();
        };
        SetContactsHooks(std::move(contacts));
    };
    main.ReloadSchedules = [](TMainForm& form) {
        // Reads again the file the form already uses, not the name the main window holds now.
        if (TSpeedDialForm* speedDials = speedDialsOf(form))
            speedDials->LoadSchedules(speedDials->ScheduleFile);
    };
    main.ReloadSpeedDials = [](TMainForm& form) {
        if (TSpeedDialForm* speedDials = speedDialsOf(form)) speedDials->LoadSpeedDials();
    };
    // Speech reaches the schedule editor through the form; the phone book keeps its share.
    main.HandSpeech = [previous = main.HandSpeech](TMainForm& form, TSAPIX* speech) {
        // The hook that was set before is captured before it is replaced and runs first; it may be
        // empty, hence the test.
        if (previous) previous(form, speech);
        if (TSpeedDialForm* speedDials = speedDialsOf(form)) speedDials->Speech = speech;
    };
}

void FillContactsFileChooser() {
    ContactsHooks contacts = GetContactsHooks();
    contacts.chooseFile = [](QWidget* owner, const ContactsFileChoice& c) {
        FileChoice choice;
        choice.StartFolder = c.StartFolder;
        choice.Title = c.Title;
        choice.Filter = c.Filter;
        choice.FileName = c.FileName;
        choice.DefaultExtension = c.DefaultExtension;
        choice.Save = c.Save;
        return OpenFileDialog(owner, choice);
    };
    // Adds to the same copy before it is set, so the file chooser and the schedule editor hook
    // take effect together.
    FillScheduleEditorHook(contacts);
    SetContactsHooks(std::move(contacts));
}
