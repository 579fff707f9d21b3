// The main window's TFTP access server and its handlers.

#include "app/tftpaccess.h"

#include "app/mainform.h"

#include "foundation/core/log.h"
#include "foundation/core/notes.h"
#include "foundation/gui/twindow.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"

#include <QLocale>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Only these folders of the data folder are shared, whatever a peer asks for.
const std::vector<std::string>& sharedFolders() {
    static const std::vector<std::string> folders{"Messages", "Greetings"};
    return folders;
}

std::string refusal(const std::string& name, const std::string& why) {
    return why.empty() ? name : name + " (" + why + ")";
}

// The largest message the mailboxes allow, as the line records it (8000 Hz, 16-bit mono), with
// room for the wave header: a peer's write of more is no file of ours.
qint64 largestMessageBytes(const CMailBoxNodes* boxes) {
    // Starting from 0 lets a missing list, an empty one and one whose limits are all 0 or less end
    // in the same fallback below.
    std::int64_t seconds = 0;
    for (int i = 0; boxes && i < boxes->Count(); ++i)
        if (const CMailBoxNode* box = boxes->Items(i))
            seconds = std::max<std::int64_t>(seconds, box->MaxRecord);
    if (seconds <= 0) seconds = 240; // a new mailbox's limit
    // The 64-bit type of seconds keeps the product from overflowing an int. Limits of 60 and 300 s
    // give 300 * 16000 + 4096 = 4804096 bytes; the fallback gives 3844096.
    return seconds * 8000 * 2 + 4096;
}

} // namespace

TftpAccessServer::TftpAccessServer(TMainForm& window) : window_(window) {}

// The server object stays, so Server() still returns it and applyTftpServer can start it again.
void TftpAccessServer::Stop() {
    if (IdTrivialFTPServer1) IdTrivialFTPServer1->stop();
}

// May run while the server is up: Logging is atomic because the listener thread reads it in
// tftpLog.
void TftpAccessServer::RefreshTftpLogging() {
    CLog* log = CLog::ProcessLog();
    if (tftpAccess_) tftpAccess_->Logging = log && log->Enabled();
}

void TftpAccessServer::applyTftpServer() {
    const int port = window_.Setup().ReadInt("AXPort", "69");
    const bool on = window_.Setup().ReadInt("AXGet", "0") != 0;
    if (!on) {
        if (IdTrivialFTPServer1) IdTrivialFTPServer1->stop();
        // Forgetting the last failure lets the same text reach the status line again if the server
        // is switched off and on.
        tftpFailureShown_.clear();
        return;
    }
    platform::TftpLimits limits;
    TMailBoxForm* mailboxes = window_.MailBoxForm();
    limits.writeBytes = largestMessageBytes(mailboxes ? mailboxes->MailBoxes() : nullptr);
    // Already listening on the wanted port: only the limits and the log switch are renewed,
    // without a restart. A new address or timing from SetAddress or SetTiming therefore waits for
    // the next real start.
    if (IdTrivialFTPServer1 && IdTrivialFTPServer1->active() &&
        IdTrivialFTPServer1->port() == port) {
        IdTrivialFTPServer1->setLimits(limits);
        RefreshTftpLogging();
        return;
    }
    if (!IdTrivialFTPServer1) IdTrivialFTPServer1 = std::make_unique<platform::TftpServer>();
    // The listener thread must have ended before tftpAccess_ is replaced below, since its handlers
    // use that object without a lock.
    IdTrivialFTPServer1->stop();
    IdTrivialFTPServer1->setLimits(limits);
    // Nothing of the handlers' changes while the server runs: made anew for each start.
    tftpAccess_ = std::make_unique<TftpAccess>();
    tftpAccess_->Folder = window_.ProgramFolder();
    tftpAccess_->Setup.SetProfile(window_.Profile());
    RefreshTftpLogging();

    std::string why;
    bool started = false;
    // Checked before the cast to quint16, which would wrap: 65605 would become port 69.
    if (port <= 0 || port > 65535) {
        why = "not a port number";
    } else {
        platform::TftpEvents events;
        events.readFile = [this](std::string& name, const std::string&, bool& grant,
                                 platform::UniqueFd& file) {
            IdTrivialFTPServer1ReadFile(name, grant, file);
        };
        events.writeFile = [this](std::string& name, const std::string&, bool& grant,
                                  platform::TftpWriteTarget& target) {
            IdTrivialFTPServer1WriteFile(name, grant, target);
        };
        events.status = [this](const std::string& text) { IdTrivialFTPServer1Status(text); };
        events.udpRead = [this] { IdTrivialFTPServer1UDPRead(); };
        events.transferComplete = [this] { IdTrivialFTPServer1TransferComplete(); };
        IdTrivialFTPServer1->setEvents(std::move(events));
        IdTrivialFTPServer1->setTiming(TftpTiming);
        started = IdTrivialFTPServer1->start(TftpAddress, static_cast<quint16>(port), &why);
        if (!started && port < 1024)
            why += "; ports below 1024 need the right to bind them (cap_net_bind_service)";
    }
    if (started) {
        tftpFailureShown_.clear();
        window_.Log("TFTP server on port " + std::to_string(port));
        return;
    }
    const std::string text = "The TFTP server cannot use port " + std::to_string(port) + ": " + why;
    WriteDebugLine("MAIN: " + text);
    // Each failed attempt is logged, but the status line shows a given text once. Port and reason
    // are part of the text, so another port or another cause is shown anew.
    if (tftpFailureShown_ != text) {
        tftpFailureShown_ = text;
        window_.SetStatus(text);
    }
}

