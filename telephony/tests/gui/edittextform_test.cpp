#include "telephony/edittextform.h"

#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "foundation/gui/modal.h"
#include "foundation/gui/twindow.h"
#include "telephony/edittags.h"
#include "telephony/playaudio.h"
#include "telephony/tests/gui/wavetest.h"
#include "telephony/testsupport/fakespeech.h"
#include "telephony/testsupport/scopedhooks.h"
#include "telephony/tsapix.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <utility>

namespace {

using TagValues = std::vector<std::pair<std::string, std::string>>;

// A tag list with fixed values.
class FakeTags : public CTagList {
public:
    explicit FakeTags(TagValues tags, std::string defaultText = "")
        : tags_(std::move(tags)), default_(std::move(defaultText)) {}
    // The index passed to the other methods must lie between 0 and Count() - 1, as they do not
    // check it.
    int Count() const override { return int(tags_.size()); }
    std::string TagName(int i) const override { return tags_[std::size_t(i)].first; }
    std::string TagDescription(int i) const override {
        // The prefix makes the description differ from the value, so a test can tell which of the
        // two a column shows.
        return "the " + tags_[std::size_t(i)].second;
    }
    std::string DefaultText() const override { return default_; }
    std::string ExpandTags(const std::string& text) override {
        std::string out = text;
        // The search starts again from the beginning after each replacement, so a value must not
        // contain its own tag name, and a name must not be empty, or the loop would not end. Tags
        // are expanded in list order, so a value holding the name of a later tag is expanded too.
        for (const auto& [name, value] : tags_)
            for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name))
                out.replace(at, name.size(), value);
        return out;
    }

private:
    TagValues tags_;
    std::string default_;
};

class TEditTextFormTest : public WaveWindowTest {
protected:
    // The clipboard belongs to the whole application, so text left there would reach the next
    // test.
    void TearDown() override {
        QApplication::clipboard()->clear();
        WaveWindowTest::TearDown();
    }

    // A form shown without a modal wait, as the greeting frame uses it.
    TEditTextForm* showForm(const std::string& text, CTagList* tags = nullptr,
                            TSAPIX* speech = nullptr) {
        // Stays null when creation fails, and the caller then gets nullptr. Callers check that
        // with ASSERT_TRUE before they touch the form.
        TEditTextForm* form = nullptr;
        EXPECT_TRUE(SafeCreateForm(form));
        if (!form) return nullptr;
        // Text, tags and speech are set before show(), so the form has them when it appears. The
        // pending work on the test clock is then run before the caller looks at the controls.
        form->Text = text;
        form->Tags = tags;
        form->Speech = speech;
        form->show();
        clock_.runPending();
        return form;
    }
    static void setCursor(QTextEdit* memo, int position) {
        // textCursor() returns a copy, so the moved cursor has to be set back on the memo. Setting
        // the position also drops any selection.
        QTextCursor c = memo->textCursor();
        c.setPosition(position);
        memo->setTextCursor(c);
    }
    static std::string memo(TEditTextForm* form) {
        return form->Memo1->toPlainText().toStdString();
    }
    static std::string selected(TEditTextForm* form) {
        return form->Memo1->textCursor().selectedText().toStdString();
    }
    // Runs fn on the editor once EditText shows it.
    void onEditor(std::function<void(TEditTextForm*)> fn) {
        // Call this before EditText(), which does not return until the form is closed. The
        // function is moved into the queued action because onEditor() has returned by the time it
        // runs; whatever it captures by reference must live until then.
        at(100, [fn = std::move(fn)] {
            auto* form = findWindow<TEditTextForm>();
            ASSERT_NE(form, nullptr);
            fn(form);
        });
    }
};

