// The main window's fax files: adding files to the send list, queuing and forwarding faxes,
// what a sent fax takes off the list, printing a received fax and the fax printer's spool.

#include "app/filechooser.h"
#include "app/faxoutbox.h"
#include "app/mainform.h"
#include "app/profile.h"
#include "app/tests/named.h"
#include "app/tocall.h"
#include "contacts/getfaxnumbersform.h"
#include "contacts/todialitem.h"
#include "foundation/core/notes.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/faximport.h"
#include "foundation/gui/faxlist.h"
#include "foundation/testsupport/guitest.h"
#include "platform/fax/tiffpages.h"
#include "platform/tapi/lineprovider.h"
#include "platform/tapi/simmodem.h"
#include "telephony/playorsayque.h"

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs each test on a real TMainForm over a simulated modem, a manual clock and a home folder.
// Timed boxes don't wait for a user: they are noted in asked_ and answered from answers_.
class FaxFiles : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        sim_ = std::make_unique<platform::tapi::SimModem>();
        // The provider is set before the window is made, so the window finds the simulated modem
        // from its first moment.
        platform::tapi::setProvider(sim_.get());
        Program() = ProgramState();
        // Gives every message of the window a text that shows its number and its argument: number
        // 76 with a path comes out as "S76 /path", so a test can tell which message was asked and
        // about which file.
        std::string strings = "[TMainForm]\n";
        for (int n = 1; n < 100; ++n)
            strings += "STR" + std::to_string(n) + "=S" + std::to_string(n) + " %s\n";
        writeFileText(homePath("dovrinpro.ini"), strings);
        CRegSetup s;
        s.CreateProfile("Default");
        s.LoadProfile("Default");
        s.WriteString("UseSpeech", "0");
        s.SaveProfile();
        // The profile has to be saved and named here before the window is built below.
        Program().Profile = "Default";
        form_ = std::make_unique<TMainForm>();
        // Answers are used up from the front, and an empty list means OK. With answers_ = {Cancel}
        // the first box gets Cancel and a second one would get OK.
        form_->SetTimedBox([this](const MainBoxRequest& r) {
            asked_.push_back(r);
            if (answers_.empty()) return MsgBoxResult::Ok;
            const MsgBoxResult a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        });
        form_->SetNotes(std::make_unique<CNotes>());
        // Moves the manual clock over the start-up time, so work that the window has scheduled for
        // its start is done before the test body begins.
        clock_.advance(TMainForm::kStartupMs);
    }
    // The window goes first, while the modem it was built on still exists. The provider pointer is
    // cleared before sim_ is freed, so it does not dangle in between.
    void TearDown() override {
        form_.reset();
        PlayOrSayShutdown();
        platform::tapi::setProvider(nullptr);
        sim_.reset();
        Program() = ProgramState();
        GuiTest::TearDown();
    }

    std::string sendFolder() const { return homePath("Faxes To Send/"); }
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (int i = 0; i < form_->FaxOut().SendFaxListView()->topLevelItemCount(); ++i)
            names.push_back(
                form_->FaxOut().SendFaxListView()->topLevelItem(i)->text(0).toStdString());
        // Sorts by character code, so the result doesn't hang on the order of the rows, and
        // capitals come before small letters: "Scan.tif" stands before "a.tif".
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string picture(const std::string& name, const char* format = nullptr) {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The unnamed painter ends with this statement, so the drawing is finished before the
        // image is saved. With a null format Qt picks the file type from the name's suffix.
        QPainter(&image).fillRect(10, 10, 50, 50, Qt::black);
        EXPECT_TRUE(image.save(QString::fromStdString(homePath(name)), format));
        return homePath(name);
    }
    std::string text(const std::string& name, const std::string& body = "Hello\n") {
        writeFileText(homePath(name), body);
        return homePath(name);
    }
    // A fax file of n pages.
    std::string fax(const std::string& path, int pages) {
        std::vector<std::string> parts;
        std::string body;
        for (int i = 0; i < pages; ++i)
            body += "page " + std::to_string(i + 1) + "\f";
        // Drops the form feed after the last page, which would otherwise end the text with one
        // more page break: two pages give "page 1\fpage 2". It needs pages to be at least 1, as an
        // empty string has no last character.
        body.pop_back();
        writeFileText(path + ".txt", body);
        int made = 0;
        std::string error;
        EXPECT_TRUE(faximport::ImportFiles({path + ".txt"}, path, true, made, error)) << error;
        // Leaves the TIFF alone in its folder. Some callers build it right in the send folder,
        // where the text file would lie beside it.
        fs::remove(path + ".txt");
        return path;
    }
    // Waits up to a minute for the program. The EXPECT doesn't stop the test, so after a failed
    // start or a time-out the caller gets whatever output there was.
    static std::string run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.readAllStandardOutput().toStdString();
    }
    int toCallRows() const { return form_->Outgoing().ToCallList()->topLevelItemCount(); }
    // A row of the call list carries two things: the TOCALL record, read here, and the shared item
    // behind it, read by item(). The row must exist, so tests check toCallRows() first.
    TOCALL* record(int i) const {
        return OutgoingCalls::ToCallRecordOf(form_->Outgoing().ToCallList()->topLevelItem(i));
    }
    // Null when the row's item is not a CToDialItem, because of the dynamic cast.
    std::shared_ptr<CToDialItem> item(int i) const {
        return std::dynamic_pointer_cast<CToDialItem>(
            OutgoingCalls::ToCallItemOf(form_->Outgoing().ToCallList()->topLevelItem(i)));
    }

    // Declared before form_, so it would also be destroyed after it if TearDown had not freed both
    // already.
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<TMainForm> form_;
    std::vector<MainBoxRequest> asked_;
    std::vector<MsgBoxResult> answers_;
};

