#include "mailbox/tonequestionform.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/regsetup.h"
#include "foundation/gui/formkit.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <set>

namespace {

constexpr const char* kSection = "TToneQuestionForm";
constexpr int kStringGiveUp = 1;
constexpr int kStringReadBack = 2;
constexpr int kStringTooLong = 3;
constexpr int kStringTooShort = 4;
constexpr int kStringRefused = 5;
constexpr int kStringExtraKey = 6;
constexpr int kMaxPrompts = 3; // a question or read-back said this often in a row, then give up
constexpr std::int64_t kAskAfterCreateMs = 1000;
constexpr std::int64_t kFirstTimeoutMs = 10000;
constexpr std::int64_t kNoEndReportMs = 60000; // the player never reported the end
constexpr std::int64_t kRetryMs = 1000;        // a prompt that did not start
constexpr std::int64_t kCloseAfterMs = 1000;
constexpr std::int64_t kAskAgainAfterPromptMs = 5000;
constexpr std::int64_t kAskAgainMs = 500;
constexpr std::int64_t kPoundEndsMs = 500;
constexpr std::int64_t kCompleteMs = 100;
constexpr std::int64_t kRestartMs = 1000;

// The windows that exist; the player's callback checks it, so a window that went away without
// closing can never be reached through a player that still names it.
std::set<const TToneQuestionForm*>& liveForms() {
    static std::set<const TToneQuestionForm*> forms;
    return forms;
}

std::string systemSound(const char* name) {
    return platform::findDataFile(std::string("System Sounds/") + name);
}

// Whether a "too many / too few digits" text takes (required length, answer): at most an integer
// placeholder followed by a text placeholder ("%%" aside). Anything else cannot be filled.
bool takesLengthAndAnswer(const std::string& format) {
    int n = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() &&
               std::string_view("-+ #0123456789.hlLqjzt").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size()) return false;
        const char c = format[j];
        if (n == 0 && c != 'd' && c != 'i' && c != 'u') return false;
        if (n == 1 && c != 's') return false;
        if (++n > 2) return false;
        i = j;
    }
    return true;
}

} // namespace

TToneQuestionForm::TToneQuestionForm(QWidget* owner) : QWidget(owner) {
    liveForms().insert(this);
    setObjectName("TToneQuestionForm");
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_DeleteOnClose);

    QuestionGroup = new QGroupBox("Question", this);
    QuestionGroup->setObjectName("QuestionGroup");
    QuestionLabel = formkit::valueLabel("QuestionLabel", QuestionGroup);
    QuestionLabel->setWordWrap(true);
    (new QVBoxLayout(QuestionGroup))->addWidget(QuestionLabel);
    AnswerGroup = new QGroupBox("Answer", this);
    AnswerGroup->setObjectName("AnswerGroup");
    AnswerLabel = formkit::valueLabel("AnswerLabel", AnswerGroup);
    (new QVBoxLayout(AnswerGroup))->addWidget(AnswerLabel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(QuestionGroup, 1);
    layout->addWidget(AnswerGroup);

    m_pStrings = std::make_unique<CINIValuesDVP>(kSection);
    // The setting is shared by every profile; a wrong one leaves the default in force.
    CRegSetup settings;
    settings.SetProfile("Default");
    SetTimeout(settings.ReadInt("QuestionTimeout", "15000"));

    TimeOutTimer.setOnTimer([this] { TimeOutTimerTimer(); });
    AskQuestionTimer.setOnTimer([this] { AskQuestionTimerTimer(); });
    CloseTimer.setOnTimer([this] { CloseTimerTimer(); });
    TimeOutTimer.start(kFirstTimeoutMs);
    AskQuestionTimer.start(kAskAfterCreateMs);
    CloseTimer.start(0);
}

TToneQuestionForm::~TToneQuestionForm() {
    // The player may be gone already (it belongs to the owner): it is not touched here. A player
    // that still names this window finds it missing from the live set.
    liveForms().erase(this);
}

void TToneQuestionForm::SetTimeout(std::int32_t ms) {
    if (ms <= 0) return;
    Timeout = ms < 1000 ? 1000 : ms;
}

std::string TToneQuestionForm::String(int n) {
    std::string text = m_pStrings->ReadNumbered(n);
    if (m_pStrings->ErrorCode() != 0) return m_pStrings->ErrorText();
    return text;
}

