// Faxes over whole calls on the simulated line: the caller's fax machine sends into the
// messenger's fax receive window, and the send window sends to a fax machine at the far end.

#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/messengerseams.h"
#include "notify/rxfaxform.h"
#include "platform/fax/tiffpages.h"
#include "platform/paths.h"
#include "platform/tapi/farfax.h"
#include "tests/e2e/messengertest.h"

#include <QDir>
#include <QProcess>

#include <filesystem>

namespace {

constexpr const char* kMain = "5B00A01";
namespace fs = std::filesystem;

std::string writeFax(const std::string& path, int pages) {
    platform::fax::TiffFaxWriter w;
    std::string error;
    EXPECT_TRUE(w.open(path, error)) << error;
    for (int i = 0; i < pages; ++i) {
        platform::fax::FaxPage p;
        p.resize(platform::fax::kFaxWidth, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 200 * (i + 1); ++x)
                if ((y / 10) % 2) p.setBlack(x, y);
        EXPECT_TRUE(w.addPage(p, error)) << error;
    }
    w.close();
    return path;
}

std::string tiffinfo(const std::string& file) {
    QProcess p;
    p.start("tiffinfo", {QString::fromStdString(file)});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().toStdString();
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class ReceiveFaxCall : public MessengerCallTest {
protected:
    void SetUp() override {
        MessengerCallTest::SetUp();
        useSpeech(false);
        writeGreeting("main.wav", 600);
        makeRig("calls.xml");
        rig().Seams.set(&MailboxHooks::rxFaxForm, [] { return MakeRXFaxWindow(); });
        CMailBoxNode& m = *rig().Mailbox(kMain);
        m.GreetingFlags = kGreetReceiveFax;
        m.OtherFlags |= kMbAcceptsFax;
    }
    void TearDown() override {
        freeRig();
        MessengerCallTest::TearDown();
    }
};

TEST_F(ReceiveFaxCall, TheCallersMachineSendsTwoPages) {
    far().sendFax(writeFax(homePath("two.tif"), 2));
    answerCall();
    ASSERT_FALSE(HasFatalFailure());
    runUntilClosed();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(far().faxResult().code, 0) << far().faxResult().text;
    ASSERT_EQ(count(MailBoxIOEvent::MessageTaken), 1u);
    const auto& taken = first(MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(taken.record.Kind, kRxFax);
    EXPECT_EQ(taken.record.FaxPages, 2);
    EXPECT_EQ(taken.record.FaxFailed, 0);
    const std::string file = platform::diskPath(messageFile(taken));
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(homePath("Messages")));
    const std::string info = tiffinfo(file);
    EXPECT_EQ(occurrences(info, "Image Width: 1728"), 2) << info;
    traceOnFailure();
}

TEST_F(ReceiveFaxCall, AHostileCallerNameKeepsTheBackupInItsFolder) {
    const std::string backup = homePath("Backup");
    QDir().mkpath(QString::fromStdString(backup));
    CRegistry settings = profileSettings();
    settings.WriteString("MSGBackup", "1");
    settings.WriteString("MSGBackupDir", backup);
    settings.WriteString("RXFaxCloseDelay", "1000");
    far().sendFax(writeFax(homePath("one.tif"), 1));
    answerCall("7135551212", "../../x");
    ASSERT_FALSE(HasFatalFailure());
    runUntilClosed();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(fs::exists(backup + "/x.tif"));
    EXPECT_FALSE(fs::exists(homePath("x.tif")));
    EXPECT_FALSE(fs::exists(fs::path(home()).parent_path() / "x.tif"));
    traceOnFailure();
}

} // namespace
