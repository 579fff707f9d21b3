#pragma once

// Date-time values as the words and short texts that greetings, spoken tags, call notes and
// file listings use. The words are fixed English texts, not the locale's.

#include "foundation/core/datetime.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CTTime {
public:
    // The moment of construction is now (from the process clock).
    CTTime();

    static constexpr std::array<std::string_view, 7> kDayNames = {
        "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    static constexpr std::array<std::string_view, 12> kMonthNames = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};

    TDateTime Moment() const { return moment_; }

    // The local date-time of a Unix time, to whole seconds; now when it cannot be placed.
    TDateTime FromUnixTime(std::int64_t seconds) const;
    // "h:m:ss" with the minutes not padded: 3725 gives "1:2:05".
    std::string SecondsText(std::int64_t seconds) const;

    int DayOfWeek(TDateTime date) const; // 0 Sunday to 6 Saturday
    std::string DayName(TDateTime date) const;
    std::string MonthName(TDateTime date) const;
    int Year(TDateTime date) const;
    int Month(TDateTime date) const;
    int Day(TDateTime date) const;
    std::string YearText(TDateTime date) const;
    std::string DayText(TDateTime date) const;
    int Hour(TDateTime dateTime) const;
    int HourOf(TDateTime dateTime, bool unused = false) const;
    int Minute(TDateTime dateTime) const;

    // "morning" (0-11), "afternoon" (12-16), "evening" (17-23).
    std::string PartOfDay(TDateTime dateTime) const;
    std::string AmPm(TDateTime dateTime) const;
    // "h:mm AM" on a 12-hour clock: 00:30 is "12:30 AM", 12:05 is "12:05 PM".
    std::string Time12Text(TDateTime dateTime) const;
    // "monday january 5 2026".
    std::string DateWords(TDateTime date) const;

    TDateTime AddSeconds(std::int64_t seconds, TDateTime dateTime) const;
    // The time of day hour:minute:00; hour 24 or more, minute 60 or more (or a negative one)
    // raise DateTimeError.
    TDateTime EncodeHourMinute(int hour, int minute) const;

private:
    TDateTime moment_;
};

// The short date text every window shows and puts in file names: the locale's short date, or
// the format set for the process (a QDate format such as "MM/dd/yyyy"; "" for the locale's).
std::string ShortDateText(TDateTime date);
void SetShortDateFormat(const std::string& format);
// The long time text, "hh:mm:ss".
std::string LongTimeText(TDateTime time);
