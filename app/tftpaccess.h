#pragma once

// The main window's TFTP access server: it shares the data folder's "Messages" and "Greetings"
// with peers on the network, reading and writing as the settings allow. The window owns it
// (TMainForm::Tftp()) and applies it with the running settings.

#include "foundation/core/regsetup.h"
#include "platform/tftpserver.h"

#include <QHostAddress>

#include <atomic>
#include <memory>
#include <string>

class TMainForm;

class TftpAccessServer {
public:
    explicit TftpAccessServer(TMainForm& window);

    // Starts, restarts or stops the server as the settings say; Stop() joins its thread.
    void applyTftpServer();
    void Stop();
    // The debug log's switch as the server's handlers see it.
    void RefreshTftpLogging();
    // The address the server listens on (tests use 127.0.0.1) and its time-outs.
    void SetAddress(const QHostAddress& address) { TftpAddress = address; }
    void SetTiming(const platform::TftpTiming& timing) { TftpTiming = timing; }
    // The server, none before it was first started.
    platform::TftpServer* Server() const { return IdTrivialFTPServer1.get(); }

    // The server's handlers: they run on its listener thread, once per request, and use only
    // the data folder fixed at start, their own settings store and the debug log.
    void IdTrivialFTPServer1ReadFile(std::string& fileName, bool& grant, platform::UniqueFd& file);
    void IdTrivialFTPServer1WriteFile(std::string& fileName, bool& grant,
                                      platform::TftpWriteTarget& target);
    void IdTrivialFTPServer1Status(const std::string& text);
    void IdTrivialFTPServer1UDPRead();
    void IdTrivialFTPServer1TransferComplete();

private:
    // What the handlers use, fixed while the server runs.
    struct TftpAccess {
        std::string Folder; // the data folder, with a trailing "/"
        CRegSetup Setup;    // read on the listener thread only
        std::atomic<bool> Logging{false};
    };
    void tftpLog(const std::string& text);

    TMainForm& window_;
    QHostAddress TftpAddress{QHostAddress::Any};
    platform::TftpTiming TftpTiming;
    std::unique_ptr<TftpAccess> tftpAccess_;
    std::string tftpFailureShown_;
    // Declared last: it stops (joining its thread) before what its handlers use goes.
    std::unique_ptr<platform::TftpServer> IdTrivialFTPServer1;
};
