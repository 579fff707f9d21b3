/*
 * Fills a URL template with the parts of a phone number and starts a browser on the result. The
 * constructor passes the stored template to SetTemplate, which builds the address in full, so Open
 * works from that finished text and reads no settings. Open checks the address first and shows a
 * message when the check or the start fails.
 */
#include "contacts/weblookup.h"

#include "contacts/hooks.h"
#include "foundation/core/ctstring.h"
#include "foundation/core/registry.h"
#include "foundation/core/shell.h"
#include "foundation/gui/msgbox.h"
#include "telephony/dial.h"

#include <QString>
#include <QUrl>

#include <cctype>

namespace {

CRegistry profileKey(const std::string& profile) {
    CRegistry registry;
    registry.SetSubKey(profile);
    return registry;
}

} // namespace

CWebLookup::CWebLookup(const std::string& profile, const std::string& phoneNumber)
    : profile_(profile), number_(phoneNumber) {
    siteName_ = profileKey(profile_).ReadStringDefault("LUName", kDefaultName);
    SetTemplate(profileKey(profile_).ReadStringDefault("LUURL", kDefaultTemplate));
}

void CWebLookup::SetTemplate(const std::string& urlTemplate) {
    template_ = urlTemplate;
    siteName_ = profileKey(profile_).ReadStringDefault("LUName", kDefaultName);
    std::string areaCode, prefix, number;
    // Without a number the three parts stay empty, so the tags are still replaced, by nothing.
    if (!number_.empty()) {
        CDial dial(profile_, number_);
        areaCode = dial.m_AreaCode;
        prefix = dial.m_Prefix;
        number = dial.m_Number;
    }
    // Each part is encoded before it goes in, so a "<" in it becomes "%3C" and cannot form a tag
    // for the next replacement.
    std::string address = CTString::ReplaceAll(template_, "<areacode>", Encode(areaCode));
    address = CTString::ReplaceAll(address, "<prefix>", Encode(prefix));
    address_ = CTString::ReplaceAll(address, "<number>", Encode(number));
}

bool CWebLookup::IsWebAddress(const std::string& address) {
    // A prefix test lets through addresses a browser reads differently ("http://:80",
    // "http:///etc", stray blanks); only a well-formed http or https address with a host opens.
    const QUrl url(QString::fromStdString(CTString::Trim(address)), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::string CWebLookup::Encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum must not get a negative value and c >> 4 has to stay within 0 to
    // 15. "+" is 0x2B: digits 2 and 11, hence "%2B".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int CWebLookup::Open() {
    if (!IsWebAddress(address_)) {
        ShowMsgBox("The lookup address must begin with http:// or https:// and name a host: " +
                       address_,
                   0, "OK", MsgBoxDefault::Ok, "");
        return 0;
    }
    std::string error;
    bool started = false;
    // Trimmed as in IsWebAddress, so the text opened is the text that was checked.
    const std::string address = CTString::Trim(address_);
    if (const ContactsWebOpener opener = GetContactsHooks().openWebAddress) {
        started = opener(address, error);
    } else {
        CShell shell(false);
        started = shell.OpenURL(address);
        error = shell.ErrorText();
    }
    if (started) return 1;
    ShowMsgBox(error, 0, "OK", MsgBoxDefault::Ok, "");
    return 0;
}
