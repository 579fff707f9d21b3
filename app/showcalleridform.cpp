/*
 * Shows a caller's name and number in a pop-up that does not block the program. ShowCallerIdPopup
 * fills the fields, then Prepare reads the profile's stored place and font, sets up one of two
 * modes and shows the window. With a positive DisplaySeconds it is frameless and closes itself at
 * a deadline; otherwise it stays and offers a Font button. Closing stores the geometry for the
 * next pop-up of that profile, and the window then deletes itself.
 */
#include "app/showcalleridform.h"

#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/modal.h"

#include <QCloseEvent>
#include <QFontDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <string>

namespace {

constexpr int kDefaultWidth = 250;
constexpr int kDefaultHeight = 200;
// Side of the square window that OnScreen puts at the desktop's corner in place of a lost one.
constexpr int kOffScreenSize = 200;
constexpr std::int64_t kTickMs = 1000;
const char* const kClickText = "Click anywhere to close";

// Builds the shared look of the name and number labels. The font set here is the default that
// Prepare replaces only when the user has stored one.
QLabel* callerLabel(const char* name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Caller ID comes from the caller: shown as it is, never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setWordWrap(true);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, Qt::white);
    l->setPalette(p);
    QFont f("Arial Narrow");
    f.setPixelSize(35);
    f.setBold(true);
    l->setFont(f);
    return l;
}

std::int32_t colorNumber(const QColor& c) {
    // Red goes in the lowest byte, then green, then blue: red 255, green 128, blue 0 gives 255 +
    // 128 * 256 = 33023.
    return std::int32_t(c.red() | (c.green() << 8) | (c.blue() << 16));
}

QRect firstPlace(const QSize& size, const QRect& area, int margin) {
    // Where the desktop's notifications appear: the bottom right of the free area.
    const QSize fits = size.boundedTo(area.size() - QSize(2 * margin, 2 * margin));
    // QRect::right() and bottom() are the last pixel inside, hence the + 1. For an area of 1920 x
    // 1040 at 0,0, a margin of 10 and a size of 250 x 200, the window starts at 1660,830.
    return QRect(QPoint(area.right() + 1 - margin - fits.width(),
                        area.bottom() + 1 - margin - fits.height()),
                 fits);
}

} // namespace

TShowCallerIDForm::TShowCallerIDForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName("ShowCallerIDForm");
    setWindowTitle("Caller");
    // The window frees itself when closed, so nobody may keep a plain pointer to it past that
    // point.
    setAttribute(Qt::WA_DeleteOnClose);
    // A call coming in must not take the keyboard focus from the window the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    // The window's own margins round the texts: the name never touches the edge.
    const int margin = style()->pixelMetric(QStyle::PM_LayoutTopMargin);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // The stored size is the user's own, however small.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    NameLabel = callerLabel("NameLabel", this);
    NumberLabel = callerLabel("NumberLabel", this);
    TimerLabel = new QLabel(kClickText, this);
    TimerLabel->setObjectName("TimerLabel");
    TimerLabel->setTextFormat(Qt::PlainText);
    TimerLabel->setAlignment(Qt::AlignCenter);
    TimerLabel->setWordWrap(true);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setMinimumHeight(32);
    FontButton = new QPushButton("Font", Panel1);
    FontButton->setObjectName("FontButton");
    FontButton->setToolTip("Set the size and type of font used");
    FontButton->hide();
    connect(FontButton, &QPushButton::clicked, this, [this] { FontButtonClick(); });
    layout->addWidget(NameLabel);
    layout->addWidget(NumberLabel);
    layout->addWidget(TimerLabel, 1);
    layout->addWidget(Panel1);
    // The children cover most of the window and get the mouse events themselves, so the filter has
    // to sit on each of them for a click anywhere to count.
    for (QWidget* w : {static_cast<QWidget*>(NameLabel), static_cast<QWidget*>(NumberLabel),
                       static_cast<QWidget*>(TimerLabel), Panel1})
        w->installEventFilter(this);
    Timer1.setOnTimer([this] { Timer1Timer(); });
    Timer1.setInterval(0);
}

TShowCallerIDForm::~TShowCallerIDForm() {
    // The timer's callback holds a plain this, so it must not fire once the window is gone.
    Timer1.stop();
}

// Each profile has its own place and font: a profile "Main" keeps them under "Main\FlashWindow".
std::string TShowCallerIDForm::settingsKey() const {
    return Profile + "\\FlashWindow";
}

