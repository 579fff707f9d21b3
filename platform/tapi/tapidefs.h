/*
 * Compile-time numbers for the telephony layer, with one helper that turns an error code into a
 * signed result. A provider call answers 0 for done, a positive number for a request that ends
 * later in a reply message, or one of the negative errors below. What happens afterwards arrives
 * as messages: the message number says what kind of event it is, and its parameters carry values
 * from the state, mode and flag groups. Most groups give each value its own bit so that they can
 * be combined into masks, while message numbers and string formats are plain numbers to compare
 * whole. Because the values are fixed by the telephony interface, change none of them and reuse no
 * gap.
 */
#pragma once

// The numbers of our mini telephony layer. They keep the values that telephony programs know
// (messages, states, media modes, error codes), so logs, stored settings and the engine's own
// tables read the same as they always did.

#include <cstdint>

namespace platform::tapi {

// Handles; 0 is none. Numbers are never reused within a provider.
using LineApp = std::uint32_t;
using LineHandle = std::uint32_t;
using CallHandle = std::uint32_t;
using PhoneApp = std::uint32_t;
using PhoneHandle = std::uint32_t;

// The one API version the system negotiates.
inline constexpr std::uint32_t kApiVersion14 = 0x00010004;

// ---------------------------------------------------------------------------------------------
// Messages

inline constexpr std::uint32_t LINE_ADDRESSSTATE = 0;
// The first parameter is a mask of LINECALLINFOSTATE_ bits naming what changed. The message
// carries no new data itself: the application reads the call's information again to get it.
inline constexpr std::uint32_t LINE_CALLINFO = 1;
// The first parameter is one LINECALLSTATE_ value, and the meaning of the second depends on it.
// For DISCONNECTED it is a LINEDISCONNECTMODE_ value, so a busy number arrives as 0x4000 with
// 0x20.
inline constexpr std::uint32_t LINE_CALLSTATE = 2;
// Tells the application that its line was closed under it, for example because the device went
// away. The line handle is dead from then on, and going on takes a new open.
inline constexpr std::uint32_t LINE_CLOSE = 3;
inline constexpr std::uint32_t LINE_DEVSPECIFIC = 4;
inline constexpr std::uint32_t LINE_DEVSPECIFICFEATURE = 5;
inline constexpr std::uint32_t LINE_GATHERDIGITS = 6;
// Ends a digit or tone generation. The first parameter is a LINEGENERATETERM_ value that tells a
// finished run from a cancelled one.
inline constexpr std::uint32_t LINE_GENERATE = 7;
// The first parameter is a LINEDEVSTATE_ value. For RINGING the third parameter is the ring count,
// which the serial provider starts at 0, so the second ring carries 1.
inline constexpr std::uint32_t LINE_LINEDEVSTATE = 8;
// One message for each digit heard: the digit's character is in the first parameter and its
// LINEDIGITMODE_ value in the second.
inline constexpr std::uint32_t LINE_MONITORDIGITS = 9;
inline constexpr std::uint32_t LINE_MONITORMEDIA = 10;
inline constexpr std::uint32_t LINE_MONITORTONE = 11;
// Closes an asynchronous request. The first parameter is the positive id which the request
// returned, the second is 0 or a negative LINEERR_ value. Match on the id, since replies to
// several requests may be under way at once.
inline constexpr std::uint32_t LINE_REPLY = 12;
inline constexpr std::uint32_t LINE_REQUEST = 13;
inline constexpr std::uint32_t PHONE_BUTTON = 14;
inline constexpr std::uint32_t PHONE_CLOSE = 15;
inline constexpr std::uint32_t PHONE_DEVSPECIFIC = 16;
// The phone side's counterpart of LINE_REPLY, with the same pairing of request id and result, but
// errors from the PHONEERR_ range.
inline constexpr std::uint32_t PHONE_REPLY = 17;
inline constexpr std::uint32_t PHONE_STATE = 18;
// Announces a device added while programs run; the first parameter is the new device id. The
// matching removal has a number further on, not the next one.
inline constexpr std::uint32_t LINE_CREATE = 19;
inline constexpr std::uint32_t PHONE_CREATE = 20;
// The numbers jump from 20 to 25 here. A table indexed by message must allow for the holes at 21
// to 24.
inline constexpr std::uint32_t LINE_REMOVE = 25;
inline constexpr std::uint32_t PHONE_REMOVE = 26;

// ---------------------------------------------------------------------------------------------
// Calls

inline constexpr std::uint32_t LINECALLSTATE_IDLE = 0x00000001;
// The first state of an incoming call, and the message in which the application first learns the
// call's handle. A call is in one state at a time; the values are single bits so that a set of
// states can be given as a mask. IDLE is 1, which leaves 0 free to mean no state.
inline constexpr std::uint32_t LINECALLSTATE_OFFERING = 0x00000002;
inline constexpr std::uint32_t LINECALLSTATE_ACCEPTED = 0x00000004;
inline constexpr std::uint32_t LINECALLSTATE_DIALTONE = 0x00000008;
// The usual path of an outgoing call runs from here through PROCEEDING or RINGBACK to CONNECTED,
// or to DISCONNECTED with a mode that says why. Not every device can report each step, so code
// must not wait for the ones in between.
inline constexpr std::uint32_t LINECALLSTATE_DIALING = 0x00000010;
inline constexpr std::uint32_t LINECALLSTATE_RINGBACK = 0x00000020;
inline constexpr std::uint32_t LINECALLSTATE_BUSY = 0x00000040;
inline constexpr std::uint32_t LINECALLSTATE_SPECIALINFO = 0x00000080;
inline constexpr std::uint32_t LINECALLSTATE_CONNECTED = 0x00000100;
inline constexpr std::uint32_t LINECALLSTATE_PROCEEDING = 0x00000200;
inline constexpr std::uint32_t LINECALLSTATE_ONHOLD = 0x00000400;
inline constexpr std::uint32_t LINECALLSTATE_CONFERENCED = 0x00000800;
// The two pending states differ from plain ONHOLD: the call is parked while a consultation call is
// made, either to add a party to a conference or to transfer the call.
inline constexpr std::uint32_t LINECALLSTATE_ONHOLDPENDCONF = 0x00001000;
inline constexpr std::uint32_t LINECALLSTATE_ONHOLDPENDTRANSFER = 0x00002000;
// The other end is gone but the call still exists and keeps its handle. It reaches IDLE only as a
// later step, for instance after the application drops it, so the two states must not be treated
// as one.
inline constexpr std::uint32_t LINECALLSTATE_DISCONNECTED = 0x00004000;
inline constexpr std::uint32_t LINECALLSTATE_UNKNOWN = 0x00008000;

// NONE is a bit of its own and not 0. An open may combine the other two: OWNER | MONITOR is 0x6.
// The phone privileges further down number the same words differently.
inline constexpr std::uint32_t LINECALLPRIVILEGE_NONE = 0x00000001;
inline constexpr std::uint32_t LINECALLPRIVILEGE_MONITOR = 0x00000002;
inline constexpr std::uint32_t LINECALLPRIVILEGE_OWNER = 0x00000004;

// These values mean something only beside LINECALLSTATE_DISCONNECTED. NORMAL is 1, so a mode of 0
// is not a normal hang-up but no mode at all.
inline constexpr std::uint32_t LINEDISCONNECTMODE_NORMAL = 0x00000001;
inline constexpr std::uint32_t LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
inline constexpr std::uint32_t LINEDISCONNECTMODE_REJECT = 0x00000004;
inline constexpr std::uint32_t LINEDISCONNECTMODE_PICKUP = 0x00000008;
inline constexpr std::uint32_t LINEDISCONNECTMODE_FORWARDED = 0x00000010;
// Not the same number as LINECALLSTATE_BUSY: the mode is 0x20, the state 0x40. Mixing them up
// would turn a busy mode into the RINGBACK state, which is 0x20 among the call states.
inline constexpr std::uint32_t LINEDISCONNECTMODE_BUSY = 0x00000020;
inline constexpr std::uint32_t LINEDISCONNECTMODE_NOANSWER = 0x00000040;
inline constexpr std::uint32_t LINEDISCONNECTMODE_BADADDRESS = 0x00000080;
inline constexpr std::uint32_t LINEDISCONNECTMODE_UNREACHABLE = 0x00000100;
inline constexpr std::uint32_t LINEDISCONNECTMODE_CONGESTION = 0x00000200;
inline constexpr std::uint32_t LINEDISCONNECTMODE_INCOMPATIBLE = 0x00000400;
inline constexpr std::uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x00000800;
inline constexpr std::uint32_t LINEDISCONNECTMODE_NODIALTONE = 0x00001000;

// Media modes begin at 0x2; bit 0 has no name here. They are combined to say what a line can
// carry: both voice modes give 0xC, and a voice modem that also takes G3 fax gives 0x2C.
inline constexpr std::uint32_t LINEMEDIAMODE_UNKNOWN = 0x00000002;
inline constexpr std::uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
inline constexpr std::uint32_t LINEMEDIAMODE_AUTOMATEDVOICE = 0x00000008;
// Data over a modem, on an analogue voice channel. DIGITALDATA below is for data sent over a
// digital channel without a modem's tones.
inline constexpr std::uint32_t LINEMEDIAMODE_DATAMODEM = 0x00000010;
inline constexpr std::uint32_t LINEMEDIAMODE_G3FAX = 0x00000020;
inline constexpr std::uint32_t LINEMEDIAMODE_TDD = 0x00000040;
inline constexpr std::uint32_t LINEMEDIAMODE_G4FAX = 0x00000080;
inline constexpr std::uint32_t LINEMEDIAMODE_DIGITALDATA = 0x00000100;
inline constexpr std::uint32_t LINEMEDIAMODE_TELETEX = 0x00000200;
inline constexpr std::uint32_t LINEMEDIAMODE_VIDEOTEX = 0x00000400;
inline constexpr std::uint32_t LINEMEDIAMODE_TELEX = 0x00000800;
inline constexpr std::uint32_t LINEMEDIAMODE_MIXED = 0x00001000;
inline constexpr std::uint32_t LINEMEDIAMODE_ADSI = 0x00002000;
inline constexpr std::uint32_t LINEMEDIAMODE_VOICEVIEW = 0x00004000;

// The bearer mode describes the channel that the network provides, the media mode what travels
// over it. A fax on an ordinary telephone line therefore has the bearer VOICE and the media G3FAX.
inline constexpr std::uint32_t LINEBEARERMODE_VOICE = 0x00000001;
inline constexpr std::uint32_t LINEBEARERMODE_SPEECH = 0x00000002;
inline constexpr std::uint32_t LINEBEARERMODE_MULTIUSE = 0x00000004;
inline constexpr std::uint32_t LINEBEARERMODE_DATA = 0x00000008;
inline constexpr std::uint32_t LINEBEARERMODE_ALTSPEECHDATA = 0x00000010;
inline constexpr std::uint32_t LINEBEARERMODE_NONCALLSIGNALING = 0x00000020;
// With this bearer the application talks to the modem itself rather than having the provider place
// and control calls.
inline constexpr std::uint32_t LINEBEARERMODE_PASSTHROUGH = 0x00000040;

// DTMF reports a tone when it is detected, DTMFEND when it ends. Monitoring with both (0x6)
// therefore gives two messages for one key press.
inline constexpr std::uint32_t LINEDIGITMODE_PULSE = 0x00000001;
inline constexpr std::uint32_t LINEDIGITMODE_DTMF = 0x00000002;
inline constexpr std::uint32_t LINEDIGITMODE_DTMFEND = 0x00000004;

// DONE means that the whole string was played. CANCEL means that it was cut short, for example by
// a new generate request on the same call.
inline constexpr std::uint32_t LINEGENERATETERM_DONE = 0x00000001;
inline constexpr std::uint32_t LINEGENERATETERM_CANCEL = 0x00000002;

// Says which of the identifiers passed to a request counts: the line, an address on it or a call.
// The identifiers that are not selected are left unused, so callers may pass 0 for them.
inline constexpr std::uint32_t LINECALLSELECT_LINE = 0x00000001;
inline constexpr std::uint32_t LINECALLSELECT_ADDRESS = 0x00000002;
inline constexpr std::uint32_t LINECALLSELECT_CALL = 0x00000004;

// These bits may arrive combined in one LINE_CALLINFO, so test with & rather than ==. CALLID |
// CALLERID, for instance, is 0x8040.
inline constexpr std::uint32_t LINECALLINFOSTATE_OTHER = 0x00000001;
inline constexpr std::uint32_t LINECALLINFOSTATE_DEVSPECIFIC = 0x00000002;
inline constexpr std::uint32_t LINECALLINFOSTATE_BEARERMODE = 0x00000004;
inline constexpr std::uint32_t LINECALLINFOSTATE_RATE = 0x00000008;
inline constexpr std::uint32_t LINECALLINFOSTATE_MEDIAMODE = 0x00000010;
inline constexpr std::uint32_t LINECALLINFOSTATE_APPSPECIFIC = 0x00000020;
inline constexpr std::uint32_t LINECALLINFOSTATE_CALLID = 0x00000040;
inline constexpr std::uint32_t LINECALLINFOSTATE_RELATEDCALLID = 0x00000080;
inline constexpr std::uint32_t LINECALLINFOSTATE_ORIGIN = 0x00000100;
inline constexpr std::uint32_t LINECALLINFOSTATE_REASON = 0x00000200;
inline constexpr std::uint32_t LINECALLINFOSTATE_COMPLETIONID = 0x00000400;
// The count itself is not in the flag, only its direction. It tells an owner whether other
// programs still hold the call.
inline constexpr std::uint32_t LINECALLINFOSTATE_NUMOWNERINCR = 0x00000800;
inline constexpr std::uint32_t LINECALLINFOSTATE_NUMOWNERDECR = 0x00001000;
inline constexpr std::uint32_t LINECALLINFOSTATE_NUMMONITORS = 0x00002000;
inline constexpr std::uint32_t LINECALLINFOSTATE_TRUNK = 0x00004000;
inline constexpr std::uint32_t LINECALLINFOSTATE_CALLERID = 0x00008000;

// BLOCKED and OUTOFAREA explain why there is no number or name to show. NAME and ADDRESS say which
// of the two was delivered, and with both present the flags are 0xC.
inline constexpr std::uint32_t LINECALLPARTYID_BLOCKED = 0x00000001;
inline constexpr std::uint32_t LINECALLPARTYID_OUTOFAREA = 0x00000002;
inline constexpr std::uint32_t LINECALLPARTYID_NAME = 0x00000004;
inline constexpr std::uint32_t LINECALLPARTYID_ADDRESS = 0x00000008;
inline constexpr std::uint32_t LINECALLPARTYID_PARTIAL = 0x00000010;
inline constexpr std::uint32_t LINECALLPARTYID_UNKNOWN = 0x00000020;
inline constexpr std::uint32_t LINECALLPARTYID_UNAVAIL = 0x00000040;

// OUTBOUND is a call made from this line. INTERNAL and EXTERNAL are both incoming and tell whether
// the caller is inside the same switch.
inline constexpr std::uint32_t LINECALLORIGIN_OUTBOUND = 0x00000001;
inline constexpr std::uint32_t LINECALLORIGIN_INTERNAL = 0x00000002;
inline constexpr std::uint32_t LINECALLORIGIN_EXTERNAL = 0x00000004;

// ---------------------------------------------------------------------------------------------
// Lines and addresses

inline constexpr std::uint32_t LINEDEVSTATE_OTHER = 0x00000001;
// An application gets device states only for the bits it asked for when it set its status
// messages. A program that counts rings must therefore include this bit.
inline constexpr std::uint32_t LINEDEVSTATE_RINGING = 0x00000002;
inline constexpr std::uint32_t LINEDEVSTATE_CONNECTED = 0x00000004;
inline constexpr std::uint32_t LINEDEVSTATE_DISCONNECTED = 0x00000008;
inline constexpr std::uint32_t LINEDEVSTATE_MSGWAITON = 0x00000010;
inline constexpr std::uint32_t LINEDEVSTATE_MSGWAITOFF = 0x00000020;
inline constexpr std::uint32_t LINEDEVSTATE_INSERVICE = 0x00000040;
inline constexpr std::uint32_t LINEDEVSTATE_OUTOFSERVICE = 0x00000080;
inline constexpr std::uint32_t LINEDEVSTATE_MAINTENANCE = 0x00000100;
inline constexpr std::uint32_t LINEDEVSTATE_OPEN = 0x00000200;
inline constexpr std::uint32_t LINEDEVSTATE_CLOSE = 0x00000400;
// Jumps from 0x400 to 0x40000, leaving the bits between without names here. REINIT asks
// applications to shut down and initialize again so that they see a changed set of devices.
inline constexpr std::uint32_t LINEDEVSTATE_REINIT = 0x00040000;

inline constexpr std::uint32_t LINEADDRESSSTATE_OTHER = 0x00000001;
inline constexpr std::uint32_t LINEADDRESSSTATE_DEVSPECIFIC = 0x00000002;
// How many calls use the address, reduced to none, one, or two and more. These are three separate
// bits, not a number: one call in use is 0x8.
inline constexpr std::uint32_t LINEADDRESSSTATE_INUSEZERO = 0x00000004;
inline constexpr std::uint32_t LINEADDRESSSTATE_INUSEONE = 0x00000008;
inline constexpr std::uint32_t LINEADDRESSSTATE_INUSEMANY = 0x00000010;

// Variable strings.
inline constexpr std::uint32_t STRINGFORMAT_ASCII = 0x00000001;
// Formats are plain numbers and not flags. UNICODE is 3, which as bits would read as ASCII and
// DBCS together, so compare with == and never with a mask.
inline constexpr std::uint32_t STRINGFORMAT_DBCS = 0x00000002;
inline constexpr std::uint32_t STRINGFORMAT_UNICODE = 0x00000003;
inline constexpr std::uint32_t STRINGFORMAT_BINARY = 0x00000004;

// ---------------------------------------------------------------------------------------------
// Phones

inline constexpr std::uint32_t PHONEHOOKSWITCHDEV_HANDSET = 0x00000001;
// A phone may have several of these devices, and each has its own hook switch. The values are bits
// so that one request can address more than one.
inline constexpr std::uint32_t PHONEHOOKSWITCHDEV_SPEAKER = 0x00000002;
inline constexpr std::uint32_t PHONEHOOKSWITCHDEV_HEADSET = 0x00000004;

inline constexpr std::uint32_t PHONEHOOKSWITCHMODE_ONHOOK = 0x00000001;
// Names what is live while off hook: MIC has the microphone alone, SPEAKER the loudspeaker alone.
// Both together is MICSPEAKER, a bit of its own (0x8), not MIC | SPEAKER, which would be 0x6.
inline constexpr std::uint32_t PHONEHOOKSWITCHMODE_MIC = 0x00000002;
inline constexpr std::uint32_t PHONEHOOKSWITCHMODE_SPEAKER = 0x00000004;
inline constexpr std::uint32_t PHONEHOOKSWITCHMODE_MICSPEAKER = 0x00000008;
inline constexpr std::uint32_t PHONEHOOKSWITCHMODE_UNKNOWN = 0x00000010;

// Here MONITOR is 1 and OWNER is 2, while among the call privileges 2 is MONITOR and 4 is OWNER.
// Passing a call privilege to a phone would ask for owner rights where monitoring was meant.
inline constexpr std::uint32_t PHONEPRIVILEGE_MONITOR = 0x00000001;
inline constexpr std::uint32_t PHONEPRIVILEGE_OWNER = 0x00000002;

inline constexpr std::uint32_t PHONESTATE_OTHER = 0x00000001;
inline constexpr std::uint32_t PHONESTATE_CONNECTED = 0x00000002;
inline constexpr std::uint32_t PHONESTATE_DISCONNECTED = 0x00000004;
// OWNER and MONITORS here are bits for a change in who has the phone open. They are not privileges
// and differ from the PHONEPRIVILEGE_ values.
inline constexpr std::uint32_t PHONESTATE_OWNER = 0x00000008;
inline constexpr std::uint32_t PHONESTATE_MONITORS = 0x00000010;
inline constexpr std::uint32_t PHONESTATE_DISPLAY = 0x00000020;
inline constexpr std::uint32_t PHONESTATE_LAMP = 0x00000040;
inline constexpr std::uint32_t PHONESTATE_RINGMODE = 0x00000080;
inline constexpr std::uint32_t PHONESTATE_RINGVOLUME = 0x00000100;
// Handset, speaker and headset each take three bits in the same order: hook switch, volume, gain.
// A phone's hook change is thus 0x200, 0x1000 or 0x8000, depending on the device.
inline constexpr std::uint32_t PHONESTATE_HANDSETHOOKSWITCH = 0x00000200;
inline constexpr std::uint32_t PHONESTATE_HANDSETVOLUME = 0x00000400;
inline constexpr std::uint32_t PHONESTATE_HANDSETGAIN = 0x00000800;
inline constexpr std::uint32_t PHONESTATE_SPEAKERHOOKSWITCH = 0x00001000;
inline constexpr std::uint32_t PHONESTATE_SPEAKERVOLUME = 0x00002000;
inline constexpr std::uint32_t PHONESTATE_SPEAKERGAIN = 0x00004000;
inline constexpr std::uint32_t PHONESTATE_HEADSETHOOKSWITCH = 0x00008000;
inline constexpr std::uint32_t PHONESTATE_HEADSETVOLUME = 0x00010000;
inline constexpr std::uint32_t PHONESTATE_HEADSETGAIN = 0x00020000;
// The phone's use is interrupted for a time and its handles stay open, unlike REMOVED below, after
// which the device is gone.
inline constexpr std::uint32_t PHONESTATE_SUSPEND = 0x00040000;
inline constexpr std::uint32_t PHONESTATE_RESUME = 0x00080000;
inline constexpr std::uint32_t PHONESTATE_DEVSPECIFIC = 0x00100000;
inline constexpr std::uint32_t PHONESTATE_REINIT = 0x00200000;
inline constexpr std::uint32_t PHONESTATE_CAPSCHANGE = 0x00400000;
inline constexpr std::uint32_t PHONESTATE_REMOVED = 0x00800000;

// ---------------------------------------------------------------------------------------------
// Line errors (negative results)

inline constexpr std::int32_t lineError(std::uint32_t code) {
    // Keeps the bit pattern and only changes the sign: 0x80000002 becomes -2147483646. The code
    // must have its top bit set. One without it would come out positive and be taken for the id of
    // a started request.
    return static_cast<std::int32_t>(code);
}

inline constexpr std::int32_t LINEERR_ALLOCATED = lineError(0x80000001);
// Device ids count from 0, so with two devices the id 2 is the first to give this error.
inline constexpr std::int32_t LINEERR_BADDEVICEID = lineError(0x80000002);
inline constexpr std::int32_t LINEERR_BEARERMODEUNAVAIL = lineError(0x80000003);
// Code 0x80000004 has no name here, so the list is not dense from its start.
inline constexpr std::int32_t LINEERR_CALLUNAVAIL = lineError(0x80000005);
inline constexpr std::int32_t LINEERR_COMPLETIONOVERRUN = lineError(0x80000006);
inline constexpr std::int32_t LINEERR_CONFERENCEFULL = lineError(0x80000007);
inline constexpr std::int32_t LINEERR_DIALBILLING = lineError(0x80000008);
inline constexpr std::int32_t LINEERR_DIALDIALTONE = lineError(0x80000009);
inline constexpr std::int32_t LINEERR_DIALPROMPT = lineError(0x8000000A);
inline constexpr std::int32_t LINEERR_DIALQUIET = lineError(0x8000000B);
// Comes from the version negotiation or from an open that asks for a version outside the range the
// device supports.
inline constexpr std::int32_t LINEERR_INCOMPATIBLEAPIVERSION = lineError(0x8000000C);
inline constexpr std::int32_t LINEERR_INCOMPATIBLEEXTVERSION = lineError(0x8000000D);
inline constexpr std::int32_t LINEERR_INIFILECORRUPT = lineError(0x8000000E);
inline constexpr std::int32_t LINEERR_INUSE = lineError(0x8000000F);
// The provider gives this for a number it will not dial, such as an empty one or one with
// characters that are no dial characters. The call fails at once and no reply message follows.
inline constexpr std::int32_t LINEERR_INVALADDRESS = lineError(0x80000010);
inline constexpr std::int32_t LINEERR_INVALADDRESSID = lineError(0x80000011);
inline constexpr std::int32_t LINEERR_INVALADDRESSMODE = lineError(0x80000012);
inline constexpr std::int32_t LINEERR_INVALADDRESSSTATE = lineError(0x80000013);
inline constexpr std::int32_t LINEERR_INVALAPPHANDLE = lineError(0x80000014);
inline constexpr std::int32_t LINEERR_INVALAPPNAME = lineError(0x80000015);
inline constexpr std::int32_t LINEERR_INVALBEARERMODE = lineError(0x80000016);
inline constexpr std::int32_t LINEERR_INVALCALLCOMPLMODE = lineError(0x80000017);
inline constexpr std::int32_t LINEERR_INVALCALLHANDLE = lineError(0x80000018);
inline constexpr std::int32_t LINEERR_INVALCALLPARAMS = lineError(0x80000019);
inline constexpr std::int32_t LINEERR_INVALCALLPRIVILEGE = lineError(0x8000001A);
inline constexpr std::int32_t LINEERR_INVALCALLSELECT = lineError(0x8000001B);
inline constexpr std::int32_t LINEERR_INVALCALLSTATE = lineError(0x8000001C);
inline constexpr std::int32_t LINEERR_INVALCALLSTATELIST = lineError(0x8000001D);
inline constexpr std::int32_t LINEERR_INVALCARD = lineError(0x8000001E);
inline constexpr std::int32_t LINEERR_INVALCOMPLETIONID = lineError(0x8000001F);
inline constexpr std::int32_t LINEERR_INVALCONFCALLHANDLE = lineError(0x80000020);
inline constexpr std::int32_t LINEERR_INVALCONSULTCALLHANDLE = lineError(0x80000021);
inline constexpr std::int32_t LINEERR_INVALCOUNTRYCODE = lineError(0x80000022);
inline constexpr std::int32_t LINEERR_INVALDEVICECLASS = lineError(0x80000023);
inline constexpr std::int32_t LINEERR_INVALDEVICEHANDLE = lineError(0x80000024);
inline constexpr std::int32_t LINEERR_INVALDIALPARAMS = lineError(0x80000025);
inline constexpr std::int32_t LINEERR_INVALDIGITLIST = lineError(0x80000026);
inline constexpr std::int32_t LINEERR_INVALDIGITMODE = lineError(0x80000027);
inline constexpr std::int32_t LINEERR_INVALDIGITS = lineError(0x80000028);
inline constexpr std::int32_t LINEERR_INVALEXTVERSION = lineError(0x80000029);
inline constexpr std::int32_t LINEERR_INVALGROUPID = lineError(0x8000002A);
inline constexpr std::int32_t LINEERR_INVALLINEHANDLE = lineError(0x8000002B);
inline constexpr std::int32_t LINEERR_INVALLINESTATE = lineError(0x8000002C);
inline constexpr std::int32_t LINEERR_INVALLOCATION = lineError(0x8000002D);
inline constexpr std::int32_t LINEERR_INVALMEDIALIST = lineError(0x8000002E);
inline constexpr std::int32_t LINEERR_INVALMEDIAMODE = lineError(0x8000002F);
inline constexpr std::int32_t LINEERR_INVALMESSAGEID = lineError(0x80000030);
// Code 0x80000031 is left out before this one. Keep the explicit numbers rather than counting on
// from the line above.
inline constexpr std::int32_t LINEERR_INVALPARAM = lineError(0x80000032);
inline constexpr std::int32_t LINEERR_INVALPARKID = lineError(0x80000033);
inline constexpr std::int32_t LINEERR_INVALPARKMODE = lineError(0x80000034);
inline constexpr std::int32_t LINEERR_INVALPOINTER = lineError(0x80000035);
inline constexpr std::int32_t LINEERR_INVALPRIVSELECT = lineError(0x80000036);
inline constexpr std::int32_t LINEERR_INVALRATE = lineError(0x80000037);
inline constexpr std::int32_t LINEERR_INVALREQUESTMODE = lineError(0x80000038);
inline constexpr std::int32_t LINEERR_INVALTERMINALID = lineError(0x80000039);
inline constexpr std::int32_t LINEERR_INVALTERMINALMODE = lineError(0x8000003A);
inline constexpr std::int32_t LINEERR_INVALTIMEOUT = lineError(0x8000003B);
inline constexpr std::int32_t LINEERR_INVALTONE = lineError(0x8000003C);
inline constexpr std::int32_t LINEERR_INVALTONELIST = lineError(0x8000003D);
inline constexpr std::int32_t LINEERR_INVALTONEMODE = lineError(0x8000003E);
inline constexpr std::int32_t LINEERR_INVALTRANSFERMODE = lineError(0x8000003F);
inline constexpr std::int32_t LINEERR_LINEMAPPERFAILED = lineError(0x80000040);
inline constexpr std::int32_t LINEERR_NOCONFERENCE = lineError(0x80000041);
// The device cannot be reached at all, as when its port cannot be opened. A device that is there
// but does not respond gives OPERATIONFAILED instead.
inline constexpr std::int32_t LINEERR_NODEVICE = lineError(0x80000042);
inline constexpr std::int32_t LINEERR_NODRIVER = lineError(0x80000043);
inline constexpr std::int32_t LINEERR_NOMEM = lineError(0x80000044);
inline constexpr std::int32_t LINEERR_NOREQUEST = lineError(0x80000045);
inline constexpr std::int32_t LINEERR_NOTOWNER = lineError(0x80000046);
inline constexpr std::int32_t LINEERR_NOTREGISTERED = lineError(0x80000047);
// The catch-all for a request that was valid but did not work. Trying again later can succeed,
// which sets it apart from OPERATIONUNAVAIL.
inline constexpr std::int32_t LINEERR_OPERATIONFAILED = lineError(0x80000048);
// The device lacks the feature, so repeating the request does not help. A hook flash on a modem
// without one ends here.
inline constexpr std::int32_t LINEERR_OPERATIONUNAVAIL = lineError(0x80000049);
inline constexpr std::int32_t LINEERR_RATEUNAVAIL = lineError(0x8000004A);
inline constexpr std::int32_t LINEERR_RESOURCEUNAVAIL = lineError(0x8000004B);
inline constexpr std::int32_t LINEERR_REQUESTOVERRUN = lineError(0x8000004C);
inline constexpr std::int32_t LINEERR_STRUCTURETOOSMALL = lineError(0x8000004D);
inline constexpr std::int32_t LINEERR_TARGETNOTFOUND = lineError(0x8000004E);
inline constexpr std::int32_t LINEERR_TARGETSELF = lineError(0x8000004F);
inline constexpr std::int32_t LINEERR_UNINITIALIZED = lineError(0x80000050);
inline constexpr std::int32_t LINEERR_USERUSERINFOTOOBIG = lineError(0x80000051);
// Returned while the system waits for running programs to shut down after LINEDEVSTATE_REINIT.
// Initializing works again once they have.
inline constexpr std::int32_t LINEERR_REINIT = lineError(0x80000052);
inline constexpr std::int32_t LINEERR_ADDRESSBLOCKED = lineError(0x80000053);
inline constexpr std::int32_t LINEERR_BILLINGREJECTED = lineError(0x80000054);
inline constexpr std::int32_t LINEERR_INVALFEATURE = lineError(0x80000055);
inline constexpr std::int32_t LINEERR_NOMULTIPLEINSTANCE = lineError(0x80000056);

// ---------------------------------------------------------------------------------------------
// Phone errors

inline constexpr std::int32_t PHONEERR_ALLOCATED = lineError(0x90000001);
// Phone codes start with 9 where line codes start with 8, so this is -1879048190 and both ranges
// stay negative. The low digits agree with the line error of the same name only here and there:
// NODEVICE is 0x42 for lines but 0x18 for phones. One cannot be made from the other by swapping
// the first digit.
inline constexpr std::int32_t PHONEERR_BADDEVICEID = lineError(0x90000002);
inline constexpr std::int32_t PHONEERR_INCOMPATIBLEAPIVERSION = lineError(0x90000003);
inline constexpr std::int32_t PHONEERR_INCOMPATIBLEEXTVERSION = lineError(0x90000004);
inline constexpr std::int32_t PHONEERR_INIFILECORRUPT = lineError(0x90000005);
inline constexpr std::int32_t PHONEERR_INUSE = lineError(0x90000006);
inline constexpr std::int32_t PHONEERR_INVALAPPHANDLE = lineError(0x90000007);
inline constexpr std::int32_t PHONEERR_INVALAPPNAME = lineError(0x90000008);
inline constexpr std::int32_t PHONEERR_INVALBUTTONLAMPID = lineError(0x90000009);
inline constexpr std::int32_t PHONEERR_INVALBUTTONMODE = lineError(0x9000000A);
inline constexpr std::int32_t PHONEERR_INVALBUTTONSTATE = lineError(0x9000000B);
inline constexpr std::int32_t PHONEERR_INVALDATAID = lineError(0x9000000C);
inline constexpr std::int32_t PHONEERR_INVALDEVICECLASS = lineError(0x9000000D);
inline constexpr std::int32_t PHONEERR_INVALEXTVERSION = lineError(0x9000000E);
inline constexpr std::int32_t PHONEERR_INVALHOOKSWITCHDEV = lineError(0x9000000F);
inline constexpr std::int32_t PHONEERR_INVALHOOKSWITCHMODE = lineError(0x90000010);
inline constexpr std::int32_t PHONEERR_INVALLAMPMODE = lineError(0x90000011);
inline constexpr std::int32_t PHONEERR_INVALPARAM = lineError(0x90000012);
inline constexpr std::int32_t PHONEERR_INVALPHONEHANDLE = lineError(0x90000013);
inline constexpr std::int32_t PHONEERR_INVALPHONESTATE = lineError(0x90000014);
inline constexpr std::int32_t PHONEERR_INVALPOINTER = lineError(0x90000015);
inline constexpr std::int32_t PHONEERR_INVALPRIVILEGE = lineError(0x90000016);
inline constexpr std::int32_t PHONEERR_INVALRINGMODE = lineError(0x90000017);
inline constexpr std::int32_t PHONEERR_NODEVICE = lineError(0x90000018);
inline constexpr std::int32_t PHONEERR_NODRIVER = lineError(0x90000019);
inline constexpr std::int32_t PHONEERR_NOMEM = lineError(0x9000001A);
inline constexpr std::int32_t PHONEERR_NOTOWNER = lineError(0x9000001B);
inline constexpr std::int32_t PHONEERR_OPERATIONFAILED = lineError(0x9000001C);
inline constexpr std::int32_t PHONEERR_OPERATIONUNAVAIL = lineError(0x9000001D);
// The codes on both sides of this one, 0x9000001E and 0x90000020, have no names here.
inline constexpr std::int32_t PHONEERR_RESOURCEUNAVAIL = lineError(0x9000001F);
inline constexpr std::int32_t PHONEERR_STRUCTURETOOSMALL = lineError(0x90000021);
inline constexpr std::int32_t PHONEERR_UNINITIALIZED = lineError(0x90000022);
inline constexpr std::int32_t PHONEERR_REINIT = lineError(0x90000023);

// Names for logs and test output ("LINE_CALLSTATE", "CONNECTED").
const char* messageName(std::uint32_t message);
// Expects one state, not a mask of several. The name comes without its prefix, whereas message
// names keep theirs.
const char* callStateName(std::uint32_t state);

} // namespace platform::tapi
