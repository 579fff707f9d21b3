/*
 * Converts one set of mail settings to and from a single text of 21 tab-separated fields. The
 * fields have no names, so the order of the array in ToText and the case numbers in FromText must
 * agree. The recipients are a list nested in one field, entries joined by ";" and each written as
 * flags, a bar and the address. Passwords are written in their kept form, not in plain.
 */
#include "notify/sendmailobj.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "platform/text.h"

#include <climits>
#include <cstdlib>

namespace {

constexpr char kTab = '\t';
// A new field goes at the end, with this count raised and a case added in FromText; putting it in
// the middle would shift the meaning of texts already saved.
constexpr int kFieldCount = 21;

// A field as written: a tab would shift every later field, so it becomes a blank.
std::string field(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == kTab) c = ' ';
    return out;
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

constexpr const char* kPasswordLabel = "Dovrin Pro: mail notification password";
constexpr const char* kRASPasswordLabel = "Dovrin Pro: mail notification dial-up password";

// A password as kept: a reference into the secret store where one runs, else scrambled. An
// older form (scrambled, or typed in plain) moves on its first read.
std::string stored(const std::string& text, const char* label) {
    return secrets::Migrate(text, label);
}

} // namespace

// Reads an optional sign and the digits after it, and stops at the first other character: "-12px"
// gives -12, while "", "abc" and " 5" give 0. It reports no error, so bad input looks like zero.
int LeadingNumber(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at each step keeps the long long from overflowing however many digits follow:
        // "99999999999" ends as 2147483647.
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

// --- CToAddress --------------------------------------------------------------------------

CToAddress::CToAddress() : Address(kPlaceholder) {}

CToAddress::CToAddress(const std::string& entry) {
    FromText(entry);
}

// Splits at the first bar only, so an address may hold bars of its own: "1|a|b" gives Flags 1 and
// "a|b". Without a bar the whole text is the address and Flags is 0.
void CToAddress::FromText(const std::string& text) {
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos) {
        Flags = 0;
        Address = text;
        return;
    }
    Flags = LeadingNumber(text.substr(0, bar));
    Address = text.substr(bar + 1);
}

std::string CToAddress::ToText() const {
    // ";" joins the entries and a tab the fields: neither may stand inside an address.
    std::string address = Address;
    for (char& c : address)
        if (c == ';' || c == kTab) c = ' ';
    return std::to_string(Flags) + "|" + address;
}

