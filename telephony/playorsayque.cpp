/*
 * Plays sounds and spoken text on the PC one at a time from a list of timed items. A timer calls
 * Tick, which picks a due item by kind and age and hands it to the player through StartItem. The
 * player's done callback leads through OnPlayDone to finishPlayed, which schedules the next repeat
 * or drops the item. m_pCurrent names the item being played and shares ownership with the list, so
 * an item may be unlisted while it still sounds. The functions at the end work on one global
 * queue, which PlayOrSayInit must create first; until then announcements are refused.
 */
#include "telephony/playorsayque.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/shell.h"
#include "platform/paths.h"
#include "platform/safeformat.h"
#include "telephony/playaudio.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace {

std::int64_t nowSeconds() {
    return platform::clock().unixTime();
}

bool debugLogOn() {
    CLog* log = CLog::ProcessLog();
    return log && log->Enabled();
}

// --- What the main window answers (TelephonyHooks)

bool startedByService() {
    // Without a hook, or when the hook throws, the answer is no, so PlayOrSayServiceNotes skips
    // the login note.
    const std::function<bool()> hook = GetTelephonyHooks().startedByService;
    if (!hook) return false;
    try {
        return hook();
    } catch (...) {
        return false;
    }
}

std::string loginName() {
    if (const std::function<std::string()> hook = GetTelephonyHooks().userName) return hook();
    std::string name;
    // Falls back to the account of the effective user id; the name stays empty when the system has
    // no entry for it.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) name = pw->pw_name;
    // The main window keeps at most 64 characters of it.
    if (name.size() > 64) name.resize(64);
    return name;
}

bool openForUser(const std::string& path) {
    if (const auto hook = GetTelephonyHooks().openServiceNote) return hook(path);
    CShell shell;
    return shell.Open(path);
}

// --- The player on the PC

class PcPlayer final : public CPlayOrSayPlayer {
public:
    PcPlayer() {
        player_.m_pUser = this;
        player_.m_bPhoneLine = false;
        player_.m_Callbacks.done = &PcPlayer::onDone;
        player_.m_Callbacks.speechEvent = &PcPlayer::onSpeech;
    }

    void SetProfile(const std::string& profile) override { player_.m_Profile = profile; }
    void SetDevice(int waveOutId) override { player_.m_nWaveOutId = waveOutId; }
    void UseSpeech(TSAPIX* speech) override {
        // A null is passed on only when the player has a speech object to detach.
        if (speech || player_.Speech()) player_.UseSpeech(speech);
    }
    void SetRepeat(int count) override { player_.m_nRepeat = count; }
    void SetDoneCallback(std::function<void(int)> done) override { done_ = std::move(done); }
    void SetSpeechCallback(std::function<void(int, int)> speech) override {
        speech_ = std::move(speech);
    }
    void LoadSpeech() override { player_.LoadSpeech(); }
    // busy_ covers the time from PlayPreset to the done report or Stop, wave files included;
    // IsSpeaking adds speech that is still running.
    bool IsBusy() override { return busy_ || player_.IsSpeaking(); }
    std::int32_t PlayPreset(const CAudioPreset& sound) override {
        // Set before the call because the done callback may arrive inside it and clear the flag;
        // setting it afterwards would leave the player busy with nothing playing.
        busy_ = true;
        const std::int32_t r = player_.PlayPreset(sound);
        if (!r) busy_ = false;
        return r;
    }
    void Stop() override {
        player_.Stop();
        busy_ = false;
    }

private:
    static void onDone(void* user, int reason) {
        auto* self = static_cast<PcPlayer*>(user);
        self->busy_ = false;
        // The owner may let the player go inside; nothing of it is touched afterwards.
        if (auto done = self->done_) done(reason);
    }
    static void onSpeech(void* user, int event, CALLBACK_PARAMS* params, const char* text) {
        auto* self = static_cast<PcPlayer*>(user);
        if (text) return; // the text about to be spoken, not an event of the engine
        if (auto speech = self->speech_) speech(event, params ? int(params->lParam) : 0);
    }

