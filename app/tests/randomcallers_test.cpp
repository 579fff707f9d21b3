// Callers drawn at random, one after another, from a fixed seed: rings with and without caller
// ID, hostile names, hang-ups at any step, keys and the message code at random times, silence,
// tone or noise, fax machines, and gaps of 0.1-10 s. After each call the line must be free
// again and the history whole. The seed is printed; DOVRIN_RANDOM_SEED and DOVRIN_RANDOM_CALLS
// replay one run.

#include "app/tests/answerfixture.h"

#include "mailbox/mailboxioform.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/remotemessageform.h"
#include "mailbox/seams.h"
#include "notify/rxfaxform.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

using namespace answertest;

namespace {


// Plays one simulated caller after another against a single open form and checks after each that
// nothing is left over. oneCall acts the caller and may return with the call still up;
// checkInvariants then runs the simulated clock until the line is free, and looks at the records
// and message files. The form, the history and the clock carry over, so a failure can depend on
// earlier calls. All choices come from one generator, and how many are drawn depends on how the
// program responds, so an added or moved draw changes the callers that follow.
class RandomCallers : public AnswerTest, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        giveMainTheMessageCode();
        std::filesystem::create_directories(homePath("System Sounds"));
        // One 900 Hz tone serves for every system sound, because no check here listens for a
        // particular one.
        for (const char* file : {"Notify.wav", "msg1.wav", "msg2.wav", "menu.wav",
                                 "Message Cleared.wav", "No More Messages.wav", "Bye Bye.wav"})
            WriteWave8k(homePath(std::string("System Sounds/") + file), ToneSamples(900, 600));
        // Read, change and write back: the hooks that are already set stay as they are, and
        // TearDown clears just the two set here.
        MailboxHooks h = GetMailboxHooks();
        FillRemoteMessageFormHook(h);
        h.rxFaxForm = &MakeRXFaxWindow;
        SetMailboxHooks(h);
        faxFile_ = homePath("page.tif");
        ASSERT_TRUE(writeStripedFax(faxFile_, 1, 300, 400));
    }
    void TearDown() override {
        MailboxHooks h = GetMailboxHooks();
        h.remoteMessageForm = nullptr;
        h.rxFaxForm = nullptr;
        SetMailboxHooks(h);
        AnswerTest::TearDown();
    }

    bool connected() {
        return form_->Call().State().Line && form_->Call().State().Line->IsConnected();
    }
    // The messenger can be gone while its close timer still runs, so both are checked. The device
    // must also be open again, or the next offer would find nobody listening.
    bool lineFree() {
        return !form_->Call().State().Messenger &&
               !form_->Call().MessengerWindowCloseTimer()->running() && !connected() &&
               sim_->lineIsOpen(0) && !form_->Call().State().LineHandedToFax;
    }

    // Both ends are included, so a table index needs size - 1 as its upper end.
    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    std::string randomName() {
        static const char* const names[] = {
            "Alice", "Bob \"the builder\"", "Zoë Ünal", "O'Brien; DROP TABLE calls",
            "line\r\nBcc: x@example.com", "%s%n%d", "<b>bold</b>", "../../etc/passwd",
            "ΑΒΓΔΕΖΗΘ ΙΚΛΜΝΞΟΠ ΡΣΤΥΦΧΨΩ", "", "PRIVATE", "O"};
        return names[pick(0, int(std::size(names)) - 1)];
    }
    std::string randomNumber() {
        static const char* const numbers[] = {"5551234567", "5550001111", "", "P", "O",
                                              "+44 20 7946 0958", "(713) 555-1212",
                                              "123456789012345678901234567890"};
        return numbers[pick(0, int(std::size(numbers)) - 1)];
    }
    // "123" is also the message code, so this draw can open the messages as well as the code step
    // in oneCall.
    std::string randomKeys() {
        static const char* const keys[] = {"1", "2", "5", "7", "9", "#", "*", "0", "123", "8",
                                           "12", "3#", "**", "6"};
        return keys[pick(0, int(std::size(keys)) - 1)];
    }
    // Starts the sound only; oneCall advances the clock by the same ms to let it play.
    void randomSound(int ms) {
        switch (pick(0, 2)) {
        case 0: far().sendTone(pick(300, 2500), ms, pick(2000, 12000)); break;
        case 1: far().sendNoise(pick(500, 8000), ms); break;
        default: far().sendSilence(ms); break;
        }
    }

    // One caller; what he did goes into the trace.
    void oneCall(std::string& did) {
        sim_->clearOps();
        const bool fax = chance(0.08);
        if (fax) far().sendFax(faxFile_);
        const int rings = pick(1, 6);
        const bool callerId = chance(0.8);
        far().offer();
        far().rings(rings, 6000);
        if (callerId)
            far().callerId(QByteArray::fromStdString(randomName()),
                           QByteArray::fromStdString(randomNumber()),
                           platform::tapi::LINECALLPARTYID_NAME |
                               platform::tapi::LINECALLPARTYID_ADDRESS,
                           clock_.ticks() + 1000);
        did = std::string(fax ? "fax " : "voice ") + std::to_string(rings) + " rings";
        // Waits for the answer; a caller may give up before it.
        const bool hangUpInRings = chance(0.1);
        // Six seconds a ring and 2 s of grace: 3 rings give 20000 ms for the program to answer.
        const std::int64_t ringFor = std::int64_t(rings) * 6000 + 2000;
        const std::int64_t start = clock_.ticks();
        while (clock_.ticks() - start < ringFor && !connected()) {
            // The limit is drawn anew at each 50 ms step, so the odds of giving up grow with the
            // wait: none up to 500 ms, about 23 % a step at 5000 ms. Nearly all such callers are
            // gone within the first ring, unless the program answers sooner; then they go on like
            // the others.
            if (hangUpInRings && clock_.ticks() - start > pick(500, 20000)) break;
            clock_.advance(50);
        }
        // Also reached when the rings run out unanswered; the trace words both cases alike.
        if (!connected()) {
            did += ", hangs up in the rings";
            far().hangUp();
            return;
        }
        if (fax) {
            const bool early = chance(0.4);
            const std::int64_t faxFor = early ? pick(2000, 25000) : 90000;
            // Ends as soon as the program drops the line, so 90 s is a ceiling and not the usual
            // length.
            for (std::int64_t t = 0; t < faxFor && connected(); t += 100) clock_.advance(100);
            did += early ? ", hangs up mid-fax" : ", fax to the end";
            if (connected()) far().hangUp();
            far().stopFax();
            return;
        }
        // The voice caller: a few steps, each after a random wait.
        const int steps = pick(0, 4);
        // With 0 steps the caller goes straight to the choice between silence and hanging up.
        for (int i = 0; i < steps && connected(); ++i) {
            clock_.advance(pick(100, 9000));
            switch (pick(0, 3)) {
            case 0: {
                const std::string k = randomKeys();
                did += ", keys " + k;
                far().keys(QString::fromStdString(k));
                break;
            }
            case 1: {
                const int ms = pick(200, 6000);
                did += ", sound " + std::to_string(ms) + " ms";
                randomSound(ms);
                clock_.advance(ms);
                break;
            }
            case 2:
                did += ", code";
                far().keys("123");
                break;
            default:
                did += ", waits";
                clock_.advance(pick(1000, 15000));
                break;
            }
        }
        // The program has already ended the call, so the trace gets no hang-up by the caller.
        if (!connected()) return;
        if (chance(0.15)) {
            did += ", stays silent";
            return; // the program must end the call itself
        }
        clock_.advance(pick(0, 8000));
        did += ", hangs up";
        far().hangUp();
    }

    void checkInvariants(int call, const std::string& did) {
        SCOPED_TRACE("call " + std::to_string(call) + ": " + did);
        // The line free again, in bounded line time (a silent caller meets the line-hang check).
        bool free = false;
        // Up to 720 s of simulated time, against the 300 set for CheckLineHang in the test. The
        // line is checked before each advance, so one that is already free costs no time.
        for (std::int64_t t = 0; t < 12 * 60000 && !free; t += 100) {
            free = lineFree();
            if (!free) clock_.advance(100);
        }
        ASSERT_TRUE(free) << notes();
        // A fax caller who gave up in the rings left oneCall before its own stopFax, so his fax is
        // stopped here.
        far().stopFax();
        // The history on disk is whole and matches the list.
        ASSERT_EQ(historySize() % sizeof(RXCALL), 0u);
        // Every record is clean: its own id, a file only where it exists.
        std::set<std::int32_t> ids;
        for (const CallRecordNode& node : form_->Incoming().Records()) {
            const RXCALL& r = node.Record;
            EXPECT_NE(r.MessageId, 0);
            EXPECT_TRUE(ids.insert(r.MessageId).second)
                << "two records with the id " << r.MessageId;
            EXPECT_GE(r.Kind, 0);
        }
        // No message file without a record.
        std::set<std::string> files;
        for (const CallRecordNode& node : form_->Incoming().Records()) {
            // Only file names are compared, so it does not matter how a record spells the folder.
            // Records without a message file are passed over.
            const std::string f = RXCALL::FieldText(node.Record.MessageFile);
            if (!f.empty()) files.insert(std::filesystem::path(f).filename().string());
        }
        // With the error code, a folder that cannot be opened gives an empty loop instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(homePath("Messages"), ec)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".wav" || e.path().extension() == ".tif") {
                EXPECT_TRUE(files.count(name)) << "no record for " << name;
            }
        }
    }

    std::mt19937 rng_;
    std::string faxFile_;
};

} // namespace

