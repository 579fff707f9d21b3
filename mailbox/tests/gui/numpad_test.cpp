// The on-screen keypad: what each button reports, a keypad without a callback, and how it fills
// the panel it is docked into.

#include "mailbox/numpadform.h"

#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Key {
    int code;
    char key;
    void* owner;
};
std::vector<Key>* g_keys = nullptr;

void onKey(int code, char key, void* owner) {
    if (g_keys) g_keys->push_back({code, key, owner});
}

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
        window_.reset();
        panel_ = nullptr;
        g_keys = nullptr;
        GuiTest::TearDown();
    }

    TNumPadForm* makePad(bool withCallback) {
        TNumPadForm* pad = nullptr;
        EXPECT_TRUE(SafeCreateForm(pad, panel_));
        if (!pad) return nullptr;
        pad->OwnerValue = &owner_;
        if (withCallback) pad->OnKey = &onKey;
        pad->show();
        return pad;
    }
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

TEST_F(NumPad, DockedItFillsItsPanelWithTheGridCentred) {
    QPointer<TNumPadForm> pad(makePad(true));
    ASSERT_TRUE(pad);
    struct Place {
        int width, height;
        QPoint first, last; // Button1 and ButtonP
    };
    // First column at width/2 - 1.5 buttons - 10, first row at height/2 - 2 buttons - 8,
    // truncated; columns 38 apart, rows 32.
    for (const Place& p : std::vector<Place>{{300, 200, {98, 36}, {174, 132}},
                                             {201, 151, {48, 11}, {124, 107}},
                                             {104, 128, {0, 0}, {76, 96}}}) {
        SCOPED_TRACE(p.width);
        panel_->resize(p.width, p.height);
        EXPECT_EQ(pad->geometry(), QRect(0, 0, p.width, p.height));
        EXPECT_EQ(button("Button1")->pos(), p.first);
        EXPECT_EQ(button("ButtonP")->pos(), p.last);
        EXPECT_EQ(button("Button5")->pos(), p.first + QPoint(38, 32));
    }
    for (const char* name : kNames)
        EXPECT_EQ(button(name)->size(), QSize(28, 28)) << name;
    EXPECT_EQ(pad->sizeHint(), QSize(104, 128));

    // Moved into another panel it fills that one.
    auto* other = new QWidget(window_.get());
    other->resize(150, 300);
    other->show();
    pad->setParent(other);
    pad->show();
    EXPECT_EQ(pad->geometry(), QRect(0, 0, 150, 300));
    other->resize(160, 310);
    EXPECT_EQ(pad->geometry(), QRect(0, 0, 160, 310));
    panel_->resize(50, 50); // the old panel no longer moves it
    EXPECT_EQ(pad->geometry(), QRect(0, 0, 160, 310));

    // Closing frees it.
    pad->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pad);
}
