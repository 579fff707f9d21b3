#pragma once

// The telephony engine of one voice modem: it works the one line the main program answers and
// dials on, through the process's line provider. Every line message becomes a numbered event
// with a text (CTAPIEvent) handed synchronously to the owner's callbacks.
//
// Everything runs on the UI thread. The engine's pauses (between dial characters, before an
// answer retry) dispatch messages, so callbacks and timers run inside them and the engine's own
// state can change meanwhile; the engine re-checks that it still exists, and its call, after
// each one. Owners never delete the engine inside its callbacks: they post the delete.

#include "platform/clock.h"
#include "platform/tapi/lineprovider.h"
#include "telephony/ringpattern.h"
#include "telephony/tapievents.h"
#include "telephony/timerthread.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One pending asynchronous request.
struct TapiRequestSlot {
    std::string name; // "lineAccept", "Answer Line", "Line Make Call", ... (at most 63 bytes)
    std::int32_t requestId = -1; // taken while positive
    std::int32_t code = 0;       // TapiRequestCode
};

enum TapiRequestCode : int {
    kReqSpeakerGain = 2,
    kReqSpeakerVolume = 8,
    kReqSpeakerOn = 9,
    kReqSpeakerOff = 10,
    kReqFaxPassThrough = 888,
    kReqAccept = 999,
    kReqAnswer = 5013,
    kReqMakeCall = 5015,
};

class CTAPI {
public:
    static constexpr int kRequestSlots = 10;

    // provider: the line provider to work with; null is the process's own.
    explicit CTAPI(platform::tapi::LineProvider* provider = nullptr);
    ~CTAPI();
    CTAPI(const CTAPI&) = delete;
    CTAPI& operator=(const CTAPI&) = delete;

    // --- The owner's hooks and settings ------------------------------------------------------
    void* m_pUser = nullptr;                // last argument of every callback
    CTAPICallbacks* m_pCallbacks = nullptr; // null: no events are delivered
    RingPatternCallback m_pRingPatternCallback = nullptr;
    bool m_bLog = false; // diagnostic texts (code 0) only while set
    bool m_bDetectFax = true;
    bool m_bIgnoreEarlyDisconnect = true; // a disconnect within 3 s of connecting, once
    bool m_bUseMaxDigitDuration = false;
    bool m_bPulse = false;
    bool m_bDistinctiveRing = false;
    int m_nSampleSeconds = 4;
    int m_nVariance = 20;

    // --- State the owner reads ---------------------------------------------------------------
    bool m_bLineBusy = false;
    bool m_bOffered = false;
    bool m_bAnswered = false;
    bool m_bIgnoreDisconnects = false;
    int m_nVolume = 100;
    int m_nGain = 100;
    std::string m_LineName;
    std::string m_LastError;

    // --- Set-up, modems, open and close ------------------------------------------------------
    // 1 when already initialised, 0 on success, the negative error on failure.
    std::int32_t InitLine();
    std::int32_t InitPhone();
    // The names of all line devices whose name can be read, in device order (built once).
    const std::vector<std::string>& ModemNames();
    // The device's line name cut to `size` bytes; its length, or negative when it cannot be read.
    std::int32_t LineName(int device, std::string& name, int size = 255);
    // The device whose name is the given one, else the one sharing the longest start with it
    // (the lower index on a tie), else -1.
    int FindModem(const std::string& modemName);
    bool IsVoiceModem(int device);
    // 0 open and ready, -1 open but without status messages, else the negative error.
    std::int32_t OpenLine(int device);
    int CloseLine();
    int ShutdownLine();
    int ShutdownPhone();
    int ClosePhone();
    // The provider's configuration window for the named modem: 1 shown, 0 failed.
    int ConfigProvider(void* parentWindow, const std::string& modemName);
    bool ConfigDialog(void* parentWindow, const std::string& modemName);
    // The id of a device class ("wave/in", "wave/out", "tapi/providerid", ...) for the call, or
    // the line without a call; -1 on failure.
    std::int32_t GetDeviceID(const std::string& deviceClass);

    void RaiseEvent(int code, const std::string& text);
    void RaisePhoneEvent(int code, const std::string& text);
    // Event 5031 "TAPI error during %s. Reason: %s"; the whole text becomes m_LastError.
    void ReportTapiError(const std::string& operation, const std::string& reason);
    // "Error calling TAPI function %s\rReason: %s\rCode: %ld"; the reason alone becomes
    // m_LastError.
    std::string TapiErrorText(int operation, std::int32_t code);
    // "Phone failed. Function: %s Reason: %s", which also becomes m_LastError.
    std::string PhoneErrorText(int function, std::int32_t code);
    static std::string ReplyErrorText(std::int32_t code);