    CPlayAudio player_;
    std::function<void(int)> done_;
    std::function<void(int, int)> speech_;
    bool busy_ = false;
};

// Set by PlayOrSayInit and deleted by PlayOrSayShutdown; null in between, which the functions
// below check.
CPlayOrSayQue* g_que = nullptr;

} // namespace

std::unique_ptr<CPlayOrSayPlayer> MakePlayOrSayPlayer() {
    return std::make_unique<PcPlayer>();
}

// ---------------------------------------------------------------------------------------------
// CPlayOrSayItem

CPlayOrSayItem::CPlayOrSayItem() : m_tCreated(nowSeconds()) {}

CPlayOrSayItem::CPlayOrSayItem(const CPlayOrSayItem& other) {
    Assign(other);
}

CPlayOrSayItem& CPlayOrSayItem::Assign(const CPlayOrSayItem& other) {
    // Copies the creation time too, so a copy's lifetime runs on from the original's. m_bDone is
    // not taken over; StartItem clears it before a play.
    if (this == &other) return *this;
    m_nUser = other.m_nUser;
    m_nKind = other.m_nKind;
    m_tStarted = other.m_tStarted;
    m_nPlayCount = other.m_nPlayCount;
    m_nLifetime = other.m_nLifetime;
    m_tCreated = other.m_tCreated;
    m_tDue = other.m_tDue;
    m_nFailures = other.m_nFailures;
    m_Key = other.m_Key;
    // Whole, so a POS with line breaks keeps them.
    m_Sound.Assign(other.m_Sound);
    m_Callback = other.m_Callback;
    return *this;
}

// A lifetime of 0 never expires. The comparison is strict: an item created at second 1000 with a
// lifetime of 60 is still good at 1060 and expired at 1061.
bool CPlayOrSayItem::Expired() const {
    return m_nLifetime != 0 && nowSeconds() - m_tCreated > m_nLifetime;
}

// ---------------------------------------------------------------------------------------------
// CPlayOrSayQue

CPlayOrSayQue::CPlayOrSayQue() {
    // The timer is only prepared here; StartTimer or Enable(true) sets it going.
    m_Timer.setOnTimer([this] { Tick(); });
    m_Timer.setInterval(kTickMs);
}

CPlayOrSayQue::~CPlayOrSayQue() {
    try {
        Enable(false);
        ReleasePlayer();
        m_pCurrent.reset();
        m_Items.clear();
    } catch (...) {
        // Nothing is left to report to.
    }
}

void CPlayOrSayQue::Enable(bool enabled) {
    m_bEnabled = enabled;
    // Tells a StartItem that is still waiting further up the stack to leave m_bEnabled as set here
    // instead of restoring the value it saved.
    if (m_nStarting) m_bEnableDuringStart = true;
    if (enabled) {
        StartTimer();
    } else {
        m_Timer.stop();
        StopCurrent();
    }
}

void CPlayOrSayQue::StartTimer() {
    m_Timer.start(kTickMs);
}

void CPlayOrSayQue::SetSpeech(TSAPIX* speech) {
    // The player was given the old speech object, so it goes before the pointer changes;
    // EnsurePlayer builds the next one with the new object.
    ReleasePlayer();
    m_pSpeech = speech;
}

PlayOrSayItemPtr CPlayOrSayQue::NewItem() {
    auto item = std::make_shared<CPlayOrSayItem>();
    m_Items.push_back(item);
    return item;
}

// The queue keeps its own copy and returns that one; later changes to the caller's item have no
// effect. A new immediate item cuts off a current item of another kind, but not another immediate
// one, nor a current item that has already been unlisted.
PlayOrSayItemPtr CPlayOrSayQue::Add(const CPlayOrSayItem& item) {
    auto copy = std::make_shared<CPlayOrSayItem>(item);
    m_Items.push_back(copy);
    if (copy->m_nKind == CPlayOrSayItem::kImmediate && m_bEnabled && m_pCurrent &&
        Contains(m_pCurrent.get()) && m_pCurrent->m_nKind != CPlayOrSayItem::kImmediate) {
        // The current item plays again after this one.
        StopCurrent();
    }
    return copy;
}

