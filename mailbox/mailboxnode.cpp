/*
 * Implements one mailbox: making it with defaults, loading and saving its item, deciding when it
 * is active, and building the texts that are spoken for it. The constructor fills every default
 * first, and ReadItem then overlays the stored values, so a few keys missing from an older item
 * keep what the constructor put there. WriteItem stores the current form, which turns an older
 * item into a newer one on its next save. The spoken texts come from the mailbox's own STRINGS2
 * lines or from a CMailboxTags that FillTags loads before a template is expanded. The string table
 * reader and the last GUID made are shared by all mailboxes of the process.
 */
#include "mailbox/mailboxnode.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/cttime.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"
#include "foundation/core/regsetup.h"
#include "foundation/core/tfile.h"
#include "foundation/core/xmlwrap.h"
#include "mailbox/callrecords.h"
#include "mailbox/seams.h"
#include "mailbox/tags.h"
#include "mailbox/timeframes.h"
#include "mailbox/tonecodes.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr const char* kStringSection = "TMailBoxPropertiesForm";

// The process-wide reader of the mailbox string table.
std::unique_ptr<CINIValuesDVP>& stringReader() {
    // Returned by reference to the pointer itself, so that strings() can fill it and
    // FreeMailboxStrings can empty it.
    static std::unique_ptr<CINIValuesDVP> reader;
    return reader;
}

CINIValuesDVP& strings() {
    auto& reader = stringReader();
    // Made on first use, and made again if a string is asked for after FreeMailboxStrings. No lock
    // guards this step.
    if (!reader) reader = std::make_unique<CINIValuesDVP>(kStringSection);
    return *reader;
}

std::string stringKey(int n) {
    return "STR" + std::to_string(n);
}

// The leading decimal digits of a text as a number; 0 without any.
long leadingNumber(const std::string& text) {
    // Leading zeros vanish, so the version text "030126" becomes 30126. A missing version gives 0
    // and thus counts as older than any real one.
    long value = 0;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
           value < 1000000000L;
         ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The entries of a GUID list: words between blanks, ";" and ",", at most 32 characters each.
std::vector<std::string> guidEntries(const std::string& list) {
    std::vector<std::string> entries;
    // Room for 32 characters and the terminating zero; the limit passed to NextToken below must
    // stay one less than this size.
    char word[33];
    const char* p = list.c_str();
    while (p && *p) {
        const char* next = CTString::NextToken(p, word, 32);
        if (!next) break;
        if (word[0]) entries.emplace_back(word);
        // Steps over the separator the word ended at, but stays on the terminating zero so that
        // the loop ends there. Empty words are dropped, so doubled separators add no entries.
        p = *next ? next + 1 : next;
    }
    return entries;
}

std::string& guidList(CMailBoxNode& mailbox, int list) {
    // Every number other than kListMsgGUID lands on CopyTo, which is why the callers reject
    // unknown list numbers before they come here.
    return list == kListMsgGUID ? mailbox.MsgGUID : mailbox.CopyTo;
}

// A weekly item made from an older single weekly time text.
std::string weeklyItemText(const std::string& name, const std::string& weekText) {
    // Lets the older one-week setting go through the same item list as the newer settings: the
    // week text is wrapped in a single weekly item and written out in the list's text form.
    CTimeFrameItem item;
    item.NAME = name;
    item.VALUE1 = 0;
    item.Kind = CTimeFrame::kWeekly;
    item.Week.SetText(weekText);
    return item.GetText();
}

std::uint32_t& lastGuid() {
    static std::uint32_t last = 0;
    return last;
}
bool& guidMade() {
    // Tells "no GUID made yet" apart from a last GUID that really was 0.
    static bool made = false;
    return made;
}

std::string profileMsgCode(const std::string& profile) {
    CRegSetup settings;
    settings.SetProfile(profile);
    return settings.ReadString("DefaultMsgCode", "#817");
}

} // namespace

// --- String table ------------------------------------------------------------------------------

