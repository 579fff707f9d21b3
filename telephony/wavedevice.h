#pragma once

// The PC's wave devices that the user chose for a settings profile, as device ids. The names
// are stored under the profile's settings key ("OutputDevice", "InputDevice"; "-1" or a name
// holding "Default" is the wave mapper) and read anew on every call, so a device chosen in the
// setup dialog counts from the next call on. The voice devices of telephone lines are never
// chosen here: a name that only a line device bears gives the mapper.

#include <string>

class CWaveDevice {
public:
    CWaveDevice() = default;
    explicit CWaveDevice(const std::string& profile) : m_Profile(profile) {}

    int OutputDeviceId();
    int InputDeviceId();

    // Empty: the settings key itself.
    std::string m_Profile;
};
