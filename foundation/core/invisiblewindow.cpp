/*
 * Passes the messages of a hidden window to a sink object. A static object registers the window
 * class at load and removes it at exit; Create then makes a window and stores the sink as its user
 * data, where the window procedure finds it for each message. The sink is not owned, so it must
 * outlive the holder or at least the holder's window.
 */
#include "foundation/core/invisiblewindow.h"

#include <cassert>
#include <memory>
#include <new>
#include <string>

namespace {

std::intptr_t invisibleWindowProc(platform::TargetId window, unsigned message,
                                  std::uintptr_t wParam, std::intptr_t lParam) {
    // There is no sink while the window is being created or after the destructor has detached it.
    auto* sink = static_cast<InvisibleWindowSink*>(platform::messageTargets().userData(window));
    if (!sink) return platform::MessageTargets::defaultProc(window, message, wParam, lParam);
    // Nothing may leave the window procedure: a failing handler gets the default answer.
    try {
        return sink->OnWindowMessage(window, message, wParam, lParam);
    } catch (...) {
        return platform::MessageTargets::defaultProc(window, message, wParam, lParam);
    }
}

// The registration's own copy of the class name.
std::unique_ptr<std::string> g_className;

// Must stay below g_className: statics are destroyed in reverse order, so the name still exists
// when this destructor uses it.
struct ClassRegistration {
    ClassRegistration() { InvisibleWindow::RegisterWindowClass(); }
    ~ClassRegistration() { InvisibleWindow::UnregisterWindowClass(); }
} g_registration;

} // namespace

std::intptr_t InvisibleWindowSink::OnWindowMessage(platform::TargetId window, unsigned message,
                                                   std::uintptr_t wParam, std::intptr_t lParam) {
    return platform::MessageTargets::defaultProc(window, message, wParam, lParam);
}

bool InvisibleWindow::RegisterWindowClass() {
    auto& targets = platform::messageTargets();
    // A second call registers nothing; it only reports whether the class is still there.
    if (g_className) return targets.classRegistered(*g_className);
    if (!targets.registerClass(kClassName, &invisibleWindowProc)) return false;
    try {
        g_className = std::make_unique<std::string>(kClassName);
    } catch (const std::bad_alloc&) {
        // Undone because UnregisterWindowClass does nothing without the stored name, so the class
        // would stay registered.
        targets.unregisterClass(kClassName);
        return false;
    }
    return true;
}

void InvisibleWindow::UnregisterWindowClass() {
    if (!g_className) return;
    platform::messageTargets().unregisterClass(*g_className);
    g_className.reset();
}

bool InvisibleWindow::WindowClassRegistered() {
    return g_className && platform::messageTargets().classRegistered(*g_className);
}

InvisibleWindow::~InvisibleWindow() {
    auto& targets = platform::messageTargets();
    // The window may already be gone by other means, so the handle is checked before use.
    if (m_hWnd && targets.exists(m_hWnd)) {
        targets.setUserData(m_hWnd, nullptr);
        targets.destroy(m_hWnd);
    }
    m_hWnd = 0;
}

bool InvisibleWindow::Create(InvisibleWindowSink* pSink) {
    assert(pSink && "InvisibleWindowSink required");
    // With NDEBUG the assert vanishes, and this test alone refuses a null sink.
    if (!pSink) return false;
    if (m_hWnd) return true;
    if (!WindowClassRegistered()) return false;
    auto& targets = platform::messageTargets();
    m_hWnd = targets.create(kClassName);
    if (m_hWnd) targets.setUserData(m_hWnd, pSink);
    return m_hWnd != 0;
}
