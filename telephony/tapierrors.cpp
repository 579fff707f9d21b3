/*
 * Turns TAPI error numbers into English text for messages. For line errors the caller passes the
 * operation that failed along with the code: TapiErrorMessage joins the operation's name with a
 * reason, and TapiErrorReason picks the table that belongs to that operation. The tables are
 * separate because the same code is worded differently from one operation to another. Phone errors
 * take a parallel path with their own names and codes, and TapiReplyErrorText serves callers that
 * have only a code. Nothing here keeps state, so the functions can be called in any order.
 */
#include "telephony/tapierrors.h"

#include "platform/tapi/tapidefs.h"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

using namespace platform::tapi;

namespace {

using Entry = std::pair<std::int32_t, const char*>;

// Searches the table from the front and returns the first match, so a code entered twice would
// show its first text. The table itself lives only for the call, but the returned pointer stays
// valid because the texts are string literals.
const char* lookup(std::initializer_list<Entry> table, std::int32_t code, const char* otherwise) {
    for (const auto& [c, text] : table)
        if (c == code) return text;
    return otherwise;
}

// Reasons for a failed lineOpen. An unsupported media mode carries a hint about the modem, since
// the line is opened for a kind of media that a data-only modem may not offer.
const char* lineOpenReason(std::int32_t code) {
    return lookup(
        {{LINEERR_ALLOCATED, "Line already allocated"},
         {LINEERR_BADDEVICEID, "Bad device id"},
         {LINEERR_INCOMPATIBLEAPIVERSION, "Incompatible API version"},
         {LINEERR_INCOMPATIBLEEXTVERSION, "Incompatible EXT Version"},
         {LINEERR_INVALAPPHANDLE, "Invalid application handle"},
         {LINEERR_INVALMEDIAMODE, "Invalid media mode - Modem probably not a voice modem"},
         {LINEERR_INVALPOINTER, "Invalid Pointer"},
         {LINEERR_INVALPRIVSELECT, "Invalid privledge's"},
         {LINEERR_LINEMAPPERFAILED, "Line mapper failed"},
         {LINEERR_NODEVICE, "No device"},
         {LINEERR_NODRIVER, "No driver"},
         {LINEERR_NOMEM, "No memory"},
         {LINEERR_OPERATIONFAILED, "Operation Failed"},
         {LINEERR_OPERATIONUNAVAIL, "Operation unavaliable"},
         {LINEERR_RESOURCEUNAVAIL, "Resource (modem) unavailable"},
         {LINEERR_STRUCTURETOOSMALL, "Structure too small"},
         {LINEERR_UNINITIALIZED, "Line uninitialized"},
         {LINEERR_REINIT, "Reinitalize"}},
        code, "Unknown");
}

// A code listed for another operation is not found here unless it is in this table too:
// LINEERR_INVALMEDIAMODE has a text in lineOpenReason but gives "Unknown" here.
const char* lineGetIdReason(std::int32_t code) {
    return lookup({{LINEERR_INVALADDRESSID, "Invalid address ID"},
                   {LINEERR_INVALCALLHANDLE, "Invalid call handle"},
                   {LINEERR_INVALCALLSELECT, "Invalid call select"},
                   {LINEERR_INVALLINEHANDLE, "Invalid line handle"},
                   {LINEERR_INVALPOINTER, "Invalid pointer"},
                   {LINEERR_NODEVICE, "No device"},
                   {LINEERR_NOMEM, "No memory"},
                   {LINEERR_OPERATIONFAILED, "Operation failed"},
                   {LINEERR_OPERATIONUNAVAIL, "Operation unavailable"},
                   {LINEERR_RESOURCEUNAVAIL, "Resource unavailable"},
                   {LINEERR_STRUCTURETOOSMALL, "Structure too small"},
                   {LINEERR_UNINITIALIZED, "Uninitialized"}},
                  code, "Unknown");
}

// In TAPI the four LINEERR_DIAL codes reject a control character in the dial string. "Dial tone"
// therefore means that waiting for a dial tone is not supported, not that a tone was heard.
const char* dialDigitsReason(std::int32_t code) {
    return lookup({{LINEERR_DIALBILLING, "Dial billing"},
                   {LINEERR_DIALDIALTONE, "Dial tone"},
                   {LINEERR_DIALPROMPT, "Dial prompt"},
                   {LINEERR_DIALQUIET, "dial quiet"},
                   {LINEERR_INVALCALLHANDLE, "bad handle"},
                   {LINEERR_INVALCALLSTATE, "inval. callstate"},
                   {LINEERR_INVALCOUNTRYCODE, "bad country code"},
                   {LINEERR_INVALPOINTER, "Invalid pointer"},
                   {LINEERR_NOMEM, "No mem"},
                   {LINEERR_NOTOWNER, "Not owner"},
                   {LINEERR_OPERATIONFAILED, "op failed"},
                   {LINEERR_OPERATIONUNAVAIL, "not avail"},
                   {LINEERR_RESOURCEUNAVAIL, "resource unav"},
                   {LINEERR_UNINITIALIZED, "Un init"},
                   {LINEERR_ADDRESSBLOCKED, "Address blocked"}},
                  code, "Unknown");
}

// LINEERR_INVALLINEHANDLE reads "Invalid handle" here but "Invalid line handle" in
// lineGetIdReason; sharing one table would change the messages.
const char* statusMessagesReason(std::int32_t code) {
    return lookup({{LINEERR_INVALADDRESSSTATE, "Invalid address state"},
                   {LINEERR_INVALLINEHANDLE, "Invalid handle"},
                   {LINEERR_INVALLINESTATE, "Invalid line state"},
                   {LINEERR_NOMEM, "No mem"},
                   {LINEERR_OPERATIONFAILED, "Operation failed"},
                   {LINEERR_OPERATIONUNAVAIL, "Operation unavailable"},
                   {LINEERR_RESOURCEUNAVAIL, "Resource unavailable"},
                   {LINEERR_UNINITIALIZED, "Uninitialized"}},
                  code, "Unknown");
}

const char* callerIdReason(std::int32_t code) {
    return lookup({{LINEERR_INVALCALLHANDLE, "Invalid Call Handle"},
                   {LINEERR_INVALPOINTER, "Invalid Pointer"},
                   {LINEERR_NOMEM, "No memory"},
                   {LINEERR_OPERATIONFAILED, "Operation Failed"},
                   {LINEERR_OPERATIONUNAVAIL, "Operation Unavailable"},
                   {LINEERR_RESOURCEUNAVAIL, "Resource Unavailable"},
                   {LINEERR_STRUCTURETOOSMALL, "Structure too small"},
                   {LINEERR_UNINITIALIZED, "Uninitialized"}},
                  code, "Unknown");
}

// Covers the same eight codes as callerIdReason; only the capitals in some texts differ.
const char* callStatusReason(std::int32_t code) {
    return lookup({{LINEERR_INVALCALLHANDLE, "Invalid call handle"},
                   {LINEERR_INVALPOINTER, "Invalid pointer"},
                   {LINEERR_NOMEM, "No memory"},
                   {LINEERR_OPERATIONFAILED, "Operation failed"},
                   {LINEERR_OPERATIONUNAVAIL, "Operation unavailable"},
                   {LINEERR_RESOURCEUNAVAIL, "Resource unavailable"},
                   {LINEERR_STRUCTURETOOSMALL, "Structure too small"},
                   {LINEERR_UNINITIALIZED, "Uninitialized"}},
                  code, "Unknown");
}

// Placing a call starts from an open line, so this table lists the line handle, while
// dialDigitsReason, which works on an existing call, lists the call handle.
const char* makeCallReason(std::int32_t code) {
    return lookup(
        {{LINEERR_BEARERMODEUNAVAIL, "Bearer mode unavailable"},
         {LINEERR_CALLUNAVAIL, "Call unavailble"},
         {LINEERR_DIALBILLING, "Dial billing"},
         {LINEERR_DIALDIALTONE, "Dial tone"},
         {LINEERR_DIALPROMPT, "Dial prompt"},
         {LINEERR_DIALQUIET, "Dial quite"},
         {LINEERR_INUSE, "In use"},
         {LINEERR_INVALADDRESS, "Lineinit error"},
         {LINEERR_INVALADDRESSID, "Invalid address ID"},
         {LINEERR_INVALADDRESSMODE, "invalid address mode"},
         {LINEERR_INVALBEARERMODE, "Invalid bearer mode"},
         {LINEERR_INVALCALLPARAMS, "Invalid call parameters"},
         {LINEERR_INVALCOUNTRYCODE, "Invalid country code"},
         {LINEERR_INVALLINEHANDLE, "Invalid handle"},
         {LINEERR_INVALLINESTATE, "Invalid line state"},
         {LINEERR_INVALMEDIAMODE, "Invalid media mode - Modem probably not a voice modem"},
         {LINEERR_INVALPARAM, "Lineinit error"},
         {LINEERR_INVALPOINTER, "Invalid Point"},
         {LINEERR_INVALRATE, "Invalid rate"},
         {LINEERR_NOMEM, "No memory"},
         {LINEERR_OPERATIONFAILED, "Operation failed"},
         {LINEERR_OPERATIONUNAVAIL, "Operation is unavailable"},
         {LINEERR_RATEUNAVAIL, "Rate unavailable"},
         {LINEERR_RESOURCEUNAVAIL, "Resource unavailable"},
         {LINEERR_STRUCTURETOOSMALL, "Structure too small"},
         {LINEERR_UNINITIALIZED, "Uninitialized"},
         {LINEERR_USERUSERINFOTOOBIG, "User info too big"},
         {LINEERR_ADDRESSBLOCKED, "Address blocked"}},
        code, "Unknown");
}

} // namespace

