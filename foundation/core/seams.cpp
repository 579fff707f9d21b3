/*
 * Each call fetches its hook anew from GetFoundationHooks() and, when that is empty, falls back at
 * once: boxes and help topics become debug log lines, and MakeDebugView returns a null pointer
 * callers must test.
 */
#include "foundation/core/seams.h"

#include "foundation/core/log.h"

int ShowPlainBox(const std::string& text, const std::string& title, unsigned flags) {
    const PlainBoxHook hook = GetFoundationHooks().plainBox;
    if (hook) return hook(text, title, flags);
    WriteDebugLine("OTHR:Box \"" + title + "\": " + text);
    return kBoxResultOk;
}

std::shared_ptr<DebugView> MakeDebugView() {
    const DebugViewFactory factory = GetFoundationHooks().debugView;
    return factory ? factory() : nullptr;
}

bool ShowHelp(const std::string& topic) {
    const HelpHook hook = GetFoundationHooks().showHelp;
    if (hook) return hook(topic);
    WriteDebugLine("OTHR:Help topic " + topic + " (no help viewer)");
    return false;
}
