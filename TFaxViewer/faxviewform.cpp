// The window's controls, its place on the screen, the status texts, closing.

#include "TFaxViewer/faxviewform_p.h"

#include "foundation/core/registry.h"
#include "foundation/gui/twindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cstring>

namespace faxview {

namespace {

// Thumbnail and caption below it.
class CaptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        p->save();
        if (o.state & QStyle::State_Selected) p->fillRect(o.rect, QColor(128, 0, 0));
        const QImage thumb = index.data(Qt::DecorationRole).value<QImage>();
        const int textHeight = o.fontMetrics.height();
        const QRect area = o.rect.adjusted(3, 3, -3, -3 - textHeight);
        if (!thumb.isNull()) {
            const QSize s = thumb.size().scaled(area.size(), Qt::KeepAspectRatio);
            p->drawImage(
                QRect(area.x() + (area.width() - s.width()) / 2, area.y(), s.width(), s.height()),
                thumb);
        }
        p->setPen(o.state & QStyle::State_Selected ? Qt::white : Qt::black);
        p->drawText(QRect(o.rect.x(), area.bottom() + 2, o.rect.width(), textHeight),
                    Qt::AlignHCenter, index.data(Qt::DisplayRole).toString());
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const FaxEntryModel*>(index.model());
        return model->thumbSize() + QSize(6, 8 + option.fontMetrics.height());
    }
};

QListView* thumbList(const char* name, FaxEntryModel* model, QWidget* parent) {
    auto* view = new QListView(parent);
    view->setObjectName(name);
    view->setViewMode(QListView::IconMode);
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setFlow(QListView::TopToBottom);
    view->setWrapping(false);
    view->setUniformItemSizes(true);
    view->setModel(model);
    view->setItemDelegate(new CaptionDelegate(view));
    return view;
}

TFaxViewForm::PrintQuestion& printQuestion() {
    static TFaxViewForm::PrintQuestion q;
    return q;
}

// left, top, right, bottom.
struct FaxViewRecord {
    std::int32_t Left, Top, Right, Bottom;
};
static_assert(sizeof(FaxViewRecord) == 16);

} // namespace

std::string namePartOf(const std::string& file) {
    const auto cut = file.find_last_of("/\\");
    return cut == std::string::npos ? file : file.substr(cut + 1);
}

const TFaxViewForm::PrintQuestion& TFaxViewForm::GetPrintQuestion() {
    return printQuestion();
}

// =============================================================================================

FaxEntryModel::FaxEntryModel(int thumbWidth, int thumbHeight, QObject* parent)
    : QAbstractListModel(parent), thumbWidth_(thumbWidth), thumbHeight_(thumbHeight) {}

int FaxEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : entries_.Count();
}

QVariant FaxEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= entries_.Count()) return {};
    const CImage* e = entries_.Get(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(e->Caption);
    case Qt::DecorationRole:
        return thumbs_[static_cast<std::size_t>(index.row())];
    case Qt::ToolTipRole:
        return QString::fromStdString(fmt::format("{}\nPages {}", e->NamePart, e->PageCount));
    default:
        return {};
    }
}

QImage FaxEntryModel::makeThumb(const CImage& entry) const {
    const QImage& page = entry.Bitmap.image;
    if (page.isNull()) return {};
    const QSize fitted = AdjustedSize(entry.Bitmap)
                             .scaled(thumbWidth_, thumbHeight_, Qt::KeepAspectRatio)
                             .toSize()
                             .expandedTo(QSize(1, 1));
    // A fast step down to twice the size, then a smooth one: a whole fax page is never
    // converted to a deeper format for its thumbnail.
    QImage thumb = page.scaled(fitted * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       .convertToFormat(QImage::Format_Grayscale8)
                       .scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (entry.Rotation % 360 != 0) thumb = DisplayImage(PageImage{thumb, 0, 0}, entry.Rotation);
    return thumb;
}

void FaxEntryModel::append(std::unique_ptr<CImage> entry) {
    const int row = entries_.Count();
    beginInsertRows({}, row, row);
    thumbs_.push_back(makeThumb(*entry));
    entries_.Append(std::move(entry));
    endInsertRows();
}

void FaxEntryModel::removeAt(int row) {
    beginRemoveRows({}, row, row);
    entries_.Delete(row);
    thumbs_.erase(thumbs_.begin() + row);
    endRemoveRows();
}

void FaxEntryModel::clear() {
    beginResetModel();
    entries_.Clear();
    thumbs_.clear();
    endResetModel();
}

void FaxEntryModel::refresh(int row) {
    thumbs_[static_cast<std::size_t>(row)] = makeThumb(*entries_.Get(row));
    emit dataChanged(index(row), index(row));
}

// =============================================================================================

TFaxViewForm::TFaxViewForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("FaxViewForm");
    setWindowTitle("Dovrin Pro's Fax Viewer");
    resize(1001, 700);
    files_ = new FaxEntryModel(75, 100, this);
    pages_ = new FaxEntryModel(150, 200, this);
    buildControls();
    updateStatusTexts();
    RestoreWindowPos();
}

