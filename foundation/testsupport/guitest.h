#pragma once

// The fixture of the window tests: the shared fixture plus a switched-on debug log, the
// foundation's hooks filled for the test (a plain box that records every box), and helpers to find
// windows and act on them at a moment of the manual clock (while a modal window waits).

#include "foundation/core/log.h"
#include "foundation/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GuiTest : public DovrinTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The debug log's whole text.
    std::string logText() const;
    // Runs fn at ms from now on the manual clock (inside a modal wait when one runs).
    void at(std::int64_t ms, std::function<void()> fn) { clock_.schedule(ms, std::move(fn)); }
    // Lets a modal wait in the test body dispatch (clears DOVRIN_UNATTENDED).
    void attended() { unsetEnv("DOVRIN_UNATTENDED"); }

    // The visible window of that class (and name, when given).
    template <class T> static T* findWindow(const char* objectName = nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            T* t = qobject_cast<T*>(w);
            if (!t || !w->isVisible()) continue;
            if (objectName && w->objectName() != QLatin1String(objectName)) continue;
            return t;
        }
        return nullptr;
    }
    static int visibleWindows();
    // Types the path into a file dialog's name field and presses its accept button.
    static void answerFileDialog(QFileDialog* dialog, const std::string& path);

    // The hooks in force until the fixture goes.
    ScopedFoundationHooks hooks_;
    std::vector<RecordedBox>& boxes_ = hooks_.boxes;
    std::unique_ptr<CLog> log_;
};

// Counts the occurrences of a text.
std::size_t countOf(const std::string& text, const std::string& what);

// Counts the events of one type that reach an object while the counter lives.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QEvent::Type type) : type_(type) {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == type_;
        return false;
    }

private:
    QEvent::Type type_;
};
