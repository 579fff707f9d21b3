/*
 * Decides whether a moment is covered by a weekly schedule or a date range, and converts both to
 * and from their settings text. A list asks its items, an item is a frame with a name and number,
 * and a frame passes the question to its weekly or its date-range half according to Kind. Text
 * nests the same way, each level using its own separator so that an inner text stays on one line
 * of the outer one. Reading is lenient: bad fields fall back to defaults, no time or a limit. The
 * searches for the next active time and the first gap just probe FindActive at successive moments.
 */
#include "mailbox/timeframes.h"

#include "foundation/core/ctstring.h"
#include "foundation/core/stringliststore.h"
#include "platform/text.h"

#include <QDateTime>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace {

constexpr std::int64_t kMsPerDay = TDateTime::kMsPerDay;
// The calendar's range in day numbers (0001-01-01 to 9999-12-31).
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958465.0;

// The time of day of a value in milliseconds, 0 to just below a day.
std::int64_t msOfDay(TDateTime t) {
    int h, m, s, ms;
    t.DecodeTime(h, m, s, ms);
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// The fractional part of a from or to in milliseconds, 0:00 standing for the end of the day.
std::int64_t edgeMs(TDateTime t) {
    // Infinity or NaN has no fraction to round, so it counts as the edge of the day.
    if (!std::isfinite(t.value)) return kMsPerDay;
    const double fraction = t.value - std::floor(t.value);
    const std::int64_t ms = std::llround(fraction * double(kMsPerDay));
    // 8:00 gives 28800000 and 0:00 gives 86400000, never 0. Rounding can also reach a full day,
    // which is folded into the same value.
    return (ms <= 0 || ms >= kMsPerDay) ? kMsPerDay : ms;
}

// Only from marks a day without time. This must be asked before edgeMs, which would turn -1 into
// the edge of the day.
bool hasTime(const CDayRange& r) {
    return r.from.value >= 0.0;
}

// A decimal fraction of the older weekly form; anything else reads as 0.
double readFraction(const char* word) {
    const char* end = word;
    while (*end)
        ++end;
    double v = 0.0;
    const auto r = std::from_chars(word, end, v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
    return v;
}

// A time of the weekly form: "-1" anywhere is no time; else the first three runs of digits (at
// most four digits each) are hour, minute and second. A field without digits or with a time
// that is no time of day is no time either.
TDateTime readWeekTime(std::string_view field) {
    // Tested before the digits are collected, because the scan below skips the minus sign and
    // would read "-1:0:0" as 1:00.
    if (field.find("-1") != std::string_view::npos) return TDateTime(CWeekDayTimes::kNoTime);
    int parts[3] = {0, 0, 0};
    int runs = 0;
    std::size_t i = 0;
    while (runs < 3 && i < field.size()) {
        if (!CTString::IsDigit(field[i])) {
            ++i;
            continue;
        }
        int v = 0;
        int n = 0;
        // Four digits keep the value far from overflow. A longer run is split: "12345" gives 1234
        // and then 5, and the hour 1234 is refused below.
        while (i < field.size() && n < 4 && CTString::IsDigit(field[i])) {
            v = v * 10 + (field[i] - '0');
            ++n;
            ++i;
        }
        parts[runs++] = v;
    }
    // Missing parts stay 0, so "8:30" is 8:30:00, while a field with no digits at all is no time
    // rather than midnight.
    if (runs == 0) return TDateTime(CWeekDayTimes::kNoTime);
    if (auto t = TDateTime::TryEncodeTime(parts[0], parts[1], parts[2])) return *t;
    return TDateTime(CWeekDayTimes::kNoTime);
}

std::string hmsText(TDateTime t) {
    if (t.value < 0.0) return "-1:0:0";
    int h, m, s, ms;
    t.DecodeTime(h, m, s, ms);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d:%d:%d", h, m, s);
    return buf;
}

// A decimal integer as atol reads it, held in the int range.
int atoiValue(std::string_view text) {
    const std::string s(text);
    // strtoll stops at the first character that is no digit and gives 0 for text without a number.
    // Values beyond 64 bits come back as its limits, which the next lines cut to int.
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int(v);
}

double dayNumber(std::string_view text) {
    const std::string s(text);
    double v = double(std::strtoll(s.c_str(), nullptr, 10));
    // Holding the day within the calendar keeps a wild number in the settings from reaching
    // Compose.
    if (v < kFirstDay) v = kFirstDay;
    if (v > kLastDay) v = kLastDay;
    return v;
}

std::string_view recurrenceWord(std::int32_t r) {
    switch (r) {
    case CTimeRange::kMonthly:
        return "monthly";
    case CTimeRange::kYearly:
        return "yearly";
    default:
        return "never";
    }
}

} // namespace

// --- CWeekDayTimes -----------------------------------------------------------------------------

std::optional<CDayRange> CWeekDayTimes::DayRange(int day) const {
    if (day < 0 || day > 6) return std::nullopt;
    return days_[std::size_t(day)];
}

void CWeekDayTimes::SetDayRange(int day, CDayRange range) {
    if (day < 0 || day > 6) return;
    days_[std::size_t(day)] = range;
}

// The default span is 0:00 to 0:00, so clearing makes every day active all day. To switch a day
// off, give it a from of kNoTime.
void CWeekDayTimes::ClearAll() {
    days_.fill(CDayRange{});
}

bool CWeekDayTimes::IsAlwaysActive() const {
    for (const CDayRange& r : days_)
        if (!hasTime(r) || edgeMs(r.from) != kMsPerDay || edgeMs(r.to) != kMsPerDay) return false;
    return true;
}

bool CWeekDayTimes::IsActiveAt(TDateTime moment) const {
    if (IsAlwaysActive()) return true;
    // The value is the local date and time already, so its weekday is the calendar's; no
    // conversion through the C library's time_t range is needed.
    const CDayRange& r = days_[std::size_t(moment.DayOfWeek())];
    if (!hasTime(r)) return false;
    const std::int64_t d = msOfDay(moment);
    const std::int64_t f = edgeMs(r.from);
    const std::int64_t e = edgeMs(r.to);
    // Equal edges are the whole day, whatever the hour.
    if (f == e) return true;
    // Both ends count: with 8:00 to 17:00, exactly 17:00:00.000 is active and one millisecond
    // later is not.
    if (f < e) return f <= d && d <= e;
    // 22:00 to 6:00 on Monday covers Monday before 6:00 and from 22:00, not Tuesday morning. A
    // from of 0:00 lands here too: with 0:00 to 8:00, f is a full day that d never reaches, so
    // only d <= e decides.
    return d >= f || d <= e; // over midnight, within the same day's entry
}

void CWeekDayTimes::SetText(std::string_view text) {
    lastText_ = std::string(text);
    const std::string buffer(text);
    const char* p = buffer.c_str();
    char first[32];
    char second[32];
    // One "." anywhere selects the older form for the whole text, so the current form must never
    // contain one.
    if (buffer.find('.') != std::string::npos) {
        // The older form: fractions of a day, two words per day.
        for (std::size_t day = 0; day < days_.size(); ++day) {
            const char* q = CTString::NextToken(p, first, 31);
            if (!q) break;
            // Steps over the delimiter, but never past the terminating zero of the buffer.
            p = *q ? q + 1 : q;
            q = CTString::NextToken(p, second, 31);
            if (!q) break;
            p = *q ? q + 1 : q;
            // A day is stored only once both of its words are read, so a text that ends halfway
            // leaves that day untouched.
            days_[day] = {TDateTime(readFraction(first)), TDateTime(readFraction(second))};
        }
        return;
    }
    for (std::size_t day = 0; day < days_.size(); ++day) {
        const char* q = CTString::NextField(p, first, ';', 31);
        if (!q) break;
        p = q;
        q = CTString::NextField(p, second, ';', 31);
        if (!q) break;
        p = q;
        days_[day] = {readWeekTime(first), readWeekTime(second)};
    }
}

std::string CWeekDayTimes::GetText() const {
    std::string text;
    for (const CDayRange& r : days_) {
        if (hasTime(r))
            text += hmsText(r.from) + ";" + hmsText(r.to);
        else
            text += "-1:0:0;-1:0:0";
        // The blank after the ";" does no harm on reading, since readWeekTime skips whatever is
        // not a digit.
        text += "; ";
    }
    // Writing also updates the remembered text, so LastText gives the latest text read or written.
    lastText_ = text;
    return text;
}

// --- CTimeRange --------------------------------------------------------------------------------

CTimeRange::CTimeRange() : Start(TDateTime::Now()), End(Start) {}

bool CTimeRange::Contains(TDateTime moment) const {
    return Start <= moment && moment <= End;
}

bool CTimeRange::IsExpired() const {
    return TDateTime::Now() > End;
}

void CTimeRange::SetText(std::string_view text) {
    // The defaults, now until one day later, stay wherever the text gives no usable moment.
    Start = TDateTime::Now();
    End = Start + 1.0;

    // Only pieces closed by ";" count.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t semi = text.find(';', start);
        if (semi == std::string_view::npos) break;
        pieces.push_back(text.substr(start, semi - start));
        start = semi + 1;
    }

    auto moment = [&](std::size_t at, TDateTime& out) {
        // A moment takes four pieces: day, hour, minute, second. In
        // "monthly;45000;8;0;0;x;45001;17;30;0;" the start is pieces 1 to 4 and the end pieces 6
        // to 9, so a full text has ten.
        if (pieces.size() < at + 4) return false;
        const auto time = TDateTime::TryEncodeTime(
            atoiValue(pieces[at + 1]), atoiValue(pieces[at + 2]), atoiValue(pieces[at + 3]));
        if (!time) return false;
        out = TDateTime::Compose(TDateTime(dayNumber(pieces[at])), *time);
        return true;
    };

    if (!pieces.empty()) {
        if (pieces[0] == "monthly")
            Recurrence = kMonthly;
        else if (pieces[0] == "yearly")
            Recurrence = kYearly;
        else
            Recurrence = kNever;
        // Piece 5 (the "x") lies between the two moments.
        if (moment(1, Start)) moment(6, End);
    }
    // Keeps Start <= End, which Contains needs to match at all. A start next week without a
    // readable end thus becomes a single moment.
    if (End < Start) End = Start;
}

