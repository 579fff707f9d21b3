// The LAN target dialog on the manual clock: the selection rules, a refresh over a fake
// enumerator, a test send to a real listener and a target file that cannot be saved.

#include "foundation/testsupport/guitest.h"
#include "notify/getserverform.h"
#include "notify/lanmessage.h"
#include "notify/tests/lanpeers.h"
#include "tests/support/privatebus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QThread>
#include <QToolButton>
#include <QAction>
#include <QTreeWidget>

#include <memory>

namespace {

// Returns a copy of one fixed list on each Browse and ignores the flag it is passed, so a refresh
// gets the same answer however often it asks.
class FixedEnumerator : public NetEnumerator {
public:
    explicit FixedEnumerator(std::vector<NetEntry> e) : entries(std::move(e)) {}
    std::vector<NetEntry> Browse(const std::atomic<bool>&) override { return entries; }
    std::vector<NetEntry> entries;
};

class LanTargetsDialog : public GuiTest {
protected:
    // The form goes first, while the clock and the back ends it was opened with still stand.
    // Threads are stopped before the factories are cleared. The back ends are reached through a
    // global call, so whatever a test puts there has to be taken back here or the next test would
    // inherit it.
    void TearDown() override {
        form_.reset();
        CNetThread::StopAll(1000);
        netBackends().enumerator = {};
        netBackends().messenger = {};
        netBackends().defaultPort = lanmessage::kDefaultPort;
        GuiTest::TearDown();
    }
    // Returns the new node so that calls can nest, as in a server added straight under a domain
    // that was itself just added.
    static CNetEnums* add(CNetEnums* parent, int kind, const std::string& name, int state = -1) {
        CNetEnums* n = parent->AddChild();
        n->Kind = kind;
        n->Name = name;
        n->State = state;
        return n;
    }
    // The dialog over a file made by build.
    TGetServerForm& open(const std::function<void(CNetworkContainer&)>& build,
                         const std::string& file = "targets.xml") {
        CNetworkContainer t;
        t.Kind = CNetEnums::kNetwork;
        t.Name = "Dovrin LAN";
        t.MessageTemplate = "Call from <name>";
        build(t);
        const std::string path = homePath(file);
        // The tree reaches the form only through this file, since t is a local that ends with the
        // call. A failed save would show up later as an empty dialog, hence the check here.
        EXPECT_TRUE(t.Save(path));
        CNetNotify n;
        n.CallerName = "Sample";
        n.CallerNumber = "409-555-1212";
        n.TargetFile = path;
        form_ = std::make_unique<TGetServerForm>();
        form_->SetMode(2);
        form_->SetNotify(n);
        form_->show();
        // Runs what showing the form put on the manual clock, up to 600 ms, before a test looks at
        // the tree.
        clock_.advance(600);
        return *form_;
    }
    // Compares the text shown in the first column exactly, case included, and gives null when no
    // item has it. Tests use that null to prove a target has gone.
    CNetEnums* node(const std::string& name) {
        for (QTreeWidgetItemIterator it(form_->TargetsTree); *it; ++it)
            if ((*it)->text(0).toStdString() == name) return form_->NodeOf(*it);
        return nullptr;
    }
    // SelectClick acts on the current item and toggles it, so the item is made current first, and
    // a second call on the same name would unselect it again.
    void select(const std::string& name) {
        form_->TargetsTree->setCurrentItem(form_->ItemOf(node(name)));
        form_->SelectClick();
    }
    // Gives the threads at most 1000 steps of 10 ms, so a stuck one fails the test instead of
    // hanging it. The assertion returns from this helper only; the calling test still goes on to
    // its next line.
    void runThreads() {
        for (int i = 0; i < 1000 && form_->RunningThreads() > 0; ++i)
            clock_.advance(10);
        ASSERT_EQ(form_->RunningThreads(), 0);
    }
    std::unique_ptr<TGetServerForm> form_;
};

TEST_F(LanTargetsDialog, ADomainSelectsItsServersAndUnselectingOneClearsUpwards) {
    open([](CNetworkContainer& t) {
        CNetEnums* d = add(&t, CNetEnums::kDomain, "office");
        add(d, CNetEnums::kServer, "s1");
        add(d, CNetEnums::kServer, "s2");
        add(d, CNetEnums::kServer, "s3");
    });
    EXPECT_FALSE(form_->TestButton->isEnabled()) << "nothing selected yet";
    select("office");
    for (const char* s : {"office", "s1", "s2", "s3"})
        EXPECT_EQ(node(s)->State, CNetEnums::kSelected) << s;
    EXPECT_EQ(form_->ItemOf(node("s2"))->checkState(0), Qt::Checked);
    EXPECT_TRUE(form_->TestButton->isEnabled());

    // Made current without the select helper, because the menu text has to be read before the
    // click changes the state.
    form_->TargetsTree->setCurrentItem(form_->ItemOf(node("s2")));
    EXPECT_EQ(form_->SelectItem->text(), "Un-Select Node");
    form_->SelectClick();
    // A selected domain stands for all its servers. With s2 out, "office" and the root above it
    // can no longer count as selected, while s1 and s3 keep their own state.
    EXPECT_EQ(node("s2")->State, CNetEnums::kNotSelected);
    EXPECT_EQ(node("office")->State, CNetEnums::kNotSelected);
    EXPECT_EQ(node("Dovrin LAN")->State, CNetEnums::kNotSelected);
    EXPECT_EQ(node("s1")->State, CNetEnums::kSelected) << "siblings stay";
    EXPECT_EQ(node("s3")->State, CNetEnums::kSelected);
}

TEST_F(LanTargetsDialog, ARefreshKeepsFoundTargetsAndNamesTheDropped) {
    // Nested from the network through the domain "local" to two servers, with a listener below
    // ALPHA. Against the file opened below, "alpha" is found again in other case, "beta" is new
    // and "gone" is missing.
    netBackends().enumerator = [] {
        std::vector<NetEntry> found = {
            {6, "Dovrin LAN", {}, 0,
             {{1, "local", {}, 0,
               {{2, "ALPHA", "127.0.0.1", 4001, {{3, "Dovrin on alpha", {}, 0, {}}}},
                {2, "beta", "127.0.0.1", 4002, {}}}}}}};
        return std::unique_ptr<NetEnumerator>(new FixedEnumerator(found));
    };
    open([](CNetworkContainer& t) {
        CNetEnums* d = add(&t, CNetEnums::kDomain, "local");
        add(d, CNetEnums::kServer, "alpha", CNetEnums::kSelected);
        add(d, CNetEnums::kServer, "gone", CNetEnums::kSelected);
    });
    EXPECT_FALSE(form_->Enumerating()) << "a file with targets is not enumerated at once";
    form_->RefreshClick();
    // The button stays disabled until the enumeration ends, so the tree is checked only after
    // runThreads.
    EXPECT_FALSE(form_->RefreshButton->isEnabled());
    runThreads();
    EXPECT_TRUE(form_->RefreshButton->isEnabled());
    // Looked up afresh after the refresh; the assertion guards the dereference on the next line.
    ASSERT_TRUE(node("ALPHA"));
    EXPECT_EQ(node("ALPHA")->State, CNetEnums::kSelected) << "matched without case";
    EXPECT_EQ(node("beta")->State, CNetEnums::kNotSelected);
    EXPECT_EQ(node("Dovrin on alpha"), nullptr) << "listeners are no targets";
    EXPECT_EQ(node("gone"), nullptr);
    // The dropped name has to turn up in three places: the list, the label and the details text.
    EXPECT_EQ(form_->Dropped, std::vector<std::string>{"gone"});
    EXPECT_TRUE(form_->DroppedLabel->isVisibleTo(form_.get()));
    EXPECT_TRUE(form_->DroppedLabel->text().contains("gone"));
    EXPECT_TRUE(form_->DetailsMemo->toPlainText().contains("gone"));
}

TEST_F(LanTargetsDialog, TestReachesARealListenerThroughAScratchFile) {
    // The listener's desktop, which shows what it is sent.
    PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error();
    // The mock daemon takes the notification name on this private bus, so the listener's notes
    // never reach the desktop of whoever runs the test.
    QDBusConnection desktop = bus.connect();
    MockProcess daemon;
    ASSERT_TRUE(daemon.start({"--template", "notification_daemon"}, desktop,
                             "org.freedesktop.Notifications"));
    ThreadedListener listener(desktop);
    ASSERT_TRUE(listener.ok());
    // The target is a bare address with no port, so the default port is what leads the sender to
    // this listener.
    netBackends().defaultPort = listener.port();
    netBackends().messenger = [] { return std::unique_ptr<NetMessenger>(new LanMessenger); };
    open([](CNetworkContainer& t) {
        t.UserText = {"127.0.0.1"};
        add(add(&t, CNetEnums::kDomain, "hosts"), CNetEnums::kServer, "127.0.0.1",
            CNetEnums::kSelected);
    });
    ASSERT_TRUE(form_->TestButton->isEnabled());
    form_->TestClick();
    runThreads();
    const QString details = form_->DetailsMemo->toPlainText();
    EXPECT_TRUE(details.contains("Sent message to 127.0.0.1")) << details.toStdString();
    EXPECT_TRUE(QDir(QString::fromStdString(home())).entryList({"lantest-*"}).isEmpty())
        << "the scratch copy is gone";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(homePath("temp.xml"))));
}

TEST_F(LanTargetsDialog, ATargetFileThatCannotBeSavedIsAnErrorAndNoOK) {
    // A plain file where a folder is needed makes the save fail whatever rights the test runs
    // with, which permission bits would not do for root.
    writeFileText(homePath("plain"), "a file, not a folder");
    open([](CNetworkContainer&) {});
    // Changed only after open, which has to save its own file to a good path first.
    form_->Notify->TargetFile = homePath("plain/targets.xml");
    form_->OKClick();
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(boxes_.back().text.find("could not be saved"), std::string::npos);
    EXPECT_NE(form_->result(), QDialog::Accepted);
    EXPECT_TRUE(form_->isVisible()) << "nothing the user set is lost";

    // The same form gets a good path, which shows that the failed attempt left it usable. Loading
    // the file afterwards proves that OK really wrote it.
    form_->Notify->TargetFile = homePath("saved.xml");
    form_->OKClick();
    EXPECT_EQ(form_->result(), QDialog::Accepted);
    CNetworkContainer back;
    EXPECT_TRUE(back.Load(homePath("saved.xml")));
}

} // namespace