    // --- Calls -------------------------------------------------------------------------------
    // The request id, a negative error, or 0.
    std::int32_t Answer();
    // fax: the call is placed as a G3 fax call (a Class 1 modem dials it in class 1).
    int PlaceCall(const std::string& number, bool fax = false);
    int DialDigits(const std::string& text);
    bool DirectDial(const std::string& text);
    int HookFlash();
    int HangUp();
    void IgnoreDisconnects(bool on);
    bool IsCallAlive();
    bool IsConnected();
    // A call of ours rings (offered or accepted) or is being placed: it is on the line but not
    // connected yet.
    bool HoldsUnansweredCall();
    // A disconnect came while disconnects were ignored and the call is still down: the
    // caller is gone, though the owner has not been told yet.
    bool DisconnectHeldBack();
    bool IsCallOwner();
    std::uint32_t CallState(std::uint32_t call);
    std::int32_t DigitDuration();
    // Media monitoring of the call, for fax detection or automated voice only.
    void MonitorMedia(bool fax);

    // Dial strings: tags removed ("<xb>" asks that disconnects be ignored), "-" and blanks
    // removed, an "x" between digits (an extension) made a pause, letters made keypad digits.
    std::string PrepareDialString(const std::string& text);
    static char KeypadDigit(char c);
    // A number from outside (a call-back, the clipboard, an import) with every control
    // character of dial strings taken out: digits, letters, "*", "#", "+", ",", blanks and "-"
    // stay, tags go.
    static std::string DialableOnly(const std::string& text);
    // The application that owns an offered call, or "Unknown".
    std::string OfferingAppName(std::uint32_t call);

    // --- The request table -------------------------------------------------------------------
    void PutRequest(std::int32_t requestId, int code, const std::string& name);
    // The code of the request (-1 and "Unknown" when none).
    int FindRequest(std::int32_t requestId, std::string* name = nullptr) const;
    void ClearRequest(std::int32_t requestId);
    void ResetCall();
    const std::array<TapiRequestSlot, kRequestSlots>& Requests() const { return m_Requests; }

    // --- Rings, distinctive ring and caller ID ------------------------------------------------
    // Switching on reads the ring patterns anew.
    void SetDistinctiveRing(bool on);
    // Reads "RingPatterns.dat" of the program folder; the matched pattern becomes none.
    void LoadRingPatterns();
    const std::vector<std::unique_ptr<RingPattern>>& RingPatterns() const { return m_RingPatterns; }
    // The record of the call: while sampling the measured values, after a match the matched
    // pattern with the measured intervals.
    RingPattern* CurrentRingPattern() { return &m_CurrentPattern; }
    // The end of the sampling window, on the UI thread: the match and the owner's stages.
    void OnRingSampleTimer();
    void MatchRingPattern();
    void FetchCallerID(std::uint32_t call);
    // Hands the caller ID to the owner, at most once per call.
    void DeliverCallerID();

    // --- Touch tones, media and fax hand-off -------------------------------------------------
    void MonitorDigits(bool on);
    void ReportFaxCall();
    // Asks for fax pass-through on the call; true when the request went out.
    bool PrepareFax();
    // The number that names the call's media channel for the fax session; 0 on failure.
    std::uint32_t CommHandle();
    // The number of the modem's COMM port; 0 on failure.
    std::uint16_t CommPort();

    // --- The phone device --------------------------------------------------------------------
    std::int32_t PhoneDeviceID(const std::string& deviceClass, std::uint32_t line);
    bool CanBeSpeakerPhone();
    int OpenPhone();
    // 0 asks whether the phone can be a speakerphone, 1 switches it on, 2 off.
    bool SpeakerPhone(int mode);
    // 1 on, 0 off, -1 without a phone or status.
    std::int32_t SpeakerPhoneState();
    // Percent, 0 to 100.
    void SetGain(int percent);
    void SetVolume(int percent);
    bool ResetGainVolume();

