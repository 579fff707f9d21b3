#include "foundation/gui/formkit.h"

#include "platform/paths.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocument>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace formkit {

namespace {

// The sizes the program's own pictures come in (icons/<name>-<size>.png).
constexpr int kIconSizes[] = {16, 24, 32, 48};
// A path label asks for about this many characters; it shows fewer when the room is smaller.
constexpr int kPathHintChars = 48;
constexpr int kPathMinimumChars = 12;

QIcon bundledIcon(const QString& name) {
    static QHash<QString, QIcon> cache;
    auto found = cache.constFind(name);
    if (found != cache.constEnd()) return *found;
    QIcon icon;
    for (int size : kIconSizes) {
        const std::string file = platform::findDataFile("icons/" + name.toStdString() + "-" +
                                                        std::to_string(size) + ".png");
        if (QFile::exists(QString::fromStdString(file)))
            icon.addFile(QString::fromStdString(file), QSize(size, size));
    }
    cache.insert(name, icon);
    return icon;
}

int styleMetric(const QWidget* widget, QStyle::PixelMetric metric) {
    return widget->style()->pixelMetric(metric, nullptr, widget);
}

} // namespace

QLabel* valueLabel(const char* name, QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* button(const char* name, const QString& caption, QWidget* parent, const char* icon) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (icon) b->setIcon(themeIcon(icon));
    return b;
}

QIcon themeIcon(const char* name) {
    const QString iconName = QString::fromLatin1(name);
    if (QIcon::hasThemeIcon(iconName)) return QIcon::fromTheme(iconName);
    return bundledIcon(iconName);
}

QList<QIcon> iconSet(std::initializer_list<const char*> names) {
    const bool themed = std::all_of(names.begin(), names.end(), [](const char* name) {
        return QIcon::hasThemeIcon(QString::fromLatin1(name));
    });
    QList<QIcon> icons;
    for (const char* name : names)
        icons << (themed ? QIcon::fromTheme(QString::fromLatin1(name))
                         : bundledIcon(QString::fromLatin1(name)));
    return icons;
}

QFont namedFont(const QString& family, qreal pointSize) {
    // Only the family (and a given size) are set: everything else follows the widget's parent,
    // so a larger application font reaches these controls too.
    QFont font;
    font.setFamily(family);
    if (family.startsWith(QLatin1String("Courier"), Qt::CaseInsensitive)) {
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    if (pointSize > 0) font.setPointSizeF(pointSize);
    return font;
}

QFont fixedFont() {
    QFont font = namedFont(QStringLiteral("Courier New"));
    if (QFontInfo(font).fixedPitch()) return font;
    // The face the program installs for it first: the system's fixed font can be one that
    // does not report itself fixed-pitch (seen with some monospace faces of larger font sets).
    QFont fallback = font;
    fallback.setStyleHint(QFont::TypeWriter);
    fallback.setFixedPitch(true);
    for (const QString& family : {QStringLiteral("Liberation Mono"),
                                  QFontDatabase::systemFont(QFontDatabase::FixedFont).family()}) {
        fallback.setFamily(family);
        if (QFontInfo(fallback).fixedPitch()) return fallback;
    }
    return fallback;
}

// Keeps a control exactly as high as a field, following the field's font and layout.
class SameHeight : public QObject {
public:
    SameHeight(QWidget* field, QWidget* follower) : QObject(follower), follower_(follower) {
        field->installEventFilter(this);
        follower_->setFixedHeight(field->sizeHint().height());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            follower_->setFixedHeight(static_cast<QWidget*>(watched)->height());
        return false;
    }

private:
    QWidget* follower_;
};

QHBoxLayout* fieldRow(QLabel* label, QWidget* field, QWidget* trailing) {
    auto* row = new QHBoxLayout;
    if (label) {
        label->setBuddy(field);
        row->addWidget(label);
    }
    row->addWidget(field, 1);
    if (trailing) {
        // The trailing control takes the field's height, not its own.
        new SameHeight(field, trailing);
        row->addWidget(trailing);
    }
    return row;
}

QDialogButtonBox* buttonRow(QWidget* parent, std::initializer_list<RoleButton> buttons,
                            const char* objectName) {
    auto* box = new QDialogButtonBox(Qt::Horizontal, parent);
    box->setObjectName(objectName);
    for (const RoleButton& b : buttons) {
        const bool hidden = b.first->isHidden();
        box->addButton(b.first, b.second);
        b.first->setHidden(hidden); // a button hidden before keeps that state in the box
    }
    return box;
}

void makeDockPanel(QWidget* panel) {
    if (panel->layout()) return;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
}

void dock(QWidget* panel, QWidget* window, int stretch) {
    makeDockPanel(panel);
    if (window->parentWidget() != panel || window->isWindow()) window->setParent(panel);
    if (auto* box = qobject_cast<QBoxLayout*>(panel->layout()))
        box->addWidget(window, stretch);
    else
        panel->layout()->addWidget(window);
    window->show();
}

// --- Path label
// ------------------------------------------------------------------------------------

ElidedPathLabel::ElidedPathLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedPathLabel::setPath(const QString& path, const QString& shown) {
    path_ = path;
    setText(shown.isEmpty() ? path : shown);
    setToolTip(path);
}

QString ElidedPathLabel::shownText() const {
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(0, room));
}

