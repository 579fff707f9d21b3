// The main window's TFTP access server against the stock client (tftp-hpa), and its running
// settings.

#include "app/mainform.h"
#include "app/profile.h"
#include "app/tftpaccess.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxnotify.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playorsayque.h"
#include "tests/support/callrig.h"

#include <QLabel>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A port of 127.0.0.1 that is free now.
quint16 freePort() {
    // Binding to port 0 lets the system choose. The socket closes on return, so the port is free
    // but not reserved, and another program could still take it.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The bind fails while someone holds the port, which shows from outside whether the server is
// listening. The probe gives the port back at once.
bool portFree(quint16 port) {
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, port);
}

} // namespace

// Runs the real main window on a simulated modem, with its server on the loopback address. Tests
// write settings first and then call InitApp(), which puts them into effect.
class TftpWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The working directory belongs to the whole process, so it is put back for the next test.
        cwd_ = fs::current_path();
        sim_ = std::make_unique<platform::tapi::SimModem>();
        // The provider and a fresh program state must be there before the window is built at the
        // end of this method.
        platform::tapi::setProvider(sim_.get());
        Program() = ProgramState();
        Program().Profile = "Default";
        MainFormHooks hooks;
        // The hooks stand in for two steps of InitApp() and note their order; the first can also
        // be made to throw.
        hooks.EnsureFaxViewers = [this](TMainForm&) {
            steps.push_back("EnsureFaxViewers");
            if (throwInFaxViewers) throw std::runtime_error("fax viewer");
        };
        hooks.StartBackupManager = [this](TMainForm&) { steps.push_back("StartBackupManager"); };
        // The folders that clients may reach. Whatever lies directly in the home folder is outside
        // them.
        fs::create_directories(homePath("Messages"));
        fs::create_directories(homePath("Greetings"));
        form_ = std::make_unique<TMainForm>(hooks);
        // Set before InitApp() starts the server, so it listens where freePort() and portFree()
        // look.
        form_->Tftp().SetAddress(QHostAddress::LocalHost);
        form_->Tftp().SetTiming({300, 3});
        port_ = freePort();
        set("AXPort", std::to_string(port_));
    }
    void TearDown() override {
        // The window goes first, while the provider and the modem it was built on still exist; the
        // provider pointer is then cleared before the modem is freed.
        form_.reset();
        CallRig::FreeDeferred();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        sim_.reset();
        Program() = ProgramState();
        fs::current_path(cwd_);
        GuiTest::TearDown();
    }

    // A value of the profile, written behind the window's back.
    static void set(const std::string& name, const std::string& value) {
        // Goes to the same profile the window uses, but nothing tells the window. A change shows
        // only when the program reads the value again.
        CRegSetup s;
        s.SetProfile("Default");
        s.WriteString(name, value);
    }

    // Runs the stock client to the end; the window's thread waits without dispatching.
    std::string tftp(const std::string& mode, const std::string& command, const std::string& remote,
                     const std::string& local) {
        // The names stand in single quotes so that the shell leaves backslashes alone; they must
        // not hold a single quote themselves. For "put" the local file comes first, so callers
        // pass it as "remote". Errors are joined to the output because the tests look for their
        // codes there.
        const std::string line = "tftp -m " + mode + " 127.0.0.1 " + std::to_string(port_) +
                                 " -c " + command + " '" + remote + "' '" + local + "' 2>&1";
        std::FILE* p = ::popen(line.c_str(), "r");
        if (!p) return "popen failed";
        std::string out;
        char buf[512];
        // Reads until the client closes its output, which keeps this thread busy for the whole
        // transfer. The server therefore has to answer without help from the window's event loop.
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
        // The client's exit status is not passed on; callers judge by this text and by the files.
        return out;
    }

    std::filesystem::path cwd_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<TMainForm> form_;
    quint16 port_ = 0;
    // The hooks that ran, in order; cleared before each InitApp() of the table test.
    std::vector<std::string> steps;
    bool throwInFaxViewers = false;
};

using TftpPeer = TftpWindowTest;
using InitApp = TftpWindowTest;