void TftpAccessServer::tftpLog(const std::string& text) {
    // There is no tftpAccess_ until the server is first applied with access switched on.
    if (!tftpAccess_ || !tftpAccess_->Logging) return;
    // Names come from the network: a control character in one never starts a line of its own.
    std::string line = text;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and turn into
    // '?', spoiling UTF-8 names. "a\nb" becomes "a?b".
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    WriteDebugLine("MAIN: " + line);
}

// Grants a read only once the file is open. On refusal the name and the descriptor stay as they
// came in.
void TftpAccessServer::IdTrivialFTPServer1ReadFile(std::string& fileName, bool& grant,
                                                   platform::UniqueFd& file) {
    grant = false;
    const std::string requested = fileName;
    // Asked again for each request, through the handlers' own store rather than the window's.
    if (tftpAccess_->Setup.ReadInt("AXGet", "0") == 0) {
        tftpLog("AX Refuse read: " + requested);
        return;
    }
    const platform::ConfinedName name = platform::parseConfinedName(requested, sharedFolders());
    std::string why = name.error;
    platform::UniqueFd opened;
    // A name that fails to parse leaves the descriptor empty, so bad names and failed opens share
    // the refusal below, each with its own reason.
    if (name.ok()) opened = platform::openConfinedRead(tftpAccess_->Folder, name, &why);
    if (!opened) {
        tftpLog("AX NO access: " + refusal(requested, why));
        return;
    }
    tftpLog("AX File request: " + requested);
    fileName = tftpAccess_->Folder + name.relative();
    // The server gets the descriptor itself and owns it from here, so the file needn't be looked
    // up by path again.
    file = std::move(opened);
    grant = true;
}

// Follows the same steps as the read, but opens the parent folder instead of the file, leaving the
// creation of the file to the server. AXModify alone is not enough for writes: applyTftpServer
// runs the server only while AXGet is on.
void TftpAccessServer::IdTrivialFTPServer1WriteFile(std::string& fileName, bool& grant,
                                                    platform::TftpWriteTarget& target) {
    grant = false;
    const std::string requested = fileName;
    if (tftpAccess_->Setup.ReadInt("AXModify", "0") == 0) {
        tftpLog("AX Refuse write: " + requested);
        return;
    }
    const platform::ConfinedName name = platform::parseConfinedName(requested, sharedFolders());
    std::string why = name.error;
    platform::UniqueFd folder;
    if (name.ok()) folder = platform::openConfinedParent(tftpAccess_->Folder, name, &why);
    if (!folder) {
        tftpLog("AX Refuse write: " + refusal(requested, why));
        return;
    }
    fileName = tftpAccess_->Folder + name.relative();
    tftpLog("AX write request: " + fileName);
    target.folder = std::move(folder);
    // Just the last part of the name, to be taken relative to the folder descriptor; fileName
    // holds the full path.
    target.fileName = name.parts.back();
    grant = true;
}

// Going through tftpLog gives the server's own texts the same switch and the same
// control-character filter as the requests.
void TftpAccessServer::IdTrivialFTPServer1Status(const std::string& text) {
    tftpLog(text);
}

void TftpAccessServer::IdTrivialFTPServer1UDPRead() {
    tftpLog("read");
}

void TftpAccessServer::IdTrivialFTPServer1TransferComplete() {
    tftpLog("transfer done");
}
