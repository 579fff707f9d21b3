/*
 * Resolves a profile's stored device name to a wave device id, swapping a telephone line's own
 * device for the wave mapper.
 */
#include "telephony/wavedevice.h"

#include "foundation/core/ctwave.h"
#include "foundation/core/regsetup.h"
#include "platform/audio.h"
#include "platform/tapi/lineaudio.h"

namespace {
std::string readDeviceName(const std::string& profile, const std::string& value) {
    CRegSetup setup;
    setup.SetProfile(profile);
    // With no stored choice the name is "-1", which resolves to the wave mapper.
    return setup.ReadString(value, "-1");
}
} // namespace

int CWaveDevice::OutputDeviceId() {
    int id = CtWave::OutputDeviceId(readDeviceName(m_Profile, "OutputDevice"));
    return platform::tapi::isLineOutputDevice(id) ? platform::kWaveMapper : id;
}

int CWaveDevice::InputDeviceId() {
    int id = CtWave::InputDeviceId(readDeviceName(m_Profile, "InputDevice"));
    return platform::tapi::isLineInputDevice(id) ? platform::kWaveMapper : id;
}
