#pragma once

// The announcement queue: texts spoken and sounds played on the PC's own sound device, apart
// from any call. Reminders of mailboxes with new messages, notes about the service and short
// announcements of the main window wait in one process-wide queue; a one-second tick starts the
// next due item on a player of the queue's own that uses the main window's speech object. The
// owner pauses the queue while the line is in use.
//
// Everything runs on the UI thread. Items are shared: the item being played keeps one owner
// whether or not it is still listed, so taking it out of the list mid-play is safe.
//
// The same unit holds two helpers of the call audio: PumpMessages and InsertAfterTags.

#include "platform/clock.h"
#include "telephony/audiopreset.h"
#include "telephony/hooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CPlayOrSayItem;
class CTagList;
class TSAPIX;

// Told of the speech events of one item: (user value, event, value, item). What it throws is
// dropped.
using PlayOrSayItemCallback =
    std::function<void(std::int32_t user, int event, int value, CPlayOrSayItem* item)>;

// One announcement.
class CPlayOrSayItem {
public:
    enum Kind : std::int32_t {
        kNormal = 1,
        kInterrupted = 2,
        kImmediate = 4,
        kFirstOfAll = 99,
    };

    // A normal item created now, due at once, without expiry, with the default sound choice.
    CPlayOrSayItem();
    // Copies every field but the done flag.
    CPlayOrSayItem(const CPlayOrSayItem& other);
    CPlayOrSayItem& operator=(const CPlayOrSayItem& other) { return Assign(other); }
    CPlayOrSayItem& Assign(const CPlayOrSayItem& other);
    ~CPlayOrSayItem() = default;

    // When the item was started; 0 while it is not in progress.
    void SetStarted(std::int64_t unixTime) { m_tStarted = unixTime; }
    bool InProgress() const { return m_tStarted != 0; }
    // More than the lifetime has passed since the item was created (never with lifetime 0).
    bool Expired() const;

    std::int32_t m_nUser = 0;
    bool m_bDone = false; // its speech has ended
    std::int32_t m_nKind = kNormal;
    std::int64_t m_tStarted = 0; // seconds since 1970
    std::int32_t m_nPlayCount = 0;
    std::int32_t m_nLifetime = 0; // seconds; 0 never expires
    std::int64_t m_tCreated = 0;  // seconds since 1970; now at construction
    std::int64_t m_tDue = 0;      // may start once this moment has passed
    std::int32_t m_nFailures = 0;
    std::string m_Key; // "x" for announcements, a mailbox's identifier for its reminders
    CAudioPreset m_Sound;
    PlayOrSayItemCallback m_Callback;
};

using PlayOrSayItemPtr = std::shared_ptr<CPlayOrSayItem>;

// What the queue needs of its player. The queue makes one through
// TelephonyHooks::playOrSayPlayer (a CPlayAudio on the PC by default); tests give their own.
class CPlayOrSayPlayer {
public:
    virtual ~CPlayOrSayPlayer() = default;

    virtual void SetProfile(const std::string& profile) = 0;
    virtual void SetDevice(int waveOutId) = 0;
    // A shared speech object that the player uses and does not own.
    virtual void UseSpeech(TSAPIX* speech) = 0;
    virtual void SetRepeat(int count) = 0;
    // (reason) at the end of a playback; an empty function unhooks it.
    virtual void SetDoneCallback(std::function<void(int reason)> done) = 0;
    // (event, value) for every speech event; an empty function unhooks it.
    virtual void SetSpeechCallback(std::function<void(int event, int value)> speech) = 0;
    virtual void LoadSpeech() = 0;
    // Playing a wave or speaking.
    virtual bool IsBusy() = 0;
    // Not 0 when the playback started.
    virtual std::int32_t PlayPreset(const CAudioPreset& sound) = 0;
    virtual void Stop() = 0;
};

// The player on the PC's wave-out device, over CPlayAudio.
std::unique_ptr<CPlayOrSayPlayer> MakePlayOrSayPlayer();

class CPlayOrSayQue {
public:
    static constexpr std::int64_t kTickMs = 1000;
    static constexpr std::int64_t kNothingDue = 0xFFFF;
    static constexpr std::int64_t kLookAheadSeconds = 30; // items due this soon are started
    static constexpr std::int64_t kIdleSeconds = 30;      // an idle player goes after this
    static constexpr std::int32_t kMaxFailures = 3;

    CPlayOrSayQue();
    // Pauses, releases the player and deletes the items; faults are dropped.
    ~CPlayOrSayQue();
    CPlayOrSayQue(const CPlayOrSayQue&) = delete;
    CPlayOrSayQue& operator=(const CPlayOrSayQue&) = delete;

    // True (re)starts the one-second timer; false stops it and stops the current item, which
    // plays again when its turn comes.
    void Enable(bool enabled);
    bool Enabled() const { return m_bEnabled; }
    // Starts the one-second timer (as when the queue is made).
    void StartTimer();
    bool TimerRunning() const { return m_Timer.running(); }

