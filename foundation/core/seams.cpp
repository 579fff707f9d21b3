#include "foundation/core/seams.h"

#include "foundation/core/log.h"

#include <mutex>

namespace {
std::mutex hookMutex;
PlainBoxHook boxHook;
DebugViewFactory viewFactory;
} // namespace

void SetPlainBoxHook(PlainBoxHook hook) {
    std::lock_guard lock(hookMutex);
    boxHook = std::move(hook);
}

int ShowPlainBox(const std::string& text, const std::string& title, unsigned flags) {
    PlainBoxHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = boxHook;
    }
    if (hook) return hook(text, title, flags);
    WriteDebugLine("OTHR:Box \"" + title + "\": " + text);
    return kBoxResultOk;
}

void SetDebugViewFactory(DebugViewFactory factory) {
    std::lock_guard lock(hookMutex);
    viewFactory = std::move(factory);
}

std::shared_ptr<DebugView> MakeDebugView() {
    DebugViewFactory factory;
    {
        std::lock_guard lock(hookMutex);
        factory = viewFactory;
    }
    return factory ? factory() : nullptr;
}