PlayOrSayItemPtr CPlayOrSayQue::Item(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return m_Items[std::size_t(index)];
}

// Compares addresses, not keys or contents, and turns a plain pointer into one that shares
// ownership.
PlayOrSayItemPtr CPlayOrSayQue::Contains(const CPlayOrSayItem* item) const {
    if (!item) return nullptr;
    for (const auto& p : m_Items)
        if (p.get() == item) return p;
    return nullptr;
}

PlayOrSayItemPtr CPlayOrSayQue::FindByKey(const std::string& key) const {
    for (const auto& p : m_Items)
        if (p->m_Key == key) return p;
    return nullptr;
}

int CPlayOrSayQue::RemoveAt(int index) {
    if (index < 0 || index >= Count()) return Count();
    const PlayOrSayItemPtr item = m_Items[std::size_t(index)];
    // Stop first: the player must be done with the item before it goes.
    if (item == m_pCurrent) StopCurrent();
    // Erased by address, not by index: StopCurrent may already have removed this item through
    // finishPlayed, and the index would then point at a different one.
    eraseListed(item.get());
    return Count();
}

// Returns the number of items left, or -1 when the item is not listed.
int CPlayOrSayQue::Remove(const CPlayOrSayItem* item) {
    for (int i = 0; i < Count(); ++i)
        if (m_Items[std::size_t(i)].get() == item) return RemoveAt(i);
    return -1;
}

int CPlayOrSayQue::RemoveByKey(const std::string& key) {
    // The current item keeps its own owner and goes when its playback ends.
    std::erase_if(m_Items, [&](const PlayOrSayItemPtr& p) { return p->m_Key == key; });
    return Count();
}

void CPlayOrSayQue::Clear() {
    // Goes through RemoveAt rather than emptying the list at once, so that the current item is
    // stopped as well.
    while (!m_Items.empty())
        RemoveAt(0);
}

// Negative when the earliest item is overdue: due at 1000 and asked at 1010 gives -10. Items in
// progress count too.
std::int64_t CPlayOrSayQue::SecondsToNext() const {
    if (m_Items.empty()) return kNothingDue;
    std::int64_t earliest = m_Items.front()->m_tDue;
    for (const auto& p : m_Items)
        earliest = std::min(earliest, p->m_tDue);
    return earliest - nowSeconds();
}

// Picks the oldest startable item of one kind; on equal creation times the one listed first wins.
// The due second itself must have passed, so an item due at 1000 is found from 1001 on.
PlayOrSayItemPtr CPlayOrSayQue::FindDue(std::int32_t kind) const {
    const std::int64_t now = nowSeconds();
    PlayOrSayItemPtr found;
    for (const auto& p : m_Items) {
        if (p->m_nKind != kind || p->InProgress() || p->m_tDue >= now) continue;
        if (!found || p->m_tCreated < found->m_tCreated) found = p;
    }
    return found;
}

void CPlayOrSayQue::Purge() {
    std::erase_if(m_Items, [&](const PlayOrSayItemPtr& p) {
        // The current item stays even when expired, since its playback is still running;
        // OnPlayDone clears m_pCurrent before it purges, so it can go then.
        if (p == m_pCurrent) return false;
        const bool gone = p->Expired() || !p->m_Sound.USE || p->m_nFailures >= kMaxFailures;
        if (gone && debugLogOn())
            Log(platform::safeFormat("Purged %s", p->m_Sound.POS.substr(0, 40)));
        return gone;
    });
}

