/*
 * Drives the mailbox window through its menu actions, tree and drag events, with a test clock,
 * scripted dialogs and files in a test home folder. A test usually writes the mailboxes file first
 * and then calls makeForm, because the first timer tick loads that file. From then on the form
 * reports to onEvent, which records what the owner would hear, while hooks answer the passwords,
 * questions and file choices. Results are read from the tree outline, the saved file, the log and
 * the recorded events. Time moves only when a test advances the clock or a waiting box runs it on,
 * so expiry and refresh can be checked to the second.
 */
#include "mailbox/mailboxform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/callrecords.h"
#include "mailbox/testsupport/fakes.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "mailbox/timeframes.h"
#include "platform/paths.h"
#include "telephony/playorsayque.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <deque>
#include <fstream>
#include <optional>
#include <map>
#include <set>

namespace {

// One call of the form's callback. The text is a copy and the node pointer is not kept, so an
// entry stays readable whatever happens to the tree afterwards.
struct Event {
    MailBoxFormEvent code;
    std::string text;
};

// Stands in for the properties dialog. The function may edit dialog.MailBox as a user would and
// then returns the modal result: 1 accepts, 0 cancels. Without a function the dialog is accepted
// unchanged.
class FakeProperties : public MailboxPropertiesDialog {
public:
    explicit FakeProperties(std::function<int(MailboxPropertiesDialog&)> answer)
        : answer_(std::move(answer)) {}
    int ShowModal() override { return answer_ ? answer_(*this) : 1; }

private:
    std::function<int(MailboxPropertiesDialog&)> answer_;
};

// The folder is set before the dialog is shown and ShowModal accepts at once, so the form reads
// Folder as if it had just been picked.
class FakeImport : public MailboxImportDialog {
public:
    explicit FakeImport(std::string folder) { Folder = std::move(folder); }
    int ShowModal() override { return 1; }
};

// Writes a PCM wave file with a 44-byte header and 800 bytes of samples. The fill text goes to the
// start of the samples, so two files of the same format can differ in content. Numbers are written
// as they lie in memory, which matches the format on a little-endian machine.
void writeWave(const std::string& path, std::uint32_t rate, std::uint16_t channels,
               std::uint16_t bits, const std::string& fill = "") {
    const std::uint32_t dataSize = 800;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, so 836 is written here.
    u32(36 + dataSize);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    // Bytes per second: 8000 Hz stereo with 16 bits gives 8000 * 2 * 16 / 8 = 32000. The block
    // size that follows is the same product without the rate, here 4.
    u32(rate * channels * bits / 8);
    u16(std::uint16_t(channels * bits / 8));
    u16(bits);
    out.write("data", 4);
    u32(dataSize);
    std::string data(dataSize, '\0');
    // A fill longer than the samples is cut, and a shorter one leaves silence behind it, so the
    // data size in the header stays right.
    for (std::size_t i = 0; i < fill.size() && i < data.size(); ++i)
        data[i] = fill[i];
    out.write(data.data(), std::streamsize(data.size()));
}

// Holds one form together with what it works on: the call records, the incoming list, the scripted
// answers and the recorded events. Derived fixtures extend SetUp and call this one first, since
// makeForm needs the hooks and the file name.
class MailboxWindow : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Active times are compared with local time. With UTC as the zone, the hours written in a
        // test are the hours the form sees on any machine; tzset makes the C library take up the
        // change.
        setEnv("TZ", "UTC0");
        ::tzset();
        seams_ = std::make_unique<ScopedMailboxHooks>();
        // The form reaches the call records through this process-wide pointer, so it has to be set
        // before a form exists and cleared before the list goes away.
        SetProcessCallRecords(&records_);
        // The answer is copied from properties_ each time a dialog is made, so a test can change
        // it between two dialogs. The counter shows whether a dialog was made at all.
        seams_->set(&MailboxHooks::mailBoxProperties, [this] {
            ++propertiesShown_;
            return std::make_unique<FakeProperties>(properties_);
        });
        // Each prompt is recorded by its caption and takes one answer from the front of the queue.
        // An entry without a value means the user cancelled.
        seams_->set(&MailboxHooks::passwordPrompt,
                    [this](QWidget*, const std::string& caption, std::string& entry) {
                        prompts_.push_back(caption);
                        // With no answer left the prompt counts as cancelled, so an unplanned
                        // prompt ends at once and still shows up in prompts_.
                        if (answers_.empty()) return false;
                        std::optional<std::string> answer = answers_.front();
                        answers_.pop_front();
                        if (!answer) return false;
                        entry = *answer;
                        return true;
                    });
        // The request is kept so that a test can check title and filter, or that no chooser was
        // opened at all.
        seams_->set(&MailboxHooks::fileChooser,
                    [this](QWidget*, const MailBoxFileRequest& request) {
                        fileRequests_.push_back(request);
                        return chosenFile_;
                    });
        mailboxFile_ = homePath("MailBoxes.xml");
    }

    // The form goes first, while its callback owner, the hooks and the records are still there for
    // anything its destructor does. The pointer to the records is cleared before the list is
    // emptied, and tzset comes last so that the C library follows the TZ value left by the base
    // class.
    void TearDown() override {
        destroyForm();
        PlayOrSayShutdown();
        SetProcessCallRecords(nullptr);
        records_.Clear();
        seams_.reset();
        GuiTest::TearDown();
        ::tzset();
    }

    // A plain function pointer carries no object, so the fixture comes back through the owner
    // value set in makeForm. Every event is recorded, but only CanForceCall gets a scripted
    // answer; the others get 0.
    static std::int32_t onEvent(MailBoxFormEvent event, const std::string& text, CMailBoxNode*,
                                void* owner) {
        auto* self = static_cast<MailboxWindow*>(owner);
        self->events_.push_back({event, text});
        return event == MailBoxFormEvent::CanForceCall ? self->canForce_ : 0;
    }

    // Made, opened, shown and loaded by the first timer tick.
    TMailBoxForm* makeForm() {
        EXPECT_TRUE(SafeCreateForm(form_));
        // Owner and callback are set before Open, so events raised while opening or loading are
        // recorded too.
        form_->OwnerValue = this;
        form_->Callback = &MailboxWindow::onEvent;
        form_->IncomingList = &list_;
        form_->Open(mailboxFile_);
        form_->resize(320, 480);
        form_->show();
        clock_.advance(TMailBoxForm::kTimerMs);
        tree_ = form_->findChild<QTreeWidget*>("TreeView1");
        EXPECT_NE(tree_, nullptr);
        return form_;
    }
    // Deleting null does nothing, so a test may call this before its first form and TearDown may
    // call it again. Clearing the pointers makes a second call harmless.
    void destroyForm() {
        delete form_;
        form_ = nullptr;
        tree_ = nullptr;
    }

    // Writes the mailboxes file: the builder adds mailboxes to an empty tree.
    void writeMailboxes(const std::function<void(CMailBoxNodes&)>& build) {
        CMailBoxNodes tree;
        build(tree);
        // A failed assertion here leaves only this helper, not the test that called it; the
        // failure is still reported for that test.
        ASSERT_TRUE(tree.Save(mailboxFile_));
    }
    // A null parent adds at the top level. The returned mailbox belongs to the tree and must not
    // be used after it. With an empty key the mailbox keeps whatever access key NewMailbox gave
    // it.
    static CMailBoxNode* add(CMailBoxNodes& tree, CTreeNode* parent, const std::string& name,
                             const std::string& key = "") {
        CTreeNode* node = tree.NewMailbox(parent);
        CMailBoxNode* m = CMailBoxNodes::MailboxOf(node);
        m->Name = name;
        if (!key.empty()) m->ToActivate = key;
        return m;
    }
    static CTreeNode* nodeOf(CMailBoxNodes& tree, CMailBoxNode* m) { return tree.NodeOf(m); }

    // Searches by name, not by caption, and returns the first match, so tests give their mailboxes
    // different names. Rows are looked up anew on each call because a reload replaces them. A
    // missing name fails the test and gives null.
    TMailBoxTreeItem* item(const std::string& name) const {
        for (auto* i : form_->TreeView1->AllItems())
            if (i->MailBox() && i->MailBox()->Name == name) return i;
        ADD_FAILURE() << "no mailbox " << name;
        return nullptr;
    }
    CMailBoxNode* mailbox(const std::string& name) const {
        TMailBoxTreeItem* i = item(name);
        return i ? i->MailBox() : nullptr;
    }
    void select(const std::string& name) { tree_->setCurrentItem(item(name)); }
    // The mailbox names as an outline: "A(B,C),D".
    std::string outline() const {
        // A lambda cannot name itself, so it is handed itself as the first argument to walk down
        // the children. The cast is unchecked: every row must be a TMailBoxTreeItem with a
        // mailbox. Order is the order in the view, so the outline also shows the sorting.
        auto walk = [](auto& self, QTreeWidgetItem* i) -> std::string {
            std::string s = static_cast<TMailBoxTreeItem*>(i)->MailBox()->Name;
            if (i->childCount() == 0) return s;
            s += "(";
            for (int c = 0; c < i->childCount(); ++c)
                s += (c ? "," : "") + self(self, i->child(c));
            return s + ")";
        };
        std::string s;
        for (int i = 0; i < tree_->topLevelItemCount(); ++i)
            s += (i ? "," : "") + walk(walk, tree_->topLevelItem(i));
        return s;
    }
    QAction* action(const char* name) const { return form_->findChild<QAction*>(name); }
    // Opens the settings of the "Default" profile, so tests can prepare a setting before the form
    // is made or read back what the form stored.
    static CRegistry reg() {
        CRegistry r;
        r.SetSubKey("Default");
        return r;
    }
    int count(MailBoxFormEvent code) const {
        return int(std::count_if(events_.begin(), events_.end(),
                                 [code](const Event& e) { return e.code == code; }));
    }
    // Searches from the newest event back. The pointer leads into events_, so it is good only
    // until the next event is recorded or the list is cleared.
    const Event* last(MailBoxFormEvent code) const {
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->code == code) return &*it;
        return nullptr;
    }

    // Drags the data over the mailbox and drops it when the tree accepts; whether it did.
    bool dropOn(const std::string& name, QMimeData* data) {
        // Takes over the data, which is therefore freed on a refusal as well; the drag events only
        // refer to it.
        std::unique_ptr<QMimeData> owned(data);
        const QPoint at = tree_->visualItemRect(item(name)).center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        // Drag events go to the viewport, because a scroll area receives them there, and the
        // position is in viewport coordinates too.
        QCoreApplication::sendEvent(tree_->viewport(), &enter);
        QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree_->viewport(), &move);
        // A refused move ends the drag without a drop event, as a real drag would, so the drop
        // code is never reached for data the tree does not accept.
        if (!move.isAccepted()) return false;
        QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree_->viewport(), &drop);
        return true;
    }

    // A call record in the mailbox, with a recording in "Messages" when a name is given.
    CallRecordNode* addCall(std::int32_t id, const std::string& guid,
                            const std::string& file = "") {
        // Fills the record in place in the process list. The incoming list then gets the address
        // of this same record, which holds because list nodes do not move when others come or go.
        CallRecordNode* node = records_.Append();
        node->Record.MessageId = id;
        node->Record.Kind = kRxVoice;
        RXCALL::SetField(node->Record.MailBoxGUID, guid);
        RXCALL::SetField(node->Record.Name, "Caller " + std::to_string(id));
        if (!file.empty()) {
            platform::makeFolders(homePath("Messages"));
            const std::string path = homePath("Messages/" + file);
            // The content names the id, so a copied recording can be traced to its source even
            // after its file name has changed.
            writeFileText(path, "audio of " + std::to_string(id));
            RXCALL::SetField(node->Record.MessageFile, path);
        }
        list_.AddItem(&node->Record, "Caller");
        return node;
    }
    // Gives the ids in list order, not sorted, because tests check that a copy stands right behind
    // its source.
    std::vector<std::int32_t> idsInList() const {
        std::vector<std::int32_t> ids;
        for (const CallRecordNode& n : records_)
            ids.push_back(n.Record.MessageId);
        return ids;
    }

    // Held by pointer so that the hooks are in place exactly from SetUp to TearDown.
    std::unique_ptr<ScopedMailboxHooks> seams_;
    CCallRecordList records_;
    mailboxfakes::FakeIncomingListView list_;
    TMailBoxForm* form_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    std::string mailboxFile_;
    std::vector<Event> events_;
    // The owner's answer to CanForceCall: nonzero allows "Force Call Here".
    std::int32_t canForce_ = 1;
    std::function<int(MailboxPropertiesDialog&)> properties_;
    int propertiesShown_ = 0;
    std::deque<std::optional<std::string>> answers_;
    std::vector<std::string> prompts_;
    std::vector<MailBoxFileRequest> fileRequests_;
    std::string chosenFile_;
};

