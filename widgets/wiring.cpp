/*
 * Stores captureless lambdas in the two hook structs, setting one field in each and leaving the
 * others as they were.
 */
#include "widgets/wiring.h"

#include "mailbox/hooks.h"
#include "telephony/hooks.h"
#include "telephony/playorsayque.h"
#include "widgets/getplayorsayform.h"
#include "widgets/mailboximportform.h"

void FillWidgetsTelephonyHooks(TelephonyHooks& hooks) {
    hooks.getSoundDialog = [](GetSoundRequest& request) { return ShowGetSoundDialog(request); };
}

void FillWidgetsMailboxHooks(MailboxHooks& hooks) {
    // Each call builds a new form owned by the caller; the explicit return type converts it to the
    // interface pointer.
    hooks.mailboxImport = []() -> std::unique_ptr<MailboxImportDialog> {
        return std::make_unique<TMailboxImportForm>();
    };
}