// Gives display text, not a key: two operations share "MakeCall", so a name cannot be mapped back
// to its operation.
const char* TapiOperationName(int operation) {
    switch (operation) {
    case kErrLineInit:
        return "lineInit";
    case kErrLineOpen:
        return "lineOpen";
    case kErrLineGetID:
        return "lineGetID";
    case kErrDialDigits:
        return "MakeCall";
    case kErrSetStatusMessages:
        return "lineSetStatusMessage";
    case kErrCallerID:
        return "Get Caller ID Failed Reason:";
    case kErrCallStatus:
        return "Get call status failed reason:";
    case kErrMakeCall:
        return "MakeCall";
    default:
        return "Unknown";
    }
}

// The operation is chosen first and the code second, because the wording depends on both.
// LINEERR_NOMEM gives "No memory" for kErrLineOpen, "No mem" for kErrDialDigits and "lineinit
// error" for kErrLineInit.
std::string TapiErrorReason(int operation, std::int32_t code) {
    switch (operation) {
    case kErrLineInit:
        // The listed codes share one text, so only the number that TapiErrorMessage adds tells
        // them apart.
        switch (code) {
        case LINEERR_INIFILECORRUPT:
        case LINEERR_INVALAPPNAME:
        case LINEERR_INVALPOINTER:
        case LINEERR_NODEVICE:
        case LINEERR_NODRIVER:
        case LINEERR_NOMEM:
        case LINEERR_OPERATIONFAILED:
        case LINEERR_RESOURCEUNAVAIL:
        case LINEERR_REINIT:
        case LINEERR_NOMULTIPLEINSTANCE:
            return "lineinit error";
        default:
            return "unknown lineinit error";
        }
    case kErrLineOpen:
        return lineOpenReason(code);
    case kErrLineGetID:
        return lineGetIdReason(code);
    case kErrDialDigits:
        return dialDigitsReason(code);
    case kErrSetStatusMessages:
        return statusMessagesReason(code);
    case kErrCallerID:
        return callerIdReason(code);
    case kErrCallStatus:
        return callStatusReason(code);
    case kErrMakeCall:
        return makeCallReason(code);
    // An operation without a table gets this text whatever the code is; a known operation with an
    // unlisted code gets its own "unknown" text instead.
    default:
        return "Unprocessed error";
    }
}