// --- Open ----------------------------------------------------------------------------------------

TEST_F(MailboxWindow, FreshStartAndRestart) {
    // There is no mailboxes file yet, so loading builds the default tree and writes it to disk at
    // once.
    makeForm();
    EXPECT_EQ(outline(), "Main Mailbox(Special Messages)");
    EXPECT_TRUE(CTFile::FileExists(mailboxFile_));
    EXPECT_EQ(tree_->currentItem(), tree_->topLevelItem(0)); // the top node is selected
    EXPECT_GE(count(MailBoxFormEvent::ListLookChanged), 1);
    clock_.advance(6000); // the greeting check finds the shipped start greetings
    EXPECT_EQ(countOf(logText(), "does not exists"), 0u);

    // The dialog gets the new mailbox before it is accepted, and a name set here ends up in the
    // tree. Level 1 is one below the top, as the new mailbox goes under the selected one.
    properties_ = [](MailboxPropertiesDialog& dialog) {
        EXPECT_EQ(dialog.Level, 1);
        dialog.MailBox->Name = "Kitchen";
        return 1;
    };
    select("Main Mailbox");
    action("NewMailBoxMenu")->trigger();
    EXPECT_EQ(outline(), "Main Mailbox(Kitchen,Special Messages)");
    ASSERT_NE(last(MailBoxFormEvent::MailBoxesSaved), nullptr);
    EXPECT_EQ(last(MailBoxFormEvent::MailBoxesSaved)->text, mailboxFile_);
    // Saving over an existing file leaves the previous one as a backup while the form runs.
    EXPECT_TRUE(CTFile::FileExists(homePath("MailBoxes.bkup")));

    destroyForm();
    // A form that closes in the normal way removes the backup, so one found at the next start
    // tells of a run that did not end like that. The second form here has none to offer.
    EXPECT_FALSE(CTFile::FileExists(homePath("MailBoxes.bkup")));
    makeForm();
    EXPECT_EQ(outline(), "Main Mailbox(Kitchen,Special Messages)");
    EXPECT_EQ(countOf(logText(), IniMiscString("33")), 0u);
}

TEST_F(MailboxWindow, BackupIsOfferedOnlyWhenItDiffersAndRestoredOnTimeOut) {
    // An equal backup must be passed over in silence, while a different one is offered. Each round
    // writes both files afresh, so nothing carries over from the round before.
    for (bool differs : {false, true}) {
        SCOPED_TRACE(differs);
        writeMailboxes([](CMailBoxNodes& t) { add(t, nullptr, "Current"); });
        const std::string backup = homePath("MailBoxes.bkup");
        ASSERT_TRUE(CTFile().Copy(mailboxFile_, backup));
        if (differs) {
            CMailBoxNodes other;
            add(other, nullptr, "Restored");
            ASSERT_TRUE(other.Save(backup));
        }
        // The log keeps growing over both rounds, so the offers are counted as a difference.
        const std::size_t offers = countOf(logText(), IniMiscString("33"));
        makeForm();
        EXPECT_EQ(countOf(logText(), IniMiscString("33")), offers + (differs ? 1 : 0));
        // Nobody answers the offer. When its time is up the backup is taken, so "Restored"
        // replaces "Current".
        EXPECT_EQ(outline(), differs ? "Restored" : "Current");
        destroyForm();
    }
}

