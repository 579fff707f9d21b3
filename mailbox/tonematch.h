#pragma once

// What the messenger's typed touch tones choose, as functions over the mailbox tree: how many
// candidates could still match the digits (which decides whether to act at once or wait for the
// tone delay), and which candidate acts on a full match. The messenger keeps its own state and
// hands in the little of it that matters here; it logs the notes given back and does the
// chosen thing itself.
//
// Options that act for the mailbox's owner (the speakerphone, the notifications switch, the
// faxes, the reconnect and status options, programs, e-mail reading and recording over the
// phone) run by key only once the caller has entered that mailbox's message access code in the
// call; before that their keys count as no match at all.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CMailBoxNode;
class CMailBoxNodes;
class CRemote;
class CTreeNode;

// Whether a key-invoked option of this type acts for the owner and needs the access code first.
bool IsOwnerRemoteOption(std::int32_t type);

// The messenger's state that the choice reads.
struct ToneMatchState {
    // The tree node of the current mailbox; no node chooses nothing.
    CTreeNode* CurrentNode = nullptr;
    // The mailbox left by the last jump, or none.
    CMailBoxNode* PreviousMailbox = nullptr;
    // The tones typed so far.
    std::string Digits;
    // The caller entered the current mailbox's MsgCode earlier in this call.
    bool MsgCodeMatched = false;
};

// A call-details note to add: the number of the notes table and its argument text ("" for a
// note without one).
struct ToneNote {
    int Number = 0;
    std::string Text;
    bool operator==(const ToneNote&) const = default;
};

// The candidates that could still match the digits (prefix test).
struct ToneMatchCount {
    int Count = 0;
    int Children = 0;        // active child mailboxes
    bool Option = false;     // a key-invoked option that may run now
    bool MsgCode = false;    // the current mailbox's access code
    bool ToPrevious = false; // the way back (only with a previous mailbox in the tree)
    bool Global = false;     // a mailbox that is entered by its key from anywhere
    std::vector<ToneNote> Notes;
};

ToneMatchCount CountToneMatches(CMailBoxNodes& tree, const ToneMatchState& state);

enum class ToneActionKind {
    None,          // nothing matches fully: the buffer waits for the reset-tones timer
    ChildMailbox,  // enter Target
    Options,       // run Options (RunRemoteOptions (0, digits))
    MsgCode,       // the access code: listen to the messages
    ToPrevious,    // enter Target, the previous mailbox
    GlobalMailbox, // enter Target
};

// What a full match of the digits does, in this order: the first active child mailbox whose
// ToActivate matches; else the key-invoked options whose key matches and which may run now;
// else the current mailbox's MsgCode; else its ToPrevious, with a previous mailbox that is in the
// tree; else the first mailbox of the list marked global whose ToActivate matches.
struct ToneAction {
    ToneActionKind Kind = ToneActionKind::None;
    CMailBoxNode* Target = nullptr;
    CTreeNode* TargetNode = nullptr;
    // For Options: those to run, in list order.
    std::vector<CRemote*> Options;
    // Owner options whose key matched fully but which wait for the access code; whatever Kind
    // says, they are not run.
    std::vector<CRemote*> Refused;
    std::vector<ToneNote> Notes;

    bool Acts() const { return Kind != ToneActionKind::None; }
};

ToneAction ChooseToneAction(CMailBoxNodes& tree, const ToneMatchState& state);

// Whether the tone just taken acts without waiting for the tone delay: exactly one candidate
// could still match, and the digits match it fully. A partial match waits.
bool ActsAtOnce(const ToneMatchCount& count, const ToneAction& action);

// What one call remembers about the remote gate: the mailboxes whose access code the caller
// entered, and the typed entries that matched nothing.
class CRemoteGate {
public:
    static constexpr int kFailedEntryLimit = 3;

    void Unlock(const std::string& mailboxGuid);
    bool IsUnlocked(const std::string& mailboxGuid) const;
    // Counts one entry that matched nothing; true once the limit is reached (the caller is
    // then told goodbye and the call closes).
    bool EntryFailed();
    int FailedEntries() const { return failed_; }

private:
    std::set<std::string> unlocked_; // upper case
    int failed_ = 0;
};
