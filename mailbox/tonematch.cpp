/*
 * Compares the digits typed so far with the candidates around the current mailbox in two passes.
 * CountToneMatches asks what could still match, and ChooseToneAction asks what matches in full and
 * settles on one action. Both look at the same kinds of candidate and neither changes the tree or
 * the state, so a change to a rule in one usually belongs in the other too. ActsAtOnce joins the
 * two results. CRemoteGate is separate and keeps its own memory between calls.
 */
#include "mailbox/tonematch.h"

#include "foundation/core/xmlwrap.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/mailboxnodes.h"
#include "mailbox/remote.h"
#include "mailbox/tonecodes.h"
#include "platform/text.h"

#include <cctype>

namespace {

CMailBoxNode* currentMailbox(const ToneMatchState& state) {
    return state.CurrentNode ? CMailBoxNodes::MailboxOf(state.CurrentNode) : nullptr;
}

// With MsgCodeMatched false, a RunProgram option is held back, while a type outside the owner list
// passes either way.
bool mayRunByKey(const CRemote& option, const ToneMatchState& state) {
    return !IsOwnerRemoteOption(option.Type) || state.MsgCodeMatched;
}

// The previous mailbox when it is still one of the tree's, else none.
CMailBoxNode* previousInTree(CMailBoxNodes& tree, const ToneMatchState& state) {
    // The stored pointer is looked up in the tree before it is handed out, so a mailbox that has
    // left the tree counts as no previous one.
    if (!state.PreviousMailbox || !tree.NodeOf(state.PreviousMailbox)) return nullptr;
    return state.PreviousMailbox;
}

} // namespace

// A type not listed here falls to the default and runs without the access code, so a new option
// type that acts for the owner must be added to the list.
bool IsOwnerRemoteOption(std::int32_t type) {
    switch (type) {
    case SpeakerPhone:
    case ToggleNotify:
    case ForwardFax:
    case DontReconnect:
    case GetStatus:
    case RunProgram:
    case ReadUnreadEMail:
    case ReadTodaysEMail:
    case SearchEMail:
    case RecordGreeting:
    case RecordFile:
        return true;
    default:
        return false;
    }
}

// Children can add more than one to the total, while every other kind adds at most one. Two active
// children and a global mailbox that pass the prefix test give 2 + 1 = 3.
ToneMatchCount CountToneMatches(CMailBoxNodes& tree, const ToneMatchState& state) {
    ToneMatchCount result;
    const std::string& digits = state.Digits;
    result.Notes.push_back({550, digits});

    if (CTreeNode* node = state.CurrentNode) {
        for (int i = 0; i < node->ChildCount(); ++i) {
            CMailBoxNode* child = CMailBoxNodes::MailboxOf(node->GetChild(i));
            if (!child || !child->MatchesToActivate(digits, true)) continue;
            // An inactive child is noted but not counted, so it can't make the other candidates
            // wait.
            if (!child->IsActiveNow()) {
                result.Notes.push_back({292, child->Name});
                continue;
            }
            // Only the first child is noted, but counting goes on because the total decides
            // whether to wait.
            if (result.Children == 0)
                result.Notes.push_back({551, child->Name + " (" + child->ToActivate + ")"});
            ++result.Children;
        }
    }

    if (CMailBoxNode* mailbox = currentMailbox(state)) {
        for (int i = 0; i < mailbox->Remotes.Count(); ++i) {
            CRemote* option = mailbox->Remotes.Items(i);
            if (option->IV != ByKey || !MatchTonePrefix(option->KY, digits) ||
                !mayRunByKey(*option, state))
                continue;
            result.Option = true;
            result.Notes.push_back({552, option->TypeName() + " (" + option->KY + ")"});
            // One hit is enough: options sharing a key run together in ChooseToneAction, so they
            // are a single candidate.
            break;
        }
        if (mailbox->MatchesMsgCode(digits, true)) {
            result.MsgCode = true;
            result.Notes.push_back({553, ""});
        }
        if (previousInTree(tree, state) && mailbox->MatchesToPrevious(digits, true)) {
            result.ToPrevious = true;
            result.Notes.push_back({554, mailbox->ToPrevious});
        }
    }

    for (int i = 0; i < tree.Count(); ++i) {
        CMailBoxNode* mailbox = tree.Items(i);
        if (!(mailbox->OtherFlags & kMbGlobalKey) || !mailbox->MatchesToActivate(digits, true))
            continue;
        result.Global = true;
        result.Notes.push_back({555, mailbox->Name + "(" + mailbox->ToActivate + ")"});
        break;
    }

    result.Count = result.Children + int(result.Option) + int(result.MsgCode) +
                   int(result.ToPrevious) + int(result.Global);
    result.Notes.push_back({556, std::to_string(result.Count)});
    return result;
}

