/*
 * Reads the mail accounts from the user's part of the registry, where each account is a subkey of
 * kMailAccountsKey, and takes apart the text that says where an account's mail lies.
 * DefaultMailAccountName picks a name, LoadMailAccount turns it into a MailAccount, and
 * ParseStoreLocation makes a StoreLocation of the account's store text and security setting.
 * Loading can also write: a password kept in an older form is stored again in the new one.
 */
#include "MAPI/mailaccount.h"

#include "MAPI/textfold.h"
#include "MAPI/mailoxlog.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/secretstore.h"
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace reg = platform::registry;

namespace {

// A missing value, a failed read and a value that is no string all give an empty text, so callers
// treat empty as not set.
std::string readText(const std::string& key, const char* name) {
    reg::Value value;
    if (reg::readValue(reg::Root::User, key, name, value) != reg::Status::Ok) return {};
    if (value.kind != reg::Kind::String) return {};
    return value.data;
}

std::string home() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/";
}

// With the home folder /home/u, "~/Mail" becomes "/home/u/Mail". "~other/Mail" stays as it is, and
// an empty path stays empty, which LoadMailAccount needs to see that no contacts folder is set.
std::string expandHome(const std::string& path) {
    if (path == "~") return home();
    if (path.rfind("~/", 0) == 0) return home() + path.substr(1);
    return path;
}

// Lets a user name hold characters that would end it in the address: "u%40d" gives "u@d". A '%'
// without two hex digits after it is kept. Decoding runs once, so "%2540" gives "%40".
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::string ReadAccountPassword(const std::string& key, const char* value,
                                const std::string& what) {
    const std::string stored = readText(key, value);
    std::string why;
    std::string password = secrets::Reveal(stored, &why);
    if (!why.empty()) WriteMailoxLog("The " + what + " cannot be read: " + why);
    // An older form (scrambled, or typed in as it is with dvreg) goes into the secret store, or
    // is kept scrambled where none runs, from its first use on.
    const std::string kept = secrets::Migrate(stored, "Dovrin Pro: " + what);
    // Written only when the form changed, so an up-to-date password causes no write at each load.
    if (kept != stored)
        reg::writeValue(reg::Root::User, key, value, reg::Value{reg::Kind::String, kept});
    return password;
}

std::vector<std::string> MailAccountNames() {
    std::vector<std::string> names;
    reg::subKeyNames(reg::Root::User, kMailAccountsKey, names);
    return names;
}

std::optional<MailAccount> LoadMailAccount(const std::string& name) {
    // An empty name would make a key that ends in a backslash and names no account.
    if (name.empty()) return std::nullopt;
    const std::string key = std::string(kMailAccountsKey) + "\\" + name;
    if (reg::keyExists(reg::Root::User, key) != reg::Status::Ok) return std::nullopt;
    MailAccount account;
    account.name = name;
    account.store = readText(key, "Store");
    // Folded because later comparisons are exact, so "TLS" works like "tls". An unknown word is
    // kept here and refused by ImapStore::Open.
    const std::string security = FoldCase(readText(key, "Security"));
    if (!security.empty()) account.security = security;
    account.password = ReadAccountPassword(key, "Password", "IMAP password of " + name);
    account.contacts = expandHome(readText(key, "Contacts"));
    if (account.contacts.empty()) account.contacts = DefaultContactsFolder();
    account.allowPlainLogin = readText(key, "AllowPlainLogin") == "1";
    account.caFile = expandHome(readText(key, "CAFile"));
    return account;
}

// The Default value counts only if it names an existing account, in any case, and the account's
// own spelling is returned. Otherwise the first account listed is taken; with no accounts the name
// is empty.
std::string DefaultMailAccountName() {
    const std::vector<std::string> names = MailAccountNames();
    if (names.empty()) return {};
    const std::string wanted = readText(kMailAccountsKey, "Default");
    for (const auto& n : names)
        if (!wanted.empty() && CTString::EqualsNoCase(n, wanted)) return n;
    return names.front();
}

std::string DefaultContactsFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data && *data ? std::string(data) : home() + "/.local/share";
    return base + "/contacts";
}

MailAccount BuiltInMailAccount() {
    MailAccount account;
    account.store = "maildir:" + home() + "/Maildir";
    account.security = "none";
    account.contacts = DefaultContactsFolder();
    return account;
}

// Only these two spellings count. "localhost" does not, so with Security "none" it needs
// AllowPlainLogin.
bool IsLoopbackStoreHost(const std::string& host) { return host == "127.0.0.1" || host == "::1"; }

StoreLocation ParseStoreLocation(const std::string& text, const std::string& security,
                                 std::string& reason) {
    StoreLocation loc;
    if (text.rfind("maildir:", 0) == 0) {
        loc.folder = expandHome(text.substr(8));
        if (loc.folder.empty()) {
            reason = "The store \"" + text + "\" names no folder";
            return loc;
        }
        loc.kind = StoreLocation::Maildir;
        return loc;
    }
    if (text.rfind("imap://", 0) == 0) {
        std::string rest = text.substr(7);
        if (const auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
        // The last '@' divides user and host, so a user name may hold one undecoded.
        const auto at = rest.rfind('@');
        if (at == std::string::npos || at == 0) {
            reason = "The store \"" + text + "\" names no user";
            return loc;
        }
        loc.user = percentDecode(rest.substr(0, at));
        std::string hostPort = rest.substr(at + 1);
        std::string portText;
        // An IPv6 address has colons of its own and therefore stands in brackets: "[::1]:1143"
        // gives host "::1" and port 1143.
        if (!hostPort.empty() && hostPort[0] == '[') {
            const auto close = hostPort.find(']');
            if (close == std::string::npos) {
                reason = "The store \"" + text + "\" has a damaged host";
                return loc;
            }
            loc.host = hostPort.substr(1, close - 1);
            if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
                portText = hostPort.substr(close + 2);
        } else {
            const auto colon = hostPort.find(':');
            loc.host = hostPort.substr(0, colon);
            if (colon != std::string::npos) portText = hostPort.substr(colon + 1);
        }
        if (loc.host.empty()) {
            reason = "The store \"" + text + "\" names no host";
            return loc;
        }
        // 993 is the port for TLS from the first byte; STARTTLS and plain sessions begin on 143.
        loc.port = security == "tls" ? 993 : 143;
        if (!portText.empty()) {
            // The digit and length tests come first, so stoi can neither throw nor overflow on
            // what is left.
            if (!std::all_of(portText.begin(), portText.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                portText.size() > 5 || std::stoi(portText) < 1 || std::stoi(portText) > 65535) {
                reason = "The store \"" + text + "\" has a damaged port";
                return loc;
            }
            loc.port = std::stoi(portText);
        }
        loc.kind = StoreLocation::Imap;
        return loc;
    }
    reason = text.empty() ? "The account names no store"
                          : "The store \"" + text + "\" is neither maildir: nor imap://";
    return loc;
}