std::string MailboxString(int n) {
    CINIValuesDVP& table = strings();
    // ErrorCode belongs to the read just done, so it is asked for right after it. The caller gets
    // the error text as if it were the string; where that matters, MailboxStringExists has to be
    // asked first.
    std::string text = table.ReadNumbered(n);
    if (table.ErrorCode() != 0) return table.ErrorText();
    return text;
}

bool MailboxStringExists(int n) {
    return strings().HasKey(stringKey(n));
}

void FreeMailboxStrings() {
    // A reference from strings() must not be held across this call, because the reader it refers
    // to is destroyed here.
    stringReader().reset();
}

// --- CMailBoxNode ------------------------------------------------------------------------------

CMailBoxNode::CMailBoxNode(const std::string& profile) {
    // A built-in access code would open every new mailbox to the same code: it is a setting.
    MsgCode = profileMsgCode(profile);
    Greeting = platform::joinPath(platform::programFolder(), "Greetings/Default Greeting.wav");
    Remotes.SetText(kDefaultRemotes);
    // Copies the table's strings from STR100 upwards as "STR100=text" lines and stops at the first
    // missing number, so a gap in the table hides everything behind it. The existence test is what
    // ends the loop, since MailboxString returns a text for a missing number too.
    for (int n = 100; MailboxStringExists(n); ++n)
        STRINGS2.Lines.push_back(stringKey(n) + "=" + MailboxString(n));
    AlertMsg.USE = true;
    AlertMsg.POS = MailboxString(56);
    NewGUID();
    // A new mailbox names itself in its copy list. The GUID must therefore be made first.
    CopyTo = GUID;
}

CMailBoxNode::~CMailBoxNode() = default;

void CMailBoxNode::NewGUID() {
    // The tick alone repeats when two mailboxes are made within one millisecond (and never
    // moves on a stopped test clock): step past the last one made instead of waiting.
    std::uint32_t tick = static_cast<std::uint32_t>(platform::clock().ticks());
    // The difference tells a repeated tick from a counter that wrapped. With the last GUID at 1000
    // and the tick still at 1000, the new value is 1001, or "3E9". With the last at FFFFFFF0 and
    // the tick at 10 hex, the difference is over 80000000 hex, so the tick counts as newer and is
    // used as it is.
    if (guidMade() && tick <= lastGuid() && lastGuid() - tick < 0x80000000u) tick = lastGuid() + 1;
    lastGuid() = tick;
    guidMade() = true;
    char text[16];
    std::snprintf(text, sizeof text, "%X", tick);
    GUID = text;
}

void CMailBoxNode::Assign(const CMailBoxNode& other) {
    // Without this test, assigning a mailbox to itself would give it a new GUID, and call records
    // carrying the old one would no longer match it.
    if (this == &other) return;
    MsgAutoPlay = other.MsgAutoPlay;
    Name = other.Name;
    Greeting = other.Greeting;
    ToActivate = other.ToActivate;
    ToPrevious = other.ToPrevious;
    PreLink = other.PreLink;
    PostLink = other.PostLink;
    ActiveTime = other.ActiveTime;
    FODFiles = other.FODFiles;
    LANNotifyFile = other.LANNotifyFile;
    ActiveTimes = other.ActiveTimes;
    NotifyTimes = other.NotifyTimes;
    MsgRewind = other.MsgRewind;
    MsgForward = other.MsgForward;
    MsgPrevious = other.MsgPrevious;
    MsgNext = other.MsgNext;
    MsgClear = other.MsgClear;
    MsgCode = other.MsgCode;
    NotifyTime = other.NotifyTime;
    NotifyPreDial = other.NotifyPreDial;
    NotifyPostDial = other.NotifyPostDial;
    MsgGUID = other.MsgGUID;
    MailObj = other.MailObj;
    NotifySubject = other.NotifySubject;
    NotifyBody = other.NotifyBody;
    LogAndBkup = other.LogAndBkup;
    NotifyYac = other.NotifyYac;
    MsgDelete = other.MsgDelete;
    CopyTo = other.CopyTo;
    Image = other.Image;
    DialStr = other.DialStr;
    Password = other.Password;
    OtherFlags = other.OtherFlags;
    RecordWait = other.RecordWait;
    RecordingFlags = other.RecordingFlags;
    GreetingFlags = other.GreetingFlags;
    MaxRecord = other.MaxRecord;
    MinRecord = other.MinRecord;
    PictureIndex = other.PictureIndex;
    NotifyFlags = other.NotifyFlags;
    AnyOption = other.AnyOption;
    SecurityFlags = other.SecurityFlags;
    // ToneDelay() is not const because it writes the normalised value back, so the source
    // mailbox's field may change here as well.
    StoredToneDelay = const_cast<CMailBoxNode&>(other).ToneDelay();
    Sessions.SetText(other.Sessions.GetText());
    AltSound.Assign(other.AltSound);
    AlertMsg.Assign(other.AlertMsg);
    Remotes.SetText(other.Remotes.GetText());
    STRINGS2.SetText(other.STRINGS2.GetText());
    // The copy needs its own identity: CountNewMessages matches call records by GUID, and a shared
    // one would count the same messages for both mailboxes.
    NewGUID();
    NotifyOff = 0;
}

