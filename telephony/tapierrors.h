#pragma once

// The telephony engine's texts for failed line and phone operations.

#include <cstdint>
#include <string>

// The operations the line error texts are grouped by.
enum TapiErrorOperation : int {
    kErrLineInit = 1,
    kErrLineOpen = 2,
    kErrLineGetID = 3,
    kErrDialDigits = 4,
    kErrSetStatusMessages = 5,
    kErrCallerID = 6,
    kErrCallStatus = 7,
    kErrMakeCall = 8,
};

// The functions the phone error texts name.
enum PhoneErrorFunction : int {
    kErrCanBeSpeakerPhone = 8,
    kErrSpeakerOn = 9,
    kErrSpeakerOff = 10,
};

// "lineOpen", ...; "Unknown" for an operation without a table.
const char* TapiOperationName(int operation);
// The reason for a line error code within the operation's table ("Unknown" for a code it does
// not list, "Unprocessed error" for an operation without a table).
std::string TapiErrorReason(int operation, std::int32_t code);
// "Error calling TAPI function %s\rReason: %s\rCode: %ld" filled in.
std::string TapiErrorMessage(int operation, std::int32_t code);
// The short text of a failed request's reply ("In use", ..., "Unknown").
std::string TapiReplyErrorText(std::int32_t code);

// "CanBeSpeakerPhone", "Set speakerphone" or "0".
const char* PhoneFunctionName(int function);
// The reason for a phone error code; only the speakerphone switches look the code up.
std::string PhoneErrorReason(int function, std::int32_t code);
// "Phone failed. Function: %s Reason: %s" filled in.
std::string PhoneErrorMessage(int function, std::int32_t code);
