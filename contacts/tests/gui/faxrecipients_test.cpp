/*
 * Drives the fax sending dialog from choosing recipients to the copies it leaves on disk. The
 * fixture writes a phone book and makes TIFF files in the test's home folder, and replaces the
 * dialog's Ask, Tell and EditItem callbacks with ones that use answers_, told_ and edit_. Tests
 * set those members, call the click handlers directly and then read the lists, the recipients and
 * the "Sent Faxes" folder. The last test puts a main window frame beside the dialog's own frame to
 * check that both save into one phone book.
 */
#include "contacts/contacttreeframe.h"
#include "contacts/getfaxnumbersform.h"
#include "contacts/getnewname.h"
#include "contacts/tests/gui/frametest.h"
#include "foundation/core/registry.h"
#include "foundation/gui/faximport.h"
#include "platform/fax/tiffpages.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class FaxRecipients : public PhoneBookTest {
protected:
    // writeBook() needs the file path and the mailboxes that the base SetUp() prepares, so it runs
    // second.
    void SetUp() override {
        PhoneBookTest::SetUp();
        writeBook();
    }
    // Dialogs and frames live until here so that a test can compare several of them. They must go
    // before the base class drops the mailboxes.
    void TearDown() override {
        dialogs_.clear();
        frames_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PhoneBookTest::TearDown();
    }
    // A dialog for the files, shown (settings read, phone book loaded); questions answered
    // by answers_ (none left: OK), notices collected.
    TGetFaxNumbersForm* dialog(std::vector<std::string> files) {
        auto d = std::make_unique<TGetFaxNumbersForm>();
        d->Profile = "Default";
        d->FaxFiles = std::move(files);
        d->Ask = [this](const std::string& text) {
            questions_.push_back(text);
            if (answers_.empty()) return true;
            const bool a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        };
        d->Tell = [this](const std::string& text) { told_.push_back(text); };
        // An empty edit_ acts as a cancelled edit. The value is not used up, so a second
        // QuickFaxClick() offers the same recipient again.
        d->EditItem = [this](CFaxItem& item) {
            if (!edit_) return false;
            item = *edit_;
            return true;
        };
        // Called directly instead of showing a window. The profile, files and callbacks are set
        // first because this step already reads settings and files.
        d->FormShow();
        dialogs_.push_back(std::move(d));
        // The pointer stays valid when later dialogs are added: a growing vector moves the
        // unique_ptrs, not the dialogs they own.
        return dialogs_.back().get();
    }
    // Builds a TIFF by importing a text file whose pages are split by form feeds. Two pages give
    // "page\fpage": the last form feed is removed, leaving one separator fewer than pages. The
    // count must be at least 1, since pop_back() on an empty string is undefined.
    std::string fax(const std::string& name, int pages) {
        std::string body;
        for (int i = 0; i < pages; ++i)
            body += "page\f";
        body.pop_back();
        writeFileText(homePath(name + ".txt"), body);
        int made = 0;
        std::string error;
        EXPECT_TRUE(faximport::ImportFiles({homePath(name + ".txt")}, homePath(name), true, made,
                                           error));
        return homePath(name);
    }
    static std::vector<std::string> rows(QTreeWidget* list, int column = 0) {
        std::vector<std::string> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.push_back(list->topLevelItem(i)->text(column).toStdString());
        return out;
    }
    // An unreadable file gives -1, which can't be mistaken for a page count.
    static int pagesOf(const std::string& file) {
        std::vector<platform::fax::TiffPageInfo> pages;
        std::string error;
        return platform::fax::ReadTiffInfo(file, pages, error) ? int(pages.size()) : -1;
    }
    // A missing folder counts as no files. Directory order is unspecified, hence the sort.
    std::vector<std::string> sentFiles() const {
        std::vector<std::string> out;
        if (fs::exists(homePath("Sent Faxes")))
            for (const auto& e : fs::directory_iterator(homePath("Sent Faxes")))
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::unique_ptr<TGetFaxNumbersForm>> dialogs_;
    std::vector<std::unique_ptr<TContactTreeFrame>> frames_;
    std::vector<std::string> questions_, told_;
    std::vector<bool> answers_;
    std::optional<CFaxItem> edit_;
};

