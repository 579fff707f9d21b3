// The messenger: the level graph's stop rule, the close timer's final pin, the reports with
// their copies for further mailboxes, the message file names, and one whole call from the start
// to SessionClosed on the simulated line's voice devices.

#include "mailbox/mailboxioform.h"
#include "tests/support/testwave.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/notes.h"
#include "foundation/core/registry.h"
#include "foundation/core/tfile.h"
#include "mailbox/caller.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/mailboxnotify.h"
#include "mailbox/tests/mailboxtest.h"
#include "mailbox/timeframes.h"
#include "platform/audio.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"
#include "telephony/testsupport/simline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace messenger_test {

namespace {

// A snapshot taken while the report runs. The messenger changes fields of its call record for the
// length of a copy's report, so reading the record later would give other values.
struct Report {
    MailBoxIOEvent event;
    std::string text;
    std::string file; // the call record's message file during the report
    std::string note; // its log text
    std::string guid; // its mailbox
    std::int64_t at;  // clock ticks
};

// Stands in for the messenger's owner. The form is borrowed and must be set before the first
// report, because onReport() reads the call record through it.
struct Owner {
    std::vector<Report> reports;
    TMailBoxIOForm* form = nullptr;

    int count(MailBoxIOEvent e) const {
        int n = 0;
        for (const Report& r : reports)
            n += r.event == e;
        return n;
    }
};

// The user pointer is the OwnerData given to Setup(). The record's fields are turned into strings
// at once, since the messenger puts its own values back after reporting a copy.
void onReport(MailBoxIOEvent event, const std::string& text, void* user) {
    auto* owner = static_cast<Owner*>(user);
    const RXCALL* call = owner->form->CallRecord();
    owner->reports.push_back({event, text, RXCALL::FieldText(call->MessageFile),
                              RXCALL::FieldText(call->Note), RXCALL::FieldText(call->MailBoxGUID),
                              platform::clock().ticks()});
}

// The sections below alias this class, so gtest lists their tests under separate suite names while
// they share one set-up.
class MessengerTest : public MailboxTest {
protected:
    void SetUp() override {
        MailboxTest::SetUp();
        // The virtual host comes before the simulated line and outlives it: TearDown() resets the
        // line first and the host afterwards.
        host_ = platform::createHost({"virtual"});
        platform::setHost(host_.get());
        line_ = std::make_unique<SimLineCall>();
        line_->connect(clock_);
        platform::makeFolders(homePath("Messages"));
        platform::makeFolders(homePath("Greetings"));
        tree_ = std::make_unique<CMailBoxNodes>();
        tree_->Load(homePath("MailBoxes.xml"));
        main_ = tree_->Items(0);
        special_ = tree_->Items(1);
        form_ = std::make_unique<TMailBoxIOForm>();
        // Set before Setup() hands owner_ to the messenger, so that the first report finds the
        // form.
        owner_.form = form_.get();
        setup_.OwnerData = &owner_;
        setup_.OwnerCallback = &onReport;
        setup_.CallerName = "Ann Smith";
        setup_.CallerNumber = "713-555-1212";
        setup_.LineRecordDevice = line_->waveIn;
        setup_.LinePlayDevice = line_->waveOut;
        setup_.MailboxTree = tree_.get();
        setup_.Notifies = &notifies_;
        setup_.Notes = &notes_;
        form_->Setup(setup_);
        settings_.SetBasePath("SOFTWARE\\Pellix\\Dovrin\\Settings\\");
        settings_.SetSubKey("Default");
        settings_.WriteString("UseSpeech", "0");
    }
    // The form goes first because it was given plain pointers to the tree, the notifies and the
    // notes, and uses the line's devices. The runPending() calls let work still queued after a
    // destruction finish while the host exists.
    void TearDown() override {
        form_.reset();
        clock_.runPending();
        tree_.reset();
        line_.reset();
        clock_.runPending();
        platform::setHost(nullptr);
        host_.reset();
        MailboxTest::TearDown();
    }