// The parts are separated by a bare carriage return, not a newline. The code is printed as a
// signed decimal, and TAPI's line errors have the top bit set, so they appear negative:
// kErrLineOpen with LINEERR_ALLOCATED (0x80000001) gives "lineOpen", "Line already allocated" and
// "-2147483647".
std::string TapiErrorMessage(int operation, std::int32_t code) {
    return fmt::format("Error calling TAPI function {}\rReason: {}\rCode: {}",
                       TapiOperationName(operation), TapiErrorReason(operation, code), code);
}

// Knows no operation, so one table has to serve every request, with its own wording:
// LINEERR_OPERATIONUNAVAIL reads "Not supported" here. Call it only for failures, because 0 is not
// in the table and would give "Unknown".
std::string TapiReplyErrorText(std::int32_t code) {
    return lookup({{LINEERR_INUSE, "In use"},
                   {LINEERR_INVALCALLHANDLE, "Bad Handle"},
                   {LINEERR_INVALCALLSTATE, "Invalid call state"},
                   {LINEERR_INVALPOINTER, "Invalid pointer"},
                   {LINEERR_NOMEM, "No mem"},
                   {LINEERR_NOTOWNER, "Not owner"},
                   {LINEERR_OPERATIONFAILED, "Operation failed"},
                   {LINEERR_OPERATIONUNAVAIL, "Not supported"},
                   {LINEERR_RESOURCEUNAVAIL, "Resource unavail"},
                   {LINEERR_UNINITIALIZED, "Uninitialized"},
                   {LINEERR_USERUSERINFOTOOBIG, "too big"}},
                  code, "Unknown");
}

