/*
 * Drives the YAC setup form through its widgets and checks both what it shows and what it leaves
 * in its Setup. The tests hand a CYacSetup to a form opened by the fixture, click or type, then
 * read back the widgets and the recorded message boxes; the last one goes through EditYacSetup and
 * the saved settings instead. Timed behaviour is stepped with a manual clock, while the test that
 * really sends a message pumps the event loop until it has arrived.
 */
#include "tests/support/tcpcollector.h"
#include "foundation/core/registry.h"
#include "foundation/testsupport/guitest.h"
#include "notify/tcpipthread.h"
#include "notify/yacsetup.h"
#include "notify/yacsetupform.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>

#include <memory>

namespace {

class YacSetupDialog : public GuiTest {
protected:
    void TearDown() override {
        // The form goes before JoinAll, so no click on it can start another sender while the
        // running ones are waited for.
        form_.reset();
        CTCPIPThread::JoinAll();
        GuiTest::TearDown();
    }
    // Setup and DefaultMessage are assigned before show() because the widgets are expected to be
    // filled from them once it returns. A second call destroys the earlier form, so its reference
    // must not be used afterwards.
    TTYacSetupForm& open(const CYacSetup& setup, const std::string& defaultMessage = "") {
        form_ = std::make_unique<TTYacSetupForm>();
        form_->Setup = setup;
        form_->DefaultMessage = defaultMessage;
        form_->show();
        return *form_;
    }
    std::unique_ptr<TTYacSetupForm> form_;
};

TEST_F(YacSetupDialog, EmptyListGetsLocalhostAndTheDefaultPort) {
    CYacSetup s;
    // Without listeners the given port is not kept either: the form shows 10629, not 999.
    s.Port = 999;
    TTYacSetupForm& f = open(s);
    EXPECT_EQ(f.PortEdit->text(), "10629");
    EXPECT_EQ(f.ListenersMemo->toPlainText(), "localhost");
    EXPECT_TRUE(f.TestButton->isEnabled());
    EXPECT_FALSE(f.MessageGroup->isVisible()) << "no default message was given";
    EXPECT_TRUE(f.Setup.Use);
}

TEST_F(YacSetupDialog, MessageGroupOnlyWithADefaultMessage) {
    CYacSetup s;
    s.Listeners = {"h1", "h2"};
    s.Port = 4000;
    TTYacSetupForm& f = open(s, "<name> rang");
    EXPECT_TRUE(f.MessageGroup->isVisible());
    EXPECT_EQ(f.MessageEdit->text(), "<name> rang") << "an empty message takes the default";
    EXPECT_EQ(f.ListenersMemo->toPlainText(), "h1\nh2");
    EXPECT_EQ(f.PortEdit->text(), "4000");
    f.MessageEdit->setText("mine");
    f.DefaultButton->click();
    EXPECT_EQ(f.MessageEdit->text(), "<name> rang");
}

TEST_F(YacSetupDialog, CheckBoxPairIsResyncedHalfASecondAfterAClick) {
    CYacSetup s;
    s.UseServer = false;
    TTYacSetupForm& f = open(s);
    EXPECT_FALSE(f.ServerCheck->isChecked());
    EXPECT_TRUE(f.DirectCheck->isChecked());

    f.ServerCheck->click();
    EXPECT_TRUE(f.ServerCheck->isChecked());
    EXPECT_FALSE(f.DirectCheck->isChecked());

    // Clearing the direct box leaves neither checked until the pair is set right.
    f.ServerCheck->click();
    EXPECT_FALSE(f.ServerCheck->isChecked());
    EXPECT_FALSE(f.DirectCheck->isChecked());
    // Ten milliseconds before the deadline nothing has changed; the next ten reach exactly
    // kResyncMs, and the pair returns to the server choice it had before the second click.
    clock_.advance(TTYacSetupForm::kResyncMs - 10);
    EXPECT_FALSE(f.ServerCheck->isChecked());
    clock_.advance(10);
    EXPECT_TRUE(f.ServerCheck->isChecked());
    EXPECT_FALSE(f.DirectCheck->isChecked());

    f.DirectCheck->click();
    EXPECT_TRUE(f.DirectCheck->isChecked());
    EXPECT_FALSE(f.ServerCheck->isChecked());
    clock_.advance(TTYacSetupForm::kResyncMs);
    EXPECT_FALSE(f.ServerCheck->isChecked());
}

TEST_F(YacSetupDialog, TestSendsToTheEditsPort) {
    TcpCollector listener;
    ASSERT_TRUE(listener.listening());
    CYacSetup s;
    s.Listeners = {"127.0.0.1"};
    TTYacSetupForm& f = open(s);
    // The collector's port is only typed into the edit, so a message that arrives proves that the
    // button uses the edited value before OK is pressed.
    f.PortEdit->setText(QString::number(listener.port()));
    f.TestButton->click();
    // Joining ends the sending side; the collector may still need this thread's events to take the
    // message in, hence the loop, which gives up after ten seconds.
    CTCPIPThread::JoinAll();
    QElapsedTimer t;
    t.start();
    while (listener.complete.empty() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(listener.complete.size(), 1u);
    EXPECT_EQ(listener.complete[0], TTYacSetupForm::kTestMessage);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Success sending message to \"127.0.0.1\"");
}

TEST_F(YacSetupDialog, OkWithoutLinesSaysSoAndCloses) {
    CYacSetup s;
    s.Listeners = {"h"};
    TTYacSetupForm& f = open(s, "m");
    // Blanks and line breaks count as no listener. That disables the test button at once but does
    // not keep OK from closing the dialog and storing the other fields.
    f.ListenersMemo->setPlainText("  \n");
    EXPECT_FALSE(f.TestButton->isEnabled());
    f.PortEdit->setText("123");
    f.ServerCheck->click();
    f.OKButton->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Nobody to send to");
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_TRUE(f.Setup.Listeners.empty());
    EXPECT_EQ(f.Setup.Port, 123);
    EXPECT_TRUE(f.Setup.UseServer);
    EXPECT_EQ(f.Setup.Message, "m");
}

TEST_F(YacSetupDialog, EditSavesOnOkAndKeepsOnCancel) {
    attended();
    CYacSetup stored;
    stored.ValueName = "Yac";
    stored.Listeners = {"before"};
    stored.Save();
    const std::string before = CYacSetup("Yac").ToText();

    // EditYacSetup returns only when its dialog is closed, so the clicks are scheduled beforehand
    // and run while it waits.
    at(100, [] {
        auto* f = findWindow<TTYacSetupForm>();
        ASSERT_NE(f, nullptr);
        f->ListenersMemo->setPlainText("changed");
        f->CancelButton->click();
    });
    EXPECT_FALSE(EditYacSetup("Yac", ""));
    EXPECT_EQ(CYacSetup("Yac").ToText(), before);

    at(100, [] {
        auto* f = findWindow<TTYacSetupForm>();
        ASSERT_NE(f, nullptr);
        f->ListenersMemo->setPlainText("after\nsecond");
        f->OKButton->click();
    });
    EXPECT_TRUE(EditYacSetup("Yac", ""));
    const CYacSetup saved("Yac");
    EXPECT_EQ(saved.Listeners, (std::vector<std::string>{"after", "second"}));
    EXPECT_TRUE(saved.Use);
    // Carries out pending deleteLater calls now, instead of leaving them to a later event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