// Returns true only when the item is playing at the end of the call. The item must be listed and
// not in progress; a refusal at these first checks counts no failure.
bool CPlayOrSayQue::StartItem(const PlayOrSayItemPtr& item) {
    if (!item || !Contains(item.get())) return false;
    if (!m_pPlayer && !EnsurePlayer()) return false;
    if (item->InProgress()) return false;
    // A modal wait inside the start may come back here; one start at a time.
    if (m_nStarting) return false;

    for (const auto& p : m_Items)
        if (p != item && CTString::EqualsNoCase(p->m_Sound.POS, item->m_Sound.POS))
            PostTelephonyEvent(TelephonyEvent::DuplicateAnnouncement, {item->m_Sound.POS});

    // The owner may pause or resume the queue while the start waits; that choice stands.
    const bool wasEnabled = m_bEnabled;
    m_bEnableDuringStart = false;
    m_nStarting = 1;
    // While the queue is disabled Tick does nothing and Add does not interrupt, so a wait inside
    // the start cannot set off another item. The old state comes back at the end unless Enable was
    // called meanwhile.
    m_bEnabled = false;

    bool started = false;
    try {
        m_pPlayer->SetDevice(m_nDevice);
        // StopCurrent takes this callback away, so it has to be set again for each start.
        m_pPlayer->SetDoneCallback([this](int) { OnPlayDone(); });
        m_pPlayer->UseSpeech(m_pSpeech);

        // Current and started are set before PlayPreset so that speech events arriving inside the
        // call find their item.
        m_pCurrent = item;
        m_tCurrentStart = nowSeconds();
        item->m_bDone = false;
        item->SetStarted(m_tCurrentStart);

        const std::int32_t r = m_pPlayer ? m_pPlayer->PlayPreset(item->m_Sound) : 0;
        // StopCurrent clears m_pCurrent, so a start that succeeded with another or no current item
        // was stopped on the way and falls to the last branch.
        if (r && m_pCurrent == item) {
            started = true;
            if (debugLogOn())
                Log(platform::safeFormat("Started %s", item->m_Sound.POS.substr(0, 40)));
        } else if (!r) {
            item->SetStarted(0);
            // Purge drops the item once this reaches kMaxFailures; until then it stays due and is
            // tried again on a later tick.
            ++item->m_nFailures;
            if (m_pCurrent == item) m_pCurrent.reset();
            if (debugLogOn())
                Log(platform::safeFormat("Failed to start %s", item->m_Sound.POS.substr(0, 40)));
        } else if (m_pPlayer) {
            // Stopped while it started: the item is startable again and counts no failure,
            // and the playback that began is no one's.
            m_pPlayer->SetDoneCallback(nullptr);
            m_pPlayer->Stop();
        }
    } catch (...) {
        item->SetStarted(0);
        ++item->m_nFailures;
        if (m_pCurrent == item) m_pCurrent.reset();
    }

    m_nStarting = 0;
    // Example: the queue was enabled and the owner calls Enable(false) during the wait;
    // m_bEnableDuringStart is then true, the saved value is not restored and the queue stays
    // paused.
    if (!m_bEnableDuringStart) m_bEnabled = wasEnabled;
    m_bEnableDuringStart = false;
    return started;
}

// Cuts off playback and makes the item startable again. Its due time stays as it was, so Tick
// picks it up as kInterrupted, after immediate items and before normal ones. m_bStopping keeps out
// nested calls and ticks while the player stops.
void CPlayOrSayQue::StopCurrent() {
    if (m_bStopping) return;
    m_bStopping = true;
    const PlayOrSayItemPtr current = m_pCurrent;
    if (current) current->m_nKind = CPlayOrSayItem::kInterrupted;
    m_pCurrent.reset();
    try {
        if (m_pPlayer) {
            // Removed before Stop, as an end report from the player would otherwise run OnPlayDone
            // and count the cut-off item as played.
            m_pPlayer->SetDoneCallback(nullptr);
            m_pPlayer->Stop();
        }
    } catch (...) {
        // A player that cannot stop is released with the next idle tick.
    }
    // Its speech had ended and only the player's end report was cut off: it has played.
    if (current && current->m_bDone && current->InProgress()) finishPlayed(current);
    for (const auto& p : m_Items)
        if (p->InProgress() && !p->m_bDone) p->SetStarted(0);
    m_bStopping = false;
}