// The order of the steps matters: AnyOption is read before LogAndBkup depends on it, the older
// single times before the lists built from them, and GUID before CopyTo falls back to it. If
// something throws, the fields read so far stay, the rest keep their earlier values, and the
// caller sees only a debug line.
void CMailBoxNode::ReadItem(CTreeNode* node) {
    if (!node) return;
    try {
        // 1. Version: an older item (or one without "Ver") gets newer defaults below.
        const long older = leadingNumber(Ver) - leadingNumber(node->GetString("Ver"));

        // 2.
        SecurityFlags = node->GetInt("SecurityFlags");
        AnyOption = node->GetInt("AnyOption");
        OtherFlags = node->GetInt("OtherFlags");
        // An item with version "030100" gives 30126 - 30100 = 26 and gets the flag; one with
        // "030126" gives 0 and keeps its own choice. Ver itself is not read from the item, so the
        // next save writes this mailbox's version and the flag is not forced on again.
        if (older > 0) OtherFlags |= kMbIgnoreDisconnectInGreeting;

        // 3.
        Name = node->GetString("Name");
        Greeting = node->GetString("Greeting");
        // Read only when present, because an item without this key should keep the default caption
        // template instead of getting a blank one.
        if (node->GetTagItem("CapTemplate")) CapTemplate = node->GetString("CapTemplate");
        ToActivate = node->GetString("ToActivate");
        ToPrevious = node->GetString("ToPrevious");
        GreetingFlags = node->GetInt("GreetingFlags");
        RecordingFlags = node->GetInt("RecordingFlags");
        Password = node->GetString("Password");
        PreLink = node->GetString("PreLink");
        PostLink = node->GetString("PostLink");
        Image = node->GetString("Image");
        GUID = node->GetString("GUID");
        // The CopyTo fallback further down relies on GUID being filled by now.
        if (CTString::IsBlank(GUID)) NewGUID();

        // 4. Remote options; an older item names each option by its own key.
        if (node->GetTagItem("Remotes")) {
            // The presence of the key decides, not its content: an item with an empty "Remotes"
            // does not fall back to the older keys.
            Remotes.SetText(node->GetString("Remotes"));
        } else {
            static const struct {
                const char* key;
                std::int32_t type;
            } kOldKeys[] = {
                {"SpeakerPhone", SpeakerPhone},   {"ToggleNotify", ToggleNotify},
                {"GetStatus", GetStatus},         {"Hangup", Hangup},
                {"RunProgram", RunProgram},       {"ForwardFax", ForwardFax},
                {"DontReconnect", DontReconnect}, {"DialThis", DialThis},
                {"RecordNow", RecordNow},
            };
            for (const auto& old : kOldKeys) {
                std::string key = node->GetString(old.key);
                // An older option without a key is left out, as the key is what would have
                // selected it.
                if (key.empty()) continue;
                CRemote* option = Remotes.Add();
                option->SetType(old.type);
                option->SetKey(key);
                // In the older form the program and the number to dial were stored under separate
                // keys; now they are the option's values.
                if (old.type == RunProgram) option->SetValues(node->GetString("ProgramToRun"));
                if (old.type == DialThis) option->SetValues(node->GetString("DialStr"));
            }
        }

        // 5.
        RecordWait = node->GetInt("RecordWait");
        MaxRecord = node->GetInt("MaxRecord");
        MinRecord = node->GetInt("MinRecord");
        MsgRewind = node->GetString("MsgRewind");
        MsgForward = node->GetString("MsgForward");
        MsgPrevious = node->GetString("MsgPrevious");
        MsgNext = node->GetString("MsgNext");
        MsgDelete = node->GetString("MsgDelete");
        MsgClear = node->GetString("MsgClear");
        MsgAutoPlay = node->GetInt("MsgAutoPlay") != 0 ? 1 : 0;
        MsgCode = node->GetString("MsgCode");
        MsgGUID = node->GetString("MsgGUID");
        ActiveTime = node->GetString("ActiveTime");
        ActiveTimes = node->GetString("ActiveTimes");

        // 6.
        if (ActiveTimes.empty()) ActiveTimes = weeklyItemText("Main Active Time", ActiveTime);

        // 7.
        if (node->GetTagItem("STRINGS2")) STRINGS2.SetText(node->GetString("STRINGS2"));

        // 8.
        DialStr = node->GetString("DialStr");
        NotifySubject = node->GetString("NotifySubject");
        NotifyBody = node->GetString("NotifyBody");
        NotifyTime = node->GetString("NotifyTime");
        NotifyTimes = node->GetString("NotifyTimes");
        if (NotifyTimes.empty()) NotifyTimes = weeklyItemText("Main Notify Time", NotifyTime);

        // 9.
        NotifyPreDial = node->GetString("NotifyPreDial");
        NotifyPostDial = node->GetString("NotifyPostDial");
        NotifyFlags = node->GetInt("NotifyFlags");
        // Taken as stored, even if out of range; ToneDelay() corrects it when it is next called.
        StoredToneDelay = node->GetInt("ToneDelay");
        LANNotifyFile = node->GetString("LANNotifyFile");
        AltSound.Parse(node->GetString("AltSound"));
        AlertMsg.Parse(node->GetString("AlertMsg"));

        // 10.
        if (AnyOption & (kAnyCallLog | kAnyBackupCopy)) LogAndBkup = node->GetString("LogAndBkup");

        // 11. The older "no notification without a message or for a fax" bit.
        if (NotifyFlags & kNotifyOldNoMessageNoFax) {
            // Splits the one older bit into the two that replaced it: 000A hex becomes 0002 when
            // the bit is cleared and then 0302. Saving writes the new bits, so this happens once
            // per item.
            NotifyFlags &= ~kNotifyOldNoMessageNoFax;
            NotifyFlags |= kNotifyNotWithoutMessage | kNotifyNotForFax;
        }

        // 12.
        MailObj = node->GetString("MailObj");
        CopyTo = node->GetString("CopyTo");
        FODFiles = node->GetString("FODFiles");
        NotifyYac = node->GetString("NotifyYac");
        Sessions.SetText(node->GetString("Sessions"));

        // 13.
        if (CTString::IsBlank(CopyTo)) CopyTo = GUID;
    } catch (...) {
        WriteDebugLine("\t!EReadItem");
    }
    // 14.
    NotifyOff = 0;
}

