#pragma once

// A Class 1 fax modem and the fax machine at the other end of its line, in one process:
// spandsp's T.31 modem takes what a program sends (AT+FCLASS=1, ATA, ATD, AT+FTH/FRH/FTM/FRM/
// FTS/FRS, shielded frames and data) and its audio runs to and from a T.30 fax machine (FarFax)
// that sends a file as the caller or receives one when it is called. The owner moves it on in
// 20 ms steps; it has no thread or clock of its own and is not thread-safe.

#include "platform/tapi/farfax.h"

#include <memory>
#include <string>
#include <vector>

struct t31_state_s;
struct at_state_s;

namespace platform::tapi {

class Class1Line {
public:
    // farSends: the far machine calls and sends `file`; else, once called, it receives into it.
    Class1Line(bool farSends, std::string file, bool ecm = true);
    ~Class1Line();
    Class1Line(const Class1Line&) = delete;
    Class1Line& operator=(const Class1Line&) = delete;

    // Bytes from the program.
    void fromDte(const char* data, std::size_t n);
    // What the modem sent to the program since the last call.
    std::string takeToDte();
    // One 20 ms frame of the line.
    void advance();

    // A ring on the line (the far machine calling).
    void ring();
    // The far machine hangs up.
    void hangUp();
    bool callUp() const { return callUp_; }
    // True while the modem takes commands (not frames or data).
    bool commandMode() const;
    bool everConnected() const { return everUp_; }
    const std::vector<std::string>& dialled() const { return dialled_; }
    FarFaxResult result() const;

private:
    static int onAtTx(at_state_s* at, void* user, const unsigned char* buf, std::size_t len);
    static int onControl(t31_state_s* s, void* user, int op, const char* num);

    t31_state_s* t31_ = nullptr;
    bool farSends_;
    std::string file_;
    bool ecm_;
    std::unique_ptr<FarFax> far_;
    bool callUp_ = false;
    bool everUp_ = false;
    std::string toDte_;
    std::vector<std::string> dialled_;
};

} // namespace platform::tapi
