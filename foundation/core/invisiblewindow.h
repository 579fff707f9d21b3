#pragma once

// The hidden window through which driver events (wave devices and others) reach an object: one
// window class for the whole process, and a holder that makes one window per owner and hands
// every message of it to the owner's sink. Messages arrive on the thread that made the window,
// through its ordinary message loop.

#include "platform/msgtarget.h"

#include <cstdint>

class InvisibleWindowSink {
public:
    // Every message of the window. The base hands it to the default procedure.
    virtual std::intptr_t OnWindowMessage(platform::TargetId window, unsigned message,
                                          std::uintptr_t wParam, std::intptr_t lParam);

protected:
    // Sinks are never deleted through this interface.
    ~InvisibleWindowSink() = default;
};

class InvisibleWindow {
public:
    static constexpr const char* kClassName = "InvisibleWindowClass";

    InvisibleWindow() = default;
    // Detaches the sink, then destroys the window, so the messages of the destruction itself
    // take the path without a sink.
    ~InvisibleWindow();
    InvisibleWindow(const InvisibleWindow&) = delete;
    InvisibleWindow& operator=(const InvisibleWindow&) = delete;

    // True when the holder has a window afterwards. A holder that has one keeps it (and its
    // sink); without the registered class nothing is made.
    bool Create(InvisibleWindowSink* pSink);
    platform::TargetId Handle() const { return m_hWnd; }

    // The process-wide class: registered when the library starts, removed when it ends. Tests
    // remove it to see Create fail.
    static bool RegisterWindowClass();
    static void UnregisterWindowClass();
    static bool WindowClassRegistered();

private:
    platform::TargetId m_hWnd = 0;
};
