/*
 * Converts between calendar fields, Unix time, QDateTime and the day-count value. Encoding checks
 * the fields, turns the date into a day number and lets Compose join it to the time. Decoding goes
 * through split(), which settles rounding and out-of-range values in one place, so the date and
 * time parts of one value agree. Local time comes from the C library through localFields(); the
 * way back to Unix time must search for the matching offset, since a local time may occur twice or
 * not at all.
 */
#include "foundation/core/datetime.h"

#include "platform/clock.h"

#include <cmath>
#include <ctime>

namespace {

// 0001-01-01 and the day after 9999-12-31 in the value form.
constexpr double kMinDate = -693593.0;
constexpr double kEndDate = 2958466.0;
// Integer twin of kUnixEpoch: added to a 1970-based day count to get the day of the value form,
// subtracted to go back.
constexpr std::int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
    // + 135080 - 719468 is 0.
    y -= m <= 2;
    // Integer division truncates toward zero, so a negative year is shifted first to get the
    // floor; yoe then stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only for doe 146096,
    // the final day of an era, which would otherwise come out as year 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

// The day index (as in the value form) and the milliseconds of the day, rounded to the
// millisecond so that 11:59:59.9999 reads as 12:00.
struct Split {
    std::int64_t day;
    std::int64_t ms;
};

Split split(double value) {
    // The time of a negative value counts away from zero, so the first day reaches down to just
    // above kMinDate - 1: -693593.75 is still 0001-01-01, at 18:00.
    if (!std::isfinite(value) || value <= kMinDate - 1.0 || value >= kEndDate) value = 0.0;
    const double whole = std::trunc(value);
    std::int64_t day = std::int64_t(whole);
    // The sign belongs to the day alone: -1.25 gives day -1 and 21600000 ms, which is 1899-12-29
    // 06:00.
    std::int64_t ms = std::llround(std::fabs(value - whole) * double(TDateTime::kMsPerDay));
    if (ms >= TDateTime::kMsPerDay) {
        // Rounding filled the day, so the moment moves to the next midnight. The last day has no
        // successor in range and stops at 23:59:59.999 instead.
        if (double(day + 1) < kEndDate) {
            ms -= TDateTime::kMsPerDay;
            ++day;
        } else {
            ms = TDateTime::kMsPerDay - 1;
        }
    }
    return {day, ms};
}

bool localFields(std::int64_t seconds, std::tm& out) {
    const std::time_t t = std::time_t(seconds);
    // A time_t narrower than 64 bits would cut the number; the comparison catches that.
    if (std::int64_t(t) != seconds) return false;
    return ::localtime_r(&t, &out) != nullptr;
}

// Offset of local time from UTC at a moment, in seconds; 0 when unknown.
long utcOffsetAt(std::int64_t seconds) {
    std::tm tm{};
    return localFields(seconds, tm) ? tm.tm_gmtoff : 0;
}

} // namespace

bool TDateTime::IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int TDateTime::DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

std::optional<TDateTime> TDateTime::TryEncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return std::nullopt;
    return TDateTime(double(daysFromCivil(year, month, day) + kUnixEpochDays));
}

// The result stays below one day: 23:59:59.999 gives 86399999 / 86400000. Second 60 is refused,
// which is why FromUnixMs folds it beforehand.
std::optional<TDateTime> TDateTime::TryEncodeTime(int hour, int minute, int second, int ms) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 ||
        ms > 999)
        return std::nullopt;
    const std::int64_t total = ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
    return TDateTime(double(total) / double(kMsPerDay));
}

TDateTime TDateTime::EncodeDate(int year, int month, int day) {
    if (auto v = TryEncodeDate(year, month, day)) return *v;
    throw DateTimeError("Invalid date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                        std::to_string(day));
}

TDateTime TDateTime::EncodeTime(int hour, int minute, int second, int ms) {
    if (auto v = TryEncodeTime(hour, minute, second, ms)) return *v;
    throw DateTimeError("Invalid time " + std::to_string(hour) + ":" + std::to_string(minute) +
                        ":" + std::to_string(second) + "." + std::to_string(ms));
}

// Expects a whole date and a time from 0 to below 1. Day -1 with 0.25 must become -1.25; plain
// addition would give -0.75, which split() reads as day 0 at 18:00.
TDateTime TDateTime::Compose(TDateTime date, TDateTime time) {
    return TDateTime(date.value < 0 ? date.value - time.value : date.value + time.value);
}

TDateTime TDateTime::EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                    int ms) {
    return Compose(EncodeDate(year, month, day), EncodeTime(hour, minute, second, ms));
}

void TDateTime::DecodeDate(int& year, int& month, int& day) const {
    civilFromDays(split(value).day - kUnixEpochDays, year, month, day);
}

