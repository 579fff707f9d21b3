// The contacts chooser over a vCard folder made by the test, on the manual clock.

#include "MAPI/contactsform.h"
#include "MAPI/mailoximpl.h"
#include "MAPI/mapiex.h"
#include "MAPI/testsupport/mailtestutil.h"
#include "MAPI/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Builds a vCard with CR LF line ends and one EMAIL line for each address, in the given order,
// which the expected trees rely on.
std::string card(const std::string& uid, const std::string& fn,
                 const std::vector<std::string>& emails) {
    std::string t = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + fn + "\r\n";
    for (const auto& e : emails) t += "EMAIL:" + e + "\r\n";
    return t + "END:VCARD\r\n";
}

// Gives each test a contacts folder with Ann Archer, Zed, alice and the subfolder Close in
// Friends, and Eve in Work. Ann has two addresses, the others one, so that tests can choose part
// of a contact.
class MailoxChooser : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        const std::string root = homePath("contacts");
        fs::create_directories(root + "/Friends/Close");
        fs::create_directories(root + "/Work");
        writeFileText(root + "/Friends/displayname", "Friends");
        writeFileText(root + "/Friends/Close/displayname", "Close");
        writeFileText(root + "/Work/displayname", "Work");
        writeFileText(root + "/Friends/a.vcf", card("a", "Ann Archer", {"ann@a.org", "ann@b.org"}));
        writeFileText(root + "/Friends/z.vcf", card("z", "Zed", {"zed@a.org"}));
        // The small first letter is deliberate: it separates byte-wise sorting from sorting that
        // ignores case.
        writeFileText(root + "/Friends/l.vcf", card("l", "alice", {"alice@a.org"}));
        writeFileText(root + "/Friends/Close/c.vcf", card("c", "Cy", {"cy@a.org"}));
        writeFileText(root + "/Work/e.vcf", card("e", "Eve", {"eve@a.org"}));
        MakeMaildir(homePath("mail"), {});
        WriteAccount("Home", {{"Store", "maildir:" + homePath("mail")}, {"Contacts", root}});
    }

    TContactsForm* open() {
        auto* form = new TContactsForm(nullptr);
        // The form must not delete itself on close, because the forms vector owns it and would
        // delete it a second time.
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        // Keeps the event number and its first parameter, which is all that the tests compare.
        form->Callback = [this](int event, const CMAPIContactNode*, int p1, int, const std::string&,
                                void*) { events.push_back({event, p1}); };
        // Stops one millisecond short and then takes the last step, which pins the fill delay to
        // exactly 500 ms on the manual clock. After open() the left tree is filled.
        clock_.advance(499);
        EXPECT_EQ(form->TreeView1->topLevelItemCount(), 0) << "fills after 500 ms";
        clock_.advance(1);
        forms.emplace_back(form);
        return form;
    }

    // The item at a path of texts ("Friends/Ann Archer/ann@b.org").
    static QTreeWidgetItem* at(QTreeWidget* tree, const QString& path) {
        QTreeWidgetItem* item = nullptr;
        // Goes down one level for each part of the path; a null item stands for the top of the
        // tree. The first sibling with the text wins, and a missing part ends the search with
        // null.
        for (const QString& part : path.split('/')) {
            QTreeWidgetItem* next = nullptr;
            const int n = item ? item->childCount() : tree->topLevelItemCount();
            for (int i = 0; i < n && !next; ++i) {
                QTreeWidgetItem* c = item ? item->child(i) : tree->topLevelItem(i);
                if (c->text(0) == part) next = c;
            }
            if (!next) return nullptr;
            item = next;
        }
        return item;
    }
    // Replaces the selection with the given paths and adds it. A path that is not found fails the
    // test and returns from here before the add, but the calling test goes on.
    static void choose(TContactsForm* form, const QStringList& paths) {
        form->TreeView1->clearSelection();
        for (const QString& p : paths) {
            QTreeWidgetItem* item = at(form->TreeView1, p);
            ASSERT_NE(item, nullptr) << p.toStdString();
            item->setSelected(true);
        }
        form->AddMenuClick();
    }
    // The tree as text: item[children] ...
    static std::string dump(QTreeWidget* tree) {
        std::function<std::string(QTreeWidgetItem*)> one = [&](QTreeWidgetItem* item) {
            std::string s = item->text(0).toStdString();
            if (item->childCount()) {
                s += "[";
                for (int i = 0; i < item->childCount(); ++i)
                    s += (i ? " " : "") + one(item->child(i));
                s += "]";
            }
            return s;
        };
        std::string out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out += (i ? " " : "") + one(tree->topLevelItem(i));
        return out;
    }

    // Before the forms: they go first.
    ScopedMapiHooks hooks_{MapiHooks{}};
    std::vector<std::pair<int, int>> events;
    // Declared after events, which the forms' callbacks write to: members are destroyed in reverse
    // order, so the forms go while events still exists.
    std::vector<std::unique_ptr<TContactsForm>> forms;
};

} // namespace

