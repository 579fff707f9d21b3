#pragma once

// The keyboard's Num Lock light, which a ring flashes: read and switched through the X server's
// keyboard extension where the program runs on X11; offscreen and on Wayland there is none.

#include <memory>

class NumLockLight {
public:
    virtual ~NumLockLight() = default;
    virtual bool IsOn() = 0;
    // Switches Num Lock (and its light) to the other state.
    virtual void Toggle() = 0;
};

// The X11 layer when the program runs on X11, else null.
std::unique_ptr<NumLockLight> MakeNumLockLight();
// The X11 layer on the display named (null: $DISPLAY), whatever the Qt platform; null when the
// display or its keyboard extension cannot be reached.
std::unique_ptr<NumLockLight> MakeX11NumLockLight(const char* display);
