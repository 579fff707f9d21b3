// Recognition on the virtual devices: spoken questions answered from the microphone.

#include "speech/recognizer.h"

#include "speech/tests/speechtest.h"

#include <mutex>

using Access = CSAPI5Access;

class Dvs5Reco : public SpeechTest {
protected:
    // An object speaking on the virtual speaker at 8 kHz, recognising with a yes-or-no rule.
    CSAPI5* makeListener() {
        CSAPI5* o = make();
        EXPECT_TRUE(o->SetAudioOut(6, 0));
        EXPECT_TRUE(o->InitializeReco(1, false)) << o->GetLastError();
        const std::string file = homePath("answer.gram");
        writeFileText(file, "#JSGF V1.0;\ngrammar answer;\npublic <answer> = yes | no;\n");
        EXPECT_TRUE(o->LoadGrammarFile(1, file.c_str(), true)) << o->GetLastError();
        EXPECT_TRUE(o->StartGrammar(1));
        return o;
    }
    // The microphone hears the bytes after a short silence, then silence.
    void feedMicrophone(const std::vector<std::uint8_t>& speech) {
        std::vector<std::uint8_t> quiet(8000 * 2 / 2, 0);
        mic_->feed(quiet.data(), quiet.size());
        mic_->feed(speech.data(), speech.size());
    }
};

TEST_F(Dvs5Reco, AQuestionAnsweredYesOnTheMicrophone) {
    CSAPI5* o = makeListener();
    const auto yes = speakToCapture(o, "yes");
    ASSERT_GT(yes.size(), 1000u);
    feedMicrophone(yes);

    char answer[80] = "x", rule[80] = "x";
    const std::int64_t start = clock_.ticks();
    ASSERT_TRUE(o->AskQuestion("Please say yes or no.", answer, 80, rule, 80, 10000, "answer"))
        << o->GetLastError();
    EXPECT_STREQ(answer, "yes");
    EXPECT_STREQ(rule, "answer");
    EXPECT_LT(clock_.ticks() - start, 10000);
    EXPECT_FALSE(Access::recoActive(*o));
    EXPECT_EQ(mic_->openCount(), 0u);

    // Outside a question the same words reach the callback.
    events_.clear();
    feedMicrophone(yes);
    ASSERT_TRUE(o->SetRuleState(0, "answer", true));
    ASSERT_TRUE(o->StartReco(0, 2));
    ASSERT_TRUE(runUntil([&] { return heard(o, SAPI5_EVENT_RECOGNITION); }, 8000));
    EXPECT_TRUE(heard(o, SAPI5_EVENT_PHRASE_START));
    for (const auto& r : events_) {
        if (r.event != SAPI5_EVENT_RECOGNITION) continue;
        EXPECT_EQ(r.text, "yes");
        EXPECT_EQ(r.extra, "answer");
        EXPECT_TRUE(r.properties.empty());
    }
    EXPECT_TRUE(o->RecoActive(1));
    EXPECT_TRUE(o->StopReco(0));
    EXPECT_FALSE(o->RecoActive(1));
}

TEST_F(Dvs5Reco, SilenceGivesNoAnswerAfterTheTimeOut) {
    CSAPI5* o = makeListener();
    char answer[80] = "x";
    const std::int64_t start = clock_.ticks();
    EXPECT_FALSE(o->AskDictationQuestion("Say something.", answer, 80, 5000));
    EXPECT_STREQ(answer, "");
    EXPECT_GE(clock_.ticks() - start, 5000);
    EXPECT_LT(clock_.ticks() - start, 8000);

    char rule[80] = "x";
    answer[0] = 'x';
    EXPECT_FALSE(o->AskQuestion("Yes or no?", answer, 80, rule, 80, 5000));
    EXPECT_STREQ(answer, "");
    EXPECT_STREQ(rule, "");
}

TEST_F(Dvs5Reco, LimitsAndRefusals) {
    CSAPI5* o = makeListener();
    std::vector<std::string> spoken;
    std::mutex m;
    dvs5::setSynthObserver([&](const std::string& s) {
        std::lock_guard lock(m);
        spoken.push_back(s);
    });

    // An unknown rule is said, and nothing is asked.
    char answer[80], rule[80], small[10];
    EXPECT_FALSE(o->AskQuestion("Yes or no?", answer, 80, rule, 80, 3000, "x"));
    {
        std::lock_guard lock(m);
        ASSERT_EQ(spoken.size(), 2u);
        EXPECT_EQ(spoken[1], "Failed to set rule, x.");
    }
    EXPECT_STREQ(o->GetLastError(), "Failed to set rule state");

    // An answer of 20 characters into a buffer of 10 keeps 9.
    auto context = Access::recoContext(*o);
    ASSERT_TRUE(context);
    clock_.schedule(300, [&] {
        context->push({dvs5::kEventRecognition, "abcdefghijklmnopqrst", "answer"});
    });
    EXPECT_TRUE(o->GetAnswer(small, 10, rule, 80, 3000));
    EXPECT_STREQ(small, "abcdefghi");
    EXPECT_STREQ(rule, "answer");

    // Several events behind one notification are all taken.
    events_.clear();
    ASSERT_TRUE(o->StartReco(0, 2));
    context->push({dvs5::kEventPhraseStart, {}, {}});
    context->push({dvs5::kEventRecognition, "no", "answer"});
    context->push({dvs5::kEventRecognition, "ignored", ""}); // matches no rule
    context->push({dvs5::kEventRecognition, "yes", "answer"});
    clock_.runPending();
    EXPECT_EQ(codes(o), (std::vector<int>{SAPI5_EVENT_PHRASE_START, SAPI5_EVENT_RECOGNITION,
                                          SAPI5_EVENT_RECOGNITION}));
    // The general language model stands; topics do not exist.
    EXPECT_TRUE(o->SetRecoProfile(1, ""));
    EXPECT_FALSE(o->SetRecoProfile(1, "Spelling"));
    o->StopReco(0);

    // A refused input keeps the former device.
    dvs5::scriptFailure(dvs5::Step::SetInput, dvs5::kInvalidArg);
    EXPECT_FALSE(o->SetAudioIn(6, 0));
    EXPECT_STREQ(o->GetLastError(), "Invalid arg to SetInput");
    EXPECT_EQ(Access::audioInDevice(*o), -1);
    EXPECT_TRUE(o->SetAudioIn(6, 0));
    EXPECT_EQ(Access::audioInDevice(*o), 0);

    // Words the grammar adds must be in the dictionary.
    EXPECT_TRUE(o->ModifyGrammarFile(1, "answer", "Maybe <later>", false));
    EXPECT_TRUE(o->StartGrammar(1));
    EXPECT_TRUE(o->ModifyGrammarFile(1, "answer", "flurbzzy", true));
    EXPECT_TRUE(o->StartGrammar(1));
    EXPECT_TRUE(o->SetRuleState(1, "answer", true));
    EXPECT_FALSE(o->StartReco(0, 2));
    EXPECT_STREQ(o->GetLastError(), "Failed to activate speech recognition state.");
    EXPECT_FALSE(o->ModifyGrammarFile(1, "missing", "yes", false));
    EXPECT_STREQ(o->GetLastError(), "Failed to get rule");

    // Closing recognition leaves speech bound.
    o->CloseReco();
    EXPECT_EQ(Access::audioOutDevice(*o), 0);
    EXPECT_TRUE(o->SpeakAndWait("done"));
}
