#pragma once

// The PortAudio backend (ALSA host API): the PC's sound cards as devices of the layer.

#include "platform/audio.h"

#include <memory>
#include <vector>

namespace platform {

struct PortAudioDevices {
    std::vector<std::shared_ptr<OutputDevice>> outputs;
    std::vector<std::shared_ptr<InputDevice>> inputs;
    // Indexes into the lists; -1 when a list is empty.
    int defaultOutput = -1;
    int defaultInput = -1;
};

// The ALSA devices PortAudio finds; none when it cannot start. What the libraries print while
// they look goes to the audio log.
PortAudioDevices findPortAudioDevices();

} // namespace platform
