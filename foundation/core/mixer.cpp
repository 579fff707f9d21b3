/*
 * Finds the speaker line of a mixer device, or one of its sources, and reads or sets its volume in
 * percent. CMixer gets its device from the hook's opener or from OpenAlsaMixer, and must be open
 * before a line can be searched or a volume used. FindLine yields a line id and a channel count,
 * which the caller passes to GetVolume or SetVolume; these look up the line's volume control and
 * then exchange raw values with the device. In both devices here the control id equals the line
 * id. CMixer passes device results through SetError, so the code it keeps belongs to the latest
 * step, not to the first failure.
 */
#include "foundation/core/mixer.h"

#include "foundation/core/hooks.h"
#include "foundation/core/log.h"
#include "platform/text.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

void mixerLog(const std::string& text) {
    WriteDebugLine("OTHR:Mixer " + text);
}

// The value a percent of the range gives: trunc(range × 0.01 × percent), formed in that order
// in extended precision.
std::int64_t scaled(std::int64_t range, long double percent) {
    // With range 65535 and 50 percent this gives 32767.5, cut to 32767.
    return std::int64_t(std::trunc(static_cast<long double>(range) * 0.01L * percent));
}

// ---------------------------------------------------------------------------------------------
// The ALSA simple mixer: the playback elements of one control device. The speaker destination
// is "Master", else "Speaker", else "PCM", else the first element with a playback volume; its
// sources are the other playback elements. Line and control ids are element numbers.

std::uint32_t sourceTypeOf(const std::string& name) {
    const std::string n = platform::text::asciiUpper(name);
    auto has = [&](const char* word) { return n.find(word) != std::string::npos; };
    // The first matching word wins, so the order counts: "Headphone Mic" is a microphone because
    // MIC is tested before PHONE.
    if (has("PCM") || has("WAVE")) return kMixerSourceWaveOut;
    if (has("MIC")) return kMixerSourceMicrophone;
    if (has("CD")) return kMixerSourceCompactDisc;
    if (has("BEEP") || has("PC SPEAKER")) return kMixerSourcePcSpeaker;
    if (has("LINE")) return kMixerSourceLine;
    if (has("AUX")) return kMixerSourceAuxiliary;
    if (has("SYNTH") || has("MIDI")) return kMixerSourceSynthesizer;
    if (has("PHONE")) return kMixerSourceTelephone;
    if (has("IEC958") || has("SPDIF")) return kMixerSourceDigital;
    return kMixerSourceUndefined;
}

// Owns the mixer handle it is given and closes it at the end. The element list is built once, in
// the constructor, and not changed afterwards, so element numbers stay usable as ids for the life
// of the device.
class AlsaMixerDevice final : public MixerDevice {
public:
    explicit AlsaMixerDevice(snd_mixer_t* mixer) : mixer_(mixer) { collect(); }
    ~AlsaMixerDevice() override { snd_mixer_close(mixer_); }

    int destination(std::uint32_t componentType, MixerLineInfo& line) override {
        if (componentType != kMixerDestinationSpeakers || speaker_ < 0) return kMixerInvalidLine;
        line = info(std::size_t(speaker_));
        line.componentType = kMixerDestinationSpeakers;
        // speaker_ is not negative here, so the list holds at least one element and the
        // subtraction cannot wrap.
        line.connections = std::uint32_t(elements_.size() - 1);
        return kMixerNoError;
    }

    int source(std::uint32_t destinationLineId, std::uint32_t index, MixerLineInfo& line) override {
        if (speaker_ < 0 || destinationLineId != std::uint32_t(speaker_)) return kMixerInvalidLine;
        // Source indexes skip the speaker element. With speaker_ at 2, indexes 0 and 1 stay as
        // they are and index 2 becomes element 3.
        std::size_t at = index < std::uint32_t(speaker_) ? index : std::size_t(index) + 1;
        if (at >= elements_.size()) return kMixerInvalidLine;
        line = info(at);
        line.componentType = sourceTypeOf(line.name);
        return kMixerNoError;
    }

    int volumeControl(std::uint32_t lineId, MixerVolumeInfo& control) override {
        if (lineId >= elements_.size()) return kMixerInvalidLine;
        const Element& e = elements_[lineId];
        // Elements that have only a playback switch are listed as sources too, but offer no volume
        // control.
        if (!e.volume) return kMixerInvalidControl;
        long minimum = 0, maximum = 0;
        if (int rc = snd_mixer_selem_get_playback_volume_range(e.elem, &minimum, &maximum); rc < 0)
            return failure("the volume range of " + e.name, rc);
        control.controlId = lineId;
        control.uniform = e.mono;
        control.minimum = minimum;
        control.maximum = maximum;
        return kMixerNoError;
    }

