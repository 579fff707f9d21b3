#pragma once

// The mail queue shared by the main program, which writes jobs, and the mail sender, which takes
// and sends them: one key per job below "Software\Pellix\Dovrin\EMail\" of the per-user root.
//
// A job is written whole or not at all (one transaction that refuses an existing key), under the
// first free number, so no job is ever half-read or overwritten. The sender marks a job it takes
// with its instance ("Taken") and deletes it only when the job is final; a job marked by an
// instance that no longer holds the sender's lock is taken over by the next one.

#include <string>
#include <vector>

struct MailJobRecord {
    int Number = 0; // the job's key; 0 until written or read

    std::string SendType = "1";
    std::string UseMP3;
    std::string MP3Ext;
    std::string Authenticate;
    std::string MaxTry;
    std::string MaxSize;
    std::string BitRate;
    std::string Port;
    std::string Subject;
    std::string Body;
    std::string To; // addresses joined by CR LF
    std::string From;
    std::string Password; // ScrambledText
    std::string Server;
    std::string UserName;
    std::string MakeMP3;
    std::string Attachment;
    std::string ID;
    std::string RASConnectionName;
    std::string RASUserName;
    std::string RASPassword; // ScrambledText
    std::string RASUseConnection;
    std::string HWND = "0"; // bus name of the run that wants the result; "0": none
    std::string Taken;      // the instance that took it; empty while untaken
};

namespace mailqueue {

inline constexpr const char* kQueueKey = "Software\\Pellix\\Dovrin\\EMail\\";

// The job's key path.
std::string JobKey(int number);
// Writes a new job under the first free number (set into the record); false when the store
// cannot be written.
bool WriteJob(MailJobRecord& job);
// The numbers of the jobs in the queue, in order.
std::vector<int> JobNumbers();
// One job with the reader defaults for missing or empty values; false when it is not there.
bool ReadJob(int number, MailJobRecord& job);
// Every job in the queue, in number order.
std::vector<MailJobRecord> ReadJobs();
// True when the job was marked as taken by the instance.
bool MarkTaken(int number, const std::string& instance);
// Takes the mark off again (the job goes back to the queue untaken).
bool Release(int number);
// Deletes a job that is final.
bool DeleteJob(int number);
// True when a job in the queue carries no mark.
bool HasUntakenJob();

} // namespace mailqueue