TEST_F(FaxFiles, AddedFilesAreConvertedIntoTheSendFolder) {
    // A bitmap named in capitals is converted; an unlisted kind is passed over in silence.
    const std::string bmp = picture("Scan.BMP", "BMP");
    // The .doc file exists, so its absence from the list comes from its kind and not from a
    // missing file.
    text("letter.doc");
    EXPECT_TRUE(form_->FaxOut().AddFaxFiles(bmp + "\n" + homePath("letter.doc")));
    EXPECT_TRUE(faximport::IsFaxTiff(sendFolder() + "Scan.tif"));
    EXPECT_FALSE(fs::exists(sendFolder() + "letter.tif"));
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(listed(), (std::vector<std::string>{"Scan.tif"}));

    // Two dropped files, each converted.
    form_->FaxOut().AddFaxFiles(text("a.txt") + "\r\n" + picture("b.png"));
    // The names were joined with "\r\n" this time: the carriage return must not stay on the end of
    // a.txt's name. Scan.tif is still there from the first add.
    EXPECT_EQ(listed(), (std::vector<std::string>{"Scan.tif", "a.tif", "b.tif"}));
    EXPECT_TRUE(asked_.empty());
}

// "Add" asks for a file to read: an open question in the folder of the last one added.
TEST_F(FaxFiles, AddAsksToOpenAFileAndKeepsItsFolder) {
    const std::string bmp = picture("Scan.bmp", "BMP");
    std::vector<FileChoice> choices;
    // Both clicks get the same file. The second finds Scan.tif already made, a question about that
    // would be answered OK, and the list still ends with one row.
    SetFileChooser([&](QWidget*, const FileChoice& choice) {
        choices.push_back(choice);
        return bmp;
    });
    form_->FaxOut().AddFaxFileMenuClick();
    form_->FaxOut().AddFaxFileMenuClick();
    // The chooser captures this test's locals by reference, so it is taken out before the ASSERT
    // below could leave the test early.
    SetFileChooser(nullptr);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_FALSE(choices[0].Save);
    EXPECT_EQ(choices[0].Title, "Add Fax Files");
    EXPECT_EQ(choices[0].Filter, "Fax Files|*.tif;*.tiff");
    // The first click added the bitmap, so the second question starts in the bitmap's folder and
    // not in the folder of the converted fax.
    EXPECT_EQ(choices[1].StartFolder, CTFile::FolderOf(bmp));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Scan.tif"}));
}

