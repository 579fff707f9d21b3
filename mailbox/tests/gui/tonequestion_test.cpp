// The touch-tone question window over a real line player on the virtual PC devices, with the
// speech library's stand-in (100 ms per word) and the manual clock: what is said or played and
// when, the keys as the owner passes them, and how the window reports and closes.

#include "mailbox/tonequestionform.h"

#include "foundation/core/regsetup.h"
#include "foundation/gui/formkit.h"
#include "foundation/gui/twindow.h"
#include "foundation/testsupport/guitest.h"
#include "platform/audio.h"
#include "platform/audio_virtual.h"
#include "platform/paths.h"
#include "telephony/playaudio.h"
#include "telephony/testsupport/fakespeech.h"
#include "tests/support/testwave.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Everything the line player started: spoken texts and the file names of played waves.
struct Heard {
    std::string what;
    std::int64_t at;
};
std::vector<Heard>* g_heard = nullptr;

void onSpeechEvent(void*, int event, CALLBACK_PARAMS*, const char* text) {
    if (event == 9999 && text && g_heard) g_heard->push_back({text, platform::clock().ticks()});
}
void onPlayStarted(void*, const std::string& path, int) {
    if (g_heard) g_heard->push_back({path.substr(path.rfind('/') + 1), platform::clock().ticks()});
}

struct Report {
    int code;
    std::string text;
    void* owner;
    bool answered;
    bool done;
    std::string answer;
    std::int64_t at;
};

struct Owner {
    std::vector<Report> reports;
    TToneQuestionForm* form = nullptr;
};

void onDone(int code, const std::string& text, void* owner) {
    auto* o = static_cast<Owner*>(owner);
    o->reports.push_back({code, text, owner, o->form->Answered, o->form->Done, o->form->Answer,
                          platform::clock().ticks()});
}

const char* const kQuestion = "Enter the number";
const char* const kConfirmation = "Thank you";
const char* const kGiveUp = "Sorry, no answer was received. Goodbye.";
const char* const kExtraKey = "That is more digits than needed.";

std::string readBack(const std::string& digits) {
    return "You entered " + digits + ". Press 1 if this is correct, or 2 to enter it again.";
}

class ToneQuestion : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        fake_ = std::make_unique<fakespeech::Sapi5Fake>();
        WriteWave8k(homePath("System Sounds/tryagain.wav"), ToneSamples(500, 300));
        WriteWave8k(homePath("System Sounds/beep.wav"), ToneSamples(500, 200));
        WriteWave8k(homePath("Greetings/question.wav"), ToneSamples(500, 300));
        g_heard = &heard_;
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 400);
        panel_ = new QWidget(window_.get());
        panel_->resize(320, 160);
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        panel_ = nullptr; // an open window goes with its panel, before the player it uses
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        player_.reset();
        clock_.runPending();
        g_heard = nullptr;
        GuiTest::TearDown();
        fake_.reset();
        platform::setHost(nullptr);
        host_.reset();
    }

    // The messenger's set-up: its line player with no callbacks of its own, then the window.
    TToneQuestionForm* makeForm(int length, bool confirm, const std::string& question = kQuestion) {
        player_ = std::make_unique<CPlayAudio>();
        player_->m_Callbacks.speechEvent = &onSpeechEvent;
        player_->m_Callbacks.playStarted = &onPlayStarted;
        TToneQuestionForm* form = nullptr;
        EXPECT_TRUE(SafeCreateForm(form, panel_));
        if (!form) return nullptr;
        owner_.form = form;
        form->OwnerValue = &owner_;
        form->OnDone = &onDone;
        form->Question = question;
        form->Confirmation = kConfirmation;
        form->ConfirmFlag = confirm;
        form->RequiredLength = length;
        form->SetTimeout(4000);
        form->Player = player_.get();
        formkit::dock(panel_, form); // as the messenger docks it
        return form;
    }

    std::vector<std::string> heardTexts() const {
        std::vector<std::string> v;
        for (const Heard& h : heard_)
            v.push_back(h.what);
        return v;
    }

    // "at: what" per line, for failure messages.
    std::string timeline(std::int64_t t0) const {
        std::string s;
        for (const Heard& h : heard_)
            s += std::to_string(h.at - t0) + ": " + h.what + "\n";
        return s;
    }

    std::unique_ptr<platform::Host> host_;
    std::unique_ptr<fakespeech::Sapi5Fake> fake_;
    std::unique_ptr<QWidget> window_;
    QWidget* panel_ = nullptr; // a panel inside a window, as the owners dock into
    std::unique_ptr<CPlayAudio> player_;
    std::vector<Heard> heard_;
    Owner owner_;
};

// One thing the player started: exactly at `at` ms after the window was made (when >= 0), and
// at least `afterPrevious` ms after the one before (when >= 0).
struct Expect {
    std::string what;
    std::int64_t at = -1;
    std::int64_t afterPrevious = -1;
};

