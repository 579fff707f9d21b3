/*
 * Plays the main window's part around the telephone engine, with a simulated modem on the line and
 * a manual clock for time. Engine callbacks carry the rig as their user pointer and end in
 * lineEvent, which fills the current call's record, answers on the chosen ring and starts a
 * messenger on connect unless the test handles that itself. The messenger's reports come back
 * through report, which logs them and files history entries. A closed session starts the timer
 * that hangs up, and an idle call starts the one that opens the line again, so a rig can take call
 * after call.
 */
#include "tests/support/callrig.h"

#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "mailbox/mailboxioform.h"
#include "platform/paths.h"
#include "telephony/callerid.h"
#include "telephony/tsapix.h"
#include "telephony/wavedevice.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace {

std::string text(const char* s) {
    return s ? s : "";
}

} // namespace

CallRig::CallRig(platform::ManualClock& clock) : clock_(clock) {
    host_ = platform::createHost({"virtual"});
    platform::setHost(host_.get());
    sim_ = std::make_unique<platform::tapi::SimModem>();
    tapi_ = std::make_unique<CTAPI>(sim_.get());
    callbacks_.OnLineEvent = &CallRig::onLine;
    callbacks_.OnPhoneEvent = &CallRig::onPhone;
    callbacks_.OnCallerID = &CallRig::onCallerId;
    tapi_->m_pUser = this;
    tapi_->m_pCallbacks = &callbacks_;
    tree_ = std::make_unique<CMailBoxNodes>();
    Notifies.Notes = &Notes;
    lineReset_.setOnTimer([this] {
        // Stopping first makes each start good for one firing.
        lineReset_.stop();
        // A call the caller hung up is dropped too, so that it goes idle and the line is
        // opened again for the next one; a caller who rings already is not cut off.
        if (tapi_->CallHandle() != 0 && !tapi_->HoldsUnansweredCall()) tapi_->HangUp();
    });
    lineReopen_.setOnTimer([this] {
        lineReopen_.stop();
        // A line that was opened again within the 3 s is left as it is.
        if (tapi_->LineHandle() != 0) return;
        tapi_->InitLine();
        tapi_->OpenLine(0);
    });

    // The main window's one speech object, when speech is on.
    CRegistry settings;
    settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
    settings.SetSubKey(Profile);
    if (settings.ReadInt("UseSpeech", "1") == 1) {
        speech_ = std::make_unique<TSAPIX>(host_.get(), this);
        speech_->LoadSettings(Profile);
        speech_->m_nWaveOutId = CWaveDevice(Profile).OutputDeviceId();
        // After a failed load the pointer is empty, and messengers are then set up with a null
        // Speech, just as when the setting is off.
        if (!speech_->Load()) speech_.reset();
    }
}

// The order matters. The timers stop first because their handlers use the engine, and messengers
// go before the engine, speech object and tree whose pointers they were given in their setup.
CallRig::~CallRig() {
    lineReset_.stop();
    lineReopen_.stop();
    if (TMailBoxIOForm* m = Messenger()) {
        m->DetachOwner();
        m->Stop();
        delete m;
    }
    // A messenger whose session closed may still be waiting for its deferred delete; it is freed
    // here while the engine still exists.
    FreeDeferred();
    // Cleared first, so that the engine's own teardown cannot call back into a rig that is being
    // destroyed.
    tapi_->m_pCallbacks = nullptr;
    tapi_.reset();
    sim_.reset();
    speech_.reset();
    tree_.reset();
    // Work still posted to the clock runs while the host is in place.
    clock_.runPending();
    platform::setHost(nullptr);
    host_.reset();
}

std::string CallRig::FixtureFolder() {
    return DOVRIN_E2E_FIXTURES;
}

std::string CallRig::Fixture(const std::string& name) {
    return platform::joinPath(FixtureFolder(), name);
}

// The tree is loaded from a copy in the data folder, so the fixture itself is not the file in use.
// A missing fixture, a failed copy and a tree without mailboxes all give false.
bool CallRig::LoadMailboxes(const std::string& fixtureName) {
    const std::string source = Fixture(fixtureName);
    if (!CTFile::FileExists(source)) return false;
    const std::string target = platform::dataWritePath("MailBoxes.xml");
    if (!CTFile().Copy(source, target)) return false;
    tree_->SetProfile(Profile);
    tree_->Load(target);
    return tree_->Count() > 0;
}

std::int32_t CallRig::Open() {
    std::int32_t r = tapi_->InitLine();
    if (r < 0) return r;
    r = tapi_->OpenLine(0);
    // Runs what opening the line has queued, so the caller need not advance the clock for it.
    clock_.runPending();
    return r;
}

void CallRig::IncomingCall(const std::string& name, const std::string& number, int rings,
                           int intervalMs) {
    // The caller ID is given before the rings, so the name and number can be in the record when
    // the first ring completes it.
    Far().offer();
    Far().callerId(QByteArray::fromStdString(name), QByteArray::fromStdString(number));
    Far().rings(rings, intervalMs);
}

