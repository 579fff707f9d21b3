// The line engine's phone device: the speakerphone, its volume and gain, and the phone's events.

#include "telephony/ctapi.h"

#include "telephony/tapierrors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

using namespace platform::tapi;

namespace {
// Handed over as both the lowest and the highest acceptable version, so negotiation settles on
// this one or fails.
constexpr std::uint32_t kPhoneVersion = 0x00010004;

// The device's level for a percentage.
std::uint32_t level(int percent) {
    // Maps 0 to 100 percent onto 0 to 65535, rounding down: 50 gives 32767 and 100 gives 65535.
    // Callers clamp the percentage first, as a negative value must not reach the unsigned cast.
    return static_cast<std::uint32_t>(std::trunc(percent * 0.01 * 65535));
}

// Matches one exact state value. For null PhoneCallback raises no event; the other texts go to the
// owner as they are, so a changed spelling here changes what the owner receives.
const char* phoneStateName(std::int64_t state) {
    switch (state) {
    case PHONESTATE_OTHER:
        return "State Other";
    case PHONESTATE_CONNECTED:
        return "State Connected";
    case PHONESTATE_DISCONNECTED:
        return "State Disconnected";
    case PHONESTATE_OWNER:
        return "State Owner";
    case PHONESTATE_MONITORS:
        return "State Monitors";
    case PHONESTATE_DISPLAY:
        return "State Display";
    case PHONESTATE_LAMP:
        return "State Lamp";
    case PHONESTATE_RINGMODE:
        return "State Ringmode";
    case PHONESTATE_RINGVOLUME:
        return "State Ringvolumn";
    case PHONESTATE_HANDSETHOOKSWITCH:
        return "State Hook Switch";
    case PHONESTATE_HANDSETVOLUME:
        return "State Handset Volumn";
    case PHONESTATE_HANDSETGAIN:
        return "State Handset Gain";
    case PHONESTATE_SPEAKERHOOKSWITCH:
        return "State Speaker Hook Switch";
    case PHONESTATE_SPEAKERVOLUME:
        return "State Speaker Volumn";
    case PHONESTATE_SPEAKERGAIN:
        return "State Speaker Gain";
    case PHONESTATE_HEADSETHOOKSWITCH:
        return "State Headset Hook Switch";
    case PHONESTATE_HEADSETVOLUME:
        return "State Headset Volumn";
    case PHONESTATE_HEADSETGAIN:
        return "State Headset Gain";
    case PHONESTATE_SUSPEND:
        return "State Suspend";
    case PHONESTATE_RESUME:
        return "State Resume";
    case PHONESTATE_DEVSPECIFIC:
        return "State Device Specific";
    case PHONESTATE_REINIT:
        return "State ReInit";
    case PHONESTATE_CAPSCHANGE:
        return "State Caps Change";
    case PHONESTATE_REMOVED:
        return "State Removed";
    default:
        return nullptr; // several bits, or none known
    }
}
} // namespace

// Asks the line for the id of its related device and accepts it as text or as four binary bytes.
// The result stays -1 for an error, an unusable format or an unusable number, so callers need only
// test for a negative value.
std::int32_t CTAPI::PhoneDeviceID(const std::string& deviceClass, std::uint32_t line) {
    Log("Getting lineid for " + deviceClass);
    VarString id;
    std::int32_t r = provider_->lineGetID(line, 0, 0, LINECALLSELECT_LINE, deviceClass, &id);
    std::int32_t value = -1;
    if (r < 0) {
        m_LastError = TapiErrorText(kErrLineGetID, r);
    } else if (id.format == STRINGFORMAT_ASCII) {
        std::string digits;
        for (char c : id.data)
            if (c >= '0' && c <= '9') digits += c;
        // At most nine digits, 999999999, which fits in 32 signed bits; a longer run of digits
        // leaves -1.
        if (!digits.empty() && digits.size() < 10)
            value = static_cast<std::int32_t>(std::strtol(digits.c_str(), nullptr, 10));
    } else if (id.format == STRINGFORMAT_BINARY && id.data.size() >= 4) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(id.data[static_cast<std::size_t>(i)]);
        // An id with the top bit set turns negative here and so counts as a failure: four bytes of
        // FF give -1.
        value = static_cast<std::int32_t>(v);
    }
    if (value < 0)
        Log(fmt::format("Failed to get line ID ({}) reason: {}", line, m_LastError));
    else
        Log("Got ID for phone");
    return value;
}