TEST_F(MailboxWindow, MissingFileIsConvertedFromTheOldOne) {
    // The mailboxes file itself is missing, so the form turns to the old format beside it. The
    // outer Root entry of type 0 only wraps the others and gives no mailbox; the nesting of the
    // rest is kept.
    writeFileText(homePath("MailBoxes.cmb"),
                  "<?DVP version=\"2.1\">\n<N Name=\"Root\" Type=\"0\">\n"
                  " <N Name=\"Front Desk\" Type=\"1\" GUID=\"A1\" ToActivate=\"5\">\n"
                  "  <N Name=\"Night\" Type=\"1\" GUID=\"A2\">\n  </N>\n </N>\n</N>\n");
    makeForm();
    EXPECT_EQ(outline(), "Front Desk(Night)");
}

// --- Log-on --------------------------------------------------------------------------------------

class MailboxWindowLogOn : public MailboxWindow {
protected:
    // Builds three cases: Alpha is open, Boss has a password of its own, and Assistant has none
    // but is protected through its parent Boss. The file is written before makeForm, as the first
    // tick loads it.
    void SetUp() override {
        MailboxWindow::SetUp();
        writeMailboxes([](CMailBoxNodes& t) {
            add(t, nullptr, "Alpha");
            CMailBoxNode* boss = add(t, nullptr, "Boss");
            boss->SetPassword("Secret");
            boss->SecurityFlags = kSecPassword;
            CMailBoxNode* child = add(t, t.NodeOf(boss), "Assistant");
            child->SecurityFlags = kSecPassword | kSecThroughParent;
        });
        makeForm();
    }
};

TEST_F(MailboxWindowLogOn, WrongEntriesAreRefusedAndACancelBlocksTheNextPrompt) {
    // More wrong entries than one call accepts: it gives up after 15 prompts and leaves five
    // answers unused. The next assignment to answers_ drops those.
    for (int i = 0; i < 20; ++i)
        answers_.push_back("wrong");
    EXPECT_FALSE(form_->PasswordOK(item("Boss"), false));
    EXPECT_EQ(prompts_.size(), 15u);
    EXPECT_EQ(prompts_.front(), "Enter password for \"Boss\"");
    EXPECT_EQ(mailbox("Boss")->LogOnMoment, 0);
    EXPECT_EQ(countOf(logText(), "wrong"), 0u); // entries never reach the log

    answers_ = {std::nullopt};
    prompts_.clear();
    clock_.advance(3000);
    EXPECT_FALSE(form_->PasswordOK(item("Boss"), false)); // cancelled
    // This answer stays in the queue through the blocked call, because no prompt takes it, and is
    // used by the one after.
    answers_ = {"SECRET"};
    clock_.advance(1000);
    EXPECT_FALSE(form_->PasswordOK(item("Boss"), false)); // blocked, no prompt
    EXPECT_EQ(prompts_.size(), 1u);
    // The block lasts three seconds from the cancel: after one second the call fails without
    // asking, after 1 + 2 seconds the prompt appears again.
    clock_.advance(2000);
    EXPECT_TRUE(form_->PasswordOK(item("Boss"), false)); // letter case does not count
    EXPECT_EQ(prompts_.size(), 2u);
    EXPECT_TRUE(form_->LogOutButton->isVisibleTo(form_));
    EXPECT_EQ(item("Boss")->StateImage, 0); // no longer shown as locked
}

TEST_F(MailboxWindowLogOn, LogOnExpiresAtTheRefreshAfter900Seconds) {
    answers_ = {"Secret"};
    ASSERT_TRUE(form_->PasswordOK(item("Boss"), false));
    const std::int64_t moment = mailbox("Boss")->LogOnMoment;
    // Reaching 900 seconds is not enough, since the log-on is ended by a refresh and not by a
    // timer of its own. The 61 seconds after this give the next refresh time to come and find it
    // too old.
    clock_.advance(900 * 1000);
    EXPECT_EQ(mailbox("Boss")->LogOnMoment, moment);
    clock_.advance(61 * 1000);
    EXPECT_EQ(mailbox("Boss")->LogOnMoment, 0);
    EXPECT_EQ(mailbox("Assistant")->LogOnMoment, 0);
    EXPECT_FALSE(form_->LogOutButton->isVisibleTo(form_));
    // With the log-on gone the row shows the locked image (2) again, which the log-on had replaced
    // by 0.
    EXPECT_EQ(item("Boss")->StateImage, 2);
}

