#include "foundation/gui/modal.h"

#include "platform/clock.h"

#include <QDialog>
#include <QPointer>

#include <cstdlib>
#include <cstring>

namespace {
// The slice of each dispatching wait; short enough that a finished dialog returns promptly.
constexpr int kDispatchSliceMs = 20;
int g_modalDepth = 0;
} // namespace

int ModalDepth() {
    return g_modalDepth;
}

int ExecModal(QDialog* dialog) {
    if (!dialog) return QDialog::Rejected;
    QPointer<QDialog> guard(dialog);
    // A dialog that frees itself on close goes only after the wait, so its caller can read it.
    const bool freeOnClose = dialog->testAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    bool finished = false;
    int result = QDialog::Rejected;
    auto connection = QObject::connect(dialog, &QDialog::finished, [&](int r) {
        finished = true;
        result = r;
    });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    ++g_modalDepth;
    while (!finished && guard && guard->isVisible())
        platform::clock().waitDispatching(kDispatchSliceMs);
    --g_modalDepth;
    if (guard) {
        QObject::disconnect(connection);
        if (!finished) result = guard->result();
        if (freeOnClose) {
            guard->setAttribute(Qt::WA_DeleteOnClose, true);
            if (guard->isHidden()) guard->deleteLater();
        }
    }
    return result;
}

bool UnattendedRun() {
    const char* v = std::getenv("DOVRIN_UNATTENDED");
    return v && std::strcmp(v, "1") == 0;
}
