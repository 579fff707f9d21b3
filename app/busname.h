#pragma once

// The session-bus name of a run of the main program: "org.pellix.Dovrin." followed by the
// profile, every byte other than a letter or digit (and a leading digit) written as "_xx" in
// lower-case hex, so any accepted profile gives a valid name and two profiles never share one.
// Other programs and the scripts of the simulated line address the run through it.

#include <string>

inline constexpr const char* kDovrinBusPrefix = "org.pellix.Dovrin.";

std::string DovrinBusName(const std::string& profile);
std::string EscapeBusElement(const std::string& text);

// Owns the run's bus name for as long as it lives. An older copy of the profile that is still
// closing keeps the name a moment longer: the claim waits in the bus's queue and gets the name
// once the old owner is gone.
class CBusName {
public:
    CBusName() = default;
    ~CBusName();
    CBusName(const CBusName&) = delete;
    CBusName& operator=(const CBusName&) = delete;

    // False (logged) when there is no session bus or the bus refuses the name.
    bool Claim(const std::string& profile);
    void Release();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};