std::string CTimeRange::GetText() const {
    auto part = [](TDateTime t) {
        int h, m, s, ms;
        t.DecodeTime(h, m, s, ms);
        // Only whole seconds are written, so a range read back can differ from the original by its
        // milliseconds.
        const auto day = static_cast<long long>(t.DateOnly().value);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%lld;%d;%d;%d;", day, h, m, s);
        return std::string(buf);
    };
    std::string text(recurrenceWord(Recurrence));
    text += ";" + part(Start) + "x;" + part(End);
    return text;
}

// --- CTimeFrame --------------------------------------------------------------------------------

bool CTimeFrame::IsActiveAt(TDateTime moment) const {
    if (Kind == kWeekly) return Week.IsActiveAt(moment);
    if (Kind == kDateRange) return Range.Contains(moment);
    return false;
}

void CTimeFrame::SetText(std::string_view text) {
    Week.SetText("");
    Range.SetText("");
    const std::string lines =
        Separator.empty() ? std::string(text) : CTString::ReplaceAll(text, Separator, "\r\n");
    const CStringListStore list(lines);
    const std::string times = list.GetValue("TIMES");
    // Any other TYPE, or none, is read as weekly.
    if (list.GetValue("TYPE") == "range") {
        Range.SetText(times);
        Kind = kDateRange;
    } else {
        Week.SetText(times);
        Kind = kWeekly;
    }
}

