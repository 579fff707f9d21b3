// Every window of the program opened as a user sees it, at the normal font and at a 13 pt
// application font, and checked by geometry: nothing overlaps, every text fits its control, and
// the window is at least its size hint and its designed size. With DOVRIN_WINDOW_SHOTS set to a
// folder, each window is also saved there as a picture to look at.

#include "foundation/gui/debugform.h"
#include "foundation/gui/gettextform.h"
#include "foundation/gui/makemp3form.h"
#include "foundation/gui/msgbox.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"
#include "telephony/edittags.h"
#include "telephony/edittextform.h"
#include "telephony/playwaveform.h"
#include "telephony/recordwaveform.h"
#include "tests/gui/layoutcheck.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct WindowRow {
    const char* name;
    // The size the window was designed at; with leastSize also its least size.
    QSize designed;
    bool leastSize;
    std::function<QWidget*()> open;
    // Why the row does not run yet (empty: it runs).
    const char* pending = nullptr;
};

const char* kNotRebuilt = "the window is not laid out with the kit yet";

QWidget* shown(QWidget* window) {
    window->show();
    return window;
}

TTMsgBoxForm* messageBox(const char* text, int timeOut, const char* ok, const char* cancel) {
    auto* box = new TTMsgBoxForm;
    box->MessageText = text;
    box->TimeOut = static_cast<std::uint16_t>(timeOut);
    box->OkCaption = ok;
    box->CancelCaption = cancel;
    return box;
}

// The tags a greeting offers.
class GreetingTags : public CTagList {
public:
    int Count() const override { return int(names_.size()); }
    std::string TagName(int i) const override { return names_[std::size_t(i)]; }
    std::string TagDescription(int i) const override {
        return "Replaced by the " + names_[std::size_t(i)].substr(2) + " when the text is played";
    }
    std::string DefaultText() const override { return "Please leave a message after the beep."; }
    std::string ExpandTags(const std::string& text) override { return text; }

private:
    std::vector<std::string> names_{"<!callername>", "<!callernumber>", "<!mailbox>",  "<!time>",
                                    "<!date>",       "<!dayofweek>",    "<!messages>", "<!repeat>"};
};

const std::string kLongFolder = "/home/user/.local/share/dovrin/Greetings/Family and friends/";

const std::vector<WindowRow>& rows() {
    static const std::vector<WindowRow> table = {
        {"TTMsgBoxForm_CountDown",
         {484, 201},
         true,
         [] {
             return shown(messageBox("Delete all the messages of this mailbox?", 30, "YES", "NO"));
         }},
        {"TTMsgBoxForm_OneLine",
         {484, 201},
         true,
         [] { return shown(messageBox("Modem not found", 0, "OK", "")); }},
        {"TTMsgBoxForm_LongText",
         {484, 201},
         true,
         [] {
             return shown(messageBox(
                 "Mailbox \"1 Front Office\" greeting is in the wrong format. It will work fine "
                 "using your sound card but will fail when played through your modem. Do you want "
                 "more information?\r\rThe greeting in mailbox \"4 Family\" does not exists:\r"
                 "/home/user/.local/share/dovrin/Greetings/Family greeting recorded last "
                 "summer.wav",
                 40, "YES", "NO"));
         }},
        {"TGetTextForm_Browse",
         {400, 200},
         true,
         [] {
             TGetTextForm* form = NewGetTextForm();
             form->Caption = "Greeting file";
             form->BrowseFilter = "Wave Files (*.wav)|*.wav";
             form->Text = "/home/user/.local/share/dovrin/Greetings/MainGreeting.wav";
             form->Label1->setText("Type the name of the wave file the mailbox plays as its "
                                   "greeting, or browse for it.");
             return shown(form);
         }},
        {"TGetTextForm_Password",
         {400, 124},
         true,
         [] {
             TGetTextForm* form = NewGetTextForm();
             form->Password = true;
             form->Caption = "Enter password for \"1 Front Office\"";
             return shown(form);
         }},
        {"TDebugForm",
         {410, 431},
         false,
         [] {
             TDebugForm* form = nullptr;
             SafeCreateForm(form);
             form->AddLine(
                 "000012:004511 MBIO: Jumping to \"1 Front Office\" exclusive=0 active=1");
             form->AddLine("000012:005022 OTHR:Creating form MailBoxIOForm");
             return shown(form);
         }},
        {"TMakeMP3Form",
         {460, 250},
         true,
         [] {
             TMakeMP3Form* form = NewMakeMP3Form();
             form->WaveFile = "/home/user/.local/share/dovrin/Messages/msg000123.wav";
             form->Mp3File = "/home/user/.local/share/dovrin/Messages/msg000123.mp3";
             return shown(form);
         }},
        {"TEditTextForm",
         {530, 340},
         false,
         [] {
             static GreetingTags tags;
             TEditTextForm* form = nullptr;
             SafeCreateForm(form);
             form->Tags = &tags;
             form->Text = "Hello, you have reached <!mailbox>. ++ " + kLongFolder +
                          "Welcome.wav ++ Please leave a message after the beep.";
             return shown(form);
         }},
        {"TFindDialog", {}, false, [] { return shown(new TFindDialog(true, nullptr)); }},
        {"TPlayWaveForm",
         {460, 300},
         true,
         [] {
             TPlayWaveForm* form = nullptr;
             SafeCreateForm(form);
             form->SetCaller("Samantha Taylor-Whitfield");
             form->SetCalledFrom("(713) 555-1212");
             form->SetWhen("Wednesday, December 16, 2026 8:05 AM");
             form->ShowQuitButton(true);
             form->SetWaveFile(kLongFolder + "msg000123 from the front office.wav");
             return shown(form);
         }},
        {"TRecordWaveForm",
         {420, 240},
         true,
         [] {
             TRecordWaveForm* form = nullptr;
             SafeCreateForm(form);
             form->EnableRecord(true);
             form->SetWaveFile(kLongFolder + "Family greeting recorded last summer.wav");
             return shown(form);
         }},
        {"TMailBoxForm", {}, false, nullptr, kNotRebuilt},
        {"TMailBoxIOForm_Tools", {}, false, nullptr, kNotRebuilt},
        {"TMailBoxIOForm_Question", {}, false, nullptr, kNotRebuilt},
        {"TNumPadForm", {}, false, nullptr, kNotRebuilt},
    };
    return table;
}