    int getValues(std::uint32_t controlId, std::uint32_t count,
                  std::vector<std::int64_t>& values) override {
        if (controlId >= elements_.size() || !elements_[controlId].volume)
            return kMixerInvalidControl;
        const Element& e = elements_[controlId];
        snd_mixer_handle_events(mixer_); // what others changed meanwhile
        values.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            long v = 0;
            // Asking for more values than there are channels repeats the last channel. collect()
            // leaves no element without a channel, so size() - 1 cannot wrap.
            auto ch = e.channels[std::min<std::size_t>(i, e.channels.size() - 1)];
            if (int rc = snd_mixer_selem_get_playback_volume(e.elem, ch, &v); rc < 0)
                return failure("reading the volume of " + e.name, rc);
            values.push_back(v);
        }
        return kMixerNoError;
    }

    int setValues(std::uint32_t controlId, const std::vector<std::int64_t>& values) override {
        if (controlId >= elements_.size() || !elements_[controlId].volume)
            return kMixerInvalidControl;
        if (values.empty()) return kMixerInvalidParam;
        const Element& e = elements_[controlId];
        // A single value goes to all channels, also on an element with several.
        if (e.mono || values.size() == 1) {
            if (int rc = snd_mixer_selem_set_playback_volume_all(e.elem, long(values[0])); rc < 0)
                return failure("setting the volume of " + e.name, rc);
            return kMixerNoError;
        }
        // Values beyond the element's channels are ignored. A failure part way leaves the channels
        // before it already changed.
        for (std::size_t i = 0; i < values.size() && i < e.channels.size(); ++i)
            if (int rc =
                    snd_mixer_selem_set_playback_volume(e.elem, e.channels[i], long(values[i]));
                rc < 0)
                return failure("setting the volume of " + e.name, rc);
        return kMixerNoError;
    }

private:
    struct Element {
        // Belongs to the mixer handle and is valid only while that is open.
        snd_mixer_elem_t* elem = nullptr;
        std::string name;
        std::vector<snd_mixer_selem_channel_id_t> channels;
        bool mono = false;
        bool volume = false;
    };

    static int failure(const std::string& what, int rc) {
        mixerLog(what + ": " + snd_strerror(rc));
        return kMixerError;
    }

    void collect() {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
            if (!snd_mixer_selem_is_active(e)) continue;
            Element el;
            el.elem = e;
            el.volume = snd_mixer_selem_has_playback_volume(e);
            // An element with neither a playback volume nor a playback switch, such as a pure
            // capture element, is left out and gets no number.
            if (!el.volume && !snd_mixer_selem_has_playback_switch(e)) continue;
            el.name = snd_mixer_selem_get_name(e);
            // ALSA tells elements of the same name apart by index. The suffix makes the second one
            // "Master,1", which the exact comparison with "Master" below does not match.
            if (unsigned index = snd_mixer_selem_get_index(e))
                el.name += "," + std::to_string(index);
            el.mono = snd_mixer_selem_is_playback_mono(e);
            if (el.mono) {
                el.channels.push_back(SND_MIXER_SCHN_MONO);
            } else {
                // Channels are kept in ascending id order, front left first where present.
                // SetVolume relies on this order, as its balance acts on the first and the last
                // value.
                for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch)
                    if (snd_mixer_selem_has_playback_channel(e, snd_mixer_selem_channel_id_t(ch)))
                        el.channels.push_back(snd_mixer_selem_channel_id_t(ch));
                if (el.channels.empty()) el.channels.push_back(SND_MIXER_SCHN_MONO);
            }
            elements_.push_back(std::move(el));
        }
        // The order of the names outranks the order of the elements: with "PCM" as element 0 and
        // "Master" as element 1, the speaker is element 1. The inner loop stops as soon as one is
        // found.
        for (const char* name : {"Master", "Speaker", "PCM"}) {
            for (std::size_t i = 0; i < elements_.size() && speaker_ < 0; ++i)
                if (elements_[i].name == name) speaker_ = int(i);
        }
        // If no element has a volume either, speaker_ stays -1 and the device answers
        // kMixerInvalidLine for destinations and sources.
        for (std::size_t i = 0; i < elements_.size() && speaker_ < 0; ++i)
            if (elements_[i].volume) speaker_ = int(i);
    }

    // Leaves componentType and connections at 0; destination() and source() fill in what applies
    // to them.
    MixerLineInfo info(std::size_t at) const {
        MixerLineInfo line;
        line.lineId = std::uint32_t(at);
        line.channels = std::uint32_t(elements_[at].channels.size());
        line.name = elements_[at].name;
        return line;
    }

    snd_mixer_t* mixer_;
    std::vector<Element> elements_;
    int speaker_ = -1;
};