// The last step is cut to fit: with maxMs 250 and stepMs 100 the clock moves 100, 100 and 50, and
// done() is tested once more at 250. It is tested between steps only, so a state that comes and
// goes within one step is missed; use a smaller stepMs for those.
bool CallRig::AdvanceUntil(const std::function<bool()>& done, std::int64_t maxMs,
                           std::int64_t stepMs) {
    const std::int64_t end = clock_.ticks() + maxMs;
    while (!done()) {
        if (clock_.ticks() >= end) return false;
        clock_.advance(std::min(stepMs, end - clock_.ticks()));
        FreeDeferred();
    }
    return true;
}

// Qt holds deleteLater objects until an event loop handles their delete event, so the events are
// sent by hand here. The null receiver means objects of every kind, not just messengers.
void CallRig::FreeDeferred() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<const CallRig::Report*> CallRig::ReportsOf(MailBoxIOEvent event) const {
    std::vector<const Report*> out;
    for (const Report& r : Reports)
        if (r.event == event) out.push_back(&r);
    return out;
}

// Gives the earliest match as a pointer to the entry in Reports, not a copy, or null when there is
// none.
const CallRig::Report* CallRig::FirstReport(MailBoxIOEvent event) const {
    for (const Report& r : Reports)
        if (r.event == event) return &r;
    return nullptr;
}

int CallRig::EmailNotifications() const {
    int n = 0;
    for (int i = 0; i < Notifies.Count(); ++i)
        if (Notifies.Items(i)->EMail) ++n;
    return n;
}

// --- The engine's owner ------------------------------------------------------------------

void CallRig::onLine(int code, const char* text_, void* user) {
    static_cast<CallRig*>(user)->lineEvent(code, text(text_));
}

void CallRig::onPhone(int, const char*, void*) {}

void CallRig::onCallerId(int, const char* name, const char* number, void* user) {
    auto* rig = static_cast<CallRig*>(user);
    rig->CallerIds.push_back({text(name), text(number), platform::clock().ticks()});
    RXCALL::SetField(rig->current_.Name, text(name));
    RXCALL::SetField(rig->current_.RawName, text(name));
    RXCALL::SetField(rig->current_.Number, text(number));
}

void CallRig::lineEvent(int code, const std::string& text) {
    // Log lines stay out of Codes, which leaves just the call's own events for a test to compare.
    if (code == kEvLog) return;
    Codes.push_back(code);
    switch (code) {
    case kEvRing:
        RingsAt.push_back(platform::clock().ticks());
        if (++ringsThisCall_ == 1) {
            // A new call: its record, as the main window starts it at the first ring (caller
            // ID may have come before).
            std::string when;
            CCallerID::NowText(when);
            RXCALL::SetField(current_.When, when);
            current_.Time = static_cast<std::int32_t>(platform::clock().wallMs() / 1000);
            current_.MessageId = History.NextFreeId(current_.Time);
        }
        // The ring is counted before this test: with AnswerOnRing at 2, the first ring only starts
        // the record and the second answers. The count is at least 1 here, so 0 leaves the call
        // ringing.
        if (ringsThisCall_ == AnswerOnRing) tapi_->Answer();
        break;
    case kEvConnected:
        ConnectedAt = platform::clock().ticks();
        // The caller's touch tones are reported from now on.
        tapi_->MonitorDigits(true);
        if (OnConnected)
            OnConnected();
        else
            startMessenger();
        break;
    case kEvDigit:
        if (TMailBoxIOForm* m = Messenger()) {
            CRegistry settings;
            settings.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
            settings.SetSubKey(Profile);
            // The setting is read again for each digit event, so a change during a call takes
            // effect at the next tone.
            if (settings.ReadInt("MonitorDigits", "1") != 0)
                for (char c : text)
                    m->ToneReceived(c);
        }
        break;
    case kEvDialProgress:
        if (TMailBoxIOForm* m = Messenger()) m->ShowDialedDigits(text);
        break;
    case kEvFaxCall:
        if (TMailBoxIOForm* m = Messenger(); m && !m->Closed()) m->StartFaxReceive();
        break;
    case kEvDisconnected:
        DisconnectedAt = platform::clock().ticks();
        // An open messenger is told to stop, and its SessionClosed report later starts the timer
        // that hangs up. With no messenger, or one already closed, the call is hung up at once.
        if (TMailBoxIOForm* m = Messenger(); m && !m->Closed()) {
            ++Stops;
            m->Stop();
        } else {
            tapi_->HangUp();
        }
        break;
    case kEvCallIdle:
        // The record is cleared here and not at the first ring, because caller ID that came before
        // that ring would be wiped out.
        current_ = RXCALL{};
        ringsThisCall_ = 0;
        if (CloseLineOnIdle) tapi_->CloseLine();
        // As the main window does: the closed line (the engine closes it otherwise) is opened
        // again 3 s later.
        lineReopen_.start(3000);
        break;
    default:
        break;
    }
}

// --- The messenger's owner ---------------------------------------------------------------

