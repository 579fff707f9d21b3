/*
 * Checks how a stored font text becomes a StoredFont, a QFont and a QColor and goes back to text,
 * and how a tray icon cuts, flags and escapes its tip. The font tests and CFontX meet in the
 * registry: a text planted under a profile's subkey is found by a CFontX with the same Profile,
 * and a text CFontX saves is read back from there. The tray tests build a CTrayIcon directly and
 * need no stored settings.
 */
#include "foundation/core/registry.h"
#include "foundation/gui/fontx.h"
#include "foundation/gui/trayicon.h"
#include "foundation/testsupport/guitest.h"

#include <QFontDialog>
#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

namespace {

// The helpers use the registry directly, past CFontX, so a test can plant a text that CFontX did
// not write and see the exact text it leaves behind.
class FontX : public GuiTest {
protected:
    // Stores a font text the way older settings hold it: under the settings key's own spelling.
    static void store(const std::string& profile, const std::string& name,
                      const std::string& text) {
        CRegistry reg; // "Software\Pellix\Dovrin\Settings\"
        reg.SetSubKey(profile);
        reg.WriteString(name, text);
    }
    static std::string storedText(const std::string& profile, const std::string& name) {
        CRegistry reg;
        reg.SetSubKey(profile);
        return reg.ReadString(name);
    }
};

TEST_F(FontX, StoredTextsAndWhatTheyGive) {
    struct Case {
        const char* text;
        bool complete;
        const char* name;
        int size;
        int style;
        QColor color;
    };
    // Six fields make a font: five, or five and an empty sixth, give null. The name comes first,
    // the size fourth, the style fifth and the colour last with red in the lowest byte, so
    // 16711680 (0xFF0000) is blue and 65280 (0xFF00) is green. "junk" in the second field does not
    // spoil the others.
    const Case cases[] = {
        {"Arial;-13;0;10;1", false, "", 0, 0, {}},
        {"Arial;-13;0;10;1;", false, "", 0, 0, {}},
        {"", false, "", 0, 0, {}},
        {"Arial;-13;0;10;3;255", true, "Arial", 10, 3, QColor(255, 0, 0)},
        {"Courier New;-16;2;12;4;16711680", true, "Courier New", 12, 4, QColor(0, 0, 255)},
        {"Tahoma;-11;0;8;0;0x00FF00", true, "Tahoma", 8, 0, QColor(0, 0, 0)}, // C-style: 0
        {"Tahoma;junk;0;9;0;65280", true, "Tahoma", 9, 0, QColor(0, 255, 0)},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case gets its own value name, Font0, Font1 and so on, so none can read a text
        // stored by an earlier case.
        std::string value = "Font" + std::to_string(i++);
        store("Office", value, c.text);
        CFontX fonts;
        fonts.Profile = "Office";
        StoredFont* font = fonts.GetFont(value);
        ASSERT_EQ(font != nullptr, c.complete);
        // Null is the right answer for an incomplete text, and the checks below would dereference
        // it.
        if (!font) continue;
        EXPECT_EQ(font->Name, c.name);
        EXPECT_EQ(font->Size, c.size);
        EXPECT_EQ(font->Style, c.style);
        EXPECT_EQ(font->ToQColor(), c.color);
        QFont q = font->ToQFont();
        EXPECT_EQ(q.family().toStdString(), c.name);
        EXPECT_EQ(q.pointSize(), c.size);
        // Style is a set of bits: the Arial case's 3 is 1 + 2, so bold and italic are on and
        // underline (4) is off.
        EXPECT_EQ(q.bold(), bool(c.style & 1));
        EXPECT_EQ(q.italic(), bool(c.style & 2));
        EXPECT_EQ(q.underline(), bool(c.style & 4));
    }
}

TEST_F(FontX, SystemColourRoundTrips) {
    const std::string text = "Tahoma;-11;0;8;0;-16777211"; // 0xFF000005: the window colour
    store("Default", "ContactsFont", text);
    CFontX fonts;
    fonts.Profile = "Default";
    fonts.ValueName = "ContactsFont";
    StoredFont* font = fonts.GetFont("ContactsFont");
    ASSERT_NE(font, nullptr);
    // The text holds the colour as a signed decimal: 0xFF000005 is 4278190085, and less 4294967296
    // that is -16777211.
    EXPECT_EQ(font->Color, static_cast<std::int32_t>(0xFF000005));
    // With 0xFF in the top byte the low byte is an index, not a shade of red: 5 gives the
    // palette's Base and 0x0F its Button.
    EXPECT_EQ(font->ToQColor(), QGuiApplication::palette().color(QPalette::Base));
    EXPECT_EQ(StoredFont::ColorOf(static_cast<std::int32_t>(0xFF00000F)),
              QGuiApplication::palette().color(QPalette::Button));
    // SaveFont is given no value name and uses ValueName and Profile set above. The text must come
    // back unchanged, so the index is stored and not the palette colour it stands for today.
    ASSERT_TRUE(fonts.SaveFont(*font));
    EXPECT_EQ(storedText("Default", "ContactsFont"), text);
}

TEST_F(FontX, TextUnderTheOlderSpellingOfTheKeyIsFound) {
    CRegistry reg;
    reg.SetBasePath("Software\\Pellix\\Dovrin\\Settings\\");
    reg.SetSubKey("Office");
    reg.WriteString("ListFont", "Arial;-15;1;11;2;8421504");
    CFontX fonts;
    fonts.Profile = "Office";
    StoredFont font;
    EXPECT_TRUE(fonts.LoadFont("ListFont", font));
    EXPECT_EQ(font.Name, "Arial");
    EXPECT_EQ(font.Pitch, StoredFont::kPitchVariable);
    // 8421504 is 0x808080, so all three channels are 128.
    EXPECT_EQ(font.ToQColor(), QColor(128, 128, 128));
}

TEST_F(FontX, ChosenFontIsStoredWithItsColourKept) {
    attended();
    CFontX fonts;
    fonts.Profile = "Default";
    fonts.ValueName = "ContactsFont";
    StoredFont start;
    start.Name = "DejaVu Sans";
    start.SetSize(9);
    start.Color = static_cast<std::int32_t>(0xFF000008);
    // ChooseFont blocks while its dialog is open, so the answer has to be queued before the call.
    at(100, [] {
        auto* dialog = findWindow<QFontDialog>();
        ASSERT_NE(dialog, nullptr);
        QFont chosen("DejaVu Sans Mono", 14);
        chosen.setBold(true);
        dialog->setCurrentFont(chosen);
        dialog->accept();
    });
    std::optional<StoredFont> chosen = fonts.ChooseFont(start, true);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->Name, "DejaVu Sans Mono");
    EXPECT_EQ(chosen->Size, 14);
    EXPECT_EQ(chosen->Style, StoredFont::kStyleBold);
    // A QFontDialog returns no colour, so the start font's 0xFF000008 is carried over and written
    // as -16777208.
    EXPECT_EQ(storedText("Default", "ContactsFont"), "DejaVu Sans Mono;-19;2;14;1;-16777208");