// Switching the speaker on and off share one name, so the message does not tell which of the two
// failed.
const char* PhoneFunctionName(int function) {
    switch (function) {
    case kErrCanBeSpeakerPhone:
        return "CanBeSpeakerPhone";
    case kErrSpeakerOn:
    case kErrSpeakerOff:
        return "Set speakerphone";
    default:
        return "0";
    }
}

std::string PhoneErrorReason(int function, std::int32_t code) {
    // Only the two speaker functions have reasons. kErrCanBeSpeakerPhone has a name above but gets
    // "unknown" for every code.
    if (function != kErrSpeakerOn && function != kErrSpeakerOff) return "unknown";
    // TAPI numbers phone errors in a range apart from line errors, so a LINEERR code finds no
    // entry here even when its meaning is the same.
    return lookup({{PHONEERR_BADDEVICEID, "bad device id"},
                   {PHONEERR_INCOMPATIBLEAPIVERSION, "incompatible api version"},
                   {PHONEERR_INCOMPATIBLEEXTVERSION, "incompatible ext version"},
                   {PHONEERR_INVALAPPHANDLE, "invalid handle"},
                   {PHONEERR_INVALPOINTER, "invalid pointer"},
                   {PHONEERR_NODEVICE, "no device"},
                   {PHONEERR_NODRIVER, "no driver"},
                   {PHONEERR_NOMEM, "no memory"},
                   {PHONEERR_OPERATIONFAILED, "operation failed"},
                   {PHONEERR_OPERATIONUNAVAIL, "operation unavailable"},
                   {PHONEERR_RESOURCEUNAVAIL, "resource unavailable"},
                   {PHONEERR_STRUCTURETOOSMALL, "structure too small"},
                   {PHONEERR_UNINITIALIZED, "uninitialized"}},
                  code, "unknown");
}

// Unlike TapiErrorMessage this gives a single line without the number, so a code missing from the
// table cannot be recovered from the text. A failed kErrCanBeSpeakerPhone reads "Phone failed.
// Function: CanBeSpeakerPhone Reason: unknown".
std::string PhoneErrorMessage(int function, std::int32_t code) {
    return fmt::format("Phone failed. Function: {} Reason: {}", PhoneFunctionName(function),
                       PhoneErrorReason(function, code));
}
