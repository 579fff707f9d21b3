/*
 * Builds the paths of one profile's data files from the folder CTFile reports, a prefix taken from
 * the profile name, and fixed file names. SetProfile clears the object first and checks the name
 * before using it, so the fields are filled together or all stay empty.
 */
#include "foundation/core/filename.h"

#include "foundation/core/tfile.h"

namespace {

// Any length other than seven leaves only the empty name as default. Letters fold as ASCII, so
// "DEFAULT" matches.
bool isDefaultProfile(const std::string& profile) {
    static const char kDefault[] = "default";
    if (profile.size() != sizeof(kDefault) - 1) return profile.empty();
    for (std::size_t i = 0; i < profile.size(); ++i) {
        char c = profile[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDefault[i]) return false;
    }
    return true;
}

} // namespace

bool CFileName::SetProfile(const std::string& profile) {
    *this = CFileName();
    if (!profile.empty() && !CTFile::IsValidProfileName(profile)) return false;
    CTFile file;
    const std::string folder = file.AppFolder();
    const std::string prefix = isDefaultProfile(profile) ? std::string() : profile + "-";
    const std::string inFolder = folder + prefix;

    Profile = profile;
    RXCallHistory = inFolder + "RX Call History.log";
    SpeedDial = inFolder + "Dovrin Speed Dial.sd";
    TXCalls = inFolder + "TX Calls.log";
    DialerHistory = inFolder + "Dialer history.log";
    CallLog = inFolder + "CALL.LOG";
    MailBoxes = inFolder + "MailBoxes.xml";
    Contacts = inFolder + "Contacts.xml";
    SchedCalls = inFolder + "schedcalls.xml";
    PhoneBook = inFolder + "Dovrin Phonebook.pb";
    // Built from the folder alone, so all profiles share this file and the next.
    SchedTimes = folder + "schedtimes.xml";
    FaxNumbers = folder + "faxnumbers.xml";
    OldMailBoxes = inFolder + "MailBoxes.cmb";
    RegistryHive = prefix + "registry.hiv";
    return true;
}
