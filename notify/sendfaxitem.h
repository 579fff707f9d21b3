#pragma once

// The fax the send window sends, as it reads and writes it: the fields of an item of the list
// of calls to place, under that item's names. The list's row owns it; the window keeps a weak
// handle and looks it up on each use, so a row deleted mid-send leaves the window sound.

#include <cstdint>
#include <memory>
#include <string>

struct SendFaxItem {
    enum StatusCode : std::int32_t {
        kWaiting = 0,
        kSending = 1,
        kFailedEngine = 3,
        kSent = 4,
        kFailed = 5,
        kCancelled = 6,
    };

    std::string RecipientName;
    std::string RecipientNumber;
    std::string RecipientCompany;
    std::string FaxFileName;
    std::string Banner;
    std::string FromName;
    std::string FromCompany;
    std::string FromFaxNumber;
    std::string FromVoiceNumber;
    std::string CoverPage;
    std::string Subject;
    std::string Comments;
    bool HiResolution = false;
    std::int32_t Status = kWaiting;
    std::string StatusTextValue = "Waiting";

    // 0 also sets "Waiting", 1 "Sending"; other codes leave the text.
    void SetStatus(std::int32_t code) {
        Status = code;
        if (code == kWaiting) StatusTextValue = "Waiting";
        if (code == kSending) StatusTextValue = "Sending";
    }
};

using SendFaxItemHandle = std::weak_ptr<SendFaxItem>;
