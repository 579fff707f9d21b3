/*
 * Brackets each window test: the log is switched on before the body runs, and afterwards open
 * windows are closed, leftover work is drained and the log is dropped last, so that work still
 * finds it. The helpers read the log, count windows and drive a file dialog.
 */
#include "foundation/testsupport/guitest.h"

#include "foundation/gui/twindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

void GuiTest::SetUp() {
    DovrinTest::SetUp();
    log_ = std::make_unique<CLog>();
    log_->Enable(true);
}

void GuiTest::TearDown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    clock_.runPending();
    // Deferred deletes normally wait for an event loop, so they are asked for by type here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CTWindow::SetScreenSource({});
    log_.reset();
    DovrinTest::TearDown();
}

std::string GuiTest::logText() const {
    return readFileText(log_->LogFileName());
}

int GuiTest::visibleWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) ++n;
    return n;
}

void GuiTest::answerFileDialog(QFileDialog* dialog, const std::string& path) {
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    // QFileDialog makes accept protected; through the base it is callable, and the virtual call
    // still reaches the override.
    static_cast<QDialog*>(dialog)->accept(); // as its Save or Open button does
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moves on by one character, so overlaps count: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