TEST_F(MailboxWindowLogOn, ChildOfALoggedOnParentOpensAndLosesItsProtectionWithTheParents) {
    answers_ = {"Secret"};
    ASSERT_TRUE(form_->PasswordOK(item("Boss"), false));
    prompts_.clear();
    // Assistant relies on its parent, and Boss is logged on, so it opens without a prompt.
    EXPECT_TRUE(form_->PasswordOK(item("Assistant"), false));
    EXPECT_TRUE(prompts_.empty());

    // Takes the protection off the parent. The child has no password of its own to fall back on,
    // so its flags must be cleared along with the parent's.
    properties_ = [](MailboxPropertiesDialog& dialog) {
        dialog.MailBox->SecurityFlags = 0;
        return 1;
    };
    ASSERT_TRUE(form_->EditProperties(item("Boss")));
    EXPECT_EQ(mailbox("Assistant")->SecurityFlags, 0);
    EXPECT_EQ(mailbox("Assistant")->LogOnMoment, 0);
    // Without this the parent's log-on could be the reason that Assistant opens. After logging
    // off, only the missing protection can explain it.
    form_->LogOff(true);
    EXPECT_TRUE(form_->PasswordOK(item("Assistant"), false));
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(MailboxWindowLogOn, NoSubMailboxBelowALockedMailboxWithoutItsPassword) {
    // A click on the locked mailbox asks first; cancelled, the selection stays.
    ASSERT_EQ(tree_->currentItem(), item("Alpha"));
    answers_ = {std::nullopt};
    // A real click is sent because the prompt must come before the row becomes current; setting
    // the current item from code would miss that order.
    QTest::mouseClick(tree_->viewport(), Qt::LeftButton, Qt::NoModifier,
                      tree_->visualItemRect(item("Boss")).center());
    EXPECT_EQ(tree_->currentItem(), item("Alpha"));
    EXPECT_EQ(prompts_.size(), 1u);
    select("Boss"); // current now, but refused without a prompt (the cancel's block)
    EXPECT_EQ(prompts_.size(), 1u);
    answers_ = {std::nullopt};
    // Moves past the block of the first cancel, so the menu command does ask. The second cancel
    // must stop it before a mailbox is made or the properties are shown.
    clock_.advance(3000);
    action("NewMailBoxMenu")->trigger();
    EXPECT_EQ(propertiesShown_, 0);
    EXPECT_EQ(outline(), "Alpha,Boss(Assistant)");
    EXPECT_EQ(mailbox("Boss")->LogOnMoment, 0);
}

// --- Popup menu ----------------------------------------------------------------------------------

TEST_F(MailboxWindow, PopupMenuFollowsTheTreeTheOwnerAndTheLogOn) {
    writeMailboxes([](CMailBoxNodes& t) {
        add(t, nullptr, "First");
        add(t, nullptr, "Second");
        CMailBoxNode* locked = add(t, nullptr, "Locked");
        locked->SetPassword("pw");
        locked->SecurityFlags = kSecPassword;
    });
    makeForm();

    // "Force Call Here" as the owner answers.
    select("Second");
    // The owner is asked when the menu is prepared, so the handler runs again after each change of
    // the answer. It is called directly and no menu opens on the screen.
    for (std::int32_t answer : {0, 1}) {
        canForce_ = answer;
        form_->PopupMenu1Popup();
        EXPECT_EQ(action("ForceToVoiceMailNow")->isEnabled(), answer != 0);
    }
    action("ExclusivelyActiveMenu")->trigger();
    EXPECT_EQ(form_->ExclusiveGUID(), mailbox("Second")->GUID);
    // Image 3 marks the exclusive mailbox.
    EXPECT_EQ(item("Second")->StateImage, 3);

    // An inaccessible mailbox: the five items are disabled.
    answers_ = {std::nullopt};
    select("Locked");
    form_->PopupMenu1Popup();
    for (const char* name :
         {"PropertiesMenu", "DeleteMenu", "CopyMenu", "PasteMenu", "ForceToVoiceMailNow"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    EXPECT_EQ(item("Locked")->StateImage, 2);

    // Down to one node: no exclusive mailbox any more.
    clock_.advance(3000); // past the block after the cancel
    seams_->answerYes = true;
    // One password is enough for both deletions: Locked asks for it once, and First has no
    // protection.
    answers_ = {"pw"};
    for (const char* name : {"Locked", "First"}) {
        select(name);
        form_->DeleteMenuClick();
    }
    EXPECT_EQ(outline(), "Second");
    select("Second");
    // An exclusive mailbox makes sense only beside others. With one mailbox left, preparing the
    // menu must find the command disabled and no exclusive GUID kept.
    form_->PopupMenu1Popup();
    EXPECT_FALSE(action("ExclusivelyActiveMenu")->isEnabled());
    EXPECT_EQ(form_->ExclusiveGUID(), "");
}

// --- Editing -------------------------------------------------------------------------------------

TEST_F(MailboxWindow, DeletingTheLastMailboxMakesANewMainMailbox) {
    writeMailboxes([](CMailBoxNodes& t) { add(t, nullptr, "Only"); });
    makeForm();
    select("Only");
    // Drops the events from loading, so the count below covers the deletion only: removing the
    // mailbox and making the new one end in a single save.
    events_.clear();
    action("DeleteMenu")->trigger();
    EXPECT_EQ(seams_->questions.back(), "Delete this mailbox?");
    EXPECT_EQ(outline(), "Main Mailbox");
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, "A new main mailbox will be created.");
    EXPECT_EQ(count(MailBoxFormEvent::MailBoxesSaved), 1);
    // Reads the file back, because the outline alone would not show whether the new main mailbox
    // reached the disk.
    CMailBoxNodes saved;
    saved.Load(mailboxFile_);
    ASSERT_EQ(saved.Count(), 1);
    EXPECT_EQ(saved.Items(0)->Name, "Main Mailbox");
}

// The selection moves on when its mailbox goes and the owner hears of the new one; a deleted
// exclusive mailbox is exclusive no more.
TEST_F(MailboxWindow, SelectionFollowsWhenTheSelectedMailboxGoes) {
    // The selected mailbox can go in two ways: a new one is in the tree while its dialog is open
    // and leaves again on cancel, or an existing one is deleted.
    for (const bool cancelledNew : {true, false}) {
        SCOPED_TRACE(cancelledNew ? "new mailbox cancelled" : "deleted");
        destroyForm();
        // Without the file each round starts from the same default tree.
        std::remove(mailboxFile_.c_str());
        makeForm();
        std::string gone;
        if (cancelledNew) {
            properties_ = [&gone](MailboxPropertiesDialog& d) {
                // The GUID has to be taken while the dialog is open, since the mailbox no longer
                // exists after the cancel.
                gone = d.MailBox->GUID;
                return 0;
            };
            select("Main Mailbox");
            action("NewMailBoxMenu")->trigger();
        } else {
            select("Special Messages");
            gone = mailbox("Special Messages")->GUID;
            action("ExclusivelyActiveMenu")->trigger();
            ASSERT_EQ(form_->ExclusiveGUID(), gone);
            events_.clear();
            action("DeleteMenu")->trigger();
            EXPECT_EQ(form_->ExclusiveGUID(), "");
        }
        ASSERT_FALSE(gone.empty());
        EXPECT_EQ(outline(), cancelledNew ? "Main Mailbox(Special Messages)" : "Main Mailbox");
        EXPECT_NE(form_->SelectedGUID(), gone);
        ASSERT_NE(last(MailBoxFormEvent::MailBoxSelected), nullptr);
        // The newest selection event must name the mailbox that the form now reports; otherwise
        // the owner would go on showing the calls of one that is gone.
        EXPECT_EQ(last(MailBoxFormEvent::MailBoxSelected)->text, form_->SelectedGUID());
    }
}

// The owner reloads the tree while the question waits: the row asked about is gone.
TEST_F(MailboxWindow, DeleteAfterTheTreeWasReloadedDuringTheQuestionDeletesNothing) {
    makeForm();
    select("Special Messages");
    // The reload happens inside the question, so the rows known before it have been replaced when
    // "yes" comes back. The command must notice that and not delete the row that now has the same
    // place or name.
    seams_->set(&MailboxHooks::question, [this](const std::string&) {
        form_->LoadMailBoxes();
        return true;
    });
    action("DeleteMenu")->trigger();
    EXPECT_EQ(outline(), "Main Mailbox(Special Messages)");
    CMailBoxNodes saved;
    saved.Load(mailboxFile_);
    EXPECT_EQ(saved.Count(), 2);
}

TEST_F(MailboxWindow, PasteMakesACopyWithItsOwnGuidInTheLinkLists) {
    makeForm();
    CMailBoxNode* source = mailbox("Special Messages");
    // The source list holds a foreign GUID and the mailbox's own. In the copy the foreign one must
    // stay while the own one is replaced by the copy's; otherwise the copy would go on taking the
    // source's messages.
    source->MsgGUID = "X1;" + source->GUID;
    const std::string sourceGuid = source->GUID;
    select("Special Messages");
    action("CopyMenu")->trigger();
    // The copy goes below the mailbox selected at the time of the paste, here the parent of the
    // source.
    select("Main Mailbox");
    action("PasteMenu")->trigger();
    EXPECT_EQ(outline(), "Main Mailbox(Copy of Special Messages,Special Messages)");
    CMailBoxNode* copy = mailbox("Copy of Special Messages");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GUID, sourceGuid);
    EXPECT_EQ(form_->MailBoxes()->FindByGUID(copy->GUID), copy);
    EXPECT_TRUE(copy->HasMsgSource("X1"));
    EXPECT_TRUE(copy->HasMsgSource(copy->GUID));
    EXPECT_FALSE(copy->HasMsgSource(sourceGuid));
    EXPECT_TRUE(copy->HasCopyTo(copy->GUID));
    EXPECT_FALSE(copy->HasCopyTo(sourceGuid));
    EXPECT_EQ(tree_->currentItem(), item("Copy of Special Messages"));
}

TEST_F(MailboxWindow, StateImagesLegendAndSorting) {
    writeMailboxes([](CMailBoxNodes& t) {
        add(t, nullptr, "b office", "2");
        add(t, nullptr, "Always", "3");
        add(t, nullptr, "Closed", "1");
        CMailBoxNode* locked = add(t, nullptr, "Locked", "4");
        locked->SecurityFlags = kSecPassword;
    });
    clock_.setWallMs(std::int64_t(1767603600) * 1000); // Monday 2026-01-05 09:00 UTC
    makeForm();
    // Makes a weekly time frame with the same hours on all seven days. SetText takes the days as
    // one string, so the text of a day is joined to itself seven times.
    auto weekly = [](const std::string& day) {
        CTimeFrameItem frame;
        frame.NAME = "Frame";
        frame.Kind = CTimeFrame::kWeekly;
        std::string text;
        for (int d = 0; d < 7; ++d)
            text += day;
        frame.Week.SetText(text);
        return frame.GetText();
    };
    mailbox("b office")->ActiveTimes = weekly("8:0:0;17:0:0; ");
    mailbox("Closed")->ActiveTimes = weekly("18:0:0;20:0:0; ");
    // The active times were changed behind the form's back, so the images are stale until this
    // call. At 09:00 "b office" (8 to 17) is open and "Closed" (18 to 20) is not.
    form_->UpdateTreeImages();
    EXPECT_EQ(item("b office")->StateImage, 4); // a limited time that covers now wins
    // The images as these tests see them: 0 plain, 1 outside its active times, 2 locked, 3
    // exclusive, 4 the mailbox that takes the calls.
    EXPECT_EQ(item("Always")->StateImage, 0);
    EXPECT_EQ(item("Closed")->StateImage, 1);
    EXPECT_EQ(item("Locked")->StateImage, 2);

    // The legend lists each image in use once, in order of first appearance.
    std::vector<std::string> rows;
    // The view shows Always (0), Closed (1), Locked (2) and b office (4). Image 0 gets no row, and
    // the others use text number 10 plus the image: 11, 12 and 14.
    for (int i = 0; i < form_->LegendListView->count(); ++i)
        rows.push_back(form_->LegendListView->item(i)->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{IniMiscString("11"), IniMiscString("12"),
                                              IniMiscString("14")})); // view order, sorted by name
    EXPECT_FALSE(rows.front().empty());
    EXPECT_TRUE(form_->LegendListView->isVisibleTo(form_));
    action("LegendMenu")->trigger();
    EXPECT_FALSE(form_->LegendListView->isVisibleTo(form_));
    EXPECT_EQ(reg().ReadString("ShowLegend"), "0");

    // By name compares bytes with case; by key compares the access keys.
    EXPECT_EQ(outline(), "Always,Closed,Locked,b office");
    action("SortByKeyMenu")->trigger();
    // The keys are 1 for Closed, 2 for b office, 3 for Always and 4 for Locked. By name "b office"
    // stands last, because lower case letters have higher byte values than capitals.
    EXPECT_EQ(outline(), "Closed,b office,Always,Locked");
    action("SortByNameMenu")->trigger();
    EXPECT_EQ(outline(), "Always,Closed,Locked,b office");

    // At 17:30 "b office" has closed too; the always active one takes over.
    clock_.advance(std::int64_t(8.5 * 3600 * 1000));
    // "Closed" does not open before 18:00, so it cannot take over either. No refresh is called
    // here: the form's own timer has to follow as the clock moves.
    EXPECT_EQ(item("b office")->StateImage, 1);
    EXPECT_EQ(item("Always")->StateImage, 4);
}

