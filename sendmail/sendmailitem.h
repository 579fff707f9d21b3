#pragma once

// One queued mail of the mail sender.

#include <cstdint>
#include <string>

class CSendMailItem {
public:
    bool Authenticate = false;
    int State = 0; // 0 pending, 1 being sent, 2 sent, 3 failed
    int SendType = 1;
    bool Busy = false;
    bool Finished = false;
    int ID = 0;
    std::string HWND = "0"; // bus name of the run that wants the result; "0": none
    int MaxSize = 0;
    int BitRate = 0;
    int MaxTry = 5;
    int Attempts = 0;
    std::int64_t Due = 0; // seconds since 1970
    int MakeMP3 = 0;
    std::string Server;
    std::string Port = "25";
    std::string UserName;
    std::string Password; // plain, never shown or logged
    std::string To;
    std::string Bcc;
    std::string From;
    std::string Subject;
    std::string Body;
    std::string Attachment;
    std::string RASConnectionName;
    std::string RASUserName;
    std::string RASPassword; // plain, never shown or logged
    std::string Result;
    std::string MP3Ext;

    int JobNumber = 0; // its key in the mail queue
};