bool CPlayOrSayQue::EnsurePlayer() {
    m_tIdleDeadline = 0;
    if (m_pPlayer) return true;
    try {
        const PlayOrSayPlayerFactory factory = GetTelephonyHooks().playOrSayPlayer;
        std::unique_ptr<CPlayOrSayPlayer> player = factory ? factory() : MakePlayOrSayPlayer();
        if (!player) return false;
        player->Stop();
        player->SetProfile(m_Profile);
        player->UseSpeech(m_pSpeech);
        player->SetDevice(m_nDevice);
        // The player plays once per start; repeats come from finishPlayed, which sets a new due
        // time.
        player->SetRepeat(0);
        player->SetDoneCallback([this](int) { OnPlayDone(); });
        player->SetSpeechCallback([this](int event, int value) { OnSpeechEvent(event, value); });
        // Stored before LoadSpeech: if loading throws, the player is kept and the result is still
        // true.
        m_pPlayer = std::move(player);
        m_pPlayer->LoadSpeech();
    } catch (...) {
        Log("\t!E EnsurePlayer");
    }
    return m_pPlayer != nullptr;
}

void CPlayOrSayQue::unhookPlayer() {
    if (!m_pPlayer) return;
    m_pPlayer->SetDoneCallback(nullptr);
    m_pPlayer->SetSpeechCallback(nullptr);
}

void CPlayOrSayQue::ReleasePlayer() {
    m_tIdleDeadline = 0;
    // An item cut off here plays again later rather than staying in progress for good.
    if (m_pCurrent) StopCurrent();
    if (!m_pPlayer) return;
    // Moved out of the member first, so that anything called back during Stop finds no player
    // instead of one that is going away.
    std::unique_ptr<CPlayOrSayPlayer> player = std::move(m_pPlayer);
    try {
        player->SetDoneCallback(nullptr);
        player->SetSpeechCallback(nullptr);
        player->Stop();
    } catch (...) {
    }
    player.reset();
}

// Returns true only when an item was started. It does nothing while paused, while the player is
// busy, or while a tick or stop is already under way; a player that throws when asked counts as
// busy.
bool CPlayOrSayQue::Tick() {
    if (!m_bEnabled || m_bInTick || m_bStopping) return false;
    try {
        if (m_pPlayer && m_pPlayer->IsBusy()) return false;
    } catch (...) {
        return false;
    }
    m_bInTick = true;
    // Clears the flag on each way out, exceptions included; a flag left set would block all later
    // ticks.
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{m_bInTick};

    // An item due within kLookAheadSeconds skips the idle branch below, so the player is not
    // released just before it is needed.
    if (!m_Items.empty() && SecondsToNext() <= kLookAheadSeconds) {
        Purge();
        // The order of this list is the priority. When the item found for one kind fails to start,
        // the next kind gets its chance in the same tick.
        for (const std::int32_t kind :
             {std::int32_t(CPlayOrSayItem::kFirstOfAll), std::int32_t(CPlayOrSayItem::kImmediate),
              std::int32_t(CPlayOrSayItem::kInterrupted), std::int32_t(CPlayOrSayItem::kNormal)}) {
            if (PlayOrSayItemPtr item = FindDue(kind); item && StartItem(item)) return true;
        }
        return false;
    }
    if (m_pPlayer) {
        const std::int64_t now = nowSeconds();
        // The first tick with nothing due soon sets the deadline, and a tick past it releases the
        // player; 0 means no deadline is set.
        if (m_tIdleDeadline == 0)
            m_tIdleDeadline = now + kIdleSeconds;
        else if (now > m_tIdleDeadline)
            ReleasePlayer();
    }
    return false;
}