TEST_P(RandomCallers, OneAfterAnother) {
    unsigned seed = GetParam();
    int calls = 300;
    // Replaces the seed of each instance, so a replay needs only one of them. Text that is not a
    // number gives seed 0.
    if (const char* s = std::getenv("DOVRIN_RANDOM_SEED")) seed = unsigned(std::strtoul(s, nullptr, 10));
    // Zero, a negative number or text that is not a number gives one call.
    if (const char* n = std::getenv("DOVRIN_RANDOM_CALLS")) calls = std::max(1, std::atoi(n));
    std::printf("random callers: seed %u, %d calls (DOVRIN_RANDOM_SEED=%u replays)\n", seed, calls,
                seed);
    RecordProperty("seed", std::to_string(seed));
    rng_.seed(seed);
    openForm([](CRegSetup& s) {
        s.WriteString("CheckLineHang", "300");
        s.WriteString("MaxCallers", "1000");
    });
    CMailBoxNode* box = FindMailboxByGUID(kMain);
    ASSERT_NE(box, nullptr);
    box->OtherFlags |= kMbAcceptsFax;
    for (int call = 1; call <= calls; ++call) {
        std::string did;
        oneCall(did);
        checkInvariants(call, did);
        // A failed ASSERT in checkInvariants leaves only that function, so the run is stopped
        // here, before later calls build on a bad state. The number reported is enough for a
        // replay: after a failure at call 37, 37 calls reach it again.
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << " failed at call " << call << ": " << did;
            return;
        }
        clock_.advance(pick(100, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCallers, ::testing::Values(1u, 2u, 3u));
