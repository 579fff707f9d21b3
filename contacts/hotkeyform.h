#pragma once

// The page "Hot Key Dialer": the user types a key sequence into the box; the form keeps it per
// profile ("HotKey") and hands it to the global hot key, whose presses make the main window dial
// the highlighted text.

#include "platform/clock.h"
#include "platform/hotkey/hotkey.h"
#include "widgets/activelabel.h"

#include <QLabel>
#include <QWidget>

#include <memory>
#include <string>

class QKeySequenceEdit;
class QPlainTextEdit;

class THotKeyForm : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kActive = "Active";
    static constexpr const char* kNotActive = "Not active. Click here to start";
    static constexpr const char* kNoSequence = "Define a key sequence then click here";

    // The hot key from platform::makeHotKey().
    explicit THotKeyForm(QWidget* parent = nullptr);
    ~THotKeyForm() override;

    void SetProfile(const std::string& profile) { Profile = profile; }
    void SetActive(bool enable);
    void StartHotKeyTimerTimer();
    void ActiveLabelClick();
    // The modifier code of a sequence: Alt before Ctrl before Shift (one only).
    static int ModifierCode(Qt::KeyboardModifiers modifiers);

    bool Active = false;
    int ModifierKey = 0;
    int KeyCode = 0;
    std::string Profile;

    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QKeySequenceEdit* HotKey1 = nullptr;
    TActiveLabel* ActiveLabel = nullptr;
    platform::Timer StartHotKeyTimer;
    std::unique_ptr<platform::HotKey> Hook;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hotKeyChanged();
    QKeySequence lastSequence_;
    QWidget* focusTarget_ = nullptr;
    bool loading_ = false;
    bool reportedUnavailable_ = false;
};