// Goes from the line to its phone device, then negotiates a version and reads the capabilities.
// Besides the answer it leaves behind the two support flags that SetGain and SetVolume test; until
// it has run successfully those two do nothing.
bool CTAPI::CanBeSpeakerPhone() {
    std::int32_t id = PhoneDeviceID("tapi/phone", m_hLine);
    if (id < 0) return false;
    // The phone side is initialised on first need, and a handle already held is used again.
    if (m_hPhoneApp == 0 && InitPhone() < 0) return false;
    std::uint32_t version = 0;
    auto device = static_cast<std::uint32_t>(id);
    if (provider_->phoneNegotiateAPIVersion(m_hPhoneApp, device, kPhoneVersion, kPhoneVersion,
                                            &version) < 0)
        return false;
    m_dwPhoneAPIVersion = version;
    PhoneCaps caps;
    std::int32_t r = provider_->phoneGetDevCaps(m_hPhoneApp, device, version, &caps);
    if (r < 0) {
        Log(PhoneErrorText(kErrCanBeSpeakerPhone, r));
        return false;
    }
    // Only the speaker's bit counts, since the speaker is the one device this engine sets levels
    // on. Both flags are settled before the speakerphone test, so they hold even when the answer
    // is false.
    m_bVolumeSupported = (caps.volumeFlags & PHONEHOOKSWITCHDEV_SPEAKER) != 0;
    m_bGainSupported = (caps.gainFlags & PHONEHOOKSWITCHDEV_SPEAKER) != 0;
    if (caps.speakerHookSwitchModes & PHONEHOOKSWITCHMODE_MICSPEAKER) {
        Log("phone supports speaker phone");
        return true;
    }
    Log("phone does not support speaker phone");
    return false;
}

// Returns 1 with m_hPhone set, or 0. An earlier phone is closed first so that its handle is not
// overwritten while open, and m_hPhone is assigned only after phoneOpen has succeeded.
int CTAPI::OpenPhone() {
    ClosePhone();
    std::int32_t id = PhoneDeviceID("tapi/phone", m_hLine);
    if (id < 0) return 0;
    if (m_hPhoneApp == 0 && InitPhone() < 0) return 0;
    auto device = static_cast<std::uint32_t>(id);
    std::uint32_t version = 0;
    if (provider_->phoneNegotiateAPIVersion(m_hPhoneApp, device, kPhoneVersion, kPhoneVersion,
                                            &version) < 0)
        return 0;
    m_dwPhoneAPIVersion = version;
    PhoneHandle phone = 0;
    // Owner privilege is needed to change the hook switch, volume and gain; a monitor could only
    // watch. The engine's address goes along as the callback instance.
    if (provider_->phoneOpen(m_hPhoneApp, device, &phone, version,
                             reinterpret_cast<std::uintptr_t>(this), PHONEPRIVILEGE_OWNER) < 0)
        return 0; // no phone to switch: the caller must not go on as if there were one
    m_hPhone = phone;
    Log("Opened phone");
    return 1;
}

// Each mode first closes the phone and checks the capabilities again; mode 0 stops there. Modes 1
// and 2 open the phone and send a hook switch request. True then means that the request went out;
// whether the switch worked is told by the event PhoneCallback raises for the reply.
bool CTAPI::SpeakerPhone(int mode) {
    ClosePhone();
    bool ok = CanBeSpeakerPhone();
    if (ok && mode == 0) return true;
    if (ok) ok = OpenPhone() == 1;
    if (ok && mode == 1) {
        std::int32_t id = provider_->phoneSetHookSwitch(m_hPhone, PHONEHOOKSWITCHDEV_SPEAKER,
                                                        PHONEHOOKSWITCHMODE_MICSPEAKER);
        if (id >= 0) {
            // The stored code lets PhoneCallback turn the reply with this id into kPhSpeakerOn.
            PutRequest(id, kReqSpeakerOn, "Request speakerphone ON");
            return true;
        }
    } else if (ok && mode == 2) {
        // Putting the speaker on hook switches it off. This too needs an open phone, which is why
        // mode 2 takes the same path as mode 1.
        std::int32_t id = provider_->phoneSetHookSwitch(m_hPhone, PHONEHOOKSWITCHDEV_SPEAKER,
                                                        PHONEHOOKSWITCHMODE_ONHOOK);
        if (id >= 0) {
            PutRequest(id, kReqSpeakerOff, "Request speakerphone OFF");
            return true;
        }
    }
    // Each failed step ends here, as does a mode other than 0, 1 or 2. The steps' own error codes
    // are not kept, so the text is built with code 0.
    Log("Set speakerphone failed reason: " + PhoneErrorText(kErrSpeakerOn, 0));
    return false;
}

std::int32_t CTAPI::SpeakerPhoneState() {
    // The state can be read only while OpenPhone's handle is held; CanBeSpeakerPhone alone does
    // not open the phone.
    if (m_hPhone == 0) {
        m_LastError = "No phone device";
        return -1;
    }
    PhoneStatus status;
    if (provider_->phoneGetStatus(m_hPhone, &status) < 0) {
        m_LastError = "PhoneStatus Failed";
        return -1;
    }
    return (status.speakerHookSwitchMode & PHONEHOOKSWITCHMODE_MICSPEAKER) ? 1 : 0;
}

