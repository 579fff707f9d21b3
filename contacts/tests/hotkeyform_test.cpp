// The hot-key page with the fake hot key: the modifier codes handed over, the label's states,
// the box's focus and the stored sequence.

#include "contacts/hotkeyform.h"
#include "contacts/tests/speeddialtest.h"
#include "foundation/core/regsetup.h"

#include <QApplication>
#include <QKeySequenceEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using HotKeyForm = SpeedDialTest;

// The cast is to a reference, so a form holding some other hook throws std::bad_cast and fails the
// test at once. The result refers to the form's own object and must not be used after the form is
// gone.
platform::FakeHotKey& fakeOf(THotKeyForm& form) {
    return dynamic_cast<platform::FakeHotKey&>(*form.Hook);
}

// Called before the form gets its profile, so that the sequence is already stored when the form's
// delayed start reads it.
void storeHotKey(const std::string& profile, const std::string& text) {
    CRegSetup setup;
    setup.SetProfile(profile);
    setup.WriteString("HotKey", text);
}

// Where a stored sequence has several modifiers, one is handed over: Ctrl+Alt+D gives Alt and
// Shift+Ctrl+F5 gives Ctrl, so Alt goes before Ctrl and Ctrl before Shift.
TEST_F(HotKeyForm, StoredSequenceIsHandedOverWithOneModifier) {
    struct Case {
        const char* stored;
        int modifier;
        int key;
    } cases[] = {
        {"Ctrl+D", platform::kHotKeyCtrl, Qt::Key_D},
        {"Ctrl+Alt+D", platform::kHotKeyAlt, Qt::Key_D},
        {"Shift+Ctrl+F5", platform::kHotKeyCtrl, Qt::Key_F5},
        {"Shift+X", platform::kHotKeyShift, Qt::Key_X},
        {"F9", platform::kHotKeyNoModifier, Qt::Key_F9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        storeHotKey("Office", c.stored);
        THotKeyForm form;
        form.SetProfile("Office");
        // The key is taken up only once a full second has passed; without this step the fake would
        // still be unset.
        clock_.advance(1000);
        platform::FakeHotKey& fake = fakeOf(form);
        EXPECT_EQ(fake.modifier, c.modifier);
        EXPECT_EQ(fake.key, c.key);
        EXPECT_TRUE(fake.active());
        EXPECT_EQ(form.ActiveLabel->text(), THotKeyForm::kActive);
        fake.press();
    }
    // The counter runs on across the forms: five rows with one press each. A new row in the table
    // changes this number.
    EXPECT_EQ(hotKeyPresses, 5);
}

TEST_F(HotKeyForm, LabelStates) {
    {
        // Nothing stored: written empty after a second, and no key handed over.
        THotKeyForm form;
        form.SetProfile("Office");
        clock_.advance(999);
        CRegSetup setup;
        setup.SetProfile("Office");
        EXPECT_EQ(form.ActiveLabel->text(), THotKeyForm::kNoSequence);
        clock_.advance(1);
        EXPECT_EQ(setup.ReadValue("HotKey"), "");
        EXPECT_EQ(fakeOf(form).setCalls, 0);
        EXPECT_EQ(form.ActiveLabel->text(), THotKeyForm::kNoSequence);
    }
    storeHotKey("Office", "Ctrl+D");
    {
        // Set before the form exists, because the attempt to take the key comes later, when the
        // clock is moved.
        hotKeyRefuses = true; // another program holds the key
        THotKeyForm form;
        form.SetProfile("Office");
        clock_.advance(1000);
        EXPECT_FALSE(form.Active);
        EXPECT_EQ(form.ActiveLabel->text(), THotKeyForm::kNotActive);
        // A refusal leaves the tooltip empty; a reason appears there only when hot keys are not
        // available at all, as in the next block.
        EXPECT_TRUE(form.ActiveLabel->toolTip().isEmpty());
    }
    {
        // The refusal is cleared first, so that the missing display is the only cause left for the
        // inactive label.
        hotKeyRefuses = false;
        hotKeyAvailable = false;
        THotKeyForm form;
        form.SetProfile("Office");
        clock_.advance(1000);
        EXPECT_EQ(form.ActiveLabel->text(), THotKeyForm::kNotActive);
        EXPECT_TRUE(form.ActiveLabel->toolTip().contains("no display"));
        form.ActiveLabelClick();
        // One line in total, although the timer has run and the label has been clicked.
        EXPECT_EQ(countOf(logText(), "hot key not available: no display"), 1u);
    }
}

TEST_F(HotKeyForm, BoxFocusSwitchesTheKeyOffAndOn) {
    storeHotKey("Office", "Ctrl+D");
    // The window is the parent of the widgets and the layout, so it deletes them when it leaves
    // scope.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QPushButton("other", &window);
    auto* form = new THotKeyForm(&window);
    layout->addWidget(other);
    layout->addWidget(form);
    form->SetProfile("Office");
    window.show();
    window.activateWindow();
    // Qt gives a widget keyboard focus only inside the active window, so hasFocus() below depends
    // on this.
    QApplication::setActiveWindow(&window);
    clock_.advance(1000);
    platform::FakeHotKey& fake = fakeOf(*form);
    ASSERT_TRUE(fake.active());

    form->HotKey1->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(form->HotKey1->hasFocus());
    // The key is released while the box has the focus, so that its keystrokes can be typed into
    // the box.
    EXPECT_FALSE(fake.active());
    // A new sequence typed in the box goes on when the box is left.
    form->HotKey1->setKeySequence(QKeySequence("Alt+K"));
    other->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(fake.active());
    EXPECT_EQ(fake.modifier, platform::kHotKeyAlt);
    EXPECT_EQ(fake.key, Qt::Key_K);

    // The label stores the box's sequence.
    form->ActiveLabelClick();
    CRegSetup setup;
    setup.SetProfile("Office");
    EXPECT_EQ(setup.ReadValue("HotKey"), "Alt+K");
    EXPECT_TRUE(fake.active());
}

TEST_F(HotKeyForm, TwoModifiersAreNotTaken) {
    THotKeyForm form;
    form.HotKey1->setKeySequence(QKeySequence("Ctrl+D"));
    // A second modifier typed in the box is rejected and the last accepted sequence comes back,
    // unlike a stored one, which is reduced to one modifier.
    form.HotKey1->setKeySequence(QKeySequence("Ctrl+Shift+D"));
    EXPECT_EQ(form.HotKey1->keySequence().toString(QKeySequence::PortableText), "Ctrl+D");
    // Space alone is not replaced by the earlier Ctrl+D; it leaves the box empty.
    form.HotKey1->setKeySequence(QKeySequence(Qt::Key_Space));
    EXPECT_TRUE(form.HotKey1->keySequence().isEmpty());
}

} // namespace
