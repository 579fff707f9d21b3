#pragma once

// The fixture of the mailbox tests: the shared fixture with a string table whose mailbox texts
// are short codes (the shipped tags stay), local time in UTC, and the seams filled with fakes.

#include "foundation/core/datetime.h"
#include "foundation/core/rxcall.h"
#include "mailbox/mailboxnode.h"
#include "mailbox/testsupport/fakes.h"
#include "mailbox/testsupport/scopedhooks.h"
#include "tests/support/dovrintest.h"

#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

class MailboxTest : public DovrinTest {
protected:
    void SetUp() override {
        DovrinTest::SetUp();
        setEnv("TZ", "UTC0");
        ::tzset();
        // The first occurrence of a section wins: these codes stand in for the shipped texts,
        // and everything else of the shipped table stays.
        std::string table = "[TMailBoxPropertiesForm]\n"
                            "STR17=\"E17 \"\n"
                            "STR18=\"E18 \"\n"
                            "STR19=\"E19 \"\n"
                            "STR20=\"E20 \"\n"
                            "STR56=Alert <mailbox> <message count>\n"
                            "STR100=Header <name>\n";
        // The keys are spelled out where the menu puts them (the first of a key wins).
        table += "STR102=\"S102[<rewind>] \"\n"
                 "STR105=\"S105[<next>] \"\n"
                 "STR106=\"S106[<clear><delete>] \"\n"
                 "STR110=None\n"
                 "STR111=One\n"
                 "STR112=Count <#>\n";
        for (int n = 101; n <= 119; ++n)
            table += "STR" + std::to_string(n) + "=\"S" + std::to_string(n) + " \"\n";
        table += readFileText(resources() + "/dovrinpro.ini");
        writeFileText(homePath("dovrinpro.ini"), table);
        FreeMailboxStrings();
        seams_ = std::make_unique<ScopedMailboxHooks>();
    }
    void TearDown() override {
        seams_.reset();
        FreeMailboxStrings();
        DovrinTest::TearDown();
        ::tzset();
    }

    // Pins the clock to a local (UTC) moment.
    void setNow(int year, int month, int day, int hour, int minute) {
        clock_.setWallMs(
            TDateTime::EncodeDateTime(year, month, day, hour, minute, 0).ToUnixSeconds() * 1000);
    }

    // A wave file of the given length: 8000 Hz, 16 bits, mono, a quiet tone.
    std::string makeWave(const std::string& name, double seconds) {
        const std::uint32_t rate = 8000;
        const std::uint32_t samples = static_cast<std::uint32_t>(seconds * rate);
        const std::uint32_t dataSize = samples * 2;
        std::string path = homePath(name);
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + dataSize);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(dataSize);
        for (std::uint32_t i = 0; i < samples; ++i)
            u16(static_cast<std::uint16_t>((i % 20 < 10) ? 3000 : -3000));
        return path;
    }

    std::unique_ptr<ScopedMailboxHooks> seams_;
};