// Gives null past the end. The list keeps ownership.
CToAddress* CToAddresses::Item(std::size_t index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

// The entries are separate heap objects, so the returned pointer stays good when later additions
// make the vector move.
CToAddress* CToAddresses::Add(const std::string& entry) {
    items_.push_back(std::make_unique<CToAddress>(entry));
    return items_.back().get();
}

// --- CSendMailObj ------------------------------------------------------------------------

CSendMailObj::CSendMailObj() {
    SetDefaults();
}

CSendMailObj::CSendMailObj(const std::string& settingsText) {
    FromText(settingsText);
}

CSendMailObj::~CSendMailObj() = default;

// Leaves Recipients alone; FromText clears them itself.
void CSendMailObj::SetDefaults() {
    MakeMP3 = true;
    AttachFax = true;
    Authenticate = true;
    RASUseConnection = false;
    OldRecipientForm = false;
    BitRate = 48;
    MaxSize = 200000;
    Port = 25;
    MaxTry = 5;
    SendType = 1;
    Subject = kDefaultSubject;
    Body = kDefaultBody;
    MP3Ext.clear();
    Server.clear();
    UserName.clear();
    From.clear();
    Password.clear();
    RASConnectionName.clear();
    RASUserName.clear();
    RASPassword.clear();
}

// Field 0 is always "0", which tells FromText that the recipients are in the present form.
std::string CSendMailObj::ToText() const {
    const std::string fields[kFieldCount] = {
        "0",
        flag(MakeMP3),
        flag(AttachFax),
        flag(Authenticate),
        std::to_string(BitRate),
        std::to_string(MaxSize),
        std::to_string(Port),
        std::to_string(MaxTry),
        field(Subject),
        field(Body),
        RecipientsText(),
        field(MP3Ext),
        field(Server),
        field(UserName),
        field(Password),
        field(From),
        field(RASConnectionName),
        field(RASUserName),
        field(RASPassword),
        flag(RASUseConnection),
        std::to_string(SendType),
    };
    std::string text;
    for (int i = 0; i < kFieldCount; ++i) {
        if (i) text += kTab;
        text += fields[i];
    }
    return text;
}

// Starts from the defaults, so a shorter text from before a field was added keeps the default for
// what it lacks. A field that is there but empty is different: as a number it reads as 0. Fields
// past the last known one are ignored. The result is 1 in each case.
int CSendMailObj::FromText(const std::string& text) {
    SetDefaults();
    Recipients.Clear();
    if (text.empty()) return 1;
    const std::vector<std::string> fields = platform::text::split(text, kTab);
    for (std::size_t i = 0; i < fields.size() && i < kFieldCount; ++i) {
        const std::string& f = fields[i];
        const bool on = LeadingNumber(f) != 0;
        switch (i) {
        case 0:
            // Must be known before field 10 is reached, because SetRecipients uses it to choose
            // how to read the list.
            OldRecipientForm = on;
            break;
        case 1:
            MakeMP3 = on;
            break;
        case 2:
            AttachFax = on;
            break;
        case 3:
            Authenticate = on;
            break;
        case 4:
            BitRate = LeadingNumber(f);
            break;
        case 5:
            MaxSize = LeadingNumber(f);
            break;
        case 6:
            Port = LeadingNumber(f);
            break;
        case 7:
            MaxTry = LeadingNumber(f);
            break;
        case 8:
            Subject = f;
            break;
        case 9:
            Body = f;
            break;
        case 10:
            SetRecipients(f);
            break;
        case 11:
            MP3Ext = f;
            break;
        case 12:
            Server = f;
            break;
        case 13:
            UserName = f;
            break;
        case 14:
            Password = stored(f, kPasswordLabel);
            break;
        case 15:
            From = f;
            break;
        case 16:
            RASConnectionName = f;
            break;
        case 17:
            RASUserName = f;
            break;
        case 18:
            // The oldest form is scrambled once more by the computer's name.
            RASPassword = f.empty() || secrets::IsReference(f)
                              ? f
                              : stored(CTString::Scramble(CTString::UnscrambleByComputerName(
                                           CTString::Unscramble(f))),
                                       kRASPasswordLabel);
            break;
        case 19:
            RASUseConnection = on;
            break;
        case 20:
            SendType = LeadingNumber(f);
            break;
        default:
            break;
        }
    }
    // SetRecipients clears the mark too, but a text that ends before field 10 does not get there.
    OldRecipientForm = false;
    return 1;
}

void CSendMailObj::Assign(const CSendMailObj& source) {
    MakeMP3 = source.MakeMP3;
    AttachFax = source.AttachFax;
    Authenticate = source.Authenticate;
    RASUseConnection = source.RASUseConnection;
    BitRate = source.BitRate;
    MaxSize = source.MaxSize;
    Port = source.Port;
    MaxTry = source.MaxTry;
    SendType = source.SendType;
    Subject = source.Subject;
    Body = source.Body;
    MP3Ext = source.MP3Ext;
    Server = source.Server;
    UserName = source.UserName;
    From = source.From;
    Password = source.Password;
    RASConnectionName = source.RASConnectionName;
    RASUserName = source.RASUserName;
    RASPassword = source.RASPassword;
    // RecipientsText writes the present form, so the old-form mark must be off while it is read.
    // SetRecipients also clears the mark, hence the copy put back afterwards.
    const bool old = OldRecipientForm;
    OldRecipientForm = false;
    SetRecipients(source.RecipientsText());
    OldRecipientForm = old;
}

std::string CSendMailObj::GetPassword() const {
    return secrets::Reveal(Password);
}

void CSendMailObj::SetPassword(const std::string& plain) {
    // The same password keeps its place: an OK of the settings adds nothing to the store.
    if (!Password.empty() && GetPassword() == plain) return;
    Password = secrets::Keep(plain, kPasswordLabel);
}

std::string CSendMailObj::GetRASPassword() const {
    if (secrets::IsReference(RASPassword)) return secrets::Reveal(RASPassword);
    return CTString::UnscrambleByComputerName(CTString::Unscramble(RASPassword));
}

void CSendMailObj::SetRASPassword(const std::string& plain) {
    if (!RASPassword.empty() && GetRASPassword() == plain) return;
    RASPassword = secrets::Keep(plain, kRASPasswordLabel);
}

// Two recipients give a text like "1|one;0|two"; none give an empty text. ToText of an entry has
// removed any ";" from the address, so the joins stay unambiguous.
std::string CSendMailObj::RecipientsText() const {
    std::string text;
    for (std::size_t i = 0; i < Recipients.Count(); ++i) {
        if (i) text += ';';
        text += Recipients.Item(i)->ToText();
    }
    return text;
}

// Adds to the entries already held, which is why FromText clears first, and returns the total
// count, not the number added. Empty entries are skipped, so "1|one;;0|two" adds two.
int CSendMailObj::SetRecipients(const std::string& text) {
    std::string list = text;
    // The old form puts one address on each line; with the line ends turned into ";" both forms
    // share the loop below.
    if (OldRecipientForm) list = CTString::ReplaceAll(list, "\r\n", ";");
    if (!list.empty()) {
        for (const std::string& entry : platform::text::split(list, ';')) {
            if (entry.empty()) continue;
            CToAddress* added = Recipients.Add(entry);
            // Old entries carry no flags and would read as 0, so each one is set to get the
            // attachment.
            if (OldRecipientForm) added->Flags = 1;
        }
    }
    OldRecipientForm = false;
    return static_cast<int>(Recipients.Count());
}