TEST_F(TEditTextFormTest, ATextFileIsEditedWholeAndWrittenBackAsOneLine) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {{"ok", true}, {"cancel", false}};
    // Longer than the 63000 bytes the old reader stopped at.
    std::string lines, shownLines, oneLine;
    // The same lines are built in three forms: with CR LF as in the file, with LF as the memo
    // shows them, and joined by blanks as they are written back. With line ends they come to 74890
    // bytes: 10 lines of 73, 90 of 74 and 900 of 75.
    for (int i = 0; i < 1000; ++i) {
        const std::string line = std::to_string(i) + std::string(70, 'x');
        lines += "\r\n" + line;
        shownLines += "\n" + line;
        oneLine += " " + line;
    }
    const std::string original = "Hello\r\nWorld" + lines + "\r\nend";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file, so the cancelled edit is compared with a file that the
        // accepted one never touched.
        const std::string file = homePath(std::string(c.name) + ".txt");
        writeFileText(file, original);
        std::string result;
        std::string shown;
        onEditor([&](TEditTextForm* form) {
            // The text is copied out while the form is up, because the comparison comes after
            // EditText() has returned.
            shown = memo(form);
            (c.ok ? form->OKButton : form->CancelButton)->click();
        });
        EXPECT_EQ(EditText(file, nullptr, nullptr, result), c.ok ? 1 : 0);
        EXPECT_EQ(shown, "Hello\nWorld" + shownLines + "\nend");
        if (c.ok) {
            // For a file the result is its path, not the edited text. A cancelled edit leaves the
            // result empty.
            EXPECT_EQ(result, file);
            EXPECT_EQ(readFileText(file), "Hello World" + oneLine + " end");
        } else {
            EXPECT_EQ(result, "");
            EXPECT_EQ(readFileText(file), original);
        }
    }
}

TEST_F(TEditTextFormTest, APlainTextEndingInTxtComesBackAsTextAndWritesNoFile) {
    std::string result;
    onEditor([](TEditTextForm* form) {
        // Turns "Read" into two lines, which come back joined by a blank as "Read notes.txt". The
        // result now ends like a file name, but the text handed in did not name a file.
        QTextCursor c = form->Memo1->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText("\nnotes.txt");
        form->OKButton->click();
    });
    EXPECT_EQ(EditText("Read", nullptr, nullptr, result), 1);
    EXPECT_EQ(result, "Read notes.txt");
    // Looks in the current folder and in the home folder, since a relative name could have been
    // written to either.
    EXPECT_FALSE(CTFile::FileExists("Read notes.txt"));
    EXPECT_FALSE(CTFile::FileExists(homePath("Read notes.txt")));
}

TEST_F(TEditTextFormTest, InsertFileNamePutsThePieceAtTheCursorWithoutTheClipboard) {
    const std::string wave = "C:\\Greetings\\hi.wav";
    const std::string linux = "/home/sam/Greetings/hi.wav";
    struct Case {
        const char* name;
        const char* text;
        int cursor;
        std::string file;
        std::string expected;
    };
    // The piece brings the " ++ " it lacks on either side. At 5 in "Hello World" it is put between
    // "Hello" and " World", and the blank already there gives two after the last ++. A ++ that
    // already stands next to the cursor is not doubled, and an empty text or the end of the text
    // gets none on that side. A name without a folder changes nothing.
    const Case cases[] = {
        {"between words", "Hello World", 5, wave, "Hello ++ " + wave + " ++  World"},
        {"after ++", "Hello ++ World", 8, wave, "Hello ++ " + wave + " ++  World"},
        {"at the start", "", 0, wave, wave},
        {"before a text", "World", 0, wave, " " + wave + " ++ World"},
        {"at the end", "Hello", 5, wave, "Hello ++ " + wave},
        {"at the end after ++", "Hello ++", 8, wave, "Hello ++ " + wave},
        {"before ++", "Hello ++ World", 5, wave, "Hello ++ " + wave + " ++ World"},
        {"an empty name", "Hello World", 5, "", "Hello World"},
        {"a name without folder", "Hello World", 5, "hi.wav", "Hello World"},
        {"a Linux path", "Hello World", 5, linux, "Hello ++ " + linux + " ++  World"},
    };
    QApplication::clipboard()->setText("the user's own");
    // The QPointer turns null if the form is deleted, so a test does not keep a dangling pointer
    // to a form it does not own.
    QPointer<TEditTextForm> form(showForm(""));
    ASSERT_TRUE(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // setPlainText() puts the cursor back to the start, so the cursor has to be set after it.
        form->Memo1->setPlainText(c.text);
        setCursor(form->Memo1, c.cursor);
        form->InsertFileName(c.file);
        EXPECT_EQ(memo(form), c.expected);
    }
    EXPECT_EQ(QApplication::clipboard()->text(), "the user's own");
    form->close();
}