TFaxViewForm::~TFaxViewForm() {
    *alive_ = false;
    cancelLoad();
    watch_.reset();
    SaveWindowPos();
}

void TFaxViewForm::buildControls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("ToolBar1");
    toolBar_->setIconSize(QSize(27, 27));
    auto button = [&](const char* name, const char* text, const char* hint, auto slot) {
        QAction* a = toolBar_->addAction(text);
        a->setObjectName(name);
        a->setToolTip(hint);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    button("ToolButton1", "Fit", "Center and make image fit", [this] { SetZoom(0); });
    button("ZoomInButton", "Zoom in",
           "Zoom in. You can also left click on the image to do the same",
           [this] { SetZoom(Zoom() + 5); });
    button("ZoomOutButton", "Zoom out",
           "Zoom out. You can also right click on the image to do the same",
           [this] { SetZoom(Zoom() - 5); });
    toolBar_->addSeparator();
    button("ToolButton10", "Rotate left", "Rotate left", [this] { RotateLeft(); });
    button("ToolButton9", "Rotate right", "Rotate right", [this] { RotateRight(); });
    toolBar_->addSeparator();
    button("ToolButton3", "Print", "Print", [this] { printClicked(); });
    button("ToolButton5", "Close", "Close ", [this] { close(); });
    outer->addWidget(toolBar_);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);

    fileListPanel_ = new QWidget(this);
    fileListPanel_->setObjectName("FileListPanel");
    fileListPanel_->setFixedWidth(112 + 20);
    fileListPanel_->setFont(QFont("Arial Narrow"));
    auto* fl = new QVBoxLayout(fileListPanel_);
    fl->setContentsMargins(0, 0, 0, 0);
    fileMultiView_ = thumbList("FileMultiView", files_, fileListPanel_);
    fileMultiView_->setStyleSheet("background: #FFC600;");
    fileStatus_ = new QLabel(fileListPanel_);
    fileStatus_->setObjectName("abfStatusBar1");
    fl->addWidget(fileMultiView_, 1);
    fl->addWidget(fileStatus_);
    body->addWidget(fileListPanel_);

    pagesListPanel_ = new QWidget(this);
    pagesListPanel_->setObjectName("PagesListPanel");
    pagesListPanel_->setFixedWidth(225);
    auto* pl = new QVBoxLayout(pagesListPanel_);
    pl->setContentsMargins(0, 0, 0, 0);
    pagesMultiView_ = thumbList("PagesMultiView", pages_, pagesListPanel_);
    pagesMultiView_->setToolTip("All the pages in the file");
    pagesStatus_ = new QLabel(pagesListPanel_);
    pagesStatus_->setObjectName("abfStatusBar2");
    pl->addWidget(pagesMultiView_, 1);
    pl->addWidget(pagesStatus_);
    body->addWidget(pagesListPanel_);

    auto* panel4 = new QWidget(this);
    panel4->setObjectName("Panel4");
    auto* vl = new QVBoxLayout(panel4);
    vl->setContentsMargins(0, 0, 0, 0);
    scene_ = new QGraphicsScene(this);
    imageView_ = new QGraphicsView(scene_, panel4);
    imageView_->setObjectName("ImageView");
    imageView_->setBackgroundBrush(Qt::white);
    imageView_->setFrameShape(QFrame::NoFrame);
    imageView_->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    imageView_->viewport()->installEventFilter(this);
    pageItem_ = scene_->addPixmap(QPixmap());
    pageItem_->setTransformationMode(Qt::SmoothTransformation);
    vl->addWidget(imageView_, 1);

    stopPanel_ = new QWidget(panel4);
    stopPanel_->setObjectName("StopPanel");
    auto* sl = new QHBoxLayout(stopPanel_);
    abortLoadButton_ = new QPushButton("Stop Load", stopPanel_);
    abortLoadButton_->setObjectName("AbortLoadButton");
    connect(abortLoadButton_, &QPushButton::clicked, this, [this] { StopLoad(); });
    progress_ = new QProgressBar(stopPanel_);
    progress_->setObjectName("abfProgressBar1");
    progress_->setRange(0, 100);
    stopStatus_ = new QLabel(stopPanel_);
    stopStatus_->setObjectName("StopStatusBar");
    sl->addWidget(abortLoadButton_);
    sl->addWidget(progress_, 1);
    sl->addWidget(stopStatus_, 1);
    stopPanel_->hide();
    vl->addWidget(stopPanel_);

    auto* status = new QWidget(panel4);
    status->setObjectName("StatusBar");
    auto* stl = new QHBoxLayout(status);
    stl->setContentsMargins(2, 0, 2, 0);
    const int widths[3] = {50, 100, 50};
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = new QLabel(status);
        statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i + 1));
        statusPanels_[i]->setMinimumWidth(widths[i]);
        stl->addWidget(statusPanels_[i], i == 2 ? 1 : 0);
    }
    statusPanels_[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    vl->addWidget(status);
    body->addWidget(panel4, 1);

    connect(fileMultiView_, &QListView::clicked, this,
            [this](const QModelIndex& i) { SelectFile(i.row()); });
    connect(fileMultiView_, &QListView::activated, this,
            [this](const QModelIndex& i) { SelectFile(i.row()); });
    connect(pagesMultiView_, &QListView::clicked, this,
            [this](const QModelIndex& i) { SelectPage(i.row()); });
    connect(pagesMultiView_, &QListView::activated, this,
            [this](const QModelIndex& i) { SelectPage(i.row()); });
}

