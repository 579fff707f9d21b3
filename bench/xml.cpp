// The phone book through the item tree: 10000 entries of 15 items (about 5 MB) read into a tree
// and saved again. Targets: read at most 150 ms, save at most 150 ms (Release build). The heap
// the tree holds and the peak while reading are reported as counters.

#include "foundation/core/xmlwrap.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <malloc.h>

namespace {

std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};

void* countedAlloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    std::int64_t now = heapNow += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void countedFree(void* p) {
    if (!p) return;
    heapNow -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

// Heap bytes since the mark, and the highest point since it.
struct HeapMark {
    std::int64_t start = heapNow.load();
    HeapMark() { heapPeak = start; }
    double nowMB() const { return static_cast<double>(heapNow - start) / 1e6; }
    double peakMB() const { return static_cast<double>(heapPeak - start) / 1e6; }
};

constexpr int kEntries = 10000;
constexpr int kFolders = 10;

void fillPhoneBook(CXMLWrap& xml) {
    xml.Clear();
    xml.Root()->AddItem("CVersion", "3.1.0.2611");
    for (int f = 0; f < kFolders; ++f) {
        CTreeNode* folder = xml.Root()->AddChild();
        folder->SetName("Folder " + std::to_string(f));
        folder->AddItem("Folder", "1");
        for (int i = 0; i < kEntries / kFolders; ++i) {
            const std::string n = std::to_string(f * 100000 + i);
            CTreeNode* entry = folder->AddChild();
            entry->SetName("Person " + n);
            entry->AddItem("Company", "Company " + n + " & Co");
            entry->AddItem("Number", "+1 (555) 010-" + n);
            entry->AddItem("Number2", "+1 (555) 020-" + n);
            entry->AddItem("Fax", "+1 (555) 030-" + n);
            entry->AddItem("EMail", "person." + n + "@example.org");
            entry->AddItem("Address", n + " Long Street");
            entry->AddItem("City", "Springfield");
            entry->AddItem("State", "Northern State");
            entry->AddItem("Zip", "12345-" + n);
            entry->AddItem("Notes", "Order <" + n + ">\r\nCall back");
            entry->AddItem("Flags", "133");
            entry->AddItem("GUID", "5A3F" + n);
            entry->AddItem("SndFile", "Personal Sounds/person " + n + ".wav");
            entry->AddItem("RingPattern", "1");
        }
    }
}

struct Files {
    std::filesystem::path folder;
    std::string book;
    Files() {
        char tmpl[] = "/tmp/bench-xml-XXXXXX";
        folder = ::mkdtemp(tmpl);
        book = (folder / "Contacts.xml").string();
        CXMLWrap xml;
        fillPhoneBook(xml);
        if (!xml.SaveXML(book)) std::abort();
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

Files& files() {
    static Files f;
    return f;
}

void BM_ReadPhoneBook(benchmark::State& state) {
    const std::string& book = files().book;
    double treeMB = 0, peakMB = 0;
    for (auto _ : state) {
        HeapMark mark;
        CXMLWrap xml;
        if (!xml.ReadXML(book)) state.SkipWithError("read failed");
        treeMB = mark.nowMB();
        peakMB = mark.peakMB();
        benchmark::DoNotOptimize(xml.Root()->ChildCount());
        state.PauseTiming(); // freeing the tree is not part of the read
        xml.Clear();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(book)) / 1e6;
    state.counters["tree_MB"] = treeMB;
    state.counters["peak_MB"] = peakMB;
}
BENCHMARK(BM_ReadPhoneBook)->Unit(benchmark::kMillisecond);

void BM_SavePhoneBook(benchmark::State& state) {
    CXMLWrap xml;
    fillPhoneBook(xml);
    const std::string target = (files().folder / "saved.xml").string();
    double peakMB = 0;
    for (auto _ : state) {
        HeapMark mark;
        if (!xml.SaveXML(target)) state.SkipWithError("save failed");
        peakMB = mark.peakMB();
    }
    state.counters["save_peak_MB"] = peakMB;
}
BENCHMARK(BM_SavePhoneBook)->Unit(benchmark::kMillisecond);

} // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAlloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAlloc(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countedFree(p);
}

int main(int argc, char** argv) {
    // The XML library's own document pages count too.
    pugi::set_memory_management_functions(countedAlloc, countedFree);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