void TDateTime::DecodeTime(int& hour, int& minute, int& second, int& ms) const {
    std::int64_t t = split(value).ms;
    ms = int(t % 1000);
    t /= 1000;
    second = int(t % 60);
    t /= 60;
    minute = int(t % 60);
    hour = int(t / 60);
}

int TDateTime::Year() const {
    int y, m, d;
    DecodeDate(y, m, d);
    return y;
}

int TDateTime::Month() const {
    int y, m, d;
    DecodeDate(y, m, d);
    return m;
}

int TDateTime::Day() const {
    int y, m, d;
    DecodeDate(y, m, d);
    return d;
}

int TDateTime::Hour() const {
    int h, mi, s, ms;
    DecodeTime(h, mi, s, ms);
    return h;
}

int TDateTime::Minute() const {
    int h, mi, s, ms;
    DecodeTime(h, mi, s, ms);
    return mi;
}

int TDateTime::Second() const {
    int h, mi, s, ms;
    DecodeTime(h, mi, s, ms);
    return s;
}

int TDateTime::DayOfWeek() const {
    // Day 0 (1899-12-30) was a Saturday.
    const std::int64_t r = (split(value).day + 6) % 7;
    // The remainder takes the sign of the dividend: day -7 gives -1, corrected to 6, a Saturday
    // again.
    return int(r < 0 ? r + 7 : r);
}

TDateTime TDateTime::DateOnly() const {
    return TDateTime(double(split(value).day));
}

// Not negative even for a negative value: -1.25 gives 0.25, ready for use in Compose.
TDateTime TDateTime::TimeOnly() const {
    return TDateTime(double(split(value).ms) / double(kMsPerDay));
}

std::optional<TDateTime> TDateTime::FromUnixMs(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Floors rather than truncates, keeping rest within 0 to 999: -1 ms becomes second -1 with
    // rest 999.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    std::tm tm{};
    if (!localFields(seconds, tm)) return std::nullopt;
    const int year = tm.tm_year + 1900;
    const auto date = TryEncodeDate(year, tm.tm_mon + 1, tm.tm_mday);
    // A leap second (tm_sec 60) is folded into the second before it.
    const auto time =
        TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, int(rest));
    if (!date || !time) return std::nullopt;
    return Compose(*date, *time);
}

std::optional<TDateTime> TDateTime::FromUnixSeconds(std::int64_t seconds) {
    // Keeps the multiplication by 1000 from overflowing.
    if (seconds > INT64_MAX / 1000 || seconds < INT64_MIN / 1000) return std::nullopt;
    return FromUnixMs(seconds * 1000);
}

std::int64_t TDateTime::ToUnixSeconds() const {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(y, mo, d);
    DecodeTime(h, mi, s, ms);
    // The fields read as if they were UTC, then shifted by the local offset. Around a DST change
    // the offsets of the day before and the day after both come into question.
    const std::int64_t asUtc = daysFromCivil(y, mo, d) * 86400 + (h * 60LL + mi) * 60 + s;
    const long before = utcOffsetAt(asUtc - 86400);
    const long after = utcOffsetAt(asUtc + 86400);
    const std::int64_t withBefore = asUtc - before;
    const std::int64_t withAfter = asUtc - after;
    // An offset fits when the moment it yields has that same offset. If clocks go from +1 h to +2
    // h at 02:00, local 02:30 gives 01:30 UTC (already +2 h) and 00:30 UTC (still +1 h): neither
    // fits, and the result reads 03:30.
    const bool beforeFits = utcOffsetAt(withBefore) == before;
    const bool afterFits = utcOffsetAt(withAfter) == after;
    // Both fit when the offsets are equal, or when clocks went back and the time occurs twice; the
    // smaller number is the first occurrence.
    if (beforeFits && afterFits) return withBefore < withAfter ? withBefore : withAfter;
    if (afterFits) return withAfter;
    // Either the offset before fits, or the time lies in a gap: counted with the offset that
    // was in force before, it lands the length of the gap later.
    return withBefore;
}

QDateTime TDateTime::ToQDateTime() const {
    int h, mi, s, ms;
    DecodeTime(h, mi, s, ms);
    return QDateTime::fromMSecsSinceEpoch(ToUnixSeconds() * 1000 + ms);
}

TDateTime TDateTime::FromQDateTime(const QDateTime& dt) {
    // An invalid input and one that cannot be placed both give 1899-12-30 00:00, so callers cannot
    // tell them from that moment.
    if (!dt.isValid()) return TDateTime();
    if (auto v = FromUnixMs(dt.toMSecsSinceEpoch())) return *v;
    return TDateTime();
}

TDateTime TDateTime::Now() {
    const std::int64_t ms = platform::clock().wallMs();
    if (auto v = FromUnixMs(ms)) return *v;
    // No local-time rule: count the moment as UTC.
    return TDateTime(double(ms) / double(kMsPerDay) + kUnixEpoch);
}
