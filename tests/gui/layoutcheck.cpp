/*
 * Walks the visible widgets of a shown window and returns one line of text for each fault in its
 * geometry. layoutFaults() first compares the window with its hint, then takes each visible widget
 * in turn: its direct children must lie inside it and apart, and the check for its kind measures
 * its text against its room. A last pass compares controls held by different parents, which the
 * pass over siblings cannot see. The checks share no state but the list of faults they append to,
 * and they read sizes as they are, so the window must be shown and its layouts settled beforehand.
 */
#include "tests/gui/layoutcheck.h"

#include "foundation/gui/formkit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

namespace {

// A widget without an object name goes by its class name. Label texts are cut to 30 characters to
// keep a fault on a readable line.
QString describe(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (!label->text().isEmpty()) name += " \"" + label->text().left(30) + "\"";
    } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (!button->text().isEmpty()) name += " \"" + button->text() + "\"";
    }
    return name;
}

QString rectText(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Measured raw, the tags of a rich text would count as characters: "<b>Hi</b>" would be nine wide
// instead of two. AutoText labels are judged by the same test Qt offers for guessing the format.
QString plainText(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

QString buttonText(const QAbstractButton* button) {
    QString text = button->text();
    // Removes an "&" unless another follows it, as the mark of a shortcut key is not drawn. "&Save
    // && Close" becomes "Save & Close": of the pair the first stays and the second goes.
    text.remove(QRegularExpression("&(?!&)"));
    return text;
}

void checkLabel(const QLabel* label, QStringList& faults) {
    // A path label may shorten its text, so the full path is not measured: the shortened form must
    // fit, and the tooltip must still give the whole path.
    if (auto* path = qobject_cast<const formkit::ElidedPathLabel*>(label)) {
        const QString shown = path->shownText();
        if (path->fontMetrics().horizontalAdvance(shown) > path->contentsRect().width())
            faults << widgetPath(label) + ": the shown path does not fit";
        if (path->toolTip() != path->path())
            faults << widgetPath(label) + ": the tooltip is not the whole path";
        return;
    }
    const QString text = plainText(label);
    if (text.isEmpty()) return;
    QRect room = label->contentsRect();
    const int m = label->margin();
    // The label's margin lies inside its contents rectangle, so it is taken off on all four sides
    // before the text is measured.
    room.adjust(m, m, -m, -m);
    int flags = int(label->alignment()) | Qt::TextExpandTabs;
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    // With word wrap the text is broken at the room's width, so a long text shows up as too much
    // height; too much width is then left to a piece that cannot be broken. Without wrap a long
    // line shows up as width.
    const QRect need = label->fontMetrics().boundingRect(room, flags, text);
    if (need.width() > room.width() || need.height() > room.height())
        faults << widgetPath(label) + ": its text needs " +
                      QString("%1x%2").arg(need.width()).arg(need.height()) + ", it has " +
                      QString("%1x%2").arg(room.width()).arg(room.height());
}

void checkButton(const QAbstractButton* button, QStringList& faults) {
    const QString text = buttonText(button);
    // The size hint already counts the indicator and its gap, so the width is compared with that.
    // For the height one line of text is enough, as the button may be lower than its hint.
    if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        if (button->width() < button->sizeHint().width() ||
            button->height() < button->fontMetrics().height())
            faults << widgetPath(button) + ": its text does not fit (" +
                          rectText(button->geometry()) + ")";
        return;
    }
    if (text.isEmpty()) return;
    const QFontMetrics fm = button->fontMetrics();
    const QStyle* style = button->style();
    int need = fm.horizontalAdvance(text);
    int high = fm.height();
    auto* tool = qobject_cast<const QToolButton*>(button);
    // Buttons that are not tool buttons are measured as text with the icon at its side.
    const Qt::ToolButtonStyle toolStyle =
        tool ? tool->toolButtonStyle() : Qt::ToolButtonTextBesideIcon;
    // The text of such a button is not drawn, so it needs no room.
    if (toolStyle == Qt::ToolButtonIconOnly) return;
    // With the icon above the text the wider of the two sets the width and the heights add up;
    // with the icon at the side the widths add up, with 4 pixels between them. A 60 pixel text
    // beside a 16 pixel icon needs 80.
    if (!button->icon().isNull() && toolStyle == Qt::ToolButtonTextUnderIcon) {
        need = std::max(need, button->iconSize().width());
        high += button->iconSize().height();
    } else if (!button->icon().isNull() && toolStyle != Qt::ToolButtonTextOnly) {
        need += button->iconSize().width() + 4;
    }
    // The margin covers both sides together. With a text and icon of 80 pixels and a margin of 6,
    // a button 84 wide is a fault, since it needs 86.
    const int margin = qobject_cast<const QPushButton*>(button)
                           ? style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
                           : 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    if (need + margin > button->width() || high + 2 * frame > button->height())
        faults << widgetPath(button) + ": its text needs " +
                      QString("%1x%2").arg(need + margin).arg(high + 2 * frame) + ", it has " +
                      QString("%1x%2").arg(button->width()).arg(button->height());
}

// Fields are held to their minimum size hint, not to their text: a long entry can be scrolled
// within the field.
void checkField(const QWidget* field, QStringList& faults) {
    const QSize least = field->minimumSizeHint();
    if (field->height() < least.height() || field->width() < least.width())
        faults << widgetPath(field) + ": " + rectText(field->geometry()) +
                      " is below its least size " +
                      QString("%1x%2").arg(least.width()).arg(least.height());
}

void checkGroup(const QGroupBox* group, QStringList& faults) {
    if (group->title().isEmpty()) return;
    // The 16 pixels leave room for the frame on both sides of the title.
    const int need = group->fontMetrics().horizontalAdvance(group->title()) + 16;
    if (need > group->width()) faults << widgetPath(group) + ": its title does not fit";
}

// Views without a header cannot be widened column by column: their items must show whole.
void checkView(const QAbstractItemView* view, QStringList& faults) {
    const QAbstractItemModel* model = view->model();
    // Without rows there is nothing to measure, and an empty view passes.
    if (!model || model->rowCount() == 0) return;
    // The viewport leaves out the frame and a vertical scroll bar, so this is the width the items
    // really have.
    const int room = view->viewport()->width();
    if (auto* tree = qobject_cast<const QTreeView*>(view)) {
        if (!tree->isHeaderHidden()) {
            // A report view: every column but the last shows its texts whole, and all of them
            // but the last within the view, not behind a scroll bar.
            int reach = 0;
            // The last column is left out by "c + 1 < count", so a header with one column runs the
            // loop not at all. Hidden columns take no room and are skipped.
            for (int c = 0; c + 1 < tree->header()->count(); ++c) {
                if (tree->isColumnHidden(c)) continue;
                reach += tree->columnWidth(c);
                // Asked through the base class, where the function is public; QTreeView declares
                // its own version protected.
                const int need = view->sizeHintForColumn(c);
                if (need > tree->columnWidth(c))
                    faults << widgetPath(view) + QString(": column %1 needs %2 px, it has %3")
                                                     .arg(c)
                                                     .arg(need)
                                                     .arg(tree->columnWidth(c));
            }
            // Three columns with the first two 100 and 80 wide reach 180, a fault in a view 170
            // wide. The scroll bar is asked as well because a wide last column can bring it up
            // although the reach fits.
            if (reach > room || tree->horizontalScrollBar()->isVisible())
                faults << widgetPath(view) +
                              QString(": its columns need %1 px and a scroll bar, it shows %2")
                                  .arg(reach)
                                  .arg(room);
            return;
        }
        const int need = view->sizeHintForColumn(0); // the tree's own, with its indentation
        // The items can be cut in two ways: by a column narrower than they are, or by a view
        // narrower than the column.
        if (need > tree->columnWidth(0) || need > room)
            faults << widgetPath(view) + QString(": its items need %1 px, the column has %2 in %3")
                                             .arg(need)
                                             .arg(tree->columnWidth(0))
                                             .arg(room);
        return;
    }
    if (qobject_cast<const QListView*>(view)) {
        const int need = view->sizeHintForColumn(0);
        if (need > room)
            faults << widgetPath(view) +
                          QString(": its items need %1 px, it has %2").arg(need).arg(room);
    }
}

// Qt gives its own helper widgets names with this prefix, such as the viewport of a scroll area.
bool isInternal(const QWidget* w) {
    return w->objectName().startsWith(QLatin1String("qt_"));
}

// A control the user reads or works: not a container, and not a part of one of Qt's composite
// controls (which place their own parts).
bool isControl(const QWidget* w, const QWidget* window) {
    if (isInternal(w)) return false;
    if (!(qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
          qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
          qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
          qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTextEdit*>(w) ||
          qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QProgressBar*>(w)))
        return false;
    // Looks at each ancestor below the window, so the line edit inside a spin box or the scroll
    // bar of a list is turned down here however deep it sits. The window itself is not tested, or
    // a window of such a class would hide its controls.
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (isInternal(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QTabBar*>(p) ||
            qobject_cast<const QAbstractButton*>(p))
            return false;
    return true;
}

// No two controls of the window lie over one another, whatever frames hold them.
void checkControlsApart(QWidget* window, const QList<QWidget*>& all, QStringList& faults) {
    QList<QWidget*> controls;
    QList<QRect> places;
    for (QWidget* w : all) {
        if (w == window || !w->isVisible() || w->isWindow() || !isControl(w, window)) continue;
        controls << w;
        // Places are taken in the window's coordinates, since rectangles of widgets with different
        // parents cannot be compared as they stand.
        places << QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    }
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j) {
            // Controls with the same parent were compared by layoutFaults(), and a second report
            // would repeat the fault.
            if (controls[i]->parentWidget() == controls[j]->parentWidget()) continue; // above
            // A control inside another lies over it by nature.
            if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i]))
                continue;
            if (places[i].intersects(places[j]))
                faults << widgetPath(controls[i]) + " (" + rectText(places[i]) + ") lies over " +
                              widgetPath(controls[j]) + " (" + rectText(places[j]) + ")";
        }
}

} // namespace

