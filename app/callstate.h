#pragma once

// The main window's call state: the fields that the line, answer, caller and messenger parts
// of the main window share, in one struct. Times are seconds since 1970 unless noted.

#include "app/cmdque.h"
#include "foundation/core/rxcall.h"
#include "mailbox/timeframes.h"
#include "telephony/ctapi.h"
#include "telephony/tapievents.h"

#include <QPoint>

#include <cstdint>
#include <memory>
#include <string>

class QTreeWidgetItem;
class TMailBoxIOForm;

struct MainCallState {
    bool FaxPending = false;
    bool LineHandedToFax = false;
    bool RecordingConversation = false;
    bool NumLockWasOn = false;
    bool CallConnected = true;
    bool OnHold = false;
    bool Answered = false;
    bool LineClosedByUser = false;
    bool GotCallerID = false;
    bool AnswerRequested = false;
    bool PatternMatched = false;
    bool TollSaveOn = false;
    bool AutoAnswered = false;
    bool AutoRecOn = false;
    bool AutoFaxOn = false;
    bool MessengerIsTest = false;
    bool TestCall = false;
    bool SpeakerphoneCapable = false;
    bool AnnounceConnection = false;
    bool MessengerActive = false;
    std::int32_t RingToAnswer = 4;
    std::int32_t EntryRingSet = 0;
    std::int32_t HangupDelay = 3;
    std::int32_t AbnormalCloses = 0;
    std::int32_t OpenFailures = 0;
    std::int64_t LineOpenedAt = 0;
    std::int64_t NextConnectionCheck = 0;
    std::int32_t NewMessageCount = 0;
    std::int32_t SayNotConnected = 900;
    std::int32_t ResetModemTime = 10800;
    std::int64_t LastLineEvent = 0;
    std::int64_t NotConnectedUntil = 0;
    std::int32_t RingPriority = 0;
    std::int32_t CallMode = 3;
    std::int64_t LastMouseMove = 0;
    // Seconds of the call after which the line-hang check asks whether the line is still in
    // use (0: off), and whether that question is open.
    std::int64_t LineHangAfter = 0;
    bool LineHangAsking = false;
    QPoint LastMousePosition;
    std::string CallerNumberText;
    std::string CallerNameText;
    std::string ForcedMailbox;
    RXCALL* CurrentCallRecord = nullptr; // not owned: the record list owns it
    // The incoming list's row of the call: its record's handle, 0 for none.
    std::uint64_t CurrentCallRow = 0;
    CCmdQue CommandQueue;
    double CallStart = 0;
    // The running messenger; it frees itself after SessionClosed.
    TMailBoxIOForm* Messenger = nullptr;
    CTimeFrameItems RingScheduleTimes;
    std::int32_t RingCount = 0;
    // The ring sound of this call was found missing and said so.
    bool RingSoundMissingNoted = false;
    std::int64_t SpeakerOnAt = 0;
    struct {
        char Number[32] = {};
        char Name[64] = {};
    } CallerIdBuffer;
    std::int64_t ReopenAt = 0;
    // Hold and the speakerphone make the engine ignore disconnects; the state before the first
    // of them comes back when both are over and at every call end.
    bool IgnoreForHold = false;
    bool IgnoreForSpeaker = false;
    bool IgnoreDisconnectsBefore = false;
    // The speakerphone was on when hold began.
    bool SpeakerWasOnBeforeHold = false;
    // The engine and the callback table it was given; null while the modem is closed.
    std::unique_ptr<CTAPI> Line;
    std::unique_ptr<CTAPICallbacks> LineCallbacks;
};
