// Watching a fax file that is still being written: every 2000 ms the file is looked at; new
// pages are appended, a page read half-written is read again at the next look, and a file
// that shrank or whose first page changed (a new fax under the same name) is loaded anew.

#include "TFaxViewer/faxviewform_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace faxview {

namespace {

QByteArray firstPageKey(const std::string& file) {
    PageImage page;
    if (!ReadTiffPage(file, 0, page)) return {};
    const QImage& i = page.image;
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(i.constBits()), i.sizeInBytes()),
        QCryptographicHash::Sha1);
}

} // namespace

void TFaxViewForm::MonitorFile(const std::string& file) {
    if (!watch_) {
        watch_ = std::make_unique<Watch>();
        watch_->timer.setOnTimer([this] {
            checkWatchedFile();
            if (watch_ && !watch_->on) watch_->timer.stop();
        });
    }
    if (file.empty()) {
        watch_->on = false;
        return;
    }
    watch_->on = true;
    watch_->timer.start(2000);
    if (file == "x") {
        checkWatchedFile();
        return;
    }
    watch_->file = QFileInfo(QString::fromStdString(file)).absoluteFilePath().toStdString();
    watch_->lastSize = 0;
    watch_->firstPage.clear();
    watch_->incomplete = false;
}

void TFaxViewForm::watchIncomplete() {
    if (watch_) watch_->incomplete = true;
}

void TFaxViewForm::checkWatchedFile() {
    if (!watch_ || watch_->file.empty() || closing_) return;
    Watch& w = *watch_;
    const QFileInfo info(QString::fromStdString(w.file));
    const std::int64_t size = info.exists() ? info.size() : -1;
    if (size <= 0) return;
    // A whole-file load of another request runs: the next look comes back to it.
    if (Loading()) return;
    const QByteArray key = firstPageKey(w.file);
    if (key.isEmpty()) return; // the first page itself is not whole yet
    const bool newFax = size < w.lastSize || (!w.firstPage.isEmpty() && key != w.firstPage) ||
                        (currentFile_ != w.file && pages_->count() > 0);
    if (newFax) {
        w.lastSize = size;
        w.firstPage = key;
        w.incomplete = false;
        appendPages(w.file, 0, true);
    } else if (size > w.lastSize || w.incomplete) {
        w.lastSize = size;
        w.firstPage = key;
        w.incomplete = false;
        appendPages(w.file, pages_->count(), false);
    }
}

} // namespace faxview
