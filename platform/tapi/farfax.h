#pragma once

// The far end's fax machine on a simulated line: spandsp's T.30 sending a TIFF-F file (as the
// calling machine) or receiving one (as the answering machine) in the line's frame tick.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct fax_state_s;

namespace platform::tapi {

struct FarFaxResult {
    bool done = false;
    int code = -1;    // the protocol's completion code, 0 for success; -1 while running
    std::string text; // its description
    int pages = 0;    // pages sent or received
    std::string file; // the file sent or received
};

class FarFax {
public:
    // sending: the machine calls and sends the file; else it answers and writes it. ecm: it
    // offers error correction.
    FarFax(bool sending, std::string file, bool ecm = true);
    ~FarFax();
    FarFax(const FarFax&) = delete;
    FarFax& operator=(const FarFax&) = delete;

    // One frame: what the line sent to the far end in, what the machine sends back out.
    void process(const std::int16_t* heard, std::int16_t* out, std::size_t count);
    FarFaxResult result() const;

private:
    mutable std::mutex mutex_;
    fax_state_s* fax_ = nullptr;
    bool sending_;
    FarFaxResult result_;
};

} // namespace platform::tapi