int TShowCallerIDForm::readNumber(const std::string& name, int defaultValue) {
    CRegSetup reg;
    reg.SetProfile(settingsKey());
    const std::string text = reg.ReadString(name, std::to_string(defaultValue));
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars must use up the whole text: "-5" is accepted, while "250px", " 250" and an empty
    // text give the default.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A stored value that is no number counts as missing.
    if (ec != std::errc() || ptr != end) return defaultValue;
    return value;
}

QRect TShowCallerIDForm::OnScreen(const QRect& r, const QRect& desktop) {
    const int top = r.y() - desktop.y();
    const int left = r.x() - desktop.x();
    // Coordinates are relative to the desktop here. Sideways at least 10 pixels must remain on the
    // left: a window 250 wide is kept at -240 and replaced at -241. On the right and vertically
    // the test is looser, so only a window clearly outside is replaced.
    const bool off = top - 10 > desktop.height() || top + r.height() + 10 < 0 ||
                     left > desktop.width() || left + r.width() - 10 < 0;
    if (!off) return r;
    return QRect(desktop.topLeft(), QSize(kOffScreenSize, kOffScreenSize));
}

void TShowCallerIDForm::Prepare() {
    try {
        CRegSetup reg;
        reg.SetProfile(settingsKey());
        // One stored coordinate is enough to count as placed; the other then falls back to 0.
        const bool placed = !reg.ReadValue("Left").empty() || !reg.ReadValue("Top").empty();
        const QSize size(readNumber("Width", kDefaultWidth), readNumber("Height", kDefaultHeight));
        QRect place;
        if (placed) {
            place = QRect(QPoint(readNumber("Left", 0), readNumber("Top", 0)), size);
            QRect desktop(0, 0, kDefaultWidth, kDefaultHeight);
            // The virtual geometry spans all monitors, so a window left on a second screen, even
            // at negative coordinates, keeps its place.
            if (QScreen* screen = QGuiApplication::primaryScreen())
                desktop = screen->virtualGeometry();
            place = OnScreen(place, desktop);
        }

        // This value is written by FontButtonClick; while it is missing, the labels keep the font
        // and colour they were built with.
        if (!reg.ReadString("Set Font", "").empty()) {
            QFont f = NameLabel->font();
            const std::string name = reg.ReadString("Font Name", "");
            if (!name.empty()) f.setFamily(QString::fromStdString(name));
            const int size = readNumber("Font Size", 0);
            // Qt takes only point sizes above 0; without a usable size the label's pixel size
            // stays.
            if (size > 0) f.setPointSize(size);
            const int style = readNumber("Font Style", 0);
            // The stored style replaces the default one completely: a missing value reads as 0 and
            // turns the labels' bold off.
            f.setBold((style & StoredFont::kStyleBold) != 0);
            f.setItalic((style & StoredFont::kStyleItalic) != 0);
            f.setUnderline((style & StoredFont::kStyleUnderline) != 0);
            applyFont(f);
            const QColor color = StoredFont::ColorOf(readNumber("Font Color", 0));
            // The colour goes to the closing hint as well, though applyFont changes only the name
            // and the number.
            for (QLabel* l : {NameLabel, NumberLabel, TimerLabel}) {
                QPalette p = l->palette();
                p.setColor(QPalette::WindowText, color);
                l->setPalette(p);
            }
        }
        NameLabel->setText(QString::fromStdString(CallerName));
        NumberLabel->setText(QString::fromStdString(CallerNumber));

        const bool timed = DisplaySeconds > 0;
        if (timed) {
            // A fixed end time rather than a count of ticks, so late ticks do not lengthen the
            // display.
            Deadline = platform::clock().unixTime() + DisplaySeconds;
            Timer1.start(kTickMs);
            FontButton->hide();
            Panel1->hide();
            // Changing window flags hides a window that is already visible, so this has to come
            // before show().
            setWindowFlag(Qt::FramelessWindowHint, true);
        } else {
            Panel1->show();
            FontButton->show();
        }
        if (!placed) {
            // Its first time: large enough for the caller's texts, where notifications appear.
            if (layout()) layout()->activate();
            // Without a screen the area is just the window's own size.
            QRect area(QPoint(0, 0), size);
            if (QScreen* screen = QGuiApplication::primaryScreen())
                area = screen->availableGeometry();
            // The larger of each dimension wins: a size of 250 x 200 and a hint of 320 x 150 give
            // 320 x 200. The texts and the font must be set by now, as the hint depends on them.
            place = firstPlace(size.expandedTo(sizeHint()), area,
                               style()->pixelMetric(QStyle::PM_LayoutRightMargin));
        }
        setGeometry(place);
        // Never modal: the calls and the line go on while it is up.
        show();
        if (!timed) FormResize();
    } catch (...) {
        WriteDebugLine("MAIN: the caller pop-up could not be prepared");
        // Keeps closeEvent from storing the geometry of a window that may never have got its
        // place.
        stored_ = true;
        close();
    }
}

