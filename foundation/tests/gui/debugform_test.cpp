/*
 * These tests drive the debug window both directly and through the code that opens it. The first
 * group makes a TDebugForm with makeForm and checks its look, its save and copy buttons and its
 * stored placement. The later tests install the GUI hooks and let the log or CNotes open the
 * window, then look it up with findWindow. Message boxes are recorded in boxes_, so a test reads
 * their text after the action that raised them.
 */
#include "foundation/core/notes.h"
#include "foundation/core/registry.h"
#include "foundation/core/seams.h"
#include "foundation/gui/debugform.h"
#include "foundation/gui/foundationgui.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <thread>

namespace {

class DebugForm : public GuiTest {
protected:
    // The tests never delete the returned form: it deletes itself after close(), so a pointer kept
    // beyond that needs a QPointer.
    TDebugForm* makeForm() {
        TDebugForm* form = nullptr;
        EXPECT_TRUE(SafeCreateForm(form));
        form->show();
        return form;
    }
    // Answers the save dialog with the path once it shows.
    void answerSaveDialog(const std::string& path) {
        // Has to be queued before the click that opens the dialog, because the tests expect the
        // whole save to be over when that click returns.
        at(100, [path] {
            auto* dialog = findWindow<QFileDialog>("SaveDialog");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Save Data");
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Text file (*.txt)"});
            answerFileDialog(dialog, path);
        });
    }
};

TEST_F(DebugForm, AsDesigned) {
    // A QPointer turns null when its object is destroyed, which is how the last check sees the
    // form go.
    QPointer<TDebugForm> form = makeForm();
    EXPECT_EQ(form->windowTitle(), "Dovrin Debug Window");
    EXPECT_EQ(QRect(form->pos(), form->size()), QRect(91, 100, 410, 431));
    EXPECT_TRUE(form->ShowData->isReadOnly());
    EXPECT_EQ(form->ShowData->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(QFontInfo(form->ShowData->font()).fixedPitch());
    {
        // Also where "Courier New" names a proportional face on this machine.
        QFont::insertSubstitution("Courier New", "Liberation Sans");
        QPointer<TDebugForm> other = makeForm();
        // Font substitutions are global to the application, so this one is taken out as soon as
        // the form exists.
        QFont::removeSubstitutions("Courier New");
        EXPECT_TRUE(QFontInfo(other->ShowData->font()).fixedPitch());
        other->close();
    }
    EXPECT_EQ(form->SaveButton->text(), "Save to file");
    EXPECT_EQ(form->Button1->text(), "Copy to clipboard and Email");
    EXPECT_NE(logText().find("OTHR:Creating form DebugForm"), std::string::npos);
    form->close();
    // Closing only schedules the deletion. No event loop runs here, so the deferred delete is
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull()); // frees itself
}

TEST_F(DebugForm, SaveWritesCrLfLines) {
    attended();
    TDebugForm* form = makeForm();
    form->AddLine("000000:000000 first");
    // A line break inside the added text splits it into two lines, and the file must still end
    // each line with exactly one CR LF.
    form->AddLine("second\r\nthird");
    std::string path = homePath("DVPDebug.txt");
    answerSaveDialog(path);
    QTest::mouseClick(form->SaveButton, Qt::LeftButton);
    EXPECT_EQ(readFileText(path), "000000:000000 first\r\nsecond\r\nthird\r\n");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, path + "\rhas been saved");
    EXPECT_EQ(boxes_[0].title, " ");
}

TEST_F(DebugForm, PathInAMissingFolderCannotBeOpened) {
    attended();
    TDebugForm* form = makeForm();
    form->AddLine("a line");
    // Nothing creates the folder "missing", so the file cannot be opened and the box shows the
    // error instead of the "saved" text.
    std::string path = homePath("missing/DVPDebug.txt");
    answerSaveDialog(path);
    form->SaveButtonClick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Can't open \"" + path + "\"\rfor writing");
    EXPECT_EQ(boxes_[0].title, "");
}

TEST_F(DebugForm, CopyForSupportMail) {
    // The address in both the box and the mail comes from this registry value, so it is written
    // before the button is clicked.
    CRegistry reg;
    reg.SetBasePath(CRegistry::kProductKey);
    reg.WriteString("SupportEmail", "help@example.org");
    std::vector<std::string> mail;
    // Records the three arguments and reports success, so the test can check what would be mailed.
    hooks_.set(&FoundationHooks::supportMail,
               [&](const std::string& a, const std::string& s, const std::string& b) {
                   mail = {a, s, b};
                   return true;
               });
    TDebugForm* form = makeForm();
    form->AddLine("line one");
    form->AddLine("line two");
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "line one\nline two");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Data has been copied to the clipboard. You can now paste it into an "
                              "E-mail and send it to help@example.org");
    ASSERT_EQ(mail.size(), 3u);
    EXPECT_EQ(mail[0], "help@example.org");
    EXPECT_EQ(mail[1], "Dovrin Pro debug data");
    // rfind with start 0 matches only at the beginning, so this is a prefix test. "%0A" is a line
    // feed in URL encoding: the body is passed already encoded.
    EXPECT_EQ(mail[2].rfind("Briefly describe your problem here:%0A%0A", 0), 0u);
}

