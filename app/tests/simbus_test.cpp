// The simulated line from outside: a small host (the telephony engine on the simulated modem,
// on the real clock) offers its line on the session bus, and gdbus, gdbus monitor, sox and the
// dvsim tool drive it as a script would.

#include "app/simbus.h"
#include "platform/automation/automation.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/tapi/simmodem.h"
#include "telephony/ctapi.h"
#include "telephony/playaudio.h"
#include "tests/support/testwave.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kPath = "/org/pellix/SimModem/0";

// The profile of this test process: the test programs of a run share one bus.
const std::string& profileName() {
    // Built once and then returned by reference. The process id keeps two test programs from
    // asking for the same bus name, which would make registerService() in SetUp() fail.
    static const std::string name = "SimBusTest" + std::to_string(::getpid());
    return name;
}
// dvsim is told only the profile, so the name registered here has to be this prefix plus that
// profile for the tool to find the host.
QString busName() {
    return QString::fromStdString("org.pellix.Dovrin." + profileName());
}

// The share of the samples' energy at the frequency, 0..1.
double toneShare(const std::vector<std::int16_t>& s, double hz, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) {
    // Correlates the samples with a cosine and a sine of the frequency, so the phase of the tone
    // does not matter. The rate is taken to be 8000 Hz. The clamp lets callers leave out the end.
    to = std::min(to, s.size());
    // A window of 80 samples (10 ms) or fewer is too short to judge and counts as no tone.
    if (to <= from + 80) return 0;
    double re = 0, im = 0, energy = 0;
    const double w = 2 * M_PI * hz / 8000.0;
    for (std::size_t i = from; i < to; ++i) {
        re += s[i] * std::cos(w * double(i));
        im += s[i] * std::sin(w * double(i));
        energy += double(s[i]) * s[i];
    }
    const double n = double(to - from);
    // Pure silence has no energy, and the division below would be by zero.
    if (energy <= 0) return 0;
    const double amplitude = 2 * std::sqrt(re * re + im * im) / n;
    // A sine of amplitude A has mean energy A*A/2. With A = 1000 that is 500000, and if the
    // samples' mean energy is 500000 too, the share is 1. Other sounds raise only the divisor.
    return (amplitude * amplitude / 2) / (energy / n);
}

// The best share over windows of 0.25 s.
double bestShare(const std::vector<std::int16_t>& s, double hz) {
    double best = 0;
    // Windows of 2000 samples start every 1000, so they overlap by half: 5000 samples give starts
    // 0, 1000, 2000 and 3000. Silence around a tone therefore does not dilute the result. Fewer
    // than 2000 samples give 0.
    for (std::size_t at = 0; at + 2000 <= s.size(); at += 1000)
        best = std::max(best, toneShare(s, hz, at, at + 2000));
    return best;
}

// Plays the owner of the line: it notes what the engine reports, answers on the chosen ring and
// collects digits. The engine hands the object back as a plain pointer, so it must outlive the
// callbacks.
class Host {
public:
    // Every event but the log lines, in order of arrival. It is never cleared, so the counts run
    // on over all calls of a test.
    std::vector<int> codes;
    std::string digits;
    std::string callerName, callerNumber;
    CTAPI* tapi = nullptr;
    // Set it higher than the caller's number of rings to leave a call unanswered.
    int answerOnRing = 2;

