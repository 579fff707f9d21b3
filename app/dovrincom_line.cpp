// The automation members of the line, the call's audio and speech, the state of the current
// call, the ring to answer on and the program's version and commands.

#include "app/mainform.h"
#include "app/dovrincom.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/regsetup.h"
#include "mailbox/mailboxioform.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "platform/version.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>

#include <filesystem>
#include <system_error>

using platform::automation::bind;
using platform::automation::fromBus;
using platform::automation::toBus;

namespace fs = std::filesystem;

namespace {

// The line pointer is tested first, because it is null while no modem is open and IsConnected
// would then be called on nothing. Members that go on to use the line rely on true here meaning
// the pointer is set.
bool connectedCall(TMainForm& form) {
    return form.Call().State().Line && form.Call().State().Line->IsConnected();
}

// A hang-up the window had planned does not cut off what the client starts.
void removeQueuedHangups(TMainForm& form) {
    // This acts on hang-ups that still wait in the command queue, including one a client asked for
    // through Hangup. The members that start or stop sound and DialDigits call it before they act.
    form.Call().State().CommandQueue.RemoveCode(CCmdQue::kHangUp);
}

// The player hands back the pointer that preparePlayer stored in m_pUser, so the cast holds as
// long as that stays a TDovrinCOMImpl. An end for another reason than kWavePlayed raises no event.
void waveDone(void* user, int reason) {
    if (reason != CPlayAudio::kWavePlayed || !user) return;
    static_cast<TDovrinCOMImpl*>(user)->TriggerOnWaveDone();
}

// Where a client may record: the data folder's "Messages" itself; a bare name goes there. An
// empty text for any other place.
std::string messagePathOf(const TMainForm& form, const std::string& wanted) {
    // Both separators are accepted, so "Messages\a.wav" gives the folder part "Messages" and the
    // name "a.wav", while "a.wav" has no folder part and skips the folder comparison below.
    const fs::path folder = fs::path(platform::diskPath(form.ProgramFolder())) / "Messages";
    const std::size_t sep = wanted.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? wanted : wanted.substr(sep + 1);
    if (name.empty() || name == "." || name == "..") return {};
    std::error_code ec;
    // The folder has to exist before it is resolved and recorded into. An error here is not tested
    // by itself: the next call reuses ec, and a folder that is still missing shows up when the
    // recording starts.
    fs::create_directories(folder, ec);
    const fs::path inFolder = fs::weakly_canonical(folder, ec);
    if (ec) return {};
    if (sep != std::string::npos) {
        std::string dir = wanted.substr(0, sep);
        for (char& c : dir)
            if (c == '\\') c = '/';
        // Both sides are resolved before they are compared, so "..", "." and links in the given
        // folder cannot make another place look like the messages folder. A subfolder of it
        // differs too and is refused.
        const fs::path given = fs::weakly_canonical(fs::path(platform::diskPath(dir)), ec);
        if (ec || given != inFolder) return {};
    }
    const fs::path file = inFolder / name;
    // Never through a link to somewhere else.
    if (fs::is_symlink(fs::symlink_status(file, ec))) return {};
    return file.string();
}

} // namespace

// =============================================================================================
// Line and call state

qint32 TDovrinCOMImpl::get_ConnectedToModem() {
    return AutomationForm().Call().State().Line ? 1 : 0;
}

// Zero closes the line and any other value opens one. Setting it to nonzero while a line is open
// does nothing, so a client can repeat the call without a second opening.
void TDovrinCOMImpl::put_ConnectedToModem(qint32 value) {
    TMainForm& form = AutomationForm();
    if (value == 0) {
        form.Call().CloseModem(true);
        return;
    }
    // The opening shows its own failures.
    if (!form.Call().State().Line)
        form.Call().OpenModem(RecordText(form.Setup().Record().ModemName), &form);
}

qint32 TDovrinCOMImpl::get_CallConnected() {
    return connectedCall(AutomationForm()) ? 1 : 0;
}

QString TDovrinCOMImpl::get_Status() {
    TMainForm& form = AutomationForm();
    return form.StatusText();
}