TEST_F(FaxRecipients, EdgeCasesOfAddingAndSending) {
    const std::string file = fax("doc.tif", 1);
    struct Case {
        const char* name;
        std::function<void(TGetFaxNumbersForm&)> act;
        std::function<void(TGetFaxNumbersForm&)> check;
    } cases[] = {
        {"quick fax with the same name and number is not added twice; other case is",
         [&](TGetFaxNumbersForm& d) {
             edit_ = CFaxItem{"Bo", "555", "Co"};
             d.QuickFaxClick();
             d.QuickFaxClick();
             edit_ = CFaxItem{"bo", "555", ""};
             d.QuickFaxClick();
         },
         [&](TGetFaxNumbersForm& d) {
             EXPECT_EQ(rows(d.RecipientsList), (std::vector<std::string>{"Bo", "bo"}));
             EXPECT_TRUE(d.SendButton->isEnabled());
         }},
        {"phone-book entries go before the top row, in order, without a duplicate test",
         [&](TGetFaxNumbersForm& d) {
             edit_ = CFaxItem{"Zed", "1", ""};
             d.QuickFaxClick();
             for (QTreeWidgetItemIterator it(d.Frame->TreeView1); *it; ++it)
                 if ((*it)->text(0) == "Family") d.Frame->TreeView1->setCurrentItem(*it);
             QTreeWidget* list = d.Frame->LocalPhoneBookList;
             for (int i = 0; i < list->topLevelItemCount(); ++i)
                 list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) != "Bob");
             d.AddFromPhoneBook(0);
             // The selection is still Ann and Cat, so the same pair goes in again above the first:
             // Ann, Cat, Zed becomes Ann, Cat, Ann, Cat, Zed.
             d.AddFromPhoneBook(0);
         },
         [&](TGetFaxNumbersForm& d) {
             EXPECT_EQ(rows(d.RecipientsList),
                       (std::vector<std::string>{"Ann", "Cat", "Ann", "Cat", "Zed"}));
             EXPECT_EQ(rows(d.RecipientsList, 1)[0], "555-0101");
         }},
        {"previous recipients keep ten, the oldest going, a same pair once",
         [&](TGetFaxNumbersForm& d) {
             for (int i = 0; i < 12; ++i)
                 d.AddPrevious(std::make_unique<CFaxItem>(
                     CFaxItem{"P" + std::to_string(i), std::to_string(i), ""}));
             // The company differs but name and number match P11, so nothing is added. Twelve
             // additions left P2 to P11; counting this one as new would have pushed out P2 and
             // made P3 the first row.
             d.AddPrevious(std::make_unique<CFaxItem>(CFaxItem{"P11", "11", "x"}));
         },
         [&](TGetFaxNumbersForm& d) {
             const std::vector<std::string> names = rows(d.PreviousList);
             ASSERT_EQ(names.size(), 10u);
             EXPECT_EQ(names.front(), "P2");
             EXPECT_EQ(names.back(), "P11");
         }},
        {"equal numbers are asked about: OK removes the later row, Cancel stops asking",
         [&](TGetFaxNumbersForm& d) {
             // The names differ, so the quick fax duplicate test lets all three rows in, and the
             // equal numbers come up only on sending.
             for (const char* n : {"A", "B", "C"}) {
                 edit_ = CFaxItem{n, "777", ""};
                 d.QuickFaxClick();
             }
             // The first answer removes B as a duplicate of A. The second, for the remaining pair
             // A and C, ends the checking but not the send, so both go out.
             answers_ = {true, false};
             d.SendButtonClick();
         },
         [&](TGetFaxNumbersForm& d) {
             ASSERT_EQ(questions_.size(), 2u);
             EXPECT_EQ(questions_[0], "Fax to A(777) is the same as B(777) do you want to remove "
                                      "the duplicate? Click cancel to stop checking.");
             EXPECT_EQ(rows(d.RecipientsList), (std::vector<std::string>{"A", "C"}));
             EXPECT_EQ(d.Recipients().Count(), 2); // the send went on
             EXPECT_EQ(d.result(), QDialog::Accepted);
         }},
        {"without files the cover page alone goes",
         [&](TGetFaxNumbersForm& d) {
             d.FaxFiles.clear();
             // dialog() has already run this step with a file present. It must run again for the
             // cover page boxes and the view button to follow the emptied list.
             d.FormShow();
             edit_ = CFaxItem{"Bo", "555", ""};
             d.QuickFaxClick();
             d.SendButtonClick();
         },
         [&](TGetFaxNumbersForm& d) {
             EXPECT_TRUE(d.SendCoverCheck->isChecked());
             EXPECT_TRUE(d.OnlyCoverCheck->isChecked());
             EXPECT_FALSE(d.ViewButton->isEnabled());
             ASSERT_EQ(d.Recipients().Count(), 1);
             EXPECT_TRUE(d.Recipients().Item(0)->FaxFileName.empty());
             EXPECT_EQ(d.Recipients().Item(0)->CoverPage, "Generic");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        questions_.clear();
        answers_.clear();
        CRegistry reg;
        reg.SetSubKey("Default\\SendFax");
        // Clears the ten stored previous recipients, as the registry outlives each dialog and one
        // case's recipients could otherwise appear in the next.
        for (int i = 1; i <= 10; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "Prev%02d", i);
            reg.DeleteValue(n);
        }
        TGetFaxNumbersForm* d = dialog({file});
        c.act(*d);
        c.check(*d);
    }
    // The text form of a recipient.
    CFaxItem item{"Ann", "555", "Co"};
    EXPECT_EQ(item.ToText(), "NAME=Ann\r\nNUMBER=555\r\nCOMPANY=Co\r\n");
    CFaxItem back;
    // Keys match in any case and any order, "(NULL)" reads as empty, and a key that is absent
    // leaves its field empty.
    back.FromText("number=1\r\nNAME=(NULL)\r\n");
    EXPECT_EQ(back.Name, "");
    EXPECT_EQ(back.Number, "1");
    EXPECT_EQ(back.Company, "");
}