QSize ElidedPathLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int frame = 2 * (frameWidth() + margin());
    const int want = std::min(fm.horizontalAdvance(text()), kPathHintChars * fm.averageCharWidth());
    return {want + frame, fm.height() + frame};
}

QSize ElidedPathLabel::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int frame = 2 * (frameWidth() + margin());
    const int least =
        std::min(fm.horizontalAdvance(text()), kPathMinimumChars * fm.averageCharWidth());
    return {least + frame, fm.height() + frame};
}

void ElidedPathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

ElidedPathLabel* pathLabel(const char* name, QWidget* parent, const QString& text) {
    auto* label = new ElidedPathLabel(parent);
    label->setObjectName(name);
    label->setText(text);
    return label;
}

// --- Memo
// ------------------------------------------------------------------------------------------

TextMemo::TextMemo(QWidget* parent, int maxLines) : QTextEdit(parent), maxLines_(maxLines) {
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
}

int TextMemo::textHeight(int width) const {
    // Measured as if the scroll bar took its room: then the text fits with and without it, and
    // the scroll bar, no longer needed, goes away.
    const int frame = 2 * frameWidth();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDefaultFont(font());
    copy->setTextWidth(std::max(1, width - frame - scrollBar - viewportMargins().left() -
                                       viewportMargins().right()));
    const int text = int(std::ceil(copy->size().height()));
    const int most = maxLines_ * fontMetrics().lineSpacing() + int(2 * copy->documentMargin());
    return std::min(text, most) + frame;
}

QSize TextMemo::sizeHint() const {
    const int width = std::max(QTextEdit::sizeHint().width(), this->width());
    return {QTextEdit::sizeHint().width(), textHeight(width)};
}

QSize TextMemo::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int least = 12 * fm.averageCharWidth() + 2 * frameWidth();
    return {least, textHeight(std::max(width(), least))};
}

void TextMemo::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // The text's height depends on the width: a new width asks the layout again.
    if (width() != lastWidth_) {
        lastWidth_ = width();
        updateGeometry();
    }
}

TextMemo* textMemo(const char* name, QWidget* parent, int maxLines) {
    auto* memo = new TextMemo(parent, maxLines);
    memo->setObjectName(name);
    return memo;
}

// --- Window size
// -----------------------------------------------------------------------------------

namespace {

// Fits a window to its content once more when it first shows: what its creator filled in after
// construction (a path, a caption, a prompt) may want more room. A centred window stays centred.
class FitOnFirstShow : public QObject {
public:
    explicit FitOnFirstShow(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || watched != parent()) return false;
        auto* window = static_cast<QWidget*>(watched);
        window->removeEventFilter(this);
        // The window's own show handling first (it fills in its texts), then the fit.
        QCoreApplication::sendEvent(window, event);
        const QRect before = window->frameGeometry();
        const bool centred =
            window->screen() &&
            (before.center() - window->screen()->availableGeometry().center()).manhattanLength() <=
                2;
        fitToContent(window);
        if (centred && window->size() != before.size()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(before.center());
            window->move(frame.topLeft());
        }
        deleteLater();
        return true;
    }
};

} // namespace