// The argument is turned round for the call state: 0 sets CallMode to 1, anything else sets it to
// 0. The mode is stored before the command is queued, so it is in place when the answer is carried
// out.
void TDovrinCOMImpl::Answer(qint32 HowToAnswer) {
    TMainForm& form = AutomationForm();
    form.Call().State().CallMode = HowToAnswer == 0 ? 1 : 0;
    form.Call().QueueLineCommand(0, CCmdQue::kAnswer);
}

void TDovrinCOMImpl::Hangup() {
    AutomationForm().Call().QueueLineCommand(1, CCmdQue::kHangUp);
}

qint32 TDovrinCOMImpl::get_ModemCount() {
    TMainForm& form = AutomationForm();
    // An open line is asked directly; the temporary engine is made just when there is none and
    // goes away on return.
    if (form.Call().State().Line) return qint32(form.Call().State().Line->ModemNames().size());
    // Without a line: an engine of its own for the question, without owner or callbacks.
    CTAPI engine;
    return qint32(engine.ModemNames().size());
}

// Index runs from 0 to ModemCount - 1, and the names come from the same source as that count. The
// list is read afresh for each call, so an index is good only while the line and the devices stay
// as they were.
QString TDovrinCOMImpl::GetModemName(qint32 Index) {
    TMainForm& form = AutomationForm();
    std::vector<std::string> names;
    if (form.Call().State().Line) {
        names = form.Call().State().Line->ModemNames();
    } else {
        CTAPI engine;
        names = engine.ModemNames();
    }
    if (Index < 0 || Index >= qint32(names.size())) {
        SetError("Index out of bounds");
        return {};
    }
    return toBus(names[std::size_t(Index)]);
}

QString TDovrinCOMImpl::get_Modem() {
    return toBus(RecordText(AutomationForm().Setup().Record().ModemName));
}

void TDovrinCOMImpl::put_Modem(const QString& value) {
    // The next opening uses it; the stored settings and an open line stay as they are.
    char name[80] = {};
    // The limit of 79 leaves the last of the 80 bytes for the terminating zero; a longer name is
    // cut.
    CopyBstrToBuffer(value, name, 79);
    SetRecordText(AutomationForm().Setup().Record().ModemName, name);
}

qint32 TDovrinCOMImpl::get_SpeakerPhoneOn() {
    TMainForm& form = AutomationForm();
    return form.Call().State().Line ? form.Call().State().Line->SpeakerPhoneState() : 0;
}

// The line takes 1 for on and 2 for off, not 0, hence the mapping of value. The menu's check mark
// follows after the line has accepted the change, so a refusal leaves the menu as it was.
void TDovrinCOMImpl::put_SpeakerPhoneOn(qint32 value) {
    TMainForm& form = AutomationForm();
    if (!connectedCall(form)) return SetError("Not connected");
    if (!form.Call().State().Line->SpeakerPhone(value != 0 ? 1 : 2)) return SetError("Not capable");
    if (QAction* speaker = form.Call().Menu().MainUseSpeakerphoneMenu)
        speaker->setChecked(value != 0);
}

// Without a connected call the result is 0 and no error text is set, unlike the audio members,
// which report "Not connected".
qint32 TDovrinCOMImpl::DialDigits(const QString& Digits) {
    TMainForm& form = AutomationForm();
    if (!connectedCall(form)) return 0;
    removeQueuedHangups(form);
    return form.Call().State().Line->DialDigits(fromBus(Digits));
}

qint32 TDovrinCOMImpl::get_Handle() {
    TMainForm& form = AutomationForm();
    // Only X11 has window numbers another program can use.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
    // An X11 window id fits in 32 bits, so narrowing the wider WId loses nothing. Asking for winId
    // makes Qt create the native window if it has none yet.
    return qint32(quint32(form.winId()));
}

qint32 TDovrinCOMImpl::get_AnswerOnRing() {
    return AutomationForm().Call().State().RingToAnswer;
}

// The value goes to two places: the call state, which get_AnswerOnRing reads back, and the
// settings under "AnswerOn", which keep it as text.
void TDovrinCOMImpl::put_AnswerOnRing(qint32 value) {
    TMainForm& form = AutomationForm();
    form.Call().State().RingToAnswer = value;
    form.Setup().WriteString("AnswerOn", std::to_string(value));
}

QString TDovrinCOMImpl::get_LastCallersName() {
    return toBus(AutomationForm().Call().State().CallerNameText);
}