QString widgetPath(const QWidget* widget) {
    QStringList parts;
    // The walk ends with the window itself, so a dialog's path does not run on into the window
    // that owns it.
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        parts.prepend(describe(w));
    return parts.join('/');
}

QStringList layoutFaults(QWidget* window, SizeRule rule) {
    QStringList faults;
    // The two hints differ once something is docked into a settled window: its size hint may grow
    // past the present size while the least size is still kept.
    const QSize hint = rule == SizeRule::Hint ? window->sizeHint() : window->minimumSizeHint();
    // The numbered places are filled by number, not by where they stand in the text, so %5 takes
    // the last argument: "400x300 is below its size hint 420x310".
    if (window->width() < hint.width() || window->height() < hint.height())
        faults << widgetPath(window) +
                      QString(": %1x%2 is below its %5 %3x%4")
                          .arg(window->width())
                          .arg(window->height())
                          .arg(hint.width())
                          .arg(hint.height())
                          .arg(rule == SizeRule::Hint ? "size hint" : "least size");

    QList<QWidget*> all = window->findChildren<QWidget*>();
    // findChildren() leaves out the window itself, whose own children must be checked too.
    all.prepend(window);
    for (QWidget* w : all) {
        // A widget on a tab page that is not in front counts as not visible, so a test has to open
        // each page it wants checked. Child windows have their own layout and are passed over.
        if (!w->isVisible() || (w != window && w->isWindow())) continue;
        if (w != window && isInternal(w)) continue;

        // The children a window's code places (through a layout or by hand): inside their parent
        // and apart from one another. Qt's composite controls place their own parts.
        if (!qobject_cast<QAbstractScrollArea*>(w) && !qobject_cast<QComboBox*>(w) &&
            !qobject_cast<QAbstractSpinBox*>(w)) {
            QList<QWidget*> children;
            for (QObject* o : w->children()) {
                auto* c = qobject_cast<QWidget*>(o);
                // A dialog's size grip sits in its corner over the layout by design.
                if (c && c->isVisible() && !c->isWindow() && !qobject_cast<QSizeGrip*>(c))
                    children << c;
            }
            for (int i = 0; i < children.size(); ++i) {
                // Both rectangles are in the coordinates of the parent. Neighbours that merely
                // touch pass: a child 10 wide at 0 ends at pixel 9 and does not meet one that
                // starts at 10.
                if (!w->rect().contains(children[i]->geometry()))
                    faults << widgetPath(children[i]) + ": " + rectText(children[i]->geometry()) +
                                  " reaches out of " + rectText(w->rect());
                for (int j = i + 1; j < children.size(); ++j)
                    if (children[i]->geometry().intersects(children[j]->geometry()))
                        faults << widgetPath(children[i]) + " (" +
                                      rectText(children[i]->geometry()) + ") overlaps " +
                                      describe(children[j]) + " (" +
                                      rectText(children[j]->geometry()) + ")";
            }
        }

        // The first class that fits decides the check. A line edit within a combo or spin box
        // falls through, as the outer field is the one measured.
        if (auto* label = qobject_cast<QLabel*>(w))
            checkLabel(label, faults);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            checkButton(button, faults);
        else if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                  qobject_cast<QAbstractSpinBox*>(w)) &&
                 !qobject_cast<QComboBox*>(w->parentWidget()) &&
                 !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            checkField(w, faults);
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            checkGroup(group, faults);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w))
            checkView(view, faults);
        else if (auto* memo = qobject_cast<formkit::TextMemo*>(w)) {
            // The height is asked for at the memo's present width, because a narrower memo wraps
            // into more lines.
            if (memo->height() < memo->textHeight(memo->width()))
                faults << widgetPath(memo) + ": its text is cut";
        }
    }
    // Runs once for the whole window after the loop, as it compares controls across all the
    // parents.
    checkControlsApart(window, all, faults);
    return faults;
}
