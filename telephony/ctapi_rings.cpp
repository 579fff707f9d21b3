// The line engine's rings: ring events, the distinctive-ring sampling window and its match
// against the ring patterns, and the caller ID handed to the owner once per call.

#include "telephony/ctapi.h"

#include "platform/clock.h"
#include "telephony/callerid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

using namespace platform::tapi;

namespace {

// The call record's fields hold 31 and 63 bytes of text.
constexpr std::size_t kNumberBytes = 31;
constexpr std::size_t kNameBytes = 63;

// The engine waiting for its delayed caller-ID delivery: one in the process.
struct PendingCallerID {
    CTAPI* engine = nullptr;
    // Must be tested before the engine pointer is used, as the pointer alone does not show that
    // the engine has gone.
    std::weak_ptr<bool> alive;
    platform::TimerHandle timer = 0;
};
// The timer procedure takes no argument, so this record is how it finds its engine.
PendingCallerID g_pending;

} // namespace

// What the sample thread's callback reaches: it outlives the thread, never the engine.
struct CTAPI::SampleLink {
    std::weak_ptr<bool> alive;
    CTAPI* engine = nullptr;
};

CTAPI::SampleWindow::~SampleWindow() {
    thread.reset(); // ends and joins the thread before its link goes
}

// =============================================================================================
// Ring patterns

void CTAPI::SetDistinctiveRing(bool on) {
    // Switching off keeps the patterns already loaded; OnLineDevState then counts each ring
    // message as a ring of its own instead of sampling.
    m_bDistinctiveRing = on;
    if (on) LoadRingPatterns();
}

void CTAPI::LoadRingPatterns() {
    // Points into the list, so it has to be dropped before the list is cleared. Each record has
    // its own allocation, so its address stays the same while the vector grows.
    m_pMatchedPattern = nullptr;
    m_RingPatterns.clear();
    std::string error;
    for (const RingPattern& p : ReadRingPatterns(RingPatternsPath(), &error))
        m_RingPatterns.push_back(std::make_unique<RingPattern>(p));
    if (!error.empty()) Log(fmt::format("Can't read {}: {}", kRingPatternsFile, error));
}

// =============================================================================================
// Rings

void CTAPI::OnLineDevState(std::int64_t state, std::int64_t, std::int64_t) {
    if (state == LINEDEVSTATE_RINGING) {
        // Without a call there is nothing to count the ring for.
        if (m_hCall == 0) return;
        if (m_bDistinctiveRing) {
            SampleRing();
            return;
        }
        ++m_nRingCount;
        if (m_nRingCount == 1) m_tFirstRing = NowSeconds();
        std::weak_ptr<bool> alive = alive_;
        // The second ring is the latest moment for the caller ID: what is known by then is
        // delivered, complete or not. It goes out before the ring event, so the owner has it when
        // it hears of ring 2.
        if (m_nRingCount == 2) DeliverCallerID();
        if (alive.expired()) return;
        RaiseEvent(kEvRing, "0");
    } else if (state == LINEDEVSTATE_REINIT) {
        RaiseEvent(kEvReinit, "Reinit");
    }
}

void CTAPI::RingSampleTimerProc(void* user, int generation) {
    // On the sample thread: the window is over. Everything else, the thread going idle too,
    // happens on the UI thread, where a window end that came too late for its call is dropped.
    auto* link = static_cast<SampleLink*>(user);
    // Copied out of the link, because the link may be gone by the time the posted function runs.
    std::weak_ptr<bool> alive = link->alive;
    CTAPI* engine = link->engine;
    platform::clock().post([alive, engine, generation] {
        if (alive.expired()) return;
        // If window 3 ends late and its function runs when the next call has already opened window
        // 4, the numbers differ and the end is dropped. One that arrives after its window was
        // closed is dropped too.
        if (engine->m_nSampleGeneration != generation || engine->m_Sample.windowClosed) return;
        engine->OnRingSampleTimer();
    });
}

