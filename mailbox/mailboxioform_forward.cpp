// The messenger's forwarding with the monitored conversation, dialling out, the hand-off of a fax
// call to the fax receive window, the fax window's reports and buttons, and the keypad of the
// tools tab.

#include "mailbox/mailboxioform.h"

#include "foundation/core/ctstring.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxioform_window.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/messengerseams.h"
#include "mailbox/numpadform.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/tapi/lineaudio.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"

#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

TMailBoxIOForm* formOf(void* owner) {
    return static_cast<TMailBoxIOForm*>(owner);
}

// A number that holds no digit but 0 (or none at all) is no caller ID.
bool withoutCallerNumber(const std::string& number) {
    return std::none_of(number.begin(), number.end(), [](char c) { return c >= '1' && c <= '9'; });
}

// The keypad's keys go to the touch-tone handling as if the caller had pressed them, on the next
// turn: the handling may close the window the key's button sits in.
void keypadKey(int, char key, void* owner) {
    TMailBoxIOForm* form = formOf(owner);
    const std::weak_ptr<bool> alive = form->Alive();
    platform::clock().post([form, alive, key] {
        if (!alive.expired() && !form->Closed()) form->ToneReceived(key);
    });
}

} // namespace

// The fax window's reports; none once the messenger has let go of the session.
void TMailBoxIOForm::faxEvent(int code, const std::string& text, void* owner) {
    TMailBoxIOForm* form = formOf(owner);
    if (form->faxDetached_) return;
    form->OnFaxEvent(code, text);
}

// --- Forwarding --------------------------------------------------------------------------------

bool TMailBoxIOForm::ForwardCall(const std::string& dialString, bool silenceDetection,
                                 bool hangUp) {
    const std::weak_ptr<bool> alive = token();
    const std::int32_t suppressedBefore = NotifySuppressed;
    try {
        if (dialString.empty()) {
            const std::string text = "No number to forward to. Leave message after the beep.";
            DebugLine(text);
            PlaySayXS(text, true);
            if (alive.expired()) return false;
            RecordMessageTimer.start(2000);
            return true;
        }
        Forward = std::make_unique<CForwardCall>();
        Forward->SilenceDetection = silenceDetection ? 1 : 0;
        Forward->HangUp = hangUp;
        Forward->DialText = dialString;
        NotifySuppressed = 285;
        StopAudio();
        if (alive.expired()) return false;
        DebugLine(platform::safeFormat("Forwarding call SD=%d Hangup=%d", int(silenceDetection),
                                       int(hangUp)));
        // Flash to put the caller on hold, dial the number, flash again to join the two.
        if (Line && Line->DialDigits(platform::safeFormat("!,%s,!", dialString)) == 0) {
            const std::string text =
                platform::safeFormat("Forward call failed reason: %s", Line->m_LastError);
            DebugLine(text);
            PlaySayXS(text, true);
            if (alive.expired()) return false;
            ShowStatus(text);
            AddEventText(text);
            Forward.reset();
            // The call was not forwarded: the message the caller leaves instead is notified.
            NotifySuppressed = suppressedBefore;
            RecordMessageTimer.start(2000);
            return false;
        }
        if (hangUp) {
            DebugLine("Hanging up after forward");
            CloseIn(3000);
        } else {
            DebugLine(
                platform::safeFormat("Will begin monitoring conversation silence detection=%d",
                                     int(Forward->SilenceDetection)));
            RecordMessageTimer.start(10000);
        }
        ShowStatus("Call Forwarded");
        return true;
    } catch (...) {
        if (alive.expired()) return false;
        const std::string text = PromptText(63);
        AddEventText(text);
        PlaySayXS(text, true);
        if (alive.expired()) return false;
        ShowStatus(text);
        RecordMessageTimer.start(2000);
        Forward.reset();
        NotifySuppressed = suppressedBefore;
        return false;
    }
}

void TMailBoxIOForm::ShowDialedDigits(const std::string& text) {
    if (Forward) {
        Forward->DialText += text;
        setPanel1(platform::safeFormat("Dialing %s", Forward->DialText));
    } else if (DialingOut) {
        DialedDigits += text;
        setPanel1(platform::safeFormat("Dialing %s", DialedDigits));
    } else {
        setPanel1(platform::safeFormat("Dialed %s", text));
    }
}

// --- Dialling out ------------------------------------------------------------------------------