void CallRig::startMessenger() {
    if (Messenger()) return; // one messenger at a time
    pendingNode_ = nullptr;  // a new call files its own history entry
    auto* m = new TMailBoxIOForm();
    messenger_ = m;
    messengerObject_ = m;
    ++MessengersMade;
    MessengerSetup setup;
    setup.OwnerData = this;
    setup.Line = tapi_.get();
    setup.Speech = speech_.get();
    setup.LocalCall = false;
    setup.Profile = Profile;
    setup.Contacts = PhoneBook;
    // Copied from the record as it stands at connect. Caller ID that arrives later still reaches
    // current_, but neither these fields nor the contact lookup below.
    setup.CallerName = RXCALL::FieldText(current_.Name);
    setup.CallerNumber = RXCALL::FieldText(current_.Number);
    setup.Contact = PhoneBook ? PhoneBook->CallerEntry(setup.CallerName, setup.CallerNumber)
                              : std::nullopt;
    setup.OwnerCallback = &CallRig::onReport;
    Notifies.SetProfile(Profile);
    setup.Notifies = &Notifies;
    setup.Notes = &Notes;
    CWaveDevice pc(Profile);
    setup.PcRecordDevice = pc.InputDeviceId();
    setup.PcPlayDevice = pc.OutputDeviceId();
    setup.LineRecordDevice = tapi_->GetDeviceID("wave/in");
    setup.LinePlayDevice = tapi_->GetDeviceID("wave/out");
    setup.MailboxTree = tree_.get();
    if (setup.Contact) {
        setup.StartMailboxGUID = setup.Contact->MailBoxGUID;
        setup.GreetingOverride = setup.Contact->Greeting;
        setup.HangUpAfterGreeting = (setup.Contact->Flags & kContactHangUp) != 0;
    }
    // Runs after every field is filled and before Setup, so a test can replace any of them.
    if (PrepareMessenger) PrepareMessenger(setup);
    m->Setup(setup);
    m->SetNotify(NotifyOn);
    m->SetCallRecord(&current_);
    StartedAt = platform::clock().ticks();
    m->Start();
}

void CallRig::onReport(MailBoxIOEvent event, const std::string& text, void* owner) {
    static_cast<CallRig*>(owner)->report(event, text);
}

// Null when nothing has been filed for this call or when the entry is no longer in the history;
// MessageTaken then appends a new one.
RXCALL* CallRig::pending() {
    return pendingNode_ && History.NodeOf(&pendingNode_->Record) ? &pendingNode_->Record : nullptr;
}

void CallRig::report(MailBoxIOEvent event, const std::string& text) {
    TMailBoxIOForm* m = Messenger();
    Report r;
    r.event = event;
    r.text = text;
    // Copied now, so each report keeps the record as it was at that moment. A report that comes
    // with no messenger is still logged, with a default record, but changes nothing else.
    if (m) r.record = *m->CallRecord();
    r.at = platform::clock().ticks();
    Reports.push_back(r);
    if (!m) return;

    switch (event) {
    case MailBoxIOEvent::MessageTaken: {
        // The call's history entry, filed under the mailbox that took it.
        if (!pending()) pendingNode_ = History.Append();
        // A further MessageTaken in the same call overwrites the entry filed by the first one
        // instead of adding another.
        pendingNode_->Record = *m->CallRecord();
        RXCALL::SetField(pendingNode_->Record.MailBoxGUID, text);
        break;
    }
    case MailBoxIOEvent::MessageCopy: {
        CallRecordNode* copy = History.Append();
        copy->Record = *m->CallRecord();
        RXCALL::SetField(copy->Record.MailBoxGUID, text);
        // The copy starts with the original's id, so the search begins one above it: from id 1000
        // it looks for a free one from 1001 up.
        copy->Record.MessageId = History.NextFreeId(copy->Record.MessageId + 1);
        break;
    }
    case MailBoxIOEvent::DropRecord:
        if (pending()) History.Remove(pendingNode_);
        // Cleared even if the entry had already left the history, so the next message files a new
        // one.
        pendingNode_ = nullptr;
        break;
    case MailBoxIOEvent::Stopped:
        // The entry stays in the history and only loses its message file name.
        if (RXCALL* p = pending()) RXCALL::SetField(p->MessageFile, "");
        break;
    case MailBoxIOEvent::SessionClosed: {
        // Forget the messenger, free it once the report has returned, and reset the line.
        ClosedActions = m->State().Actions;
        ClosedDontReconnect = m->State().DontReconnect;
        // The pointers are cleared before the object is freed, so a new call can start its own
        // messenger while this one still waits for its delete.
        messenger_ = nullptr;
        messengerObject_ = nullptr;
        m->deleteLater();
        lineReset_.start(3000);
        break;
    }
    case MailBoxIOEvent::ForceFax: {
        // The user's "Is a fax call": the call goes to fax once the report has returned.
        QPointer<QObject> alive = messengerObject_;
        // The form may be freed or its session closed before this runs. The QPointer turns null
        // when the form is destroyed, so it must be tested before m is used.
        platform::clock().post([m, alive] {
            if (alive && !m->Closed()) m->StartFaxReceive();
        });
        break;
    }
    case MailBoxIOEvent::Log:
        break;
    }
}