// With distinctive ring one ring can consist of several short bursts, each with its own message.
// The first burst of a call opens the sampling window and counts as ring 1. Later ones supply the
// gaps between bursts, and raise a new ring event only once a full window length has passed. The
// ring count must be back at 0 for the next call, or no new window opens.
void CTAPI::SampleRing() {
    const std::int64_t now = platform::clock().ticks();
    if (m_nRingCount == 0) {
        m_Sample = RingSample{};
        m_CurrentPattern = EmptyRingPattern();
        m_Sample.lastRing = now;
        // Only 2 to 10 seconds are accepted; any other setting is itself replaced by 4.
        if (m_nSampleSeconds < 2 || m_nSampleSeconds > 10) m_nSampleSeconds = 4;
        const int windowMs = m_nSampleSeconds * 1000;
        Log(fmt::format("DRSample time {}", windowMs));

        ++m_nSampleGeneration;
        // A window still open (a call that ended inside it) keeps its thread to itself.
        if (m_pSampleWindow && m_pSampleWindow->thread->Interval() != 0) {
            // An interval other than 0 means that the window never reached its end. Its thread is
            // told to stop and set aside rather than destroyed here, since destroying it would
            // join it and hold up the UI thread. The sweep below frees such threads once they have
            // finished.
            m_pSampleWindow->thread->callback = nullptr;
            m_pSampleWindow->thread->Terminate();
            m_EndedWindows.push_back(std::move(m_pSampleWindow));
        }
        std::erase_if(m_EndedWindows, [](const auto& w) { return w->thread->Finished(); });
        if (!m_pSampleWindow) {
            auto window = std::make_unique<SampleWindow>();
            window->link = std::make_unique<SampleLink>();
            window->thread = std::make_unique<TimerThread>();
            window->link->alive = alive_;
            window->link->engine = this;
            window->thread->user = window->link.get();
            window->thread->callback = &CTAPI::RingSampleTimerProc;
            // Interval 0 keeps the new thread idle, so it can be started now and armed further
            // down. A later call uses the same thread again.
            window->thread->SetInterval(0);
            window->thread->Resume();
            m_pSampleWindow = std::move(window);
        }
        // Set before the interval arms the thread, so the callback carries the number of this
        // window and not of the one before.
        m_pSampleWindow->thread->argument = m_nSampleGeneration;
        // With 4 seconds and a first burst at tick 10000, a burst at 10800 is only measured, while
        // one at 14000 or later raises the next ring event.
        m_Sample.nextEvent = now + windowMs;
        m_pSampleWindow->thread->SetInterval(windowMs);
        m_nRingCount = 1;
        RaiseEvent(kEvRing, "0");
        return;
    }

    std::weak_ptr<bool> alive = alive_;
    if (now >= m_Sample.nextEvent) {
        m_Sample.nextEvent = now + std::int64_t{m_nSampleSeconds} * 1000;
        ++m_nRingCount;
        if (m_nRingCount == 2) DeliverCallerID();
        if (alive.expired()) return;
        RaiseEvent(kEvRing, "0");
        if (alive.expired()) return;
    }
    // At most four gaps are stored here, which leaves a place for the closing gap that
    // MatchRingPattern adds. Gaps run from one burst message to the next: bursts at 0, 800 and
    // 1600 ms give 800 and 800.
    if (!m_Sample.windowClosed && m_Sample.count < 4)
        m_Sample.intervals[static_cast<std::size_t>(m_Sample.count++)] =
            static_cast<std::int32_t>(now - m_Sample.lastRing);
    m_Sample.lastRing = now;
}

// Stops the thread from firing again, then closes the sample before matching, so that rings
// dispatched during the owner's callbacks add no more gaps.
void CTAPI::OnRingSampleTimer() {
    if (m_pSampleWindow) m_pSampleWindow->thread->SetInterval(0);
    m_Sample.windowClosed = true;
    MatchRingPattern();
}

