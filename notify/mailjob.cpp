/*
 * Stores mail jobs in the per-user registry root, one numbered key per job and one string value
 * per field. A single field table drives both directions: writing walks it to collect the values,
 * reading walks it for the defaults and then to match the stored names. Nothing is held in memory
 * between calls, so another program may add or delete jobs between two of them, and the functions
 * allow for a job that appears or vanishes after the listing.
 */
#include "notify/mailjob.h"

#include "platform/registry.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <strings.h>

namespace reg = platform::registry;

namespace mailqueue {

namespace {

constexpr reg::Root kRoot = reg::Root::User;

// Ties a stored value name to the record member it fills; readerDefault is used when the value is
// missing or empty.
struct Field {
    const char* name;
    std::string MailJobRecord::*member;
    const char* readerDefault;
};

// In the writer's order.
const Field kFields[] = {
    {"SendType", &MailJobRecord::SendType, "1"},
    {"UseMP3", &MailJobRecord::UseMP3, ""},
    {"MP3Ext", &MailJobRecord::MP3Ext, "mp3"},
    {"Authenticate", &MailJobRecord::Authenticate, "0"},
    {"MaxTry", &MailJobRecord::MaxTry, "5"},
    {"MaxSize", &MailJobRecord::MaxSize, "0"},
    {"BitRate", &MailJobRecord::BitRate, "0"},
    {"Port", &MailJobRecord::Port, "25"},
    {"Subject", &MailJobRecord::Subject, ""},
    {"Body", &MailJobRecord::Body, ""},
    {"To", &MailJobRecord::To, ""},
    {"From", &MailJobRecord::From, ""},
    {"Password", &MailJobRecord::Password, ""},
    {"Server", &MailJobRecord::Server, ""},
    {"UserName", &MailJobRecord::UserName, ""},
    {"MakeMP3", &MailJobRecord::MakeMP3, "0"},
    {"Attachment", &MailJobRecord::Attachment, ""},
    {"ID", &MailJobRecord::ID, "0"},
    {"RASConnectionName", &MailJobRecord::RASConnectionName, ""},
    {"RASUserName", &MailJobRecord::RASUserName, ""},
    {"RASPassword", &MailJobRecord::RASPassword, ""},
    {"RASUseConnection", &MailJobRecord::RASUseConnection, ""},
    {"HWND", &MailJobRecord::HWND, "0"},
};

constexpr const char* kTaken = "Taken";

// A job's number from its key name; 0 for a name that is no positive number.
int numberOf(const std::string& name) {
    // Nine digits at most keep the result within an int, so atoi cannot overflow. "12" gives 12;
    // "12a" and "" give 0.
    if (name.empty() || name.size() > 9) return 0;
    for (char c : name)
        if (c < '0' || c > '9') return 0;
    return std::atoi(name.c_str());
}

} // namespace

std::string JobKey(int number) {
    return std::string(kQueueKey) + std::to_string(number);
}

bool WriteJob(MailJobRecord& job) {
    std::vector<reg::NamedValue> values;
    values.reserve(std::size(kFields));
    for (const Field& f : kFields)
        values.push_back({f.name, {reg::Kind::String, job.*f.member}});
    // The first free number; a taken one is never written over. The numbers in use come from
    // one listing, so a long queue costs no write attempt per waiting job; one taken since the
    // listing, by a writer in another program, is refused by the write and skipped.
    const std::vector<int> used = JobNumbers();
    for (int n = 1; n < 1000000; ++n) {
        // With 1, 2 and 4 in use, 1 and 2 are passed over and 3 is tried first. The search relies
        // on JobNumbers returning a sorted list.
        if (std::binary_search(used.begin(), used.end(), n)) continue;
        const reg::Status st = reg::createKeyWithValues(kRoot, JobKey(n), values);
        if (st == reg::Status::Ok) {
            job.Number = n;
            return true;
        }
        // Just a key that already exists is worth another number; a different failure ends the
        // search.
        if (st != reg::Status::Exists) return false;
    }
    return false;
}

std::vector<int> JobNumbers() {
    std::vector<std::string> names;
    std::vector<int> numbers;
    if (reg::subKeyNames(kRoot, kQueueKey, names) != reg::Status::Ok) return numbers;
    for (const auto& name : names)
        if (int n = numberOf(name); n > 0) numbers.push_back(n);
    // Sorted as numbers, not as names, so 10 comes after 9; WriteJob's binary search needs this
    // order.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool ReadJob(int number, MailJobRecord& job) {
    std::vector<reg::NamedValue> values;
    if (reg::values(kRoot, JobKey(number), values) != reg::Status::Ok) return false;
    // A record used before is reset first, so no field or mark of an earlier job survives in it.
    job = MailJobRecord();
    job.Number = number;
    for (const Field& f : kFields)
        job.*f.member = f.readerDefault;
    for (const auto& v : values) {
        if (v.value.kind != reg::Kind::String) continue;
        // The mark is not in the field table, so it is matched here; WriteJob does not write it
        // either, which is why a new job starts untaken.
        if (strcasecmp(v.name.c_str(), kTaken) == 0) {
            job.Taken = v.value.data;
            continue;
        }
        for (const Field& f : kFields)
            if (strcasecmp(v.name.c_str(), f.name) == 0) {
                // An empty stored text leaves the default in place: a Port of "" still reads as
                // "25".
                if (!v.value.data.empty()) job.*f.member = v.value.data;
                break;
            }
    }
    return true;
}

std::vector<MailJobRecord> ReadJobs() {
    std::vector<MailJobRecord> jobs;
    for (int n : JobNumbers()) {
        MailJobRecord job;
        // A job deleted since the listing fails to read and is left out.
        if (ReadJob(n, job)) jobs.push_back(std::move(job));
    }
    return jobs;
}

bool MarkTaken(int number, const std::string& instance) {
    // Checked first, so that a job deleted meanwhile is reported as false and not marked.
    if (reg::keyExists(kRoot, JobKey(number)) != reg::Status::Ok) return false;
    return reg::writeValue(kRoot, JobKey(number), kTaken, {reg::Kind::String, instance}) ==
           reg::Status::Ok;
}

bool Release(int number) {
    return reg::deleteValue(kRoot, JobKey(number), kTaken) == reg::Status::Ok;
}

bool DeleteJob(int number) {
    const reg::Status st = reg::deleteTree(kRoot, JobKey(number));
    // A job that is already gone counts as deleted, so the call can be repeated.
    return st == reg::Status::Ok || st == reg::Status::NotFound;
}

bool HasUntakenJob() {
    for (const auto& job : ReadJobs())
        if (job.Taken.empty()) return true;
    return false;
}

} // namespace mailqueue