// Takes the new value at once and keeps the old one for going back. With the gain at 80,
// SetGain(30) makes m_nGain 30 and m_nPreviousGain 80; a refusal here or a failed reply in
// PhoneCallback brings back 80. Values outside 0 to 100 are clamped, so 130 becomes 100. Without
// gain support nothing changes and no event is raised.
void CTAPI::SetGain(int percent) {
    if (!m_bGainSupported) return;
    percent = std::clamp(percent, 0, 100);
    m_nPreviousGain = m_nGain;
    m_nGain = percent;
    std::int32_t r = provider_->phoneSetGain(m_hPhone, PHONEHOOKSWITCHDEV_SPEAKER, level(percent));
    if (r < 0) {
        m_nGain = m_nPreviousGain; // never set
        RaiseEvent(kEvGainRefused, fmt::format("Set Gain to {} failed", percent));
        return;
    }
    PutRequest(r, kReqSpeakerGain, fmt::format("Set Gain to {}", percent));
}

// Works like SetGain, but with its own previous value and request code, so a volume request and a
// gain request can be under way together without mixing up their replies.
void CTAPI::SetVolume(int percent) {
    if (!m_bVolumeSupported) return;
    percent = std::clamp(percent, 0, 100);
    m_nPreviousVolume = m_nVolume;
    m_nVolume = percent;
    std::int32_t r =
        provider_->phoneSetVolume(m_hPhone, PHONEHOOKSWITCHDEV_SPEAKER, level(percent));
    std::string text = fmt::format("Set volume {}", percent);
    if (r < 0) {
        m_nVolume = m_nPreviousVolume; // never set
        RaiseEvent(kEvVolumeRefused, text + " failed");
        return;
    }
    PutRequest(r, kReqSpeakerVolume, text);
}

bool CTAPI::ResetGainVolume() {
    if (m_nGain != 0) {
        SetGain(0);
        // The pause dispatches messages, so the reply to the gain request can be handled before
        // the volume request goes out. If the engine goes away meanwhile, m_nVolume must not be
        // read any more, hence the return.
        if (!Wait(1000)) return true;
    }
    if (m_nVolume != 0) SetVolume(0);
    return true;
}

void CTAPI::PhoneCallback(const TapiMessage& m) {
    try {
        switch (m.msg) {
        case PHONE_BUTTON:
            if (m.p1 == kPhRinging)
                RaisePhoneEvent(kPhRinging, "Ringing");
            else if (m.p1 == kPhReinit)
                RaisePhoneEvent(kPhReinit, "Reinit");
            break;
        case PHONE_CLOSE:
            RaisePhoneEvent(kPhClose, "Line Close");
            break;
        case PHONE_DEVSPECIFIC:
            RaisePhoneEvent(kPhDeviceSpecific, "Phone Device specific");
            break;
        case PHONE_REMOVE:
            RaisePhoneEvent(kPhRemoved, "Line Close");
            break;
        case PHONE_STATE:
            // The state value itself serves as the event code. A message with several state bits
            // has no name and is skipped.
            if (const char* name = phoneStateName(m.p1))
                RaisePhoneEvent(static_cast<int>(m.p1), name);
            break;
        case PHONE_REPLY: {
            const auto requestId = static_cast<std::int32_t>(m.p1);
            const auto result = static_cast<std::int32_t>(m.p2);
            std::string name;
            // The entry must be read before ClearRequest frees it, since the code decides which
            // event follows. A reply to an unknown request gives -1 and "Unknown", so only the
            // general kPhReply event is raised.
            const int code = FindRequest(requestId, &name);
            ClearRequest(requestId);
            // Taken before the first event, because afterwards the engine, and alive_ with it, may
            // be gone.
            std::weak_ptr<bool> alive = alive_;
            if (result != 0) {
                std::string text = PhoneErrorText(code, result);
                RaisePhoneEvent(kPhReply, fmt::format("Phone reply failed: {}", text));
                if (alive.expired()) return;
                if (code == kReqSpeakerOn) {
                    RaisePhoneEvent(kPhSpeakerOn, "0");
                } else if (code == kReqSpeakerOff) {
                    RaisePhoneEvent(kPhSpeakerOff, "0");
                } else if (code == kReqSpeakerGain) {
                    // The device refused the level, so the value held before the request is
                    // restored. This comes before the event, so an owner that reads m_nGain in its
                    // callback sees the restored value.
                    m_nGain = m_nPreviousGain;
                    RaisePhoneEvent(kPhGainRefused, "0");
                } else if (code == kReqSpeakerVolume) {
                    m_nVolume = m_nPreviousVolume;
                    RaisePhoneEvent(kPhVolumeRefused, "0");
                }
            } else {
                RaisePhoneEvent(kPhReply, fmt::format("Phone reply success: {}", name));
                if (alive.expired()) return;
                // For the speaker one code serves both outcomes and the text tells them apart, "1"
                // for done and "0" for failed. For gain and volume the code itself tells the
                // outcome, and the text is "0" either way.
                if (code == kReqSpeakerOn)
                    RaisePhoneEvent(kPhSpeakerOn, "1");
                else if (code == kReqSpeakerOff)
                    RaisePhoneEvent(kPhSpeakerOff, "1");
                else if (code == kReqSpeakerGain)
                    RaisePhoneEvent(kPhGainSet, "0");
                else if (code == kReqSpeakerVolume)
                    RaisePhoneEvent(kPhVolumeSet, "0");
            }
            break;
        }
        default:
            break;
        }
    } catch (...) {
        // A message that cannot be handled is dropped.
    }
}
