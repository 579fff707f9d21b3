#pragma once

// A status panel whose text runs from right to left while it scrolls, so a long notice fits in
// a narrow panel and catches the eye. The text itself stays the label's text.

#include "platform/clock.h"

#include <QLabel>

class TScrollText : public QLabel {
public:
    static constexpr int kStepMs = 100;
    static constexpr int kStepPixels = 2;

    explicit TScrollText(QWidget* parent = nullptr);

    void StartScrolling();
    // Stops and shows the text from its start again.
    void StopScrolling();
    bool Scrolling() const { return timer_.enabled(); }
    // How far the text has run to the left, in pixels.
    int Offset() const { return offset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();
    int cycle() const; // the text's width and the gap before it comes round again

    platform::Timer timer_;
    int offset_ = 0;
};