const char* resultText(int code) {
    switch (code) {
    case kMixerNoError:
        return "No Error";
    case kMixerBadDeviceId:
        return "Error Bad Device ID";
    case kMixerInvalidHandle:
        return "Error Invalid Handle";
    case kMixerNoDriver:
        return "Error No Driver";
    case kMixerInvalidFlag:
        return "Error Invalid Flag";
    case kMixerInvalidParam:
        return "Error Invalid Parameters";
    case kMixerInvalidLine:
        return "Error Invalid Line";
    case kMixerInvalidControl:
        return "Error Invalid Control";
    case kMixerInactive:
        return "The Mixer Class is inactive";
    // kMixerError, the code for a failed ALSA call on an open device, also ends here; its details
    // are in the debug log only.
    default:
        return "Unknown Error";
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening

int OpenAlsaMixer(int mixerId, std::unique_ptr<MixerDevice>& device) {
    if (mixerId < 0) return kMixerBadDeviceId;
    std::string name = "default";
    if (mixerId > 0) {
        // snd_card_load answers 1 for a card that is present. Mixer ids are one above card
        // numbers, since 0 stands for "default".
        if (snd_card_load(mixerId - 1) != 1) {
            mixerLog("ALSA has no card " + std::to_string(mixerId - 1));
            return kMixerBadDeviceId;
        }
        name = "hw:" + std::to_string(mixerId - 1);
    } else {
        int card = -1;
        // Starting from -1, snd_card_next gives the first card, or leaves -1 when there is none.
        // So mixer 0 is refused on a system without a card before "default" is tried.
        if (snd_card_next(&card) < 0 || card < 0) {
            mixerLog("ALSA finds no sound card");
            return kMixerNoDriver;
        }
    }
    // A failure in the steps below means no driver for the default mixer, but a bad id for a card
    // that was asked for by number.
    const int missing = mixerId == 0 ? kMixerNoDriver : kMixerBadDeviceId;
    snd_mixer_t* mixer = nullptr;
    if (int rc = snd_mixer_open(&mixer, 0); rc < 0) {
        mixerLog(std::string("snd_mixer_open: ") + snd_strerror(rc));
        return kMixerNoDriver;
    }
    const char* step = nullptr;
    // The order is fixed: the simple element class is registered on an attached mixer, and loading
    // then creates the elements that the device collects. The chain stops at the first failure,
    // with rc and step describing it.
    int rc = snd_mixer_attach(mixer, name.c_str());
    if (rc < 0) {
        step = "snd_mixer_attach";
    } else if ((rc = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0) {
        step = "snd_mixer_selem_register";
    } else if ((rc = snd_mixer_load(mixer)) < 0) {
        step = "snd_mixer_load";
    }
    if (step) {
        mixerLog(std::string(step) + " " + name + ": " + snd_strerror(rc));
        // No device object owns the handle yet, so it must be closed here; after make_unique the
        // device does that.
        snd_mixer_close(mixer);
        return missing;
    }
    device = std::make_unique<AlsaMixerDevice>(mixer);
    return kMixerNoError;
}

// ---------------------------------------------------------------------------------------------
// The mixer in memory

std::uint32_t MemoryMixerDevice::AddDestination(State& state, Line line) {
    // The id is the number of lines so far, which stays unique as long as no line is removed from
    // the state.
    const auto id = std::uint32_t(state.lines.size());
    // Missing values start at the minimum: one for a uniform control, else one per channel and at
    // least one. The default line gets {0, 0}.
    if (line.values.empty())
        line.values.assign(line.uniform ? 1 : std::max<std::uint32_t>(line.channels, 1),
                           line.minimum);
    state.lines[id] = std::move(line);
    // Creates an empty source list. The entry itself marks the line as a destination, because
    // destination() searches the keys of this map.
    state.sources[id];
    return id;
}

std::uint32_t MemoryMixerDevice::AddSource(State& state, std::uint32_t destination, Line line) {
    const auto id = std::uint32_t(state.lines.size());
    if (line.values.empty())
        line.values.assign(line.uniform ? 1 : std::max<std::uint32_t>(line.channels, 1),
                           line.minimum);
    state.lines[id] = std::move(line);
    // The destination must be an id from AddDestination: another number would gain a list here and
    // be taken for a destination. The new source gets no list of its own.
    state.sources[destination].push_back(id);
    return id;
}

MixerLineInfo MemoryMixerDevice::info(std::uint32_t id) const {
    const Line& l = state_->lines.at(id);
    MixerLineInfo i;
    i.lineId = id;
    i.channels = l.channels;
    i.componentType = l.componentType;
    i.name = l.name;
    auto s = state_->sources.find(id);
    i.connections = s == state_->sources.end() ? 0 : std::uint32_t(s->second.size());
    return i;
}

int MemoryMixerDevice::destination(std::uint32_t componentType, MixerLineInfo& line) {
    // The map is sorted by id, so the lowest id wins among destinations of the same type.
    for (const auto& [id, sources] : state_->sources)
        if (state_->lines.at(id).componentType == componentType) {
            line = info(id);
            return kMixerNoError;
        }
    return kMixerInvalidLine;
}

int MemoryMixerDevice::source(std::uint32_t destinationLineId, std::uint32_t index,
                              MixerLineInfo& line) {
    auto s = state_->sources.find(destinationLineId);
    if (s == state_->sources.end() || index >= s->second.size()) return kMixerInvalidLine;
    line = info(s->second[index]);
    return kMixerNoError;
}

int MemoryMixerDevice::volumeControl(std::uint32_t lineId, MixerVolumeInfo& control) {
    auto l = state_->lines.find(lineId);
    if (l == state_->lines.end()) return kMixerInvalidLine;
    if (!l->second.hasVolume) return kMixerInvalidControl;
    control.controlId = lineId;
    control.uniform = l->second.uniform;
    control.minimum = l->second.minimum;
    control.maximum = l->second.maximum;
    return kMixerNoError;
}

int MemoryMixerDevice::getValues(std::uint32_t controlId, std::uint32_t count,
                                 std::vector<std::int64_t>& values) {
    auto l = state_->lines.find(controlId);
    if (l == state_->lines.end() || !l->second.hasVolume) return kMixerInvalidControl;
    // Stricter than the ALSA device, which repeats the last channel: a count of 0 or above the
    // stored values is refused.
    if (count == 0 || count > l->second.values.size()) return kMixerInvalidParam;
    values.assign(l->second.values.begin(), l->second.values.begin() + count);
    return kMixerNoError;
}

int MemoryMixerDevice::setValues(std::uint32_t controlId, const std::vector<std::int64_t>& values) {
    // Counts attempts, so a refused write is included. The callback runs before failWrites is read
    // and can therefore still make this same write fail.
    ++state_->writes;
    if (state_->onWrite) state_->onWrite();
    if (state_->failWrites) return state_->failWrites;
    auto l = state_->lines.find(controlId);
    if (l == state_->lines.end() || !l->second.hasVolume) return kMixerInvalidControl;
    // Fewer values than stored are accepted and change only the first ones.
    if (values.empty() || values.size() > l->second.values.size()) return kMixerInvalidParam;
    std::copy(values.begin(), values.end(), l->second.values.begin());
    return kMixerNoError;
}

// ---------------------------------------------------------------------------------------------
// CMixer

CMixer::CMixer(int mixerId) {
    Open(mixerId);
}

CMixer::~CMixer() {
    m_hMixer.reset();
    m_bOpen = false;
}

bool CMixer::Open(int mixerId) {
    // An open mixer stays on its device: another mixerId is ignored, and the kept error is not
    // touched.
    if (m_bOpen) return true;
    m_nMixerId = mixerId;
    const MixerOpener opener = GetFoundationHooks().mixer;
    std::unique_ptr<MixerDevice> device;
    int code = opener ? opener(mixerId, device) : OpenAlsaMixer(mixerId, device);
    // An opener that reports success without a device counts as a failure, so that m_bOpen implies
    // a device that can be called.
    if (code == kMixerNoError && !device) code = kMixerNoDriver;
    m_bOpen = code == kMixerNoError;
    if (m_bOpen) m_hMixer = std::move(device);
    return SetError(code) && m_bOpen;
}

bool CMixer::SetError(int code) {
    m_nError = code;
    m_szError = resultText(code);
    return code == kMixerNoError;
}

CMixerLine CMixer::FindLine(std::uint32_t destinationType, const char* sourceName, int sourceType) {
    // The answer is built from the members, so after a failed search it still shows the line of an
    // earlier call; ErrorCode() tells the two cases apart.
    auto stored = [this] { return CMixerLine{m_nLineId, m_nChannels, m_bFound}; };
    if (!m_bOpen) {
        SetError(kMixerInactive);
        return stored();
    }
    MixerLineInfo destination;
    if (!SetError(m_hMixer->destination(destinationType, destination))) return stored();
    if (!sourceName || !*sourceName) {
        m_nLineId = destination.lineId;
        m_nChannels = destination.channels;
        m_bFound = true;
        return stored();
    }
    const std::string wanted = platform::text::asciiUpper(sourceName);
    // The loop runs to the end without stopping at a match, so the last name match wins. If
    // nothing matches, the error may still be 0 and only found tells.
    for (std::uint32_t i = 0; i < destination.connections; ++i) {
        MixerLineInfo source;
        // A source that cannot be read is skipped, and its error is overwritten when the next one
        // succeeds.
        if (!SetError(m_hMixer->source(destination.lineId, i, source))) continue;
        const bool named =
            platform::text::asciiUpper(source.name).find(wanted) != std::string::npos;
        // A type match counts only while nothing has been found, in this call or an earlier one.
        // With a type match at index 1 and a name match at index 4, index 4 is the result; the
        // other way round the name match stays.
        const bool typed =
            sourceType != -1 && !m_bFound && source.componentType == std::uint32_t(sourceType);
        if (named || typed) {
            m_nLineId = source.lineId;
            m_nChannels = source.channels;
            m_bFound = true;
        }
    }
    return stored();
}

bool CMixer::readControl(std::uint32_t lineId, std::uint32_t channels, MixerVolumeInfo& control,
                         std::vector<std::int64_t>& values) {
    if (!m_bOpen) return SetError(kMixerInactive);
    if (!SetError(m_hMixer->volumeControl(lineId, control))) return false;
    // A channel count of 0, as in a CMixerLine that found nothing, is read as one channel.
    const std::uint32_t count = control.uniform ? 1 : std::max<std::uint32_t>(channels, 1);
    if (!SetError(m_hMixer->getValues(control.controlId, count, values))) return false;
    // Callers use the first and last value without checking, so an empty answer must count as
    // failure even though the error code is 0.
    return !values.empty();
}

// The smallest percent whose set value reaches the current one, so that setting what was read
// writes the same value back (or the next one a percent reaches) instead of drifting down.
int CMixer::GetVolume(std::uint32_t lineId, std::uint32_t channels) {
    MixerVolumeInfo control;
    std::vector<std::int64_t> values;
    // A closed mixer and a failed read give 0 as well, so only ErrorCode() tells them from a
    // silent line.
    if (!readControl(lineId, channels, control, values)) return 0;
    const std::int64_t range = control.maximum - control.minimum;
    if (range <= 0) return -1;
    // The first channel stands for the whole line; the others are not looked at.
    const std::int64_t value = values[0] - control.minimum;
    // With range 31 and value 1, 3 percent gives 0 and 4 percent gives 1, so 4 is returned, and
    // setting 4 writes 1 again.
    for (int percent = 0; percent <= 100; ++percent)
        if (scaled(range, percent) >= value) return percent;
    return 100;
}

bool CMixer::SetVolume(int percent, int balance, std::uint32_t lineId, std::uint32_t channels) {
    // Reset first, so that LastVolume() is -1 after any failure below.
    m_nLastVolume = -1;
    MixerVolumeInfo control;
    std::vector<std::int64_t> values;
    // Read for the control's limits and for the number of values to write; the values themselves
    // are overwritten.
    if (!readControl(lineId, channels, control, values)) return false;
    percent = std::clamp(percent, 0, 100);
    balance = std::clamp(balance, -100, 100);
    // An inverted range is treated as empty, so every channel is then set to the minimum.
    const std::int64_t range = std::max<std::int64_t>(control.maximum - control.minimum, 0);
    const std::int64_t v = scaled(range, percent);
    std::fill(values.begin(), values.end(), control.minimum + v);
    if (values.size() > 1 && balance != 0) {
        // The balance scales the volume already chosen, not the full range. With range 65535, 50
        // percent and balance 50, v is 32767 and the first channel gets 16383 above the minimum;
        // balance -100 puts the last channel at the minimum.
        const std::int64_t lowered = control.minimum + scaled(v, 100 - std::abs(balance));
        (balance < 0 ? values.back() : values.front()) = lowered;
    }
    if (!SetError(m_hMixer->setValues(control.controlId, values))) return false;
    // Keeps the clamped percent: a call with 150 leaves 100 here.
    m_nLastVolume = percent;
    return true;
}