    // Releases the player and keeps the speech object (not owned) for the next one.
    void SetSpeech(TSAPIX* speech);
    TSAPIX* Speech() const { return m_pSpeech; }
    // Appends a default item for the owner to fill.
    PlayOrSayItemPtr NewItem();
    // Appends a copy; an immediate item interrupts a current item that is not immediate, which
    // then plays again after it.
    PlayOrSayItemPtr Add(const CPlayOrSayItem& item);
    // Null when the index is out of range.
    PlayOrSayItemPtr Item(int index) const;
    int Count() const { return int(m_Items.size()); }
    // The listed item, or null.
    PlayOrSayItemPtr Contains(const CPlayOrSayItem* item) const;
    // The first item with this key (letter case counts), or null.
    PlayOrSayItemPtr FindByKey(const std::string& key) const;
    // Stops the item when it is the current one, then takes it out; the number left.
    int RemoveAt(int index);
    // The number left; -1 when the item is not listed.
    int Remove(const CPlayOrSayItem* item);
    // Takes every item with the key out; a playing one finishes first. The number left.
    int RemoveByKey(const std::string& key);
    void Clear();

    // Earliest due time minus now, in seconds; kNothingDue with no items.
    std::int64_t SecondsToNext() const;
    // The earliest created item of that kind that is not in progress and is due; null if none.
    PlayOrSayItemPtr FindDue(std::int32_t kind) const;
    // Removes every item but the current one that is expired, not in use or failed 3 times.
    void Purge();
    bool StartItem(const PlayOrSayItemPtr& item);
    // Marks the current item interrupted and forgets it, stops the player, and makes every
    // started item whose speech has not ended startable again.
    void StopCurrent();
    bool EnsurePlayer();
    void ReleasePlayer();
    // One tick; true when an item was started.
    bool Tick();
    void OnSpeechEvent(int event, int value);
    void OnPlayDone();
    void Log(const std::string& text);

    // The list, without a lock (everything runs on the UI thread).
    std::vector<PlayOrSayItemPtr>& LockList() { return m_Items; }
    void UnlockList() {}

    PlayOrSayItemPtr Current() const { return m_pCurrent; }
    CPlayOrSayPlayer* Player() const { return m_pPlayer.get(); }
    std::int64_t IdleDeadline() const { return m_tIdleDeadline; }
    std::int64_t CurrentStart() const { return m_tCurrentStart; }

    std::int32_t m_nDevice = -1; // wave-out device of the player; -1 the default device
    std::string m_Profile;

private:
    void eraseListed(const CPlayOrSayItem* item);
    // A played item: due again after its interval, or gone after its last cycle.
    void finishPlayed(const PlayOrSayItemPtr& item);
    void unhookPlayer();

    bool m_bEnabled = true;
    bool m_bInTick = false;
    bool m_bStopping = false;
    int m_nStarting = 0;
    bool m_bEnableDuringStart = false;
    std::int64_t m_tIdleDeadline = 0;
    std::int64_t m_tCurrentStart = 0;
    TSAPIX* m_pSpeech = nullptr;
    std::unique_ptr<CPlayOrSayPlayer> m_pPlayer;
    PlayOrSayItemPtr m_pCurrent;
    std::vector<PlayOrSayItemPtr> m_Items;
    platform::Timer m_Timer;
};

// --- The play-or-say functions (the process-wide queue is null until PlayOrSayInit)

// Makes the queue when there is none and starts its timer; stores profile and device and hands
// it the speech object. Returns the queue.
CPlayOrSayQue* PlayOrSayInit(const std::string& profile, int waveOutId, TSAPIX* speech);
// Pauses and destroys the queue.
void PlayOrSayShutdown();
// The process-wide queue, or null.
CPlayOrSayQue* PlayOrSayQue();
void PlayOrSayEnable(bool enabled);
// Queues an immediate announcement: a sound choice in text form when the text holds both "VOL="
// and "USE=", else the text to play or say. 1, or 0 without a queue.
int PlayOrSayAnnounce(const std::string& text, int delaySeconds = 0, int lifetimeSeconds = 0,
                      PlayOrSayItemCallback callback = nullptr, std::int32_t user = 0);
// Announces that the program runs under the service, and the lines of "ServiceSay.txt" in the
// program folder, which is then kept as "ServiceNote.txt" and shown. 1 when "ServiceSay.txt"
// was found.
int PlayOrSayServiceNotes();
// Lets the user edit a sound choice in the "Get Sound" dialog; 1 when confirmed (the choice is
// then updated), else 0. The parent is not used.
int EditPlayOrSayPreset(CAudioPreset& sound, CTagList* tags, const std::string& caption,
                        void* parent, int waveOutId, TSAPIX* speech);

// For that long, dispatches the thread's messages, timers and queued calls.
void PumpMessages(std::int64_t ms);
// The text with insert put in after the first character of the first closing text that
// follows each opening tag; unchanged when the opening tag is absent.
std::string InsertAfterTags(const std::string& text, const std::string& openingTag,
                            const std::string& closingText, const std::string& insert);

// What the "Get Sound" dialog (TelephonyHooks::getSoundDialog) is given, and on OK the choice
// it gives back. Without the hook there is no dialog and EditPlayOrSayPreset answers 0.
struct GetSoundRequest {
    CAudioPreset sound;
    CTagList* tags = nullptr; // previews of texts with tags; not owned
    std::string caption;      // of the dialog's group box
    int waveOutId = -1;
    int waveInId = 0;
    TSAPIX* speech = nullptr; // previews; not owned
    bool showVolume = true;
    std::string helpTopic; // empty: the Help button stays hidden
    bool showOption = false;
    std::string optionCaption; // of the option box, when shown
    bool optionChecked = false; // the option box's state, and on OK the user's choice
    bool offerRepeat = false;   // the text editor offers to make a spoken preview repeat
};
