// The line engine's touch tones, media reports and the hand-off of a call to the fax session.

#include "telephony/ctapi.h"

#include "telephony/tapierrors.h"

#include <fmt/format.h>

#include <cstdlib>

using namespace platform::tapi;

namespace {
// Puts four bytes together with the lowest first: 34 12 00 00 (hex) gives 0x1234, 4660. The cast
// to unsigned char keeps a byte of 0x80 or more from being sign-extended over the others. The
// string must hold at least four bytes; CommHandle tests that before it calls.
std::uint32_t littleEndian32(const std::string& bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return v;
}
} // namespace

void CTAPI::MonitorDigits(bool on) {
    // Cleared before the request, so a refused start leaves reporting off, and tones still queued
    // when monitoring is cancelled are dropped by OnMonitorDigits.
    m_bDigitReporting = false;
    if (on) {
        if (provider_->lineMonitorDigits(m_hCall, LINEDIGITMODE_DTMF) >= 0) {
            m_bDigitReporting = true;
            Log("will monitordigits");
        } else {
            Log("\t!monitordigits");
        }
    } else {
        if (provider_->lineMonitorDigits(m_hCall, 0) >= 0)
            Log("canceled monitordigits");
        else
            Log("\t!cancel monitordigits");
    }
}

void CTAPI::OnMonitorDigits(std::int64_t digit) {
    // m_tConnected is 0 until the call connects, so tones before that are not passed on.
    if (m_tConnected == 0 || !m_bDigitReporting) return;
    RaiseEvent(kEvDigit, std::string(1, static_cast<char>(digit & 0xFF)));
}

void CTAPI::OnMonitorMedia(std::int64_t mode) {
    if (!m_bDetectFax) {
        RaiseEvent(kEvMediaDetected, "Media detected but !detectfax");
        return;
    }
    // The owner's callback runs inside Raise; on false the engine is gone and no member may be
    // touched.
    if (!Raise(kEvMediaDetected, "Media detected")) return;
    if (m_bMediaReported) return;
    // Later reports still raise the general event above, but voice or fax is told only once per
    // call. Voice is tested first, so a report with both bits counts as voice.
    m_bMediaReported = true;
    const auto modes = static_cast<std::uint32_t>(mode);
    if (modes & (LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE))
        RaiseEvent(kEvVoiceCall, "Media is Voice");
    else if (modes & (LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_G4FAX))
        ReportFaxCall();
}

void CTAPI::ReportFaxCall() {
    RaiseEvent(kEvFaxCall, "Is a fax call");
}

bool CTAPI::PrepareFax() {
    if (m_bLog && CallState(m_hCall) == LINECALLSTATE_DISCONNECTED)
        Log("PrepForFax: the call state is disconnected");
    // A positive result is the id of a request still under way, so true means only that it went
    // out; the outcome comes later as a reply, matched through the request table.
    std::int32_t r =
        provider_->lineSetCallParams(m_hCall, LINEBEARERMODE_PASSTHROUGH, 9600, 115200, nullptr);
    if (r < 0) {
        Log("\t!PrepForFax");
        return false;
    }
    if (r > 0) PutRequest(r, kReqFaxPassThrough, "PrepForFax");
    Log("PrepForFax");
    return true;
}

std::uint32_t CTAPI::CommHandle() {
    m_dwCommHandle = 0;
    VarString id;
    std::int32_t r =
        m_hCall != 0
            ? provider_->lineGetID(m_hLine, 0, m_hCall, LINECALLSELECT_CALL, "comm/datamodem", &id)
            : provider_->lineGetID(m_hLine, 0, 0, LINECALLSELECT_LINE, "comm/datamodem", &id);
    if (r < 0 || id.data.size() <= 1) {
        // An id of one byte or none counts as a failure too. The provider gave no error code then,
        // so LINEERR_OPERATIONFAILED stands in for it.
        m_LastError = TapiErrorText(kErrLineGetID, r < 0 ? r : LINEERR_OPERATIONFAILED);
        Log(m_LastError);
        return 0;
    }
    if (id.format == STRINGFORMAT_BINARY && id.data.size() >= 4) {
        m_dwCommHandle = littleEndian32(id.data);
        Log(fmt::format("Commh={}", m_dwCommHandle));
    } else {
        Log("\tError getting Commh ASCII");
    }
    return m_dwCommHandle;
}

std::uint16_t CTAPI::CommPort() {
    m_nCommPort = 0;
    VarString id;
    std::int32_t r = m_hCall != 0 ? provider_->lineGetID(m_hLine, 0, m_hCall, LINECALLSELECT_CALL,
                                                         "comm/datamodem/portname", &id)
                                  : provider_->lineGetID(m_hLine, 0, 0, LINECALLSELECT_LINE,
                                                         "comm/datamodem/portname", &id);
    if (r < 0) {
        m_LastError = TapiErrorText(kErrLineGetID, r);
        Log(m_LastError);
        return 0;
    }
    if (id.format == STRINGFORMAT_ASCII) {
        std::string digits;
        // Only the digits count, so "COM3" gives port 3. A number above 65535 becomes 0, the
        // failure value, instead of being cut to 16 bits.
        for (std::size_t i = 0; i < id.data.size() && i < 31; ++i)
            if (id.data[i] >= '0' && id.data[i] <= '9') digits += id.data[i];
        unsigned long port = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
        m_nCommPort = port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
        Log(fmt::format("port={}", m_nCommPort));
    } else if (id.format == STRINGFORMAT_BINARY && id.data.size() >= 2) {
        // Low byte first: 03 01 (hex) gives 0x0103, port 259.
        m_nCommPort = static_cast<std::uint16_t>(static_cast<unsigned char>(id.data[0]) |
                                                 static_cast<unsigned char>(id.data[1]) << 8);
        Log(fmt::format("port={}", m_nCommPort));
    } else {
        Log("Error unknown comm port format");
    }
    return m_nCommPort;
}