TEST_F(TEditTextFormTest, InsertFileAsksOnceThenInsertsTheChosenFile) {
    struct Case {
        const char* name;
        int answer; // of the once-only message
        std::string file;
        std::vector<std::string> keys;
        std::string text;
    };
    const std::string existing = homePath("hi.wav");
    // Only this file is created. The other name has no file behind it, which brings up the second
    // question.
    writeWave(existing, ramp(10));
    const std::string missing = homePath("new.wav");
    // Declining the first message ends the action before a file is chosen. A missing file asks a
    // second question, and once that is accepted its name is inserted like that of an existing
    // one.
    const Case cases[] = {
        {"declined", 0, existing, {"TTSInsertFile"}, "Hello"},
        {"existing", 1, existing, {"TTSInsertFile"}, "Hello ++ " + existing},
        {"missing", 1, missing, {"TTSInsertFile", "TETFCreateFile"}, "Hello ++ " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> keys;
        ScopedTelephonyHooks hooks;
        // Records the keys in order and answers without a window. The hook refers to the keys and
        // the case of this round, so it is set anew in each round.
        hooks.set(&TelephonyHooks::appMessageOnce,
                  [&](const std::string& key, const std::string&, unsigned) {
                      keys.push_back(key);
                      return key == "TTSInsertFile" ? c.answer : 1;
                  });
        QPointer<TEditTextForm> form(showForm("Hello"));
        ASSERT_TRUE(form);
        setCursor(form->Memo1, 5);
        // Queued before the click, which may wait in the file dialog. In the declined case no
        // dialog is open when this runs, so the visibility check skips the answer.
        at(100, [&] {
            if (form->OpenDialog->isVisible()) answerFileDialog(form->OpenDialog, c.file);
        });
        form->BrowseFileButton->click();
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(memo(form), c.text);
        form->close();
    }
}

TEST_F(TEditTextFormTest, TheShownExpansionGoesBackAfterTwentySeconds) {
    FakeTags tags(TagValues{{"<time>", "ten"}});
    QPointer<TEditTextForm> form(showForm("At <time>", &tags));
    ASSERT_TRUE(form);
    form->PlaySayMenu->trigger(); // no speech: nothing is spoken, the expansion shows
    EXPECT_EQ(memo(form), "At ten");
    // Stops 100 ms short of the limit, and the next step of 200 ms passes it by 100 ms, so both
    // sides of the change are seen.
    clock_.advance(TEditTextForm::kSetTextMs - 100);
    EXPECT_EQ(memo(form), "At ten");
    clock_.advance(200);
    EXPECT_EQ(memo(form), "At <time>");
    form->close();
}

TEST_F(TEditTextFormTest, FileNameAtFindsWindowsAndLinuxPaths) {
    struct Case {
        const char* text;
        int cursor;
        const char* expected;
    };
    // The name may lie after the cursor, as with cursor 0. In the first text the path starts at 4
    // and the dot of its extension is at 19, so 19 still finds it and 20 does not. Blanks within a
    // folder name are accepted, but a path needs a folder and an extension.
    const Case cases[] = {
        {"Say C:\\Greetings\\hi.wav now", 0, "C:\\Greetings\\hi.wav"},
        {"Say C:\\Greetings\\hi.wav now", 19, "C:\\Greetings\\hi.wav"},
        {"Say C:\\Greetings\\hi.wav now", 20, ""}, // the cursor past the extension
        {"\\\\server\\share\\notes.txt", 3, "\\\\server\\share\\notes.txt"},
        {"Hi ++ C:\\My Greetings\\Hi.WAV", 0, "C:\\My Greetings\\Hi.WAV"},
        {"Hello ++ /home/sam/hi.wav ++ bye", 2, "/home/sam/hi.wav"},
        {"Play Greetings/hi.wav", 0, "Greetings/hi.wav"},
        {"Say C:hi.wav", 0, ""}, // a drive without a folder
        {"Say hi.wav", 0, ""},
        {"Say C:\\a|b.wav", 0, ""},
        {"C:\\Greetings\\readme", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TEditTextForm::FileNameAt(c.text, c.cursor), c.expected);
    }
}

TEST_F(TEditTextFormTest, SpeechEventsSelectTheWordBeingSpoken) {
    QPointer<TEditTextForm> form(showForm("Hello big\nworld ++ bye now"));
    ASSERT_TRUE(form);
    // The memo's line break is a blank here, so both texts have the same words in the same order
    // and a word number fits either.
    form->ReferenceText = "Hello big world ++ bye now";
    form->SpeechEvent(9999, "big world");
    EXPECT_EQ(form->WordIndex, -1); // highlighting is off
    form->SpeechEvent(16, "");
    EXPECT_EQ(selected(form), "");

    form->DynamicHighlightingMenu->setChecked(true);
    struct Step {
        int event;
        const char* text;
        int wordIndex;
        const char* selection;
    };
    // Event 9999 finds its text in ReferenceText and sets WordIndex to the number of words before
    // it; each event 16 then moves on by one and selects that word. "bye now" gives 4 because the
    // ++ counts as a word, so the next event selects the fifth, "bye". A text that is not found
    // gives -1, after which event 16 selects nothing new. Event 2 clears the selection.
    const Step steps[] = {{9999, "Hello big world", 0, ""},
                          {16, "", 1, "Hello"},
                          {16, "", 2, "big"},
                          {16, "", 3, "world"},
                          {9999, "bye now", 4, "world"},
                          {16, "", 5, "bye"},
                          {16, "", 6, "now"},
                          {9999, "not there", -1, "now"},
                          {16, "", -1, "now"}, // nothing new is selected
                          {2, "", -1, ""}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.event) + " " + s.text);
        form->SpeechEvent(s.event, s.text);
        EXPECT_EQ(form->WordIndex, s.wordIndex);
        EXPECT_EQ(selected(form), s.selection);
    }
    form->close();
}

