// The on-screen keypad: what each button reports, a keypad without a callback, and how it fills
// the panel it is docked into and grows with it.

#include "mailbox/numpadform.h"

#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Key {
    int code;
    char key;
    void* owner;
};
// The callback is a plain function and cannot reach the fixture, so it finds the current test's
// list through this pointer; while it is null, keys are dropped.
std::vector<Key>* g_keys = nullptr;

void onKey(int code, char key, void* owner) {
    if (g_keys) g_keys->push_back({code, key, owner});
}

// The order is that of the keypad, row by row with three to a row. The geometry test computes
// neighbours from the index, and the typed text "123456789*0#" relies on it too.
const char* const kNames[12] = {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6",
                                "Button7", "Button8", "Button9", "ButtonA", "Button0", "ButtonP"};

class NumPad : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_keys = &keys_;
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 400);
        panel_ = new QWidget(window_.get());
        panel_->resize(300, 200);
        window_->show();
    }
    void TearDown() override {
        // The window deletes its child panel and a pad docked there, so panel_ is only cleared,
        // never deleted.
        window_.reset();
        panel_ = nullptr;
        g_keys = nullptr;
        GuiTest::TearDown();
    }

    // Returns null when the form cannot be made. It uses EXPECT because ASSERT does not compile in
    // a function that returns a value, so callers must test the result.
    TNumPadForm* makePad(bool withCallback) {
        TNumPadForm* pad = nullptr;
        EXPECT_TRUE(SafeCreateForm(pad, panel_));
        if (!pad) return nullptr;
        pad->OwnerValue = &owner_;
        if (withCallback) pad->OnKey = &onKey;
        pad->show();
        return pad;
    }
    // Searches below panel_ only, so it no longer finds the keys once the pad is docked into
    // another panel.
    QPushButton* button(const char* name) const { return panel_->findChild<QPushButton*>(name); }
    void clickAll() {
        for (const char* name : kNames) {
            QPushButton* b = button(name);
            ASSERT_NE(b, nullptr) << name;
            QTest::mouseClick(b, Qt::LeftButton);
        }
    }

    std::unique_ptr<QWidget> window_;
    QWidget* panel_ = nullptr; // a panel inside a window, as the owners dock into
    std::vector<Key> keys_;
    int owner_ = 0;
};

} // namespace

TEST_F(NumPad, EachButtonReportsItsKeyWithCodeZeroAndTheOwner) {
    ASSERT_TRUE(makePad(true));
    clickAll();
    std::string typed;
    for (const Key& k : keys_) {
        EXPECT_EQ(k.code, 0);
        EXPECT_EQ(k.owner, &owner_);
        typed += k.key;
    }
    EXPECT_EQ(typed, "123456789*0#");
    // "#" alone.
    keys_.clear();
    QTest::mouseClick(button("ButtonP"), Qt::LeftButton);
    ASSERT_EQ(keys_.size(), 1u);
    EXPECT_EQ(keys_[0].code, 0);
    EXPECT_EQ(keys_[0].key, '#');
    EXPECT_EQ(keys_[0].owner, &owner_);
}

TEST_F(NumPad, WithoutACallbackEveryKeyIsIgnored) {
    TNumPadForm* pad = makePad(false);
    ASSERT_TRUE(pad);
    clickAll();
    EXPECT_TRUE(keys_.empty());
    // The keys that come after a callback is set report as usual.
    pad->OnKey = &onKey;
    QTest::mouseClick(button("Button5"), Qt::LeftButton);
    ASSERT_EQ(keys_.size(), 1u);
    EXPECT_EQ(keys_[0].key, '5');
}

TEST_F(NumPad, DockedItFillsItsPanelAndItsKeysGrowWithIt) {
    // A QPointer turns null when its object is deleted, which is how the last check sees that
    // closing freed the pad.
    QPointer<TNumPadForm> pad(makePad(true));
    ASSERT_TRUE(pad);
    formkit::dock(panel_, pad);
    // The keys in keypad order, 3 x 4, centred, at least 28 pixels and larger in a larger panel.
    int lastSide = 0;
    // The smallest size just holds the smallest keys: 3 x 28 is 84 of 104 pixels across and 4 x 28
    // is 112 of 128 down.
    for (QSize size : {QSize(104, 128), QSize(201, 151), QSize(300, 260)}) {
        SCOPED_TRACE(size.width());
        panel_->resize(size);
        // Applies the new size at once instead of waiting for the event loop.
        panel_->layout()->activate();
        EXPECT_EQ(pad->geometry(), QRect(QPoint(0, 0), size));
        for (int i = 0; i < 12; ++i) {
            const QRect key = button(kNames[i])->geometry();
            EXPECT_GE(key.width(), TNumPadForm::kButtonSize) << kNames[i];
            EXPECT_GE(key.height(), TNumPadForm::kButtonSize) << kNames[i];
            // Keys must not overlap: index 4, "Button5", has to start right of index 3 and below
            // index 1.
            if (i % 3 > 0) {
                EXPECT_GT(key.left(), button(kNames[i - 1])->geometry().right());
            }
            if (i >= 3) {
                EXPECT_GT(key.top(), button(kNames[i - 3])->geometry().bottom());
            }
        }
        // The first and last keys span the whole grid. One pixel of difference is allowed for the
        // rounding of odd sizes.
        const QRect grid = button("Button1")->geometry().united(button("ButtonP")->geometry());
        EXPECT_LE(std::abs(grid.center().x() - pad->width() / 2), 1);
        EXPECT_LE(std::abs(grid.center().y() - pad->height() / 2), 1);
        // The width may stay equal from one size to the next; the check after the loop demands
        // that the last one is above the minimum.
        EXPECT_GE(button("Button5")->width(), lastSide);
        lastSide = button("Button5")->width();
    }
    EXPECT_GT(lastSide, TNumPadForm::kButtonSize);

    // Docked into another panel it fills that one and leaves the first.
    auto* other = new QWidget(window_.get());
    other->resize(150, 300);
    other->show();
    formkit::dock(other, pad);
    other->layout()->activate();
    EXPECT_EQ(pad->parentWidget(), other);
    EXPECT_EQ(pad->geometry(), QRect(0, 0, 150, 300));
    EXPECT_EQ(panel_->layout()->count(), 0);

    // Closing frees it.
    pad->close();
    // The deletion is posted as an event, and no event loop runs here, so it has to be delivered
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pad);
}
