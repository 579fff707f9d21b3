#pragma once

// The date-time value of the system: days since 30 December 1899 as a double, the fraction being
// the time of day, in local time. History records, greetings, schedules and file listings all
// keep their moments in this form.

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// Raised for calendar fields that name no moment (month 13, hour 24, ...).
class DateTimeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct TDateTime {
    double value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : value(v) {}

    // Days between 1899-12-30 and 1970-01-01.
    static constexpr double kUnixEpoch = 25569.0;
    static constexpr std::int64_t kMsPerDay = 86400000;

    // The present moment, read from the process clock.
    static TDateTime Now();
    // Today at 00:00.
    static TDateTime Today() { return Now().DateOnly(); }

    // Seconds (or milliseconds) since 1970 UTC to local time; empty when the C library cannot
    // place the moment.
    static std::optional<TDateTime> FromUnixSeconds(std::int64_t seconds);
    static std::optional<TDateTime> FromUnixMs(std::int64_t ms);
    // The local moment back to seconds since 1970 UTC. A local time that a DST change skips is
    // moved forward by the gap; one that occurs twice is taken as the first.
    std::int64_t ToUnixSeconds() const;

    static TDateTime FromQDateTime(const QDateTime& dt);
    QDateTime ToQDateTime() const;

    // Calendar fields to a value; invalid fields raise DateTimeError (years 1 to 9999).
    static TDateTime EncodeDate(int year, int month, int day);
    static TDateTime EncodeTime(int hour, int minute, int second, int ms = 0);
    static TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                    int ms = 0);
    static std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
    static std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int ms = 0);
    // Joins a date and a time of day the way the value form needs it (before 1899-12-30 the
    // time counts away from zero).
    static TDateTime Compose(TDateTime date, TDateTime time);

    // Values out of the calendar's range (or not finite) decode as 1899-12-30 00:00.
    void DecodeDate(int& year, int& month, int& day) const;
    void DecodeTime(int& hour, int& minute, int& second, int& ms) const;
    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    // 0 for Sunday to 6 for Saturday.
    int DayOfWeek() const;

    TDateTime DateOnly() const;
    TDateTime TimeOnly() const;

    static bool IsLeapYear(int year);
    static int DaysInMonth(int year, int month);

    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.value == b.value; }
    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.value <=> b.value; }
    friend constexpr TDateTime operator+(TDateTime a, double days) {
        return TDateTime(a.value + days);
    }
    friend constexpr TDateTime operator-(TDateTime a, double days) {
        return TDateTime(a.value - days);
    }
    friend constexpr double operator-(TDateTime a, TDateTime b) { return a.value - b.value; }
};