void TToneQuestionForm::stopAllTimers() {
    TimeOutTimer.setInterval(0);
    AskQuestionTimer.setInterval(0);
    CloseTimer.setInterval(0);
}

bool TToneQuestionForm::hasSpeech() {
    return Player && Player->LoadSpeech() != nullptr;
}

void TToneQuestionForm::showAnswer() {
    AnswerLabel->setText(QString::fromStdString(Answer));
}

void TToneQuestionForm::silencePlayer() {
    if (!Player) return;
    Player->m_Callbacks.done = nullptr;
    Player->Stop();
}

void TToneQuestionForm::releasePlayer() {
    if (!Player || Player->m_pUser != this) return;
    if (Player->m_Callbacks.done == &TToneQuestionForm::OnPlayed)
        Player->m_Callbacks.done = nullptr;
    Player->m_pUser = nullptr;
}

// --- Saying ------------------------------------------------------------------------------------

bool TToneQuestionForm::Say(const std::string& text, std::int32_t action) {
    AfterPlayAction = action;
    std::int32_t started = 0;
    if (Player) {
        // The player reports to this window, also for a prompt said before the first question.
        Player->m_pUser = this;
        Player->m_Callbacks.done = &TToneQuestionForm::OnPlayed;
        const QPointer<TToneQuestionForm> self(this);
        started = Player->PlaySay(text);
        if (!self) return started != 0;
    }
    if (started) return true;
    if (DialogState == kFinished)
        CloseTimer.start(kRetryMs);
    else
        TimeOutTimer.start(kRetryMs);
    return false;
}

void TToneQuestionForm::OnPlayed(void* user, int) {
    auto* form = static_cast<TToneQuestionForm*>(user);
    if (!form || !liveForms().count(form)) return;
    form->played();
}

void TToneQuestionForm::played() {
    ++m_nPlayedReports;
    stopAllTimers();
    switch (AfterPlayAction) {
    case kAfterClose:
        CloseTimer.start(kCloseAfterMs);
        break;
    case kAfterWaitForKeys:
        TimeOutTimer.start(Timeout);
        break;
    case kAfterAskAgain:
        AskQuestionTimer.start(kAskAgainAfterPromptMs);
        break;
    case kAfterReadBack:
        ReadBack();
        break;
    default:
        break;
    }
}

// --- Asking and keys ---------------------------------------------------------------------------

void TToneQuestionForm::AskQuestionTimerTimer() {
    stopAllTimers();
    Answered = false;
    if (Player) {
        Player->m_pUser = this;
        Player->m_Callbacks.done = &TToneQuestionForm::OnPlayed;
    }
    ++QuestionsAsked;
    if (DialogState == kAsking) CurrentPrompt = Question;
    QuestionLabel->setText(QString::fromStdString(CurrentPrompt));
    // A prompt that did not start has set its own one-second retry, and one that ended already
    // has set the wait for keys.
    const std::uint64_t reports = m_nPlayedReports;
    const QPointer<TToneQuestionForm> self(this);
    if (Say(CurrentPrompt, kAfterWaitForKeys) && self && reports == m_nPlayedReports)
        TimeOutTimer.start(kNoEndReportMs);
}

void TToneQuestionForm::Key(const std::string& key) {
    if (key.empty()) return;
    // Once the dialogue is over the last prompt plays on and the window closes after it; a key
    // that stopped it would leave the window open for good.
    if (DialogState == kFinished) return;
    const char k = key[0];
    stopAllTimers();
    const QPointer<TToneQuestionForm> self(this);
    silencePlayer(); // may dispatch while the speech ends
    if (!self || DialogState == kFinished) return;

    if (k == '*') {
        QuestionsAsked = 0;
        Answer.clear();
        showAnswer();
        DialogState = kFinished; // ended without an answer: Done stays 0
        Say("Aborting.", kAfterClose);
        return;
    }
    if (k == '#') {
        TimeOutTimer.start(kPoundEndsMs);
        return;
    }
    if (DialogState == kConfirming) {
        if (k == '1') {
            Accept();
        } else if (k == '2') {
            QuestionsAsked = 0;
            ConfirmationsAsked = 0;
            Answer.clear();
            showAnswer();
            DialogState = kAsking;
            AskQuestionTimer.start(kRestartMs);
        } else {
            Say(platform::safeFormat("%s is not a valid answer", std::string(1, k)),
                kAfterReadBack);
        }
        return;
    }

    const std::int32_t have = std::int32_t(Answer.size());
    if (RequiredLength > 0 && have >= RequiredLength) {
        Say(String(kStringExtraKey), kAfterReadBack);
        return; // the key is dropped
    }
    Answer += k;
    showAnswer();
    if (RequiredLength == -1)
        Accept();
    else if (RequiredLength > 0 && have + 1 == RequiredLength)
        TimeOutTimer.start(kCompleteMs);
    else
        TimeOutTimer.start(Timeout);
}

