/*
 * Converts a font choice between three forms: the semicolon text in the registry, the StoredFont
 * fields, and the QFont and QColor that Qt draws with. Loading splits the text and applies the
 * fields one by one; choosing turns a StoredFont into a QFont for the dialog, merges the answer
 * into a copy and can save it. Height and size are kept in step by their setters, so code that
 * assigns either field directly must update the other. Registry exceptions end here as a plain
 * false.
 */
#include "foundation/gui/fontx.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/registry.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"

#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kPixelsPerInch = 96;
constexpr int kFieldMax = 64;

// A C-style decimal conversion: leading blanks, a sign, digits; 0 when there are none.
long long cNumber(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

// Clamps to the int range, so an oversized stored number becomes INT_MAX or INT_MIN instead of
// wrapping.
int cInt(const char* text) {
    long long v = cNumber(text);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

std::string StoredFont::ToText() const {
    // The field order must match the switch in LoadFont, which knows fields only by position.
    return Name + ";" + std::to_string(Height) + ";" + std::to_string(Pitch) + ";" +
           std::to_string(Size) + ";" + std::to_string(Style) + ";" + std::to_string(Color);
}

void StoredFont::SetHeight(int height) {
    Height = height;
    // The sign flips: height -16 gives 12 points, while a positive height of 16 gives -12, which
    // ToQFont treats as no point size.
    Size = static_cast<int>(std::lround(-static_cast<double>(height) * 72 / kPixelsPerInch));
}

void StoredFont::SetSize(int points) {
    Size = points;
    // 10 points is 13.33 pixels, stored as -13; SetHeight(-13) gives 9.75, which rounds back to
    // 10.
    Height = -static_cast<int>(std::lround(static_cast<double>(points) * kPixelsPerInch / 72));
}

QFont StoredFont::ToQFont() const {
    // Starting from the application's font lets an empty name or a missing size keep its values.
    QFont font = QGuiApplication::font();
    if (!Name.empty()) font.setFamily(QString::fromStdString(Name));
    // Points win over pixels; the height counts only when the size is zero or negative.
    if (Size > 0)
        font.setPointSize(Size);
    else if (Height != 0)
        font.setPixelSize(std::abs(Height));
    if (Pitch == kPitchFixed) {
        font.setFixedPitch(true);
        font.setStyleHint(QFont::TypeWriter);
    } else if (Pitch == kPitchVariable) {
        font.setFixedPitch(false);
    }
    font.setBold(Style & kStyleBold);
    font.setItalic(Style & kStyleItalic);
    font.setUnderline(Style & kStyleUnderline);
    return font;
}

void StoredFont::SetFromQFont(const QFont& font) {
    Name = font.family().toStdString();
    // Qt reports -1 for the unit a font was not set in, so a font sized in pixels takes the second
    // branch.
    if (font.pointSize() > 0)
        SetSize(font.pointSize());
    else if (font.pixelSize() > 0)
        SetHeight(-font.pixelSize());
    // The font info tells what the matched face really is, even when fixed pitch was not
    // requested. A variable pitch stored earlier survives a proportional font; only a fixed one is
    // reset.
    if (font.fixedPitch() || QFontInfo(font).fixedPitch())
        Pitch = kPitchFixed;
    else if (Pitch == kPitchFixed)
        Pitch = kPitchDefault;
    int bits = (font.bold() ? kStyleBold : 0) | (font.italic() ? kStyleItalic : 0) |
               (font.underline() ? kStyleUnderline : 0);
    // Bits other than these three are kept: style 9 with an italic, non-bold font becomes 8 | 2 =
    // 10.
    Style = (Style & ~(kStyleBold | kStyleItalic | kStyleUnderline)) | bits;
}

QColor StoredFont::ToQColor() const {
    return ColorOf(Color);
}

std::optional<int> StoredFont::SystemColorRole(int index) {
    // The system colour indexes of the stored form and the palette roles that play their part.
    switch (index) {
    case 0:
        return QPalette::Mid; // scroll bar
    case 1:
        return QPalette::Window; // desktop
    case 2:
        return QPalette::Highlight; // active caption
    case 3:
        return QPalette::Mid; // inactive caption
    case 4:
        return QPalette::Window; // menu
    case 5:
        return QPalette::Base; // window
    case 6:
        return QPalette::Shadow; // window frame
    case 7:
        return QPalette::WindowText; // menu text
    case 8:
        return QPalette::Text; // window text
    case 9:
        return QPalette::HighlightedText; // caption text
    case 10:
        return QPalette::Window; // active border
    case 11:
        return QPalette::Window; // inactive border
    case 12:
        return QPalette::Mid; // application work space
    case 13:
        return QPalette::Highlight; // highlight
    case 14:
        return QPalette::HighlightedText; // highlighted text
    case 15:
        return QPalette::Button; // button face
    case 16:
        return QPalette::Mid; // button shadow
    case 17:
        return QPalette::PlaceholderText; // grey text
    case 18:
        return QPalette::ButtonText; // button text
    case 19:
        return QPalette::WindowText; // inactive caption text
    case 20:
        return QPalette::Light; // button highlight
    case 21:
        return QPalette::Shadow; // dark shadow
    case 22:
        return QPalette::Midlight; // light
    case 23:
        return QPalette::ToolTipText; // info text
    case 24:
        return QPalette::ToolTipBase; // info background
    case 26:
        return QPalette::Link; // hot light
    case 27:
        return QPalette::Highlight; // gradient active caption
    case 28:
        return QPalette::Mid; // gradient inactive caption
    case 29:
        return QPalette::Highlight; // menu highlight
    case 30:
        return QPalette::Window; // menu bar
    // Index 25 and everything above 30 end here; ColorOf then uses the text colour.
    default:
        return std::nullopt;
    }
}

QColor StoredFont::ColorOf(std::int32_t color) {
    // The sign alone marks a system colour, and the low byte is its index. The palette is read on
    // each call, so a changed palette shows at once.
    if (color < 0) {
        QPalette palette = QGuiApplication::palette();
        std::optional<int> role = SystemColorRole(color & 0xFF);
        return palette.color(static_cast<QPalette::ColorRole>(role.value_or(QPalette::Text)));
    }
    auto c = static_cast<std::uint32_t>(color);
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

StoredFont* CFontX::GetFont(const std::string& valueName) {
    if (!font_) font_ = std::make_unique<StoredFont>();
    // The pointer stays owned by this object, and the next call refills the same font, changing
    // what earlier callers see.
    return LoadFont(valueName, *font_) ? font_.get() : nullptr;
}

bool CFontX::LoadFont(const std::string& valueName, StoredFont& font) {
    std::string text;
    try {
        CRegistry reg;
        reg.SetBasePath(kFontKey);
        reg.SetSubKey(Profile);
        text = reg.ReadString(valueName);
    } catch (...) {
        // The font is still untouched here; a text that breaks off later leaves the fields already
        // read applied.
        return false;
    }
    char field[kFieldMax + 1];
    const char* p = text.c_str();
    int n = 0;
    for (; n < 6; ++n) {
        p = CTString::NextField(p, field, ';', kFieldMax);
        if (!p) break;
        switch (n) {
        case 0:
            font.Name = field;
            break;
        case 1:
            font.SetHeight(cInt(field));
            break;
        case 2:
            font.Pitch = cInt(field);
            break;
        case 3:
            // Read after the height, so the size decides: SetSize recomputes the height set two
            // fields earlier.
            font.SetSize(cInt(field));
            break;
        case 4:
            font.Style = cInt(field);
            break;
        case 5:
            // Written as a signed number; the unsigned form of the same number reads too.
            font.Color = static_cast<std::int32_t>(static_cast<std::uint32_t>(cNumber(field)));
            break;
        }
    }
    // Leaving the loop early keeps n below 6, which marks the text as incomplete.
    return n == 6;
}

bool CFontX::SaveFont(const StoredFont& font) {
    try {
        CRegistry reg;
        reg.SetBasePath(kFontKey);
        reg.SetSubKey(Profile);
        // WriteString answers "0" when the value was not written.
        return reg.WriteString(ValueName, font.ToText()) != "0";
    } catch (...) {
        return false;
    }
}

std::optional<StoredFont> CFontX::ChooseFont(const StoredFont& font, bool save, QWidget* owner) {
    if (UnattendedRun()) return std::nullopt;
    QFontDialog* created = nullptr;
    if (!SafeCreateForm(created, owner)) return std::nullopt;
    // The dialog deletes itself on close, so the guarded pointer must be checked again after the
    // modal run.
    QPointer<QFontDialog> dialog(created);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFontDialog::DontUseNativeDialog, true);
    dialog->setCurrentFont(font.ToQFont());
    if (ExecModal(dialog) != QDialog::Accepted || !dialog) return std::nullopt;
    // Copying the old font first keeps its colour and extra style bits, which the dialog does not
    // return.
    StoredFont chosen = font;
    chosen.SetFromQFont(dialog->selectedFont());
    // A failed save is not reported; the chosen font is returned either way.
    if (save) SaveFont(chosen);
    return chosen;
}
