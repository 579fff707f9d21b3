// The announcement queue on the manual clock with a player that records what it is asked to
// play and ends a playback only when the test says so.

#include "telephony/playorsayque.h"

#include "telephony/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by every player the queue makes during one test.
struct PlayerScript {
    // One request to play. It is stored before the fake decides on success, so refused attempts
    // appear here too.
    struct Play {
        std::string pos;
        std::int64_t at; // seconds since 1970
    };
    std::vector<Play> plays;
    // Counts of players constructed and destroyed. They live here, not in the player, because the
    // queue may drop a player and make another within one test.
    int made = 0;
    int destroyed = 0;
    int stops = 0; // of a playback
    bool busy = false;
    // Makes PlayPreset return 0 after it has recorded the attempt; busy then stays as it was.
    bool fail = false;
    std::function<void()> duringPlay; // runs inside PlayPreset, as a modal wait would
    // The hooks the queue gave to the current player, kept here so that a test can fire them
    // itself. They are empty once that player is destroyed.
    std::function<void(int)> done;
    std::function<void(int, int)> speech;

    std::vector<std::string> played() const {
        std::vector<std::string> r;
        for (const auto& p : plays)
            r.push_back(p.pos);
        return r;
    }
    // The playback ends as the real player reports it.
    void finish() {
        // The flag drops before the report, so a queue that asks IsBusy from inside the callback
        // finds the player idle.
        busy = false;
        // The callback may lead to the player's destruction, which clears `done`. Calling through
        // a copy keeps the running function alive until it returns.
        if (auto d = done) d(1);
    }
};

// Holds nothing but a reference to the script, so what it recorded can still be read after the
// queue has destroyed it.
class FakePlayer final : public CPlayOrSayPlayer {
public:
    explicit FakePlayer(PlayerScript& s) : s_(s) { ++s_.made; }
    ~FakePlayer() override {
        ++s_.destroyed;
        // With the hooks gone, a finish() after the player's destruction reports to nobody instead
        // of calling into a player that no longer exists.
        s_.done = nullptr;
        s_.speech = nullptr;
    }
    void SetProfile(const std::string&) override {}
    void SetDevice(int) override {}
    void UseSpeech(TSAPIX*) override {}
    void SetRepeat(int) override {}
    void SetDoneCallback(std::function<void(int)> done) override { s_.done = std::move(done); }
    void SetSpeechCallback(std::function<void(int, int)> speech) override {
        s_.speech = std::move(speech);
    }
    void LoadSpeech() override {}
    bool IsBusy() override { return s_.busy; }
    std::int32_t PlayPreset(const CAudioPreset& sound) override {
        s_.plays.push_back({sound.POS, platform::clock().unixTime()});
        // Still before busy is set and before the return value exists: whatever runs here meets a
        // queue that is in the middle of starting an item.
        if (s_.duringPlay) s_.duringPlay();
        if (s_.fail) return 0;
        s_.busy = true;
        return 1000;
    }
    // Like the real player, a stop reports the end to whoever is still hooked.
    void Stop() override {
        // Stopping an idle player is neither counted nor reported, so `stops` tells how many
        // playbacks were really cut off.
        if (!s_.busy) return;
        ++s_.stops;
        s_.busy = false;
        if (s_.done) s_.done(1);
    }

private:
    // Not owned. The script is a member of the fixture and must outlive every player made on it.
    PlayerScript& s_;
};

} // namespace

