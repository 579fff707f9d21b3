#pragma once

#include "foundation/core/hooks.h"

// Fills the core's window seams with this library's windows: the plain box and the debug
// window. The main program's wiring calls it on the hooks it puts in force after making its
// QApplication.
void FillFoundationGuiHooks(FoundationHooks& hooks);
