// The real main window on the serial line: once the modem's device vanishes the window's line
// supervision opens the line again when the device is back; with the modem emulator's caller at
// the other end, as dvmodememu plays it, the caller speaks after the beep and the message is
// kept. The serial side runs in real time, so this runs on the real clock (the slow one) and
// checks what was kept, not when.

#include "app/incominghistory.h"
#include "app/incominglist.h"
#include "app/lineproviders.h"
#include "app/tests/formfixture.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "notify/rxfaxform.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/modememulator.h"
#include "tests/support/testwave.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QTreeView>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

using namespace platform::tapi;

namespace {

class SerialModemMainForm : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        platform::setClock(nullptr);
    }
    void TearDown() override {
        form_.reset();
        platform::clock().waitDispatching(50);
        lines_.reset();
        emulator_.reset();
        FormTest::TearDown();
    }
    static bool pump(const std::function<bool()>& pred, int ms) {
        auto end = platform::clock().ticks() + ms;
        while (!pred()) {
            if (platform::clock().ticks() > end) return false;
            platform::clock().waitDispatching(10);
        }
        return true;
    }
    std::unique_ptr<ModemEmulator> emulator_;
    std::unique_ptr<LineProviders> lines_;
};

TEST_F(SerialModemMainForm, TheWindowOpensTheSerialLineAgainOnceItsDeviceIsBack) {
    const std::string link = homePath("ttyACM0");
    emulator_ = std::make_unique<ModemEmulator>(link);
    const std::string name = "Voice Modem (" + link + ")";
    prepareProfile([&](CRegSetup& s) {
        s.WriteString("ModemDevice", link);
        SetRecordText(s.Record().ModemName, name);
        s.Record().Flags4 |= SETUP_RECORD::kConnectAtStart;
    });
    {
        CRegSetup s;
        s.LoadProfile("Default");
        lines_ = std::make_unique<LineProviders>(ReadLineProviderSettings(s, nullptr), nullptr);
    }
    ASSERT_TRUE(lines_->installed());
    TMainForm& form = makeForm();
    ASSERT_TRUE(
        pump([&] { return form.Call().State().Line && lines_->serial()->portOpen(); }, 20000));
    EXPECT_EQ(name, form.Call().State().Line->m_LineName);
    EXPECT_NE(std::string::npos, form.StatusText().toStdString().find(name));

    emulator_->unplug();
    ASSERT_TRUE(pump([&] { return !lines_->serial()->portOpen(); }, 10000));
    emulator_->plug();
    // The supervision resets the closed line and opens it again: the modem is set up anew.
    ASSERT_TRUE(pump([&] { return emulator_->countOf("AT+FCLASS=8") >= 2; }, 60000));
    ASSERT_TRUE(
        pump([&] { return form.Call().State().Line && lines_->serial()->portOpen(); }, 10000));
    EXPECT_EQ(name, form.Call().State().Line->m_LineName);
}

constexpr double kGreetingHz = 1400, kMessageHz = 600;

// The share of the loud windows' energy at the frequency, 0..1, and how long they last (ms).
struct Heard {
    double share = 0;
    std::int64_t loudMs = 0;
};
Heard hear(const std::vector<std::int16_t>& s, double hz) {
    Heard h;
    double tone = 0, all = 0;
    const double w = 2 * std::numbers::pi * hz / 8000.0;
    for (std::size_t at = 0; at + 400 <= s.size(); at += 400) {
        double re = 0, im = 0, energy = 0;
        for (std::size_t i = at; i < at + 400; ++i) {
            re += s[i] * std::cos(w * double(i));
            im += s[i] * std::sin(w * double(i));
            energy += double(s[i]) * s[i];
        }
        if (energy / 400 < 300.0 * 300.0) continue;
        h.loudMs += 50;
        tone += 2 * (re * re + im * im) / 400;
        all += energy;
    }
    h.share = all > 0 ? tone / all : 0;
    return h;
}

