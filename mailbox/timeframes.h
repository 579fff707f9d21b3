#pragma once

// Time frames: when a mailbox answers, when notifications may go out, how many rings to wait
// at which times of the week. A frame is weekly (a span per day of the week, or none) or a date
// range; named frames with a number make a list that says which entry covers a moment, when
// the next covered moment comes and where the first gap is. Every one has a text form that
// owners keep in their settings.
//
// Moments are the foundation's local date-time values (days since 1899-12-30); now is the
// process clock's wall time.

#include "foundation/core/datetime.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// From and to are times of day (fractions of a day); a from of -1 is no time that day. 0:00
// stands for the edge of the day, and from equal to to is the whole day.
struct CDayRange {
    TDateTime from{0.0};
    TDateTime to{0.0};
};

class CWeekDayTimes {
public:
    // Every day 0:00 to 0:00: active at all times.
    CWeekDayTimes() = default;

    static constexpr double kNoTime = -1.0;

    // Day 0 (Sunday) to 6 (Saturday); none outside.
    std::optional<CDayRange> DayRange(int day) const;
    void SetDayRange(int day, CDayRange range);
    void ClearAll();
    bool IsAlwaysActive() const;
    bool IsActiveAt(TDateTime moment) const;

    // "h:m:s;h:m:s; " per day from Sunday ("-1:0:0;-1:0:0; " for a day without time). The older
    // form with a "." holds fractions of a day. Days after the last pair read keep their values.
    void SetText(std::string_view text);
    std::string GetText() const;
    const std::string& LastText() const { return lastText_; }

private:
    mutable std::string lastText_;
    std::array<CDayRange, 7> days_{};
};

class CTimeRange {
public:
    // Starts and ends now, yearly.
    CTimeRange();

    enum Recurrence : std::int32_t { kNever = 0, kMonthly = 1, kYearly = 2 };

    // start <= moment <= end. The recurrence is stored and shown but not tested.
    bool Contains(TDateTime moment) const;
    bool IsExpired() const;

    // "word;startDay;h;m;s;x;endDay;h;m;s;"; an end before the start reads as the start.
    void SetText(std::string_view text);
    std::string GetText() const;

    TDateTime Start;
    TDateTime End;
    std::int32_t Recurrence = kYearly;
};

class CTimeFrame {
public:
    enum Kind : std::int32_t { kWeekly = 0, kDateRange = 1 };

    bool IsActiveAt(TDateTime moment) const;
    // "TYPE=anyday<crlf>TIMES=..." or "TYPE=range<crlf>TIMES=...".
    void SetText(std::string_view text);
    std::string GetText() const;

    std::string Separator = "<crlf>";
    std::int32_t Kind = kWeekly;
    CTimeRange Range;
    CWeekDayTimes Week;
};

class CTimeFrameItem : public CTimeFrame {
public:
    // Copies the name, the number and the frame (through its text).
    void Assign(const CTimeFrameItem& other);
    // One line: "NAME=...", "VALUE1=...", "TIMES=..." each ended by CR LF, every CR LF then
    // written as the character code 1. A line that cannot be read gets the name "Error".
    void SetText(std::string_view line);
    std::string GetText() const;

    std::int32_t VALUE1 = 0;
    std::string NAME = "Time";
};

class CTimeFrameItems {
public:
    // Empty, with the text "null".
    CTimeFrameItems();
    explicit CTimeFrameItems(std::string_view text);

    // A copy of the template named "<template name> <count>", appended.
    CTimeFrameItem* Add();
    int Count() const { return int(items_.size()); }
    CTimeFrameItem* Items(int index) const;
    void Delete(int index);
    void Remove(const CTimeFrameItem* item);
    void Clear();

    // One item per line; SetText remembers the text for IsModified.
    void SetText(std::string_view text);
    std::string GetText() const;
    bool IsModified() const;

    // The first date-range item containing the moment; else the last weekly item active then.
    CTimeFrameItem* FindActive(TDateTime moment) const;
    // The first moment from now, in steps of 0.01 day, that an item covers; 0 when none does
    // within 10 days.
    TDateTime NextActiveTime() const;
    // The first minute from now within the days that no item covers, as a text for the user.
    std::string DescribeFirstGap(int days) const;

    CTimeFrameItem Template;

private:
    std::vector<std::unique_ptr<CTimeFrameItem>> items_;
    std::string lastText_ = "null";
};