struct Case {
    const char* name;
    int length;
    bool confirm;
    bool speech;
    const char* question;
    const char* presetAnswer; // what stands in the answer before the first question
    std::vector<std::pair<std::int64_t, const char*>> keys; // ms after the window was made
    std::int64_t runMs;
    std::vector<Expect> heard;
    bool reports; // the window closed and told the owner
    bool answered;
    bool done;
    const char* answer;
};

} // namespace

TEST_F(ToneQuestion, TheDialogueByKeysAndSilence) {
    const std::string q = kQuestion, c = kConfirmation;
    const std::vector<Case> cases = {
        // The fourth of four keys ends the entry after 100 ms; read back, "1" accepts.
        {"four keys, read back, 1 accepts",
         4,
         true,
         true,
         kQuestion,
         "",
         {{2000, "1"}, {2100, "2"}, {2200, "3"}, {2300, "4"}, {5000, "1"}},
         9000,
         {{q, 1000}, {readBack("1 2 3 4"), 2400}, {c, 5000}},
         true,
         true,
         true,
         "1234"},
        // Any length: "#" ends the entry, taken 500 ms later.
        {"any length ended by #",
         0,
         false,
         true,
         kQuestion,
         "",
         {{2000, "5"}, {2100, "5"}, {2200, "#"}},
         6000,
         {{q, 1000}, {c, 2700}},
         true,
         true,
         true,
         "55"},
        // Two of four keys: too few, and the question again 5 s after that was said.
        {"too few keys",
         4,
         false,
         true,
         kQuestion,
         "",
         {{2000, "1"}, {2100, "2"}},
         15000,
         {{q, 1000},
          {"Not enough digits. 4 digits are needed and you entered 12. Please try again.", 6100},
          {q, -1, 1400 + 5000}},
         false,
         false,
         false,
         ""},
        // 9112 is refused and the question comes again; 5911 is taken.
        {"911 refused, 5911 taken",
         4,
         true,
         true,
         kQuestion,
         "",
         {{2000, "9"},
          {2100, "1"},
          {2200, "1"},
          {2300, "2"},
          {10000, "5"},
          {10100, "9"},
          {10200, "1"},
          {10300, "1"},
          {13000, "1"}},
         16000,
         {{q, 1000},
          {"9 1 1 2 cannot be accepted. Please enter another number.", 2400},
          {q, -1, 1000 + 5000},
          {readBack("5 9 1 1"), 10400},
          {c, 13000}},
         true,
         true,
         true,
         "5911"},
        // Silence: three questions, then the goodbye, then the window closes.
        {"no key at all",
         4,
         false,
         true,
         kQuestion,
         "",
         {},
         25000,
         {{q, 1000},
          {q, -1, 300 + 4000 + 500},
          {q, -1, 300 + 4000 + 500},
          {kGiveUp, -1, 300 + 4000}},
         true,
         false,
         true,
         ""},
        // "*" aborts: "Aborting." and the window closes without an answer.
        {"star aborts",
         4,
         true,
         true,
         kQuestion,
         "",
         {{2000, "1"}, {2100, "*"}},
         6000,
         {{q, 1000}, {"Aborting.", 2100}},
         true,
         false,
         false,
         ""},
        // Any single key is the answer; a key while the confirmation plays changes nothing.
        {"single key",
         -1,
         false,
         true,
         kQuestion,
         "",
         {{2000, "7"}, {2050, "8"}},
         6000,
         {{q, 1000}, {c, 2000}},
         true,
         true,
         true,
         "7"},
        // A key past the required length is dropped; the answer is read back.
        {"key past the length",
         2,
         false,
         true,
         kQuestion,
         "",
         {{2000, "1"}, {2050, "2"}, {2080, "3"}, {5000, "1"}},
         9000,
         {{q, 1000}, {kExtraKey, 2080}, {readBack("1 2"), -1, 600}, {c, 5000}},
         true,
         true,
         true,
         "12"},
        // Without speech: the try-again sound, the question again, and the beep for the answer.
        {"without speech",
         4,
         true,
         false,
         "question.wav",
         "",
         {{2000, "1"}, {2100, "2"}, {13000, "1"}, {13100, "2"}, {13200, "3"}, {13300, "4"}},
         17000,
         {{"question.wav", 1000},
          {"tryagain.wav", 6100},
          {"question.wav", -1, 300 + 5000},
          {"beep.wav", 13400}},
         true,
         true,
         true,
         "1234"},
        // A time-out with keys standing where only a single key answers: it ends as after giving
        // up, where it used to wait for ever.
        {"single-key question timing out with keys",
         -1,
         false,
         true,
         kQuestion,
         "7",
         {},
         12000,
         {{q, 1000}, {kGiveUp, -1, 300 + 4000}},
         true,
         false,
         true,
         ""},
    };

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        heard_.clear();
        owner_ = {};
        fake_->script.createFails = !k.speech;
        const std::int64_t t0 = clock_.ticks();
        QPointer<TToneQuestionForm> form(makeForm(k.length, k.confirm, k.question));
        ASSERT_TRUE(form);
        form->Answer = k.presetAnswer;
        for (const auto& [ms, key] : k.keys)
            at(ms, [form, key = std::string(key)] {
                if (form) form->Key(key);
            });
        clock_.advance(k.runMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        std::vector<std::string> expectedTexts;
        for (const Expect& e : k.heard)
            expectedTexts.push_back(e.what);
        EXPECT_EQ(heardTexts(), expectedTexts) << timeline(t0);
        for (std::size_t i = 0; i < k.heard.size() && i < heard_.size(); ++i) {
            if (k.heard[i].at >= 0) {
                EXPECT_EQ(heard_[i].at - t0, k.heard[i].at) << "item " << i;
            }
            if (k.heard[i].afterPrevious >= 0 && i > 0) {
                EXPECT_GE(heard_[i].at - heard_[i - 1].at, k.heard[i].afterPrevious)
                    << "item " << i;
            }
        }

        if (!k.reports) {
            EXPECT_TRUE(owner_.reports.empty());
            EXPECT_TRUE(form);
            delete form.data(); // as an owner that goes away with the window open
            player_.reset();
            continue;
        }
        EXPECT_EQ(owner_.reports.size(), 1u);
        if (owner_.reports.size() != 1 || heard_.empty()) {
            delete form.data();
            player_.reset();
            continue;
        }
        const Report& r = owner_.reports[0];
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.text, "0");
        EXPECT_EQ(r.owner, &owner_);
        EXPECT_EQ(r.answered, k.answered);
        EXPECT_EQ(r.done, k.done);
        EXPECT_EQ(r.answer, k.answer);
        // One second after the last prompt has been played.
        EXPECT_GE(r.at - heard_.back().at, 1000);
        EXPECT_FALSE(form) << "the window frees itself";
        // The player no longer reports to the window.
        EXPECT_EQ(player_->m_Callbacks.done, nullptr);
        EXPECT_EQ(player_->m_pUser, nullptr);
        player_.reset();
    }
}