TEST_F(MailboxWindow, RowsShareOneDecorationDrawnAtTheScreensPixelRatio) {
    writeMailboxes([](CMailBoxNodes& t) {
        add(t, nullptr, "Front Office", "1");
        CMailBoxNode* locked = add(t, nullptr, "Locked", "2");
        locked->SecurityFlags = kSecPassword;
        add(t, nullptr, "Plain", "3");
    });
    makeForm();
    // Rows with and without a state image: one decoration size, so the texts line up.
    std::set<std::pair<int, int>> sizes;
    for (TMailBoxTreeItem* i : form_->TreeView1->AllItems()) {
        const QList<QSize> available = i->icon(0).availableSizes();
        ASSERT_EQ(available.size(), 1) << i->Text();
        sizes.insert({available.front().width(), available.front().height()});
    }
    // A set keeps one entry for equal sizes, so this single entry proves that rows with and
    // without a state image agree.
    EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{32, 16}}));
    EXPECT_EQ(form_->TreeView1->iconSize(), QSize(32, 16));

    // On a screen of pixel ratio 2 the pictures have twice the pixels, not a blown-up copy.
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // At ratio 2 the pixmap has 64 x 32 pixels but still takes 32 x 16 in the layout, which is
        // what the three checks tell apart.
        const QPixmap both = TMailBoxForm::Decoration(4, &picture, ratio);
        EXPECT_EQ(both.size(), QSize(32, 16) * ratio);
        EXPECT_EQ(both.devicePixelRatio(), ratio);
        EXPECT_EQ(both.deviceIndependentSize(), QSizeF(32, 16));
        EXPECT_EQ(TMailBoxForm::StateIcon(4, ratio).pixmap(QSize(16, 16), ratio).size(),
                  QSize(16, 16) * ratio);
    }
    EXPECT_FALSE(action("PropertiesMenu")->icon().isNull()); // the theme's or the program's
    // No state and no picture must still give a full-size pixmap, not a null one; otherwise the
    // text of such a row would start further left.
    const QPixmap empty = TMailBoxForm::Decoration(0, nullptr, 1.0);
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.size(), QSize(32, 16));
}

TEST_F(MailboxWindow, RefreshesReuseTheLooksTheyDrew) {
    // Qt's pixmap cache keeps every pixmap a view has painted: a look drawn anew on each
    // refresh (several times a call) would pile up there all day.
    writeMailboxes([](CMailBoxNodes& t) {
        add(t, nullptr, "Front Office", "1");
        add(t, nullptr, "Plain", "3");
        add(t, nullptr, "Other", "4");
        CMailBoxNode* locked = add(t, nullptr, "Locked", "2");
        locked->SecurityFlags = kSecPassword;
    });
    makeForm();
    // Collects the cache key of every icon by its row text. Qt gives a newly made pixmap a new
    // key, so equal keys mean the same picture was used again. Legend rows get a prefix to keep
    // them apart from tree rows.
    auto looks = [&] {
        std::map<std::string, qint64> keys;
        for (TMailBoxTreeItem* i : form_->TreeView1->AllItems())
            keys[i->Text()] = i->icon(0).cacheKey();
        for (int i = 0; i < form_->LegendListView->count(); ++i)
            keys["legend " + form_->LegendListView->item(i)->text().toStdString()] =
                form_->LegendListView->item(i)->icon().cacheKey();
        return keys;
    };
    const auto before = looks();
    ASSERT_EQ(before.count("legend " + IniMiscString("12")), 1u); // the locked row's state
    // Front Office takes the calls and Locked shows its lock, which leaves these two with nothing
    // to tell their pictures apart.
    EXPECT_EQ(before.at("Other"), before.at("Plain")); // one look, one picture
    EXPECT_NE(before.at("Plain"), before.at("Locked"));
    for (int i = 0; i < 3; ++i)
        form_->UpdateTreeImages();
    EXPECT_EQ(looks(), before);
}

TEST_F(MailboxWindow, TheHelpNoteWrapsAndShowsWhole) {
    // Stored before the form is made, so that it starts with the help panel open.
    reg().WriteString("HelpPanel", "1");
    makeForm();
    ASSERT_TRUE(form_->Panel2->isVisible());
    // The text has no line breaks of its own, so the lines on the screen come from wrapping alone
    // and change with the width.
    EXPECT_EQ(form_->Memo1->toPlainText().indexOf('\n'), -1);
    auto* memo = qobject_cast<formkit::TextMemo*>(form_->Memo1);
    ASSERT_NE(memo, nullptr);
    for (int width : {320, 200}) {
        SCOPED_TRACE(width);
        form_->resize(width, 480);
        for (int i = 0; i < 3; ++i) // the memo, its panel, the window
            QCoreApplication::processEvents();
        // The memo must be at least as high as its text needs at the current width, or the end
        // would be hidden. The limit of eight lines after it catches a height worked out for a far
        // too narrow memo.
        EXPECT_GE(memo->height(), memo->textHeight(memo->width()));
        EXPECT_LT(memo->textHeight(memo->width()), 8 * memo->fontMetrics().lineSpacing());
    }
}

// The marker shows the mailbox that takes a call naming none: the file's order decides, not
// the view's sort; the view sorts by name while the captions lead with the access key.
TEST_F(MailboxWindow, TheMarkedMailboxIsTheOneThatTakesTheCalls) {
    writeMailboxes([](CMailBoxNodes& t) {
        // The file order is Front Office, Family, Fax Inbox, while by name Front Office comes
        // last. That tells the first in the file from the first in the view.
        for (auto [name, key] :
             {std::pair{"Front Office", "1"}, {"Family", "4"}, {"Fax Inbox", "5"}})
            add(t, nullptr, name, key)->CapTemplate = "<2activate> <name>";
    });
    makeForm();
    form_->RefreshCaptions();
    std::vector<std::string> shown;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        shown.push_back(tree_->topLevelItem(i)->text(0).toStdString());
    // The captions lead with 4, 5, 1, yet the rows stand in the order of their names, so the sort
    // does not go by the text shown.
    EXPECT_EQ(shown, (std::vector<std::string>{"4 Family", "5 Fax Inbox", "1 Front Office"}));
    for (const char* sort : {"SortByNameMenu", "SortByKeyMenu"}) {
        SCOPED_TRACE(sort);
        action(sort)->trigger();
        form_->UpdateTreeImages();
        EXPECT_EQ(form_->ActiveMailBox(), mailbox("Front Office"));
        // The form's answer is compared with the tree's own choice as well, so the marker cannot
        // drift from the mailbox that really gets the call.
        EXPECT_EQ(form_->ActiveMailBox(), form_->MailBoxes()->ActiveMailbox(true));
        EXPECT_EQ(item("Front Office")->StateImage, 4);
        EXPECT_EQ(item("Family")->StateImage, 0);
    }
}

