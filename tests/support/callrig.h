#pragma once

// The end-to-end call rig: what the main window does for one call, on the simulated modem and
// the process clock. It owns the telephony engine of line 0 and answers on a given ring. On the
// connected event it makes the messenger with the line's "wave/in" and "wave/out", the mailbox
// tree loaded from a fixture file, the notification list, the call notes and the caller ID,
// and starts it (or, for tests of the audio alone, calls OnConnected instead). It stops the
// messenger on a disconnect, keeps the call's history entries as the main window does, logs
// every report with a copy of the messenger's call record, and frees the messenger with
// deleteLater after SessionClosed. 3 s after the close it drops the call, live or hung up;
// when the call is idle it closes the line and opens it again 3 s later for the next call.
//
// The caller sets up the environment first (program folder, registry folder, resources,
// unattended boxes, the virtual audio) and installs the clock; DovrinTest does all of it.

#include "foundation/core/notes.h"
#include "foundation/core/rxcall.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/seams.h"
#include "mailbox/testsupport/fakes.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/tapievents.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMailBoxIOForm;
struct MessengerSetup;
class TSAPIX;

class CallRig {
public:
    // One report of the messenger, as the owner saw it.
    struct Report {
        MailBoxIOEvent event{};
        std::string text;
        RXCALL record{}; // the messenger's call record at the time of the report
        std::int64_t at = 0;
    };
    struct CallerId {
        std::string name, number;
        std::int64_t at = 0;
    };

    // Makes the virtual audio host, the simulated modem and the engine on the clock.
    explicit CallRig(platform::ManualClock& clock);
    ~CallRig();
    CallRig(const CallRig&) = delete;
    CallRig& operator=(const CallRig&) = delete;

    // The folder of the end-to-end fixtures and a file in it.
    static std::string FixtureFolder();
    static std::string Fixture(const std::string& name);

    // Copies the fixture into the program folder as "MailBoxes.xml" and loads it; false when
    // the fixture is missing or holds no mailbox.
    bool LoadMailboxes(const std::string& fixtureName);
    CMailBoxNodes& Mailboxes() { return *tree_; }
    CMailBoxNode* Mailbox(const std::string& guid) const { return tree_->FindByGUID(guid); }

    // Opens line 0; 0 on success, else the engine's error.
    std::int32_t Open();
    // The far end offers a call with caller ID and rings.
    void IncomingCall(const std::string& name, const std::string& number, int rings = 2,
                      int intervalMs = 6000);

    // Advances the clock in steps until done() or maxMs have passed; true when done.
    bool AdvanceUntil(const std::function<bool()>& done, std::int64_t maxMs,
                      std::int64_t stepMs = 20);
    // Runs the deferred deletes (deleteLater) that a test's clock does not.
    static void FreeDeferred();

    platform::tapi::SimModem& Sim() { return *sim_; }
    platform::tapi::FarEnd& Far() { return sim_->farEnd(0); }
    CTAPI& Tapi() { return *tapi_; }
    platform::Host& Host() { return *host_; }
    TSAPIX* Speech() const { return speech_.get(); }

    // --- What the owner does ----------------------------------------------------------
    int AnswerOnRing = 2;
    // When set, called on the connected event instead of making the messenger.
    std::function<void()> OnConnected;
    // Called with the new messenger's set-up after the rig filled it, before the messenger gets
    // it (scheduled calls, record modes, start mailbox, ...).
    std::function<void(MessengerSetup&)> PrepareMessenger;
    bool NotifyOn = true; // SetNotify's argument
    bool CloseLineOnIdle = true;
    std::string Profile = "Default";

    // --- What happened ----------------------------------------------------------------
    std::vector<int> Codes; // line events, without log lines
    std::vector<std::int64_t> RingsAt;
    std::vector<CallerId> CallerIds;
    std::vector<Report> Reports;
    std::int64_t ConnectedAt = -1;
    std::int64_t StartedAt = -1; // when the messenger's Start ran
    std::int64_t DisconnectedAt = -1;
    // What the messenger left for the owner at SessionClosed: its "DIAL=" actions and the
    // caller's don't-reconnect choice.
    std::vector<std::string> ClosedActions;
    bool ClosedDontReconnect = false;
    int MessengersMade = 0;
    int Stops = 0; // Stop calls on a disconnect

    // The messenger while it exists (null once freed).
    TMailBoxIOForm* Messenger() const { return messengerObject_ ? messenger_ : nullptr; }
    // The reports of one kind, in order.
    std::vector<const Report*> ReportsOf(MailBoxIOEvent event) const;
    const Report* FirstReport(MailBoxIOEvent event) const;

    // The incoming call history, the notifications of the profile and the call notes.
    CCallRecordList History;
    CMailBoxNotifies Notifies;
    CNotes Notes;
    // The seams of the mailboxes (automation events, the phone book's and backups' stand-ins).
    ScopedMailboxHooks Seams;
    mailboxfakes::FakeContacts Contacts;
    // The phone book the messengers look callers up in; a test may put a real one in its place.
    PhoneBookLookup* PhoneBook = &Contacts;
    // Pending notifications that send an e-mail.
    int EmailNotifications() const;

private:
    static void onLine(int code, const char* text, void* user);
    static void onPhone(int code, const char* text, void* user);
    static void onCallerId(int present, const char* name, const char* number, void* user);
    static void onReport(MailBoxIOEvent event, const std::string& text, void* owner);

    void lineEvent(int code, const std::string& text);
    void startMessenger();
    void report(MailBoxIOEvent event, const std::string& text);
    RXCALL* pending();

    platform::ManualClock& clock_;
    std::unique_ptr<platform::Host> host_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<CTAPI> tapi_;
    CTAPICallbacks callbacks_;
    std::unique_ptr<CMailBoxNodes> tree_;
    std::unique_ptr<TSAPIX> speech_;
    TMailBoxIOForm* messenger_ = nullptr;
    QPointer<QObject> messengerObject_; // empties itself when the messenger is freed
    RXCALL current_{};                  // the call being answered
    int ringsThisCall_ = 0;
    CallRecordNode* pendingNode_ = nullptr; // its history entry, once filed
    platform::Timer lineReset_;             // hangs up 3 s after the messenger closed
    platform::Timer lineReopen_;            // opens the line 3 s after a call went idle
};
