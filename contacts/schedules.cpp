/*
 * Works out when schedules are next due and moves them between memory and an XML file. Load builds
 * each schedule from its node, aligns its names with its numbers and then has ComputeNextRun move
 * an overdue date on; MarkRun does the same after a run. Dates are stored as day numbers in text,
 * written by ScheduleFloatText and read by ParseScheduleFloat. A zero date stands for "never"
 * throughout. The lists own their schedules and call times, and the pointers they hand out stay
 * valid until that element is removed.
 */
#include "contacts/schedules.h"

#include "foundation/core/convertxml.h"
#include "foundation/core/cttime.h"
#include "foundation/core/filename.h"
#include "foundation/core/log.h"
#include "foundation/core/tfile.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>

namespace {

// Limit in bytes for one name or number read from text; splitEntries applies it.
constexpr std::size_t kMaxEntryBytes = 63;

std::int64_t nowUnix() {
    return platform::clock().wallMs() / 1000;
}

// Compares whole seconds, so a time within the current second does not count as later.
bool isAfterNow(TDateTime when) {
    return when.ToUnixSeconds() > nowUnix();
}

// Counterpart of splitEntries. An empty entry keeps its place: "5551", "" and "5552" give
// "5551;;5552", so later numbers still match their names.
std::string joinEntries(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ';';
        std::string entry = list[i];
        // A ";" inside an entry would shift people against their numbers.
        std::replace(entry.begin(), entry.end(), ';', ',');
        out += entry;
    }
    return out;
}

// Adds to the list without clearing it. Empty text adds nothing, not one empty entry.
void splitEntries(const std::string& text, std::vector<std::string>& list) {
    if (text.empty()) return;
    for (const std::string& entry : platform::text::split(text, ';'))
        list.emplace_back(platform::utf8::cut(entry, kMaxEntryBytes));
}

TDateTime dateWithTime(TDateTime day, TDateTime time) {
    return TDateTime::Compose(day.DateOnly(), time);
}

std::string dateTimeText(TDateTime when) {
    std::string text = ShortDateText(when);
    int h = 0, m = 0, s = 0, ms = 0;
    when.DecodeTime(h, m, s, ms);
    // A time of exactly midnight is left out and the date stands alone.
    if (h || m || s || ms) text += " " + LongTimeText(when);
    return text;
}

// The next monthly run after the stored one: the same day of the following month, or that
// month's last day when it is shorter.
TDateTime nextMonth(TDateTime stored) {
    int y = 0, m = 0, d = 0;
    stored.DecodeDate(y, m, d);
    ++m;
    if (m > 12) {
        m = 1;
        ++y;
    }
    // 31 January 2023 becomes 28 February 2023, while 15 December has already rolled over to 15
    // January of the next year above.
    d = std::min(d, TDateTime::DaysInMonth(y, m));
    return TDateTime::Compose(TDateTime::EncodeDate(y, m, d), stored.TimeOnly());
}

} // namespace

// Finds a valid date at or after the wanted one where it can. A month past 12 is taken as January
// of the next year.
TDateTime SafeEncodeDate(int year, int month, int day) {
    if (month > 12) {
        month = 1;
        ++year;
    }
    // Four attempts are just enough for the worst month end: 29 February 2023 fails, as do the
    // 30th and 31st, and the fourth attempt gives 1 March.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (auto date = TDateTime::TryEncodeDate(year, month, day)) return *date;
        ++day;
        if (day > 31) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    // Reached when the day is far out of range, such as -5. If year and month are invalid as well,
    // the result is the zero date.
    if (auto date = TDateTime::TryEncodeDate(year, month, 1)) return *date;
    return TDateTime();
}

