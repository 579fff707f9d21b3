#include "MAPI/mailoxlog.h"

#include "foundation/core/log.h"

#include <mutex>

namespace {

std::mutex sinkMutex;
MailoxLogSink& sinkSlot() {
    static MailoxLogSink sink;
    return sink;
}

} // namespace

void SetMailoxLogSink(MailoxLogSink sink) {
    std::lock_guard lock(sinkMutex);
    sinkSlot() = std::move(sink);
}

void WriteMailoxLog(const std::string& text) {
    try {
        MailoxLogSink sink;
        {
            std::lock_guard lock(sinkMutex);
            sink = sinkSlot();
        }
        if (sink)
            sink(text);
        else
            WriteDebugLine("MAIL:" + text);
    } catch (...) {
    }
}
