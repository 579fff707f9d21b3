#pragma once

// The mail accounts of the e-mail reader, per user under
// "Software\Pellix\Dovrin\Mailox\Accounts\<name>": "Store" (maildir:<folder> or
// imap://<user>@<host>[:port]/), "Security" (starttls, tls or none), "Password" (scrambled; one
// written in the clear is scrambled in place when it is first read),
// "Contacts" (the vCard folder), "AllowPlainLogin" (1 lets a password go unencrypted to another
// host than this one) and "CAFile" (certificates trusted besides the system's). "Default" under
// "Accounts" names the account used, else the first by name; with none the reader uses
// ~/Maildir and $XDG_DATA_HOME/contacts.

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kMailAccountsKey = "Software\\Pellix\\Dovrin\\Mailox\\Accounts";

struct MailAccount {
    std::string name; // "" for the built-in account
    std::string store;
    std::string security = "starttls";
    std::string password; // plain, held in memory only
    std::string contacts;
    bool allowPlainLogin = false;
    std::string caFile;
};

struct StoreLocation {
    enum Kind { Invalid, Maildir, Imap } kind = Invalid;
    std::string folder; // Maildir
    std::string user, host;
    int port = 0;
};

// The account names, sorted without case.
std::vector<std::string> MailAccountNames();
// A password of the user's settings key: looked up in the secret store for a reference; an
// older form read as it is and moved (into the secret store where one runs, else scrambled).
// `what` names it in the log and in the secret store.
std::string ReadAccountPassword(const std::string& key, const char* value, const std::string& what);
// The account of that name; none when it is not configured.
std::optional<MailAccount> LoadMailAccount(const std::string& name);
// The name of the account in use: "Default" when it names one, else the first; "" for none.
std::string DefaultMailAccountName();
// The built-in account: ~/Maildir and the user's contacts folder.
MailAccount BuiltInMailAccount();
// $XDG_DATA_HOME/contacts (~/.local/share/contacts).
std::string DefaultContactsFolder();

// Reads a "Store" text; Invalid with a reason when it is not one. "~/" at the start of a folder
// is the home folder; IMAP's port is 993 for tls, else 143.
StoreLocation ParseStoreLocation(const std::string& text, const std::string& security,
                                 std::string& reason);
// True for the addresses a password may reach without encryption: 127.0.0.1 and ::1.
bool IsLoopbackStoreHost(const std::string& host);
