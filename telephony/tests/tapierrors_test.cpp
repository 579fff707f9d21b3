// The engine's error texts: the long text of a failed operation with the reason left in
// m_LastError, the short reply texts and the phone texts.

#include "telephony/ctapi.h"
#include "telephony/tapierrors.h"

#include "platform/tapi/simmodem.h"
#include "tests/support/dovrintest.h"

using namespace platform::tapi;

namespace {

// The suite adds nothing to its base; the name groups the error text checks.
class CTAPIErrorTextTest : public DovrinTest {};

// One CTAPI object serves all the rows, so each row also shows that the reason left by the row
// before is replaced. The texts are compared whole, with the \r that splits function, reason and
// code.
TEST_F(CTAPIErrorTextTest, OperationAndCodeGiveTextAndReason) {
    struct Case {
        int operation;
        // The LINEERR codes have the top bit set, so they print as negative numbers: 0x8000002F
        // appears in the first row as -2147483601.
        std::int32_t code;
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {kErrLineOpen, LINEERR_INVALMEDIAMODE,
         "Error calling TAPI function lineOpen\rReason: Invalid media mode - Modem probably not a "
         "voice modem\rCode: -2147483601",
         "Invalid media mode - Modem probably not a voice modem"},
        {kErrLineInit, LINEERR_NODRIVER,
         "Error calling TAPI function lineInit\rReason: lineinit error\rCode: -2147483581",
         "lineinit error"},
        {kErrLineInit, LINEERR_INVALPARAM,
         "Error calling TAPI function lineInit\rReason: unknown lineinit error\rCode: -2147483598",
         "unknown lineinit error"},
        {kErrDialDigits, LINEERR_INVALCALLSTATE,
         "Error calling TAPI function MakeCall\rReason: inval. callstate\rCode: -2147483620",
         "inval. callstate"},
        {kErrMakeCall, LINEERR_CALLUNAVAIL,
         "Error calling TAPI function MakeCall\rReason: Call unavailble\rCode: -2147483643",
         "Call unavailble"},
        {kErrCallerID, LINEERR_OPERATIONFAILED,
         "Error calling TAPI function Get Caller ID Failed Reason:\rReason: Operation "
         "Failed\rCode: -2147483576",
         "Operation Failed"},
        // A code the operation's table does not list, and an operation without a table.
        {kErrLineGetID, LINEERR_INUSE,
         "Error calling TAPI function lineGetID\rReason: Unknown\rCode: -2147483633", "Unknown"},
        {42, LINEERR_NOMEM,
         "Error calling TAPI function Unknown\rReason: Unprocessed error\rCode: -2147483580",
         "Unprocessed error"},
        {kErrCallStatus, 5,
         "Error calling TAPI function Get call status failed reason:\rReason: "
         "Unknown\rCode: 5",
         "Unknown"},
    };
    SimModem sim;
    CTAPI tapi(&sim);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        // This call must come before the check below, since it fills m_LastError; there the reason
        // stands alone, without function name or code.
        EXPECT_EQ(tc.text, tapi.TapiErrorText(tc.operation, tc.code));
        EXPECT_EQ(tc.reason, tapi.m_LastError);
    }

    // ReplyErrorText is called without an object and has its own set of texts:
    // LINEERR_INVALMEDIAMODE has a long reason in the first row above but is Unknown here.
    EXPECT_EQ("Resource unavail", CTAPI::ReplyErrorText(LINEERR_RESOURCEUNAVAIL));
    EXPECT_EQ("Not supported", CTAPI::ReplyErrorText(LINEERR_OPERATIONUNAVAIL));
    EXPECT_EQ("Unknown", CTAPI::ReplyErrorText(LINEERR_INVALMEDIAMODE));

    // Phone texts look the code up only for the speakerphone switches.
    EXPECT_EQ("Phone failed. Function: Set speakerphone Reason: no device",
              tapi.PhoneErrorText(kErrSpeakerOn, PHONEERR_NODEVICE));
    // Unlike the line texts, a phone text is left in m_LastError whole, not as its reason alone.
    EXPECT_EQ(tapi.m_LastError, "Phone failed. Function: Set speakerphone Reason: no device");
    EXPECT_EQ("Phone failed. Function: CanBeSpeakerPhone Reason: unknown",
              tapi.PhoneErrorText(kErrCanBeSpeakerPhone, PHONEERR_NODEVICE));
    // Operation 3 has no phone function name; the text shows 0 in its place, not the number 3.
    EXPECT_EQ("Phone failed. Function: 0 Reason: unknown", tapi.PhoneErrorText(3, PHONEERR_NOMEM));
    EXPECT_EQ("Phone failed. Function: Set speakerphone Reason: unknown",
              tapi.PhoneErrorText(kErrSpeakerOff, PHONEERR_INUSE));
}

} // namespace
