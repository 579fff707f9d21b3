#include "foundation/gui/foundationgui.h"

#include "foundation/gui/debugform.h"
#include "foundation/gui/msgbox.h"

void InitFoundationGui() {
    InstallPlainBox();
    InstallDebugViewFactory();
}