void CPlayOrSayQue::OnSpeechEvent(int event, int value) {
    const PlayOrSayItemPtr item = m_pCurrent ? Contains(m_pCurrent.get()) : nullptr;
    // Event 2 is handled as the end of speech. m_bDone lets StopCurrent treat the item as played
    // if it is cut off before the player's own done report. The automation event fires even when
    // no listed item is current.
    if (event == 2) {
        FireAutomationSpeakDone();
        if (item) {
            item->m_bDone = true;
            if (debugLogOn())
                Log(platform::safeFormat("Done Speaking %s ...", item->m_Sound.POS.substr(0, 40)));
        }
    }
    if (item && item->m_Callback) {
        try {
            // The local pointer keeps the item alive even if the owner removes it from the queue
            // inside the callback.
            item->m_Callback(item->m_nUser, event, value, item.get());
        } catch (...) {
            // The owner's fault stays with the owner.
        }
    }
}

void CPlayOrSayQue::OnPlayDone() {
    const PlayOrSayItemPtr item = m_pCurrent;
    m_pCurrent.reset();
    finishPlayed(item);
    Purge();
}

// MIN is the pause between plays in minutes and CYL the number of plays, 0 for no limit. With MIN
// 5 and CYL 3, a first play ending at 1000 makes the item due at 1300, the second play schedules
// it again, and after the third it is erased. With MIN 0 it goes after one play.
void CPlayOrSayQue::finishPlayed(const PlayOrSayItemPtr& item) {
    if (item && Contains(item.get()) && item->m_Sound.MIN > 0) {
        ++item->m_nPlayCount;
        if (item->m_Sound.CYL != 0 && item->m_nPlayCount >= item->m_Sound.CYL) {
            eraseListed(item.get());
        } else {
            // Repeats run as normal items, whatever priority the first play had.
            item->m_nKind = CPlayOrSayItem::kNormal;
            item->SetStarted(0);
            item->m_tDue = nowSeconds() + std::int64_t(item->m_Sound.MIN) * 60;
        }
    } else if (item) {
        eraseListed(item.get());
    }
}

void CPlayOrSayQue::Log(const std::string& text) {
    if (debugLogOn()) WriteDebugLine("PLYQ: " + text);
}

void CPlayOrSayQue::eraseListed(const CPlayOrSayItem* item) {
    std::erase_if(m_Items, [&](const PlayOrSayItemPtr& p) { return p.get() == item; });
}

// ---------------------------------------------------------------------------------------------
// The play-or-say functions

CPlayOrSayQue* PlayOrSayInit(const std::string& profile, int waveOutId, TSAPIX* speech) {
    // Later calls keep the queue and its items and change only the settings. SetSpeech releases
    // the player, so the next one is built with the new profile and device.
    if (!g_que) {
        g_que = new CPlayOrSayQue();
        g_que->StartTimer();
    }
    g_que->m_Profile = profile;
    g_que->m_nDevice = waveOutId;
    g_que->SetSpeech(speech);
    return g_que;
}

void PlayOrSayShutdown() {
    CPlayOrSayQue* que = g_que;
    if (!que) return;
    // Cleared first, so calls that arrive while the queue is stopping find none and return.
    g_que = nullptr;
    try {
        que->Enable(false);
        que->StopCurrent();
        que->LockList().clear();
        que->UnlockList();
    } catch (...) {
    }
    delete que;
}

CPlayOrSayQue* PlayOrSayQue() {
    return g_que;
}

void PlayOrSayEnable(bool enabled) {
    if (g_que) g_que->Enable(enabled);
}

int PlayOrSayAnnounce(const std::string& text, int delaySeconds, int lifetimeSeconds,
                      PlayOrSayItemCallback callback, std::int32_t user) {
    if (!g_que) return 0;
    CPlayOrSayItem item;
    item.m_nUser = user;
    item.m_Callback = std::move(callback);
    // All announcements share this key, so RemoveByKey with it takes every one of them off the
    // list.
    item.m_Key = "x";
    item.m_nKind = CPlayOrSayItem::kImmediate;
    // The lifetime runs from creation, not from the due time. Queued at 1000 with delay 5 and
    // lifetime 60, the item can start from 1006 and is purged after 1060; a delay longer than the
    // lifetime means it is never played.
    item.m_nLifetime = lifetimeSeconds;
    item.m_tDue = nowSeconds() + delaySeconds;
    // Text holding both marks is read as a whole preset; other text becomes the sound's POS as it
    // stands.
    if (text.find("VOL=") != std::string::npos && text.find("USE=") != std::string::npos)
        item.m_Sound.Parse(text);
    else
        item.m_Sound.POS = text;
    g_que->Add(item);
    return 1;
}

