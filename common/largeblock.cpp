#include "common/largeblock.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* AllocateLarge(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t{2} << 20;
    if (bytes >= kHugePage) {
        void* block = nullptr;
        if (posix_memalign(&block, kHugePage, bytes) != 0) return nullptr;
        madvise(block, bytes, MADV_HUGEPAGE); // only a hint: failure changes nothing
        return block;
    }
#endif
    return std::malloc(bytes);
}
