/*
 * Opens the pattern dialog through CCallerID::EditFormat(), works its controls and checks what
 * ends up in the registry. The pattern lives under the "CID" key, which the dialog,
 * storedPattern() and the CCallerID constructor share, so a stored change shows in the next number
 * formatted.
 */
#include "telephony/calleridformat.h"

#include "foundation/core/registry.h"
#include "foundation/testsupport/guitest.h"
#include "telephony/callerid.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace {

std::string storedPattern() {
    CRegistry reg;
    reg.SetSubKey("CID");
    return reg.ReadString("CIDFormat");
}

class CallerIdFormatDialog : public GuiTest {
protected:
    // Runs the dialog with the actions done on it once it is up.
    int edit(const std::function<void(TCallerIDFormat&)>& actions) {
        // The actions must be queued before EditFormat(), which returns once the dialog is closed.
        // The flag makes a dialog that never appeared fail the test.
        attended();
        bool acted = false;
        at(10, [&] {
            if (auto* form = findWindow<TCallerIDFormat>()) {
                acted = true;
                actions(*form);
            }
        });
        const int result = CCallerID::EditFormat();
        EXPECT_TRUE(acted);
        return result;
    }
};

TEST_F(CallerIdFormatDialog, OkStoresTheEditedPatternAndFormatUsesIt) {
    EXPECT_EQ(edit([](TCallerIDFormat& f) {
                  EXPECT_EQ(f.windowTitle(), "Caller ID Format");
                  EXPECT_EQ(f.CIDFormatEdit->text(), "aaa-ppp-nnnn");
                  f.CIDFormatEdit->setText("(aaa) ppp-nnnn");
                  f.OKButton->click();
              }),
              1);
    EXPECT_EQ(storedPattern(), "(aaa) ppp-nnnn");
    // The letters take the digits in groups: aaa is 713, ppp is 555 and nnnn is 1212.
    EXPECT_EQ(CCallerID("7135551212").Formatted, "(713) 555-1212");
}

TEST_F(CallerIdFormatDialog, DefaultButtonAndCancel) {
    CRegistry reg;
    reg.SetSubKey("CID");
    reg.WriteString("CIDFormat", "c-aaa-ppp-nnnn");
    edit([](TCallerIDFormat& f) {
        EXPECT_EQ(f.CIDFormatEdit->text(), "c-aaa-ppp-nnnn");
        f.Button1->click();
        EXPECT_EQ(f.CIDFormatEdit->text(), "aaa-ppp-nnnn");
        f.OKButton->click();
    });
    EXPECT_EQ(storedPattern(), "aaa-ppp-nnnn");

    reg.WriteString("CIDFormat", "nnnn");
    edit([](TCallerIDFormat& f) {
        f.CIDFormatEdit->setText("ppp-nnnn");
        f.CancelButton->click();
    });
    EXPECT_EQ(storedPattern(), "nnnn"); // written back as shown
    // The pattern has no place for the prefix, so of 5551212 the last four digits remain.
    EXPECT_EQ(CCallerID("5551212").Formatted, "1212");
}

} // namespace
