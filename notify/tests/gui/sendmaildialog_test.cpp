/*
 * Drives the dial-up panel and the mail settings dialog through their own widgets, with scripted
 * fakes for the dialler and the e-mail reader. A mail test fills a CSendMailObj, opens the form
 * over it, works the controls and then checks which edits reached the object: OK writes them back,
 * while Cancel or a refused value does not. Dial-up progress is fed in by calling the callbacks by
 * hand, and the resulting boxes and hang-ups appear only when the manual clock moves. Fakes are
 * supplied through hooks, and a block shared with the fake reader lets a test change its answers
 * while a form is open.
 */
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "notify/mailjob.h"
#include "notify/mailnotify.h"
#include "notify/ras.h"
#include "notify/rasform.h"
#include "notify/sendmailform.h"
#include "notify/testsupport/scopedhooks.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {

// A dial-up back end the test drives.
class FakeRas : public IRas {
public:
    std::vector<std::string> entries;
    bool connected = false;
    std::vector<std::string> dialled;
    int hangUps = 0;
    int EnumEntries() override { return static_cast<int>(entries.size()); }
    std::string EntryName(int index) const override {
        // An index outside the list gives an empty name instead of reading past the end.
        return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : "";
    }
    bool IsConnected() const override { return connected; }
    // Counts only a hang-up of a live line, so hangUps shows how often a connection was really
    // dropped. The flag is cleared before the callback runs, so a panel that asks from inside it
    // already sees the line down.
    bool HangUp() override {
        if (!connected) return false;
        connected = false;
        ++hangUps;
        if (callbacks.hungUp) callbacks.hungUp();
        return true;
    }
    // Records the attempt as entry/user/password, for example "Office/joe/pw", and leaves
    // connected alone. The test sets that flag and calls the callbacks itself, which lets it stop
    // between any two steps.
    bool Dial(const std::string& entry) override {
        dialled.push_back(entry + "/" + UserName + "/" + Password);
        return true;
    }
};

class RasPanel : public GuiTest {
protected:
    // The fields are set before show, since that is when the controls are filled from them. A test
    // must put its entries into ras before calling this, or the list stays empty.
    std::unique_ptr<TRASForm> open() {
        auto form = std::make_unique<TRASForm>(nullptr, &ras);
        form->Use = 1;
        form->EntryName = "Office";
        form->UserName = "joe";
        form->Password = "pw";
        form->show();
        return form;
    }
    FakeRas ras;
};

TEST_F(RasPanel, NoEntriesGiveAnEmptyListAndNoTest) {
    auto form = open();
    EXPECT_EQ(form->ComboBox1->count(), 0);
    EXPECT_FALSE(form->ConnectButton->isEnabled());
}

TEST_F(RasPanel, FillAndTakeRoundTripTheChoice) {
    ras.entries = {"MyIsp", "Office"};
    auto form = open();
    EXPECT_EQ(form->ComboBox1->currentText(), "Office");
    EXPECT_FALSE(form->DontUseConnectionButton->isChecked());
    EXPECT_TRUE(form->ConnectButton->isEnabled());
    // The box is worded in the negative: checking it turns Use from 1 to 0, and the second click
    // further down turns it back.
    form->DontUseConnectionButton->click();
    EXPECT_EQ(form->Use, 0);
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    // Fill copies the fields to the controls and Take copies them back. Running both while the
    // connection is off shows that the entry, user and password are not lost on the way, as the
    // last checks confirm.
    form->FillControls();
    form->TakeControls();
    EXPECT_EQ(form->Use, 0) << "use survives a fill and take";
    form->DontUseConnectionButton->click();
    form->FillControls();
    form->TakeControls();
    EXPECT_EQ(form->Use, 1);
    EXPECT_EQ(form->EntryName, "Office");
    EXPECT_EQ(form->UserName, "joe");
    EXPECT_EQ(form->Password, "pw");
}