// The window answering a call of the emulator's caller, who plays on a thread of its own.
class SerialLineMessage : public SerialModemMainForm {
protected:
    void SetUp() override {
        SerialModemMainForm::SetUp();
        std::filesystem::create_directories(homePath("Greetings"));
        WriteWave8k(homePath("Greetings/main.wav"), ToneSamples(kGreetingHz, 1000));
        WriteWave8k(homePath("Greetings/sales.wav"), ToneSamples(kGreetingHz, 1000));
        std::filesystem::copy_file(CallRig::Fixture("calls.xml"), homePath("MailBoxes.xml"));
    }
    void TearDown() override {
        stop_ = true;
        if (caller_.joinable()) caller_.join();
        CallRig::FreeDeferred();
        SerialModemMainForm::TearDown();
    }

    // The window on the emulated voice modem, which it answers after two rings, with its line
    // open and its mailboxes loaded; null (and the test failed) when it does not get there.
    TMainForm* openOnTheEmulatedLine() {
        const std::string link = homePath("ttyVoice");
        emulator_ = std::make_unique<ModemEmulator>(link);
        prepareProfile([&](CRegSetup& s) {
            s.WriteString("ModemDevice", link);
            s.WriteString("AnswerOn", "2");
            s.WriteString("Speakerphone", "0");
            SetRecordText(s.Record().ModemName, "Voice Modem (" + link + ")");
            s.Record().Flags4 |= SETUP_RECORD::kConnectAtStart;
        });
        {
            CRegSetup s;
            s.LoadProfile("Default");
            lines_ = std::make_unique<LineProviders>(
                ReadLineProviderSettings(s, nullptr),
                [this](const std::string& l) { lineLog_.push_back(l); });
        }
        EXPECT_TRUE(lines_->installed());
        if (!lines_->installed()) return nullptr;
        TMainForm& form = makeForm();
        form.SetNotes(std::make_unique<CNotes>());
        const bool open =
            pump([&] { return form.Call().State().Line && lines_->serial()->portOpen(); }, 20000);
        EXPECT_TRUE(open) << "the line did not open";
        if (!open) return nullptr;
        auto mailboxesLoaded = [&] {
            CMailBoxNodes* boxes = form.MailBoxForm() ? form.MailBoxForm()->MailBoxes() : nullptr;
            return boxes && boxes->Count() > 0;
        };
        const bool loaded = pump(mailboxesLoaded, 10000);
        EXPECT_TRUE(loaded) << "the mailboxes did not load";
        return loaded ? &form : nullptr;
    }

    std::thread caller_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> lineLog_; // the serial line's log
};

TEST_F(SerialLineMessage, TheEmulatedCallerSpeaksAfterTheBeepAndItsMessageIsKept) {
    TMainForm* opened = openOnTheEmulatedLine();
    ASSERT_NE(opened, nullptr);
    TMainForm& form = *opened;

    EmulatedCaller caller;
    caller.rings = 6;
    caller.everyMs = 2000;
    caller.number = "5551234567";
    caller.name = "ALICE";
    caller.holdMs = 5000; // hangs up 2 s after the message
    std::atomic<CallerResult> result{CallerResult::Stopped};
    std::atomic<bool> done{false};
    caller_ = std::thread([&] {
        result = playCaller(
            *emulator_, caller, [&] { return stop_.load(); }, [](const std::string&) {});
        done = true;
    });
    bool sawMessenger = false;
    ASSERT_TRUE(pump(
        [&] {
            sawMessenger = sawMessenger || form.Call().State().Messenger;
            return done && sawMessenger && !form.Call().State().Messenger &&
                   !form.Call().MessengerWindowCloseTimer()->running();
        },
        120000))
        << (form.Notes() ? form.Notes()->Text() : "");
    EXPECT_EQ(result.load(), CallerResult::Spoke);

    ASSERT_GE(form.Incoming().Records().Count(), 1);
    const RXCALL& r = form.Incoming().Records().Last()->Record;
    EXPECT_EQ(RXCALL::FieldText(r.RawName), "ALICE");
    EXPECT_EQ(RXCALL::FieldText(r.Number), "555-123-4567");
    const std::string file = RXCALL::FieldText(r.MessageFile);
    ASSERT_FALSE(file.empty()) << "no message kept";
    EXPECT_EQ(std::filesystem::path(file).parent_path(),
              std::filesystem::path(homePath("Messages")));
    // The message is the caller's whole tone (3 s), nothing of the greeting or the beep.
    const Heard message = hear(SoxSamples(file), kMessageHz);
    EXPECT_GT(message.share, 0.8);
    EXPECT_GE(message.loudMs, 2500);
    EXPECT_GT(std::filesystem::file_size(homePath("RX Call History.log")), 0u);
    ASSERT_GT(form.Incoming().Model()->rowCount(), 0);
    EXPECT_EQ(form.Incoming().ListView()->model()->index(0, 2).data().toString().toStdString(),
              "555-123-4567");
}