TEST_F(TEditTextFormTest, PlayOnlyHidesEditingAndOkLeavesTheResult) {
    FakeTags tags(TagValues{{"<time>", "ten"}}, "Hello");
    // The result string is also an input: this value makes EditText() open the form for listening
    // only. It comes back unchanged, and the text passed in is not returned.
    std::string result = "PlayOnly";
    onEditor([](TEditTextForm* form) {
        EXPECT_TRUE(form->PlayOnly);
        EXPECT_FALSE(form->File1->menuAction()->isVisible());
        EXPECT_FALSE(form->BrowseFileButton->isVisible());
        EXPECT_FALSE(form->DefaultButton->isVisible());
        EXPECT_FALSE(form->CancelButton->isVisible());
        EXPECT_TRUE(form->Memo1->isReadOnly());
        EXPECT_TRUE(form->SpeakButton->isVisible());
        EXPECT_TRUE(form->OKButton->isVisible());
        form->OKButton->click();
    });
    EXPECT_EQ(EditText("Listen to this", &tags, nullptr, result), 1);
    EXPECT_EQ(result, "PlayOnly");
}

TEST_F(TEditTextFormTest, APlacementOffTheScreenOpensAtTheCorner) {
    // Fixes the screen at 1024 x 768, so the limits in the table do not depend on the machine
    // running the test.
    CTWindow::SetScreenSource([] { return std::vector<QRect>{QRect(0, 0, 1024, 768)}; });
    struct Case {
        int left, top, width, height;
        QRect expected;
    };
    // A placement slightly past the right or bottom edge is kept: left 1033 passes and 1034 does
    // not, and top 778 passes and 779 does not. A refused placement loses its size as well and
    // becomes 480 x 300 at the corner.
    const Case cases[] = {
        {100, 50, 600, 400, QRect(100, 50, 600, 400)},
        {1034, 50, 600, 400, QRect(0, 0, 480, 300)},  // right of the screen
        {-600, 50, 600, 400, QRect(0, 0, 480, 300)},  // left of it
        {100, -400, 600, 400, QRect(0, 0, 480, 300)}, // above it
        {100, 779, 600, 400, QRect(0, 0, 480, 300)},  // below it
        {1033, 778, 600, 400, QRect(1033, 778, 600, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
        // The values must be stored before the form is created, because the position and size are
        // checked straight after creation, without showing it.
        CRegSetup store;
        store.SetProfile("EText");
        store.WriteString("Left", std::to_string(c.left));
        store.WriteString("Top", std::to_string(c.top));
        store.WriteString("Width", std::to_string(c.width));
        store.WriteString("Height", std::to_string(c.height));
        TEditTextForm* form = nullptr;
        ASSERT_TRUE(SafeCreateForm(form));
        EXPECT_EQ(QRect(form->pos(), form->size()), c.expected);
        // This form is never shown or closed, so the test deletes it itself.
        delete form;
    }
}

TEST_F(TEditTextFormTest, OkStoresThePlacement) {
    QPointer<TEditTextForm> form(showForm("x"));
    ASSERT_TRUE(form);
    // Position and size differ from the defaults, so the stored values must come from this form.
    form->move(40, 30);
    form->resize(500, 320);
    form->DynamicHighlightingMenu->setChecked(true);
    form->OKButton->click();
    CRegSetup store;
    store.SetProfile("EText");
    EXPECT_EQ(store.ReadValue("Max"), "0");
    EXPECT_EQ(store.ReadValue("Left"), "40");
    EXPECT_EQ(store.ReadValue("Top"), "30");
    EXPECT_EQ(store.ReadValue("Width"), "500");
    EXPECT_EQ(store.ReadValue("Height"), "320");
    EXPECT_EQ(store.ReadValue("DynamicHi"), "1");
}

TEST_F(TEditTextFormTest, ADraggedTagAndADroppedFileLandInTheText) {
    FakeTags tags(TagValues{{"<time>", "ten"}, {"<name>", "Sam"}});
    QApplication::clipboard()->setText("the user's own");
    QPointer<TEditTextForm> form(showForm("Hello World", &tags));
    ASSERT_TRUE(form);
    ASSERT_EQ(form->TagsListView->topLevelItemCount(), 2);
    // The tags were given with "<time>" first, so sorting puts it in row 1, the row dragged below.
    EXPECT_EQ(form->TagsListView->topLevelItem(0)->text(0), "<name>"); // sorted
    EXPECT_EQ(form->TagsListView->topLevelItem(0)->text(1), "the Sam");
    EXPECT_TRUE(form->TagsMenu->isVisible());

    QWidget* viewport = form->Memo1->viewport();
    auto drop = [&](QMimeData* data) {
        // Sends the enter event and then the drop straight to the viewport, where the memo
        // receives them, without a real mouse drag.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        EXPECT_TRUE(event.isAccepted());
    };

    // The tag goes in at the cursor, after "Hello ", and not at the top left corner where it is
    // dropped.
    setCursor(form->Memo1, 6);
    const QModelIndex index = form->TagsListView->model()->index(1, 0); // "<time>"
    // The data comes from the list's own model, as in a real drag of that row. The caller owns
    // what mimeData() returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> tag(form->TagsListView->model()->mimeData({index}));
    ASSERT_TRUE(tag);
    drop(tag.get());
    EXPECT_EQ(memo(form), "Hello <time>World");

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile("/srv/sounds/hi.wav")});
    // The cursor is at the start, yet the dropped file is added at the end with " ++ " before it.
    setCursor(form->Memo1, 0);
    drop(&file);
    EXPECT_EQ(memo(form), "Hello <time>World ++ /srv/sounds/hi.wav");

    // Plain text from elsewhere is no tag.
    QMimeData plain;
    // The text equals a tag name, but the data did not come from the tag list, so the memo stays
    // as it was.
    plain.setText("<time>");
    QDropEvent other(QPointF(5, 5), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &other);
    EXPECT_EQ(memo(form), "Hello <time>World ++ /srv/sounds/hi.wav");
    EXPECT_EQ(QApplication::clipboard()->text(), "the user's own");
    form->close();
}

