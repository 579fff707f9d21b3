#pragma once

// A small touch-tone dialogue on the telephone line: the window says a question on the owner's
// line player, takes the keys the owner passes in, checks the number of digits, reads the answer
// back for a confirmation when asked to, asks again when nothing comes, refuses answers that
// begin with 911, and closes itself. It is a borderless window docked into the owner's panel;
// its labels show the question and the answer so far.
//
// The owner creates it (SafeCreateForm), fills the public fields (Player, Question, Confirmation,
// ConfirmFlag, RequiredLength, Id, OwnerValue, OnDone, SetTimeout), docks and shows it; the
// question is asked one second after creation. When the dialogue is over the window closes,
// calls OnDone (0, "0", OwnerValue) — the owner reads Answered, Done and Answer there and forgets
// the window — and frees itself (posted). An owner that stops early clears OnDone and closes it.

#include "platform/clock.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class CINIValuesDVP;
class CPlayAudio;
class QCloseEvent;
class QEvent;
class QGroupBox;
class QLabel;

// (code, text, owner value)
using ToneQuestionDoneCallback = void (*)(int code, const std::string& text, void* owner);

class TToneQuestionForm : public QWidget {
    Q_OBJECT
public:
    // What follows when the current prompt has been played.
    enum AfterPlay : std::int32_t {
        kAfterNothing = 0,
        kAfterClose = 1,
        kAfterWaitForKeys = 2,
        kAfterAskAgain = 3,
        kAfterReadBack = 4
    };
    enum State : std::int32_t { kAsking = 1, kConfirming = 2, kFinished = 3 };

    explicit TToneQuestionForm(QWidget* owner = nullptr);
    ~TToneQuestionForm() override;

    // Values of 0 or below are ignored; values below 1000 become 1000.
    void SetTimeout(std::int32_t ms);
    // One touch tone from the owner ("0".."9", "*", "#", a keypad letter); only the first
    // character counts.
    void Key(const std::string& key);

    // Steps of the dialogue.
    void Accept();
    void GiveUp();
    void ReadBack();
    // Says or plays a text on the line; action is what follows when it has been played. False
    // when it did not start (the dialogue then moves on after one second).
    bool Say(const std::string& text, std::int32_t action);

    // Timer handlers.
    void AskQuestionTimerTimer();
    void TimeOutTimerTimer();
    void CloseTimerTimer();
    // Tells the owner (when there is a callback) and lets the window go.
    void FormClose();

    // --- Set by the owner before the first question
    void* OwnerValue = nullptr;
    bool ConfirmFlag = false;
    // -1: any single key is the answer; 0: any number of keys, ended by "#" or the time-out;
    // n > 0: exactly n keys.
    std::int32_t RequiredLength = 0;
    std::int32_t Id = 0; // kept for the owner
    std::string Question;
    std::string Confirmation;     // said when the answer is accepted
    CPlayAudio* Player = nullptr; // the owner's line player, not owned
    ToneQuestionDoneCallback OnDone = nullptr;

    // --- Read by the owner in its callback
    bool Answered = false;
    bool Done = false;
    std::string Answer;

    // --- The dialogue's state
    std::int32_t QuestionsAsked = 0;
    std::int32_t ConfirmationsAsked = 0;
    std::int32_t AfterPlayAction = kAfterNothing;
    std::int32_t DialogState = kAsking;
    std::int32_t Timeout = 15000; // ms of silence after which an entry counts as ended
    std::string CurrentPrompt;    // the question as last said

    // The controls and timers, named as objectName.
    QGroupBox* QuestionGroup = nullptr;
    QLabel* QuestionLabel = nullptr;
    QGroupBox* AnswerGroup = nullptr;
    QLabel* AnswerLabel = nullptr;
    platform::Timer TimeOutTimer;
    platform::Timer AskQuestionTimer;
    platform::Timer CloseTimer;

    // The form's prompt n of its string table (the table's error text when missing).
    std::string String(int n);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The player's done callback.
    static void OnPlayed(void* user, int reason);
    void played();
    void stopAllTimers();
    // The player's done callback removed and the player stopped.
    void silencePlayer();
    // Lets go of the player when it still reports to this window.
    void releasePlayer();
    bool hasSpeech();
    void showAnswer();

    std::unique_ptr<CINIValuesDVP> m_pStrings;
    std::uint64_t m_nPlayedReports = 0; // a short prompt can end inside the player's own wait
    bool m_bClosed = false;
};