TEST_F(RasPanel, ErrorAndConnectedPostTheirBoxAndHangUpTwoSecondsLater) {
    ras.entries = {"Office"};
    auto form = open();
    form->ConnectButton->click();
    ASSERT_EQ(ras.dialled, std::vector<std::string>{"Office/joe/pw"});
    EXPECT_EQ(form->ConnectButton->text(), "Hangup");

    // From here the test plays the dialler: the line is marked up first, because HangUp does
    // nothing on a line that is down.
    ras.connected = true;
    ras.callbacks.state(8192, 0, "Connected.");
    ras.callbacks.connected();
    EXPECT_TRUE(boxes_.empty()) << "no box inside a state callback";
    // Advancing by nothing still runs what is already due, which is how the posted box gets its
    // turn.
    clock_.advance(0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Connection OK");
    // Stops one millisecond short of the delay and then takes the last one, which pins the hang-up
    // to exactly kDisconnectDelayMs.
    clock_.advance(TRASForm::kDisconnectDelayMs - 1);
    EXPECT_EQ(ras.hangUps, 0);
    clock_.advance(1);
    EXPECT_EQ(ras.hangUps, 1);
    EXPECT_EQ(form->StatusLabel->text(), "Disconnected");
    EXPECT_EQ(form->ConnectButton->text(), "Test Connection");

    boxes_.clear();
    // The first hang-up cleared the flag, so it is set again for the second round. This time the
    // state carries a non-zero error: the label changes at once, while the box still waits for the
    // clock.
    ras.connected = true;
    ras.callbacks.state(8193, 27, "The dialing attempt failed.");
    EXPECT_EQ(form->StatusLabel->text(), "The dialing attempt failed.");
    EXPECT_TRUE(boxes_.empty());
    clock_.advance(0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Connection error");
    clock_.advance(TRASForm::kDisconnectDelayMs);
    EXPECT_EQ(ras.hangUps, 2);
}

TEST_F(RasPanel, APanelClosedBeforeItsPostedBoxShowsNone) {
    ras.entries = {"Office"};
    auto form = open();
    ras.callbacks.state(0, 1, "boom");
    // Closed between the posting and the clock's next move. Going on for the whole disconnect
    // delay also gives a leftover hang-up timer the chance to fire into the destroyed panel.
    form.reset();
    clock_.advance(TRASForm::kDisconnectDelayMs);
    EXPECT_TRUE(boxes_.empty());
}

// An e-mail reader the test answers for.
struct FakeReader : IDVMailox {
    // Kept apart from the reader because the form side owns the reader it is given. Through this
    // block the test can set answers and read what was sent, whichever FakeReader is alive.
    struct Shared {
        long sendResult = 1;
        std::string lastError = "no profile";
        std::vector<std::string> sent;
        std::vector<MAPIContact> chosen;
        MailoxContactsFormEvent handler;
        int choosersShown = 0;
    };
    explicit FakeReader(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    int CanUse() override { return 1; }
    // Logged as to|from|subject|message|attachment; an empty argument leaves its place between the
    // bars empty. The result is read at call time, so a test can turn success (1) into failure (0)
    // between two clicks.
    long SendMailE(const std::string& to, const std::string& from, const std::string& subject,
                   const std::string& message, const std::string& attachment) override {
        shared->sent.push_back(to + "|" + from + "|" + subject + "|" + message + "|" + attachment);
        return shared->sendResult;
    }
    std::string get_LastError() override { return shared->lastError; }
    // Hands out 1, 2 and so on. The contacts test passes that first 1 back when it raises events.
    long ShowContactsForm(long) override { return ++shared->choosersShown; }
    bool GetContactsFormContacts(long& count) override {
        count = static_cast<long>(shared->chosen.size());
        return true;
    }
    // Refuses an index outside the chosen list and then leaves contact untouched.
    bool GetContactsFormContact(long index, MAPIContact& contact) override {
        if (index < 0 || index >= static_cast<long>(shared->chosen.size())) return false;
        contact = shared->chosen[static_cast<std::size_t>(index)];
        return true;
    }
    // An empty handler replaces the stored one, which is how a test can tell that the form has let
    // go of the reader.
    void SetContactsFormEvent(MailoxContactsFormEvent handler) override { shared->handler = std::move(handler); }
    std::shared_ptr<Shared> shared;
};

class SendMailDialog : public GuiTest {
protected:
    // Written after the base set-up and before any form opens. These strings replace the dialog's
    // texts, so the tests can compare box contents with wording they control; %s takes the
    // reader's last error.
    void SetUp() override {
        GuiTest::SetUp();
        writeFileText(homePath("dovrinpro.ini"),
                      "[MISC]\nSTR30=reader unreachable\nSTR31=MAPI ok\nSTR32=MAPI failed: %s\n"
                      "[MailNotify]\nSTR1=[1]\nSTR2=[2]\nSTR3=[3]\nSTR4=[4]\nSTR5=[5]\n");
        // The entries are copied when the hook is called, so a test has to fill them before it
        // opens the form. The form then owns its fake, and the test cannot reach it.
        notifyHooks_.set(&NotifyHooks::sendMailRas, [this] {
            auto fake = std::make_unique<FakeRas>();
            fake->entries = entries;
            return std::unique_ptr<IRas>(std::move(fake));
        });
    }
    // The form goes before the hooks it may still call. The lambdas capture this fixture, so they
    // are taken out before it ends.
    void TearDown() override {
        form.reset();
        notifyHooks_.set(&NotifyHooks::sendMailRas, nullptr);
        mailboxHooks_.set(&MailboxHooks::mailoxServer, nullptr);
        platform::registry::closeConnections();
        GuiTest::TearDown();
    }
    // Called partway through a test, so that the same form can be seen first without a reader and
    // then with one. Each reader made here shares the one block.
    void withReader() {
        mailboxHooks_.set(&MailboxHooks::mailoxServer,
                          [this] { return std::make_unique<FakeReader>(reader); });
    }
    TSendMailForm& open(CSendMailObj& settings) {
        form = std::make_unique<TSendMailForm>(settings, "Default");
        form->show();
        return *form;
    }
    // Joins the texts with a newline after each, so a single comparison covers their number, order
    // and wording.
    static std::string boxTexts(const std::vector<RecordedBox>& boxes) {
        std::string all;
        for (const auto& b : boxes) all += b.text + "\n";
        return all;
    }

    // Before the form: it goes first. The mail sender's starts, none for real.
    ScopedNotifyHooks notifyHooks_;
    ScopedMailboxHooks mailboxHooks_{GetMailboxHooks()};
    std::vector<std::string> entries;
    std::shared_ptr<FakeReader::Shared> reader = std::make_shared<FakeReader::Shared>();
    std::unique_ptr<TSendMailForm> form;
};

TEST_F(SendMailDialog, SendTypeThroughShowAndOk) {
    // The stored value is a sum of bits: 1 for SMTP, 2 for MAPI and 4 for extended MAPI. So 6
    // checks MAPI and extended, and 7 checks all three. A lone 4 has no MAPI to extend: nothing is
    // checked and OK stores 0.
    const struct {
        int stored, smtp, mapi, extended, afterOk;
    } cases[] = {{1, 1, 0, 0, 1}, {2, 0, 1, 0, 2}, {6, 0, 1, 1, 6}, {7, 1, 1, 1, 7}, {4, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        CSendMailObj s;
        s.SendType = c.stored;
        TSendMailForm& f = open(s);
        EXPECT_EQ(f.SMTPGroup->isChecked(), c.smtp != 0) << c.stored;
        EXPECT_EQ(f.MAPIGroup->isChecked(), c.mapi != 0) << c.stored;
        EXPECT_EQ(f.ExtendedMAPICheck->isChecked(), c.extended != 0) << c.stored;
        f.OKButton->click();
        EXPECT_EQ(f.result(), QDialog::Accepted);
        EXPECT_EQ(s.SendType, c.afterOk) << c.stored;
        // Closed here, before s leaves scope at the end of the round.
        form.reset();
    }
}

TEST_F(SendMailDialog, BlankTemplatesGetDefaultsAndCancelKeepsTheText) {
    CSendMailObj s;
    s.Subject = "";
    // Blanks and a line break alone count as an empty body, so the default replaces them just as
    // it does the empty subject.
    s.Body = "  \n ";
    s.SetRecipients("1|a@x.org");
    // Taken before the form opens, since the defaults it fills in must not reach the object
    // either.
    const std::string before = s.ToText();
    TSendMailForm& f = open(s);
    EXPECT_EQ(f.SubjectEdit->text(), TSendMailForm::kDefaultSubject);
    EXPECT_EQ(f.BodyEdit->toPlainText(), CSendMailObj::kDefaultBody);
    EXPECT_TRUE(f.SampleLabel->text().contains("Dovrin Test called from 555-555-1212"))
        << f.SampleLabel->text().toStdString();

    // Test, then Cancel: the caller's object is as it was.
    f.ServerEdit->setText("smtp.x.org");
    f.ListView1->item(0)->setText("changed@x.org");
    // The test mail works from the edited controls, which makes it the step most likely to write
    // into the caller's object by mistake.
    f.TestEmailButton->click();
    f.CancelButton->click();
    EXPECT_EQ(s.ToText(), before);
}

TEST_F(SendMailDialog, AttachmentToggleOnARecipient) {
    CSendMailObj s;
    // The text form is flags, a bar and the address. From 3, switching the attachment off gives 0
    // and switching it on again gives 1, so the higher bit does not come back.
    s.SetRecipients("3|a@x.org");
    TSendMailForm& f = open(s);
    f.ListView1->setCurrentRow(0);
    // Sets the menu's tick from the current row, so the row has to be chosen first.
    f.PopupMenu1Popup();
    EXPECT_TRUE(f.IncludeVoiceMailMenu->isChecked());
    f.IncludeVoiceMailMenu->trigger();
    EXPECT_EQ(f.RowAddress(0)->Flags, 0);
    f.IncludeVoiceMailMenu->trigger();
    EXPECT_EQ(f.RowAddress(0)->Flags, 1);
    f.OKButton->click();
    ASSERT_EQ(s.Recipients.Count(), 1u);
    EXPECT_EQ(s.Recipients.Item(0)->Flags, 1);
}

TEST_F(SendMailDialog, TestMailNeedsARowAndAServerThenWritesOneJob) {
    CSendMailObj s;
    s.Server = "";
    TSendMailForm& f = open(s);
    f.TestEmailButton->click();
    f.ServerEdit->setText("");
    f.NewAddressMenuClick();
    f.ListView1->item(0)->setText("me@x.org");
    f.TestEmailButton->click();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, "Don't know who to send Email to.");
    EXPECT_EQ(boxes_[1].text, "Specify a mail server.");
    // Two refused attempts must leave nothing in the queue, or the count of one job below would be
    // wrong.
    EXPECT_TRUE(mailqueue::ReadJobs().empty());

    f.ServerEdit->setText("smtp.x.org");
    // The placeholders are filled from the built-in sample call: <name> gives "Dovrin Test",
    // <number> gives 555-555-1212 and <digits> gives 0123456789.
    f.SubjectEdit->setText("<name>");
    f.BodyEdit->setPlainText("<number> <digits>");
    f.TestEmailButton->click();
    const auto jobs = mailqueue::ReadJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].To, "me@x.org");
    EXPECT_EQ(jobs[0].Server, "smtp.x.org");
    EXPECT_EQ(jobs[0].Subject, "Dovrin Test");
    // rfind from position 0 is a starts-with test, which leaves room for text after the filled
    // template.
    EXPECT_EQ(jobs[0].Body.rfind("555-555-1212 0123456789", 0), 0u) << jobs[0].Body;
    EXPECT_EQ(jobs[0].HWND, "0");
    // The hook counts the start in place of running the sender, so the job is still there to be
    // read.
    EXPECT_EQ(notifyHooks_.senderStarts, 1);
    EXPECT_EQ(s.Recipients.Count(), 0u) << "the test leaves the caller's recipients alone";
}

TEST_F(SendMailDialog, NumberFieldsRefuseWhatIsNoNumberInRange) {
    // One text that is no number, and the two values just outside the range 1 to 65535. Each must
    // keep the dialog open and the stored port at 25.
    for (const char* port : {"abc", "0", "65536"}) {
        CSendMailObj s;
        s.Port = 25;
        TSendMailForm& f = open(s);
        f.PortEdit->setText(port);
        f.OKButton->click();
        EXPECT_NE(f.result(), QDialog::Accepted) << port;
        EXPECT_EQ(s.Port, 25) << port;
        form.reset();
    }
    CSendMailObj s;
    TSendMailForm& f = open(s);
    // One bad field is enough to refuse OK. The same form then accepts once the field is
    // corrected, so a refusal can be recovered from.
    f.MaxTryEdit->setText("x");
    f.OKButton->click();
    EXPECT_NE(f.result(), QDialog::Accepted);
    f.MaxTryEdit->setText("7");
    f.PortEdit->setText("2525");
    f.OKButton->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(s.MaxTry, 7);
    EXPECT_EQ(s.Port, 2525);
}

TEST_F(SendMailDialog, DialUpTabOnlyWithEntries) {
    CSendMailObj s;
    s.RASUseConnection = true;
    s.RASConnectionName = "Office";
    s.RASUserName = "joe";
    s.SetRASPassword("pw");
    {
        TSendMailForm& f = open(s);
        EXPECT_FALSE(f.PageControl1->isTabVisible(f.PageControl1->indexOf(f.DialUpTab)));
        EXPECT_EQ(f.RASForm, nullptr);
        // With no entries there is no panel to take values from, and OK clears the stored dial-up
        // settings. That is why they are all set again before the second half.
        f.OKButton->click();
        EXPECT_FALSE(s.RASUseConnection);
        EXPECT_EQ(s.RASConnectionName, "");
        EXPECT_EQ(s.RASUserName, "");
        EXPECT_EQ(s.GetRASPassword(), "");
        form.reset();
    }
    entries = {"MyIsp", "Office"};
    s.RASUseConnection = true;
    s.RASConnectionName = "Office";
    s.RASUserName = "joe";
    s.SetRASPassword("pw");
    TSendMailForm& f = open(s);
    EXPECT_TRUE(f.PageControl1->isTabVisible(f.PageControl1->indexOf(f.DialUpTab)));
    ASSERT_NE(f.RASForm, nullptr);
    EXPECT_EQ(f.RASForm->ComboBox1->currentText(), "Office");
    // Index 0 is "MyIsp", the first entry. Only the connection name should change; the password
    // has to come through the panel as it was.
    f.RASForm->ComboBox1->setCurrentIndex(0);
    f.OKButton->click();
    EXPECT_TRUE(s.RASUseConnection);
    EXPECT_EQ(s.RASConnectionName, "MyIsp");
    EXPECT_EQ(s.GetRASPassword(), "pw");
}

TEST_F(SendMailDialog, MapiTestGoesToTheUsersOwnAddress) {
    CSendMailObj s;
    // 3 is 1 + 2, so SMTP and MAPI are both on.
    s.SendType = 3;
    s.From = "";
    TSendMailForm& f = open(s);
    f.BitBtn1->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].text.find("Your Email Address") != std::string::npos) << boxes_[0].text;

    boxes_.clear();
    f.FromEdit->setText("me@x.org");
    f.BitBtn1->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Can't connect to Dovrin's MAPI interface");

    // Installed with the form already open, which works because the reader is asked for at the
    // click and not when the dialog is built.
    withReader();
    boxes_.clear();
    f.BitBtn1->click();
    reader->sendResult = 0;
    f.BitBtn1->click();
    EXPECT_EQ(boxTexts(boxes_), "MAPI ok\nMAPI failed: no profile\n");
    ASSERT_EQ(reader->sent.size(), 2u);
    // The mail goes to the address in the From field, while the sender and attachment places stay
    // empty.
    EXPECT_EQ(reader->sent[0], "me@x.org||Testing MAPI|Just testing MAPI notification.|");
}

