/*
 * Drives the text prompt as a modal dialog and checks its layout, result, time limit, password
 * mode, Browse button and filter conversion. Showing the form blocks until it closes, so a test
 * that answers it queues a lambda with at() first, and that lambda runs while the form is open.
 * InputText and InputTextPrompt return 1 and replace the caller's string on OK; on Cancel, on a
 * time-out and in an unattended run they return 0 and leave it alone.
 */
#include "foundation/gui/gettextform.h"
#include "foundation/testsupport/guitest.h"

#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

namespace {

class GetTextForm : public GuiTest {
protected:
    // The base class has to be set up first. After attended() the form really opens, and the
    // unattended test turns this round again through the environment.
    void SetUp() override {
        GuiTest::SetUp();
        attended();
    }
};

TEST_F(GetTextForm, WithoutFilterOrTextTheEditWidensAndTheFormShrinks) {
    struct Case {
        const char* name;
        const char* filter;
        const char* prompt;
    };
    const Case cases[] = {{"bare", "", ""}, {"browse and prompt", "Wave (*.wav)|*.wav", "Why"}};
    // The measurements outlive the two forms, so the bare layout can be compared with the full one
    // after both have closed.
    struct Seen {
        int editWidth = 0, buttonWidth = 0, formHeight = 0, groupHeight = 0;
    } seen[2];
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TGetTextForm* form = NewGetTextForm();
        ASSERT_NE(form, nullptr);
        // Filter and prompt are set before ShowModal, because they decide which controls the open
        // form shows.
        form->BrowseFilter = c.filter;
        form->Label1->setText(c.prompt);
        // A form that ran into its time limit would also end as Rejected, so this flag proves that
        // the checks were reached.
        bool checked = false;
        at(50, [&] {
            const QRect edit = form->TextEdit->geometry();
            if (*c.filter) {
                // Right of the field, as high as the field.
                EXPECT_TRUE(form->BrowseButton->isVisible());
                EXPECT_EQ(form->BrowseButton->toolTip(), "Browse for a file name");
                const QRect browse = form->BrowseButton->geometry();
                EXPECT_GT(browse.left(), edit.right());
                EXPECT_EQ(browse.top(), edit.top());
                EXPECT_EQ(browse.height(), edit.height());
                seen[i].buttonWidth = browse.width();
            } else {
                EXPECT_FALSE(form->BrowseButton->isVisible());
            }
            seen[i].editWidth = edit.width();
            seen[i].formHeight = form->height();
            seen[i].groupHeight = form->GroupBox->height();
            EXPECT_EQ(form->Label1->isVisible(), bool(*c.prompt));
            EXPECT_EQ(form->GroupBox->title(), "Enter text below");
            EXPECT_GE(form->width(), 400);
            EXPECT_GE(form->height(), *c.prompt ? 200 : 124);
            // OK and Cancel stay centred in their panel.
            const QRect ok(form->BitBtn1->mapTo(form->Panel, QPoint(0, 0)), form->BitBtn1->size());
            const QRect cancel(form->CancelButton->mapTo(form->Panel, QPoint(0, 0)),
                               form->CancelButton->size());
            // Both buttons are measured as one rectangle in the panel's own coordinates, with 2
            // pixels allowed for rounding.
            const QRect row = ok.united(cancel);
            EXPECT_LE(std::abs(row.center().x() - form->Panel->width() / 2), 2);
            EXPECT_GE(form->Panel->y(), form->GroupBox->y() + form->GroupBox->height());
            checked = true;
            form->CancelButton->click();
        });
        EXPECT_EQ(form->ShowModal(), QDialog::Rejected);
        EXPECT_TRUE(checked);
    }
    // The hidden button's room goes to the edit; without the text the group and the form are
    // lower.
    EXPECT_GE(seen[0].editWidth, seen[1].editWidth + seen[1].buttonWidth);
    EXPECT_LT(seen[0].groupHeight, seen[1].groupHeight);
    EXPECT_LT(seen[0].formHeight, seen[1].formHeight);
}

TEST_F(GetTextForm, OkHandsTheTextOverAndCancelKeepsIt) {
    std::string text = "old";
    at(50, [] {
        auto* form = findWindow<TGetTextForm>();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->TextEdit->text(), "old");
        EXPECT_EQ(form->GroupBox->title(), "Mailbox name");
        EXPECT_EQ(form->Label1->text(), "Give the mailbox a name");
        EXPECT_EQ(form->Label1->textFormat(), Qt::PlainText)
            << "a prompt naming a file is no markup";
        // The form opens with the caller's text in the field, so it is emptied first to leave
        // nothing of "old" in the result.
        form->TextEdit->clear();
        QTest::keyClicks(form->TextEdit, "Sales");
        QTest::keyClick(form->TextEdit, Qt::Key_Return); // OK is the default button
    });
    EXPECT_EQ(InputTextPrompt(nullptr, text, "Mailbox name", "Give the mailbox a name", ""), 1);
    EXPECT_EQ(text, "Sales");

    at(50, [] {
        auto* form = findWindow<TGetTextForm>();
        // The field holds "typed" when Cancel is clicked, and the caller must still have "Sales":
        // the text is handed over on OK alone.
        form->TextEdit->setText("typed");
        QTest::mouseClick(form->CancelButton, Qt::LeftButton);
    });
    EXPECT_EQ(InputText(nullptr, text, "Mailbox name", ""), 0);
    EXPECT_EQ(text, "Sales");
}