    // The line and call the engine works on (0 when none).
    std::uint32_t LineHandle() const { return m_hLine; }
    std::uint32_t CallHandle() const { return m_hCall; }

private:
    void LineCallback(const platform::tapi::TapiMessage& message);
    void PhoneCallback(const platform::tapi::TapiMessage& message);
    void OnCallState(std::uint32_t call, std::uint32_t state, std::uint32_t mode,
                     std::uint32_t privilege);
    void OnDisconnected(std::uint32_t mode);
    void SendDisconnect();
    // The end of the early-disconnect window: a call still disconnected is reported now.
    void CheckEarlyDisconnect(std::uint32_t call);
    void OnReply(std::int32_t requestId, std::int32_t result);
    // Rings and re-initialisation, caller ID and media changes, touch tones and media reports:
    // handled where those features are built.
    void OnLineDevState(std::int64_t state, std::int64_t p2, std::int64_t p3);
    void OnCallInfo(std::uint32_t call, std::int64_t what);
    void OnMonitorDigits(std::int64_t digit);
    void OnMonitorMedia(std::int64_t mode);

    // Raises the event; false when the engine no longer exists afterwards.
    bool Raise(int code, const std::string& text);
    void Log(const std::string& text) { RaiseEvent(kEvLog, text); }
    // A pause that dispatches messages; false when the engine went away during it.
    bool Wait(std::int64_t ms);
    void SampleRing();
    // Stops a caller-ID delivery this engine waits for.
    void CancelCallerIDDelivery();
    static void CallerIDTimerProc();
    static void RingSampleTimerProc(void* user, int generation);

    // Initialises, negotiates and reads the device's capabilities.
    std::int32_t DeviceCaps(int device, platform::tapi::LineDevCaps& caps);
    static std::string DisconnectModeText(std::uint32_t mode);
    // Seconds of the steady clock, never 0.
    static std::int64_t NowSeconds();

    platform::tapi::LineProvider* provider_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::uint32_t m_hLineApp = 0;
    std::uint32_t m_hPhoneApp = 0;
    std::uint32_t m_hLine = 0;
    std::uint32_t m_hCall = 0;
    std::uint32_t m_hPhone = 0;
    std::uint32_t m_dwAPIVersion = 0;
    std::uint32_t m_dwPhoneAPIVersion = 0;
    std::uint32_t m_dwNumDevs = 0;
    std::uint32_t m_dwNumPhoneDevs = 0;
    int m_nDevice = -1;
    int m_nReopenDevice = -1;

    // Per call.
    std::string m_CallerName;
    std::string m_CallerNumber;
    bool m_bCallerIDPresent = false;
    bool m_bCallerIDDelivered = false;
    bool m_bCallerIDPending = false;
    int m_nRingCount = 0;
    std::int64_t m_tFirstRing = 0;
    int m_nDisconnects = 0;
    int m_nAnswerAttempts = 0;
    std::int64_t m_tIgnoreStart = 0;
    std::int64_t m_tConnected = 0;
    platform::TimerHandle m_hEarlyDisconnectCheck = 0;
    bool m_bDisconnected = false;
    // A disconnect came while disconnects were ignored; it reaches the owner when they no longer
    // are.
    bool m_bDisconnectIgnored = false;
    bool m_bFaxPassThrough = false;
    bool m_bMediaReported = false;
    bool m_bDigitReporting = false;
    bool m_bDialTone = false;

    // Distinctive ring: the intervals measured in the sampling window of this call.
    struct RingSample {
        std::array<std::int32_t, 8> intervals{}; // ms; at most 5 used
        std::int64_t lastRing = 0;               // tick of the last ring
        int count = 0;                           // intervals measured
        std::int64_t nextEvent = 0;              // tick from which a ring raises 5011 again
        bool windowClosed = false;
    };
    // The sample thread and what its callback reaches the engine through.
    struct SampleLink;
    struct SampleWindow {
        std::unique_ptr<SampleLink> link;
        std::unique_ptr<TimerThread> thread;
        ~SampleWindow();
    };
    RingSample m_Sample;
    std::unique_ptr<SampleWindow> m_pSampleWindow;
    std::vector<std::unique_ptr<SampleWindow>> m_EndedWindows;
    int m_nSampleGeneration = 0;
    std::vector<std::unique_ptr<RingPattern>> m_RingPatterns;
    RingPattern* m_pMatchedPattern = nullptr;
    RingPattern m_CurrentPattern{};

    std::uint32_t m_dwCommHandle = 0;
    std::uint16_t m_nCommPort = 0;

    std::array<TapiRequestSlot, kRequestSlots> m_Requests;
    std::optional<std::vector<std::string>> m_ModemNames;

    // The phone device.
    bool m_bVolumeSupported = false;
    bool m_bGainSupported = false;
    int m_nPreviousVolume = 100;
    int m_nPreviousGain = 100;
};
