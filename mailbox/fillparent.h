#pragma once

// Keeps a widget covering its parent, also after it moves to another parent or the parent is
// resized: the messenger's panels (the question window, the keypad) fill the panel they are
// docked into.

#include <QObject>
#include <QPointer>
#include <QWidget>

class CFillParent : public QObject {
public:
    // Owned by the widget; starts at once when the widget already has a parent.
    explicit CFillParent(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchParent();
    void fit();

    QWidget* widget_;
    QPointer<QWidget> parent_;
};
