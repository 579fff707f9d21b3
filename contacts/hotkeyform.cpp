/*
 * Lets the user choose a key in the box and keeps a global hot key registered for it. One second
 * after construction the timer loads the profile's stored sequence and switches the hook on, so
 * SetProfile has to come before that. From then on focus drives it: entering the box switches the
 * hook off, and leaving it registers what the box then holds. SetActive does the registering and
 * sets the label, while hotKeyChanged holds typed input to one key with at most one modifier.
 */
#include "contacts/hotkeyform.h"

#include "contacts/hooks.h"
#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"

#include <QEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

THotKeyForm::THotKeyForm(QWidget* parent) : QWidget(parent) {
    setObjectName("HotKeyForm");
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setPlainText(
        "The Hot Key Dialer allows you to define a keystroke or sequence of keystrokes that when \n"
        "pressed will cause Dovrin to dial the highlighted text in the window you are in. For \n"
        "example highlight a number in your Web browser, type your key sequence and Dovrin \n"
        "will dial the number. See help for more information.");
    Label1 = new QLabel("Put cursor in box below and type the key sequence you want to use.", this);
    Label1->setObjectName("Label1");
    HotKey1 = new QKeySequenceEdit(this);
    HotKey1->setObjectName("HotKey1");
    HotKey1->setToolTip("Use single key or CTRL+key, ALT+key, SHIFT+key click spacebar for NONE");
    // The box's focus lives in its inner edit.
    HotKey1->installEventFilter(this);
    // The search may find no inner edit; eventFilter then goes by the box alone.
    if ((focusTarget_ = HotKey1->findChild<QLineEdit*>())) focusTarget_->installEventFilter(this);
    connect(HotKey1, &QKeySequenceEdit::keySequenceChanged, this, [this] { hotKeyChanged(); });
    ActiveLabel = new TActiveLabel(kNoSequence, this);
    ActiveLabel->setObjectName("ActiveLabel");
    ActiveLabel->setStyleSheet("QLabel { color: white; background: red; font-weight: bold; }");
    ActiveLabel->setCursor(Qt::PointingHandCursor);
    connect(ActiveLabel, &TActiveLabel::clicked, this, [this] { ActiveLabelClick(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Label1);
    layout->addWidget(HotKey1);
    layout->addWidget(ActiveLabel);

    Hook = platform::makeHotKey();
    // The hooks are fetched at the time of the press, so a hook set after this form was built is
    // still used, and an empty one is ignored.
    connect(Hook.get(), &platform::HotKey::pressed, this, [] {
        if (const auto pressed = GetContactsHooks().hotKeyPressed) pressed();
    });
    // The delay leaves the creator time to call SetProfile before the settings are read.
    StartHotKeyTimer.setOnTimer([this] { StartHotKeyTimerTimer(); });
    StartHotKeyTimer.start(1000);
}

THotKeyForm::~THotKeyForm() {
    // The global key must be released while Hook and the child widgets that SetActive uses still
    // exist.
    SetActive(false);
}

int THotKeyForm::ModifierCode(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::AltModifier) return platform::kHotKeyAlt;
    if (modifiers & Qt::ControlModifier) return platform::kHotKeyCtrl;
    if (modifiers & Qt::ShiftModifier) return platform::kHotKeyShift;
    return platform::kHotKeyNoModifier;
}

// Switching on first releases a registered key, so calling this with true again picks up a changed
// box.
void THotKeyForm::SetActive(bool enable) {
    if (Active) {
        Hook->enable(false);
        Active = false;
    }
    if (enable) {
        const QKeySequence sequence = HotKey1->keySequence();
        // Reset only when switching on: after SetActive(false) KeyCode keeps the last key, and the
        // label asks for a click to start instead of for a new sequence.
        KeyCode = 0;
        ModifierKey = 0;
        if (!sequence.isEmpty()) {
            const QKeyCombination combination = sequence[0];
            KeyCode = combination.key() == Qt::Key_unknown ? 0 : int(combination.key());
            ModifierKey = ModifierCode(combination.keyboardModifiers());
        }
        if (KeyCode != 0) {
            Hook->setHotKey(ModifierKey, KeyCode);
            // The hook may refuse the key; Active then stays false and the label shows it.
            Active = Hook->enable(true);
        }
    }
    std::string reason;
    const bool available = Hook->available(&reason);
    if (Active)
        ActiveLabel->setText(kActive);
    else
        ActiveLabel->setText(KeyCode ? kNotActive : kNoSequence);
    if (!available) {
        ActiveLabel->setText(kNotActive);
        ActiveLabel->setToolTip(QString::fromStdString("The hot key is not available: " + reason));
        // SetActive runs on each focus change of the box, so the reason is logged once per form.
        if (!reportedUnavailable_) {
            reportedUnavailable_ = true;
            WriteDebugLine("OTHR: hot key not available: " + reason);
        }
    } else {
        ActiveLabel->setToolTip({});
    }
}

// Runs once: the stored sequence wins over the one in the box, and the box supplies the value when
// nothing is stored.
void THotKeyForm::StartHotKeyTimerTimer() {
    StartHotKeyTimer.stop();
    CRegSetup setup;
    setup.SetProfile(Profile);
    const std::string current =
        HotKey1->keySequence().toString(QKeySequence::PortableText).toStdString();
    const std::string stored = setup.ReadValue("HotKey");
    const std::string text = stored.empty() ? current : stored;
    // Written when missing or empty (an empty box writes an empty value).
    if (stored.empty()) setup.WriteString("HotKey", text);
    const QKeySequence sequence =
        QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
    // A stored sequence is taken as it is (two modifiers included).
    loading_ = true;
    // This call fires hotKeyChanged at once. Without loading_ a stored Ctrl+Shift+F5 would count
    // as two modifiers and be replaced by lastSequence_.
    HotKey1->setKeySequence(sequence);
    loading_ = false;
    lastSequence_ = sequence;
    SetActive(true);
}

// Stores the sequence, then moves the focus off the box; the resulting FocusOut reaches
// eventFilter, which switches the hot key on.
void THotKeyForm::ActiveLabelClick() {
    CRegSetup setup;
    setup.SetProfile(Profile);
    setup.WriteString("HotKey",
                      HotKey1->keySequence().toString(QKeySequence::PortableText).toStdString());
    const bool hadFocus = HotKey1->hasFocus();
    if (QWidget* p = parentWidget())
        p->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
    // Without a focus change (the box did not hold it, or no window is active) switch it on here.
    if (!hadFocus || HotKey1->hasFocus()) SetActive(true);
}

// Corrections made here through the box fire this method again from inside, so each branch that
// changes the box returns and leaves the rest to the inner call.
void THotKeyForm::hotKeyChanged() {
    if (loading_) return;
    const QKeySequence sequence = HotKey1->keySequence();
    if (sequence.isEmpty()) {
        lastSequence_ = sequence;
        return;
    }
    // For example "Ctrl+A, B" is cut to Ctrl+A, and the inner call then checks its modifiers.
    if (sequence.count() > 1) {
        // One key only: the first of what was typed.
        HotKey1->setKeySequence(QKeySequence(sequence[0]));
        return;
    }
    const QKeyCombination combination = sequence[0];
    // Other modifier flags, such as the keypad's, are masked out so that they do not count against
    // the limit of one.
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers() &
                                       (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier);
    const int count = (mods & Qt::AltModifier ? 1 : 0) + (mods & Qt::ControlModifier ? 1 : 0) +
                      (mods & Qt::ShiftModifier ? 1 : 0);
    if (combination.key() == Qt::Key_Space && mods == Qt::NoModifier) {
        // The space bar stands for no key.
        HotKey1->clear();
        lastSequence_ = QKeySequence();
        return;
    }
    if (count > 1) {
        // Two or three modifiers together are not taken.
        HotKey1->setKeySequence(lastSequence_);
        return;
    }
    // The last accepted sequence is what a refused one falls back to: after Ctrl+K, typing
    // Ctrl+Shift+K brings Ctrl+K back.
    lastSequence_ = sequence;
}

// The hot key is off while the box has the focus, so typing the current combination there edits
// the box and does not dial. Events are passed on to the base class, so the box still handles its
// own focus.
bool THotKeyForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == HotKey1 || (focusTarget_ && watched == focusTarget_)) {
        if (event->type() == QEvent::FocusIn)
            SetActive(false);
        else if (event->type() == QEvent::FocusOut)
            SetActive(true);
    }
    return QWidget::eventFilter(watched, event);
}
