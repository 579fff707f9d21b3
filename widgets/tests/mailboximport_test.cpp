/*
 * Runs the mailbox form's auto-create command from its menu action to the finished tree. The
 * fixture fills the mailbox hooks with the widgets' own functions, so the action opens the real
 * import dialog, which a scheduled callback answers with a folder of wave files. The test then
 * looks for a mailbox named after the number in a file name, and finally cancels a dialog of its
 * own.
 */
#include "widgets/mailboximportform.h"

#include "foundation/gui/twindow.h"
#include "mailbox/callrecords.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/testsupport/fakes.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "platform/paths.h"
#include "tests/support/testwave.h"
#include "widgets/tests/widgetstest.h"
#include "widgets/wiring.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

class MailboxImport : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        seams_ = std::make_unique<ScopedMailboxHooks>();
        seams_->edit([](MailboxHooks& hooks) { FillWidgetsMailboxHooks(hooks); });
        SetProcessCallRecords(&records_);
    }
    void TearDown() override {
        // The form goes first, along with its deferred deletes, while the call records and hooks
        // it may still use are in place. Deleting null is harmless if a test stopped before
        // creating it.
        delete form_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetProcessCallRecords(nullptr);
        seams_.reset();
        GuiTest::TearDown();
    }

    std::unique_ptr<ScopedMailboxHooks> seams_;
    CCallRecordList records_;
    mailboxfakes::FakeIncomingListView list_;
    TMailBoxForm* form_ = nullptr;
};

TEST_F(MailboxImport, AutoCreateByFileThroughTheWiredDialog) {
    const std::string file = homePath("MailBoxes.xml");
    {
        CMailBoxNodes tree;
        CMailBoxNode* main = CMailBoxNodes::MailboxOf(tree.NewMailbox(nullptr));
        main->Name = "Main Mailbox";
        ASSERT_TRUE(tree.Save(file));
    }
    const std::string folder = homePath("waves");
    platform::makeFolders(folder);
    // The name mixes letters and digits on purpose: "x42y" has to produce the mailbox "42".
    WriteWave8k(folder + "/x42y.wav", ToneSamples(440, 200));

    ASSERT_TRUE(SafeCreateForm(form_));
    form_->IncomingList = &list_;
    form_->Open(file);
    form_->show();
    // Lets one period of the form's timer pass on the test clock before the tree is used.
    clock_.advance(TMailBoxForm::kTimerMs);
    auto* tree = form_->findChild<QTreeWidget*>("TreeView1");
    ASSERT_NE(tree, nullptr);
    tree->setCurrentItem(tree->topLevelItem(0));

    std::string title;
    // Scheduled before the trigger, which does not return until the dialog is closed.
    at(50, [&] {
        TMailboxImportForm* dialog = findWindow<TMailboxImportForm>();
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle().toStdString();
        dialog->FolderEdit->setText(QString::fromStdString(folder));
        dialog->OKButton->click();
    });
    form_->findChild<QAction*>("AutoCreateMenu")->trigger();
    EXPECT_EQ(title, "Auto generate mailboxes based on file");
    bool found = false;
    for (TMailBoxTreeItem* item : form_->TreeView1->AllItems())
        if (item->MailBox() && item->MailBox()->Name == "42") found = true;
    EXPECT_TRUE(found);

    // Cancel gives no folder.
    TMailboxImportForm dialog;
    at(50, [] {
        if (auto* shown = findWindow<TMailboxImportForm>()) shown->CancelButton->click();
    });
    EXPECT_EQ(dialog.ShowModal(), 0);
    EXPECT_TRUE(dialog.Folder.empty());
}

} // namespace