TEST_F(GetTextForm, NinetySecondsCancel) {
    std::string text = "kept";
    std::int64_t start = clock_.ticks();
    // Nothing is queued to answer this form, so its own time limit has to end it. The ticks are
    // those of the fixture's clock: 90000 are the ninety seconds, with less than 1000 to spare.
    EXPECT_EQ(InputText(nullptr, text, "", ""), 0);
    EXPECT_GE(clock_.ticks() - start, 90000);
    EXPECT_LT(clock_.ticks() - start, 91000);
    EXPECT_EQ(text, "kept");
    // A form that timed out must not stay on the screen.
    EXPECT_EQ(visibleWindows(), 0);
}

TEST_F(GetTextForm, PasswordIsHiddenLimitedAndNeverLogged) {
    // A QPointer turns null when its object is deleted, so the test can tell that the form is
    // still there after ShowModal and may be read.
    QPointer<TGetTextForm> form = NewGetTextForm();
    form->Password = true;
    form->MaxLength = 6;
    form->Caption = "Mailbox password";
    at(50, [&] {
        EXPECT_EQ(form->TextEdit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form->TextEdit->maxLength(), 6);
        // The limit of 6 stops the typing after "secret"; the rest never gets into the field.
        QTest::keyClicks(form->TextEdit, "secret-and-more");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(form->ShowModal(), QDialog::Accepted);
    ASSERT_FALSE(form.isNull()); // freed with the next turn of the event loop
    // The result is handed over in Text while the edit is emptied, so the password does not linger
    // in the widget.
    EXPECT_EQ(form->Text, "secret");
    EXPECT_TRUE(form->TextEdit->text().isEmpty());
    EXPECT_EQ(logText().find("secret"), std::string::npos);
}

TEST_F(GetTextForm, UnattendedAnswersCancelAtOnce) {
    setEnv("DOVRIN_UNATTENDED", "1");
    std::string text = "1234";
    EXPECT_EQ(InputTextPrompt(nullptr, text, "Mailbox password", "Enter the code", ""), 0);
    // The clock has not moved, so the answer came without waiting for the time limit.
    EXPECT_EQ(clock_.ticks(), 0);
    EXPECT_EQ(text, "1234");
    std::string log = logText();
    // The log names the prompt that was skipped by its caption but leaves out the text, which may
    // be a password as it is here.
    EXPECT_NE(log.find("Mailbox password"), std::string::npos);
    EXPECT_EQ(log.find("1234"), std::string::npos);
}

TEST_F(GetTextForm, BrowseStartsInTheTextsFolder) {
    // The folder has to exist for the dialog to start there, but hello.wav is never created: the
    // directory part of the text is enough.
    QDir().mkpath(QString::fromStdString(homePath("Greetings")));
    std::string text = homePath("Greetings/hello.wav");
    writeFileText(homePath("picked.wav"), "RIFF");
    at(50, [this] {
        auto* form = findWindow<TGetTextForm>();
        ASSERT_NE(form, nullptr);
        // The click on Browse blocks in a second dialog, so that dialog's answer is queued from
        // inside the first lambda, before the click.
        at(50, [this] {
            auto* dialog = findWindow<QFileDialog>("OpenDialog1");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Wave files (*.wav *.mp3)"});
            EXPECT_EQ(dialog->directory().absolutePath().toStdString(), homePath("Greetings"));
            answerFileDialog(dialog, homePath("picked.wav"));
        });
        QTest::mouseClick(form->BrowseButton, Qt::LeftButton);
        // The picked path replaces the whole text, not just the file name at its end.
        EXPECT_EQ(form->TextEdit->text().toStdString(), homePath("picked.wav"));
        form->BitBtn1->click();
    });
    EXPECT_EQ(InputText(nullptr, text, "Greeting", "Wave files|*.wav;*.mp3"), 1);
    EXPECT_EQ(text, homePath("picked.wav"));
}

TEST(GetTextFormFilter, SystemFiltersBecomeQtFilters) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The input is a list of descriptions and patterns parted by bars. Each pair becomes one Qt
    // filter with its patterns in brackets, semicolons turned into spaces, and ";;" joins the
    // filters. Brackets already in the description are replaced, not doubled: "Sounds
    // (*.wav)|*.wav;*.mp3" gives "Sounds (*.wav *.mp3)". A description without a pattern passes
    // through unchanged.
    const Case cases[] = {
        {"Text (*.txt)|*.txt", "Text (*.txt)"},
        {"Text (*.txt)|*.txt|All files (*.*)|*.*", "Text (*.txt);;All files (*.*)"},
        {"Sounds|*.wav;*.mp3", "Sounds (*.wav *.mp3)"},
        {"Sounds (*.wav)|*.wav;*.mp3", "Sounds (*.wav *.mp3)"},
        {"Only a description", "Only a description"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtFileFilter(c.in).toStdString(), c.out) << c.in;
}

} // namespace