    // A buffer of 16-bit samples as the player hands it over.
    static std::vector<std::uint8_t> bytesOf(const std::vector<std::int16_t>& samples) {
        std::vector<std::uint8_t> out;
        for (std::int16_t s : samples) {
            // Low byte first. The cast to an unsigned type keeps sign bits out of the shift: 20000
            // is 0x4E20 and gives 20 4E, and -2 is 0xFFFE and gives FE FF.
            out.push_back(std::uint8_t(std::uint16_t(s) & 0xFF));
            out.push_back(std::uint8_t(std::uint16_t(s) >> 8));
        }
        return out;
    }

    std::unique_ptr<platform::Host> host_;
    std::unique_ptr<SimLineCall> line_;
    std::unique_ptr<CMailBoxNodes> tree_;
    CMailBoxNode* main_ = nullptr;
    CMailBoxNode* special_ = nullptr;
    CMailBoxNotifies notifies_;
    CNotes notes_;
    CRegistry settings_;
    Owner owner_;
    MessengerSetup setup_;
    std::unique_ptr<TMailBoxIOForm> form_;
};

} // namespace

// --- The level graph -----------------------------------------------------------------------------

using MessengerLevelGraph = MessengerTest;

// The graph ends the call on a trace that stays above the threshold line throughout, as a steady
// level does. A sine fails that however loud it is, because it keeps returning to zero. A steady
// negative level is not above the line either, and there is no stop while the player's m_nMaxPeak
// is 0.
TEST_F(MessengerLevelGraph, OnlyATraceWhollyAboveTheThresholdStopsTheCall) {
    const int samples = 1600; // 200 ms at 8000 Hz
    // 500 Hz at 8000 samples a second is 16 samples a cycle, so the buffer holds 100 whole cycles
    // and crosses zero all along its length.
    auto sine = [&](int peak) {
        std::vector<std::int16_t> v(samples);
        for (int i = 0; i < samples; ++i)
            v[i] = std::int16_t(peak * std::sin(2 * M_PI * 500.0 * i / 8000.0));
        return v;
    };
    auto constant = [&](int value) {
        return std::vector<std::int16_t>(samples, std::int16_t(value));
    };
    struct Case {
        const char* name;
        std::vector<std::int16_t> buffer;
        bool peakKnown;
        bool stops;
    } cases[] = {
        {"loud sine", sine(30000), true, false},
        {"quiet sine", sine(1000), true, false},
        {"constant above the line", constant(20000), true, true},
        {"constant below the line", constant(1000), true, false},
        {"constant negative", constant(-20000), true, false},
        {"before the player knows a peak", constant(20000), false, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new messenger for each case, so that StopRequested from an earlier one cannot carry
        // over. It gets no tree or devices, as the buffers are passed straight to OnRecordData().
        form_ = std::make_unique<TMailBoxIOForm>();
        owner_ = {};
        // Assigning {} cleared the form pointer that onReport() dereferences, so it is set again
        // before Setup().
        owner_.form = form_.get();
        MessengerSetup setup;
        setup.OwnerData = &owner_;
        setup.OwnerCallback = &onReport;
        form_->Setup(setup);
        form_->State().LineAudio->SetSilenceThreshold(10);
        form_->State().LineAudio->m_nMaxPeak = c.peakKnown ? 30000 : 0;
        const std::vector<std::uint8_t> bytes = bytesOf(c.buffer);
        // A buffer lasts 200 ms and the clock moves on by the same amount, one second in total.
        // Feeding does not end when a stop is requested, which checks that Stopped is reported
        // once and not per buffer.
        for (int i = 0; i < 5; ++i) {
            form_->OnRecordData(bytes.data(), std::uint32_t(bytes.size()));
            clock_.advance(200);
        }
        EXPECT_EQ(owner_.count(MailBoxIOEvent::Stopped), c.stops ? 1 : 0);
        EXPECT_EQ(form_->State().StopRequested, c.stops);
        // With position 0, rfind() can match only at the start, so a result of 0 means that the
        // text begins with this prefix. The time after it is not checked.
        EXPECT_EQ(form_->RecordTimeText().rfind("Record Time:", 0), 0u);
        // The graph's stop rule works on its own 430 columns.
        EXPECT_EQ(form_->LevelImage().width(), TMailBoxIOForm::kLevelWidth);
    }
}

// --- Close ---------------------------------------------------------------------------------------

using MessengerCloseIn = MessengerTest;

// A close marked final keeps its time. The later calls try to postpone it, cancel it and stop the
// timers, yet the clock reaches 1000 + 3999 = 4999 ms without a report and the close comes at
// 5000.
TEST_F(MessengerCloseIn, AFinalCloseIsNeitherMovedNorCancelled) {
    form_->CloseIn(5000, true);
    clock_.advance(1000);
    form_->CloseIn(240000);
    form_->CloseIn(0);
    form_->StopTimers();
    clock_.advance(3999);
    EXPECT_EQ(owner_.count(MailBoxIOEvent::SessionClosed), 0);
    clock_.advance(1);
    ASSERT_EQ(owner_.count(MailBoxIOEvent::SessionClosed), 1);
    EXPECT_EQ(owner_.reports.back().at, 5000);
    EXPECT_EQ(owner_.reports.back().text, "Closing");
    EXPECT_TRUE(form_->Closed());
}

// Without the final mark the latest request counts: 3000 replaces 1000, so nothing happens by 2000
// ms. A 0 takes the close away altogether, and 500 then arms a new one.
TEST_F(MessengerCloseIn, ALaterRequestMovesOrCancelsAnOpenClose) {
    form_->CloseIn(1000);
    form_->CloseIn(3000);
    clock_.advance(2000);
    EXPECT_EQ(owner_.count(MailBoxIOEvent::SessionClosed), 0);
    form_->CloseIn(0);
    clock_.advance(10000);
    EXPECT_EQ(owner_.count(MailBoxIOEvent::SessionClosed), 0);
    form_->CloseIn(500);
    clock_.advance(500);
    EXPECT_EQ(owner_.count(MailBoxIOEvent::SessionClosed), 1);
}

// The close at 100 ms comes before the first greeting pass, which is due a second after Start().
// The owner still gets MessageTaken and then SessionClosed, and a further minute brings no second
// pair from steps that were pending.
TEST_F(MessengerCloseIn, ACloseBeforeAnyMessageStepStillFinishesTheCallOnce) {
    // After a null record CallRecord() still returns one, and onReport() depends on that because
    // it reads the fields without a check.
    form_->SetCallRecord(nullptr);
    form_->Start();
    form_->CloseIn(100);
    clock_.advance(100);
    ASSERT_EQ(owner_.reports.size(), 2u);
    EXPECT_EQ(owner_.reports[0].event, MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(owner_.reports[0].text, main_->GUID);
    EXPECT_EQ(owner_.reports[1].event, MailBoxIOEvent::SessionClosed);
    clock_.advance(60000);
    EXPECT_EQ(owner_.reports.size(), 2u);
}

// --- Reports -------------------------------------------------------------------------------------

using MessengerReport = MessengerTest;

// The first report is MessageTaken and further mailboxes get MessageCopy. Another mailbox receives
// a copy of the recording whose prefix carries its place in the list: in "own;A1,B2" the own
// mailbox is first, so A1 gets c2- and B2 gets c3-. The own mailbox keeps the original file.
// Repeats are skipped without regard to case, and when the recording does not exist only the own
// mailbox is reported.
TEST_F(MessengerReport, CopyToListGivesOneReportPerMailboxWithItsFile) {
    const std::string other1 = "A1";
    const std::string other2 = "B2";
    struct Case {
        const char* name;
        std::string copyTo; // "own" stands for the mailbox's own GUID
        bool fileExists;
        // expected: event, GUID ("own" for the own one), file prefix ("" the original)
        std::vector<std::tuple<MailBoxIOEvent, std::string, std::string>> expected;
    } cases[] = {
        {"own first, two others",
         "own;A1,B2",
         true,
         {{MailBoxIOEvent::MessageTaken, "own", ""},
          {MailBoxIOEvent::MessageCopy, other1, "c2-"},
          {MailBoxIOEvent::MessageCopy, other2, "c3-"}}},
        {"other only", "A1", true, {{MailBoxIOEvent::MessageTaken, other1, "c1-"}}},
        {"own after other",
         "A1 own",
         true,
         {{MailBoxIOEvent::MessageTaken, other1, "c1-"}, {MailBoxIOEvent::MessageCopy, "own", ""}}},
        {"duplicates skipped",
         "A1;a1;own;OWN",
         true,
         {{MailBoxIOEvent::MessageTaken, other1, "c1-"}, {MailBoxIOEvent::MessageCopy, "own", ""}}},
        {"empty list", "", true, {{MailBoxIOEvent::MessageTaken, "own", ""}}},
        {"no message file", "own;A1", false, {{MailBoxIOEvent::MessageTaken, "own", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner_.reports.clear();
        // Written again in each round, since the case without a message file deletes it.
        const std::string file = makeWave("Messages/msg100.wav", 1);
        if (!c.fileExists) std::remove(file.c_str());
        std::string copyTo = c.copyTo;
        // Repeats until no placeholder is left. This ends because the GUID put in does not contain
        // the placeholder itself, a condition that test GUIDs have to keep.
        for (std::size_t at; (at = copyTo.find("own")) != std::string::npos;)
            copyTo.replace(at, 3, main_->GUID);
        for (std::size_t at; (at = copyTo.find("OWN")) != std::string::npos;)
            copyTo.replace(at, 3, main_->GUID);
        main_->CopyTo = copyTo;
        ASSERT_EQ(form_->GoToMailbox(main_->GUID), main_);
        form_->SetCallRecord(nullptr);
        // The record is filled by hand as if a recording had just ended, so the reports can be
        // checked without audio.
        RXCALL::SetField(form_->CallRecord()->MessageFile, file);
        RXCALL::SetField(form_->CallRecord()->Note, "left a message");
        RXCALL::SetField(form_->CallRecord()->MailBoxGUID, main_->GUID);
        form_->ReportEvent(MailBoxIOEvent::MessageTaken, "");

        ASSERT_EQ(owner_.reports.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto& [event, guid, prefix] = c.expected[i];
            const Report& r = owner_.reports[i];
            EXPECT_EQ(r.event, event) << i;
            EXPECT_EQ(r.text, guid == "own" ? main_->GUID : guid) << i;
            const std::string expectedFile =
                prefix.empty() ? file : homePath("Messages/" + prefix + "msg100.wav");
            EXPECT_EQ(r.file, expectedFile) << i;
            // A copy's log text names the mailbox it came from, while the original keeps its own
            // text.
            EXPECT_EQ(r.note, prefix.empty() ? "left a message" : "copied from Main Mailbox") << i;
            EXPECT_EQ(r.guid, r.text) << i;
            if (!prefix.empty()) {
                EXPECT_TRUE(CTFile::FileExists(expectedFile)) << i;
            }
        }
        // The messenger's record names the recording again afterwards.
        EXPECT_EQ(RXCALL::FieldText(form_->CallRecord()->MessageFile), file);
        // Copies are removed so that a leftover c1- file cannot satisfy the existence check of a
        // later case.
        for (const char* p : {"c1-", "c2-", "c3-"})
            std::remove(homePath(std::string("Messages/") + p + "msg100.wav").c_str());
    }
}

// ListenOnly swallows the MessageTaken report. kMbKeepOnlyWithMessage turns it into DropRecord
// when the record's file does not exist, as with none.wav, which the test does not create.
// ForceFax passes with its text unchanged although that flag is still set.
TEST_F(MessengerReport, ListenOnlyAndKeepOnlyWithMessage) {
    ASSERT_EQ(form_->GoToMailbox(main_->GUID), main_);
    form_->SetCallRecord(nullptr);
    setup_.ListenOnly = true;
    form_->Setup(setup_);
    form_->ReportEvent(MailBoxIOEvent::MessageTaken, "");
    EXPECT_TRUE(owner_.reports.empty());

    setup_.ListenOnly = false;
    form_->Setup(setup_);
    main_->OtherFlags |= kMbKeepOnlyWithMessage;
    RXCALL::SetField(form_->CallRecord()->MessageFile, homePath("Messages/none.wav"));
    form_->ReportEvent(MailBoxIOEvent::MessageTaken, "");
    ASSERT_EQ(owner_.reports.size(), 1u);
    EXPECT_EQ(owner_.reports[0].event, MailBoxIOEvent::DropRecord);
    EXPECT_EQ(form_->StatusText(), "No message removing from list");

    // Other events go through as they are.
    form_->ReportEvent(MailBoxIOEvent::ForceFax, "x");
    ASSERT_EQ(owner_.reports.size(), 2u);
    EXPECT_EQ(owner_.reports[1].event, MailBoxIOEvent::ForceFax);
    EXPECT_EQ(owner_.reports[1].text, "x");
}

// --- Message files -------------------------------------------------------------------------------

using MessengerMessageFile = MessengerTest;

TEST_F(MessengerMessageFile, ANameTakenInTheSameSecondIsNotReused) {
    platform::makeFolders(homePath("Messages"));
    // Built from the clock's seconds, as the messenger builds its own name. Simulated time stands
    // still between here and the recording, so both want the same name and the later one has to
    // add a 1 before the extension.
    const std::string base = platform::safeFormat("Messages/msg%ld", long(clock_.unixTime()));
    // Two seconds long. Its size is compared at the end, because a recording that reused the file
    // would have changed it.
    const std::string taken = makeWave(base + ".wav", 2);
    const std::int64_t before = CTFile::FileSize(taken);
    form_->Start();
    ASSERT_TRUE(form_->RecordMessage("", 10, true));
    EXPECT_EQ(RXCALL::FieldText(form_->CallRecord()->MessageFile), homePath(base + "1.wav"));
    EXPECT_TRUE(form_->State().LineAudio->IsRecording());
    form_->StopAudio();
    EXPECT_EQ(CTFile::FileSize(taken), before) << "the other recording is untouched";
}

TEST_F(MessengerMessageFile, APathTheRecordCannotHoldIsRefusedNotCut) {
    // A data folder so long that "Messages/msg<seconds>.wav" in it is four bytes too long for the
    // record: cut, the path would name the file without its ".wav".
    const std::string name = platform::safeFormat("msg%ld", long(clock_.unixTime()));
    const std::size_t field = sizeof(RXCALL::MessageFile) - 1;
    // The folder gets what "/Messages/" (10 characters) and the name leave over, so the three
    // together fill the field up to the last character before the NUL.
    const std::size_t folderLength = field - std::string("/Messages/").size() - name.size();
    std::string folder = home();
    while (folder.size() < folderLength) {
        // Split into parts of at most 200 characters because file systems limit a single name,
        // commonly to 255 bytes. The 1 taken off is for the slash: with 351 characters to go, the
        // first round adds 201 and the second 150.
        const std::size_t part = std::min<std::size_t>(200, folderLength - folder.size() - 1);
        folder += "/" + std::string(std::max<std::size_t>(part, 1), 'd');
    }
    ASSERT_EQ(folder.size(), folderLength);
    const std::string other = folder + "/Messages/" + name;
    ASSERT_TRUE(platform::makeFolders(folder + "/Messages"));
    // A decoy placed exactly where a cut path would point, so a recording or deletion through such
    // a path would show in its content.
    writeFileText(other, "another file");

    // The data folder is that long folder; the prompt table comes along.
    writeFileText(folder + "/dovrinpro.ini", readFileText(homePath("dovrinpro.ini")));
    // Changed before Start(), because the program folder checked right after it has to be the long
    // one for the length test to mean anything.
    setEnv("DOVRIN_HOME", folder);
    form_->Start();
    ASSERT_EQ(form_->State().ProgramFolder, folder + "/");
    form_->RecordMessage("", 10, true);
    EXPECT_EQ(RXCALL::FieldText(form_->CallRecord()->MessageFile), "");
    EXPECT_FALSE(form_->State().LineAudio->IsRecording());
    EXPECT_NE(form_->StatusText().find("too long for the call record"), std::string::npos)
        << form_->StatusText();
    EXPECT_FALSE(CTFile::FileExists(other + ".wav")) << "no file is left for the refused path";

    // Deleting the call's message later leaves the other file alone.
    CCaller().DeleteMessageFile(form_->CallRecord());
    EXPECT_EQ(readFileText(other), "another file");
    form_->StopAudio();

    // A recording that fits, whose copy for another mailbox ("c1-" in front) would not: the copy
    // is not made and its report names no file.
    const std::string fits = folder + "/Messages/msg10000.wav";
    // The name used above has 13 characters, "msg" and ten digits, and msg10000.wav has 12, so
    // this path is one short of the limit. The prefix "c1-" adds 3 and would pass the limit by
    // two.
    ASSERT_EQ(fits.size(), field - 1);
    writeFileText(fits, "the message");
    main_->CopyTo = "A1";
    ASSERT_EQ(form_->State().Mailbox, main_);
    ASSERT_TRUE(RXCALL::SetPath(form_->CallRecord()->MessageFile, fits));
    owner_.reports.clear();
    form_->ReportEvent(MailBoxIOEvent::MessageTaken, "");
    ASSERT_EQ(owner_.reports.size(), 1u);
    EXPECT_EQ(owner_.reports[0].text, "A1");
    EXPECT_EQ(owner_.reports[0].file, "");
    EXPECT_FALSE(CTFile::FileExists(folder + "/Messages/c1-msg10000.wav"));
    EXPECT_EQ(RXCALL::FieldText(form_->CallRecord()->MessageFile), fits);
}

// --- Start ---------------------------------------------------------------------------------------

using MessengerStart = MessengerTest;

// Index and seconds differ by 5, so 8 s is index 3 and the last index, 10, is 15 s. The player
// gets the stored seconds unclamped, 2 or 20, while the box shows its nearest end. Sensitivity is
// different: 30 is raised to 50 for the player as well, which gives the threshold 100 - 50 = 50.
TEST_F(MessengerStart, SilenceControlsShowTheSettingsWithoutMarkingAnAdjustment) {
    struct Case {
        const char* silence;
        const char* sensitivity;
        int shownIndex; // item "5" is 0
        int playerSeconds;
        int shownPosition;
    } cases[] = {
        {"8", "90", 3, 8, 90},
        {"20", "70", 10, 20, 70}, // out of the box's range: shown clamped, the player keeps 20
        {"2", "30", 0, 2, 50},
    };
    // A fresh messenger on the fixture's tree, started.
    auto startMessenger = [this] {
        // Start() brings the stored settings into the controls, so a case writes them before
        // calling this. The form is new each time, so AdjustingSilence starts out clear.
        form_ = std::make_unique<TMailBoxIOForm>();
        MessengerSetup setup;
        setup.MailboxTree = tree_.get();
        form_->Setup(setup);
        form_->SetCallRecord(nullptr);
        form_->Start();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silence);
        settings_.WriteString("Silence", c.silence);
        settings_.WriteString("Sensitivity3", c.sensitivity);
        startMessenger();
        EXPECT_FALSE(form_->State().AdjustingSilence);
        EXPECT_EQ(form_->SilenceTimeoutIndex(), c.shownIndex);
        EXPECT_EQ(form_->State().LineAudio->m_nSilenceSeconds, c.playerSeconds);
        EXPECT_EQ(form_->SensitivityPosition(), c.shownPosition);
        EXPECT_EQ(form_->State().LineAudio->m_nThreshold, 100 - c.shownPosition);
    }
    // A move through a control's handler counts as the user's adjustment, unlike the values that
    // Start() puts there. Position 60 gives the threshold 100 - 60 = 40.
    form_->SensitivityTrackBarChange(60);
    EXPECT_TRUE(form_->State().AdjustingSilence);
    EXPECT_EQ(form_->State().LineAudio->m_nThreshold, 40);
    // A messenger of its own for the other control.
    startMessenger();
    ASSERT_FALSE(form_->State().AdjustingSilence);
    // Index 7 stands for 5 + 7 = 12 seconds.
    form_->SilenceTimoutComboBoxChange(7);
    EXPECT_TRUE(form_->State().AdjustingSilence);
    EXPECT_EQ(form_->State().LineAudio->m_nSilenceSeconds, 12);
}

// --- A whole call --------------------------------------------------------------------------------

using MessengerCall = MessengerTest;

TEST_F(MessengerCall, GreetingBeepRecordingSilenceMessageTakenClose) {
    main_->Greeting = makeWave("Greetings/test.wav", 1);
    main_->GreetingFlags = kGreetWaitForInput; // greets again unless the owner asks to record
    main_->RecordWait = 1;
    main_->CopyTo = "";
    const std::int32_t savedFlags = main_->GreetingFlags;
    // RecordChoice overrides how this call treats the greeting. The comparison with savedFlags at
    // the end shows that the mailbox's own GreetingFlags come out unchanged.
    setup_.RecordChoice = 1; // the owner's choice holds for this call only
    form_->Setup(setup_);
    form_->SetNotify(true);
    form_->SetCallRecord(nullptr);
    form_->Start();
    EXPECT_EQ(form_->Caption(), "Messenger: Main Mailbox");
    EXPECT_FALSE(form_->State().AdjustingSilence);
    EXPECT_EQ(form_->SilenceTimeoutIndex(), 3);

    // Greeting after 1 s (1 s long), record timer 1 s + 1 s after its end, then the beep.
    clock_.advance(3500);
    // The record timer is due at 1 + 1 + 2 = 4 s, so the voice starts at 3.5 s, before the
    // recording opens.
    line_->far().sendTone(400, 3000, 20000);
    clock_.advance(3000);
    EXPECT_TRUE(form_->State().LineAudio->IsRecording());
    EXPECT_TRUE(form_->LevelImageVisible());
    const std::string file = RXCALL::FieldText(form_->CallRecord()->MessageFile);
    EXPECT_EQ(file.rfind(homePath("Messages/msg"), 0), 0u) << file;

    // Eight seconds of silence end the recording; the message is taken, the call closes 1 s on.
    clock_.advance(20000);
    // A fatal check, because the lines after it index the reports.
    ASSERT_GE(owner_.reports.size(), 2u);
    EXPECT_EQ(owner_.reports[0].event, MailBoxIOEvent::MessageTaken);
    EXPECT_EQ(owner_.reports[0].text, main_->GUID);
    EXPECT_EQ(owner_.reports[0].file, file);
    EXPECT_EQ(owner_.reports.back().event, MailBoxIOEvent::SessionClosed);
    EXPECT_EQ(owner_.count(MailBoxIOEvent::MessageTaken), 1);
    EXPECT_GE(owner_.reports.back().at - owner_.reports[0].at, 1000);
    EXPECT_TRUE(form_->Closed());
    EXPECT_TRUE(form_->CallRecord()->ResultFlags & kRxMessageTaken);
    EXPECT_TRUE(CTFile::FileExists(file));
    // The caller's voice, and one second of the silence after it.
    const auto samples = SoxSamples(file);
    std::size_t lastLoud = 0;
    // Finds the last sample louder than 2000, which marks the end of the voice. An index of at
    // least 8000 means that a full second at 8000 samples a second went by before it.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 2000) lastLoud = i;
    EXPECT_GE(lastLoud, 8000u) << "the voice was recorded";
    // Of the eight seconds of silence that ended the recording, one stays in the file. The
    // tolerance of 0.01 s is 80 samples.
    EXPECT_NEAR(double(samples.size() - lastLoud) / 8000, 1.0, 0.01);
    EXPECT_EQ(main_->GreetingFlags, savedFlags);
    // One greeting and one recording reach the automation clients, each once.
    std::vector<std::string> events;
    // NewMessage events are left out, so the comparison fixes the number and order of the
    // remaining ones without depending on them.
    for (const std::string& e : seams_->events)
        if (e.rfind("NewMessage", 0) != 0) events.push_back(e);
    EXPECT_EQ(events, (std::vector<std::string>{"GreetingStart", "GreetingDone", "RecordDone"}));
}

// Stop() during a recording has to finish it and not discard it: the file stays, MessageTaken is
// reported and the session closes. The ten seconds that follow must not bring a second
// MessageTaken or RecordDone.
TEST_F(MessengerCall, HangUpWhileRecordingKeepsTheMessage) {
    // With no greeting, no wait and no beep the recording opens soon after the first pass, so 1200
    // ms is enough to be inside it.
    main_->Greeting = "";
    main_->GreetingFlags = kGreetTakeMessage;
    main_->RecordWait = 0;
    main_->OtherFlags |= kMbNoBeepAfterGreeting;
    form_->SetCallRecord(nullptr);
    form_->Start();
    clock_.advance(1200); // greeting pass at 1 s, record timer 100 ms later
    ASSERT_TRUE(form_->State().LineAudio->IsRecording());
    line_->far().sendTone(400, 4000, 20000);
    clock_.advance(3000);
    form_->Stop();
    clock_.advance(10000);
    EXPECT_EQ(owner_.count(MailBoxIOEvent::MessageTaken), 1);
    ASSERT_FALSE(owner_.reports.empty());
    EXPECT_EQ(owner_.reports.back().event, MailBoxIOEvent::SessionClosed);
    EXPECT_TRUE(CTFile::FileExists(owner_.reports[0].file));
    EXPECT_EQ(std::count(seams_->events.begin(), seams_->events.end(), "RecordDone"), 1);
}

TEST_F(MessengerCall, SilentCallerHearsTwoGreetingsThenGoodbyeAndCloseFiveSecondsLater) {
    main_->Greeting = makeWave("Greetings/test.wav", 1);
    main_->GreetingFlags = kGreetWaitForInput;
    // One second is added to this wait, which makes the 3 s in the pass times checked below.
    main_->RecordWait = 2;
    form_->SetCallRecord(nullptr);
    form_->Start();
    std::int64_t pass3 = -1;
    // Moves in steps of 100 ms and gives up after 400 of them, or 40 s, so a messenger that does
    // not close fails the assertion after the loop and cannot hang the test.
    for (int i = 0; i < 400 && !form_->Closed(); ++i) {
        clock_.advance(100);
        if (pass3 < 0 && form_->State().Ending) pass3 = clock_.ticks();
    }
    ASSERT_TRUE(form_->Closed());
    EXPECT_EQ(form_->State().GreetingPasses, 3);
    ASSERT_FALSE(owner_.reports.empty());
    EXPECT_EQ(owner_.reports.back().event, MailBoxIOEvent::SessionClosed);
    // Passes at 1 s, 1 + 1 + 3 s and 5 + 1 + 3 s; the close 5 s after the third.
    EXPECT_EQ(owner_.reports.back().at, 9000 + 5000);
    // The caller left no message, yet MessageTaken still arrives once. The event alone is
    // therefore no proof that a recording exists.
    EXPECT_EQ(owner_.count(MailBoxIOEvent::MessageTaken), 1);
}

TEST_F(MessengerCall, NoActiveMailboxTellsTheCallerAndCloses) {
    // Inactive: only a date range in the past.
    CTimeFrameItems past;
    CTimeFrameItem* item = past.Add();
    item->Kind = CTimeFrame::kDateRange;
    item->Range.Start = TDateTime::EncodeDateTime(2020, 1, 4, 0, 0, 0);
    item->Range.End = TDateTime::EncodeDateTime(2020, 1, 4, 23, 0, 0);
    // Both mailboxes that the fixture uses are switched off, so the messenger cannot fall back
    // from the special one to the main one. The assertion confirms this before the call starts.
    for (CMailBoxNode* m : {main_, special_}) {
        m->ActiveTime = "";
        m->ActiveTimes = past.GetText();
        ASSERT_FALSE(m->IsActiveNow());
    }
    setup_.StartMailboxGUID = special_->GUID;
    form_->Setup(setup_);
    form_->SetCallRecord(nullptr);
    form_->Start(); // says that the mailbox is not active and that the call ends
    // Read after Start(), which may use up simulated time for its announcement. The close must
    // come within 10 s of this moment and not before 10 s on the clock, so if Start() takes no
    // time the two bounds meet at exactly 10 s.
    const std::int64_t told = clock_.ticks();
    EXPECT_EQ(form_->Caption(), "Messenger: No active mailbox");
    clock_.advance(30000);
    ASSERT_FALSE(owner_.reports.empty());
    EXPECT_EQ(owner_.reports.back().event, MailBoxIOEvent::SessionClosed);
    EXPECT_LE(owner_.reports.back().at, told + 10000);
    EXPECT_GE(owner_.reports.back().at, 10000);
}

} // namespace messenger_test
