#pragma once

// The large window that shows a ringing caller's name and number above all other windows. It
// keeps its place, size and font per profile under "FlashWindow", counts down its display time
// and closes itself then, or at a click anywhere on it; it frees itself when closed.

#include "platform/clock.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QFontDialog;
class QLabel;
class QPushButton;

class TShowCallerIDForm : public QWidget {
    Q_OBJECT
public:
    explicit TShowCallerIDForm(QWidget* parent = nullptr);
    ~TShowCallerIDForm() override;

    // Set before preparing.
    std::string CallerName;
    std::string CallerNumber;
    std::string Profile;
    int DisplaySeconds = 0; // 0: stays until closed

    // Applies the settings, fills the labels, starts the countdown and shows the window without
    // taking the focus. Returns at once in both modes.
    void Prepare();

    void Timer1Timer();
    void NameLabelClick() { close(); }
    void NumberLabelClick() { close(); }
    void TimerLabelClick() { close(); }
    void Panel1Click() { close(); }
    void FormResize();
    void FontButtonClick();
    void FontDialog1Apply(const QFont& font);

    // The place a window at that geometry is shown at: off the desktop it becomes the desktop's
    // corner at 200 x 200.
    static QRect OnScreen(const QRect& stored, const QRect& desktop);

    QLabel* NameLabel = nullptr;
    QLabel* NumberLabel = nullptr;
    QLabel* TimerLabel = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* FontButton = nullptr;
    platform::Timer Timer1;
    std::int64_t Deadline = 0; // seconds since 1970

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string settingsKey() const;
    int readNumber(const std::string& name, int defaultValue);
    void applyFont(const QFont& font);
    bool stored_ = false;
};

// Makes, prepares and shows one pop-up for a caller; it goes by itself.
void ShowCallerIdPopup(const QString& name, const QString& number, int seconds,
                       const QString& profile, QWidget* parent = nullptr);
