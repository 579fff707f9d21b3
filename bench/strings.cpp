// String tables and the debug log. Targets (Release build): making a CINIValuesDVP and one
// ReadNumbered on a table of 3000 keys at most 20 us with the parsed table cached; one
// WriteDebugLine with the log on at most 50 us. Exits 1 when one misses its target.

#include "bench/paired.h"
#include "foundation/core/inifile.h"
#include "foundation/core/log.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// A data folder of its own for the run, removed at the end.
struct BenchHome {
    BenchHome() {
        char pattern[] = "/tmp/dovrin-bench-strings-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made ? made : "/tmp";
        ::setenv("DOVRIN_HOME", path.c_str(), 1);
        std::ofstream table(path + "/dovrinpro.ini", std::ios::binary);
        table << "[STARTINI]\r\nSTR1=111\r\n[MISC]\r\n";
        for (int i = 1; i <= 3000; ++i)
            table << "STR" << i << "=Prompt number " << i
                  << " of the table\\r\\nwith a second line\r\n";
        table << "[ENDINI]\r\nSTR1=999\r\n";
    }
    ~BenchHome() {
        std::error_code ec;
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

BenchHome& home() {
    static BenchHome h;
    return h;
}

void BM_ReaderAndOneNumberedString(benchmark::State& state) {
    home();
    int n = 1;
    for (auto _ : state) {
        CINIValuesDVP table("MISC");
        std::string text = table.ReadNumbered(n);
        benchmark::DoNotOptimize(text);
        n = n % 3000 + 1;
    }
}
BENCHMARK(BM_ReaderAndOneNumberedString)->Unit(benchmark::kMicrosecond);

void BM_WriteDebugLine(benchmark::State& state) {
    home();
    CLog log;
    log.Enable(true);
    std::int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(WriteDebugLine("OTHR:benchmark line " + std::to_string(++i)));
        // Keep the file small as the program does each time the log is switched on.
        if (i % 100000 == 0) {
            log.Enable(false);
            log.Enable(true);
        }
    }
}
BENCHMARK(BM_WriteDebugLine)->Unit(benchmark::kMicrosecond);

// The console table, and each benchmark's time per iteration in microseconds.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed = true;
                continue;
            }
            micros[run.benchmark_name()] =
                run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    std::map<std::string, double> micros;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const std::pair<const char*, double> targets[] = {
        {"BM_ReaderAndOneNumberedString", 20},
        {"BM_WriteDebugLine", 50},
    };
    bool met = true;
    for (const auto& [name, target] : targets) {
        const auto it = recorder.micros.find(name);
        if (it == recorder.micros.end()) continue; // left out by --benchmark_filter
        const double goal = bench::atMost(target);
        const bool ok = it->second <= goal;
        met = met && ok;
        std::printf("%-32s %8.2f us (goal <= %.3g us) %s\n", name, it->second, goal,
                    ok ? "met" : "MISSED");
    }
    if (recorder.failed) return 2;
    return met ? 0 : 1;
}
