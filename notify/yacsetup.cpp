/*
 * Keeps the YAC settings, converts them to and from their stored text and sends messages with
 * them. CYacSetup stores a list of names and values as hex in a registry value, and Broadcast
 * hands a copy to CMessageToYac. That sends either to one server on this machine, waiting for the
 * result, or to each listener through a sender thread of its own, reporting when the last has
 * ended. The functions at the end combine loading, changing the message, and sending or writing
 * the text.
 */
#include "notify/yacsetup.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/core/stringliststore.h"
#include "notify/tcpipthread.h"
#include "notify/yacsetupform.h"
#include "platform/clock.h"
#include "platform/safeformat.h"
#include "platform/utf8.h"

#include <QDialog>

#include <memory>

namespace {

constexpr const char* kSubKey = "Default";

CRegistry settingsKey() {
    CRegistry reg;
    reg.SetSubKey(kSubKey);
    return reg;
}

// A call note of the notes table filled with the text, into the debug log.
void callNote(int n, const std::string& text) {
    CINIFile table("notes.ini");
    table.SetSection("TMainForm");
    AddCallNote(n, platform::safeFormat(table.ReadNumbered(n), text));
}

// Every kind of line break as a blank: a message must stay on its one line of the stored text.
std::string oneLine(const std::string& text) {
    // Pairs go first so that "a\r\nb" gets one blank, not two.
    std::string out = CTString::ReplaceAll(text, "\r\n", " ");
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

bool isBlank(const std::string& line) {
    return CTString::Trim(line).empty();
}

// The text names a registry value, not settings.
bool isValueName(const std::string& text) {
    // Hex text has no "Y", and a list of settings has "=" or line breaks, so neither is taken for
    // a name. An empty text is not a name either and is read as settings.
    return text.find("Yac") != std::string::npos && text.find('=') == std::string::npos &&
           text.find_first_of("\r\n") == std::string::npos;
}

// What the listeners' senders of one broadcast share on the UI thread.
struct ListenerRun {
    int pending = 0;
    bool anyTook = false;
    std::string failures;
    CMessageToYac::ListenersDone done;
};

} // namespace

// --- CYacSetup -----------------------------------------------------------------------------

CYacSetup::CYacSetup(const std::string& text) {
    if (isValueName(text))
        Load(text);
    else
        FromText(text);
}

void CYacSetup::Load(const std::string& valueName) {
    // FromText leaves ValueName alone, so a later Save writes back to the value that was read.
    ValueName = valueName;
    FromText(settingsKey().ReadString(valueName));
}

void CYacSetup::Save() {
    // Settings that came from a text have no registry value to go to.
    if (ValueName.empty()) return;
    settingsKey().WriteString(ValueName, ToText());
}

// Not const: blank hosts are removed from Listeners itself, not just left out of the text. Hosts
// "h1" and "h2" are written as "h1;h2;".
std::string CYacSetup::ToText() {
    std::erase_if(Listeners, isBlank);
    std::string hosts;
    for (const std::string& host : Listeners)
        hosts += host + ";";
    CStringListStore list;
    list.SetValue("USE", Use ? "1" : "0");
    list.SetValue("SERVER", UseServer ? "1" : "0");
    list.SetValue("PORT", std::to_string(Port));
    list.SetValue("MSG", oneLine(Message));
    list.SetValue("IP", hosts);
    return CTString::TextToHex(list.GetText());
}

void CYacSetup::FromText(const std::string& text) {
    // Hex never contains "<", so that character marks a plain list. A plain list without it is
    // decoded as hex and not recognised.
    const CStringListStore list(text.find('<') != std::string::npos ? text
                                                                    : CTString::HexToText(text));
    // Names missing from the text turn Use off and the server way on. The port keeps the value
    // this object already had, so reading into a used object can carry an old port over.
    Use = list.ReadInt("USE", 0) != 0;
    UseServer = list.ReadInt("SERVER", 1) != 0;
    Port = list.ReadInt("PORT", Port);
    Message = list.ReadString("MSG", "");
    Listeners.clear();
    const std::string hosts = list.GetValue("IP");
    std::size_t from = 0;
    // "h1;h2;" gives two hosts, with no empty one after the last semicolon. "a;;b" does give an
    // empty host in the middle, which ToText drops and SendToListeners skips.
    while (from < hosts.size()) {
        std::size_t end = hosts.find(';', from);
        if (end == std::string::npos) end = hosts.size();
        Listeners.push_back(hosts.substr(from, end - from));
        from = end + 1;
    }
}

bool CYacSetup::Edit(const std::string& defaultMessage, QWidget* owner) {
    auto* form = new TTYacSetupForm(owner);
    // The dialog edits a copy, so cancelling leaves this object unchanged.
    form->Setup.FromText(ToText());
    form->DefaultMessage = defaultMessage;
    const int result = form->ShowModal();
    const bool ok = result == QDialog::Accepted;
    if (ok) {
        const std::string name = ValueName;
        FromText(form->Setup.ToText());
        ValueName = name;
        Save();
    }
    return ok;
}

// The result means different things. With the server way it tells whether the message was sent;
// with listeners, true only says that the senders were started or that there was nobody to send
// to, and the log note follows when the last one ends.
bool CYacSetup::Broadcast() {
    CMessageToYac sender;
    sender.Setup.FromText(ToText());
    if (UseServer) {
        const bool ok = sender.Send(Message);
        if (ok)
            callNote(326, Message);
        else
            callNote(327, sender.ErrorText);
        return ok;
    }
    // The callback can run after this object is gone, so it takes its own copy of the message.
    const std::string message = Message;
    return sender.Send(message, [message](bool anyTook, const std::string& failures) {
        if (anyTook)
            callNote(326, message);
        else
            callNote(327, failures);
    });
}

// --- CMessageToYac -------------------------------------------------------------------------

bool CMessageToYac::Send(const std::string& text, ListenersDone done) {
    // A port the settings got wrong would otherwise reach another port after the cut to 16 bits.
    if (Setup.Port < 1 || Setup.Port > 65535) {
        // Port 65537, for example, would turn into port 1. The refusal goes to the callback as
        // well, before Send returns.
        ErrorText = platform::safeFormat("The port %d is no TCP port (1 to 65535).", Setup.Port);
        if (ShowResults) ShowPlainBox(ErrorText, "", kBoxSystemModal);
        if (done) done(false, ErrorText);
        return false;
    }
    if (Setup.UseServer) {
        const bool ok = SendToYacWindow(text);
        if (done) done(ok, ok ? std::string() : ErrorText);
        return ok;
    }
    return SendToListeners(text, std::move(done));
}

bool CMessageToYac::SendToYacWindow(const std::string& text) {
    try {
        // The limit counts bytes, not characters, and a text of exactly kServerLimit bytes is
        // already too long.
        if (text.size() >= kServerLimit) {
            ErrorText = "Message too long";
            return false;
        }
        auto sender = std::make_shared<CTCPIPThread>();
        sender->Host = "127.0.0.1";
        sender->Port = static_cast<std::uint16_t>(Setup.Port);
        sender->Message = std::string(platform::utf8::cut(text, kServerLimit - 1));
        // The signal must be in place before Start, or the sender would have nothing to set when
        // it ends.
        sender->Finished = std::make_shared<platform::Signal>(true);
        const auto finished = sender->Finished;
        CTCPIPThread::Start(sender);
        // Succeeded is asked only once the signal has come, so the result of a sender still at
        // work is not read. A time-out and a failed connection give the same error.
        if (!platform::clock().waitSignal(*finished, kServerWaitMs) || !sender->Succeeded()) {
            ErrorText = "Can't find YACMainWindow";
            return false;
        }
        return true;
    } catch (...) {
        ErrorText = "Critical error during SendMessage.";
        return false;
    }
}

bool CMessageToYac::SendToListeners(const std::string& text, ListenersDone done) {
    // Shared by the callbacks of all senders, so it lives until the last of them lets go of it.
    auto run = std::make_shared<ListenerRun>();
    run->done = std::move(done);
    std::vector<std::shared_ptr<CTCPIPThread>> started;
    for (const std::string& host : Setup.Listeners) {
        if (isBlank(host)) continue;
        auto sender = std::make_shared<CTCPIPThread>();
        sender->Host = host;
        sender->Port = static_cast<std::uint16_t>(Setup.Port);
        sender->Message = text;
        sender->ShowResult = ShowResults;
        // Captures only the shared run and not this object, which may be destroyed while the
        // senders work, as the local sender in Broadcast is.
        sender->OnDone = [run](CTCPIPThread* thread, void*, bool ok) {
            if (ok) {
                run->anyTook = true;
            } else {
                // Two failures read as "h1": reason; "h2": reason, in the order in which the
                // senders ended.
                if (!run->failures.empty()) run->failures += "; ";
                run->failures += "\"" + thread->Host + "\": " + thread->ErrorText;
            }
            // The last sender to end makes the one report. It can name failures even though
            // another listener took the message.
            if (--run->pending == 0 && run->done) run->done(run->anyTook, run->failures);
        };
        started.push_back(std::move(sender));
    }
    if (started.empty()) {
        // Nothing to send counts as sent; the note says nobody took it.
        if (run->done) run->done(false, "No listener to send to");
        return true;
    }
    // The full count has to stand before the first start. Counted up along the way, an early
    // finisher could bring it to 0 and report while others were still to come.
    run->pending = int(started.size());
    for (auto& sender : started)
        CTCPIPThread::Start(std::move(sender));
    return true;
}

// --- Entry points ----------------------------------------------------------------------------

bool EditYacSetup(const std::string& valueName, const std::string& defaultMessage, QWidget* owner) {
    // Loading by name sets ValueName, without which the dialog's accepted changes would not be
    // saved.
    CYacSetup setup;
    setup.Load(valueName);
    return setup.Edit(defaultMessage, owner);
}

bool BroadcastYac(const std::string& settings,
                  const std::function<std::string(const std::string&)>& expand) {
    CYacSetup setup(settings);
    // Only this copy's message is expanded; the settings passed in and a registry value they may
    // name keep the template.
    if (expand) setup.Message = expand(setup.Message);
    return setup.Broadcast();
}

bool BroadcastYacMessage(const std::string& settings, const std::string& message) {
    CYacSetup setup(settings);
    setup.Message = message;
    return setup.Broadcast();
}

// The result is hex even for settings given as a plain list. ToText puts the message on one line,
// so line breaks in it cannot add other settings.
std::string YacSettingsWithMessage(const std::string& settings, const std::string& message) {
    CYacSetup setup(settings);
    setup.Message = message;
    return setup.ToText();
}