void setDesignedLayout(QWidget* window, QLayout* content, QSize designed) {
    // Two spacers around the content: the window's least size is the designed size or the
    // content's own least size, whichever is larger in each direction.
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addItem(new QSpacerItem(designed.width(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addItem(new QSpacerItem(0, designed.height(), QSizePolicy::Fixed, QSizePolicy::Minimum));
    content->setContentsMargins(styleMetric(window, QStyle::PM_LayoutLeftMargin),
                                styleMetric(window, QStyle::PM_LayoutTopMargin),
                                styleMetric(window, QStyle::PM_LayoutRightMargin),
                                styleMetric(window, QStyle::PM_LayoutBottomMargin));
    row->addLayout(content, 1);
    outer->addLayout(row, 1);
    if (window->isWindow()) new FitOnFirstShow(window);
}

void setDesignedSize(QWidget* window, QSize designed) {
    QLayout* outer = window->layout();
    if (!outer || outer->count() < 2) return;
    QLayoutItem* row = outer->itemAt(1);
    QSpacerItem* width = outer->itemAt(0)->spacerItem();
    QSpacerItem* height = row->layout() && row->layout()->count() > 0
                              ? row->layout()->itemAt(0)->spacerItem()
                              : nullptr;
    if (!width || !height) return;
    width->changeSize(designed.width(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    height->changeSize(0, designed.height(), QSizePolicy::Fixed, QSizePolicy::Minimum);
    outer->invalidate();
    // A smaller least size lets the window shrink: the layout sets it again from the content.
    window->setMinimumSize(0, 0);
    outer->activate();
}

PageControl::Hints PageControl::hints() const {
    auto hintOf = [](const QWidget* w) { return w && !w->isHidden() ? w->sizeHint() : QSize(); };
    return {hintOf(tabBar()),
            hintOf(cornerWidget(Qt::TopLeftCorner)),
            hintOf(cornerWidget(Qt::TopRightCorner)),
            sizeHint(),
            minimumSizeHint()};
}

bool PageControl::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const Hints now = hints();
        if (laidOut_ == now) return true; // the pages' own layouts have done what there was
        laidOut_ = now;
    }
    return QTabWidget::event(event);
}

PageControl* pageControl(const char* name, QWidget* parent) {
    auto* pages = new PageControl(parent);
    pages->setObjectName(name);
    return pages;
}

QSize contentFitSize(QWidget* window) {
    const QSize screen = window->screen() ? window->screen()->availableGeometry().size()
                                          : QSize(1 << 14, 1 << 14);
    return window->sizeHint().expandedTo(window->minimumSize()).boundedTo(screen);
}

void fitToContent(QWidget* window) {
    window->ensurePolished();
    QLayout* layout = window->layout();
    // A text that wraps needs more height once the layout has given it its width: a second pass
    // asks again at the new width.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (layout) {
            layout->invalidate();
            layout->activate();
        }
        const QSize want = contentFitSize(window);
        if (want == window->size()) break;
        window->resize(want);
    }
}

namespace {

// The width the view's widest item takes with its indentation, from the model itself (a view that
// was never shown has laid out no items yet).
int itemsWidth(const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (!model) return 0;
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    const int small = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(small, small);
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    auto* tree = qobject_cast<const QTreeView*>(view);
    const int indentation = tree ? tree->indentation() : 0;
    const int rootLevel = tree && tree->rootIsDecorated() ? 1 : 0;
    int widest = 0;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const int width = view->itemDelegateForIndex(index)->sizeHint(option, index).width();
            widest = std::max(widest, width + indentation * (depth + rootLevel));
            walk(index, depth + 1);
        }
    };
    walk(view->rootIndex(), 0);
    return widest;
}

} // namespace

void keepViewWidth(QAbstractItemView* view) {
    auto fit = [view] {
        const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
        view->setMinimumWidth(itemsWidth(view) + 2 * view->frameWidth() + scrollBar);
    };
    fit();
    if (view->property("formkit.keepsWidth").toBool()) return;
    view->setProperty("formkit.keepsWidth", true);
    QAbstractItemModel* model = view->model();
    // Queued: a burst of changes (a tree being filled) is measured once.
    auto later = [view, fit] { QMetaObject::invokeMethod(view, fit, Qt::QueuedConnection); };
    QObject::connect(model, &QAbstractItemModel::dataChanged, view, later);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, later);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, later);
    QObject::connect(model, &QAbstractItemModel::modelReset, view, later);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, view, later);
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        QObject::connect(tree, &QTreeView::expanded, view, later);
        QObject::connect(tree, &QTreeView::collapsed, view, later);
    }
}

int textWidth(const QWidget* widget, const QString& text) {
    const QFontMetrics fm = widget->fontMetrics();
    return fm.horizontalAdvance(text) + 2 * fm.averageCharWidth();
}

} // namespace formkit
