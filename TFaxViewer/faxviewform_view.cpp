// The page view: choosing files and pages, zoom and rotation.

#include "TFaxViewer/faxviewform_p.h"

#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

#include <fmt/format.h>

#include <cmath>

namespace faxview {

// Puts the chosen page on screen and keeps its zoom and rotation. Choosing a file loads its pages;
// choosing a page goes through showPage, which builds the item's transform from the entry's
// proportions and rotation and returns to fit mode. Zoom is kept apart, as the view's own
// transform: fit_ says whether it follows the window size or the percentage in zoom_. Mouse
// presses on the viewport arrive through eventFilter.
void TFaxViewForm::SelectFile(int index) {
    if (index < 0 || index >= files_->count() || index == selectedFile_) return;
    // A choice during a load replaces that load (the new file loads at once).
    const std::string file = files_->entry(index)->FileName;
    ShowFile(file);
    // Set after ShowFile, which resets the selected file to -1.
    selectedFile_ = index;
}

void TFaxViewForm::SelectPage(int index) {
    if (index < 0 || index >= pages_->count() || index == selectedPage_) return;
    showPage(index);
}

void TFaxViewForm::showPage(int row) {
    if (row < 0 || row >= pages_->count()) return;
    const CImage* entry = pages_->entry(row);
    selectedPage_ = row;
    // The page as read; its proportions and rotation are the item's transform.
    // A fax page stays 1-bit on screen too (a sixteenth of a colour copy).
    const QImage& page = entry->Bitmap.image;
    pageItem_->setPixmap(
        QPixmap::fromImage(page, page.depth() == 1 ? Qt::MonoOnly : Qt::AutoColor));
    const QSizeF adjusted = AdjustedSize(entry->Bitmap);
    const QSizeF raw = entry->Bitmap.image.size();
    QTransform t;
    // Qt turns clockwise for positive angles, so the minus makes a positive Rotation turn the page
    // to the left. The scale, though written second, acts on the page first, so the height is
    // corrected along the page's own axis: an adjusted height twice the raw one gives a factor of
    // 2.
    t.rotate(-entry->Rotation);
    t.scale(1, raw.height() > 0 ? adjusted.height() / raw.height() : 1);
    pageItem_->setTransform(t);
    scene_->setSceneRect(pageItem_->sceneBoundingRect());
    SetZoom(0);
    updateStatusTexts();
}

double TFaxViewForm::Zoom() const {
    if (!fit_) return zoom_;
    const QRectF r = pageItem_->sceneBoundingRect();
    if (r.isEmpty()) return 100;
    const QSizeF area = imageView_->viewport()->size();
    // The tighter side decides: a 500 x 800 view of a 1000 x 2000 page gives the smaller of 0.5
    // and 0.4, so 40 percent.
    return std::min(area.width() / r.width(), area.height() / r.height()) * 100;
}

// Zero or less selects fit mode and leaves zoom_ as it was.
void TFaxViewForm::SetZoom(double z) {
    if (z <= 0) {
        fit_ = true;
    } else {
        fit_ = false;
        zoom_ = z;
    }
    applyViewTransform();
    // The small addition keeps a value such as 99.9999999999, left by rounding, from being shown
    // as 99.
    statusPanels_[1]->setText(QString::fromStdString(
        fmt::format("Zoom: {}", static_cast<int>(std::floor(Zoom() + 1e-9)))));
}

void TFaxViewForm::applyViewTransform() {
    if (fit_) {
        imageView_->resetTransform();
        if (!pageItem_->boundingRect().isEmpty())
            imageView_->fitInView(pageItem_, Qt::KeepAspectRatio);
    } else {
        imageView_->setTransform(QTransform::fromScale(zoom_ / 100, zoom_ / 100));
    }
}

void TFaxViewForm::ZoomAt(const QPoint& viewPos, bool in) {
    // Read before fit mode ends, because Zoom() would then return the stored percentage instead of
    // the one on screen. From a fitted 40 a step in gives 45; a step out from 3 stops at 1.
    const double from = Zoom();
    fit_ = false;
    zoom_ = std::max(1.0, from + (in ? 5 : -5));
    // Keeps the point under the mouse where it is.
    const QPointF scenePoint = imageView_->mapToScene(viewPos);
    // With its own anchor active the view would also shift the page while the transform changes,
    // on top of the scroll correction below.
    imageView_->setTransformationAnchor(QGraphicsView::NoAnchor);
    applyViewTransform();
    const QPointF moved = imageView_->mapFromScene(scenePoint) - QPointF(viewPos);
    imageView_->horizontalScrollBar()->setValue(imageView_->horizontalScrollBar()->value() +
                                                static_cast<int>(moved.x()));
    imageView_->verticalScrollBar()->setValue(imageView_->verticalScrollBar()->value() +
                                              static_cast<int>(moved.y()));
    imageView_->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    statusPanels_[1]->setText(
        QString::fromStdString(fmt::format("Zoom: {}", static_cast<int>(std::floor(zoom_)))));
}

bool TFaxViewForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imageView_->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() == Qt::LeftButton)
            ZoomAt(m->position().toPoint(), true);
        else if (m->button() == Qt::RightButton)
            ZoomAt(m->position().toPoint(), false);
        else
            fit_ = false;
        // The press is consumed here, so the view does not handle it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFaxViewForm::rotate(int degrees) {
    if (selectedPage_ < 0 || selectedPage_ >= pages_->count()) return;
    CImage* entry = pages_->entry(selectedPage_);
    int r = entry->Rotation + degrees;
    // Beyond 270 either way the page returns upright: 270 + 45 = 315 becomes 0.
    if (r > 270 || r < -270) r = 0;
    entry->Rotation = r;
    const int row = selectedPage_;
    selectedPage_ = -1;
    // Showing the page again rebuilds its transform and scene rectangle for the new angle, and
    // also returns to fit mode.
    showPage(row);
    pages_->refresh(row);
}

} // namespace faxview