void TFaxViewForm::updateStatusTexts() {
    const int files = files_->count();
    fileStatus_->setText(files == 1 ? QString("1 File")
                                    : QString::fromStdString(fmt::format("{} Files    ", files)));
    const std::string name = namePartOf(currentFile_);
    if (!Loading())
        statusPanels_[2]->setText(
            selectedPage_ < 0
                ? QString("Single Page View")
                : QString::fromStdString(fmt::format("Page {} in {}", selectedPage_ + 1, name)));
    const int pages = pages_->count();
    pagesStatus_->setText(QString::fromStdString(pages == 0 ? std::string("Pages")
                                                 : pages == 1
                                                     ? fmt::format("1 Page in {}", name)
                                                     : fmt::format("{} Pages in {}", pages, name)));
}

void TFaxViewForm::SetTitle(const std::string& title) {
    title_ = title;
    setWindowTitle(QString::fromStdString(title));
}

int TFaxViewForm::PageCount() const {
    return pages_->count();
}

void TFaxViewForm::ClearPages() {
    cancelLoad();
    pages_->clear();
    selectedPage_ = -1;
    pageItem_->setPixmap(QPixmap());
    updateStatusTexts();
}

void TFaxViewForm::SetShowFileList(bool show) {
    showFileList_ = show;
    if (isVisible()) placeWindow();
}

void TFaxViewForm::SetAnchorWindow(std::int64_t window) {
    anchorWindow_ = window;
    if (isVisible()) placeWindow();
}

void TFaxViewForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeWindow();
}

void TFaxViewForm::placeWindow() {
    fileListPanel_->setVisible(showFileList_);
    if (anchorWindow_ != 0) {
        const QRect anchor = NativeWindowRect(anchorWindow_);
        if (!anchor.isNull()) {
            move(anchor.right() + 1, anchor.top());
            CTWindow().KeepOnScreen(this);
        }
    }
}

void TFaxViewForm::closeEvent(QCloseEvent* event) {
    closing_ = true;
    cancelLoad();
    if (watch_) MonitorFile("");
    SaveWindowPos();
    QWidget::closeEvent(event);
    if (!closeReported_) {
        closeReported_ = true;
        if (onViewerEvent_) {
            // The owner may free the window from the callback.
            const ViewerEvent callback = onViewerEvent_;
            callback(FV_Closed, 0, "closed", ownerData_);
        }
    }
}

// --- The "FaxView" position -----------------------------------------------------------------

bool TFaxViewForm::ReadFaxViewRect(QRect& rect) {
    try {
        CRegistry reg(HKEY_CURRENT_USER);
        if (reg.SetSubKey("WinPos") == "0") return false;
        FaxViewRecord r{};
        std::size_t got = 0;
        if (!reg.ReadBinary("FaxView", &r, sizeof r, &got) || got != sizeof r) return false;
        rect = QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top));
        return true;
    } catch (...) {
        return false;
    }
}

bool TFaxViewForm::WriteFaxViewRect(const QRect& rect) {
    try {
        CRegistry reg(HKEY_CURRENT_USER);
        if (reg.SetSubKey("WinPos") == "0") return false;
        const FaxViewRecord r{rect.left(), rect.top(), rect.left() + rect.width(),
                              rect.top() + rect.height()};
        return reg.WriteBinary("FaxView", &r, sizeof r);
    } catch (...) {
        return false;
    }
}

void TFaxViewForm::RestoreWindowPos() {
    QRect r;
    // A record without a size is no place to go back to: the window is centred.
    if (ReadFaxViewRect(r) && r.width() > 0 && r.height() > 0) {
        setGeometry(r);
        CTWindow().KeepOnScreen(this);
    } else {
        CTWindow().CenterOnScreen(this);
    }
}

bool TFaxViewForm::SaveWindowPos() {
    if (isMinimized()) return false;
    return WriteFaxViewRect(geometry());
}

void TFaxViewForm::SetPrintQuestion(PrintQuestion question) {
    printQuestion() = std::move(question);
}

TFaxViewForm* CreateFaxViewer(const std::string& folder, TFaxViewForm::ViewerEvent callback) {
    auto* form = new TFaxViewForm;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->SetViewerEvent(std::move(callback), nullptr);
    form->show();
    QPointer<TFaxViewForm> guard(form);
    platform::clock().schedule(500, [guard, folder] {
        if (guard) guard->LoadFolder(folder);
    });
    return form;
}

} // namespace faxview
