// Settings reads and writes on a registry store of 10000 keys. Targets (Release build):
// ReadString and ReadInt of existing values at most 50 us each, WriteString at most 1 ms.

#include "foundation/core/registry.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kProfiles = 100;
constexpr int kKeysPerProfile = 100; // with the profiles themselves: 10100 keys

struct Store {
    std::filesystem::path folder;
    Store() {
        char tmpl[] = "/tmp/bench-registry-XXXXXX";
        folder = ::mkdtemp(tmpl);
        ::setenv("DOVRIN_REGISTRY_DIR", folder.c_str(), 1);
        for (int p = 0; p < kProfiles; ++p) {
            CRegistry r;
            r.SetSubKey("Profile" + std::to_string(p));
            r.WriteString("MonitorDigits", "1");
            r.WriteString("Name", "Profile " + std::to_string(p));
            for (int k = 0; k < kKeysPerProfile; ++k) {
                CRegistry sub;
                sub.SetSubKey("Profile" + std::to_string(p) + "\\Key" + std::to_string(k));
                sub.WriteString("Value", std::to_string(k));
            }
        }
    }
    ~Store() {
        platform::registry::closeConnections();
        std::filesystem::remove_all(folder);
    }
};

Store& store() {
    static Store s;
    return s;
}

CRegistry profile(int p) {
    CRegistry r;
    r.SetSubKey("Profile" + std::to_string(p));
    return r;
}

void BM_ReadString(benchmark::State& state) {
    store();
    CRegistry r = profile(kProfiles / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.ReadString("Name"));
}
BENCHMARK(BM_ReadString)->Unit(benchmark::kMicrosecond);

void BM_ReadInt(benchmark::State& state) {
    store();
    CRegistry r = profile(kProfiles / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.ReadInt("MonitorDigits", "0"));
}
BENCHMARK(BM_ReadInt)->Unit(benchmark::kMicrosecond);

void BM_ReadStringDeepKey(benchmark::State& state) {
    store();
    CRegistry r;
    r.SetSubKey("Profile77\\Key42");
    for (auto _ : state)
        benchmark::DoNotOptimize(r.ReadString("Value"));
}
BENCHMARK(BM_ReadStringDeepKey)->Unit(benchmark::kMicrosecond);

void BM_WriteString(benchmark::State& state) {
    store();
    CRegistry r = profile(kProfiles / 3);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.WriteString("Counter", std::to_string(++i)));
}
BENCHMARK(BM_WriteString)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
