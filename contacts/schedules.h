#pragma once

// Call schedules: when to call a list of people and what to play them. One schedule
// (CScheduleTime), a profile's list with its file "schedcalls.xml" (CScheduleTimes), and the
// hand-made call times of the blind-date and any-time kinds (CBlindDateCall(s)).
//
// Next runs are built on the local calendar; whether a moment is due or passed is decided in
// seconds since 1970, so a repeated hour at the end of summer time runs nothing twice and a
// time that the start of summer time skips runs just after the gap.

#include "foundation/core/datetime.h"
#include "foundation/core/xmlwrap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A date from year, month and day that never fails: a month above 12 rolls into the next year,
// a day the month lacks moves to the first of the month after.
TDateTime SafeEncodeDate(int year, int month, int day);

// Date-times as the schedule file writes them: "." and at most 15 significant digits.
std::string ScheduleFloatText(double value);
// Reads "." or ","; false for text that is no number.
bool ParseScheduleFloat(const std::string& text, double& value);

struct CBlindDateCall {
    std::uint8_t EXEC = 0;
    TDateTime TIME;
};

class CBlindDateCalls {
public:
    // A call one hour after the last one (after now for an empty list).
    CBlindDateCall* Add();
    void Delete(int index);
    void Remove(CBlindDateCall* call);
    void Clear() { calls_.clear(); }
    void Sort();
    int Count() const { return static_cast<int>(calls_.size()); }
    CBlindDateCall* Item(int index) const;

    // "EXEC=f;TIME=t;" lines, each ended by CR LF.
    std::string Text() const;
    // Replaces the calls by the lines of the text. A line without a usable time is dropped.
    void SetText(const std::string& text);

private:
    std::vector<std::unique_ptr<CBlindDateCall>> calls_;
};

class CScheduleTime {
public:
    CScheduleTime();

    // Kinds.
    static constexpr std::int32_t kOnce = 'A';
    static constexpr std::int32_t kDaily = 'B';
    static constexpr std::int32_t kWeekly = 'C';
    static constexpr std::int32_t kMonthly = 'D';
    static constexpr std::int32_t kYearly = 'E';
    static constexpr std::int32_t kBlindDate = 'F';
    static constexpr std::int32_t kAnyTime = 'G';
    // Bits of Flags.
    static constexpr std::int32_t kResponseRequired = 1;
    static constexpr std::int32_t kRecordCall = 4;

    static bool IsKnownKind(std::int32_t kind) { return kind >= kOnce && kind <= kAnyTime; }

    // Sets the kind; the blind-date and any-time kinds get their list of call times.
    void SetKind(std::int32_t kind);
    // Moves a passed next run on by the kind's rule.
    void ComputeNextRun();
    // Records a run at the moment given and moves the next run.
    void MarkRun(TDateTime when);
    std::string KindName() const;
    static std::string KindName(std::int32_t kind);
    std::string NextRunText() const;
    // The "Last Run" text: empty when never run.
    std::string LastRunText() const;

    TDateTime TimeOfDay() const { return DateTime.TimeOnly(); }
    void SetDate(TDateTime day);
    void SetTimeOfDay(TDateTime time);

    // The names and numbers as the file keeps them, and back (appending).
    std::string NamesText() const;
    std::string NumbersText() const;
    void AddNamesText(const std::string& text);
    void AddNumbersText(const std::string& text);
    // Appends one person; both lists keep the same length.
    void AddPerson(const std::string& name, const std::string& number);
    // Pads the shorter of the two lists with empty entries.
    void AlignPeople();

    // Whether a moment given as a date-time has passed (seconds since 1970).
    static bool IsBeforeNow(TDateTime when);

    std::int32_t SType = 0;
    std::int32_t Flags = 0;
    std::int32_t CallBackMinutes = 30;
    std::int32_t MaxTry = 5;
    std::int32_t Enabled = 1;
    std::int32_t Delay = 10000;
    std::int32_t AltSched = 0;
    std::int32_t Called = 0;
    std::string File;
    std::string Name = "New Schedule";
    std::string GUID;
    TDateTime DNDFrom;
    TDateTime DNDTo;
    TDateTime DateTime;
    TDateTime EndTime;
    TDateTime History;
    std::vector<std::string> Names;
    std::vector<std::string> Numbers;
    std::unique_ptr<CBlindDateCalls> BlindDates;
    std::string Days = "0000000";
};

class CScheduleTimes {
public:
    // Fills the list from the file (the older file converted first when it is missing); a
    // damaged file is moved aside and gives no schedules. Returns 1.
    int Load(const std::string& path);
    // Writes the whole list; returns 1 (a write failure goes to the debug log).
    int Save(const std::string& path);
    CScheduleTime* NewSchedule();
    void Add(std::unique_ptr<CScheduleTime> schedule);
    // Destroys the schedule; the remaining count, 0 when it was not in the list.
    int Remove(CScheduleTime* schedule);
    void Clear() { list_.clear(); }
    int Count() const { return static_cast<int>(list_.size()); }
    CScheduleTime* Item(int index) const;

    // How often the list was written (for the log and the tests).
    int SaveCount() const { return saves_; }

    std::string Profile;

private:
    std::vector<std::unique_ptr<CScheduleTime>> list_;
    int saves_ = 0;
    CXMLWrap xml_;
};