// Only the half chosen by Kind is written; the other one is lost on a round trip.
std::string CTimeFrame::GetText() const {
    if (Kind == kDateRange) return "TYPE=range" + Separator + "TIMES=" + Range.GetText();
    return "TYPE=anyday" + Separator + "TIMES=" + Week.GetText();
}

// --- CTimeFrameItem ----------------------------------------------------------------------------

void CTimeFrameItem::Assign(const CTimeFrameItem& other) {
    if (this == &other) return;
    NAME = other.NAME;
    VALUE1 = other.VALUE1;
    // The text is written with the other item's Separator and split with this one's, so the two
    // must be equal. Separator itself is not copied.
    CTimeFrame::SetText(other.CTimeFrame::GetText());
}

void CTimeFrameItem::SetText(std::string_view line) {
    try {
        const CStringListStore list(CTString::ReplaceAll(line, "\x01", "\r\n"));
        NAME = list.GetValue("NAME");
        VALUE1 = list.GetInt("VALUE1");
        // Qualified, because this class's own SetText hides the frame's and would call itself.
        CTimeFrame::SetText(list.GetValue("TIMES"));
    } catch (const std::exception&) {
        // Fields set before the exception keep their new values; only the name shows that the line
        // failed.
        NAME = "Error";
    }
}

