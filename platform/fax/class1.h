#pragma once

// The fax engine over a Class 1 fax modem: spandsp's T.30 decides, the modem modulates. The
// engine's transmit and receive changes become AT+FTH=3 / AT+FRH=3 (V.21 HDLC), AT+FTM=n /
// AT+FRM=n (image data and the training check at the agreed modulation) and AT+FTS=n (silence);
// frames and data go both ways DLE-shielded; the modem's CONNECT, OK, ERROR, NO CARRIER and
// +FCERROR are the engine's front-end status. ECM pages are framed here (HDLC over AT+FTM /
// AT+FRM), as most modems have no high-speed HDLC of their own.
//
// Not thread-safe: one owner calls step() and reads t30().

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct t30_state_s;
struct hdlc_tx_state_s;
struct hdlc_rx_state_s;

namespace platform::tapi {
class FaxModemLink;
}

namespace platform::fax {

// The T30_SUPPORT_* modem families both of the modem's lists offer in full.
int Class1Modems(const std::string& transmitList, const std::string& receiveList);

// The AT+FTM / AT+FRM code of a T.30 modem type at a bit rate; 0 when there is none.
int Class1ModulationCode(int t30Modem, int bitRate, bool shortTrain);

class Class1FrontEnd {
public:
    // calling: the call was placed and ATD answered CONNECT (the modem listens for V.21 HDLC);
    // else it was answered and ATA answered CONNECT (the modem sends V.21 HDLC).
    Class1FrontEnd(bool calling, std::shared_ptr<tapi::FaxModemLink> link);
    ~Class1FrontEnd();
    Class1FrontEnd(const Class1FrontEnd&) = delete;
    Class1FrontEnd& operator=(const Class1FrontEnd&) = delete;

    // Null when the engine could not start.
    t30_state_s* t30() const { return t30_; }
    // Moves on by elapsedMs: takes what the modem sent, sends what is due, runs the engine's
    // timers. Ends the engine (t30_terminate) once the link is gone or the modem stops answering.
    void step(int elapsedMs);
    // The commands sent to the modem so far, without the CR (for the log).
    const std::vector<std::string>& commands() const { return commands_; }

private:
    enum class Modem {
        Command,  // idle in command mode
        Waiting,  // a command or a frame's end sent, its result not in yet
        HdlcTx,   // V.21 HDLC transmit connected: a frame may go
        HdlcRx,   // V.21 HDLC receive connected: a frame comes
        DataTx,   // high-speed transmit connected
        DataRx,   // high-speed receive connected
    };
    enum class Wait { None, Fth, Frh, Ftm, Frm, Fts, FtsLead, Frame, FrameResult, TxEnd, RxEnd, Abort };
    struct Want {
        int type = 0; // T30_MODEM_*
        int rate = 0;
        bool shortTrain = false;
        bool hdlc = false;
    };

    static void onSetRx(void* user, int type, int rate, int shortTrain, int hdlc);
    static void onSetTx(void* user, int type, int rate, int shortTrain, int hdlc);
    static void onSendHdlc(void* user, const std::uint8_t* msg, int len);
    static void onEcmUnderflow(void* user);

    void feed(const std::string& bytes);
    void onResult(const std::string& line);
    void onFrameEnd();
    void drive();
    void command(const std::string& text, Wait wait);
    void abortReceive();
    void sendData();
    void reportSteps();
    void fail();
    void flushRx();

    t30_state_s* t30_ = nullptr;
    std::shared_ptr<tapi::FaxModemLink> link_;
    hdlc_tx_state_s* ecmTx_ = nullptr;
    hdlc_rx_state_s* ecmRx_ = nullptr;
    Modem modem_ = Modem::Command;
    Wait wait_ = Wait::None;
    std::int64_t now_ = 0; // ms since the start
    std::int64_t waitSince_ = 0;
    std::int64_t retryAt_ = 0;
    std::string line_;
    bool skipLf_ = false;
    bool dle_ = false;
    bool ended_ = false;

    Want tx_, rx_;
    bool txDue_ = false;  // a transmit the engine asked for and the modem has not begun
    bool hdlcEnd_ = false; // the engine's end of a transmit (no more frames)
    bool hdlcOnce_ = false; // after +FCERROR: one V.21 HDLC receive before the data again
    bool dataRxHdlc_ = false;
    bool leadSilence_ = false; // a high-speed transmit waits for its silence first
    bool dataTxHdlc_ = false;
    int steps_ = 0; // send steps completed, not yet told to the engine
    std::deque<std::vector<std::uint8_t>> frames_;
    std::vector<std::uint8_t> rxFrame_;
    std::vector<std::uint8_t> rxData_; // non-ECM data of this read, given to the engine at once
    std::int64_t dataStart_ = 0;
    std::int64_t dataSent_ = 0; // bytes of data sent since the CONNECT
    int dataRate_ = 0;
    bool dataDone_ = false;
    std::vector<std::string> commands_;
};

} // namespace platform::fax
