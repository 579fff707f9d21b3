#include "app/wiring.h"

#include "foundation/gui/foundationgui.h"

void FillSeams() {
    InitFoundationGui();
}