void TToneQuestionForm::TimeOutTimerTimer() {
    stopAllTimers();
    if (DialogState == kAsking && !Answer.empty()) {
        const std::int32_t have = std::int32_t(Answer.size());
        if (RequiredLength >= 1 && have != RequiredLength) {
            std::string text;
            if (hasSpeech()) {
                const std::string format =
                    String(have > RequiredLength ? kStringTooLong : kStringTooShort);
                text = takesLengthAndAnswer(format)
                           ? platform::safeFormat(format, RequiredLength, Answer)
                           : "too many or not enough digits. try again";
            } else {
                text = systemSound("tryagain.wav");
            }
            Answer.clear();
            showAnswer();
            Say(text, kAfterAskAgain);
        } else if (RequiredLength == -1) {
            // Only a single key answers this question, and that key accepts at once: whatever
            // stands here cannot be taken, and waiting would never end.
            GiveUp();
            Say(String(kStringGiveUp), kAfterClose);
        } else if (ConfirmFlag) {
            ReadBack();
        } else {
            Accept();
        }
        return;
    }
    if (DialogState == kAsking) {
        if (QuestionsAsked < kMaxPrompts) {
            AskQuestionTimer.start(kAskAgainMs);
        } else {
            GiveUp();
            Say(String(kStringGiveUp), kAfterClose);
        }
        return;
    }
    if (DialogState == kConfirming) {
        if (ConfirmationsAsked < kMaxPrompts) {
            ReadBack();
        } else {
            GiveUp();
            Say(String(kStringGiveUp), kAfterClose);
        }
    }
}

// --- Steps -------------------------------------------------------------------------------------

void TToneQuestionForm::ReadBack() {
    Answered = false;
    stopAllTimers();
    if (Answer.size() > 2 && Answer.compare(0, 3, "911") == 0) {
        QuestionsAsked = 0;
        ConfirmationsAsked = 0;
        const std::string spoken = CTString::SpeakableNumber(Answer);
        Answer.clear();
        showAnswer();
        DialogState = kAsking; // the question itself comes again
        Say(hasSpeech() ? platform::safeFormat(String(kStringRefused), spoken)
                        : systemSound("tryagain.wav"),
            kAfterAskAgain);
        return;
    }
    if (!hasSpeech()) {
        Accept();
        return;
    }
    DialogState = kConfirming;
    CurrentPrompt =
        platform::safeFormat(String(kStringReadBack), CTString::SpeakableNumber(Answer));
    ++ConfirmationsAsked;
    QuestionLabel->setText(QString::fromStdString(CurrentPrompt));
    Say(CurrentPrompt, kAfterWaitForKeys);
}

void TToneQuestionForm::Accept() {
    Answered = true;
    Done = true;
    DialogState = kFinished;
    stopAllTimers();
    Say(hasSpeech() ? Confirmation : systemSound("beep.wav"), kAfterClose);
}

void TToneQuestionForm::GiveUp() {
    Answer.clear();
    showAnswer();
    Answered = false;
    Done = true;
    DialogState = kFinished;
    stopAllTimers();
}

// --- Closing -----------------------------------------------------------------------------------

void TToneQuestionForm::CloseTimerTimer() {
    stopAllTimers();
    try {
        silencePlayer();
    } catch (...) {
        // Closing goes on: the owner must hear of the end.
    }
    close();
}

void TToneQuestionForm::FormClose() {
    if (m_bClosed) return;
    m_bClosed = true;
    stopAllTimers();
    releasePlayer();
    if (OnDone) OnDone(0, "0", OwnerValue);
}

void TToneQuestionForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}