void CTAPI::MatchRingPattern() {
    const std::int64_t now = platform::clock().ticks();
    // The time from the last burst to now becomes the final interval. Bursts at 0 and 800 ms in a
    // window of 4000 ms give 800, 3200 and 0. The count is not raised, as this is no gap between
    // rings.
    if (m_Sample.count < static_cast<int>(m_Sample.intervals.size()))
        m_Sample.intervals[static_cast<std::size_t>(m_Sample.count)] =
            static_cast<std::int32_t>(now - m_Sample.lastRing);
    const std::int32_t m1 = m_Sample.intervals[0];
    const std::int32_t m2 = m_Sample.intervals[1];
    const std::int32_t m3 = m_Sample.intervals[2];
    m_CurrentPattern.Interval1 = m1;
    m_CurrentPattern.Interval2 = m2;
    m_CurrentPattern.Interval3 = m3;
    m_CurrentPattern.SampleSeconds = m_nSampleSeconds;
    const double factor = m_nVariance * 0.01;

    std::weak_ptr<bool> alive = alive_;
    // Calls the owner's ring pattern callback and tells whether matching may go on: true without a
    // callback, false once the engine is gone. Code 98 brings the measured record, 99 each pattern
    // before its test, and 0 the result, with a null record when nothing matched.
    auto stage = [&](int code, RingPattern* record) {
        if (!m_pRingPatternCallback) return true;
        try {
            m_pRingPatternCallback(code, record, m_pUser);
        } catch (...) {
            // The owner's failure is its own.
        }
        return !alive.expired();
    };
    auto inside = [factor](std::int32_t stored, std::int32_t measured) {
        // The pattern file and the variance setting can hold any value: the bounds are taken
        // in 64 bits, and a deviation wider than any 32-bit gap is cut to one that still is.
        constexpr double kWidest = 0x1p33;
        const auto t =
            static_cast<std::int64_t>(std::clamp(std::trunc(stored * factor), -kWidest, kWidest));
        const std::int64_t centre = stored;
        // Both bounds are excluded. A stored 800 with a variance of 20 percent gives a deviation
        // of 160, so 641 to 959 match. With a deviation of 0 nothing matches, not even the equal
        // value.
        return centre - t < measured && measured < centre + t;
    };

    if (!stage(98, &m_CurrentPattern)) return;
    Log(fmt::format("call pattern {}-{}-{}", m1, m2, m3));

    RingPattern* match = nullptr;
    // The list is not changed by the owner's stages in between: take the records by index.
    for (std::size_t i = 0; i < m_RingPatterns.size() && !match; ++i) {
        RingPattern* p = m_RingPatterns[i].get();
        if (!stage(99, p)) return;
        if (i >= m_RingPatterns.size() || m_RingPatterns[i].get() != p) break; // reloaded
        // Disabled patterns are still shown to the owner in stage 99, but never match.
        if (p->Enabled == 0 || !inside(p->Interval1, m1)) continue;
        // A second interval of 0 means that the first alone decides. The first match in list order
        // ends the search, so of two overlapping patterns the earlier one wins.
        if (p->Interval2 == 0) {
            match = p;
        } else if (inside(p->Interval2, m2)) {
            if (p->Interval3 == 0 || inside(p->Interval3, m3))
                match = p;
            else if (!Raise(kEvNotPattern, fmt::format("Does not appear to be pattern \"{}\".",
                                                       RingPatternName(*p))))
                return;
        }
    }

    if (match) {
        m_pMatchedPattern = match;
        // The copy brings over the pattern's other fields; the measured intervals then replace the
        // stored ones, so the record in the list keeps its own values for later calls.
        m_CurrentPattern = *match;
        m_CurrentPattern.Interval1 = m1;
        m_CurrentPattern.Interval2 = m2;
        m_CurrentPattern.Interval3 = m3;
        m_CurrentPattern.SampleSeconds = m_nSampleSeconds;
        Log(fmt::format("using pattern {} {}-{}-{}", RingPatternName(*match), match->Interval1,
                        match->Interval2, match->Interval3));
        if (!stage(0, &m_CurrentPattern)) return;
    } else {
        m_pMatchedPattern = nullptr;
        Log("no pattern found");
        if (!stage(0, nullptr)) return;
    }
}

// =============================================================================================
// Caller ID

void CTAPI::OnCallInfo(std::uint32_t call, std::int64_t what) {
    Log(fmt::format("LCI param1={}", what));
    std::weak_ptr<bool> alive = alive_;
    // Fetching can deliver the caller ID to the owner at once, hence the check that the engine
    // still exists.
    if (what & LINECALLINFOSTATE_CALLERID) FetchCallerID(call);
    if (alive.expired()) return;
    // The media mode must be the only change reported, whereas the caller ID bit above may come
    // along with others.
    if (m_bOffered && what == LINECALLINFOSTATE_MEDIAMODE && m_bDetectFax) {
        LineCallInfo info;
        if (provider_->lineGetCallInfo(call, &info) >= 0 &&
            (info.mediaMode & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX)))
            ReportFaxCall();
    }
}