void TShowCallerIDForm::Timer1Timer() {
    // With a deadline of 1010, a tick at 1003 shows 7 and the first tick at 1010 or later closes
    // the window. Until the first tick the label shows only the closing hint.
    const std::int64_t left = Deadline - platform::clock().unixTime();
    if (left <= 0) {
        Timer1.stop();
        close();
        return;
    }
    TimerLabel->setText(QString("%1\n%2").arg(kClickText).arg(left));
}

void TShowCallerIDForm::closeEvent(QCloseEvent* event) {
    Timer1.stop();
    // The geometry is stored at most once per window. A failure to write is swallowed, because the
    // window must close either way.
    if (!stored_) {
        stored_ = true;
        try {
            CRegSetup reg;
            reg.SetProfile(settingsKey());
            const QRect g = geometry();
            reg.WriteString("Top", std::to_string(g.y()));
            reg.WriteString("Left", std::to_string(g.x()));
            reg.WriteString("Height", std::to_string(g.height()));
            reg.WriteString("Width", std::to_string(g.width()));
        } catch (...) {
        }
    }
    event->accept();
}

void TShowCallerIDForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TShowCallerIDForm::FormResize() {
    if (DisplaySeconds > 0) return;
    // The button is in no layout and is centred by hand: in a window 250 wide, a button of 80 goes
    // to 125 - 40 = 85. The max keeps its top visible when the panel is lower than the button. A
    // timed window hides the button and returns earlier.
    FontButton->move(width() / 2 - FontButton->width() / 2,
                     std::max(0, (Panel1->height() - FontButton->height()) / 2));
}

bool TShowCallerIDForm::eventFilter(QObject* watched, QEvent* event) {
    // Only the release of the left button counts. The Font button has no filter and takes its own
    // clicks, so pressing it does not reach Panel1Click.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == NameLabel)
            NameLabelClick();
        else if (watched == NumberLabel)
            NumberLabelClick();
        else if (watched == TimerLabel)
            TimerLabelClick();
        else if (watched == Panel1)
            Panel1Click();
        // The release is consumed here, so neither the label nor its parent handles the same click
        // again.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TShowCallerIDForm::applyFont(const QFont& font) {
    NameLabel->setFont(font);
    NumberLabel->setFont(font);
}

void TShowCallerIDForm::FontDialog1Apply(const QFont& font) {
    applyFont(font);
}

void TShowCallerIDForm::FontButtonClick() {
    // Kept because the dialog's choices are applied to the labels while it is still open; Cancel
    // puts this font back.
    const QFont before = NameLabel->font();
    QFontDialog dialog(before, this);
    dialog.setObjectName("FontDialog1");
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    // The dialog's live choice stands in for its Apply button.
    connect(&dialog, &QFontDialog::currentFontChanged, this,
            [this](const QFont& f) { FontDialog1Apply(f); });
    if (ExecModal(&dialog) != QDialog::Accepted) {
        applyFont(before);
        return;
    }
    const QFont chosen = dialog.selectedFont();
    applyFont(chosen);
    StoredFont stored;
    stored.SetFromQFont(chosen);
    // The font dialog offers no colour, so the one in use is stored again along with the new font.
    stored.Color = colorNumber(NameLabel->palette().color(QPalette::WindowText));
    CRegSetup reg;
    reg.SetProfile(settingsKey());
    // Prepare ignores the values below unless this one is present.
    reg.WriteString("Set Font", "True");
    reg.WriteString("Font Name", stored.Name);
    reg.WriteString("Font Height", std::to_string(stored.Height));
    reg.WriteString("Font Pitch", std::to_string(stored.Pitch));
    reg.WriteString("Font Size", std::to_string(stored.Size));
    reg.WriteString("Font Style", std::to_string(stored.Style));
    reg.WriteString("Font Color", std::to_string(stored.Color));
}

void ShowCallerIdPopup(const QString& name, const QString& number, int seconds,
                       const QString& profile, QWidget* parent) {
    auto* form = new TShowCallerIDForm(parent);
    form->CallerName = name.toStdString();
    form->CallerNumber = number.toStdString();
    // A negative time becomes 0, which means the pop-up stays until it is closed. The fields must
    // be set before Prepare, which reads them and shows the window; the call returns without
    // waiting for it to close.
    form->DisplaySeconds = std::max(0, seconds);
    form->Profile = profile.toStdString();
    form->Prepare();
}
