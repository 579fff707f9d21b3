#include "app/wiring.h"

#include "app/profile.h"
#include "foundation/core/hooks.h"
#include "foundation/gui/foundationgui.h"
#include "mailbox/hooks.h"
#include "telephony/hooks.h"

void FillSeams() {
    // The foundation's boxes and debug windows are this program's Qt windows.
    FoundationHooks foundation = GetFoundationHooks();
    FillFoundationGuiHooks(foundation);
    SetFoundationHooks(foundation);

    // The announcement queue tells a start by the service from the run's own state; the speech
    // library, the player and the rest keep their defaults (the real ones).
    TelephonyHooks telephony = GetTelephonyHooks();
    telephony.startedByService = [] { return Program().StartedByService; };
    SetTelephonyHooks(telephony);

    // The mailbox window, the keypad and the messenger are made by the main window itself; the
    // hooks of the parts still to come (automation events, notifications, setup dialogs) keep
    // their documented defaults.
    SetMailboxHooks(GetMailboxHooks());
}