QString TDovrinCOMImpl::get_LastCallersNumber() {
    return toBus(AutomationForm().Call().State().CallerNumberText);
}

qint32 TDovrinCOMImpl::get_RingNumber() {
    return AutomationForm().Call().State().RingCount;
}

qint32 TDovrinCOMImpl::get_GotCallerID() {
    return AutomationForm().Call().State().GotCallerID ? 1 : 0;
}

// =============================================================================================
// Audio and speech on the call

CPlayAudio& TDovrinCOMImpl::preparePlayer(TMainForm& form, bool withDone) {
    // One player is made on first use and kept, but its fields are set anew for each sound, as the
    // line and its wave device may have changed since. The line is used without a test, so callers
    // must have checked connectedCall first.
    if (!Player) Player = std::make_unique<CPlayAudio>();
    Player->m_Profile = form.Profile();
    Player->m_pUser = this;
    Player->m_nWaveOutId = form.Call().State().Line->GetDeviceID("wave/out");
    Player->m_bPhoneLine = true;
    // Clearing the callback matters as well as setting it: a beep after a wave would otherwise
    // still carry waveDone and tell the client that a wave had ended.
    Player->m_Callbacks.done = withDone ? &waveDone : nullptr;
    return *Player;
}

void TDovrinCOMImpl::PlayWave(const QString& WaveFile) {
    TMainForm& form = AutomationForm();
    if (!connectedCall(form)) return SetError("Not connected");
    removeQueuedHangups(form);
    preparePlayer(form, true).PlayWave(fromBus(WaveFile));
}

void TDovrinCOMImpl::PlayBeep() {
    TMainForm& form = AutomationForm();
    if (!connectedCall(form)) return SetError("Not connected");
    preparePlayer(form, false).PlayBeep();
}

// Speech goes through the mailbox messenger, not through Player, so the messenger's presence is
// what is tested here.
void TDovrinCOMImpl::SpeakText(const QString& String) {
    TMainForm& form = AutomationForm();
    TMailBoxIOForm* messenger = form.Call().State().Messenger;
    if (!messenger) return SetError("Not connected");
    removeQueuedHangups(form);
    if (!messenger->PlaySayXS(fromBus(String), false)) SetError("Failed to speak text");
}

void TDovrinCOMImpl::RecordMessage(const QString& WaveFile, qint32 MaxTime,
                                   qint32 SilenceDetection) {
    TMainForm& form = AutomationForm();
    TMailBoxIOForm* messenger = form.Call().State().Messenger;
    if (!messenger) return SetError("Failed to record");
    // A call that is gone has nothing to record.
    if (!connectedCall(form)) return SetError("Not connected");
    // Only into the messages folder: a client names a file there, never any file of the user,
    // and never one that is there already (another call's message).
    const std::string path = messagePathOf(form, fromBus(WaveFile));
    // symlink_status looks at the entry itself, so even a link whose target is gone counts as
    // existing and is not written through. The empty path, messagePathOf's refusal, is tested
    // before the disk is asked.
    std::error_code ec;
    if (path.empty() || fs::exists(fs::symlink_status(path, ec))) return SetError("Failed to record");
    // Whatever the messenger is playing is stopped before it starts to record. SilenceDetection is
    // a plain switch: any value but 0 turns it on.
    messenger->StopAudio();
    if (!messenger->RecordMessage(path, MaxTime, SilenceDetection != 0))
        SetError("Failed to record");
}

void TDovrinCOMImpl::StopPlayingOrRecording() {
    TMainForm& form = AutomationForm();
    // Sound can come from Player (waves and beeps) or from the messenger (speech and recordings),
    // so both are stopped. With nothing running the call succeeds quietly.
    removeQueuedHangups(form);
    if (Player) Player->Stop();
    if (form.Call().State().Messenger) form.Call().State().Messenger->StopAudio();
}

// The greeting text is the main window's, kept with it; nothing else reads it.
constexpr const char* kGreetingProperty = "dovrinAutomationGreeting";

// A greeting that was never set is an invalid QVariant, which toString turns into an empty text.
QString TDovrinCOMImpl::get_Greeting() {
    return AutomationForm().property(kGreetingProperty).toString();
}

