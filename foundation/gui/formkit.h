#pragma once

// The kit every window is built with: each control carries its name as objectName, as the tests
// and the system's code find it; named controls, labelled field rows, button rows in the
// platform's order, panels that dock another window through their layout, labels that elide a
// path, theme icons with the program's own pictures as fallback, the fonts the windows name, and
// the designed size kept as a window's least size. Windows built from these grow with a larger
// font instead of clipping or overlapping.

#include <QDialogButtonBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QSize>
#include <QString>
#include <QTabWidget>
#include <QTextEdit>

#include <initializer_list>
#include <optional>
#include <utility>

class QAbstractButton;
class QAbstractItemView;
class QBoxLayout;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QToolButton;
class QWidget;

namespace formkit {

// A label that shows a value as plain text: values come from files, settings and callers, and
// are never markup.
QLabel* valueLabel(const char* name, QWidget* parent, const QString& text = {});

// A push button with its name that the Enter key of the window does not press (it is not an
// auto-default button; Return goes to the dialog's own default button). With an icon name it
// carries that theme icon (themeIcon).
QPushButton* button(const char* name, const QString& caption, QWidget* parent,
                    const char* icon = nullptr);

// The theme's icon of that name (freedesktop naming: "media-record", "edit-delete", ...); where
// the theme has none, the program's own picture of that name from the resource folder
// ("icons/<name>-<size>.png"). A null icon when neither exists.
QIcon themeIcon(const char* name);
// Icons that show side by side (a tool bar): all from the theme when it has every one of them,
// else all the program's own, so the row never mixes two sets.
QList<QIcon> iconSet(std::initializer_list<const char*> names);

// The font a window names ("Courier New", "Arial", "Arial Narrow"), at the application's size
// unless pointSize is given. The family stays as named, for fontconfig to resolve to its
// metric-compatible face; the style hint keeps the kind (fixed pitch, sans serif) where no such
// face is installed.
QFont namedFont(const QString& family, qreal pointSize = -1);
// "Courier New", fixed pitch: when what it resolves to is proportional, the system's fixed font.
QFont fixedFont();

// A labelled field row: the label (when given, its buddy the field), the field taking the free
// width, and a trailing control (a browse button) right of the field at the field's height.
QHBoxLayout* fieldRow(QLabel* label, QWidget* field, QWidget* trailing = nullptr);

// A row of the dialog's buttons in the platform's order; Help goes to its side (HelpRole).
// The buttons keep their names and captions; the box is named objectName.
using RoleButton = std::pair<QAbstractButton*, QDialogButtonBox::ButtonRole>;
QDialogButtonBox* buttonRow(QWidget* parent, std::initializer_list<RoleButton> buttons,
                            const char* objectName = "ButtonBox");

// A panel that docks other windows through its layout: each docked window is added to the
// panel's layout, fills the room the layout gives it and leaves it when it closes. The panel's
// own controls (given in order) stay above the docked windows.
void makeDockPanel(QWidget* panel);
// Docks the window into the panel (a panel made by makeDockPanel or any widget with a box
// layout): it becomes a child of the panel, frameless, managed by the panel's layout.
void dock(QWidget* panel, QWidget* window, int stretch = 1);

// A label for a file path: it shows as much of the path as fits, eliding the middle, and the
// whole path in its tooltip. text() stays the whole path.
class ElidedPathLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedPathLabel(QWidget* parent = nullptr);
    // Shows the text (the whole of it when it fits) with the path as tooltip.
    void setPath(const QString& path, const QString& shown = {});
    QString path() const { return path_; }
    // What is drawn at the present width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
};
ElidedPathLabel* pathLabel(const char* name, QWidget* parent, const QString& text = {});

// A read-only memo as high as its wrapped text at its width (up to maxLines lines, then it
// scrolls): a note or a message that neither leaves a box empty nor cuts its last line.
class TextMemo : public QTextEdit {
    Q_OBJECT
public:
    explicit TextMemo(QWidget* parent = nullptr, int maxLines = 16);
    // The height the text takes at that width, within the memo's frame.
    int textHeight(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int maxLines_;
    int lastWidth_ = -1;
};
TextMemo* textMemo(const char* name, QWidget* parent, int maxLines = 16);

// A tab widget that repaints its pages only when their frame has to move. A plain one repaints
// every page whenever a layout inside it is redone, as after a label's new text, although its tab
// bar and page area stay where they were.
class PageControl : public QTabWidget {
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;

protected:
    bool event(QEvent* event) override;

private:
    // What the frame's layout follows besides the widget's own size (a hidden part: no size).
    struct Hints {
        QSize bar, left, right, hint, least;
        bool operator==(const Hints&) const = default;
    };
    Hints hints() const;
    std::optional<Hints> laidOut_;
};
PageControl* pageControl(const char* name, QWidget* parent);

// Lays the content out in the window with the designed size as its least size: the window grows
// with its font and content but never below the size it was designed at, and when it first
// shows it is at least its size hint (a centred window stays centred). The content layout keeps
// the style's window margins.
void setDesignedLayout(QWidget* window, QLayout* content, QSize designed);
// A new designed size for a window laid out by setDesignedLayout (a form that drops a part).
void setDesignedSize(QWidget* window, QSize designed);
// The window's size at least its size hint (and its designed size), within the screen.
void fitToContent(QWidget* window);
// The size fitToContent gives the window as its content stands now.
QSize contentFitSize(QWidget* window);

// Keeps a tree (or list) at least as wide as its items, so none is cut, also as they change;
// called again, it measures at once (after the view was filled).
void keepViewWidth(QAbstractItemView* view);

// The room a one-line text takes in a widget's font, plus padding: for edits and fields that
// should show a typical value whole.
int textWidth(const QWidget* widget, const QString& text);

} // namespace formkit