void TMailBoxIOForm::DialOut(const std::string& dialString) {
    const std::weak_ptr<bool> alive = token();
    DialingOut = true;
    DialedDigits.clear();
    try {
        if (dialString.empty()) {
            const std::string text = "Nothing to dial";
            DebugLine(text);
            PlaySayXS(text, true);
            if (alive.expired()) return;
            StartGreetingTimer.start(3000);
            DialingOut = false;
            return;
        }
        PlaySayXS("Just a moment", true);
        if (alive.expired()) return;
        if (Line) {
            const bool sent = Line->DirectDial(dialString);
            if (alive.expired()) return;
            const std::string text =
                sent ? platform::safeFormat(PromptText(64), dialString)
                     : platform::safeFormat(PromptText(65), dialString, Line->m_LastError);
            AddEventText(text);
            AddNoteFormat(-1, text);
        }
        // "." is the dialler's hang-up mark.
        if (dialString.find('.') != std::string::npos) {
            CloseIn(1000);
            AddNote(288);
        }
    } catch (...) {
        if (alive.expired()) return;
        DebugLine("\t!E DialOut");
        CloseIn(3000);
    }
    DialingOut = false;
}

// --- The fax hand-off --------------------------------------------------------------------------

bool TMailBoxIOForm::faxButtonEnabled() const {
    return window_ ? w_->IsFaxButton->isEnabled() : !faxHandOff_;
}

void TMailBoxIOForm::setFaxButtonEnabled(bool on) {
    faxHandOff_ = !on;
    if (window_) w_->IsFaxButton->setEnabled(on);
}

bool TMailBoxIOForm::StartFaxReceive() {
    const std::weak_ptr<bool> alive = token();
    try {
        if (RecordMode & kRecordNeverFax) {
            AddNote(238);
            return false;
        }
        FaxMode = true;
        if (FaxWindow || !faxButtonEnabled() || Stopping || closing_) return false;

        if (Settings.ReadInt("CIT4NoCIDFax", "0") != 0 && withoutCallerNumber(CallerNumber)) {
            // A fax without caller ID is taken for a solicitor's: told off, never received,
            // and reported once however often the line reports the fax.
            setFaxButtonEnabled(false);
            if (PlaySayXS(platform::findDataFile("Greetings/Solicitor-Plus.wav"), true))
                AddEventText(PromptText(33));
            if (alive.expired()) return false;
            SetDone(kRxFax, typedDigits());
            if (alive.expired()) return false;
            ReportEvent(MailBoxIOEvent::MessageTaken, "");
            if (alive.expired()) return false;
            Ending = true;
            CloseIn(1000);
            return false;
        }

        if (Line) Line->IgnoreDisconnects(false);
        AddNote(234);
        PcAudio->Stop();
        // A message being recorded ends here, without its done step; its file is closed
        // first, so the message filed below is whole.
        const bool messageCut = LineAudio->IsRecording() && !RemoteRecording;
        clearLineCallbacks();
        LineAudio->m_Callbacks.level = nullptr;
        LineAudio->m_Callbacks.waveInData = nullptr;
        if (messageCut) {
            LineAudio->StopRecording();
            // Its done step is skipped; the automation clients still hear the recording end.
            if (!alive.expired()) FireAutomationRecordDone();
        }
        // The wait dispatches: a close that came meanwhile has filed the message itself.
        if (alive.expired() || closing_) return false;
        LineAudio->Stop();
        if (alive.expired()) return false;

        if (!Mailbox || (Mailbox->OtherFlags & kMbAcceptsFax)) {
            if (messageCut) {
                // What the caller said before the fax was heard is his message, filed now; the
                // fax files a record of its own and must not take the message's file.
                SetDone(kRxVoice, typedDigits());
                if (alive.expired()) return false;
                ReportEvent(MailBoxIOEvent::MessageTaken, "");
                if (alive.expired()) return false;
                EventTexts.clear();
                RXCALL::SetField(Call.MessageFile, "");
                Call.Length = 0;
                Call.ResultFlags &= ~std::uint32_t(kRxMessageTaken | kRxMessageTooShort);
                DoneSet = false;
            }
            StopTimers();
            RXFaxTimer.start(1000);
            setFaxButtonEnabled(false);
            return true;
        }
        AddNote(239);
        Call.ResultFlags |= kRxFaxRejected;
        const std::string text = PromptText(62);
        ShowStatus(text);
        AddEventText(text);
        StopTimers();
        StopTimer.start(1000);
        return false;
    } catch (...) {
        if (!alive.expired()) DebugLine("\t!E StartFaxReceive");
        return false;
    }
}