class PlayOrSayQue : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        // The factory is in place before the queue exists, so no real player can be made. Each
        // player it makes writes to the same player_, which lets the counts run across
        // replacements.
        hooks_.set(&TelephonyHooks::playOrSayPlayer,
                   [this] { return std::make_unique<FakePlayer>(player_); });
        que_ = PlayOrSayInit("Default", -1, nullptr);
        t0_ = clock_.unixTime();
    }
    void TearDown() override {
        // The queue goes while player_ and hooks_ still exist, since a dying player writes to the
        // script. WithoutAQueueNothingIsKept has already shut the queue down by now, so a second
        // call has to be harmless.
        PlayOrSayShutdown();
        DovrinTest::TearDown();
    }

    // A reminder as the mailbox window makes one.
    PlayOrSayItemPtr reminder(const std::string& pos, int min = 0, int cyl = 0) {
        // NewItem also puts the item in the queue: most callers drop the returned pointer and the
        // item plays all the same.
        PlayOrSayItemPtr item = que_->NewItem();
        item->m_Key = "mailbox-" + pos;
        // Due at once, so the next tick may start it.
        item->m_tDue = clock_.unixTime();
        item->m_Sound.POS = pos;
        // MIN is the number of minutes between plays and CYL the number of plays. With MIN 5, a
        // CYL of 3 leaves after the third play, while a CYL of 0 goes on repeating.
        item->m_Sound.MIN = min;
        item->m_Sound.CYL = cyl;
        return item;
    }
    // Moves the manual clock, which runs the queue's ticks on the way. No real time passes.
    void seconds(int n) { clock_.advance(std::int64_t(n) * 1000); }
    int beeps() const { return hooks_.count(TelephonyEvent::DuplicateAnnouncement); }

    ScopedTelephonyHooks hooks_;
    CPlayOrSayQue* que_ = nullptr;
    PlayerScript player_;
    // An alias into hooks_, so it has to be declared after it.
    std::vector<std::string>& opened_ = hooks_.opened;
    std::int64_t t0_ = 0;
};

TEST_F(PlayOrSayQue, ImmediateAnnouncementInterruptsAReminderWhichPlaysAgainAfterIt) {
    reminder("You have new messages");
    seconds(1);
    ASSERT_EQ(player_.played(), std::vector<std::string>{"You have new messages"});

    ASSERT_EQ(PlayOrSayAnnounce("Line one\r\nline two"), 1);
    // The stop happens inside the announce call itself; no tick has run since.
    EXPECT_EQ(player_.stops, 1);
    EXPECT_EQ(que_->Current(), nullptr);
    // The reminder keeps its place under a new kind and is not in progress, which is what lets a
    // later tick start it afresh.
    EXPECT_EQ(que_->Item(0)->m_nKind, CPlayOrSayItem::kInterrupted);
    EXPECT_FALSE(que_->Item(0)->InProgress());

    seconds(1);
    seconds(1);
    player_.finish();
    seconds(1);
    player_.finish();
    // The text keeps its line breaks through the copy.
    EXPECT_EQ(player_.played(),
              (std::vector<std::string>{"You have new messages", "Line one\r\nline two",
                                        "You have new messages"}));
    // Both were one-time items, so each left after its finished play; the interrupted play did not
    // count as one.
    EXPECT_EQ(que_->Count(), 0);
}

TEST_F(PlayOrSayQue, RepeatingReminderPlaysMinutesApartAndLeavesAfterItsCycles) {
    struct Case {
        int cyl;
        // The loop covers 4 * 300 + 30 = 1230 seconds. Starting at second 1 with gaps of at most
        // 302, the fifth play comes by 1 + 4 * 302 = 1209, and a sixth cannot fit.
        int plays;
        int left;
    } cases[] = {{3, 3, 0}, {0, 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cyl);
        player_.plays.clear();
        que_->Clear();
        reminder("Reminder", 5, c.cyl);
        for (int s = 0; s < 4 * 5 * 60 + 30; ++s) {
            seconds(1);
            // Ends each play in the second it began, so the gaps measured below are the interval
            // and not the length of the sound.
            if (player_.busy) player_.finish();
        }
        ASSERT_EQ(int(player_.plays.size()), c.plays);
        for (std::size_t i = 1; i < player_.plays.size(); ++i) {
            const std::int64_t gap = player_.plays[i].at - player_.plays[i - 1].at;
            // The next play is set by the tick after the end and started by a later tick, so the
            // interval may run a second or two over 300 but never under.
            EXPECT_GE(gap, 300);
            EXPECT_LE(gap, 302);
        }
        EXPECT_EQ(que_->Count(), c.left);
    }
}