void TDovrinCOMImpl::put_Greeting(const QString& value) {
    char text[261] = {};
    // At most 260 bytes are kept, with the 261st for the terminating zero, so a long greeting
    // reads back shorter than it was set.
    CopyBstrToBuffer(value, text, 260);
    AutomationForm().setProperty(kGreetingProperty, toBus(text));
}

// =============================================================================================
// The program

QString TDovrinCOMImpl::get_Version() {
    return toBus(platform::safeFormat("%d.%d.%d", platform::kVersionMajor,
                                      platform::kVersionMinor, platform::kVersionRelease));
}

QString TDovrinCOMImpl::Command(const QString& Value) {
    // The comparison ignores case, so "Get Debug Log" works too. Any other command gives an empty
    // text and sets no error.
    if (!CTString::EqualsNoCase(fromBus(Value), "get debug log")) return {};
    TMainForm& form = AutomationForm();
    const std::string folder = form.ProgramFolder() + "LOGS";
    std::error_code ec;
    // The folder is made so that the returned path has a place to be, but the log file itself is
    // not created or looked for. "LOGS" is appended without a separator, so ProgramFolder has to
    // end with one.
    fs::create_directories(platform::diskPath(folder), ec);
    return toBus(folder + "/Debug.log");
}

// =============================================================================================

void BindLineMembers(std::map<QString, platform::automation::Member>& m) {
    // The keys are the names clients call, so renaming one breaks them. A property that can be
    // written has two entries, the plain name for reading and the same name with "Set" in front
    // for writing.
    m["ConnectedToModem"] = bind(&TDovrinCOMImpl::get_ConnectedToModem);
    m["SetConnectedToModem"] = bind(&TDovrinCOMImpl::put_ConnectedToModem);
    m["CallConnected"] = bind(&TDovrinCOMImpl::get_CallConnected);
    m["Status"] = bind(&TDovrinCOMImpl::get_Status);
    m["Answer"] = bind(&TDovrinCOMImpl::Answer);
    m["Hangup"] = bind(&TDovrinCOMImpl::Hangup);
    m["ModemCount"] = bind(&TDovrinCOMImpl::get_ModemCount);
    m["GetModemName"] = bind(&TDovrinCOMImpl::GetModemName);
    m["Modem"] = bind(&TDovrinCOMImpl::get_Modem);
    m["SetModem"] = bind(&TDovrinCOMImpl::put_Modem);
    m["SpeakerPhoneOn"] = bind(&TDovrinCOMImpl::get_SpeakerPhoneOn);
    m["SetSpeakerPhoneOn"] = bind(&TDovrinCOMImpl::put_SpeakerPhoneOn);
    m["DialDigits"] = bind(&TDovrinCOMImpl::DialDigits);
    m["Handle"] = bind(&TDovrinCOMImpl::get_Handle);
    m["AnswerOnRing"] = bind(&TDovrinCOMImpl::get_AnswerOnRing);
    m["SetAnswerOnRing"] = bind(&TDovrinCOMImpl::put_AnswerOnRing);
    m["LastCallersName"] = bind(&TDovrinCOMImpl::get_LastCallersName);
    m["LastCallersNumber"] = bind(&TDovrinCOMImpl::get_LastCallersNumber);
    m["RingNumber"] = bind(&TDovrinCOMImpl::get_RingNumber);
    m["GotCallerID"] = bind(&TDovrinCOMImpl::get_GotCallerID);
    m["PlayWave"] = bind(&TDovrinCOMImpl::PlayWave);
    m["PlayBeep"] = bind(&TDovrinCOMImpl::PlayBeep);
    m["SpeakText"] = bind(&TDovrinCOMImpl::SpeakText);
    m["RecordMessage"] = bind(&TDovrinCOMImpl::RecordMessage);
    m["StopPlayingOrRecording"] = bind(&TDovrinCOMImpl::StopPlayingOrRecording);
    m["Greeting"] = bind(&TDovrinCOMImpl::get_Greeting);
    m["SetGreeting"] = bind(&TDovrinCOMImpl::put_Greeting);
    m["Version"] = bind(&TDovrinCOMImpl::get_Version);
    m["Command"] = bind(&TDovrinCOMImpl::Command);
}