enum class FontCase { Normal, Large };

class Windows : public GuiTest, public ::testing::WithParamInterface<std::tuple<int, FontCase>> {
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStyleFactory::create("Fusion")); }

    void SetUp() override {
        GuiTest::SetUp();
        font_ = QApplication::font();
        if (std::get<1>(GetParam()) == FontCase::Large) {
            QFont large = font_;
            large.setPointSize(13);
            QApplication::setFont(large);
        }
    }
    void TearDown() override {
        GuiTest::TearDown();
        QApplication::setFont(font_);
    }

    // Lets the window system map it and the layouts settle.
    static void settle(QWidget* window) {
        if (!window->isVisible()) window->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    static void saveShot(QWidget* window, const std::string& name) {
        const char* folder = std::getenv("DOVRIN_WINDOW_SHOTS");
        if (!folder || !*folder) return;
        QDir().mkpath(folder);
        window->grab().save(
            QString("%1/%2-%3.png")
                .arg(folder, QString::fromStdString(name), QGuiApplication::platformName()));
    }

    QFont font_;
};

TEST_P(Windows, ShowEveryTextWholeWithoutOverlaps) {
    const WindowRow& row = rows()[std::size_t(std::get<0>(GetParam()))];
    if (row.pending) GTEST_SKIP() << row.pending;
    QPointer<QWidget> window = row.open();
    ASSERT_TRUE(window);
    settle(window);

    const QStringList faults = layoutFaults(window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
    if (row.designed.isValid()) {
        EXPECT_GE(window->width(), row.designed.width());
        EXPECT_GE(window->height(), row.designed.height());
        if (row.leastSize) {
            EXPECT_GE(window->minimumWidth(), row.designed.width());
            EXPECT_GE(window->minimumHeight(), row.designed.height());
        }
    }
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << "the window lies off the screen: " << window->frameGeometry().x() << ","
        << window->frameGeometry().y();
    saveShot(window, std::string(row.name) +
                         (std::get<1>(GetParam()) == FontCase::Large ? "-13pt" : "-normal"));
    if (window) {
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete window.data();
    }
}

std::string rowName(const testing::TestParamInfo<std::tuple<int, FontCase>>& info) {
    return std::string(rows()[std::size_t(std::get<0>(info.param))].name) +
           (std::get<1>(info.param) == FontCase::Large ? "_13pt" : "_normal");
}

INSTANTIATE_TEST_SUITE_P(WindowLayout, Windows,
                         ::testing::Combine(::testing::Range(0, int(rows().size())),
                                            ::testing::Values(FontCase::Normal, FontCase::Large)),
                         rowName);

} // namespace