TEST_F(SendMailDialog, ChosenContactsBecomeRowsWithTheirWholeLines) {
    CSendMailObj s;
    TSendMailForm& f = open(s);
    f.GetContactsButton->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "reader unreachable");

    withReader();
    f.GetContactsButton->click();
    EXPECT_EQ(reader->choosersShown, 1);
    // Calling an empty std::function throws, so the test stops here if the form never registered.
    ASSERT_TRUE(reader->handler);
    MAPIContact one;
    one.EMailAddress = "a@x.org\r\nb|c@y.org\r\n";
    reader->chosen = {one};
    reader->handler(eAdded, 1, 0, "");
    EXPECT_EQ(f.ListView1->count(), 0) << "other events are ignored";
    reader->handler(eOKClick, 1, 0, "");
    ASSERT_EQ(f.ListView1->count(), 2);
    EXPECT_EQ(f.RowAddress(0)->Address, "a@x.org");
    EXPECT_EQ(f.RowAddress(1)->Address, "b|c@y.org");
    EXPECT_EQ(f.RowAddress(1)->Flags, 1);
    f.OKButton->click();
    ASSERT_EQ(s.Recipients.Count(), 2u);
    EXPECT_EQ(s.Recipients.Item(1)->Address, "b|c@y.org");
    EXPECT_FALSE(reader->handler) << "closing lets the reader go";
}

} // namespace