TEST_F(FaxRecipients, SendsWithinOneSecondKeepEachOthersCopies) {
    const std::string one = fax("one.tif", 1);
    const std::string two = fax("two.tif", 2);
    std::vector<std::string> copies;
    // The two sends differ in page count, 1 and 2, so a copy overwritten by the other send shows
    // up as a wrong count and not just as a repeated path.
    for (const auto& [file, pages] : {std::pair{one, 1}, std::pair{two, 2}}) {
        TGetFaxNumbersForm* d = dialog({file});
        for (const char* n : {"Ann", "Bob"}) {
            edit_ = CFaxItem{n, std::string(n) + "-1", ""};
            d->QuickFaxClick();
        }
        d->SendButtonClick();
        ASSERT_EQ(d->Recipients().Count(), 2);
        for (int i = 0; i < 2; ++i) {
            const std::string copy = d->Recipients().Item(i)->FaxFileName;
            EXPECT_EQ(pagesOf(copy), pages) << copy;
            copies.push_back(copy);
        }
    }
    // Four files, none overwritten by the other send.
    std::sort(copies.begin(), copies.end());
    // On a sorted list std::unique() returns the end only if no two neighbours are equal, so this
    // proves all four paths distinct.
    EXPECT_EQ(std::unique(copies.begin(), copies.end()), copies.end());
    // Reads the first send's copies again after the second send has finished; an overwritten one
    // would now have 2 pages.
    EXPECT_EQ(pagesOf(dialogs_[0]->Recipients().Item(0)->FaxFileName), 1);
    EXPECT_EQ(pagesOf(dialogs_[0]->Recipients().Item(1)->FaxFileName), 1);
    EXPECT_EQ(sentFiles().size(), 4u);
}

TEST_F(FaxRecipients, AMasterThatCannotBeMadeQueuesNothing) {
    // The text begins with a TIFF signature but has no usable page behind it, so making the master
    // fails and the send must stop before any recipient is queued.
    writeFileText(homePath("broken.tif"), "II*\0garbage");
    TGetFaxNumbersForm* d = dialog({homePath("broken.tif")});
    edit_ = CFaxItem{"Ann", "1", ""};
    d->QuickFaxClick();
    d->SendButtonClick();
    EXPECT_EQ(d->Recipients().Count(), 0);
    EXPECT_NE(d->result(), QDialog::Accepted);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_NE(told_[0].find("broken.tif"), std::string::npos);
    EXPECT_TRUE(sentFiles().empty());
}

TEST_F(FaxRecipients, ChangesFromTheDialogAndTheMainFrameBothReachTheFile) {
    TGetFaxNumbersForm* d = dialog({fax("doc.tif", 1)});
    // The main window's frame on the same profile.
    auto main = std::make_unique<TContactTreeFrame>();
    main->RunDialog = [](TGetNewName* dialog) {
        dialog->NumberEdit->setText("555-7777");
        dialog->RealNameEdit->setText("Ann");
        dialog->OKClick();
        return dialog->result();
    };
    main->LoadSettings("Default");
    main->LoadPhoneBook(path_);
    d->Frame->RunDialog = [](TGetNewName* dialog) {
        dialog->OKClick();
        return dialog->result();
    };
    CContact templ(CContact::FromFile{});
    templ.CName = "Zed";
    templ.Number = "555-0999";
    ASSERT_NE(d->Frame->AddContactToFolder("Family", &templ), nullptr);
    ASSERT_TRUE(main->EditContact(main->Store()->FindByGuid("ANN")));
    // The main frame loaded the book before Zed was added and saves last. With a separate copy it
    // would write the file without Zed; both changes survive because the two frames share one
    // store.
    d->Frame->SaveSettings();
    main->SaveSettings();
    // This leaves main null, so the final check reaches the frame through frames_, which keeps it
    // alive until TearDown().
    frames_.push_back(std::move(main));
    // A fresh store reads the file itself, so changes held only in the frames' shared memory would
    // not pass.
    const std::unique_ptr<CContacts> disk = onDisk();
    ASSERT_NE(disk->FindByNumber("555-0999"), nullptr);
    ASSERT_NE(disk->FindByGuid("ANN"), nullptr);
    EXPECT_EQ(disk->FindByGuid("ANN")->Number, "555-7777");
    EXPECT_EQ(d->Frame->Store(), frames_.back()->Store());
}

} // namespace