TEST_F(TEditTextFormTest, TheMemoMenuOffersToEditTheWaveFileAtTheCursor) {
    QPointer<TEditTextForm> form(showForm("Hi ++ /srv/sounds/hi.wav ++ /srv/notes.txt"));
    ASSERT_TRUE(form);
    struct Case {
        int cursor;
        bool enabled;
        const char* caption;
    };
    // Position 3 lies before the wave file, which is found and named in the caption. Position 30
    // lies inside "/srv/notes.txt", a file name but no wave file, so the item is disabled and has
    // its general caption.
    const Case cases[] = {{3, true, "Edit hi.wav"}, {30, false, "Edit Wave File"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        setCursor(form->Memo1, c.cursor);
        form->MemoMenuPopup();
        EXPECT_EQ(form->EditWaveFileMenu->isEnabled(), c.enabled);
        EXPECT_EQ(form->EditWaveFileMenu->text(), c.caption);
        // Nothing is selected at either position, so there is nothing for this item to play.
        EXPECT_FALSE(form->PlaySelectedMenu->isEnabled());
    }
    form->close();
}

TEST_F(TEditTextFormTest, FindAndReplaceWorkOnTheText) {
    QPointer<TEditTextForm> form(showForm("one two one two"));
    ASSERT_TRUE(form);
    form->FindDialog1->FindEdit->setText("two");
    form->FindDialog1->ActionButton->click();
    // "two" stands at 4 and 12. The second click searches on from 7, the end of the first match,
    // and so reaches 12.
    EXPECT_EQ(form->Memo1->textCursor().selectionStart(), 4);
    form->FindDialog1->ActionButton->click(); // from the end of the selection on
    EXPECT_EQ(form->Memo1->textCursor().selectionStart(), 12);
    form->FindDialog1->FindEdit->setText("Two"); // with case: nothing
    form->FindDialog1->ActionButton->click();
    // A search without a match leaves the earlier selection where it was.
    EXPECT_EQ(form->Memo1->textCursor().selectionStart(), 12);

    form->ReplaceDialog1->FindEdit->setText("one");
    form->ReplaceDialog1->ReplaceEdit->setText("three");
    // The selection is still at 12, past both places where "one" stands, yet the first of them is
    // replaced. One click replaces one match.
    form->ReplaceDialog1->ActionButton->click();
    EXPECT_EQ(memo(form), "three two one two");
    form->close();
}

// The preview on a stand-in speech engine that speaks each word in 100 ms.
class TEditTextFormPreview : public TEditTextFormTest {
protected:
    void SetUp() override {
        TEditTextFormTest::SetUp();
        speech_ = std::make_unique<TSAPIX>(nullptr, nullptr);
        ASSERT_TRUE(speech_->Load());
        ASSERT_EQ(speech_->m_nVersion, 5);
    }
    void TearDown() override {
        // Windows go before the speech object they share, as in the program.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
        clock_.runPending();
        // The test runs no event loop that would carry out deferred deletes, so they are sent by
        // hand. Forms still waiting for deletion would otherwise outlive the speech object they
        // point to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        speech_.reset();
        TEditTextFormTest::TearDown();
    }
    // Declared before speech_, so it is created first and destroyed last, and the speech object
    // has its engine for its whole life.
    fakespeech::Sapi5Fake fake_;
    std::unique_ptr<TSAPIX> speech_;
};

TEST_F(TEditTextFormPreview, PlayOrSayShowsAndSpeaksTheExpandedTextThenPutsTheTextBack) {
    FakeTags tags(TagValues{{"<time>", "ten o'clock"}});
    QPointer<TEditTextForm> form(showForm("It is <time>\nnow", &tags, speech_.get()));
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->DynamicHighlightingMenu->isVisible());
    form->DynamicHighlightingMenu->setChecked(true);
    std::vector<std::string> words;
    // Collects each selection that is not empty, in order, so the highlighting can be compared
    // word by word. With the form as context object, the connection ends when the form is deleted.
    QObject::connect(form->Memo1, &QTextEdit::selectionChanged, form, [&] {
        if (!selected(form).empty()) words.push_back(selected(form));
    });
    form->SpeakButton->click();
    EXPECT_EQ(memo(form), "It is ten o'clock\nnow");
    EXPECT_EQ(form->ReferenceText, "It is ten o'clock now");
    EXPECT_EQ(form->SpeakButton->text(), "Stop");
    EXPECT_TRUE(form->SpeakButtonShowsStop());
    // Five words of 100 ms each: four in the first line and one in the second.
    clock_.advance(500);
    // Each line is a piece of its own.
    EXPECT_EQ(fake_.script.spoken, (std::vector<std::string>{"It is ten o'clock", "now"}));
    EXPECT_EQ(words, (std::vector<std::string>{"It", "is", "ten", "o'clock", "now"}));
    // Once the speech has ended, the text with its tag comes back well before the twenty seconds
    // that apply without speech.
    clock_.advance(3000);
    EXPECT_EQ(memo(form), "It is <time>\nnow");
    EXPECT_EQ(form->SpeakButton->text(), "Play");
    EXPECT_FALSE(form->SpeakButtonShowsStop());
    EXPECT_EQ(selected(form), "");
    form->close();
}