void TMailBoxIOForm::rxFaxTimer() {
    const std::weak_ptr<bool> alive = token();
    try {
        RXFaxTimer.stop();
        if (Stopping || closing_ || FaxWindow) return;
        if (Line) {
            Line->PrepareFax();
            CommHandle = static_cast<int>(Line->CommHandle());
        } else {
            CommHandle = -1;
        }
        // The pass-through is granted in a reply; the line's messages go on meanwhile.
        if (!PumpMessages(1000)) return;
        if (Stopping || closing_ || StopRequested) return;

        std::unique_ptr<FaxReceiveView> window = MakeRXFaxForm();
        if (!window) {
            AddNote(250);
            // Nothing else would end the call: the messenger goes as after any failed step.
            ShowStatus("No fax receive window");
            CloseIn(3000);
            return;
        }

        AddNote(240);
        RXFaxSetup setup;
        setup.Profile = Profile;
        if (Line) {
            const std::uint32_t handle = Line->CommHandle();
            CommHandle = static_cast<int>(handle);
            setup.Channel = platform::tapi::openMediaChannel(handle);
        }
        const std::string portSetting = Settings.ReadString("COMMPORT");
        setup.CommPort = FaxPort(portSetting, 0);
        if (setup.CommPort == 0 && Line) setup.CommPort = Line->CommPort();
        setup.FaxFolder = platform::joinPath(
            ProgramFolder.empty() ? platform::programFolder() : ProgramFolder, "Messages");
        setup.Owner = this;
        setup.Callback = &TMailBoxIOForm::faxEvent;
        setup.CallerName = CallerName;
        setup.CallerNumber = CallerNumber;
        setup.FaxClass = Settings.ReadInt("FaxClass", "0");
        setup.ReceiveModemInit = Settings.ReadString("RXFaxModemInit");
        setup.SendModemInit = Settings.ReadStringDefault("RSFaxModemInit", "AT");
        faxDetached_ = false;
        FaxWindow = std::move(window);
        FaxWindow->Setup(setup);
        AddNoteFormat(241, platform::safeFormat("class=%d, port=%d, init string=%s", setup.FaxClass,
                                                setup.CommPort, setup.ReceiveModemInit));

        Call.Kind = kRxFax;
        if (window_) {
            w_->ViewFaxButton->hide();
            w_->ViewFaxButton->setEnabled(true);
        }
        FaxWindow->StartReceive();
    } catch (...) {
        if (alive.expired()) return;
        AddNote(242);
        CloseIn(3000);
        DebugLine("\t!RXFaxTimer");
    }
}

void TMailBoxIOForm::AbortFax() {
    if (!FaxWindow) return;
    faxDetached_ = true;
    try {
        FaxWindow->Abort();
    } catch (...) {
    }
}

void TMailBoxIOForm::OnFaxEvent(int code, const std::string& text) {
    const std::weak_ptr<bool> alive = token();
    try {
        switch (code) {
        case kRXFaxReceived:
        case kRXFaxFailed: {
            if (!FaxWindow) return;
            Call.FaxFailed = code == kRXFaxFailed ? 1 : 0;
            Call.FaxPages = FaxWindow->Pages();
            if (!RXCALL::SetPath(Call.MessageFile, FaxWindow->FaxFile()))
                AddEventText(RXCALL::PathTooLongText(FaxWindow->FaxFile()));
            AddEventText(FaxWindow->LogText());
            SetDone(kRxFax, typedDigits());
            if (alive.expired() || !FaxWindow) return;
            RXCALL::SetField(Call.FaxErrorText, FaxWindow->StatusText());
            ReportEvent(MailBoxIOEvent::MessageTaken, "");
            if (alive.expired()) return;
            CloseIn(10000);
            break;
        }
        case kRXFaxClosing:
            CloseIn(5000);
            if (window_) w_->ViewFaxButton->hide();
            DebugLine("RX_FAX_CLOSE");
            break;
        case kRXFaxViewable:
            if (window_) w_->ViewFaxButton->show();
            setPanel1(text);
            break;
        default:
            ShowStatus(text);
            break;
        }
    } catch (...) {
    }
}

void TMailBoxIOForm::IsFaxButtonClick() {
    StopTimers();
    if (Line) Line->IgnoreDisconnects(false);
    clearLineCallbacks();
    LineAudio->Stop();
    PcAudio->Stop();
    ReportEvent(MailBoxIOEvent::ForceFax, "");
}

void TMailBoxIOForm::ViewFaxButtonClick() {
    if (!FaxWindow) return;
    try {
        FaxWindow->ShowInViewer();
    } catch (...) {
    }
}

// --- The keypad of the tools tab -----------------------------------------------------------------

void TMailBoxIOForm::DockKeypad() {
    if (!window_ || Keypad) return;
    TNumPadForm* keypad = nullptr;
    if (!SafeCreateForm(keypad, w_->KeypadTab)) return;
    Keypad = keypad;
    keypad->OwnerValue = this;
    keypad->OnKey = &keypadKey;
    // The keypad frees itself when it is closed; the messenger then has none.
    QObject::connect(keypad, &QObject::destroyed, w_->form, [this] { Keypad = nullptr; });
    formkit::dock(w_->KeypadTab, keypad);
}
