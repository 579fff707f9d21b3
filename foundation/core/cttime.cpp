/*
 * Turns date-time values into the fixed English words and short texts of greetings and listings.
 * Most methods of the class work on the value passed in and leave the stored moment alone, so they
 * need no order of calls. The short date text stands apart: it depends on a format shared by the
 * whole process, which a mutex guards, and falls back to the system locale while that format is
 * empty.
 */
#include "foundation/core/cttime.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <mutex>

CTTime::CTTime() : moment_(TDateTime::Now()) {}

TDateTime CTTime::FromUnixTime(std::int64_t seconds) const {
    if (auto v = TDateTime::FromUnixSeconds(seconds)) return *v;
    return TDateTime::Now();
}

// The sign is taken off in unsigned arithmetic, since negating the smallest 64-bit value as a
// signed number would overflow. -3725 becomes 3725 and gives "-1:2:05".
std::string CTTime::SecondsText(std::int64_t seconds) const {
    const bool negative = seconds < 0;
    const std::uint64_t s = negative ? 0 - std::uint64_t(seconds) : std::uint64_t(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%llu:%llu:%02llu", negative ? "-" : "",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60),
                  static_cast<unsigned long long>(s % 60));
    return buf;
}

int CTTime::DayOfWeek(TDateTime date) const {
    return date.DayOfWeek();
}

std::string CTTime::DayName(TDateTime date) const {
    return std::string(kDayNames[std::size_t(date.DayOfWeek())]);
}

// Months count from 1 and the table from 0, hence the step back.
std::string CTTime::MonthName(TDateTime date) const {
    return std::string(kMonthNames[std::size_t(date.Month() - 1)]);
}

int CTTime::Year(TDateTime date) const {
    return date.Year();
}

int CTTime::Month(TDateTime date) const {
    return date.Month();
}

int CTTime::Day(TDateTime date) const {
    return date.Day();
}

std::string CTTime::YearText(TDateTime date) const {
    return std::to_string(date.Year());
}

std::string CTTime::DayText(TDateTime date) const {
    return std::to_string(date.Day());
}

int CTTime::Hour(TDateTime dateTime) const {
    return dateTime.Hour();
}

int CTTime::HourOf(TDateTime dateTime, bool) const {
    return dateTime.Hour();
}

int CTTime::Minute(TDateTime dateTime) const {
    return dateTime.Minute();
}

std::string CTTime::PartOfDay(TDateTime dateTime) const {
    const int h = dateTime.Hour();
    if (h < 12) return "morning";
    if (h < 17) return "afternoon";
    return "evening";
}

std::string CTTime::AmPm(TDateTime dateTime) const {
    return dateTime.Hour() < 12 ? "AM" : "PM";
}

std::string CTTime::Time12Text(TDateTime dateTime) const {
    int h, m, s, ms;
    dateTime.DecodeTime(h, m, s, ms);
    // AM or PM is chosen before the hour is changed; afterwards 0 and 12 would look alike. 15
    // becomes 3 with "PM", 0 becomes 12 with "AM".
    const char* half = h < 12 ? "AM" : "PM";
    if (h == 0)
        h = 12;
    else if (h > 12)
        h -= 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d %s", h, m, half);
    return buf;
}

std::string CTTime::DateWords(TDateTime date) const {
    int y, m, d;
    date.DecodeDate(y, m, d);
    return DayName(date) + " " + std::string(kMonthNames[std::size_t(m - 1)]) + " " +
           std::to_string(d) + " " + std::to_string(y);
}

// The value counts days, so seconds are added as a fraction of 86400: 43200 adds 0.5. A negative
// count goes back.
TDateTime CTTime::AddSeconds(std::int64_t seconds, TDateTime dateTime) const {
    return TDateTime(dateTime.value + double(seconds) / 86400.0);
}

TDateTime CTTime::EncodeHourMinute(int hour, int minute) const {
    return TDateTime::EncodeTime(hour, minute, 0, 0);
}

namespace {
// Being local statics, the mutex and the format are built at first use, so static initialisers
// elsewhere can already call in.
std::mutex& shortDateMutex() {
    static std::mutex m;
    return m;
}
std::string& shortDateFormat() {
    static std::string format;
    return format;
}
} // namespace

std::string ShortDateText(TDateTime date) {
    int y = 0, m = 0, d = 0;
    date.DecodeDate(y, m, d);
    const QDate day(y, m, d);
    std::string format;
    {
        // The format is copied under the lock and used after it, so the Qt formatting runs without
        // holding the mutex.
        std::lock_guard lock(shortDateMutex());
        format = shortDateFormat();
    }
    if (format.empty()) return QLocale::system().toString(day, QLocale::ShortFormat).toStdString();
    return day.toString(QString::fromStdString(format)).toStdString();
}

void SetShortDateFormat(const std::string& format) {
    std::lock_guard lock(shortDateMutex());
    shortDateFormat() = format;
}

std::string LongTimeText(TDateTime time) {
    int h = 0, mi = 0, s = 0, ms = 0;
    time.DecodeTime(h, mi, s, ms);
    return QTime(h, mi, s).toString("hh:mm:ss").toStdString();
}