TEST_F(MailboxWindow, ListLookShadesTheTreeColour) {
    makeForm();
    // The expected shades match 15/16 of each colour part, but at least 128. In the mixed case
    // 0x10 gives 15 and is raised to 0x80, 0xA0 (160) gives 150 or 0x96, and 0xF0 (240) gives 225
    // or 0xE1.
    const struct {
        std::int32_t color;
        std::int32_t shade;
    } cases[] = {
        {0xFFFFFF, 0xEFEFEF},                                 // white
        {0x000000, 0x808080},                                 // black: every part at least 128
        {0xFFFFC0, 0xEFEFB4},                                 // the legend's colour
        {0x10A0F0, 0x8096E1},                                 // mixed
        {std::int32_t(0x02FFFFFF), std::int32_t(0x02EFEFEF)}, // the top byte stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMailBoxForm::ShadeOf(c.color), c.shade) << std::hex << c.color;
    }
    form_->SetTreeColor(0x10A0F0);
    // Events from setting the colour are dropped here, so the first count belongs to ApplyListLook
    // and the second to the menu command, which must tell the owner by itself.
    events_.clear();
    form_->ApplyListLook();
    EXPECT_EQ(form_->ShadeColor(), 0x8096E1);
    EXPECT_EQ(reg().ReadString("MBTreeColor"), std::to_string(0x10A0F0));
    EXPECT_EQ(count(MailBoxFormEvent::ListLookChanged), 1);
    action("UseAlternateShadeMenu")->trigger();
    // Shade 0 means that no alternate shade is used.
    EXPECT_EQ(form_->ShadeColor(), 0);
    EXPECT_EQ(reg().ReadString("MBShade"), "0");
    EXPECT_EQ(count(MailBoxFormEvent::ListLookChanged), 2);
}

TEST_F(MailboxWindow, SelectingTheFirstNodeSendsAnEmptyGuid) {
    makeForm();
    // The first node is already current after loading, so the selection has to leave it first for
    // the second select to be a change.
    select("Special Messages");
    ASSERT_NE(last(MailBoxFormEvent::MailBoxSelected), nullptr);
    EXPECT_EQ(last(MailBoxFormEvent::MailBoxSelected)->text, mailbox("Special Messages")->GUID);
    select("Main Mailbox");
    EXPECT_EQ(last(MailBoxFormEvent::MailBoxSelected)->text, "");
    EXPECT_EQ(form_->SelectedGUID(), "");
}

TEST_F(MailboxWindow, MenuCommandsReportTheSelectedMailbox) {
    makeForm();
    select("Special Messages");
    const std::string guid = mailbox("Special Messages")->GUID;
    action("TestMenu")->trigger();
    ASSERT_NE(last(MailBoxFormEvent::TestMailBox), nullptr);
    EXPECT_EQ(last(MailBoxFormEvent::TestMailBox)->text, guid);
    // A double click forces the call only while the owner allows it.
    for (std::int32_t answer : {1, 0}) {
        canForce_ = answer;
        // The owner's answer is taken up when the menu is prepared, and the double click goes by
        // it. The count is 1 in both rounds: the first adds an event, the second must add none.
        form_->PopupMenu1Popup();
        form_->TreeView1DblClick();
        EXPECT_EQ(count(MailBoxFormEvent::ForceCallHere), 1);
    }
    EXPECT_EQ(last(MailBoxFormEvent::ForceCallHere)->text, guid);
}

// --- Greeting check ------------------------------------------------------------------------------

TEST_F(MailboxWindow, GreetingCheckFindsMissingFilesAndWrongFormats) {
    makeForm();
    clock_.advance(10000); // the check after loading is over
    platform::makeFolders(homePath("Greetings"));
    writeFileText(homePath("Greetings/hello.txt"), "Hello");
    writeWave(homePath("Greetings/phone.wav"), 8000, 1, 16);
    writeWave(homePath("Greetings/cd.wav"), 22050, 1, 16);
    writeWave(homePath("Greetings/stereo.wav"), 8000, 2, 16);
    // The expected boxes are built from the same message texts the form uses, so the test does not
    // depend on their exact wording.
    CINIValuesDVP strings("TMailBoxForm");
    const std::string wrong = strings.ReadNumbered(701);
    const std::string missing = strings.ReadNumbered(702);
    // Makes sure the texts were found at all; with an empty text the comparisons below would say
    // nothing.
    ASSERT_NE(wrong.find("wrong format"), std::string::npos);
    ASSERT_NE(missing.find("does not exists:\r"), std::string::npos);
    auto wrongFor = [&](const std::string& name) {
        return CTString::ReplaceAll(wrong, "%s", name);
    };
    // The text has two places to fill: the file name behind the line break and the mailbox name in
    // quotes. Each is matched together with its neighbours, so the two cannot be swapped.
    auto missingFor = [&](const std::string& name, const std::string& file) {
        std::string text = CTString::ReplaceAll(missing, "\r%s", "\r" + file);
        return CTString::ReplaceAll(text, "\"%s\"", "\"" + name + "\"");
    };

    // A greeting is split at "++" and each part is checked by itself, so two missing files give
    // two boxes. Plain words are not taken for a file. Of the waves only 8000 Hz mono with 16 bits
    // passes here; a higher rate or a second channel is reported.
    const struct {
        const char* greeting;
        std::vector<std::string> boxes;
    } cases[] = {
        {"hello.txt", {}},
        {"phone.wav ++ Hello <name>", {}},
        {"Just words, no file", {}},
        {"cd.wav", {wrongFor("Main Mailbox")}},
        {"stereo.wav", {wrongFor("Main Mailbox")}},
        {"nothere.txt++gone.wav",
         {missingFor("Main Mailbox", homePath("Greetings/nothere.txt")),
          missingFor("Main Mailbox", homePath("Greetings/gone.wav"))}},
    };
    // Leaves the main mailbox as the only one with a greeting, so each box counted belongs to the
    // case at hand.
    mailbox("Special Messages")->Greeting.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        mailbox("Main Mailbox")->Greeting = c.greeting;
        const std::string before = logText();
        form_->CheckGreetings();
        // Looks only at what this check added, since the log keeps the boxes of earlier cases.
        const std::string added = logText().substr(before.size());
        EXPECT_EQ(countOf(added, "OTHR:MsgBox"), c.boxes.size()) << added;
        for (const std::string& box : c.boxes)
            EXPECT_EQ(countOf(added, box), 1u) << box << "\n" << added;
        // Yes to a wrong format opens the page on converting wave files.
        EXPECT_EQ(
            countOf(added, "Help topic Convertwavefiles"),
            std::size_t(std::count(c.boxes.begin(), c.boxes.end(), wrongFor("Main Mailbox"))));
    }
}

// --- Drag and drop -------------------------------------------------------------------------------

// The owner reloads the tree while a box of the check waits; the check goes on with the
// reloaded mailboxes.
TEST_F(MailboxWindow, GreetingCheckOutlivesATreeReloadDuringItsBox) {
    makeForm();
    clock_.advance(10000); // the check after loading is over
    mailbox("Main Mailbox")->Greeting = "gone1.txt";
    mailbox("Special Messages")->Greeting = "gone2.txt";
    // The reload reads the file, so the two greetings have to be in it; otherwise the second would
    // be gone before the check reaches it.
    ASSERT_TRUE(form_->SaveMailBoxes());
    attended(); // the boxes wait until they time out
    // Runs while the first box is still waiting, so the check comes back to a tree whose mailboxes
    // have been replaced.
    at(100, [this] { form_->LoadMailBoxes(); });
    const std::int64_t start = clock_.unixTime();
    form_->CheckGreetings();
    // Both missing greetings were reported, each box for its 40 seconds.
    EXPECT_GE(clock_.unixTime() - start, 80);
    EXPECT_EQ(outline(), "Main Mailbox(Special Messages)");
}

class MailboxWindowDrops : public MailboxWindow {
protected:
    void SetUp() override {
        MailboxWindow::SetUp();
        // Does the owner's part: when a row leaves the incoming list, its record leaves the
        // process list. A move gets rid of its source records this way.
        list_.OnRemove = [this](RXCALL* record) { records_.Remove(record); };
        makeForm();
        main_ = mailbox("Main Mailbox")->GUID;
        special_ = mailbox("Special Messages")->GUID;
    }
    // A drop of calls does not act by itself but opens a menu, and the choice made there copies or
    // moves. Triggering an action from code leaves the menu open, so it is hidden afterwards for
    // the next drop.
    void dropCalls(const std::vector<std::int32_t>& ids, const std::string& onto,
                   const char* choice) {
        ASSERT_TRUE(dropOn(onto, NewCallRecordsMimeData(ids)));
        auto* menu = form_->findChild<QMenu*>("DragDropMenu");
        ASSERT_TRUE(menu && menu->isVisible());
        action(choice)->trigger();
        menu->hide();
    }
    std::string main_;
    std::string special_;
};