void CMailBoxNode::WriteItem(CTreeNode* node) {
    if (!node) return;
    try {
        // Clearing first removes older keys such as "SpeakerPhone" and keeps a repeated save from
        // adding each key twice.
        node->ClearItems();
        auto text = [node](const char* key, const std::string& value) {
            node->AddItem(key, value);
        };
        // The wide parameter also takes MsgAutoPlay, a one-byte field, and writes it as digits and
        // not as a character.
        auto number = [node](const char* key, std::int64_t value) {
            node->AddItem(key, std::to_string(value));
        };
        text("Ver", Ver);
        text("GUID", GUID);
        number("SecurityFlags", SecurityFlags);
        number("AnyOption", AnyOption);
        number("OtherFlags", OtherFlags);
        text("Name", Name);
        text("Greeting", Greeting);
        text("CapTemplate", CapTemplate);
        text("ToActivate", ToActivate);
        text("ToPrevious", ToPrevious);
        number("GreetingFlags", GreetingFlags);
        number("RecordingFlags", RecordingFlags);
        text("Password", Password);
        text("PreLink", PreLink);
        text("PostLink", PostLink);
        text("Image", Image);
        number("RecordWait", RecordWait);
        number("MaxRecord", MaxRecord);
        number("MinRecord", MinRecord);
        text("MsgRewind", MsgRewind);
        text("MsgForward", MsgForward);
        text("MsgPrevious", MsgPrevious);
        text("MsgNext", MsgNext);
        text("MsgDelete", MsgDelete);
        text("MsgClear", MsgClear);
        text("MsgCode", MsgCode);
        text("MsgGUID", MsgGUID);
        number("MsgAutoPlay", MsgAutoPlay);
        text("ActiveTime", ActiveTime);
        text("ActiveTimes", ActiveTimes);
        text("STRINGS2", STRINGS2.GetText());
        text("DialStr", DialStr);
        text("NotifySubject", NotifySubject);
        text("NotifyBody", NotifyBody);
        text("NotifyTime", NotifyTime);
        text("NotifyTimes", NotifyTimes);
        text("NotifyPreDial", NotifyPreDial);
        text("NotifyPostDial", NotifyPostDial);
        number("NotifyFlags", NotifyFlags);
        // Goes through ToneDelay() so that the file gets a value in range; a stored 0 is written
        // as 500.
        number("ToneDelay", ToneDelay());
        text("LANNotifyFile", LANNotifyFile);
        text("LogAndBkup", LogAndBkup);
        text("AltSound", AltSound.Format());
        text("AlertMsg", AlertMsg.Format());
        text("MailObj", MailObj);
        text("CopyTo", CopyTo);
        text("NotifyYac", NotifyYac);
        text("FODFiles", FODFiles);
        text("Sessions", Sessions.GetText());
        text("Remotes", Remotes.GetText());
    } catch (...) {
        WriteDebugLine("\t!EWriteItem");
    }
}