TEST_F(FaxFiles, AnExistingTargetOrAFailureAsksAndCancelOrTheTimeOutStops) {
    text("a.txt");
    text("c.txt");
    // A file with a picture's suffix but no usable picture in it: its conversion fails, which
    // brings message 75.
    writeFileText(homePath("old.pcx"), std::string(64, '\x0a'));
    // Makes a.tif once without a question, so that adding a.txt again in the cases meets an
    // existing target and brings message 76.
    form_->FaxOut().AddFaxFiles(homePath("a.txt"));
    ASSERT_TRUE(fs::exists(sendFolder() + "a.tif"));
    // In each case the file that raises the question stands first and c.txt second, so whether
    // c.tif gets made tells if the run went on after the answer. OK goes on to c.txt, Cancel
    // leaves it out.
    struct Case {
        std::string files;
        MsgBoxResult answer; // Cancel is also what the time-out presses
        std::string message;
        bool cMade;
    } cases[] = {
        {homePath("a.txt") + "\n" + homePath("c.txt"), MsgBoxResult::Cancel, "S76 " + homePath("a.txt"), false},
        {homePath("old.pcx") + "\n" + homePath("c.txt"), MsgBoxResult::Cancel, "S75 " + homePath("old.pcx"), false},
        {homePath("a.txt") + "\n" + homePath("c.txt"), MsgBoxResult::Ok, "S76 " + homePath("a.txt"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Clears the result of the case before, or an old c.tif could pass for one made now.
        fs::remove(sendFolder() + "c.tif");
        asked_.clear();
        answers_ = {c.answer};
        form_->FaxOut().AddFaxFiles(c.files);
        // One question for two files: c.txt itself must not ask, which holds because its target
        // was just removed.
        ASSERT_EQ(asked_.size(), 1u);
        EXPECT_EQ(asked_[0].Text, c.message);
        EXPECT_EQ(asked_[0].TimeOutSeconds, 20);
        EXPECT_EQ(asked_[0].DefaultButton, MsgBoxDefault::Cancel);
        EXPECT_EQ(asked_[0].CancelCaption, "Cancel");
        EXPECT_EQ(fs::exists(sendFolder() + "c.tif"), c.cMade);
        // A failed conversion must not leave a partial file in the send folder, whatever the
        // answer was.
        EXPECT_FALSE(fs::exists(sendFolder() + "old.tif"));
    }
}

TEST_F(FaxFiles, QueuedFaxesFollowTheDialRulesAndOnlyFaxableFilesGo) {
    const std::string page = text("page.txt");
    const std::string ready = fax(homePath("ready.tif"), 1);
    text("noext", "plain");
    // The equals sign, the plus and the outer blanks are dropped from the number: " =5551234 " is
    // recorded as "5551234". The last two files, one without a suffix and one that doesn't exist,
    // must not be queued.
    struct Case {
        std::string number;
        bool pulse;
        std::string file;
        std::string wantNumber; // of the record; "" when not queued
        int dialAsIs;
        int noCharge;
    } cases[] = {
        {" =5551234 ", false, page, "5551234", 1, 0},
        {"+4930123", false, ready, "4930123", 1, 0},
        {"=777", true, page, "777", 1, 0},
        {"=1", false, homePath("noext"), "", 0, 0},
        {"=2", false, homePath("missing.txt"), "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number + " " + c.file);
        form_->Setup().WriteString("UsePulse", c.pulse ? "1" : "0");
        // New rows are added at the end, so the count before the call is also the index of the new
        // row.
        const int before = toCallRows();
        CToDialItem in;
        in.KindValue = CToDialItem::kFax;
        in.RecipientName = "Bo";
        in.RecipientNumber = c.number;
        in.FaxFileName = c.file;
        const std::int32_t id = form_->FaxOut().QueueFax(&in);
        // A refused fax shows in two ways: the id is 0 and the list has not grown.
        if (c.wantNumber.empty()) {
            EXPECT_EQ(id, 0);
            EXPECT_EQ(toCallRows(), before);
            continue;
        }
        EXPECT_NE(id, 0);
        ASSERT_EQ(toCallRows(), before + 1);
        const TOCALL* r = record(before);
        EXPECT_EQ(TOCALL::FieldText(r->Number), c.wantNumber);
        EXPECT_EQ(r->DialAsIs, c.dialAsIs);
        EXPECT_EQ(r->NoCharge, c.noCharge);
        EXPECT_EQ(r->IsFax, 1);
        EXPECT_EQ(TOCALL::FieldText(r->Name), "Bo");
        const std::shared_ptr<CToDialItem> it = item(before);
        ASSERT_TRUE(it);
        // The pulse prefix goes into the item alone. For "=777" with pulse on, the record holds
        // "777" and the item "P 777".
        EXPECT_EQ(it->RecipientNumber, (c.pulse ? "P " : "") + c.wantNumber);
        // Converted into a private folder, never beside the source or straight in /tmp.
        EXPECT_TRUE(faximport::IsFaxTiff(it->FaxFileName)) << it->FaxFileName;
        // This also holds for ready.tif, which is a fax TIFF already: the queued fax works on a
        // file of its own, so the source can change or go away meanwhile.
        EXPECT_NE(fs::path(it->FaxFileName).parent_path(), fs::path(c.file).parent_path());
        EXPECT_NE(fs::path(it->FaxFileName).parent_path(), fs::temp_directory_path());
    }
    // Two files of one name get two conversions.
    CToDialItem again;
    again.RecipientNumber = "=1";
    again.FaxFileName = page;
    form_->FaxOut().QueueFax(&again);
    form_->FaxOut().QueueFax(&again);
    // The loop queued page.txt as well, but the last two rows are the two faxes queued just now.
    const int n = toCallRows();
    EXPECT_NE(item(n - 1)->FaxFileName, item(n - 2)->FaxFileName);
}

TEST_F(FaxFiles, AForwardMakesOneFaxInSentFaxesDueInTenSeconds) {
    const std::string one = fax(homePath("in1.tif"), 1);
    const std::string two = fax(homePath("in2.tif"), 2);
    const std::int64_t now = platform::clock().unixTime();
    // Here 0 goes with a forward that was queued, as the one row below shows; QueueFax returns 0
    // when nothing was queued.
    EXPECT_EQ(form_->FaxOut().QueueFaxForward("=5550100", {one, two}), 0);
    std::vector<std::string> made;
    // rfind with position 0 looks at the start of the name alone, so this collects the files whose
    // names begin with "forwardfax".
    for (const auto& e : fs::directory_iterator(homePath("Sent Faxes")))
        if (e.path().filename().string().rfind("forwardfax", 0) == 0) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);
    std::vector<platform::fax::TiffPageInfo> pages;
    std::string error;
    ASSERT_TRUE(platform::fax::ReadTiffInfo(made[0], pages, error));
    // One page of in1.tif and two of in2.tif, joined in a single file.
    EXPECT_EQ(pages.size(), 3u);
    ASSERT_EQ(toCallRows(), 1);
    EXPECT_EQ(TOCALL::FieldText(record(0)->Name), "Remote Fax");
    EXPECT_EQ(TOCALL::FieldText(record(0)->Number), "5550100");
    EXPECT_NEAR(record(0)->DueTime.ToUnixSeconds(), now + 10, 1);
    EXPECT_EQ(item(0)->FaxFileName, made[0]);
    EXPECT_TRUE(item(0)->CoverPage.empty());
    EXPECT_FALSE(item(0)->HiResolution);
}

TEST_F(FaxFiles, ASentFaxTakesOnlyTheFilesOfItsSend) {
    fax(sendFolder() + "first.tif", 1);
    // The file was put in the folder directly and not through AddFaxFiles, so the list has to be
    // filled from the folder by hand.
    CFaxList().Fill(form_->FaxOut().SendFaxListView());
    // Stands in for the user in the recipients dialog: adds one recipient for the first fax file,
    // and true accepts the dialog.
    form_->FaxOut().SetRunRecipientsDialog([](TGetFaxNumbersForm* dialog) {
        CToDialItem it;
        it.RecipientName = "Bo";
        it.RecipientNumber = "=5550100";
        it.FaxFileName = dialog->FaxFiles.at(0);
        dialog->Recipients().Add(it);
        return true;
    });
    form_->FaxOut().SendFaxes();
    ASSERT_EQ(toCallRows(), 1);
    // A file that arrives while the fax goes out waits for the next send.
    fax(sendFolder() + "later.tif", 1);
    // Puts later.tif in the list before the sent files are removed. Taking every listed file would
    // now take this one too.
    CFaxList().Fill(form_->FaxOut().SendFaxListView());
    form_->FaxOut().DeleteSentFaxFiles();
    EXPECT_EQ(listed(), (std::vector<std::string>{"later.tif"}));
    // A sent fax is moved to the Previous folder and not erased.
    EXPECT_TRUE(fs::exists(sendFolder() + "Previous/first.tif"));
    // Sent faxes that no send of the list took (automation, forwards) take nothing.
    form_->FaxOut().DeleteSentFaxFiles();
    EXPECT_EQ(listed(), (std::vector<std::string>{"later.tif"}));
}

TEST_F(FaxFiles, APrintedFaxHasAPagePerFaxPage) {
    RXCALL r{};
    r.Kind = kRxFax;
    RXCALL::SetPath(r.MessageFile, fax(homePath("two.tif"), 2));
    // Sends the print-out to a PDF, whose pages can be counted without a printer.
    form_->FaxOut().SetFaxPrintFile(homePath("printed.pdf"));
    form_->FaxOut().PrintIncomingFax(&r);
    EXPECT_TRUE(asked_.empty());
    // Needs the pdfinfo program on the machine. The run of blanks is that program's own column
    // layout and has to match exactly.
    EXPECT_NE(run("pdfinfo", {QString::fromStdString(homePath("printed.pdf"))}).find("Pages:           2"),
              std::string::npos);
}

TEST_F(FaxFiles, APdfInTheSpoolBecomesARowOfTheSendList) {
    const std::string pdf = homePath("Fax Printer/job.pdf");
    fs::create_directories(homePath("Fax Printer"));
    {
        // The inner block ends the painter and then the writer, in reverse order of their making,
        // so the PDF is complete on disk before the spool is scanned.
        QPdfWriter writer(QString::fromStdString(pdf));
        // At 72 dots per inch one unit is one point, so the text at (100, 100) lies well inside
        // the page.
        writer.setResolution(72);
        QPainter p(&writer);
        p.drawText(100, 100, "first page");
        writer.newPage();
        p.drawText(100, 100, "second page");
    }
    form_->FaxOut().ScanFaxPrinterSpool();
    ASSERT_EQ(form_->FaxOut().SendFaxListView()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = form_->FaxOut().SendFaxListView()->topLevelItem(0);
    // Column 1 holds the page count, here the two pages drawn above; column 0 holds the file name
    // used below.
    EXPECT_EQ(row->text(1), "2");
    const std::string file = sendFolder() + row->text(0).toStdString();
    EXPECT_TRUE(faximport::IsFaxTiff(file));
    // The job has left the spool, so another scan will not import it again.
    EXPECT_FALSE(fs::exists(pdf));
    // The window also brings the page with the send list to the front, so the user sees the new
    // fax.
    EXPECT_EQ(named<QTabWidget>(*form_, "PageControl1")->currentWidget(),
              form_->FaxOut().ToSendFaxPage());
}

} // namespace