TEST_F(DebugForm, PlacementIsRestoredAndSavedOnClose) {
    // A fixed screen makes the default placement the same on every machine: 500 by 400 is half of
    // 1001 by 801, rounded down.
    CTWindow::SetScreenSource([] { return std::vector<QRect>{QRect(0, 0, 1001, 801)}; });
    TDebugForm* form = makeForm();
    // Nothing is stored under this key yet, so the call returns false but still places the form.
    EXPECT_FALSE(form->RestorePlacement("ShowNotesPos"));
    EXPECT_EQ(QRect(form->pos(), form->size()), QRect(0, 0, 500, 400));
    form->move(60, 70);
    form->resize(450, 300);
    struct Seen {
        int code = 0, value = -1;
        TDebugForm* form = nullptr;
        std::int32_t owner = 0;
    };
    // Static, so that the callback can reach it without a capture. It outlives the test body and
    // is therefore reset before use.
    static Seen seen;
    seen = Seen{};
    form->OwnerValue = 77;
    form->OnClose = [](int code, int value, TDebugForm* f, std::int32_t owner) {
        seen = Seen{code, value, f, owner};
    };
    form->close();
    EXPECT_EQ(seen.code, 1);
    EXPECT_EQ(seen.value, 0);
    EXPECT_EQ(seen.form, form);
    EXPECT_EQ(seen.owner, 77);

    // The second form finds what the first stored on closing, under the key given to its
    // RestorePlacement call.
    TDebugForm* again = makeForm();
    EXPECT_TRUE(again->RestorePlacement("ShowNotesPos"));
    EXPECT_EQ(QRect(again->pos(), again->size()), QRect(60, 70, 450, 300));
}

TEST_F(DebugForm, LogWindowShowsTheLogWithoutCopyingItIntoTheLog) {
    hooks_.edit(FillFoundationGuiHooks);
    // Written before any window exists, so it can only appear there if the window is filled from
    // the existing log.
    WriteDebugLine("OTHR:before the window");
    log_->ShowView();
    auto* window = findWindow<TDebugForm>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(log_->ViewVisible());
    EXPECT_TRUE(DetailedLogging());
    EXPECT_NE(window->ShowData->toPlainText().indexOf("OTHR:before the window"), -1);
    WriteDebugLine("OTHR:live line");
    EXPECT_NE(window->ShowData->toPlainText().indexOf("OTHR:live line"), -1);

    log_->ToggleView(); // closes it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(log_->ViewVisible());
    EXPECT_TRUE(DetailedLogging()); // stays set after closing
    log_->ToggleView();             // a new window
    ASSERT_NE(findWindow<TDebugForm>(), nullptr);

    std::string text = logText();
    // Two windows have been opened by now. One count each shows that filling a window does not
    // write its lines back to the log or start a new section.
    EXPECT_EQ(countOf(text, "****** START"), 1u);
    EXPECT_EQ(countOf(text, "OTHR:before the window"), 1u);
    EXPECT_EQ(countOf(text, "OTHR:live line"), 1u);
}

TEST_F(DebugForm, LinesFromAWorkerArriveByAQueuedCall) {
    hooks_.edit(FillFoundationGuiHooks);
    log_->ShowView();
    auto* window = findWindow<TDebugForm>();
    ASSERT_NE(window, nullptr);
    std::thread worker([] { WriteDebugLine("OTHR:from the worker"); });
    // After the join the line has been written for certain, so its absence below means it is
    // waiting in a queue. Widgets may only be touched on the GUI thread, and runPending() delivers
    // it there.
    worker.join();
    EXPECT_EQ(window->ShowData->toPlainText().indexOf("OTHR:from the worker"), -1);
    clock_.runPending();
    EXPECT_NE(window->ShowData->toPlainText().indexOf("OTHR:from the worker"), -1);
}

TEST_F(DebugForm, NotesWindowShowsAFile) {
    hooks_.edit(FillFoundationGuiHooks);
    std::string path = homePath("Notes-7.txt");
    writeFileText(path, "00:01  Ring\r\n00:05  Answered\r\n");
    CNotes notes;
    notes.ShowFile(path);
    auto* window = findWindow<TDebugForm>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Notes-7.txt");
    EXPECT_NE(window->ShowData->toPlainText().indexOf("Answered"), -1);
    EXPECT_TRUE(window->LoadFile(path));
    // A failed load also empties the window, so the text of the earlier file does not stay on
    // show.
    EXPECT_FALSE(window->LoadFile(homePath("none.txt")));
    EXPECT_TRUE(window->ShowData->toPlainText().isEmpty());
}

} // namespace