std::string CMailBoxNode::Caption() const {
    // A template without any "<" is ignored and the plain name is shown. With the default
    // template, a mailbox "Sales" entered by 12 with 3 unread messages shows as "12 Sales (3)".
    if (CapTemplate.find('<') == std::string::npos) return Name;
    std::string caption = CTString::ReplaceAll(CapTemplate, "<name>", Name);
    caption = CTString::ReplaceAll(caption, "<messages>", std::to_string(UnreadCount));
    caption = CTString::ReplaceAll(caption, "<2activate>", ToActivate);
    return CTString::ReplaceAll(caption, "<2previous>", ToPrevious);
}

bool CMailBoxNode::MatchesToActivate(const std::string& digits, bool prefix) const {
    // The stored key is the pattern and the caller's digits are the text tested against it. The
    // prefix form serves digits that may not be complete yet.
    return prefix ? MatchTonePrefix(ToActivate, digits) : MatchTonePattern(ToActivate, digits);
}

bool CMailBoxNode::MatchesToPrevious(const std::string& digits, bool prefix) const {
    return prefix ? MatchTonePrefix(ToPrevious, digits) : MatchTonePattern(ToPrevious, digits);
}

bool CMailBoxNode::MatchesMsgCode(const std::string& digits, bool prefix) const {
    return prefix ? MatchTonePrefix(MsgCode, digits) : MatchTonePattern(MsgCode, digits);
}

std::int32_t CMailBoxNode::ToneDelay() {
    // Zero means "not set" and must be tested before the lower limit, which would otherwise turn
    // it into 50. So 20 gives 50, 5000 gives 3000 and a negative value gives 50.
    if (StoredToneDelay == 0)
        StoredToneDelay = 500;
    else if (StoredToneDelay < 50)
        StoredToneDelay = 50;
    else if (StoredToneDelay > 3000)
        StoredToneDelay = 3000;
    return StoredToneDelay;
}

