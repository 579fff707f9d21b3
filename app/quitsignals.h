#pragma once

// SIGTERM and SIGINT as a request to quit: the signal handler only writes the signal's number
// into a pipe, and the UI thread reads it through a socket notifier and calls the handler there,
// where the program may close its window and save what it holds.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

class CQuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the signal handlers; one object per process.
    explicit CQuitSignals(std::function<void(int signal)> onQuit, QObject* parent = nullptr);
    ~CQuitSignals() override;

    bool Installed() const { return notifier_ != nullptr; }

private:
    void readSignal();

    std::function<void(int)> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

// Closes the window for a quit. While a dialog waits for its answer inside one of the window's
// calls, the open dialogs are closed first and the window only once every wait has returned;
// without a window the application quits.
void CloseWindowForQuit(const QPointer<QWidget>& window);
