// A fax sent by the real main window on the simulated modem: files added to the send list, one
// recipient in the recipients dialog, the call placed and the pages received at the far end.

#include "app/mainform.h"
#include "app/faxoutbox.h"
#include "app/profile.h"
#include "app/tocall.h"
#include "contacts/getfaxnumbersform.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/testsupport/guitest.h"
#include "platform/tapi/farend.h"
#include "platform/tapi/farfax.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playorsayque.h"

#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const char* const kModem = "Simulated Voice Modem";

class FaxSend : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        sim_ = std::make_unique<platform::tapi::SimModem>();
        // The provider is a plain pointer to the modem that sim_ owns, and it is set before the
        // form that dials through it exists.
        platform::tapi::setProvider(sim_.get());
        // Program state is shared by the whole process, so it is reset here and again in TearDown
        // to keep tests apart.
        Program() = ProgramState();
        MainFormHooks h;
        h.CursorPos = [](TMainForm&) { return QPoint(5, 5); };
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.WriteString("Speakerphone", "0");
        SetRecordText(s.Record().ModemName, kModem);
        s.SaveProfile();
        Program().Profile = "Default";
        form_ = std::make_unique<TMainForm>(h);
        form_->SetTimedBox([](const MainBoxRequest&) { return MsgBoxResult::Ok; });
        form_->SetNotes(std::make_unique<CNotes>());
        clock_.advance(TMainForm::kStartupMs);
        ASSERT_EQ(form_->Call().OpenModem(kModem, nullptr), MainCall::OpenResult::Opened);
    }
    // The form goes while the modem still exists, then the provider pointer is cleared. The modem
    // is freed only after the last clock step, so work run by that step still finds it alive.
    void TearDown() override {
        form_.reset();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        clock_.advance(0);
        sim_.reset();
        Program() = ProgramState();
        GuiTest::TearDown();
    }
    // Tests the condition before each 20 ms step and once more at the end. The limit rounds up to
    // whole steps: 50 gives three steps, 60 ms; 0 gives a single test and no step.
    bool advanceUntil(const std::function<bool()>& cond, std::int64_t maxMs) {
        for (std::int64_t t = 0; t < maxMs; t += 20) {
            if (cond()) return true;
            clock_.advance(20);
        }
        return cond();
    }

    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(FaxSend, ATextPageAndAPictureReachTheFarEndsMachine) {
    writeFileText(homePath("letter.txt"), "Dear Bo,\nthe figures follow.\n");
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is saved.
    QPainter(&image).fillRect(50, 50, 300, 200, QColor(30, 60, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(homePath("figure.png"))));
    form_->FaxOut().AddFaxFiles(homePath("letter.txt") + "\n" + homePath("figure.png"));
    ASSERT_EQ(form_->FaxOut().SendFaxListView()->topLevelItemCount(), 2);

    // Plays the user in the dialog: questions get yes, a message shown fails the test, and
    // EditItem supplies the recipient. The result is true only if the send button accepted the
    // dialog.
    form_->FaxOut().SetRunRecipientsDialog([](TGetFaxNumbersForm* d) {
        d->Ask = [](const std::string&) { return true; };
        d->Tell = [](const std::string& text) { ADD_FAILURE() << text; };
        d->EditItem = [](CFaxItem& item) {
            item = {"Bo", "=5550100", "Bo's"};
            return true;
        };
        // Without a cover the two files give the two pages expected below; a cover page would add
        // another.
        d->SendCoverCheck->setChecked(false);
        d->UpdateCoverControls();
        d->QuickFaxClick();
        d->SendButtonClick();
        return d->result() == QDialog::Accepted;
    });
    const std::string got = homePath("got.tif");
    platform::tapi::FarEnd& far = sim_->farEnd(0);
    far.receiveFax(got);
    form_->FaxOut().SendFaxes();
    ASSERT_EQ(form_->Outgoing().ToCallList()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = form_->Outgoing().ToCallList()->topLevelItem(0);

    // Waits for both sides, the pages at the far end and the emptied call list here. The page
    // count alone could be reached while the sender still has the call in its list.
    ASSERT_TRUE(advanceUntil(
        [&] {
            return far.faxResult().pages >= 2 &&
                   form_->Outgoing().ToCallList()->topLevelItemCount() == 0;
        },
        400000));
    EXPECT_EQ(far.faxResult().code, 0) << far.faxResult().text;
    EXPECT_EQ(far.faxResult().pages, 2);
    QProcess info;
    info.start("tiffinfo", {QString::fromStdString(got)});
    ASSERT_TRUE(info.waitForFinished(30000));
    const std::string text = info.readAllStandardOutput().toStdString();
    EXPECT_EQ(countOf(text, "Image Width: 1728"), 2u) << text;
    (void)row;

    // The history holds the sent fax, with its copy in "Sent Faxes".
    std::ifstream in(form_->FileNames().TXCalls, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Guards the subtraction below, which would wrap around on a shorter file.
    ASSERT_GE(bytes.size(), sizeof(TOCALL));
    TOCALL last;
    // The newest record is the last sizeof(TOCALL) bytes of the file. Copying it out avoids
    // reading a struct through a possibly misaligned pointer.
    std::memcpy(&last, bytes.data() + bytes.size() - sizeof(TOCALL), sizeof last);
    EXPECT_EQ(last.IsFax, 1);
    EXPECT_EQ(last.FaxSent, 1);
    EXPECT_EQ(last.Result, kToCallDone);
    const std::string copy = TOCALL::FieldText(last.MessageFile);
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path(homePath("Sent Faxes")));
    EXPECT_TRUE(fs::exists(copy)) << copy;
    // The files this send took are off the list.
    EXPECT_EQ(form_->FaxOut().SendFaxListView()->topLevelItemCount(), 0);
}

} // namespace