TEST_F(PlayOrSayQue, PurgeRemovesExpiredUnusedAndFailingItems) {
    struct Case {
        const char* name;
        std::function<void()> make;
        // How often PlayPreset may be called. Items that expired or have no POS must go without
        // reaching the player; a failing one goes after its third try.
        std::size_t attempts;
    } cases[] = {
        {"expired while paused",
         [&] {
             PlayOrSayAnnounce("Call me", 0, 60);
             PlayOrSayEnable(false);
             // One second more than the lifetime of 60 given above. The clock runs on while the
             // queue is paused, so the item has expired by the time it is enabled.
             seconds(61);
             PlayOrSayEnable(true);
         },
         0},
        {"no POS", [&] { PlayOrSayAnnounce("VOL=50\r\nUSE=1"); }, 0},
        {"three failures",
         [&] {
             // Nothing sets this back, so this case has to stay the last in the table.
             player_.fail = true;
             reminder("Broken");
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player_.plays.clear();
        c.make();
        // Leaves time for more than three ticks, so a fourth attempt would show in the count.
        seconds(10);
        EXPECT_EQ(player_.plays.size(), c.attempts);
        EXPECT_EQ(que_->Count(), 0);
    }
}

TEST_F(PlayOrSayQue, SameTextInAnotherCaseBeepsOnce) {
    reminder("Hello There");
    reminder("hello THERE");
    reminder("Something else");
    seconds(1);
    EXPECT_EQ(beeps(), 1);
    // The event carries the spelling of the item that came first.
    EXPECT_EQ(hooks_.events.back().texts, std::vector<std::string>{"Hello There"});
    player_.finish();
    seconds(1);
    EXPECT_EQ(beeps(), 1);
    // Three items gave two plays: one greeting and \"Something else\". The duplicate was dropped
    // and not merely delayed.
    EXPECT_EQ(player_.plays.size(), 2u);
}

TEST_F(PlayOrSayQue, TickWhileSpeakingChangesNothing) {
    PlayOrSayItemPtr first = reminder("First");
    seconds(1);
    reminder("Second");
    seconds(5);
    // A direct call, on top of the five timer ticks, shows that Tick itself reports false while an
    // item is playing.
    EXPECT_FALSE(que_->Tick());
    EXPECT_EQ(player_.played(), std::vector<std::string>{"First"});
    EXPECT_EQ(que_->Current(), first);
    EXPECT_EQ(que_->Count(), 2);

    // Ticks that returned early left the queue able to tick again.
    player_.finish();
    seconds(1);
    EXPECT_EQ(player_.played(), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(PlayOrSayQue, IdlePlayerGoesAtTheFirstTickPastThirtySeconds) {
    reminder("Reminder", 5);
    seconds(1); // t0 + 1: plays
    player_.finish();
    seconds(1); // t0 + 2: next play 5 minutes ahead; the idle wait begins
    // The wait of 30 seconds counts from the tick that found nothing to play: 2 + 30 = 32.
    EXPECT_EQ(que_->IdleDeadline(), t0_ + 32);
    seconds(30); // t0 + 32
    // At the deadline itself the player is still there; only a tick later than it lets the player
    // go.
    EXPECT_NE(que_->Player(), nullptr);
    seconds(1); // t0 + 33
    EXPECT_EQ(que_->Player(), nullptr);
    EXPECT_EQ(player_.destroyed, 1);

    // The next play makes a new one.
    seconds(300);
    EXPECT_EQ(player_.plays.size(), 2u);
    EXPECT_EQ(player_.made, 2);
}

TEST_F(PlayOrSayQue, RemovingThePlayingItemIsClean) {
    {
        SCOPED_TRACE("by index: stopped, then freed");
        // A weak pointer does not keep the item alive, so expired() tells when the queue has let
        // go of its last reference.
        std::weak_ptr<CPlayOrSayItem> item = reminder("By index");
        seconds(1);
        ASSERT_TRUE(player_.busy);
        EXPECT_EQ(que_->RemoveAt(0), 0);
        EXPECT_EQ(player_.stops, 1);
        EXPECT_EQ(que_->Current(), nullptr);
        EXPECT_TRUE(item.expired());
    }
    {
        SCOPED_TRACE("by key: plays to its end, then freed");
        std::weak_ptr<CPlayOrSayItem> item = reminder("By key");
        reminder("Other");
        seconds(1);
        ASSERT_TRUE(player_.busy);
        EXPECT_EQ(que_->RemoveByKey("mailbox-By key"), 1);
        // Still the one stop from the block above: removal by key leaves the playback running.
        EXPECT_EQ(player_.stops, 1);
        // The item is off the list but held until the player reports its end, because the
        // callbacks still refer to it.
        EXPECT_FALSE(item.expired());
        player_.finish();
        EXPECT_TRUE(item.expired());
        EXPECT_EQ(que_->Count(), 1);
        // The end report frees the item but starts nothing; \"Other\" waits for the next tick.
        EXPECT_EQ(que_->Current(), nullptr);
    }
}

TEST_F(PlayOrSayQue, StartKeepsThePauseTheOwnerChoseMeanwhile) {
    reminder("First");
    // The pause arrives while the queue is inside PlayPreset, which then still returns success.
    // The queue must not turn itself or its timer on again when that call comes back.
    player_.duringPlay = [] { PlayOrSayEnable(false); };
    seconds(1);
    EXPECT_FALSE(que_->Enabled());
    EXPECT_FALSE(que_->TimerRunning());
    // The owner's pause stopped the item; it is startable again and counts no failure.
    ASSERT_EQ(que_->Count(), 1);
    EXPECT_FALSE(que_->Item(0)->InProgress());
    // A pause is not a failure. If it counted, three pauses would purge a healthy item.
    EXPECT_EQ(que_->Item(0)->m_nFailures, 0);

    // Otherwise the second start would pause the queue again.
    player_.duringPlay = nullptr;
    PlayOrSayEnable(true);
    seconds(1);
    EXPECT_TRUE(que_->Enabled());
    EXPECT_EQ(player_.plays.size(), 2u);
}

TEST_F(PlayOrSayQue, AnItemCutOffMidPlayPlaysAgain) {
    {
        SCOPED_TRACE("a repeating reminder whose speech had ended once, interrupted");
        reminder("Repeat", 5);
        seconds(1);
        // Event 2 marks the item as done. That mark belongs to this play only: if it survived into
        // the second one, the interruption below would be taken for a completed play.
        player_.speech(2, 0);
        player_.finish();
        // The interval of 300 seconds and a tick to start the play.
        seconds(301);
        ASSERT_EQ(player_.plays.size(), 2u);
        PlayOrSayAnnounce("Now");
        seconds(1);
        player_.finish();
        seconds(1);
        EXPECT_EQ(player_.played(),
                  (std::vector<std::string>{"Repeat", "Repeat", "Now", "Repeat"}));
        player_.finish();
        // The repeating item would otherwise stay and play among the items of the next block.
        que_->Clear();
    }
    {
        SCOPED_TRACE("the speech object handed over mid-play");
        player_.plays.clear();
        reminder("Handed over");
        seconds(1);
        // Giving the speech object away costs the queue its player in mid-play, and no end report
        // will come. The item has to become startable without one.
        que_->SetSpeech(nullptr);
        EXPECT_EQ(que_->Player(), nullptr);
        seconds(1);
        EXPECT_EQ(player_.played(), (std::vector<std::string>{"Handed over", "Handed over"}));
    }
}

TEST_F(PlayOrSayQue, AnItemWhoseSpeechEndedBeforeAPauseHasPlayed) {
    // The pause cuts off the player's end report; the item must not stay in progress for ever.
    {
        SCOPED_TRACE("a one-time announcement leaves");
        reminder("Once");
        seconds(1);
        ASSERT_EQ(player_.played(), std::vector<std::string>{"Once"});
        // The speech is over but the player has not reported its end; the pause falls between the
        // two.
        player_.speech(2, 0);
        que_->Enable(false);
        que_->Enable(true);
        // Time enough for a replay, which would show if the item were treated as cut off.
        seconds(2);
        EXPECT_EQ(que_->Count(), 0);
        EXPECT_EQ(player_.played(), std::vector<std::string>{"Once"});
    }
    {
        SCOPED_TRACE("a repeating reminder comes again after its interval");
        player_.plays.clear();
        reminder("Repeat", 5);
        seconds(1);
        player_.speech(2, 0);
        que_->Enable(false);
        que_->Enable(true);
        seconds(2);
        ASSERT_EQ(que_->Count(), 1);
        EXPECT_FALSE(que_->Item(0)->InProgress());
        EXPECT_EQ(player_.played(), std::vector<std::string>{"Repeat"});
        // The interval counts from the play that was paused, so these 300 seconds on top of the
        // two above reach the second play.
        seconds(300);
        EXPECT_EQ(player_.played(), (std::vector<std::string>{"Repeat", "Repeat"}));
    }
}

TEST_F(PlayOrSayQue, SpeechEventsReachTheItemCallback) {
    std::vector<std::pair<std::int32_t, int>> heard;
    PlayOrSayAnnounce(
        "Hello", 0, 0,
        [&](std::int32_t user, int event, int, CPlayOrSayItem*) {
            heard.emplace_back(user, event);
            // An exception from the owner must not get out of the queue: the second event still
            // arrives and the item is still marked done.
            throw std::runtime_error("owner fault");
        },
        42);
    seconds(2);
    // Calling an empty std::function would throw, so the test stops here if no play has hooked it.
    ASSERT_TRUE(player_.speech);
    player_.speech(1, 0);
    player_.speech(2, 0);
    EXPECT_EQ(heard, (std::vector<std::pair<std::int32_t, int>>{{42, 1}, {42, 2}}));
    EXPECT_TRUE(que_->Current()->m_bDone);
}

TEST_F(PlayOrSayQue, ServiceNotes) {
    struct Case {
        const char* name;
        bool byService;
        bool file;
        int result;
        std::vector<std::string> announced;
    } cases[] = {
        {"file missing", false, false, 0, {}},
        {"file present", false, true, 1, {"Backup finished", "Disk almost full"}},
        {"started by the service",
         true,
         false,
         0,
         {"Dovrin Pro was started by the service and runs as user ann%s."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        que_->Clear();
        opened_.clear();
        hooks_.set(&TelephonyHooks::startedByService, [&] { return c.byService; });
        // The percent sign shows that the name is inserted as plain text and never read as a
        // format.
        hooks_.set(&TelephonyHooks::userName, [] { return std::string("ann%s"); });
        const std::string say = homePath("ServiceSay.txt");
        const std::string note = homePath("ServiceNote.txt");
        // The case before may have left a note; without this its file would pass for one written
        // now.
        std::filesystem::remove(note);
        // CRLF, an empty line and a bare LF in one file: two announcements are expected, none of
        // them for the empty line.
        if (c.file) writeFileText(say, "Backup finished\r\n\r\nDisk almost full\n");

        EXPECT_EQ(PlayOrSayServiceNotes(), c.result);
        std::vector<std::string> announced;
        for (int i = 0; i < que_->Count(); ++i) {
            const PlayOrSayItemPtr item = que_->Item(i);
            announced.push_back(item->m_Sound.POS);
            EXPECT_EQ(item->m_nKind, CPlayOrSayItem::kImmediate);
            EXPECT_EQ(item->m_nLifetime, 60);
            // The clock stands still in this test, so t0_ is also the present time.
            EXPECT_EQ(item->m_tDue, t0_ + (c.byService ? 5 : 10));
        }
        EXPECT_EQ(announced, c.announced);
        EXPECT_FALSE(std::filesystem::exists(say));
        if (c.file) {
            // The note keeps the whole text, empty line included, while the file it came from is
            // gone.
            EXPECT_EQ(readFileText(note), "Backup finished\r\n\r\nDisk almost full\n");
            EXPECT_EQ(opened_, std::vector<std::string>{note});
        } else {
            EXPECT_FALSE(std::filesystem::exists(note));
            EXPECT_TRUE(opened_.empty());
        }
    }
}

TEST_F(PlayOrSayQue, WithoutAQueueNothingIsKept) {
    PlayOrSayShutdown();
    // The leading colons are needed: inside the test the plain name means the fixture class, not
    // the function.
    EXPECT_EQ(::PlayOrSayQue(), nullptr);
    writeFileText(homePath("ServiceSay.txt"), "Hello\n");
    EXPECT_EQ(PlayOrSayAnnounce("Hello"), 0);
    EXPECT_EQ(PlayOrSayServiceNotes(), 0);
    PlayOrSayEnable(true);
    // With nobody to announce it, the text must stay on disk and not be used up.
    EXPECT_TRUE(std::filesystem::exists(homePath("ServiceSay.txt")));
}

TEST_F(PlayOrSayQue, EditPresetCopiesTheDialogsChoiceOnlyOnOk) {
    struct Case {
        const char* name;
        bool hook;
        int modal;
        int result;
        const char* pos;
    } cases[] = {
        {"OK", true, 1, 1, "new.wav"},
        {"Cancel", true, 2, 0, "old.wav"},
        {"no dialog", false, 0, 0, "old.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetSoundRequest seen;
        if (c.hook)
            hooks_.set(&TelephonyHooks::getSoundDialog, [&](GetSoundRequest& r) {
                // Copied before the changes below, so the checks see what the dialog was given.
                seen = r;
                r.sound.POS = "new.wav";
                r.sound.VOL = 70;
                // The sound is already changed when Cancel returns 2, so an unchanged POS proves
                // that the dialog works on a copy.
                return c.modal;
            });
        else
            hooks_.set(&TelephonyHooks::getSoundDialog, nullptr);
        CAudioPreset sound;
        sound.POS = "old.wav";
        sound.MIN = 5;
        EXPECT_EQ(EditPlayOrSayPreset(sound, nullptr, "Alert sound", nullptr, 3, nullptr),
                  c.result);
        EXPECT_EQ(sound.POS, c.pos);
        // Holds on OK as well: a field the dialog did not touch comes back as it was.
        EXPECT_EQ(sound.MIN, 5);
        if (c.hook) {
            EXPECT_EQ(seen.sound.POS, "old.wav");
            EXPECT_EQ(seen.caption, "Alert sound");
            EXPECT_EQ(seen.waveOutId, 3);
            EXPECT_EQ(seen.waveInId, 0);
            EXPECT_TRUE(seen.helpTopic.empty());
            EXPECT_FALSE(seen.showOption);
        }
    }
}

// The insertion goes one character past the start of the closing mark, not past the whole mark. In
// \"<x>>\" the mark \">>\" starts at index 2, so the break goes in at index 3 and gives \"<x>\",
// break, \">\". An unclosed tag leaves the text alone.
TEST_F(PlayOrSayQue, InsertAfterTags) {
    struct Case {
        const char* text;
        const char* open;
        const char* close;
        const char* want;
    } cases[] = {
        {"a<delay=5>b<delay=7>c", "<delay=", ">", "a<delay=5>\nb<delay=7>\nc"},
        {"no tags here", "<delay=", ">", "no tags here"},
        {"a<delay=5 unclosed", "<delay=", ">", "a<delay=5 unclosed"},
        {"<x>>", "<x", ">>", "<x>\n>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InsertAfterTags(c.text, c.open, c.close, "\n"), c.want) << c.text;
}

TEST_F(PlayOrSayQue, PumpMessagesRunsTimersForThatLong) {
    int fired = 0;
    platform::Timer::singleShot(400, [&] { ++fired; });
    const std::int64_t start = clock_.ticks();
    PumpMessages(500);
    EXPECT_EQ(fired, 1);
    // The timer at 400 does not end the wait early; the full 500 must pass.
    EXPECT_GE(clock_.ticks() - start, 500);
}
