#pragma once

// The fixture of the schedule tests: the shared fixture in a time zone with summer time (US
// Eastern rules) and a clock set by local calendar fields.

#include "contacts/schedules.h"
#include "tests/support/dovrintest.h"

#include <ctime>
#include <string>

class ScheduleTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("TZ", "EST5EDT,M3.2.0,M11.1.0");
        ::tzset();
    }
    void TearDown() override {
        DovrinTest::TearDown();
        ::tzset();
    }

    static TDateTime at(int y, int mo, int d, int h = 0, int mi = 0) {
        return TDateTime::EncodeDateTime(y, mo, d, h, mi, 0);
    }
    // Pins the clock to a local moment.
    void setNow(int y, int mo, int d, int h, int mi) {
        clock_.setWallMs(at(y, mo, d, h, mi).ToUnixSeconds() * 1000);
    }
    std::string schedFile() const { return homePath("schedcalls.xml"); }

    // Ticks once a minute for 24 hours from the moment given, running what is due; the runs.
    int runsOverDay(CScheduleTime& s, std::int64_t fromUnix) {
        int runs = 0;
        for (std::int64_t sec = fromUnix; sec < fromUnix + 24 * 3600; sec += 60) {
            clock_.setWallMs(sec * 1000);
            if (s.DateTime.value != 0.0 && CScheduleTime::IsBeforeNow(s.DateTime)) {
                ++runs;
                s.MarkRun(TDateTime::Now());
            }
        }
        return runs;
    }
};