// A fax machine calls: the window answers in voice, the mailbox hands the call over to fax on
// the same line (the modem answers again in class 1), and the two pages land in "Messages" with
// the call's history row.
TEST_F(SerialLineMessage, AFaxCallersPagesLandInMessages) {
    // The messenger's fax window is the real one, over the fax session.
    ScopedMailboxHooks seams(GetMailboxHooks());
    seams.set(&MailboxHooks::rxFaxForm, [] { return MakeRXFaxWindow(); });
    TMainForm* opened = openOnTheEmulatedLine();
    ASSERT_NE(opened, nullptr);
    TMainForm& form = *opened;
    CMailBoxNodes& boxes = *form.MailBoxForm()->MailBoxes();
    for (int i = 0; i < boxes.Count(); ++i)
        if (CMailBoxNode* m = boxes.Items(i)) {
            // The mailbox's answer policy takes faxes: after the greeting the call goes to fax.
            m->GreetingFlags = kGreetReceiveFax;
            m->OtherFlags |= kMbAcceptsFax;
        }

    const std::string source = homePath("two.tif");
    {
        platform::fax::TiffFaxWriter w;
        std::string error;
        ASSERT_TRUE(w.open(source, error)) << error;
        for (int i = 0; i < 2; ++i) {
            platform::fax::FaxPage p;
            p.resize(platform::fax::kFaxWidth, 400);
            for (int y = 0; y < 400; ++y)
                for (int x = 0; x < 200 * (i + 1); ++x)
                    if ((y / 10) % 2) p.setBlack(x, y);
            ASSERT_TRUE(w.addPage(p, error)) << error;
        }
        ASSERT_TRUE(w.close());
    }
    EmulatedFaxCaller caller;
    caller.file = source;
    caller.rings = 6;
    caller.everyMs = 2000;
    std::atomic<FaxCallerResult> result{FaxCallerResult::Stopped};
    std::atomic<bool> done{false};
    caller_ = std::thread([&] {
        result = playFaxCaller(
            *emulator_, caller, [&] { return stop_.load(); }, [](const std::string&) {});
        done = true;
    });
    ASSERT_TRUE(pump(
        [&] {
            return done && !form.Call().State().Messenger && !form.Call().State().LineHandedToFax;
        },
        150000))
        << (form.Notes() ? form.Notes()->Text() : "") << [&] {
               std::string all;
               for (const auto& l : lineLog_)
                   all += "TAPI: " + l + "\n";
               for (const auto& c : emulator_->commands())
                   all += c + " ";
               return all;
           }();
    EXPECT_EQ(result.load(), FaxCallerResult::Done);
    EXPECT_EQ(emulator_->faxResult().code, 0) << emulator_->faxResult().text;

    ASSERT_GE(form.Incoming().Records().Count(), 1);
    const RXCALL& r = form.Incoming().Records().Last()->Record;
    EXPECT_EQ(r.Kind, kRxFax);
    const std::string file = RXCALL::FieldText(r.MessageFile);
    ASSERT_FALSE(file.empty()) << "no fax kept";
    EXPECT_EQ(std::filesystem::path(file).parent_path(),
              std::filesystem::path(homePath("Messages")));
    std::vector<platform::fax::FaxPage> got, sent;
    std::string error;
    ASSERT_TRUE(platform::fax::ReadFaxPages(file, got, error)) << error;
    ASSERT_TRUE(platform::fax::ReadFaxPages(source, sent, error)) << error;
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i].bits == sent[i].bits) << "page " << i + 1;
    ASSERT_GT(form.Incoming().Model()->rowCount(), 0);
    // The modem is back in voice mode for the next call.
    EXPECT_TRUE(pump([&] { return emulator_->countOf("AT+FCLASS=8") >= 2; }, 10000));
}

} // namespace