    static void onLine(int code, const char* text, void* user) {
        auto* h = static_cast<Host*>(user);
        // Log lines are dropped before they are stored, so they do not turn up in the codes a
        // failing test prints.
        if (code == kEvLog) return;
        h->codes.push_back(code);
        // The counter goes up only for ring events, and the test for equality makes Answer() run
        // once per call: with answerOnRing 2, ring 1 and ring 3 do nothing.
        if (code == kEvRing && ++h->ringsThisCall == h->answerOnRing) h->tapi->Answer();
        // Digits are asked for anew on each connection; the digit events below depend on it.
        if (code == kEvConnected) h->tapi->MonitorDigits(true);
        if (code == kEvDigit) h->digits += text ? text : "";
        // Going idle ends the call for the count, so the next caller again needs the full number
        // of rings.
        if (code == kEvCallIdle) h->ringsThisCall = 0;
    }
    static void onCallerId(int, const char* name, const char* number, void* user) {
        auto* h = static_cast<Host*>(user);
        h->callerName = name ? name : "";
        h->callerNumber = number ? number : "";
    }
    int count(int code) const { return int(std::count(codes.begin(), codes.end(), code)); }

private:
    int ringsThisCall = 0;
};

} // namespace

namespace simbustests {

// Builds the host in layers: audio, simulated modem, engine, then the bus object on top of the
// modem. TearDown() takes them apart from the top, because each layer holds a plain pointer to the
// one below.
class SimBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
        ASSERT_TRUE(home_.isValid() && registry_.isValid());
        ::setenv("DOVRIN_HOME", home_.path().toUtf8().constData(), 1);
        ::setenv("DOVRIN_REGISTRY_DIR", registry_.path().toUtf8().constData(), 1);
        // The fixture owns the audio host and the platform gets only a pointer, so it has to be
        // withdrawn before audio_ is freed.
        audio_ = platform::createHost({"virtual"});
        platform::setHost(audio_.get());
        sim_ = std::make_unique<platform::tapi::SimModem>();
        tapi_ = std::make_unique<CTAPI>(sim_.get());
        callbacks_.OnLineEvent = &Host::onLine;
        callbacks_.OnCallerID = &Host::onCallerId;
        host_.tapi = tapi_.get();
        // User pointer and callbacks are in place before InitLine(), so that no event of the
        // opening line is lost. reopen() relies on such events being counted.
        tapi_->m_pUser = &host_;
        tapi_->m_pCallbacks = &callbacks_;
        ASSERT_GE(tapi_->InitLine(), 0);
        ASSERT_EQ(tapi_->OpenLine(0), 0);
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService(busName()));
        ASSERT_TRUE(bus_.Export(sim_.get()));
        ASSERT_EQ(bus_.LineCount(), 1u);
    }
    void TearDown() override {
        if (monitor_.state() != QProcess::NotRunning) {
            monitor_.kill();
            monitor_.waitForFinished(3000);
        }
        // One test replaces this lookup for the whole process; left in place it would also decide
        // for the tests that follow.
        platform::automation::setCallerUidLookup({});
        // The exported object refers to the modem, so it leaves the bus before the modem is
        // destroyed.
        bus_.Unexport();
        QDBusConnection::sessionBus().unregisterService(busName());
        // Cuts the engine off from host_ first, so nothing that happens while it is being
        // destroyed reaches the callbacks.
        tapi_->m_pCallbacks = nullptr;
        tapi_.reset();
        sim_.reset();
        platform::setHost(nullptr);
        audio_.reset();
    }

    // Dispatches until done() or the time is up.
    static bool until(const std::function<bool()>& done, std::int64_t ms = 20000) {
        // The condition is tested before the clock, so one that holds already returns at once, and
        // one that comes true during the last wait still counts.
        const std::int64_t end = platform::clock().ticks() + ms;
        while (!done()) {
            if (platform::clock().ticks() > end) return false;
            // Short waits that dispatch: bus calls and line events are handled here, on the test's
            // own thread. A plain sleep would hold up the very thing being waited for.
            platform::clock().waitDispatching(20);
        }
        return true;
    }
    // Runs a program while this thread serves the bus; its exit status and output.
    static int run(const std::string& program, const std::vector<std::string>& args,
                   std::string* output = nullptr) {
        std::atomic<bool> done{false};
        int status = -1;
        std::string out;
        // runProgram() blocks until the program ends, while the program waits for replies from
        // this process. On one thread the two would wait for each other, so the program runs on a
        // worker.
        std::thread worker([&] {
            status = platform::runProgram(program, args, &out);
            done = true;
        });
        until([&] { return done.load(); }, 60000);
        // The join is needed even when the wait above has run out, since the worker writes to
        // locals of this function. It also makes status and out readable here.
        worker.join();
        if (output) *output = out;
        return status;
    }
    // In these tests the tool's exit status is 0 for done, 1 for a request that was turned down
    // and 2 for a command line it cannot use.
    static int dvsim(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::vector<std::string> all{"--profile", profileName()};
        all.insert(all.end(), args.begin(), args.end());
        return run(DVSIM_PATH, all, output);
    }
    // The engine closes the line when a call has gone idle; the owner opens it again.
    void reopen() {
        if (sim_->lineIsOpen(0)) return;
        // The count is taken before the line is opened, so that only a new open event ends the
        // wait and not one left from an earlier call.
        const int opened = host_.count(kEvLineOpen);
        ASSERT_EQ(tapi_->OpenLine(0), 0);
        ASSERT_TRUE(until([&] { return host_.count(kEvLineOpen) > opened; }, 5000));
    }
    std::string monitored() {
        // Reading empties the process's buffer, so the text is gathered; otherwise a signal seen
        // in one poll would be gone in the next.
        monitorText_ += monitor_.readAllStandardOutput().toStdString();
        return monitorText_;
    }
    std::string path(const std::string& name) const {
        return (home_.path() + "/" + QString::fromStdString(name)).toStdString();
    }

    QTemporaryDir home_, registry_;
    std::unique_ptr<platform::Host> audio_;
    std::unique_ptr<platform::tapi::SimModem> sim_;
    std::unique_ptr<CTAPI> tapi_;
    CTAPICallbacks callbacks_;
    Host host_;
    ::SimBus bus_;
    QProcess monitor_;
    std::string monitorText_;
};

