/*
 * Checks how CYacSetup reads and writes its settings, as hex text, as a plain list and as a
 * registry value, and how CMessageToYac refuses what it cannot send. The sending tests use a port
 * where nothing listens, a port outside the range or no listeners, so no message has to arrive
 * anywhere.
 */
#include "foundation/core/ctstring.h"
#include "foundation/core/registry.h"
#include "mailbox/hooks.h"
#include "mailbox/seams.h"
#include "notify/wiring.h"
#include "notify/yacsetup.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class YacSettings : public DovrinTest {};

std::string plain(const std::string& hex) {
    return CTString::HexToText(hex);
}

TEST_F(YacSettings, StoredFormAndItsReading) {
    CYacSetup s;
    s.Use = true;
    s.Port = 4000;
    s.Message = "Ring <name>";
    s.Listeners = {"h1", "", "h2"};
    const std::string hex = s.ToText();
    // One name per line in a fixed order, with a semicolon after each host, the last one included.
    // The blank host is left out.
    EXPECT_EQ(plain(hex), "USE=1\r\nSERVER=0\r\nPORT=4000\r\nMSG=Ring <name>\r\nIP=h1;h2;\r\n");
    // Reading takes a text with a "<" for a plain list, so the stored form must consist of hex
    // digits only.
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    // Writing also removes the blank host from the object itself.
    EXPECT_EQ(s.Listeners, (std::vector<std::string>{"h1", "h2"}));

    CYacSetup back;
    back.FromText(hex);
    EXPECT_TRUE(back.Use);
    EXPECT_FALSE(back.UseServer);
    EXPECT_EQ(back.Port, 4000);
    EXPECT_EQ(back.Message, "Ring <name>");
    EXPECT_EQ(back.Listeners, (std::vector<std::string>{"h1", "h2"}));
    EXPECT_EQ(back.ToText(), hex);
}

TEST_F(YacSettings, MissingNamesTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string text;
        bool server;
        int port;
    };
    // The first text is read as a plain list because of its "<"; the others go through the hex
    // decoding. A missing SERVER means the server way is on, and a missing or empty PORT leaves
    // 10629.
    const Case cases[] = {
        {"plain list without PORT or SERVER", "USE=1\r\nMSG=<name>\r\nIP=a;", true, 10629},
        {"hex without PORT", CTString::TextToHex("SERVER=0\r\nIP=a;\r\n"), false, 10629},
        {"empty PORT", CTString::TextToHex("PORT=\r\n"), true, 10629},
        {"neither hex nor a list", "zz not settings", true, 10629},
    };
    for (const Case& c : cases) {
        CYacSetup s(c.text);
        EXPECT_EQ(s.UseServer, c.server) << c.name;
        EXPECT_EQ(s.Port, c.port) << c.name;
        EXPECT_TRUE(s.ValueName.empty()) << c.name;
    }
}

TEST_F(YacSettings, TextConstructorTellsValueNamesFromSettings) {
    CYacSetup stored;
    stored.ValueName = "Yac";
    stored.Listeners = {"from-registry"};
    stored.Save();

    CYacSetup byName("Yac");
    EXPECT_EQ(byName.ValueName, "Yac");
    EXPECT_EQ(byName.Listeners, (std::vector<std::string>{"from-registry"}));

    // A plain list whose message says "Yac" is settings, not a value name.
    CYacSetup list("USE=1\r\nMSG=Yac<x>\r\nIP=h;");
    EXPECT_TRUE(list.ValueName.empty());
    EXPECT_EQ(list.Message, "Yac<x>");
    EXPECT_EQ(list.Listeners, (std::vector<std::string>{"h"}));

    // In hex the message's "Yac" is not visible, so the text cannot be taken for a value name.
    CYacSetup hex(CTString::TextToHex("MSG=Yac here\r\nIP=x;\r\n"));
    EXPECT_TRUE(hex.ValueName.empty());
    EXPECT_EQ(hex.Message, "Yac here");
}

TEST_F(YacSettings, ServerWayRefusesFromThreeHundredBytes) {
    // 297 ASCII bytes and a two-byte character make 299; one more byte makes 300.
    const std::string fits = std::string(297, 'a') + "\xC3\xA9";
    const std::string tooLong = std::string(298, 'a') + "\xC3\xA9";
    ASSERT_EQ(fits.size(), 299u);
    ASSERT_EQ(tooLong.size(), 300u);

    // The length is checked before any connection is tried. The shorter text therefore gets as far
    // as connecting and fails there, which the different error shows.
    CMessageToYac m;
    m.Setup.UseServer = true;
    m.Setup.Port = 1; // nothing listens there
    EXPECT_FALSE(m.SendToYacWindow(tooLong));
    EXPECT_EQ(m.ErrorText, "Message too long");
    EXPECT_FALSE(m.SendToYacWindow(fits));
    EXPECT_EQ(m.ErrorText, "Can't find YACMainWindow");
}

TEST_F(YacSettings, LineBreaksInAMessageAddNoListener) {
    // YacTextWithMessage works through the mailbox hooks, so they are filled for this one call and
    // emptied again.
    MailboxHooks hooks;
    FillNotifyMailboxHooks(hooks);
    SetMailboxHooks(hooks);
    CYacSetup base;
    base.Listeners = {"friend"};
    // The pair "\r\n" becomes one blank, as does each single "\r" or "\n". Left as it is, the
    // message would add an IP line of its own to the list.
    const std::string text = YacTextWithMessage(base.ToText(), "x\r\nIP=evil.example\rY\nZ");
    SetMailboxHooks(MailboxHooks{});

    CYacSetup back(text);
    EXPECT_EQ(back.Listeners, (std::vector<std::string>{"friend"}));
    EXPECT_EQ(back.Message, "x IP=evil.example Y Z");
}

TEST_F(YacSettings, PortOutsideTheTcpRangeIsRefused) {
    // Cut to 16 bits, 65536 would become 0 and 75165 would become 9629, a valid but wrong port.
    for (int port : {0, -5, 65536, 75165}) {
        for (bool server : {false, true}) {
            CMessageToYac m;
            m.Setup.UseServer = server;
            m.Setup.Port = port;
            m.Setup.Listeners = {"127.0.0.1"};
            bool reported = true;
            std::string why;
            // The refusal calls back before Send returns, so the captured locals are still there
            // and can be checked at once.
            EXPECT_FALSE(m.Send("x", [&](bool ok, const std::string& failures) {
                reported = ok;
                why = failures;
            })) << port;
            EXPECT_FALSE(reported) << port;
            EXPECT_EQ(why, "The port " + std::to_string(port) + " is no TCP port (1 to 65535).");
        }
    }
}

TEST_F(YacSettings, NoListenersSendsNothingAndSucceeds) {
    CYacSetup s;
    // Both entries are blank once trimmed. A new object has the server way off, so this takes the
    // listener way with nobody to send to.
    s.Listeners = {"", "  "};
    s.Message = "hello";
    EXPECT_TRUE(s.Broadcast());
}

} // namespace
