#pragma once

// The dialing rules of a settings profile: the string the modem dials for a number as the user
// keeps it. A prefix goes before every call ("PreDial", for an outside line), long-distance
// numbers get "LDPrefix" and their area code, local ones are dialled with seven digits or, with
// "10Digit", with ten. "ACodes" lists the area codes that count as local.

#include <array>
#include <string>

class CDial {
public:
    static constexpr int kAreaCodeSlots = 10;
    static constexpr int kAreaCodeLength = 9;

    // Stores the profile and builds the dial string of the number at once.
    CDial(const std::string& profile, const std::string& number);

    // Reads the rules anew and builds the dial string; 1.
    int Build(const std::string& number);
    // Fills up to ten slots of at most nine characters from a list separated by line breaks,
    // "&", "," or ";"; other white space is skipped.
    void ParseAreaCodes(const std::string& text);
    // True when a slot holds the code, ignoring case.
    bool IsLocalAreaCode(const std::string& areaCode) const;
    // The leading part made of digits, "-" and blanks, brackets around such a group included
    // ("(713) 555-1212"); the rest of the number from the first other character (an extension,
    // pauses) goes to `rest`.
    static std::string SplitNumber(const std::string& number, std::string& rest);

    const std::array<std::string, kAreaCodeSlots>& AreaCodes() const { return m_AreaCodes; }

    std::string m_Profile;
    std::string m_AreaCode;
    std::string m_PreDial;
    std::string m_LDPrefix;
    std::string m_DialString;
    std::string m_Number;
    std::string m_Prefix;
    bool m_bTenDigit = false;
    bool m_bLongDistance = false;

private:
    // The first empty slot ends the list.
    std::array<std::string, kAreaCodeSlots> m_AreaCodes;
};