// to_chars ignores the locale, so the decimal sign is a point on any system. It writes no
// terminating zero, hence the string is built from the end pointer.
std::string ScheduleFloatText(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

// Accepts a comma or a point as the decimal sign: "45000,5" gives 45000.5. The whole text must be
// a number, so "1.234,5" fails at its second point. On failure value is left as it was.
bool ParseScheduleFloat(const std::string& text, double& value) {
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    const char* b = t.data();
    const char* e = b + t.size();
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n'))
        --e;
    // from_chars does not accept a leading plus sign.
    if (b < e && *b == '+') ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    value = v;
    return true;
}

// ---- CBlindDateCalls

CBlindDateCall* CBlindDateCalls::Add() {
    // The new call is set one hour (3600 of 86400 seconds, 1/24 of a day) after the last one in
    // the list, or one hour from now in an empty list. The last in the list is the latest only if
    // the list is in time order.
    auto call = std::make_unique<CBlindDateCall>();
    const TDateTime base = calls_.empty() ? TDateTime::Now() : calls_.back()->TIME;
    call->TIME = base + 3600.0 / 86400.0;
    calls_.push_back(std::move(call));
    return calls_.back().get();
}

void CBlindDateCalls::Delete(int index) {
    if (index >= 0 && index < Count()) calls_.erase(calls_.begin() + index);
}

// Compares addresses; a call that is not in the list changes nothing.
void CBlindDateCalls::Remove(CBlindDateCall* call) {
    for (std::size_t i = 0; i < calls_.size(); ++i)
        if (calls_[i].get() == call) {
            calls_.erase(calls_.begin() + long(i));
            return;
        }
}

// Calls at the same time keep their order. Only the owning pointers move, so pointers to calls
// stay valid.
void CBlindDateCalls::Sort() {
    std::stable_sort(calls_.begin(), calls_.end(),
                     [](const auto& a, const auto& b) { return a->TIME < b->TIME; });
}

CBlindDateCall* CBlindDateCalls::Item(int index) const {
    return index >= 0 && index < Count() ? calls_[std::size_t(index)].get() : nullptr;
}

// One line per call, such as "EXEC=0;TIME=45000.5;", in the form SetText reads back.
std::string CBlindDateCalls::Text() const {
    std::string out;
    for (const auto& call : calls_)
        out += "EXEC=" + std::to_string(call->EXEC ? 1 : 0) +
               ";TIME=" + ScheduleFloatText(call->TIME.value) + ";\r\n";
    return out;
}

// Replaces the whole list. Fields may come in any order and unknown names are skipped.
void CBlindDateCalls::SetText(const std::string& text) {
    Clear();
    for (const std::string_view lineView :
         platform::text::splitLines(text, platform::text::LineEnd::Lf)) {
        const std::string line(lineView);
        if (line.empty()) continue;
        int exec = 0;
        double time = 0;
        bool haveTime = false;
        std::size_t p = 0;
        // For "EXEC=1;TIME=45000.5;" this sees two pairs and then an empty rest. Text without "="
        // is skipped, which also covers a carriage return left after the last semicolon.
        while (p <= line.size()) {
            std::size_t q = line.find(';', p);
            if (q == std::string::npos) q = line.size();
            const std::string pair = line.substr(p, q - p);
            p = q + 1;
            const std::size_t eq = pair.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = pair.substr(0, eq);
            const std::string value = pair.substr(eq + 1);
            if (name == "EXEC")
                exec = std::atoi(value.c_str());
            else if (name == "TIME")
                haveTime = ParseScheduleFloat(value, time);
        }
        // A line without a usable time would read as now and call everyone at once.
        if (!haveTime) {
            WriteDebugLine("OTHR: schedule call time dropped: " + line);
            continue;
        }
        CBlindDateCall* call = Add();
        // Any number other than 0 counts as 1. The time Add proposed is overwritten on the next
        // line.
        call->EXEC = exec ? 1 : 0;
        call->TIME = TDateTime(time);
    }
}

// ---- CScheduleTime

CScheduleTime::CScheduleTime() : DateTime(TDateTime::Now()) {}

// Use this rather than setting SType directly: the two kinds with call times need BlindDates to
// exist. Changing to another kind keeps the list, so its times are still there on changing back.
void CScheduleTime::SetKind(std::int32_t kind) {
    SType = kind;
    if ((kind == kBlindDate || kind == kAnyTime) && !BlindDates)
        BlindDates = std::make_unique<CBlindDateCalls>();
}

bool CScheduleTime::IsBeforeNow(TDateTime when) {
    return when.ToUnixSeconds() < nowUnix();
}

// Moves an overdue DateTime to the next run and leaves one that is still ahead untouched, so
// repeated calls do no harm. The stored time of day is kept for the repeating kinds. Zero is set
// where no further run exists.
void CScheduleTime::ComputeNextRun() {
    if (!IsKnownKind(SType)) {
        // A kind from a damaged file: never due.
        DateTime = TDateTime();
        return;
    }
    if (isAfterNow(DateTime)) return;
    // Kept because DateTime is overwritten below, while the monthly case counts from the stored
    // date.
    const TDateTime stored = DateTime;
    const TDateTime t = stored.TimeOnly();
    const TDateTime today = TDateTime::Today();
    const TDateTime T = dateWithTime(today, t);
    DateTime = T;
    switch (SType) {
    case kOnce:
        DateTime = TDateTime();
        break;
    case kDaily: {
        // With 0, a 09:00 schedule runs today if it is not yet 09:00, otherwise tomorrow. With 3,
        // it runs three days from today whatever the hour.
        const int alt = std::max(AltSched, 0);
        if (alt != 0)
            DateTime = dateWithTime(today + double(alt), t);
        else if (!isAfterNow(T))
            DateTime = dateWithTime(today + 1.0, t);
        break;
    }
    case kWeekly: {
        // Days holds one character per weekday, indexed by the number DayOfWeek gives; a day past
        // the end of the string counts as not selected.
        auto selected = [this](int weekday) {
            return std::size_t(weekday) < Days.size() && Days[std::size_t(weekday)] == '1';
        };
        const int todayWeekday = today.DayOfWeek();
        bool any = false;
        for (int d = 0; d < 7; ++d)
            any = any || selected(d);
        if (!any) {
            DateTime = TDateTime();
            break;
        }
        // Today still qualifies if it is selected and its time is ahead.
        if (isAfterNow(T) && selected(todayWeekday)) break;
        // Goes up to 7 so that a schedule for today's weekday alone, its time past, lands a week
        // ahead. With today as 5 and only 2 selected, k = 4 matches, since (5 + 4) % 7 = 2.
        for (int k = 1; k <= 7; ++k)
            if (selected((todayWeekday + k) % 7)) {
                DateTime = dateWithTime(today + double(k), t);
                break;
            }
        break;
    }
    case kMonthly: {
        TDateTime next = stored;
        // A stored date far back: start in the year before this one, on its month and day.
        int y = 0, m = 0, d = 0;
        stored.DecodeDate(y, m, d);
        // Keeps the loop below to about two dozen steps: a date from 2010 seen in 2024 starts from
        // 2023.
        if (y < today.Year() - 1)
            next = TDateTime::Compose(SafeEncodeDate(today.Year() - 1, m, d), t);
        // At least one step is needed because the stored date is known to be past.
        do
            next = nextMonth(next);
        while (!isAfterNow(next));
        DateTime = next;
        break;
    }
    case kYearly:
        DateTime =
            TDateTime::Compose(SafeEncodeDate(today.Year() + 1, today.Month(), today.Day()), t);
        break;
    case kBlindDate:
    case kAnyTime: {
        TDateTime best;
        bool found = false;
        if (BlindDates)
            for (int i = 0; i < BlindDates->Count(); ++i) {
                const TDateTime when = BlindDates->Item(i)->TIME;
                // A call within the current second still counts; earlier ones are passed over.
                if (when.ToUnixSeconds() < nowUnix()) continue;
                // Takes the earliest time, so the list need not be sorted.
                if (!found || when < best) best = when;
                found = true;
            }
        DateTime = found ? best : TDateTime();
        break;
    }
    default:
        break;
    }
}

// If DateTime is still ahead, as after an early run, the next run stays where it is and only
// History changes.
void CScheduleTime::MarkRun(TDateTime when) {
    History = when;
    ComputeNextRun();
}

std::string CScheduleTime::KindName(std::int32_t kind) {
    switch (kind) {
    case kOnce:
        return "Once";
    case kDaily:
        return "Daily";
    case kWeekly:
        return "Weekly";
    case kMonthly:
        return "Monthly";
    case kYearly:
        return "Yearly";
    case kBlindDate:
        return "Blind Date";
    case kAnyTime:
        return "Any time";
    default:
        return "Unknown";
    }
}

std::string CScheduleTime::KindName() const {
    return KindName(SType);
}

std::string CScheduleTime::NextRunText() const {
    switch (SType) {
    case kOnce:
    case kBlindDate:
    case kAnyTime:
        // A zero date part is the "never" mark that ComputeNextRun sets for these kinds.
        return DateTime.DateOnly().value == 0.0 ? "Never" : dateTimeText(DateTime);
    case kWeekly:
    case kMonthly:
    case kYearly:
        return dateTimeText(DateTime);
    case kDaily:
        // A value below 1 has no date part, so just the time of day is shown.
        return DateTime.value < 1.0 ? LongTimeText(DateTime) : dateTimeText(DateTime);
    default:
        return "Unknown";
    }
}

std::string CScheduleTime::LastRunText() const {
    return History.DateOnly().value == 0.0 ? std::string() : dateTimeText(History);
}

// Replaces the date half and keeps the time; SetTimeOfDay does the reverse. Neither works out the
// next run.
void CScheduleTime::SetDate(TDateTime day) {
    DateTime = TDateTime::Compose(day.DateOnly(), DateTime.TimeOnly());
}

void CScheduleTime::SetTimeOfDay(TDateTime time) {
    DateTime = TDateTime::Compose(DateTime.DateOnly(), time.TimeOnly());
}

std::string CScheduleTime::NamesText() const {
    return joinEntries(Names);
}

std::string CScheduleTime::NumbersText() const {
    return joinEntries(Numbers);
}

void CScheduleTime::AddNamesText(const std::string& text) {
    splitEntries(text, Names);
}

void CScheduleTime::AddNumbersText(const std::string& text) {
    splitEntries(text, Numbers);
}

// Aligning first puts the new name and number at the same index. With three names and two numbers,
// both lists are filled to three and the person becomes index 3.
void CScheduleTime::AddPerson(const std::string& name, const std::string& number) {
    AlignPeople();
    Names.push_back(name);
    Numbers.push_back(number);
}

// The shorter list is filled up with empty strings; nothing is cut off.
void CScheduleTime::AlignPeople() {
    const std::size_t n = std::max(Names.size(), Numbers.size());
    Names.resize(n);
    Numbers.resize(n);
}

// ---- CScheduleTimes

CScheduleTime* CScheduleTimes::NewSchedule() {
    list_.push_back(std::make_unique<CScheduleTime>());
    return list_.back().get();
}

void CScheduleTimes::Add(std::unique_ptr<CScheduleTime> schedule) {
    if (schedule) list_.push_back(std::move(schedule));
}

// Destroys the schedule and returns how many are left. The result is 0 both when the last one was
// removed and when the schedule was not found.
int CScheduleTimes::Remove(CScheduleTime* schedule) {
    for (std::size_t i = 0; i < list_.size(); ++i)
        if (list_[i].get() == schedule) {
            list_.erase(list_.begin() + long(i));
            return Count();
        }
    return 0;
}

CScheduleTime* CScheduleTimes::Item(int index) const {
    return index >= 0 && index < Count() ? list_[std::size_t(index)].get() : nullptr;
}

// Adds the file's schedules after those already in the list. The result is 1 even for a damaged
// file, so it does not tell whether anything was read.
int CScheduleTimes::Load(const std::string& path) {
    if (!CTFile::FileExists(path)) {
        CFileName names;
        names.SetProfile("");
        // A failed conversion is logged and loading goes on with whatever is at the path.
        try {
            CConvertXML().ConvertOldSchedules(names.SchedTimes, path, 0);
        } catch (const std::exception& e) {
            WriteDebugLine(std::string("OTHR: older schedules not converted: ") + e.what());
        }
    }
    xml_.ReadXML(path);
    if (xml_.ReadStatus() == XMLReadStatus::Damaged) {
        MoveDamagedFileAside(path, "schedules");
        return 1;
    }
    CTreeNode* root = xml_.Root();
    for (int i = 0; i < root->ChildCount(); ++i) {
        CTreeNode* node = root->GetChild(i);
        auto s = std::make_unique<CScheduleTime>();
        auto date = [node](const char* name) {
            double v = 0;
            // A missing or unreadable date becomes zero, the "never" mark.
            return TDateTime(ParseScheduleFloat(node->GetString(name), v) ? v : 0.0);
        };
        s->Name = node->GetString("Name");
        s->History = date("History");
        // Has to come before the call times are read below, since it creates the BlindDates they
        // go into.
        s->SetKind(node->GetInt("SType"));
        s->GUID = node->GetString("GUID");
        // Without the tag the schedule keeps its initial Days. A short value is filled up with
        // zeros, "01" becoming "0100000", and a long one is cut to seven.
        if (node->GetTagItem("Days")) {
            std::string days = node->GetString("Days").substr(0, 7);
            days.resize(7, '0');
            s->Days = days;
        }
        s->DateTime = date("DateTime");
        s->EndTime = date("EndTime");
        s->File = node->GetString("File");
        s->AddNamesText(node->GetString("ToName"));
        s->AddNumbersText(node->GetString("ToNumber"));
        // The two texts may hold different numbers of entries, and the lists are used by common
        // index.
        s->AlignPeople();
        s->Flags = node->GetInt("Flags");
        s->CallBackMinutes = node->GetInt("CallBackMinutes");
        s->MaxTry = node->GetInt("MaxTry");
        if (s->BlindDates) s->BlindDates->SetText(node->GetString("BTimes"));
        s->Called = node->GetInt("Called");
        s->Enabled = node->GetIntValue("Enabled", 1);
        s->Delay = node->GetIntValue("Delay", 10000);
        s->DNDFrom = date("DNDFrom");
        s->DNDTo = date("DNDTo");
        s->AltSched = std::max(node->GetIntValue("AltSched", 0), 0);
        // Comes last because it needs the kind, days, call times and AltSched. A "once" schedule
        // whose time passed while the program was closed thus becomes "never" here.
        s->ComputeNextRun();
        list_.push_back(std::move(s));
    }
    return 1;
}

int CScheduleTimes::Save(const std::string& path) {
    ++saves_;
    // The tree still holds what Load or an earlier Save put in it and would otherwise be written
    // again.
    xml_.Clear();
    CTreeNode* root = xml_.Root();
    auto date = [](TDateTime t) { return ScheduleFloatText(t.value); };
    for (const auto& s : list_) {
        CTreeNode* node = root->AddChild();
        if (!node) continue;
        node->AddItem("Name", s->Name);
        node->AddItem("History", date(s->History));
        node->AddItem("Days", s->Days);
        node->AddItem("SType", std::to_string(s->SType));
        node->AddItem("GUID", s->GUID);
        node->AddItem("DateTime", date(s->DateTime));
        node->AddItem("EndTime", date(s->EndTime));
        node->AddItem("File", s->File);
        node->AddItem("ToName", s->NamesText());
        node->AddItem("ToNumber", s->NumbersText());
        node->AddItem("Flags", std::to_string(s->Flags));
        node->AddItem("CallBackMinutes", std::to_string(s->CallBackMinutes));
        node->AddItem("MaxTry", std::to_string(s->MaxTry));
        node->AddItem("Enabled", std::to_string(s->Enabled));
        node->AddItem("Delay", std::to_string(s->Delay));
        // Written whenever the list exists, even if the kind has since changed; Load reads it back
        // only for the kinds that use it.
        if (s->BlindDates) node->AddItem("BTimes", s->BlindDates->Text());
        node->AddItem("Called", std::to_string(s->Called));
        node->AddItem("DNDFrom", date(s->DNDFrom));
        node->AddItem("DNDTo", date(s->DNDTo));
        node->AddItem("AltSched", std::to_string(s->AltSched));
    }
    // A failed write shows only in the log; the caller gets 1 and saves_ has already been raised.
    if (!xml_.SaveXML(path)) WriteDebugLine("OTHR: schedules not saved: " + path);
    return 1;
}
