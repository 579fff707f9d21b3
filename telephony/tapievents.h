#pragma once

// The numbers with which the telephony engine reports line and phone events to its owner, and
// the owner's table of callbacks. The mailbox, main-window and settings subsystems all read
// these codes; their values are fixed.

// Line events: the code given to CTAPICallbacks::OnLineEvent, with the text shown beside it.
enum CTAPIEvent : int {
    kEvLog = 0,                 // any diagnostic line; delivered only while m_bLog is set
    kEvCallIdle = 1,            // "Call State Idle"
    kEvLineClose = 3,           // "Line Close"
    kEvAccepted = 4,            // "Call State Accepted" or "Device Specific"
    kEvSpecificFeature = 5,     // "Specific Feature"
    kEvGatheringDigits = 6,     // "Gathering Digits"
    kEvDialProgress = 7,        // the character sent, "(flash)", "," or "(Hangup)"
    kEvDialTone = 8,            // "Dial tone"
    kEvDigit = 9,               // one touch-tone digit
    kEvMediaDetected = 10,      // "Media detected" or "Media detected but !detectfax"
    kEvMonitorTone = 11,        // "Line Monitor Tone"
    kEvRequestSucceeded = 12,   // "Success: %s:%ld"
    kEvLineRequest = 13,        // "Line Request"
    kEvDialing = 16,            // "Call State Dialing"
    kEvBusy = 64,               // "Call State Busy"
    kEvConnected = 256,         // "Connected"
    kEvProceeding = 512,        // "Call State Proceeding"
    kEvVolumeRefused = 4000,    // "Set volume %d failed"
    kEvGainRefused = 4001,      // "Set Gain to %d failed"
    kEvMakeCallFailed = 4096,   // "Disconnected reason=No Dial Tone" or "\t!makecall"
    kEvOtherApplication = 5007, // the offering application's name or "Unknown"
    kEvLineOpen = 5009,         // the line's name
    kEvRing = 5011,             // "0"
    kEvAnswered = 5013,         // "Answer Line"
    kEvHungUp = 5014,           // "Hangup success"
    kEvFaxCall = 5016,          // "Is a fax call"
    kEvVoiceCall = 5017,        // "Media is Voice"
    kEvOpenFailed = 5018,       // "\t!openline"
    kEvAnswerFailed = 5030,     // short reason
    kEvTapiError = 5031,        // "TAPI error during %s. Reason: %s"
    kEvOwnCall = 5032,          // "We have control of this call" or "Dialing \"%s\""
    kEvClosing = 8383,          // "Closing Line... just a moment" / "Shutting down line ..."
    kEvDisconnected = 0x4000,   // "0"
    kEvReinit = 0x40000,        // "Reinit"
    kEvDialResult = -350,       // "Dialing %s" or "Error dialing %s"
    kEvNotPattern = -352,       // "Does not appear to be pattern \"%s\"."
};

// Phone events: the code given to CTAPICallbacks::OnPhoneEvent. A PHONE_STATE message with one
// known state bit is reported with that bit as its code and the state's name as its text.
enum CTAPIPhoneEvent : int {
    kPhRinging = 2,          // "Ringing"
    kPhClose = 15,           // "Line Close"
    kPhDeviceSpecific = 16,  // "Phone Device specific"
    kPhReply = 17,           // "Phone reply success: %s" / "Phone reply failed: %s"
    kPhRemoved = 20,         // "Line Close"
    kPhVolumeRefused = 4000, // "0": a volume request failed (the volume is restored)
    kPhGainRefused = 4001,   // "0": a gain request failed
    kPhVolumeSet = 5000,     // "0"
    kPhGainSet = 5001,       // "0"
    kPhSpeakerOn = 5002,     // "1" succeeded, "0" failed
    kPhSpeakerOff = 5003,    // "1" succeeded, "0" failed
    kPhReinit = 0x40000,     // "Reinit"
};

// The owner's table; it allocates, fills and frees it (clearing the engine's pointer first).
// Every slot gets the owner value the engine holds as its last argument. Texts are never null.
struct CTAPICallbacks {
    void (*OnLineEvent)(int code, const char* text, void* user) = nullptr;
    void (*OnPhoneEvent)(int code, const char* text, void* user) = nullptr;
    void (*OnCallerID)(int present, const char* name, const char* number, void* user) = nullptr;
};

// One record of "RingPatterns.dat".
struct RingPattern;
// Distinctive ring: stage 98 with the measured record, 99 with each pattern in turn, 0 with
// the match or none.
using RingPatternCallback = void (*)(int stage, RingPattern* record, void* user);
