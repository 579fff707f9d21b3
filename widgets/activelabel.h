#pragma once

#include <QColor>
#include <QLabel>

// A label that underlines itself under the pointer, turns red while pressed and reports a click;
// a press its owner takes for a drag (CancelPress) gives no click.
class TActiveLabel : public QLabel {
    Q_OBJECT
public:
    explicit TActiveLabel(QWidget* parent = nullptr);
    explicit TActiveLabel(const QString& text, QWidget* parent = nullptr);
    // The text colour when neither pressed nor under the pointer.
    void SetNormalColor(const QColor& color);
    // A press that ended as a drag.
    void CancelPress();

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restyle();
    QColor normal_;
    bool hover_ = false;
    bool pressed_ = false;
};