void CMailBoxNode::SetPassword(const std::string& password) {
    // Password holds the scrambled form, and ReadItem and WriteItem carry it unchanged. Plain text
    // must come in through here, or GetPassword would unscramble something that was never
    // scrambled.
    Password = CTString::Scramble(password);
}

std::string CMailBoxNode::GetPassword() const {
    return CTString::Unscramble(Password);
}

CTimeFrameItems CMailBoxNode::ActiveTimeFrames() {
    // Needed besides the same step in ReadItem, because a mailbox made in this run has never been
    // read. The field is changed, so this method and IsActiveNow cannot be const.
    if (ActiveTimes.empty()) ActiveTimes = weeklyItemText("Main Active Time", ActiveTime);
    return CTimeFrameItems(ActiveTimes);
}

CTimeFrameItems CMailBoxNode::NotifyTimeFrames() {
    // An empty text reads back from the file as "always": a mailbox made in this run must not
    // differ from the same mailbox loaded.
    if (NotifyTimes.empty()) NotifyTimes = weeklyItemText("Main Notify Time", NotifyTime);
    return CTimeFrameItems(NotifyTimes);
}

bool CMailBoxNode::IsActiveNow() {
    // The item list is a temporary that lives only to the end of this statement, so the pointer
    // found is compared with null and not kept.
    return ActiveTimeFrames().FindActive(TDateTime::Now()) != nullptr;
}

bool CMailBoxNode::IsNotifyTime() {
    return NotifyTimeFrames().FindActive(TDateTime::Now()) != nullptr;
}

int CMailBoxNode::CountNewMessages(const CCallRecordList* records) const {
    if (!records) return 0;
    int count = 0;
    for (const CallRecordNode& node : *records) {
        const RXCALL& r = node.Record;
        // The cheap tests on the record come first; the file system is asked only about unheard
        // messages of this mailbox.
        if (r.Heard != 0 || !CTString::EqualsNoCase(RXCALL::FieldText(r.MailBoxGUID), GUID))
            continue;
        std::string file = RXCALL::FieldText(r.MessageFile);
        if (!file.empty() && CTFile::FileExists(file)) ++count;
    }
    return count;
}

std::string CMailBoxNode::MessageString(int n) const {
    const std::string key = stringKey(n);
    for (const std::string& line : STRINGS2.Lines) {
        std::size_t eq = line.find('=');
        // The first matching line wins, and only the first "=" separates, so a text may contain
        // further ones. Lines without "=" are passed over.
        if (eq != std::string::npos && CTString::EqualsNoCase(line.substr(0, eq), key))
            return line.substr(eq + 1);
    }
    return "";
}

std::string CMailBoxNode::MessageCountText(int count) const {
    // No message and one message have sentences of their own; any other count uses string 112,
    // where 5 replaces "<#>" with "5".
    if (count == 0) return MessageString(110);
    if (count == 1) return MessageString(111);
    return CTString::ReplaceAll(MessageString(112), "<#>", std::to_string(count));
}

std::string CMailBoxNode::MessageMenuText(bool email, bool search, int index, int count) const {
    auto s = [this](int n) { return MessageString(n); };
    // The e-mail pairs are no STRINGS2 lines of any mailbox: they come from the table.
    auto mailString = [this](int n) {
        std::string text = MessageString(n);
        // The existence test keeps the table's error text from being spoken as part of the menu; a
        // string found nowhere just adds nothing.
        if (text.empty() && MailboxStringExists(n)) text = MailboxString(n);
        return text;
    };
    std::string a, b;
    // Picks the pair of sentences that goes into the menu for the first and middle messages. The
    // search flag counts only together with email.
    if (!email) {
        a = s(105);
        b = s(106);
    } else if (search) {
        a = mailString(17);
        b = mailString(18);
    } else {
        a = mailString(19);
        b = mailString(20);
    }
    std::string menu;
    // The index starts at 0: of three messages, 0 is the first, 1 a middle one and 2 the last. The
    // test for the first comes before the test for the last, so a single message gets the first
    // message's menu.
    if (count == 0)
        menu = s(107);
    else if (index == 0)
        menu = s(102) + s(103) + a + b;
    else if (index + 1 >= count)
        menu = s(104);
    else
        menu = s(102) + s(103) + s(104) + a + b;
    menu += s(108) + s(109);
    // The key names are filled in after all sentences are joined, so each placeholder works in any
    // of them, including strings 108 and 109.
    menu = CTString::ReplaceAll(menu, "<rewind>", MsgRewind);
    menu = CTString::ReplaceAll(menu, "<forward>", MsgForward);
    menu = CTString::ReplaceAll(menu, "<previous>", MsgPrevious);
    menu = CTString::ReplaceAll(menu, "<next>", MsgNext);
    menu = CTString::ReplaceAll(menu, "<clear>", MsgClear);
    return CTString::ReplaceAll(menu, "<delete>", MsgDelete);
}

