/*
 * Gives each test a fresh mailbox tree and swaps the process-wide editor table and hooks for
 * fakes. A fake editor notes what it was called with, changes the object it was handed and answers
 * as if OK was pressed, so a test can press a dialog button and then compare those notes with what
 * the dialog stored. SetUp saves the real editor table before changing it, and TearDown puts it
 * back before the base fixture goes down, because the fakes capture this fixture's pointer.
 */
#pragma once

// A tree of three mailboxes (a main one with a sub mailbox, and a second main one that keeps
// itself out of others' remote lists), the shipped string table, and fakes for the editors the
// properties dialogs open: e-mail, YAC, LAN targets, message backup, "Get Sound" and the e-mail
// reader.

#include "foundation/core/tfile.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailoxserver.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "notify/sendmailobj.h"
#include "notify/yacsetup.h"
#include "setup/editors.h"
#include "setup/messagebackup.h"
#include "telephony/playorsayque.h"
#include "telephony/testsupport/scopedhooks.h"

#include <memory>
#include <string>
#include <vector>

// An e-mail reader with the given folders.
class FakeMailReader : public IDVMailox {
public:
    explicit FakeMailReader(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    int CanUse() override { return 1; }
    bool GetFolders(long& count) override {
        count = long(folders_.size());
        return true;
    }
    // An index outside the list is refused and leaves the name untouched; with two folders, 0 and
    // 1 succeed and 2 fails.
    bool GetFolderName(long index, std::string& name) override {
        if (index < 0 || index >= long(folders_.size())) return false;
        name = folders_[std::size_t(index)];
        return true;
    }

private:
    std::vector<std::string> folders_;
};

class PropertiesTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        savedEditors_ = setupEditors();
        mailboxHooks_ = std::make_unique<ScopedMailboxHooks>();
        telephonyHooks_ = std::make_unique<ScopedTelephonyHooks>();
        tree_ = std::make_unique<CMailBoxNodes>();
        main_ = add(nullptr, "Main");
        sub_ = add(tree_->NodeOf(main_), "Sub");
        hidden_ = add(nullptr, "Hidden");
        hidden_->SecurityFlags = 1 | 4;
        SetupEditors& e = setupEditors();
        e.EditMail = [this](QWidget*, CSendMailObj& settings, const std::string& profile) {
            mailProfiles.push_back(profile);
            // Noted before the edit, and only the subject is changed below, so this holds the body
            // as the dialog passed it in.
            mailBodies.push_back(settings.Body);
            settings.Subject = "Edited subject";
            return true;
        };
        e.EditYac = [this](QWidget*, CYacSetup& setup, const std::string&) {
            ++yacEdits;
            setup.Message = "Edited message";
            setup.Listeners = {"127.0.0.1"};
            return true;
        };
        e.EditLanTargets = [this](QWidget*, LanTargetsEdit& edit) {
            // Copied before the file is written, so a test sees the paths the dialog chose.
            lanEdits.push_back(edit);
            // As the editor does: its OK writes where it is told.
            writeFileText((edit.WorkFile.isEmpty() ? edit.TargetFile : edit.WorkFile).toStdString(),
                          "edited targets");
            return true;
        };
        e.EditBackupMessages = [this](QWidget*, const std::string&, int pages,
                                      CBackupLogSettings& settings) {
            backupPages.push_back(pages);
            settings.LogFile = "/tmp/edited-log.txt";
            return true;
        };
        telephonyHooks_->set(&TelephonyHooks::getSoundDialog, [this](GetSoundRequest& request) {
            ++soundEdits;
            request.sound.POS = "edited.wav";
            request.sound.USE = true;
            return 1;
        });
    }
    void TearDown() override {
        mailboxHooks_->set(&MailboxHooks::mailoxServer, nullptr);
        tree_.reset();
        telephonyHooks_.reset();
        mailboxHooks_.reset();
        setupEditors() = savedEditors_;
        GuiTest::TearDown();
    }

    // A null parent makes a main mailbox. The fixture does not delete the returned node, and the
    // pointer must not be used after TearDown has reset the tree.
    CMailBoxNode* add(CTreeNode* parent, const std::string& name) {
        CMailBoxNode* m = CMailBoxNodes::MailboxOf(tree_->NewMailbox(parent));
        m->Name = name;
        return m;
    }
    // The list is captured by value, so each call of the hook builds a new reader with the same
    // folders. An empty list still gives a usable reader, with a folder count of 0.
    void useMailReader(std::vector<std::string> folders) {
        mailboxHooks_->set(&MailboxHooks::mailoxServer, [folders] {
            return std::unique_ptr<IDVMailox>(std::make_unique<FakeMailReader>(folders));
        });
    }
    // A failed save is recorded as a test failure, but the file is read all the same.
    std::string saved() {
        const std::string file = homePath("MailBoxes.xml");
        EXPECT_TRUE(tree_->Save(file));
        return CTFile::ReadAllText(file);
    }

    std::unique_ptr<ScopedMailboxHooks> mailboxHooks_;
    std::unique_ptr<ScopedTelephonyHooks> telephonyHooks_;
    std::unique_ptr<CMailBoxNodes> tree_;
    CMailBoxNode* main_ = nullptr;
    CMailBoxNode* sub_ = nullptr;
    CMailBoxNode* hidden_ = nullptr;
    std::vector<std::string> mailProfiles;
    std::vector<std::string> mailBodies;
    std::vector<LanTargetsEdit> lanEdits;
    std::vector<int> backupPages;
    int yacEdits = 0;
    int soundEdits = 0;

private:
    SetupEditors savedEditors_;
};
