#pragma once

// The names of a profile's data files, formed in one place so that every window agrees on them.
// The profile's name goes in front of most of them ("Shop-MailBoxes.xml"); the default profile
// ("", "Default" in any letter case) uses the bare names.

#include <string>

class CFileName {
public:
    // Fills every field for the profile. A profile name that is not safe in a file name
    // ("../x", "a/b") leaves every field empty and gives false.
    bool SetProfile(const std::string& profile);

    std::string Profile;
    std::string RXCallHistory;
    std::string SpeedDial;
    std::string TXCalls;
    std::string DialerHistory;
    std::string CallLog;
    std::string MailBoxes;
    std::string Contacts;
    std::string SchedCalls;
    std::string PhoneBook;
    std::string SchedTimes;
    std::string FaxNumbers;
    std::string OldMailBoxes;
    // A bare name, without a folder: the backup places it where it needs it.
    std::string RegistryHive;
};