std::string CMailBoxNode::StatusText(const CCallRecordList* records) {
    try {
        const int unheard = CountNewMessages(records);
        // The caller's switch-off overrides the schedule, which is then not looked at.
        const char* notification = NotifyOff        ? "not active"
                                   : IsNotifyTime() ? "active"
                                                    : "not active";
        // CountNewMessages returns 0 for null records, so without this choice the caller would be
        // told there are no messages when the number is simply not known.
        const std::string countSentence =
            records ? MessageCountText(unheard)
                    : "Because your testing, I don't know the number of messages you have";

        const std::int64_t memoryMb = AvailableMemory() / 1000000;
        // The sign is tested before the cast, since a negative amount would turn into a huge
        // unsigned one. Whole-number division makes anything under 1000000 count as "Less than 1".
        const std::string memory =
            memoryMb <= 0 ? "Less than 1" : CTString::FormatThousands(std::uint64_t(memoryMb));

        const std::int64_t diskMb = FreeDisk(platform::programFolder()) / 1000000;
        std::string disk;
        // Up to 1000 the amount is spoken in megabytes; above that it is divided by 1000 and cut,
        // so 2500 is spoken as 2.
        if (diskMb <= 0)
            disk = "Less than 1 megabyte";
        else if (diskMb <= 1000)
            disk = CTString::FormatThousands(std::uint64_t(diskMb)) + " megabytes";
        else
            disk = CTString::FormatThousands(std::uint64_t(diskMb / 1000)) + " gig a bytes";

        CTTime time;
        // One moment serves both hour and minute, so the two cannot fall on different sides of a
        // full hour.
        const TDateTime now = time.Moment();
        const int hour = time.Hour(now);
        char clock[64];
        std::snprintf(clock, sizeof clock, "Dovrin status. Time is %d:%02d %s-M . ", hour,
                      time.Minute(now), hour < 12 ? "A" : "P");
        std::string text = clock + countSentence + ". Notification is " + notification + ". ";

        if (Remotes.Count() > 0)
            text += "Other remote access codes follow. " + Remotes.MenuText();
        else
            text += "There are no remote access options.";

        text += "<SILENCE MSEC='300'/>System information follows. Available physical memory, " +
                memory + " megabytes. Free disk space, " + disk +
                ". <SILENCE MSEC='300'/> Always remember, <SILENCE MSEC='300'/> I love you.";
        // Done last, over the whole text, so that it also reaches the "*" keys inside the remote
        // menu, such as the hang-up key of a new mailbox.
        return CTString::ReplaceAll(text, "*", " Asterisk ");
    } catch (...) {
        return "error getting status";
    }
}

// Sets only what the mailbox itself knows. Caller, number, type and moment are left to the calling
// method, which must set them after this call because a call's MessageCount replaces the one put
// here.
void CMailBoxNode::FillTags(CMailboxTags& tags) {
    tags.MailboxName = Name;
    tags.MessageCount = std::to_string(UnreadCount);
    tags.PreviousMailboxKey = ToPrevious;
    tags.RewindKey = MsgRewind;
    tags.PreviousMessageKey = MsgPrevious;
    tags.ForwardKey = MsgForward;
    tags.NextKey = MsgNext;
    tags.ClearKey = MsgClear;
    tags.DeleteKey = MsgDelete;
    tags.AccessCode = MsgCode;
    tags.RemoteMenu = Remotes.MenuText();
}

