#pragma once

// Fills the core's window seams with this library's windows: the plain box and the debug
// window. Programs with windows call it once after making their QApplication.
void InitFoundationGui();