std::string CTimeFrameItem::GetText() const {
    const std::string text = "NAME=" + NAME + "\r\nVALUE1=" + std::to_string(VALUE1) +
                             "\r\nTIMES=" + CTimeFrame::GetText() + "\r\n";
    // The list keeps one item per line, so an item's own line ends must go. The frame inside still
    // has its "<crlf>" marks, which SetText leaves for the frame to split.
    return CTString::ReplaceAll(text, "\r\n", "\x01");
}

// --- CTimeFrameItems ---------------------------------------------------------------------------

CTimeFrameItems::CTimeFrameItems() = default;

CTimeFrameItems::CTimeFrameItems(std::string_view text) {
    SetText(text);
}

CTimeFrameItem* CTimeFrameItems::Add() {
    auto item = std::make_unique<CTimeFrameItem>();
    item->Assign(Template);
    items_.push_back(std::move(item));
    CTimeFrameItem* added = items_.back().get();
    // Named after the append, so the count includes the new item: the third is "Time 3" with the
    // default template. After a Delete a number can come up again, so names are not unique keys.
    added->NAME = Template.NAME + " " + std::to_string(items_.size());
    return added;
}

CTimeFrameItem* CTimeFrameItems::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    // The list keeps ownership. The pointer survives further Add calls, since the items live on
    // the heap, but not the item's removal, Clear or SetText.
    return items_[std::size_t(index)].get();
}

void CTimeFrameItems::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    items_.erase(items_.begin() + index);
}

// Matches by address, not by content; a pointer that is not in the list changes nothing.
void CTimeFrameItems::Remove(const CTimeFrameItem* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->get() == item) {
            items_.erase(it);
            return;
        }
    }
}

void CTimeFrameItems::Clear() {
    items_.clear();
}

void CTimeFrameItems::SetText(std::string_view text) {
    lastText_ = std::string(text);
    Clear();
    for (std::string_view line : platform::text::splitLines(text))
        if (!line.empty()) Add()->SetText(line);
}

std::string CTimeFrameItems::GetText() const {
    std::string text;
    for (const auto& item : items_)
        text += item->GetText() + "\r\n";
    return text;
}

bool CTimeFrameItems::IsModified() const {
    // Compares exact texts, so input in another spelling counts as modified even if it means the
    // same. A default-built list also does, since its empty text is not "null".
    return GetText() != lastText_;
}

CTimeFrameItem* CTimeFrameItems::FindActive(TDateTime moment) const {
    // Date ranges go first, so a holiday overrides the weekly plan. Weekly items are tried from
    // the end, so a later one refines an earlier: with an all-week item followed by one for 8:00
    // to 17:00, 10:00 gives the second and 20:00 the first.
    for (const auto& item : items_)
        if (item->Kind == CTimeFrame::kDateRange && item->Range.Contains(moment)) return item.get();
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->Kind == CTimeFrame::kWeekly && (*it)->Week.IsActiveAt(moment)) return it->get();
    return nullptr;
}

TDateTime CTimeFrameItems::NextActiveTime() const {
    const TDateTime now = TDateTime::Now();
    // 1000 steps of 0.01 day reach now plus 10 days.
    for (int step = 0; step < 1000; ++step) {
        // A step is 14 minutes 24 seconds, so the answer can lie that much after the real start.
        // Computing from now each time avoids adding up rounding errors.
        const TDateTime t(now.value + step * 0.01);
        if (FindActive(t)) return t;
    }
    // Day 0 means nothing found, so callers must test for it before using the result as a date.
    return TDateTime(0.0);
}

std::string CTimeFrameItems::DescribeFirstGap(int days) const {
    const TDateTime now = TDateTime::Now();
    const TDateTime today = now.DateOnly();
    // Counted from midnight today, so one day means the rest of today. Zero or negative days scan
    // nothing and reach the closing text.
    const std::int64_t minutes = std::int64_t(days > 0 ? days : 0) * 1440;
    for (std::int64_t k = 0; k < minutes; ++k) {
        const TDateTime minute(today.value + double(k) / 1440.0);
        // Minutes already gone are skipped: at 15:30:20 the first one tested is 15:31, k = 931.
        if (minute < now || FindActive(minute)) continue;
        const bool isToday = minute.DateOnly() == today;
        const QString when = QLocale::system().toString(minute.ToQDateTime(), QLocale::ShortFormat);
        return "No time schedule setup starting " + std::string(isToday ? "Today" : "") + " @ " +
               when.toStdString();
    }
    return "Scanned " + std::to_string(days) + " days into the future and no gaps where found.";
}