std::string CMailBoxNode::AnnouncementText(const RXCALL* record, const std::string& callerName,
                                           const std::string& templateText) {
    CMailboxTags tags;
    FillTags(tags);
    CTTime time;
    if (record) {
        tags.CallerName = callerName;
        tags.Number = RXCALL::FieldText(record->Number);
        tags.Type = record->Kind == kRxFax ? "fax" : "voice";
        tags.ExtraValue = std::to_string(record->PlaybackNumber);
        // While a call is announced, the record's playback count takes the place of the mailbox's
        // unread count that FillTags stored.
        tags.MessageCount = std::to_string(record->PlaybackCount);
        tags.Moment = time.FromUnixTime(record->Time);
    } else {
        // No call: no number to speak, and the mailbox's own count stays.
        tags.CallerName = "unknown";
        tags.Type = "unknown";
        tags.Number.clear();
        tags.ExtraValue = "0";
        tags.Moment = TDateTime::Now();
    }
    return tags.ExpandTags(templateText);
}

std::string CMailBoxNode::AlertText() {
    CMailboxTags tags;
    FillTags(tags);
    return tags.ExpandTags(AlertMsg.POS);
}

void CMailBoxNode::AddLinkedGUID(int list, const std::string& guid) {
    if (list != kListMsgGUID && list != kListCopyTo) return;
    // Removing the GUID first prevents duplicates and moves it to the end: adding "a1" to "A1;B2"
    // gives "B2;a1".
    RemoveLinkedGUID(list, guid);
    std::string& text = guidList(*this, list);
    // Tested after the removal, which may have emptied the list; a separator would then stand in
    // front of the only entry.
    if (!text.empty()) text += ";";
    text += guid;
}

// Rebuilds the whole list, so the separators become ";" even when nothing matched: "A1, B2;C3"
// without "b2" becomes "A1;C3". The result says only that the list number was valid, not that the
// GUID was there.
bool CMailBoxNode::RemoveLinkedGUID(int list, const std::string& guid) {
    if (list != kListMsgGUID && list != kListCopyTo) return false;
    std::string& text = guidList(*this, list);
    std::string rebuilt;
    for (const std::string& entry : guidEntries(text)) {
        if (CTString::EqualsNoCase(entry, guid)) continue;
        if (!rebuilt.empty()) rebuilt += ";";
        rebuilt += entry;
    }
    text = rebuilt;
    return true;
}

bool CMailBoxNode::HasMsgSource(const std::string& guid) const {
    // Compares whole entries and not parts of the text, so "A1" is not found inside "A12".
    for (const std::string& entry : guidEntries(MsgGUID))
        if (CTString::EqualsNoCase(entry, guid)) return true;
    return false;
}

bool CMailBoxNode::HasCopyTo(const std::string& guid) const {
    for (const std::string& entry : guidEntries(CopyTo))
        if (CTString::EqualsNoCase(entry, guid)) return true;
    return false;
}

// --- ExpandMailboxTags -------------------------------------------------------------------------

std::string ExpandMailboxTags(CMailBoxNode* mailbox, const RXCALL* record,
                              const std::string& callerName, bool numberFormatting,
                              const std::string& templateText) {
    CMailboxTags tags;
    tags.NumberFormatting = numberFormatting;
    // Comes before the record's values so that a call's message count wins. Without a mailbox, its
    // tags keep the values a new CMailboxTags starts with.
    if (mailbox) mailbox->FillTags(tags);
    tags.CallerName = callerName;
    if (record) {
        tags.Number = RXCALL::FieldText(record->Number);
        tags.Type = record->Kind == kRxFax ? "Fax" : "Voice";
        tags.MessageCount = std::to_string(record->PlaybackCount);
        tags.Length = record->Length;
    }
    // The moment of the expansion is used here even with a record, whereas AnnouncementText takes
    // the time of the call.
    tags.Moment = TDateTime::Now();
    return tags.ExpandTags(templateText);
}