// Close comes before Ann Archer because containers go first. Zed comes before alice because a
// capital Z (0x5A) is a smaller byte than a small a (0x61); ignoring case would swap them.
TEST_F(MailoxChooser, SiblingsSortContainersFirstThenByteWise) {
    TContactsForm* form = open();
    EXPECT_EQ(dump(form->TreeView1),
              "Friends[Close[Cy[cy@a.org]] Ann Archer[ann@a.org ann@b.org] Zed[zed@a.org] "
              "alice[alice@a.org]] Work[Eve[eve@a.org]]");
    EXPECT_TRUE(form->TreeView1->topLevelItem(0)->isExpanded());
    EXPECT_FALSE(form->AddButton->isEnabled());
    at(form->TreeView1, "Work")->setSelected(true);
    EXPECT_TRUE(form->AddButton->isEnabled());
}

TEST_F(MailoxChooser, AddingAndDeleting) {
    struct Step {
        const char* what;
        std::function<void(TContactsForm*)> act;
        std::string chosen; // TreeView2 afterwards
    };
    // The paths are captured by value, since the step runs long after this call has returned.
    auto add = [](QStringList paths) { return [paths](TContactsForm* f) { choose(f, paths); }; };
    auto del = [](QString path) {
        return [path](TContactsForm* f) {
            // Delete1Click works on the current item and not on a selection, so the item is made
            // current first.
            f->TreeView2->setCurrentItem(at(f->TreeView2, path));
            f->Delete1Click();
        };
    };
    // Each step starts from the tree that the one before it left, so steps cannot be moved or
    // dropped alone. Emptying a contact depends on its depth: at the top level it vanishes with
    // its last address, but below a container it stays without addresses, as in "Close[Cy]". A
    // container vanishes with its only contact.
    const std::vector<Step> steps{
        {"one address creates the contact with it", add({"Friends/Ann Archer/ann@b.org"}),
         "Ann Archer[ann@b.org]"},
        {"a second address joins the same item", add({"Friends/Ann Archer/ann@a.org"}),
         "Ann Archer[ann@b.org ann@a.org]"},
        {"the contact again merges, no second item", add({"Friends/Ann Archer"}),
         "Ann Archer[ann@b.org ann@a.org]"},
        {"deleting an address of a top-level contact", del("Ann Archer/ann@b.org"),
         "Ann Archer[ann@a.org]"},
        {"deleting its only address deletes the contact", del("Ann Archer/ann@a.org"), ""},
        {"a container brings its contacts", add({"Work"}), "Work[Eve[eve@a.org]]"},
        {"deleting the container's only contact deletes it", del("Work/Eve"), ""},
        {"a nested container", add({"Friends/Close"}), "Close[Cy[cy@a.org]]"},
        {"deleting below the second level", del("Close/Cy/cy@a.org"), "Close[Cy]"},
        {"the container chosen again fills in what is missing", add({"Friends/Close"}),
         "Close[Cy[cy@a.org]]"},
    };
    TContactsForm* form = open();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(form);
        EXPECT_EQ(dump(form->TreeView2), s.chosen);
    }
    const std::size_t adds = std::count_if(events.begin(), events.end(),
                                           [](auto e) { return e.first == TContactsForm::kAddEvent; });
    // Six steps add something from the left tree, and each reports one add event, even the third
    // step, which changes nothing.
    EXPECT_EQ(adds, 6u);
}

