#include "SampleBudget.h"

#include <sys/mman.h>

#include <cstring>

namespace nv {
namespace {

constexpr uint64_t kHugePage = uint64_t(2) << 20;
constexpr uint64_t kMapped = 2 * kHugePage;  // and larger: mapped on their own

uint64_t Mapped(uint64_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

uint8_t* AllocateSampleBytes(uint64_t bytes, bool zeroed) {
    if (bytes < kMapped) {
        auto* data = new (std::nothrow) uint8_t[size_t(bytes)];
        if (data && zeroed) std::memset(data, 0, size_t(bytes));
        return data;
    }
    // Mapped memory is zeroed. A huge page must start on a huge page's boundary: a huge page
    // more is mapped, and what lies outside the aligned span is given back.
    const uint64_t size = Mapped(bytes);
    void* mapped =
        ::mmap(nullptr, size_t(size + kHugePage), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* first = static_cast<uint8_t*>(mapped);
    auto* aligned =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(first) + kHugePage - 1) / kHugePage * kHugePage);
    if (aligned > first) ::munmap(first, size_t(aligned - first));
    if (const uint64_t tail = kHugePage - uint64_t(aligned - first); tail > 0) ::munmap(aligned + size, size_t(tail));
    ::madvise(aligned, size_t(size), MADV_HUGEPAGE);  // a hint: without it, ordinary pages
    return aligned;
}

void FreeSampleBytes(uint8_t* data, uint64_t bytes) {
    if (!data) return;
    if (bytes < kMapped) delete[] data;
    else ::munmap(data, size_t(Mapped(bytes)));
}

}  // namespace nv
