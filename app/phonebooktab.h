#pragma once

// What the incoming call list asks of the phone-book page: editing the entry of a caller,
// adding a caller as a new entry, and loading the page again. The phone-book frame fills it;
// until then the page has none and those commands do nothing.

#include <string>

class MainPhoneBookTab {
public:
    virtual ~MainPhoneBookTab() = default;
    // Opens the caller's entry (found by name and number) for editing; true after OK.
    virtual bool EditCaller(const std::string& name, const std::string& number) = 0;
    // The new-entry dialog on the top folder for an entry named "New Caller" with the caller's
    // name as its real name and the number; identified by number when byNumber, else by name.
    // True after OK.
    virtual bool AddNewCaller(const std::string& realName, const std::string& number,
                              bool byNumber) = 0;
    // Connects the frame and loads its settings and the profile's phone book again.
    virtual void Reload() = 0;
};
