#pragma once

// A font choice kept in the registry as one text "name;height;pitch;size;style;colour" under the
// settings key and the profile's sub-key.

#include <QColor>
#include <QFont>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QWidget;

// A font as the stored text describes it. The colour is a colour number 0x00BBGGRR; a negative
// number (0xFF0000nn) names the system colour nn, which is looked up in the palette when used
// and stored back as it was.
struct StoredFont {
    static constexpr int kPitchDefault = 0;
    static constexpr int kPitchVariable = 1;
    static constexpr int kPitchFixed = 2;
    static constexpr int kStyleBold = 1;
    static constexpr int kStyleItalic = 2;
    static constexpr int kStyleUnderline = 4;

    std::string Name; // empty: the application's font
    int Height = 0;   // pixels; negative: the character height without the leading; 0: none
    int Pitch = kPitchDefault;
    int Size = 0; // points; 0: none
    int Style = 0;
    std::int32_t Color = static_cast<std::int32_t>(0xFF000008); // the window text colour

    // "%s;%d;%d;%d;%d;%d".
    std::string ToText() const;
    QFont ToQFont() const;
    QColor ToQColor() const;
    // Takes name, size, height, pitch and style from a font; the colour stays.
    void SetFromQFont(const QFont& font);
    // Height and size follow each other, as in the stored form (96 pixels per inch).
    void SetHeight(int height);
    void SetSize(int points);

    static QColor ColorOf(std::int32_t color);
    // The palette role of a system colour index; none for an index without one.
    static std::optional<int> SystemColorRole(int index);
};

class CFontX {
public:
    CFontX() = default;

    std::string ValueName; // the value the owner's font is kept under, such as "ContactsFont"
    std::string Profile;   // the profile's sub-key

    // The object's own font filled from the value; none when nothing complete is stored.
    StoredFont* GetFont(const std::string& valueName);
    // Reads the stored text of the value under the profile's key (made when missing) and
    // applies its fields in order; true only when all six fields were there.
    bool LoadFont(const std::string& valueName, StoredFont& font);
    // Stores the font under the object's own value name.
    bool SaveFont(const StoredFont& font);
    // The font dialog on a copy of the font; none when cancelled. With save, the chosen font is
    // stored under the object's own value name. Unattended runs answer none at once.
    std::optional<StoredFont> ChooseFont(const StoredFont& font, bool save,
                                         QWidget* owner = nullptr);

    static constexpr const char* kFontKey = "SOFTWARE\\Pellix\\Dovrin\\Settings\\";

private:
    std::unique_ptr<StoredFont> font_;
};
