#include "app/quitsignals.h"

#include "foundation/core/log.h"
#include "foundation/gui/modal.h"
#include "platform/clock.h"

#include <QApplication>
#include <QWidget>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

// How often a quit looks again whether the dialogs' waits have returned.
constexpr int kQuitRetryMs = 50;

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

CQuitSignals::CQuitSignals(std::function<void(int)> onQuit, QObject* parent)
    : QObject(parent), onQuit_(std::move(onQuit)) {
    if (g_pipe[0] >= 0) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        WriteDebugLine("MAIN: no quit signals: pipe failed");
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CQuitSignals::readSignal);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

CQuitSignals::~CQuitSignals() {
    if (!notifier_) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CQuitSignals::readSignal() {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        if (onQuit_) onQuit_(byte);
}

void CloseWindowForQuit(const QPointer<QWidget>& window) {
    if (ModalDepth() > 0) {
        // The next round is set first: closing a dialog may open a question inside this call,
        // which that round then closes. A dialog that refuses to close (a restore running) is
        // asked again.
        platform::Timer::singleShot(kQuitRetryMs, [window] { CloseWindowForQuit(window); });
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        return;
    }
    if (window)
        window->close();
    else
        QCoreApplication::quit();
}
