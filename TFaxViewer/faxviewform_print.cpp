// Printing from the window, and the place beside an anchor window.

#include "TFaxViewer/faxviewform_p.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include <xcb/xcb.h>

#include <cstdlib>

namespace faxview {

// Prints entries of the page list and finds where an X11 window lies on the screen. printClicked
// gets printer, range and copies from the installed question or, without one, from a Qt dialog,
// and passes them to PrintRange with pages counted from 1. Exceptions become a message box only in
// printClicked; any other caller of PrintRange receives them.
void TFaxViewForm::PrintRange(const std::string& printer, int first, int last, int copies) {
    PrintPages(pages_->entries(), printer, namePartOf(currentFile_), copies, first, last);
}

void TFaxViewForm::printClicked() {
    if (pages_->count() == 0) return;
    std::string printer;
    int first = 1, last = pages_->count(), copies = 1;
    const PrintQuestion& ask = GetPrintQuestion();
    if (ask) {
        if (!ask(*this, printer, first, last, copies)) return;
    } else {
        // A modal dialog would wait for an answer nobody gives, so this variable ends the request
        // before one opens.
        if (std::getenv("DOVRIN_UNATTENDED")) return;
        QPrinter p;
        p.setFromTo(1, 1);
        QPrintDialog dialog(&p, this);
        dialog.setMinMax(1, pages_->count());
        dialog.setOption(QAbstractPrintDialog::PrintPageRange);
        dialog.setOption(QAbstractPrintDialog::PrintSelection);
        if (dialog.exec() != QDialog::Accepted) return;
        printer = p.printerName().toStdString();
        if (p.printRange() == QPrinter::PageRange) {
            first = p.fromPage();
            last = p.toPage();
        }
        copies = p.copyCount();
    }
    try {
        PrintRange(printer, first, last, copies);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
    }
}

QRect NativeWindowRect(std::int64_t window) {
    if (window <= 0 || QGuiApplication::platformName() != "xcb") return {};
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through an error state on the object it returns, which must
    // still be disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return {};
    }
    QRect result;
    const auto id = static_cast<xcb_window_t>(window);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (g) {
        // A window's geometry is relative to its parent, so its corner (0, 0) is translated to the
        // root window for screen coordinates. Either reply may be null if the window is gone; the
        // result then stays a null rectangle.
        xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, g->root, 0, 0), nullptr);
        if (t) {
            result = QRect(t->dst_x, t->dst_y, g->width, g->height);
            std::free(t);
        }
        std::free(g);
    }
    xcb_disconnect(c);
    return result;
}

} // namespace faxview