TEST_F(MailboxWindowDrops, CopiesGetFreeIdsAndOwnFilesRightAfterTheirSources) {
    addCall(100, main_, "msg100.wav");
    addCall(101, main_, "msg101.wav");
    addCall(102, main_);
    // A recording whose record is gone already holds the name the first copy would get.
    const std::int32_t first = std::int32_t(clock_.unixTime()) + 1;
    const std::string trap = homePath("Messages/msg" + std::to_string(first) + ".wav");
    // The free id search over the records alone would choose this name. The copy must look at the
    // disk too, or it would overwrite a recording that no record knows of.
    writeFileText(trap, "keep me");

    dropCalls({100, 101}, "Special Messages", "Copy1");
    ASSERT_EQ(records_.Count(), 5u);
    // Expected order: 100, its copy, 101, its copy, 102. The copies therefore stand at places 1
    // and 3.
    std::vector<std::int32_t> ids = idsInList();
    EXPECT_EQ(ids[0], 100);
    EXPECT_EQ(ids[2], 101);
    EXPECT_EQ(ids[4], 102);
    EXPECT_NE(ids[1], ids[3]);
    EXPECT_EQ(ids[3], ids[1] + 1);
    EXPECT_GT(ids[1], first); // past the taken name
    auto node = records_.begin();
    for (int i = 0; i < 5; ++i, ++node) {
        if (i != 1 && i != 3) continue;
        const RXCALL& copy = node->Record;
        EXPECT_EQ(RXCALL::FieldText(copy.MailBoxGUID), special_);
        const std::string file = RXCALL::FieldText(copy.MessageFile);
        EXPECT_EQ(file, homePath("Messages/msg" + std::to_string(ids[i]) + ".wav"));
        // The source stands one place before its copy, and the content written by addCall proves
        // which recording was copied.
        EXPECT_EQ(readFileText(file), "audio of " + std::to_string(ids[i - 1]));
    }
    EXPECT_EQ(readFileText(trap), "keep me");
    EXPECT_EQ(list_.Count(), 3); // the copies' rows come with the owner's refresh
    EXPECT_EQ(tree_->currentItem(), item("Special Messages"));
    // One save for the whole drop, not one for each message.
    EXPECT_EQ(count(MailBoxFormEvent::SaveHistory), 1);
}

TEST_F(MailboxWindowDrops, ThreeSelectedMessagesAreAllMoved) {
    // Each move takes a record out of the list that is being worked through, so with three in a
    // row a skipped neighbour would show.
    for (std::int32_t id : {200, 201, 202})
        addCall(id, main_, "msg" + std::to_string(id) + ".wav");
    dropCalls({200, 201, 202}, "Special Messages", "Move1");
    ASSERT_EQ(records_.Count(), 3u);
    for (const CallRecordNode& n : records_)
        EXPECT_EQ(RXCALL::FieldText(n.Record.MailBoxGUID), special_);
    EXPECT_EQ(list_.Count(), 0);
}

TEST_F(MailboxWindowDrops, MoveWhoseRecordingCannotBeCopiedKeepsItsSource) {
    // An extension so long that no "msg<id>" copy of the name can be made.
    addCall(400, main_, "m." + std::string(250, 'w'));
    // The file name has 252 characters and fits the usual limit of 255. A copy named "msg" plus an
    // id, a dot and the 250 letters does not: even a two-digit id makes 256.
    const std::string file = RXCALL::FieldText(records_.FindById(400)->Record.MessageFile);
    dropCalls({400}, "Special Messages", "Move1");
    CallRecordNode* source = records_.FindById(400);
    ASSERT_NE(source, nullptr);
    // The copy of the recording has to succeed before anything is removed. Here it fails, so
    // record, file and row must all be as they were.
    EXPECT_EQ(RXCALL::FieldText(source->Record.MailBoxGUID), main_);
    EXPECT_EQ(RXCALL::FieldText(source->Record.MessageFile), file);
    EXPECT_EQ(readFileText(file), "audio of 400");
    EXPECT_EQ(list_.Count(), 1);
}

TEST_F(MailboxWindowDrops, DropOntoTheirOwnMailboxChangesNothingButSavesTheHistory) {
    addCall(300, special_, "msg300.wav");
    addCall(301, special_);
    dropCalls({300, 301}, "Special Messages", "Move1");
    // Source and target are the same mailbox, so no copy is made, no id changes and no row is
    // removed.
    EXPECT_EQ(idsInList(), (std::vector<std::int32_t>{300, 301}));
    EXPECT_EQ(list_.Count(), 2);
    EXPECT_EQ(count(MailBoxFormEvent::SaveHistory), 1);
}

TEST_F(MailboxWindowDrops, MailboxesMoveByDragButNeverBelowThemselves) {
    properties_ = [](MailboxPropertiesDialog& d) {
        d.MailBox->Name = "Other";
        return 1;
    };
    action("NewMainMailboxMenu")->trigger();
    ASSERT_EQ(outline(), "Main Mailbox(Special Messages),Other");
    seams_->answerYes = true;
    // Making the second main mailbox raised events of its own; only those of the drag are counted
    // below.
    events_.clear();
    EXPECT_TRUE(dropOn("Main Mailbox", NewMailboxMimeData(form_, mailbox("Other")->GUID)));
    EXPECT_EQ(seams_->questions.back(),
              "Are you trying to make \"Other (0)\" a SUB MAILBOX of \"Main Mailbox\"");
    EXPECT_EQ(outline(), "Main Mailbox(Other,Special Messages)");
    EXPECT_EQ(count(MailBoxFormEvent::MailBoxesSaved), 1);
    EXPECT_EQ(count(MailBoxFormEvent::MailBoxSelected), 1);
    EXPECT_EQ(count(MailBoxFormEvent::SaveHistory), 1);

    // Onto its own sub mailbox, onto itself, or from another window: refused in the drag-over.
    events_.clear();
    // Accepting this one would hang the main mailbox below its own child and cut both off from the
    // tree.
    EXPECT_FALSE(dropOn("Other", NewMailboxMimeData(form_, mailbox("Main Mailbox")->GUID)));
    EXPECT_FALSE(dropOn("Other", NewMailboxMimeData(form_, mailbox("Other")->GUID)));
    // The data carries the window it came from. Null is not this form, so the drag is refused
    // although the GUID is known here.
    EXPECT_FALSE(dropOn("Other", NewMailboxMimeData(nullptr, mailbox("Special Messages")->GUID)));
    EXPECT_EQ(outline(), "Main Mailbox(Other,Special Messages)");
    EXPECT_TRUE(events_.empty());
}

// --- Imports -------------------------------------------------------------------------------------

TEST_F(MailboxWindow, ImportOfOldMailboxesReplacesTheTreeAfterYes) {
    makeForm();
    const std::string old = homePath("old/Saved.cmb");
    platform::makeFolders(homePath("old"));
    writeFileText(old, "<?DVP version=\"2.1\">\n<N Name=\"Root\" Type=\"0\">\n"
                       " <N Name=\"Imported\" Type=\"1\" GUID=\"I1\">\n </N>\n</N>\n");
    chosenFile_ = old;
    seams_->answerYes = false;
    action("ImportOldMailboxesMenu")->trigger();
    // The question comes before the file chooser, so a "no" must end the command without opening
    // one.
    EXPECT_TRUE(fileRequests_.empty());
    EXPECT_EQ(outline(), "Main Mailbox(Special Messages)");

    seams_->answerYes = true;
    action("ImportOldMailboxesMenu")->trigger();
    ASSERT_EQ(fileRequests_.size(), 1u);
    EXPECT_EQ(fileRequests_[0].Title, "Import old Dovrin Mailbox File");
    EXPECT_EQ(fileRequests_[0].Filter, "Old Mailbox File(*.cmb)|*.cmb");
    // The imported tree replaces the old one completely; nothing is merged.
    EXPECT_EQ(outline(), "Imported");
}