void CTAPI::FetchCallerID(std::uint32_t call) {
    if (m_bCallerIDDelivered) return;
    try {
        LineCallInfo info;
        if (provider_->lineGetCallInfo(call, &info) < 0) {
            Log("\t!lineGetCallInfo");
            return;
        }
        Log("got caller ID");
        std::string name, number;
        bool nameKnown = false, numberKnown = false;
        if (info.callerIDFlags & LINECALLPARTYID_BLOCKED) {
            name = "Blocked";
            Log("Caller is blocked");
            // A blocked caller will have no number to wait for, so both parts count as known and
            // delivery follows at once. The two cases below settle only the name and still leave
            // time for a number.
            nameKnown = numberKnown = true;
        } else if (info.callerIDFlags & LINECALLPARTYID_UNAVAIL) {
            name = "Unavailable";
            Log("Caller is Unavailable");
            nameKnown = true;
        } else if (info.callerIDFlags & LINECALLPARTYID_OUTOFAREA) {
            name = "O";
            Log("Call is out of area");
            nameKnown = true;
        }
        if (info.callerIDName && !info.callerIDName->empty()) {
            // A name actually sent replaces the placeholder chosen from the flags.
            name = CallerIdNetworkText(*info.callerIDName, kNameBytes);
            nameKnown = true;
            Log("Name=" + name);
        } else {
            Log("Name offset bad");
        }
        if (info.callerID && !info.callerID->empty()) {
            number = CallerIdNetworkText(*info.callerID, kNumberBytes);
            numberKnown = true;
            Log("Trying to get number = " + number);
        } else {
            Log("Number offset bad");
        }
        if (!numberKnown) Log("!Number");
        Log(name + "\n" + number);

        // Only known parts are stored, so a message with just the number does not wipe out a name
        // that came earlier. The two halves meet in these members and go out together.
        if (numberKnown) m_CallerNumber = number;
        if (nameKnown) m_CallerName = name;
        m_bCallerIDPresent = true;

        if (nameKnown && numberKnown) {
            DeliverCallerID();
        } else if (!g_pending.engine || g_pending.alive.expired()) {
            // One half is still missing, so delivery waits 500 ms for it. A wait already running
            // is not restarted, and if another living engine holds the record, this one delivers
            // at its second ring or when a message brings both parts.
            g_pending.engine = this;
            g_pending.alive = alive_;
            g_pending.timer = platform::clock().schedule(500, &CTAPI::CallerIDTimerProc);
            m_bCallerIDPending = true;
        }
    } catch (...) {
        m_CallerNumber.clear();
        m_CallerName = "EUnknown";
        DeliverCallerID();
    }
}

void CTAPI::CallerIDTimerProc() {
    // The timer has fired, so its handle must not be cancelled later.
    g_pending.timer = 0;
    CTAPI* engine = g_pending.alive.expired() ? nullptr : g_pending.engine;
    // Emptied before delivery, so that the owner's callback finds no stale entry and a new wait
    // can begin.
    g_pending = PendingCallerID{};
    if (engine) {
        engine->m_bCallerIDPending = false;
        engine->DeliverCallerID();
    }
}

void CTAPI::CancelCallerIDDelivery() {
    // Clears this engine's entry or one left by an engine that is gone; the wait of another living
    // engine is left alone.
    if (g_pending.engine == this || (g_pending.engine && g_pending.alive.expired())) {
        if (g_pending.timer) platform::clock().cancel(g_pending.timer);
        g_pending = PendingCallerID{};
    }
    m_bCallerIDPending = false;
}

void CTAPI::DeliverCallerID() {
    if (m_bCallerIDDelivered) return;
    // Set before the callback, so a second ring or a timer handled while the callback runs cannot
    // deliver again.
    m_bCallerIDDelivered = true;
    CancelCallerIDDelivery();
    std::string name = m_CallerName.empty() ? "Unknown" : m_CallerName;
    // Local copies keep the texts valid for the callback even if the members change or the engine
    // goes away during it. After the callback no member is touched.
    std::string number = m_CallerNumber;
    if (number.empty()) CCallerID::ZeroTemplate(number);
    m_CallerName.clear();
    m_CallerNumber.clear();
    CTAPICallbacks* callbacks = m_pCallbacks;
    if (!callbacks || !callbacks->OnCallerID) return;
    try {
        // The first argument is 0 when no call information was read before the second ring; the
        // name is then "Unknown".
        callbacks->OnCallerID(m_bCallerIDPresent ? 1 : 0, name.c_str(), number.c_str(), m_pUser);
    } catch (...) {
    }
}