TEST_F(TftpPeer, TheStockClientGetsAndPutsOnlyBelowTheSharedFoldersAsTheSettingsSay) {
    // At TFTP's usual 512 bytes a block this is 136 full blocks and one of 368, so the transfer
    // has to go through many acknowledgements.
    std::string wave(70000, '\0');
    // 13 is odd, so each run of 256 bytes holds every byte value once. Line ends and zeros are
    // among them, and any text conversion in binary mode would show.
    for (std::size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<char>(i * 13);
    writeFileText(homePath("Messages/a.wav"), wave);
    writeFileText(homePath("Greetings/notes.txt"), "one\ntwo\n\nthree\n");
    writeFileText(homePath("Contacts.xml"), "<contacts/>");
    set("AXGet", "1");
    form_->InitApp();
    ASSERT_TRUE(form_->Tftp().Server() && form_->Tftp().Server()->active());
    const std::string local = homePath("local");

    // Every client run below blocks this thread (the window's) without dispatching.
    std::string out = tftp("binary", "get", "Messages/a.wav", local);
    EXPECT_EQ(readFileText(local), wave) << out;
    // Small letters and a backslash still find Greetings/notes.txt. Line ends travel as CR LF in
    // this mode and the client turns them back, so the text must come out unchanged.
    out = tftp("netascii", "get", "greetings\\notes.txt", local);
    EXPECT_EQ(readFileText(local), "one\ntwo\n\nthree\n") << out;
    EXPECT_NE(logText().find("AX File request: greetings\\notes.txt"), std::string::npos);

    out = tftp("binary", "get", "Contacts.xml", local);
    // The file exists, yet the client is told "file not found", the same as for a name that is not
    // there.
    EXPECT_NE(out.find("Error code 1"), std::string::npos) << out;
    EXPECT_NE(logText().find("AX NO access: Contacts.xml"), std::string::npos);
    // The name starts with a shared folder but leads out of it, so looking at its beginning alone
    // would not be enough.
    out = tftp("binary", "get", "Messages/../Contacts.xml", local);
    EXPECT_NE(out.find("Error code 1"), std::string::npos) << out;
    // A name with a line break in it (which the stock client cannot send) stays on its line of
    // the log.
    {
        QUdpSocket raw;
        ASSERT_TRUE(raw.bind(QHostAddress::LocalHost, 0));
        // A read request: opcode 1, the name, a zero, the mode, a zero. The length is given
        // because the text has zeros in it: 2 + 24 + 1 + 5 + 1 = 33.
        const QByteArray request("\0\1Messages/x\r\nMAIN: forged\0octet\0", 33);
        raw.writeDatagram(request, QHostAddress::LocalHost, port_);
        ASSERT_TRUE(raw.waitForReadyRead(5000));
        const QByteArray reply = raw.receiveDatagram().data();
        // Opcode 5 is an error packet, here again with code 1.
        EXPECT_EQ(reply.left(4), QByteArray("\0\5\0\1", 4));
        // CR and LF each become a question mark, so the name cannot begin a log line of its own.
        EXPECT_NE(logText().find("AX NO access: Messages/x??MAIN: forged"), std::string::npos);
        EXPECT_EQ(logText().find("\nMAIN: forged"), std::string::npos);
    }

    // Writes: refused while "AXModify" is 0; a change counts at the next request.
    const std::string upload(1500, 'u');
    // Two full blocks of 512 bytes and one of 476. It replaces what the last read left in the
    // local file.
    writeFileText(local, upload);
    out = tftp("binary", "put", local, "Messages/up.wav");
    EXPECT_NE(out.find("Error code 2"), std::string::npos) << out;
    EXPECT_NE(logText().find("AX Refuse write: Messages/up.wav"), std::string::npos);
    EXPECT_FALSE(fs::exists(homePath("Messages/up.wav")));
    set("AXModify", "1");
    // InitApp() is not called again: the server looks the setting up for each request.
    out = tftp("binary", "put", local, "Messages/up.wav");
    EXPECT_EQ(readFileText(homePath("Messages/up.wav")), upload) << out;
    EXPECT_NE(logText().find("AX write request: " + homePath("Messages/up.wav")),
              std::string::npos);
    // Leave to write does not widen the folders. The refusal is code 2 here, where a read outside
    // them gets code 1.
    out = tftp("binary", "put", local, "Contacts.xml");
    EXPECT_NE(out.find("Error code 2"), std::string::npos) << out;
    EXPECT_EQ(readFileText(homePath("Contacts.xml")), "<contacts/>");
    EXPECT_NE(logText().find("transfer done"), std::string::npos);

    // "AXGet" 0 in the registry: the next read is refused though the server still runs.
    set("AXGet", "0");
    out = tftp("binary", "get", "Messages/a.wav", local);
    EXPECT_NE(out.find("Error code 1"), std::string::npos) << out;
    // The log tells a read that is switched off ("Refuse read") from a name outside the folders
    // ("NO access"), though the client sees code 1 for both.
    EXPECT_NE(logText().find("AX Refuse read: Messages/a.wav"), std::string::npos);
}

TEST_F(TftpPeer, AFloodOfReadsLeavesANormalReadServedAndAWriteIsNoLongerThanTheLongestMessage) {
    writeFileText(homePath("Messages/a.wav"), std::string(3000, 'a'));
    set("AXGet", "1");
    set("AXModify", "1");
    form_->InitApp();
    ASSERT_TRUE(form_->Tftp().Server() && form_->Tftp().Server()->active());

    // 2000 read requests from another host of the loopback net, never acknowledged.
    std::vector<int> flood;
    // Each socket is bound to port 0 and so gets a port of its own, which makes 100 different
    // clients. Their address differs from that of the stock client, which comes from 127.0.0.1.
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        flood.push_back(fd);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 2 + 14 + 1 + 5 + 1 = 23 bytes, counted out because of the zeros inside.
    const std::string request("\0\1Messages/a.wav\0octet\0", 23);
    // 20 rounds over 100 sockets, so each client repeats the same request from the same port.
    for (int round = 0; round < 20; ++round)
        for (int fd : flood)
            ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);

    const std::string local = homePath("local");
    std::string out = tftp("binary", "get", "Messages/a.wav", local);
    EXPECT_EQ(readFileText(local), std::string(3000, 'a')) << out;
    // Closed only after the normal read. Until then the server's packets to them go unanswered;
    // closed ports would have the system reject them.
    for (int fd : flood)
        ::close(fd);

    // The longest message a mailbox records by default: 240 s at 8000 Hz, 16 bits.
    const std::size_t longest = 240 * 8000 * 2;
    writeFileText(local, std::string(longest, 'm'));
    out = tftp("binary", "put", local, "Messages/long.wav");
    EXPECT_EQ(fs::file_size(homePath("Messages/long.wav")), longest) << out;
    // 8192 bytes more is past what the server accepts, and the client gets code 3. The check after
    // it shows that the earlier upload keeps its size.
    writeFileText(local, std::string(longest + 8192, 'n'));
    out = tftp("binary", "put", local, "Messages/long.wav");
    EXPECT_NE(out.find("Error code 3"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(homePath("Messages/long.wav")), longest);
}

// All rows work on one window and one profile, so settings carry over from row to row and the
// order of the table matters.
TEST_F(InitApp, AppliesEachRunningSettingInItsOrder) {
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        // May be empty; it runs after the values are written and just before InitApp().
        std::function<void(TMainForm&)> before;
        std::function<void(TMainForm&)> check;
    };
    auto server = [](TMainForm& f) { return f.Tftp().Server(); };
    const quint16 moved = freePort();
    // Stays bound to the end of the test, so its port cannot be had by the server.
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress::LocalHost, 0));
    const std::string takenPort = std::to_string(taken.localPort());
    const Row rows[] = {
        {"AXGet 0: nothing listens",
         {{"AXGet", "0"}},
         {},
         [&](TMainForm& f) {
             // The server need not exist before it is first switched on. Later rows use it without
             // this check, since it stays there when stopped.
             EXPECT_FALSE(server(f) && server(f)->active());
             EXPECT_TRUE(portFree(port_));
         }},
        {"AXGet 1: the server listens on AXPort",
         {{"AXGet", "1"}},
         {},
         [&](TMainForm& f) {
             ASSERT_TRUE(server(f) && server(f)->active());
             EXPECT_EQ(server(f)->port(), port_);
             EXPECT_FALSE(portFree(port_));
         }},
        {"AXPort moved at the next call",
         {{"AXPort", std::to_string(moved)}},
         {},
         [&](TMainForm& f) {
             ASSERT_TRUE(server(f)->active());
             EXPECT_EQ(server(f)->port(), moved);
             // Moving must give up the old port, not just open the new one.
             EXPECT_TRUE(portFree(port_));
         }},
        {"a taken port is logged and shown",
         {{"AXPort", takenPort}},
         {},
         [&](TMainForm& f) {
             EXPECT_FALSE(server(f)->active());
             const std::string text = "The TFTP server cannot use port " + takenPort;
             EXPECT_EQ(countOf(logText(), text), 1u);
             EXPECT_NE(f.StatusText().toStdString().find(text), std::string::npos);
         }},
        {"... and shown only once",
         {},
         [](TMainForm& f) { f.SetStatus("ready"); },
         [&](TMainForm& f) {
             // The second failure is logged again, making two entries, but the status line is left
             // alone.
             EXPECT_EQ(countOf(logText(), "The TFTP server cannot use port " + takenPort), 2u);
             EXPECT_EQ(f.StatusText().toStdString(), "ready");
         }},
        {"AXGet 0 stops it",
         {{"AXGet", "0"}, {"AXPort", std::to_string(port_)}},
         {},
         [&](TMainForm& f) { EXPECT_FALSE(server(f)->active()); }},
        {"WhatHap 1 (default), AutoRec, AutoFax, CHDateFmt default",
         {},
         {},
         [&](TMainForm& f) {
             ASSERT_TRUE(f.Notes());
             EXPECT_TRUE(f.Notes()->SaveEnabled);
             EXPECT_EQ(f.Notifies()->Notes, f.Notes());
             EXPECT_FALSE(f.Call().State().AutoRecOn);
             EXPECT_FALSE(f.Call().State().AutoFaxOn);
             EXPECT_EQ(f.CallListDateFormat(), TMainForm::DefaultCallListDateFormat());
             // The expected default is built from the system's locale, so the test does not depend
             // on the language it runs under.
             const QLocale locale;
             EXPECT_EQ(f.CallListDateFormat(), (locale.dateFormat(QLocale::ShortFormat) + " " +
                                                locale.timeFormat(QLocale::LongFormat))
                                                   .toStdString());
         }},
        {"WhatHap 0, AutoRec 1, AutoFax 1, CHDateFmt set",
         {{"WhatHap", "0"}, {"AutoRec", "1"}, {"AutoFax", "1"}, {"CHDateFmt", "yyyy-MM-dd HH:mm"}},
         {},
         [&](TMainForm& f) {
             EXPECT_FALSE(f.Notes()->SaveEnabled);
             EXPECT_TRUE(f.Call().State().AutoRecOn);
             EXPECT_TRUE(f.Call().State().AutoFaxOn);
             EXPECT_EQ(f.CallListDateFormat(), "yyyy-MM-dd HH:mm");
         }},
        {"OnTop 1 before the window is shown leaves it hidden",
         {{"OnTop", "1"}},
         {},
         [&](TMainForm& f) {
             EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
             // Changing window flags hides a window in Qt, so a shown one has to be shown again.
             // This row checks that a hidden window is not brought up by that; the next two check
             // that a shown one stays visible.
             EXPECT_FALSE(f.isVisible());
         }},
        {"OnTop 0 on the shown window",
         {{"OnTop", "0"}},
         [](TMainForm& f) { f.show(); },
         [&](TMainForm& f) {
             EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint);
             EXPECT_TRUE(f.isVisible());
         }},
        {"OnTop 1 on the shown window",
         {{"OnTop", "1"}},
         {},
         [&](TMainForm& f) {
             EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
             EXPECT_TRUE(f.isVisible());
         }},
        {"OnTop 1 while minimised",
         {},
         [](TMainForm& f) { f.showMinimized(); },
         [&](TMainForm& f) { EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint); }},
        {"FView 1: no fax viewer; the backup manager last",
         {},
         {},
         [&](TMainForm&) { EXPECT_EQ(steps, std::vector<std::string>{"StartBackupManager"}); }},
        {"FView 5 prepares the fax viewer",
         {{"FView", "5"}},
         {},
         [&](TMainForm&) {
             // Both hooks in order: the viewers are prepared before the backup manager starts.
             EXPECT_EQ(steps, (std::vector<std::string>{"EnsureFaxViewers", "StartBackupManager"}));
         }},
        {"a step that throws ends the sequence",
         {},
         [&](TMainForm&) { throwInFaxViewers = true; },
         [&](TMainForm&) {
             // The backup manager is missing because the exception skipped it. InitApp() catches
             // it and leaves one log entry, so the loop goes on normally.
             EXPECT_EQ(steps, std::vector<std::string>{"EnsureFaxViewers"});
             EXPECT_EQ(countOf(logText(), "\t!EInitApp"), 1u);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const auto& [name, value] : r.values)
            set(name, value);
        // Without this the steps of earlier rows would add up, and the exact comparisons in the
        // last rows would fail.
        steps.clear();
        if (r.before) r.before(*form_);
        form_->InitApp();
        r.check(*form_);
    }
}