TEST_F(MailoxChooser, OKGivesEveryContactOnce) {
    TContactsForm* form = open();
    // Cy goes in alone first, so the container that holds the same contact meets an existing item
    // in the next call.
    choose(form, {"Friends/Close/Cy/cy@a.org"});
    choose(form, {"Friends"});
    // Cy is chosen already: the container's copy of Cy joins that item.
    EXPECT_EQ(dump(form->TreeView2), "Cy[cy@a.org] Friends[Ann Archer[ann@a.org ann@b.org] "
                                     "alice[alice@a.org] Zed[zed@a.org] Close]");
    // Drops the add events of the two calls above, leaving the events of OK to compare.
    events.clear();
    form->OKButtonClick();
    ASSERT_NE(form->ChosenContacts, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < form->ChosenContacts->Count(); ++i) {
        EXPECT_FALSE(form->ChosenContacts->Items(i)->IsContainer);
        names.push_back(form->ChosenContacts->Items(i)->DisplayName);
    }
    EXPECT_EQ(Joined(names), "Cy | Ann Archer | alice | Zed");
    // OK reports event 1 with the number of contacts, here 4, and then event 2 for the closing.
    // The containers Friends and Close are not counted.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{1, 4}, {2, 0}}));
}

TEST_F(MailoxChooser, OKWithNothingChosenAndCancel) {
    TContactsForm* form = open();
    form->OKButtonClick();
    // An empty choice still reports event 1, with a count of 0; Cancel below reports event 2
    // alone.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
    events.clear();
    // Both forms write to the same events vector, which is why it was cleared first.
    TContactsForm* second = open();
    second->CancelButton->click();
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(second->ChosenContacts, nullptr);
}

TEST_F(MailoxChooser, TheObjectKeepsTheChosenListAfterTheChooserWent) {
    TDVMailoxImpl object;
    EXPECT_THROW(object.GetContactsFormContacts(), platform::automation::Failure);
    ASSERT_NE(object.ShowContactsForm(0), 0);
    // A QPointer turns null when its object is destroyed, so it can tell later whether the chooser
    // really went.
    QPointer<TContactsForm> form = object.ChooserForm;
    ASSERT_TRUE(form);
    // This chooser is made by the object and not by open(), so the fill delay has to be passed
    // here.
    clock_.advance(500);
    choose(form, {"Work", "Friends/Ann Archer/ann@b.org"});
    form->OKButtonClick();
    // No event loop runs in the test, so the delete that the close posted happens just when it is
    // sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "the chooser frees itself on close";
    EXPECT_EQ(object.GetContactsFormContacts(), 2);
    // Work was selected first, yet Ann Archer is contact 0: the list does not follow the order of
    // selection.
    EXPECT_EQ(object.GetContactsFormContact(0).DisplayName.toStdString(), "Ann Archer");
    // One of her two addresses was chosen, and the other one must not come along.
    EXPECT_EQ(object.GetContactsFormContact(0).EMailAddress.toStdString(), "ann@b.org\r\n");
    EXPECT_EQ(object.GetContactsFormContact(1).DisplayName.toStdString(), "Eve");
    EXPECT_THROW(object.GetContactsFormContact(2), platform::automation::Failure);
    // A new chooser drops the old choice.
    ASSERT_NE(object.ShowContactsForm(0), 0);
    EXPECT_THROW(object.GetContactsFormContacts(), platform::automation::Failure);
    object.ChooserForm->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MailoxChooser, PropertiesWriteTheCardBackOrLeaveIt) {
    TContactsForm* form = open();
    // The hook stands in for the details dialog and changes the node in both cases; its return
    // value alone tells OK from Cancel. So the first run proves that edits are dropped on false,
    // in the tree and in the file.
    auto edit = [this](bool ok) {
        hooks_.set(&MapiHooks::contactDetails, [ok](CMAPIContactNode& n) {
            n.DisplayName = "Ann A. Archer";
            n.EMailAddresses = {"ann@new.org"};
            return ok;
        });
    };
    edit(false);
    // The current item is an address, not the contact: Properties has to find the contact above
    // it.
    form->TreeView1->setCurrentItem(at(form->TreeView1, "Friends/Ann Archer/ann@b.org"));
    form->TreeView1PropertiesMenuClick();
    EXPECT_NE(at(form->TreeView1, "Friends/Ann Archer/ann@b.org"), nullptr) << "Cancel";
    EXPECT_EQ(readFileText(homePath("contacts/Friends/a.vcf")).find("Ann A."), std::string::npos);

    edit(true);
    form->TreeView1->setCurrentItem(at(form->TreeView1, "Friends/Ann Archer/ann@b.org"));
    form->TreeView1PropertiesMenuClick();
    EXPECT_NE(at(form->TreeView1, "Friends/Ann A. Archer/ann@new.org"), nullptr)
        << dump(form->TreeView1);
    const std::string text = readFileText(homePath("contacts/Friends/a.vcf"));
    EXPECT_NE(text.find("FN:Ann A. Archer"), std::string::npos) << text;
    EXPECT_EQ(text.find("ann@b.org"), std::string::npos) << text;
}