TEST_F(SimBus, ACallFromOutsideRingsIsAnsweredTakesKeysAndAudioAndHangsUp) {
    monitor_.start(
        "gdbus", QStringList{"monitor", "--session", "--dest", busName(), "--object-path", kPath});
    ASSERT_TRUE(monitor_.waitForStarted(5000));
    // Gives gdbus time to subscribe. Signals sent before that are not repeated, and the check for
    // "Answered" would fail.
    platform::clock().waitDispatching(300);

    std::string out;
    ASSERT_EQ(
        run("gdbus",
            {"call", "--session", "--dest", busName().toStdString(), "--object-path", kPath,
             "--method", "org.pellix.SimModem.Offer", "'Alice'", "'5551234567'", "2", "[1000]"},
            &out),
        0)
        << out;
    ASSERT_TRUE(until([&] { return host_.count(kEvConnected) == 1; })) << "not answered";
    EXPECT_EQ(host_.count(kEvRing), 2);
    EXPECT_EQ(host_.callerName, "Alice");
    EXPECT_EQ(host_.callerNumber, "5551234567");
    EXPECT_TRUE(until([&] { return monitored().find("Answered") != std::string::npos; }, 5000))
        << monitored();

    // A second call while this one runs is refused, and so is nonsense.
    EXPECT_EQ(dvsim({"ring", "Bob", "5550000000"}, &out), 1) << out;
    // The line turns down a key that does not exist and an unknown way for calls to go (status 1);
    // a missing number after an option and an unknown command are faults of the command line
    // (status 2).
    EXPECT_EQ(dvsim({"keys", "12x"}, &out), 1) << out;
    EXPECT_EQ(dvsim({"outgoing", "maybe"}, &out), 1) << out;
    EXPECT_EQ(dvsim({"ring", "--rings"}, &out), 2) << out;
    EXPECT_EQ(dvsim({"jump"}, &out), 2) << out;

    ASSERT_EQ(dvsim({"keys", "12#"}, &out), 0) << out;
    ASSERT_TRUE(until([&] { return host_.digits.size() >= 3; }, 5000)) << host_.digits;
    EXPECT_EQ(host_.digits, "12#");

    // A 1 kHz wave made by sox reaches what the host records from the line.
    const std::string tone = path("tone.wav");
    // The wave has 22050 samples a second, not the 8000 toneShare() reckons with. Passed on sample
    // for sample, its 1000 Hz would come out near 363 Hz and miss the check.
    ASSERT_EQ(run("sox",
                  {"-n", "-r", "22050", "-c", "1", "-b", "16", tone, "synth", "1.5", "sine", "1000",
                   "vol", "0.5"},
                  &out),
              0)
        << out;
    CPlayAudio recorder;
    recorder.m_bPhoneLine = true;
    // Keeps the recording as it came from the line; bestShare() finds the tone between the
    // silences.
    recorder.m_bTrimSilence = false;
    recorder.m_nWaveInId = tapi_->GetDeviceID("wave/in");
    const std::string recorded = path("recorded.wav");
    ASSERT_TRUE(recorder.StartRecording(recorded, 20));
    ASSERT_EQ(dvsim({"play", tone}, &out), 0) << out;
    // Longer than the 1.5 s of the tone, so its end is recorded too, with events still handled
    // meanwhile.
    platform::clock().waitDispatching(2500);
    recorder.StopRecording();
    const std::vector<std::int16_t> heard = SoxSamples(recorded);
    ASSERT_FALSE(heard.empty());
    EXPECT_GT(bestShare(heard, 1000), 0.8);

    // A tone the host plays is in the file dvsim records.
    const std::string played = path("played.wav");
    ASSERT_EQ(run("sox",
                  {"-n", "-r", "8000", "-c", "1", "-b", "16", played, "synth", "1.0", "sine", "700",
                   "vol", "0.5"},
                  &out),
              0);
    CPlayAudio player;
    player.m_bPhoneLine = true;
    player.m_nWaveOutId = tapi_->GetDeviceID("wave/out");
    ASSERT_GT(player.PlayWave(played), 0);
    platform::clock().waitDispatching(1800);
    const std::string captured = path("captured.wav");
    // By now the 1 s tone is over, so what dvsim writes is audio the line has already carried, not
    // what follows the command.
    ASSERT_EQ(dvsim({"record", captured}, &out), 0) << out;
    const std::vector<std::int16_t> line = SoxSamples(captured);
    ASSERT_FALSE(line.empty());
    EXPECT_GT(bestShare(line, 700), 0.8);

    ASSERT_EQ(dvsim({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("call=CONNECTED"), std::string::npos) << out;
    EXPECT_NE(out.find("open=true"), std::string::npos) << out;

    ASSERT_EQ(dvsim({"hangup"}, &out), 0) << out;
    EXPECT_TRUE(until([&] { return host_.count(kEvDisconnected) == 1; }, 5000));
    EXPECT_EQ(dvsim({"hangup"}, &out), 1) << "no call to hang up";
    // The far end's hangup only disconnects. The call goes idle when the host hangs up as well.
    tapi_->HangUp();
    EXPECT_TRUE(until([&] { return host_.count(kEvCallIdle) >= 1; }, 5000));
}

TEST_F(SimBus, ACallRungWhileTheLineIsClosedRingsOnAndIsAnsweredOnTheRingsTheHostSaw) {
    tapi_->CloseLine();
    ASSERT_FALSE(sim_->lineIsOpen(0));
    std::string out;
    // Eight rings keep the caller on the line through the commands that follow, until reopen()
    // lets the host hear the rest.
    ASSERT_EQ(dvsim({"ring", "Carol", "5552223333", "--rings", "8", "--cadence", "1000"}, &out), 0)
        << out;
    EXPECT_NE(out.find("the call is ringing; the line is not open"), std::string::npos) << out;
    ASSERT_EQ(dvsim({"status"}, &out), 0) << out;
    EXPECT_NE(out.find("call=RINGING"), std::string::npos) << out;
    EXPECT_EQ(dvsim({"ring", "Dave", "5550000000"}, &out), 1) << "one call at a time: " << out;
    EXPECT_EQ(host_.count(kEvRing), 0);

    reopen();
    // The host answers on the second ring it hears, whatever rang before.
    ASSERT_TRUE(until([&] { return host_.count(kEvConnected) == 1; })) << "not answered";
    // Rings given while the line was closed made no event, so the host's count starts with the
    // first it hears.
    EXPECT_EQ(host_.count(kEvRing), 2);
    EXPECT_EQ(host_.callerName, "Carol");
    EXPECT_EQ(host_.callerNumber, "5552223333");
    ASSERT_EQ(dvsim({"hangup"}, &out), 0) << out;
    ASSERT_TRUE(until([&] { return host_.count(kEvDisconnected) == 1; }, 5000));
    // Until the host hangs up too, the next caller rings on unseen, as on a closed line.
    EXPECT_EQ(dvsim({"ring", "Dave", "5550000000", "--rings", "2", "--cadence", "300"}, &out), 0)
        << out;
    EXPECT_NE(out.find("the call is ringing"), std::string::npos) << out;
    // Still the two rings of the first call: the new caller made no event.
    EXPECT_EQ(host_.count(kEvRing), 2);
    tapi_->HangUp();
    ASSERT_TRUE(until([&] { return host_.count(kEvCallIdle) >= 1; }, 5000));
    // The host closes its line after a call.
    ASSERT_TRUE(until([&] { return !sim_->lineIsOpen(0); }, 5000));
    // Each poll runs the tool once. Its exit status is tested too, so a failed query is not taken
    // for a line that has stopped ringing.
    ASSERT_TRUE(until(
        [&] { return dvsim({"status"}, &out) == 0 && out.find("call=RINGING") == std::string::npos; },
        5000))
        << out;

    // A caller whose rings all pass while the line is closed gives up: the line, opened later,
    // gets no call of theirs, and the next caller rings it.
    ASSERT_EQ(dvsim({"ring", "Erin", "5554445555", "--rings", "2", "--cadence", "300"}, &out), 0)
        << out;
    ASSERT_TRUE(until(
        [&] { return dvsim({"status"}, &out) == 0 && out.find("call=RINGING") == std::string::npos; },
        5000))
        << out;
    reopen();
    const int rings = host_.count(kEvRing);
    ASSERT_EQ(dvsim({"ring", "Frank", "5550005555", "--rings", "4", "--cadence", "500"}, &out), 0)
        << out;
    EXPECT_NE(out.find("the call is ringing"), std::string::npos) << out;
    ASSERT_TRUE(until([&] { return host_.count(kEvConnected) == 2; })) << "not answered";
    // Two more than before, because going idle set the count per call back to zero. A leftover
    // ring from Erin would make the sum wrong.
    EXPECT_EQ(host_.count(kEvRing), rings + 2);
    EXPECT_EQ(host_.callerName, "Frank");
}

TEST_F(SimBus, CallsTheHostPlacesAreSeenAndScriptedFromOutside) {
    monitor_.start(
        "gdbus", QStringList{"monitor", "--session", "--dest", busName(), "--object-path", kPath});
    ASSERT_TRUE(monitor_.waitForStarted(5000));
    platform::clock().waitDispatching(300);

    ASSERT_GE(tapi_->PlaceCall("5551234"), 0);
    EXPECT_TRUE(
        until([&] { return monitored().find("Dialed ('5551234',)") != std::string::npos; }, 5000))
        << monitored();
    EXPECT_TRUE(until([&] { return host_.count(kEvConnected) == 1; }, 10000));
    tapi_->HangUp();
    ASSERT_TRUE(until([&] { return host_.count(kEvCallIdle) >= 1; }, 5000));

    reopen();
    std::string out;
    // The outcome has to be set before the call is placed. The first call above had none set and
    // was simply answered.
    ASSERT_EQ(dvsim({"outgoing", "busy"}, &out), 0) << out;
    ASSERT_GE(tapi_->PlaceCall("5559999"), 0);
    EXPECT_TRUE(until([&] { return host_.count(kEvBusy) == 1; }, 10000)) << [&] {
        std::string c;
        for (int code : host_.codes)
            c += std::to_string(code) + " ";
        return c;
    }();
    tapi_->HangUp();
    // Two, because the codes of the first call are still in the list.
    ASSERT_TRUE(until([&] { return host_.count(kEvCallIdle) >= 2; }, 5000));

    reopen();
    ASSERT_EQ(dvsim({"outgoing", "nodialtone"}, &out), 0) << out;
    ASSERT_GE(tapi_->PlaceCall("5558888"), 0);
    EXPECT_TRUE(until([&] { return host_.count(kEvMakeCallFailed) == 1; }, 10000));
}

TEST_F(SimBus, ACallerOfAnotherUserIsRefused) {
    // Every caller now seems to have a user id other than ours, so the refusal can be tested
    // without a second account.
    platform::automation::setCallerUidLookup([](const QDBusConnection&, const QString&) {
        return std::optional<uid_t>(::getuid() + 1);
    });
    std::string out;
    // Sent with gdbus, so that the refusal is seen to come from the service and not from the dvsim
    // tool.
    const std::vector<std::string> offer{
        "call", "--session", "--dest", busName().toStdString(), "--object-path", kPath,
        "--method", "org.pellix.SimModem.Offer", "'Mallory'", "'5550000000'", "2", "[1000]"};
    EXPECT_NE(run("gdbus", offer, &out), 0);
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
    EXPECT_NE(dvsim({"status"}, &out), 0) << out;
    // Leaves time for a ring to arrive, had the offer got through after all.
    platform::clock().waitDispatching(300);
    EXPECT_EQ(host_.count(kEvRing), 0);
    EXPECT_FALSE(sim_->farEnd(0).call());

    // Our own user drives the line.
    platform::automation::setCallerUidLookup({});
    EXPECT_EQ(dvsim({"status"}, &out), 0) << out;
}

// A calling fax machine rings on until it is answered; nobody answering, it hangs up after its
// rings and says so instead of waiting for ever.
TEST_F(SimBus, AFaxNobodyAnswersHangsUpAfterItsRingsAndSaysSo) {
    host_.answerOnRing = 3; // one ring more than the fax machine gives
    const std::string fax = path("page.tif");
    {
        QFile file(QString::fromStdString(fax));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("II*: not read before the call is answered");
    }
    std::string out;
    // The command lasts until the fax machine has hung up, so the ring count can be checked right
    // after it.
    EXPECT_EQ(dvsim({"fax", "send", fax, "Fax", "5550142", "--rings", "2"}, &out), 1) << out;
    EXPECT_NE(out.find("nobody answered after 2 rings; the fax machine hung up"), std::string::npos)
        << out;
    EXPECT_EQ(host_.count(kEvRing), 2) << "the rings reached the line";
    EXPECT_EQ(host_.count(kEvConnected), 0);
    ASSERT_EQ(dvsim({"status"}, &out), 0);
    EXPECT_EQ(out.find("call=OFFERING"), std::string::npos) << out;
    EXPECT_EQ(dvsim({"fax", "send", fax, "--rings", "x"}, &out), 2) << out;
}

TEST_F(SimBus, NoProgramForTheProfileIsAUsageError) {
    std::string out;
    // Uses run() directly, because dvsim() would put this process's own profile in front.
    EXPECT_EQ(run(DVSIM_PATH, {"--profile", "NobodyRunsThis", "status"}, &out), 2);
    EXPECT_NE(out.find("no dovrin runs for profile NobodyRunsThis"), std::string::npos) << out;
    EXPECT_EQ(run(DVSIM_PATH, {}, &out), 2);
    EXPECT_NE(out.find("usage: dvsim"), std::string::npos);
}

} // namespace simbustests