// Announces the login note and the lines of ServiceSay.txt, then moves that file to
// ServiceNote.txt and opens it. The result is 0 without a queue or without the file, even when the
// login note was announced.
int PlayOrSayServiceNotes() {
    if (!g_que) return 0;
    if (startedByService()) {
        const std::string note = platform::safeFormat(IniMiscString("29"), loginName());
        if (!note.empty()) PlayOrSayAnnounce(note, 5, 60);
    }

    namespace fs = std::filesystem;
    const std::string folder = platform::programFolder();
    const fs::path say = fs::path(platform::joinPath(folder, "ServiceSay.txt"));
    std::error_code ec;
    if (!fs::is_regular_file(say, ec)) return 0;

    {
        // The block closes the file before it is copied and removed.
        std::ifstream in(say, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // Binary mode keeps the carriage return of files with Windows line ends, so it is cut
            // off here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            PlayOrSayAnnounce(line, 10, 60);
        }
    }

    const fs::path note = fs::path(platform::joinPath(folder, "ServiceNote.txt"));
    // Replaces an earlier ServiceNote.txt. If the copy fails, ServiceSay.txt stays and its lines
    // are announced again on the next call.
    fs::copy_file(say, note, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // Keep the notes where they are rather than lose them.
        g_que->Log("\t!Failed to copy ServiceSay.txt: " + ec.message());
        return 1;
    }
    try {
        if (!openForUser(note.string())) g_que->Log("\t!Could not open ServiceNote.txt");
    } catch (...) {
        g_que->Log("\t!E opening ServiceNote.txt");
    }
    // Removed even when the note could not be opened, so the lines are not announced twice; the
    // text remains in ServiceNote.txt.
    fs::remove(say, ec);
    return 1;
}

int EditPlayOrSayPreset(CAudioPreset& sound, CTagList* tags, const std::string& caption,
                        void* /*parent*/, int waveOutId, TSAPIX* speech) {
    const GetSoundDialogHook dialog = GetTelephonyHooks().getSoundDialog;
    if (!dialog) return 0;
    GetSoundRequest request;
    // The dialog works on a copy, so the caller's sound changes only when the result is 1;
    // cancelling, an exception or a missing dialog leaves it alone and returns 0.
    request.sound.Assign(sound);
    request.tags = tags;
    request.caption = caption;
    request.waveOutId = waveOutId;
    request.waveInId = 0;
    request.speech = speech;
    request.showVolume = true;
    request.showOption = false;
    int result = 0;
    try {
        result = dialog(request);
    } catch (...) {
        return 0;
    }
    if (result != 1) return 0;
    sound.Assign(request.sound);
    return 1;
}

void PumpMessages(std::int64_t ms) {
    // Timers and posted steps can run inside this wait, so callers must check afterwards that what
    // they use still exists.
    platform::clock().waitDispatching(ms);
}

std::string InsertAfterTags(const std::string& text, const std::string& openingTag,
                            const std::string& closingText, const std::string& insert) {
    // An empty opening tag would match at every position, so nothing is inserted.
    if (openingTag.empty() || closingText.empty()) return text;
    std::string out = text;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = out.find(openingTag, from);
        if (open == std::string::npos) break;
        const std::size_t close = out.find(closingText, open + openingTag.size());
        if (close == std::string::npos) break;
        // With opening tag "<x=", closing text ">" and insert "!", the text "a<x=1>b" has its
        // close at 5, so the insert goes in at 6 and gives "a<x=1>!b".
        out.insert(close + 1, insert);
        // Searching goes on behind the inserted text; an insert that itself holds the opening tag
        // would otherwise be found again without end.
        from = close + 1 + insert.size();
    }
    return out;
}
