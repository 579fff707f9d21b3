/*
 * Sets two hooks, the plain box and debug views, leaving others untouched.
 */
#include "foundation/gui/foundationgui.h"

#include "foundation/gui/debugform.h"
#include "foundation/gui/msgbox.h"

void FillFoundationGuiHooks(FoundationHooks& hooks) {
    hooks.plainBox = ShowQtPlainBox;
    hooks.debugView = DebugFormViews();
}
