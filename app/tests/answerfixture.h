#pragma once

// The real main window with its own answering, caller-ID and messenger steps, on the simulated
// modem, the manual clock and the virtual audio: speech off, marker-tone greetings, the mailboxes
// of the end-to-end fixture and a phone book of the test's own.

#include "app/incominghistory.h"
#include "app/mainform.h"
#include "app/numlock.h"
#include "app/profile.h"
#include "app/tests/formfixture.h"
#include "contacts/contacts.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "mailbox/mailboxform.h"
#include "mailbox/mailboxnodes.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playorsayque.h"
#include "tests/support/callrig.h"
#include "tests/support/testwave.h"

#include <gtest/gtest.h>

#include <QAction>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace answertest {

inline constexpr const char* kModem = "Simulated Voice Modem";
inline constexpr double kMainHz = 600, kSalesHz = 1400, kVoiceHz = 1000, kBeepHz = 200;
inline constexpr const char* kMain = "5B00A01";
inline constexpr const char* kSales = "5B00A03";

class FakeNumLock : public NumLockLight {
public:
    explicit FakeNumLock(int* toggles) : toggles_(toggles) {}
    bool IsOn() override { return on_; }
    void Toggle() override {
        on_ = !on_;
        ++*toggles_;
    }

private:
    bool on_ = false;
    int* toggles_;
};

class AnswerTest : public SimWindowTest {
protected:
    void SetUp() override {
        SimWindowTest::SetUp();
        std::filesystem::create_directories(homePath("Greetings"));
        WriteWave8k(homePath("Greetings/main.wav"), ToneSamples(kMainHz, 1000));
        WriteWave8k(homePath("Greetings/sales.wav"), ToneSamples(kSalesHz, 1000));
        std::filesystem::copy_file(CallRig::Fixture("calls.xml"), homePath("MailBoxes.xml"));
        book_.Load(homePath("Contacts.xml"));
    }
    void TearDown() override {
        closeForm();
        SimWindowTest::TearDown();
    }

    // The window goes after the messengers it let go (they report to it until freed), and
    // its history file with it, so the next window starts without calls.
    void closeForm() {
        CallRig::FreeDeferred();
        form_.reset();
        CallRig::FreeDeferred();
        std::error_code ec;
        std::filesystem::remove(homePath("RX Call History.log"), ec);
        // A new line: rings the far end still had planned do not reach the next window.
        platform::tapi::setProvider(nullptr);
        clock_.advance(0);
        sim_ = std::make_unique<platform::tapi::SimModem>();
        platform::tapi::setProvider(sim_.get());
    }

    static MainFormHooks windowHooks() {
        MainFormHooks h;
        h.CursorPos = [](TMainForm&) { return QPoint(5, 5); };
        return h;
    }

    // The window of a profile with the edits, started up, its line not open yet.
    TMainForm& makeForm(const std::function<void(CRegSetup&)>& edit = nullptr) {
        writeProfile([&](CRegSetup& s) {
            s.WriteString("AnswerOn", "4");
            if (edit) edit(s);
        });
        MainFormHooks h = windowHooks();
        if (editHooks_) editHooks_(h);
        form_ = std::make_unique<TMainForm>(h);
        form_->SetTimedBox([this](const MainBoxRequest& r) {
            asked_.push_back(r);
            return MsgBoxResult::Ok;
        });
        form_->SetNotes(std::make_unique<CNotes>());
        form_->Incoming().SetPhoneBook(&book_);
        form_->Call().SetNumLock(std::make_unique<FakeNumLock>(&numLockToggles_));
        clock_.advance(TMainForm::kStartupMs);
        // The mailbox window reads its mailboxes a second after it opened.
        advanceUntil(
            [&] {
                return form_->MailBoxForm() && form_->MailBoxForm()->MailBoxes() &&
                       form_->MailBoxForm()->MailBoxes()->Count() > 0;
            },
            3000, 100);
        return *form_;
    }
    TMainForm& openForm(const std::function<void(CRegSetup&)>& edit = nullptr) {
        TMainForm& f = makeForm(edit);
        EXPECT_EQ(f.Call().OpenModem(kModem, nullptr), MainCall::OpenResult::Opened);
        return f;
    }

