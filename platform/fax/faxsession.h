#pragma once

// The fax session that the fax windows drive: T.30 over a call's duplex media channel, the
// received pages in a TIFF-F file, the sent pages from TIFF-F files. It keeps the shape of a fax
// control: properties set before a start, Receive / SendFax / CancelFax, a status snapshot that
// the windows poll, and messages posted to the UI thread as the session moves on.
//
// The status values the windows rely on: 16 finished, 23 receiving a page, 25 no new text,
// 18 the last page confirmed, 26..35 tenths of the current page sent, 0 nothing to report.
// ErrorCode 0 means no error; 11 the call could not be made (busy, no answer, no dial tone),
// 19 a file to send is not a bi-level TIFF 1728 wide; a T.30 failure is kT30ErrorBase plus the
// protocol's own code, described in its own words.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::tapi {
class MediaChannel;
}

namespace platform::fax {

enum FaxStatusCode : int {
    kFaxIdle = 0,
    kFaxStarting = 1,
    kFaxDialing = 2,
    kFaxWaiting = 3, // answering or waiting for the far end
    kFaxFinished = 16,
    kFaxLastConfirmed = 18,
    kFaxReceivingPage = 23,
    kFaxNoNewText = 25,
    kFaxPageTenth = 26, // 26..35
    kFaxPageSent = 35,
};

enum FaxErrorCode : int {
    kFaxOk = 0,
    kFaxNoLine = 1,
    kFaxCallFailed = 11,
    kFaxBadFile = 19,
    kFaxCancelled = 20,
    kT30ErrorBase = 100,
};

struct FaxStatus {
    int CurrentStatus = kFaxIdle;
    std::string CurrentStatusDesc;
    int ErrorCode = kFaxOk;
    std::string ErrorDesc;
    std::string ReceiveFileName;
    int Pages = 0;          // pages received, or pages to send
    int PagesCompleted = 0; // pages sent and confirmed
};

// The properties a window sets before it starts the session. The modem's (Class, Port,
// DeviceInit, DeviceReset) mean nothing on the call audio: they are kept and read back only.
struct FaxProperties {
    std::string FaxFiles; // files to send, separated by '+'
    std::string ReceiveDir;
    int Class = 1;
    std::string DeviceInit;
    std::string DeviceReset;
    std::uint32_t CommHandle = 0;
    int Port = 1;
    std::string FaxName;
    std::string FaxNumber;
    std::string FaxCompany;
    std::string FaxBanner; // the page header, at most 50 ASCII characters are used
    std::string UserName;
    std::string FaxCoverPage; // a TIFF-F file sent first; made by the window
    std::string FaxComments;
    int FaxResolution = 0;
    std::string FaxSubject;
    std::string UserFaxNumber; // the station ident
    std::string UserVoiceNumber;
    std::string UserCompany;
};

// How a sending session places its call: the send window fills it from the main window's line
// engine, tests from one on the simulated line. Called on the UI thread.
class FaxDialer {
public:
    enum class State { Dialing, Connected, Ended };
    virtual ~FaxDialer() = default;
    // False with the reason when the call cannot be placed at all.
    virtual bool PlaceCall(const std::string& number, std::string& reason) = 0;
    virtual State CallState() const = 0;
    // Why the call ended ("Busy", "No answer", "No dial tone", ...).
    virtual std::string EndReason() const = 0;
    // The connected call's media channel; null when none.
    virtual std::shared_ptr<platform::tapi::MediaChannel> Channel() = 0;
    virtual void HangUp() = 0;
};

class FaxSession {
public:
    virtual ~FaxSession() = default;

    FaxProperties Props;
    // A message as the session moves on (on the UI thread, never inside the caller's call).
    std::function<void(const std::string& message, bool newLine)> OnMessage;

    // The channel the session runs over (receiving; a sender gets it from its dialer).
    virtual void SetChannel(std::shared_ptr<platform::tapi::MediaChannel> channel) = 0;
    virtual void SetDialer(std::shared_ptr<FaxDialer> dialer) = 0;
    // 0: answer on the channel; 1: no line was handed over, the session ends at once.
    virtual void Receive(short mode) = 0;
    virtual void SendFax() = 0;
    virtual void CancelFax() = 0;
    virtual FaxStatus Status() const = 0;
    // How long each 20 ms step of the session's pump took, in ms (the latest steps): on an audio
    // line the device thread's step (the engine runs on its own thread), on a Class 1 line the
    // front end's.
    virtual std::vector<double> PumpTimes() const { return {}; }
};

// How long a sending session waits for the far end to answer.
inline constexpr std::int64_t kAnswerWaitMs = 60000;

// The session over spandsp.
std::unique_ptr<FaxSession> MakeFaxSession();

// The files of a '+' separated list, blanks around each trimmed, empty parts left out.
std::vector<std::string> SplitFaxFiles(const std::string& list);
// The page header as sent: printable ASCII only, at most 50 characters.
std::string PageHeader(const std::string& banner);
// The station ident as sent: digits, '+' and blanks, at most 20 characters.
std::string StationIdent(const std::string& number);

} // namespace platform::fax