    at(100, [] { findWindow<QFontDialog>()->reject(); });
    // Cancel gives an empty optional, not the start font.
    EXPECT_FALSE(fonts.ChooseFont(start, true));
}

class FontXTrayIcon : public GuiTest {};

TEST_F(FontXTrayIcon, TipKeepsItsFirst127Characters) {
    CTrayIcon tray(nullptr, 0x800A, 102, QIcon(), std::string(200, 'a'));
    EXPECT_EQ(tray.Flags(), CTrayIcon::kFlagMessage | CTrayIcon::kFlagIcon | CTrayIcon::kFlagTip);
    EXPECT_EQ(tray.Tip(), std::string(127, 'a'));
    EXPECT_FALSE(tray.Shown());

    // SetTip has no effect on a hidden icon, so the constructor's tip stays.
    tray.SetTip(std::string("ignored while hidden"));
    EXPECT_EQ(tray.Tip(), std::string(127, 'a'));

    tray.Show();
    EXPECT_TRUE(tray.Shown());
    std::string accented;
    for (int i = 0; i < 200; ++i)
        accented += "\xC3\xA9"; // 200 times "é"
    tray.SetTip(accented);
    // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so 127 of them are 254
    // bytes.
    EXPECT_EQ(tray.Tip(), accented.substr(0, 254));
    // Without a text the tip flag goes as well, just as for an icon built with std::nullopt.
    tray.SetTip(std::nullopt);
    EXPECT_EQ(tray.Flags(), CTrayIcon::kFlagMessage | CTrayIcon::kFlagIcon);
    tray.Hide();
    EXPECT_FALSE(tray.Shown());

    CTrayIcon plain(nullptr, 0x800A, 102, QIcon(), std::nullopt);
    EXPECT_EQ(plain.Flags(), CTrayIcon::kFlagMessage | CTrayIcon::kFlagIcon);
}

// A caller's text in the tip shows as it stands, whatever markup it holds.
TEST_F(FontXTrayIcon, TipShowsCallerTextAsPlainText) {
    for (const char* tip : {"<b>Bob</b> & <img src=/etc/passwd>", "<h1>1 New</h1>",
                            "Samantha Taylor-Whitfield (713) 555-1212"}) {
        SCOPED_TRACE(tip);
        CTrayIcon tray(nullptr, 0x800A, 102, QIcon(), std::string(tip));
        QTextDocument shown;
        // ShownTip gives HTML, so the test renders it and compares the visible text. Unescaped,
        // "<b>" would vanish as a tag and the comparison would fail.
        shown.setHtml(tray.ShownTip());
        EXPECT_EQ(shown.toPlainText().toStdString(), tip);
    }
}

} // namespace
