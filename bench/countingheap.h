#pragma once

// A heap that counts its bytes, for the benchmarks that report memory. It replaces the global
// operators new and delete, so exactly one source file of a benchmark program includes it.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace bench {

inline std::atomic<std::int64_t> heapNow{0};
inline std::atomic<std::int64_t> heapPeak{0};

inline void* countedAlloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    std::int64_t now = heapNow += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

inline void countedFree(void* p) {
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

} // namespace bench

void* operator new(std::size_t size) {
    if (void* p = bench::countedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return bench::countedAlloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return bench::countedAlloc(size);
}
void operator delete(void* p) noexcept {
    bench::countedFree(p);
}
void operator delete[](void* p) noexcept {
    bench::countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    bench::countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    bench::countedFree(p);
}