TEST_F(MailboxWindow, ImportOfTheProfilesOwnHistoryIsRefused) {
    makeForm();
    const std::string own = homePath("RX Call History.log");
    writeFileText(own, std::string(sizeof(RXCALL), '\0'));
    // The second spelling differs only in letter case and is still refused, so the names are
    // compared without regard to case.
    for (const std::string& chosen : {own, homePath("rx call history.LOG")}) {
        chosenFile_ = chosen;
        boxes_.clear();
        action("OldCallHistoryMenu")->trigger();
        ASSERT_EQ(boxes_.size(), 1u) << chosen;
        EXPECT_EQ(boxes_[0].text, "Your using this call history file now, select a different one.");
    }
    EXPECT_EQ(fileRequests_.back().Title, "Import old call history File");
    EXPECT_EQ(count(MailBoxFormEvent::HistoryImported), 0);
    // A refused import must leave the history in use as it was.
    EXPECT_EQ(readFileText(own).size(), sizeof(RXCALL));
}

TEST_F(MailboxWindow, AutoCreateMakesOneMailboxPerWaveAndKeepsOtherGreetings) {
    makeForm();
    const std::string folder = homePath("waves");
    platform::makeFolders(folder);
    writeWave(folder + "/x42y.wav", 8000, 1, 16, "forty-two");
    writeWave(folder + "/hello.wav", 8000, 1, 16, "new hello");
    platform::makeFolders(homePath("Greetings"));
    writeWave(homePath("Greetings/hello.wav"), 8000, 1, 16, "old hello");
    // Keeps the existing greeting's bytes, to show later that the new file of the same name did
    // not overwrite it.
    const std::string oldHello = readFileText(homePath("Greetings/hello.wav"));
    seams_->set(&MailboxHooks::mailboxImport,
                [folder] { return std::make_unique<FakeImport>(folder); });

    // The selected mailbox serves as the template. This unusual value turning up in a new mailbox
    // proves that its attributes were copied.
    mailbox("Special Messages")->MaxRecord = 77;
    select("Special Messages");
    action("AutoCreateMenu")->trigger();
    EXPECT_NE(seams_->questions.back().find("2 wave files found."), std::string::npos);
    EXPECT_NE(seams_->questions.back().find("attributes of Special Messages."), std::string::npos);
    // The new mailboxes go beside the template, below the same parent. "x42y" gives the digits 42
    // as name and key; "hello" has no digits and gets the free number 0.
    EXPECT_EQ(outline(), "Main Mailbox(42,MailBox 0,Special Messages)");
    EXPECT_EQ(mailbox("42")->ToActivate, "42");
    EXPECT_EQ(mailbox("MailBox 0")->ToActivate, "0");
    EXPECT_EQ(mailbox("42")->MaxRecord, 77);
    EXPECT_EQ(mailbox("42")->Greeting, homePath("Greetings/x42y.wav"));
    EXPECT_EQ(readFileText(homePath("Greetings/x42y.wav")), readFileText(folder + "/x42y.wav"));
    // The different file of the same name stays; the new greeting goes beside it.
    EXPECT_EQ(readFileText(homePath("Greetings/hello.wav")), oldHello);
    const std::string hello = mailbox("MailBox 0")->Greeting;
    // Only the difference from the taken name is checked, not how the new one is formed; the
    // content check below shows it is the right recording.
    EXPECT_NE(hello, homePath("Greetings/hello.wav"));
    EXPECT_EQ(readFileText(hello), readFileText(folder + "/hello.wav"));
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, "2 mailboxes created");
    EXPECT_GE(count(MailBoxFormEvent::MailBoxesSaved), 1);
}

// Runs the given function while the dialog counts as open and then accepts, so a test can change
// the tree in the middle of the command.
class ReloadingImport : public MailboxImportDialog {
public:
    ReloadingImport(std::string folder, std::function<void()> during) : during_(std::move(during)) {
        Folder = std::move(folder);
    }
    int ShowModal() override {
        if (during_) during_();
        return 1;
    }

private:
    std::function<void()> during_;
};

// The template and the parent are found again after each dialog, also when the tree was
// reloaded meanwhile.
TEST_F(MailboxWindow, AutoCreateAfterATreeReloadDuringItsDialogs) {
    const std::string folder = homePath("waves");
    platform::makeFolders(folder);
    writeWave(folder + "/7.wav", 8000, 1, 16, "seven");
    // The command waits twice, in the folder dialog and in the question, and a reload may fall
    // into either. Each round tries one of them from a fresh default tree.
    for (const bool duringImport : {true, false}) {
        SCOPED_TRACE(duringImport ? "reload in the folder dialog" : "reload in the question");
        destroyForm();
        std::remove(mailboxFile_.c_str());
        makeForm();
        auto reload = [this] { form_->LoadMailBoxes(); };
        // The hooks run after this statement is over, so they hold copies of the folder, the flag
        // and the reload function.
        seams_->set(&MailboxHooks::mailboxImport, [folder, duringImport, reload] {
            return std::make_unique<ReloadingImport>(
                folder, duringImport ? std::function<void()>(reload) : std::function<void()>());
        });
        seams_->set(&MailboxHooks::question, [duringImport, reload](const std::string&) {
            if (!duringImport) reload();
            return true;
        });
        select("Special Messages");
        action("AutoCreateMenu")->trigger();
        // The new mailbox must land in the reloaded tree beside the template, as it would without
        // a reload.
        EXPECT_EQ(outline(), "Main Mailbox(7,Special Messages)");
        ASSERT_FALSE(boxes_.empty());
        EXPECT_EQ(boxes_.back().text, "1 mailboxes created");
    }
}

// --- Alerts --------------------------------------------------------------------------------------

TEST_F(MailboxWindow, NewMessagesKeepOneAlertPerMailboxInTheQueue) {
    // The queue is made before the form, so it is there when the first recount looks for it;
    // TearDown shuts it down after the form is gone.
    PlayOrSayInit("Default", -1, nullptr);
    CPlayOrSayQue* queue = PlayOrSayQue();
    ASSERT_NE(queue, nullptr);
    queue->Enable(false); // nothing plays here
    makeForm();
    CMailBoxNode* main = mailbox("Main Mailbox");
    main->AlertMsg.USE = true;
    main->AlertMsg.POS = "New messages in <mailbox>";
    addCall(400, main->GUID);
    // Marks the message counts as out of date, so the next tick counts again, finds the new
    // message and puts up the alert.
    form_->MailBoxes()->RecountFlag = true;
    clock_.advance(TMailBoxForm::kTimerMs);
    // Alerts are filed under the mailbox's GUID. This is how a later update finds the waiting one
    // and does not add another.
    PlayOrSayItemPtr alert = queue->FindByKey(main->GUID);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(queue->Count(), 1);
    EXPECT_EQ(alert->m_Sound.POS, "New messages in Main Mailbox");
    // A new alert waits five seconds before it is due.
    EXPECT_EQ(alert->m_tDue, clock_.unixTime() + 5);

    // Stopped through the menu: the alert goes.
    select("Main Mailbox");
    // Preparing the menu decides whether the stop command is shown, which it is for a mailbox with
    // a waiting alert.
    form_->PopupMenu1Popup();
    EXPECT_TRUE(action("StopAudioNotificationMenu")->isVisible());
    action("StopAudioNotificationMenu")->trigger();
    EXPECT_EQ(queue->FindByKey(main->GUID), nullptr);
    // The same command works as a switch: the first call took the alert away, and this one puts it
    // back.
    action("StopAudioNotificationMenu")->trigger(); // on again
    ASSERT_NE(queue->FindByKey(main->GUID), nullptr);
    // A forced update of a waiting alert makes it due at once.
    form_->UpdateAlert(main, true);
    // The due time moves from five seconds ahead to now, and the count stays 1 because the waiting
    // alert is changed in place of adding a second.
    EXPECT_EQ(queue->FindByKey(main->GUID)->m_tDue, clock_.unixTime());
    EXPECT_EQ(queue->Count(), 1);

    // A deleted mailbox reminds of nothing.
    seams_->answerYes = true;
    action("DeleteMenu")->trigger();
    // An alert left behind would go on announcing messages for a mailbox that no longer exists.
    EXPECT_EQ(queue->Count(), 0);
}

} // namespace