// Returns at the first kind that matches. Empty digits or a missing node give None without a note,
// whereas digits that match nothing give None with note 560.
ToneAction ChooseToneAction(CMailBoxNodes& tree, const ToneMatchState& state) {
    ToneAction action;
    const std::string& digits = state.Digits;
    if (digits.empty() || !state.CurrentNode) return action;

    // Fills the captured action and returns a copy. The node is looked up because these callers
    // know only the mailbox; the child loop already has its node.
    auto enter = [&](ToneActionKind kind, CMailBoxNode* target) {
        action.Kind = kind;
        action.Target = target;
        action.TargetNode = tree.NodeOf(target);
        return action;
    };

    CTreeNode* node = state.CurrentNode;
    for (int i = 0; i < node->ChildCount(); ++i) {
        CTreeNode* childNode = node->GetChild(i);
        CMailBoxNode* child = CMailBoxNodes::MailboxOf(childNode);
        if (!child || !child->MatchesToActivate(digits, false)) continue;
        // The search goes on after an inactive child, so a later sibling or another kind with the
        // same key can still act.
        if (!child->IsActiveNow()) {
            action.Notes.push_back({292, child->Name});
            continue;
        }
        action.Kind = ToneActionKind::ChildMailbox;
        action.Target = child;
        action.TargetNode = childNode;
        return action;
    }

    CMailBoxNode* mailbox = currentMailbox(state);
    if (mailbox) {
        // The loop has no break, so every option with a matching key is collected. Refused ones
        // alone don't end the search, and the same digits can still reach the access code, the way
        // back or a global mailbox.
        for (int i = 0; i < mailbox->Remotes.Count(); ++i) {
            CRemote* option = mailbox->Remotes.Items(i);
            if (option->IV != ByKey || !MatchTonePattern(option->KY, digits)) continue;
            (mayRunByKey(*option, state) ? action.Options : action.Refused).push_back(option);
        }
        if (!action.Options.empty()) {
            action.Kind = ToneActionKind::Options;
            return action;
        }
        if (mailbox->MatchesMsgCode(digits, false)) {
            action.Kind = ToneActionKind::MsgCode;
            return action;
        }
        CMailBoxNode* previous = previousInTree(tree, state);
        if (previous && mailbox->MatchesToPrevious(digits, false))
            return enter(ToneActionKind::ToPrevious, previous);
    }

    for (int i = 0; i < tree.Count(); ++i) {
        CMailBoxNode* global = tree.Items(i);
        if ((global->OtherFlags & kMbGlobalKey) && global->MatchesToActivate(digits, false))
            return enter(ToneActionKind::GlobalMailbox, global);
    }

    action.Notes.push_back({560, digits});
    return action;
}

// With active children keyed "1" and "12", typing "1" counts two and waits; "12" then counts one,
// matches in full and acts. With "12" alone, "1" counts one but has no action, so it waits as
// well.
bool ActsAtOnce(const ToneMatchCount& count, const ToneAction& action) {
    return count.Count == 1 && action.Acts();
}

// An empty id is not stored. Upper-casing here and in IsUnlocked makes the lookup ignore ASCII
// case.
void CRemoteGate::Unlock(const std::string& mailboxGuid) {
    if (!mailboxGuid.empty()) unlocked_.insert(platform::text::asciiUpper(mailboxGuid));
}

bool CRemoteGate::IsUnlocked(const std::string& mailboxGuid) const {
    return !mailboxGuid.empty() && unlocked_.count(platform::text::asciiUpper(mailboxGuid)) != 0;
}

bool CRemoteGate::EntryFailed() {
    // Counted before the comparison: with a limit of 3, two failures return false, and the third
    // and later ones return true.
    ++failed_;
    return failed_ >= kFailedEntryLimit;
}