    CContact* addEntry(const std::string& name, const std::string& number, int action, int ring,
                       const std::string& mailbox = "") {
        CContact e;
        e.CName = name;
        e.RealName = name;
        e.Number = number;
        e.Action = action;
        e.Ring = ring;
        e.GUID = mailbox;
        return book_.AddContact(nullptr, &e);
    }

    platform::tapi::FarEnd& far() { return sim_->farEnd(0); }
    // Rings the line: the far end sends caller ID 1 s after the first ring.
    void ring(const std::string& name, const std::string& number, int rings,
              int intervalMs = 6000) {
        far().offer();
        const std::int64_t start = clock_.ticks();
        far().rings(rings, intervalMs);
        far().callerId(QByteArray::fromStdString(name), QByteArray::fromStdString(number),
                       platform::tapi::LINECALLPARTYID_NAME | platform::tapi::LINECALLPARTYID_ADDRESS, start + 1000);
    }
    bool advanceUntil(const std::function<bool()>& done, std::int64_t maxMs,
                      std::int64_t step = 20) {
        for (std::int64_t t = 0; t <= maxMs; t += step) {
            if (done()) return true;
            clock_.advance(step);
        }
        return done();
    }
    // The caller waits for the beep and speaks a marker tone of ms into the recording; false
    // when no beep came.
    bool speakAfterTheBeep(double hz, int ms) {
        if (!advanceUntil(
                [&] { return far().heardTone(kBeepHz, clock_.ticks() - 300, clock_.ticks()); },
                8000))
            return false;
        clock_.advance(600);
        far().sendTone(hz, ms, 8000);
        return true;
    }
    // Alice's call: she leaves a message of marker tones after the beep and hangs up; true once
    // the call is filed and the messenger window closed.
    bool leaveMessage(TMainForm& f) {
        sim_->clearOps();
        ring("Alice", "5551234567", 4);
        if (!advanceUntil([&] { return f.Call().State().Messenger != nullptr; }, 40000))
            return false;
        if (!speakAfterTheBeep(kVoiceHz, 3000)) return false;
        clock_.advance(3500);
        far().hangUp();
        return advanceUntil(
            [&] {
                return !f.Call().State().Messenger &&
                       !f.Call().MessengerWindowCloseTimer()->running();
            },
            60000);
    }
    // The main mailbox takes the code 123, plays its messages at once and has its message keys.
    void giveMainTheMessageCode() {
        std::ifstream in(homePath("MailBoxes.xml"));
        std::string xml((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const std::string empty = "<MsgCode />";
        xml.replace(xml.find(empty), empty.size(),
                    "<MsgCode>123</MsgCode><MsgAutoPlay>1</MsgAutoPlay><MsgRewind>1</MsgRewind>"
                    "<MsgForward>2</MsgForward><MsgPrevious>4</MsgPrevious><MsgNext>5</MsgNext>"
                    "<MsgDelete>7</MsgDelete><MsgClear>9</MsgClear>");
        std::ofstream(homePath("MailBoxes.xml"), std::ios::trunc) << xml;
    }
    // A fax file of striped pages, page n's stripes n times `stripeWidth` wide.
    static bool writeStripedFax(const std::string& path, int pages, int height, int stripeWidth) {
        platform::fax::TiffFaxWriter w;
        std::string error;
        if (!w.open(path, error)) return false;
        for (int i = 0; i < pages; ++i) {
            platform::fax::FaxPage p;
            p.resize(platform::fax::kFaxWidth, height);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < stripeWidth * (i + 1); ++x)
                    if ((y / 10) % 2) p.setBlack(x, y);
            if (!w.addPage(p, error)) return false;
        }
        return w.close();
    }
    std::string notes() const { return form_ && form_->Notes() ? form_->Notes()->Text() : ""; }
    std::uintmax_t historySize() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(homePath("RX Call History.log"), ec);
        return ec ? 0 : size;
    }

    std::vector<MainBoxRequest> asked_;
    CContacts book_;
    int numLockToggles_ = 0;
    std::function<void(MainFormHooks&)> editHooks_;
};

} // namespace answertest
