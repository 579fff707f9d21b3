/*
 * Turns a phone number as the user keeps it into the string a modem dials, following the rules of
 * a settings profile. Build loads the rules, lets SplitNumber cut off the tail that is not plain
 * digits, and takes area code, prefix and number from CCallerID. IsLocalAreaCode searches the
 * slots that ParseAreaCodes filled, so the list has to be read before the choice between local and
 * long distance.
 */
#include "telephony/dial.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/regsetup.h"
#include "platform/text.h"
#include "telephony/callerid.h"

#include <fmt/format.h>

#include <cctype>

CDial::CDial(const std::string& profile, const std::string& number) : m_Profile(profile) {
    Build(number);
}

int CDial::Build(const std::string& number) {
    CRegSetup setup;
    setup.SetProfile(m_Profile);
    m_PreDial = CTString::Trim(setup.ReadValue("PreDial"));
    m_LDPrefix = CTString::Trim(setup.ReadValue("LDPrefix"));
    m_bTenDigit = setup.ReadInt("10Digit", "0") != 0;
    ParseAreaCodes(setup.ReadString("ACodes", ""));

    std::string rest;
    CCallerID parts(SplitNumber(number, rest));
    m_AreaCode = parts.AreaCode;
    m_Prefix = parts.Prefix;
    m_Number = parts.Number;

    // A number without an area code counts as local and gets no LDPrefix.
    if (m_AreaCode.empty() || IsLocalAreaCode(m_AreaCode)) {
        m_bLongDistance = false;
        m_DialString = m_bTenDigit ? fmt::format("{}-{}-{}-{}{}", m_PreDial, m_AreaCode, m_Prefix,
                                                 m_Number, rest)
                                   : fmt::format("{}-{}-{}{}", m_PreDial, m_Prefix, m_Number, rest);
    } else {
        m_bLongDistance = true;
        m_DialString = fmt::format("{} {} {}-{}-{}{}", m_PreDial, m_LDPrefix, m_AreaCode, m_Prefix,
                                   m_Number, rest);
    }
    // With an empty PreDial the joining hyphen comes first: "-555-1212" becomes " 555-1212".
    if (!m_DialString.empty() && m_DialString.front() == '-') m_DialString.front() = ' ';
    return 1;
}

void CDial::ParseAreaCodes(const std::string& text) {
    for (auto& slot : m_AreaCodes)
        slot.clear();
    std::size_t slot = 0;
    for (char c : text) {
        // Codes after the tenth are dropped.
        if (slot >= m_AreaCodes.size()) break;
        if (c == '\r' || c == '\n' || c == '&' || c == ',' || c == ';') {
            // CR LF, or a doubled separator, must not leave an empty slot: that would end the
            // list and turn the codes after it long-distance.
            if (!m_AreaCodes[slot].empty()) ++slot;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // A longer code is cut to nine characters, and the cut form is what gets compared.
        if (m_AreaCodes[slot].size() < static_cast<std::size_t>(kAreaCodeLength))
            m_AreaCodes[slot] += c;
    }
}

bool CDial::IsLocalAreaCode(const std::string& areaCode) const {
    const std::string code = platform::text::asciiLower(areaCode);
    for (const auto& slot : m_AreaCodes) {
        if (slot.empty()) break;
        if (platform::text::asciiLower(slot) == code) return true;
    }
    return false;
}

std::string CDial::SplitNumber(const std::string& number, std::string& rest) {
    auto dialable = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ' '; };
    std::size_t i = 0;
    while (i < number.size()) {
        if (dialable(number[i])) {
            ++i;
            continue;
        }
        // An area code is often kept in brackets, "(713) 555-1212"; a bracket that does not
        // close over digits ("(home)") still starts the rest.
        if (number[i] == '(') {
            // In "(713) 555-1212 x5" close stops at 4 and i moves on to 5, so the rest is "x5".
            // Empty brackets fail the first test below and start the rest.
            std::size_t close = i + 1;
            while (close < number.size() && dialable(number[close]))
                ++close;
            if (close > i + 1 && close < number.size() && number[close] == ')') {
                i = close + 1;
                continue;
            }
        }
        break;
    }
    rest = number.substr(i);
    return number.substr(0, i);
}