TEST_F(TEditTextFormPreview, SpeakAllSpeaksEveryTagTheLastOneToo) {
    FakeTags tags(TagValues{{"<a>", "alpha"}, {"<b>", "bravo"}, {"<c>", "charlie"}});
    QPointer<TEditTextForm> form(showForm("text", &tags, speech_.get()));
    ASSERT_TRUE(form);
    // Called directly instead of opening the menu; the item is checked after it because trigger()
    // does nothing on a disabled action.
    form->PopupMenu1Popup();
    ASSERT_TRUE(form->SpeakAllMenu->isEnabled());
    form->SpeakAllMenu->trigger();
    // Far more than the three words need, so a missing last tag cannot be a matter of time.
    clock_.advance(10000);
    EXPECT_EQ(fake_.script.spoken, (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(form->SpeakAllPosition, 0);
    form->close();
}

TEST_F(TEditTextFormTest, WithoutSpeechThePreviewSaysSpeechIsRequired) {
    QPointer<TEditTextForm> form(showForm("Hello"));
    ASSERT_TRUE(form);
    // Speak() returns false here, and the message is looked for in the log, so no window has to be
    // answered.
    EXPECT_FALSE(form->Speak("Hello"));
    EXPECT_NE(logText().find("Speech is required. Enable speech on speech tab in main setup."),
              std::string::npos);
    form->close();
}

} // namespace

namespace {

TEST_F(TEditTextFormTest, TheTextGetsTheRoomAndTheToolBarOneIconSize) {
    TagValues values;
    // Thirty tags give the list many rows, so it would have a reason to claim room from the text.
    for (int i = 0; i < 30; ++i)
        values.emplace_back("<!tag" + std::to_string(i) + ">", "value " + std::to_string(i));
    FakeTags tags(values);
    QPointer<TEditTextForm> form(showForm("Hello", &tags));
    ASSERT_TRUE(form);
    // Lets the layout settle, since the heights are measured next. The same is needed after the
    // resize below.
    QApplication::processEvents();
    // At its stored size (the default 530 x 340) or its size hint, whichever is larger.
    EXPECT_GE(form->width(), form->sizeHint().width());
    EXPECT_GE(form->height(), form->sizeHint().height());
    EXPECT_GT(form->Memo1->height(), form->TagsListView->height());
    // Both heights are taken before the resize, so the test checks how the 200 added pixels are
    // shared out and does not rely on fixed sizes.
    const int memoBefore = form->Memo1->height();
    const int tagsBefore = form->TagsListView->height();
    form->resize(form->width(), form->height() + 200);
    QApplication::processEvents();
    EXPECT_EQ(form->Memo1->height(), memoBefore + 200); // the grown room goes to the text
    EXPECT_EQ(form->TagsListView->height(), tagsBefore);

    // The speak button is the measure for the others: same icon size, same height and same top
    // edge, which puts them in one row.
    const QSize icon = form->SpeakButton->iconSize();
    for (QToolButton* b : {form->BrowseFileButton, form->TagsButton, form->SpeakButton,
                           form->DefaultButton, form->ProVoicesButton}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_EQ(b->iconSize(), icon);
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_EQ(b->height(), form->SpeakButton->height());
        EXPECT_EQ(b->y(), form->SpeakButton->y());
    }
    // The standard keys are compared, not fixed letters, because Qt maps them differently on each
    // platform.
    EXPECT_EQ(form->Find1->shortcut(), QKeySequence(QKeySequence::Find));
    EXPECT_EQ(form->Replace1->shortcut(), QKeySequence(QKeySequence::Replace));
    form->close();
}

} // namespace
