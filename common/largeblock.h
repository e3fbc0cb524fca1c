// Large working blocks (images, transform grids) that are swept many times.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// Allocates `bytes` like malloc; the block is released with free(). Returns
// null when the memory cannot be had. On Linux, blocks of 2 MB and more are
// aligned to 2 MB and advised for transparent huge pages, which spares most
// of the page faults of their first sweep and the TLB misses of strided
// (column) access.
void* AllocateLarge(size_t bytes);

// The size of a huge page: blocks from AllocateLarge of this size or more
// are offered for huge pages.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// An allocator that takes its blocks from AllocateLarge, for vectors that
// grow large and are swept many times. A failed allocation runs the new
// handler, as operator new does, then throws std::bad_alloc.
template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(size_t n) {
        for (;;) {
            if (n <= static_cast<size_t>(-1) / sizeof(T))
                if (void* block = AllocateLarge(n * sizeof(T))) return static_cast<T*>(block);
            std::new_handler handler = std::get_new_handler();
            if (!handler) throw std::bad_alloc();
            handler();
        }
    }
    void deallocate(T* block, size_t) { std::free(block); }
    template <typename U> bool operator==(const LargeAllocator<U>&) const { return true; }
};
