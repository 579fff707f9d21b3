/*
 * Hands a line to the sink, fetched anew per call, and swallows exceptions so that logging cannot
 * fail its caller.
 */
#include "MAPI/mailoxlog.h"

#include "MAPI/hooks.h"
#include "foundation/core/log.h"

void WriteMailoxLog(const std::string& text) {
    try {
        const MailoxLogSink sink = GetMapiHooks().log;
        if (sink)
            sink(text);
        else
            WriteDebugLine("MAIL:" + text);
    } catch (...) {
    }
}