TEST_F(ToneQuestion, LabelsShowThePromptAndTheAnswerSoFar) {
    QPointer<TToneQuestionForm> form(makeForm(4, true));
    ASSERT_TRUE(form);
    auto* question = panel_->findChild<QLabel*>("QuestionLabel");
    auto* answer = panel_->findChild<QLabel*>("AnswerLabel");
    ASSERT_TRUE(question && answer);
    // Docked: the window fills its panel, its question whole.
    panel_->layout()->activate();
    EXPECT_EQ(form->geometry(), panel_->rect());
    clock_.advance(1100);
    QCoreApplication::processEvents();
    EXPECT_GE(question->height(), question->heightForWidth(question->width()));
    EXPECT_EQ(question->text().toStdString(), kQuestion);
    form->Key("1");
    form->Key("2");
    EXPECT_EQ(answer->text().toStdString(), "12");
    form->Key("3");
    form->Key("4");
    clock_.advance(500);
    EXPECT_EQ(question->text().toStdString(), readBack("1 2 3 4"));
    EXPECT_EQ(answer->text().toStdString(), "1234");
    form->Key("2"); // start again
    EXPECT_EQ(answer->text().toStdString(), "");
    clock_.advance(1100);
    EXPECT_EQ(question->text().toStdString(), kQuestion);
}

TEST_F(ToneQuestion, TheTimeoutComesFromTheDefaultProfile) {
    {
        // Missing: 15 s, written back under "Default".
        auto* form = new TToneQuestionForm(panel_);
        EXPECT_EQ(form->Timeout, 15000);
        form->SetTimeout(0); // ignored
        form->SetTimeout(-5);
        EXPECT_EQ(form->Timeout, 15000);
        form->SetTimeout(300);
        EXPECT_EQ(form->Timeout, 1000);
        delete form;
    }
    CRegSetup settings;
    settings.SetProfile("Default");
    EXPECT_EQ(settings.ReadValue("QuestionTimeout"), "15000");
    for (const auto& [stored, expected] : std::vector<std::pair<const char*, int>>{
             {"3000", 3000}, {"200", 1000}, {"0", 15000}, {"junk", 15000}}) {
        SCOPED_TRACE(stored);
        settings.WriteString("QuestionTimeout", stored);
        auto* form = new TToneQuestionForm(panel_);
        EXPECT_EQ(form->Timeout, expected);
        delete form;
    }
}

TEST_F(ToneQuestion, AnOwnerThatStopsClosesItWithoutTheCallback) {
    QPointer<TToneQuestionForm> form(makeForm(4, false));
    ASSERT_TRUE(form);
    clock_.advance(1100); // the question is being said
    form->OnDone = nullptr;
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_TRUE(owner_.reports.empty());
    EXPECT_EQ(player_->m_Callbacks.done, nullptr);
    EXPECT_EQ(player_->m_pUser, nullptr);
    clock_.advance(20000); // nothing is left that could call it
    EXPECT_EQ(heardTexts(), std::vector<std::string>{kQuestion});
}
