// The messenger's touch-tone menus, remote options, questions, forwarding, dialling and fax
// hand-off in their smallest form: enough for mailboxes without touch-tone options, entry or
// after-message options, questions, forwarding, dialling or fax. Each body below gives way to
// the full handling (marked "pending").

#include "mailbox/mailboxioform.h"

#include "mailbox/mailboxioform_window.h"
#include "mailbox/mailboxnode.h"
#include "platform/safeformat.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"

void TMailBoxIOForm::ToneReceived(char tone) {
    // pending: the tone buffer's matching against mailboxes and options.
    GreetingPasses = 0;
    if (RecordMode & kRecordNoSilence) {
        StopTimers();
        return;
    }
    TonesReceived = true;
    ToneBuffer += tone;
    setPanel1(ToneBuffer);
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

std::string TMailBoxIOForm::DigitsToWords(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '#') {
            out += " Pound";
        } else if (c == '*') {
            out += " Star";
        } else {
            out += ' ';
            out += c;
        }
    }
    return out;
}

int TMailBoxIOForm::CountToneMatches(CTreeNode*, const std::string&) {
    return 0; // pending
}

bool TMailBoxIOForm::ActOnTones() {
    return false; // pending
}

bool TMailBoxIOForm::RunRemoteOptions(int, const std::string&) {
    return false; // pending: the mailbox's options of the invocation
}

bool TMailBoxIOForm::RunRemoteOption(CRemote*) {
    return false; // pending
}

bool TMailBoxIOForm::RunProgram(CRemote*, const std::string&) {
    return false; // pending
}

void TMailBoxIOForm::AskQuestion(const std::string& prompt, const std::string& confirmation, int id,
                                 bool flag, int length) {
    // pending: the question window; until then the question is kept and the call goes on to
    // its end.
    if (!Question) Question = std::make_unique<QUESTION>();
    Question->Prompt = prompt;
    Question->Confirmation = confirmation;
    Question->Id = id;
    Question->Flag = flag;
    Question->Length = length;
    Question->Timeout = 4000;
    DebugLine("About to ask question: " + prompt);
    CloseIn(480000);
}

void TMailBoxIOForm::ListenToMessages(CRemote*) {
    // pending: the remote-message window.
    NotifySuppressed = 284;
    StopTimers();
    ShowStatus("Playing messages");
    CloseIn(1000);
}

void TMailBoxIOForm::OnRemoteRecordingDone() {
    // pending: the greeting or file recorded over the phone.
    RemoteOption = nullptr;
    StopTimers();
    CloseIn(25000);
}

void TMailBoxIOForm::FinishRemoteMessages() {
    // pending: no remote-message window is opened yet.
}

bool TMailBoxIOForm::ForwardCall(const std::string&, bool, bool) {
    // pending: forwarding; the caller leaves a message instead.
    RecordMessageTimer.start(2000);
    return false;
}

void TMailBoxIOForm::DialOut(const std::string&) {
    // pending: dialling.
    StartGreetingTimer.start(3000);
}

bool TMailBoxIOForm::StartFaxReceive() {
    // pending: the fax hand-off.
    if (RecordMode & kRecordNeverFax) return false;
    FaxMode = true;
    return false;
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
    // pending: the fax window's viewer.
}

void TMailBoxIOForm::OnFaxEvent(int code, const std::string& text) {
    // pending: fax received or failed (codes 1 and 2).
    try {
        if (code == 3) {
            CloseIn(5000);
            if (window_) w_->ViewFaxButton->hide();
            DebugLine("RX_FAX_CLOSE");
        } else if (code == 111) {
            if (window_) w_->ViewFaxButton->show();
            setPanel1(text);
        } else if (code != 1 && code != 2) {
            ShowStatus(text);
        }
    } catch (...) {
    }
}

void TMailBoxIOForm::toneMatchTimer() {
    ToneMatchTimer.stop(); // pending
    ResetTonesTimer.stop();
}

void TMailBoxIOForm::resetTonesTimer() {
    ResetTonesTimer.stop(); // pending
    ToneBuffer.clear();
    setPanel1("");
}

void TMailBoxIOForm::questionTimer() {
    QuestionTimer.stop(); // pending
}

void TMailBoxIOForm::sayQueTimer() {
    SayQueTimer.stop(); // pending
    SayBackDigits.clear();
}

void TMailBoxIOForm::rxFaxTimer() {
    RXFaxTimer.stop(); // pending
}
