#include "bridge/ArenaMemory.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace kova {
namespace {

// Each block begins with its mapped length; callers get the memory after it.
constexpr std::size_t headerSize = 64;

std::size_t roundUp(std::size_t size, std::size_t to) {
    return (size + to - 1) / to * to;
}

} // namespace

void* ArenaMemory::do_allocate(std::size_t size, std::size_t alignment) {
    if (alignment > headerSize)
        throw std::bad_alloc();
    const std::size_t length = roundUp(headerSize + size, hugePage);
    // Map a huge page more than needed and keep the aligned part of it.
    void* mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = roundUp(start, hugePage);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + hugePage - aligned)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* base = reinterpret_cast<unsigned char*>(aligned);
    ::madvise(base, length, MADV_HUGEPAGE);
    *reinterpret_cast<std::size_t*>(base) = length;
    return base + headerSize;
}

void ArenaMemory::do_deallocate(void* pointer, std::size_t, std::size_t) {
    auto* base = static_cast<unsigned char*>(pointer) - headerSize;
    ::munmap(base, *reinterpret_cast<std::size_t*>(base));
}

bool ArenaMemory::do_is_equal(const boost::json::memory_resource& other) const noexcept {
    return this == &other;
}

} // namespace kova
